// Merging .aux sections into one table: key groups matched without case, positional sections,
// blank keys, the create flag and only the listed fields kept.
#include "tx/format/powerworld/auxiliary_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::tx {
namespace {

std::vector<AuxRow> rows_of(std::vector<std::vector<std::string_view>> values) {
  std::vector<AuxRow> rows;
  for (auto& row : values) rows.push_back(AuxRow{std::move(row), {}});
  return rows;
}

// Each record's value of every field, in table order (none where no merged row gave one).
template <std::size_t N>
std::vector<std::vector<std::optional<std::string>>> table_values(const AuxTable& table,
                                                                  const std::string_view (&fields)[N]) {
  std::vector<std::vector<std::optional<std::string>>> out;
  for (std::size_t row = 0; row < table.size(); ++row) {
    std::vector<std::optional<std::string>>& values = out.emplace_back();
    for (std::size_t column = 0; column < N; ++column) {
      const std::optional<std::string_view> value = table.record(row).find(AuxField{fields[column], column});
      values.push_back(value ? std::optional<std::string>{std::string{*value}} : std::nullopt);
    }
  }
  return out;
}

using Values = std::vector<std::vector<std::optional<std::string>>>;
constexpr auto k_none = std::nullopt;

TEST(AuxTable, MergesByKeyKeepingFirstAppearanceOrder) {
  static constexpr std::string_view k_fields[] = {"BusNum", "Name"};
  AuxTable table(k_fields, {{"BusNum", "Number"}});
  EXPECT_EQ(table.merge({"BusNum", "Name"}, rows_of({{"2", "b"}, {"1", "a"}, {"2", "B"}}), true), 0u);
  // the key group matches "busnum" without case; the row of an unknown key is skipped
  EXPECT_EQ(table.merge({"busnum", "Name", "Name"}, rows_of({{" 1 ", "x", "y"}, {"3", "c", "z"}}), false), 1u);
  // the later row of one section wins; a later duplicate field name in one header wins; a field is
  // kept only under its exact listed name
  EXPECT_EQ(table_values(table, k_fields), (Values{{"2", "B"}, {"1", "y"}}));
}

TEST(AuxTable, PositionalSectionsMeetByRowPosition) {
  static constexpr std::string_view k_fields[] = {"Key", "Value"};
  AuxTable table(k_fields, {{"Key"}});
  table.merge({"Value"}, rows_of({{"a"}, {"b"}}), true);
  table.merge({"Value"}, rows_of({{"A"}}), true);
  EXPECT_EQ(table_values(table, k_fields), (Values{{k_none, "A"}, {k_none, "b"}}));
  // a text key never equals a position
  table.merge({"Key", "Value"}, rows_of({{"0", "text key"}}), true);
  EXPECT_EQ(table.size(), 3u);
}

TEST(AuxTable, BlankKeysAndFallbackAliases) {
  static constexpr std::string_view k_fields[] = {"V"};
  AuxTable table(k_fields, {{"ID", "Alt"}, {"Circuit"}});
  const std::vector<std::string> header{"ID", "Alt", "Circuit", "V"};
  table.merge(header, rows_of({{"", "k", "1", "a"}, {" ", "k", "1", "b"}, {"", "", "", "c"}, {"", "", "", "d"}}), true);
  EXPECT_EQ(table_values(table, k_fields), (Values{{"b"}, {"d"}}));
  // a short row sets only what it reaches: its key ("k", "") is new
  table.merge(header, rows_of({{"", "k"}}), true);
  EXPECT_EQ(table_values(table, k_fields), (Values{{"b"}, {"d"}, {k_none}}));
}

TEST(AuxTable, FlatRowsMergeLikeRowByRow) {
  static constexpr std::string_view k_fields[] = {"V", "W"};
  const std::vector<std::string> header{"ID", "V", "W"};
  const std::vector<std::vector<std::string_view>> rows{{"a", "1", "x"}, {"b", "2", "y"}, {" a ", "3", ""}, {"c", "", "z"}};
  std::vector<std::string_view> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  AuxTable by_row(k_fields, {{"ID"}});
  AuxTable by_flat(k_fields, {{"ID"}});
  EXPECT_EQ(by_row.merge(header, rows_of(rows), true), 0u);
  EXPECT_EQ(by_flat.merge(header, flat, rows.size(), true), 0u);
  EXPECT_EQ(table_values(by_flat, k_fields), (Values{{"3", ""}, {"2", "y"}, {"", "z"}}));
  EXPECT_EQ(table_values(by_flat, k_fields), table_values(by_row, k_fields));
  // without creating: the unknown key is skipped by both
  const std::vector<std::string_view> update{"b", "4", "w", "d", "5", "v"};
  EXPECT_EQ(by_flat.merge(header, update, 2, false), 1u);
  EXPECT_EQ(by_row.merge(header, rows_of({{"b", "4", "w"}, {"d", "5", "v"}}), false), 1u);
  EXPECT_EQ(table_values(by_flat, k_fields), table_values(by_row, k_fields));
}

}  // namespace
}  // namespace kelvane::tx
