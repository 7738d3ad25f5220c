// Helpers of the matrix tests: compressed matrices as dense rows, and small networks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "matrix/matrix/triplet.h"
#include "tx/indexed/index_core.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::matrix::testing {

using Dense = std::vector<std::vector<double>>;

// The matrix as dense rows (positions without an entry are 0).
inline Dense dense(const CsrMatrix& m) {
  Dense out(m.rows, std::vector<double>(m.cols, 0.0));
  for (std::uint64_t i = 0; i < m.rows; ++i) {
    for (std::uint64_t p = m.row_offsets[i]; p < m.row_offsets[i + 1]; ++p) out[i][m.col_indices[p]] = m.values[p];
  }
  return out;
}
inline Dense dense(const CscMatrix& m) { return dense(to_csr(m)); }

// The stored positions, row-major.
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> positions(const CsrMatrix& m) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t i = 0; i < m.rows; ++i) {
    for (std::uint64_t p = m.row_offsets[i]; p < m.row_offsets[i + 1]; ++p) out.emplace_back(i, m.col_indices[p]);
  }
  return out;
}

inline void expect_dense_near(const Dense& actual, const Dense& expected, double tolerance = 1e-12) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].size(), expected[i].size());
    for (std::size_t j = 0; j < actual[i].size(); ++j) {
      EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << "at (" << i << ", " << j << ")";
    }
  }
}

// A branch between two bus numbers with the given series impedance, no charging, tap 0, shift 0.
inline tx::Branch line(std::uint64_t from, std::uint64_t to, double r, double x) {
  tx::Branch branch = tx::fixtures::branch(from, to);
  branch.r = r;
  branch.x = x;
  return branch;
}

// Buses 1..n (bus 1 the reference) and the given branches.
inline tx::BalancedNetwork network_with(std::uint64_t buses, std::vector<tx::Branch> branches) {
  tx::BalancedNetwork network = tx::new_balanced_network("test");
  for (std::uint64_t id = 1; id <= buses; ++id) {
    tx::buses_mut(network).push_back(tx::fixtures::bus(id, id == 1 ? tx::BusKind::ref : tx::BusKind::pq));
  }
  for (tx::Branch& branch : branches) tx::branches_mut(network).push_back(std::move(branch));
  return network;
}

// The owned indexed view of a network (its stars expanded).
inline tx::IndexedView view_of(const tx::BalancedNetwork& network) {
  auto view = tx::indexed_view(network);
  EXPECT_TRUE(view.ok());
  return std::move(view).value();
}

}  // namespace kelvane::matrix::testing
