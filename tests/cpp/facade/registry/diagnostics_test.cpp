// The registry entries of the module envelope follow the registry rules and agree with the core's.
#include "facade/registry/diagnostics.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvane::facade {
namespace {

TEST(FacadeDiagnostics, EntriesFollowTheRegistryRules) {
  std::vector<core::DiagnosticArea> areas(core::core_diagnostic_areas().begin(), core::core_diagnostic_areas().end());
  areas.insert(areas.end(), facade_diagnostic_areas().begin(), facade_diagnostic_areas().end());
  const std::vector<std::string> violations = core::check_diagnostic_registry(areas);
  EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
}

}  // namespace
}  // namespace kelvane::facade
