// The .epc layout scanner: blocks, sections, counts, continuation, tokens and layout findings.
#include "tx/format/pslf/scanner.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tx/format/pslf/pslf_test_support.h"

namespace kelvane::tx::pslf_scanner_tests {
namespace {

using pslf_testing::messages;

// Keeps the scan beside the findings raised while making it, so one call lets a test check both.
struct Scanned {
  FindingCollector findings;
  EpcScan scan;
};

// The source cursor is set before the scan starts, so it is already in place for whatever the
// scanner reports; some tests below check the spans on those findings.
Scanned scan(std::string_view text) {
  Scanned out;
  out.findings.source_cursor = SourceCursor{"/input", 0, std::nullopt};
  out.scan = scan_epc_sections(text, out.findings);
  return out;
}

// Joins code and message with one blank and keeps the order in which findings were raised.
// Comparing the whole list makes a missing, extra or reordered finding fail the test.
std::vector<std::string> all_messages(const Scanned& scanned) {
  std::vector<std::string> out;
  for (const auto& finding : scanned.findings.findings) out.push_back(std::string(finding.code()) + " " + finding.message);
  return out;
}

// A section that is absent and one that is empty both give 0, so this number alone does not prove
// that a section was read.
std::size_t pslf_records_of(const Scanned& scanned, std::string_view name) {
  const auto found = scanned.scan.sections.find(name);
  return found == scanned.scan.sections.end() ? 0 : found->second.records.size();
}

struct LayoutCase {
  const char* name;
  const char* text;
  std::vector<std::pair<std::string, std::size_t>> sections;  // name, records read
  std::vector<std::string> findings;                          // "code message", in order
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The number of sections is asserted first because the loop visits just the expected names and
// would pass over an extra section.
TEST_P(LayoutTest, SectionsAndFindings) {
  const LayoutCase& c = GetParam();
  const Scanned scanned = scan(c.text);
  ASSERT_EQ(scanned.scan.sections.size(), c.sections.size());
  for (const auto& [name, count] : c.sections) EXPECT_EQ(pslf_records_of(scanned, name), count) << name;
  EXPECT_EQ(all_messages(scanned), c.findings);
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, LayoutTest,
    ::testing::Values(
        LayoutCase{"empty", "", {}, {"READ.PSLF.SOURCE_TRUNCATED PSLF file has no end marker"}},
        LayoutCase{"upper_case_end", "bus data [1]\n1 : 1\nEND\n", {{"bus data", 1}}, {}},
        LayoutCase{"end_data_header", "end data [0]\nend\n", {{"end data", 0}}, {}},
        LayoutCase{"declared_two_three_records",
                   "bus data [2]\n1 : 1\n2 : 1\n3 : 1\nend\n",
                   {{"bus data", 2}},
                   {"READ.PSLF.RECORD_DROPPED line 4 ignored outside a PSLF data section"}},
        LayoutCase{"early_branch_header",
                   "bus data [3]\n1 : 1\n2 : 1\nbranch data [1]\n1 0 0 2 : 1\nend\n",
                   {{"bus data", 2}, {"branch data", 1}},
                   {"READ.PSLF.SOURCE_TRUNCATED bus data: declared 3, parsed 2"}},
        LayoutCase{"duplicate_section",
                   "bus data [2]\n1 : 1\n2 : 1\nBUS DATA [1]\n3 : 1\nend\n",
                   {{"bus data", 1}},
                   {"READ.PSLF.SOURCE_MALFORMED bus data: duplicate section replaced earlier records"}},
        LayoutCase{"repeated_sections_fold_after_the_first",
                   "foo data [0]\nfoo data [0]\nbus data [0]\nfoo data [0]\nbus data [0]\nfoo data [0]\n"
                   "foo data [0]\nfoo data [0]\nfoo data [0]\nend\n",
                   {{"bus data", 0}, {"foo data", 0}},
                   {"READ.PSLF.SOURCE_MALFORMED foo data: duplicate section replaced earlier records",
                    "READ.PSLF.SOURCE_MALFORMED 6 more duplicate sections replaced earlier records (foo data at line "
                    "4, bus data at line 5, foo data at line 6, foo data at line 7, foo data at line 8 and 1 more)"}},
        LayoutCase{"short_sections_fold_after_the_first",
                   "a data [1]\nb data [2]\n1 : 1\nc data [3]\nend\n",
                   {{"a data", 0}, {"b data", 1}, {"c data", 0}},
                   {"READ.PSLF.SOURCE_TRUNCATED a data: declared 1, parsed 0",
                    "READ.PSLF.SOURCE_TRUNCATED 2 more sections hold another number of records than they declare "
                    "(b data: declared 2, parsed 1 at line 2, c data: declared 3, parsed 0 at line 4)"}},
        LayoutCase{"hash_lines",
                   "# outside\nbus data [2]\n# inside is a record\n1 : 1\nend\n",
                   {{"bus data", 2}},
                   {}},
        LayoutCase{"no_end_marker", "bus data [1]\n1 : 1\n", {{"bus data", 1}},
                   {"READ.PSLF.SOURCE_TRUNCATED PSLF file has no end marker"}},
        LayoutCase{"count_not_digits", "bus data [-1]\nend\n", {},
                   {"READ.PSLF.RECORD_DROPPED line 1 ignored outside a PSLF data section"}},
        LayoutCase{"several_stray_lines", "x\nbus data [0]\ny\nz\nend\n", {{"bus data", 0}},
                   {"READ.PSLF.RECORD_DROPPED 3 lines ignored outside a PSLF data section (lines 1, 3, 4)"}},
        LayoutCase{"comments_and_after_end",
                   "comments\nsome note\n!\nend\n# fine\nleft over\nmore\n",
                   {},
                   {"READ.PSLF.RETAINED_SOURCE_ONLY comments: 1 line(s) retained in source text only",
                    "READ.PSLF.RETAINED_SOURCE_ONLY end: 2 line(s) from line 6 after the end marker retained in "
                    "source text only"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scanner, ContinuationJoinsThreeLinesAndQuotedSlashContinuesNothing) {
  const Scanned scanned = scan("bus data [2]\n1 \"A\" /\n  138 : 1 /\n 1.0 1.0\n2 \"X/\" 69 : 1\nend\n");
  const EpcSection& section = scanned.scan.sections.at("bus data");
  ASSERT_EQ(section.records.size(), 2u);
  const EpcTokens first = epc_record_tokens(section.records[0]);
  EXPECT_EQ(first.texts(), (std::vector<std::string>{"1", "A", "138", ":", "1", "1.0", "1.0"}));
  EXPECT_EQ(section.records[0].pieces().size(), 3u);
  EXPECT_EQ(section.records[1].line, 5u);
  // The left side is what stands before the colon: 2, X/ and 69, so three tokens.
  EXPECT_EQ(epc_record_tokens(section.records[1]).lhs().size(), 3u);
  EXPECT_TRUE(scanned.findings.findings.empty());
}

// The name is folded to lower case and blanks inside the brackets are ignored, but the column text
// is kept exactly as it follows the bracket, with its two leading blanks.
TEST(Scanner, HeaderParts) {
  const auto header = parse_epc_section_header("BUS DATA [ 14 ]  ty vsched volt");
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->name, "bus data");
  EXPECT_EQ(header->declared_count, 14u);
  EXPECT_EQ(header->columns, "  ty vsched volt");
  // The last entry is 2^64, one more than a 64-bit unsigned integer can hold: a count that
  // overflows must refuse the header, not wrap round to 0. The others lack a count, lack digits,
  // carry a minus sign or run "bus" and "data" together.
  for (const char* refused : {"bus data", "bus data [-1]", "bus data [+]", "bus data []", "busdata [1]",
                              "bus data [18446744073709551616]"}) {
    EXPECT_FALSE(parse_epc_section_header(refused).has_value()) << refused;
  }
  // A plus sign is accepted when digits follow it, and further words may stand between "data" and
  // the bracket.
  EXPECT_EQ(parse_epc_section_header("dc line data xyz [+3]")->declared_count, 3u);
}

// The lhs number counts the tokens before the first ":" token, or all of them when there is none.
// A quoted colon splits the sides too: 1 ":" 2 gives 1.
struct PslfTokenCase {
  const char* text;
  std::vector<std::string> tokens;
  std::size_t lhs;
};

class TokenTest : public ::testing::TestWithParam<PslfTokenCase> {};

// Two routes to the tokens must agree: tokenizing and then splitting the sides, and the single
// call to epc_text_tokens.
TEST_P(TokenTest, TokensAndSides) {
  const PslfTokenCase& c = GetParam();
  const EpcTokens tokens = split_epc_sides(tokenize_epc_text(c.text));
  EXPECT_EQ(tokens.texts(), c.tokens);
  EXPECT_EQ(epc_text_tokens(c.text).texts(), c.tokens);
  EXPECT_EQ(tokens.lhs().size(), c.lhs);
}

// Quotes group text without ending a token, so ab"c d" is the one token "abc d". An empty pair
// still yields a token, blanks inside quotes are kept, and a doubled quote inside a quoted field
// stands for one quote character. Bare colons split even without blanks: 1:2:3 makes five tokens.
// An open quote swallows any later colon, which leaves both tokens of that case on the left side.
INSTANTIATE_TEST_SUITE_P(
    Scanner, TokenTest,
    ::testing::Values(PslfTokenCase{"1 \"NAME ONE\" 138 : 2 3", {"1", "NAME ONE", "138", ":", "2", "3"}, 3},
                      PslfTokenCase{"1 \":\" 2", {"1", ":", "2"}, 1},
                      PslfTokenCase{"7 \"\" \"1 \" ab\"c d\" :x", {"7", "", "1 ", "abc d", ":", "x"}, 4},
                      PslfTokenCase{"\"say \"\"hi\"\"\" 1:2:3", {"say \"hi\"", "1", ":", "2", ":", "3"}, 2},
                      PslfTokenCase{"1 \"open quote : runs", {"1", "open quote : runs"}, 2},
                      PslfTokenCase{"5 6\"", {"5", "6"}, 2}));

TEST(Scanner, QuoteLeftOpenIsReportedOncePerRecordWithItsLine) {
  const Scanned scanned = scan("bus data [2]\n1 \"A : 1 1.0\n2 \"B\" : 1\nend\n");
  EXPECT_EQ(messages(scanned.findings.findings, "READ.PSLF.SOURCE_MALFORMED"),
            (std::vector<std::string>{"line 2: a quoted field is never closed; it runs to the end of the record"}));
  const EpcTokens tokens = epc_record_tokens(scanned.scan.sections.at("bus data").records[0]);
  EXPECT_EQ(tokens.texts(), (std::vector<std::string>{"1", "A : 1 1.0"}));
  ASSERT_EQ(scanned.findings.findings.size(), 1u);
  ASSERT_EQ(scanned.findings.findings[0].spans.size(), 1u);
}

// With no "!" to close it, the title takes every remaining line, even "end", plus the empty piece
// after the last newline.
TEST(Scanner, TitleWithoutCloseTakesTheRestAndRetainedSectionsAreNoted) {
  Scanned scanned = scan("zone data [2] zn name\n1 \"Z\"\n2 \"Y\"\narea data [0]\ntitle\nT\nend\n");
  EXPECT_EQ(scanned.scan.title_lines, (std::vector<std::string>{"T", "end", ""}));
  // A separate collector keeps these notes apart from the findings of the scan itself.
  FindingCollector notes;
  note_retained_epc_sections(scanned.scan, notes);
  EXPECT_EQ(messages(notes.findings, "READ.PSLF.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"zone data: 2 record(s) retained in source text only ( zn name)"}));
}

// Each text holds 64 * 2^20 = 67,108,864 filler characters, first inside an open quote and then as
// a bare token. Work that grew with the square of the length would need about 4.5e15 steps, far
// beyond the generous limit of 20 seconds.
TEST(Scanner, HugeOpenQuoteAndLongLineScanInLinearTime) {
  for (const char* opening : {"bus data [1]\n1 \"", "bus data [1]\n1 "}) {
    std::string text = opening;
    text.append(64u << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    const Scanned scanned = scan(text);
    // Tokenizing happens before the clock is read again, so it counts towards the limit as well.
    const EpcTokens tokens = epc_record_tokens(scanned.scan.sections.at("bus data").records[0]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(tokens.tokens.size(), 2u);
    EXPECT_EQ(tokens.tokens[1].size(), 64u << 20);
    EXPECT_LT(seconds, 20.0);
  }
}

TEST(Scanner, ManyStrayLinesAndRetainedSectionsMakeOneFindingEach) {
  std::string text;
  for (std::size_t i = 0; i < 300'000; ++i) text += "stray\n";
  // Each section declares one record and receives one, so none of them adds a finding about its
  // count.
  for (std::size_t i = 0; i < 300'000; ++i) text += "s" + std::to_string(i) + " data [1]\n1\n";
  text += "end\n";
  const Scanned scanned = scan(text);
  ASSERT_EQ(scanned.findings.findings.size(), 1u);
  EXPECT_EQ(scanned.findings.findings[0].message,
            "300000 lines ignored outside a PSLF data section (lines 1, 2, 3, 4, 5 and 299995 more)");
  ASSERT_EQ(scanned.findings.findings[0].spans.size(), 1u);
  // The folded finding carries one span, which starts at the first stray line, byte 0.
  EXPECT_EQ(scanned.findings.findings[0].spans[0].byte_start(), 0u);
  FindingCollector notes;
  note_retained_epc_sections(scanned.scan, notes);
  // Sections are listed in text order of their names, so s10 and s100 come before s2. Five are
  // named, which leaves 300000 - 5 = 299995.
  EXPECT_EQ(messages(notes.findings, "READ.PSLF.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"300000 sections retained in source text only: s0 data (1 record(s)), s1 data "
                                      "(1 record(s)), s10 data (1 record(s)), s100 data (1 record(s)), s1000 data (1 "
                                      "record(s)) and 299995 more"}));
}

}  // namespace
}  // namespace kelvane::tx::pslf_scanner_tests
