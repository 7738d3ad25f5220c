// Disjoint sets over dense positions, with union by rank and path compression.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvane::tx {

class UnionFind {
 public:
  // `count` singleton sets, each position its own parent, every rank 0.
  explicit UnionFind(std::uint32_t count);

  // The root of the position's set; compresses the path walked.
  std::uint32_t find(std::uint32_t position);
  // Joins the two sets: the root of lower rank goes under the other; on equal ranks the second
  // root goes under the first, whose rank rises by one.
  void unite(std::uint32_t a, std::uint32_t b);
  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(parent_.size()); }

 private:
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint8_t> rank_;
};

}  // namespace kelvane::tx
