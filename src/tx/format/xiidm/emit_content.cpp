// The element emitters of the XIIDM writer.
#include "tx/format/xiidm/emit_content.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/egret/lookups.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/xiidm/attributes.h"
#include "tx/format/xiidm/emit_checks.h"
#include "tx/format/xiidm/id_lists.h"
#include "tx/format/xiidm/node_numbering.h"

namespace kelvane::tx {
namespace {

constexpr double k_machine_epsilon = 2.220446049250313e-16;

const core::DiagnosticInfo& xiidm_entry(EmitSlot slot) { return emit_entry(EmitFamily::xiidm, slot); }

std::optional<ComponentId> identity_of(std::string_view type, const std::optional<std::string>& uid) {
  if (!uid) return std::nullopt;
  auto id = core::new_component_id(std::string(type), *uid);
  if (!id.ok()) return std::nullopt;
  return std::move(id).value();
}

bool nonzero(double value) { return !(value == 0.0); }  // a NaN counts as not zero

std::string_view energy_source_text(EnergySource source) {
  switch (source) {
    case EnergySource::hydro: return "HYDRO";
    case EnergySource::nuclear: return "NUCLEAR";
    case EnergySource::wind: return "WIND";
    case EnergySource::thermal: return "THERMAL";
    case EnergySource::solar: return "SOLAR";
    case EnergySource::other: return "OTHER";
  }
  return "OTHER";
}

std::string_view switch_kind_text(TopologySwitchKind kind) {
  switch (kind) {
    case TopologySwitchKind::breaker: return "BREAKER";
    case TopologySwitchKind::disconnector: return "DISCONNECTOR";
    case TopologySwitchKind::load_break_switch: return "LOAD_BREAK_SWITCH";
  }
  return "BREAKER";
}

std::string_view control_mode_text(TransformerControlMode mode) {
  switch (mode) {
    case TransformerControlMode::fixed: return "fixed tap control";
    case TransformerControlMode::voltage: return "voltage control";
    case TransformerControlMode::reactive_flow: return "reactive power flow control";
    case TransformerControlMode::active_flow: return "active power flow control";
    case TransformerControlMode::dc_line_quantity: return "DC line quantity control";
    case TransformerControlMode::asymmetric_active_flow: return "asymmetric active power flow control";
  }
  return "fixed tap control";
}

void append_int(std::string& out, std::int64_t value) { out += std::to_string(value); }

}  // namespace

bool XiidmElementFilter::accepts(const ComponentId& id) const {
  if (members == nullptr) return true;
  return members->contains(component_key(id)) == inside;
}

bool component_id_matches(const XiidmElementFilter& filter, std::string_view type, const std::optional<std::string>& local) {
  const std::optional<ComponentId> id = identity_of(type, local);
  return id && filter.accepts(*id);
}

namespace {

// One lazy step of a container selection: records with a uid forming an identity the filter
// accepts and that `excluded` does not hold.
template <class Record, class Excluded>
const Record* next_in_container(const XiidmElementFilter& filter, std::string_view type,
                                std::span<const Record* const>& remaining, std::size_t* refused, Excluded excluded) {
  while (!remaining.empty()) {
    const Record* record = remaining.front();
    remaining = remaining.subspan(1);
    if (!record->uid) continue;
    const std::optional<ComponentId> id = identity_of(type, record->uid);
    if (!id) {
      if (refused != nullptr) ++*refused;
      continue;
    }
    if (filter.accepts(*id) && !excluded(*id)) return record;
  }
  return nullptr;
}

}  // namespace

const Load* next_container_load(const XiidmElementFilter& filter, const XiidmEmissionIndex& index,
                                std::span<const Load* const>& remaining, std::size_t* refused) {
  return next_in_container(filter, "load", remaining, refused,
                           [&](const ComponentId& id) { return index.boundary_line_load(id); });
}

const Generator* next_container_generator(const XiidmElementFilter& filter, const XiidmEmissionIndex& index,
                                          std::span<const Generator* const>& remaining, std::size_t* refused) {
  return next_in_container(filter, "generator", remaining, refused,
                           [&](const ComponentId& id) { return index.boundary_line_generator(id); });
}

namespace {

// One document's emitters over the shared writer state.
class Emitter {
 public:
  Emitter(XiidmContentWriter& writer, const XiidmElementFilter& filter)
      : w_(writer), index_(writer.index), state_(writer.state), out_(writer.state.out), filter_(filter) {}

  void content() {
    dc_detail_network();
    substations();
    lines();
    tie_lines();
    uncontained_three_winding_transformers();
    hvdc_lines();
    areas();
    unplaced_converters();
  }

  // Converters without an AC terminal have no voltage level to be written in.
  void unplaced_converters() {
    const DetailedConnectivity& hierarchy = index_.hierarchy();
    const auto count = [&](const auto& converters) {
      for (const auto& converter : converters) {
        if (filter_.accepts(converter.component) && index_.terminal_of(converter.component, 1) == nullptr) {
          ++w_.records_dropped["DC converter without an AC terminal"];
        }
      }
    };
    count(hierarchy.voltage_source_converters);
    count(hierarchy.line_commutated_converters);
  }

  // ---- terminal helpers ----

  std::string connection(const ComponentId& equipment, std::uint8_t number, bool numbered, bool level_id = true) {
    std::string text;
    const Terminal* terminal = index_.terminal_of(equipment, number);
    if (terminal == nullptr) return text;
    const std::string suffix = numbered ? std::string(1, static_cast<char>('0' + number % 10)) : std::string();
    std::string flows;
    if (terminal->active_power_mw) put_optional_number(flows, core::str_cat("p", suffix), *terminal->active_power_mw, state_);
    if (terminal->reactive_power_mvar) {
      put_optional_number(flows, core::str_cat("q", suffix), *terminal->reactive_power_mvar, state_);
    }
    std::optional<std::int64_t> node;
    if (terminal->node) node = index_.terminal_node_number(*terminal);
    if (node) {
      text += core::str_cat(" node", suffix, "=\"", *node, "\"");
    } else {
      const ComponentId* at = terminal->connected && terminal->bus ? &*terminal->bus : nullptr;
      const ComponentId* connectable = terminal->connectable_bus ? &*terminal->connectable_bus : at;
      if (at != nullptr) put_text(text, core::str_cat("bus", suffix), index_.written_id(*at), state_);
      if (connectable != nullptr) {
        put_text(text, core::str_cat("connectableBus", suffix), index_.written_id(*connectable), state_);
      }
    }
    if (numbered && level_id) {
      put_text(text, core::str_cat("voltageLevelId", suffix), terminal->voltage_level.local_id(), state_);
    }
    text += flows;
    return text;
  }

  // Counts `in_service` false where every written terminal of the element is connected.
  void note_service(const ComponentId& id, bool in_service, std::uint8_t sides) {
    if (in_service) return;
    bool any_written = false;
    for (std::uint8_t side = 1; side <= sides; ++side) {
      const Terminal* terminal = index_.terminal_of(id, side);
      if (terminal == nullptr) continue;
      any_written = true;
      if (!terminal->connected) return;
    }
    if (any_written || sides > 0) ++w_.fields_dropped["out-of-service state of elements whose terminals are connected"];
  }

  void put_unless_omitted(std::string& tag, const ComponentId& id, OmittedFieldKind kind, std::string_view name,
                          double value, bool required) {
    if (index_.is_field_omitted(id, kind)) return;
    if (required) {
      put_required_number(tag, name, value, id.local_id(), state_);
    } else {
      put_optional_number(tag, name, value, state_);
    }
  }

  void terminal_reference(std::string_view name, const TerminalReference& reference, int blanks = 8) {
    indent(out_, blanks);
    out_ += "<iidm:";
    out_ += name;
    put_text(out_, "id", index_.written_id(reference.equipment), state_);
    switch (reference.terminal) {
      case 1: break;
      case 2: out_ += " side=\"TWO\""; break;
      case 3: out_ += " side=\"THREE\""; break;
      default: out_ += core::str_cat(" side=\"", static_cast<int>(reference.terminal), "\"");
    }
    out_ += "/>\n";
  }

  // Ends a start tag: "/>" without child lines, else ">" with the alias and property lines (the
  // caller then writes its children and `close`). Returns whether the element stays open.
  bool end_start_tag(std::string& tag, const ComponentMetadata* metadata, bool own_children) {
    const bool open = own_children || has_child_lines(metadata);
    tag += open ? ">\n" : "/>\n";
    out_ += tag;
    if (open) write_aliases_and_properties(metadata, 6, state_);
    return open;
  }

  void close(int blanks, std::string_view name) {
    indent(out_, blanks);
    out_ += "</iidm:";
    out_ += name;
    out_ += ">\n";
  }

  // ---- DC detail ----

  void dc_node_reference(std::string& tag, std::string_view name, const DcTerminal& terminal) {
    put_text(tag, name, terminal.dc_node ? std::string_view{terminal.dc_node->local_id()} : std::string_view{}, state_);
  }

  static void put_flag(std::string& tag, std::string_view name, bool value) {
    tag += core::str_cat(" ", name, "=\"", value, "\"");
  }

  static void put_present(std::string& tag, std::string_view name, const std::optional<double>& value, XiidmEmitState& state) {
    if (value) put_optional_number(tag, name, *value, state);
  }

  // Ends a network-level DC element: "/>" without alias and property lines, else the lines and the
  // end tag.
  void end_dc_element(std::string& tag, const ComponentMetadata* metadata, std::string_view name) {
    if (end_start_tag(tag, metadata, false)) close(2, name);
  }

