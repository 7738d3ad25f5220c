// Buses of topological-node mode, the SvVoltage observations, and the base-voltage reports.
#include "tx/format/cgmes/read/buses.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

#include "core/error.h"
#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/detail.h"
#include "tx/format/cgmes/read/profile_set.h"

namespace kelvane::tx {
namespace {

// "v=231 kV and angle=-3.5 degrees" and its three partial forms.
std::string voltage_description(const std::optional<double>& v, const std::optional<double>& angle) {
  // The case with both values comes first because the later tests look at one value each. With v
  // and angle both present, the test on v alone would otherwise report that there is no angle.
  if (v && angle) {
    return core::str_cat("v=", cgmes_number_text(*v), " kV and angle=", cgmes_number_text(*angle), " degrees");
  }
  if (v) return core::str_cat("v=", cgmes_number_text(*v), " kV with no angle");
  if (angle) return core::str_cat("no voltage with angle=", cgmes_number_text(*angle), " degrees");
  return "no voltage or angle value";
}

// The first `limit` identities joined by "`, `", then " and {n} more" when there are more.
template <class Texts>
std::pair<std::string, std::string> sample_list(const Texts& identities, std::size_t limit = 5) {
  // The outermost backquotes are not part of the result, so the caller has to write one on each
  // side of it. Seven identities with a limit of 5 give five names and " and 2 more". At or below
  // the limit the second string is empty, and an empty list gives two empty strings.
  std::string shown;
  for (std::size_t i = 0; i < identities.size() && i < limit; ++i) {
    shown += core::str_cat(i == 0 ? "" : "`, `", identities[i]);
  }
  std::string more;
  if (identities.size() > limit) more = core::str_cat(" and ", identities.size() - limit, " more");
  return {std::move(shown), std::move(more)};
}

// The bound scales with the larger magnitude, but not below 1. Near 220 kV two values count as
// equal when they are at most 2.2e-7 kV apart, while near zero the bound stays at 1e-9 instead of
// shrinking to nothing.
bool within_tolerance(double x, double y) {
  return std::abs(x - y) <= std::max({std::abs(x), std::abs(y), 1.0}) * 1e-9;
}

// What the first SvVoltage of a node stated, with an absent value kept absent. Repeats are
// compared with it exactly, on presence as well as on value, so a record with no angle conflicts
// with one that states an angle of 0.
struct Observation {
  std::optional<double> v;
  std::optional<double> angle;
};

// Whether the TopologicalNode at `position` is a node of the boundary set (it lies in a Line) that
// no terminal reaches, directly or through one of its ConnectivityNodes.
bool is_unused_boundary_node(const CgmesObjectStore& store, std::size_t position) {
  // A missing or unresolved container, or one that is not a Line, settles the matter here: such a
  // node gets a bus even when no terminal reaches it.
  const std::optional<CgmesReferenceHit> container = topological_node_container_at(store, position);
  if (!container || !container->resolved() || class_at(store, container->target) != "Line") return false;
  const std::string_view node = store.objects()[position].identity;
  if (!referrer_positions(store, "Terminal.TopologicalNode", node).empty()) return false;
  // A terminal may name just a ConnectivityNode, so the members are searched as well. One terminal
  // on one member is enough to keep the node as a bus.
  for (const std::size_t member : referrer_positions(store, "ConnectivityNode.TopologicalNode", node)) {
    if (!referrer_positions(store, "Terminal.ConnectivityNode", store.objects()[member].identity).empty()) return false;
  }
  return true;
}

}  // namespace

// Bus numbers run from 1 without gaps, because a skipped node takes no number, and other functions
// index buses and bus_nominal_kv with the number minus one. Of three nodes with the second unused,
// the first and third become buses 1 and 2, and the second keeps 0 in the map. For a node that is
// not skipped, a missing BaseVoltage reference or an absent or nonpositive nominal voltage ends
// the read with an error.
CaseResult<TopologicalBuses> buses_from_topological_nodes(const CgmesObjectStore& store, CgmesFindings& findings) {
  TopologicalBuses result;
  // The map has one entry per store object, not per node, so a store position indexes it directly.
  // The value 0 means that the object has no bus.
  result.maps.node_bus_numbers.assign(store.objects().size(), 0);
  const std::span<const std::size_t> nodes = objects_of_class(store, "TopologicalNode");
  result.buses.reserve(nodes.size());
  result.maps.bus_nominal_kv.reserve(nodes.size());
  std::size_t unused = 0;
  std::string_view first_unused;
  for (const std::size_t position : nodes) {
    const std::string_view node = store.objects()[position].identity;
    // This test precedes the base-voltage checks, so an unused boundary node without a BaseVoltage
    // is left out instead of failing the read.
    if (is_unused_boundary_node(store, position)) {
      if (unused++ == 0) first_unused = node;
      continue;
    }
    const std::optional<std::string_view> base = read_reference(store, node, "TopologicalNode.BaseVoltage");
    if (!base) {
      return cgmes_read_error(core::str_cat("TopologicalNode `", node, "` has no TopologicalNode.BaseVoltage reference"));
    }
    KEL_ASSIGN_OR_RETURN(const std::optional<double> nominal, read_number(store, *base, "BaseVoltage.nominalVoltage"));
    if (!nominal) {
      return cgmes_read_error(core::str_cat("TopologicalNode `", node, "` references BaseVoltage `", *base,
                                            "` without BaseVoltage.nominalVoltage"));
    }
    // Zero and negative values must stop here: apply_sv_voltages divides by base_kv, and
    // add_boundary_node_buses takes a nominal voltage above zero as the sign that it has found
    // one.
    if (*nominal <= 0.0) {
      return cgmes_read_error(core::str_cat("TopologicalNode `", node, "` references BaseVoltage `", *base,
                                            "` with nonpositive nominal voltage ", cgmes_number_text(*nominal),
                                            " kV"));
    }
    Bus bus;
    // The number comes from the size before the push, so it must be set before the bus is
    // appended. The voltage and the bus are pushed together to keep both vectors indexed by the
    // same number.
    bus.id = result.buses.size() + 1;
    bus.base_kv = *nominal;
    bus.name = object_name(store, node);
    bus.uid = std::string(node);
    result.maps.node_bus_numbers[position] = bus.id;
    result.maps.bus_nominal_kv.push_back(*nominal);
    result.buses.push_back(std::move(bus));
  }
  if (unused > 0) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(unused, " boundary TopologicalNode(s) that no terminal uses (first `", first_unused,
                               "`) are no buses of the network and were left out"));
  }
  return result;
}

