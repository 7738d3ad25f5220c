// Value trees laid out by their caller: for large values of a known regular shape (one object per
// record, the same few members each), where the general builder's per-value bookkeeping, member
// sorting and growing storage would dominate.
//
// The caller pushes nodes in index order. A container node names its first child's index and its
// child count; the children of one container sit side by side (an object's as name, value, name,
// value ...). Texts are appended to the tree's arena once and may back any number of string nodes,
// so a member name repeated in every record costs its bytes once. The tree that results reads and
// compares exactly as the same value built by `TreeBuilder` in sorted order.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/json/value.h"

namespace kelvane::core::json {

class TreeAssembler {
 public:
  using Node = ValueTree::Node;

  // A text held in the tree's arena.
  struct Text {
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  // Room for `nodes` nodes below the root and `arena_bytes` bytes of text; more is allowed.
  TreeAssembler(size_t nodes, size_t arena_bytes) {
    tree_.nodes_.reserve(nodes);
    tree_.arena_.reserve(arena_bytes);
  }

  // The same over the storage of a spent tree, its values dropped and its room kept: for a caller
  // that lays out one tree after another.
  TreeAssembler(ValueTree&& spent, size_t nodes, size_t arena_bytes) : tree_(std::move(spent)) {
    tree_.nodes_.clear();
    tree_.arena_.clear();
    tree_.nodes_.reserve(nodes);
    tree_.arena_.reserve(arena_bytes);
  }
  // The bytes of room a tree's storage holds.
  static size_t storage_bytes(const ValueTree& tree) noexcept {
    return tree.nodes_.capacity() * sizeof(Node) + tree.arena_.capacity();
  }

  // Room for `nodes` nodes and `arena_bytes` bytes of text in all.
  void reserve(size_t nodes, size_t arena_bytes) {
    tree_.nodes_.reserve(nodes);
    tree_.arena_.reserve(arena_bytes);
  }

  Text text(std::string_view bytes) {
    const Text held{tree_.arena_.size(), bytes.size()};
    tree_.arena_.append(bytes.data(), bytes.data() + bytes.size());
    return held;
  }

  // The index the next pushed node takes.
  size_t next_index() const noexcept { return tree_.nodes_.size(); }
  [[gnu::always_inline]] void push(const Node& node) { tree_.nodes_.push_back(node); }
  // Replaces the node at `index`, pushed before (a container's, once its children are known).
  void set(size_t index, const Node& node) noexcept { tree_.nodes_.set(index, node); }
  // An object member: its name, then its value.
  void push_member(Text name, const Node& value) {
    push(string_node(name));
    push(value);
  }

  static Node null_node() noexcept { return Node{0, internal::header(internal::Tag::null, 0)}; }
  static Node bool_node(bool value) noexcept {
    return Node{0, internal::header(value ? internal::Tag::true_value : internal::Tag::false_value, 0)};
  }
  // A finite number as a float; a NaN or an infinity as null (the writer's plain float value).
  static Node plain_float_node(double value) noexcept {
    if (!std::isfinite(value)) return null_node();
    return Node{std::bit_cast<uint64_t>(value), internal::header(internal::Tag::f64, 0)};
  }
  // A number of its own kind (a negative integer as i64, as a builder holds it).
  static Node number_node(Number number) noexcept {
    switch (number.kind) {
      case NumberKind::u64: return Node{number.u64, internal::header(internal::Tag::u64, 0)};
      case NumberKind::i64:
        if (number.i64 >= 0) return Node{static_cast<uint64_t>(number.i64), internal::header(internal::Tag::u64, 0)};
        return Node{static_cast<uint64_t>(number.i64), internal::header(internal::Tag::i64, 0)};
      case NumberKind::f64: break;
    }
    return Node{std::bit_cast<uint64_t>(number.f64), internal::header(internal::Tag::f64, 0)};
  }
  static Node string_node(Text text) noexcept {
    return Node{text.offset, internal::header(internal::Tag::string, text.length)};
  }
  static Node array_node(size_t first, size_t count) noexcept {
    return Node{first, internal::header(internal::Tag::array, count)};
  }
  // Precondition: the members, from `first` on, have byte-wise ascending unique names.
  static Node sorted_object_node(size_t first, size_t count) noexcept {
    return Node{first, internal::header(internal::Tag::object, count) | internal::k_sorted_flag};
  }

  // The tree with `root` as its value; the assembler is spent.
  ValueTree finish(const Node& root) && {
    tree_.root_ = root;
    return std::move(tree_);
  }

 private:
  ValueTree tree_;
};

}  // namespace kelvane::core::json
