// Element lowering to balanced records.
#include "facade/transform/lowering/elements.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <variant>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "facade/lib/history.h"

namespace kelvane::facade::lowering {
namespace {

using core::str_cat;

// Source quantities are in watts, vars, volt-amperes and volts. Dividing by this gives MW, MVAr
// and MVA, and multiplying `base_mva` by it gives VA for the impedance bases.
constexpr double k_mega = 1e6;
// Used in two places: three-phase power from a line-to-line voltage and a conductor current, and a
// generator's line-to-neutral rated voltage turned into line to line.
constexpr double k_sqrt_three = 1.7320508075688772;
// An absolute limit, not one relative to the diagonal. It applies alike to series impedances in
// ohms and to shunt admittances in siemens, so rounding left over from the sequence transform
// passes without a note.
constexpr double k_coupling_threshold = 1e-9;

// Adds per-conductor values into one three-phase total. An empty list gives 0, and a NaN or
// infinite entry carries through to the result.
double sum(const dist::FloatList& values) {
  double total = 0;
  for (double value : values) total += value;
  return total;
}

// Rule 1 of the rating: the sum of the stated apparent powers at the active positions, when at least
// one is taken and all are finite.
std::optional<double> rating_from_power(const std::optional<dist::FloatList>& s_max,
                                        const std::vector<std::size_t>& active) {
  // Nothing here means "this rule does not apply", which lets `line_rating_mva` go on to its next
  // source. It is distinct from a rating of 0.
  if (!s_max) return std::nullopt;
  double total = 0;
  std::size_t taken = 0;
  for (std::size_t position : active) {
    // A list shorter than the conductor count is allowed: its missing positions are passed over.
    // With active positions 0, 1, 2 and two stated values of 2e6 VA, the result is 4 MVA.
    if (position >= s_max->size()) continue;
    const double value = (*s_max)[position];
    // One non-finite value voids the whole rule, since a sum over the remaining conductors would
    // understate the line. `rating_from_current` differs here: it skips unusable entries and keeps
    // the others.
    if (!std::isfinite(value)) return std::nullopt;
    total += value;
    ++taken;
  }
  if (taken == 0) return std::nullopt;
  return total / k_mega;
}

// Rule 2: √3 × V × I with I the smallest stated ampacity that is zero or finite and positive.
std::optional<double> rating_from_current(const std::optional<dist::FloatList>& i_max,
                                          const std::vector<std::size_t>& active, double base_volts) {
  if (!i_max) return std::nullopt;
  std::optional<double> smallest;
  for (std::size_t position : active) {
    if (position >= i_max->size()) continue;
    const double value = (*i_max)[position];
    // The negated form also turns away NaN, for which each comparison is false. Zero is kept on
    // purpose and then wins as the smallest, giving a rating of 0 rather than none.
    if (!(value == 0 || (std::isfinite(value) && value > 0))) continue;
    if (!smallest || value < *smallest) smallest = value;
  }
  if (!smallest) return std::nullopt;
  // `base_volts` must be line to line for this formula. For 12470 V and a smallest ampacity of 400
  // A it gives 1.732 × 12470 × 400 / 1e6, about 8.64 MVA.
  return k_sqrt_three * base_volts * *smallest / k_mega;
}

// JSON has no spelling for NaN or infinity, so those become null and the detail stays valid JSON.
core::DetailValue number_detail(double value) {
  if (!std::isfinite(value)) return core::DetailValue::null();
  return core::DetailValue::from_json_text(core::json::float_text(value, core::json::FloatStyle::stored));
}

// Shared exit for a line whose matrices cannot be used. It pushes the finding and returns with
// `refused` set, which ends the whole lowering, unlike an empty `Lowered`, which skips just the
// one line. The target is the line's `linecode` member, so two lines sharing a bad linecode are
// told apart.
Lowered<tx::Branch> refuse_invalid_linecode_matrix(LoweringContext& context, std::size_t line_position,
                                                   std::string_view linecode_name, std::string_view label,
                                                   std::string_view reason) {
  context.diagnostics.push_back(lowering_finding(k_invalid_linecode_matrix,
                                                 str_cat("linecode ", linecode_name, " ", label,
                                                         " cannot be lowered: ", reason),
                                                 str_cat("/lines/", line_position, "/linecode")));
  return {std::nullopt, true};
}

// The positive-sequence admittance of one end of a line, over the full line length.
std::variant<Complex, Lowered<tx::Branch>> line_end_admittance(LoweringContext& context, std::size_t line_position,
                                                               const dist::DistLineCode& linecode,
                                                               const dist::FloatMatrix& g, const dist::FloatMatrix& b,
                                                               std::string_view label,
                                                               const std::vector<std::size_t>& active,
                                                               const std::vector<std::size_t>& neutral, double length) {
  // Kron reduction folds the neutral conductors' effect into the phase entries rather than just
  // deleting their rows. The result is either the reduced matrix or a text saying why it failed,
  // so the string must be ruled out before the matrix is taken.
  auto reduced = kron_reduce_neutral(complex_matrix_from_parts(g, b, length), active, neutral);
  if (const std::string* reason = std::get_if<std::string>(&reduced)) {
    return refuse_invalid_linecode_matrix(context, line_position, linecode.name, label, *reason);
  }
  return keep_positive_sequence(context, line_position, linecode.name, label,
                                fortescue_sequence_matrix(std::get<ComplexMatrix>(reduced)));
}

}  // namespace

// Used for the notes' text, where the number of decimals must not vary with the value. For
// example, 1.05 with 6 decimals gives "1.050000".
std::string fixed_decimals(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The largest double has 309 digits before the point in fixed notation. With a sign and the
  // point that is 311 characters, leaving 89 for decimals; the calls here ask for 3 or 6.
  char digits[400];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  // `to_chars` writes no terminating zero, so the length comes from the returned end pointer.
  return std::string(digits, result.ptr);
}

// `kind` must be the singular word, because the path is formed by adding an "s": "line" at
// position 3 with member "bus_from" gives "/lines/3/bus_from". The function just reports; the
// caller decides whether to skip the element.
void report_unknown_bus(LoweringContext& context, std::string_view kind, std::string_view name, std::string_view bus,
                        std::size_t position, std::string_view member) {
  context.diagnostics.push_back(lowering_finding(k_unknown_bus,
                                                 str_cat(kind, " ", name, " references unknown bus ", bus),
                                                 str_cat("/", kind, "s/", position, "/", member)));
}

// Expects a 3 by 3 matrix ordered zero, positive, negative sequence, so index 1 is the positive
// one. `lower_line` comes here for the series impedance and again for each end's shunt admittance,
// so one line can leave up to three remarks, told apart by `label`.
Complex keep_positive_sequence(LoweringContext& context, std::size_t line_position, std::string_view linecode_name,
                               std::string_view label, const ComplexMatrix& sequence) {
  double squares = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      if (i == j) continue;
      const double size = modulus(sequence[i][j]);
      squares += size * size;
    }
  }
  // Six off-diagonal entries of modulus 0.01 give the square root of 0.0006, about 0.0245, well
  // above the threshold. A perfectly transposed line has equal diagonal and equal mutual entries,
  // so its coupling is zero apart from rounding.
  const double norm = std::sqrt(squares);
  if (norm > k_coupling_threshold) {
    context.approximations.push_back(str_cat("linecode ", linecode_name, " ", label, " has sequence coupling norm ",
                                             message_number(norm), "; positive-sequence diagonal retained"));
    core::Diagnostic remark = lowering_finding(
        k_sequence_coupling_dropped,
        str_cat("linecode ", linecode_name, " ", label,
                " has nonzero sequence coupling; the balanced model keeps the positive-sequence diagonal"),
        str_cat("/lines/", line_position, "/linecode"));
    // The norm goes into the details as a number too, so that a consumer need not parse it out of
    // the message.
    remark.details.emplace("sequence_coupling_norm", number_detail(norm));
    context.diagnostics.push_back(std::move(remark));
  }
  return sequence[1][1];
}