// This must run after buses_from_topological_nodes, whose map supplies the far-end voltages and
// whose numbering it continues. The voltage is sought in two stages, first on the buses at the
// other ends of the attached equipment, then in that equipment's own BaseVoltage. A bus added here
// enters the map at once, so a later node in the loop can take its voltage from an earlier one.
CaseResult<void> add_boundary_node_buses(const CgmesObjectStore& store, const TerminalIndex& terminals,
                                         TopologicalBuses& buses) {
  CgmesBusMaps& maps = buses.maps;
  for (const std::size_t position : objects_of_class(store, "ConnectivityNode")) {
    const std::string_view node = store.objects()[position].identity;
    const std::span<const std::size_t> at_node = referrer_positions(store, "Terminal.ConnectivityNode", node);
    if (at_node.empty() || !is_boundary_connectivity_node(store, position)) continue;
    double nominal = 0.0;
    for (const std::size_t terminal : at_node) {
      // A terminal counts in this search when the index also places it on this node, because the
      // far-end test below compares positions that come from the same index.
      if (terminals.node_of_terminal(terminal) != position) continue;
      const std::optional<CgmesReferenceHit> equipment =
          read_reference_at(store, terminal, "Terminal.ConductingEquipment");
      if (!equipment || !equipment->resolved()) continue;
      for (const std::uint32_t other : terminals.terminals_of(equipment->target)) {
        const std::optional<std::size_t> far = terminals.node_of_terminal(other);
        // Passes over the equipment's terminals on this same node and those without a node. The
        // size test guards the map, whose length was fixed when the topological buses were made.
        if (!far || *far == position || *far >= maps.node_bus_numbers.size()) continue;
        // The first far end that has a bus decides. For a line whose other terminal lies on bus 3,
        // the voltage is bus_nominal_kv[2].
        if (const std::uint64_t bus = maps.node_bus_numbers[*far]; bus != 0) {
          nominal = maps.bus_nominal_kv[bus - 1];
          break;
        }
      }
      // The inner break leaves just the terminals of one equipment; this one ends the search over
      // the node's own terminals.
      if (nominal > 0.0) break;
    }
    // The loop condition tests nominal too, so the fallback does not run when a neighbouring bus
    // gave a voltage, and it stops at the first positive value. A missing or nonpositive
    // BaseVoltage is passed over here, whereas buses_from_topological_nodes treats it as an error.
    for (std::size_t i = 0; nominal <= 0.0 && i < at_node.size(); ++i) {
      const std::optional<CgmesReferenceHit> equipment =
          read_reference_at(store, at_node[i], "Terminal.ConductingEquipment");
      if (!equipment || !equipment->resolved()) continue;
      const std::optional<CgmesReferenceHit> base = read_reference_at(store, equipment->target, "ConductingEquipment.BaseVoltage");
      if (!base || !base->resolved()) continue;
      KEL_ASSIGN_OR_RETURN(const std::optional<double> kv, read_number_at(store, base->target, "BaseVoltage.nominalVoltage"));
      if (kv && *kv > 0.0) nominal = *kv;
    }
    if (nominal <= 0.0) continue;
    Bus bus;
    bus.id = buses.buses.size() + 1;
    bus.base_kv = nominal;
    bus.name = object_name(store, node);
    bus.uid = std::string(node);
    maps.node_bus_numbers[position] = bus.id;
    maps.bus_nominal_kv.push_back(nominal);
    buses.buses.push_back(std::move(bus));
  }
  return {};
}

