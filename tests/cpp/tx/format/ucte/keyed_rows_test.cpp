// Merging keyed rows: key groups matched without case, positional blocks, blank keys, create flag.
#include "tx/format/ucte/keyed_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::tx {
namespace {

using Rows = std::vector<std::vector<std::string_view>>;

std::vector<std::pair<std::string, std::string>> fields_of(const KeyedRowEntry& entry) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : entry.fields()) out.emplace_back(name, value);
  return out;
}

TEST(KeyedRows, MergesByKeyKeepingFirstAppearanceOrder) {
  KeyedRowTable table(KeyGroups{{"BusNum", "Number"}});
  const std::vector<std::string> first{"BusNum", "Name"};
  const std::vector<std::string> second{"busnum", "Name", "Name"};
  EXPECT_EQ(merge_keyed_rows(table, first, Rows{{"2", "b"}, {"1", "a"}, {"2", "B"}}, true), 0u);
  // Keys are compared trimmed and without case: ` 1 ` under `busnum` finds the entry made from `1`
  // under `BusNum`. With the create flag false, the row keyed 3 adds no entry and is counted
  // instead, hence the result 1 and a table that still holds 2 entries.
  EXPECT_EQ(merge_keyed_rows(table, second, Rows{{" 1 ", "x", "y"}, {"3", "c", "z"}}, false), 1u);
  ASSERT_EQ(table.entries().size(), 2u);
  // the later row of one block wins; a later duplicate field name in one header wins
  EXPECT_EQ(fields_of(table.entries()[0]), (std::vector<std::pair<std::string, std::string>>{{"BusNum", "2"},
                                                                                           {"Name", "B"}}));
  // Field names, unlike key names, keep their case, so `busnum` becomes a third field with its
  // untrimmed text while `BusNum` stays as the first block wrote it.
  EXPECT_EQ(fields_of(table.entries()[1]),
            (std::vector<std::pair<std::string, std::string>>{{"BusNum", "1"}, {"Name", "y"}, {"busnum", " 1 "}}));
}

TEST(KeyedRows, PositionalBlocksMeetByRowPosition) {
  KeyedRowTable table(KeyGroups{{"Key"}});
  const std::vector<std::string> header{"Value"};
  merge_keyed_rows(table, header, Rows{{"a"}, {"b"}}, true);
  // With no key column in the header, row 0 of this block meets row 0 of the block before, so the
  // count stays at 2.
  merge_keyed_rows(table, header, Rows{{"A"}}, true);
  ASSERT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.entries()[0].find("Value"), "A");
  const std::vector<std::string> keyed{"Key", "Value"};
  merge_keyed_rows(table, keyed, Rows{{"0", "text key"}}, true);  // a text key never equals a position
  EXPECT_EQ(table.entries().size(), 3u);
}

TEST(KeyedRows, BlankKeysAndFallbackAliases) {
  KeyedRowTable table(KeyGroups{{"ID", "Alt"}, {"Circuit"}});
  const std::vector<std::string> header{"ID", "Alt", "Circuit", "V"};
  // A blank first alias falls through to the next one: rows 1 and 2 both get the key (k, 1) and
  // share an entry. Rows 3 and 4 have nothing in either group, and such all-blank keys equal each
  // other rather than falling back to position.
  merge_keyed_rows(table, header, Rows{{"", "k", "1", "a"}, {" ", "k", "1", "b"}, {"", "", "", "c"}, {"", "", "", "d"}},
                   true);
  ASSERT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.entries()[0].find("V"), "b");
  EXPECT_EQ(table.entries()[1].find("V"), "d");
  // short rows set only what they reach
  merge_keyed_rows(table, header, Rows{{"", "k"}}, true);
  // The row stops before `Circuit`, so its key is k with a blank circuit, which differs from (k,
  // 1) and makes a new entry.
  EXPECT_EQ(table.entries().size(), 3u);
  EXPECT_FALSE(table.entries()[2].has("V"));
}

}  // namespace
}  // namespace kelvane::tx
