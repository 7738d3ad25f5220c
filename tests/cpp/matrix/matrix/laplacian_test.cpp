/*
 * Checks on small hand-worked graphs how reference buses are taken out of an axis, how a Laplacian
 * comes from an incidence matrix and branch weights, and which branches are bridges. The axis from
 * grounded_axis tells ground_bus_matrix which rows and columns to keep. The bridge search stands
 * apart and works on plain lists of branch ends.
 */
#include "matrix/matrix/laplacian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "matrix/support/matrix_checks.h"

namespace kelvane::matrix {
namespace {

using testing::Dense;
using testing::dense;

TEST(GroundedAxis, ReducedIndicesSkipTheReferences) {
  const std::vector<std::uint64_t> references{1, 3};
  const GroundedAxis axis = grounded_axis(5, references);
  constexpr std::uint64_t ref = GroundedAxis::k_reference;
  EXPECT_EQ(axis.reduced, (std::vector<std::uint64_t>{0, ref, 1, ref, 2}));
  EXPECT_EQ(axis.non_reference_buses, (std::vector<std::uint64_t>{0, 2, 4}));
  EXPECT_EQ(grounded_axis(2, std::vector<std::uint64_t>{0, 1}).dimension(), 0u);
}

TEST(WeightedLaplacian, FromIncidenceAndWeightsThenGrounded) {
  // Rows 0->1 (b 2), 1->2 (b 3), 0->2 (b 0: adds nothing).
  CooAccumulator incidence(3, 3, 6);
  const std::uint64_t from[] = {0, 1, 0};
  const std::uint64_t to[] = {1, 2, 2};
  for (std::uint64_t k = 0; k < 3; ++k) {
    // Buses are rows and branches columns, with +1 at the from end and -1 at the to end. Branch 0
    // with weight 2 then adds 2 to cells (0,0) and (1,1) and -2 to (0,1) and (1,0).
    incidence.add(from[k], k, 1.0);
    incidence.add(to[k], k, -1.0);
  }
  const double weights[] = {2.0, 3.0, 0.0};
  const CsrMatrix laplacian = weighted_laplacian_of(std::move(incidence).into_csr(), weights);
  EXPECT_EQ(dense(laplacian), (Dense{{2, -2, 0}, {-2, 5, -3}, {0, -3, 3}}));
  // Nine cells less (0,2) and (2,0): the weight of 0 must leave no stored zeros there.
  EXPECT_EQ(laplacian.entry_count(), 7u);
  const GroundedAxis axis = grounded_axis(3, std::vector<std::uint64_t>{0});
  EXPECT_EQ(dense(ground_bus_matrix(laplacian, axis)), (Dense{{5, -3}, {-3, 3}}));
}

// Parallel rows are the hard case: a search has to skip the row it came by, not the bus it came
// from, or the pair 0-1, 1-0 would pass for two bridges.
TEST(BridgeBranches, TarjanOverMultigraphs) {
  struct Case {
    const char* name;
    std::uint64_t buses;
    std::vector<std::uint64_t> from;
    std::vector<std::uint64_t> to;
    std::vector<bool> bridges;
  };
  const Case cases[] = {
      {"path", 3, {0, 1}, {1, 2}, {true, true}},
      {"triangle", 3, {0, 1, 2}, {1, 2, 0}, {false, false, false}},
      {"parallel pair", 2, {0, 1}, {1, 0}, {false, false}},
      {"pair with a pendant", 3, {0, 0, 2}, {1, 1, 1}, {false, false, true}},
      {"path in mixed directions", 5, {0, 3, 2, 4}, {1, 4, 1, 2}, {true, true, true, true}},
      {"triangle with tails", 6, {4, 0, 1, 2, 2, 5}, {0, 1, 2, 0, 3, 3}, {true, false, false, false, true, true}},
      {"two islands", 4, {0, 2, 3}, {1, 3, 2}, {true, false, false}},
      {"no rows", 2, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_bridge_branches(c.buses, c.from, c.to), c.bridges);
  }
}

// Followed from one end, the chain is 499,999 rows deep, more than a recursive search could count
// on having stack for.
TEST(BridgeBranches, DeepChainsNeedNoCallStack) {
  constexpr std::uint64_t buses = 500'000;
  std::vector<std::uint64_t> from;
  std::vector<std::uint64_t> to;
  for (std::uint64_t i = 0; i + 1 < buses; ++i) {
    from.push_back(i + 1);
    to.push_back(i);
  }
  // Closing the chain into a ring leaves no bridge at all.
  const std::vector<bool> chain = find_bridge_branches(buses, from, to);
  EXPECT_EQ(std::count(chain.begin(), chain.end(), true), static_cast<long>(buses - 1));
  from.push_back(0);
  to.push_back(buses - 1);
  const std::vector<bool> ring = find_bridge_branches(buses, from, to);
  EXPECT_EQ(std::count(ring.begin(), ring.end(), true), 0);
}

}  // namespace
}  // namespace kelvane::matrix
