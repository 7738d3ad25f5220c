// Power transformers.
#include "tx/format/cgmes/read/transformers.h"

#include <algorithm>
#include <array>
#include <compare>
#include <map>
#include <string>
#include <utility>

#include "core/json/reader.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/limits.h"
#include "tx/format/cgmes/read/regulating_controls.h"
#include "tx/format/cgmes/read/tap_changers.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx {
namespace {

// One transformer end with the number it is sorted by. The transformer itself is the map key in
// `group_transformer_ends`, and `end` is a view that owns no text, so what it points into must
// outlive the grouping.
struct NumberedEnd {
  double number = 1.0;
  std::string_view end;
};

// The impedance base in ohm of a rated voltage; a voltage that is not positive counts as 1 kV.
double impedance_base(double rated_kv) {
  // The comparison also fails for NaN, so zero, negative and NaN voltages all take 1 kV. That
  // keeps the base above zero, and `end_series_pu` can divide by it.
  const double kv = rated_kv > 0.0 ? rated_kv : 1.0;
  // Kilovolts squared over megavolt-amperes gives ohms, so the divisor is a base power of 100 MVA:
  // 110 kV gives 12100 / 100 = 121 ohm.
  return kv * kv / 100.0;
}

// A series value in ohm as per unit of the end's own rated voltage: 12.1 ohm at 110 kV is 12.1 /
// 121 = 0.1. An absent property counts as 0 ohm, while a failed read is passed on as an error.
CaseResult<double> end_series_pu(const CgmesObjectStore& store, std::string_view end, std::string_view property,
                                 double rated_kv) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> ohm, read_number(store, end, property));
  return ohm.value_or(0.0) / impedance_base(rated_kv);
}

// Two percent deviations applied one after the other, as one percent deviation.
double scaled_percent(double first, double second) {
  // The deviations multiply rather than add: 10 and 10 give (1.1 * 1.1 - 1) * 100 = 21. A
  // deviation of 0 leaves the other one unchanged.
  return ((1.0 + first / 100.0) * (1.0 + second / 100.0) - 1.0) * 100.0;
}

// The ratio of rated voltage to bus base voltage; 1 when either is not positive.
double winding_ratio(double rated_kv, double bus_kv) {
  // A winding rated 231 kV on a 220 kV bus gives 1.05. The fallback of 1 keeps the result
  // positive, which matters because `two_winding_branch` divides by it.
  return rated_kv > 0.0 && bus_kv > 0.0 ? rated_kv / bus_kv : 1.0;
}

// Takes three separate references so that one function can fill both a `Branch` and a `Winding`.
void set_ratings(const BranchRatings& ratings, double& rate_a, double& rate_b, double& rate_c) {
  rate_a = ratings.rate_a;
  rate_b = ratings.rate_b;
  rate_c = ratings.rate_c;
}

// The ends of every transformer that some end names, in ascending transformer identity, each
// list in ascending end number (ties keep load order).
CaseResult<std::map<std::string_view, std::vector<NumberedEnd>>> group_transformer_ends(const CgmesObjectStore& store) {
  KEL_ASSIGN_OR_RETURN(const std::vector<TransformerEndEntry> entries, transformer_ends(store));
  std::map<std::string_view, std::vector<NumberedEnd>> ends;
  for (const TransformerEndEntry& entry : entries) {
    // An end that states no number is sorted as number 1, so beside a stated 1 its place depends
    // on load order.
    ends[entry.transformer].push_back(NumberedEnd{entry.number.value_or(1.0), entry.end});
  }
  for (auto& [transformer, list] : ends) {
    // `std::strong_order` places every double, NaN included, in one total order. A plain `<` would
    // not give the sort a valid ordering if a NaN were among the numbers.
    std::stable_sort(list.begin(), list.end(), [](const NumberedEnd& a, const NumberedEnd& b) {
      return std::strong_order(a.number, b.number) < 0;
    });
  }
  return ends;
}

