// Small inline CGMES objects for the tests of the branch, transformer, tap changer and limit
// builders: property elements, objects, topological nodes and terminals.
#pragma once

#include <string>
#include <string_view>

#include "core/validation/text.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx::cgmes_test {

// The element name of a property: `cim:` unless the name carries its own prefix ("eu:", "entsoe:").
inline std::string qualified(std::string_view name) {
  return name.find(':') == std::string_view::npos ? core::str_cat("cim:", name) : std::string(name);
}

// <cim:{name}>{value}</cim:{name}>
inline std::string literal(std::string_view name, std::string_view value) {
  const std::string element = qualified(name);
  return core::str_cat("<", element, ">", value, "</", element, ">");
}

inline std::string literal(std::string_view name, double value) { return literal(name, cgmes_number_text(value)); }

// <cim:{name} rdf:resource='#{target}'/>; a target holding '#' is written as it is.
inline std::string reference(std::string_view name, std::string_view target) {
  return core::str_cat("<", qualified(name), " rdf:resource='",
                       target.find('#') == std::string_view::npos ? "#" : "", target, "'/>");
}

// <cim:{class_name} rdf:ID='{id}'>{content}</cim:{class_name}>
inline std::string object(std::string_view class_name, std::string_view id, std::string_view content = "") {
  return core::str_cat("<cim:", class_name, " rdf:ID='", id, "'>", content, "</cim:", class_name, ">");
}

// A TopologicalNode `id` with its own BaseVoltage `bv_{id}` of `kv` kV.
inline std::string topological_node(std::string_view id, double kv) {
  const std::string base = core::str_cat("bv_", id);
  return core::str_cat(object("BaseVoltage", base, literal("BaseVoltage.nominalVoltage", kv)),
                       object("TopologicalNode", id, reference("TopologicalNode.BaseVoltage", base)));
}

// A Terminal of `equipment` on TopologicalNode `node` (none when empty), with more content.
inline std::string terminal(std::string_view id, std::string_view equipment, std::string_view node,
                            std::string_view more = "") {
  return object("Terminal", id,
                core::str_cat(reference("Terminal.ConductingEquipment", equipment),
                              node.empty() ? std::string() : reference("Terminal.TopologicalNode", node), more));
}

// An OperationalLimitType `id` whose kind is `kind`, written as the release's kind property
// (`entsoe:OperationalLimitType.limitType` in 2.4.15, `eu:OperationalLimitType.kind` in 3.0).
inline std::string limit_type(std::string_view id, std::string_view kind, bool cim16, std::string_view more = "") {
  const std::string kind_reference =
      cim16 ? reference("entsoe:OperationalLimitType.limitType",
                        core::str_cat("http://entsoe.eu/CIM/SchemaExtension/3/1#LimitTypeKind.", kind))
            : reference("eu:OperationalLimitType.kind", core::str_cat("http://iec.ch/TC57/CIM100-European#LimitKind.", kind));
  return object("OperationalLimitType", id, core::str_cat(kind_reference, more));
}

// An OperationalLimitSet on a terminal (`target_property` "OperationalLimitSet.Terminal") or an
// equipment ("OperationalLimitSet.Equipment").
inline std::string limit_set(std::string_view id, std::string_view target_property, std::string_view target) {
  return object("OperationalLimitSet", id, reference(target_property, target));
}

// A limit of `class_name` in `set` with type `type` and `{class_name}.{value_property}` = value.
inline std::string limit(std::string_view class_name, std::string_view id, std::string_view set, std::string_view type,
                         std::string_view value_property, double value, std::string_view more = "") {
  return object(class_name, id,
                core::str_cat(reference("OperationalLimit.OperationalLimitSet", set),
                              reference("OperationalLimit.OperationalLimitType", type),
                              literal(core::str_cat(class_name, ".", value_property), value), more));
}

}  // namespace kelvane::tx::cgmes_test
