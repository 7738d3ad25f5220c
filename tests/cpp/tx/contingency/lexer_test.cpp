/*
 * Checks how statement text is cut into lines and tokens, along with the helpers that quote
 * values, cap reader notes, parse numbers and look up subsystems. Most text goes through
 * lex_statement_lines, and the tests compare the line kinds, token texts and line numbers that
 * come out. Tokens are views into the lexed text, so that text must stay alive while they are
 * read. The quoting test closes the loop by lexing what the quoting helper wrote.
 */
#include "tx/contingency/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/contingency/mod.h"
#include "tx/contingency/records.h"

namespace kelvane::tx {
namespace {

// The token texts of a line, a quoted one written as <text>.
std::vector<std::string> tokens_of(const StatementLine& line) {
  std::vector<std::string> out;
  for (const StatementToken& token : line.tokens) {
    // The brackets let a table row tell a quoted token from a bare one with the same text, which
    // matters for words such as COM that have a meaning only when bare.
    out.push_back(token.quoted ? "<" + std::string{token.text} + ">" : std::string{token.text});
  }
  return out;
}

TEST(StatementLexer, SplitsLinesAtLineFeeds) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A carriage return is dropped only where a line feed follows it. A final line feed ends the
  // last line and does not open an empty one, so "a\n" is one line and "" is none.
  const Case cases[] = {
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n", {"a"}},
      {"", {}},
      {"a\rb\n", {"a\rb"}},  // a lone carriage return stays inside its line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto lines = lex_statement_lines(c.text);
    // This has to stop the test on a mismatch, since the loop below indexes the expected lines
    // with the actual count.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.lines[i]);
      EXPECT_EQ(lines[i].line, i + 1);
    }
  }
  EXPECT_EQ(lex_statement_lines("a\n\nb")[1].kind, LineKind::blank);
}

