// UTF-8 helpers used by messages.
#include "core/validation/text.h"

#include <gtest/gtest.h>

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
