// Copy-on-write holders for the network's element lists: copies of a network share unchanged lists,
// and a copy that changes a few elements of a list shares the rest of it.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace kelvane::tx {

// A value held behind a shared reference count. Copies share the value; the first write through a
// copy that is not the only owner makes that copy's own private value first. Reads never copy.
// Not safe for concurrent writers: the library runs on one thread.
template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(T value) : held_(std::make_shared<T>(std::move(value))) {}

  // The value (an empty value when none was ever set).
  [[nodiscard]] const T& get() const {
    return held_ ? *held_ : empty_value();
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  // The value for writing: copied first when another holder shares it.
  [[nodiscard]] T& edit() {
    if (!held_) {
      held_ = std::make_shared<T>();
    } else if (held_.use_count() > 1) {
      held_ = std::make_shared<T>(*held_);
    }
    return *held_;
  }

  void set(T value) { held_ = std::make_shared<T>(std::move(value)); }

  // The value for writing where it is stored when `holders` holders keep its owner alive (the
  // values of one network kept in one block, when only that network's holders hold the block:
  // nothing else can see the change); otherwise as `edit()`.
  [[nodiscard]] T& edit_among(long holders) {
    if (held_ && held_.use_count() == holders) return *held_;
    return edit();
  }

  // Whether this holder's stored value and `owner` have one owner (a block of several values).
  template <class P>
  [[nodiscard]] bool stored_under(const std::shared_ptr<P>& owner) const noexcept {
    return held_ && !held_.owner_before(owner) && !owner.owner_before(held_);
  }
  // Whether both holders' stored values have one owner.
  template <class Holder>
  [[nodiscard]] bool stored_with(const Holder& other) const noexcept {
    return held_ && other.stored_under(held_);
  }

  // A holder of `storage`, which may share its owner with other holders (a pointer into a block
  // of several values): a write copies the value first while that owner is held elsewhere too.
  [[nodiscard]] static SharedValue adopting(std::shared_ptr<T> storage) {
    SharedValue value;
    value.held_ = std::move(storage);
    return value;
  }

  // True when both holders share one stored value (also when both hold none).
  [[nodiscard]] bool shares_with(const SharedValue& other) const { return held_ == other.held_; }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.held_ == b.held_ || a.get() == b.get();
  }

 private:
  static const T& empty_value() {
    // Never destroyed: a read may still be running while the process exits.
    static const T& empty = *new T{};
    return empty;
  }

  std::shared_ptr<T> held_;
};

// A list of records held copy-on-write, with vector-like reads.
//
// A list is normally one shared vector. `edit()` hands out the whole vector for writing (copied
// first while another holder shares it). `edit_at(i)` changes one element: on a shared list it
// copies only the chunk of `chunk_size` records around the element and keeps referring to the
// shared vector for the rest, so many copies that each change a few elements (snapshots over one
// network) cost the changed chunks, not the list. Such a list is held as pieces (ranges of shared
// or private vectors); reads and iteration walk the pieces. `get()` on a list held as pieces builds
// its whole vector once and keeps it with the pieces: readers of many such lists iterate instead.
template <class T>
class SharedList {
  struct Piece {
    std::shared_ptr<std::vector<T>> storage;
    std::size_t offset = 0;  // first element in `storage`
    std::size_t start = 0;   // position of that element in the list
    std::size_t length = 0;
  };
  struct Pieces {
    std::vector<Piece> pieces;  // in list order, none empty
    std::size_t size = 0;
    mutable std::shared_ptr<const std::vector<T>> whole;  // built by `get()`
  };

 public:
  using value_type = T;
  static constexpr std::size_t chunk_size = 32;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;

    reference operator*() const { return *current_; }
    pointer operator->() const { return current_; }
    reference operator[](difference_type n) const { return *(*this + n); }

    const_iterator& operator++() {
      ++index_;
      if (++current_ == stop_ && pieces_ != nullptr) enter(piece_ + 1);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--() { return *this -= 1; }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --*this;
      return before;
    }
    const_iterator& operator+=(difference_type n) {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      if (pieces_ == nullptr) {
        current_ += n;
      } else {
        seek(index_);
      }
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
    friend std::strong_ordering operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.index_ <=> b.index_;
    }

