// The Thrift compact protocol as Parquet footers and page headers use it: a bounded reader that
// checks every stated size against the bytes left before using it, and a writer.
//
// The reader keeps the first failure and returns zeros after it; callers check `ok()` where a
// value matters. Structures nest at most 64 deep; skipped values are walked with an explicit
// stack, never by recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::core::parquet {

// Compact protocol type codes.
namespace thrift_type {
inline constexpr std::uint8_t stop = 0;
inline constexpr std::uint8_t bool_true = 1;
inline constexpr std::uint8_t bool_false = 2;
inline constexpr std::uint8_t i8 = 3;
inline constexpr std::uint8_t i16 = 4;
inline constexpr std::uint8_t i32 = 5;
inline constexpr std::uint8_t i64 = 6;
inline constexpr std::uint8_t double_ = 7;
inline constexpr std::uint8_t binary = 8;
inline constexpr std::uint8_t list = 9;
inline constexpr std::uint8_t set = 10;
inline constexpr std::uint8_t map = 11;
inline constexpr std::uint8_t struct_ = 12;
}  // namespace thrift_type

inline constexpr std::size_t k_max_thrift_depth = 64;

class CompactReader {
 public:
  explicit CompactReader(std::string_view bytes) : bytes_(bytes) {}

  bool ok() const noexcept { return error_.empty(); }
  const std::string& error() const noexcept { return error_; }
  // Records the first failure; later ones are dropped.
  void fail(std::string reason);
  std::size_t position() const noexcept { return position_; }
  std::size_t remaining() const noexcept { return bytes_.size() - position_; }

  // Enters a structure (the outermost one included); fails past 64 levels.
  void begin_struct();
  void end_struct();
  // The next field of the current structure: false at its end (or after a failure).
  bool next_field(std::int16_t& id, std::uint8_t& type);

  // Field values of the type the field header named.
  bool read_bool(std::uint8_t field_type);
  std::int32_t read_i32();
  std::int64_t read_i64();
  std::int8_t read_i8();
  double read_double();
  // A length-prefixed byte string, its length checked against the bytes left.
  std::string_view read_binary();
  // A list or set header: its element type and size (each element takes at least one byte, so
  // the size is checked against the bytes left).
  std::size_t begin_list(std::uint8_t& element_type);
  // A list element of boolean type (one byte).
  bool read_list_bool();
  // Skips one value of the type, however deeply it nests (within 64 levels).
  void skip(std::uint8_t type);

 private:
  std::uint64_t read_varint();
  std::uint8_t read_byte();
  bool need(std::size_t count);

  std::string_view bytes_;
  std::size_t position_ = 0;
  std::string error_;
  std::vector<std::int16_t> last_ids_;
  std::int16_t last_id_ = 0;
};

// Writes structures field by field in ascending id order.
class CompactWriter {
 public:
  std::string& bytes() noexcept { return out_; }

  void begin_struct_field(std::int16_t id);  // a structure as a field
  void begin_struct();                        // a structure as a list element
  void end_struct();                          // writes STOP
  void i32_field(std::int16_t id, std::int32_t value);
  void i64_field(std::int16_t id, std::int64_t value);
  void bool_field(std::int16_t id, bool value);
  void binary_field(std::int16_t id, std::string_view value);
  void list_field(std::int16_t id, std::uint8_t element_type, std::size_t size);
  // Elements of lists.
  void i32_element(std::int32_t value);
  void binary_element(std::string_view value);

 private:
  void field_header(std::int16_t id, std::uint8_t type);
  void varint(std::uint64_t value);
  void zigzag(std::int64_t value);

  std::string out_;
  std::vector<std::int16_t> last_ids_;
  std::int16_t last_id_ = 0;
};

}  // namespace kelvane::core::parquet
