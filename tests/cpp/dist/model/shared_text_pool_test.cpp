#include "dist/model/shared_text_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::dist {
namespace {

// Equal texts among the last eight made are handed out as one; an older one, or an empty text,
// is made afresh, and every text handed out reads as the one asked for.
TEST(SharedTextPool, SharesTextsMetLately) {
  struct Case {
    const char* what;
    std::vector<std::string> asked;
    // For each text asked after the first, the position of an earlier one it shares with, or -1.
    std::vector<int> shares_with;
  };
  const Case cases[] = {
      {"repeated", {"lc1", "lc1", "lc1"}, {0, 0}},
      {"alternating", {"mtx601", "seq3", "mtx601", "seq3"}, {-1, 0, 1}},
      {"letter case apart", {"LC1", "lc1", "LC1"}, {-1, 0}},
      {"empty", {"", ""}, {-1}},
      {"past eight", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "a"}, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"within eight", {"a", "b", "c", "d", "e", "f", "g", "h", "a"}, {-1, -1, -1, -1, -1, -1, -1, 0}},
  };
  for (const Case& c : cases) {
    for (const bool held : {false, true}) {
      SharedTextPool pool;
      std::vector<SharedText> made;
      for (const std::string& text : c.asked) {
        made.push_back(held ? pool.share(SharedText{text}) : pool.share(std::string_view{text}));
        EXPECT_EQ(made.back().str(), text) << c.what;
      }
      for (std::size_t i = 1; i < made.size(); ++i) {
        const int expected = c.shares_with[i - 1];
        if (made[i].empty()) continue;
        for (std::size_t j = 0; j < i; ++j) {
          EXPECT_EQ(made[i].shares_with(made[j]), static_cast<int>(j) == expected ||
                                                      (expected >= 0 && made[j].shares_with(made[expected])))
              << c.what << " " << i << " " << j << (held ? " held" : " view");
        }
      }
    }
  }
}

// A text held already and met for the first time is kept as it is, not copied.
TEST(SharedTextPool, KeepsAHeldTextItMeetsFirst) {
  SharedTextPool pool;
  const SharedText given{"lc7"};
  EXPECT_TRUE(pool.share(given).shares_with(given));
  const SharedText equal{"lc7"};
  EXPECT_TRUE(pool.share(equal).shares_with(given));
}

}  // namespace
}  // namespace kelvane::dist