// Both modes go through the check for conflicting records, but in calculated mode the records are
// otherwise just counted and the buses stay as they were. An error can return after earlier
// records have already changed some buses, so the caller should not go on with them.
CaseResult<void> apply_sv_voltages(const CgmesObjectStore& store, bool calculated, std::vector<Bus>& buses,
                                   const CgmesBusMaps& maps, CgmesFindings& findings) {
  // The first observation of each node, found by the node's store position, or by its identity for
  // a node the store does not hold (an observation of a calculated-mode set may name one).
  std::vector<Observation> observations;
  std::vector<std::uint32_t> by_position(store.objects().size(), k_no_cgmes_position);
  CgmesIdentityMap<std::uint32_t> by_identity;
  std::size_t calculated_count = 0;
  std::size_t busless_count = 0;
  std::string_view first_busless;
  std::string_view first_busless_node;
  std::size_t zero_count = 0;
  std::string_view first_zero;
  for (const std::size_t position : objects_of_class(store, "SvVoltage")) {
    const std::string_view voltage = store.objects()[position].identity;
    const std::optional<std::string_view> node = read_reference(store, voltage, "SvVoltage.TopologicalNode");
    if (!node) continue;
    KEL_ASSIGN_OR_RETURN(const std::optional<double> v, read_number(store, voltage, "SvVoltage.v"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> angle, read_number(store, voltage, "SvVoltage.angle"));
    const std::optional<std::size_t> node_position = store.position_of(*node);
    // The slot refers into one of the two tables, so assigning to it below records the node as
    // seen. try_emplace leaves an existing entry alone, which lets a repeat find the index of the
    // first observation.
    std::uint32_t& slot = node_position ? by_position[*node_position]
                                        : by_identity.try_emplace(std::string(*node), k_no_cgmes_position).first->second;
    if (slot == k_no_cgmes_position) {
      slot = static_cast<std::uint32_t>(observations.size());
      observations.push_back(Observation{v, angle});
    } else if (observations[slot].v != v || observations[slot].angle != angle) {
      return cgmes_read_error(core::str_cat("TopologicalNode `", *node, "` has conflicting SvVoltage observations"));
    }
    // This comes after the conflict check, so contradictory observations fail the read in
    // calculated mode as well.
    if (calculated) {
      ++calculated_count;
      continue;
    }
    // A node the store does not hold and a node that was given no bus both come out as 0 and are
    // reported together.
    const std::uint64_t bus =
        node_position && *node_position < maps.node_bus_numbers.size() ? maps.node_bus_numbers[*node_position] : 0;
    if (bus == 0) {
      if (busless_count++ == 0) {
        first_busless = voltage;
        first_busless_node = *node;
      }
      continue;
    }
    Bus& target = buses[bus - 1];
    // The test precedes both assignments, so the angle of such a record is dropped along with its
    // voltage.
    if (v && *v == 0.0) {
      // A solved voltage of 0 kV is no solution (an unsolved or dead node): the bus keeps its
      // default voltage, as with no observation.
      if (zero_count++ == 0) first_zero = voltage;
      continue;
    }
    // Turns kV into per unit: 231 kV on a 220 kV base gives 1.05. The two values are applied
    // independently, so a record that states just one of them leaves the other at its present
    // value.
    if (v) target.vm = *v / target.base_kv;
    if (angle) target.va = *angle;
  }
  if (zero_count > 0) {
    findings.add(k_read_cgmes_value_defaulted,
                 core::str_cat(zero_count, " SvVoltage record(s) state 0 kV (first SvVoltage `", first_zero,
                               "`); their buses keep the default voltage 1 pu at angle 0 as when no voltage is "
                               "observed"));
  }
  if (calculated && calculated_count > 0) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(calculated_count,
                               " SvVoltage record(s) observe TopologicalNode identities the set does not define; the "
                               "calculated buses keep their default voltage because no TP data ties those "
                               "observations to ConnectivityNodes"));
  }
  if (busless_count > 0) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(busless_count, " SvVoltage record(s) observe a node that made no bus (first SvVoltage `",
                               first_busless, "` for `", first_busless_node,
                               "`); their voltage observations were not mapped"));
  }
  return {};
}

