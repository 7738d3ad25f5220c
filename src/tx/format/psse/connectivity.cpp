#include "tx/format/psse/connectivity.h"

#include <cmath>
#include <limits>

#include "core/error.h"
#include "core/json/writer.h"

namespace kelvane::tx {
namespace {

using core::json::Value;

std::optional<Value> member(Value object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  return object.find(name);
}

std::optional<std::string> text_member(Value object, std::string_view name) {
  auto found = member(object, name);
  if (!found || !found->is_string()) return std::nullopt;
  return std::string{found->as_string()};
}

std::optional<PsseComponent> component_of(std::optional<Value> value) {
  if (!value) return std::nullopt;
  if (value->is_object()) {
    auto type = value->find("component_type");
    auto local = value->find("local_id");
    if (!type || !local || !type->is_string() || !local->is_string()) return std::nullopt;
    return PsseComponent{std::string{type->as_string()}, std::string{local->as_string()}};
  }
  if (value->is_array() && value->size() == 2 && value->element(0).is_string() && value->element(1).is_string()) {
    return PsseComponent{std::string{value->element(0).as_string()}, std::string{value->element(1).as_string()}};
  }
  return std::nullopt;
}

std::optional<double> float_of(std::optional<Value> value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->as_number().as_double();
  if (value->is_string()) {
    const std::string_view text = value->as_string();
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

std::optional<std::uint64_t> u64_of(std::optional<Value> value) {
  if (!value || !value->is_number()) return std::nullopt;
  const auto number = value->as_number();
  if (number.kind == core::json::NumberKind::u64) return number.u64;
  return std::nullopt;
}

std::optional<std::int64_t> i64_of(std::optional<Value> value) {
  if (!value || !value->is_number()) return std::nullopt;
  const auto number = value->as_number();
  if (number.kind == core::json::NumberKind::i64) return number.i64;
  if (number.kind == core::json::NumberKind::u64 && number.u64 <= 9223372036854775807ull) {
    return static_cast<std::int64_t>(number.u64);
  }
  return std::nullopt;
}

bool bool_of(std::optional<Value> value, bool fallback) {
  if (!value || !value->is_bool()) return fallback;
  return value->as_bool();
}

core::json::ValueTree copy_tree(Value value) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::document);
  builder.value(value);
  return builder.finish();
}

std::optional<PsseEndpoint> endpoint_of(std::optional<Value> value) {
  if (!value || !value->is_object()) return std::nullopt;
  auto kind = value->find("kind");
  auto component = component_of(value->find("component"));
  if (!kind || !kind->is_string() || !component) return std::nullopt;
  if (kind->as_string() == "node") return PsseEndpoint{true, std::move(*component)};
  if (kind->as_string() == "bus") return PsseEndpoint{false, std::move(*component)};
  return std::nullopt;
}

// ---- Builders ----

using core::json::TreeBuilder;

void write_component(TreeBuilder& out, const PsseComponent& component) {
  out.begin_object();
  out.key("component_type");
  out.string_value(component.type);
  out.key("local_id");
  out.string_value(component.local_id);
  out.end_object();
}

void write_optional_component(TreeBuilder& out, std::string_view key, const std::optional<PsseComponent>& component) {
  if (!component) return;
  out.key(key);
  write_component(out, *component);
}

void write_optional_float(TreeBuilder& out, std::string_view key, const std::optional<double>& value) {
  if (!value) return;
  out.key(key);
  out.float_value(*value);
}

void write_list_value(TreeBuilder& out, const core::json::ValueTree& list) {
  if (list.root().is_array()) {
    out.value(list.root());
  } else {
    out.begin_array();
    out.end_array();
  }
}

void write_metadata(TreeBuilder& out, const PsseMetadataRecord& record) {
  out.begin_object();
  out.key("component");
  write_component(out, record.component);
  if (record.name) {
    out.key("name");
    out.string_value(*record.name);
  }
  write_optional_component(out, "equipment_container", record.equipment_container);
  out.key("aliases");
  write_list_value(out, record.aliases);
  out.key("external_identifiers");
  write_list_value(out, record.external_identifiers);
  out.key("properties");
  out.begin_object();
  for (const auto& [key, text] : record.properties) {
    out.key(key);
    out.string_value(text);
  }
  out.end_object();
  out.key("fictitious");
  out.bool_value(record.fictitious);
  out.end_object();
}

void write_endpoint(TreeBuilder& out, const PsseEndpoint& endpoint) {
  out.begin_object();
  out.key("kind");
  out.string_value(endpoint.is_node ? "node" : "bus");
  out.key("component");
  write_component(out, endpoint.component);
  out.end_object();
}

constexpr std::string_view k_switch_kind_tokens[] = {"breaker", "disconnector", "load_break_switch"};

}  // namespace

std::string psse_component_text(const PsseComponent& component) {
  std::string text;
  text.reserve(component.type.size() + component.local_id.size() + 1);
  text += component.type;
  text += '/';
  text += component.local_id;
  return text;
}

PsseConnectivity parse_psse_connectivity(Value value) {
  PsseConnectivity out;
  const auto list = [&](std::size_t index) -> std::optional<Value> {
    std::optional<Value> found;
    if (value.is_object()) {
      found = value.find(k_connectivity_members[index]);
    } else if (value.is_array() && index < value.size()) {
      found = value.element(index);
    }
    if (!found || !found->is_array()) return std::nullopt;
    out.counts[index] = found->size();
    return found;
  };
  for (std::size_t index = 0; index < k_connectivity_members.size(); ++index) {
    const auto records = list(index);
    if (!records) continue;
    for (std::size_t i = 0; i < records->size(); ++i) {
      const Value record = records->element(i);
      if (!record.is_object()) continue;
      switch (index) {
        case 1: {  // component_metadata
          auto component = component_of(record.find("component"));
          if (!component) break;
          PsseMetadataRecord metadata;
          metadata.component = std::move(*component);
          metadata.name = text_member(record, "name");
          metadata.equipment_container = component_of(record.find("equipment_container"));
          if (auto aliases = record.find("aliases"); aliases && aliases->is_array() && aliases->size() > 0) {
            metadata.aliases = copy_tree(*aliases);
          }
          if (auto ids = record.find("external_identifiers"); ids && ids->is_array() && ids->size() > 0) {
            metadata.external_identifiers = copy_tree(*ids);
          }
          if (auto properties = record.find("properties"); properties && properties->is_object()) {
            for (std::size_t p = 0; p < properties->size(); ++p) {
              const Value text = properties->member_value(p);
              if (!text.is_string()) continue;
              // A repeated key keeps its last value.
              metadata.properties[std::string{properties->member_name(p)}] = std::string{text.as_string()};
            }
          }
          metadata.fictitious = bool_of(record.find("fictitious"), false);
          out.component_metadata.push_back(std::move(metadata));
          break;
        }
        case 3: {  // substations
          auto component = component_of(record.find("component"));
          if (!component) break;
          PsseSubstationRecord substation;
          substation.component = std::move(*component);
          substation.country = text_member(record, "country");
          substation.operator_name = text_member(record, "operator");
          if (auto tags = record.find("geographical_tags"); tags && tags->is_array()) {
            for (std::size_t t = 0; t < tags->size(); ++t) {
              if (tags->element(t).is_string()) substation.geographical_tags.emplace_back(tags->element(t).as_string());
            }
          }
          out.substations.push_back(std::move(substation));
          break;
        }
        case 4: {  // voltage_levels
          auto component = component_of(record.find("component"));
          if (!component) break;
          PsseVoltageLevelRecord level;
          level.component = std::move(*component);
          level.substation = component_of(record.find("substation"));
          level.nominal_kv = float_of(record.find("nominal_kv")).value_or(0.0);
          level.low_voltage_limit_kv = float_of(record.find("low_voltage_limit_kv"));
          level.high_voltage_limit_kv = float_of(record.find("high_voltage_limit_kv"));
          const auto kind = text_member(record, "topology_kind");
          level.node_breaker = !kind || *kind != "bus_breaker";
          if (auto buses = record.find("buses"); buses && buses->is_array()) {
            for (std::size_t b = 0; b < buses->size(); ++b) {
              if (auto bus = u64_of(buses->element(b))) level.buses.push_back(*bus);
            }
          }
          out.voltage_levels.push_back(std::move(level));
          break;
        }
        case 7: {  // connectivity_nodes
          auto component = component_of(record.find("component"));
          auto level = component_of(record.find("voltage_level"));
          if (!component || !level) break;
          PsseNodeRecord node;
          node.component = std::move(*component);
          node.voltage_level = std::move(*level);
          if (auto number = i64_of(record.find("node_number"));
              number && *number >= std::numeric_limits<std::int32_t>::min() &&
              *number <= std::numeric_limits<std::int32_t>::max()) {
            node.node_number = static_cast<std::int32_t>(*number);
          }
          node.calculated_bus = u64_of(record.find("calculated_bus"));
          out.connectivity_nodes.push_back(std::move(node));
          break;
        }
        case 8: {  // busbar_sections
          auto component = component_of(record.find("component"));
          auto level = component_of(record.find("voltage_level"));
          auto node = component_of(record.find("node"));
          if (!component || !level || !node) break;
          out.busbar_sections.push_back(PsseBusbarRecord{std::move(*component), std::move(*level), std::move(*node)});
          break;
        }
        case 10: {  // terminals
          auto equipment = component_of(record.find("equipment"));
          auto level = component_of(record.find("voltage_level"));
          const auto number = u64_of(record.find("terminal"));
          if (!equipment || !level || !number || *number > 255) break;
          PsseTerminalRecord terminal;
          terminal.component = component_of(record.find("component"));
          terminal.equipment = std::move(*equipment);
          terminal.terminal = static_cast<std::uint8_t>(*number);
          terminal.voltage_level = std::move(*level);
          terminal.bus = component_of(record.find("bus"));
          terminal.connectable_bus = component_of(record.find("connectable_bus"));
          terminal.node = component_of(record.find("node"));
          terminal.connected = bool_of(record.find("connected"), true);
          terminal.active_power_mw = float_of(record.find("active_power_mw"));
          terminal.reactive_power_mvar = float_of(record.find("reactive_power_mvar"));
          out.terminals.push_back(std::move(terminal));
          break;
        }
        case 11: {  // switches
          auto component = component_of(record.find("component"));
          auto level = component_of(record.find("voltage_level"));
          auto one = endpoint_of(record.find("endpoint1"));
          auto two = endpoint_of(record.find("endpoint2"));
          const auto kind = text_member(record, "kind");
          if (!component || !level || !one || !two || !kind) break;
          PsseSwitchRecord item;
          item.component = std::move(*component);
          item.voltage_level = std::move(*level);
          if (*kind == "breaker") {
            item.kind = PsseSwitchKind::breaker;
          } else if (*kind == "disconnector") {
            item.kind = PsseSwitchKind::disconnector;
          } else if (*kind == "load_break_switch") {
            item.kind = PsseSwitchKind::load_break_switch;
          } else {
            break;
          }
          item.endpoint1 = std::move(*one);
          item.endpoint2 = std::move(*two);
          item.open = bool_of(record.find("open"), false);
          item.retained = bool_of(record.find("retained"), false);
          out.switches.push_back(std::move(item));
          break;
        }
        default:
          break;
      }
    }
  }
  return out;
}

core::json::ValueTree build_psse_connectivity(const PsseConnectivity& connectivity) {
  TreeBuilder out(core::json::ObjectOrder::document);
  out.begin_object();
  for (std::size_t index = 0; index < k_connectivity_members.size(); ++index) {
    out.key(k_connectivity_members[index]);
    out.begin_array();
    switch (index) {
      case 1:
        for (const auto& record : connectivity.component_metadata) write_metadata(out, record);
        break;
      case 3:
        for (const auto& record : connectivity.substations) {
          out.begin_object();
          out.key("component");
          write_component(out, record.component);
          if (record.country) {
            out.key("country");
            out.string_value(*record.country);
          }
          if (record.operator_name) {
            out.key("operator");
            out.string_value(*record.operator_name);
          }
          out.key("geographical_tags");
          out.begin_array();
          for (const auto& tag : record.geographical_tags) out.string_value(tag);
          out.end_array();
          out.end_object();
        }
        break;
      case 4:
        for (const auto& record : connectivity.voltage_levels) {
          out.begin_object();
          out.key("component");
          write_component(out, record.component);
          write_optional_component(out, "substation", record.substation);
          out.key("nominal_kv");
          out.float_value(record.nominal_kv);
          write_optional_float(out, "low_voltage_limit_kv", record.low_voltage_limit_kv);
          write_optional_float(out, "high_voltage_limit_kv", record.high_voltage_limit_kv);
          out.key("topology_kind");
          out.string_value(record.node_breaker ? "node_breaker" : "bus_breaker");
          out.key("buses");
          out.begin_array();
          for (std::uint64_t bus : record.buses) out.u64_value(bus);
          out.end_array();
          out.end_object();
        }
        break;
      case 7:
        for (const auto& record : connectivity.connectivity_nodes) {
          out.begin_object();
          out.key("component");
          write_component(out, record.component);
          out.key("voltage_level");
          write_component(out, record.voltage_level);
          if (record.node_number) {
            out.key("node_number");
            out.i64_value(*record.node_number);
          }
          if (record.calculated_bus) {
            out.key("calculated_bus");
            out.u64_value(*record.calculated_bus);
          }
          out.end_object();
        }
        break;
      case 8:
        for (const auto& record : connectivity.busbar_sections) {
          out.begin_object();
          out.key("component");
          write_component(out, record.component);
          out.key("voltage_level");
          write_component(out, record.voltage_level);
          out.key("node");
          write_component(out, record.node);
          out.end_object();
        }
        break;
      case 10:
        for (const auto& record : connectivity.terminals) {
          out.begin_object();
          write_optional_component(out, "component", record.component);
          out.key("equipment");
          write_component(out, record.equipment);
          out.key("terminal");
          out.u64_value(record.terminal);
          out.key("voltage_level");
          write_component(out, record.voltage_level);
          write_optional_component(out, "bus", record.bus);
          write_optional_component(out, "connectable_bus", record.connectable_bus);
          write_optional_component(out, "node", record.node);
          out.key("connected");
          out.bool_value(record.connected);
          write_optional_float(out, "active_power_mw", record.active_power_mw);
          write_optional_float(out, "reactive_power_mvar", record.reactive_power_mvar);
          out.end_object();
        }
        break;
      case 11:
        for (const auto& record : connectivity.switches) {
          out.begin_object();
          out.key("component");
          write_component(out, record.component);
          out.key("voltage_level");
          write_component(out, record.voltage_level);
          out.key("kind");
          out.string_value(k_switch_kind_tokens[static_cast<std::size_t>(record.kind)]);
          out.key("endpoint1");
          write_endpoint(out, record.endpoint1);
          out.key("endpoint2");
          write_endpoint(out, record.endpoint2);
          out.key("open");
          out.bool_value(record.open);
          out.key("retained");
          out.bool_value(record.retained);
          out.end_object();
        }
        break;
      default:
        break;
    }
    out.end_array();
  }
  out.end_object();
  return out.finish();
}

std::optional<std::string> find_retained_extra(const BalancedNetwork& network, std::string_view component_type,
                                               const std::optional<std::string>& local_id,
                                               std::string_view property) {
  if (!local_id || !network->detailed_connectivity) return std::nullopt;
  const Value root = network->detailed_connectivity->root();
  std::optional<Value> list;
  if (root.is_object()) {
    list = root.find("component_metadata");
  } else if (root.is_array() && root.size() > 1) {
    list = root.element(1);
  }
  if (!list || !list->is_array()) return std::nullopt;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Value record = list->element(i);
    if (!record.is_object()) continue;
    auto component = component_of(record.find("component"));
    if (!component || component->type != component_type || component->local_id != *local_id) continue;
    auto properties = record.find("properties");
    if (!properties || !properties->is_object()) return std::nullopt;
    std::optional<std::string> found;
    for (std::size_t p = 0; p < properties->size(); ++p) {
      if (properties->member_name(p) == property && properties->member_value(p).is_string()) {
        found = std::string{properties->member_value(p).as_string()};
      }
    }
    return found;
  }
  return std::nullopt;
}

std::optional<TerminalReference> find_psse_substation_node(const PsseConnectivity& connectivity, std::uint64_t bus,
                                                           std::int32_t node) {
  const PsseNodeRecord* match = nullptr;
  for (const PsseNodeRecord& candidate : connectivity.connectivity_nodes) {
    if (candidate.calculated_bus == bus && candidate.node_number == node) {
      match = &candidate;
      break;
    }
  }
  if (match == nullptr) return std::nullopt;
  const PsseTerminalRecord* chosen = nullptr;
  for (const PsseTerminalRecord& terminal : connectivity.terminals) {
    if (!terminal.node || *terminal.node != match->component) continue;
    if (terminal.equipment.type == "busbar_section") {
      chosen = &terminal;
      break;
    }
    if (chosen == nullptr) chosen = &terminal;
  }
  if (chosen == nullptr) return std::nullopt;
  auto equipment = core::new_component_id(chosen->equipment.type, chosen->equipment.local_id);
  if (!equipment.ok()) return std::nullopt;
  return TerminalReference{std::move(equipment).value(), chosen->terminal};
}

}  // namespace kelvane::tx
