// UTF-8 helpers used by messages.
#include "core/validation/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace kelvane::core {
namespace {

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

TEST(Utf8, DisplayCutStopsAtCharacterBoundary) {
  EXPECT_EQ(display_cut(std::string(160, 'a')), std::string(160, 'a'));
  EXPECT_EQ(display_cut(std::string(161, 'a')), std::string(160, 'a') + "\xE2\x80\xA6");
  // A two-byte character straddling byte 160 is left out whole.
  const std::string text = std::string(159, 'a') + "\xC3\xA9" + "zz";
  EXPECT_EQ(display_cut(text), std::string(159, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(str_cat("span ", 6u, "..", 5, " ", std::string_view{"x"}), "span 6..5 x");
}

}  // namespace
}  // namespace kelvane::core
