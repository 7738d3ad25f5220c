// Small RDF/XML pieces for the tests of the CGMES injection, shunt and switch builders: objects,
// literal and reference properties, topological nodes on base voltages and terminals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/validation/text.h"
#include "tx/collect/case_error.h"
#include "tx/format/cgmes/support/assembly_fixture.h"

namespace kelvane::tx::cgmes_test {

// `<cim:{property}>{value}</cim:{property}>`
inline std::string literal(std::string_view property, std::string_view value) {
  return core::str_cat("<cim:", property, ">", value, "</cim:", property, ">");
}

// `<cim:{property} rdf:resource='#{target}'/>`; CIM enumerations are references too
// ("RegulatingControlModeKind.voltage").
inline std::string reference(std::string_view property, std::string_view target) {
  return core::str_cat("<cim:", property, " rdf:resource='#", target, "'/>");
}

// `<cim:{class_name} rdf:ID='{id}'>{properties}</cim:{class_name}>`
inline std::string object(std::string_view class_name, std::string_view id, std::string_view properties = "") {
  return core::str_cat("<cim:", class_name, " rdf:ID='", id, "'>", properties, "</cim:", class_name, ">");
}

// A Terminal of `equipment` on TopologicalNode `node` (none when empty), with further properties.
inline std::string terminal(std::string_view id, std::string_view equipment, std::string_view node,
                            std::string_view more = "") {
  return object("Terminal", id,
                core::str_cat(reference("Terminal.ConductingEquipment", equipment),
                              node.empty() ? std::string() : reference("Terminal.TopologicalNode", node), more));
}

// BaseVoltages of 100 and 110 kV and the TopologicalNodes n1 and n2 (buses 1 and 2, 100 kV) and
// n3 (bus 3, 110 kV).
inline constexpr std::string_view k_three_buses =
    "<cim:BaseVoltage rdf:ID='kv100'><cim:BaseVoltage.nominalVoltage>100</cim:BaseVoltage.nominalVoltage>"
    "</cim:BaseVoltage>"
    "<cim:BaseVoltage rdf:ID='kv110'><cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage>"
    "</cim:BaseVoltage>"
    "<cim:TopologicalNode rdf:ID='n1'><cim:TopologicalNode.BaseVoltage rdf:resource='#kv100'/></cim:TopologicalNode>"
    "<cim:TopologicalNode rdf:ID='n2'><cim:TopologicalNode.BaseVoltage rdf:resource='#kv100'/></cim:TopologicalNode>"
    "<cim:TopologicalNode rdf:ID='n3'><cim:TopologicalNode.BaseVoltage rdf:resource='#kv110'/></cim:TopologicalNode>";

// The fixture of `k_three_buses` followed by `body`.
inline std::unique_ptr<AssemblyFixture> three_bus_fixture(std::string_view body) {
  return assembly_fixture(core::str_cat(k_three_buses, body));
}

// Whether the object's first property of that name was marked consumed.
inline bool consumed(const CgmesObjectStore& store, std::string_view identity, std::string_view property) {
  const std::optional<PropertyHit> hit = find_property(store, identity, property);
  return hit && store.is_consumed(hit->object, hit->property);
}

// The display text of a failed result ("" when it succeeded).
template <class T>
std::string failure_text(const CaseResult<T>& result) {
  return result.ok() ? std::string() : display_case_error(result.error());
}

}  // namespace kelvane::tx::cgmes_test