// A two-winding transformer as a branch; none when an end does not reach a bus.
CaseResult<std::optional<Branch>> two_winding_branch(const CgmesReaderContext& context, std::string_view transformer,
                                                     std::string_view end1, std::string_view end2,
                                                     CgmesRelease release, std::size_t position,
                                                     std::vector<OpenBranchEnd>& open_ends) {
  const CgmesObjectStore& store = context.store;
  const std::optional<std::uint64_t> bus1 = end_bus(context, end1);
  const std::optional<std::uint64_t> bus2 = end_bus(context, end2);
  // An end without a bus is a finding and an empty result, not an error, so the caller goes on
  // with the next transformer.
  if (!bus1 || !bus2) {
    context.findings.add(*context.findings.record_unmapped_code,
                         core::str_cat("PowerTransformer ", object_name(store, transformer),
                                       ": ends do not land on topological nodes; skipped"));
    return std::optional<Branch>{};
  }
  // The rated voltages come first because each conversion below needs the one of its own end. They
  // may fall back to the bus base voltage, which is why both buses are resolved before this.
  KEL_ASSIGN_OR_RETURN(const double u1, rated_voltage_of_end(context, transformer, end1, *bus1));
  KEL_ASSIGN_OR_RETURN(const double u2, rated_voltage_of_end(context, transformer, end2, *bus2));
  KEL_ASSIGN_OR_RETURN(const double r1, end_series_pu(store, end1, "PowerTransformerEnd.r", u1));
  KEL_ASSIGN_OR_RETURN(const double r2, end_series_pu(store, end2, "PowerTransformerEnd.r", u2));
  KEL_ASSIGN_OR_RETURN(const double x1, end_reactance_pu(store, end1, u1));
  KEL_ASSIGN_OR_RETURN(const double x2, end_reactance_pu(store, end2, u2));
  KEL_ASSIGN_OR_RETURN(const double g1, end_admittance_pu(store, end1, "PowerTransformerEnd.g", u1));
  KEL_ASSIGN_OR_RETURN(const double g2, end_admittance_pu(store, end2, "PowerTransformerEnd.g", u2));
  KEL_ASSIGN_OR_RETURN(const double b1, end_admittance_pu(store, end1, "PowerTransformerEnd.b", u1));
  KEL_ASSIGN_OR_RETURN(const double b2, end_admittance_pu(store, end2, "PowerTransformerEnd.b", u2));
  const double kv1 = bus_base_kv(context, *bus1);
  const double kv2 = bus_base_kv(context, *bus2);
  // The ends' impedances are in per unit of their rated voltages, between the two ends' ideal
  // ratios (rated voltage over bus base, times the tap changers' ratios at that end). The branch
  // puts the whole ratio on its from side, so the series impedance and the shunts are referred to
  // the bus of end 2 with the square of end 2's whole ratio: a tap changer on end 2 scales them.
  double winding2 = winding_ratio(u2, kv2);
  // The ratio before any tap changer: 1.05 at end 1 over 1.0 at end 2 starts `tap` at 1.05.
  double tap = winding_ratio(u1, kv1) / winding2;
  double shift = 0.0;
  TapChangerEffect deviations;
  // Folds one tap changer's deviations into the running totals, which start at 0. The totals later
  // scale the summed series values and both shunts, whichever end the tap changer sits on.
  const auto deviate = [&](const TapChangerEffect& effect) {
    deviations.resistance_percent = scaled_percent(deviations.resistance_percent, effect.resistance_percent);
    deviations.reactance_percent = scaled_percent(deviations.reactance_percent, effect.reactance_percent);
    deviations.conductance_percent = scaled_percent(deviations.conductance_percent, effect.conductance_percent);
    deviations.susceptance_percent = scaled_percent(deviations.susceptance_percent, effect.susceptance_percent);
  };
  const std::array<std::string_view, 2> ends{end1, end2};
  for (std::size_t k = 0; k < ends.size(); ++k) {
    if (const std::optional<std::string_view> tap_changer = find_ratio_tap_changer(store, ends[k])) {
      KEL_ASSIGN_OR_RETURN(const TapChangerEffect effect,
                           ratio_tap_changer_effect(store, context.findings, *tap_changer));
      // `tap` belongs to the from side, so a ratio at end 2 divides it. Starting from 1.05, an
      // effect ratio of 1.05 gives 1.1025 at end 1 but 1.0 at end 2.
      tap = k == 0 ? tap * effect.ratio : tap / effect.ratio;
      // `winding2` has to follow each ratio change at end 2, since the referral factor below is
      // its square.
      if (k == 1) winding2 *= effect.ratio;
      deviate(effect);
    }
  }
  // Phase tap changers can change the ratio as well, so they update `tap` and `winding2` in the
  // same way as the loop above.
  for (std::size_t k = 0; k < ends.size(); ++k) {
    if (const std::optional<std::string_view> tap_changer = find_phase_tap_changer(store, ends[k])) {
      KEL_ASSIGN_OR_RETURN(const TapChangerEffect effect,
                           phase_tap_changer_effect(store, context.findings, *tap_changer, k == 1));
      // The flag `k == 1` already made the angle negative for end 2, so a plain sum is right here;
      // subtracting would turn the sign twice.
      shift += effect.angle_degrees;
      tap = k == 0 ? tap * effect.ratio : tap / effect.ratio;
      if (k == 1) winding2 *= effect.ratio;
      deviate(effect);
    }
  }
  // Taken only after both loops, when `winding2` holds every ratio at end 2. With `winding2` at
  // 1.05 this is 1.1025.
  const double referred = winding2 * winding2;
  const double r_factor = referred * (1.0 + deviations.resistance_percent / 100.0);
  const double x_factor = referred * (1.0 + deviations.reactance_percent / 100.0);
  // Admittances are referred the opposite way to impedances: where `referred` is 1.1025, series
  // values grow by that factor and shunts are divided by it.
  const double g_factor = (1.0 + deviations.conductance_percent / 100.0) / referred;
  const double b_factor = (1.0 + deviations.susceptance_percent / 100.0) / referred;
  Branch branch;
  branch.from = *bus1;
  branch.to = *bus2;
  branch.r = (r2 + r1) * r_factor;
  branch.x = (x1 + x2) * x_factor;
  // The test uses the unscaled values of both ends. When all four are zero, `charging` and `b`
  // keep their defaults.
  if (g1 != 0.0 || b1 != 0.0 || g2 != 0.0 || b2 != 0.0) {
    branch.charging = BranchCharging{g1 * g_factor, b1 * b_factor, g2 * g_factor, b2 * b_factor};
    branch.b = branch.charging->b_fr + branch.charging->b_to;
  }
  branch.tap = tap;
  branch.shift = shift;
  // `position` is the index this branch gets when the caller appends it. From here on the function
  // returns either the branch or an error, never an empty result, so that index stays right for
  // what is handed over with `open_ends`.
  KEL_ASSIGN_OR_RETURN(branch.in_service,
                       branch_in_service(context, transformer,
                                         {read_reference(store, end1, "TransformerEnd.Terminal"),
                                          read_reference(store, end2, "TransformerEnd.Terminal")},
                                         position, open_ends));
  branch.uid = std::string(transformer);
  BranchRatings ratings;
  // One `ratings` object passes through all three calls, for the transformer and then each end,
  // and all of them use the base voltage of end 1's bus.
  for (const std::string_view rated : {transformer, end1, end2}) {
    if (auto applied = equipment_branch_ratings(context, rated, kv1, release, ratings); !applied.ok()) {
      return std::move(applied).error();
    }
  }
  set_ratings(ratings, branch.rate_a, branch.rate_b, branch.rate_c);
  return std::optional{std::move(branch)};
}

