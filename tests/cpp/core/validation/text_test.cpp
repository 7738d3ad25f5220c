// Text primitives: ASCII letter case, white-space trimming and the UTF-8 helpers used by messages.
#include "core/validation/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace kelvane::core {
namespace {

TEST(AsciiText, LetterCaseChangesOnlyAsciiLetters) {
  // Bytes next to the letters ('@', '[', '`', '{') and every UTF-8 byte stay as they are.
  EXPECT_EQ(ascii_lower("AZaz@[`{09 \xC3\x89\xC3\xA9"), "azaz@[`{09 \xC3\x89\xC3\xA9");
  EXPECT_EQ(ascii_upper("AZaz@[`{09 \xC3\x89\xC3\xA9"), "AZAZ@[`{09 \xC3\x89\xC3\xA9");
  EXPECT_EQ(ascii_lower(""), "");
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Bus", "bUS", true},   {"", "", true},         {"ENGINEERING", "engineering", true},
      {"bus", "bus ", false}, {"@", "`", false},      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // letters beyond ASCII keep their case
      {"inf", "INFINITY", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_case_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_case_equal(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(AsciiText, UnicodeWhiteSpaceTrimming) {
  struct Case {
    std::string_view text;
    std::string_view both;
    std::string_view start;
    std::string_view end;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n\v\f\r", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      // U+00A0 and U+0085 (two bytes), U+2003 and U+3000 (three bytes) around ASCII blanks
      {"\xC2\xA0 x\t\xE3\x80\x80", "x", "x\t\xE3\x80\x80", "\xC2\xA0 x"},
      {"\xC2\x85\xE2\x80\x83y\xE2\x80\xA8\xE2\x80\xAF\xE2\x81\x9F", "y", "y\xE2\x80\xA8\xE2\x80\xAF\xE2\x81\x9F",
       "\xC2\x85\xE2\x80\x83y"},
      {"\xE1\x9A\x80\xE2\x80\x8A", "", "", ""},
      // not White_Space: U+200B, U+FEFF, U+001C
      {"\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF",
       "\xE2\x80\x8B" "a\xEF\xBB\xBF"},
      {"\x1C" "a", "\x1C" "a", "\x1C" "a", "\x1C" "a"},
      // ill-formed bytes are never trimmed: a lone lead, a lone continuation, an overlong space
      {" \xC2", "\xC2", "\xC2", " \xC2"},
      {"\xA0 ", "\xA0", "\xA0 ", "\xA0"},
      {"\xE0\x80\xA0", "\xE0\x80\xA0", "\xE0\x80\xA0", "\xE0\x80\xA0"},
      // a continuation byte of another character that happens to end like U+00A0
      {"\xE2\x82\xA0", "\xE2\x82\xA0", "\xE2\x82\xA0", "\xE2\x82\xA0"},
  };
  const auto inside = [](std::string_view part, std::string_view text) {
    return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
  };
  for (const Case& c : cases) {
    const std::string_view both = trim_white_space(c.text);
    const std::string_view start = trim_white_space_start(c.text);
    const std::string_view end = trim_white_space_end(c.text);
    EXPECT_EQ(both, c.both) << c.text;
    EXPECT_EQ(start, c.start) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
    // the results view the text itself, so callers may take offsets from them
    if (!c.text.empty()) {
      EXPECT_TRUE(inside(both, c.text) && inside(start, c.text) && inside(end, c.text)) << c.text;
      EXPECT_EQ(start.data() + start.size(), c.text.data() + c.text.size()) << c.text;
      EXPECT_EQ(end.data(), c.text.data()) << c.text;
    }
  }
}

TEST(AsciiText, WhiteSpaceCharacters) {
  struct Case {
    std::string_view text;
    std::size_t at;
    std::size_t length;
  };
  const Case cases[] = {
      {" ", 0, 1},           {"\v", 0, 1},           {"a", 0, 0},          {"\x1F", 0, 0},
      {"x\xC2\xA0", 1, 2},   {"\xC2\xA0", 1, 0},     {"\xC2", 0, 0},       {"\xE2\x80\x80", 0, 3},
      {"\xE2\x80\x8B", 0, 0}, {"\xE2\x80", 0, 0},    {"\xE3\x80\x80", 0, 3}, {"\xF0\x9F\x98\x80", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(white_space_length_at(c.text, c.at), c.length) << c.text << " @" << c.at;
  for (const char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028',
                           U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  for (const char32_t c : {U'\x08', U'\x0E', U'\x1C', U'a', U'\u0084', U'\u200B', U'\u2027', U'\u202A', U'\uFEFF'}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(AsciiText, TextsWithPlainEndsAreTheirOwnTrim) {
  // Every text gives what trimming its start and then its end gives: ASCII ends, white space of
  // both kinds around it, ends beyond ASCII (white space or not) and control characters that are
  // not white space.
  const std::string_view cases[] = {
      "", "1.5", " 1.5", "1.5 ", "\t\n1.5\r\v\f", "   ", "\xC2\xA0" "1.5", "1.5\xE3\x80\x80", "\xC3\xA9",
      "x\xC3\xA9", "\xC3\xA9x", "\x01" "a\x1F", "\x0B", "a b", "\xE2\x80\xA8" "a\xE2\x80\xA9", "\x7F",
  };
  for (const std::string_view text : cases) {
    const std::string_view general = trim_white_space_end(trim_white_space_start(text));
    EXPECT_EQ(trim_white_space(text), general) << text;
    EXPECT_EQ(trim_white_space(text).data(), general.data()) << text;
  }
  EXPECT_EQ(trim_white_space(" \xC2\xA0" "1.5\t"), "1.5");
}

TEST(AsciiText, XmlSpaceTrimming) {
  EXPECT_EQ(trim_xml_space(" \t\r\n 1 2 \n"), "1 2");
  EXPECT_EQ(trim_xml_space(" \t\n"), "");
  // vertical tab, form feed and white space beyond ASCII are not XML white space
  EXPECT_EQ(trim_xml_space("\v1\f"), "\v1\f");
  EXPECT_EQ(trim_xml_space("\xC2\xA0" "1 "), "\xC2\xA0" "1");
}

TEST(Utf8, ValidityAndLossyReplacement) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFF"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated sequence is one replacement, not one per byte.
  EXPECT_EQ(utf8_lossy("x\xE2\x82"), "x\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
}

TEST(Utf8, LongAsciiRunsAroundOneSequence) {
  // The ASCII runs are skipped in blocks of several sizes: a sequence at any place of a long text,
  // across or at the edge of a block, is still looked at.
  for (const std::size_t size : {31u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 255u, 256u, 257u, 300u}) {
    for (std::size_t at = 0; at < size; ++at) {
      std::string bad(size, 'a');
      bad[at] = '\xFF';
      EXPECT_FALSE(is_valid_utf8(bad)) << size << " " << at;
      std::string cut(size, 'a');
      cut[at] = '\xC3';  // a lead byte whose continuation is plain ASCII
      EXPECT_FALSE(is_valid_utf8(cut)) << size << " " << at;
      if (at + 1 < size) {
        std::string good(size, 'a');
        good[at] = '\xC3';
        good[at + 1] = '\xA9';
        EXPECT_TRUE(is_valid_utf8(good)) << size << " " << at;
      }
    }
    EXPECT_TRUE(is_valid_utf8(std::string(size, 'a')));
  }
}

TEST(Utf8, TheFirstFault) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> index;  // none: valid
    std::optional<std::size_t> length;  // none with an index: incomplete at the end
  };
  const Case cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", std::nullopt, std::nullopt},
      {"ab\xFF", 2, 1},
      {"ab\xC3", 2, std::nullopt},
      {"\xE2\x82", 0, std::nullopt},
      {"\xE2\x82x", 0, 2},
      {"\xE0\x80\x80", 0, 1},       // overlong: the second byte is out of its range
      {"\xED\xA0\x80", 0, 1},       // a surrogate
      {"\xF4\x90\x80\x80", 0, 1},  // past U+10FFFF
      {"x\xF0\x9F\x98", 1, std::nullopt},
      {"\x80", 0, 1},
  };
  for (const Case& c : cases) {
    const std::optional<Utf8Fault> fault = find_utf8_fault(c.text);
    ASSERT_EQ(fault.has_value(), c.index.has_value()) << c.text;
    if (!fault) continue;
    EXPECT_EQ(fault->index, *c.index) << c.text;
    EXPECT_EQ(fault->length, c.length) << c.text;
  }
  EXPECT_EQ(utf8_sequence_at("\xE2\x82\xAC", 0), 3u);
  EXPECT_EQ(utf8_sequence_at("\xE2\x82", 0), 0u);
}

TEST(Utf8, FaultsAreDescribedByLineAndColumn) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"plain\ntext\n", std::nullopt},
      {"\xFF", "invalid utf-8 sequence of 1 bytes at line 1 column 1; the file must be UTF-8"},
      // Columns count bytes from the line's start, a character of two bytes included.
      {"mpc\r\n\xC3\xA9t\xE9 = 1;", "invalid utf-8 sequence of 1 bytes at line 2 column 4; the file must be UTF-8"},
      {"a\n\nb\xE2\x82(", "invalid utf-8 sequence of 2 bytes at line 3 column 2; the file must be UTF-8"},
      {"end\n\xF0\x9F\x98", "incomplete utf-8 byte sequence at line 2 column 1; the file must be UTF-8"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe_utf8_fault(text), expected) << text;
  EXPECT_EQ(text_position_of("ab\ncd", 4).line, 2u);
  EXPECT_EQ(text_position_of("ab\ncd", 4).column, 2u);
  EXPECT_EQ(text_position_of("ab\ncd", 3).column, 1u);
}

TEST(Utf8, DisplayCutStopsAtCharacterBoundary) {
  EXPECT_EQ(display_cut(std::string(160, 'a')), std::string(160, 'a'));
  EXPECT_EQ(display_cut(std::string(161, 'a')), std::string(160, 'a') + "\xE2\x80\xA6");
  // A two-byte character straddling byte 160 is left out whole.
  const std::string text = std::string(159, 'a') + "\xC3\xA9" + "zz";
  EXPECT_EQ(display_cut(text), std::string(159, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(str_cat("span ", 6u, "..", 5, " ", std::string_view{"x"}), "span 6..5 x");
}

TEST(Concatenation, MixedPieces) {
  const std::string large(100'000, 'L');
  const std::string with_nul{"a\0b", 3};
  const char* pointer = "ptr";
  struct Case {
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {str_cat(), ""},
      {str_cat(""), ""},
      {str_cat(std::string{}, std::string_view{}, "", std::string{}), ""},
      {str_cat("a", std::string{"b"}, std::string_view{"c"}, pointer), "abcptr"},
      {str_cat(true, false), "truefalse"},
      {str_cat('x', ' ', '\0', 'y'), std::string{"x \0y", 4}},
      // Integers of every width in decimal; the byte-wide ones too (they are numbers, not characters).
      {str_cat(std::numeric_limits<std::int8_t>::min(), " ", std::numeric_limits<std::uint8_t>::max()), "-128 255"},
      {str_cat(static_cast<short>(-32768), " ", static_cast<unsigned short>(65535)), "-32768 65535"},
      {str_cat(0, " ", -1, " ", 2147483647, " ", 4294967295u), "0 -1 2147483647 4294967295"},
      {str_cat(std::numeric_limits<long long>::min(), "|", std::numeric_limits<unsigned long long>::max()),
       "-9223372036854775808|18446744073709551615"},
      {str_cat(std::numeric_limits<std::int64_t>::max(), std::size_t{0}), "92233720368547758070"},
      {str_cat(with_nul, with_nul), std::string{"a\0ba\0b", 6}},
      // Short results stay within the string's inline bytes; longer ones and large pieces are whole.
      {str_cat("fifteen chars..", 1), "fifteen chars..1"},
      {str_cat(large, 7, large), large + "7" + large},
      {str_cat("", large, ""), large},
      {str_cat("source span ", 12u, "..", 4, " is reversed"), "source span 12..4 is reversed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Concatenation, AgreesWithPieceByPieceAppending) {
  // Generated texts and numbers against a plain append of each piece's decimal or text form.
  std::mt19937_64 random{20261228};
  const auto text = [&] { return std::string(random() % 40, static_cast<char>('a' + random() % 26)); };
  for (int round = 0; round < 2'000; ++round) {
    const std::string a = text();
    const std::string b = text();
    const auto wide = static_cast<std::int64_t>(random());
    const auto unsigned_wide = static_cast<std::uint64_t>(random());
    const auto narrow = static_cast<int>(random() % 2'000'001) - 1'000'000;
    const bool flag = random() % 2 == 0;
    const char letter = static_cast<char>('A' + random() % 26);
    std::string expected = a;
    expected += std::to_string(wide);
    expected += std::string_view{b};
    expected += std::to_string(unsigned_wide);
    expected += letter;
    expected += flag ? "true" : "false";
    expected += std::to_string(narrow);
    expected += a.c_str();
    EXPECT_EQ(str_cat(a, wide, std::string_view{b}, unsigned_wide, letter, flag, narrow, a.c_str()), expected);
  }
}

}  // namespace
}  // namespace kelvane::core
