// The identities the XIIDM writer's mending pass renames, and the references that follow them.
#include "tx/format/xiidm/readback_internal.h"

#include <string>
#include <string_view>
#include <utility>

#include "tx/format/xiidm/node_numbering.h"

namespace kelvane::tx::xiidm_readback {

// Both station kinds give the same text, and `apply_renames` counts by this text, so renamed
// stations of either side share one note.
std::string_view renamable_kind_text(Renamable kind) {
  switch (kind) {
    case Renamable::subnetwork: return "subnetwork";
    case Renamable::area: return "area";
    case Renamable::load: return "load";
    case Renamable::generator: return "generator";
    case Renamable::storage: return "battery";
    case Renamable::shunt: return "shunt compensator";
    case Renamable::static_var_compensator: return "static VAR compensator";
    case Renamable::branch: return "line or two-winding transformer";
    case Renamable::transformer_3w: return "three-winding transformer";
    case Renamable::hvdc: return "HVDC line";
    case Renamable::station1:
    case Renamable::station2: return "converter station";
    case Renamable::network: return "network";
  }
  return "element";
}

// These strings go into lookup keys and new component ids, so they must match the component types
// the detail uses. They differ from the message texts: `storage` is "battery" there.
std::string_view renamable_type(Renamable kind) {
  switch (kind) {
    case Renamable::subnetwork: return "subnetwork";
    case Renamable::area: return "area";
    case Renamable::load: return "load";
    case Renamable::generator: return "generator";
    case Renamable::storage: return "storage";
    case Renamable::shunt: return "shunt";
    case Renamable::static_var_compensator: return "static_var_compensator";
    case Renamable::branch: return "branch";
    case Renamable::transformer_3w: return "transformer_3w";
    case Renamable::hvdc: return "hvdc";
    case Renamable::station1:
    case Renamable::station2: return "hvdc_converter";
    case Renamable::network: return "balanced_network";
  }
  return "";
}

// Must build the same key as `component_key` does for an identity, since `rename_id` looks up by
// the latter what the renames hold by the former.
std::string key_of(std::string_view type, std::string_view local) {
  std::string key;
  key.reserve(type.size() + local.size() + 1);
  key += type;
  // The zero byte keeps pairs apart that would otherwise run together, such as "ab" with "c" and
  // "a" with "bc".
  key += '\0';
  key += local;
  return key;
}

// Looks the identity up under its present name, so each one may be passed through only once: with
// A renamed to A_ and an older A_ renamed to A_2, a second pass would carry A on to A_2. An id not
// found, or a new id that cannot be made, leaves the identity as it was.
void rename_id(ComponentId& id, const Renames& renames) {
  const auto found = renames.find(component_key(id));
  if (found == renames.end()) return;
  auto made = core::new_component_id(id.component_type(), found->second);
  if (made.ok()) id = std::move(made).value();
}

void rename_reference(std::optional<TerminalReference>& reference, const Renames& renames) {
  if (reference) rename_id(reference->equipment, renames);
}

// Lets a caller find out whether a list needs any change before it asks for write access to it.
bool names_renamed(const std::optional<TerminalReference>& reference, const Renames& renames) {
  return reference && renames.contains(component_key(reference->equipment));
}

// Every identity of the detail that names equipment, a subnetwork or the network.
void rename_in_detail(DetailedConnectivity& detail, const Renames& renames) {
  // The marks must follow too: `mend_injections` later matches the marks of omitted setpoints
  // against the generators' new uids.
  for (OmittedField& mark : detail.omitted_fields) rename_id(mark.component, renames);
  for (ComponentMetadata& metadata : detail.component_metadata) rename_id(metadata.component, renames);
  for (Subnetwork& subnetwork : detail.subnetworks) {
    rename_id(subnetwork.component, renames);
    rename_id(subnetwork.parent, renames);
    for (ComponentId& member : subnetwork.components) rename_id(member, renames);
  }
  for (Terminal& terminal : detail.terminals) rename_id(terminal.equipment, renames);
  for (OperationalLimitGroup& group : detail.operational_limit_groups) rename_id(group.equipment, renames);
  for (TapChanger& changer : detail.tap_changers) {
    rename_id(changer.transformer, renames);
    rename_reference(changer.regulation_terminal, renames);
  }
  for (EquipmentReactiveLimits& limits : detail.equipment_reactive_limits) rename_id(limits.equipment, renames);
  for (TieLine& tie : detail.tie_lines) {
    // Only the link to the calculation branch is followed; the tie line's own id and its two
    // boundary lines are fixed ids.
    if (tie.calculation_branch) rename_id(*tie.calculation_branch, renames);
  }
  for (VoltageSourceConverter& converter : detail.voltage_source_converters) {
    rename_reference(converter.pcc_terminal, renames);
  }
  for (LineCommutatedConverter& converter : detail.line_commutated_converters) {
    rename_reference(converter.pcc_terminal, renames);
  }
}

// The sides an element of this component type has, or 0 for a type no terminal reference names.
int side_count(std::string_view type) {
  // `mend_regulating_terminals` takes the result as the highest side a reference may name, and
  // `mend_unconnected_terminals` singles out the types with exactly one.
  if (type == "branch") return 2;
  if (type == "transformer_3w") return 3;
  if (type == "load" || type == "generator" || type == "storage" || type == "shunt" ||
      type == "static_var_compensator" || type == "hvdc_converter" || type == "busbar_section" ||
      type == "boundary_line") {
    return 1;
  }
  // The converters of the detailed DC model have two sides, unlike an `hvdc_converter` station,
  // which has one.
  if (type == "voltage_source_converter" || type == "line_commutated_converter") return 2;
  return 0;
}
}  // namespace kelvane::tx::xiidm_readback