// A three-winding transformer; none when a winding does not reach a bus.
CaseResult<std::optional<Transformer3W>> three_winding_transformer(const CgmesReaderContext& context,
                                                                   std::string_view transformer,
                                                                   const std::array<std::string_view, 3>& ends,
                                                                   CgmesRelease release) {
  const CgmesObjectStore& store = context.store;
  std::array<std::string_view, 3> terminals;
  std::array<std::uint64_t, 3> buses{};
  // All three windings are resolved before any electrical value is read, so a skipped transformer
  // adds no findings about its rated voltages or tap changers.
  for (std::size_t k = 0; k < 3; ++k) {
    // The terminal is read here rather than through `end_bus` because the message tells a missing
    // terminal from one without a bus, and the terminal is needed again below.
    const std::optional<std::string_view> terminal = read_reference(store, ends[k], "TransformerEnd.Terminal");
    const std::optional<std::uint64_t> bus = terminal ? bus_of_terminal(context, *terminal) : std::nullopt;
    if (!bus) {
      context.findings.add(*context.findings.record_unmapped_code,
                           core::str_cat("PowerTransformer ", object_name(store, transformer), ": winding ", k + 1,
                                         terminal ? " does not land on a topological node; skipped"
                                                  : " has no terminal; skipped"));
      return std::optional<Transformer3W>{};
    }
    terminals[k] = *terminal;
    buses[k] = *bus;
  }
  Transformer3W record;
  std::array<double, 3> rated{};
  std::array<double, 3> r{};
  std::array<double, 3> x{};
  std::array<double, 3> g{};
  std::array<double, 3> b{};
  // Each winding is converted at its own rated voltage, so values of different voltage levels can
  // be added afterwards.
  for (std::size_t k = 0; k < 3; ++k) {
    KEL_ASSIGN_OR_RETURN(rated[k], rated_voltage_of_end(context, transformer, ends[k], buses[k]));
    KEL_ASSIGN_OR_RETURN(r[k], end_series_pu(store, ends[k], "PowerTransformerEnd.r", rated[k]));
    KEL_ASSIGN_OR_RETURN(x[k], end_reactance_pu(store, ends[k], rated[k]));
    KEL_ASSIGN_OR_RETURN(g[k], end_admittance_pu(store, ends[k], "PowerTransformerEnd.g", rated[k]));
    KEL_ASSIGN_OR_RETURN(b[k], end_admittance_pu(store, ends[k], "PowerTransformerEnd.b", rated[k]));
  }
  std::size_t disconnected = 0;
  std::size_t open = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    Winding& winding = record.windings[k];
    winding.bus = buses[k];
    winding.nominal_kv = rated[k];
    const double kv = bus_base_kv(context, buses[k]);
    winding.tap = winding_ratio(rated[k], kv);
    // An effect that is not filled in keeps ratio 1 and zero shift and deviations, so the loop
    // over `effects` changes nothing for a tap changer the end does not have.
    std::array<TapChangerEffect, 2> effects;
    if (const std::optional<std::string_view> tap_changer = find_ratio_tap_changer(store, ends[k])) {
      KEL_ASSIGN_OR_RETURN(effects[0], ratio_tap_changer_effect(store, context.findings, *tap_changer));
    }
    if (const std::optional<std::string_view> tap_changer = find_phase_tap_changer(store, ends[k])) {
      // The shift is not negated for any winding, as each one keeps its own tap and shift instead
      // of sharing one on a from side.
      KEL_ASSIGN_OR_RETURN(effects[1], phase_tap_changer_effect(store, context.findings, *tap_changer, false));
    }
    for (const TapChangerEffect& effect : effects) {
      winding.tap *= effect.ratio;
      winding.shift += effect.angle_degrees;
      // Deviations scale only the winding that carries the tap changer. Two of 10 percent multiply
      // to 1.21, the same result as `scaled_percent`.
      r[k] *= 1.0 + effect.resistance_percent / 100.0;
      x[k] *= 1.0 + effect.reactance_percent / 100.0;
      g[k] *= 1.0 + effect.conductance_percent / 100.0;
      b[k] *= 1.0 + effect.susceptance_percent / 100.0;
    }
    BranchRatings ratings;
    // Limits are looked up per winding, by its terminal and its end, with the base voltage of its
    // own bus.
    const std::array<std::string_view, 2> rated_identities{terminals[k], ends[k]};
    if (auto applied = apply_operational_limits(store, rated_identities, kv, release, ratings); !applied.ok()) {
      return std::move(applied).error();
    }
    set_ratings(ratings, winding.rate_a, winding.rate_b, winding.rate_c);
    if (terminal_disconnected(context, terminals[k])) {
      ++disconnected;
      // Holds the last disconnected winding, so it identifies the open one only when
      // `disconnected` is exactly 1.
      open = k;
    }
  }
  // The record has a single shunt, so the three windings' values are summed, after the loop above
  // has applied their deviations.
  for (std::size_t k = 0; k < 3; ++k) {
    record.mag_g += g[k];
    record.mag_b += b[k];
  }
  KEL_ASSIGN_OR_RETURN(const bool in_service, equipment_in_service(context, transformer));
  // One end disconnected leaves the other two carrying power (the peer solves it so): the record
  // stays in service with that winding marked open, which the calculations leave out.
  record.in_service = in_service && disconnected <= 1;
  if (record.in_service && disconnected == 1) {
    auto tree = core::json::parse_value_tree(
        core::str_cat("{\"", k_open_winding_extra, "\":", open_winding_status(open), "}"), core::json::ObjectOrder::sorted);
    if (tree.ok()) record.extras = core::Extras(std::move(tree).value());
  }
  // Turns the windings' own values into pair values in the order 1-2, 2-3, 3-1. Resistances 0.01,
  // 0.02 and 0.03 become 0.03, 0.05 and 0.04. The 100.0 is the base power that `impedance_base`
  // uses, and the two must agree.
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t next = (k + 1) % 3;
    record.z[k] = Impedance{r[k] + r[next], x[k] + x[next], 100.0};
  }
  record.star_vm = 1.0;
  record.star_va = 0.0;
  record.name = object_name(store, transformer);
  record.uid = std::string(transformer);
  return std::optional{std::move(record)};
}

}  // namespace

