// The error type: construction from entries, category, text, cause, spans and propagation.
#include "core/error.h"

#include <gtest/gtest.h>

#include <string>

#include "core/source/source.h"
#include "support/test_support.h"

namespace kelvane::core {
namespace {

// Builds errors from three fixed entries and checks what an error derives from its ordered list of
// diagnostics. The entries differ in severity and in whether they carry a category, because both
// decide the result: the first diagnostic of Error severity gives the category and the text, with
// fallbacks when none fits. The functions that add a cause, a source or a span take the error by
// move and hand it back, so the tests reassign the result. The last tests send errors through
// small functions that return Result, to exercise the propagation macros.
constexpr DiagnosticInfo k_warning_entry{"EMIT.TEST.FIELD_DROPPED", Severity::Warning, std::nullopt,
                                         "a test field was dropped", CodeStatus::active()};
constexpr DiagnosticInfo k_parse_entry{"PARSE.TEST.MALFORMED", Severity::Error, ErrorCategory::Parse,
                                       "test input is malformed", CodeStatus::active()};
constexpr DiagnosticInfo k_io_entry{"READ.IO.TEST", Severity::Error, ErrorCategory::Io, "a test read failed",
                                    CodeStatus::active()};

// Works on its own copy, so a test can give a diagnostic a severity that its entry does not
// declare, such as a Note from k_parse_entry.
Diagnostic with_severity(Diagnostic diagnostic, Severity severity) {
  diagnostic.severity = severity;
  return diagnostic;
}

TEST(NewError, AlwaysErrorSeverity) {
  // The newline in the message shows as a space in the displayed text, which keeps the error on
  // one line.
  const Error error = new_error(k_parse_entry, "bad\ntoken");
  ASSERT_EQ(error.diagnostics().size(), 1u);
  EXPECT_EQ(error.diagnostics()[0].severity, Severity::Error);
  EXPECT_EQ(error.category(), ErrorCategory::Parse);
  EXPECT_EQ(display_error(error), "PARSE.TEST.MALFORMED: bad token");
  EXPECT_EQ(error.cause(), nullptr);
  EXPECT_EQ(error.retained_source(), nullptr);
}

TEST(NewError, EntryWithoutCategoryGainsANote) {
  // The entry is a Warning without a category. new_error still raises the first diagnostic to
  // Error, and records the missing category as a second diagnostic.
  const Error error = new_error(k_warning_entry, "dropped");
  ASSERT_EQ(error.diagnostics().size(), 2u);
  EXPECT_EQ(error.diagnostics()[0].severity, Severity::Error);
  const Diagnostic& note = error.diagnostics()[1];
  EXPECT_EQ(note.code(), "REQUEST.DIAGNOSTIC.MISSING_CATEGORY");
  EXPECT_EQ(note.severity, Severity::Note);
  EXPECT_EQ(note.message, "EMIT.TEST.FIELD_DROPPED declares no error category");
  EXPECT_EQ(error.category(), ErrorCategory::Data);
  EXPECT_EQ(error.text(), "EMIT.TEST.FIELD_DROPPED: dropped");
}

TEST(ErrorCategory, DecidedByFirstErrorSeverityDiagnostic) {
  // The leading warning is skipped and the Io error comes too late, so the middle diagnostic
  // decides both category and text.
  const Error parse{{with_severity(new_diagnostic(k_warning_entry, "w"), Severity::Warning),
                     new_diagnostic(k_parse_entry, "p"), new_diagnostic(k_io_entry, "i")}};
  EXPECT_EQ(parse.category(), ErrorCategory::Parse);
  EXPECT_EQ(parse.text(), "PARSE.TEST.MALFORMED: p");

  // With no diagnostic of Error severity, the category falls back to Data and the display to a
  // fixed sentence.
  const Error warnings_only{{new_diagnostic(k_warning_entry, "w")}};
  EXPECT_EQ(warnings_only.category(), ErrorCategory::Data);
  EXPECT_EQ(display_error(warnings_only), "Kelvane operation failed without a diagnostic");

  Diagnostic external{DiagnosticIdentity::external(std::move(new_diagnostic_code("X.Y.Z")).value()),
                      std::nullopt, Severity::Error, "ext", std::nullopt, {}, {}, {}, std::nullopt};
  // The external diagnostic is the first error, so the search ends there: the result is Data, not
  // the Io of the entry behind it.
  const Error external_first{{external, new_diagnostic(k_io_entry, "i")}};
  EXPECT_EQ(external_first.category(), ErrorCategory::Data);
  EXPECT_EQ(external_first.text(), "X.Y.Z: ext");
}

TEST(ErrorParts, CauseSourceAndDiagnostics) {
  Error error = attach_error_cause(new_error(k_io_entry, "m"), ErrorCause::from_os_error(ENOENT));
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->os_error, ENOENT);
  // A second cause replaces the first. An allocation failure carries no system error number, so
  // os_error goes from ENOENT to 0.
  error = attach_error_cause(std::move(error), ErrorCause::allocation_failure());
  EXPECT_EQ(error.cause()->os_error, 0);