// The line's own statements come before its linecode's, and within each, stated power comes before
// ampacity. So a line that gives just `i_max` still overrides a linecode that gives `s_max`.
std::optional<double> line_rating_mva(const dist::DistLine& line, const dist::DistLineCode& linecode,
                                      const std::vector<std::size_t>& active, double base_volts) {
  // The condition tests whether a rating is present, not whether it is nonzero. A stated rating of
  // 0 ends the search here.
  if (auto rating = rating_from_power(line.s_max, active)) return rating;
  if (auto rating = rating_from_current(line.i_max, active, base_volts)) return rating;
  if (auto rating = rating_from_power(linecode.s_max, active)) return rating;
  return rating_from_current(linecode.i_max, active, base_volts);
}

// Checks references and conductor order first, then reduces the matrices, then scales to per unit.
// An unresolved linecode or bus, or mismatched terminals, returns an empty `Lowered` and skips
// this line; a non-finite length or an unusable matrix returns `refused` and stops the lowering.
// Notes from earlier steps stay in the context even when a later step refuses.
Lowered<tx::Branch> lower_line(LoweringContext& context, const LoweringInputs& inputs, const dist::DistLine& line,
                               std::size_t position) {
  // Looked up first because the pointer is dereferenced for all the matrices and for the rating
  // below.
  const dist::DistLineCode* linecode = inputs.lookup.linecode(line.linecode);
  if (!linecode) {
    context.diagnostics.push_back(lowering_finding(
        k_unknown_linecode, str_cat("line ", line.name, " references unknown linecode `", line.linecode, "`"),
        str_cat("/lines/", position, "/linecode")));
    return {};
  }
  const dist::DistBus* from_bus = inputs.lookup.bus(line.bus_from);
  const dist::DistBus* to_bus = inputs.lookup.bus(line.bus_to);
  // The branch has no phase map, so both ends must list the same active conductors in the same
  // order. Passing this check is also what lets one set of conductor positions serve the whole
  // line below.
  if (!same_active_conductors(from_bus, line.terminal_map_from, to_bus, line.terminal_map_to, context.grounded)) {
    context.diagnostics.push_back(lowering_finding(
        k_phase_map_mismatch,
        str_cat("line ", line.name, " connects different active terminal orders and cannot be lowered transparently"),
        str_cat("/lines/", position)));
    return {};
  }
  // The folded key is kept, not just the bus number, because the voltage base is read with it
  // further down. `at` throws when a key found in `buses` has no entry in `bus_numbers`, so the
  // two must be filled together.
  const auto from_key = lookup_folded_name(context.buses, line.bus_from);
  const auto from = from_key ? std::optional<std::uint64_t>(context.bus_numbers.at(*from_key)) : std::nullopt;
  if (!from) {
    report_unknown_bus(context, "line", line.name, line.bus_from, position, "bus_from");
    return {};
  }
  const auto to = lookup_bus_number(context, line.bus_to);
  if (!to) {
    report_unknown_bus(context, "line", line.name, line.bus_to, position, "bus_to");
    return {};
  }
  // These are positions in the terminal map, not terminal names. They select the rows and columns
  // of the linecode's matrices and the entries of the `s_max` and `i_max` lists.
  const std::vector<std::size_t> active = active_conductor_positions(line.terminal_map_from, from_bus, context.grounded);
  const std::vector<std::size_t> neutral =
      neutral_conductor_positions(line.terminal_map_from, from_bus, context.grounded);
  // Tested before any matrix is scaled by the length, so the finding names the length itself
  // instead of blaming the linecode for the NaN or infinite entries it would produce.
  if (!std::isfinite(line.length)) {
    core::Diagnostic finding = lowering_finding(
        k_nonfinite_line_length,
        str_cat("line ", line.name, " has no finite length (", message_number(line.length),
                "), so its impedance cannot be scaled"),
        str_cat("/lines/", position, "/length"));
    finding = set_diagnostic_suggested_action(std::move(finding), "give the line a length in meters, or drop it from the network");
    context.diagnostics.push_back(std::move(finding));
    return {std::nullopt, true};
  }
  // The linecode's matrices are per unit of length, so the length scales each entry before the
  // neutral is eliminated.
  auto series = kron_reduce_neutral(complex_matrix_from_parts(linecode->r_series, linecode->x_series, line.length),
                                    active, neutral);
  if (const std::string* reason = std::get_if<std::string>(&series)) {
    return refuse_invalid_linecode_matrix(context, position, linecode->name, "series impedance", *reason);
  }
  const Complex z1 = keep_positive_sequence(context, position, linecode->name, "series impedance",
                                            fortescue_sequence_matrix(std::get<ComplexMatrix>(series)));
  auto from_admittance = line_end_admittance(context, position, *linecode, linecode->g_from, linecode->b_from,
                                             "from shunt admittance", active, neutral, line.length);
  // A refusal has already put its finding in the context, so it is passed on unchanged and nothing
  // is added after it.
  if (auto* refusal = std::get_if<Lowered<tx::Branch>>(&from_admittance)) return std::move(*refusal);
  auto to_admittance = line_end_admittance(context, position, *linecode, linecode->g_to, linecode->b_to,
                                           "to shunt admittance", active, neutral, line.length);
  if (auto* refusal = std::get_if<Lowered<tx::Branch>>(&to_admittance)) return std::move(*refusal);
  const Complex y_from = std::get<Complex>(from_admittance);
  const Complex y_to = std::get<Complex>(to_admittance);

  // The from bus's base serves the rating, the series impedance and both ends' admittances of this
  // line.
  const double base_volts = bus_voltage_base_at(context, *from_key);
  const std::optional<double> rating = line_rating_mva(line, *linecode, active, base_volts);
  if (!rating) context.losses.push_back(str_cat("line ", line.name, " thermal rating defaulted to 0 MVA"));
  // Ohms per unit of impedance. With 12470 V and 100 MVA the base is 12470² / 1e8, about 1.555
  // ohms, so a resistance of 0.3 ohms becomes about 0.193 per unit.
  const double base_impedance = base_volts * base_volts / (context.base_mva * k_mega);

  tx::Branch branch;
  branch.from = *from;
  branch.to = *to;
  branch.r = z1.re / base_impedance;
  branch.x = z1.im / base_impedance;
  tx::BranchCharging charging;
  // Admittances are multiplied by the impedance base where impedances are divided by it, since the
  // admittance base is its reciprocal.
  charging.g_fr = y_from.re * base_impedance;
  charging.b_fr = y_from.im * base_impedance;
  charging.g_to = y_to.re * base_impedance;
  charging.b_to = y_to.im * base_impedance;
  // The single `b` holds the total charging of both ends, while `charging` keeps the split and the
  // conductances. Whoever changes one must keep the other in step.
  branch.b = charging.b_fr + charging.b_to;
  branch.charging = charging;
  branch.rate_a = branch.rate_b = branch.rate_c = rating.value_or(0.0);
  // Non-finite matrix entries, or a voltage base so large that the impedance base overflows, would
  // lower to a branch whose values are NaN or silently zero.
  if (!std::isfinite(base_impedance) || !(base_impedance > 0)) {
    return refuse_invalid_linecode_matrix(context, position, linecode->name, "series impedance",
                                          str_cat("line ", line.name, " has no finite impedance base"));
  }
  // Each value is tested separately so that the message can name the field that failed.
  for (const auto& [field, value] : {std::pair<std::string_view, double>{"r", branch.r}, {"x", branch.x},
                                     {"g_fr", charging.g_fr}, {"b_fr", charging.b_fr}, {"g_to", charging.g_to},
                                     {"b_to", charging.b_to}}) {
    if (std::isfinite(value)) continue;
    return refuse_invalid_linecode_matrix(context, position, linecode->name, "series impedance",
                                          str_cat("line ", line.name, " lowers to a non-finite `", field, "`"));
  }
  branch.tap = 0;
  branch.shift = 0;
  branch.in_service = true;
  branch.angmin = -360;
  branch.angmax = 360;
  // Keeps the source line's name on the branch, which otherwise identifies its ends by bus number
  // alone.
  branch.extras = single_entry_extras("multiconductor_line", line.name);
  return {std::move(branch), false};
}

