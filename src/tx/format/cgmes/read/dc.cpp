// The DC network of a CGMES set, the rated DC voltage of 2.4.15 equipment that states none, and
// the nominal voltage of DC nodes.
#include "tx/format/cgmes/read/dc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/cgmes_try.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/limits.h"
#include "tx/format/cgmes/read/profile_set.h"
#include "tx/indexed/union_find.h"

namespace kelvane::tx {
namespace {

// "CGMES 2.4.15 {label} `{equipment}` has no DCConductingEquipment.ratedUdc": the start of every
// derivation message.
std::string no_rated_udc(std::string_view label, std::string_view equipment) {
  // Besides opening messages, this text is matched as a prefix in `map_grounds_and_busbars` to
  // recognise a voltage that could not be derived. An error in the derivation helpers that does
  // not start with it makes a ground fail the whole read instead of being kept without a voltage.
  return core::str_cat("CGMES 2.4.15 ", label, " `", equipment, "` has no DCConductingEquipment.ratedUdc");
}

// The position must come from this store, since it is not range-checked here. The view borrows the
// store's text and is valid only as long as the store is.
std::string_view identity_at(const CgmesObjectStore& store, std::size_t position) {
  return store.objects()[position].identity;
}

// A reference property as a component of the given kind.
CaseResult<OptionalComponentId> reference_component(const CgmesObjectStore& store, std::string_view identity,
                                                           std::string_view property, std::string_view kind) {
  // An unstated reference is not an error: it gives an empty id with an ok result. The caller
  // supplies the kind; `read_equipment_container` is the variant that takes it from the class of
  // the target.
  const std::optional<std::string_view> target = read_reference(store, identity, property);
  if (!target) return OptionalComponentId{};
  CaseResult<ComponentId> id = cgmes_component_id(kind, *target);
  if (!id.ok()) return std::move(id).error();
  return OptionalComponentId{std::move(id).value()};
}

// Empty when the property is not stated. Callers differ in what they do then: 2.4.15 grounds and
// line segments try a derivation, while busbars and switches keep the value unset.
CaseResult<std::optional<double>> rated_udc(const CgmesObjectStore& store, std::string_view identity) {
  return read_number(store, identity, "DCConductingEquipment.ratedUdc");
}

// Both DC terminals of a two-terminal equipment, or the "fewer than two" finding and nothing.
CaseResult<std::optional<std::pair<DcTerminal, DcTerminal>>> two_dc_terminals(const CgmesObjectStore& store,
                                                                              const DcTerminalIndex& index,
                                                                              std::string_view class_name,
                                                                              std::string_view equipment,
                                                                              CgmesFindings& findings) {
  using Pair = std::optional<std::pair<DcTerminal, DcTerminal>>;
  // Positions 0 and 1 count in the sorted order of the index, so they decide which terminal
  // becomes end 1 and which end 2. Further terminals of the equipment are not looked at here.
  CaseResult<std::optional<DcTerminal>> first = read_dc_terminal(store, index, equipment, 0);
  if (!first.ok()) return std::move(first).error();
  CaseResult<std::optional<DcTerminal>> second = read_dc_terminal(store, index, equipment, 1);
  if (!second.ok()) return std::move(second).error();
  // An empty terminal here means that the index lists too few for the equipment. A terminal that
  // is listed but malformed has already returned as an error above.
  if (!first.value() || !second.value()) {
    // `record_unmapped_code` is dereferenced, so it must be set in the findings passed to this
    // mapping.
    findings.add(*findings.record_unmapped_code, core::str_cat(class_name, " ", object_name(store, equipment),
                                                               ": fewer than two DC terminals; skipped"));
    // The result is ok but empty, which tells the caller to skip this equipment and go on with the
    // next one.
    return Pair{};
  }
  return Pair{std::pair{std::move(*first.value()), std::move(*second.value())}};
}

// The first DC terminal of a one-terminal equipment, or the "missing DC terminal" finding.
CaseResult<std::optional<DcTerminal>> one_dc_terminal(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                                      std::string_view class_name, std::string_view equipment,
                                                      CgmesFindings& findings) {
  // Position 0 is the terminal with the lowest sequence number. Others that the equipment may have
  // are ignored.
  CaseResult<std::optional<DcTerminal>> terminal = read_dc_terminal(store, index, equipment, 0);
  // Failures and found terminals both pass through unchanged, so only an ok but empty result
  // reaches the finding below.
  if (!terminal.ok() || terminal.value()) return terminal;
  findings.add(*findings.record_unmapped_code,
               core::str_cat(class_name, " ", object_name(store, equipment), ": missing DC terminal; skipped"));
  return terminal;
}

// The first failure ends the mapping. Units already appended stay in `records`, which the caller
// must then discard.
CaseResult<void> map_converter_units(const CgmesObjectStore& store, DcNetworkRecords& records) {
  for (const std::size_t position : objects_of_class(store, "DCConverterUnit")) {
    const std::string_view unit = identity_at(store, position);
    CaseResult<ComponentId> component = cgmes_component_id("dc_converter_unit", unit);
    if (!component.ok()) return std::move(component).error();
    CaseResult<OptionalComponentId> substation =
        reference_component(store, unit, "DCConverterUnit.Substation", "substation");
    if (!substation.ok()) return std::move(substation).error();
    // The substation may be missing, but the operation mode may not: a unit without one fails the
    // read, because the record has no way to hold an unstated mode.
    const std::optional<std::string_view> mode = read_reference(store, unit, "DCConverterUnit.operationMode");
    if (!mode) return cgmes_read_error(core::str_cat("DCConverterUnit `", unit, "` has no DCConverterUnit.operationMode"));
    const std::string_view value = cgmes_enumeration_value(*mode);
    // Left uninitialised on purpose of the chain below: each branch either assigns it or returns.
    // A new branch must do one of the two.
    DcConverterUnitOperationMode operation_mode;
    if (value == "bipolar") {
      operation_mode = DcConverterUnitOperationMode::bipolar;
    } else if (value == "monopolarGroundReturn") {
      operation_mode = DcConverterUnitOperationMode::monopolar_ground_return;
    } else if (value == "monopolarMetallicReturn") {
      operation_mode = DcConverterUnitOperationMode::monopolar_metallic_return;
    } else {
      // The names are matched exactly, including case, and an unknown mode is a failure, with no
      // default chosen.
      return cgmes_read_error(
          core::str_cat("DCConverterUnit `", unit, "` has unknown operation mode `", value, "`"));
    }
    records.dc_converter_units.push_back(
        DcConverterUnit{std::move(component).value(), std::move(substation).value(), operation_mode});
  }
  return {};
}

// Both lists must be complete before the closing loop, which gives topological nodes the converter
// unit found through their DC nodes.
CaseResult<void> map_dc_nodes(const CgmesObjectStore& store, DcNetworkRecords& records) {
  for (const std::size_t position : objects_of_class(store, "DCTopologicalNode")) {
    const std::string_view node = identity_at(store, position);
    CaseResult<ComponentId> component = cgmes_component_id("dc_topological_node", node);
    if (!component.ok()) return std::move(component).error();
    CaseResult<OptionalComponentId> unit =
        reference_component(store, node, "DCTopologicalNode.DCEquipmentContainer", "dc_converter_unit");
    if (!unit.ok()) return std::move(unit).error();
    records.dc_topological_nodes.push_back(DcTopologicalNode{std::move(component).value(), std::move(unit).value()});
  }
  // Both references of a DC node are optional. A node that names no topological node is still
  // recorded, but cannot pass its converter unit on below.
  for (const std::size_t position : objects_of_class(store, "DCNode")) {
    const std::string_view node = identity_at(store, position);
    CaseResult<ComponentId> component = cgmes_component_id("dc_node", node);
    if (!component.ok()) return std::move(component).error();
    CaseResult<OptionalComponentId> unit =
        reference_component(store, node, "DCNode.DCEquipmentContainer", "dc_converter_unit");
    if (!unit.ok()) return std::move(unit).error();
    CaseResult<OptionalComponentId> topological =
        reference_component(store, node, "DCNode.DCTopologicalNode", "dc_topological_node");
    if (!topological.ok()) return std::move(topological).error();
    DcNode record{std::move(component).value()};
    record.dc_converter_unit = std::move(unit).value();
    record.dc_topological_node = std::move(topological).value();
    records.dc_nodes.push_back(std::move(record));
  }
  // A topology profile that leaves a DC topological node uncontained: it lies in the converter unit
  // of its DC nodes.
  for (DcTopologicalNode& topological : records.dc_topological_nodes) {
    // A container stated on the topological node itself wins over anything its DC nodes say.
    if (topological.dc_converter_unit) continue;
    for (const DcNode& node : records.dc_nodes) {
      // Both conditions are needed: a member node without a unit is passed over, so that a later
      // member can still supply one.
      if (node.dc_topological_node == topological.component && node.dc_converter_unit) {
        // The first member with a unit, in record order, decides. If node 1 has no unit, node 2
        // lies in U1 and node 3 in U2, the topological node gets U1.
        topological.dc_converter_unit = node.dc_converter_unit;
        break;
      }
    }
  }
  return {};
}

// A missing rated voltage is treated differently in the two halves: a ground may get a derived
// one, a busbar never does.
CaseResult<void> map_grounds_and_busbars(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                         CgmesRelease release, CgmesFindings& findings, DcNetworkRecords& records) {
  for (const std::size_t position : objects_of_class(store, "DCGround")) {
    const std::string_view ground = identity_at(store, position);
    CaseResult<std::optional<DcTerminal>> terminal = one_dc_terminal(store, index, "DCGround", ground, findings);
    if (!terminal.ok()) return std::move(terminal).error();
    // The skip comes before the rated voltage is read, so a ground without a terminal yields only
    // the missing-terminal finding and no derivation finding.
    if (!terminal.value()) continue;
    CaseResult<std::optional<double>> rated = rated_udc(store, ground);
    if (!rated.ok()) return std::move(rated).error();
    // Derivation is limited to CIM16 sets. In another release an unstated voltage stays empty
    // without a finding, and a stated one is never replaced.
    if (!rated.value() && release == CgmesRelease::Cim16) {
      CaseResult<double> derived = derive_ground_rated_dc_voltage(store, ground, findings);
      if (derived.ok()) {
        rated = std::optional<double>{derived.value()};
      } else {
        // No AC quantity depends on a ground's rated voltage: a ground whose voltage cannot be
        // derived is kept without one. A malformed value stays a failure.
        const auto* read = derived.error().get_if<CaseError::FormatRead>();
        // Errors built by the derivation helpers carry this prefix, including the one for a
        // nonpositive converter rating, and are downgraded to a finding. An error of another kind,
        // or one without the prefix, ends the read.
        if (read == nullptr || !read->message.starts_with(no_rated_udc("DCGround", ground))) {
          return std::move(derived).error();
        }
        // The derivation's own message is reused, so the finding says why no voltage was found: no
        // containing unit, no rating, or conflicting ratings.
        findings.add(k_read_cgmes_value_approximated,
                     core::str_cat(read->message, "; the DCGround is kept without a rated DC voltage"));
      }
    }
    CaseResult<ComponentId> component = cgmes_component_id("dc_ground", ground);
    if (!component.ok()) return std::move(component).error();
    CaseResult<OptionalComponentId> container = read_equipment_container(store, ground);
    if (!container.ok()) return std::move(container).error();
    // The terminal can be moved out without a further test because the empty case was skipped at
    // the top of the loop.
    DcGround record{std::move(component).value(), std::move(container).value(), std::move(*terminal.value()),
                    rated.value()};
    // The reader ties the store and this ground's identity together, so each call below needs only
    // the target field and the property name.
    const DcNumberReader read{store, ground};
    KEL_CGMES_TRY(read(record.resistance_ohm, "DCGround.r"));
    KEL_CGMES_TRY(read(record.inductance_h, "DCGround.inductance"));
    records.dc_grounds.push_back(std::move(record));
  }
  for (const std::size_t position : objects_of_class(store, "DCBusbar")) {
    const std::string_view busbar = identity_at(store, position);
    CaseResult<std::optional<DcTerminal>> terminal = one_dc_terminal(store, index, "DCBusbar", busbar, findings);
    if (!terminal.ok()) return std::move(terminal).error();
    if (!terminal.value()) continue;
    CaseResult<ComponentId> component = cgmes_component_id("dc_busbar", busbar);
    if (!component.ok()) return std::move(component).error();
    CaseResult<OptionalComponentId> container = read_equipment_container(store, busbar);
    if (!container.ok()) return std::move(container).error();
    // An empty value goes straight into the record here, in any release. The busbar then simply
    // adds no voltage when the DC node voltages are derived.
    CaseResult<std::optional<double>> rated = rated_udc(store, busbar);
    if (!rated.ok()) return std::move(rated).error();
    records.dc_busbars.push_back(DcBusbar{std::move(component).value(), std::move(container).value(),
                                          std::move(*terminal.value()), rated.value()});
  }
  return {};
}

// The rated voltages of the segments recorded here take precedence over other equipment in
// `derive_dc_node_voltages`, so what is derived for a line can spread to DC nodes and their
// neighbours.
CaseResult<void> map_lines_and_series_devices(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                              CgmesRelease release, CgmesFindings& findings,
                                              DcNetworkRecords& records) {
  for (const std::size_t position : objects_of_class(store, "DCLineSegment")) {
    const std::string_view segment = identity_at(store, position);
    CaseResult<std::optional<std::pair<DcTerminal, DcTerminal>>> terminals =
        two_dc_terminals(store, index, "DCLineSegment", segment, findings);
    if (!terminals.ok()) return std::move(terminals).error();
    // Skipped segments never reach the derivation, so one with too few terminals costs a finding
    // and not the read.
    if (!terminals.value()) continue;
    CaseResult<std::optional<double>> rated = rated_udc(store, segment);
    if (!rated.ok()) return std::move(rated).error();
    if (!rated.value() && release == CgmesRelease::Cim16) {
      CaseResult<double> derived = derive_line_rated_dc_voltage(store, index, segment, findings);
      // A line is stricter than a ground: if its voltage is neither stated nor derivable in a
      // CIM16 set, the read fails.
      if (!derived.ok()) return std::move(derived).error();
      rated = std::optional<double>{derived.value()};
    }
    CaseResult<ComponentId> component = cgmes_component_id("dc_line", segment);
    if (!component.ok()) return std::move(component).error();
    CaseResult<OptionalComponentId> container = read_equipment_container(store, segment);
    if (!container.ok()) return std::move(container).error();
    // The terminals keep their index order, so terminal 1 is the one sorted first. Moving them is
    // fine because `terminals` is not used again in this iteration.
    DcLine record{std::move(component).value(), std::move(container).value(), std::move(terminals.value()->first),
                  std::move(terminals.value()->second), rated.value()};
    const DcNumberReader read{store, segment};
    // A property the segment does not state leaves its field empty and is not an error; only a
    // failed read returns.
    KEL_CGMES_TRY(read(record.resistance_ohm, "DCLineSegment.resistance"));
    KEL_CGMES_TRY(read(record.inductance_h, "DCLineSegment.inductance"));
    KEL_CGMES_TRY(read(record.capacitance_f, "DCLineSegment.capacitance"));
    KEL_CGMES_TRY(read(record.length_km, "DCLineSegment.length"));
    records.dc_lines.push_back(std::move(record));
  }
  // Series devices have no derivation step: without a stated voltage the record keeps an empty
  // one, whatever the release.
  for (const std::size_t position : objects_of_class(store, "DCSeriesDevice")) {
    const std::string_view device = identity_at(store, position);
    CaseResult<std::optional<std::pair<DcTerminal, DcTerminal>>> terminals =
        two_dc_terminals(store, index, "DCSeriesDevice", device, findings);
    if (!terminals.ok()) return std::move(terminals).error();
    if (!terminals.value()) continue;
    CaseResult<ComponentId> component = cgmes_component_id("dc_series_device", device);
    if (!component.ok()) return std::move(component).error();
    CaseResult<OptionalComponentId> container = read_equipment_container(store, device);
    if (!container.ok()) return std::move(container).error();
    DcSeriesDevice record{std::move(component).value(), std::move(container).value(),
                          std::move(terminals.value()->first), std::move(terminals.value()->second)};
    const DcNumberReader read{store, device};
    // Two property names can carry the rating. The order matters, since each read overwrites the
    // field, even with an empty value.
    KEL_CGMES_TRY(read(record.rated_dc_voltage_kv, "DCConductingEquipment.ratedUdc"));
    // The device's own property is read only when the general one gave nothing. Without this test,
    // an absent `DCSeriesDevice.ratedUdc` would wipe out a value just read.
    if (!record.rated_dc_voltage_kv) KEL_CGMES_TRY(read(record.rated_dc_voltage_kv, "DCSeriesDevice.ratedUdc"));
    KEL_CGMES_TRY(read(record.resistance_ohm, "DCSeriesDevice.resistance"));
    KEL_CGMES_TRY(read(record.inductance_h, "DCSeriesDevice.inductance"));
    records.dc_series_devices.push_back(std::move(record));
  }
  return {};
}

// The three classes share one path and end up in one list, where only the recorded kind tells them
// apart.
CaseResult<void> map_dc_switches(const CgmesObjectStore& store, const DcTerminalIndex& index, CgmesFindings& findings,
                                 DcNetworkRecords& records) {
  struct SwitchClass {
    std::string_view class_name;
    DcSwitchKind kind;
  };
  // The table order is also the order of the records: plain switches first, then breakers, then
  // disconnectors.
  constexpr std::array<SwitchClass, 3> k_switch_classes{{{"DCSwitch", DcSwitchKind::switch_device},
                                                         {"DCBreaker", DcSwitchKind::breaker},
                                                         {"DCDisconnector", DcSwitchKind::disconnector}}};
  for (const SwitchClass& switch_class : k_switch_classes) {
    for (const std::size_t position : objects_of_class(store, switch_class.class_name)) {
      const std::string_view device = identity_at(store, position);
      CaseResult<std::optional<std::pair<DcTerminal, DcTerminal>>> terminals =
          two_dc_terminals(store, index, switch_class.class_name, device, findings);
      if (!terminals.ok()) return std::move(terminals).error();
      if (!terminals.value()) continue;
      // A stated `Switch.open` is final; the terminals' connection states are consulted only when
      // it is absent.
      CaseResult<std::optional<bool>> open = read_boolean(store, device, "Switch.open");
      if (!open.ok()) return std::move(open).error();
      if (!open.value()) {
        // Without a stated position the terminals decide: open unless every stated one is connected.
        const std::optional<bool> first = terminals.value()->first.connected;
        // Both states are copied out before the terminals are moved into the record further down.
        const std::optional<bool> second = terminals.value()->second.connected;
        if (first && second) {
          // With both stated, one disconnected end is enough to open the switch: connected true
          // and false give open = true, while true and true give open = false.
          open = std::optional<bool>{!(*first && *second)};
        } else if (first || second) {
          open = std::optional<bool>{!first.value_or(*second)};
        }
      }
      CaseResult<ComponentId> component = cgmes_component_id("dc_switch", device);
      if (!component.ok()) return std::move(component).error();
      CaseResult<OptionalComponentId> container = read_equipment_container(store, device);
      if (!container.ok()) return std::move(container).error();
      CaseResult<std::optional<double>> rated = rated_udc(store, device);
      if (!rated.ok()) return std::move(rated).error();
      DcSwitch record{std::move(component).value(),         std::move(container).value(),
                      std::move(terminals.value()->first), std::move(terminals.value()->second),
                      switch_class.kind,                    rated.value()};
      // Stays empty when neither the switch nor a terminal states anything, so a reader of the
      // record can tell unknown from closed.
      record.open = open.value();
      records.dc_switches.push_back(std::move(record));
    }
  }
  return {};
}

// CGMES states no DCNode voltage, which an IIDM DC node requires: a node takes the rated DC voltage
// of the DC line segments at it, else of those at the nodes that DC series devices and switches
// join it to, else of the other DC equipment and converters at it, when those agree on one positive
// value. One finding names the nodes so derived.
void derive_dc_node_voltages(DcNetworkRecords& records, CgmesFindings& findings) {
  // Maps a node's local id to its index in `dc_nodes`. Nodes that already have a voltage are left
  // out, so the lambdas below pass them over and they end with no candidate values and keep what
  // they have.
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t at = 0; at < records.dc_nodes.size(); ++at) {
    if (!records.dc_nodes[at].nominal_voltage_kv) position.emplace(records.dc_nodes[at].component.local_id(), at);
  }
  if (position.empty()) return;
  // Per node: the distinct rated voltages of its lines, and of its other equipment.
  std::vector<std::array<std::vector<double>, 2>> rated(records.dc_nodes.size());
  // Collects one candidate voltage for the node at a terminal, with kind 0 for lines and 1 for
  // other equipment. Terminals without a DC node and unset, nonpositive or nonfinite voltages add
  // nothing; the negated comparison also catches NaN.
  const auto note = [&](const DcTerminal& terminal, const std::optional<double>& kv, std::size_t kind) {
    if (!terminal.dc_node || !kv || !(*kv > 0.0) || !std::isfinite(*kv)) return;
    const auto found = position.find(std::string(terminal.dc_node->local_id()));
    if (found == position.end()) return;
    std::vector<double>& values = rated[found->second][kind];
    // Only distinct values are kept, by exact comparison, so the size of the list later tells
    // agreement from conflict: 320 and 320 leave one entry, 320 and 320.5 leave two.
    if (std::find(values.begin(), values.end(), *kv) == values.end()) values.push_back(*kv);
  };
  // A line votes at both of its ends, so one rated segment can settle two nodes.
  for (const DcLine& line : records.dc_lines) {
    note(line.dc_terminal1, line.rated_dc_voltage_kv, 0);
    note(line.dc_terminal2, line.rated_dc_voltage_kv, 0);
  }
  for (const DcGround& ground : records.dc_grounds) note(ground.dc_terminal, ground.rated_dc_voltage_kv, 1);
  for (const DcBusbar& busbar : records.dc_busbars) note(busbar.dc_terminal, busbar.rated_dc_voltage_kv, 1);
  // Works for the four lists below because their record types share the same three field names.
  const auto note_two = [&](const auto& list) {
    for (const auto& record : list) {
      note(record.dc_terminal1, record.rated_dc_voltage_kv, 1);
      note(record.dc_terminal2, record.rated_dc_voltage_kv, 1);
    }
  };
  note_two(records.dc_series_devices);
  note_two(records.dc_switches);
  // The converter lists must be filled by now, which is why `map_dc_network` maps converters
  // before calling this function.
  note_two(records.voltage_source_converters);
  note_two(records.line_commutated_converters);
  // Series devices and switches join nodes of one voltage: a node without a line of its own takes
  // the rated voltage of the lines at the nodes they join it to.
  UnionFind joined(static_cast<std::uint32_t>(records.dc_nodes.size()));
  // Joins the two end nodes of each device. Whether a switch is open is not considered, so nodes
  // on either side of an open switch still form one group.
  const auto join_ends = [&](const auto& list) {
    for (const auto& record : list) {
      if (!record.dc_terminal1.dc_node || !record.dc_terminal2.dc_node) continue;
      const auto first = position.find(std::string(record.dc_terminal1.dc_node->local_id()));
      const auto second = position.find(std::string(record.dc_terminal2.dc_node->local_id()));
      // An end at a node outside the map adds no link, so a node that already had a voltage does
      // not connect its neighbours to each other.
      if (first == position.end() || second == position.end()) continue;
      // The sets are numbered by position in `dc_nodes`, the same numbering as `rated`, so no
      // translation is needed later.
      joined.unite(static_cast<std::uint32_t>(first->second), static_cast<std::uint32_t>(second->second));
    }
  };
  join_ends(records.dc_series_devices);
  join_ends(records.dc_switches);
  // Indexed by the representative of a group; the entries at the other members stay empty. All
  // joins must be done before the first `find`, or values would be filed under a representative
  // that later changes.
  std::vector<std::vector<double>> group_lines(records.dc_nodes.size());
  // This pass has to finish before voltages are chosen, because a node's group value may come from
  // a member with a higher index.
  for (std::size_t at = 0; at < records.dc_nodes.size(); ++at) {
    std::vector<double>& values = group_lines[joined.find(static_cast<std::uint32_t>(at))];
    // Only line voltages are shared across a group. The ratings of other equipment count just at
    // the node where that equipment is connected.
    for (const double kv : rated[at][0]) {
      if (std::find(values.begin(), values.end(), kv) == values.end()) values.push_back(kv);
    }
  }
  std::size_t derived = 0;
  std::string sample;
  for (std::size_t at = 0; at < records.dc_nodes.size(); ++at) {
    const std::vector<double>& group = group_lines[joined.find(static_cast<std::uint32_t>(at))];
    // The first level that has any value decides, even when its values conflict. Take A, B and C
    // joined, with lines of 320 at A and 400 at C: A gets 320 and C gets 400, but B sees both and
    // gets none, even if a busbar at B is rated 320.
    const std::vector<double>& values = !rated[at][0].empty() ? rated[at][0] : !group.empty() ? group : rated[at][1];
    // None means nothing is known and two or more means a conflict; in both cases the node keeps
    // its voltage field as it was, without a finding.
    if (values.size() != 1) continue;
    DcNode& node = records.dc_nodes[at];
    node.nominal_voltage_kv = values.front();
    // The count covers all derived nodes but the text names only the first three. With five
    // derived nodes the message starts with 5, lists three and ends in an ellipsis.
    if (++derived <= 3) {
      sample += core::str_cat(derived == 1 ? "" : ", ", "`", node.component.local_id(), "` ",
                              cgmes_number_text(values.front()), " kV");
    }
  }
  // Without this return a read that derived nothing would still report an approximation.
  if (derived == 0) return;
  findings.add(k_read_cgmes_value_approximated,
               core::str_cat(derived, " DCNode(s) have no nominal voltage, which CGMES does not state; each took the "
                             "rated DC voltage of the DC line segments at it, else of those at the nodes its DC "
                             "series devices and switches join it to, else of the other DC equipment and converters "
                             "at it: ", sample, derived > 3 ? ", ..." : ""));
}

}  // namespace

