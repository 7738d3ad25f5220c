/*
 * Checks the storage shared by the operating point types: identity layouts, dense columns, tables,
 * points and time series. A column keeps its values flat, row after row, with one slot per
 * identity, so a lookup combines a row with the position the layout gives. Points hold a table
 * jointly, and unshare_table must be called before a write so that other points keep their values.
 * A name that is absent gives an empty optional, while a row outside the table throws.
 */
#include "prob/operating/mod.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "support/test_support.h"

namespace kelvane::prob {
namespace {

IdentityLayout layout_of(std::initializer_list<const char*> identities) {
  IdentityLayout layout;
  // EXPECT_OK and not an asserting macro, because gtest's fatal assertions return without a value
  // and this function returns a layout.
  for (const char* identity : identities) EXPECT_OK(push_layout_identity(layout, "q", identity));
  return layout;
}

TEST(OperatingQuantity, WritesReportChangedBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double stored;
    double written;
    bool changed;
  };
  // Change is judged by bits, not by ==. 0.0 and -0.0 compare equal but count as a change, while
  // writing the same NaN again does not, although NaN differs from itself under ==.
  const Case cases[] = {
      {1.5, 1.5, false}, {1.5, 2.5, true}, {0.0, -0.0, true}, {-0.0, 0.0, true}, {nan, nan, false},
      {nan, -nan, true}, {0.0, nan, true},
  };
  for (const Case& test : cases) {
    // Row 1, element 0 at width 3 is index 1 * 3 + 0 = 3; the 7.0 entries fill the other slots.
    std::vector<double> values{7.0, 7.0, 7.0, test.stored, 7.0, 7.0};
    EXPECT_EQ(set_operating_quantity(values, 1, 0, 3, test.written), test.changed) << test.stored << " " << test.written;
    // Compared as integers, since a double comparison would fail for NaN and miss the sign of
    // zero.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(values[3]),
              std::bit_cast<std::uint64_t>(test.changed ? test.written : test.stored));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(operating_quantity_at(values, 1, 0, 3)), std::bit_cast<std::uint64_t>(values[3]));
  }
}

TEST(OperatingQuantity, RefusesPositionsOutsideTheColumn) {
  std::vector<double> values{1, 2, 3, 4, 5, 6};
  struct Case {
    std::size_t row, element, width;
  };
  // Row and element need their own bounds. Element 3 at width 3 gives index 3, which exists but
  // belongs to the next row. Width 0 has no valid element, and the largest row times 2 overflows
  // the index product.
  for (const Case& test : {Case{2, 0, 3}, Case{0, 3, 3}, Case{0, 0, 0}, Case{1, 5, 4}, Case{std::size_t(-1), 0, 2}}) {
    EXPECT_THROW((void)operating_quantity_at(values, test.row, test.element, test.width), std::out_of_range);
    EXPECT_THROW((void)set_operating_quantity(values, test.row, test.element, test.width, 9.0), std::out_of_range);
  }
  // A refused write must leave the values untouched.
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(operating_quantity_at(values, 1, 2, 3), 6.0);
}

TEST(QuantityColumn, LooksUpValuesByIdentity) {
  ASSERT_OK_AND_ASSIGN(QuantityColumn column, build_dense_column("q", layout_of({"a", "b"}), 2, {1, 2, 3, 4}));
  // The rows are {1, 2} and {3, 4}, so row 1 at `a` is 3.
  EXPECT_EQ(quantity_value_of(column, 1, "a"), 3.0);
  EXPECT_EQ(quantity_value_of(column, 0, "b"), 2.0);
  EXPECT_EQ(quantity_value_of(column, 0, "c"), std::nullopt);
  ASSERT_OK_AND_ASSIGN(QuantityColumn empty, build_dense_column("q", IdentityLayout{}, 3, {}));
  EXPECT_EQ(quantity_value_of(empty, 0, "a"), std::nullopt);
}

TEST(QuantityColumn, DenseColumnShapes) {
  struct Case {
    std::size_t points;
    std::size_t values;
    const char* message;  // nullptr when the column builds
  };
  // Zero points make a valid empty column here; it is the series builder that demands a time
  // point. In the last case the product overflows, so it must be caught before the value count is
  // compared. Its text assumes a 64-bit size_t.
  const Case cases[] = {
      {2, 4, nullptr},
      {0, 0, nullptr},
      {2, 3, "bus_voltage_angle: 3 values supplied; 2 points by 2 elements needs 4"},
      {1, 4, "bus_voltage_angle: 4 values supplied; 1 points by 2 elements needs 2"},
      {std::numeric_limits<std::size_t>::max(), 0,
       "bus_voltage_angle: 18446744073709551615 points by 2 elements exceeds addressable memory"},
  };
  for (const Case& test : cases) {
    auto column = build_dense_column("bus_voltage_angle", layout_of({"1", "2"}), test.points,
                                     std::vector<double>(test.values, 0.5));
    if (test.message == nullptr) {
      ASSERT_OK(column);
      EXPECT_EQ(column->values.size(), test.values);
    } else {
      ASSERT_ERROR("BUILD.OPERATING_POINT.SHAPE_MISMATCH", test.message, column);
    }
  }
}