// An empty result covers several cases: no observation, no authority on either side, no container
// reference, or equal authorities. When several SvVoltages refer to the node, the first one alone
// is compared.
std::optional<std::tuple<std::string, std::string, std::string>> find_sv_voltage_authority_mismatch(
    const CgmesObjectStore& store, std::string_view topological_node) {
  if (store.one_authority()) {
    // No two authorities differ. The observations' references are still taken as the look-up
    // below takes them; every node's container reference is taken where the voltage levels are read.
    (void)referrer_positions(store, "SvVoltage.TopologicalNode", {});
    return std::nullopt;
  }
  const std::span<const std::size_t> voltages = referrer_positions(store, "SvVoltage.TopologicalNode", topological_node);
  if (voltages.empty()) return std::nullopt;
  const std::optional<std::string_view> voltage_authority = authority_at(store, voltages.front());
  if (!voltage_authority) return std::nullopt;
  const std::optional<std::string_view> container =
      read_reference(store, topological_node, "TopologicalNode.ConnectivityNodeContainer");
  if (!container) return std::nullopt;
  const std::optional<std::string_view> container_authority = authority_of(store, *container);
  if (!container_authority || *container_authority == *voltage_authority) return std::nullopt;
  return std::tuple{std::string(store.objects()[voltages.front()].identity), std::string(*voltage_authority),
                    std::string(*container_authority)};
}

// Adds findings and leaves the buses alone. A mismatch gets one of two texts: one for a node in a
// Line that equipment of several authorities shares, and a general one for the rest. A Line node
// with equipment from fewer than two authorities falls through to the general text.
CaseResult<void> report_sv_voltage_authorities(const CgmesObjectStore& store, CgmesFindings& findings) {
  if (objects_of_class(store, "SvVoltage").empty()) return {};
  for (const std::size_t position : objects_of_class(store, "TopologicalNode")) {
    const std::string_view node = store.objects()[position].identity;
    const auto mismatch = find_sv_voltage_authority_mismatch(store, node);
    if (!mismatch) continue;
    const auto& [voltage, voltage_authority, container_authority] = *mismatch;
    const std::optional<std::string_view> container =
        read_reference(store, node, "TopologicalNode.ConnectivityNodeContainer");
    if (container && class_of(store, *container) == "Line") {
      // Collects the terminals that name the node directly and those that reach it through a
      // ConnectivityNode. A terminal that does both is in the list twice until the step below
      // removes the repeat.
      std::vector<std::string_view> terminals = referrers(store, "Terminal.TopologicalNode", node);
      for (const std::string_view member : referrers(store, "ConnectivityNode.TopologicalNode", node)) {
        for (const std::string_view terminal : referrers(store, "Terminal.ConnectivityNode", member)) {
          terminals.push_back(terminal);
        }
      }
      // std::unique drops equal neighbours only, so the list is sorted first. A list of fewer than
      // two entries cannot hold a repeat.
      if (terminals.size() >= 2) {
        std::sort(terminals.begin(), terminals.end());
        terminals.erase(std::unique(terminals.begin(), terminals.end()), terminals.end());
      }
      std::vector<std::string_view> authorities;
      for (const std::string_view terminal : terminals) {
        // Keeps a terminal when terminal_node settles on this node. One that was collected through
        // a member but resolves to another node must not lend its equipment's authority to this
        // one.
        if (terminal_node(store, terminal) != node) continue;
        const auto equipment = read_reference(store, terminal, "Terminal.ConductingEquipment");
        if (!equipment) continue;
        if (const auto authority = authority_of(store, *equipment)) authorities.push_back(*authority);
      }
      std::sort(authorities.begin(), authorities.end());
      authorities.erase(std::unique(authorities.begin(), authorities.end()), authorities.end());
      // Counts distinct authorities, not equipment: A, A and B reduce to two and give the
      // shared-node text, while A and A reduce to one and do not.
      if (authorities.size() >= 2) {
        KEL_ASSIGN_OR_RETURN(const std::optional<double> v, read_number(store, voltage, "SvVoltage.v"));
        KEL_ASSIGN_OR_RETURN(const std::optional<double> angle, read_number(store, voltage, "SvVoltage.angle"));
        // With the limit set to the list's own size every authority is shown, so the second string
        // is empty and the message leaves it out.
        const auto [shown, more] = sample_list(authorities, authorities.size());
        findings.add(*findings.record_unmapped_code,
                     core::str_cat("SvVoltage `", voltage, "` for boundary TopologicalNode `", node,
                                   "` belongs to modelingAuthoritySet `", voltage_authority, "` and supplies ",
                                   voltage_description(v, angle),
                                   "; the node is shared by conducting equipment from modelingAuthoritySets [`", shown,
                                   "`]. Kelvane maps the shared node to one boundary bus, so fresh CGMES omits this "
                                   "observation because it cannot reproduce distinct per-authority PowSybl boundary "
                                   "bus voltages"));
        continue;
      }
    }
    findings.add(*findings.record_unmapped_code,
                 core::str_cat("SvVoltage `", voltage, "` for TopologicalNode `", node,
                               "` belongs to modelingAuthoritySet `", voltage_authority,
                               "`, while the node's ConnectivityNodeContainer belongs to `", container_authority,
                               "`; the raw v/angle observation is retained, but fresh single authority CGMES will "
                               "omit it so PowSybl preserves the source network's unavailable bus voltage"));
  }
  return {};
}