  // DC nodes, switches, grounds and lines, each family whole before the next.
  void dc_detail_network() {
    const DetailedConnectivity& hierarchy = index_.hierarchy();
    for (const DcNode& node : hierarchy.dc_nodes) {
      if (!filter_.accepts(node.component)) continue;
      const ComponentMetadata* metadata = index_.metadata_of(node.component);
      std::string tag = "  <iidm:dcNode";
      put_text(tag, "id", node.component.local_id(), state_);
      tag += identifiable_attributes(metadata, state_);
      put_required_number(tag, "nominalV", node.nominal_voltage_kv.value_or(0), node.component.local_id(), state_);
      put_present(tag, "v", node.voltage_kv, state_);
      end_dc_element(tag, metadata, "dcNode");
    }
    for (const DcSwitch& dc_switch : hierarchy.dc_switches) {
      if (!filter_.accepts(dc_switch.component)) continue;
      const std::string& id = dc_switch.component.local_id();
      const ComponentMetadata* metadata = index_.metadata_of(dc_switch.component);
      std::string tag = "  <iidm:dcSwitch";
      put_text(tag, "id", id, state_);
      tag += identifiable_attributes(metadata, state_);
      dc_node_reference(tag, "dcNode1", dc_switch.dc_terminal1);
      dc_node_reference(tag, "dcNode2", dc_switch.dc_terminal2);
      tag += dc_switch.kind == DcSwitchKind::disconnector ? " kind=\"DISCONNECTOR\"" : " kind=\"BREAKER\"";
      put_flag(tag, "open", dc_switch.open.value_or(false));
      put_required_number(tag, "r", dc_switch.resistance_ohm.value_or(0), id, state_);
      end_dc_element(tag, metadata, "dcSwitch");
    }
    for (const DcGround& ground : hierarchy.dc_grounds) {
      if (!filter_.accepts(ground.component)) continue;
      const std::string& id = ground.component.local_id();
      const ComponentMetadata* metadata = index_.metadata_of(ground.component);
      std::string tag = "  <iidm:dcGround";
      put_text(tag, "id", id, state_);
      tag += identifiable_attributes(metadata, state_);
      dc_node_reference(tag, "dcNode", ground.dc_terminal);
      put_required_number(tag, "r", ground.resistance_ohm.value_or(0), id, state_);
      put_flag(tag, "connected", ground.dc_terminal.connected.value_or(false));
      put_present(tag, "dcP", ground.dc_terminal.active_power_mw, state_);
      put_present(tag, "dcI", ground.dc_terminal.current_a, state_);
      end_dc_element(tag, metadata, "dcGround");
    }
    for (const DcLine& line : hierarchy.dc_lines) {
      if (!filter_.accepts(line.component)) continue;
      const std::string& id = line.component.local_id();
      const ComponentMetadata* metadata = index_.metadata_of(line.component);
      std::string tag = "  <iidm:dcLine";
      put_text(tag, "id", id, state_);
      tag += identifiable_attributes(metadata, state_);
      dc_node_reference(tag, "dcNode1", line.dc_terminal1);
      dc_node_reference(tag, "dcNode2", line.dc_terminal2);
      put_required_number(tag, "r", line.resistance_ohm.value_or(0), id, state_);
      put_flag(tag, "connected1", line.dc_terminal1.connected.value_or(false));
      put_flag(tag, "connected2", line.dc_terminal2.connected.value_or(false));
      put_present(tag, "dcP1", line.dc_terminal1.active_power_mw, state_);
      put_present(tag, "dcI1", line.dc_terminal1.current_a, state_);
      put_present(tag, "dcP2", line.dc_terminal2.active_power_mw, state_);
      put_present(tag, "dcI2", line.dc_terminal2.current_a, state_);
      end_dc_element(tag, metadata, "dcLine");
    }
  }

  static std::string_view converter_control_text(ConverterControlMode mode) {
    switch (mode) {
      case ConverterControlMode::dc_voltage: return "V_DC";
      case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_curve: return "P_PCC_DROOP";
      default: return "P_PCC";  // the other modes are refused before any text
    }
  }

  // The converter's AC terminals (no voltage level id) and the values of its DC terminals.
  std::string converter_terminals(const ComponentId& id, const DcTerminal& first, const DcTerminal& second) {
    std::string text = connection(id, 1, true, false);
    text += connection(id, 2, true, false);
    put_present(text, "dcP1", first.active_power_mw, state_);
    put_present(text, "dcI1", first.current_a, state_);
    put_present(text, "dcP2", second.active_power_mw, state_);
    put_present(text, "dcI2", second.current_a, state_);
    return text;
  }

  void pcc_terminal(const ComponentId& owner, const TerminalReference& reference) {
    std::string line = "        <iidm:pccTerminal";
    put_text(line, "id", index_.written_id(reference.equipment), state_);
    if (reference.equipment == owner) {
      line += reference.terminal == 2 ? " number=\"TWO\"" : " number=\"ONE\"";
    } else {
      line += reference.terminal == 2 ? " side=\"TWO\"" : reference.terminal == 3 ? " side=\"THREE\"" : " side=\"ONE\"";
    }
    out_ += line + "/>\n";
  }

  void droop_curve(const std::optional<DroopCurve>& curve, const std::string& id) {
    if (!curve) return;
    out_ += "        <iidm:droopCurve>\n";
    for (const DroopCurveSegment& segment : curve->segments) {
      std::string line = "          <iidm:segment";
      put_required_number(line, "minV", segment.minimum_voltage_kv, id, state_);
      put_required_number(line, "maxV", segment.maximum_voltage_kv, id, state_);
      put_required_number(line, "k", segment.k, id, state_);
      out_ += line + "/>\n";
    }
    out_ += "        </iidm:droopCurve>\n";
  }

  template <class Converter>
  void write_dc_converter(const Converter& converter) {
    constexpr bool vsc = std::is_same_v<Converter, VoltageSourceConverter>;
    constexpr std::string_view element = vsc ? "voltageSourceConverter" : "lineCommutatedConverter";
    if (!filter_.accepts(converter.component)) return;
    const ComponentId& component = converter.component;
    const std::string& id = component.local_id();
    const ComponentMetadata* metadata = index_.metadata_of(component);
    note_converter_active_power_limits(id, converter.minimum_active_power_mw.has_value(),
                                       converter.maximum_active_power_mw.has_value(), state_.notes);
    std::string tag = core::str_cat("      <iidm:", element);
    put_text(tag, "id", id, state_);
    tag += identifiable_attributes(metadata, state_);
    dc_node_reference(tag, "dcNode1", converter.dc_terminal1);
    put_flag(tag, "dcConnected1", converter.dc_terminal1.connected.value_or(false));
    dc_node_reference(tag, "dcNode2", converter.dc_terminal2);
    put_flag(tag, "dcConnected2", converter.dc_terminal2.connected.value_or(false));
    put_required_number(tag, "idleLoss", converter.idle_loss_mw.value_or(0), id, state_);
    put_required_number(tag, "switchingLoss", converter.switching_loss_mw_per_ampere.value_or(0), id, state_);
    put_required_number(tag, "resistiveLoss", converter.resistive_loss_ohm.value_or(0), id, state_);
    tag += core::str_cat(" controlMode=\"",
                         converter_control_text(converter.control_mode.value_or(ConverterControlMode::active_power_at_pcc)),
                         "\"");
    put_present(tag, "targetP", converter.target_active_power_mw, state_);
    put_present(tag, "targetVdc", converter.target_dc_voltage_kv, state_);
    tag += converter_terminals(component, converter.dc_terminal1, converter.dc_terminal2);
    if constexpr (vsc) {
      put_flag(tag, "voltageRegulatorOn", converter.voltage_regulator_on.value_or(false));
      put_present(tag, "voltageSetpoint", converter.voltage_setpoint_kv, state_);
      put_present(tag, "reactivePowerSetpoint", converter.reactive_power_setpoint_mvar, state_);
    } else {
      tag += converter.reactive_model == ConverterReactiveModel::calculated_power_factor
                 ? " reactiveModel=\"CALCULATED_POWER_FACTOR\""
                 : " reactiveModel=\"FIXED_POWER_FACTOR\"";
      put_required_number(tag, "powerFactor", converter.power_factor.value_or(0), id, state_);
    }
    out_ += tag + ">\n";
    write_aliases_and_properties(metadata, 6, state_);
    if (converter.pcc_terminal) pcc_terminal(component, *converter.pcc_terminal);
    droop_curve(converter.droop_curve, id);
    if constexpr (vsc) {
      if (converter.reactive_limits) write_reactive_limits(*converter.reactive_limits, component);
    }
    close(6, element);
  }

  // ---- substations and voltage levels ----

