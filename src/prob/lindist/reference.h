// The coefficient reference of LinDist3Flow: a voltage phasor at every conductor node, taken from
// the initial point or propagated from the voltage sources through their conductor islands.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "prob/instance/multiconductor.h"
#include "prob/lindist/topology.h"

namespace kelvane::prob {

enum class ReferenceProvenance : std::uint8_t { initial_point, source_propagated };
inline constexpr std::array<std::string_view, 2> k_reference_provenance_names{"initial_point", "source_propagated"};
constexpr std::string_view reference_provenance_name(ReferenceProvenance provenance) noexcept {
  return k_reference_provenance_names[static_cast<std::size_t>(provenance)];
}

// Magnitude (finite, above zero) and angle (finite), in the units they were taken in.
struct ReferenceVoltage {
  ConductorNode node;
  double magnitude = 0;
  double angle = 0;
  friend bool operator==(const ReferenceVoltage&, const ReferenceVoltage&) = default;
};

struct CoefficientReference {
  std::vector<ReferenceVoltage> reference_voltages;  // one per topology node, in node order
  ReferenceProvenance reference_provenance = ReferenceProvenance::initial_point;
  friend bool operator==(const CoefficientReference&, const CoefficientReference&) = default;
};

// From the base's initial point: the columns "terminal_voltage_magnitude" and
// "terminal_voltage_angle" at "{bus}/{terminal}". Failures (BUILD.LINDIST3FLOW.REFERENCE_INVALID):
// "the explicit reference policy requires a voltage initial point"; "the initial point must contain
// both terminal voltage magnitude and angle columns"; "the initial point has no voltage magnitude
// for `{}/{}`", "... angle for `{}/{}`"; "the initial point voltage for `{}/{}` is zero or
// non-finite".
core::Result<CoefficientReference> reference_from_initial_point(const McAcOpfInstance& base,
                                                                std::span<const ConductorNode> nodes);

// Each source terminal's phasor carried through its conductor island. Failures
// (BUILD.LINDIST3FLOW.REFERENCE_INVALID): "voltage source `{}` values do not align with its
// terminal map"; "voltage source `{}` names unknown terminal `{}/{}`"; "voltage source `{}`
// terminal `{}` is zero or non-finite"; "source root `{}/{}` has no phasor"; "node `{}/{}` was
// not reached from a source".
core::Result<CoefficientReference> propagate_source_reference(const dist::MulticonductorNetwork& network,
                                                              const ConductorTopology& topology);

}  // namespace kelvane::prob