// Two empty values mean either that no SvVoltage refers to the node or that its record states
// neither value. The first referring record is read without comparing it to the others;
// apply_sv_voltages is where repeats are checked for agreement.
CaseResult<std::pair<std::optional<double>, std::optional<double>>> sv_voltage_of_node(const CgmesObjectStore& store,
                                                                                       std::string_view node) {
  const std::vector<std::string_view> voltages = referrers(store, "SvVoltage.TopologicalNode", node);
  if (voltages.empty()) return std::pair<std::optional<double>, std::optional<double>>{};
  KEL_ASSIGN_OR_RETURN(const std::optional<double> v, read_number(store, voltages.front(), "SvVoltage.v"));
  KEL_ASSIGN_OR_RETURN(const std::optional<double> angle, read_number(store, voltages.front(), "SvVoltage.angle"));
  return std::pair{v, angle};
}

// Compares the base voltage an equipment states with the voltages found at its terminals, and
// reports differences without changing anything. The bus maps in the context have to be filled
// before the call, because a terminal without a bus number is judged by its voltage level instead.
// Objects that state no BaseVoltage reference are passed over.
CaseResult<void> check_equipment_base_voltages(const CgmesReaderContext& context) {
  const CgmesObjectStore& store = context.store;
  const std::span<const CgmesObject> objects = store.objects();
  MappedClassCache mapped;
  for (std::size_t position = 0; position < objects.size(); ++position) {
    const CgmesObject& object = objects[position];
    if (!mapped.is_mapped(object.class_name)) continue;
    const std::optional<CgmesReferenceHit> base_hit =
        read_reference_at(store, position, "ConductingEquipment.BaseVoltage");
    if (!base_hit) continue;
    const std::optional<std::string_view> base = base_hit->identity;
    // Stays empty both when the reference does not resolve and when the BaseVoltage has no nominal
    // voltage, so the two cases share one finding.
    std::optional<double> stated;
    if (base_hit->resolved()) {
      KEL_ASSIGN_OR_RETURN(stated, read_number_at(store, base_hit->target, "BaseVoltage.nominalVoltage"));
    }
    if (!stated) {
      context.findings.add(k_read_cgmes_field_unmapped,
                           core::str_cat(object.class_name, " `", object.identity,
                                         "` property `ConductingEquipment.BaseVoltage` references BaseVoltage `", *base,
                                         "` without a nominal voltage; fresh CGMES derives the equipment base voltage "
                                         "from its connected voltage level"));
      continue;
    }
    std::vector<double> values;
    for (const std::uint32_t terminal : context.terminals.terminals_of(position)) {
      const std::optional<std::size_t> node = context.terminals.node_of_terminal(terminal);
      const std::uint64_t bus = node && *node < context.bus_maps.node_bus_numbers.size()
                                    ? context.bus_maps.node_bus_numbers[*node]
                                    : 0;
      // The bus voltage takes precedence, and the container's VoltageLevel is consulted for
      // terminals without a bus. A terminal for which neither gives a voltage adds nothing to the
      // list.
      if (bus != 0) {
        values.push_back(context.bus_maps.bus_nominal_kv[bus - 1]);
        continue;
      }
      const std::optional<CgmesReferenceHit> container = terminal_container_at(store, terminal);
      if (!container || !container->resolved()) continue;
      const std::optional<CgmesReferenceHit> level_base =
          read_reference_at(store, container->target, "VoltageLevel.BaseVoltage");
      if (!level_base || !level_base->resolved()) continue;
      KEL_ASSIGN_OR_RETURN(const std::optional<double> level_kv,
                           read_number_at(store, level_base->target, "BaseVoltage.nominalVoltage"));
      if (level_kv) values.push_back(*level_kv);
    }
    // Sorting puts nearly equal voltages next to each other, so comparing with the last kept value
    // is enough to merge them. 220, 110 and 220.0000001 become 110 and 220.
    std::sort(values.begin(), values.end());
    std::vector<double> kept;
    for (const double value : values) {
      if (kept.empty() || !within_tolerance(kept.back(), value)) kept.push_back(value);
    }
    if (kept.empty()) {
      context.findings.add(k_read_cgmes_field_unmapped,
                           core::str_cat(object.class_name, " `", object.identity,
                                         "` states `ConductingEquipment.BaseVoltage` `", *base, "` (",
                                         cgmes_number_text(*stated),
                                         " kV), but none of its terminals resolve to a voltage level; fresh CGMES "
                                         "cannot reproduce this field"));
      continue;
    }
    // Each distinct voltage has to match, not just one of them. Equipment that states 220 kV
    // between buses of 110 and 220 kV is therefore reported, with both values listed.
    const bool agrees =
        std::all_of(kept.begin(), kept.end(), [&](double value) { return within_tolerance(value, *stated); });
    if (agrees) continue;
    std::string list = "[";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      list += core::str_cat(i == 0 ? "" : ", ", core::json::float_text(kept[i], core::json::FloatStyle::repr));
    }
    list += "]";
    context.findings.add(k_read_cgmes_value_approximated,
                         core::str_cat(object.class_name, " `", object.identity,
                                       "` states `ConductingEquipment.BaseVoltage` ", cgmes_number_text(*stated),
                                       " kV, but its connected voltage level value(s) are ", list,
                                       " kV; Kelvane uses the connected voltage levels and fresh CGMES writes their "
                                       "base voltages"));
  }
  return {};
}

