// The registry entries of the read and write roads, checked together with the areas they share
// codes with.
#include <gtest/gtest.h>

#include <vector>

#include "core/validation/registry.h"
#include "facade/collect/read_routes.h"
#include "facade/registry/diagnostics.h"
#include "facade/write/emit.h"
#include "matrix/matrix/matrix_error.h"
#include "tx/format/mod/emit_vocabulary.h"

namespace kelvane::facade {
namespace {

TEST(DispatchRegistryAreas, FollowTheRulesAndAgreeWithTheOtherAreas) {
  std::vector<core::DiagnosticArea> areas;
  for (auto list : {core::core_diagnostic_areas(), facade_diagnostic_areas(), read_route_diagnostic_areas(),
                    write_diagnostic_areas(), tx::emit_vocabulary_diagnostic_areas(),
                    matrix::matrix_error_diagnostic_areas()}) {
    areas.insert(areas.end(), list.begin(), list.end());
  }
  const std::vector<std::string> violations = core::check_diagnostic_registry(areas);
  EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
}

}  // namespace
}  // namespace kelvane::facade
