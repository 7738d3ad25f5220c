// The LinDist3Flow preparation: its policy grades, the actions it records, the report it writes
// into the prepared network, and the preparation itself.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/validation/diagnostic.h"
#include "dist/collect/dist_error.h"
#include "dist/kron/kron_report.h"
#include "dist/lindist3flow/policy.h"
#include "dist/model/network.h"

namespace kelvane::dist {

enum class PreparationActionKind : std::uint8_t {
  neutral_kron_reduced,
  open_switch_omitted,
  closed_switch_lowered,
  line_shunt_lowered,
  capacitor_lowered,
  load_approximated,
  ibr_approximated,
  static_control_frozen,
  untyped_object_omitted,
  initial_point_omitted,
};
inline constexpr std::array<std::string_view, 10> k_preparation_action_kind_names{
    "neutral_kron_reduced", "open_switch_omitted", "closed_switch_lowered", "line_shunt_lowered",
    "capacitor_lowered",    "load_approximated",   "ibr_approximated",      "static_control_frozen",
    "untyped_object_omitted", "initial_point_omitted"};
// How an action kind is printed in messages.
inline constexpr std::array<std::string_view, 10> k_preparation_action_display_names{
    "NeutralKronReduced", "OpenSwitchOmitted", "ClosedSwitchLowered", "LineShuntLowered",
    "CapacitorLowered",   "LoadApproximated",  "IbrApproximated",     "StaticControlFrozen",
    "UntypedObjectOmitted", "InitialPointOmitted"};
constexpr std::string_view preparation_action_kind_name(PreparationActionKind kind) noexcept {
  return k_preparation_action_kind_names[static_cast<std::size_t>(kind)];
}
constexpr std::string_view preparation_action_display_name(PreparationActionKind kind) noexcept {
  return k_preparation_action_display_names[static_cast<std::size_t>(kind)];
}

// One change: the element it started from, the element that replaced it (if any), and details
// keyed in ascending byte order.
struct PreparationAction {
  PreparationActionKind kind = PreparationActionKind::neutral_kron_reduced;
  std::string source;
  std::optional<std::string> target;
  std::map<std::string, core::json::ValueTree> details;
  friend bool operator==(const PreparationAction&, const PreparationAction&) = default;
};

// What one preparation did, carried whole by the instance built from it.
struct PreparationReport {
  std::vector<PreparationAction> actions;
  friend bool operator==(const PreparationReport&, const PreparationReport&) = default;
};

// The neutral reduction's report and findings, kept when it eliminated at least one neutral.
struct PreparationReduction {
  KronReductionReport report;
  std::vector<core::Diagnostic> findings;
};

// The prepared network (always a holder of its own record), the actions in the order recorded,
// and the reduction when there was one.
struct PreparationOutcome {
  MulticonductorNetwork network;
  PreparationReport report;
  std::optional<PreparationReduction> reduction;
};

// The extras member the report is written under.
inline constexpr std::string_view k_preparation_report_key = "kelvane_lindist3flow_preparation";

// The base, or "{base}-{n}" for n = 2, 3, ... until its lower-cased form is not in `used`; the
// lower-cased name handed out is recorded in `used`.
std::string unique_element_name(std::string_view base, std::set<std::string, std::less<>>& used);

// Prepares the network under the policy; the input is never changed, and the first failure
// discards everything done so far. Under `reject` nothing is examined or changed: the outcome's
// network is a copy whose extras hold the report {"actions": [], "policy": "reject"}. `lower`
// turns capacitors into shunts, reduces the neutrals (its failures come back unchanged), drops
// open switches, turns closed switches into ideal lines and line shunt admittances into shunts;
// `approximate` also approximates loads and IBRs and freezes static controls and control
// profiles; `permissive` also omits every other untyped object. The preparation's own failures
// are `lindist3flow_preparation` errors.
std::variant<PreparationOutcome, DistError> prepare_lindist3flow(const MulticonductorNetwork& network,
                                                                PreparationPolicy policy);

// The extras with the report member set (replacing one of that name), members in byte order.
core::Extras extras_with_preparation_report(const core::Extras& extras, PreparationPolicy policy,
                                            const std::vector<PreparationAction>& actions);

}  // namespace kelvane::dist
