// Regions, base voltages, the base frequency and, per bus, its Substation, VoltageLevel,
// TopologicalNode, ConnectivityNode and SvVoltage; the TopologicalIsland.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/context.h"
#include "tx/network/bus_renumbering.h"

namespace kelvane::tx::cgmes_write {

// Emits at most one SvVoltage for a node, and only when both values are present and finite;
// otherwise it records a note or ledger entry and writes nothing to SV. v is in kV and angle in
// degrees, so callers holding per unit magnitudes convert first. The element's identifier is
// derived from node, so a second call for the same node would repeat the same identifier.
void write_sv_voltage(CgmesWriteContext& context, const std::string& node, std::optional<double> v,
                      std::optional<double> angle, bool authority_mismatch) {
  if (authority_mismatch) {
    // A mismatch with neither value set stays silent, since no observation is lost.
    if (v || angle) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("TopologicalNode `", node,
                                    "`: retained SvVoltage belongs to a different modeling authority than its source "
                                    "equipment; the observation remains in Kelvane data but was not emitted into the "
                                    "single authority CGMES profile set"));
    }
    return;
  }
  if (v && !angle) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat("TopologicalNode `", node, "`: retained voltage field ", decimal(*v),
                                  " kV without an angle; CGMES SvVoltage requires both v and angle, so the partial "
                                  "observation was not emitted"));
    return;
  }
  if (angle && !v) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat("TopologicalNode `", node, "`: retained angle field ", decimal(*angle),
                                  " degrees without voltage; CGMES SvVoltage requires both v and angle, so the "
                                  "partial observation was not emitted"));
    return;
  }
  // The two checks above have removed the half-filled cases, so v and angle are now both set or
  // both empty. Testing v alone is enough to make the later reads of *angle valid.
  if (!v) return;
  // Each value is tested on its own before the shared return below, so a pair that is non-finite
  // in both fields leaves two ledger entries.
  if (!std::isfinite(*v)) context.ledger.note_left_out("SvVoltage", "SvVoltage.v", node);
  if (!std::isfinite(*angle)) context.ledger.note_left_out("SvVoltage", "SvVoltage.angle", node);
  if (!std::isfinite(*v) || !std::isfinite(*angle)) return;
  context.sv.open("SvVoltage", cgmes_object_uuid("svvoltage", node));
  context.sv.local_ref("SvVoltage.TopologicalNode", node);
  context.sv.number("SvVoltage.v", *v);
  context.sv.number("SvVoltage.angle", *angle);
  context.sv.close("SvVoltage");
}

namespace {

// CGMES has no bus number: a bus keeps its number through a re-read only where the TopologicalNode
// is named "kelvane-bus-{n}" after it (a bus without a name, written from the buses); the others are
// counted in one finding.
void report_unwritten_bus_numbers(CgmesWriteContext& context) {
  std::size_t lost = 0;
  for (const Bus& bus : context.network->buses) {
    // Detailed mode looks for the number in uid, and a bus without a uid counts as lost. Bus mode
    // looks in name, and a missing name counts as kept because the writer then builds one from the
    // number. With bus 7, a name carrying 7 after the prefix is kept, while one carrying 8 is
    // lost.
    const bool named_after_number = context.projection.detailed_mode
                                        ? bus.uid && number_in_bus_name(*bus.uid, k_written_bus_name_prefix) == bus.id
                                        : !bus.name || number_in_bus_name(*bus.name, k_written_bus_name_prefix) == bus.id;
    if (!named_after_number) ++lost;
  }
  if (lost == 0) return;
  push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                  core::str_cat(lost, " bus number(s) not written: CGMES has no bus number field, and a re-read "
                                      "numbers the TopologicalNodes in document order"));
}

