// History entry builders and diagnostic annotations.
#include "facade/lib/history.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/writer.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using std::string_literals::operator""s;

// Unwraps the result directly, so it is meant only for ids known to be valid.
HistoryId history_id(std::string text) { return std::move(new_history_id(std::move(text))).value(); }

HistoryEntry fresh_entry() {
  return std::move(new_history_operation(history_id("h1"), HistoryKind::transform, "to_dc_pf_instance")).value();
}

core::json::ValueTree number_tree(std::uint64_t value) {
  core::json::TreeBuilder builder;
  builder.u64_value(value);
  return builder.finish();
}

// Has no category, unlike an error's usual description; the annotation tests need only some
// finding to work on.
constexpr core::DiagnosticInfo k_test_finding{"READ.TEST.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
                                              "a test value was defaulted", core::CodeStatus::active()};

TEST(HistoryOperation, NewEntryIsEmpty) {
  const HistoryEntry entry = fresh_entry();
  EXPECT_EQ(entry.id.text(), "h1");
  EXPECT_EQ(entry.kind, HistoryKind::transform);
  EXPECT_EQ(entry.name, "to_dc_pf_instance");
  EXPECT_FALSE(entry.input_type || entry.output_type);
  EXPECT_TRUE(entry.parameters.empty() && entry.assumptions.empty() && entry.losses.empty());
}

