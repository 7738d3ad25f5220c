/*
 * Feeds sparse matrix builders and operations small hand-worked inputs and compares the compressed
 * results with expected offsets, indices and values. The accumulator takes contributions in any
 * order and sums repeats, while the appender is given its columns in increasing order; both are
 * consumed by an rvalue call that hands back the finished matrix. Dense expansion checks the
 * numbers, and entry counts or positions check what is really stored, because a stored zero and an
 * absent entry look alike once expanded.
 */
#include "matrix/matrix/triplet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "matrix/support/matrix_checks.h"

namespace kelvane::matrix {
namespace {

using testing::dense;
using testing::positions;

struct Contribution {
  std::uint64_t row;
  std::uint64_t col;
  double value;
};

// `expected` has to be sorted by row, then column, since the test compares it with the stored
// entries index by index.
struct AccumulatorCase {
  const char* name;
  std::uint64_t rows;
  std::uint64_t cols;
  std::vector<Contribution> contributions;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> expected;  // row-major
};

TEST(CooAccumulator, SumsRepeatsAndDropsExactZeros) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const AccumulatorCase cases[] = {
      {"cancelling pair", 2, 2, {{0, 1, 1.0}, {0, 1, -1.0}}, {}},
      {"zero contribution", 2, 2, {{1, 1, 0.0}, {1, 0, -0.0}}, {}},
      {"summed out of order", 3, 2, {{2, 0, 1.0}, {0, 1, 2.0}, {2, 0, 3.0}}, {{0, 1, 2.0}, {2, 0, 4.0}}},
      {"empty shape", 0, 0, {}, {}},
      {"infinity kept", 1, 3, {{0, 2, std::numeric_limits<double>::infinity()}, {0, 0, 5.0}},
       {{0, 0, 5.0}, {0, 2, std::numeric_limits<double>::infinity()}}},
  };
  for (const AccumulatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The hint of 1 is below the two distinct positions that some cases end up with, so it must
    // not act as a limit.
    CooAccumulator accumulator(c.rows, c.cols, 1);
    for (const Contribution& add : c.contributions) accumulator.add(add.row, add.col, add.value);
    const CsrMatrix m = std::move(accumulator).into_csr();
    EXPECT_EQ(m.rows, c.rows);
    EXPECT_EQ(m.cols, c.cols);
    // These two checks are fatal because the loop below indexes the stored entries by the expected
    // count. Offsets number one more than the rows, so even the 0x0 shape has one.
    ASSERT_EQ(m.row_offsets.size(), c.rows + 1);
    ASSERT_EQ(m.entry_count(), c.expected.size());
    const auto stored = positions(m);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(stored[i].first, std::get<0>(c.expected[i]));
      EXPECT_EQ(stored[i].second, std::get<1>(c.expected[i]));
      EXPECT_EQ(m.values[i], std::get<2>(c.expected[i]));
    }
  }
  // NaN stays out of the table because it never compares equal, not even to itself. NaN + 1 is
  // still NaN, which is not an exact zero, so the entry must survive.
  CooAccumulator with_nan(1, 1, 1);
  with_nan.add(0, 0, nan);
  with_nan.add(0, 0, 1.0);
  const CsrMatrix m = std::move(with_nan).into_csr();
  ASSERT_EQ(m.entry_count(), 1u);
  EXPECT_TRUE(std::isnan(m.values[0]));
}

TEST(CooAccumulator, GrowsPastItsCapacityHintAndMatchesADenseSum) {
  // Many more distinct positions than the hint, with repeats, against a dense sum in call order.
  constexpr std::uint64_t n = 60;
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::uint64_t> index(0, n - 1);
  std::uniform_int_distribution<int> small(-3, 3);
  CooAccumulator accumulator(n, n, 4);
  testing::Dense expected(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < 20'000; ++i) {
    const std::uint64_t row = index(random);
    const std::uint64_t col = index(random);
    // Multiples of 0.25 no larger than 0.75 add up to at most 15,000 over 20,000 draws, which a
    // double holds exactly. The comparison with the dense sum can therefore be exact, whatever
    // order the repeats are added in.
    const double value = small(random) * 0.25;
    accumulator.add(row, col, value);
    if (value != 0.0) expected[row][col] = value + expected[row][col];
  }
  const CsrMatrix m = std::move(accumulator).into_csr();
  EXPECT_EQ(dense(m), expected);
  // The dense comparison cannot see a stored zero, so sums that cancelled are checked here to have
  // been dropped.
  for (std::size_t p = 0; p < m.entry_count(); ++p) EXPECT_NE(m.values[p], 0.0);
}

TEST(CooAccumulator, CoordinateFaultsAreInternalInvariants) {
  CooAccumulator accumulator(3, 2, 4);
  EXPECT_THROW(accumulator.add(3, 0, 1.0), std::logic_error);
  EXPECT_THROW(accumulator.add(0, 2, 1.0), std::logic_error);
  try {
    accumulator.add(5, 1, 1.0);
  } catch (const std::logic_error& fault) {
    EXPECT_STREQ(fault.what(), "COO coordinate (5, 1) out of bounds for shape 3x2");
  }
  // Row 2^64 - 2 is within bounds, so the bounds check passes and the fault comes from combining
  // row and column into one key: (2^64 - 2) * 3 + 1 does not fit in 64 bits. Construction itself
  // must succeed, as it sits outside the try block.
  CooAccumulator huge(std::numeric_limits<std::uint64_t>::max(), 3, 1);
  try {
    huge.add(std::numeric_limits<std::uint64_t>::max() - 1, 1, 1.0);
    ADD_FAILURE() << "an overflowing key was accepted";
  } catch (const std::logic_error& fault) {
    EXPECT_STREQ(fault.what(), "COO matrix dimensions overflow usize");
  }
  // A zero is ignored before the coordinates are looked at.
  EXPECT_NO_THROW(accumulator.add(9, 9, 0.0));
}

