// A set of uids kept as one sorted run of texts: ascending byte order, no duplicates.
//
// A network records every uid it generated; a large case holds millions of them. The texts stand
// back to back in one buffer with the end of each in a second array, about ten bytes a uid where
// a string object alone takes thirty-two, and the whole set is two allocations, freed as cheaply.
// Lookups are binary searches; a single `insert` shifts the tail, so many texts are added at once
// with `insert_sorted` or the range constructor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvane::tx {

class UidSet {
 public:
  // Walks the texts in ascending order; gives each as a view into the set.
  class const_iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;

    const_iterator() noexcept = default;
    std::string_view operator*() const noexcept { return set_->at(index_); }
    std::string_view operator[](difference_type n) const noexcept {
      return set_->at(static_cast<std::size_t>(static_cast<difference_type>(index_) + n));
    }
    const_iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    const_iterator& operator--() noexcept {
      --index_;
      return *this;
    }
    const_iterator operator--(int) noexcept {
      const_iterator before = *this;
      --index_;
      return before;
    }
    const_iterator& operator+=(difference_type n) noexcept {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) noexcept { return *this += -n; }
    friend const_iterator operator+(const_iterator at, difference_type n) noexcept { return at += n; }
    friend const_iterator operator+(difference_type n, const_iterator at) noexcept { return at += n; }
    friend const_iterator operator-(const_iterator at, difference_type n) noexcept { return at -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.index_ == b.index_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept { return a.index_ <=> b.index_; }

   private:
    friend class UidSet;
    const_iterator(const UidSet* set, std::size_t index) noexcept : set_(set), index_(index) {}
    const UidSet* set_ = nullptr;
    std::size_t index_ = 0;
  };
  using value_type = std::string_view;
  using iterator = const_iterator;

  UidSet() = default;
  UidSet(std::initializer_list<std::string> uids) : UidSet(uids.begin(), uids.end()) {}

  // The texts of any range, sorted and with duplicates dropped.
  template <class Iterator>
  UidSet(Iterator first, Iterator last) {
    if constexpr (std::is_reference_v<decltype(*first)>) {
      std::vector<std::string_view> texts;
      for (; first != last; ++first) texts.emplace_back(std::string_view{*first});
      adopt(texts);
    } else {
      std::vector<std::string> held(first, last);
      std::vector<std::string_view> texts(held.begin(), held.end());
      adopt(texts);
    }
  }

  // The set of the texts standing back to back in `bytes`, the end of each in `ends`, which must
  // already be in strictly ascending byte order (a sorted run without repeats): adopted as given.
  static UidSet from_ascending(std::string bytes, std::vector<std::uint64_t> ends) noexcept {
    UidSet set;
    set.bytes_ = std::move(bytes);
    set.ends_ = std::move(ends);
    return set;
  }

  [[nodiscard]] std::size_t size() const noexcept { return ends_.size(); }
  [[nodiscard]] bool empty() const noexcept { return ends_.empty(); }
  [[nodiscard]] const_iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] const_iterator end() const noexcept { return {this, ends_.size()}; }

  [[nodiscard]] bool contains(std::string_view uid) const {
    const std::size_t at = lower_bound(uid);
    return at < size() && this->at(at) == uid;
  }
  [[nodiscard]] std::size_t count(std::string_view uid) const { return contains(uid) ? 1 : 0; }
  [[nodiscard]] const_iterator find(std::string_view uid) const {
    const std::size_t at = lower_bound(uid);
    return at < size() && this->at(at) == uid ? const_iterator{this, at} : end();
  }

  // Adds one text; true when it was not there yet.
  bool insert(std::string_view uid) {
    const std::size_t at = lower_bound(uid);
    if (at < size() && this->at(at) == uid) return false;
    const std::uint64_t start = at == 0 ? 0 : ends_[at - 1];
    bytes_.insert(static_cast<std::size_t>(start), uid);
    ends_.insert(ends_.begin() + static_cast<std::ptrdiff_t>(at), start + uid.size());
    for (std::size_t i = at + 1; i < ends_.size(); ++i) ends_[i] += uid.size();
    return true;
  }

  // Adds texts given in ascending byte order (duplicates allowed): one merge with what is held.
  template <class Range>
  void insert_sorted(const Range& ascending) {
    if (empty()) {
      if constexpr (std::ranges::sized_range<const Range>) ends_.reserve(std::ranges::size(ascending));
      for (auto&& uid : ascending) append_if_new(uid);
      return;
    }
    UidSet merged;
    merged.bytes_.reserve(bytes_.size());
    merged.ends_.reserve(ends_.size());
    std::size_t held = 0;
    for (auto&& given : ascending) {
      const std::string_view uid{given};
      while (held < size() && at(held) < uid) merged.append_if_new(at(held++));
      merged.append_if_new(uid);
    }
    while (held < size()) merged.append_if_new(at(held++));
    *this = std::move(merged);
  }

  // Room for `count` more texts of `bytes` bytes in all, so that adding them reallocates nothing.
  void reserve(std::size_t count, std::size_t bytes) {
    ends_.reserve(ends_.size() + count);
    bytes_.reserve(bytes_.size() + bytes);
  }

  void clear() noexcept {
    bytes_.clear();
    ends_.clear();
  }

  friend bool operator==(const UidSet& a, const UidSet& b) = default;

 private:
  std::string_view at(std::size_t index) const noexcept {
    const std::uint64_t start = index == 0 ? 0 : ends_[index - 1];
    return std::string_view{bytes_}.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(ends_[index] - start));
  }

  [[nodiscard]] std::size_t lower_bound(std::string_view uid) const {
    std::size_t low = 0;
    std::size_t high = size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (at(middle) < uid) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

  // Appends a text not below the last one held; an equal text is dropped.
  void append_if_new(std::string_view uid) {
    if (!empty() && at(size() - 1) == uid) return;
    bytes_.append(uid);
    ends_.push_back(bytes_.size());
  }

  void adopt(std::vector<std::string_view>& texts) {
    std::sort(texts.begin(), texts.end());
    std::size_t bytes = 0;
    for (std::string_view text : texts) bytes += text.size();
    bytes_.reserve(bytes);
    ends_.reserve(texts.size());
    for (std::string_view text : texts) append_if_new(text);
  }

  std::string bytes_;                // the texts back to back, in ascending order
  std::vector<std::uint64_t> ends_;  // the end of each text in `bytes_`
};

}  // namespace kelvane::tx