  void substations() {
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

  void write_substation(const Substation& substation) {
    const ComponentMetadata* metadata = index_.metadata_of(substation.component);
    std::string tag = "  <iidm:substation";
    put_text(tag, "id", substation.component.local_id(), state_);
    tag += identifiable_attributes(metadata, state_);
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

  void write_voltage_level(const VoltageLevel& level) {
    const ComponentMetadata* metadata = index_.metadata_of(level.component);
    std::string tag = "    <iidm:voltageLevel";
    put_text(tag, "id", level.component.local_id(), state_);
    tag += identifiable_attributes(metadata, state_);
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

  // ---- topology ----

  void node_breaker_topology(const ComponentId& level, const XiidmLevelContents& contents) {
    out_ += "      <iidm:nodeBreakerTopology>\n";
    for (const BusbarSection* section : contents.busbar_sections) {
      if (!filter_.accepts(section->component)) continue;
      const std::optional<std::int64_t> node = index_.node_number_of(section->node);
      if (!node) {
        ++w_.records_dropped["busbar section without a node number"];
        continue;
      }
      const ComponentMetadata* metadata = index_.metadata_of(section->component);
      std::string tag = "        <iidm:busbarSection";
      put_text(tag, "id", index_.written_id(section->component), state_);
      tag += identifiable_attributes(metadata, state_);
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
    for (const CalculatedBus* bus : contents.calculated_buses) {
      std::vector<std::int64_t> numbers;
      for (const ComponentId& node : bus->nodes) {
        if (auto number = index_.node_number_of(node)) numbers.push_back(*number);
        if (const auto* added = index_.added_nodes(node)) numbers.insert(numbers.end(), added->begin(), added->end());
      }
      std::sort(numbers.begin(), numbers.end());
      std::string tag = "        <iidm:bus nodes=\"";
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) tag += ',';
        append_int(tag, numbers[i]);
      }
      tag += '"';
      if (bus->voltage_kv) put_optional_number(tag, "v", *bus->voltage_kv, state_);
      if (bus->angle_degrees) put_optional_number(tag, "angle", *bus->angle_degrees, state_);
      tag += " />\n";
      out_ += tag;
    }
    out_ += "      </iidm:nodeBreakerTopology>\n";
  }

  void bus_breaker_topology(const XiidmLevelContents& contents) {
    out_ += "      <iidm:busBreakerTopology>\n";
    for (const BusBreakerBus* bus : contents.bus_breaker_buses) {
      if (!filter_.accepts(bus->component)) continue;
      const ComponentMetadata* metadata = index_.metadata_of(bus->component);
      std::string tag = "        <iidm:bus";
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
      std::string ends;
      put_text(ends, "bus1", index_.written_id(sw->endpoint1.component), state_);
      put_text(ends, "bus2", index_.written_id(sw->endpoint2.component), state_);
      write_switch(*sw, ends);
    }
    out_ += "      </iidm:busBreakerTopology>\n";
  }

  void write_switch(const TopologySwitch& sw, const std::string& ends) {
    const ComponentMetadata* metadata = index_.metadata_of(sw.component);
    std::string tag = "        <iidm:switch";
    put_text(tag, "id", index_.written_id(sw.component), state_);
    tag += identifiable_attributes(metadata, state_);
    tag += core::str_cat(" kind=\"", switch_kind_text(sw.kind), "\" open=\"", sw.open, "\" retained=\"", sw.retained, "\"");
    tag += ends;
    if (end_start_tag(tag, metadata, false)) close(8, "switch");
  }

  // ---- injections ----

  std::optional<ComponentId> selected(std::string_view type, std::string_view kind, const std::optional<std::string>& uid) {
    std::optional<ComponentId> id = identity_of(type, uid);
    if (!id) {
      ++w_.records_dropped[std::string(kind)];
      return std::nullopt;
    }
    if (!filter_.accepts(*id)) return std::nullopt;
    return id;
  }

  // A load the container selection chose.
  void write_load(const Load& load) {
    const std::optional<ComponentId> id = identity_of("load", load.uid);
    if (!id) return;
    const ComponentMetadata* metadata = index_.metadata_of(*id);
    std::string tag = "      <iidm:load";
    put_text(tag, "id", id->local_id(), state_);
    tag += identifiable_attributes(metadata, state_);
    tag += " loadType=\"UNDEFINED\"";
    put_unless_omitted(tag, *id, OmittedFieldKind::active_power, "p0", load.p, true);
    put_unless_omitted(tag, *id, OmittedFieldKind::reactive_power, "q0", load.q, true);
    tag += connection(*id, 1, false);
    std::string model;
    if (load.voltage_model) {
      if (const auto* zip = std::get_if<ZipLoadModel>(&*load.voltage_model)) {
        const auto share = [](double part, double whole) { return whole == 0.0 ? 0.0 : part / whole; };
        model = "        <iidm:zipModel";
        put_required_number(model, "c0p", share(zip->p_constant_power, load.p), id->local_id(), state_);
        put_required_number(model, "c1p", share(zip->p_constant_current, load.p), id->local_id(), state_);
        put_required_number(model, "c2p", share(zip->p_constant_impedance, load.p), id->local_id(), state_);
        put_required_number(model, "c0q", share(zip->q_constant_power, load.q), id->local_id(), state_);
        put_required_number(model, "c1q", share(zip->q_constant_current, load.q), id->local_id(), state_);
        put_required_number(model, "c2q", share(zip->q_constant_impedance, load.q), id->local_id(), state_);
        model += "/>\n";
      } else if (const auto* exponential = std::get_if<ExponentialLoadModel>(&*load.voltage_model)) {
        model = "        <iidm:exponentialModel";
        put_required_number(model, "np", exponential->gamma_p, id->local_id(), state_);
        put_required_number(model, "nq", exponential->gamma_q, id->local_id(), state_);
        model += "/>\n";
      }
    }
    if (end_start_tag(tag, metadata, !model.empty())) {
      out_ += model;
      close(6, "load");
    }
    note_service(*id, load.in_service, 1);
  }

  void reactive_limits(const ComponentId& id, double qmin, double qmax) {
    if (const ReactiveLimits* limits = index_.reactive_limits_of(id)) {
      write_reactive_limits(*limits, id);
      return;
    }
    std::string tag = "        <iidm:minMaxReactiveLimits";
    put_required_number(tag, "minQ", qmin, id.local_id(), state_);
    put_required_number(tag, "maxQ", qmax, id.local_id(), state_);
    tag += "/>\n";
    out_ += tag;
  }

  void write_reactive_limits(const ReactiveLimits& limits, const ComponentId& id) {
    if (const auto* range = std::get_if<MinMaxReactiveLimits>(&limits)) {
      std::string tag = "        <iidm:minMaxReactiveLimits";
      put_required_number(tag, "minQ", range->minimum_reactive_power_mvar, id.local_id(), state_);
      put_required_number(tag, "maxQ", range->maximum_reactive_power_mvar, id.local_id(), state_);
      if (range->properties.empty()) {
        out_ += tag + "/>\n";
      } else {
        out_ += tag + ">\n";
        write_properties(range->properties, 10, state_);
        out_ += "        </iidm:minMaxReactiveLimits>\n";
      }
      return;
    }
    const auto& curve = std::get<ReactiveCapabilityCurve>(limits);
    out_ += "        <iidm:reactiveCapabilityCurve>\n";
    write_properties(curve.properties, 10, state_);
    for (const ReactiveCapabilityCurvePoint& point : curve.points) {
      std::string tag = "          <iidm:point";
      put_required_number(tag, "p", point.active_power_mw, id.local_id(), state_);
      put_required_number(tag, "minQ", point.minimum_reactive_power_mvar, id.local_id(), state_);
      put_required_number(tag, "maxQ", point.maximum_reactive_power_mvar, id.local_id(), state_);
      if (point.properties.empty()) {
        out_ += tag + "/>\n";
      } else {
        out_ += tag + ">\n";
        write_properties(point.properties, 12, state_);
        out_ += "          </iidm:point>\n";
      }
    }
    out_ += "        </iidm:reactiveCapabilityCurve>\n";
  }

  // A generator the container selection chose.
  void write_generator(const Generator& generator, const VoltageLevel& level) {
    const std::optional<ComponentId> id = identity_of("generator", generator.uid);
    if (!id) return;
    const ComponentMetadata* metadata = index_.metadata_of(*id);
    double base = level.nominal_kv;
    if (generator.regulated_bus) {
      if (const Bus* regulated = index_.bus(*generator.regulated_bus)) base = regulated->base_kv;
    }
    std::string tag = "      <iidm:generator";
    put_text(tag, "id", id->local_id(), state_);
    tag += identifiable_attributes(metadata, state_);
    tag += core::str_cat(" energySource=\"", energy_source_text(generator.energy_source), "\"");
    put_required_number(tag, "minP", generator.pmin, id->local_id(), state_);
    put_required_number(tag, "maxP", generator.pmax, id->local_id(), state_);
    tag += core::str_cat(" voltageRegulatorOn=\"", generator.voltage_regulation_on, "\"");
    // IIDM refuses a rated power that is not positive; such a generator states none.
    if (generator.mbase > 0 || std::isnan(generator.mbase) || index_.is_field_omitted(*id, OmittedFieldKind::rated_apparent_power)) {
      put_unless_omitted(tag, *id, OmittedFieldKind::rated_apparent_power, "ratedS", generator.mbase, false);
    } else {
      w_.drop_field("rated power `ratedS` of 0 or less of generators", id->local_id());
    }
    put_unless_omitted(tag, *id, OmittedFieldKind::active_power, "targetP", generator.pg, true);
    put_unless_omitted(tag, *id, OmittedFieldKind::reactive_power, "targetQ", generator.qg, false);
    put_unless_omitted(tag, *id, OmittedFieldKind::voltage_setpoint, "targetV", generator.vg * base, false);
    tag += connection(*id, 1, false);
    end_start_tag(tag, metadata, true);
    bool remote = false;
    if (generator.regulating_terminal) {
      terminal_reference("regulatingTerminal", *generator.regulating_terminal);
    } else if (generator.regulated_bus && *generator.regulated_bus != generator.bus) {
      remote = true;
    }
    reactive_limits(*id, generator.qmin, generator.qmax);
    close(6, "generator");
    if (remote) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("generator `", id->local_id(), "` names remote regulated bus ", *generator.regulated_bus,
                                   " without an exact regulating terminal; XIIDM output uses the generator terminal"));
    }
    if (generator.cost) w_.drop_field("dispatch cost of generators", id->local_id());
    note_service(*id, generator.in_service, 1);
  }

  void write_battery(const Storage& unit) {
    const std::optional<ComponentId> id = selected("storage", "storage", unit.uid);
    if (!id) return;
    const ComponentMetadata* metadata = index_.metadata_of(*id);
    std::string tag = "      <iidm:battery";
    put_text(tag, "id", id->local_id(), state_);
    tag += identifiable_attributes(metadata, state_);
    put_unless_omitted(tag, *id, OmittedFieldKind::active_power, "targetP", unit.ps, true);
    put_unless_omitted(tag, *id, OmittedFieldKind::reactive_power, "targetQ", unit.qs, true);
    put_required_number(tag, "minP", unit.charge_rating == 0.0 ? 0.0 : -unit.charge_rating, id->local_id(), state_);
    put_required_number(tag, "maxP", unit.discharge_rating, id->local_id(), state_);
    tag += connection(*id, 1, false);
    end_start_tag(tag, metadata, true);
    reactive_limits(*id, unit.qmin, unit.qmax);
    close(6, "battery");
    if (nonzero(unit.energy) || nonzero(unit.energy_rating)) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("storage `", id->local_id(), "` energy fields have no XIIDM battery field"));
    }
    note_service(*id, unit.in_service, 1);
  }

  static bool close_to(double a, double b) {
    const double scale = std::isnan(a) ? std::fabs(b) : std::isnan(b) ? std::fabs(a) : std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= (scale + 1) * 1e-9;
  }

