// Tests of the OpenDSS line lexer and keyword matcher.
#include "dist/dss/lex.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace kelvane::dist {
namespace {

std::vector<DssToken> tokens_of(std::string_view line, bool matrix = false) {
  DssLexer lexer{line, skip_dss_blanks(line), nullptr, matrix};
  std::vector<DssToken> tokens;
  while (auto token = next_dss_token(lexer)) tokens.push_back(*token);
  return tokens;
}

DssToken plain(std::string text) { return DssToken{std::move(text), false}; }
DssToken quoted(std::string text) { return DssToken{std::move(text), true}; }

struct TokenCase {
  std::string_view line;
  bool matrix;
  std::vector<DssToken> expected;
};

TEST(DssLexerTest, TokensFollowTheQuoteSeparatorAndCommentRules) {
  const std::vector<TokenCase> cases{
      {"", false, {}},
      {"   \t ", false, {}},
      {"! note", false, {plain("")}},
      {"abc!def", false, {plain("abc")}},
      {"a/b", false, {plain("a/b")}},
      {"a//b", false, {plain("a")}},
      {"a,,b", false, {plain("a"), plain(""), plain("b")}},
      {"(1 2 3)", false, {quoted("1 2 3")}},
      {"(a (b) c)", false, {quoted("a (b"), plain("c)")}},
      {"\"abc", false, {quoted("abc")}},
      {"\"abc\"def", false, {quoted("abc"), plain("def")}},
      {"\"abc\" ! note", false, {quoted("abc")}},
      {"[x y]{z}'w'", false, {quoted("x y"), quoted("z"), quoted("w")}},
      {"1 2|3 4", true, {plain("1"), plain("2"), plain("3"), plain("4")}},
      {"1 2|3 4", false, {plain("1"), plain("2|3"), plain("4")}},
      {"bus1 = 650", false, {plain("bus1"), plain("650")}},
      // What follows the blanks after a token: a single "/" starts the next token, "//" and "!" a
      // comment, "|" a separator only between matrix rows.
      {"a /b", false, {plain("a"), plain("/b")}},
      {"a\t//b c", false, {plain("a")}},
      {"a !b c", false, {plain("a")}},
      {"a /", false, {plain("a"), plain("/")}},
      {"a |b", false, {plain("a"), plain("|b")}},
      {"a |b", true, {plain("a"), plain("b")}},
      {"a\t\t=b", false, {plain("a"), plain("b")}},
      {"\"x\" ,y", false, {quoted("x"), plain("y")}},
      {"\"x\" //y", false, {quoted("x")}},
      {"(x)|y", true, {quoted("x"), plain("y")}},
      {"(x)|y", false, {quoted("x"), plain("|y")}},
      {"abcdefgh/ijklm", false, {plain("abcdefgh/ijklm")}},
      {"abcdefgh/", false, {plain("abcdefgh/")}},
      {"abc\x01\x7F\xFF def", false, {plain("abc\x01\x7F\xFF"), plain("def")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokens_of(c.line, c.matrix), c.expected) << "line: " << c.line;
  }
}

// A plain reading of the first unquoted token of `line` from `start`, byte by byte: it ends at a
// blank, ",", "=", "!", "//", and "|" between matrix rows.
std::string_view first_token_by_bytes(std::string_view line, std::size_t start, bool matrix) {
  std::size_t end = start;
  while (end < line.size()) {
    const char c = line[end];
    if (c == ' ' || c == '\t' || c == ',' || c == '=' || c == '!') break;
    if (c == '/' && end + 1 < line.size() && line[end + 1] == '/') break;
    if (c == '|' && matrix) break;
    ++end;
  }
  return line.substr(start, end - start);
}

TEST(DssLexerTest, LongTokensEndAtEveryPlaceOfTheirGroup) {
  // Every stop byte at every distance from the token's start, across the first groups of bytes,
  // with single "/" and "|" (which do not stop a token outside a matrix) before it.
  const std::vector<std::string_view> stops{" ", "\t", ",", "=", "!", "//", "|"};
  // Control bytes, DEL and bytes just beside the stop bytes are ordinary: none ends a token.
  const std::vector<std::string_view> fillers{"a", "x/y", "b|c", "\xC3\xA9", "\x01\x1F\r", "\x7F\x80\xFF",
                                              "#+.0<>{}~\"", "\x08\n\x0B\"\x22"};
  for (const std::string_view filler : fillers) {
    for (const std::string_view stop : stops) {
      for (std::size_t length = 0; length < 40; ++length) {
        for (const bool matrix : {false, true}) {
          std::string line;
          while (line.size() < length) line += filler;
          line += stop;
          line += "tail=1";
          DssLexer lexer{line, 0, nullptr, matrix};
          const std::optional<DssTokenView> token = next_dss_token_view(lexer);
          ASSERT_TRUE(token.has_value()) << line;
          EXPECT_EQ(token->text, first_token_by_bytes(line, 0, matrix)) << line << " matrix " << matrix;
          // A token read from any later place of the line ends where the plain reading says.
          for (std::size_t start = 1; start < line.size(); ++start) {
            const char c = line[start];
            if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '(' || c == '[' || c == '{') continue;
            DssLexer later{line, start, nullptr, matrix};
            const std::optional<DssTokenView> from_start = next_dss_token_view(later);
            ASSERT_TRUE(from_start.has_value()) << line << " from " << start;
            EXPECT_EQ(from_start->text, first_token_by_bytes(line, start, matrix)) << line << " from " << start;
          }
          // The same line without what follows the stop: the token ends at the text's end.
          const std::string bare = line.substr(0, line.size() - 6 - stop.size());
          DssLexer bare_lexer{bare, 0, nullptr, matrix};
          const std::optional<DssTokenView> whole = next_dss_token_view(bare_lexer);
          if (bare.empty()) {
            EXPECT_FALSE(whole.has_value());
          } else {
            ASSERT_TRUE(whole.has_value()) << bare;
            EXPECT_EQ(whole->text, first_token_by_bytes(bare, 0, matrix)) << bare;
          }
        }
      }
    }
  }
}

// Every byte value at every place of a long token, and of the bytes after a long run of plain
// ones, ends the token exactly where the plain reading of the bytes says.
TEST(DssLexerTest, EveryByteEndsALongTokenWhereThePlainReadingSays) {
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    for (std::size_t place = 1; place < 48; ++place) {
      for (const bool matrix : {false, true}) {
        std::string line(place, 'k');
        line += c;
        line += std::string(40, 'q');
        line += " next";
        DssLexer lexer{line, 0, nullptr, matrix};
        const std::optional<DssTokenView> token = next_dss_token_view(lexer);
        ASSERT_TRUE(token.has_value()) << value << " at " << place;
        EXPECT_EQ(token->text, first_token_by_bytes(line, 0, matrix)) << value << " at " << place << " matrix " << matrix;
      }
    }
  }
}