// The position counts from 0 in sorted order and is not the sequence number: terminals numbered 1
// and 2 are found at 0 and 1. Unknown equipment and a position past the end both give an empty
// result.
std::optional<std::string_view> DcTerminalIndex::terminal_at(std::string_view equipment, std::size_t position) const {
  const auto found = terminals.find(equipment);
  if (found == terminals.end() || position >= found->second.size()) return std::nullopt;
  return found->second[position];
}

// Lets the line derivation insist on exactly two terminals, which `terminal_at` alone could not
// show.
std::size_t DcTerminalIndex::count(std::string_view equipment) const {
  const auto found = terminals.find(equipment);
  return found == terminals.end() ? 0 : found->second.size();
}

// On success the slot is always overwritten, and an absent property makes it empty. A caller with
// a fallback property must therefore test the slot before reading again.
CaseResult<void> DcNumberReader::operator()(std::optional<double>& slot, std::string_view property) const {
  KEL_ASSIGN_OR_RETURN(slot, read_number(store, identity, property));
  return {};
}

CaseResult<std::optional<std::uint32_t>> read_unsigned(const CgmesObjectStore& store, std::string_view identity,
                                                       std::string_view property) {
  // Goes through the number reader, so a malformed value fails here and only an absent one gives
  // an empty result.
  CaseResult<std::optional<double>> value = read_number(store, identity, property);
  if (!value.ok()) return std::move(value).error();
  if (!value.value()) return std::optional<std::uint32_t>{};
  // The merge check admitted whole numbers in range only; clamp anyway so no value is undefined.
  const double number = std::clamp(*value.value(), 0.0, 4'294'967'295.0);
  // The upper bound is the largest 32-bit unsigned value, which a double holds exactly, so the
  // cast stays in range. For example, -1 becomes 0 and 5000000000 becomes 4294967295.
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(number)};
}