// Lists the ends in the order `objects_of_class` gives them, which is the load order that ties in
// end number fall back on. A missing number stays empty, leaving the default to the caller.
CaseResult<std::vector<TransformerEndEntry>> transformer_ends(const CgmesObjectStore& store) {
  std::vector<TransformerEndEntry> entries;
  for (const std::size_t position : objects_of_class(store, "PowerTransformerEnd")) {
    const std::string_view end = store.objects()[position].identity;
    const std::optional<std::string_view> transformer =
        read_reference(store, end, "PowerTransformerEnd.PowerTransformer");
    // An end that names no transformer belongs to no group and is left out without a finding.
    if (!transformer) continue;
    KEL_ASSIGN_OR_RETURN(const std::optional<double> number, read_number(store, end, "TransformerEnd.endNumber"));
    entries.push_back(TransformerEndEntry{end, *transformer, number});
  }
  return entries;
}

CaseResult<double> end_reactance_pu(const CgmesObjectStore& store, std::string_view end, double rated_kv) {
  return end_series_pu(store, end, "PowerTransformerEnd.x", rated_kv);
}

// Siemens are multiplied by the impedance base where ohms are divided by it: 0.00001 S at 110 kV
// is 0.00001 * 121 = 0.00121. An absent property counts as 0.
CaseResult<double> end_admittance_pu(const CgmesObjectStore& store, std::string_view end, std::string_view property,
                                     double rated_kv) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> siemens, read_number(store, end, property));
  return siemens.value_or(0.0) * impedance_base(rated_kv);
}