  static std::optional<std::uint32_t> section_count_of(double g, double b, const std::vector<ShuntBlock>& blocks) {
    if (close_to(g, 0) && close_to(b, 0)) return 0u;
    double sum_g = 0, sum_b = 0;
    std::uint64_t count = 0;
    for (const ShuntBlock& block : blocks) {
      double x = 0;
      if (std::fabs(block.g) > std::fabs(block.b)) {
        x = (g - sum_g) / block.g;
      } else if (!(block.b == 0.0)) {
        x = (b - sum_b) / block.b;
      }
      const double n = std::round(x);
      if (n >= 0 && n <= block.steps && close_to(sum_g + block.g * n, g) && close_to(sum_b + block.b * n, b)) {
        const std::uint64_t total = count + static_cast<std::uint64_t>(n);
        if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(total);
      }
      count += block.steps;
      if (count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      sum_g += block.g * block.steps;
      sum_b += block.b * block.steps;
    }
    if (close_to(sum_g, g) && close_to(sum_b, b)) return static_cast<std::uint32_t>(count);
    return std::nullopt;
  }

  void fixed_shunt_model(const ComponentId& id, double g, double b, double v2, bool g_omitted) {
    std::string model = "        <iidm:shuntLinearModel";
    if (!g_omitted) put_required_number(model, "gPerSection", g / v2, id.local_id(), state_);
    put_required_number(model, "bPerSection", b / v2, id.local_id(), state_);
    model += " maximumSectionCount=\"1\"/>\n";
    out_ += model;
    close(6, "shuntCompensator");
  }

  void write_shunt(const Shunt& shunt, const VoltageLevel& level) {
    const std::optional<ComponentId> id = selected("shunt", "shunt", shunt.uid);
    if (!id) return;
    const ComponentMetadata* metadata = index_.metadata_of(*id);
    const bool g_omitted = index_.is_field_omitted(*id, OmittedFieldKind::shunt_conductance_per_section);
    const double v = level.nominal_kv;
    const double v2 = v * v;
    std::string tag = "      <iidm:shuntCompensator";
    put_text(tag, "id", id->local_id(), state_);
    tag += identifiable_attributes(metadata, state_);
    const std::string conn = connection(*id, 1, false);
    note_service(*id, shunt.in_service, 1);
    if (!shunt.control) {
      if (metadata == nullptr || shunt.section_count) tag += core::str_cat(" sectionCount=\"", shunt.section_count.value_or(1), "\"");
      tag += " voltageRegulatorOn=\"false\"" + conn;
      end_start_tag(tag, metadata, true);
      fixed_shunt_model(*id, shunt.g, shunt.b, v2, g_omitted);
      return;
    }
    const SwitchedShuntControl& control = *shunt.control;
    const std::optional<std::uint32_t> calculated = section_count_of(shunt.g, shunt.b, control.blocks);
    if (!calculated) {
      tag += " sectionCount=\"1\" voltageRegulatorOn=\"false\"" + conn;
      end_start_tag(tag, metadata, true);
      fixed_shunt_model(*id, shunt.g, shunt.b, v2, g_omitted);
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("shunt `", id->local_id(),
                                   "` initial admittance does not match its section blocks; it was emitted as a fixed shunt"));
      return;
    }
    if (metadata == nullptr || shunt.section_count) {
      tag += core::str_cat(" sectionCount=\"", shunt.section_count.value_or(*calculated), "\"");
    }
    const bool regulating = control.mode != SwitchedShuntMode::locked;
    tag += core::str_cat(" voltageRegulatorOn=\"", regulating, "\"");
    if (regulating) {
      put_optional_number(tag, "targetV", (control.vhigh + control.vlow) * v * 0.5, state_);
      put_optional_number(tag, "targetDeadband", std::fabs(control.vhigh - control.vlow) * v, state_);
    }
    tag += conn;
    end_start_tag(tag, metadata, true);
    if (shunt.section_count && *shunt.section_count != *calculated) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("shunt `", id->local_id(), "` assigned section count does not match its calculated admittance"));
    }
    if (control.blocks.size() == 1) {
      const ShuntBlock& block = control.blocks.front();
      std::string model = "        <iidm:shuntLinearModel";
      if (!g_omitted) put_required_number(model, "gPerSection", block.g / v2, id->local_id(), state_);
      put_required_number(model, "bPerSection", block.b / v2, id->local_id(), state_);
      model += core::str_cat(" maximumSectionCount=\"", block.steps, "\"/>\n");
      out_ += model;
    } else {
      out_ += "        <iidm:shuntNonLinearModel>\n";
      for (const ShuntBlock& block : control.blocks) {
        std::string line = "          <iidm:section";
        if (!g_omitted) put_required_number(line, "g", block.g / v2, id->local_id(), state_);
        put_required_number(line, "b", block.b / v2, id->local_id(), state_);
        line += "/>\n";
        for (std::uint32_t k = 0; k < block.steps; ++k) out_ += line;
      }
      out_ += "        </iidm:shuntNonLinearModel>\n";
    }
    bool remote = false;
    if (control.regulating_terminal) {
      terminal_reference("regulatingTerminal", *control.regulating_terminal);
    } else if (control.control_bus && *control.control_bus != shunt.bus) {
      remote = true;
    }
    close(6, "shuntCompensator");
    if (remote) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("shunt `", id->local_id(), "` remote regulated bus has no equipment terminal reference"));
    }
    if (control.mode == SwitchedShuntMode::continuous) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::element_relabeled),
                     core::str_cat("shunt `", id->local_id(), "` continuous control was emitted as XIIDM section control"));
    }
    if (std::fabs(control.rmpct - 100) > k_machine_epsilon) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("shunt `", id->local_id(), "` reactive range percentage has no XIIDM field"));
    }
  }

  void write_static_var_compensator(const StaticVarCompensator& svc) {
    const std::optional<ComponentId> id = selected("static_var_compensator", "static var compensator", svc.uid);
    if (!id) return;
    const ComponentMetadata* metadata = index_.metadata_of(*id);
    std::string tag = "      <iidm:staticVarCompensator";
    put_text(tag, "id", id->local_id(), state_);
    tag += identifiable_attributes(metadata, state_);
    put_required_number(tag, "bMin", svc.b_min_siemens, id->local_id(), state_);
    put_required_number(tag, "bMax", svc.b_max_siemens, id->local_id(), state_);
    put_optional_number(tag, "voltageSetpoint", svc.voltage_setpoint_kv, state_);
    put_optional_number(tag, "reactivePowerSetpoint", svc.reactive_power_setpoint_mvar, state_);
    tag += svc.regulation_mode == SvcRegulationMode::voltage ? " regulationMode=\"VOLTAGE\"" : " regulationMode=\"REACTIVE_POWER\"";
    tag += core::str_cat(" regulating=\"", svc.regulating, "\"");
    tag += connection(*id, 1, false);
    if (!index_.flow_suppressed(*id)) {
      put_optional_number(tag, "p", svc.p, state_);
      put_optional_number(tag, "q", svc.q, state_);
    }
    end_start_tag(tag, metadata, true);
    if (svc.regulating_terminal) terminal_reference("regulatingTerminal", *svc.regulating_terminal);
    close(6, "staticVarCompensator");
    note_service(*id, svc.in_service, 1);
  }

  void write_converter_station(const Hvdc& link, int side, const VoltageLevel& level) {
    const std::optional<HvdcConverter>& station = side == 1 ? link.converter1 : link.converter2;
    if (!station || !filter_.accepts(station->component)) return;
    const ComponentId& id = station->component;
    const bool side1_rectifier = link.converters_mode.value_or(HvdcConvertersMode::side1_rectifier_side2_inverter) ==
                                 HvdcConvertersMode::side1_rectifier_side2_inverter;
    const bool rectifier = (side == 1) == side1_rectifier;
    const double p = rectifier ? link.pf : -link.pt;
    const double q = rectifier ? link.qf : link.qt;
    const double qmin = rectifier ? link.qminf : link.qmint;
    const double qmax = rectifier ? link.qmaxf : link.qmaxt;
    const std::string conn = connection(id, 1, false);
    if (conn.empty()) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::record_dropped),
                     core::str_cat("HVDC converter station `", id.local_id(), "` has no terminal in voltage level `",
                                   level.component.local_id(), "`"));
      return;
    }
    const ComponentMetadata* metadata = index_.metadata_of(id);
    std::string flows;
    const bool own_terminal = !w_.balanced_bus_names && index_.terminal_of(id, 1) != nullptr;
    if (!own_terminal && !index_.flow_suppressed(id)) {
      put_optional_number(flows, "p", p, state_);
      put_optional_number(flows, "q", q, state_);
    }
    if (has_child_lines(metadata)) ++w_.fields_dropped["aliases and properties of HVDC converter stations"];
    if (station->kind == HvdcConverterKind::lcc) {
      std::string tag = "      <iidm:lccConverterStation";
      put_text(tag, "id", id.local_id(), state_);
      tag += identifiable_attributes(metadata, state_);
      put_required_number(tag, "lossFactor", station->loss_factor_percent, id.local_id(), state_);
      put_required_number(tag, "powerFactor", station->power_factor.value_or(0), id.local_id(), state_);
      out_ += tag + conn + flows + "/>\n";
      return;
    }
    std::string tag = "      <iidm:vscConverterStation";
    put_text(tag, "id", id.local_id(), state_);
    tag += identifiable_attributes(metadata, state_);
    put_required_number(tag, "lossFactor", station->loss_factor_percent, id.local_id(), state_);
    tag += core::str_cat(" voltageRegulatorOn=\"", station->voltage_regulator_on.value_or(false), "\"");
    if (station->voltage_setpoint_kv) put_optional_number(tag, "voltageSetpoint", *station->voltage_setpoint_kv, state_);
    if (station->reactive_power_setpoint_mvar) {
      put_optional_number(tag, "reactivePowerSetpoint", *station->reactive_power_setpoint_mvar, state_);
    }
    out_ += tag + conn + flows + ">\n";
    reactive_limits(id, qmin, qmax);
    if (station->regulating_terminal) terminal_reference("regulatingTerminal", *station->regulating_terminal);
    close(6, "vscConverterStation");
  }

  void write_boundary_line(const BoundaryLine& line) {
    if (!filter_.accepts(line.component)) return;
    const ComponentId& id = line.component;
    const ComponentMetadata* metadata = index_.metadata_of(id);
    std::string tag = "      <iidm:boundaryLine";
    put_text(tag, "id", id.local_id(), state_);
    tag += identifiable_attributes(metadata, state_);
    put_unless_omitted(tag, id, OmittedFieldKind::active_power, "p0", line.active_power_setpoint_mw, true);
    put_unless_omitted(tag, id, OmittedFieldKind::reactive_power, "q0", line.reactive_power_setpoint_mvar, true);
    put_required_number(tag, "r", line.resistance_ohm, id.local_id(), state_);
    put_required_number(tag, "x", line.reactance_ohm, id.local_id(), state_);
    put_required_number(tag, "g", line.conductance_siemens, id.local_id(), state_);
    put_required_number(tag, "b", line.susceptance_siemens, id.local_id(), state_);
    if (line.pairing_key && !line.pairing_key->empty()) put_text(tag, "pairingKey", *line.pairing_key, state_);
    if (line.generation) {
      const BoundaryLineGeneration& generation = *line.generation;
      tag += core::str_cat(" generationVoltageRegulationOn=\"", generation.voltage_regulation_on, "\"");
      const std::pair<std::string_view, const std::optional<double>*> values[] = {
          {"generationMinP", &generation.minimum_active_power_mw},
          {"generationMaxP", &generation.maximum_active_power_mw},
          {"generationTargetP", &generation.target_active_power_mw},
          {"generationTargetQ", &generation.target_reactive_power_mvar},
          {"generationTargetV", &generation.target_voltage_kv}};
      for (const auto& [name, value] : values) {
        if (*value) put_optional_number(tag, name, **value, state_);
      }
    }
    tag += connection(id, 1, false);
    const auto* groups = index_.limit_groups_of(id);
    std::vector<std::string_view> selected;
    if (groups != nullptr) {
      for (const OperationalLimitGroup* group : *groups) {
        if (group->terminal == 1 && group->selected) selected.push_back(group->id);
      }
    }
    if (!selected.empty()) put_text(tag, "selectedOperationalLimitsGroupIds", join_quoted_id_list(selected), state_);
    out_ += tag + ">\n";
    write_aliases_and_properties(metadata, 6, state_);
    if (line.generation && line.generation->reactive_limits) write_reactive_limits(*line.generation->reactive_limits, id);
    if (groups != nullptr) {
      for (const OperationalLimitGroup* group : *groups) {
        if (group->terminal != 1) continue;
        std::string open = "        <iidm:operationalLimitsGroup";
        put_text(open, "id", group->id, state_);
        out_ += open + ">\n";
        write_properties(group->properties, 10, state_);
        if (group->active_power_limits) limit_set("activePowerLimits", *group->active_power_limits, 10, group->equipment.local_id());
        if (group->apparent_power_limits) limit_set("apparentPowerLimits", *group->apparent_power_limits, 10, group->equipment.local_id());
        if (group->current_limits) limit_set("currentLimits", *group->current_limits, 10, group->equipment.local_id());
        out_ += "        </iidm:operationalLimitsGroup>\n";
      }
    }
    close(6, "boundaryLine");
  }

  void tie_lines() {
    const DetailedConnectivity& hierarchy = index_.hierarchy();
    if (hierarchy.tie_lines.empty()) return;
    std::vector<XiidmBoundaryLineEntry> entries;
    entries.reserve(hierarchy.boundary_lines.size());
    for (const BoundaryLine& line : hierarchy.boundary_lines) {
      // A boundary line is written inside its voltage level; one without a written level is not.
      if (!index_.voltage_level_written(line.voltage_level) || !filter_.accepts(line.component)) continue;
      entries.push_back(XiidmBoundaryLineEntry{line.component.local_id(), &line});
    }
    const XiidmBoundaryLineIndex halves = build_xiidm_boundary_line_index(entries);
    const auto written = [&](const ComponentId& half) {
      return half.component_type() == "boundary_line" && halves.contains(std::string_view(half.local_id()));
    };
    for (const TieLine& tie : hierarchy.tie_lines) {
      if (!filter_.accepts(tie.component)) continue;
      // A reader refuses a tie line whose halves are not both written boundary lines, or are one.
      if (!written(tie.boundary_line1) || !written(tie.boundary_line2) || tie.boundary_line1 == tie.boundary_line2) {
        ++w_.records_dropped["tie line"];
        continue;
      }
      const ComponentMetadata* metadata = index_.metadata_of(tie.component);
      std::string tag = "  <iidm:tieLine";
      put_text(tag, "id", tie.component.local_id(), state_);
      tag += identifiable_attributes(metadata, state_);
      put_text(tag, "boundaryLineId1", tie.boundary_line1.local_id(), state_);
      put_text(tag, "boundaryLineId2", tie.boundary_line2.local_id(), state_);
      if (end_start_tag(tag, metadata, false)) close(2, "tieLine");
    }
  }

  void areas() {
    const BalancedNetworkTables& network = index_.network();
    for (const Area& area : network.areas) {
      const std::string text = area.uid ? *area.uid : core::str_cat("A", area.number);
      auto built = core::new_component_id("area", text);
      if (!built.ok()) {
        ++w_.records_dropped["area"];
        continue;
      }
      const ComponentId id = std::move(built).value();
      if (!filter_.accepts(id)) continue;
      const ComponentMetadata* metadata = index_.metadata_of(id);
      std::string tag = "  <iidm:area";
      put_text(tag, "id", text, state_);
      if (area.name) {
        put_text(tag, "name", *area.name, state_);
      } else if (metadata != nullptr && metadata->name) {
        put_text(tag, "name", *metadata->name, state_);
      }
      put_text(tag, "areaType", area.area_type ? std::string_view{*area.area_type} : std::string_view{"ControlArea"}, state_);
      put_required_number(tag, "interchangeTarget", area.net_interchange, text, state_);
      if (metadata != nullptr && metadata->fictitious) tag += " fictitious=\"true\"";
      out_ += tag + ">\n";
      write_aliases_and_properties(metadata, 6, state_);
      for (const VoltageLevel& level : index_.hierarchy().voltage_levels) {
        for (std::uint64_t number : level.buses) {
          const Bus* bus = index_.bus(number);
          if (bus == nullptr || bus->area != area.number) continue;
          std::string ref = "    <iidm:voltageLevelRef";
          put_text(ref, "id", level.component.local_id(), state_);
          out_ += ref + "/>\n";
          break;
        }
      }
      out_ += "  </iidm:area>\n";
      if (area.slack_bus) {
        record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                       core::str_cat("area `", text, "` swing bus has no XIIDM area field"));
      }
      if (nonzero(area.tolerance)) {
        record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                       core::str_cat("area `", text, "` interchange tolerance has no XIIDM area field"));
      }
    }
  }

  void hvdc_lines() {
    for (const Hvdc& link : index_.network().hvdc) {
      const std::optional<ComponentId> found = identity_of("hvdc", link.uid);
      if (!found) {
        ++w_.records_dropped["HVDC line"];
        continue;
      }
      if (!filter_.accepts(*found) || !link.converter1 || !link.converter2) continue;
      const ComponentId& id = *found;
      const ComponentMetadata* metadata = index_.metadata_of(id);
      std::string tag = "  <iidm:hvdcLine";
      put_text(tag, "id", id.local_id(), state_);
      tag += identifiable_attributes(metadata, state_);
      put_required_number(tag, "r", link.resistance_ohm.value_or(0), id.local_id(), state_);
      put_required_number(tag, "nominalV", link.nominal_voltage_kv.value_or(1), id.local_id(), state_);
      put_required_number(tag, "activePowerSetpoint", link.pf, id.local_id(), state_);
      put_required_number(tag, "maxP", link.pmax, id.local_id(), state_);
      tag += link.converters_mode == HvdcConvertersMode::side1_inverter_side2_rectifier
                 ? " convertersMode=\"SIDE_1_INVERTER_SIDE_2_RECTIFIER\""
                 : " convertersMode=\"SIDE_1_RECTIFIER_SIDE_2_INVERTER\"";
      put_text(tag, "converterStation1", link.converter1->component.local_id(), state_);
      put_text(tag, "converterStation2", link.converter2->component.local_id(), state_);
      if (end_start_tag(tag, metadata, false)) close(2, "hvdcLine");
      if (nonzero(link.pmin)) {
        record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                       core::str_cat("HVDC line `", id.local_id(), "` states an active power floor of ",
                                     message_number(link.pmin),
                                     " MW; an XIIDM hvdcLine states `maxP` alone, so the floor reads back as 0"));
      }
      if (link.cost) {
        record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                       core::str_cat("HVDC line `", id.local_id(), "` dispatch cost has no XIIDM field"));
      }
    }
  }

  // ---- branches ----

  std::string flows(const ComponentId& id, const Branch& branch) {
    std::string text;
    if (index_.flow_suppressed(id) || !branch.solution) return text;
    put_optional_number(text, "p1", branch.solution->pf, state_);
    put_optional_number(text, "q1", branch.solution->qf, state_);
    put_optional_number(text, "p2", branch.solution->pt, state_);
    put_optional_number(text, "q2", branch.solution->qt, state_);
    return text;
  }

  static bool has_ratings(const Branch& branch) {
    return nonzero(branch.rate_a) || nonzero(branch.rate_b) || nonzero(branch.rate_c) || branch.current_ratings ||
           !branch.rating_sets.empty();
  }

  std::string selected_groups(const ComponentId& id, const Branch& branch) {
    std::string text;
    const auto* groups = index_.limit_groups_of(id);
    for (std::uint8_t side = 1; side <= 2; ++side) {
      std::vector<std::string_view> ids;
      if (groups != nullptr) {
        for (const OperationalLimitGroup* group : *groups) {
          if (group->terminal == side && group->selected) ids.push_back(group->id);
        }
      }
      if (!ids.empty()) {
        put_text(text, core::str_cat("selectedOperationalLimitsGroupIds", static_cast<int>(side)), join_quoted_id_list(ids), state_);
      } else if (groups == nullptr && has_ratings(branch)) {
        text += core::str_cat(" selectedOperationalLimitsGroupIds", static_cast<int>(side), "=\"kelvane\"");
      }
    }
    return text;
  }

  void limit_set(std::string_view element, const LimitSet& set, int blanks = 8, std::string_view owner = {}) {
    // IIDM requires the permanent limit of a limit set: a set without one is left out.
    if (!set.permanent_limit || std::isnan(*set.permanent_limit)) {
      w_.drop_field(core::str_cat(element, " without a permanent limit"), owner);
      return;
    }
    std::string tag(static_cast<std::size_t>(blanks), ' ');
    tag += core::str_cat("<iidm:", element);
    if (set.permanent_limit_name) put_text(tag, "permanentLimitName", *set.permanent_limit_name, state_);
    if (set.permanent_limit) put_optional_number(tag, "permanentLimit", *set.permanent_limit, state_);
    out_ += tag + ">\n";
    for (const TemporaryLimit& limit : set.temporary_limits) {
      std::string line(static_cast<std::size_t>(blanks + 2), ' ');
      line += "<iidm:temporaryLimit";
      put_text(line, "name", limit.name, state_);
      if (limit.acceptable_duration_seconds < 2147483647u) {
        line += core::str_cat(" acceptableDuration=\"", limit.acceptable_duration_seconds, "\"");
      } else if (limit.acceptable_duration_seconds > 2147483647u) {
        record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                       core::str_cat("temporary limit `", limit.name, "` duration exceeds the XIIDM xs:int range"));
      }
      if (limit.value != std::numeric_limits<double>::max()) put_optional_number(line, "value", limit.value, state_);
      if (limit.fictitious) line += " fictitious=\"true\"";
      out_ += line + "/>\n";
    }
    indent(out_, blanks);
    out_ += core::str_cat("</iidm:", element, ">\n");
  }

  void rating_limits(std::string_view element, double permanent, double b, double c, std::string_view owner = {}) {
    if (!nonzero(permanent) && !nonzero(b) && !nonzero(c)) return;
    // IIDM requires the permanent limit: emergency ratings without a normal one are left out.
    if (!nonzero(permanent)) {
      if (!owner.empty()) w_.drop_field(core::str_cat("emergency ratings without rate_a (", element, ")"), owner);
      return;
    }
    std::string tag = core::str_cat("        <iidm:", element);
    if (nonzero(permanent)) put_optional_number(tag, "permanentLimit", permanent, state_);
    out_ += tag + ">\n";
    if (nonzero(b)) {
      std::string line = "          <iidm:temporaryLimit name=\"rate_b\" acceptableDuration=\"1200\"";
      put_optional_number(line, "value", b, state_);
      out_ += line + "/>\n";
    }
    if (nonzero(c)) {
      std::string line = "          <iidm:temporaryLimit name=\"rate_c\" acceptableDuration=\"60\"";
      put_optional_number(line, "value", c, state_);
      out_ += line + "/>\n";
    }
    out_ += core::str_cat("        </iidm:", element, ">\n");
  }

  void branch_limit_groups(const ComponentId& id, const Branch& branch) {
    if (const auto* groups = index_.limit_groups_of(id)) {
      stored_limit_groups(*groups);
      return;
    }
    if (!has_ratings(branch)) return;
    generated_limit_groups(id, branch);
  }

  void stored_limit_groups(const std::vector<const OperationalLimitGroup*>& groups) {
    {
      for (const OperationalLimitGroup* group : groups) {
        const int side = group->terminal;
        std::string tag = core::str_cat("      <iidm:operationalLimitsGroup", side);
        put_text(tag, "id", group->id, state_);
        out_ += tag + ">\n";
        write_properties(group->properties, 8, state_);
        if (group->active_power_limits) limit_set("activePowerLimits", *group->active_power_limits, 8, group->equipment.local_id());
        if (group->apparent_power_limits) limit_set("apparentPowerLimits", *group->apparent_power_limits, 8, group->equipment.local_id());
        if (group->current_limits) limit_set("currentLimits", *group->current_limits, 8, group->equipment.local_id());
        out_ += core::str_cat("      </iidm:operationalLimitsGroup", side, ">\n");
      }
    }
  }

  void generated_limit_groups(const ComponentId& id, const Branch& branch) {
    for (int side = 1; side <= 2; ++side) {
      out_ += core::str_cat("      <iidm:operationalLimitsGroup", side, " id=\"kelvane\">\n");
      // Each side states the same ratings: the ones left out are counted on side 1.
      const std::string_view owner = side == 1 ? std::string_view{id.local_id()} : std::string_view{};
      rating_limits("apparentPowerLimits", branch.rate_a, branch.rate_b, branch.rate_c, owner);
      if (branch.current_ratings) {
        rating_limits("currentLimits", branch.current_ratings->c_rating_a, branch.current_ratings->c_rating_b,
                      branch.current_ratings->c_rating_c, owner);
      }
      out_ += core::str_cat("      </iidm:operationalLimitsGroup", side, ">\n");
      if (side != 1) continue;
      for (std::size_t k = 0; k < branch.rating_sets.size(); ++k) {
        const BranchRatingSet& set = branch.rating_sets[k];
        out_ += core::str_cat("      <iidm:operationalLimitsGroup1 id=\"rating-set-", k + 1, "\">\n");
        std::string line = "        <iidm:apparentPowerLimits";
        put_required_number(line, "permanentLimit", set.rate_mva, id.local_id(), state_);
        put_text(line, "permanentLimitName", set.name, state_);
        out_ += line + "/>\n      </iidm:operationalLimitsGroup1>\n";
      }
    }
  }

  void report_dropped_branch_data(const std::string& uid, const Branch& branch) {
    if (branch.angmin > -360 || branch.angmax < 360) w_.drop_field("angle bounds of branches", uid);
    if (branch.control) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("transformer `", uid, "` ", control_mode_text(branch.control->mode),
                                   " data has no XIIDM transformer field"));
    }
  }

  void lines() {
    for (const Branch& branch : index_.network().branches) {
      const std::optional<ComponentId> found = identity_of("branch", branch.uid);
      if (found && (index_.tie_line_calculation_branch(*found) || index_.boundary_line_branch(*found))) continue;
      if (!found) {
        ++w_.records_dropped["branch"];
        continue;
      }
      const ComponentId& id = *found;
      if (!filter_.accepts(id)) continue;
      const bool transformer = nonzero(branch.tap) || nonzero(branch.shift);
      if (transformer && index_.transformer_placed(id)) continue;
      if (transformer) {
        record_finding(state_.notes, xiidm_entry(EmitSlot::element_relabeled),
                       core::str_cat("transformer `", id.local_id(), "` is not contained by one substation and was emitted as a line"));
      }
      write_line(id, branch);
    }
  }

  void write_line(const ComponentId& id, const Branch& branch) {
    const Bus* from = index_.bus(branch.from);
    const Bus* to = index_.bus(branch.to);
    const double s = index_.network().base_mva;
    const double v1 = from ? from->base_kv : 1.0;
    const double v2 = to ? to->base_kv : 1.0;
    const double r = branch.r * v1 * v2 / s;
    const double x = branch.x * v1 * v2 / s;
    const double d = r * r + x * x;
    const double g = d == 0.0 ? 0.0 : r / d;
    const double b = d == 0.0 ? 0.0 : -x / d;
    double g_fr = 0, b_fr = branch.b / 2, g_to = 0, b_to = branch.b / 2;
    if (branch.charging) {
      g_fr = branch.charging->g_fr;
      b_fr = branch.charging->b_fr;
      g_to = branch.charging->g_to;
      b_to = branch.charging->b_to;
    }
    const double g1 = g_fr * s / (v1 * v1) - (1 - v2 / v1) * g;
    const double b1 = b_fr * s / (v1 * v1) - (1 - v2 / v1) * b;
    const double g2 = g_to * s / (v2 * v2) - (1 - v1 / v2) * g;
    const double b2 = b_to * s / (v2 * v2) - (1 - v1 / v2) * b;
    const ComponentMetadata* metadata = index_.metadata_of(id);
    std::string tag = "  <iidm:line";
    put_text(tag, "id", id.local_id(), state_);
    tag += identifiable_attributes_or_name(metadata, branch.name, state_);
    put_required_number(tag, "r", r, id.local_id(), state_);
    put_required_number(tag, "x", x, id.local_id(), state_);
    put_required_number(tag, "g1", g1, id.local_id(), state_);
    put_required_number(tag, "b1", b1, id.local_id(), state_);
    put_required_number(tag, "g2", g2, id.local_id(), state_);
    put_required_number(tag, "b2", b2, id.local_id(), state_);
    tag += connection(id, 1, true);
    tag += connection(id, 2, true);
    tag += flows(id, branch);
    tag += selected_groups(id, branch);
    tag += ">\n";
    out_ += tag;
    write_aliases_and_properties(metadata, 6, state_);
    branch_limit_groups(id, branch);
    out_ += "  </iidm:line>\n";
    report_dropped_branch_data(id.local_id(), branch);
    note_service(id, branch.in_service, 2);
  }

  void tap_changer(const TapChanger& changer, const ComponentId& transformer, std::string_view suffix = {}) {
    const bool phase = changer.kind == TapChangerKind::phase;
    const std::string_view base = phase ? "phaseTapChanger" : "ratioTapChanger";
    const std::string name = core::str_cat(base, suffix);
    if (changer.steps.empty()) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::record_dropped),
                     core::str_cat("transformer `", transformer.local_id(), "` tap changer on winding ",
                                   static_cast<int>(changer.winding), " has no steps"));
      return;
    }
    std::optional<std::string_view> mode;
    if (changer.regulation_mode) {
      const TapRegulationMode m = *changer.regulation_mode;
      if (phase && m == TapRegulationMode::active_power) mode = "ACTIVE_POWER_CONTROL";
      if (phase && m == TapRegulationMode::current) mode = "CURRENT_LIMITER";
      if (!phase && m == TapRegulationMode::voltage) mode = "VOLTAGE";
      if (!phase && m == TapRegulationMode::reactive_power) mode = "REACTIVE_POWER";
      if (!mode) {
        record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                       core::str_cat("transformer `", transformer.local_id(),
                                     "` tap changer regulation mode is not representable by XIIDM ", base));
      }
    }
    std::string tag = core::str_cat("      <iidm:", name);
    if (changer.tap_position) tag += core::str_cat(" tapPosition=\"", *changer.tap_position, "\"");
    if (changer.solved_tap_position) tag += core::str_cat(" solvedTapPosition=\"", *changer.solved_tap_position, "\"");
    tag += core::str_cat(" lowTapPosition=\"", changer.low_tap_position, "\" loadTapChangingCapabilities=\"",
                         changer.load_tap_changing_capabilities, "\" regulating=\"", changer.regulating, "\"");
    if (mode) tag += core::str_cat(" regulationMode=\"", *mode, "\"");
    if (changer.regulation_value) put_optional_number(tag, "regulationValue", *changer.regulation_value, state_);
    if (changer.target_deadband) put_optional_number(tag, "targetDeadband", *changer.target_deadband, state_);
    out_ += tag + ">\n";
    if (changer.regulation_terminal) terminal_reference("terminalRef", *changer.regulation_terminal);
    std::vector<const TapChangerStep*> steps;
    for (const TapChangerStep& step : changer.steps) steps.push_back(&step);
    std::stable_sort(steps.begin(), steps.end(),
                     [](const TapChangerStep* a, const TapChangerStep* b) { return a->position < b->position; });
    for (const TapChangerStep* step : steps) {
      std::string line = "        <iidm:step";
      put_required_number(line, "rho", step->rho, transformer.local_id(), state_);
      if (phase) put_required_number(line, "alpha", step->alpha_degrees, transformer.local_id(), state_);
      put_required_number(line, "r", step->resistance_deviation_percent, transformer.local_id(), state_);
      put_required_number(line, "x", step->reactance_deviation_percent, transformer.local_id(), state_);
      put_required_number(line, "g", step->conductance_deviation_percent, transformer.local_id(), state_);
      put_required_number(line, "b", step->susceptance_deviation_percent, transformer.local_id(), state_);
      out_ += line + "/>\n";
    }
    close(6, name);
  }

  void write_two_winding_transformer(const Branch& branch) {
    const std::optional<ComponentId> found = identity_of("branch", branch.uid);
    if (!found || !filter_.accepts(*found)) return;
    const ComponentId& id = *found;
    const Bus* from = index_.bus(branch.from);
    const Bus* to = index_.bus(branch.to);
    const double v1 = from ? from->base_kv : 1.0;
    const double v2 = to ? to->base_kv : 1.0;
    const std::vector<const TapChanger*> changers = index_.tap_changers_of(id, 1);
    double rho = 1, kr = 1, kx = 1, kg = 1, kb = 1;
    bool has_phase = false;
    for (const TapChanger* changer : changers) {
      has_phase = has_phase || changer->kind == TapChangerKind::phase;
      if (!changer->tap_position) continue;
      for (const TapChangerStep& step : changer->steps) {
        if (step.position != *changer->tap_position) continue;
        rho *= step.rho;
        kr *= 1 + step.resistance_deviation_percent / 100;
        kx *= 1 + step.reactance_deviation_percent / 100;
        kg *= 1 + step.conductance_deviation_percent / 100;
        kb *= 1 + step.susceptance_deviation_percent / 100;
        break;
      }
    }
    const auto divide = [](double value, double factor) {
      return std::fabs(factor) <= k_machine_epsilon ? value : value / factor;
    };
    const double zb = v2 * v2 / index_.network().base_mva;
    double gs = 0, bs = branch.b * 0.5;
    if (branch.charging) {
      gs = branch.charging->g_fr;
      bs = branch.charging->b_fr;
      if (nonzero(branch.charging->g_to) || nonzero(branch.charging->b_to)) {
        ++w_.fields_dropped["to-side charging of two-winding transformers"];
      }
    } else if (nonzero(branch.b)) {
      ++w_.fields_dropped["to-side half of the charging `b` of two-winding transformers"];
    }
    const double t = branch.tap == 0.0 ? 1.0 : branch.tap;
    const ComponentMetadata* metadata = index_.metadata_of(id);
    std::string tag = "    <iidm:twoWindingsTransformer";
    put_text(tag, "id", id.local_id(), state_);
    tag += identifiable_attributes_or_name(metadata, branch.name, state_);
    put_required_number(tag, "r", divide(branch.r * zb, kr), id.local_id(), state_);
    put_required_number(tag, "x", divide(branch.x * zb, kx), id.local_id(), state_);
    put_required_number(tag, "g", divide(gs / zb, kg), id.local_id(), state_);
    put_required_number(tag, "b", divide(bs / zb, kb), id.local_id(), state_);
    put_required_number(tag, "ratedU1", rho * t * v1, id.local_id(), state_);
    put_required_number(tag, "ratedU2", v2, id.local_id(), state_);
    tag += connection(id, 1, true);
    tag += connection(id, 2, true);
    tag += flows(id, branch);
    tag += selected_groups(id, branch);
    out_ += tag + ">\n";
    write_aliases_and_properties(metadata, 6, state_);
    for (const TapChanger* changer : changers) tap_changer(*changer, id);
    if (nonzero(branch.shift) && !has_phase) {
      out_ += "      <iidm:phaseTapChanger tapPosition=\"0\" lowTapPosition=\"0\" loadTapChangingCapabilities=\"false\" "
              "regulationMode=\"CURRENT_LIMITER\" regulating=\"false\">\n";
      std::string line = "        <iidm:step rho=\"1\"";
      put_required_number(line, "alpha", -branch.shift, id.local_id(), state_);
      out_ += line + "/>\n      </iidm:phaseTapChanger>\n";
    }
    if (!index_.tap_changers_of(id, 2).empty()) ++w_.fields_dropped["tap changers on winding 2 of two-winding transformers"];
    branch_limit_groups(id, branch);
    out_ += "    </iidm:twoWindingsTransformer>\n";
    report_dropped_branch_data(id.local_id(), branch);
    note_service(id, branch.in_service, 2);
  }

  void write_three_winding_transformer(const Transformer3W& transformer) {
    const std::optional<ComponentId> found = identity_of("transformer_3w", transformer.uid);
    if (!found || !filter_.accepts(*found)) return;
    const ComponentId& id = *found;
    const std::string& uid = id.local_id();
    placed_3w_.insert(component_key(id));
    double bus_kv[3];
    for (int n = 0; n < 3; ++n) {
      const Bus* bus = index_.bus(transformer.windings[n].bus);
      bus_kv[n] = bus ? bus->base_kv : 1.0;
    }
    double u0 = 0;
    if (const auto extra = transformer.extras.find("xiidm_rated_u0"); extra && extra->is_number()) {
      u0 = extra->as_number().as_double();
    }
    if (!(u0 > 0)) u0 = transformer.windings[0].nominal_kv > 0 ? transformer.windings[0].nominal_kv : bus_kv[0];
    std::vector<const TapChanger*> changers[3];
    double kr[3] = {1, 1, 1}, kx[3] = {1, 1, 1}, kg1 = 1, kb1 = 1;
    for (int n = 0; n < 3; ++n) {
      changers[n] = index_.tap_changers_of(id, static_cast<std::uint8_t>(n + 1));
      for (const TapChanger* changer : changers[n]) {
        if (!changer->tap_position) continue;
        for (const TapChangerStep& step : changer->steps) {
          if (step.position != *changer->tap_position) continue;
          kr[n] *= 1 + step.resistance_deviation_percent / 100;
          kx[n] *= 1 + step.reactance_deviation_percent / 100;
          if (n == 0) {
            kg1 *= 1 + step.conductance_deviation_percent / 100;
            kb1 *= 1 + step.susceptance_deviation_percent / 100;
          } else if (nonzero(step.conductance_deviation_percent) || nonzero(step.susceptance_deviation_percent)) {
            ++w_.fields_dropped["conductance and susceptance deviations of tap changers on windings 2 and 3"];
          }
          break;
        }
      }
    }
    const auto divide = [](double value, double factor) {
      return std::fabs(factor) <= k_machine_epsilon ? value : value / factor;
    };
    const double base = index_.network().base_mva;
    const double zb = u0 * u0 / base;
    const Impedance& z12 = transformer.z[0];
    const Impedance& z23 = transformer.z[1];
    const Impedance& z31 = transformer.z[2];
    for (const Impedance& z : transformer.z) {
      if (nonzero(z.base_mva) && !(z.base_mva == base)) ++w_.fields_dropped["impedance base MVA of three-winding transformers"];
    }
    const double r[3] = {(z12.r + z31.r - z23.r) * 0.5, (z12.r + z23.r - z31.r) * 0.5, (z23.r + z31.r - z12.r) * 0.5};
    const double x[3] = {(z12.x + z31.x - z23.x) * 0.5, (z12.x + z23.x - z31.x) * 0.5, (z23.x + z31.x - z12.x) * 0.5};
    double rated[3];
    for (int n = 0; n < 3; ++n) {
      rated[n] = transformer.windings[n].nominal_kv > 0 ? transformer.windings[n].nominal_kv : bus_kv[n];
    }
    std::string tag = "    <iidm:threeWindingsTransformer";
    put_text(tag, "id", uid, state_);
    if (transformer.name) put_text(tag, "name", *transformer.name, state_);
    if (index_.metadata_of(id) != nullptr) ++w_.fields_dropped["component metadata of three-winding transformers"];
    put_required_number(tag, "ratedU0", u0, uid, state_);
    for (int n = 0; n < 3; ++n) {
      const std::string digit(1, static_cast<char>('1' + n));
      put_required_number(tag, "r" + digit, divide(r[n] * zb, kr[n]), uid, state_);
      put_required_number(tag, "x" + digit, divide(x[n] * zb, kx[n]), uid, state_);
      if (n == 0) {
        put_required_number(tag, "g1", divide(transformer.mag_g / zb, kg1), uid, state_);
        put_required_number(tag, "b1", divide(transformer.mag_b / zb, kb1), uid, state_);
      } else {
        tag += core::str_cat(" g", digit, "=\"0\" b", digit, "=\"0\"");
      }
      put_required_number(tag, "ratedU" + digit, rated[n], uid, state_);
    }
    for (std::uint8_t n = 1; n <= 3; ++n) tag += connection(id, n, true);
    const auto* groups = index_.limit_groups_of(id);
    for (int n = 0; n < 3; ++n) {
      const Winding& winding = transformer.windings[n];
      std::vector<std::string_view> ids;
      if (groups != nullptr) {
        for (const OperationalLimitGroup* group : *groups) {
          if (group->terminal == n + 1 && group->selected) ids.push_back(group->id);
        }
      }
      if (!ids.empty()) {
        put_text(tag, core::str_cat("selectedOperationalLimitsGroupIds", n + 1), join_quoted_id_list(ids), state_);
      } else if (groups == nullptr && (nonzero(winding.rate_a) || nonzero(winding.rate_b) || nonzero(winding.rate_c))) {
        tag += core::str_cat(" selectedOperationalLimitsGroupIds", n + 1, "=\"kelvane\"");
      }
    }
    out_ += tag + ">\n";
    for (int n = 0; n < 3; ++n) {
      const std::string digit(1, static_cast<char>('1' + n));
      if (!changers[n].empty()) {
        for (const TapChanger* changer : changers[n]) tap_changer(*changer, id, digit);
        continue;
      }
      const Winding& winding = transformer.windings[n];
      const double m = rated[n] / bus_kv[n];
      const double rho = m == 0.0 ? 1.0 : winding.tap / m;
      if (std::fabs(rho - 1) > k_machine_epsilon) {
        std::string line = "        <iidm:step";
        put_required_number(line, "rho", rho, uid, state_);
        out_ += core::str_cat("      <iidm:ratioTapChanger", digit,
                              " tapPosition=\"0\" lowTapPosition=\"0\" loadTapChangingCapabilities=\"false\">\n", line,
                              "/>\n      </iidm:ratioTapChanger", digit, ">\n");
      }
      if (nonzero(winding.shift)) {
        std::string line = "        <iidm:step rho=\"1\"";
        put_required_number(line, "alpha", -winding.shift, uid, state_);
        out_ += core::str_cat("      <iidm:phaseTapChanger", digit,
                              " tapPosition=\"0\" lowTapPosition=\"0\" loadTapChangingCapabilities=\"false\">\n", line,
                              "/>\n      </iidm:phaseTapChanger", digit, ">\n");
      }
    }
    if (groups != nullptr) {
      stored_limit_groups(*groups);
    } else {
      for (int n = 0; n < 3; ++n) {
        const Winding& winding = transformer.windings[n];
        if (!nonzero(winding.rate_a) && !nonzero(winding.rate_b) && !nonzero(winding.rate_c)) continue;
        out_ += core::str_cat("      <iidm:operationalLimitsGroup", n + 1, " id=\"kelvane\">\n");
        rating_limits("apparentPowerLimits", winding.rate_a, winding.rate_b, winding.rate_c, uid);
        out_ += core::str_cat("      </iidm:operationalLimitsGroup", n + 1, ">\n");
      }
    }
    out_ += "    </iidm:threeWindingsTransformer>\n";
    for (int n = 0; n < 3; ++n) {
      if (transformer.windings[n].control) {
        record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                       core::str_cat("three winding transformer `", uid, "` winding ", n + 1, " ",
                                     control_mode_text(transformer.windings[n].control->mode),
                                     " data has no XIIDM transformer field"));
      }
    }
    if (std::fabs(transformer.star_vm - 1) > k_machine_epsilon || std::fabs(transformer.star_va) > k_machine_epsilon) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("three winding transformer `", uid, "` star voltage has no XIIDM equipment field"));
    }
    note_service(id, transformer.in_service, 3);
  }

  void uncontained_three_winding_transformers() {
    for (const Transformer3W& transformer : index_.network().transformers_3w) {
      if (!transformer.uid) continue;
      const std::optional<ComponentId> id = identity_of("transformer_3w", transformer.uid);
      if (id && !filter_.accepts(*id)) continue;
      if (id && placed_3w_.contains(component_key(*id))) continue;
      record_finding(state_.notes, xiidm_entry(EmitSlot::record_dropped),
                     core::str_cat("three winding transformer `", *transformer.uid, "` is not contained by one substation"));
    }
  }

 private:
  XiidmContentWriter& w_;
  const XiidmEmissionIndex& index_;
  XiidmEmitState& state_;
  std::string& out_;
  const XiidmElementFilter& filter_;
  TextSet placed_3w_;
};

}  // namespace