// Returns nothing when the windings cannot be lowered or a bus has no number. This function adds
// no finding in either case and does not pass on the refusal it receives, so an empty result
// carries no reason with it.
std::optional<tx::Branch> lower_transformer(LoweringContext& context, const LoweringInputs& inputs,
                                            const dist::DistTransformer& transformer) {
  const auto windings = transformer_lowering_refusal(inputs.lookup, transformer, context.grounded);
  const auto* lowerable = std::get_if<LowerableWindings>(&windings);
  if (!lowerable) return std::nullopt;
  // `high` and `low` are the first and second winding as stated, which need not be the higher and
  // lower voltage. The shift below compares the rated voltages for that reason.
  const dist::DistWinding& high = *lowerable->first;
  const dist::DistWinding& low = *lowerable->second;
  const auto from = lookup_bus_number(context, high.bus);
  const auto to = lookup_bus_number(context, low.bus);
  if (!from || !to) return std::nullopt;
  const double base_high = bus_voltage_base(context, high.bus);
  const double base_low = bus_voltage_base(context, low.bus);
  // Each winding's tapped voltage is put on its own bus's base before the ratio is taken, so a
  // rated voltage that differs from the bus base shows up in the tap. A 12470 V winding at tap
  // 1.05 and a 480 V winding at tap 1, both on matching bases, give 1.05.
  const double tap = (high.tap * high.v_ref / base_high) / (low.tap * low.v_ref / base_low);
  // The lag (ANSI) connection has the high voltage side lead by 30 degrees; the lead one has it lag.
  const bool lead = transformer.lead_lag == dist::DeltaShift::lead;
  // The comparison asks whether the from side is the high voltage one, and the lead connection
  // flips the answer. From 12470 V to 480 V gives 30 under ANSI and -30 under lead; from 480 V to
  // 12470 V the signs change over.
  const double shift = (high.v_ref >= low.v_ref) != lead ? 30.0 : -30.0;
  context.assumptions.push_back(str_cat("transformer ", transformer.name, " lowered as a balanced branch with tap ",
                                        fixed_decimals(tap, 6), lead ? " and the lead " : " and the ANSI ",
                                        message_number(shift), lead ? " degree connection shift (high voltage side lags)"
                                                                    : " degree connection shift (high voltage side leads)"));
  // Compared by ratio, so the tolerance means the same for a small and a large transformer. The
  // note matters because the first winding's rating alone sets the impedance scale and the branch
  // rating below.
  if (std::fabs(high.s_rating / low.s_rating - 1.0) > 1e-9) {
    context.assumptions.push_back(str_cat("transformer ", transformer.name,
                                          ": both windings' resistances and the reactance are taken on the first "
                                          "winding's ", fixed_decimals(high.s_rating / 1000.0, 3),
                                          " kVA rating, as OpenDSS takes them (the second winding is rated ",
                                          fixed_decimals(low.s_rating / 1000.0, 3), " kVA)"));
  }
  if (high.r_neutral || high.x_neutral || low.r_neutral || low.x_neutral) {
    context.losses.push_back(str_cat("transformer ", transformer.name, " neutral grounding impedance dropped"));
  }
  // A two-winding branch has one reactance, and just the first entry is used below. The list must
  // therefore not be empty by then.
  if (transformer.xsc_pct.size() > 1) {
    context.losses.push_back(str_cat("transformer ", transformer.name, " extra short circuit reactances dropped"));
  }
  // The branch's series impedance sits on its to side, behind the ideal ratio: the leakage
  // impedance is referred to the low winding at its tapped voltage, on the low bus's base.
  const double ratio = low.tap * low.v_ref / base_low;
  // Takes percent values on the winding's rating to per unit on the system base. At ratio 1, with
  // 100 MVA and a 500 kVA winding, it is 1e8 / 5e5 = 200, so a 2 percent reactance becomes 0.02 ×
  // 200 = 4 per unit.
  const double k = ratio * ratio * (context.base_mva * k_mega) / high.s_rating;
  tx::Branch branch;
  branch.from = *from;
  branch.to = *to;
  // Both windings' resistances are in percent on the same rating, so they add directly.
  branch.r = (low.r_pct + high.r_pct) / 100.0 * k;
  branch.x = transformer.xsc_pct.front() / 100.0 * k;
  branch.b = 0;
  branch.rate_a = branch.rate_b = branch.rate_c = high.s_rating / k_mega;
  branch.tap = tap;
  branch.shift = shift;
  branch.in_service = true;
  branch.angmin = -360;
  branch.angmax = 360;
  branch.extras = single_entry_extras("multiconductor_transformer", transformer.name);
  return branch;
}