   private:
    friend class SharedList;

    // Over one vector.
    const_iterator(const T* data, std::size_t size, std::size_t index)
        : current_(data + index), stop_(data + size), index_(index) {}
    // Over pieces.
    const_iterator(const Pieces* pieces, std::size_t index) : pieces_(pieces) { seek(index); }

    void seek(std::size_t index) {
      index_ = index;
      if (index >= pieces_->size) {
        piece_ = pieces_->pieces.size();
        current_ = stop_ = nullptr;
        return;
      }
      const std::size_t at = piece_of(*pieces_, index);
      enter(at);
      current_ += index - pieces_->pieces[at].start;
    }
    void enter(std::size_t piece) {
      if (piece >= pieces_->pieces.size()) return;
      piece_ = piece;
      const Piece& p = pieces_->pieces[piece];
      current_ = p.storage->data() + p.offset;
      stop_ = current_ + p.length;
    }

    const Pieces* pieces_ = nullptr;
    const T* current_ = nullptr;
    const T* stop_ = nullptr;
    std::size_t index_ = 0;
    std::size_t piece_ = 0;
  };

  SharedList() = default;
  explicit SharedList(std::vector<T> items) : whole_(std::make_shared<std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  [[nodiscard]] std::size_t size() const {
    if (whole_) return whole_->size();
    return pieces_ ? pieces_->size : 0;
  }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const T& operator[](std::size_t index) const {
    if (whole_) return (*whole_)[index];
    const Piece& piece = pieces_->pieces[piece_of(*pieces_, index)];
    return (*piece.storage)[piece.offset + index - piece.start];
  }
  [[nodiscard]] const_iterator begin() const {
    if (pieces_) return const_iterator(pieces_.get(), 0);
    return whole_ ? const_iterator(whole_->data(), whole_->size(), 0) : const_iterator();
  }
  [[nodiscard]] const_iterator end() const {
    if (pieces_) return const_iterator(pieces_.get(), pieces_->size);
    return whole_ ? const_iterator(whole_->data(), whole_->size(), whole_->size()) : const_iterator();
  }

  // The whole list as one vector (an empty one when none was ever set).
  [[nodiscard]] const std::vector<T>& get() const {
    if (whole_) return *whole_;
    if (!pieces_) return empty_list();
    if (!pieces_->whole) pieces_->whole = std::make_shared<const std::vector<T>>(begin(), end());
    return *pieces_->whole;
  }
  const std::vector<T>& operator*() const { return get(); }
  const std::vector<T>* operator->() const { return &get(); }

  // The whole list for writing: one private vector, copied first while another holder shares it.
  [[nodiscard]] std::vector<T>& edit() {
    if (pieces_) {
      whole_ = std::make_shared<std::vector<T>>(begin(), end());
      pieces_.reset();
    } else if (!whole_) {
      whole_ = std::make_shared<std::vector<T>>();
    } else if (whole_.use_count() > 1) {
      whole_ = std::make_shared<std::vector<T>>(*whole_);
    }
    return *whole_;
  }

  // One element for writing (`index` < size()). The list's other elements stay shared with the
  // holders that shared them.
  [[nodiscard]] T& edit_at(std::size_t index) {
    if (whole_) {
      if (whole_.use_count() == 1) return (*whole_)[index];
      hold_as_pieces();
    } else if (pieces_.use_count() > 1) {
      auto own = std::make_shared<Pieces>();
      own->pieces = pieces_->pieces;
      own->size = pieces_->size;
      pieces_ = std::move(own);
    } else {
      pieces_->whole.reset();
    }
    std::vector<Piece>& pieces = pieces_->pieces;
    std::size_t at = piece_of(*pieces_, index);
    if (pieces[at].storage.use_count() > 1) {
      // Scattered changes over a large part of the list: one private vector is cheaper.
      if (pieces.size() + 2 > 8 + pieces_->size / (2 * chunk_size)) return edit()[index];
      at = make_private(at, index);
    }
    const Piece& piece = pieces[at];
    return (*piece.storage)[piece.offset + index - piece.start];
  }

  // As `edit()` and `edit_at(index)`, but in place while `holders` holders keep the stored
  // vector's owner alive (the lists of one network kept in one block, when only that network's
  // holders hold the block: nothing else can see the change).
  [[nodiscard]] std::vector<T>& edit_among(long holders) {
    if (whole_ && whole_.use_count() == holders) return *whole_;
    return edit();
  }
  [[nodiscard]] T& edit_at_among(std::size_t index, long holders) {
    if (whole_ && whole_.use_count() == holders) return (*whole_)[index];
    return edit_at(index);
  }

  // Whether this list's stored vector and `owner` have one owner (a block of several values).
  template <class P>
  [[nodiscard]] bool stored_under(const std::shared_ptr<P>& owner) const noexcept {
    return whole_ && !whole_.owner_before(owner) && !owner.owner_before(whole_);
  }
  // Whether both holders' stored values have one owner.
  template <class Holder>
  [[nodiscard]] bool stored_with(const Holder& other) const noexcept {
    return whole_ && other.stored_under(whole_);
  }

  void set(std::vector<T> items) {
    whole_ = std::make_shared<std::vector<T>>(std::move(items));
    pieces_.reset();
  }
  void push_back(T item) { edit().push_back(std::move(item)); }

  // A list held in `storage`, which may share its owner with other holders (a pointer into a block
  // of several lists): a write copies the list first while that owner is held elsewhere too.
  [[nodiscard]] static SharedList adopting(std::shared_ptr<std::vector<T>> storage) {
    SharedList list;
    list.whole_ = std::move(storage);
    return list;
  }

  // True when both holders share one stored list (also when both hold none).
  [[nodiscard]] bool shares_with(const SharedList& other) const {
    return whole_ == other.whole_ && pieces_ == other.pieces_;
  }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    if (a.shares_with(b)) return true;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static const std::vector<T>& empty_list() {
    // Never destroyed: a read may still be running while the process exits.
    static const std::vector<T>& empty = *new std::vector<T>;
    return empty;
  }

  // The piece that holds list position `index` (< size).
  static std::size_t piece_of(const Pieces& pieces, std::size_t index) {
    const auto after = std::upper_bound(pieces.pieces.begin(), pieces.pieces.end(), index,
                                        [](std::size_t i, const Piece& p) { return i < p.start; });
    return static_cast<std::size_t>(after - pieces.pieces.begin()) - 1;
  }

  // The shared vector becomes one piece referring to it.
  void hold_as_pieces() {
    auto pieces = std::make_shared<Pieces>();
    pieces->size = whole_->size();
    pieces->pieces.push_back(Piece{std::move(whole_), 0, 0, pieces->size});
    whole_.reset();
    pieces_ = std::move(pieces);
  }

  // Replaces the shared piece `at` by up to three: the chunk around `index` in a private copy, the
  // rest still referring to the shared storage. Returns the private piece's position.
  std::size_t make_private(std::size_t at, std::size_t index) {
    std::vector<Piece>& pieces = pieces_->pieces;
    const Piece shared = pieces[at];
    const std::size_t first = std::max(shared.start, index / chunk_size * chunk_size);
    const std::size_t last = std::min(shared.start + shared.length, index / chunk_size * chunk_size + chunk_size);
    const auto from = shared.storage->begin() + static_cast<std::ptrdiff_t>(shared.offset + first - shared.start);
    Piece own{std::make_shared<std::vector<T>>(from, from + static_cast<std::ptrdiff_t>(last - first)), 0, first,
              last - first};
    std::vector<Piece> replacement;
    if (first > shared.start) replacement.push_back(Piece{shared.storage, shared.offset, shared.start, first - shared.start});
    const std::size_t position = at + replacement.size();
    replacement.push_back(std::move(own));
    if (last < shared.start + shared.length) {
      replacement.push_back(
          Piece{shared.storage, shared.offset + last - shared.start, last, shared.start + shared.length - last});
    }
    pieces[at] = std::move(replacement.front());
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::make_move_iterator(replacement.begin() + 1),
                  std::make_move_iterator(replacement.end()));
    return position;
  }

  std::shared_ptr<std::vector<T>> whole_;
  std::shared_ptr<Pieces> pieces_;  // set instead of `whole_` once a shared list changed single elements
};

}  // namespace kelvane::tx
