/*
 * Checks a list of terminal labels that reads like a vector of strings, while its copies share one
 * store until a holder changes. The labels are read by index, by iteration and through conversion
 * to a vector or a span. Each kind of change is applied to a copy, where sharing must end and the
 * original must stay as it was, and then to a sole holder. Moves and assignments are judged by the
 * labels read afterwards.
 */
#include "dist/model/terminal_list.h"

#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::dist {
namespace {

using Labels = std::vector<std::string>;

// The list reads as the vector it holds, whatever way it was given.
TEST(TerminalList, ReadsAsItsLabels) {
  const TerminalList empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_TRUE(empty.items().empty());
  // A list made with no labels equals one made from an empty vector, so the two cannot be told
  // apart by comparison.
  EXPECT_EQ(empty, TerminalList(Labels{}));

  const TerminalList list{"1", "2", "4"};
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "1");
  EXPECT_EQ(list.front(), "1");
  EXPECT_EQ(list.back(), "4");
  EXPECT_EQ(list.at(2), "4");
  // With three labels, 3 is the first position past the end. The cast discards the result, as the
  // throw alone matters.
  EXPECT_THROW((void)list.at(3), std::out_of_range);
  const Labels& as_vector = list;
  EXPECT_EQ(as_vector, (Labels{"1", "2", "4"}));
  const std::span<const std::string> as_span = list;
  EXPECT_EQ(as_span.size(), 3u);
  EXPECT_EQ(as_span[1], "2");
  Labels walked;
  for (const std::string& label : list) walked.push_back(label);
  EXPECT_EQ(walked, as_vector);
  EXPECT_EQ(list, TerminalList(Labels{"1", "2", "4"}));
  EXPECT_NE(list, TerminalList(Labels{"1", "2"}));
  // A prefix orders before the longer list, as with vectors.
  EXPECT_TRUE(TerminalList(Labels{"1", "2"}) < list);
}

// A copy shares the list; a change to either holder leaves the other as it was.
TEST(TerminalList, CopiesShareUntilOneChanges) {
  struct Case {
    const char* change;
    void (*apply)(TerminalList&);
    Labels changed;
  };
  const Case cases[] = {
      {"set", [](TerminalList& list) { list.set(1, "n"); }, {"1", "n", "3"}},
      {"push_back", [](TerminalList& list) { list.push_back("4"); }, {"1", "2", "3", "4"}},
      {"erase_at", [](TerminalList& list) { list.erase_at(0); }, {"2", "3"}},
      {"edit",
       [](TerminalList& list) {
         // The reference must lead to this holder's own labels, or the insertion would show up in
         // the original too.
         Labels& labels = list.edit();
         labels.insert(labels.begin(), "0");
       },
       {"0", "1", "2", "3"}},
      {"assign", [](TerminalList& list) { list.assign({"9"}); }, {"9"}},
      {"clear", [](TerminalList& list) { list.clear(); }, {}},
  };
  for (const Case& c : cases) {
    TerminalList original{"1", "2", "3"};
    TerminalList copy = original;
    EXPECT_TRUE(copy.shares_with(original)) << c.change;
    c.apply(copy);
    EXPECT_EQ(copy.items(), c.changed) << c.change;
    EXPECT_EQ(original.items(), (Labels{"1", "2", "3"})) << c.change;
    EXPECT_FALSE(copy.shares_with(original)) << c.change;
    // The sole holder changes its list in place.
    TerminalList alone{"1", "2", "3"};
    c.apply(alone);
    EXPECT_EQ(alone.items(), c.changed) << c.change;
  }
}

// Moves hand the list over; assignments from a copy release the list held before.
TEST(TerminalList, MovesAndAssignments) {
  TerminalList first{"1", "2"};
  TerminalList moved = std::move(first);
  EXPECT_EQ(moved.items(), (Labels{"1", "2"}));
  TerminalList second{"3"};
  second = moved;
  EXPECT_TRUE(second.shares_with(moved));
  second = Labels{"4", "5"};
  EXPECT_EQ(second.items(), (Labels{"4", "5"}));
  EXPECT_EQ(moved.items(), (Labels{"1", "2"}));
  second = std::move(moved);
  EXPECT_EQ(second.items(), (Labels{"1", "2"}));
  TerminalList self{"7"};
  // The reference makes the next line a self-assignment: a list released before it is taken over
  // would lose "7".
  const TerminalList& alias = self;
  self = alias;
  EXPECT_EQ(self.items(), (Labels{"7"}));
}

}  // namespace
}  // namespace kelvane::dist