// An OpenDSS script's load multiplier (`Set LoadMult=`, any start of the name from "loadmu"): the
// engine's solve scales its loads by the last one set, save those its load models exempt, while
// the balanced loads are the stated ones. A multiplier of one changes nothing; any other is named.
namespace {

// Letter case does not matter. "loadmu" and "LoadMult" match; "loadm" is too short, and
// "loadmult2" is longer than the full name and fails the prefix test.
bool names_load_multiplier(std::string_view option) {
  constexpr std::string_view k_name = "loadmult";
  const std::string name = core::ascii_lower(option);
  return name.size() >= 6 && k_name.starts_with(name);
}

// The last load multiplier among a `Solve` command's options (`Solve mode=snap loadmult=0.5`),
// which the engine sets as `Set` does before it solves.
std::optional<std::pair<std::string, std::string>> solve_load_multiplier(std::string_view arguments) {
  std::optional<std::pair<std::string, std::string>> found;
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < arguments.size()) {
    if (arguments[at] == ' ' || arguments[at] == '\t' || arguments[at] == ',') {
      ++at;
      continue;
    }
    if (arguments[at] == '=') {
      words.push_back(arguments.substr(at, 1));
      ++at;
      continue;
    }
    // The character at `at` is not a separator here, so the word has at least one character and
    // the loop moves forward.
    const std::size_t end = arguments.find_first_of(" \t,=", at);
    const std::size_t stop = end == std::string_view::npos ? arguments.size() : end;
    words.push_back(arguments.substr(at, stop - at));
    at = stop;
  }
  // Written as `i + 2 < size` because subtracting 2 from the unsigned size would wrap around for a
  // list of fewer than two words. The loop does not stop at a match, so a later one replaces an
  // earlier one.
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    if (words[i + 1] == "=" && words[i] != "=" && words[i + 2] != "=" && names_load_multiplier(words[i])) {
      found = std::pair<std::string, std::string>{std::string{words[i]}, std::string{words[i + 2]}};
    }
  }
  return found;
}