TEST(StatementLexer, ClassifiesAndTokenizesLines) {
  struct Case {
    std::string text;
    LineKind kind;
    std::vector<std::string> tokens;
  };
  // A quote opens a quoted token only at the token's start, so ab'c stays bare. It closes at the
  // first matching quote before a separator, otherwise at the last matching one, otherwise at the
  // line's end: 'it's' gives it's, 'a'b'c gives a'b and then c, 'abc gives abc. Form feed and
  // carriage return separate tokens, while vertical tab and no-break space do not. The literals
  // are split after \xA0 because a hex escape would swallow a following b.
  const Case cases[] = {
      {"   \t", LineKind::blank, {}},
      {"\v\xC2\xA0", LineKind::blank, {}},  // vertical tab and no-break space are white space
      {"  / a note", LineKind::comment, {}},
      {"# a note", LineKind::comment, {}},
      {"! a note", LineKind::comment, {}},
      {"COM a note", LineKind::comment, {}},
      {"com", LineKind::comment, {}},
      {"cOm 'x y'", LineKind::comment, {}},
      {"'COM' x", LineKind::statement, {"<COM>", "x"}},
      {"COMMENT x", LineKind::statement, {"COMMENT", "x"}},
      {"OPEN LINE FROM BUS 1 TO BUS 2 / trailing note", LineKind::statement,
       {"OPEN", "LINE", "FROM", "BUS", "1", "TO", "BUS", "2"}},
      {"A /x y", LineKind::statement, {"A"}},
      {"A '/x' y", LineKind::statement, {"A", "</x>", "y"}},
      {"'two words' next", LineKind::statement, {"<two words>", "next"}},
      {"'abc", LineKind::statement, {"<abc>"}},
      {"'it's' x", LineKind::statement, {"<it's>", "x"}},
      {"'a' 'b'", LineKind::statement, {"<a>", "<b>"}},
      {"'a'b c", LineKind::statement, {"<a>", "b", "c"}},
      {"'a'b'c", LineKind::statement, {"<a'b>", "c"}},
      {"\"say 'x'\" y", LineKind::statement, {"<say 'x'>", "y"}},
      {"''", LineKind::statement, {"<>"}},
      {"ab'c d", LineKind::statement, {"ab'c", "d"}},
      {"a\vb c", LineKind::statement, {"a\vb", "c"}},
      {"a\xC2\xA0" "b c", LineKind::statement, {"a\xC2\xA0" "b", "c"}},
      {"a\fb\rc", LineKind::statement, {"a", "b", "c"}},
      {"'a'\xC2\xA0" "b", LineKind::statement, {"<a>", "\xC2\xA0" "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto lines = lex_statement_lines(c.text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, c.kind);
    EXPECT_EQ(tokens_of(lines[0]), c.tokens);
    // The line keeps its whole text, trailing note and outer blanks included, even where the
    // tokens leave them out.
    EXPECT_EQ(lines[0].text, c.text);
  }
}

TEST(StatementLexer, UppercasesAsciiLettersOnly) {
  const auto lines = lex_statement_lines("open 'Line' caf\xC3\xA9 x1");
  // The uppercase copies serve keyword matching; the tokens keep their own spelling, so a name
  // such as Line can still be stored as written.
  const auto upper = uppercase_tokens(lines[0].tokens);
  EXPECT_EQ(upper, (std::vector<std::string>{"OPEN", "LINE", "CAF\xC3\xA9", "X1"}));
  EXPECT_EQ(lines[0].tokens[1].text, "Line");
  EXPECT_TRUE(is_single_keyword(std::vector<std::string>{"END"}, "END"));
  EXPECT_FALSE(is_single_keyword(std::vector<std::string>{"END", "X"}, "END"));
}

TEST(WriterQuoting, QuotesWhatWouldNotReadBack) {
  struct Case {
    std::string value;
    std::string if_needed;
    std::string always;
  };
  // Double quotes are chosen when the value holds a single quote. An empty value needs '' to exist
  // as a token at all, and /x needs quotes because a slash at a token's start begins a note; in x/
  // the slash is ordinary text.
  const Case cases[] = {
      {"abc", "abc", "'abc'"},
      {"", "''", "''"},
      {"a b", "'a b'", "'a b'"},
      {"a\xC2\xA0" "b", "'a\xC2\xA0" "b'", "'a\xC2\xA0" "b'"},
      {"/x", "'/x'", "'/x'"},
      {"x/", "x/", "'x/'"},
      {"it's", "\"it's\"", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'", "'say \"hi\"'"},
      {"A' B", "\"A' B\"", "\"A' B\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(quote_if_needed(c.value), c.if_needed);
    EXPECT_EQ(quote_always(c.value), c.always);
    // Every written form reads back as the one token it came from.
    // The tokens view the text, so it outlives them.
    const std::string text = "X " + c.if_needed + " Y";
    // The neighbours X and Y expose a bad form: a value that split, vanished or ran on into the
    // next token would change the count of three.
    const auto lines = lex_statement_lines(text);
    ASSERT_EQ(lines[0].tokens.size(), 3u);
    EXPECT_EQ(lines[0].tokens[1].text, c.value);
  }
  EXPECT_TRUE(holds_both_quotes("a'\"b"));
  EXPECT_FALSE(holds_both_quotes("a'b"));
}

TEST(ReaderNotes, SixteenFindingsThenOneSuppressionNote) {
  std::vector<core::Diagnostic> notes;
  for (int i = 1; i <= 20; ++i) {
    push_reader_note(notes, k_read_con_statement_unrecognized, k_read_con_notes_truncated,
                     "finding " + std::to_string(i));
  }
  // Pushes 1 to 16 are stored, push 17 becomes the suppression note, and pushes 18 to 20 add
  // nothing.
  ASSERT_EQ(notes.size(), 17u);
  EXPECT_EQ(notes[15].message, "finding 16");
  EXPECT_EQ(notes[16].code(), "READ.CON.NOTES_TRUNCATED");
  EXPECT_EQ(notes[16].message, "further reader notes suppressed");
  EXPECT_EQ(notes[16].severity, core::Severity::Warning);
  EXPECT_EQ(notes[0].severity, core::Severity::Warning);
}

TEST(StatementNumbers, UnsignedAndFiniteRealRules) {
  struct Unsigned {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // One leading plus is accepted and a minus is not. The largest 64-bit value passes, and the
  // number one above it gives no value instead of wrapping round.
  const Unsigned integers[] = {
      {"5", 5},    {"+5", 5},     {"007", 7},          {"18446744073709551615", 18446744073709551615ull},
      {"-5", {}},  {"+", {}},     {"-", {}},           {"", {}},
      {"5a", {}},  {"1.0", {}},   {"18446744073709551616", {}}, {"++5", {}},
  };
  for (const Unsigned& c : integers) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_statement_unsigned(c.text), c.value);
  }
  struct Real {
    const char* text;
    std::optional<double> value;
  };
  // A number too large for a double, such as 1e999, is refused just like a spelled-out inf or NaN.
  // The accepted values are exact in binary, so comparing them with == is sound.
  const Real reals[] = {{"1e3", 1000.0}, {"-2.5", -2.5}, {"+.5", 0.5}, {"7.", 7.0}, {"inf", {}},
                        {"NaN", {}},     {"1e999", {}},  {"abc", {}},  {"", {}},   {"1,5", {}}};
  for (const Real& c : reals) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_statement_finite_real(c.text), c.value);
  }
  const auto lines = lex_statement_lines("BUSES 1 +20 ZONE 7");
  const auto& tokens = lines[0].tokens;
  // The two helpers look ahead by different distances. From BUSES at index 0 the sub helper reads
  // index 2, the end of a range; from ZONE at index 3 the mon helper reads index 4.
  EXPECT_EQ(parse_next_sub_token_u64(tokens, 0), 20u);
  EXPECT_EQ(parse_next_mon_token_u64(tokens, 3), 7u);
  EXPECT_EQ(parse_next_mon_token_u64(tokens, 4), std::nullopt);  // past the last token
  EXPECT_EQ(parse_next_sub_token_u64(tokens, 3), std::nullopt);
}

TEST(FindSubsystem, TrimsAndIgnoresAsciiCase) {
  SubsystemSet set;
  set.subsystems.push_back(Subsystem{" north ", {}, {}});
  // This name equals the first one after trimming and case folding. The lookups compare addresses,
  // so they prove that the first match wins.
  set.subsystems.push_back(Subsystem{"North", {}, {RetainedStatement{9, "x", false}}});
  set.subsystems.push_back(Subsystem{"caf\xC3\xA9", {}, {}});
  EXPECT_EQ(find_subsystem(set, "NORTH"), &set.subsystems[0]);
  EXPECT_EQ(find_subsystem(set, "  north\t"), &set.subsystems[0]);
  EXPECT_EQ(find_subsystem(set, "CAF\xC3\xA9"), &set.subsystems[2]);
  EXPECT_EQ(find_subsystem(set, "CAF\xC3\x89"), nullptr);  // only ASCII letters fold
  EXPECT_EQ(find_subsystem(set, "south"), nullptr);
}

}  // namespace
}  // namespace kelvane::tx