void XiidmContentWriter::write_content(const XiidmElementFilter& filter) { Emitter{*this, filter}.content(); }

void XiidmContentWriter::write_active_power_control_extensions(const XiidmElementFilter& filter, int blanks) {
  const BalancedNetworkTables& network = index.network();
  const auto check = [&](std::string_view id, const ActivePowerControl& control, double low, double high) -> bool {
    const auto fail = [&](std::string message) {
      if (!state.refusal) state.refusal = CaseError{CaseError::Emit{k_xiidm_emit_label, std::move(message)}};
      return false;
    };
    const std::pair<std::string_view, const std::optional<double>*> values[] = {
        {"droop", &control.droop_percent},
        {"participationFactor", &control.participation_factor},
        {"minTargetP", &control.minimum_target_active_power_mw},
        {"maxTargetP", &control.maximum_target_active_power_mw}};
    for (const auto& [name, value] : values) {
      if (*value && !std::isfinite(**value)) {
        return fail(core::str_cat("cannot emit activePowerControl on `", id, "`: `", name, "` is not finite"));
      }
    }
    if (control.participation_factor && *control.participation_factor < 0) {
      return fail(core::str_cat("cannot emit activePowerControl on `", id, "`: participationFactor is negative"));
    }
    const auto outside = [&](double v) { return v < low || v > high; };
    for (const auto& [name, value] : {std::pair{std::string_view{"minTargetP"}, &control.minimum_target_active_power_mw},
                                      std::pair{std::string_view{"maxTargetP"}, &control.maximum_target_active_power_mw}}) {
      if (*value && outside(**value)) {
        return fail(core::str_cat("cannot emit activePowerControl on `", id, "`: `", name,
                                  "` is outside equipment minP/maxP [", message_number(low), ", ", message_number(high), "]"));
      }
    }
    if (control.minimum_target_active_power_mw && control.maximum_target_active_power_mw &&
        *control.minimum_target_active_power_mw > *control.maximum_target_active_power_mw) {
      return fail(core::str_cat("cannot emit activePowerControl on `", id, "`: minTargetP is greater than maxTargetP"));
    }
    return true;
  };
  const auto block = [&](std::string_view id, const ActivePowerControl& control) {
    indent(state.out, blanks);
    state.out += "<iidm:extension";
    put_text(state.out, "id", id, state);
    state.out += ">\n";
    indent(state.out, blanks + 2);
    std::string tag = core::str_cat("<apc:activePowerControl participate=\"", control.participate, "\"");
    if (control.droop_percent) put_optional_number(tag, "droop", *control.droop_percent, state);
    if (control.participation_factor) put_optional_number(tag, "participationFactor", *control.participation_factor, state);
    if (control.maximum_target_active_power_mw) {
      put_optional_number(tag, "maxTargetP", *control.maximum_target_active_power_mw, state);
    }
    if (control.minimum_target_active_power_mw) {
      put_optional_number(tag, "minTargetP", *control.minimum_target_active_power_mw, state);
    }
    state.out += tag + "/>\n";
    indent(state.out, blanks);
    state.out += "</iidm:extension>\n";
  };
  for (const Generator& generator : network.generators) {
    if (!generator.active_power_control) continue;
    const std::optional<ComponentId> id = identity_of("generator", generator.uid);
    if (!id || !filter.accepts(*id)) continue;
    if (!check(id->local_id(), *generator.active_power_control, generator.pmin, generator.pmax)) return;
    block(id->local_id(), *generator.active_power_control);
  }
  for (const Storage& unit : network.storage) {
    if (!unit.active_power_control) continue;
    const std::optional<ComponentId> id = identity_of("storage", unit.uid);
    if (!id || !filter.accepts(*id)) continue;
    if (!check(id->local_id(), *unit.active_power_control, -unit.charge_rating, unit.discharge_rating)) return;
    block(id->local_id(), *unit.active_power_control);
  }
}

