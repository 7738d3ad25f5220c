// The BRANCH, SYSTEM SWITCHING DEVICE and TRANSFORMER sections of the .raw writer.
#include <charconv>
#include <cmath>
#include <limits>

#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/writer_internal.h"

namespace kelvane::tx::psse_detail {
namespace {

// Digits of the shortest text that reads back as `value`.
std::size_t shortest_length(double value) {
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so 32
  // are enough and the conversion cannot run out of room.
  char buffer[32];
  // The length counts the sign, the point and an exponent as well as the digits, so it compares
  // how long the numbers look in the text.
  return static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
}

// The number to write for a quantity that the reader multiplies by `factor` to get `target`: among
// the doubles next to target / factor, one whose product is target itself, the one with the
// fewest digits (so a value read from a file is written as it was stated); where no double gives
// target, one that gives the nearest product. The choice depends on target alone, so a write of
// what was read back states the same number as the write it came from.
double before_factor(double target, double factor) {
  const double quotient = target / factor;
  // A zero, infinite or NaN quotient is returned as it is: stepping to its neighbours would turn
  // an exact 0 into a tiny nonzero number, or an overflow into a finite one. A factor of 0 ends
  // here too, because the division then gives infinity or NaN.
  if (!std::isfinite(quotient) || quotient == 0.0 || !std::isfinite(factor)) return quotient;
  // Four doubles on each side of the quotient make nine candidates. The rounded quotient can miss
  // the target by a last digit when multiplied back, and a close neighbour may hit it.
  constexpr int k_reach = 4;
  double candidates[2 * k_reach + 1];
  candidates[k_reach] = quotient;
  for (int k = 1; k <= k_reach; ++k) {
    // Each step starts from the candidate before it, so the array holds adjacent doubles in
    // ascending order with the quotient in the middle.
    candidates[k_reach + k] = std::nextafter(candidates[k_reach + k - 1], std::numeric_limits<double>::infinity());
    candidates[k_reach - k] = std::nextafter(candidates[k_reach - k + 1], -std::numeric_limits<double>::infinity());
  }
  // The product nearest target (the lower of two as near), then its shortest, then smallest factor.
  double product = 0.0;
  bool found = false;
  // The first pass settles only which product the reader should get. If a candidate reproduces the
  // target, its miss is 0 and no later candidate can replace it with another product.
  for (double candidate : candidates) {
    const double got = candidate * factor;
    const double miss = std::fabs(got - target);
    const double best = std::fabs(product - target);
    if (!found || miss < best || (miss == best && got < product)) product = got;
    found = true;
  }
  // The second pass picks the factor that gives that product. Starting from an unbeatable length
  // lets the first matching candidate replace the quotient, even when the quotient itself does not
  // give the product. For target 2 and factor 4 the quotient 0.5 gives 2 exactly and is kept.
  double chosen = quotient;
  std::size_t chosen_length = std::numeric_limits<std::size_t>::max();
  for (double candidate : candidates) {
    // The exact comparison is intended: the product was taken from this same multiplication in the
    // first pass, so at least one candidate matches it.
    if (candidate * factor != product) continue;
    const std::size_t length = shortest_length(candidate);
    if (length < chosen_length || (length == chosen_length && std::fabs(candidate) < std::fabs(chosen))) {
      chosen = candidate;
      chosen_length = length;
    }
  }
  return chosen;
}

// A branch as a finding names it: its identifier, its name, or its buses.
std::string branch_label(const Branch& branch) {
  // The uid comes first because it identifies one branch, while parallel branches share the
  // from-to pair that serves as the last resort.
  if (branch.uid) return *branch.uid;
  if (branch.name) return *branch.name;
  return core::str_cat(branch.from, "-", branch.to);
}

// The reactance written for a branch that states none while its resistance is not 0: PSS/E readers
// refuse a transformer record of X 0, and give a line of X 0 the zero-impedance threshold's
// reactance; they take any other.
double written_reactance(const Branch& branch) { return reactance_for_no_reactance(branch.r, branch.x); }

// The slot number a rating set's name gives (RATEn, RATINGn), or nothing.
std::optional<std::uint64_t> named_slot(std::string_view name) {
  // The upper-casing touches ASCII letters only and works on a copy, so the set's own name still
  // appears unchanged in findings. " rate_5 " gives 5, "RATING 12" gives 12, and "RATEA" gives
  // nothing because A is not a digit.
  std::string upper{trim_white_space(name)};
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string_view rest;
  if (upper.size() >= 6 && upper.starts_with("RATING")) {
    rest = std::string_view{upper}.substr(6);
  } else if (upper.size() >= 4 && upper.starts_with("RATE")) {
    rest = std::string_view{upper}.substr(4);
  } else {
    return std::nullopt;
  }
  while (!rest.empty() && (rest.front() == '_' || rest.front() == ' ')) rest.remove_prefix(1);
  // One plus sign is accepted after the separators. A second one, or a minus, fails the digit test
  // below and the name then counts as having no slot.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The test runs before the multiplication, so a long run of digits gives nothing instead of
    // wrapping round to a number that could pass for a slot from 4 to 12.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Writes four owner and fraction pairs, used or not, because the fields after them are found by
// position. Lines and both kinds of transformer share it, so a change here moves columns in each
// of these records.
void write_owners(WriterState& state, const Extras& extras) {
  const PsseOwners owners = read_psse_owners(extras);
  state.integer(owners.o1);
  state.number(owners.f1);
  state.integer(owners.o2);
  state.number(owners.f2);
  state.integer(owners.o3);
  state.number(owners.f3);
  state.integer(owners.o4);
  state.number(owners.f4);
}

// The control values of one winding.
struct ControlTuple {
  // These defaults are what a winding without control is written with: COD 0 and the limits below.
  // They reach the text as they stand, so changing one changes the record of every uncontrolled
  // winding.
  std::int64_t cod = 0;
  std::int64_t cont = 0;
  std::int32_t node = 0;
  double rma = 1.1;
  double rmi = 0.9;
  double vma = 1.1;
  double vmi = 0.9;
  std::uint32_t ntp = 33;
  double cnxa = 0.0;
};

// Turns a winding's typed control into record values. The bus and node come from the writer
// state's resolver, which gets the label for its findings and the winding's own bus; the sign of
// CONT is then set here from the winding-side flag.
ControlTuple control_tuple(WriterState& state, const std::optional<TransformerControl>& control,
                           std::string_view label, std::uint64_t own_bus) {
  ControlTuple tuple;
  if (!control) return tuple;
  const auto code = static_cast<std::int64_t>(control->mode);
  // A disabled control keeps its mode as a negative code, so the choice of mode is not lost: a
  // mode of value 1 is written as 1 when enabled and -1 when disabled.
  tuple.cod = control->enabled ? code : -code;
  const auto [bus, node] =
      state.resolve_psse_control_bus(control->regulating_terminal, control->controlled_bus, label, own_bus);
  const std::int64_t magnitude =
      bus > 9223372036854775807ull ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(bus);
  // The bus was capped at the largest signed value above, so both the cast and the negation below
  // stay in range. CONT carries the side in its sign: a resolved bus 154 is written as 154
  // normally and as -154 when it lies on the winding side.
  if (!control->controlled_bus_on_winding_side) {
    tuple.cont = magnitude;
  } else if (control->controlled_bus && *control->controlled_bus != 0) {
    tuple.cont = -magnitude;
  } else {
    // Zero has no sign to carry the side, so without a nonzero controlled bus the winding-side
    // flag cannot be stated. It is dropped with a finding.
    tuple.cont = 0;
    state.note(k_emit_psse_field_dropped,
               core::str_cat("PSS/E ", label, ": a negative CONT requires a nonzero controlled bus; emitted CONT=0"));
  }
  tuple.node = node;
  tuple.rma = control->tap_max;
  tuple.rmi = control->tap_min;
  tuple.vma = control->band_max;
  tuple.vmi = control->band_min;
  tuple.ntp = control->ntp;
  tuple.cnxa = control->winding_connection_angle.value_or(0.0);
  return tuple;
}

// COD .. CNXA of a winding line after the ratings: COD, CONT, [NODE], RMA, RMI, VMA, VMI, NTP,
// TAB, CR, CX, CNXA; revision 34 states NOD last, after CNXA.
void write_control_fields(WriterState& state, const ControlTuple& tuple, const Extras& extras,
                          std::string_view suffix) {
  // The suffix picks the winding's extras: an empty one reads "psse_tab" for a two winding
  // transformer, and "2" reads "psse_tab2" for the second of three windings. The order of the
  // calls is the order of the columns.
  state.integer(tuple.cod);
  state.integer(tuple.cont);
  if (state.revision >= 35) state.integer(tuple.node);
  state.number(tuple.rma);
  state.number(tuple.rmi);
  state.number(tuple.vma);
  state.number(tuple.vmi);
  state.unsigned_integer(tuple.ntp);
  state.integer(extra_integer(extras, core::str_cat("psse_tab", suffix)).value_or(0));
  state.number(extra_number(extras, core::str_cat("psse_cr", suffix)).value_or(0.0));
  state.number(extra_number(extras, core::str_cat("psse_cx", suffix)).value_or(0.0));
  state.number(tuple.cnxa);
  if (state.revision == 34) state.integer(tuple.node);
}

// The first line's tail shared by both transformer records: NMETR, NAME, STAT, owners, VECGRP
// and (revision 35) ZCOD.
void write_transformer_identity_tail(WriterState& state, const Extras& extras, const std::optional<std::string>& name,
                                     std::int64_t status) {
  // Extras that are absent fall back to a default and the field is still written, since leaving
  // one out would shift the owners and whatever follows them.
  state.integer(extra_integer(extras, "psse_nmetr").value_or(2));
  state.quoted(name ? std::string_view{*name} : std::string_view{}, 12);
  state.integer(status);
  write_owners(state, extras);
  state.quoted(extra_text(extras, "psse_vecgrp").value_or(std::string_view{}), 12);
  if (state.revision >= 35) state.integer(extra_integer(extras, "psse_zcod").value_or(0));
}

}  // namespace

// Places the rating sets in nine slots, where index 0 is RATE4 and index 8 is RATE12, and leaves
// unused slots at 0. For sets named "RATE5", "summer" and "RATE5", the first takes RATE5, "summer"
// takes RATE4 and the second "RATE5" moves to RATE6, with a finding for each of the last two.
std::array<double, 9> map_psse_rating_sets(WriterState& state, const Branch& branch, std::size_t position) {
  std::array<double, 9> slots{};
  std::array<bool, 9> taken{};
  std::vector<const BranchRatingSet*> pending;
  for (const BranchRatingSet& set : branch.rating_sets) {
    const auto slot = named_slot(set.name);
    // The first set to claim a slot keeps it. A duplicate claim, a number outside 4 to 12 and a
    // name without a number wait for the second pass.
    if (slot && *slot >= 4 && *slot <= 12 && !taken[*slot - 4]) {
      slots[*slot - 4] = set.rate_mva;
      taken[*slot - 4] = true;
    } else {
      // The pointers refer to the branch's own vector, which is not changed while they are in use.
      pending.push_back(&set);
    }
  }
  // The waiting sets are placed only after every name has been read; otherwise an unnamed set
  // listed first could take a slot that a later set asks for by name.
  for (const BranchRatingSet* set : pending) {
    std::size_t free = 0;
    while (free < 9 && taken[free]) ++free;
    if (free < 9) {
      slots[free] = set->rate_mva;
      taken[free] = true;
      state.note(k_emit_psse_rating_set_remapped,
                 core::str_cat("branch ", position + 1, " (", branch.from, " to ", branch.to, ") rating set ",
                               set->name, "=", message_float(set->rate_mva), " MVA emitted as RATE", free + 4,
                               " in PSS/E v34/v35; rating set names outside RATE4-RATE12 are not preserved"));
    } else {
      // This is reached once the nine slots are full, so a tenth set is lost and the finding
      // states its name and value.
      state.note(k_emit_psse_rating_set_dropped,
                 core::str_cat("branch ", position + 1, " (", branch.from, " to ", branch.to, ") rating set ",
                               set->name, "=", message_float(set->rate_mva),
                               " MVA dropped: PSS/E v34/v35 has no field for branch rating sets beyond rate_a, "
                               "rate_b, and rate_c"));
    }
  }
  return slots;
}

// Writes the branches that count as lines and passes over the rest, which write_transformers takes
// by the same test. Each branch therefore lands in exactly one section; changing the test in one
// place only would lose or repeat records.
void write_branches(WriterState& state) {
  TwoBusIds ids;
  core::FoldedItems reactances;
  const auto& branches = state.tables.branches;
  // The position counts the whole branch table, transformers included, so the number in a rating
  // set finding points to the branch's place in the network and not in this section.
  for (std::size_t position = 0; position < branches.size(); ++position) {
    const Branch& branch = branches[position];
    if (!is_psse_line(branch)) continue;
    // The table of identifiers lives for the whole loop, so that parallel lines between the same
    // buses can be told apart by their circuit identifiers.
    const std::string ckt = state.allocate_psse_circuit_id(extra_text(branch.extras, "id"), branch.from, branch.to, ids,
                                                           "branch");
    state.identify("branch", branch.uid, "B", ckt);
    double b = branch.b;
    double gi = 0, bi = 0, gj = 0, bj = 0;
    if (branch.charging) {
      const BranchCharging& charging = *branch.charging;
      // The record has one total B, which a reader splits evenly, plus a shunt at each end. The
      // shunts take what differs from the half: 0.03 and 0.01 give B 0.04, BI 0.01 and BJ -0.01,
      // and 0.02 + 0.01 restores 0.03. Without a charging record, B is written whole and the end
      // shunts stay 0.
      b = charging.b_fr + charging.b_to;
      gi = charging.g_fr;
      bi = charging.b_fr - b / 2.0;
      gj = charging.g_to;
      bj = charging.b_to - b / 2.0;
    }
    state.unsigned_integer(branch.from);
    state.unsigned_integer(branch.to);
    state.quoted_clean(ckt);
    state.number(branch.r);
    const double x = written_reactance(branch);
    // Labels are gathered here and reported once after the loop, so a case with many such lines
    // yields one finding with a count and samples.
    if (x != branch.x) reactances.add(branch_label(branch));
    state.number(x);
    state.number(b);
    if (state.revision >= 34) state.quoted(branch.name ? std::string_view{*branch.name} : std::string_view{}, 12);
    state.number(branch.rate_a);
    state.number(branch.rate_b);
    state.number(branch.rate_c);
    if (state.revision >= 34) {
      // The call also raises the remapping findings, so it must run once per record; a second call
      // would report the same sets again.
      for (double slot : map_psse_rating_sets(state, branch, position)) state.number(slot);
    }
    state.number(gi);
    state.number(bi);
    state.number(gj);
    state.number(bj);
    state.integer(branch.in_service ? 1 : 0);
    state.integer(extra_integer(branch.extras, "psse_met").value_or(1));
    state.number(extra_number(branch.extras, "psse_len").value_or(0.0));
    write_owners(state, branch.extras);
    state.end_line();
  }
  if (!reactances.empty()) {
    state.note(k_emit_psse_value_substituted,
               core::str_cat(reactances.count(),
                             " line(s) with resistance and no reactance written with X = 1e-6 R (the branch admittance "
                             "within 1e-6 of itself): PSS/E readers take a line of X 0 at the zero-impedance threshold's "
                             "reactance (1e-4 pu): ",
                             reactances.samples()));
  }
}

// Closes the branch section as well as writing its own, so it has to run directly after
// write_branches and before write_transformers. Its last line announces the transformer data.
void write_switching_devices(WriterState& state) {
  const auto& switches = state.tables.switches;
  if (state.revision < 34) {
    state.line("0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA");
    if (state.standalone && !switches.empty()) {
      state.note(k_emit_psse_record_dropped,
                 core::str_cat(switches.size(), " system switching device record(s) dropped: PSS/E revision ",
                               state.revision, " has no system switching device section"));
    }
    // Revision 33 goes straight from branch to transformer data, so the switching device markers
    // must not appear.
    return;
  }
  state.line("0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA");
  // Only the device records depend on this flag. The section's opening and closing lines are
  // written either way, so the order of sections stays intact.
  if (state.standalone) {
    TwoBusIds ids;
    for (const Switch& device : switches) {
      const Extras& extras = device.extras;
      const std::string ckt = state.allocate_psse_circuit_id(extra_text(extras, "psse_ckt"), device.from, device.to,
                                                             ids, "switching device");
      state.unsigned_integer(device.from);
      state.unsigned_integer(device.to);
      state.quoted_clean(ckt);
      state.number(extra_number(extras, "psse_xpu").value_or(0.0));
      // The first of twelve ratings is the typed thermal rating; the other eleven exist only as
      // extras, "psse_rate2" to "psse_rate12", and are written as 0 when absent.
      state.number(device.thermal_rating.value_or(0.0));
      for (std::size_t slot = 2; slot <= 12; ++slot) {
        state.number(extra_number(extras, core::str_cat("psse_rate", slot)).value_or(0.0));
      }
      state.integer(device.closed ? 1 : 0);
      state.integer(extra_integer(extras, "psse_nstat").value_or(1));
      state.integer(extra_integer(extras, "psse_met").value_or(1));
      state.integer(extra_integer(extras, "psse_stype").value_or(1));
      state.quoted(extra_text(extras, "psse_name").value_or(std::string_view{}));
      state.end_line();
    }
  }
  state.line("0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA");
}

// Writes the two winding transformers first, then the three winding ones, into one section.
// Findings that concern many records are counted in the loops and raised after them.
void write_transformers(WriterState& state) {
  TwoBusIds ids;
  const double base_mva = state.tables.base_mva;
  const auto& branches = state.tables.branches;
  std::uint64_t moved_charging = 0;
  core::FoldedItems reactances;
  for (std::size_t position = 0; position < branches.size(); ++position) {
    const Branch& branch = branches[position];
    if (is_psse_line(branch)) continue;
    // PSS/E states a transformer's magnetising admittance at the winding-1 bus only (terminal
    // admittance records are reported with the other collapsed values).
    if (!branch.charging && branch.b != 0.0) ++moved_charging;
    const Extras& extras = branch.extras;
    std::optional<std::string_view> requested = extra_text(extras, "id");
    // The identifier stated in the extras comes first, and the one retained under the
    // transformer's uid is used only when there is none.
    if (!requested) requested = state.retained("transformer", branch.uid, "psse_eqid");
    const std::string ckt = state.allocate_psse_circuit_id(requested, branch.from, branch.to, ids, "transformer");
    // The same identity is recorded under both type names, since a two winding transformer is held
    // as a branch and may be looked up as either.
    state.identify("branch", branch.uid, "2", ckt);
    state.identify("transformer", branch.uid, "2", ckt);
    const std::int64_t zcod = extra_integer(extras, "psse_zcod").value_or(0);
    if (state.revision < 35 && zcod != 0) {
      state.note(k_emit_psse_field_dropped, core::str_cat("PSS/E transformer ", branch.from, "-", branch.to, " ZCOD ",
                                                          zcod, " dropped: the field requires revision 35"));
    }
    const ControlTuple tuple =
        control_tuple(state, branch.control, core::str_cat("transformer ", branch.from, "-", branch.to), branch.from);
    // A control without a positive MVA base falls back to the system base, as does a transformer
    // without control.
    const double sbase12 = branch.control && branch.control->mva_base > 0.0 ? branch.control->mva_base : base_mva;
    // MAG1/MAG2 stand at the winding 1 bus, in front of the tap; the from-side charging stands
    // behind it, where the reader multiplies them by the squared ratio.
    const double ratio = branch.tap == 0.0 ? 1.0 : branch.tap;
    // With a tap of 2 the reader multiplies by 4, so a susceptance of 0.02 is written as 0.005 and
    // reads back as 0.02.
    const double behind_tap = ratio * ratio;
    double mag1 = 0.0;
    double mag2 = before_factor(branch.b, behind_tap);
    // A charging record replaces the plain b. Its two ends are added because the transformer
    // record has room for a single admittance.
    if (branch.charging) {
      mag1 = before_factor(branch.charging->g_fr + branch.charging->g_to, behind_tap);
      mag2 = before_factor(branch.charging->b_fr + branch.charging->b_to, behind_tap);
    }
    // Line 1.
    state.unsigned_integer(branch.from);
    state.unsigned_integer(branch.to);
    // A third bus of 0 marks a two winding record, which readers take as four lines; a three
    // winding record has five.
    state.integer(0);
    state.quoted_clean(ckt);
    // The codes CW, CZ and CM of 1 state the ratio, impedance and admittance in per unit, so the
    // values go out without a change of base.
    state.raw("1, 1, 1");
    state.number(mag1);
    state.number(mag2);
    write_transformer_identity_tail(state, extras, branch.name, branch.in_service ? 1 : 0);
    state.end_line();
    // Line 2.
    const double x = written_reactance(branch);
    if (x != branch.x) reactances.add(branch_label(branch));
    state.number(branch.r);
    state.number(x);
    state.number(sbase12);
    state.end_line();
    // Line 3.
    state.number(branch.tap == 0.0 ? 1.0 : branch.tap);
    state.raw("0");
    state.number(branch.shift);
    state.number(branch.rate_a);
    state.number(branch.rate_b);
    state.number(branch.rate_c);
    if (state.revision >= 34) {
      for (double slot : map_psse_rating_sets(state, branch, position)) state.number(slot);
    }
    write_control_fields(state, tuple, extras, "");
    state.end_line();
    // Line 4.
    state.line("1.0, 0");
  }

  if (!reactances.empty()) {
    state.note(k_emit_psse_value_substituted,
               core::str_cat(reactances.count(),
                             " transformer(s) with resistance and no reactance written with X = 1e-6 R (the branch "
                             "admittance within 1e-6 of itself): PSS/E readers refuse a transformer record of X 0: ",
                             reactances.samples()));
  }
  if (moved_charging > 0) {
    state.note(k_emit_psse_value_collapsed,
               core::str_cat(moved_charging,
                             " two winding transformer(s) state a charging `b` without a charging record, which is "
                             "split half and half between the ends; PSS/E MAG1/MAG2 place the whole of it at the "
                             "winding-1 bus"));
  }
  std::uint64_t zero_taps = 0;
  for (const Transformer3W& transformer : state.tables.transformers_3w) {
    const Extras& extras = transformer.extras;
    const std::string ckt = state.psse_equipment_id(transformer);
    // The identity is recorded under three type names, so the record can be found by whichever of
    // them the uid is looked up.
    for (std::string_view type : {"branch", "transformer", "transformer_3w"}) {
      state.identify(type, transformer.uid, "3", ckt);
    }
    const auto& windings = transformer.windings;
    const std::int64_t zcod = extra_integer(extras, "psse_zcod").value_or(0);
    if (state.revision < 35 && zcod != 0) {
      state.note(k_emit_psse_field_dropped,
                 core::str_cat("PSS/E three winding transformer ", windings[0].bus, "-", windings[1].bus, "-",
                               windings[2].bus, " ZCOD ", zcod, " dropped: the field requires revision 35"));
    }
    std::array<ControlTuple, 3> tuples;
    for (std::size_t k = 0; k < 3; ++k) {
      const Winding& winding = windings[k];
      if (winding.control && winding.control->mode == TransformerControlMode::dc_line_quantity) {
        state.note(k_emit_psse_field_dropped,
                   core::str_cat("PSS/E three winding transformer winding at bus ", winding.bus,
                                 ": COD 4 DC line quantity control is valid only for two winding transformers; "
                                 "emitted fixed control"));
        // The whole control is replaced, not just its code, so the limits and controlled bus of
        // the refused mode do not reach the record.
        tuples[k] = ControlTuple{};
      } else {
        tuples[k] = control_tuple(state, winding.control,
                                  core::str_cat("three winding transformer winding at bus ", winding.bus), winding.bus);
      }
    }
    // One winding out of service, as the reader kept it.
    std::int64_t status = transformer.in_service ? 1 : 0;
    // The typed state decides first: out of service is 0 whatever the extras hold. In service, a
    // kept 2, 3 or 4 survives because it says which winding is out, and another value, such as a
    // stale 0, becomes 1.
    if (transformer.in_service) {
      const std::int64_t kept = extra_integer(extras, "psse_stat").value_or(1);
      if (kept >= 2 && kept <= 4) status = kept;
    }
    // Line 1.
    for (const Winding& winding : windings) state.unsigned_integer(winding.bus);
    state.quoted_clean(ckt);
    state.raw("1, 1, 1");
    // MAG1 and MAG2 stand at the winding 1 bus, ahead of its ratio; the star point's admittance is
    // referred back through it.
    const double ratio = windings[0].tap == 0.0 ? 1.0 : windings[0].tap;
    state.number(transformer.mag_g / (ratio * ratio));
    state.number(transformer.mag_b / (ratio * ratio));
    write_transformer_identity_tail(state, extras, transformer.name, status);
    state.end_line();
    // Line 2.
    for (const Impedance& pair : transformer.z) {
      // Each winding pair is written with its own MVA base, in the order the network holds the
      // pairs.
      state.number(pair.r);
      state.number(pair.x);
      state.number(pair.base_mva);
    }
    state.number(transformer.star_vm);
    state.number(transformer.star_va);
    state.end_line();
    // Lines 3 to 5.
    for (std::size_t k = 0; k < 3; ++k) {
      const Winding& winding = windings[k];
      if (winding.tap == 0.0) ++zero_taps;
      state.number(winding.tap == 0.0 ? 1.0 : winding.tap);
      state.number(winding.nominal_kv);
      state.number(winding.shift);
      state.number(winding.rate_a);
      state.number(winding.rate_b);
      state.number(winding.rate_c);
      if (state.revision >= 34) {
        // These nine zeros keep the control fields in their columns, since only three ratings are
        // written from each winding.
        for (int slot = 0; slot < 9; ++slot) state.raw("0.0");
      }
      write_control_fields(state, tuples[k], extras, k == 0 ? "1" : k == 1 ? "2" : "3");
      state.end_line();
    }
  }
  if (zero_taps > 0) {
    state.note(k_emit_psse_value_substituted,
               core::str_cat(zero_taps,
                             " three winding transformer winding ratio(s) of 0 written as WINDV 1.0: a zero turns "
                             "ratio is not a valid PSS/E winding"));
  }
}

}  // namespace kelvane::tx::psse_detail
