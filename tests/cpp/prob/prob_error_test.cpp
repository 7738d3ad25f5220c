/*
 * Pins how a diagnostic entry and raw message text become a diagnostic, and how that becomes an
 * error. The text is first folded to one line and capped at 16,384 bytes; the error path then
 * settles the category and the leading severity. The last test runs the registry check over the
 * diagnostic areas of this library, where an empty result means well formed.
 */
#include "prob/prob_error.h"

#include <gtest/gtest.h>

#include <string>

#include "core/validation/registry.h"
#include "prob/diagnostic_areas.h"
#include "prob/operating/mod.h"

namespace kelvane::prob {
namespace {

constexpr core::DiagnosticInfo k_without_category{"BUILD.TEST.NO_CATEGORY", core::Severity::Warning, std::nullopt,
                                                  "a test entry without a category", core::CodeStatus::active()};

TEST(ProbError, FoldsMessages) {
  struct Case {
    std::string message;
    std::string folded;
  };
  const std::string long_ascii(20000, 'a');
  // "é" is two bytes: placed so that byte 16,381 falls inside it, the cut moves back one byte.
  const std::string long_utf8 = std::string(16380, 'b') + "\xC3\xA9" + std::string(100, 'c');
  // A capped message is 16,381 bytes plus the three-byte ellipsis, 16,384 in total, while text of
  // exactly 16,384 bytes stays whole. The case with the split character ends at 16,380 + 3 =
  // 16,383 bytes. Blank lines add no extra space.
  const Case cases[] = {
      {"first\r\n  second  \n\nthird", "first second third"},
      {" \n\r\n \t ", ""},
      {long_ascii, std::string(16381, 'a') + "\xE2\x80\xA6"},
      {long_utf8, std::string(16380, 'b') + "\xE2\x80\xA6"},
      {std::string(16384, 'd'), std::string(16384, 'd')},
  };
  for (const Case& test : cases) {
    const core::Diagnostic diagnostic = build_diagnostic(k_build_operating_point_shape_mismatch, test.message);
    EXPECT_EQ(diagnostic.message, test.folded);
    EXPECT_EQ(build_diagnostic_str(k_build_operating_point_shape_mismatch, test.message), diagnostic);
    EXPECT_LE(diagnostic.message.size(), 16384u);
    EXPECT_EQ(diagnostic.severity, core::Severity::Error);
    EXPECT_FALSE(diagnostic.target.has_value());
    EXPECT_TRUE(diagnostic.spans.empty() && diagnostic.details.empty());
  }
  EXPECT_EQ(build_diagnostic(k_without_category, "x").severity, core::Severity::Warning);
}

TEST(ProbError, ErrorsCarryTheEntryAndANoteForAMissingCategory) {
  const core::Error with_category = prob_error(k_build_operating_point_shape_mismatch, "a\nb");
  ASSERT_EQ(with_category.diagnostics().size(), 1u);
  EXPECT_EQ(with_category.diagnostics()[0].code(), "BUILD.OPERATING_POINT.SHAPE_MISMATCH");
  EXPECT_EQ(with_category.diagnostics()[0].message, "a b");
  EXPECT_EQ(with_category.category(), core::ErrorCategory::Data);

  // The entry is a warning, yet at the head of an error it is raised to Error. Without a category
  // the error falls back to Data, and a note naming the entry's code follows it.
  const core::Error without = prob_error_str(k_without_category, "message");
  ASSERT_EQ(without.diagnostics().size(), 2u);
  EXPECT_EQ(without.diagnostics()[0].severity, core::Severity::Error);
  EXPECT_EQ(without.diagnostics()[1].code(), "REQUEST.DIAGNOSTIC.MISSING_CATEGORY");
  EXPECT_EQ(without.diagnostics()[1].severity, core::Severity::Note);
  EXPECT_EQ(without.diagnostics()[1].message, "BUILD.TEST.NO_CATEGORY declares no error category");
  EXPECT_EQ(without.category(), core::ErrorCategory::Data);
}

TEST(ProbError, RegistryAreasAreWellFormed) {
  EXPECT_TRUE(core::check_diagnostic_registry(prob_diagnostic_areas()).empty());
}

}  // namespace
}  // namespace kelvane::prob
