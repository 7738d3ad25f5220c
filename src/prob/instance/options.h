// What an OPF instance asks of a solver besides the network: the objective, the constraint
// families to enforce, and the DC branch susceptance formula.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/validation/identifiers.h"

namespace kelvane::prob {

enum class ObjectiveTerm : std::uint8_t { network_generator_cost, active_power_dispatch_cost };
inline constexpr std::array<std::string_view, 2> k_objective_term_names{"network_generator_cost",
                                                                        "active_power_dispatch_cost"};
constexpr std::string_view objective_term_name(ObjectiveTerm term) noexcept {
  return k_objective_term_names[static_cast<std::size_t>(term)];
}

struct Objective {
  std::vector<ObjectiveTerm> terms;
  friend bool operator==(const Objective&, const Objective&) = default;
};

// Which elements of a constraint family are enforced: all, none, or only the listed identities.
enum class ConstraintSelect : std::uint8_t { all, none, only };
inline constexpr std::array<std::string_view, 3> k_constraint_select_names{"all", "none", "only"};

struct ConstraintSelection {
  ConstraintSelect select = ConstraintSelect::all;
  std::vector<core::ComponentId> identities;  // the elements of `only`; empty otherwise
  friend bool operator==(const ConstraintSelection&, const ConstraintSelection&) = default;
};

// The constraint families of a balanced OPF.
struct ActiveConstraints {
  ConstraintSelection generator_capability;
  ConstraintSelection voltage_bounds;
  ConstraintSelection thermal_limits;
  ConstraintSelection angle_bounds;
  friend bool operator==(const ActiveConstraints&, const ActiveConstraints&) = default;
};

// The DC branch susceptance formula.
enum class DcApproximation : std::uint8_t { reactance_only, tap_adjusted_reactance, series_susceptance };
inline constexpr std::array<std::string_view, 3> k_dc_approximation_names{"reactance_only", "tap_adjusted_reactance",
                                                                          "series_susceptance"};
constexpr std::string_view dc_approximation_name(DcApproximation approximation) noexcept {
  return k_dc_approximation_names[static_cast<std::size_t>(approximation)];
}

}  // namespace kelvane::prob