CaseResult<OptionalComponentId> read_equipment_container(const CgmesObjectStore& store,
                                                                std::string_view identity) {
  const std::optional<std::string_view> container = read_reference(store, identity, "Equipment.EquipmentContainer");
  if (!container) return OptionalComponentId{};
  // The kind depends on the class of the referenced object, because equipment can lie in
  // containers of different classes. A fixed kind would give the id of the wrong sort of
  // component.
  CaseResult<ComponentId> id = cgmes_component_id(component_kind_of_class(class_of(store, *container)), *container);
  if (!id.ok()) return std::move(id).error();
  return OptionalComponentId{std::move(id).value()};
}

// Works in two passes: terminals are first collected by equipment over both classes, then each
// list is sorted and copied. The index holds views into the store, so the store must outlive it.
CaseResult<DcTerminalIndex> build_dc_terminal_index(const CgmesObjectStore& store) {
  struct Entry {
    std::optional<std::uint32_t> sequence;
    std::string_view terminal;
  };
  // Equipment in first-seen order, so that the index is filled the same way on every read.
  CgmesIdentityMap<std::vector<Entry>> entries;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 2> k_terminal_classes{{
      {"DCTerminal", "DCTerminal.DCConductingEquipment"},
      {"ACDCConverterDCTerminal", "ACDCConverterDCTerminal.DCConductingEquipment"},
  }};
  // Terminals of both classes go into the same list of their equipment, so a position can refer to
  // either class.
  for (const auto& [class_name, property] : k_terminal_classes) {
    for (const std::size_t position : objects_of_class(store, class_name)) {
      const std::string_view terminal = identity_at(store, position);
      const std::optional<std::string_view> equipment = read_reference(store, terminal, property);
      // A terminal that names no equipment cannot be found through the index and is left out
      // without a finding.
      if (!equipment) continue;
      // The number is read here only for sorting; `read_dc_terminal` reads it again for the
      // record.
      CaseResult<std::optional<std::uint32_t>> sequence = read_unsigned(store, terminal, "ACDCTerminal.sequenceNumber");
      if (!sequence.ok()) return std::move(sequence).error();
      entries[std::string{*equipment}].push_back(Entry{sequence.value(), terminal});
    }
  }
  DcTerminalIndex index;
  for (auto& [equipment, list] : entries) {
    // A stable sort keeps terminals with equal sequence numbers in collection order, which puts a
    // `DCTerminal` before an `ACDCConverterDCTerminal`.
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
      if (a.sequence && b.sequence) return *a.sequence < *b.sequence;
      // Numbered terminals come before unnumbered ones. With T3 unnumbered, T1 numbered 2 and T2
      // numbered 1, the order is T2, T1, T3.
      if (a.sequence || b.sequence) return a.sequence.has_value();
      // With no number on either side the identity text decides, so the result does not depend on
      // the order in which the objects were loaded.
      return a.terminal < b.terminal;
    });
    std::vector<std::string_view>& terminals = index.terminals[equipment];
    terminals.reserve(list.size());
    for (const Entry& entry : list) terminals.push_back(entry.terminal);
  }
  return index;
}