TEST(DssLexerTest, SeparatorStateAfterTokens) {
  DssLexer lexer{"1 2|3", 0, nullptr, true};
  ASSERT_TRUE(next_dss_token(lexer));
  EXPECT_EQ(lexer.last_separator, DssSeparator::None);
  ASSERT_TRUE(next_dss_token(lexer));
  EXPECT_EQ(lexer.last_separator, DssSeparator::Separator);
  EXPECT_EQ(lexer.separator_char, '|');
  DssLexer comment{"abc!def"};
  ASSERT_TRUE(next_dss_token(comment));
  EXPECT_EQ(comment.last_separator, DssSeparator::Comment);
  EXPECT_EQ(comment.cursor, comment.text.size());
  EXPECT_FALSE(next_dss_token(comment));
}

std::vector<DssParameter> parameters_of(std::string_view line, const DssVariables* variables = nullptr) {
  DssLexer lexer{line, 0, variables};
  std::vector<DssParameter> parameters;
  while (auto parameter = next_dss_parameter(lexer)) parameters.push_back(*parameter);
  return parameters;
}

DssParameter dss_named(std::string name, std::string value, bool is_quoted = false) {
  return DssParameter{std::move(name), std::move(value), is_quoted};
}
DssParameter positional(std::string value, bool is_quoted = false) {
  return DssParameter{std::nullopt, std::move(value), is_quoted};
}