// Groups by the exact value, not by the tolerance used for equipment voltages. The ordered map
// makes the findings come out by ascending voltage. Three identities at 110 kV and one at 220 kV
// give a single finding, for 110 kV.
CaseResult<void> report_shared_base_voltages(const CgmesObjectStore& store, CgmesFindings& findings) {
  std::map<double, std::vector<std::string_view>> groups;
  for (const std::size_t position : objects_of_class(store, "BaseVoltage")) {
    const std::string_view base = store.objects()[position].identity;
    KEL_ASSIGN_OR_RETURN(const std::optional<double> nominal, read_number(store, base, "BaseVoltage.nominalVoltage"));
    // Written as a negated comparison so that NaN is skipped too; as a key it would break the
    // strict ordering std::map depends on.
    if (!nominal || !(*nominal > 0.0)) continue;
    groups[*nominal].push_back(base);
  }
  for (const auto& [value, identities] : groups) {
    if (identities.size() < 2) continue;
    const auto [shown, more] = sample_list(identities);
    findings.add(k_read_cgmes_value_approximated,
                 core::str_cat(identities.size(), " distinct BaseVoltage identities [`", shown, "`]", more,
                               " all declare ", cgmes_number_text(value),
                               " kV; Kelvane uses one source neutral voltage value and fresh CGMES emits one "
                               "deterministic BaseVoltage identity for that voltage"));
  }
  return {};
}

}  // namespace kelvane::tx