// Bus mode: the position of the bus whose Substation and VoltageLevel each bus stands in. Buses
// that a switch joins at one base voltage share those of the first of them, as a switch stands in
// one voltage level; every other bus has its own.
std::vector<std::size_t> switch_groups(const BalancedNetworkTables& network) {
  // A union-find over bus positions, not bus numbers: each bus starts as its own leader and
  // switches merge the sets.
  std::vector<std::size_t> leader(network.buses.size());
  for (std::size_t i = 0; i < leader.size(); ++i) leader[i] = i;
  // Follows leaders up to the one that leads itself, shortening the path on the way by pointing
  // visited entries at their grandparent.
  const auto root = [&](std::size_t i) {
    while (leader[i] != i) i = leader[i] = leader[leader[i]];
    return i;
  };
  std::unordered_map<std::uint64_t, std::size_t> position;
  position.reserve(network.buses.size());
  // try_emplace keeps the first position when a bus number occurs twice, so switches attach to the
  // earlier bus.
  for (std::size_t i = 0; i < network.buses.size(); ++i) position.try_emplace(network.buses[i].id, i);
  for (const Switch& item : network.switches) {
    const auto a = position.find(item.from);
    const auto b = position.find(item.to);
    // A switch with an end that matches no bus joins nothing.
    if (a == position.end() || b == position.end()) continue;
    // The comparison is exact, so even a tiny difference in base_kv keeps the two buses in
    // separate voltage levels.
    if (network.buses[a->second].base_kv != network.buses[b->second].base_kv) continue;
    const std::size_t x = root(a->second);
    const std::size_t y = root(b->second);
    // The lower position always becomes the leader, which the container loop relies on: it reaches
    // the leader before the other members. With switches joining positions 2-3 and then 1-2,
    // leader[3] is 2 and leader[2] becomes 1.
    if (x != y) leader[std::max(x, y)] = std::min(x, y);
  }
  // Flattens the chains so that callers can read the leader directly; in the example above
  // leader[3] changes from 2 to 1.
  for (std::size_t i = 0; i < leader.size(); ++i) leader[i] = root(i);
  return leader;
}

}  // namespace

// Must run before write_island, which reads the bus_identities filled here. Both modes append one
// identity per bus in the order of network.buses. An error from the detailed writer is returned at
// once, leaving what was already written in the documents.
CaseResult<void> write_containers_and_nodes(CgmesWriteContext& context) {
  const BalancedNetworkTables& network = *context.network;
  CimDocument& eq = context.eq;
  const std::string region = cgmes_object_uuid("region", "GR");
  const std::string sub_region = cgmes_object_uuid("region", "SGR");
  eq.open_named("GeographicalRegion", region, "GR");
  eq.close("GeographicalRegion");
  eq.open_named("SubGeographicalRegion", sub_region, "SGR");
  eq.local_ref("SubGeographicalRegion.Region", region);
  eq.close("SubGeographicalRegion");

  // Voltages from buses, detailed levels and generated levels are registered before any container
  // is written, because the bus loop below refers to them through base_voltage_mrid.
  for (const Bus& bus : network.buses) context.register_base_voltage(bus.base_kv);
  if (context.detailed != nullptr) {
    for (const VoltageLevel& level : context.detailed->voltage_levels) context.register_base_voltage(level.nominal_kv);
  }
  for (const auto& [container, kv] : context.projection.generated_voltage_levels) context.register_base_voltage(kv);
  const std::string frequency = decimal(network.base_frequency);
  eq.open_named("BaseFrequency", cgmes_object_uuid("frequency", "base"), core::str_cat(frequency, " Hz"));
  eq.number("BaseFrequency.frequency", network.base_frequency);
  eq.close("BaseFrequency");

  context.bus_identities.reserve(network.buses.size());
  if (context.projection.detailed_mode) {
    for (const Bus& bus : network.buses) {
      context.bus_identities.push_back(BusIdentity{cgmes_topological_node_mrid(context, bus.id),
                                                   cgmes_connectivity_node_mrid(context, nullptr, bus.id),
                                                   cgmes_equipment_container_mrid(context, nullptr, bus.id)});
    }
    if (auto done = write_detailed_containers(context); !done.ok()) return done;
  }
  report_unwritten_bus_numbers(context);
  // Groups stay empty in detailed mode; the loop condition below tests the mode first, so
  // groups[i] is never read then.
  const std::vector<std::size_t> groups =
      context.projection.detailed_mode ? std::vector<std::size_t>{} : switch_groups(network);
  std::size_t collapsed_limits = 0;
  for (std::size_t i = 0; !context.projection.detailed_mode && i < network.buses.size(); ++i) {
    const Bus& bus = network.buses[i];
    const std::string number = std::to_string(bus.id);
    const Bus& owner = network.buses[groups[i]];
    const std::string owner_number = std::to_string(owner.id);
    // A bus without a name of its own is named after its number, which the CGMES reader gives back.
    const std::string written_name = core::str_cat(k_written_bus_name_prefix, number);
    // The nodes are the bus's own, but the voltage level comes from the group leader. If a switch
    // joins buses 4 and 9 and 4 comes first, their connectivity nodes derive from "bus:4" and
    // "bus:9", while both voltage levels derive from "4".
    BusIdentity identity{bus_topological_node_mrid(bus), cgmes_object_uuid("connectivity_node", core::str_cat("bus:", number)),
                         cgmes_object_uuid("voltagelevel", owner_number)};
    const std::string substation = cgmes_object_uuid("substation", owner_number);
    const std::string& base_voltage = context.base_voltage_mrid(bus.base_kv);

    // Only the leader writes the Substation and VoltageLevel, so a shared container appears once
    // and ahead of the other members that refer to it.
    if (groups[i] == i) {
      eq.open_named("Substation", substation, core::str_cat("S", number));
      eq.local_ref("Substation.Region", sub_region);
      eq.close("Substation");
      eq.open_named("VoltageLevel", identity.voltage_level, core::str_cat("VL", number));
      eq.local_ref("VoltageLevel.Substation", substation);
      eq.local_ref("VoltageLevel.BaseVoltage", base_voltage);
      // Limits are per unit on the bus and kV in the file: a vmin of 0.95 at 110 kV is written as
      // 104.5.
      eq.number("VoltageLevel.lowVoltageLimit", bus.vmin * bus.base_kv);
      eq.number("VoltageLevel.highVoltageLimit", bus.vmax * bus.base_kv);
      eq.close("VoltageLevel");
    } else if (bus.vmin != owner.vmin || bus.vmax != owner.vmax) {
      // The leader's limits stand for the whole group; a member whose own limits differ is only
      // counted for the finding after the loop.
      ++collapsed_limits;
    }

    context.tp.open_named("TopologicalNode", identity.topological_node,
                         bus.name ? std::string_view{*bus.name} : std::string_view{written_name});
    context.tp.local_ref("TopologicalNode.BaseVoltage", base_voltage);
    context.tp.local_ref("TopologicalNode.ConnectivityNodeContainer", identity.voltage_level);
    context.tp.close("TopologicalNode");
    eq.open_named("ConnectivityNode", identity.connectivity_node, core::str_cat("CN", number));
    eq.local_ref("ConnectivityNode.ConnectivityNodeContainer", identity.voltage_level);
    eq.close("ConnectivityNode");
    // Uses the same identifier as the EQ entry just written, so the TP document can attach that
    // node to its TopologicalNode.
    context.tp.open("ConnectivityNode", identity.connectivity_node, true);
    context.tp.local_ref("ConnectivityNode.TopologicalNode", identity.topological_node);
    context.tp.close("ConnectivityNode");
    write_bus_busbar_section(context, identity.connectivity_node, identity.topological_node, identity.voltage_level,
                             bus.base_kv, core::str_cat("BBS", number));
    // Converts the per unit magnitude to kV, for example 1.02 at 110 kV to 112.2.
    write_sv_voltage(context, identity.topological_node, bus.vm * bus.base_kv, bus.va, false);
    // The move comes last because the calls above still read the identity's strings.
    context.bus_identities.push_back(std::move(identity));
  }

  if (collapsed_limits > 0) {
    push_coded_note(context.findings, entry(EmitSlot::value_collapsed),
                    core::str_cat(collapsed_limits, " bus(es) joined by switches to a bus of other voltage limits "
                                                    "share its VoltageLevel and were written with its limits"));
  }
  // Runs in both modes and gives one finding per affected bus, even when evhi and evlo are both
  // set.
  for (const Bus& bus : network.buses) {
    if (bus.evhi || bus.evlo) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("bus ", bus.id, ": emergency voltage band (evhi/evlo) has no CGMES slot"));
    }
  }
  return {};
}

