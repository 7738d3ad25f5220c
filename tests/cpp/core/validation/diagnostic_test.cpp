// Diagnostics: message folding, spans, related ids, details and targets within their limits.
#include "core/validation/diagnostic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "core/validation/text.h"
#include "support/test_support.h"

namespace kelvane::core {
namespace {

// Checks how findings are built and bounded. Message text is folded into one line and cut at
// 16,384 bytes, first on fixed cases and then against a plain reference folding. Later tests fill
// a finding's spans, related ids and details to 256 entries, and expect the next one to be refused
// with a record error. This warning entry is shared by most of the finding tests, some of which
// compare its address, so it has to outlive the findings made from it.
constexpr DiagnosticInfo k_test_warning{"READ.TEST.VALUE_DEFAULTED", Severity::Warning, std::nullopt,
                                        "a test value was defaulted", CodeStatus::active()};

// Takes the value straight out of the result, so pass only text that new_source_id accepts; a
// refused id has no value to move out.
SourceId source_id(std::string text) { return std::move(new_source_id(std::move(text))).value(); }
SourceSpan diagnostic_span(std::uint64_t start, std::uint64_t end) {
  return std::move(new_source_span(source_id("/input"), start, end)).value();
}
// The ellipsis is three bytes in UTF-8, which is why a cut message keeps 16,384 - 3 = 16,381 bytes
// of its own text.
const std::string k_ellipsis = "\xE2\x80\xA6";

TEST(MessageFolding, SplitsTrimsAndJoins) {
  struct Case {
    std::string input;
    std::string folded;
  };
  // Each piece between breaks is trimmed, empty pieces are dropped and the rest are joined by one
  // space. In the first row CR LF CR LF yields only empty pieces between the two lines, so a
  // single space remains, while the tab inside "second\tline" is kept.
  const Case cases[] = {
      {"  first line \r\n\r\n second\tline  ", "first line second\tline"},
      {" \t\r\n  \n\t ", ""},
      {"", ""},
      {"one", "one"},
      {"a\rb\nc", "a b c"},
      // A break at either end, and a single line left as it is.
      {"\nfirst", "first"},
      {"last\r", "last"},
      {"\r\n", ""},
      {"kept  as\twritten", "kept  as\twritten"},
      // Unicode white space is trimmed at the ends of pieces but kept inside them.
      {"\xC2\xA0 x\xE2\x80\x83y \xE3\x80\x80\n\xE2\x80\xA8z", "x\xE2\x80\x83y z"},
  };
  for (const Case& c : cases) EXPECT_EQ(flatten_message_text(c.input), c.folded) << c.input;
}

TEST(MessageFolding, BoundsTheLength) {
  // A text of exactly 16,384 bytes fits and is returned whole; one byte more triggers the cut, and
  // the ellipsis is counted within the limit.
  const std::string exact(16'384, 'm');
  EXPECT_EQ(flatten_message_text(exact), exact);
  const std::string folded = flatten_message_text(std::string(16'385, 'm'));
  EXPECT_EQ(folded, std::string(16'381, 'm') + k_ellipsis);
  EXPECT_EQ(folded.size(), 16'384u);
  // Byte 16,381 inside a three-byte character: the cut moves back to its start.
  const std::string wide = std::string(16'380, 'm') + "\xE2\x82\xAC" + "tail";
  // The input is 16,380 + 3 + 4 = 16,387 bytes, so it must be cut. Keeping 16,381 bytes would
  // split the euro sign and leave invalid UTF-8, so the result is 16,383 bytes, one short of the
  // limit.
  EXPECT_EQ(flatten_message_text(wide), std::string(16'380, 'm') + k_ellipsis);
}

TEST(MessageFolding, LineBreaksAnywhereInLongerMessages) {
  // A break before, at and after each 16- and 32-byte stretch, and one break in long texts.
  for (const std::size_t at : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 200u}) {
    for (const char mark : {'\r', '\n'}) {
      std::string message(at, 'a');
      message += mark;
      message += std::string(70, 'b');
      // With the break at 0 the first piece is empty, so no joining space may appear in front of
      // the b's.
      const std::string expected = at == 0 ? std::string(70, 'b') : std::string(at, 'a') + " " + std::string(70, 'b');
      EXPECT_EQ(flatten_message_text(message), expected) << at << " " << static_cast<int>(mark);
      // A break as the last byte leaves an empty final piece, which must add no trailing space.
      EXPECT_EQ(flatten_message_text(std::string(at + 70, 'c') + mark), std::string(at + 70, 'c')) << at;
    }
  }
}

TEST(MessageFolding, AgreesWithSplitTrimJoin) {
  // Generated messages against the folding written plainly: split at every CR and LF, trim, join.
  const auto plain_fold = [](std::string_view text) {
    std::string folded;
    std::string_view::size_type start = 0;
    while (true) {
      // find gives npos, the largest size_t, when a mark is absent, so min picks the nearer break,
      // or npos when neither is left.
      const std::size_t end = std::min(text.find('\r', start), text.find('\n', start));
      // The end is clamped to the text size because npos marks the last piece. After a final break
      // start equals the size, and substr then gives an empty piece rather than throwing.
      const std::string_view piece = trim_white_space(text.substr(start, std::min(end, text.size()) - start));
      // Testing folded, not the piece's number, decides on the space: for "\n\na" the two empty
      // pieces are skipped and "a" is added without one.
      if (!piece.empty()) folded += folded.empty() ? std::string{piece} : " " + std::string{piece};
      if (end >= text.size()) return folded;
      start = end + 1;
    }
  };
  // The mix holds Unicode white space, a three-byte character that is not white space, and a lone
  // continuation byte, so folding is also compared on messages that are not valid UTF-8.
  const std::string_view alphabet[] = {"a", "z", " ", "\t", "\r", "\n", "\xC2\xA0", "\xE2\x80\xA6", "\x80"};
  // A fixed seed makes mt19937 produce the same messages in each run, so a failing round can be
  // repeated.
  std::mt19937 random{20261228};
  for (int round = 0; round < 5'000; ++round) {
    std::string message;
    // This counts picks, not bytes: at most 89 picks of up to three bytes make 267 bytes. That
    // stays far below the length limit, so the reference folding needs no cut.
    const std::size_t length = random() % 90;
    for (std::size_t i = 0; i < length; ++i) message += alphabet[random() % std::size(alphabet)];
    EXPECT_EQ(flatten_message_text(message), plain_fold(message)) << message;
  }
}

TEST(Diagnostics, NewDiagnosticFields) {
  // Every field but code, severity and message stays unset, whatever the entry and the message.
  constexpr DiagnosticInfo k_test_error{"READ.TEST.BROKEN", Severity::Error, ErrorCategory::Data,
                                        "a test value is broken", CodeStatus::active()};
  constexpr DiagnosticInfo k_test_note{"READ.TEST.NOTED", Severity::Note, std::nullopt, "a test note",
                                       CodeStatus::active()};
  // The entry is held by pointer because the loop checks that info() returns this very entry, not
  // an equal copy.
  struct Case {
    const DiagnosticInfo* entry;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {&k_test_warning, "kept as written", "kept as written"},
      {&k_test_error, "", ""},
      {&k_test_note, " two\r\nlines ", "two lines"},
      {&k_test_error, std::string(20'000, 'x'), std::string(16'381, 'x') + k_ellipsis},
      {&k_test_note, std::string(300, 'y'), std::string(300, 'y')},
  };
  for (const Case& c : cases) {
    const Diagnostic finding = new_diagnostic(*c.entry, c.message);
    EXPECT_TRUE(finding.identity.is_registered());
    EXPECT_EQ(finding.info(), c.entry);
    EXPECT_EQ(finding.code(), c.entry->code);
    EXPECT_EQ(finding.severity, c.entry->severity);
    EXPECT_EQ(finding.message, c.expected);
    EXPECT_FALSE(finding.id || finding.target || finding.suggested_action);
    EXPECT_TRUE(finding.spans.empty() && finding.related.empty() && finding.details.empty());
  }
}

TEST(Diagnostics, NewDiagnosticKeepsEntrySeverity) {
  const Diagnostic finding = new_diagnostic(k_test_warning, "value\ndefaulted");
  EXPECT_EQ(finding.code(), "READ.TEST.VALUE_DEFAULTED");
  EXPECT_EQ(finding.info(), &k_test_warning);
  EXPECT_EQ(finding.severity, Severity::Warning);
  EXPECT_EQ(finding.message, "value defaulted");
  EXPECT_FALSE(finding.id || finding.target || finding.suggested_action);
  EXPECT_TRUE(finding.spans.empty() && finding.related.empty() && finding.details.empty());
}

TEST(Diagnostics, SpansAreNeverReversedAndAtMost256) {
  // Equal offsets make an empty span, which is allowed; only an end below its start is refused.
  EXPECT_OK(new_source_span(source_id("s"), 5, 5));
  ASSERT_ERROR("REQUEST.RECORD.INVALID_SPAN", "source span 6..5 is reversed", new_source_span(source_id("s"), 6, 5));

  Diagnostic finding = new_diagnostic(k_test_warning, "m");
  for (std::uint64_t i = 0; i < 256; ++i) ASSERT_OK(push_diagnostic_span(finding, diagnostic_span(i, i + 1)));
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "a diagnostic carries more than 256 source spans",
               push_diagnostic_span(finding, diagnostic_span(0, 1)));
  // The refused push must leave the finding as it was: still 256 spans, with 255..256 last. The
  // next check relies on that full finding to see the other way of adding a span fail too.
  EXPECT_EQ(finding.spans.size(), 256u);
  EXPECT_EQ(finding.spans.back(), diagnostic_span(255, 256));
  EXPECT_FALSE(with_diagnostic_span(finding, diagnostic_span(0, 1)).ok());
}

TEST(Diagnostics, RelatedIdsAtMost256) {
  Diagnostic finding = new_diagnostic(k_test_warning, "m");
  for (int i = 0; i < 256; ++i) {
    // The finding is moved into the call and assigned back from the result, so it grows by one id
    // per round, up to the 256 that the check after the loop needs.
    ASSERT_OK_AND_ASSIGN(finding, add_related_diagnostic(std::move(finding),
                                                         std::move(new_diagnostic_id("d" + std::to_string(i))).value()));
  }
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "a diagnostic carries more than 256 related records",
               add_related_diagnostic(finding, std::move(new_diagnostic_id("x")).value()));
}

TEST(Diagnostics, DetailRules) {
  DiagnosticDetails details;
  for (int i = 0; i < 256; ++i) details.emplace("k" + std::to_string(i), DetailValue::unsigned_integer(i));
  EXPECT_OK(check_diagnostic_details(details));
  // The count is checked before any key, even a bad one.
  details.emplace("", DetailValue::null());
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "a diagnostic carries more than 256 detail keys",
               check_diagnostic_details(details));

  // The empty key stands beside a good one, so the check has to look at more than one key before
  // accepting the details.
  DiagnosticDetails empty_key{{"a", DetailValue::null()}, {"", DetailValue::null()}};
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER",
               "diagnostic detail key `` is empty, contains NUL, or exceeds its bound",
               check_diagnostic_details(empty_key));

  std::string long_key(200, 'k');
  // The NUL sits at index 170, past the 160 bytes of the key that the message quotes. The error
  // therefore shows only k's and an ellipsis, yet the key is still refused for a byte outside the
  // quoted part.
  long_key[170] = '\0';
  DiagnosticDetails nul_key{{long_key, DetailValue::null()}};
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER",
               "diagnostic detail key `" + std::string(160, 'k') + k_ellipsis +
                   "` is empty, contains NUL, or exceeds its bound",
               check_diagnostic_details(nul_key));

  ASSERT_OK_AND_ASSIGN(Diagnostic with_details,
                       set_diagnostic_details(new_diagnostic(k_test_warning, "m"),
                                              {{"b", DetailValue::boolean(true)}, {"a", DetailValue::string("x\"\n")}}));
  // The details were given as b then a, but come back in key order.
  EXPECT_EQ(with_details.details.begin()->first, "a");
  EXPECT_EQ(with_details.details.at("a").json_text(), "\"x\\\"\\n\"");
}

TEST(Diagnostics, InsertOneDetail) {
  Diagnostic finding = new_diagnostic(k_test_warning, "m");
  for (int i = 0; i < 256; ++i) {
    ASSERT_OK(insert_diagnostic_detail(finding, "k" + std::to_string(i), DetailValue::signed_integer(-i)));
  }
  // Replacing an existing key needs no room.
  ASSERT_OK(insert_diagnostic_detail(finding, "k0", DetailValue::string("again")));
  EXPECT_EQ(finding.details.at("k0").json_text(), "\"again\"");
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "a diagnostic carries more than 256 detail keys",
               insert_diagnostic_detail(finding, "new", DetailValue::null()));
  // The finding is already full and this key is new, yet the key error is expected, not the count
  // error. Inserting one detail checks the key before the room, the reverse of
  // check_diagnostic_details. The explicit length 2 keeps the NUL in the string.
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a diagnostic detail key must be nonempty and bounded",
               insert_diagnostic_detail(finding, std::string{"a\0", 2}, DetailValue::null()));
  EXPECT_EQ(finding.details.size(), 256u);
}

TEST(Diagnostics, TargetRule) {
  ASSERT_OK_AND_ASSIGN(Diagnostic targeted, new_diagnostic_target(new_diagnostic(k_test_warning, "m"), "/buses/0"));
  EXPECT_EQ(targeted.target, "/buses/0");
  EXPECT_OK(new_diagnostic_target(targeted, std::string(8'192, 't')));
  // The three refused targets are empty, one byte over 8,192, and one with a NUL inside; the
  // length 3 stops the literal from ending at that NUL.
  for (const std::string& bad : {std::string{}, std::string(8'193, 't'), std::string{"a\0b", 3}}) {
    ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a diagnostic target must be a nonempty bounded locator",
                 new_diagnostic_target(targeted, bad));
  }
}

TEST(Diagnostics, AttachFindingSpan) {
  const Diagnostic plain = new_diagnostic(k_test_warning, "m");
  EXPECT_TRUE(attach_finding_span(plain, std::nullopt).spans.empty());
  // The locator's last number is a base added to both offsets: 100 + 3 = 103 and 100 + 7 = 107.
  const Diagnostic placed = attach_finding_span(plain, FindingLocator{3, 7, "case.raw", 100});
  ASSERT_EQ(placed.spans.size(), 1u);
  EXPECT_EQ(placed.spans[0].source().text(), "case.raw");
  EXPECT_EQ(placed.spans[0].byte_start(), 103u);
  EXPECT_EQ(placed.spans[0].byte_end(), 107u);
  // A finding keeps the span it was given first; a reversed locator is dropped silently.
  EXPECT_EQ(attach_finding_span(placed, FindingLocator{0, 1, "other", 0}).spans, placed.spans);
  EXPECT_TRUE(attach_finding_span(plain, FindingLocator{7, 3, "case.raw", 0}).spans.empty());
}

TEST(Diagnostics, LinesAndDebugForms) {
  // The second finding is built field by field with an external code, which has no registered
  // entry, so info() must be null while its code still appears in the printed line.
  std::vector<Diagnostic> findings{new_diagnostic(k_test_warning, "first"),
                                   Diagnostic{DiagnosticIdentity::external(
                                                  std::move(new_diagnostic_code("EXT.AREA.THING")).value()),
                                              std::nullopt, Severity::Remark, "second", std::nullopt, {}, {}, {},
                                              std::nullopt}};
  EXPECT_EQ(diagnostic_lines(findings),
            (std::vector<std::string>{"READ.TEST.VALUE_DEFAULTED: first", "EXT.AREA.THING: second"}));
  EXPECT_EQ(findings[1].info(), nullptr);
  EXPECT_EQ(debug_string(k_test_warning),
            "DiagnosticInfo { code: \"READ.TEST.VALUE_DEFAULTED\", severity: warning, category: None, summary: \"a "
            "test value was defaulted\", status: Active }");
  EXPECT_EQ(debug_string(CodeStatus::retired("0.9.0")), "Retired { since: \"0.9.0\" }");
  EXPECT_NE(debug_string(findings[1]).find("External(\"EXT.AREA.THING\")"), std::string::npos);
  EXPECT_EQ(severity_text(Severity::Remark), "remark");
  EXPECT_EQ(parse_severity("warning"), Severity::Warning);
  // Severity names are matched with case, so a capital letter gives nullopt instead of a warning.
  EXPECT_EQ(parse_severity("Warning"), std::nullopt);
}

}  // namespace
}  // namespace kelvane::core