// Empty both when the end has no terminal and when its terminal has no bus; callers that must tell
// these apart read the terminal themselves.
std::optional<std::uint64_t> end_bus(const CgmesReaderContext& context, std::string_view end) {
  const std::optional<std::string_view> terminal = read_reference(context.store, end, "TransformerEnd.Terminal");
  if (!terminal) return std::nullopt;
  return bus_of_terminal(context, *terminal);
}

// An end without a terminal counts as connected, although `end_bus` finds no bus for it.
bool end_terminal_connected(const CgmesReaderContext& context, std::string_view end) {
  const std::optional<std::string_view> terminal = read_reference(context.store, end, "TransformerEnd.Terminal");
  return !terminal || !terminal_disconnected(context, *terminal);
}

CaseResult<double> rated_voltage_of_end(const CgmesReaderContext& context, std::string_view transformer,
                                        std::string_view end, std::uint64_t bus) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> rated, read_number(context.store, end, "PowerTransformerEnd.ratedU"));
  // A stated voltage that is zero, negative or NaN is treated like an absent one and goes on to
  // the fallback.
  if (rated && *rated > 0.0) return *rated;
  const double kv = bus_base_kv(context, bus);
  std::string stated = "is absent";
  if (rated) {
    // Looked up again to quote the text as it was written. The hit can be dereferenced because
    // `read_number` has just returned a value for the same property.
    const std::optional<PropertyHit> hit = find_property(context.store, end, "PowerTransformerEnd.ratedU");
    stated = core::str_cat("is `", hit->value->text, "`");
  }
  context.findings.add(k_read_cgmes_value_defaulted,
                       core::str_cat("PowerTransformer `", transformer, "` end `", end,
                                     "` PowerTransformerEnd.ratedU ", stated,
                                     "; used the connected topological node base voltage ", cgmes_number_text(kv),
                                     " kV for impedance conversion"));
  // With the fallback, rated and bus base voltage are equal, so `winding_ratio` gives 1 for this
  // end.
  return kv;
}

