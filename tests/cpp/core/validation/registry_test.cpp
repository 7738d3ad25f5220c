// The core's registered entries follow the registry rules; the checker finds broken entries.
#include "core/validation/registry.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "core/validation/diagnostic.h"

namespace kelvane::core {
namespace {

// An empty list from the checker means no rule is broken, so comparing with an empty vector also
// prints the reported problems when the test fails. The loops then check what the core adds on top
// of the shared rules: its entries are active and are errors.
TEST(Registry, CoreEntriesFollowTheRules) {
  const auto areas = core_diagnostic_areas();
  EXPECT_EQ(check_diagnostic_registry(areas), std::vector<std::string>{});
  // The set drops repeats while the counter does not, so a code declared twice, even in two
  // different areas, leaves the set smaller than the count.
  std::set<std::string_view> codes;
  std::size_t declarations = 0;
  for (const DiagnosticArea& area : areas) {
    for (const DiagnosticInfo* entry : area.entries) {
      codes.insert(entry->code);
      ++declarations;
      EXPECT_TRUE(entry->status.is_active()) << entry->code;
      EXPECT_EQ(entry->severity, Severity::Error) << entry->code;
    }
  }
  EXPECT_EQ(codes.size(), declarations);  // the core declares each of its codes once
  // The total is pinned, so adding or removing a core entry must change this number too.
  EXPECT_EQ(codes.size(), 31u);
  for (const char* code : {"READ.IO.OPEN", "REQUEST.SOURCE.NOT_A_FILE", "EMIT.IO.CLEANUP",
                           "REQUEST.DIAGNOSTIC.MISSING_CATEGORY", "VALIDATE.COMPONENT.INVALID_ID"}) {
    EXPECT_TRUE(codes.contains(code)) << code;
  }
}

// Each entry before the twins is meant to break one rule with the rest of its fields plain, so a
// failure points to that rule.
TEST(Registry, CheckerReportsBrokenEntries) {
  static constexpr DiagnosticInfo bad_grammar{"READ.io.OPEN", Severity::Error, ErrorCategory::Io, "x",
                                              CodeStatus::active()};
  static constexpr DiagnosticInfo warning_with_category{"READ.X.Y", Severity::Warning, ErrorCategory::Io, "x",
                                                        CodeStatus::active()};
  // This is the counterpart of the warning above: a warning may carry a category here, and the
  // entry belongs to the list that must pass.
  static constexpr DiagnosticInfo emit_output_warning{"EMIT.X.Y", Severity::Warning, ErrorCategory::Output, "x",
                                                      CodeStatus::active()};
  static constexpr DiagnosticInfo request_without_category{"REQUEST.X.Y", Severity::Error, std::nullopt, "x",
                                                           CodeStatus::active()};
  static constexpr DiagnosticInfo wrong_family_category{"VALIDATE.X.Y", Severity::Error, ErrorCategory::Io, "x",
                                                        CodeStatus::active()};
  static constexpr DiagnosticInfo period{"BUILD.X.Y", Severity::Warning, std::nullopt, "ends.", CodeStatus::active()};
  static constexpr DiagnosticInfo retired{"BUILD.X.Z", Severity::Warning, std::nullopt, "x", CodeStatus::retired("")};
  static constexpr DiagnosticInfo unknown_family{"OTHER.X.Y", Severity::Warning, std::nullopt, "x",
                                                 CodeStatus::active()};
  // The three twins share one code. The second differs from the first in its text and clashes with
  // it, while the third repeats the first exactly and is accepted.
  static constexpr DiagnosticInfo twin_a{"PARSE.X.Y", Severity::Error, ErrorCategory::Parse, "x",
                                         CodeStatus::active()};
  static constexpr DiagnosticInfo twin_b{"PARSE.X.Y", Severity::Error, ErrorCategory::Parse, "y",
                                         CodeStatus::active()};
  static constexpr DiagnosticInfo twin_same{"PARSE.X.Y", Severity::Error, ErrorCategory::Parse, "x",
                                            CodeStatus::active()};
  // The entries are static because a constexpr array can hold only addresses of objects with
  // static storage.
  static constexpr std::array<const DiagnosticInfo*, 9> broken{
      &bad_grammar, &warning_with_category, &request_without_category, &wrong_family_category, &period,
      &retired,     &unknown_family,        &twin_a,                   &twin_b};
  static constexpr std::array<const DiagnosticInfo*, 3> fine{&emit_output_warning, &twin_a, &twin_same};
  const std::array<DiagnosticArea, 1> broken_area{DiagnosticArea{"test", broken}};
  const std::array<DiagnosticArea, 1> fine_area{DiagnosticArea{"test", fine}};
  EXPECT_EQ(check_diagnostic_registry(fine_area).size(), 0u);
  const auto problems = check_diagnostic_registry(broken_area);
  // Nine entries give eight problems: seven from the single entries and one from the twin pair,
  // which is wrong only together.
  EXPECT_EQ(problems.size(), 8u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: a
  // problem begins with the name of its area.
  for (const std::string& problem : problems) EXPECT_EQ(problem.rfind("test: ", 0), 0u) << problem;
}

}  // namespace
}  // namespace kelvane::core
