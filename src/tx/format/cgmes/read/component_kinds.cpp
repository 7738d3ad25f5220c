// Component kinds and identities of CGMES objects.
#include "tx/format/cgmes/read/component_kinds.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "tx/format/mod/format_helpers.h"

namespace kelvane::tx {
namespace {

// Gives CGMES objects their component kind and identity, and replaces a Bay container by its
// voltage level. The kind table is written in reading order and sorted by name length at compile
// time; look-ups search only the sorted copy, so a new class needs just one new row. Identity
// building hands kind and identity to the core constructor and turns a refusal into a CGMES format
// error. The Bay step exists by identity text and by store position, and both forms return their
// input when there is nothing to replace.
struct ClassKind {
  std::string_view class_name;
  std::string_view kind;
};

// The size must match the number of rows. Extra rows do not compile, while too large a size leaves
// rows with empty names, and an empty class name would then find an empty kind instead of the
// general one.
constexpr std::array<ClassKind, 48> k_class_kinds{{
    {"TopologicalNode", "bus"},
    {"ACLineSegment", "branch"},
    {"PowerTransformer", "branch"},
    {"SeriesCompensator", "branch"},
    {"EquivalentBranch", "branch"},
    {"Line", "line"},
    {"Breaker", "switch"},
    {"Disconnector", "switch"},
    {"LoadBreakSwitch", "switch"},
    {"Switch", "switch"},
    {"Fuse", "switch"},
    {"Jumper", "switch"},
    {"GroundDisconnector", "switch"},
    {"DisconnectingCircuitBreaker", "switch"},
    {"EnergyConsumer", "load"},
    {"ConformLoad", "load"},
    {"NonConformLoad", "load"},
    {"StationSupply", "load"},
    {"EnergySource", "load"},
    {"AsynchronousMachine", "load"},
    {"EquivalentInjection", "load"},
    {"SynchronousMachine", "generator"},
    {"ExternalNetworkInjection", "generator"},
    {"LinearShuntCompensator", "shunt"},
    {"NonlinearShuntCompensator", "shunt"},
    {"EquivalentShunt", "shunt"},
    {"StaticVarCompensator", "static_var_compensator"},
    {"Substation", "substation"},
    {"VoltageLevel", "voltage_level"},
    {"BusbarSection", "busbar_section"},
    {"ConnectivityNode", "connectivity_node"},
    {"Junction", "junction"},
    {"Terminal", "terminal"},
    {"DCNode", "dc_node"},
    {"DCTopologicalNode", "dc_topological_node"},
    {"DCTerminal", "dc_terminal"},
    {"ACDCConverterDCTerminal", "dc_terminal"},
    {"DCLine", "dc_line_container"},
    {"DCLineSegment", "dc_line"},
    {"DCSwitch", "dc_switch"},
    {"DCBreaker", "dc_switch"},
    {"DCDisconnector", "dc_switch"},
    {"DCGround", "dc_ground"},
    {"DCBusbar", "dc_busbar"},
    {"DCSeriesDevice", "dc_series_device"},
    {"DCConverterUnit", "dc_converter_unit"},
    {"VsConverter", "voltage_source_converter"},
    {"CsConverter", "line_commutated_converter"},
}};

// The same entries ordered by the length of the class name, so that a look-up compares only the
// names of its own length (each class name is listed once, so ties need no order).
constexpr std::array<ClassKind, k_class_kinds.size()> k_class_kinds_by_length = [] {
  std::array<ClassKind, k_class_kinds.size()> sorted = k_class_kinds;
  std::sort(sorted.begin(), sorted.end(),
            [](const ClassKind& a, const ClassKind& b) { return a.class_name.size() < b.class_name.size(); });
  return sorted;
}();

}  // namespace

std::string_view component_kind_of_class(std::optional<std::string_view> class_name) noexcept {
  if (class_name) {
    const std::size_t length = class_name->size();
    // The length is the sort key of the table, so this binary search lands on the first name of
    // the wanted length, or on a longer one when no name has it.
    const auto* entry = std::lower_bound(
        k_class_kinds_by_length.begin(), k_class_kinds_by_length.end(), length,
        [](const ClassKind& candidate, std::size_t wanted) { return candidate.class_name.size() < wanted; });
    // For "Fuse" the run of four-letter names is Line and Fuse, so at most two texts are compared.
    // A length without a row ends the loop before any comparison.
    for (; entry != k_class_kinds_by_length.end() && entry->class_name.size() == length; ++entry) {
      if (entry->class_name == *class_name) return entry->kind;
    }
  }
  return "cgmes_object";
}

CaseResult<core::ComponentId> cgmes_component_id(std::string_view kind, std::string_view identity) {
  core::Result<core::ComponentId> id = core::new_component_id(kind, std::string{identity});
  if (!id.ok()) return cgmes_format_error(id.error());
  return std::move(id).value();
}

std::string_view resolve_bay_container(const CgmesObjectStore& store, std::string_view container) {
  // The comparison is between optionals, so a container without a class is simply not a Bay and is
  // returned as it came.
  if (class_of(store, container) != std::optional<std::string_view>("Bay")) return container;
  return read_reference(store, container, "Bay.VoltageLevel").value_or(container);
}

CgmesReferenceHit resolve_bay_container_at(const CgmesObjectStore& store, const CgmesReferenceHit& container) {
  // The target is a position only when the hit is resolved, so that test must come before the
  // class look-up.
  if (!container.resolved() || class_at(store, container.target) != "Bay") return container;
  // The voltage level reference may itself be unresolved, so callers still have to test the result
  // before using its target.
  return read_reference_at(store, container.target, "Bay.VoltageLevel").value_or(container);
}

}  // namespace kelvane::tx
