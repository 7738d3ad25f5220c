// The buffered twin of the pull reader: the same reading interface over a held value tree.
//
// Record and list readers written once as templates over the source (`Reader` or `HeldReader`)
// accept the same values and give the same messages on both roads. A HeldReader is positioned at
// one value, consumes it with each read, and steps into arrays and objects like the text reader.
// Its failures carry no position: the text reader that produced the held value adds its own
// (`Reader::locate`) when it reports them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"

namespace kelvane::core::json {

class HeldReader {
 public:
  // Positioned at `value`, which must outlive the reader. `depth`: the arrays and objects open
  // around `value` in the document it was read from; opening one past the text reader's limit,
  // counted from there, fails with "recursion limit exceeded" as over text.
  explicit HeldReader(Value value, size_t depth = 0) noexcept;

  Result<ValueKind> peek_kind();
  Result<bool> try_null();

  Result<Number> read_number(Expected expected = k_expect_f64);
  Result<std::string_view> read_string(Expected expected = k_expect_string);
  Result<bool> read_bool(Expected expected = k_expect_bool);
  Status read_null(Expected expected = k_expect_unit);
  Result<uint64_t> read_u64(Expected expected = k_expect_u64);
  Result<uint32_t> read_u32(Expected expected = k_expect_u32);
  Result<uint8_t> read_u8(Expected expected = k_expect_u8);
  Result<int64_t> read_i64(Expected expected = k_expect_i64);
  Result<int32_t> read_i32(Expected expected = k_expect_i32);
  Result<double> read_f64(Expected expected = k_expect_f64);
  Result<Unexpected> read_unexpected();

  Status begin_array(Expected expected = k_expect_sequence);
  Result<bool> next_element();
  Status begin_object(Expected expected = k_expect_map);
  Result<bool> next_member(std::string_view& name);
  Result<bool> next_member_name(std::string_view& name);
  Status read_colon() { return {}; }
  Status end_object();
  Status skip_value();
  // Elements of the innermost open array not yet read (for "invalid length" of long positional
  // records and for reserving bounded lists).
  size_t remaining_elements() const noexcept;

  // The value the reader is at (consumed by the next read); for handing a subtree on.
  Value current() const noexcept { return current_; }
  // Consumes the current value and gives it.
  Value take() noexcept;
  // Consumes the current value and gives it, as the text reader holds a value in a tree: a value
  // that nests arrays or objects past the nesting limit, counted from the document's root, fails
  // with "recursion limit exceeded". For values read whole (free values, held union members).
  Result<Value> take_whole();
  // Arrays and objects open around the current value, counted from the document's root.
  size_t depth() const noexcept { return depth_ + frames_.size(); }
  // Held failures have no position of their own.
  Error locate(Error error) const noexcept { return error; }
  Error locate_at_next_character(Error error) const noexcept { return error; }

 private:
  Result<Value> next_value(ValueKind kind, const Expected& expected);

  struct Frame {
    Value container;
    size_t next;
  };
  Value current_;
  bool has_current_ = true;
  size_t depth_ = 0;
  std::vector<Frame> frames_;
};

}  // namespace kelvane::core::json