// Works out which multiplier is in force, then reports it once unless it is exactly one. The loads
// themselves are left unscaled.
void report_load_multiplier(LoweringContext& context, const dist::MulticonductorNetworkTables& network) {
  std::optional<std::pair<std::string, std::string>> last;
  for (const auto& option : network.options) {
    if (names_load_multiplier(option.first)) last = option;
  }
  // The script's solve comes after its options; a multiplier it states is the one it solves at.
  for (const auto& command : network.commands) {
    // A solve command without a multiplier leaves the last one found in place, and among several
    // that state one the last wins.
    if (core::ascii_lower(command.first) != "solve") continue;
    if (auto stated = solve_load_multiplier(command.second)) last = std::move(stated);
  }
  if (!last) return;
  double value = 0.0;
  const std::string_view text = last->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The entire text must parse as a number equal to 1 for the option to go unreported. "1.0" is
  // passed over, while "0.5" is reported, as is text that is not wholly a number, such as "1.0x",
  // since its effect cannot be ruled out.
  if (error == std::errc{} && end == text.data() + text.size() && value == 1.0) return;
  const std::string option = str_cat(last->first, "=", last->second);
  context.losses.push_back(str_cat("option ", option, " left out; the balanced loads are the stated ones"));
  // Given without a target path, as the option belongs to the whole network and not to one
  // element.
  context.diagnostics.push_back(lowering_finding(
      k_load_multiplier_left_out,
      str_cat("option `", option, "` scales the loads of OpenDSS's solve; the balanced loads are the stated ones, "
                                  "not scaled by it")));
}

}  // namespace

