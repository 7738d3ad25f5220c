// Thrift compact protocol reading and writing.
#include "core/parquet/thrift.h"

#include <cstring>
#include <utility>

namespace kelvane::core::parquet {

// Keeps only the first reason, since later errors usually follow from it. Moving the position to
// the end leaves no bytes, so loops that go on reading after a failure stop quickly instead of
// parsing from a wrong offset.
void CompactReader::fail(std::string reason) {
  if (error_.empty()) error_ = std::move(reason);
  position_ = bytes_.size();
}

// Guards every direct access to the bytes. It compares against what is left rather than adding to
// the position, so a huge count cannot overflow the check.
bool CompactReader::need(std::size_t count) {
  if (!ok()) return false;
  if (count > remaining()) {
    fail("Thrift data ends inside a value");
    return false;
  }
  return true;
}

// Returns 0 on failure, which is also a valid byte, so callers that need to tell them apart must
// check ok().
std::uint8_t CompactReader::read_byte() {
  if (!need(1)) return 0;
  return static_cast<std::uint8_t>(bytes_[position_++]);
}

// Seven bits per byte, lowest group first, with the top bit meaning more follow: 0xAC 0x02 gives
// 44 + (2 << 7) = 300.
std::uint64_t CompactReader::read_varint() {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (!need(1)) return 0;
    const auto byte = static_cast<std::uint8_t>(bytes_[position_++]);
    // The tenth byte has room for one bit only (9 * 7 = 63 are already filled), so anything above
    // 1 would overflow or continue too far.
    if (shift == 63 && byte > 1) break;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  fail("a Thrift varint is longer than 64 bits");
  return 0;
}

// Field ids are coded as differences within one structure, so the enclosing structure's last id is
// saved here and end_struct must restore it.
void CompactReader::begin_struct() {
  if (!ok()) return;
  if (last_ids_.size() >= k_max_thrift_depth) {
    fail("Thrift structures nest more than 64 levels deep");
    return;
  }
  last_ids_.push_back(last_id_);
  last_id_ = 0;
}

void CompactReader::end_struct() {
  if (last_ids_.empty()) return;
  last_id_ = last_ids_.back();
  last_ids_.pop_back();
}

// Returns false both at the end of the structure and on an error, so the caller checks ok()
// afterwards. After true, the value must be read or skipped before the next call.
bool CompactReader::next_field(std::int16_t& id, std::uint8_t& type) {
  const std::uint8_t header = read_byte();
  if (!ok()) return false;
  type = header & 0x0F;
  if (type == thrift_type::stop) return false;
  const std::uint8_t delta = header >> 4;
  // The high four bits hold the step from the previous id; zero means the full id follows as a
  // zigzag varint.
  if (delta != 0) {
    id = static_cast<std::int16_t>(last_id_ + delta);
  } else {
    const std::uint64_t raw = read_varint();
    id = static_cast<std::int16_t>(static_cast<std::int64_t>(raw >> 1) ^ -static_cast<std::int64_t>(raw & 1));
  }
  last_id_ = id;
  return ok();
}

// A boolean field carries its value in the type from its header, so no bytes are consumed.
// Booleans in lists take one byte each, hence read_list_bool.
bool CompactReader::read_bool(std::uint8_t field_type) { return field_type == thrift_type::bool_true; }

bool CompactReader::read_list_bool() { return read_byte() == 1; }

std::int32_t CompactReader::read_i32() {
  const std::uint64_t raw = read_varint();
  // Undoes zigzag, where the low bit is the sign: raw 3 gives 1 ^ -1 = -2, raw 4 gives 2.
  const std::int64_t value = static_cast<std::int64_t>(raw >> 1) ^ -static_cast<std::int64_t>(raw & 1);
  if (value < INT32_MIN || value > INT32_MAX) {
    fail("a Thrift i32 value is out of range");
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

std::int64_t CompactReader::read_i64() {
  const std::uint64_t raw = read_varint();
  return static_cast<std::int64_t>(raw >> 1) ^ -static_cast<std::int64_t>(raw & 1);
}

std::int8_t CompactReader::read_i8() { return static_cast<std::int8_t>(read_byte()); }

double CompactReader::read_double() {
  if (!need(8)) return 0;
  double value = 0;
  // Copied because the position need not be aligned for a double.
  std::memcpy(&value, bytes_.data() + position_, 8);
  position_ += 8;
  return value;
}

// The result is a view into the input, not a copy, so it must not outlive those bytes.
std::string_view CompactReader::read_binary() {
  const std::uint64_t length = read_varint();
  if (!ok()) return {};
  if (length > remaining()) {
    fail("a Thrift string is longer than the bytes left");
    return {};
  }
  const std::string_view value = bytes_.substr(position_, static_cast<std::size_t>(length));
  position_ += static_cast<std::size_t>(length);
  return value;
}

std::size_t CompactReader::begin_list(std::uint8_t& element_type) {
  const std::uint8_t header = read_byte();
  element_type = header & 0x0F;
  std::uint64_t size = header >> 4;
  // Sizes up to 14 fit in the header; 15 marks a separate varint. 0x35 is three elements of type
  // 5, while 0xF5 0x14 is twenty.
  if (size == 15) size = read_varint();
  if (!ok()) return 0;
  // Each element takes at least one byte, so a larger count cannot be real. This also bounds what
  // a caller may reserve from the result.
  if (size > remaining()) {
    fail("a Thrift list states more elements than the bytes left");
    return 0;
  }
  return static_cast<std::size_t>(size);
}

// Steps over a value of the given type without recursion, so nested input grows a heap vector and
// not the call stack. Each turn either consumes the pending value, opening a frame if it is a
// container, or asks the innermost frame for its next item.
void CompactReader::skip(std::uint8_t type) {
  // One frame per open container: for a structure, `count` is unused and fields are read until
  // STOP; for a list or map, `count` values of `element` (and `value` for maps) remain.
  struct Frame {
    std::uint8_t kind;
    std::uint64_t count;
    // For a map, the type of the keys.
    std::uint8_t element;
    std::uint8_t value;
    bool want_value;  // map: the next item is the value of an entry
  };
  std::vector<Frame> stack;
  std::uint8_t pending = type;
  bool have_pending = true;
  while (ok()) {
    if (have_pending) {
      have_pending = false;
      switch (pending) {
        case thrift_type::bool_true:
        case thrift_type::bool_false: break;
        case thrift_type::i8: (void)read_byte(); break;
        case thrift_type::i16:
        case thrift_type::i32:
        case thrift_type::i64: (void)read_varint(); break;
        case thrift_type::double_:
          if (need(8)) position_ += 8;
          break;
        case thrift_type::binary: (void)read_binary(); break;
        case thrift_type::list:
        case thrift_type::set: {
          std::uint8_t element = 0;
          const std::size_t size = begin_list(element);
          if (last_ids_.size() + stack.size() >= k_max_thrift_depth) {
            fail("Thrift structures nest more than 64 levels deep");
            break;
          }
          stack.push_back(Frame{thrift_type::list, size, element, 0, false});
          break;
        }
        case thrift_type::map: {
          const std::uint64_t size = read_varint();
          std::uint8_t types = 0;
          // An empty map is the single size byte, with no byte for the key and value types.
          if (size > 0) types = read_byte();
          if (!ok()) break;
          // An entry needs at least one byte for its key and one for its value.
          if (size > remaining() / 2 + 1) {
            fail("a Thrift map states more entries than the bytes left");
            break;
          }
          if (last_ids_.size() + stack.size() >= k_max_thrift_depth) {
            fail("Thrift structures nest more than 64 levels deep");
            break;
          }
          stack.push_back(Frame{thrift_type::map, size, static_cast<std::uint8_t>(types >> 4),
                                static_cast<std::uint8_t>(types & 0x0F), false});
          break;
        }
        case thrift_type::struct_: {
          if (last_ids_.size() + stack.size() >= k_max_thrift_depth) {
            fail("Thrift structures nest more than 64 levels deep");
            break;
          }
          // Does what begin_struct does, so next_field can decode the skipped structure's ids and
          // end_struct can bring back the outer one.
          last_ids_.push_back(last_id_);
          last_id_ = 0;
          stack.push_back(Frame{thrift_type::struct_, 0, 0, 0, false});
          break;
        }
        default: fail("a Thrift value has an unknown type"); break;
      }
      continue;
    }
    // Nothing pending and no open container: the whole value has been passed.
    if (stack.empty()) return;
    // This reference stays valid because frames are pushed only in a later turn, after the
    // continue.
    Frame& top = stack.back();
    if (top.kind == thrift_type::struct_) {
      std::int16_t id = 0;
      std::uint8_t field_type = 0;
      if (!next_field(id, field_type)) {
        if (!ok()) return;
        end_struct();
        stack.pop_back();
        continue;
      }
      pending = field_type;
      have_pending = true;
      continue;
    }
    if (top.kind == thrift_type::list) {
      if (top.count == 0) {
        stack.pop_back();
        continue;
      }
      --top.count;
      // Handled here because the pending branch treats a boolean as a field, which has no bytes of
      // its own.
      if (top.element == thrift_type::bool_true || top.element == thrift_type::bool_false) {
        (void)read_byte();
        continue;
      }
      pending = top.element;
      have_pending = true;
      continue;
    }
    // map
    if (!top.want_value && top.count == 0) {
      stack.pop_back();
      continue;
    }
    // Keys and values alternate. The count drops when a key is taken, so the last value is still
    // read with the count at 0 because want_value is set.
    std::uint8_t item = top.element;
    if (top.want_value) {
      item = top.value;
      top.want_value = false;
    } else {
      --top.count;
      top.want_value = true;
    }
    if (item == thrift_type::bool_true || item == thrift_type::bool_false) {
      (void)read_byte();
      continue;
    }
    pending = item;
    have_pending = true;
  }
}

// --- Writing ---

void CompactWriter::varint(std::uint64_t value) {
  // Writes the low seven bits first: 300 becomes 0xAC 0x02.
  while (value >= 0x80) {
    out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

void CompactWriter::zigzag(std::int64_t value) {
  // Maps small negatives to small varints: -2 becomes 3. The right shift gives all ones for a
  // negative value, and the left shift is done unsigned to avoid signed overflow.
  varint((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

void CompactWriter::field_header(std::int16_t id, std::uint8_t type) {
  const int delta = id - last_id_;
  // Steps of 1 to 15 share a byte with the type: id 6 after id 4 with type 8 is 0x28. Larger,
  // repeated or descending ids take the long form.
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | type));
  } else {
    out_.push_back(static_cast<char>(type));
    zigzag(id);
  }
  last_id_ = id;
}

void CompactWriter::begin_struct_field(std::int16_t id) {
  // The header must come first, as it is coded against the enclosing structure's last id, which
  // begin_struct resets.
  field_header(id, thrift_type::struct_);
  begin_struct();
}

// Writes no bytes, so it also suits structures without a field header, such as list elements.
void CompactWriter::begin_struct() {
  last_ids_.push_back(last_id_);
  last_id_ = 0;
}

void CompactWriter::end_struct() {
  out_.push_back(static_cast<char>(thrift_type::stop));
  if (!last_ids_.empty()) {
    last_id_ = last_ids_.back();
    last_ids_.pop_back();
  }
}

void CompactWriter::i32_field(std::int16_t id, std::int32_t value) {
  field_header(id, thrift_type::i32);
  zigzag(value);
}

void CompactWriter::i64_field(std::int16_t id, std::int64_t value) {
  field_header(id, thrift_type::i64);
  zigzag(value);
}

void CompactWriter::bool_field(std::int16_t id, bool value) {
  // The type in the header is the value; nothing follows it.
  field_header(id, value ? thrift_type::bool_true : thrift_type::bool_false);
}

void CompactWriter::binary_field(std::int16_t id, std::string_view value) {
  field_header(id, thrift_type::binary);
  varint(value.size());
  out_.append(value);
}

// Writes only the header; the caller must then write exactly `size` elements of that type.
void CompactWriter::list_field(std::int16_t id, std::uint8_t element_type, std::size_t size) {
  field_header(id, thrift_type::list);
  if (size < 15) {
    out_.push_back(static_cast<char>((size << 4) | element_type));
  } else {
    out_.push_back(static_cast<char>(0xF0 | element_type));
    varint(size);
  }
}

// Elements have no id or type of their own, so this belongs after list_field and leaves the last
// id alone.
void CompactWriter::i32_element(std::int32_t value) { zigzag(value); }

void CompactWriter::binary_element(std::string_view value) {
  varint(value.size());
  out_.append(value);
}

}  // namespace kelvane::core::parquet
