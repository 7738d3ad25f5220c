#include "dist/model/shared_text.h"

#include <gtest/gtest.h>

#include <compare>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::dist {
namespace {

// The text reads as the string it holds, whatever way it was given; unset, as the empty text.
TEST(SharedText, ReadsAsItsText) {
  const std::string written = "mtx601";
  struct Case {
    const char* given_as;
    SharedText text;
    std::string expected;
  };
  const Case cases[] = {
      {"unset", SharedText{}, ""},
      {"empty string", SharedText{std::string{}}, ""},
      {"string", SharedText{written}, "mtx601"},
      {"view", SharedText{std::string_view{"Seq-3 / a"}}, "Seq-3 / a"},
      {"characters", SharedText{"_line_L1"}, "_line_L1"},
      {"long text", SharedText{std::string(40, 'x')}, std::string(40, 'x')},
  };
  for (const Case& c : cases) {
    const SharedText& text = c.text;
    EXPECT_EQ(text.str(), c.expected) << c.given_as;
    const std::string& as_string = text;
    EXPECT_EQ(as_string, c.expected) << c.given_as;
    const std::string_view as_view = text;
    EXPECT_EQ(as_view, c.expected) << c.given_as;
    EXPECT_EQ(text.empty(), c.expected.empty()) << c.given_as;
    EXPECT_EQ(text.size(), c.expected.size()) << c.given_as;
    EXPECT_EQ(std::string(text.begin(), text.end()), c.expected) << c.given_as;
    EXPECT_EQ(std::string_view(text.c_str()), c.expected) << c.given_as;
    if (!c.expected.empty()) {
      EXPECT_EQ(text[0], c.expected[0]) << c.given_as;
    }
  }
}

// Comparisons and concatenations read the held text, against any text type, on either side.
TEST(SharedText, ComparesAndJoinsAsItsText) {
  const SharedText code{"lc2"};
  const std::string same = "lc2";
  const std::string later = "lc3";
  EXPECT_TRUE(code == same);
  EXPECT_TRUE(same == code);
  EXPECT_TRUE(code == "lc2");
  EXPECT_TRUE(code == std::string_view{"lc2"});
  EXPECT_FALSE(code == later);
  EXPECT_TRUE(code != "LC2");
  EXPECT_TRUE(code < later);
  EXPECT_TRUE(later > code);
  EXPECT_EQ(code <=> SharedText{"lc10"}, std::string_view{"lc2"} <=> std::string_view{"lc10"});
  EXPECT_TRUE(SharedText{} == "");
  EXPECT_TRUE(SharedText{} == SharedText{std::string{}});
  EXPECT_EQ("line uses `" + code + "`", "line uses `lc2`");
  EXPECT_EQ(same + code, "lc2lc2");
  EXPECT_EQ(std::string{"a "} + code, "a lc2");
  EXPECT_EQ(code + SharedText{"x"}, "lc2x");
  // A transparent map finds its keys by the held text.
  const std::map<std::string, int, std::less<>> by_name{{"lc2", 2}, {"lc3", 3}};
  const auto found = by_name.find(code);
  ASSERT_NE(found, by_name.end());
  EXPECT_EQ(found->second, 2);
}

// A copy shares the text; assigning a text gives the holder a text of its own, the other keeps its.
TEST(SharedText, CopiesShareUntilOneIsAssigned) {
  struct Case {
    const char* change;
    void (*apply)(SharedText&);
    std::string changed;
  };
  const Case cases[] = {
      {"string", [](SharedText& text) { text = std::string{"other"}; }, "other"},
      {"view", [](SharedText& text) { text = std::string_view{"view"}; }, "view"},
      {"characters", [](SharedText& text) { text = "chars"; }, "chars"},
      {"empty", [](SharedText& text) { text = ""; }, ""},
      {"clear", [](SharedText& text) { text.clear(); }, ""},
  };
  for (const Case& c : cases) {
    const SharedText original{"seq3"};
    SharedText copy = original;
    EXPECT_TRUE(copy.shares_with(original)) << c.change;
    EXPECT_EQ(copy, original) << c.change;
    c.apply(copy);
    EXPECT_EQ(copy.str(), c.changed) << c.change;
    EXPECT_EQ(original.str(), "seq3") << c.change;
    EXPECT_FALSE(copy.shares_with(original)) << c.change;
  }
  // Equal texts held apart compare equal without sharing.
  const SharedText a{"mtx601"};
  const SharedText b{"mtx601"};
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.shares_with(b));
  // A move hands the text over.
  SharedText moved_from{"mtx602"};
  const SharedText moved = std::move(moved_from);
  EXPECT_EQ(moved.str(), "mtx602");
}

// One pointer wide, where a text held in place takes a string's room.
TEST(SharedText, IsOnePointerWide) { EXPECT_EQ(sizeof(SharedText), sizeof(void*)); }

}  // namespace
}  // namespace kelvane::dist