// A load on an unknown bus is reported and skipped, and the others go on. The result can thus be
// shorter than the source list, so an index into it is not a source position; `extras` keeps the
// name for matching.
std::vector<tx::Load> lower_loads(LoweringContext& context, const LoweringInputs& inputs) {
  std::vector<tx::Load> loads;
  loads.reserve(inputs.network.loads.size());
  for (std::size_t position = 0; position < inputs.network.loads.size(); ++position) {
    const dist::DistLoad& load = inputs.network.loads[position];
    const auto bus = lookup_bus_number(context, load.bus);
    if (!bus) {
      report_unknown_bus(context, "load", load.name, load.bus, position, "bus");
      continue;
    }
    // The load is still lowered at its nominal power. What is lost is how that power varies with
    // voltage, hence a note and a warning rather than a skip.
    if (!std::holds_alternative<dist::ConstantPowerModel>(load.voltage_model.get())) {
      context.losses.push_back(str_cat("load ", load.name, " voltage model dropped; balanced load is constant power"));
      context.diagnostics.push_back(lowering_finding(
          k_dropped_load_voltage_model,
          str_cat("load ", load.name, " voltage model cannot be represented by the conservative balanced lowering"),
          str_cat("/loads/", position, "/voltage_model")));
    }
    tx::Load lowered;
    lowered.bus = *bus;
    // The balanced record holds the three-phase total, so the phases are added, not averaged:
    // three phases of 100 kW give 0.3 MW.
    lowered.p = sum(load.p_nom) / k_mega;
    lowered.q = sum(load.q_nom) / k_mega;
    lowered.in_service = true;
    lowered.extras = single_entry_extras("multiconductor_load", load.name);
    loads.push_back(std::move(lowered));
  }
  // Runs after the loop because the multiplier matters just when at least one load was lowered.
  if (!loads.empty()) report_load_multiplier(context, inputs.network);
  return loads;
}

// Uses the full sequence transform when there are exactly three active conductors and a diagonal
// projection otherwise. An unknown bus skips the shunt, while a matrix that cannot be reduced or a
// non-finite result refuses the lowering.
Lowered<tx::Shunt> lower_shunt(LoweringContext& context, const LoweringInputs& inputs, const dist::DistShunt& shunt,
                               std::size_t position) {
  const auto bus = lookup_bus_number(context, shunt.bus);
  if (!bus) {
    report_unknown_bus(context, "shunt", shunt.name, shunt.bus, position, "bus");
    return {};
  }
  const dist::DistBus* element_bus = inputs.lookup.bus(shunt.bus);
  const std::vector<std::size_t> active = active_conductor_positions(shunt.terminal_map, element_bus, context.grounded);
  Complex admittance;
  if (active.size() == 3) {
    const std::vector<std::size_t> neutral =
        neutral_conductor_positions(shunt.terminal_map, element_bus, context.grounded);
    // The scale is 1.0 because a shunt's matrices are totals for the element, not values per
    // length as a linecode's are.
    auto reduced = kron_reduce_neutral(complex_matrix_from_parts(shunt.g, shunt.b, 1.0), active, neutral);
    if (const std::string* reason = std::get_if<std::string>(&reduced)) {
      context.diagnostics.push_back(lowering_finding(k_invalid_shunt_matrix,
                                                     str_cat("shunt ", shunt.name, " cannot be lowered: ", *reason),
                                                     str_cat("/shunts/", position)));
      return {std::nullopt, true};
    }
    // The diagonal entry is read directly, not through `keep_positive_sequence`, whose messages
    // and target paths are worded for a line's linecode.
    admittance = fortescue_sequence_matrix(std::get<ComplexMatrix>(reduced))[1][1];
  } else {
    context.approximations.push_back(str_cat("shunt ", shunt.name, " has ", active.size(),
                                             " active terminal(s); diagonal admittance projected with missing phases "
                                             "as zero"));
    Complex total;
    for (std::size_t p : active) {
      // The two matrices may be smaller than the terminal map or differ in size, so each index is
      // checked in both before it is used. A position absent from either counts as zero.
      if (p >= shunt.g.size() || p >= shunt.b.size() || p >= shunt.g[p].size() || p >= shunt.b[p].size()) continue;
      total = total + Complex{shunt.g[p][p], shunt.b[p][p]};
    }
    // Divided by three whatever the number of active terminals, because an absent phase counts as
    // zero. One phase of 0.003 S becomes 0.001 S in the balanced record.
    admittance = Complex{total.re / 3.0, total.im / 3.0};
  }
  const double base_volts = bus_voltage_base(context, shunt.bus);
  tx::Shunt lowered;
  lowered.bus = *bus;
  // Gives the power drawn at 1 per unit voltage, in MW here and MVAr below. A susceptance of 0.001
  // S at 12470 V is 0.001 × 12470² / 1e6, about 0.156 MVAr.
  lowered.g = admittance.re * base_volts * base_volts / k_mega;
  lowered.b = admittance.im * base_volts * base_volts / k_mega;
  // Checked on the final values, so it catches non-finite matrix entries as well as an overflow
  // from the squared voltage base.
  if (!std::isfinite(lowered.g) || !std::isfinite(lowered.b)) {
    context.diagnostics.push_back(lowering_finding(
        k_invalid_shunt_matrix,
        str_cat("shunt ", shunt.name, " cannot be lowered: its admittance lowers to a non-finite value"),
        str_cat("/shunts/", position)));
    return {std::nullopt, true};
  }
  lowered.in_service = true;
  lowered.extras = single_entry_extras("multiconductor_shunt", shunt.name);
  return {std::move(lowered), false};
}

