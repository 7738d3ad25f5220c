// The OpenDSS reader's diagnostic area.
#include "dist/dss/diagnostics.h"

namespace kelvane::dist {
namespace {

constexpr std::array<core::DiagnosticArea, 1> k_areas{core::DiagnosticArea{"dist.dss", k_dss_diagnostics}};

}  // namespace

std::span<const core::DiagnosticArea> dss_diagnostic_areas() noexcept { return k_areas; }

}  // namespace kelvane::dist
