/*
 * Checks how text is recognised as IEEE CDF before it is read in full. Column cutting is tested
 * first, since the title check depends on finding the MVA base in its columns. The recognition
 * tests then feed in short texts, some built by `title`, and shared case files loaded by
 * `read_shared`. A match comes from a plausible title card or from a bus data header close behind
 * the first line.
 */
#include "tx/format/ieee_cdf/probe.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <fstream>
#include <sstream>
#include <string>

#include "core/validation/diagnostic.h"

namespace kelvane::tx {
namespace {

std::string read_shared(const char* name) {
  // Binary mode keeps the line ends as stored. A file that cannot be opened gives an empty string,
  // which the caller must assert against.
  std::ifstream in(std::string{KELVANE_PUBLIC_DATA_DIR} + "/ieee_cdf/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A title card: date slashes at bytes 3 and 6, MVA base in columns 32-37.
std::string title(std::string_view base) {
  // The 31 characters put `base` at column 32. A base of five or six characters keeps the field
  // within 32-37, since the appended text starts with a blank.
  std::string line = " 08/19/93 UW ARCHIVE           ";  // 31 characters
  line += base;
  line += " 1962 W IEEE 14 Bus Test Case";
  return line;
}

TEST(CdfField, TakesColumnsByCharacter) {
  EXPECT_EQ(cdf_field("abcdef", 2, 4), std::optional<std::string_view>{"bcd"});
  EXPECT_EQ(cdf_field("ab  d ", 3, 6), std::optional<std::string_view>{"d"});
  EXPECT_EQ(cdf_field("abc", 3, 10), std::optional<std::string_view>{"c"});
  // A range past the end and a range of blanks give the same empty result.
  EXPECT_EQ(cdf_field("abc", 4, 10), std::nullopt);
  EXPECT_EQ(cdf_field("ab    ", 3, 6), std::nullopt);
  EXPECT_EQ(cdf_field("é1234", 2, 3), std::optional<std::string_view>{"12"});
}

TEST(LooksLikeIeeeCdf, RecognisesTitleOrSection) {
  struct Case {
    std::string text;
    bool expected;
  };
  // Blank lines are not counted when looking for the header: it is found behind two of them, but
  // not behind another line of text. Case is ignored, and `bus dat` is too short to match. A base
  // that is blank or not finite does not make a title.
  const Case cases[] = {
      {title("100.0"), true},
      {title("100.0") + "\nsomething else", true},
      {"\xEF\xBB\xBF" + title("100.0") + "\r\n", true},
      {title("  inf "), false},
      {title("  NaN "), false},
      {title("      "), false},
      {"no title here\n\n   \nBUS DATA FOLLOWS   14 ITEMS\n", true},
      {"no title here\r\nBus Data\r\n", true},
      {"no title here\nother\nBUS DATA FOLLOWS\n", false},
      {"no title here\nbus dat\n", false},
      {"no title here\nbus data\xC3\xA9\n", true},
      {"", false},
      // Bytes that are not UTF-8 are looked at as windows-1252, as the reader reads them.
      {title("100.0") + "\xFF", true},
      {"no title \xE9\nBUS DATA FOLLOWS\n", true},
      {"no title \xE9\nother\n", false},
      {"\n\nbus data", true},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_ieee_cdf_text(c.text), c.expected) << c.text;
  // A failed read of the input counts as no match; the error is not passed on.
  EXPECT_FALSE(looks_like_ieee_cdf(core::Result<std::string_view>{core::new_error(core::k_request_record_too_large, "x")}));
}

TEST(LooksLikeIeeeCdf, RecognisesSharedCases) {
  for (const char* name : {"ieee14cdf.txt", "ieee30cdf.txt", "ieee57cdf.txt"}) {
    const std::string text = read_shared(name);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_TRUE(looks_like_ieee_cdf_text(text)) << name;
  }
}

}  // namespace
}  // namespace kelvane::tx