// An empty result has one meaning only, that the equipment has no terminal at this position. The
// callers rely on this to choose between a skip with a finding and a failure.
CaseResult<std::optional<DcTerminal>> read_dc_terminal(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                                       std::string_view equipment, std::size_t position) {
  const std::optional<std::string_view> terminal = index.terminal_at(equipment, position);
  if (!terminal) return std::optional<DcTerminal>{};
  DcTerminal record;
  CaseResult<ComponentId> component = cgmes_component_id("dc_terminal", *terminal);
  if (!component.ok()) return std::move(component).error();
  record.component = std::move(component).value();
  CaseResult<std::optional<std::uint32_t>> sequence = read_unsigned(store, *terminal, "ACDCTerminal.sequenceNumber");
  if (!sequence.ok()) return std::move(sequence).error();
  record.sequence_number = sequence.value();
  // A terminal may name a DC node, a topological node, both or neither, and none of these fails
  // here. Only terminals with a DC node take part in the node voltage derivation.
  CaseResult<OptionalComponentId> node = reference_component(store, *terminal, "DCBaseTerminal.DCNode", "dc_node");
  if (!node.ok()) return std::move(node).error();
  record.dc_node = std::move(node).value();
  CaseResult<OptionalComponentId> topological =
      reference_component(store, *terminal, "DCBaseTerminal.DCTopologicalNode", "dc_topological_node");
  if (!topological.ok()) return std::move(topological).error();
  record.dc_topological_node = std::move(topological).value();
  // Polarity is optional and stays unset when the terminal does not state it, but a stated value
  // that is not one of the three names fails the read.
  if (const std::optional<std::string_view> polarity =
          read_reference(store, *terminal, "ACDCConverterDCTerminal.polarity")) {
    const std::string_view value = cgmes_enumeration_value(*polarity);
    if (value == "positive") {
      record.polarity = DcPolarity::positive;
    } else if (value == "middle") {
      record.polarity = DcPolarity::middle;
    } else if (value == "negative") {
      record.polarity = DcPolarity::negative;
    } else {
      return cgmes_read_error(
          core::str_cat("ACDCConverterDCTerminal `", *terminal, "` has unknown polarity `", value, "`"));
    }
  }
  // Kept as an optional because `map_dc_switches` must tell a disconnected terminal from one that
  // states nothing.
  CaseResult<std::optional<bool>> connected = read_boolean(store, *terminal, "ACDCTerminal.connected");
  if (!connected.ok()) return std::move(connected).error();
  record.connected = connected.value();
  return std::optional<DcTerminal>{std::move(record)};
}