TEST(HistoryOperation, NameBounds) {
  EXPECT_OK(new_history_operation(history_id("a"), HistoryKind::edit, std::string(65'536, 'n')));
  // The s suffix keeps the whole literal, NUL included. As a plain C string "na\0me" would end at
  // na and be accepted as a valid name.
  for (const std::string& name : {std::string(65'537, 'n'), ""s, "na\0me"s}) {
    ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "history operation name must be nonempty and bounded",
                 new_history_operation(history_id("a"), HistoryKind::edit, name));
  }
}

TEST(HistoryKindText, RoundTrip) {
  // The two arrays run in parallel, so a new kind needs an entry in both and a higher loop bound.
  const HistoryKind kinds[] = {HistoryKind::parse, HistoryKind::transform, HistoryKind::edit, HistoryKind::repair,
                               HistoryKind::solve};
  const char* texts[] = {"parse", "transform", "edit", "repair", "solve"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(history_kind_text(kinds[i]), texts[i]);
    EXPECT_EQ(parse_history_kind(texts[i]), kinds[i]);
  }
  // Parsing is case-sensitive, and an unknown text gives an empty optional.
  EXPECT_FALSE(parse_history_kind("Parse"));
}

TEST(HistoryValueTypes, SetAndReplace) {
  // The setters take the entry by value and hand it back inside a result, so each step moves it in
  // and assigns it again. The second call replaces the first type.
  ASSERT_OK_AND_ASSIGN(HistoryEntry entry, set_history_input_type(fresh_entry(), "kelvane.BalancedNetwork"));
  ASSERT_OK_AND_ASSIGN(entry, set_history_input_type(std::move(entry), "kelvane.MulticonductorNetwork"));
  EXPECT_EQ(entry.input_type, "kelvane.MulticonductorNetwork");
  ASSERT_OK_AND_ASSIGN(entry, set_history_output_type(std::move(entry), std::string(65'536, 't')));
  EXPECT_EQ(entry.output_type->size(), 65'536u);
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a history value type must be nonempty and bounded",
               set_history_output_type(fresh_entry(), ""));
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a history value type must be nonempty and bounded",
               set_history_input_type(fresh_entry(), std::string(65'537, 't')));
}

TEST(HistoryNotes, LimitsAndLabels) {
  HistoryEntry entry = fresh_entry();
  // Fills the list exactly to its limit: note 0 to note 255 are 256 notes, and all must be
  // accepted.
  for (int i = 0; i < 256; ++i) {
    auto next = add_history_assumption(std::move(entry), "note " + std::to_string(i));
    ASSERT_OK(next);
    entry = std::move(next).value();
  }
  EXPECT_EQ(entry.assumptions.size(), 256u);
  EXPECT_EQ(entry.assumptions.back(), "note 255");
  // Copied before the next call moves `entry` away, so the second refusal also starts from a full
  // list.
  HistoryEntry full = entry;
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "a history entry carries more than 256 assumptions",
               add_history_assumption(std::move(entry), "one more"));
  // A full list reports its count before looking at the note.
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "a history entry carries more than 256 assumptions",
               add_history_assumption(std::move(full), ""));

  // Both kinds of note share the same bounds, but the message names the list that refused, losses
  // or assumptions.
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a history losses note must be nonempty and bounded",
               add_history_loss(fresh_entry(), ""));
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a history assumptions note must be nonempty and bounded",
               add_history_assumption(fresh_entry(), "a\0b"s));
  ASSERT_OK_AND_ASSIGN(HistoryEntry with_loss, add_history_loss(fresh_entry(), "dropped shunt"));
  EXPECT_EQ(with_loss.losses, std::vector<std::string>{"dropped shunt"});
  EXPECT_TRUE(with_loss.assumptions.empty());
}

TEST(HistoryParametersCheck, CountAndKeys) {
  HistoryParameters parameters;
  // Keys k0 to k255 reach the limit of 256 exactly; adding k256 below makes 257 and is refused.
  for (std::uint64_t i = 0; i < 256; ++i) parameters.emplace("k" + std::to_string(i), number_tree(i));
  ASSERT_OK_AND_ASSIGN(HistoryEntry entry, check_history_entry(fresh_entry(), parameters));
  EXPECT_EQ(entry.parameters.size(), 256u);

  parameters.emplace("k256", number_tree(256));
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "a history entry carries more than 256 parameters",
               check_history_entry(fresh_entry(), parameters));

  HistoryParameters bad_key;
  // One bad key refuses the whole map, even with a good key beside it.
  bad_key.emplace("", number_tree(1));
  bad_key.emplace("good", number_tree(2));
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a history parameter key must be nonempty and bounded",
               check_history_entry(fresh_entry(), bad_key));

  // The whole map is replaced.
  HistoryParameters one;
  one.emplace("only", number_tree(7));
  // The entry held 256 parameters; a merge would leave 257, so a size of 1 shows that the old ones
  // are gone.
  ASSERT_OK_AND_ASSIGN(entry, check_history_entry(std::move(entry), one));
  EXPECT_EQ(entry.parameters.size(), 1u);
}

TEST(DiagnosticTarget, BoundsAndReplacement) {
  core::Diagnostic finding = core::new_diagnostic(k_test_finding, "defaulted");
  ASSERT_OK_AND_ASSIGN(finding, set_diagnostic_target(std::move(finding), "/buses/0"));
  // 8,192 characters is the longest target allowed, and it replaces the earlier one; one character
  // more is refused below.
  ASSERT_OK_AND_ASSIGN(finding, set_diagnostic_target(std::move(finding), std::string(8'192, 't')));
  EXPECT_EQ(finding.target->size(), 8'192u);
  // The last text is nine characters, /buses/0 with a trailing NUL. Without the s suffix the NUL
  // would be lost and the target accepted.
  const std::string refused[] = {std::string(8'193, 't'), "", "/buses/0\0"s};
  for (const std::string& target : refused) {
    // The finding is passed without a move because each round of the loop needs it again.
    ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a diagnostic target must be a nonempty bounded locator",
                 set_diagnostic_target(finding, target));
  }
}

TEST(DiagnosticSuggestedAction, FoldedToOneLine) {
  core::Diagnostic finding = core::new_diagnostic(k_test_finding, "defaulted");
  // Lines are trimmed, blank ones dropped and the rest joined with one space. The setter returns
  // the diagnostic itself rather than a result, so there is no error to check.
  finding = set_diagnostic_suggested_action(std::move(finding), "  check the case\n\n  then retry \r\n");
  EXPECT_EQ(finding.suggested_action, "check the case then retry");
  finding = set_diagnostic_suggested_action(std::move(finding), "second");
  EXPECT_EQ(finding.suggested_action, "second");
}

TEST(LoweringDiagnostic, ErrorWithoutCategory) {
  // The line break in the text becomes a space, which keeps the message on one line.
  const core::Diagnostic diagnostic = new_lowering_output_diagnostic("bus 3 is\nunknown");
  EXPECT_EQ(diagnostic.code(), "TRANSFORM.MULTI_TO_BALANCED.INVALID_BALANCED_OUTPUT");
  EXPECT_EQ(diagnostic.severity, core::Severity::Error);
  EXPECT_EQ(diagnostic.message, "bus 3 is unknown");
  // An error severity does not imply a category here: the description has none, and the optional
  // fields start out empty.
  EXPECT_FALSE(diagnostic.info()->category);
  EXPECT_TRUE(diagnostic.spans.empty() && diagnostic.related.empty() && diagnostic.details.empty());
  EXPECT_FALSE(diagnostic.id || diagnostic.target || diagnostic.suggested_action);
}

TEST(WriteFindings, AppendedAfterTheWritersOwn) {
  ASSERT_OK_AND_ASSIGN(core::OutputTarget target, core::output_root_from_path("case"));
  core::EmittedOutput output{{core::new_diagnostic(k_test_finding, "own")}, target, {}, {},
                             core::OutputLayout::File, core::OutputFidelity::Canonical};
  // Appending an empty list must leave the writer's own finding as it was.
  output = append_write_findings(std::move(output), {});
  ASSERT_EQ(output.diagnostics.size(), 1u);
  // New findings go behind the existing one and keep their given order: own, first, second.
  output = append_write_findings(std::move(output), {core::new_diagnostic(k_test_finding, "first"),
                                                     core::new_diagnostic(k_test_finding, "second")});
  ASSERT_EQ(output.diagnostics.size(), 3u);
  EXPECT_EQ(output.diagnostics[0].message, "own");
  EXPECT_EQ(output.diagnostics[1].message, "first");
  EXPECT_EQ(output.diagnostics[2].message, "second");
}

}  // namespace
}  // namespace kelvane::facade