TEST(IdentityLayout, RefusesADuplicateIdentity) {
  IdentityLayout layout = layout_of({"x", "y"});
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "load_active_power: duplicate element identity `x`",
               push_layout_identity(layout, "load_active_power", "x"));
  // The refused push leaves no trace: `x` is still listed once and `y` keeps position 1.
  EXPECT_EQ(layout.identities, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(layout.position_of("y"), 1u);
}

TEST(QuantityTable, UnshareCopiesOnlyASharedTable) {
  auto table = std::make_shared<QuantityTable>();
  table->rows = 2;
  ASSERT_OK_AND_ASSIGN(table->columns["q"], build_dense_column("q", layout_of({"a"}), 2, {1, 2}));
  struct Network {};
  OperatingPoint<Network> first{{}, table, 0};
  OperatingPoint<Network> second{{}, table, 1};
  // Drops the local handle, leaving the two points as the table's owners.
  table.reset();

  QuantityTable& written = unshare_table(first);
  // first.row is 0 and the width is 1, so this overwrites the 1.0 in first's copy; second must
  // still read 1.0 there.
  ASSERT_TRUE(set_operating_quantity(written.columns.at("q").values, first.row, 0, 1, 10.0));
  EXPECT_NE(first.table, second.table);
  EXPECT_EQ(quantity_value_of(*second.table->column("q"), 0, "a"), 1.0);
  EXPECT_EQ(quantity_value_of(*first.table->column("q"), 1, "a"), 2.0);

  // The copy is now the point's own: written in place.
  const QuantityTable* before = first.table.get();
  EXPECT_EQ(&unshare_table(first), before);
  EXPECT_EQ(quantity_row_view(*first.table, "missing", 0), std::nullopt);
  const auto row = quantity_row_view(*first.table, "q", 0);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(std::vector<double>(row->values.begin(), row->values.end()), std::vector<double>{10.0});
  // The table has two rows, so row 2 is one past the end.
  EXPECT_THROW((void)quantity_row_view(*first.table, "q", 2), std::out_of_range);
}

TEST(TimeSeries, RefusesCountsThatDiffer) {
  ASSERT_ERROR("VALIDATE.TIME_SERIES.SHAPE", "time series has 1 values for 2 time points",
               new_time_series<int>({tx::TimePoint{"a", {}}, tx::TimePoint{"b", {}}}, {1}));
  ASSERT_OK_AND_ASSIGN(auto series, new_time_series<int>({tx::TimePoint{"a", {}}}, {5}));
  EXPECT_EQ(series.values->at(0), 5);
}

}  // namespace
}  // namespace kelvane::prob

namespace kelvane::prob {
namespace {

TEST(QuantityValue, LooksUpByNameIdentityAndRow) {
  QuantityTable table;
  table.rows = 2;
  IdentityLayout layout;
  ASSERT_OK(push_layout_identity(layout, "branch_in_service", "branches:0"));
  ASSERT_OK(push_layout_identity(layout, "branch_in_service", "line-b"));
  ASSERT_OK_AND_ASSIGN(table.columns["branch_in_service"],
                       build_dense_column("branch_in_service", layout, 2, {1.0, 0.0, 0.0, 1.0}));
  struct Case {
    std::size_t row;
    const char* quantity;
    const char* identity;
    std::optional<double> value;
  };
  // Rows are {1, 0} and {0, 1}, so `line-b` reads 0 in row 0 and 1 in row 1. Quantity names match
  // by exact case, and an unknown quantity or identity gives nullopt.
  const Case cases[] = {
      {0, "branch_in_service", "branches:0", 1.0}, {0, "branch_in_service", "line-b", 0.0},
      {1, "branch_in_service", "line-b", 1.0},     {0, "Branch_In_Service", "line-b", std::nullopt},
      {0, "branch_in_service", "branches:1", std::nullopt}, {0, "switch_closed", "switches:0", std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(quantity_value(table, test.row, test.quantity, test.identity), test.value)
        << test.quantity << " " << test.identity;
  }
  EXPECT_EQ(quantity_value(QuantityTable{{}, 1}, 0, "branch_in_service", "line-b"), std::nullopt);
  // Both names exist here, so the throw is due to the row alone.
  EXPECT_THROW((void)quantity_value(table, 2, "branch_in_service", "line-b"), std::out_of_range);
}

}  // namespace
}  // namespace kelvane::prob
