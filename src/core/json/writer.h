// JSON output: one abstract writer, written against once, with text and value-tree implementations.
//
// `TextWriter` writes indented text (two-space unit, line feeds, ": " after names, "[]" and "{}"
// for empty containers, no trailing newline) or compact text (no white space). `TreeBuilder`
// builds a `ValueTree` (objects by byte-wise ascending name, the last repeated name winning, unless
// built in document order). Calls must form one well-nested value: inside an object every value
// is preceded by `key`. None of the writers can fail.
//
//   void write_bus(Writer& w, const Bus& bus) {
//     w.begin_object();
//     w.key("id"); w.u64_value(bus.id);
//     w.key("vm"); w.float_value(bus.vm);
//     w.end_object();
//   }
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/float_text.h"
#include "core/json/value.h"

namespace kelvane::core::json {

class Writer {
 public:
  virtual ~Writer() = default;

  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  // `count_hint` may size storage; it need not be exact.
  virtual void begin_array(size_t count_hint = 0) = 0;
  virtual void end_array() = 0;
  // The name of the next object member.
  virtual void key(std::string_view name) = 0;

  virtual void null_value() = 0;
  virtual void bool_value(bool value) = 0;
  virtual void u64_value(uint64_t value) = 0;
  // A non-negative value is held as an unsigned integer in a tree.
  virtual void i64_value(int64_t value) = 0;
  // A stored float: a finite value as a number (text: the stored float text), NaN and the
  // infinities as the strings "NaN", "Infinity", "-Infinity".
  virtual void float_value(double value) = 0;
  // A plain float: as float_value in text; in a tree a non-finite value becomes null.
  virtual void plain_float_value(double value) = 0;
  virtual void string_value(std::string_view value) = 0;

  // A held value of any depth, walked without recursion (a tree's floats as stored floats).
  void value(Value value);
  // Convenience: a stored float list as an array.
  void float_list(const double* values, size_t count);
};

enum class Layout : uint8_t { indented, compact };

class TextWriter final : public Writer {
 public:
  // Appends to an internal buffer, first reserving `initial_capacity` bytes.
  explicit TextWriter(Layout layout, size_t initial_capacity = 128);

  void begin_object() override;
  void end_object() override;
  void begin_array(size_t count_hint = 0) override;
  void end_array() override;
  void key(std::string_view name) override;
  void null_value() override;
  void bool_value(bool value) override;
  void u64_value(uint64_t value) override;
  void i64_value(int64_t value) override;
  void float_value(double value) override;
  void plain_float_value(double value) override;
  void string_value(std::string_view value) override;
  // A finite value as a number in the given float style; a NaN or an infinity as null.
  void styled_float_value(double value, FloatStyle style);

  Layout layout() const noexcept { return layout_; }
  const std::string& text() const noexcept { return out_; }
  // Hands the text over and leaves the writer empty (ready for a new value).
  std::string take();

 private:
  void before_value();
  void newline_indent();

  std::string out_;
  Layout layout_;
  int depth_ = 0;
  bool first_ = true;       // nothing written yet in the innermost open container
  bool after_key_ = false;  // a member name was written and its value is due
};

// How a tree holds the floats a record writes that are not finite: as the strings a stored
// document writes for them (and null for a plain float), or as float nodes of their own value, for
// a reader of the tree that takes any double (the Python rows of a network).
enum class NonFiniteFloats : uint8_t { stored, numbers };

class TreeBuilder final : public Writer {
 public:
  explicit TreeBuilder(ObjectOrder order = ObjectOrder::sorted, NonFiniteFloats floats = NonFiniteFloats::stored);

  void begin_object() override;
  void end_object() override;
  void begin_array(size_t count_hint = 0) override;
  void end_array() override;
  void key(std::string_view name) override { push_string(name); }
  // The scalars are defined here so that a reader filling a builder inlines them.
  void null_value() override { pending_.push_back(Node{0, internal::header(internal::Tag::null, 0)}); }
  void bool_value(bool value) override {
    pending_.push_back(
        Node{0, internal::header(value ? internal::Tag::true_value : internal::Tag::false_value, 0)});
  }
  void u64_value(uint64_t value) override { pending_.push_back(Node{value, internal::header(internal::Tag::u64, 0)}); }
  void i64_value(int64_t value) override {
    if (value >= 0) {
      u64_value(static_cast<uint64_t>(value));
    } else {
      pending_.push_back(Node{static_cast<uint64_t>(value), internal::header(internal::Tag::i64, 0)});
    }
  }
  void float_value(double value) override;
  void plain_float_value(double value) override;
  void string_value(std::string_view value) override { push_string(value); }
  // The text of the tree being built, for a reader that decodes a string straight onto its end,
  // and the string node of the bytes appended there from `offset` on.
  internal::TrivialArray<char>& text_for_decoding() noexcept { return tree_.arena_; }
  void string_value_since(size_t offset) {
    pending_.push_back(Node{offset, internal::header(internal::Tag::string, tree_.arena_.size() - offset)});
  }
  // A float node whatever its value.
  void f64_number(double value) {
    pending_.push_back(Node{std::bit_cast<uint64_t>(value), internal::header(internal::Tag::f64, 0)});
  }

  // Room for `nodes` nodes and `arena_bytes` bytes of text in the tree being built, for a caller
  // that knows about how much the value holds.
  void reserve(size_t nodes, size_t arena_bytes) {
    tree_.nodes_.reserve(nodes);
    tree_.arena_.reserve(arena_bytes);
  }

  // The tree of the one value written, its storage no larger than what it holds needs; the
  // builder is then empty again.
  ValueTree finish();

 private:
  using Node = ValueTree::Node;
  void push_string(std::string_view value) {
    const uint64_t offset = tree_.arena_.size();
    tree_.arena_.append(value.data(), value.data() + value.size());
    pending_.push_back(Node{offset, internal::header(internal::Tag::string, value.size())});
  }
  void close(bool object);

  struct Frame {
    size_t start;  // index in pending_ of the container's first child
  };
  ObjectOrder order_;
  NonFiniteFloats floats_;
  ValueTree tree_;
  internal::TrivialArray<Node> pending_;  // values of open containers, their children not yet placed
  std::vector<Frame> frames_;
  std::vector<size_t> sort_scratch_;
  std::vector<Node> move_scratch_;
};

// The JSON string literal of `value`: double quotes around it; `"` and `\` escaped, bytes 8, 9, 10,
// 12, 13 as \b \t \n \f \r, other bytes below 0x20 as \u00xx (lower-case hex); everything else
// (solidus, 0x7F, non-ASCII UTF-8) copied unchanged.
void append_json_string(std::string& out, std::string_view value);
// A tree's value as text in one layout.
std::string to_json_text(Value value, Layout layout);

}  // namespace kelvane::core::json