  ASSERT_OK_AND_ASSIGN(Source source, source_from_memory("case.m", "x"));
  error = set_retained_source(std::move(error), source);
  ASSERT_NE(error.retained_source(), nullptr);
  EXPECT_EQ(error.retained_source()->name(), "case.m");
  const std::string debug = debug_string(error);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(debug.rfind("Error { category: Io, diagnostics: [", 0), 0u) << debug;
  EXPECT_NE(debug.find("retained_source: Some(Source { name: \"case.m\""), std::string::npos) << debug;

  const Error copy = error;  // copies are deep and independent
  // Consumes the error, so the copy has to be taken first; the returned list is then compared with
  // it.
  const std::vector<Diagnostic> diagnostics = into_diagnostics(std::move(error));
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(copy.diagnostics(), diagnostics);
  EXPECT_NE(copy.retained_source(), nullptr);
}

TEST(ErrorParts, AttachSpanToFirstError) {
  const SourceSpan span = std::move(new_source_span(std::move(new_source_id("/input")).value(), 1, 2)).value();
  // Both diagnostics come from the same entry, so only severity can decide which one receives the
  // span.
  Error error{{with_severity(new_diagnostic(k_parse_entry, "note"), Severity::Note), new_diagnostic(k_parse_entry, "e")}};
  error = attach_span_to_first_error(std::move(error), span);
  EXPECT_TRUE(error.diagnostics()[0].spans.empty());
  ASSERT_EQ(error.diagnostics()[1].spans.size(), 1u);

  // One span is already attached, so 255 more bring the diagnostic to 256.
  for (int i = 1; i < 256; ++i) ASSERT_OK(push_diagnostic_span(error.diagnostics()[1], span));
  // The 257th span is not added. A Note is appended instead, and as it is no error, the text stays
  // that of the second diagnostic.
  error = attach_span_to_first_error(std::move(error), span);
  ASSERT_EQ(error.diagnostics().size(), 3u);
  EXPECT_EQ(error.diagnostics()[1].spans.size(), 256u);
  EXPECT_EQ(error.diagnostics()[2].code(), "REQUEST.RECORD.TOO_LARGE");
  EXPECT_EQ(error.diagnostics()[2].severity, Severity::Note);
  EXPECT_EQ(error.text(), "PARSE.TEST.MALFORMED: e");

  // A warning alone offers no place for the span, so its list stays empty.
  Error no_error{{new_diagnostic(k_warning_entry, "w")}};
  no_error = attach_span_to_first_error(std::move(no_error), span);
  EXPECT_TRUE(no_error.diagnostics()[0].spans.empty());
}

Result<int> parse_positive(int value) {
  if (value <= 0) return new_error(k_parse_entry, "not positive");
  return value;
}

// On failure the macro returns the error of parse_positive unchanged, so the doubling runs only
// for positive values.
Result<int> doubled(int value) {
  KEL_ASSIGN_OR_RETURN(const int checked, parse_positive(value));
  return checked * 2;
}

// KEL_TRY drops the value and passes on only a failure, here from Result<int> into Result<void>.
// For (1, 0) the first call succeeds and the error of the second crosses two functions.
Result<void> check_both(int a, int b) {
  KEL_TRY(parse_positive(a));
  KEL_TRY(doubled(b));
  return {};
}

TEST(ResultPropagation, TryAndAssign) {
  ASSERT_OK_AND_ASSIGN(const int four, doubled(2));
  EXPECT_EQ(four, 4);
  ASSERT_ERROR("PARSE.TEST.MALFORMED", "not positive", doubled(-1));
  EXPECT_OK(check_both(1, 1));
  ASSERT_ERROR_CODE("PARSE.TEST.MALFORMED", check_both(1, 0));
  Result<std::string> text = std::string{"value"};
  EXPECT_EQ(text->size(), 5u);
  // Dereferencing the moved Result gives the string as an rvalue, so this has to be the last use
  // of text.
  EXPECT_EQ(*std::move(text), "value");
}

}  // namespace
}  // namespace kelvane::core
