// Shunts as OpenDSS Reactors or Capacitors, capacitors and generators.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "dist/convert/dss_routines.h"
#include "dist/convert/shared_routines.h"
#include "dist/dss/values.h"
#include "dist/dss/write/passthrough.h"
#include "dist/dss/write/sections.h"
#include "dist/dss/write/values.h"

namespace kelvane::dist {
namespace {

// Writes shunts, capacitors and generators as OpenDSS statements appended to `state.script`, and
// raises findings on the state where a value is dropped, collapsed or substituted. For a shunt,
// the phase count and the delta decision come first; then any conductance sends it to a Reactor to
// ground, and a purely susceptive one becomes a Capacitor or Reactor by the sign of its diagonal.
// Powers and voltages in W, var and V are divided by 1000 on the way out. Properties kept in
// extras go last in a statement, from a copy stripped of keys written explicitly; a generator's
// load shapes are the exception. Matrices may be short or ragged: a missing element reads as zero.
double entry(const FloatMatrix& m, std::size_t i, std::size_t j) {
  return i < m.size() && j < m[i].size() ? m[i][j] : 0.0;
}

// NaN counts as nonzero, so a matrix holding one is handled as having content there instead of
// passing for empty. Negative zero counts as zero.
bool nonzero(double v) { return v != 0 || std::isnan(v); }

// With `off_diagonal_only` this asks whether the phases are coupled; without it, whether the
// matrix holds anything at all. An empty matrix gives false either way.
bool any_nonzero(const FloatMatrix& m, bool off_diagonal_only) {
  for (std::size_t i = 0; i < m.size(); ++i) {
    for (std::size_t j = 0; j < m[i].size(); ++j) {
      if (off_diagonal_only && i == j) continue;
      if (nonzero(m[i][j])) return true;
    }
  }
  return false;
}

// NaN entries are skipped so that they cannot spoil the tolerance built from this; an infinite
// entry does come through. An empty matrix gives 0.
double largest_magnitude(const FloatMatrix& m) {
  double out = 0;
  for (const FloatList& row : m) {
    for (double v : row) {
      if (!std::isnan(v)) out = std::max(out, std::abs(v));
    }
  }
  return out;
}

// True when the kept `conn` is text that starts with "d" or is exactly "ll", in either case. A
// missing, empty or non-text value is no request, and the caller then judges by the matrix
// instead.
bool delta_request(const Extras& extras) {
  const std::optional<core::json::Value> conn = extras.find("conn");
  if (!conn || !conn->is_string()) return false;
  const std::string_view text = conn->as_string();
  if (text.empty()) return false;
  if (text[0] == 'd' || text[0] == 'D') return true;
  return text.size() == 2 && (text[0] == 'l' || text[0] == 'L') && (text[1] == 'l' || text[1] == 'L');
}

// Per-phase values become the single total an OpenDSS statement takes; an empty list gives 0.
double sum(const FloatList& values) {
  double total = 0;
  for (double v : values) total += v;
  return total;
}

// Saturates at the largest value: a huge stated phase count would otherwise wrap to 0 conductors
// in the terminal count check.
std::uint64_t plus_one(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

// q_rated and v_nom quoted in messages keep the sign of a negative zero.
std::string signed_number(double v) { return v == 0 && std::signbit(v) ? std::string("-0") : dss_number(v); }

// Writes one reactor from the shunt's bus to ground whose series r and x are the inverse of a
// single diagonal admittance. The first nonzero diagonal within the `c` phases stands for all of
// them; what that loses is reported, and a shunt without a usable one is dropped.
void emit_grounding_admittance(DssWriterState& state, const DistShunt& shunt, std::uint64_t c) {
  const std::string label = "shunt " + shunt.name;
  const std::size_t limit = std::max(shunt.g.size(), shunt.b.size());
  std::optional<std::size_t> first;
  // Bounded by the matrix size as well as by `c`, since a stated phase count may be far larger
  // than the matrix and everything past its end reads as zero.
  for (std::size_t k = 0; k < std::min<std::uint64_t>(c, limit); ++k) {
    if (nonzero(entry(shunt.g, k, k)) || nonzero(entry(shunt.b, k, k))) {
      first = k;
      break;
    }
  }
  if (!first) {
    raise_dss_finding(state, k_emit_dss_record_dropped,
                      label + ": conductance matrix has no diagonal admittance; dropped from the output");
    return;
  }
  const double g0 = entry(shunt.g, *first, *first);
  const double b0 = entry(shunt.b, *first, *first);
  if (any_nonzero(shunt.g, true) || any_nonzero(shunt.b, true)) {
    raise_dss_finding(state, k_emit_dss_value_collapsed,
                      label + ": off diagonal admittance has no scalar reactor expression; only the first diagonal "
                              "admittance is regenerated");
  }
  double largest = std::max(largest_magnitude(shunt.g), largest_magnitude(shunt.b));
  if (!std::isnan(g0)) largest = std::max(largest, std::abs(g0));
  if (!std::isnan(b0)) largest = std::max(largest, std::abs(b0));
  // Relative to the largest entry, with a floor for very small matrices: a largest entry of 0.02
  // gives 2e-11, while anything below 1e-3 gives 1e-12.
  const double t = std::max(1e-9 * largest, 1e-12);
  // One position past the matrix is enough to notice that `c` asks for more phases than it has:
  // that position reads as zero and differs from the first admittance. Further ones would read the
  // same, so a huge `c` costs no more steps.
  const std::size_t checked = static_cast<std::size_t>(std::min<std::uint64_t>(c, limit + 1));
  for (std::size_t i = 0; i < checked; ++i) {
    const double dg = std::abs(entry(shunt.g, i, i) - g0);
    const double db = std::abs(entry(shunt.b, i, i) - b0);
    // Written as negated comparisons so that a NaN difference, which fails every comparison, is
    // reported as differing too. One finding covers the shunt, hence the break.
    if (!(dg <= t) || !(db <= t)) {
      raise_dss_finding(state, k_emit_dss_value_collapsed,
                        label + ": diagonal admittances differ; only the first diagonal admittance is regenerated");
      break;
    }
  }
  // The squared magnitude of g + jb, by which the inverse below divides. It can be 0 for a tiny
  // nonzero admittance through underflow, and is not finite for NaN, infinite or huge values; none
  // of these has a usable r and x.
  const double s = g0 * g0 + b0 * b0;
  if (s == 0 || !std::isfinite(s)) {
    raise_dss_finding(state, k_emit_dss_record_dropped, label + ": invalid grounding admittance; dropped from the output");
    return;
  }
  // The second bus reference gets one node 0 per terminal, but no more than `c` and at least one
  // when there are no terminals. Capping by the terminals keeps a huge stated phase count from
  // building a huge list.
  const std::size_t ground_nodes =
      static_cast<std::size_t>(std::min<std::uint64_t>(c, std::max<std::size_t>(shunt.terminal_map.size(), 1)));
  DssExtrasCopy extras = copy_extras(shunt.extras);
  remove_regenerated_extras(extras);
  // 1 / (g + jb) is (g - jb) / s, hence the minus sign on x. For g = 0.03 and b = -0.04, s is
  // 0.0025, so r = 12 and x = 16 ohms.
  state.script += "New Reactor." + state.names.element("reactor", shunt.name) +
                  " bus1=" + format_bus_nodes(state, shunt.bus, shunt.terminal_map) +
                  " bus2=" + format_bus_nodes(state, shunt.bus, StringList(ground_nodes, "0")) +
                  " phases=" + std::to_string(c) + " r=" + dss_number(g0 / s) + " x=" + dss_number(-b0 / s) +
                  passthrough_extras(state, "reactor", shunt.name, extras) + "\n";
}

// The steps of a capacitor read with several (`numsteps`, the step kvar list and the states kept
// in its extras), written back while the steps in still give its rating `kvar`; otherwise the
// rating is written as one step, and said so. Nothing for a capacitor of one step.
std::optional<std::string> capacitor_steps_text(DssWriterState& state, const DistShunt& shunt,
                                                DssExtrasCopy& extras, double kvar) {
  // Without `numsteps` the copy of the extras is left untouched and the caller's single rating
  // stands, with no finding.
  const auto found = extras.find("numsteps");
  if (found == extras.end()) return std::nullopt;
  // The count is taken before its entry is erased below.
  std::optional<double> count;
  if (const auto* held = std::get_if<core::json::Value>(&found->second); held != nullptr && held->is_number()) {
    count = held->as_number().as_double();
  }
  // The lists are read from the shunt's own extras, not from the copy, which has already been
  // through `remove_regenerated_extras`. A value that is not text or does not parse gives nothing.
  const auto kept_list = [&](std::string_view key) -> std::optional<std::vector<double>> {
    const std::optional<core::json::Value> value = shunt.extras.find(key);
    if (!value || !value->is_string()) return std::nullopt;
    DssListResult numbers = parse_dss_matrix_value(value->as_string());
    if (!numbers.ok()) return std::nullopt;
    return std::move(numbers.values);
  };
  const std::optional<std::vector<double>> steps = kept_list("kvar");
  std::optional<std::vector<double>> in = kept_list("states");
  // Both keys leave the copy whatever is decided below: either they are written here or the
  // capacitor becomes one step, and passing them through as well would repeat or contradict that.
  extras.erase(found);
  if (auto states = extras.find("states"); states != extras.end()) extras.erase(states);
  // The lists are indexed together below, so they must agree in length with each other and with
  // the count before any sum is taken.
  const bool counted = count && steps && in && in->size() == steps->size() &&
                       *count == static_cast<double>(steps->size());
  double total = 0;
  // Only steps switched in add to the rating: steps of 100 and 200 kvar with states 1 and 0 give
  // 100.
  for (std::size_t i = 0; counted && i < steps->size(); ++i) total += (*in)[i] != 0 ? (*steps)[i] : 0.0;
  // A single consistent step needs no step properties, so the plain rating is used without a
  // finding.
  if (counted && steps->size() < 2) return std::nullopt;
  // The tolerance is relative, 3e-7 for 300 kvar, and never below 1e-9 kvar so that ratings near
  // zero can still match. The negated form refuses a NaN total as well.
  if (!counted || !(std::abs(total - kvar) <= 1e-9 * std::max({std::abs(total), std::abs(kvar), 1.0}))) {
    raise_dss_finding(state, k_emit_dss_value_collapsed,
                      "capacitor " + shunt.name + ": its kept steps do not give its susceptance; written as one step");
    return std::nullopt;
  }
  std::vector<double> states(in->size());
  // Any nonzero state counts as in, as in the sum above, and is written as 1.
  for (std::size_t i = 0; i < states.size(); ++i) states[i] = (*in)[i] != 0 ? 1.0 : 0.0;
  // `numsteps` comes first because OpenDSS sizes its per-step data from it, and the two lists
  // after it fill that data.
  return " numsteps=" + std::to_string(steps->size()) + " kvar=" + dss_number_list(*steps) +
         " states=" + dss_number_list(states);
}

// The per-phase susceptance of a wye shunt whose star point is its last terminal: each phase i
// carries y to the star point (diagonal y, star column -y, star diagonal the phases' sum), as a
// wye capacitor bank of OpenDSS connects it. Nothing for another matrix.
std::optional<double> star_point_susceptance(const FloatMatrix& b, std::size_t terminals) {
  // For four terminals the matrix looked for has y, y, y, 3y on the diagonal, -y between each
  // phase and the last terminal, and 0 between phases. Fewer than two terminals leave no phase
  // beside the star point.
  if (terminals < 2 || b.size() != terminals) return std::nullopt;
  const std::size_t star = terminals - 1;
  const double y = entry(b, 0, 0);
  // The first phase sets the y that the others are measured against, so zero, NaN or infinity
  // there rules the form out.
  if (!(y != 0) || !std::isfinite(y)) return std::nullopt;
  const double tolerance = std::abs(y) * 1e-9;
  const auto near = [&](double v, double expected) { return std::abs(v - expected) <= tolerance; };
  for (std::size_t i = 0; i < terminals; ++i) {
    for (std::size_t j = 0; j < terminals; ++j) {
      double expected = 0;
      if (i == j) expected = i == star ? static_cast<double>(star) * y : y;
      else if (i == star || j == star) expected = -y;
      // A NaN entry is never near its expected value, so it also rejects the matrix.
      if (!near(entry(b, i, j), expected)) return std::nullopt;
    }
  }
  return y;
}

// Writes a shunt without conductance as a Capacitor or Reactor rated in kvar. `delta` takes the
// rating from the branches between terminals, `star_y` from the given per-phase value, and
// otherwise the diagonal supplies it. In the star case the caller passes a `c` that leaves out the
// star terminal.
void emit_susceptance(DssWriterState& state, const DistShunt& shunt, std::uint64_t c, bool delta,
                      std::optional<double> star_y = std::nullopt) {
  const std::string label = "shunt " + shunt.name;
  if (shunt.b.empty()) {
    raise_dss_finding(state, k_emit_dss_record_dropped, label + ": no nonzero susceptance; dropped from the output");
    return;
  }
  // Both start at 0, so `hi` stays 0 unless some diagonal is capacitive and `lo` stays 0 unless
  // one is inductive. NaN entries take no part.
  double lo = 0;
  double hi = 0;
  for (std::size_t i = 0; i < shunt.b.size(); ++i) {
    const double v = entry(shunt.b, i, i);
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  std::string class_word;
  double susceptance = 0;
  // One statement has one class, and a positive diagonal wins: 3e-4, 2e-4 and -1e-4 give a
  // capacitor with susceptance 3e-4, and the inductive phase is reported as lost.
  if (hi > 0) {
    class_word = "capacitor";
    susceptance = hi;
    if (lo < 0) {
      raise_dss_finding(state, k_emit_dss_field_dropped,
                        label + ": diagonal mixes capacitive and inductive phases; only the capacitor phases are regenerated");
    }
  } else if (lo < 0) {
    class_word = "reactor";
    susceptance = std::abs(lo);
  } else {
    raise_dss_finding(state, k_emit_dss_record_dropped, label + ": no nonzero susceptance; dropped from the output");
    return;
  }
  // The diagonal scan also saw the star point, which holds the sum of the phases: with three
  // phases of 1e-3 S it found 3e-3. The per-phase value has to replace it or the rating would be
  // three times too large. The sign, and so the class, is the same for both.
  if (star_y) susceptance = std::abs(*star_y);
  std::vector<WindingPair> pairs;
  if (!delta) {
    if (!star_y && any_nonzero(shunt.b, true)) {
      raise_dss_finding(state, k_emit_dss_value_collapsed,
                        label + ": off diagonal susceptance has no " + class_word +
                            " expression; only the diagonal is regenerated");
    }
  } else {
    // The terminal pairs that the delta branches join; the rating below divides by their number,
    // so an empty list must end here.
    pairs = leakage_winding_pairs(shunt.terminal_map.size(), static_cast<std::size_t>(c));
    if (pairs.empty()) {
      raise_dss_finding(state, k_emit_dss_record_dropped,
                        label + ": delta terminal map has no branch expression; dropped from the output");
      return;
    }
    if (!is_uniform_branch_matrix(shunt.b, pairs, shunt.terminal_map.size())) {
      raise_dss_finding(state, k_emit_dss_value_collapsed,
                        label + ": delta susceptance matrix has no scalar " + class_word +
                            " expression; only the average branch susceptance is regenerated");
    }
  }
  const double kv = resolve_element_kv(state, shunt.extras, DssKvRequest{std::nullopt, shunt.bus, shunt.name, class_word, c, delta, &shunt.terminal_map.items()});
  double kvar = 0;
  // A finite kvar kept with the shunt is written as it stands; only without one is the rating
  // worked out from the susceptance and the voltage.
  if (std::optional<double> stated = extra_is_finite_number(shunt.extras, "kvar")) {
    kvar = *stated;
  } else {
    double v = kv * 1000;
    if (delta) {
      double total = 0;
      for (const auto& [i, j] : pairs) total += std::abs(entry(shunt.b, i, j));
      const double count = static_cast<double>(pairs.size());
      // The average branch susceptance times the squared voltage, once for each branch. Three
      // branches of 1e-4 S at 10 kV give 30 kvar.
      kvar = total / count * v * v * count / 1000;
    } else {
      // OpenDSS takes the kV of a two- or three-phase wye element as line to line, while the
      // susceptance sees the phase voltage. Three phases of 1e-3 S at 12 kV give 3 × 1e-3 × 48e6 /
      // 1000 = 144 kvar. For other phase counts the kV is used undivided.
      if (c == 2 || c == 3) v /= std::numbers::sqrt3;
      kvar = static_cast<double>(c) * susceptance * v * v / 1000;
    }
  }
  DssExtrasCopy extras = copy_extras(shunt.extras);
  remove_regenerated_extras(extras);
  std::string rating = " kvar=" + dss_number(kvar);
  if (class_word == "capacitor") {
    // The stepped text carries its own kvar list, so it replaces the plain rating instead of
    // following it. This must run before the extras are passed through, because it removes the
    // step keys from them.
    if (std::optional<std::string> stepped = capacitor_steps_text(state, shunt, extras, kvar)) rating = *stepped;
  }
  state.script += (class_word == "reactor" ? "New Reactor." : "New Capacitor.") +
                  state.names.element(class_word, shunt.name) +
                  " bus1=" + format_bus_nodes(state, shunt.bus, shunt.terminal_map) + " phases=" + std::to_string(c) +
                  " conn=" + (delta ? "delta" : "wye") + " kv=" + dss_number(kv) + rating +
                  passthrough_extras(state, class_word, shunt.name, extras) + "\n";
}

}  // namespace

// Settles the phase count and connection of each shunt, then hands it to one of the two writers
// above. A stated phase count is preferred throughout and raised to at least 1.
void emit_dss_shunts(DssWriterState& state, const std::vector<DistShunt>& shunts) {
  for (const DistShunt& shunt : shunts) {
    const std::size_t terminals = shunt.terminal_map.size();
    const std::optional<std::uint64_t> stated = extra_phase_count(shunt.extras);
    std::uint64_t c = stated ? *stated : std::max<std::uint64_t>(terminals, 1);
    bool delta = false;
    // An explicit delta request stands even if the matrix has another shape; the susceptance
    // writer then reports the mismatch and uses the average branch.
    if (delta_request(shunt.extras)) {
      delta = true;
      c = stated ? std::max<std::uint64_t>(*stated, 1)
                 : dss_phases_for_terminals(state, shunt.extras, terminals, DistConfiguration::delta, "shunt", shunt.name);
    } else {
      // With no request, delta is inferred only when the terminals are coupled and the matrix is
      // that of equal branches between the pairs. The pairs are formed with the provisional count,
      // the stated one or the number of terminals, before the final count is set below.
      if (terminals >= 2 && any_nonzero(shunt.b, true)) {
        delta = is_uniform_branch_matrix(shunt.b, leakage_winding_pairs(terminals, static_cast<std::size_t>(c)), terminals);
      }
      if (stated) {
        c = std::max<std::uint64_t>(*stated, 1);
      } else if (delta) {
        c = dss_phases_for_terminals(state, shunt.extras, terminals, DistConfiguration::delta, "shunt", shunt.name);
      }
    }
    // Conductance decides first: an inferred or requested delta affects only the phase count on
    // this path, because the grounding reactor has no delta form.
    if (any_nonzero(shunt.g, false)) {
      // The star form is tried only when neither a delta nor a stated phase count has settled the
      // shape. Four terminals that match it are written as three phases.
      emit_grounding_admittance(state, shunt, std::max<std::uint64_t>(c, 1));
    } else if (const std::optional<double> star_y = !delta && !stated && terminals >= 2 && any_nonzero(shunt.b, true)
                                                       ? star_point_susceptance(shunt.b, terminals)
                                                       : std::nullopt) {
      // A wye bank to its own star point: the phases are the terminals before it.
      emit_susceptance(state, shunt, terminals - 1, false, star_y);
    } else {
      emit_susceptance(state, shunt, c, delta);
    }
  }
  // Added even when there are no shunts, so the section always ends in an empty line; the
  // capacitor and generator sections add none.
  state.script.push_back('\n');
}

void emit_dss_capacitors(DssWriterState& state, const std::vector<DistCapacitor>& capacitors) {
  for (const DistCapacitor& capacitor : capacitors) {
    const std::string label = "capacitor " + capacitor.name;
    // The negated test also refuses NaN, which `q_rated <= 0` would let through.
    if (!(capacitor.q_rated > 0 && std::isfinite(capacitor.q_rated))) {
      raise_dss_finding(state, k_emit_dss_record_dropped,
                        label + ": rating " + signed_number(capacitor.q_rated) +
                            " is not a positive number; dropped from the output");
      continue;
    }
    // The reordered terminals are used only for the bus reference; the phase count, connection and
    // voltage below are worked out from the terminals in stored order.
    const StringList nodes =
        move_grounded_return_last(state, "capacitor", capacitor.name, capacitor.bus, capacitor.terminal_map);
    const std::uint64_t phases = dss_phases_for_terminals(state, capacitor.extras, capacitor.terminal_map.size(),
                                                          capacitor.configuration, "capacitor", capacitor.name);
    const std::string_view conn = dss_conn_spelling(dss_bus_tables(state, capacitor.bus).grounded, capacitor.extras, capacitor.configuration, capacitor.terminal_map);
    // A three-phase delta has three conductors, while the other cases are expected to have one
    // more than their phases: four for a three-phase wye, two for a single phase.
    report_terminal_count_mismatch(state, "capacitor", capacitor.name, capacitor.terminal_map.size(),
                                   conn == "delta" && phases == 3 ? 3 : plus_one(phases));
    std::optional<double> stated_kv;
    // Without a usable nominal voltage `stated_kv` stays empty, which leaves the voltage to
    // `resolve_element_kv`; the finding tells the reader that the written kv is an estimate.
    if (capacitor.v_nom > 0 && std::isfinite(capacitor.v_nom)) {
      stated_kv = capacitor.v_nom / 1000;
    } else {
      raise_dss_finding(state, k_emit_dss_value_substituted,
                        label + ": nominal voltage " + signed_number(capacitor.v_nom) +
                            " is not a positive number; using the bus voltage estimate");
    }
    const double kv = resolve_element_kv(state, capacitor.extras,
                                         DssKvRequest{stated_kv, capacitor.bus, capacitor.name, "capacitor", phases,
                                                      capacitor.configuration == DistConfiguration::delta,
                                                      &capacitor.terminal_map.items()});
    DssExtrasCopy extras = copy_extras(capacitor.extras);
    remove_regenerated_extras(extras);
    state.script += "New Capacitor." + state.names.element("capacitor", capacitor.name) +
                    " bus1=" + format_bus_nodes(state, capacitor.bus, nodes) + " phases=" + std::to_string(phases) +
                    " conn=" + std::string(conn) + " kv=" + dss_number(kv) +
                    " kvar=" + dss_number(capacitor.q_rated / 1000) +
                    passthrough_extras(state, "capacitor", capacitor.name, extras) + "\n";
  }
}

namespace {

// The kvar written for a generator. A model-3 generator brings the kvar it is given within its
// limits at the end of its statement, above the upper one to the upper one, else below the lower
// one to the lower one: under crossed limits (the upper below the lower) it holds one of them, and
// the kvar written is the other, which turns to it.
double written_generator_kvar(const DistGenerator& generator) {
  const double kvar = sum(generator.q_nom) / 1000;
  // With either limit absent they cannot be crossed, so the plain sum of the phases is written.
  if (!generator.q_max || !generator.q_min) return kvar;
  const std::optional<core::json::Value> model = generator.extras.find("model");
  // The model may be kept as a number or as text, and the text must be exactly "3".
  const bool model_3 = model && ((model->is_number() && model->as_number().as_double() == 3) ||
                                 (model->is_string() && model->as_string() == "3"));
  const double upper = sum(*generator.q_max) / 1000;
  const double lower = sum(*generator.q_min) / 1000;
  if (!model_3 || !(upper < lower)) return kvar;
  // With upper -10 and lower 10 the midpoint is 0. A kvar of 10 is written as -10, which is not
  // above the upper limit but is below the lower one, and so turns to 10. A kvar of -10 is written
  // as 10, which is cut to -10.
  return kvar > (upper + lower) / 2 ? upper : lower;
}

}  // namespace

// Builds each statement in a deliberate order: shapes, power, kvar limits, then the remaining
// extras with the model among them. Properties take effect in OpenDSS as they are read, so moving
// one can change the power the generator ends up with.
void emit_dss_generators(DssWriterState& state, const std::vector<DistGenerator>& generators) {
  for (const DistGenerator& generator : generators) {
    const std::string label = "generator " + generator.name;
    const StringList nodes =
        move_grounded_return_last(state, "generator", generator.name, generator.bus, generator.terminal_map);
    std::uint64_t phases = 0;
    if (std::optional<std::uint64_t> stated = extra_phase_count(generator.extras)) {
      phases = *stated;
    } else {
      // With no stated count, the longest per-phase list decides, and the limits count too, since
      // they may cover more phases than the nominal power. Only when these lists are all empty do
      // the terminals decide.
      std::size_t longest = generator.p_nom.size();
      for (const auto* list : {&generator.p_min, &generator.p_max, &generator.q_min, &generator.q_max}) {
        if (*list) longest = std::max(longest, (*list)->size());
      }
      phases = longest;
      if (phases == 0) {
        phases = dss_phases_for_terminals(state, generator.extras, generator.terminal_map.size(),
                                          generator.configuration, "generator", generator.name);
      }
    }
    phases = std::max<std::uint64_t>(phases, 1);
    const std::string_view conn =
        generator.configuration == DistConfiguration::single_phase
            ? dss_single_phase_injection_conn(generator.extras)
            : dss_conn_spelling(dss_bus_tables(state, generator.bus).grounded, generator.extras,
                                generator.configuration, generator.terminal_map);
    report_terminal_count_mismatch(state, "generator", generator.name, generator.terminal_map.size(),
                                   conn == "delta" && phases == 3 ? 3 : plus_one(phases));
    // A single-phase generator between two phase conductors sees the line voltage, so it asks for
    // its kV as a delta does.
    const double kv = resolve_element_kv(state, generator.extras,
                                         DssKvRequest{std::nullopt, generator.bus, generator.name, "generator", phases,
                                                      generator.configuration == DistConfiguration::delta ||
                                                          (generator.configuration == DistConfiguration::single_phase &&
                                                           dss_between_phase_conductors(state, generator.bus,
                                                                                        generator.terminal_map)),
                                                      &generator.terminal_map.items()});
    DssExtrasCopy extras = copy_extras(generator.extras);
    // These three are written explicitly above the extras; left in the copy they would appear a
    // second time.
    for (std::string_view key : {"kv", "phases", "conn"}) {
      if (auto found = extras.find(key); found != extras.end()) extras.erase(found);
    }
    // A shape that says UseActual sets the power when it is named: written before the power, it
    // stays for the time series while the power written after it stands.
    DssExtrasCopy shapes;
    for (std::string_view key : {"yearly", "daily", "duty"}) {
      // Moved out of the extras, not copied, so that a shape is not named again after the power,
      // which would undo the order kept here.
      if (auto found = extras.find(key); found != extras.end()) shapes.insert(extras.extract(found));
    }
    // The kvar limits after the power, which OpenDSS makes them anew from, and the model (among
    // the extras) after them: a model-3 generator holds its kvar within the limits then.
    std::string line = "New Generator." + state.names.element("generator", generator.name) +
                       " bus1=" + format_bus_nodes(state, generator.bus, nodes) + " phases=" + std::to_string(phases) +
                       " conn=" + std::string(conn) + " kv=" + dss_number(kv) +
                       passthrough_extras(state, "generator", generator.name, shapes) +
                       " kw=" + dss_number(sum(generator.p_nom) / 1000) +
                       " kvar=" + dss_number(written_generator_kvar(generator));
    // Each limit is written only if present, as the total over its phases; one may appear without
    // the other.
    if (generator.q_max) line += " maxkvar=" + dss_number(sum(*generator.q_max) / 1000);
    if (generator.q_min) line += " minkvar=" + dss_number(sum(*generator.q_min) / 1000);
    // Cost, `s_max` and `i_max` are only reported: the generator itself is still written without
    // them.
    if (generator.cost) {
      raise_dss_finding(state, k_emit_dss_field_dropped, label + ": generation cost has no dss field; dropped");
    }
    if (generator.s_max) {
      raise_dss_finding(state, k_emit_dss_field_dropped, label + ": `s_max` has no dss Generator field mapping yet; dropped");
    }
    if (generator.i_max) {
      raise_dss_finding(state, k_emit_dss_field_dropped, label + ": `i_max` has no dss Generator field mapping yet; dropped");
    }
    line += passthrough_extras(state, "generator", generator.name, extras);
    line.push_back('\n');
    state.script += line;
  }
}

}  // namespace kelvane::dist
