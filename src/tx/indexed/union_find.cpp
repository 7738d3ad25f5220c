/*
 * Each set is a tree of parent links whose root is its own parent; unite links only roots, found
 * through find.
 */
#include "tx/indexed/union_find.h"

#include <numeric>

namespace kelvane::tx {

UnionFind::UnionFind(std::uint32_t count) : parent_(count), rank_(count, 0) {
  std::iota(parent_.begin(), parent_.end(), std::uint32_t{0});
}

std::uint32_t UnionFind::find(std::uint32_t position) {
  std::uint32_t root = position;
  while (parent_[root] != root) root = parent_[root];
  // With links 3 to 2 to 1 to 0, find(3) leaves 3, 2 and 1 pointing straight at 0.
  while (parent_[position] != root) {
    const std::uint32_t next = parent_[position];
    parent_[position] = root;
    position = next;
  }
  return root;
}

void UnionFind::unite(std::uint32_t a, std::uint32_t b) {
  std::uint32_t root_a = find(a);
  std::uint32_t root_b = find(b);
  if (root_a == root_b) return;
  if (rank_[root_a] < rank_[root_b]) {
    parent_[root_a] = root_b;
  } else if (rank_[root_a] > rank_[root_b]) {
    parent_[root_b] = root_a;
  } else {
    parent_[root_b] = root_a;
    // Rank r takes at least 2^r members, so a 32-bit count keeps it within its byte.
    ++rank_[root_a];
  }
}

}  // namespace kelvane::tx