CaseResult<DcNetworkRecords> map_dc_network(const CgmesObjectStore& store, CgmesFindings& findings,
                                            CgmesRelease release) {
  // Built once and shared by the equipment steps, so that they all agree on which terminal is
  // first and which is second.
  CaseResult<DcTerminalIndex> index = build_dc_terminal_index(store);
  if (!index.ok()) return std::move(index).error();
  DcNetworkRecords records;
  // The steps up to the converters fill separate lists, and the voltage derivations in this file
  // read the store and not these records. The order here therefore sets the order of findings and
  // which failure is reported first.
  KEL_CGMES_TRY(map_converter_units(store, records));
  KEL_CGMES_TRY(map_dc_nodes(store, records));
  KEL_CGMES_TRY(map_grounds_and_busbars(store, index.value(), release, findings, records));
  KEL_CGMES_TRY(map_lines_and_series_devices(store, index.value(), release, findings, records));
  KEL_CGMES_TRY(map_dc_switches(store, index.value(), findings, records));
  KEL_CGMES_TRY(map_dc_converters(store, index.value(), findings, records.voltage_source_converters,
                                  records.line_commutated_converters));
  // Must run last: it reads the lines, the other equipment and the converters, and a list filled
  // after it would have no say in the node voltages.
  derive_dc_node_voltages(records, findings);
  return records;
}

