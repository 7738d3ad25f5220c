// The runs of JSON text the streamed readers take sixteen bytes at a time: the blank runs end at
// the first byte that is not a blank, a string's plain run is told closed by its quote only when
// the quote comes before any escape, control or non-ASCII byte, and a digit run ends at the first
// byte that is no digit, whatever the mix of bytes and where the sixteen-byte steps fall, as a
// byte-by-byte look finds it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/plain_run.h"
#include "core/json/reader.h"

namespace kelvane::core::json {
namespace {

// The offset of the first byte that is not a space, line feed, tab or carriage return.
std::size_t first_not_blank(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::string(" \n\t\r").find(text[at]) != std::string::npos) ++at;
  return at;
}

struct BlankCase {
  const char* label;
  std::string text;
};

class BlankRuns : public ::testing::TestWithParam<BlankCase> {};

TEST_P(BlankRuns, EndAtTheFirstByteThatIsNoBlank) {
  const std::string& text = GetParam().text;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const std::size_t expected = first_not_blank(text);
  EXPECT_EQ(static_cast<std::size_t>(past_blank_run(begin, end) - begin), expected);
  EXPECT_EQ(static_cast<std::size_t>(past_indentation(begin, end) - begin), expected);
}

const BlankCase k_blank_cases[] = {
    {"empty", ""},
    {"no_blank", "x"},
    {"line_feed_alone", "\n"},
    {"line_feed_and_a_short_indentation", "\n    \"a\""},
    {"indentation_of_sixteen", "\n" + std::string(16, ' ') + "}"},
    {"indentation_of_fifteen_and_more_text", "\n" + std::string(15, ' ') + "\"name\" : 1, \"other\" : 2"},
    {"indentation_past_sixteen", "\n" + std::string(21, ' ') + "\"id\" : \"B0\",\n" + std::string(21, ' ')},
    {"tab_after_spaces", "\n" + std::string(20, ' ') + "\t  \"a\" : 1, \"b\" : 2, \"c\" : 3"},
    {"line_feed_after_spaces", "\n" + std::string(5, ' ') + "\n" + std::string(30, ' ') + "]" + std::string(16, ' ')},
    {"carriage_return_first", "\r\n" + std::string(18, ' ') + "{" + std::string(16, 'x')},
    {"two_line_feeds", "\n\n" + std::string(40, ' ') + "1"},
    {"space_first", "  \n" + std::string(17, ' ') + "," + std::string(16, ' ')},
    {"only_blanks", "\n" + std::string(33, ' ') + "\t\r\n "},
    {"only_spaces", std::string(48, ' ')},
    {"non_ascii_after_spaces", "\n" + std::string(16, ' ') + "\xc3\xa9" + std::string(16, ' ')},
    {"control_byte_after_spaces", "\n" + std::string(3, ' ') + "\x01" + std::string(20, ' ')},
};

INSTANTIATE_TEST_SUITE_P(Texts, BlankRuns, ::testing::ValuesIn(k_blank_cases),
                         [](const ::testing::TestParamInfo<BlankCase>& info) { return std::string(info.param.label); });

// The length of the string text up to its closing quote when no escape, control or non-ASCII byte
// comes first; none (`k_no_plain_string`) otherwise.
std::size_t closed_plain_string(const std::string& text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '"') return at;
    if (c == '\\' || c < 0x20 || c >= 0x80) return k_no_plain_string;
  }
  return k_no_plain_string;
}

std::size_t leading_digits(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::string("0123456789").find(text[at]) != std::string::npos) ++at;
  return at;
}

struct RunCase {
  const char* label;
  std::string text;
};

// Each text is looked at alone (its end within the first sixteen bytes, or not) and followed by
// plain bytes (so that the sixteen-byte look reaches past the run).
class StringAndDigitRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(StringAndDigitRuns, EndWhereAByteByByteLookEnds) {
  for (const std::string& text : {GetParam().text, GetParam().text + std::string(20, 'x')}) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    EXPECT_EQ(plain_string_run(begin, end), closed_plain_string(text)) << text.size();
    EXPECT_EQ(digit_run(begin, end), leading_digits(text)) << text.size();
  }
}

const RunCase k_run_cases[] = {
    {"empty", ""},
    {"quote_first", "\""},
    {"short_string", "B0\","},
    {"fifteen_then_quote", std::string(15, 'a') + "\""},
    {"sixteen_then_quote", std::string(16, 'a') + "\" : 1"},
    {"seventeen_then_quote", std::string(17, 'a') + "\""},
    {"thirty_three_then_quote", std::string(33, 'a') + "\""},
    {"escape_before_quote", "a\\\"b\""},
    {"quote_before_escape", "ab\"\\n"},
    {"escape_in_second_look", std::string(20, 'a') + "\\u0041\""},
    {"control_before_quote", "a\tb\""},
    {"non_ascii_before_quote", "caf\xc3\xa9\""},
    {"non_ascii_after_quote", "cafe\"\xc3\xa9"},
    {"no_quote", "abc"},
    {"no_quote_long", std::string(40, 'a')},
    {"digits_then_point", "227.25,"},
    {"one_digit", "7"},
    {"sixteen_digits", std::string(16, '9') + ".5"},
    {"seventeen_digits", std::string(17, '1') + "e5"},
    {"digits_to_the_end", std::string(18, '3')},
    {"neighbours_of_the_digits", "12/"},
    {"colon_after_digits", "45:"},
    {"high_byte_after_digits", "9\xb0"},
    {"no_digit", "-1"},
};

INSTANTIATE_TEST_SUITE_P(Texts, StringAndDigitRuns, ::testing::ValuesIn(k_run_cases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.label); });

// The kind of a value by its first byte, for every byte.
TEST(ValueKindOfFirst, TellsEveryByteAsTheJsonGrammarDoes) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    std::optional<ValueKind> expected;
    if (c == '"') expected = ValueKind::string;
    else if (c == '-' || (c >= '0' && c <= '9')) expected = ValueKind::number;
    else if (c == 't' || c == 'f') expected = ValueKind::boolean;
    else if (c == 'n') expected = ValueKind::null;
    else if (c == '[') expected = ValueKind::array;
    else if (c == '{') expected = ValueKind::object;
    EXPECT_EQ(value_kind_of_first(c), expected) << byte;
  }
}

}  // namespace
}  // namespace kelvane::core::json
