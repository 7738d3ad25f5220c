/*
 * Checks how findings made while reading case text are collected, worded and tied to byte ranges
 * of the source. A FindingCollector holds the findings and an optional source cursor; recording a
 * finding folds its message to one line and takes the cursor's current span, shifted by the
 * cursor's base. The UCTE and CDF helpers put a line number in front and bring their own ranges,
 * so the tests look at which range wins and what becomes of a reversed one. Later tests cover
 * notes, message length and text decoded from another encoding, whose offsets must be mapped back
 * to the original bytes. Since the current span is shared state, several tests also check what is
 * left in the cursor afterwards.
 */
#include "tx/collect/findings.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kelvane::tx {
namespace {

inline constexpr core::DiagnosticInfo k_test_warning{"READ.TEST.WARNING", core::Severity::Warning, std::nullopt,
                                                     "a test finding", core::CodeStatus::active()};
// Has no error category, which the new_error test below depends on. The NoteList test compares the
// addresses of these entries, so they must be objects that outlive the notes.
inline constexpr core::DiagnosticInfo k_test_uncategorised{"READ.TEST.NO_CATEGORY", core::Severity::Error,
                                                           std::nullopt, "a test entry", core::CodeStatus::active()};

// The base of 100 makes a missing or doubled shift visible: an offset of 10 has to be reported as
// 110.
FindingCollector with_source() {
  FindingCollector collector;
  collector.source_cursor = SourceCursor{"/input", 100, std::nullopt};
  return collector;
}

TEST(FindingCollector, RecordsWithoutSpanWhenNoCurrentSpan) {
  FindingCollector collector = with_source();
  // Covers CRLF, indentation, trailing blanks and an empty line; each run collapses to one space
  // between the words.
  record_finding(collector, k_test_warning, "first\r\n  second  \n\nthird");
  ASSERT_EQ(collector.findings.size(), 1u);
  EXPECT_EQ(collector.findings[0].message, "first second third");
  EXPECT_EQ(collector.findings[0].severity, core::Severity::Warning);
  EXPECT_TRUE(collector.findings[0].spans.empty());
}

TEST(FindingCollector, TakesTheCurrentSpanShiftedByTheBase) {
  FindingCollector collector = with_source();
  // Spans in the cursor are relative to its base, so 10 to 20 becomes 110 to 120 in the finding.
  collector.source_cursor->current_span = std::pair<std::uint64_t, std::uint64_t>{10, 20};
  record_finding(collector, k_test_warning, "m");
  ASSERT_EQ(collector.findings[0].spans.size(), 1u);
  EXPECT_EQ(collector.findings[0].spans[0].source().text(), "/input");
  EXPECT_EQ(collector.findings[0].spans[0].byte_start(), 110u);
  EXPECT_EQ(collector.findings[0].spans[0].byte_end(), 120u);
}

TEST(FindingCollector, UcteFindingSetsAndClearsTheSpan) {
  FindingCollector collector = with_source();
  // The position ends (40) before it starts (50). The end is raised to the start, which gives an
  // empty span at 100 + 50 = 150 instead of no span.
  push_ucte_finding(collector, k_test_warning, LinePosition{7, 50, 40}, "odd line");
  ASSERT_EQ(collector.findings.size(), 1u);
  EXPECT_EQ(collector.findings[0].message, "line 7: odd line");
  ASSERT_EQ(collector.findings[0].spans.size(), 1u);
  EXPECT_EQ(collector.findings[0].spans[0].byte_start(), 150u);
  EXPECT_EQ(collector.findings[0].spans[0].byte_end(), 150u);
  // The helper must not leave its span behind, or the next finding would be placed on this line.
  EXPECT_FALSE(collector.source_cursor->current_span.has_value());

  // Without a source cursor there is no source to name, so even the valid range 0 to 5 yields no
  // span.
  FindingCollector plain;
  push_ucte_finding(plain, k_test_warning, LinePosition{1, 0, 5}, "x");
  EXPECT_TRUE(plain.findings[0].spans.empty());
}

TEST(FindingCollector, RecordFindingsAppendsUnchanged) {
  FindingCollector collector = with_source();
  record_finding(collector, k_test_warning, "a");
  record_findings(collector, FindingCollector{});
  EXPECT_EQ(collector.findings.size(), 1u);
  FindingCollector other = with_source();
  other.source_cursor->current_span = std::pair<std::uint64_t, std::uint64_t>{0, 1};
  record_finding(other, k_test_warning, "b");
  // A different span is set in the receiving collector on purpose: if findings were placed again
  // while being appended, this one would start at 105 rather than 100.
  collector.source_cursor->current_span = std::pair<std::uint64_t, std::uint64_t>{5, 6};
  record_findings(collector, std::move(other));
  ASSERT_EQ(collector.findings.size(), 2u);
  EXPECT_EQ(collector.findings[1].spans[0].byte_start(), 100u);  // its own span, not the cursor's
}

TEST(PositionedErrors, UcteAndAux) {
  const CaseError ucte = ucte_format_error(LinePosition{4, 0, 0}, "bad node");
  EXPECT_EQ(display_case_error(ucte), "UCTE-DEF .uct read error: line 4: bad node");
  // The line reported is the smaller of the two numbers: 100 for (100, 120), but 12 for (100, 12).
  EXPECT_EQ(display_case_error(aux_format_error(100, 120, "eof")), "PowerWorld .aux read error: line 100: eof");
  EXPECT_EQ(display_case_error(aux_format_error(100, 12, "x")), "PowerWorld .aux read error: line 12: x");
}

TEST(CdfFindings, RecordErrorCarriesRecordSpan) {
  FindingCollector collector;
  // The collector has no cursor here, so the span can come only from the context's source name and
  // its base of 1000, giving 1010 to 1030.
  CdfReadContext context{collector, std::string{"/input"}, 1000};
  // Making the error also records a finding in the collector. The finding leaves out the "IEEE CDF
  // read error:" prefix that the displayed error carries.
  const CaseError error = cdf_record_error(context, CdfRecord{7, 10, 30}, "bad field");
  EXPECT_EQ(display_case_error(error), "IEEE CDF read error: line 7: bad field");
  ASSERT_EQ(collector.findings.size(), 1u);
  EXPECT_EQ(collector.findings[0].code(), "PARSE.IEEE_CDF.MALFORMED");
  EXPECT_EQ(collector.findings[0].message, "line 7: bad field");
  ASSERT_EQ(collector.findings[0].spans.size(), 1u);
  EXPECT_EQ(collector.findings[0].spans[0].byte_start(), 1010u);
  EXPECT_EQ(collector.findings[0].spans[0].byte_end(), 1030u);

  // A reversed record range loses its span, not the finding.
  push_cdf_source_finding(context, CdfRecord{8, 30, 10}, "odd");
  // The UCTE helper shrinks a reversed range to an empty span; the CDF helper drops the span and
  // keeps the finding.
  ASSERT_EQ(collector.findings.size(), 2u);
  EXPECT_EQ(collector.findings[1].code(), "READ.IEEE_CDF.SOURCE_MALFORMED");
  EXPECT_EQ(collector.findings[1].severity, core::Severity::Warning);
  EXPECT_TRUE(collector.findings[1].spans.empty());
}

TEST(CdfFindings, WithoutSourceNameTakesTheCollectorSpan) {
  FindingCollector collector = with_source();
  // With no source name in the context, the record's own range 0 to 4 is ignored and the
  // collector's current span decides: none at first, then 1 to 2, reported as starting at 101.
  CdfReadContext context{collector, std::nullopt, 0};
  (void)cdf_record_error(context, CdfRecord{7, 0, 4}, "x");
  EXPECT_TRUE(collector.findings[0].spans.empty());
  collector.source_cursor->current_span = std::pair<std::uint64_t, std::uint64_t>{1, 2};
  push_cdf_record_finding(context, k_test_warning, CdfRecord{9, 0, 4}, "y");
  ASSERT_EQ(collector.findings[1].spans.size(), 1u);
  EXPECT_EQ(collector.findings[1].spans[0].byte_start(), 101u);
  EXPECT_EQ(collector.findings[1].message, "line 9: y");
}

TEST(Errors, EntryWithoutCategoryGainsANote) {
  // The error is still built, and a second diagnostic of severity Note names the entry at fault.
  const core::Error error = core::new_error(k_test_uncategorised, "boom");
  ASSERT_EQ(error.diagnostics().size(), 2u);
  EXPECT_EQ(error.diagnostics()[1].code(), "REQUEST.DIAGNOSTIC.MISSING_CATEGORY");
  EXPECT_EQ(error.diagnostics()[1].severity, core::Severity::Note);
  EXPECT_EQ(error.diagnostics()[1].message, "READ.TEST.NO_CATEGORY declares no error category");
}

TEST(NoteList, PushesWithDefaultOrGivenEntry) {
  // The entry given here is the default that push_note attaches; push_coded_note replaces it for a
  // single note. Notes keep the order in which they were pushed.
  NoteList notes{k_test_warning};
  push_note(notes, "dropped");
  push_coded_note(notes, k_test_uncategorised, "coded");
  push_no_angle_reference_note(notes);
  ASSERT_EQ(notes.notes.size(), 3u);
  EXPECT_EQ(notes.notes[0].second, &k_test_warning);
  EXPECT_EQ(notes.notes[1].second, &k_test_uncategorised);
  EXPECT_EQ(notes.notes[2].first, k_no_angle_reference_note);
  // The index counts from zero and the label from one, so 0 gives "row 1". A name, when present,
  // is used instead and the index is ignored.
  EXPECT_EQ(record_label(std::nullopt, 0), "row 1");
  EXPECT_EQ(record_label(std::string{"HVDC1"}, 4), "HVDC1");
}

TEST(MessageFolding, CutsLongMessagesAtCharacterBoundaries) {
  FindingCollector collector;
  // The ellipsis takes three bytes in UTF-8, so 16,381 kept bytes plus 3 make 16,384, one less
  // than the input had.
  record_finding(collector, k_test_warning, std::string(16'385, 'a'));
  EXPECT_EQ(collector.findings[0].message, std::string(16'381, 'a') + "…");
  // Byte 16,381 inside a two-byte character: the cut moves back to the character's start.
  record_finding(collector, k_test_warning, std::string(16'380, 'a') + "é" + std::string(10, 'b'));
  // The two-byte character occupies bytes 16,380 and 16,381, counted from zero, so keeping 16,381
  // bytes would split it. The result is one byte shorter than in the case above.
  EXPECT_EQ(collector.findings[1].message, std::string(16'380, 'a') + "…");
  // A message of nothing but white space folds to an empty text, yet the finding is still
  // recorded.
  record_finding(collector, k_test_warning, " \n \r\n ");
  EXPECT_EQ(collector.findings[2].message, "");
}

// ---- Case text that may not be UTF-8 ----

inline constexpr core::DiagnosticInfo k_test_substituted{"READ.TEST.VALUE_SUBSTITUTED", core::Severity::Warning,
                                                         std::nullopt, "a test finding", core::CodeStatus::active()};

FindingCollector after_a_mark() {
  FindingCollector collector;
  // The base of 3 equals the length of a UTF-8 byte order mark, so reported spans count bytes from
  // before it.
  collector.source_cursor = SourceCursor{"/input", 3, std::nullopt};
  return collector;
}

TEST(DecodedCaseText, Utf8ReadsWithoutAFinding) {
  FindingCollector findings = after_a_mark();
  // C3 A9 is a valid two-byte sequence, so the text is used as it stands and no substitution is
  // reported.
  const core::DecodedText text = decode_case_bytes("1,'M-\xC3\xA9'\n", findings, k_test_substituted);
  EXPECT_FALSE(text.is_decoded());
  EXPECT_TRUE(findings.findings.empty());
}

TEST(DecodedCaseText, TheReadersFindingsAndFailureLieOnTheBytes) {
  // "\xE9" on line 1 is two bytes of text: the record of line 2 starts at text offset 9, byte 8.
  const std::string bytes = "1,'M-\xE9'\n2,'X'\n";
  FindingCollector findings = after_a_mark();
  // The invalid byte has index 5, after the five bytes 1,'M- and so in column 6. With the base of
  // 3 its span runs from 8 to 9.
  const core::DecodedText text = decode_case_bytes(bytes, findings, k_test_substituted);
  ASSERT_EQ(findings.findings.size(), 1u);
  EXPECT_EQ(findings.findings[0].code(), "READ.TEST.VALUE_SUBSTITUTED");
  EXPECT_EQ(findings.findings[0].message,
            "text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 5, at line 1 column 6); read as "
            "windows-1252");
  ASSERT_EQ(findings.findings[0].spans.size(), 1u);
  EXPECT_EQ(findings.findings[0].spans[0].byte_start(), 8u);
  EXPECT_EQ(findings.findings[0].spans[0].byte_end(), 9u);
  EXPECT_FALSE(findings.source_cursor->current_span);
  // The callback works in offsets of the decoded text, where E9 has become C3 A9. What it records,
  // and the span it leaves in the cursor, are mapped back to byte offsets by the time the call
  // returns.
  const CaseResult<int> read = read_decoded_case(text, findings, [&](std::string_view decoded) -> CaseResult<int> {
    EXPECT_EQ(decoded, "1,'M-\xC3\xA9'\n2,'X'\n");
    const std::size_t second = decoded.find('2');
    // In text offsets this is 9 to 15, one more than in the bytes because of the widened
    // character.
    findings.source_cursor->current_span = std::pair{second, second + 6};
    record_finding(findings, k_test_substituted, "second record");
    return CaseError{CaseError::FormatRead{"test", "stops at the second record"}};
  });
  EXPECT_FALSE(read.ok());
  ASSERT_EQ(findings.findings.size(), 2u);
  ASSERT_EQ(findings.findings[1].spans.size(), 1u);
  // Text offset 9 maps to byte 8, and the base of 3 is then added: 11 to 17. Without the mapping
  // the span would start at 12.
  EXPECT_EQ(findings.findings[1].spans[0].byte_start(), 3u + 8u);
  EXPECT_EQ(findings.findings[1].spans[0].byte_end(), 3u + 14u);
  EXPECT_EQ(bytes.substr(8, 6), "2,'X'\n");
  // The failure's place, relative to the base as the cursor holds it.
  EXPECT_EQ(findings.source_cursor->current_span, (std::pair<std::uint64_t, std::uint64_t>{8, 14}));
}

}  // namespace
}  // namespace kelvane::tx