// Finds the one rating that the converters directly contained in a unit agree on. The class label
// and equipment serve only the messages, so grounds and line segments share the search.
CaseResult<double> unit_rated_dc_voltage(const CgmesObjectStore& store, std::string_view class_label,
                                         std::string_view equipment, std::string_view unit) {
  std::vector<double> values;
  // Holds whatever names the unit as its equipment container, including grounds or switches; the
  // class test in the loop picks out the converters.
  const std::vector<std::string_view> contained = referrers(store, "Equipment.EquipmentContainer", unit);
  // Visiting the classes in turn lists voltage source values before line commutated ones in a
  // conflict message.
  for (const std::string_view converter_class : {std::string_view("VsConverter"), std::string_view("CsConverter")}) {
    for (const std::string_view converter : contained) {
      if (class_of(store, converter) != std::optional<std::string_view>(converter_class)) continue;
      CaseResult<std::optional<double>> rated = read_number(store, converter, "ACDCConverter.ratedUdc");
      if (!rated.ok()) return std::move(rated).error();
      // A converter without a rating does not block the others: one at 320 and one unstated still
      // give 320.
      if (!rated.value()) continue;
      const double value = *rated.value();
      // Written as a negated comparison so that NaN, for which every comparison is false, is
      // rejected too. One such converter fails the search even if another has a usable rating.
      if (!(value > 0.0)) {
        return cgmes_read_error(core::str_cat(no_rated_udc(class_label, equipment), "; converter `", converter,
                                              "` in DCConverterUnit `", unit,
                                              "` has nonpositive or nonfinite ACDCConverter.ratedUdc `",
                                              cgmes_number_text(value), "`"));
      }
      if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
    }
  }
  // Since duplicates were dropped, one entry means agreement: two converters at 320 return 320,
  // while 320 and 400 go on to the conflict error.
  if (values.size() == 1) return values.front();
  if (values.empty()) {
    return cgmes_read_error(core::str_cat(no_rated_udc(class_label, equipment), " and DCConverterUnit `", unit,
                                          "` has no explicit positive ACDCConverter.ratedUdc"));
  }
  // Lists the distinct values in the order found, for example "320, 400", so the reader can see
  // what disagrees.
  std::string list;
  for (const double value : values) {
    if (!list.empty()) list += ", ";
    list += cgmes_number_text(value);
  }
  return cgmes_read_error(core::str_cat(no_rated_udc(class_label, equipment), " and DCConverterUnit `", unit,
                                        "` has conflicting ACDCConverter.ratedUdc values: ", list));
}