namespace {

// A number an element's extras state, as a JSON number or as the text of one (as OpenDSS scripts
// give it); nothing for anything else.
std::optional<double> stated_number(const core::Extras& extras, std::string_view key) {
  const std::optional<core::json::Value> value = extras.find(key);
  if (!value) return std::nullopt;
  if (value->is_number()) return value->as_number().as_double();
  if (!value->is_string()) return std::nullopt;
  const std::string_view text = value->as_string();
  double parsed = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return parsed;
}

// The voltage a generator regulates to, per unit of its bus's base `base_volts` (line to line):
// its `vpu` of its own rated `kv`, line to line, or across its terminals when it has one phase
// to neutral (as OpenDSS regulates it). A generator stating neither has none; one stating `vpu`
// alone holds it on the bus's base. OpenDSS regulates with model 3 only: a generator stating
// another model has none either (its rated kv is no set point).
std::optional<double> generator_set_point(LoweringContext& context, const dist::DistGenerator& generator,
                                          double base_volts) {
  const std::optional<double> vpu = stated_number(generator.extras, "vpu");
  const std::optional<double> kv = stated_number(generator.extras, "kv");
  if (!vpu && !kv) return std::nullopt;
  if (const std::optional<double> model = stated_number(generator.extras, "model"); model && *model != 3) {
    return std::nullopt;
  }
  double volts = base_volts;
  if (kv) {
    const std::optional<double> phases = stated_number(generator.extras, "phases");
    // A stated `phases` decides over the configuration, which is consulted when `phases` is absent
    // or unreadable.
    const bool one_phase = phases ? *phases == 1 : generator.configuration == dist::DistConfiguration::single_phase;
    // A delta connection has no neutral, so its rated voltage is already line to line even for a
    // single phase.
    const bool to_neutral = one_phase && generator.configuration != dist::DistConfiguration::delta;
    // A single-phase generator rated 7.2 kV to neutral gives 7200 × 1.732, about 12471 V, which on
    // a 12470 V base is very nearly 1 per unit.
    volts = *kv * 1000 * (to_neutral ? k_sqrt_three : 1.0);
  }
  const double set_point = vpu.value_or(1.0) * volts / base_volts;
  // Also covers a voltage base of zero, where the division gives infinity or NaN. The negated
  // comparison turns away zero and negative values.
  if (!std::isfinite(set_point) || !(set_point > 0)) {
    context.losses.push_back(
        str_cat("generator ", generator.name, " voltage set point is not a positive number; the bus voltage is kept"));
    return std::nullopt;
  }
  return set_point;
}

}  // namespace

