// A set of uids kept as one sorted vector: ascending byte order, no duplicates.
//
// A network records every uid it generated; a large case holds hundreds of thousands of them. One
// vector of short strings (most fit the string's own storage) costs one allocation where a tree
// costs one per uid, and frees as cheaply. Lookups are binary searches; a single `insert` shifts
// the tail, so many texts are added at once with `insert_sorted` or the range constructor.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::tx {

class UidSet {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  UidSet() = default;
  UidSet(std::initializer_list<std::string> uids) : UidSet(uids.begin(), uids.end()) {}

  // The texts of any range, sorted and with duplicates dropped.
  template <class Iterator>
  UidSet(Iterator first, Iterator last) : uids_(first, last) {
    std::sort(uids_.begin(), uids_.end());
    uids_.erase(std::unique(uids_.begin(), uids_.end()), uids_.end());
  }

  [[nodiscard]] std::size_t size() const noexcept { return uids_.size(); }
  [[nodiscard]] bool empty() const noexcept { return uids_.empty(); }
  [[nodiscard]] const_iterator begin() const noexcept { return uids_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return uids_.end(); }

  [[nodiscard]] bool contains(std::string_view uid) const {
    const auto at = lower_bound(uid);
    return at != uids_.end() && std::string_view{*at} == uid;
  }
  [[nodiscard]] std::size_t count(std::string_view uid) const { return contains(uid) ? 1 : 0; }
  [[nodiscard]] const_iterator find(std::string_view uid) const {
    const auto at = lower_bound(uid);
    return at != uids_.end() && std::string_view{*at} == uid ? at : uids_.end();
  }

  // Adds one text; true when it was not there yet.
  bool insert(std::string_view uid) {
    const auto at = lower_bound(uid);
    if (at != uids_.end() && std::string_view{*at} == uid) return false;
    uids_.insert(at, std::string{uid});
    return true;
  }

  // Adds texts given in ascending byte order (duplicates allowed): one merge with what is held.
  template <class Range>
  void insert_sorted(const Range& ascending) {
    const std::size_t held = uids_.size();
    uids_.reserve(held + static_cast<std::size_t>(std::distance(std::begin(ascending), std::end(ascending))));
    for (const auto& uid : ascending) {
      if (uids_.size() > held && std::string_view{uids_.back()} == std::string_view{uid}) continue;
      uids_.emplace_back(uid);
    }
    if (held == 0) return;
    std::inplace_merge(uids_.begin(), uids_.begin() + static_cast<std::ptrdiff_t>(held), uids_.end());
    uids_.erase(std::unique(uids_.begin(), uids_.end()), uids_.end());
  }

  void clear() noexcept { uids_.clear(); }

  friend bool operator==(const UidSet& a, const UidSet& b) = default;

 private:
  [[nodiscard]] const_iterator lower_bound(std::string_view uid) const {
    return std::lower_bound(uids_.begin(), uids_.end(), uid,
                            [](const std::string& held, std::string_view wanted) { return std::string_view{held} < wanted; });
  }

  std::vector<std::string> uids_;
};

}  // namespace kelvane::tx
