// Walks every registered diagnostic entry of the library against the registry rules.
#include "facade/registry/diagnostic_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelvane::facade {
namespace {

TEST(DiagnosticRegistry, EveryRegisteredEntryFollowsTheRules) {
  const auto areas = all_diagnostic_areas();
  std::set<std::string> codes;
  for (const auto& area : areas) {
    EXPECT_FALSE(area.entries.empty()) << area.name;
    for (const core::DiagnosticInfo* entry : area.entries) {
      ASSERT_NE(entry, nullptr) << area.name;
      codes.insert(std::string{entry->code});
    }
  }
  for (const std::string& violation : core::check_diagnostic_registry(areas)) ADD_FAILURE() << violation;
  // The walk reaches every package, not only the core.
  for (const char* code : {"READ.IO.OPEN", "PARSE.MATPOWER.MALFORMED", "EMIT.MATPOWER.FIELD_DROPPED",
                           "READ.MODULE.UNSUPPORTED"}) {
    EXPECT_TRUE(codes.count(code)) << code;
  }
}

TEST(DiagnosticRegistry, AreaNamesAreUnique) {
  std::set<std::string> names;
  for (const auto& area : all_diagnostic_areas()) {
    EXPECT_TRUE(names.insert(std::string{area.name}).second) << area.name;
  }
}

}  // namespace
}  // namespace kelvane::facade
