// The runs of JSON text the streamed readers take sixteen bytes at a time: the blank runs end at
// the first byte that is not a blank, whatever the mix of blanks and where the sixteen-byte steps
// fall, as a byte-by-byte look finds it.
#include <gtest/gtest.h>

#include <string>

#include "core/json/plain_run.h"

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

}  // namespace
}  // namespace kelvane::core::json