// Expects `buses` to carry the same numbers as the context, since each generator finds its bus's
// voltage and kind through that number.
std::vector<tx::Generator> lower_generators(LoweringContext& context, const LoweringInputs& inputs,
                                            const std::vector<tx::Bus>& buses) {
  // The lowered buses by number: numbers are small (at most one per multiconductor bus).
  std::vector<std::optional<double>> magnitude_by_number(inputs.network.buses.size() + 1);
  std::vector<bool> reference_by_number(magnitude_by_number.size(), false);
  for (const tx::Bus& bus : buses) {
    // The range test comes first because it guards the index. If two buses share a number, the
    // first one's voltage and kind are kept.
    if (bus.id < magnitude_by_number.size() && !magnitude_by_number[bus.id]) {
      magnitude_by_number[bus.id] = bus.vm;
      reference_by_number[bus.id] = bus.kind == tx::BusKind::ref;
    }
  }
  std::vector<tx::Generator> generators;
  generators.reserve(inputs.network.generators.size());
  for (std::size_t position = 0; position < inputs.network.generators.size(); ++position) {
    const dist::DistGenerator& generator = inputs.network.generators[position];
    const auto bus = lookup_bus_number(context, generator.bus);
    if (!bus) {
      report_unknown_bus(context, "generator", generator.name, generator.bus, position, "bus");
      continue;
    }
    tx::Generator lowered;
    lowered.bus = *bus;
    lowered.energy_source = tx::EnergySource::other;
    lowered.pg = sum(generator.p_nom) / k_mega;
    lowered.qg = sum(generator.q_nom) / k_mega;
    // Gives a limit from the stated list, or the fallback with a loss note. A list that is present
    // but empty counts as stated and gives 0. The dispatch values must be set before this is used,
    // as they are the fallbacks.
    const auto bound = [&](const std::optional<dist::FloatList>& values, double fallback, std::string_view note) {
      if (values) return sum(*values) / k_mega;
      context.losses.push_back(str_cat("generator ", generator.name, " ", note));
      return fallback;
    };
    // With neither active power limit stated, both become `pg`, so the generator is held at its
    // stated output. The reactive limits work the same way with `qg`.
    lowered.pmin = bound(generator.p_min, lowered.pg, "p_min defaulted to pg");
    lowered.pmax = bound(generator.p_max, lowered.pg, "p_max defaulted to pg");
    lowered.qmin = bound(generator.q_min, lowered.qg, "q_min defaulted to qg");
    lowered.qmax = bound(generator.q_max, lowered.qg, "q_max defaulted to qg");
    if (generator.cost) {
      context.losses.push_back(str_cat("generator ", generator.name, " scalar distribution cost dropped"));
    }
    if (generator.s_max || generator.i_max) {
      context.losses.push_back(str_cat("generator ", generator.name, " per-conductor rating fields dropped"));
    }
    // Starting value taken from the bus, or 1.0 when no lowered bus has this number. The
    // generator's own set point, if it has one, replaces it below.
    lowered.vg = (*bus < magnitude_by_number.size() && magnitude_by_number[*bus]) ? *magnitude_by_number[*bus] : 1.0;
    // At a reference bus the source holds the voltage, not the generator.
    const bool at_reference = *bus < reference_by_number.size() && reference_by_number[*bus];
    // At a reference bus `generator_set_point` is not called at all, so an unusable set point
    // there leaves no note either.
    if (const std::optional<double> set_point =
            at_reference ? std::nullopt
                         : generator_set_point(context, generator, bus_voltage_base(context, generator.bus))) {
      lowered.vg = *set_point;
    }
    lowered.mbase = context.base_mva;
    lowered.in_service = true;
    lowered.voltage_regulation_on = true;
    generators.push_back(std::move(lowered));
  }
  return generators;
}

// Reads the tables and writes just to the context. The finding names the bus so that a reader of
// the lowered case can tell where reactive support is absent.
void drop_capacitors(LoweringContext& context, const dist::MulticonductorNetworkTables& network) {
  for (std::size_t position = 0; position < network.capacitors.size(); ++position) {
    const dist::DistCapacitor& capacitor = network.capacitors[position];
    context.losses.push_back(
        str_cat("capacitor ", capacitor.name, " dropped: a rated bank has no balanced shunt equivalent"));
    context.diagnostics.push_back(lowering_finding(
        k_element_left_out,
        str_cat("capacitor ", capacitor.name, " at bus ", capacitor.bus,
                " has no balanced record and is left out of the lowered network, its reactive power with it"),
        str_cat("/capacitors/", position)));
  }
}

void drop_inverters(LoweringContext& context, const dist::MulticonductorNetworkTables& network) {
  for (std::size_t position = 0; position < network.ibrs.size(); ++position) {
    const dist::DistIbr& ibr = network.ibrs[position];
    // The enumerator's value is the index into the token table, so the table must follow the
    // enum's order. `at` throws for a value beyond its end.
    const std::string_view kind = dist::k_prime_mover_tokens.at(static_cast<std::size_t>(ibr.prime_mover));
    context.losses.push_back(str_cat("ibr ", ibr.name, " (", kind, ") dropped: an inverter has no balanced record"));
    context.diagnostics.push_back(
        lowering_finding(k_element_left_out,
                         str_cat("ibr ", ibr.name, " (", kind, ") at bus ", ibr.bus,
                                 " has no balanced record and is left out of the lowered network, its injection "
                                 "with it"),
                         str_cat("/ibrs/", position)));
  }
}

}  // namespace kelvane::facade::lowering
