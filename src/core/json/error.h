// Failures of the JSON layer: one message with an optional position, and the fixed message catalogue.
//
// A JSON failure is a plain message; readers over JSON text give it the position where the reader
// stopped, and its text then ends with " at line {L} column {C}" (line counted from 1, column the
// number of bytes from the start of that line to the position). Failures of held (buffered) values
// carry no position until the text reader that produced the value adds its own (`Reader::locate`).
// Callers above the JSON layer turn `text()` into the library's coded `core::Error`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/result.h"

namespace kelvane::core::json {

// Line and column of a position in a text, both counted from 1 (the column counts bytes).
struct Position {
  uint64_t line = 0;
  uint64_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// Position of the byte offset `end` in `text`: line is one more than the line feeds before the
// start of the line holding `end`, column is the number of bytes from that line's start to `end`.
// A failure that points at a character uses the offset just past that character.
Position position_of_offset(std::string_view text, size_t end) noexcept;

class [[nodiscard]] Error {
 public:
  // A failure with this message and no position.
  static Error make(std::string message);
  // A failure with this message at `position`.
  static Error make(std::string message, Position position);

  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  ~Error();

  // The message without the position suffix.
  const std::string& message() const noexcept;
  bool has_position() const noexcept;
  // Meaningful only when has_position().
  Position position() const noexcept;
  // The message, followed by " at line {L} column {C}" when the failure has a position.
  std::string text() const;

  // Gives the failure `position` unless it already has one.
  void locate(Position position) noexcept;

