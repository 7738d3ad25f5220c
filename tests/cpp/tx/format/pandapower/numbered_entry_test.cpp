// Dropping identifier entries that restate an element's ordinal.
#include "tx/format/pandapower/numbered_entry.h"

#include <gtest/gtest.h>

#include "core/json/writer.h"

namespace kelvane::tx {
namespace {

// Checks that find_numbered_entry() takes an identifier entry out of an element's extras when its
// text, blanks around it aside, equals the element's one-based position, index + 1. The entries
// are built with a second member that must stay.
core::Extras extras_with(std::string_view key, std::string_view text, std::optional<std::uint64_t> number = {}) {
  core::json::TreeBuilder builder;
  builder.begin_object();
  builder.key(key);
  if (number) {
    builder.u64_value(*number);
  } else {
    builder.string_value(text);
  }
  builder.key("Other");
  builder.string_value("1");
  builder.end_object();
  return core::Extras(builder.finish());
}

TEST(NumberedEntry, RemovesOnlyTextsEqualToTheOrdinal) {
  struct Case {
    core::Extras extras;
    std::size_t index;
    bool removed;
  };
  // "01" and the number 1 stay, since the text itself must match; "3" at index 2 goes. `Other`
  // also holds "1" but is not among the keys passed.
  Case cases[] = {{extras_with("LoadID", "1"), 0, true},     {extras_with("LoadID", " 1 "), 0, true},
                  {extras_with("LoadID", "01"), 0, false},   {extras_with("LoadID", "", 1), 0, false},
                  {extras_with("LoadID", "2"), 0, false},    {extras_with("ID", "3"), 2, true},
                  {extras_with("Absent", "1"), 0, false}};
  for (Case& c : cases) {
    find_numbered_entry(c.extras, {"LoadID", "ID"}, c.index);
    EXPECT_EQ(c.extras.size(), c.removed ? 1u : 2u);
    EXPECT_TRUE(c.extras.find("Other").has_value());
  }
}

}  // namespace
}  // namespace kelvane::tx