void XiidmContentWriter::write_slack_terminal_extension(const std::optional<ComponentId>& slack,
                                                        const XiidmElementFilter& filter, int blanks) {
  if (!slack || !filter.accepts(*slack)) return;
  const Terminal* terminal = index.terminal_of(*slack, 1);
  if (terminal == nullptr) return;
  indent(state.out, blanks);
  state.out += "<iidm:extension";
  put_text(state.out, "id", terminal->voltage_level.local_id(), state);
  state.out += ">\n";
  indent(state.out, blanks + 2);
  state.out += "<slt:slackTerminal";
  put_text(state.out, "id", index.written_id(*slack), state);
  state.out += "/>\n";
  indent(state.out, blanks);
  state.out += "</iidm:extension>\n";
}

void XiidmContentWriter::append_drop_notes() {
  for (const auto& [kind, count] : records_dropped) {
    record_finding(state.notes, xiidm_entry(EmitSlot::record_dropped),
                   core::str_cat(count, " ", kind, " record(s) not written: XIIDM 1.17 XML output has no element for them"));
  }
  for (const auto& [field, count] : fields_dropped) {
    std::string samples;
    if (const auto found = field_samples.find(field); found != field_samples.end()) {
      for (const std::string& id : found->second) samples += core::str_cat(samples.empty() ? "" : ", ", "`", id, "`");
      samples = core::str_cat(" (", samples, count > found->second.size() ? ", ..." : "", ")");
    }
    record_finding(state.notes, xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat(field, " dropped for ", count, " element(s)", samples,
                                 ": XIIDM 1.17 XML has no field for it"));
  }
}

