// Every code the problem layer registers, by area.
#include "prob/diagnostic_areas.h"

#include <array>

#include "prob/operating/mod.h"

namespace kelvane::prob {
namespace {

// BUILD.OPERATING_POINT.SHAPE_MISMATCH is listed with the problem formats.
constexpr std::array<const core::DiagnosticInfo*, 1> k_operating_entries{&k_build_operating_point_identity_unknown};

constexpr std::array<core::DiagnosticArea, 1> k_areas{
    core::DiagnosticArea{"prob.operating", k_operating_entries},
};

}  // namespace

std::span<const core::DiagnosticArea> prob_diagnostic_areas() noexcept { return k_areas; }

}  // namespace kelvane::prob