// Needs the bus identities from write_containers_and_nodes, both to look up the reference bus's
// node and to list the members.
void write_island(CgmesWriteContext& context) {
  const BalancedNetworkTables& network = *context.network;
  const Bus* reference = nullptr;
  for (const Bus& bus : network.buses) {
    if (bus.kind == BusKind::ref) {
      reference = &bus;
      // The first reference bus in table order supplies the angle reference; later ones are listed
      // as ordinary members.
      break;
    }
  }
  // Without a reference the whole island is left out, including its list of nodes, and the finding
  // says why.
  if (reference == nullptr) {
    push_coded_note(context.findings, entry(EmitSlot::reference_missing),
                    "no reference bus: the SV island has no angle reference");
    return;
  }
  context.sv.open_named("TopologicalIsland", cgmes_object_uuid("island", "1"), "island");
  context.sv.local_ref("TopologicalIsland.AngleRefTopologicalNode", context.bus_identity(reference->id)->topological_node);
  // The reference bus's node is listed here too, besides being named as the angle reference.
  for (const BusIdentity& identity : context.bus_identities) {
    context.sv.local_ref("TopologicalIsland.TopologicalNodes", identity.topological_node);
  }
  context.sv.close("TopologicalIsland");
}

}  // namespace kelvane::tx::cgmes_write
