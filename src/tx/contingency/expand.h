// Subsystem bus selection and automatic contingency expansion against a balanced network.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/contingency/element_index.h"
#include "tx/contingency/records.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_build_con_subsystem_unknown{
    "BUILD.CON.SUBSYSTEM_UNKNOWN", core::Severity::Warning, std::nullopt,
    "an automatic contingency specification names a subsystem the subsystem set does not state",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_con_specification_empty{
    "BUILD.CON.SPECIFICATION_EMPTY", core::Severity::Warning, std::nullopt,
    "an automatic contingency specification names fewer in-service elements of its target family than its order "
    "needs",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_con_specification_too_large{
    "BUILD.CON.SPECIFICATION_TOO_LARGE", core::Severity::Warning, std::nullopt,
    "an automatic contingency specification would generate more cases than the expansion limit",
    core::CodeStatus::active()};

inline constexpr std::array<const core::DiagnosticInfo*, 3> k_expansion_diagnostics{
    &k_build_con_subsystem_unknown, &k_build_con_specification_empty, &k_build_con_specification_too_large};

// The most cases one expansion call generates.
inline constexpr std::uint64_t k_max_generated_cases = 1'048'576;

// The owner number of a bus: its extras member "psse_owner" when that is a non-negative JSON
// integer, else 1.
std::uint64_t bus_owner_number(const Bus& bus) noexcept;

// The bus numbers the subsystem selects, ascending and once each. Within a group, the selectors of
// one kind are alternatives and the kinds stated must all hold; groups are alternatives. A group
// without selectors, or a network without buses, selects nothing. Never fails.
std::vector<BusId> select_subsystem_buses(const Subsystem& subsystem, const BalancedNetwork& network);

// The result of an expansion: the expanded set and the findings in the order raised.
struct ContingencyExpansion {
  ContingencySet set;
  std::vector<core::Diagnostic> findings;
};

// Turns every automatic entry whose subsystem is known into explicit cases over the
// in-service elements of the subsystem's buses: units "G_{bus}_{id}" (RemoveMachine), branches or
// ties "L_{from}_{to}_{circuit}" (OpenBranch; skip rules leave branches out), and with
// 3WLOWVOLTAGE the three-winding transformers whose lowest-voltage winding lies in the subsystem
// "T_{b1}_{b2}_{b3}_{circuit}" (OpenThreeWinding). DOUBLE makes one case "{a}+{b}" per pair in
// candidate order. Findings (warnings), each leaving the entry unexpanded:
// - unknown subsystem: BUILD.CON.SUBSYSTEM_UNKNOWN "{label}: the subsystem set states no subsystem
//   '{name}'"; the entry stays in `automatic`;
// - too few candidates: BUILD.CON.SPECIFICATION_EMPTY "{label}: subsystem '{name}' holds {n} in
//   service {element|elements} this specification names, and its order needs {1|2}"; consumed;
// - more cases than the call may still generate (1,048,576 in all): BUILD.CON.SPECIFICATION_TOO_LARGE
//   "{label}: subsystem '{name}' holds {n} in service {noun} this specification names; its {count}
//   cases would pass the limit of 1048576 generated cases, so it was kept unexpanded"; the
//   entry stays in `automatic`.
// Generated cases follow the input cases; the skips are dropped when every automatic entry of the
// input was consumed. Each named subsystem is selected, and its elements of one target scanned, once
// per call: entries that repeat a subsystem and target (those refused past the limit among them)
// cost no further pass over the network. Never fails; the input is not changed.
ContingencyExpansion expand_contingencies(const ContingencySet& set, const ContingencyElementIndex& index,
                                          const SubsystemSet& subsystems);

}  // namespace kelvane::tx