 private:
  struct State {
    std::string message;
    Position position;
    bool positioned = false;
  };
  explicit Error(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// A value or a JSON failure.
template <class T>
using Result = BasicResult<T, Error>;

using Status = Result<void>;

// ---------------------------------------------------------------------------------------------
// What a reader expected, worded lazily: only a failure renders it.

class Expected {
 public:
  enum class Form : uint8_t {
    text,                  // the text itself: "usize", "a string", "struct Bus" ...
    structure,             // "struct {text}"
    structure_with,        // "struct {text} with {count} elements" ("with 1 element")
    elements_in_sequence,  // "{count} elements in sequence" ("1 element in sequence")
    sequence_at_most,      // "a sequence of at most {count} {text}"
    object_at_most,        // "an object of at most {count} {text}"
    bytes_at_most,         // "a {text} of at most {count} bytes"
    retained_up_to,        // "a string retained up to {count} bytes"
    variant_index,         // "variant index 0 <= i < {count}"
  };

  constexpr Expected(const char* text) noexcept : Expected(std::string_view(text)) {}
  constexpr Expected(std::string_view text) noexcept
      : text_(text.data()), length_(static_cast<uint32_t>(text.size())), count_(0), form_(static_cast<uint32_t>(Form::text)) {}
  // `count` is below 2^24 (bounds and member counts are far smaller).
  constexpr Expected(Form form, std::string_view text, uint64_t count) noexcept
      : text_(text.data()), length_(static_cast<uint32_t>(text.size())), count_(static_cast<uint32_t>(count)), form_(static_cast<uint32_t>(form)) {}

  static constexpr Expected structure(std::string_view name) noexcept { return {Form::structure, name, 0}; }
  static constexpr Expected structure_with(std::string_view name, uint64_t members) noexcept {
    return {Form::structure_with, name, members};
  }
  static constexpr Expected elements_in_sequence(uint64_t members) noexcept {
    return {Form::elements_in_sequence, {}, members};
  }
  static constexpr Expected sequence_at_most(uint64_t bound, std::string_view noun) noexcept {
    return {Form::sequence_at_most, noun, bound};
  }
  static constexpr Expected object_at_most(uint64_t bound, std::string_view noun) noexcept {
    return {Form::object_at_most, noun, bound};
  }
  static constexpr Expected bytes_at_most(uint64_t bound, std::string_view noun) noexcept {
    return {Form::bytes_at_most, noun, bound};
  }
  static constexpr Expected retained_up_to(uint64_t bound) noexcept { return {Form::retained_up_to, {}, bound}; }
  static constexpr Expected variant_index(uint64_t count) noexcept { return {Form::variant_index, {}, count}; }

  std::string render() const;

 private:
  // Kept small: an Expected is passed by value on every typed read.
  const char* text_;
  uint32_t length_;
  uint32_t count_ : 24;
  uint32_t form_ : 8;
};

// Common expectation texts.
inline constexpr std::string_view k_expect_u64 = "u64";
inline constexpr std::string_view k_expect_usize = "usize";
inline constexpr std::string_view k_expect_u32 = "u32";
inline constexpr std::string_view k_expect_u8 = "u8";
inline constexpr std::string_view k_expect_i32 = "i32";
inline constexpr std::string_view k_expect_i64 = "i64";
inline constexpr std::string_view k_expect_f64 = "f64";
inline constexpr std::string_view k_expect_bool = "a boolean";
inline constexpr std::string_view k_expect_string = "a string";
inline constexpr std::string_view k_expect_sequence = "a sequence";
inline constexpr std::string_view k_expect_map = "a map";
inline constexpr std::string_view k_expect_unit = "unit";
inline constexpr std::string_view k_expect_any = "any valid JSON value";
inline constexpr std::string_view k_expect_field_identifier = "field identifier";
inline constexpr std::string_view k_expect_variant_identifier = "variant identifier";

// ---------------------------------------------------------------------------------------------
// What a reader found instead, worded as the messages need it.

class Unexpected {
 public:
  enum class Kind : uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, sequence, map, unit };

  static Unexpected null() noexcept { return Unexpected{Kind::null}; }
  static Unexpected boolean(bool value) noexcept;
  static Unexpected unsigned_integer(uint64_t value) noexcept;
  static Unexpected signed_integer(int64_t value) noexcept;
  static Unexpected floating(double value) noexcept;
  // The view must stay valid until the message is built.
  static Unexpected string(std::string_view value) noexcept;
  static Unexpected sequence() noexcept { return Unexpected{Kind::sequence}; }
  static Unexpected map() noexcept { return Unexpected{Kind::map}; }

  // The same node as a held (buffered) value describes it: a float in the shortest form that reads
  // back (1.0, 0.5, 1e20), a string escaped as a C string literal (\u{1}, \u{7f}).
  Unexpected held() const noexcept {
    Unexpected out = *this;
    out.held_ = true;
    return out;
  }

  // "null", "boolean `true`", "integer `5`", "floating point `5.0`", "string \"…\"" (JSON escapes
  // inside; debug escapes when held), "sequence", "map".
  std::string describe() const;
  Kind kind() const noexcept { return kind_; }

 private:
  explicit Unexpected(Kind kind) noexcept : kind_(kind) {}
  Kind kind_;
  bool held_ = false;
  bool boolean_ = false;
  uint64_t unsigned_ = 0;
  int64_t signed_ = 0;
  double floating_ = 0;
  std::string_view string_;
};

// ---------------------------------------------------------------------------------------------
// The message catalogue. These build position-less failures; a text reader adds its position.

// "invalid type: {found}, expected {expected}"
Error invalid_type(const Unexpected& found, const Expected& expected);
// "invalid value: {found}, expected {expected}"
Error invalid_value(const Unexpected& found, const Expected& expected);
// "invalid length {n}, expected {expected}"
Error invalid_length(uint64_t length, const Expected& expected);
// "missing field `{name}`"
Error missing_field(std::string_view name);
// "duplicate field `{name}`"
Error duplicate_field(std::string_view name);
// "unknown field `{name}`, expected {names}" ("there are no fields" for an empty list)
Error unknown_field(std::string_view name, std::span<const std::string_view> names);
// "unknown variant `{name}`, expected {names}" ("there are no variants" for an empty list)
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);
// A record's own message, taken as it is.
Error custom(std::string message);

// Accepted names in backquotes: "`a`"; "`a` or `b`"; "one of `a`, `b`, `c`".
std::string join_names(std::span<const std::string_view> names);

// Refusals of the JSON syntax itself, with this layer's fixed wording.
enum class Syntax : uint8_t {
  eof_value,                // "EOF while parsing a value"
  eof_list,                 // "EOF while parsing a list"
  eof_object,               // "EOF while parsing an object"
  eof_string,               // "EOF while parsing a string"
  expected_value,           // "expected value"
  expected_ident,           // "expected ident"
  expected_colon,           // "expected `:`"
  expected_list_separator,  // "expected `,` or `]`"
  expected_object_separator,// "expected `,` or `}`"
  key_must_be_string,       // "key must be a string"
  trailing_comma,           // "trailing comma"
  trailing_characters,      // "trailing characters"
  invalid_number,           // "invalid number"
  number_out_of_range,      // "number out of range"
  recursion_limit,          // "recursion limit exceeded"
  invalid_escape,           // "invalid escape"
  invalid_code_point,       // "invalid unicode code point" (also invalid UTF-8 in a string)
  lone_leading_surrogate,   // "lone leading surrogate in hex escape"
  unexpected_end_of_escape, // "unexpected end of hex escape"
  control_character,        // "control character (\u0000-\u001F) found while parsing a string"
};
std::string_view syntax_text(Syntax syntax) noexcept;

// ---------------------------------------------------------------------------------------------
// The bound messages of stored records.

// "a stored record carries more than {bound} {noun}"
Error count_exceeded(uint64_t bound, std::string_view noun);
// "a stored {noun} exceeds {bound} bytes"
Error bytes_exceeded(uint64_t bound, std::string_view noun);
// "a stored record carries an invalid {noun} key"
Error invalid_key(std::string_view noun);

}  // namespace kelvane::core::json
