// Held JSON values: an immutable value tree in flat storage, read-only handles into it, pointer lookup.
//
// A `ValueTree` owns its nodes in one vector and its string bytes in one arena, so building one
// costs a few large allocations, not one per value; copying a tree copies both. The root node is
// held in the tree itself: a tree of a scalar other than a string, or of an empty array or object,
// allocates nothing. Numbers keep their
// kind (u64 for non-negative integers, i64 for negative ones, f64 otherwise). Objects are held in one
// of two orders: the document order with repeated members kept (values read from a document, for
// the buffered twins of the text readers), or byte-wise ascending names with the last repeated
// member winning (free values such as `extras`, and trees built for output).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/source/huge_pages.h"

namespace kelvane::core::json {

enum class ValueKind : uint8_t { null, boolean, number, string, array, object };
enum class NumberKind : uint8_t { u64, i64, f64 };

// A JSON number with its kind.
struct Number {
  NumberKind kind = NumberKind::u64;
  union {
    uint64_t u64;
    int64_t i64;
    double f64;
  };
  constexpr Number() noexcept : u64(0) {}
  static constexpr Number from_u64(uint64_t v) noexcept { Number n; n.kind = NumberKind::u64; n.u64 = v; return n; }
  static constexpr Number from_i64(int64_t v) noexcept { Number n; n.kind = NumberKind::i64; n.i64 = v; return n; }
  static constexpr Number from_f64(double v) noexcept { Number n; n.kind = NumberKind::f64; n.f64 = v; return n; }
  // The nearest double (integers round to nearest, ties to even).
  double as_double() const noexcept {
    return kind == NumberKind::u64 ? static_cast<double>(u64) : kind == NumberKind::i64 ? static_cast<double>(i64) : f64;
  }
};

enum class ObjectOrder : uint8_t {
  document,  // members in document order, repeated names kept
  sorted,    // byte-wise ascending names, the last of repeated names kept
};

class ValueTree;

// Node encoding of value trees (for the tree, its builder and the inline accessors below).
namespace internal {
enum class Tag : uint8_t { null, false_value, true_value, u64, i64, f64, string, array, object };
inline constexpr uint64_t k_tag_mask = 0x0F;
inline constexpr uint64_t k_sorted_flag = 0x10;  // object members by ascending unique name
inline constexpr int k_length_shift = 8;
constexpr uint64_t header(Tag tag, uint64_t length) noexcept {
  return (length << k_length_shift) | static_cast<uint64_t>(tag);
}

// Storage of trivially copyable elements in one block that grows and shrinks with realloc: a large
// block is then moved by the allocator (remapped) rather than copied element by element, so a
// tree of millions of nodes is built without copying what it already holds at every doubling. A
// large block is given the huge page hint: a tree of a large document is written once, page after
// fresh page, and faulting its pages in 4 KiB at a time would cost more than reading the document.
template <class T>
class TrivialArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  TrivialArray() noexcept = default;
  TrivialArray(const TrivialArray& other) { append(other.data_, other.data_ + other.size_); }
  TrivialArray(TrivialArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TrivialArray& operator=(const TrivialArray& other) {
    if (this != &other) {
      TrivialArray copy(other);
      swap(copy);
    }
    return *this;
  }
  TrivialArray& operator=(TrivialArray&& other) noexcept {
    TrivialArray moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~TrivialArray() { std::free(data_); }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_t capacity() const noexcept { return capacity_; }
  const T& back() const noexcept { return data_[size_ - 1]; }
  // Keeps the first `count` elements (precondition: count <= size()).
  void truncate(size_t count) noexcept { size_ = count; }
  void clear() noexcept { size_ = 0; }
  const T* data() const noexcept { return data_; }
  const T& operator[](size_t index) const noexcept { return data_[index]; }
  void set(size_t index, const T& value) noexcept { data_[index] = value; }

  // Room for `count` elements in all.
  void reserve(size_t count) {
    if (count > capacity_) grow(count);
  }

  [[gnu::always_inline]] void push_back(const T& value) {
    if (size_ == capacity_) [[unlikely]] grow(size_ + 1);
    data_[size_++] = value;
  }
  void append(const T* first, const T* last) {
    const size_t count = static_cast<size_t>(last - first);
    if (count == 0) return;
    if (capacity_ - size_ < count) grow(size_ + count);
    std::memcpy(data_ + size_, first, count * sizeof(T));
    size_ += count;
  }
  void shrink_to_fit() {
    if (size_ == capacity_) return;
    if (size_ == 0) {
      std::free(std::exchange(data_, nullptr));
      capacity_ = 0;
      return;
    }
    if (void* smaller = std::realloc(data_, size_ * sizeof(T))) {
      data_ = static_cast<T*>(smaller);
      capacity_ = size_;
    }
  }

 private:
  void swap(TrivialArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  [[gnu::noinline]] void grow(size_t needed) {
    if (needed > std::numeric_limits<size_t>::max() / sizeof(T) / 2) throw std::bad_alloc();
    const size_t capacity = std::max<size_t>({needed, capacity_ * 2, 16});
    // An emptied block has nothing to keep: a fresh one spares realloc copying its old bytes.
    if (size_ == 0) {
      std::free(std::exchange(data_, nullptr));
      capacity_ = 0;
    }
    T* const larger = static_cast<T*>(std::realloc(data_, capacity * sizeof(T)));
    if (larger == nullptr) throw std::bad_alloc();
    advise_huge_pages_for_allocation(larger);
    data_ = larger;
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
}  // namespace internal

// A read-only handle to one value of a tree. Valid while the tree lives and is not reassigned.
class Value {
 public:
  Value() noexcept = default;

  ValueKind kind() const noexcept;
  bool is_null() const noexcept { return kind() == ValueKind::null; }
  bool is_bool() const noexcept { return kind() == ValueKind::boolean; }
  bool is_number() const noexcept { return kind() == ValueKind::number; }
  bool is_string() const noexcept { return kind() == ValueKind::string; }
  bool is_array() const noexcept { return kind() == ValueKind::array; }
  bool is_object() const noexcept { return kind() == ValueKind::object; }

  // Preconditions: the matching kind.
  bool as_bool() const noexcept;
  Number as_number() const noexcept;
  std::string_view as_string() const noexcept;

  // Arrays: element count; objects: member count; other kinds: 0.
  size_t size() const noexcept;
  // Array element `index` (precondition: is_array(), index < size()).
  Value element(size_t index) const noexcept;
  // Object member `index` in the object's order (precondition: is_object(), index < size()).
  std::string_view member_name(size_t index) const noexcept;
  Value member_value(size_t index) const noexcept;
  // Whether the object keeps byte-wise ascending unique names.
  bool is_sorted_object() const noexcept;
  // The member of that name (the first one in document order), or nothing (also for non-objects).
  std::optional<Value> find(std::string_view name) const noexcept;

  // RFC 6901: "" is this value; otherwise "/" and tokens split at "/", each with "~1" read as "/"
  // and then "~0" as "~"; an object step takes the member of that name, an array step a token of
  // decimal digits (no sign, no leading zero, "0" allowed) below the length. Anything else,
  // including "-" and a malformed pointer, finds nothing.
  std::optional<Value> at_pointer(std::string_view pointer) const;

 private:
  friend class ValueTree;
  Value(const ValueTree* tree, size_t index) noexcept : tree_(tree), index_(index) {}
  const ValueTree* tree_ = nullptr;
  size_t index_ = 0;
};

// Whether `pointer` is an RFC 6901 pointer: empty, or "/" followed by tokens in which every "~" is
// followed by "0" or "1".
bool is_json_pointer(std::string_view pointer) noexcept;

class ValueTree {
 public:
  // A tree holding a single null.
  ValueTree();
  ValueTree(const ValueTree&) = default;
  ValueTree& operator=(const ValueTree&) = default;
  ValueTree(ValueTree&&) noexcept = default;
  ValueTree& operator=(ValueTree&&) noexcept = default;

  Value root() const noexcept { return Value{this, k_root}; }

  // A tree holding an empty array, or an empty object (flagged sorted when built in that order),
  // as a builder makes it. Precondition: `kind` is array or object.
  static ValueTree empty_container(ValueKind kind, ObjectOrder order) noexcept;

  // Node storage; used by the builder and the handles.
  struct Node {
    uint64_t payload;  // number bits, string offset in the arena, or first child node index
    uint64_t header;   // kind and flags in the low 8 bits, length or child count above
  };
  // The index by which handles name the root node.
  static constexpr size_t k_root = static_cast<size_t>(-1);
  const Node& node(size_t index) const noexcept { return index == k_root ? root_ : nodes_[index]; }

 private:
  friend class Value;
  friend class TreeBuilder;
  friend class TreeAssembler;
  internal::TrivialArray<Node> nodes_;  // every node below the root, children of one container side by side
  internal::TrivialArray<char> arena_;  // the bytes of every string, one after another
  Node root_;
};

// Structural equality: same kinds, numbers of the same kind and bits (NaN equal to itself), same
// strings, arrays element by element, objects member by member in their held order.
bool operator==(const Value& a, const Value& b) noexcept;
inline bool operator==(const ValueTree& a, const ValueTree& b) noexcept { return a.root() == b.root(); }

// ---- Inline accessors ----

namespace internal {
inline Tag tag_of(const ValueTree::Node& node) noexcept { return static_cast<Tag>(node.header & k_tag_mask); }
inline uint64_t length_of(const ValueTree::Node& node) noexcept { return node.header >> k_length_shift; }
}  // namespace internal

inline ValueKind Value::kind() const noexcept {
  if (tree_ == nullptr) return ValueKind::null;
  static constexpr ValueKind k_kinds[] = {ValueKind::null,   ValueKind::boolean, ValueKind::boolean,
                                          ValueKind::number, ValueKind::number,  ValueKind::number,
                                          ValueKind::string, ValueKind::array,   ValueKind::object};
  return k_kinds[static_cast<size_t>(internal::tag_of(tree_->node(index_)))];
}

inline bool Value::as_bool() const noexcept {
  return internal::tag_of(tree_->node(index_)) == internal::Tag::true_value;
}

[[gnu::always_inline]] inline Number Value::as_number() const noexcept {
  const ValueTree::Node& node = tree_->node(index_);
  switch (internal::tag_of(node)) {
    case internal::Tag::u64: return Number::from_u64(node.payload);
    case internal::Tag::i64: return Number::from_i64(static_cast<int64_t>(node.payload));
    case internal::Tag::f64: {
      Number out;
      out.kind = NumberKind::f64;
      out.u64 = node.payload;  // the double's bits
      return out;
    }
    default: return Number{};
  }
}

inline std::string_view Value::as_string() const noexcept {
  const ValueTree::Node& node = tree_->node(index_);
  return std::string_view(tree_->arena_.data() + node.payload, internal::length_of(node));
}

inline size_t Value::size() const noexcept {
  if (tree_ == nullptr) return 0;
  const ValueTree::Node& node = tree_->node(index_);
  const internal::Tag tag = internal::tag_of(node);
  return (tag == internal::Tag::array || tag == internal::Tag::object) ? internal::length_of(node) : 0;
}

inline Value Value::element(size_t index) const noexcept { return Value{tree_, tree_->node(index_).payload + index}; }

inline std::string_view Value::member_name(size_t index) const noexcept {
  return Value{tree_, tree_->node(index_).payload + 2 * index}.as_string();
}

inline Value Value::member_value(size_t index) const noexcept {
  return Value{tree_, tree_->node(index_).payload + 2 * index + 1};
}

inline bool Value::is_sorted_object() const noexcept {
  return tree_ != nullptr && (tree_->node(index_).header & internal::k_sorted_flag) != 0;
}

}  // namespace kelvane::core::json