TEST(DssLexerTest, ParametersSplitNamesFromValues) {
  const std::vector<std::pair<std::string_view, std::vector<DssParameter>>> cases{
      {"bus1=650", {dss_named("bus1", "650")}},
      {"bus1 = 650", {dss_named("bus1", "650")}},
      {"bus1= 650", {dss_named("bus1", "650")}},
      {"\"x y\"=1", {dss_named("x y", "1")}},
      {"name=", {dss_named("name", "")}},
      {"a=b=c", {dss_named("a", "b"), positional("c")}},
      {"kv=(2 3 *) x", {dss_named("kv", "2 3 *", true), positional("x")}},
      {"New Line.L1 bus1=a", {positional("New"), positional("Line.L1"), dss_named("bus1", "a")}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parameters_of(line), expected) << "line: " << line;
}

TEST(DssLexerTest, VariableSubstitution) {
  const DssVariables variables{{"@kv", "12.47"}, {"@list", "{1 2 3}"}};
  struct Case {
    std::string_view text;
    bool quoted_in;
    std::string expected;
    bool quoted_out;
  };
  const std::vector<Case> cases{
      {"@KV", false, "12.47", false},   {"@kv.1", false, "12.47.1", false}, {"@kv^2", true, "12.47^2", true},
      {"x@kv", false, "x@kv", false},   {"@", false, "@", false},          {"@zz", false, "@zz", false},
      {"@list", false, "1 2 3", true},  {"@list.x", false, "1 2 3.x", true},
  };
  for (const auto& c : cases) {
    const DssToken result = substitute_dss_variable(&variables, c.text, c.quoted_in);
    EXPECT_EQ(result.text, c.expected) << c.text;
    EXPECT_EQ(result.quoted, c.quoted_out) << c.text;
  }
  EXPECT_EQ(substitute_dss_variable(nullptr, "@kv", false).text, "@kv");
  // Names are never substituted, values are.
  EXPECT_EQ(parameters_of("@kv=@kv", &variables), (std::vector<DssParameter>{dss_named("@kv", "12.47")}));
}

TEST(DssLexerTest, KeywordAbbreviations) {
  constexpr std::array<std::string_view, 4> keywords{"bus1", "bus2", "length", "like"};
  EXPECT_EQ(match_keyword_abbrev(keywords, "LEN"), 2u);
  EXPECT_EQ(match_keyword_abbrev(keywords, "b"), 0u);
  EXPECT_EQ(match_keyword_abbrev(keywords, "Bus2"), 1u);
  EXPECT_EQ(match_keyword_abbrev(keywords, ""), 0u);
  EXPECT_EQ(match_keyword_abbrev(keywords, "frob"), std::nullopt);
  EXPECT_EQ(match_keyword_abbrev(std::span<const std::string_view>{}, "x"), std::nullopt);

  const auto command = [](std::string_view word) -> std::string {
    const auto position = is_known_dss_command(word);
    return position ? std::string{dss_command_table()[*position]} : std::string{"<none>"};
  };
  const std::vector<std::pair<std::string_view, std::string_view>> commands{
      {"s", "select"},  {"se", "select"},      {"c", "compile"},   {"cle", "clear"}, {"re", "reset"},
      {"red", "redirect"}, {"m", "m"},         {"var", "var"},     {"vari", "variable"}, {"/", "//"},
      {"NEW", "new"},   {"frobnicate", "<none>"}, {"~", "~"},     {"ClearAll", "clearall"}};
  for (const auto& [word, expected] : commands) EXPECT_EQ(command(word), expected) << word;
  EXPECT_EQ(dss_command_table().size(), 130u);
}

// Every command word, in several cases and cut to each of its lengths, names the command that the
// plain abbreviation rule over the table finds.
TEST(DssLexerTest, CommandWordsMatchAsTheAbbreviationRule) {
  const std::span<const std::string_view> table = dss_command_table();
  std::vector<std::string> words{"", "N", "nE", "nEw", "NEWS", "M", "MO", "~~", "E", "x"};
  for (const std::string_view command : table) {
    for (std::size_t length = 1; length <= command.size(); ++length) {
      const std::string lower{command.substr(0, length)};
      std::string upper = lower;
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      words.push_back(lower);
      words.push_back(upper);
    }
  }
  for (const std::string& word : words) {
    EXPECT_EQ(is_known_dss_command(word), match_keyword_abbrev(table, word)) << word;
  }
}

// Every length from empty to past the buffer's room, with the bytes around 'A'..'Z' and 'a'..'z',
// bytes of 0x80 and above whose low seven bits are letters, and a letter in every place; each
// copy is checked against a byte-by-byte fold.
TEST(DssLexerTest, FoldedCopiesLowerEveryAsciiCapitalAndNothingElse) {
  const std::string alphabet = std::string{"@AZ[`az{MmQ09_.\x80\xC1\xDA\xE1\xFF\x7F"} + std::string(1, '\0');
  const auto by_bytes = [](std::string_view text) {
    std::string out{text};
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  };
  DssFoldBuffer buffer;
  for (std::size_t size = 0; size <= 80; ++size) {
    for (std::size_t shift = 0; shift < alphabet.size(); ++shift) {
      std::string text(size, 'x');
      for (std::size_t i = 0; i < size; ++i) text[i] = alphabet[(i * 7 + shift) % alphabet.size()];
      const std::string expected = by_bytes(text);
      EXPECT_EQ(buffer.fold(text), expected) << "size " << size << " shift " << shift;
      EXPECT_EQ(dss_fold(text), expected) << "size " << size << " shift " << shift;
      // Into a wider buffer: the bytes around the copy stay as they were.
      std::string into(size + 2, '#');
      fold_dss_bytes(into.data() + 1, text.data(), size);
      EXPECT_EQ(into, "#" + expected + "#") << "size " << size << " shift " << shift;
    }
  }
}

TEST(DssLexerTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_dss_space("\xC2\xA0 a b\t\xE3\x80\x80"), "a b");
  EXPECT_EQ(trim_dss_space_start("\xE2\x80\x83/* x"), "/* x");
  EXPECT_EQ(trim_dss_space("   "), "");
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// The one-step reading of a plain word takes a token only where the general parameter reader gives
// that positional token and leaves the lexer in the same state; otherwise the lexer is untouched.
TEST(DssLexerTest, PlainWordsAreTheGeneralReadingOfTheirShape) {
  const DssVariables variables{{"@kv", "12.47"}};
  constexpr std::string_view alphabet = "abcNEW019.._-==  \t,!/|\"'()[]{}@~%";
  std::mt19937 random{20261229};
  std::size_t taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const std::size_t length = random() % 48;
    for (std::size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
    DssLexer lexer{line, skip_dss_blanks(line), round % 2 == 0 ? &variables : nullptr};
    for (int step = 0; step < 64 && lexer.cursor < line.size(); ++step) {
      DssLexer general = lexer;
      std::string scratch;
      DssParameterView expected;
      const bool read = dss_lex_detail::read_dss_parameter(general, scratch, expected);
      DssLexer quick = lexer;
      std::string_view word;
      if (dss_lex_detail::read_plain_dss_word(quick, word)) {
        ++taken;
        ASSERT_TRUE(read) << line;
        EXPECT_FALSE(expected.name.has_value()) << line;
        EXPECT_EQ(word, expected.value) << line;
        EXPECT_FALSE(expected.quoted) << line;
        EXPECT_EQ(quick.cursor, general.cursor) << line;
        EXPECT_EQ(quick.last_separator, general.last_separator) << line;
        EXPECT_EQ(quick.separator_char, general.separator_char) << line;
      } else {
        EXPECT_EQ(quick.cursor, lexer.cursor) << line;
      }
      lexer = general;
    }
  }
  EXPECT_GT(taken, 1000U);
}

}  // namespace
}  // namespace kelvane::dist
