// The lowering core.
#include "facade/transform/lowering/core.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include "core/json/reader.h"
#include "core/validation/text.h"
#include "facade/lib/text_utilities.h"
#include "facade/transform/lowering/elements.h"
#include "facade/transform/lowering/sequence.h"
#include "tx/collect/case_error.h"
#include "tx/network/reference_check.h"
#include "tx/network/value_domain.h"

namespace kelvane::facade::lowering {
namespace {

using core::str_cat;

// Moves the findings out of the context, which must not be used for reporting afterwards; each
// caller returns the result at once.
LoweringRefusal refuse(LoweringContext& context) {
  return LoweringRefusal{std::move(context.diagnostics), context.base_mva};
}

// The usable positive-sequence base of a source at its bus: finite and above zero.
std::optional<Complex> source_phasor(const dist::VoltageSource& source, const dist::DistBus* bus,
                                     const GroundedNames& grounded) {
  // Applies the same three-conductor test as reference_base but adds no finding, so a source
  // rejected there is not reported a second time when assign_bus_bases tries it again.
  const std::vector<std::size_t> active = active_conductor_positions(source.terminal_map, bus, grounded);
  if (active.size() != 3) return std::nullopt;
  return positive_sequence_voltage(source.v_magnitude, source.v_angle, active);
}

// The test for finiteness also rejects NaN. Zero must be kept out because lower_buses divides
// voltages by the base.
bool usable_base(double magnitude) noexcept { return std::isfinite(magnitude) && magnitude > 0; }

// Step 1: the reference source and its base; nothing when no source qualifies (its findings added).
std::optional<double> reference_base(LoweringContext& context, const dist::MulticonductorNetworkTables& network,
                                     const NameLookup& lookup) {
  // Sources are tried in network order and the first that qualifies ends the search, so later ones
  // are not examined here. Findings added for earlier sources stay in the context even when a
  // later source qualifies, and the has_error checks in run_lowering_core still see them.
  for (std::size_t i = 0; i < network.sources.size(); ++i) {
    const dist::VoltageSource& source = network.sources[i];
    const dist::DistBus* bus = lookup.bus(source.bus);
    if (!bus) {
      context.diagnostics.push_back(
          lowering_finding(k_unknown_source_bus,
                           str_cat("voltage source ", source.name, " references unknown bus ", source.bus),
                           str_cat("/sources/", i, "/bus")));
      continue;
    }
    const std::vector<std::size_t> active = active_conductor_positions(source.terminal_map, bus, context.grounded);
    // A source without exactly three active conductors is passed over without a finding. If no
    // other source qualifies or reports an error, run_lowering_core adds the missing-reference
    // finding itself.
    if (active.size() != 3) continue;
    const std::optional<Complex> phasor = positive_sequence_voltage(source.v_magnitude, source.v_angle, active);
    if (!phasor) {
      context.diagnostics.push_back(lowering_finding(
          k_invalid_phase_reference,
          str_cat("voltage source ", source.name, " does not carry finite three phase voltage magnitudes and angles"),
          str_cat("/sources/", i)));
      continue;
    }
    const double magnitude = modulus(*phasor);
    if (!usable_base(magnitude)) {
      context.diagnostics.push_back(lowering_finding(
          k_invalid_phase_reference,
          str_cat("voltage source ", source.name, " produced a non-positive positive-sequence voltage base"),
          str_cat("/sources/", i)));
      continue;
    }
    // The base is held in volts and shown in kilovolts, so 12470 appears as 12.47.
    context.assumptions.push_back(str_cat("voltage base synthesized from source ", source.name,
                                          " positive-sequence voltage: ", message_number(magnitude / 1000.0),
                                          " kV line-to-line"));
    return magnitude;
  }
  return std::nullopt;
}

// Steps 2 to 5: island bases from sources and transformer links, then every bus's base.
void assign_bus_bases(LoweringContext& context, const dist::MulticonductorNetworkTables& network,
                      const NameLookup& lookup, double reference) {
  // This union-find is separate from the context's merge groups: lines join buses here as well as
  // closed switches, because both ends of a line share a voltage level without becoming one
  // balanced bus.
  const std::size_t n = network.buses.size();
  std::vector<std::size_t> parents(n);
  for (std::size_t i = 0; i < n; ++i) parents[i] = i;
  // Positions come from the folded index, so for equal folded names only the last bus is ever
  // joined. An end that names no declared bus is ignored.
  const auto join = [&](std::string_view a, std::string_view b) {
    const auto from = lookup_folded_name(context.buses, a);
    const auto to = lookup_folded_name(context.buses, b);
    if (from && to) union_buses(parents, *from, *to);
  };
  for (const dist::DistLine& line : network.lines) join(line.bus_from, line.bus_to);
  for (const dist::DistSwitch& element : network.switches) {
    if (!element.open) join(element.bus_from, element.bus_to);
  }
  // Only entries at root positions are used. All joins must be finished before this point, since a
  // later union could change a root and leave its base behind at the old one.
  std::vector<std::optional<double>> island_base(n);
  for (const dist::VoltageSource& source : network.sources) {
    const auto position = lookup_folded_name(context.buses, source.bus);
    if (!position) continue;
    const std::optional<Complex> phasor = source_phasor(source, lookup.bus(source.bus), context.grounded);
    if (!phasor || !usable_base(modulus(*phasor))) continue;
    // The first usable source of an island, in network order, sets its base; later sources in the
    // same island leave it unchanged.
    std::optional<double>& base = island_base[find_bus_root(parents, *position)];
    if (!base) base = modulus(*phasor);
  }
  const std::vector<TransformerBaseLink> links = transformer_base_links(network, context, lookup);
  // Repeats until a whole pass assigns nothing, because links may be listed in any order. With a
  // source in island A and links B-C then A-B, the first pass fills B, the second fills C and the
  // third ends the loop. Filled bases are never overwritten, so the loop ends.
  for (bool assigned = true; assigned;) {
    assigned = false;
    for (const TransformerBaseLink& link : links) {
      // When both windings lie in one island, a and b refer to the same entry and neither branch
      // below applies.
      std::optional<double>& a = island_base[find_bus_root(parents, link.first_bus)];
      std::optional<double>& b = island_base[find_bus_root(parents, link.second_bus)];
      // The empty side takes its own winding's reference voltage, not the other side's base scaled
      // by the ratio. With windings of 12470 and 416 and a source base of 12600 on the first side,
      // the second side gets 416.
      if (b && !a) {
        a = link.first_v_ref;
        assigned = true;
      } else if (a && !b) {
        b = link.second_v_ref;
        assigned = true;
      }
    }
  }
  // Buses with equal folded names write to the same slot. The loop must run upward so that the
  // last of them, the one the joins and sources refer to, writes last and its base stays.
  for (std::size_t i = 0; i < n; ++i) {
    const dist::DistBus& bus = network.buses[i];
    std::optional<double> base = island_base[find_bus_root(parents, i)];
    // Reached by an island with no usable source and no chain of transformer links to one.
    if (!base) {
      base = reference;
      context.losses.push_back(str_cat("bus ", bus.id, " voltage base defaulted to the reference base"));
    }
    context.bus_bases.at(context.bus_keys.at(i)) = *base;
  }
}

// The positive-sequence impedance in ohms that a source stands behind: the sequence impedance a
// reader kept (r1, x1), else the phase matrices (rs, xs) over its active conductors. Nothing when
// the source states neither.
std::optional<Complex> source_impedance(const dist::VoltageSource& source, std::span<const std::size_t> active) {
  // A missing key and a value that is not a number both give nothing, so the caller moves on to
  // the next form of the impedance.
  const auto number = [&source](std::string_view key) -> std::optional<double> {
    const std::optional<core::json::Value> value = source.extras.find(key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->as_number().as_double();
  };
  // Both values are needed; r1 without x1 falls through to the matrices. This form does not look
  // at the active conductors.
  if (const std::optional<double> r = number("r1"), x = number("x1"); r && x) return Complex{*r, *x};
  // One row that is not an array, or one entry that is not a number, rejects the whole matrix.
  // Rows of unequal length are accepted here and checked against the active conductors below.
  const auto matrix = [&source](std::string_view key) -> std::optional<dist::FloatMatrix> {
    const std::optional<core::json::Value> value = source.extras.find(key);
    if (!value || !value->is_array()) return std::nullopt;
    dist::FloatMatrix rows;
    for (std::size_t i = 0; i < value->size(); ++i) {
      const core::json::Value row = value->element(i);
      if (!row.is_array()) return std::nullopt;
      std::vector<double>& out = rows.emplace_back();
      for (std::size_t k = 0; k < row.size(); ++k) {
        if (!row.element(k).is_number()) return std::nullopt;
        out.push_back(row.element(k).as_number().as_double());
      }
    }
    return rows;
  };
  const std::optional<dist::FloatMatrix> rs = matrix("rs");
  const std::optional<dist::FloatMatrix> xs = matrix("xs");
  if (!rs || !xs || active.size() != 3) return std::nullopt;
  // Each active row must exist and reach the highest active position, or the sub-matrix would read
  // past its end. For active positions 0, 1 and 3, rows 0, 1 and 3 each need at least four
  // entries; row 2 is not checked.
  for (const dist::FloatMatrix* rows : {&*rs, &*xs}) {
    for (std::size_t i : active) {
      if (i >= rows->size() || (*rows)[i].size() <= *std::max_element(active.begin(), active.end())) {
        return std::nullopt;
      }
    }
  }
  // The active rows and columns are cut out first, which leaves the three by three matrix the
  // sequence transform works on. Index 1 is the positive sequence, after zero at index 0. For
  // equal self terms of 0.5 and equal mutual terms of 0.2, it is 0.5 - 0.2 = 0.3.
  const ComplexMatrix phases = complex_sub_matrix(complex_matrix_from_parts(*rs, *xs, 1.0), active, active);
  return fortescue_sequence_matrix(phases)[1][1];
}

// True when at least one of these bounds is stated. The plain v_min and v_max are left out because
// lower_buses carries them over instead of dropping them.
bool states_bound_families(const dist::DistBus& bus) noexcept {
  return bus.vpn_min || bus.vpn_max || bus.vpp_min || bus.vpp_max || bus.vpos_min || bus.vpos_max || bus.vneg_max ||
         bus.vzero_max || bus.vn_max;
}

// The balanced buses, and the branches that put each source behind its impedance.
struct LoweredBuses {
  std::vector<tx::Bus> buses;
  std::vector<tx::Branch> source_branches;
};

// A source that stands behind an impedance: the bus of its group and that impedance in per unit.
struct SourceBehindImpedance {
  std::size_t bus = 0;
  std::size_t source = 0;
  Complex z;
};

// Step 7: one balanced bus per merge group, groups in the order of their first buses. A source
// stating an impedance is an ideal voltage behind it, as OpenDSS solves it: its group's bus keeps
// its loads and lines, and a bus of its own, numbered after the groups, holds the reference
// behind a branch of the positive-sequence impedance.
LoweredBuses lower_buses(LoweringContext& context, const dist::MulticonductorNetworkTables& network) {
  const std::size_t n = network.buses.size();
  // Per folded bus name (its position in the context's index): the first source naming it and
  // whether a generator names it.
  std::vector<std::optional<std::size_t>> first_source(n);
  std::vector<bool> has_generator(n, false);
  for (std::size_t i = 0; i < network.sources.size(); ++i) {
    const auto position = lookup_folded_name(context.buses, network.sources[i].bus);
    // Only the first source at a name is kept, and it alone gives the group's voltage and
    // impedance.
    if (position && !first_source[*position]) first_source[*position] = i;
  }
  for (const dist::DistGenerator& generator : network.generators) {
    const auto position = lookup_folded_name(context.buses, generator.bus);
    if (position) has_generator[*position] = true;
  }
  // Groups by root position, buses in network order.
  // Laid out flat: the members of root r are members[starts[r]] up to members[starts[r + 1]].
  std::vector<std::size_t> starts(n + 1, 0);
  // A counting sort. Counts go one place past their root so that the running sum below turns them
  // into start offsets. For roots 0, 1, 0, 3 the counts are 0, 2, 1, 0, 1, the starts become 0, 2,
  // 3, 3, 4 and the members 0, 2, 1, 3.
  for (std::size_t i = 0; i < n; ++i) ++starts.at(context.merge_roots.at(context.bus_keys.at(i)) + 1);
  for (std::size_t r = 0; r < n; ++r) starts[r + 1] += starts[r];
  std::vector<std::size_t> members(n);
  {
    // Write positions advance in a copy, since the starts are still needed to cut out the groups.
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    // Unchecked indexing relies on the counting loop above, which has already range-checked the
    // same keys and roots.
    for (std::size_t i = 0; i < n; ++i) members[next[context.merge_roots[context.bus_keys[i]]]++] = i;
  }
  std::vector<tx::Bus> buses;
  buses.reserve(n);
  std::vector<SourceBehindImpedance> behind;
  for (std::size_t root = 0; root < n; ++root) {
    const std::span<const std::size_t> group(members.data() + starts[root], starts[root + 1] - starts[root]);
    // A position that is not the root of a group has no members and produces no bus.
    if (group.empty()) continue;
    const dist::DistBus& first = network.buses[group.front()];
    const std::size_t first_key = context.bus_keys.at(group.front());
    // One base serves the whole group: closed switches also join buses in assign_bus_bases, so the
    // members lie in one voltage island.
    const double base = bus_voltage_base_at(context, first_key);
    tx::Bus bus;
    bus.id = context.bus_numbers.at(first_key);
    std::optional<std::pair<std::size_t, std::size_t>> source_at;  // (bus position, source position)
    bool generator = false;
    for (std::size_t member : group) {
      const std::size_t key = context.bus_keys.at(member);
      if (!source_at && first_source[key]) source_at = {member, *first_source[key]};
      generator = generator || has_generator[key];
    }
    // A source outranks a generator. The kind may be changed again below, when the source moves to
    // a bus of its own.
    bus.kind = source_at ? tx::BusKind::ref : generator ? tx::BusKind::pv : tx::BusKind::pq;
    bus.vm = 1.0;
    bus.va = 0.0;
    if (source_at) {
      const dist::VoltageSource& source = network.sources[source_at->second];
      const dist::DistBus& source_bus = network.buses[source_at->first];
      const std::vector<std::size_t> active =
          active_conductor_positions(source.terminal_map, &source_bus, context.grounded);
      if (const auto phasor = positive_sequence_voltage(source.v_magnitude, source.v_angle, active)) {
        // Per unit of the group's base, so 12844.1 V on a base of 12470 V gives 1.03. Without a
        // phasor the 1.0 and 0 degrees set above remain.
        bus.vm = modulus(*phasor) / base;
        bus.va = std::atan2(phasor->im, phasor->re) * 180.0 / std::numbers::pi;
      }
      if (const std::optional<Complex> z = source_impedance(source, active)) {
        // Base impedance in ohms is volts squared over volt-amperes. For 12470 V and 100 MVA it is
        // about 1.555 ohm, so 0.3 ohm becomes about 0.193 per unit.
        const double base_impedance = base * base / (context.base_mva * 1e6);
        const Complex per_unit{z->re / base_impedance, z->im / base_impedance};
        if (std::isfinite(per_unit.re) && std::isfinite(per_unit.im) && std::isfinite(base_impedance) &&
            base_impedance > 0) {
          // A zero impedance adds no branch, and the group's bus itself stays the reference.
          if (modulus(per_unit) > 0) {
            // The current size of the list is the index this bus will have, because it is appended
            // at the end of this same iteration. An index is stored rather than a pointer because
            // the list grows later.
            behind.push_back({buses.size(), source_at->second, per_unit});
            // The reference role passes to the bus added after the loop, so this one falls back to
            // the kind it would have without a source.
            bus.kind = generator ? tx::BusKind::pv : tx::BusKind::pq;
          }
        } else {
          context.losses.push_back(str_cat("voltage source ", source.name,
                                           " impedance is not finite; the reference stands at bus ", first.id));
        }
      }
    } else {
      context.losses.push_back(
          str_cat("bus ", first.id, " voltage magnitude and angle defaulted to 1.0 p.u. and 0 degrees"));
    }
    bool bounded = false;
    for (std::size_t member : group) {
      const dist::DistBus& candidate = network.buses[member];
      // Both limits come from the first member that states a finite pair; they are never combined
      // from different buses. A member with only one limit is skipped.
      if (candidate.v_min && candidate.v_max && std::isfinite(*candidate.v_min) && std::isfinite(*candidate.v_max)) {
        bus.vmin = *candidate.v_min / base;
        bus.vmax = *candidate.v_max / base;
        bounded = true;
        break;
      }
    }
    if (!bounded) {
      context.losses.push_back(str_cat("bus ", first.id, " voltage bounds defaulted to 0.9/1.1 p.u."));
      bus.vmin = 0.9;
      bus.vmax = 1.1;
    }
    for (std::size_t member : group) {
      const dist::DistBus& candidate = network.buses[member];
      if (states_bound_families(candidate)) {
        context.losses.push_back(str_cat("bus ", candidate.id, " conductor voltage bound families dropped"));
      }
    }
    bus.base_kv = base / 1000.0;
    bus.area = 1;
    bus.zone = 1;
    bus.name = first.id;
    bus.extras = single_entry_extras("multiconductor_bus_id", first.id);
    buses.push_back(std::move(bus));
  }
  LoweredBuses lowered;
  std::uint64_t next = 0;
  // New numbers start above the highest group number, so they cannot collide. With groups numbered
  // 1 to 3, the first source bus is 4 and the next 5.
  for (const tx::Bus& bus : buses) next = std::max(next, bus.id);
  for (const SourceBehindImpedance& each : behind) {
    const dist::VoltageSource& source = network.sources[each.source];
    // This refers into the list that the iteration appends to, and the append may reallocate it.
    // Every use of it must therefore come before the push_back at the end.
    const tx::Bus& at = buses[each.bus];
    // The copy takes over voltage, angle, base and limits from the group's bus; only number, kind,
    // name and extras are replaced.
    tx::Bus reference = at;
    reference.id = ++next;
    reference.kind = tx::BusKind::ref;
    reference.name = str_cat(source.name, "/source");
    reference.extras = single_entry_extras("multiconductor_source", source.name);
    tx::Branch branch;
    branch.from = reference.id;
    branch.to = at.id;
    branch.r = each.z.re;
    branch.x = each.z.im;
    branch.tap = 0;
    branch.shift = 0;
    branch.in_service = true;
    branch.angmin = -360;
    branch.angmax = 360;
    branch.extras = single_entry_extras("multiconductor_source", source.name);
    context.assumptions.push_back(str_cat("voltage source ", source.name, " held at bus ", reference.id,
                                          " behind its positive-sequence impedance ", message_number(each.z.re),
                                          " + j", message_number(each.z.im), " p.u. to bus ", at.id));
    lowered.source_branches.push_back(std::move(branch));
    buses.push_back(std::move(reference));
  }
  lowered.buses = std::move(buses);
  return lowered;
}

// The text of a string detail; any other detail gives an empty text.
std::string detail_text(const core::Diagnostic& finding, std::string_view key) {
  const auto at = finding.details.find(key);
  if (at == finding.details.end()) return {};
  // Details are held as JSON text, so parsing is what removes the quotes and escapes from the
  // string.
  auto parsed = core::json::parse_value_tree(at->second.json_text());
  if (!parsed.ok() || !parsed.value().root().is_string()) return {};
  return std::string(parsed.value().root().as_string());
}

}  // namespace

// Transformers that cannot be lowered are skipped without a finding. Positions come from the
// context's folded index, the same numbering that the union-find in assign_bus_bases uses, and
// each reference voltage stays paired with its own winding's bus.
std::vector<TransformerBaseLink> transformer_base_links(const dist::MulticonductorNetworkTables& network,
                                                        const LoweringContext& context, const NameLookup& lookup) {
  std::vector<TransformerBaseLink> links;
  for (const dist::DistTransformer& transformer : network.transformers) {
    const auto windings = transformer_lowering_refusal(lookup, transformer, context.grounded);
    const auto* lowerable = std::get_if<LowerableWindings>(&windings);
    if (!lowerable) continue;
    const auto first = lookup_folded_name(context.buses, lowerable->first->bus);
    const auto second = lookup_folded_name(context.buses, lowerable->second->bus);
    if (!first || !second) continue;
    links.push_back({*first, *second, lowerable->first->v_ref, lowerable->second->v_ref});
  }
  return links;
}

// The order of the passes matters: bases come first, since buses and elements are scaled by them,
// and the buses exist before the generators are lowered against them. The context is taken by
// value and collects notes and findings throughout, until it is moved into either result.
std::variant<LoweringResult, LoweringRefusal> run_lowering_core(const dist::MulticonductorNetworkTables& network,
                                                                LoweringContext context) {
  const NameLookup lookup(network);
  const LoweringInputs inputs{network, lookup};

  const std::optional<double> reference = reference_base(context, network, lookup);
  if (!reference) {
    // The general finding is added only when no source has already reported an error that explains
    // the missing reference.
    if (!has_error(context.diagnostics)) {
      context.diagnostics.push_back(lowering_finding(
          k_missing_phase_reference,
          "multiconductor to balanced lowering requires a finite three phase voltage source reference"));
    }
    return refuse(context);
  }
  assign_bus_bases(context, network, lookup, *reference);
  // Needs the bases just assigned: bus_voltage_base_at treats a missing one as an internal
  // failure.
  LoweredBuses lowered_buses = lower_buses(context, network);
  std::vector<tx::Bus> buses = std::move(lowered_buses.buses);

  std::vector<tx::Branch> branches;
  branches.reserve(network.lines.size() + network.transformers.size());
  for (std::size_t i = 0; i < network.lines.size(); ++i) {
    Lowered<tx::Branch> lowered = lower_line(context, inputs, network.lines[i], i);
    // A refused line ends the lowering immediately. Other errors gather over all lines and are
    // acted on after the loop, so one refusal can report several of them. A line may also give no
    // record without being refused.
    if (lowered.refused) return refuse(context);
    if (lowered.record) branches.push_back(std::move(*lowered.record));
  }
  if (has_error(context.diagnostics)) return refuse(context);

  for (const dist::DistTransformer& transformer : network.transformers) {
    auto branch = lower_transformer(context, inputs, transformer);
    if (!branch) continue;
    // This is a warning, so has_error does not stop on it and the branch is still added to the
    // network.
    if (!std::isfinite(branch->r) || !std::isfinite(branch->x)) {
      context.diagnostics.push_back(set_diagnostic_suggested_action(
          lowering_finding(k_balanced_value_domain, str_cat("transformer ", transformer.name,
                                                            " lowers to a non-finite series impedance")),
          "Inspect the multiconductor source values before using the lowered model."));
    }
    branches.push_back(std::move(*branch));
  }
  // Source branches follow those of lines and transformers. Only the bus list was moved out of
  // lowered_buses earlier, so these are still intact.
  for (tx::Branch& branch : lowered_buses.source_branches) branches.push_back(std::move(branch));
  std::vector<tx::Load> loads = lower_loads(context, inputs);
  std::vector<tx::Shunt> shunts;
  shunts.reserve(network.shunts.size());
  for (std::size_t i = 0; i < network.shunts.size(); ++i) {
    Lowered<tx::Shunt> lowered = lower_shunt(context, inputs, network.shunts[i], i);
    if (lowered.refused) return refuse(context);
    if (lowered.record) shunts.push_back(std::move(*lowered.record));
  }
  // Also catches errors that the transformer and load passes added to the context, as neither has
  // a check of its own.
  if (has_error(context.diagnostics)) return refuse(context);

  // Receives the full bus list, including the buses added for sources behind an impedance, and
  // must run before that list is moved into the network.
  std::vector<tx::Generator> generators = lower_generators(context, inputs, buses);
  drop_capacitors(context, network);
  drop_inverters(context, network);
  if (has_error(context.diagnostics)) return refuse(context);

  tx::BalancedNetwork balanced = tx::new_balanced_network_with_base(
      network.name ? std::string_view(*network.name) : std::string_view(k_lowered_network_name), context.base_mva);
  balanced.body_mut().base_frequency = network.base_frequency;
  tx::buses_mut(balanced) = std::move(buses);
  tx::loads_mut(balanced) = std::move(loads);
  tx::shunts_mut(balanced) = std::move(shunts);
  tx::branches_mut(balanced) = std::move(branches);
  tx::generators_mut(balanced) = std::move(generators);
  balanced.body_mut().source_format = tx::SourceFormat::in_memory;

  // A broken reference refuses the whole lowering, while the value-domain findings below only add
  // warnings to a successful result.
  if (auto checked = tx::check_network_references(balanced, "network"); !checked.ok()) {
    context.diagnostics.push_back(new_lowering_output_diagnostic(
        "lowered balanced network failed structural validation: " + tx::display_case_error(checked.error())));
    return refuse(context);
  }
  for (const core::Diagnostic& finding : tx::scan_value_domain(balanced)) {
    // Each finding is restated under the lowering's own code, keeping just the element and field
    // names from its details.
    core::Diagnostic warning = lowering_finding(
        k_balanced_value_domain, str_cat(detail_text(finding, "element"), " field `", detail_text(finding, "field"),
                                         "` is outside its value domain after lowering"));
    warning = set_diagnostic_suggested_action(std::move(warning),
                                              "Inspect the multiconductor source values before using the lowered model.");
    context.diagnostics.push_back(std::move(warning));
  }
  // Must be built before the return below, which moves out the merged buses and removed switches
  // that the entry lists.
  HistoryEntry entry = build_lowering_history_entry(k_lowering_history_id, context);
  return LoweringResult{std::move(balanced), std::move(context.diagnostics), std::move(entry),
                        std::move(context.merged_buses), std::move(context.removed_switches)};
}

}  // namespace kelvane::facade::lowering
