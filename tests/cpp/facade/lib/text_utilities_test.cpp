/*
 * Checks the text that goes into notes and error diagnostics: how a lowering note is repaired and
 * cut to a size limit, and how other failures become a core::Error with one diagnostic. The note
 * test runs a table of inputs and exact outputs, then applies the general rules to each row. The
 * error tests build a failure, pass it to a converter and read back its code, message, category or
 * cause. The tests share no mutable state and can run in any order.
 */
#include "facade/lib/text_utilities.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/validation/diagnostic.h"
#include "core/validation/registry.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

TEST(FrontErrors, EntriesFollowTheRegistryRules) {
  const core::DiagnosticArea areas[] = {{"facade.text", k_text_utility_diagnostics}};
  EXPECT_EQ(core::check_diagnostic_registry(areas), std::vector<std::string>{});
}

TEST(SanitizeLoweringNote, KeepsValidNotesAndRepairsTheRest) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // 65,523 ASCII bytes, then a three-byte character over bytes 65,523 to 65,525, then more.
  std::string straddling(65'523, 'a');
  // The character's first byte is the last one that fits in a cut at 65,524 bytes, so the cut has
  // to step back to 65,523. The resize only pads with b up to 65,600 bytes, past the bound of
  // 65,536.
  straddling += euro;
  straddling.resize(65'600, 'b');
  const std::string exactly_full(65'536, 'c');
  struct Case {
    const char* label;
    std::string note;
    std::string expected;
  };
  // Truncated results leave room for the 12 bytes of the suffix: 65,536 - 12 = 65,524. In the last
  // row 65,524 / 3 gives 21,841 whole characters, or 65,523 bytes. Strings with a NUL need an
  // explicit length, and the split literal keeps the b from being read as another hex digit.
  const std::vector<Case> cases{
      {"plain", "kept as it is", "kept as it is"},
      {"empty", "", "(an empty note was elided)"},
      {"nul", std::string{"a\0b", 3}, "a\xEF\xBF\xBD" "b"},
      {"only nul", std::string{"\0", 1}, "\xEF\xBF\xBD"},
      {"long ascii", std::string(70'000, 'x'), std::string(65'524, 'x') + " [truncated]"},
      {"cut inside a character", straddling, std::string(65'523, 'a') + " [truncated]"},
      {"at the bound", exactly_full, exactly_full},
      {"one past the bound", std::string(65'537, 'y'), std::string(65'524, 'y') + " [truncated]"},
      // 21,846 NUL bytes grow to 65,538 bytes of U+FFFD: cut back to whole characters.
      {"nul growth", std::string(21'846, '\0'), [] {
         std::string out;
         for (int i = 0; i < 21'841; ++i) out += "\xEF\xBF\xBD";
         return out + " [truncated]";
       }()},
  };
  for (const Case& c : cases) {
    const std::string sanitized = sanitize_lowering_note(c.note);
    EXPECT_EQ(sanitized.size(), c.expected.size()) << c.label;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of up to 65,536
    // bytes; the label tells which row it was.
    EXPECT_TRUE(sanitized == c.expected) << c.label;
    EXPECT_LE(sanitized.size(), 65'536u) << c.label;
    EXPECT_EQ(sanitized.find('\0'), std::string::npos) << c.label;
  }
}

TEST(LoweringNames, DefaultNameAndStaticHistoryId) {
  EXPECT_EQ(default_lowered_network_name(), "lowered-multiconductor");
  EXPECT_EQ(expect_static_history_id(new_history_id("lower-to-balanced")).text(), "lower-to-balanced");
  // The empty ID is refused as a result by new_history_id, and expect_static_history_id turns that
  // refusal into an exception, since a fixed ID that fails is a programming error.
  EXPECT_THROW((void)expect_static_history_id(new_history_id("")), std::logic_error);
}

TEST(FrontErrors, ScenarioIdentityReserveError) {
  const core::Error error = scenario_identity_reserve_error(12);
  ASSERT_EQ(error.diagnostics().size(), 1u);
  EXPECT_EQ(error.diagnostics()[0].code(), "VALIDATE.SCENARIO.ALLOCATION_REFUSED");
  EXPECT_EQ(error.diagnostics()[0].message, "cannot reserve identity validation for 12 scenarios");
  EXPECT_EQ(error.category(), core::ErrorCategory::Data);
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(*error.cause(), core::ErrorCause::allocation_failure());
}

TEST(FrontErrors, ModuleSerializeErrorCarriesThePositionWhenThereIsALine) {
  struct Case {
    core::json::Error error;
    const char* expected;
  };
  const Case cases[] = {
      {core::json::Error::make("key must be a string", {3, 14}), "key must be a string at line 3 column 14"},
      {core::json::Error::make("writer fault"), "writer fault"},
      {core::json::Error::make("writer fault", {0, 7}), "writer fault"},
  };
  for (const Case& c : cases) {
    const core::Error error = module_serialize_error(c.error);
    ASSERT_EQ(error.diagnostics().size(), 1u);
    EXPECT_EQ(error.diagnostics()[0].code(), "READ.MODULE.INVALID");
    EXPECT_EQ(error.diagnostics()[0].message, c.expected);
    EXPECT_EQ(error.category(), core::ErrorCategory::Data);
  }
}

// The note is passed over and the later error dropped. The chosen diagnostic's own code moves into
// the message, because the new error carries READ.MODULE.INVALID as its code.
TEST(FrontErrors, ModuleValidationErrorShowsTheFirstErrorDiagnostic) {
  core::Diagnostic note = core::new_diagnostic(k_read_module_invalid, "not this one");
  note.severity = core::Severity::Note;
  core::Diagnostic first = core::new_diagnostic(core::k_request_record_invalid_span, "source span 5..2 is reversed");
  core::Diagnostic second = core::new_diagnostic(k_read_module_invalid, "nor this one");
  const core::Error error = module_validation_error(core::Error{{note, first, second}});
  ASSERT_EQ(error.diagnostics().size(), 1u);
  EXPECT_EQ(error.diagnostics()[0].code(), "READ.MODULE.INVALID");
  EXPECT_EQ(error.diagnostics()[0].message, "REQUEST.RECORD.INVALID_SPAN: source span 5..2 is reversed");
  EXPECT_EQ(error.cause(), nullptr);
}

}  // namespace
}  // namespace kelvane::facade