void XiidmContentWriter::drop_field(std::string_view field, std::string_view id) {
  constexpr std::size_t k_samples = 3;
  auto found = fields_dropped.find(field);
  if (found == fields_dropped.end()) found = fields_dropped.emplace(std::string(field), 0).first;
  ++found->second;
  std::vector<std::string>& samples = field_samples[std::string(field)];
  if (samples.size() < k_samples) samples.emplace_back(id);
}

std::optional<ComponentId> slack_terminal_component(const BalancedNetworkTables& network) {
  const Bus* reference = nullptr;
  for (const Bus& bus : network.buses) {
    if (bus.kind == BusKind::ref) {
      reference = &bus;
      break;
    }
  }
  if (reference == nullptr) return std::nullopt;
  std::optional<ComponentId> first;
  std::optional<ComponentId> chosen;
  const auto scan = [&](const auto& records, std::string_view type) {
    for (const auto& record : records) {
      if (chosen || record.bus != reference->id || !record.uid) continue;
      auto id = core::new_component_id(std::string(type), *record.uid);
      if (!id.ok()) continue;
      if (!first) first = id.value();
      if (record.in_service) chosen = std::move(id).value();
    }
  };
  scan(network.generators, "generator");
  scan(network.storage, "storage");
  scan(network.loads, "load");
  scan(network.shunts, "shunt");
  return chosen ? chosen : first;
}

}  // namespace kelvane::tx