TEST(ColumnAppender, WritesColumnsInOrderAndSkipsEmptyOnes) {
  ColumnAppender appender(4, 5);
  // The second argument is room for entries, not an exact count: column 1 asks for 3 and stores 2,
  // because the `append_if` with a false condition writes nothing.
  appender.start_column(1, 3);
  appender.append(0, 1.5);
  appender.append_if(false, 1, 9.0);
  appender.append_if(true, 3, -2.0);
  appender.start_column(3, 1);
  appender.append(2, 4.0);
  const CscMatrix m = std::move(appender).finish();
  // Columns 0, 2 and 4 were never started or filled, so each repeats the preceding offset: column
  // 2 spans 2 to 2.
  EXPECT_EQ(m.col_offsets, (std::vector<std::uint64_t>{0, 0, 2, 2, 3, 3}));
  EXPECT_EQ(m.row_indices, (std::vector<std::uint32_t>{0, 3, 2}));
  EXPECT_EQ(m.values, (std::vector<double>{1.5, -2.0, 4.0}));
  EXPECT_EQ(dense(m), (testing::Dense{{0, 1.5, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 4.0, 0}, {0, -2.0, 0, 0, 0}}));
  EXPECT_EQ(std::move(ColumnAppender(2, 0)).finish().col_offsets, (std::vector<std::uint64_t>{0}));
}

TEST(ColumnAppender, SpansSeveralChunks) {
  // Three full columns of 4M entries: the third no longer fits the first chunk and starts a new one.
  constexpr std::uint32_t rows = 4'000'000;
  ColumnAppender appender(rows, 3);
  for (std::uint64_t col = 0; col < 3; ++col) {
    appender.start_column(col, rows);
    for (std::uint32_t row = 0; row < rows; ++row) appender.append(row, double(row) + double(col));
  }
  const CscMatrix m = std::move(appender).finish();
  ASSERT_EQ(m.entry_count(), 12'000'000u);
  EXPECT_EQ(m.col_offsets, (std::vector<std::uint64_t>{0, 4'000'000, 8'000'000, 12'000'000}));
  // Position 8,000,001 is row 1 of the last column, past the chunk change, so its value is 1 + 2 =
  // 3.
  EXPECT_EQ(m.row_indices[8'000'001], 1u);
  EXPECT_EQ(m.values[8'000'001], 3.0);
  EXPECT_EQ(m.values.back(), double(rows - 1) + 2.0);
}

TEST(SparseOperations, SortedUniqueIndices) {
  const std::vector<std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>> cases = {
      {{5, 1, 5, 3, 1}, {1, 3, 5}},
      {{}, {}},
      {{7}, {7}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(sorted_unique_indices(input), expected);
  std::vector<std::uint64_t> many;
  // 37 and 23 share no factor, so the first 23 values already hit every residue from 0 to 22 in
  // scrambled order, and the other 27 are repeats.
  for (std::uint64_t i = 0; i < 50; ++i) many.push_back((i * 37) % 23);
  std::vector<std::uint64_t> expected(23);
  for (std::uint64_t i = 0; i < 23; ++i) expected[i] = i;
  EXPECT_EQ(sorted_unique_indices(many), expected);
}

TEST(SparseOperations, TransposeProductScaleAndNegate) {
  CooAccumulator a_entries(2, 3, 4);
  a_entries.add(0, 0, 1.0);
  a_entries.add(0, 2, 2.0);
  a_entries.add(1, 1, 3.0);
  const CsrMatrix a = std::move(a_entries).into_csr();
  EXPECT_EQ(dense(transpose(a)), (testing::Dense{{1, 0}, {0, 3}, {2, 0}}));

  // a * a' and a positive/negative pair that cancels: the position reached stays, holding 0.
  EXPECT_EQ(dense(multiply(a, transpose(a))), (testing::Dense{{5, 0}, {0, 9}}));
  CooAccumulator b_entries(3, 1, 2);
  b_entries.add(0, 0, 2.0);
  b_entries.add(2, 0, -1.0);
  // Row 0 gives 1 * 2 + 2 * (-1) = 0 and stays stored, unlike a cancelled sum in the accumulator.
  // Row 1 of `a` only reaches column 1, where the right-hand matrix has an empty row, so it gets
  // no position at all.
  const CsrMatrix product = multiply(a, std::move(b_entries).into_csr());
  ASSERT_EQ(positions(product), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
  EXPECT_EQ(product.values[0], 0.0);

  const double factors[] = {-2.0, 0.5};
  EXPECT_EQ(dense(scale_rows(a, factors)), (testing::Dense{{-2, 0, -4}, {0, 1.5, 0}}));
  const CsrMatrix flipped = negated(a);
  EXPECT_EQ(positions(flipped), positions(a));
  EXPECT_EQ(flipped.values, (std::vector<double>{-1, -2, -3}));
}

}  // namespace
}  // namespace kelvane::matrix
