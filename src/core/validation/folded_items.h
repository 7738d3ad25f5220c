// Items of one kind that a reader does not carry, folded into one finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::core {

// Items of one kind that a reader does not carry (unknown members, elements, blocks), folded so
// that any number of them makes one finding: their count and the texts of the first few.
class FoldedItems {
 public:
  static constexpr std::size_t k_kept = 5;
  // Counts an item; its text is kept while fewer than `k_kept` are held.
  void add(std::string_view text);
  std::uint64_t count() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  // The kept texts joined by ", ", then " and {n} more" for the items not kept.
  std::string samples() const;

 private:
  std::uint64_t count_ = 0;
  std::vector<std::string> kept_;
};

}  // namespace kelvane::core