// Two-winding transformers are appended to `branches` and three-winding ones returned, both in
// ascending identity. An error ends the whole mapping, and branches appended before it stay in the
// caller's list.
CaseResult<std::vector<Transformer3W>> map_power_transformers(const CgmesReaderContext& context,
                                                              std::vector<Branch>& branches,
                                                              std::vector<OpenBranchEnd>& open_ends,
                                                              CgmesRelease release) {
  KEL_ASSIGN_OR_RETURN(const auto grouped, group_transformer_ends(context.store));
  std::vector<Transformer3W> three_winding;
  std::size_t skipped = 0;
  for (const auto& [transformer, ends] : grouped) {
    // Only the count and the sorted order matter, not the numbers themselves: ends numbered 2 and
    // 3 serve as first and second end.
    if (ends.size() == 2) {
      // `branches.size()` is read before the append and is therefore the new branch's index. A
      // skipped transformer leaves the size as it was, so the next one gets the same index.
      KEL_ASSIGN_OR_RETURN(std::optional<Branch> branch,
                           two_winding_branch(context, transformer, ends[0].end, ends[1].end, release,
                                              branches.size(), open_ends));
      if (branch) branches.push_back(std::move(*branch));
    } else if (ends.size() == 3) {
      KEL_ASSIGN_OR_RETURN(std::optional<Transformer3W> record,
                           three_winding_transformer(context, transformer, {ends[0].end, ends[1].end, ends[2].end},
                                                     release));
      if (record) three_winding.push_back(std::move(*record));
    } else {
      // Reached with one end or with more than three. A transformer that no end names is not in
      // the map and is not counted.
      ++skipped;
    }
  }
  // One finding carries the total, instead of one for each skipped transformer.
  if (skipped > 0) {
    context.findings.add(*context.findings.record_unmapped_code,
                         core::str_cat(skipped,
                                       " PowerTransformer record(s) have neither two nor three windings and were "
                                       "skipped"));
  }
  return three_winding;
}

}  // namespace kelvane::tx
