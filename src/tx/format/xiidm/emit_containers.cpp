// Substations and voltage levels of the XIIDM writer, with their node-breaker and bus-breaker topology.
#include "tx/format/xiidm/emit_elements.h"

#include <unordered_map>

#include "tx/indexed/union_find.h"

namespace kelvane::tx::xiidm_emit {

void Emitter::substations() {
  const DetailedConnectivity& hierarchy = index_.hierarchy();
  std::vector<const Substation*> list;
  for (const Substation& substation : hierarchy.substations) {
    if (filter_.accepts(substation.component)) list.push_back(&substation);
  }
  bool orphan = false;
  for (const VoltageLevel& level : hierarchy.voltage_levels) {
    orphan = orphan || (!level.substation && filter_.accepts(level.component));
  }
  static const Substation generated{std::move(core::new_component_id("substation", "kelvane-substation")).value(), {}, {}, {}};
  if (orphan && std::none_of(list.begin(), list.end(),
                             [](const Substation* s) { return s->component == generated.component; })) {
    list.push_back(&generated);
    record_finding(state_.notes, xiidm_entry(EmitSlot::value_defaulted),
                   "voltage levels without a substation were placed in `kelvane-substation`");
  }
  for (const Substation* substation : list) write_substation(*substation);
}

void Emitter::write_substation(const Substation& substation) {
  const ComponentMetadata* metadata = index_.metadata_of(substation.component);
  std::string tag = begin_identified_tag("  <iidm:substation", substation.component.local_id(), metadata, state_);
  if (substation.country) put_text(tag, "country", *substation.country, state_);
  if (substation.operator_name) put_text(tag, "tso", *substation.operator_name, state_);
  if (!substation.geographical_tags.empty()) {
    std::string joined;
    for (const std::string& tagged : substation.geographical_tags) {
      if (!joined.empty()) joined += ',';
      joined += tagged;
    }
    put_text(tag, "geographicalTags", joined, state_);
  }
  tag += ">\n";
  out_ += tag;
  write_aliases_and_properties(metadata, 6, state_);
  if (const auto* levels = index_.voltage_levels_of(substation.component)) {
    for (const VoltageLevel* level : *levels) {
      if (filter_.accepts(level->component)) write_voltage_level(*level);
    }
  }
  if (const auto* transformers = index_.transformers_of(substation.component)) {
    for (const Branch* branch : *transformers) write_two_winding_transformer(*branch);
  }
  if (const auto* transformers = index_.transformers_3w_of(substation.component)) {
    for (const Transformer3W* transformer : *transformers) write_three_winding_transformer(*transformer);
  }
  out_ += "  </iidm:substation>\n";
}

void Emitter::write_voltage_level(const VoltageLevel& level) {
  const ComponentMetadata* metadata = index_.metadata_of(level.component);
  std::string tag = begin_identified_tag("    <iidm:voltageLevel", level.component.local_id(), metadata, state_);
  put_required_number(tag, "nominalV", level.nominal_kv, level.component.local_id(), state_);
  tag += level.topology_kind == TopologyKind::bus_breaker ? " topologyKind=\"BUS_BREAKER\"" : " topologyKind=\"NODE_BREAKER\"";
  if (level.low_voltage_limit_kv) put_optional_number(tag, "lowVoltageLimit", *level.low_voltage_limit_kv, state_);
  if (level.high_voltage_limit_kv) put_optional_number(tag, "highVoltageLimit", *level.high_voltage_limit_kv, state_);
  tag += ">\n";
  out_ += tag;
  write_aliases_and_properties(metadata, 6, state_);
  const XiidmLevelContents& contents = index_.contents_of(level.component);
  if (level.topology_kind == TopologyKind::node_breaker) {
    node_breaker_topology(level.component, contents);
  } else {
    bus_breaker_topology(contents);
  }
  std::size_t refused = 0;
  std::span<const Load* const> loads = contents.loads;
  while (const Load* load = next_container_load(filter_, index_, loads, &refused)) write_load(*load);
  if (refused > 0) w_.records_dropped["load"] += refused;
  refused = 0;
  std::span<const Generator* const> generators = contents.generators;
  while (const Generator* generator = next_container_generator(filter_, index_, generators, &refused)) {
    write_generator(*generator, level);
  }
  if (refused > 0) w_.records_dropped["generator"] += refused;
  for (const Storage* unit : contents.storage) write_battery(*unit);
  for (const Shunt* shunt : contents.shunts) write_shunt(*shunt, level);
  for (const StaticVarCompensator* svc : contents.static_var_compensators) write_static_var_compensator(*svc);
  for (const auto& [link, side] : contents.hvdc_sides) write_converter_station(*link, side, level);
  for (const VoltageSourceConverter* converter : contents.voltage_source_converters) write_dc_converter(*converter);
  for (const LineCommutatedConverter* converter : contents.line_commutated_converters) write_dc_converter(*converter);
  for (const BoundaryLine* line : contents.boundary_lines) write_boundary_line(*line);
  out_ += "    </iidm:voltageLevel>\n";
}

void Emitter::node_breaker_topology(const ComponentId& level, const XiidmLevelContents& contents) {
  out_ += "      <iidm:nodeBreakerTopology>\n";
  for (const BusbarSection* section : contents.busbar_sections) {
    if (!filter_.accepts(section->component)) continue;
    const std::optional<std::int64_t> node = index_.node_number_of(section->node);
    if (!node) {
      ++w_.records_dropped["busbar section without a node number"];
      continue;
    }
    const ComponentMetadata* metadata = index_.metadata_of(section->component);
    std::string tag =
        begin_identified_tag("        <iidm:busbarSection", index_.written_id(section->component), metadata, state_);
    tag += core::str_cat(" node=\"", *node, "\"");
    if (end_start_tag(tag, metadata, false)) close(8, "busbarSection");
  }
  for (const TopologySwitch* sw : contents.switches) {
    if (!filter_.accepts(sw->component)) continue;
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> second;
    if (sw->endpoint1.kind == TopologyEndpointKind::node) first = index_.node_number_of(sw->endpoint1.component);
    if (sw->endpoint2.kind == TopologyEndpointKind::node) second = index_.node_number_of(sw->endpoint2.component);
    if (!first || !second) {
      ++w_.records_dropped["switch whose ends are not numbered nodes of a node-breaker voltage level"];
      continue;
    }
    if (*first == *second) {
      w_.drop_self_switch(index_.written_id(sw->component));
      continue;
    }
    write_switch(*sw, core::str_cat(" node1=\"", *first, "\" node2=\"", *second, "\""));
  }
  for (const InternalConnection* connection : contents.internal_connections) {
    const std::optional<std::int64_t> first = index_.node_number_of(connection->node1);
    const std::optional<std::int64_t> second = index_.node_number_of(connection->node2);
    if (!first || !second) {
      ++w_.records_dropped["internal connection with an unnumbered node"];
      continue;
    }
    out_ += core::str_cat("        <iidm:internalConnection node1=\"", *first, "\" node2=\"", *second, "\"/>\n");
  }
  if (const auto* added = index_.added_connections(level)) {
    for (const auto& [first, second] : *added) {
      out_ += core::str_cat("        <iidm:internalConnection node1=\"", first, "\" node2=\"", second, "\"/>\n");
    }
  }
  write_calculated_buses(level, contents);
  out_ += "      </iidm:nodeBreakerTopology>\n";
}

// IIDM's bus view joins every node that closed switches and internal connections join, where a
// source's topological nodes may keep the two sides of a closed retained switch apart: the records
// of one group of joined nodes are written as one bus, with the first voltage they state. The other
// way round, a record may list nodes that no closed switch joins (topological nodes solved for
// other switch positions than the ones stated): each group of joined nodes it lists that holds a
// busbar section is written as a bus of its own with the record's voltage (the first group when
// none holds one), and the other groups are listed by no bus, so that the bus view forms them from
// what stands in them, as IIDM readers do. A node that nothing reaches (no switch, internal
// connection or busbar section; a disconnected terminal's node) stays with the record's first
// written group, as a reader takes such a node for a terminal disconnected from that bus.
void Emitter::write_calculated_buses(const ComponentId& level, const XiidmLevelContents& contents) {
  if (contents.calculated_buses.empty()) return;
  // The node pairs that closed switches and connections join, and every node the written
  // topology reaches (open switches too), as node_breaker_topology writes them.
  std::vector<std::pair<std::int64_t, std::int64_t>> joins;
  std::vector<std::int64_t> reached;
  for (const BusbarSection* section : contents.busbar_sections) {
    if (!filter_.accepts(section->component)) continue;
    if (const auto node = index_.node_number_of(section->node)) reached.push_back(*node);
  }
  for (const TopologySwitch* sw : contents.switches) {
    if (!filter_.accepts(sw->component)) continue;
    if (sw->endpoint1.kind != TopologyEndpointKind::node || sw->endpoint2.kind != TopologyEndpointKind::node) continue;
    const auto first = index_.node_number_of(sw->endpoint1.component);
    const auto second = index_.node_number_of(sw->endpoint2.component);
    if (!first || !second || *first == *second) continue;
    reached.push_back(*first);
    reached.push_back(*second);
    if (!sw->open) joins.emplace_back(*first, *second);
  }
  for (const InternalConnection* connection : contents.internal_connections) {
    const auto first = index_.node_number_of(connection->node1);
    const auto second = index_.node_number_of(connection->node2);
    if (first && second) joins.emplace_back(*first, *second);
  }
  if (const auto* added = index_.added_connections(level)) joins.insert(joins.end(), added->begin(), added->end());
  for (const auto& [first, second] : joins) {
    reached.push_back(first);
    reached.push_back(second);
  }
  std::sort(reached.begin(), reached.end());
  reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
  // A level's topology holds only the nodes its switches, connections and terminals use: a node
  // of a record that none of them uses (a ConnectivityNode nothing stands at) is no node of the
  // written level, and a record of such nodes alone is no bus of it.
  const std::vector<std::int64_t>* at_terminals = index_.terminal_node_numbers(level);
  const auto held = [&](std::int64_t number) {
    return std::binary_search(reached.begin(), reached.end(), number) ||
           (at_terminals != nullptr && std::binary_search(at_terminals->begin(), at_terminals->end(), number));
  };
  std::vector<std::vector<std::int64_t>> numbers_of(contents.calculated_buses.size());
  std::vector<bool> unheld_only(contents.calculated_buses.size(), false);
  std::vector<std::int64_t> all = reached;
  for (std::size_t at = 0; at < contents.calculated_buses.size(); ++at) {
    std::vector<std::int64_t>& numbers = numbers_of[at];
    for (const ComponentId& node : contents.calculated_buses[at]->nodes) {
      if (auto number = index_.node_number_of(node)) {
        if (held(*number)) {
          numbers.push_back(*number);
        } else {
          if (w_.unheld_bus_nodes++ == 0) w_.first_unheld_bus_node = node.local_id();
          unheld_only[at] = true;
        }
      }
      if (const auto* added = index_.added_nodes(node)) numbers.insert(numbers.end(), added->begin(), added->end());
    }
    if (!numbers.empty()) unheld_only[at] = false;
    if (unheld_only[at]) ++w_.unheld_calculated_buses;
    all.insert(all.end(), numbers.begin(), numbers.end());
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  const auto position = [&](std::int64_t number) {
    return static_cast<std::uint32_t>(std::lower_bound(all.begin(), all.end(), number) - all.begin());
  };
  UnionFind sets(static_cast<std::uint32_t>(all.size()));
  for (const auto& [first, second] : joins) sets.unite(position(first), position(second));
  std::vector<bool> is_reached(all.size(), false);
  for (const std::int64_t number : reached) is_reached[position(number)] = true;
  std::vector<bool> holds_busbar(all.size(), false);
  for (const BusbarSection* section : contents.busbar_sections) {
    if (!filter_.accepts(section->component)) continue;
    if (const auto node = index_.node_number_of(section->node)) holds_busbar[sets.find(position(*node))] = true;
  }

  // The written buses in the order of their first record; a record without nodes stands alone.
  struct Written {
    std::vector<std::int64_t> numbers;
    const CalculatedBus* voltage = nullptr;
  };
  std::vector<Written> written;
  std::unordered_map<std::uint32_t, std::size_t> written_of_root;
  std::vector<std::uint32_t> roots;   // the groups one record lists, in the order first listed
  std::vector<std::uint32_t> stated;  // those written for it
  for (std::size_t at = 0; at < contents.calculated_buses.size(); ++at) {
    const CalculatedBus* bus = contents.calculated_buses[at];
    const std::vector<std::int64_t>& numbers = numbers_of[at];
    const bool states_voltage = bus->voltage_kv || bus->angle_degrees;
    if (unheld_only[at]) continue;
    if (numbers.empty()) {
      written.emplace_back();
      if (states_voltage) written.back().voltage = bus;
      continue;
    }
    roots.clear();
    for (const std::int64_t number : numbers) {
      if (!is_reached[position(number)]) continue;
      const std::uint32_t root = sets.find(position(number));
      if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
    if (roots.empty()) roots.push_back(sets.find(position(numbers.front())));
    // A record split by open switches: the groups that hold a busbar section are buses of their
    // own; the others are left for the bus view to form (or not) from what stands in them.
    stated.clear();
    if (roots.size() > 1) {
      ++w_.calculated_buses_split;
      for (const std::uint32_t root : roots) {
        if (holds_busbar[root]) stated.push_back(root);
      }
    }
    if (stated.empty()) stated.push_back(roots.front());
    const std::size_t before = written.size();
    bool joined = false;
    for (const std::int64_t number : numbers) {
      const std::uint32_t root = is_reached[position(number)] ? sets.find(position(number)) : stated.front();
      if (std::find(stated.begin(), stated.end(), root) == stated.end()) continue;
      const auto [found, added] = written_of_root.try_emplace(root, written.size());
      if (added) written.emplace_back();
      joined = joined || found->second < before;
      Written& target = written[found->second];
      target.numbers.push_back(number);
      if (target.voltage == nullptr && states_voltage) target.voltage = bus;
    }
    if (joined) ++w_.calculated_buses_joined;
  }
  for (Written& bus : written) {
    std::sort(bus.numbers.begin(), bus.numbers.end());
    bus.numbers.erase(std::unique(bus.numbers.begin(), bus.numbers.end()), bus.numbers.end());
    std::string tag = begin_tag("        <iidm:bus nodes=\"");
    for (std::size_t i = 0; i < bus.numbers.size(); ++i) {
      if (i > 0) tag += ',';
      append_int(tag, bus.numbers[i]);
    }
    tag += '"';
    if (bus.voltage != nullptr && bus.voltage->voltage_kv) put_optional_number(tag, "v", *bus.voltage->voltage_kv, state_);
    if (bus.voltage != nullptr && bus.voltage->angle_degrees) {
      put_optional_number(tag, "angle", *bus.voltage->angle_degrees, state_);
    }
    tag += " />\n";
    out_ += tag;
  }
}

void Emitter::bus_breaker_topology(const XiidmLevelContents& contents) {
  out_ += "      <iidm:busBreakerTopology>\n";
  for (const BusBreakerBus* bus : contents.bus_breaker_buses) {
    if (!filter_.accepts(bus->component)) continue;
    const ComponentMetadata* metadata = index_.metadata_of(bus->component);
    std::string tag = begin_tag("        <iidm:bus");
    put_text(tag, "id", index_.written_id(bus->component), state_);
    const Bus* balanced = w_.balanced_bus_names && bus->calculated_bus ? index_.bus(*bus->calculated_bus) : nullptr;
    tag += balanced != nullptr ? identifiable_attributes_or_name(metadata, balanced->name, state_)
                               : identifiable_attributes(metadata, state_);
    if (bus->voltage_kv) put_optional_number(tag, "v", *bus->voltage_kv, state_);
    if (bus->angle_degrees) put_optional_number(tag, "angle", *bus->angle_degrees, state_);
    if (end_start_tag(tag, metadata, false)) close(8, "bus");
  }
  for (const TopologySwitch* sw : contents.switches) {
    if (!filter_.accepts(sw->component)) continue;
    if (sw->endpoint1.kind != TopologyEndpointKind::bus || sw->endpoint2.kind != TopologyEndpointKind::bus) {
      ++w_.records_dropped["switch whose ends are not buses of a bus-breaker voltage level"];
      continue;
    }
    if (sw->endpoint1.component == sw->endpoint2.component) {
      w_.drop_self_switch(index_.written_id(sw->component));
      continue;
    }
    std::string ends;
    put_text(ends, "bus1", index_.written_id(sw->endpoint1.component), state_);
    put_text(ends, "bus2", index_.written_id(sw->endpoint2.component), state_);
    write_switch(*sw, ends);
  }
  out_ += "      </iidm:busBreakerTopology>\n";
}

void Emitter::write_switch(const TopologySwitch& sw, const std::string& ends) {
  const ComponentMetadata* metadata = index_.metadata_of(sw.component);
  std::string tag = begin_identified_tag("        <iidm:switch", index_.written_id(sw.component), metadata, state_);
  tag += core::str_cat(" kind=\"", switch_kind_text(sw.kind), "\" open=\"", sw.open, "\" retained=\"", sw.retained, "\"");
  tag += ends;
  if (end_start_tag(tag, metadata, false)) close(8, "switch");
}

}  // namespace kelvane::tx::xiidm_emit