CaseResult<double> derive_ground_rated_dc_voltage(const CgmesObjectStore& store, std::string_view ground,
                                                  CgmesFindings& findings) {
  // Only the direct container counts; there is no search further up the containment.
  const std::optional<std::string_view> unit = read_reference(store, ground, "Equipment.EquipmentContainer");
  if (!unit || class_of(store, *unit) != std::optional<std::string_view>("DCConverterUnit")) {
    return cgmes_read_error(core::str_cat(no_rated_udc("DCGround", ground), " and is not contained by a DCConverterUnit"));
  }
  // The error is passed on as it is, because its message already starts with the prefix that the
  // caller looks for.
  CaseResult<double> kv = unit_rated_dc_voltage(store, "DCGround", ground, *unit);
  if (!kv.ok()) return kv;
  // Recorded only after success, so a failed derivation leaves it to the caller to report the
  // ground.
  findings.add(k_read_cgmes_value_approximated,
               core::str_cat(no_rated_udc("DCGround", ground), "; derived ", cgmes_number_text(kv.value()),
                             " kV from the unique positive ACDCConverter.ratedUdc in DCConverterUnit `", *unit, "`"));
  return kv;
}

// Each end is followed from terminal to node to converter unit to rating, and the two ratings must
// be equal. One end alone is never enough, since the result would rest on an unconfirmed value.
CaseResult<double> derive_line_rated_dc_voltage(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                                std::string_view segment, CgmesFindings& findings) {
  // Stricter than `two_dc_terminals`, which accepts a third terminal: with three it would be
  // unclear which two are the ends. The check also guarantees that the lookups by side below find
  // a terminal.
  if (index.count(segment) != 2) {
    return cgmes_read_error(
        core::str_cat(no_rated_udc("DCLineSegment", segment), " and does not have exactly two DC terminals"));
  }
  // Keeps what was found on the way, not just the voltage, because the final messages name the
  // terminal, node and unit of each end.
  struct End {
    std::string_view terminal;
    std::string_view node;
    std::string_view unit;
    double kv = 0.0;
  };
  std::array<End, 2> ends;
  for (std::size_t side = 0; side < 2; ++side) {
    End& end = ends[side];
    end.terminal = *index.terminal_at(segment, side);
    std::string_view container_property = "DCNode.DCEquipmentContainer";
    std::optional<std::string_view> node = read_reference(store, end.terminal, "DCBaseTerminal.DCNode");
    // The DC node is preferred and the topological node is the fallback. The container property
    // has to change along with it, since the two classes state their container under different
    // names.
    if (!node) {
      node = read_reference(store, end.terminal, "DCBaseTerminal.DCTopologicalNode");
      container_property = "DCTopologicalNode.DCEquipmentContainer";
    }
    if (!node) {
      return cgmes_read_error(core::str_cat(no_rated_udc("DCLineSegment", segment), "; terminal `", end.terminal,
                                            "` has neither DCBaseTerminal.DCNode nor DCBaseTerminal.DCTopologicalNode"));
    }
    end.node = *node;
    // This reads the container from the store, so a unit that `map_dc_nodes` filled in for an
    // uncontained topological node is not seen here.
    const std::optional<std::string_view> unit = read_reference(store, end.node, container_property);
    if (!unit || class_of(store, *unit) != std::optional<std::string_view>("DCConverterUnit")) {
      return cgmes_read_error(core::str_cat(no_rated_udc("DCLineSegment", segment), "; endpoint node `", end.node,
                                            "` is not contained by a DCConverterUnit"));
    }
    end.unit = *unit;
    // When both ends lie in the same unit the search simply runs twice and gives the same value.
    CaseResult<double> kv = unit_rated_dc_voltage(store, "DCLineSegment", segment, end.unit);
    if (!kv.ok()) return kv;
    end.kv = kv.value();
  }
  if (ends[0].kv != ends[1].kv) {
    return cgmes_read_error(core::str_cat(no_rated_udc("DCLineSegment", segment), "; endpoint DCConverterUnit `",
                                          ends[0].unit, "` has ACDCConverter.ratedUdc ", cgmes_number_text(ends[0].kv),
                                          " kV but endpoint DCConverterUnit `", ends[1].unit, "` has ",
                                          cgmes_number_text(ends[1].kv), " kV"));
  }
  findings.add(k_read_cgmes_value_approximated,
               core::str_cat(no_rated_udc("DCLineSegment", segment), "; derived ", cgmes_number_text(ends[0].kv),
                             " kV because terminal `", ends[0].terminal, "` node `", ends[0].node,
                             "` belongs to DCConverterUnit `", ends[0].unit, "` and terminal `", ends[1].terminal,
                             "` node `", ends[1].node, "` belongs to DCConverterUnit `", ends[1].unit,
                             "`, and both units have the same unique positive ACDCConverter.ratedUdc"));
  // Either end would do, as both hold the same value at this point.
  return ends[0].kv;
}

}  // namespace kelvane::tx
