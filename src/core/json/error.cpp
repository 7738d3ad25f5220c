// Failures of the JSON layer and the wording of its message catalogue.
#include "core/json/error.h"

#include <cstring>

#include "core/json/debug_text.h"
#include "core/json/float_text.h"
#include "core/json/writer.h"

namespace kelvane::core::json {

Position position_of_offset(std::string_view text, size_t end) noexcept {
  if (end > text.size()) end = text.size();
  const char* data = text.data();
  size_t line_start = 0;
  uint64_t line = 1;
  // Count line feeds before `end`; the last one seen starts the line.
  const char* cursor = data;
  const char* limit = data + end;
  while (cursor < limit) {
    const void* found = std::memchr(cursor, '\n', static_cast<size_t>(limit - cursor));
    if (found == nullptr) break;
    const char* feed = static_cast<const char*>(found);
    ++line;
    line_start = static_cast<size_t>(feed - data) + 1;
    cursor = feed + 1;
  }
  return Position{line, end - line_start};
}

Error::Error(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

// Both make overloads install a state before the error is built, and the accessors rely on that:
// they dereference state_ without a test.
Error Error::make(std::string message) {
  auto state = std::make_unique<State>();
  state->message = std::move(message);
  return Error(std::move(state));
}

Error Error::make(std::string message, Position position) {
  auto state = std::make_unique<State>();
  state->message = std::move(message);
  state->position = position;
  state->positioned = true;
  return Error(std::move(state));
}

// Copies the state itself, so locating one copy leaves the other as it was.
Error::Error(const Error& other) : state_(std::make_unique<State>(*other.state_)) {}

Error& Error::operator=(const Error& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}

Error::~Error() = default;

const std::string& Error::message() const noexcept { return state_->message; }
bool Error::has_position() const noexcept { return state_->positioned; }
Position Error::position() const noexcept { return state_->position; }

std::string Error::text() const {
  if (!state_->positioned) return state_->message;
  std::string out = state_->message;
  out += " at line ";
  out += std::to_string(state_->position.line);
  out += " column ";
  out += std::to_string(state_->position.column);
  return out;
}

void Error::locate(Position position) noexcept {
  // The first position wins, so calling this again while the error is passed outwards does not
  // overwrite the place already recorded.
  if (state_->positioned) return;
  state_->position = position;
  state_->positioned = true;
}

std::string Expected::render() const {
  std::string out;
  // The local view hides the member of the same name, hence the explicit this; it is built from
  // pointer and length, so no terminating NUL is needed.
  const std::string_view text_(this->text_, length_);
  const std::string count = std::to_string(count_);
  // The form decides whether the text, the count or both are used; a value that matches no case
  // leaves the result empty.
  switch (static_cast<Form>(form_)) {
    case Form::text:
      out.assign(text_);
      break;
    case Form::structure:
      out = "struct ";
      out += text_;
      break;
    case Form::structure_with:
      out = "struct ";
      out += text_;
      out += " with ";
      out += count;
      // Only a count of 1 takes the singular; 0 gives "0 elements".
      out += count_ == 1 ? " element" : " elements";
      break;
    case Form::elements_in_sequence:
      out = count;
      out += count_ == 1 ? " element in sequence" : " elements in sequence";
      break;
    case Form::sequence_at_most:
      // Here the text is the noun after the count and is inserted as given, without adjusting it
      // to singular or plural.
      out = "a sequence of at most ";
      out += count;
      out += ' ';
      out += text_;
      break;
    case Form::object_at_most:
      out = "an object of at most ";
      out += count;
      out += ' ';
      out += text_;
      break;
    case Form::bytes_at_most:
      out = "a ";
      out += text_;
      out += " of at most ";
      out += count;
      out += " bytes";
      break;
    case Form::retained_up_to:
      out = "a string retained up to ";
      out += count;
      out += " bytes";
      break;
    case Form::variant_index:
      // The count is an exclusive bound: with 3 variants the valid indexes are 0 to 2.
      out = "variant index 0 <= i < ";
      out += count;
      break;
  }
  return out;
}

// Kind and matching value member are set together, because describe() reads only the member its
// kind calls for; the factories below keep the same pairing.
Unexpected Unexpected::boolean(bool value) noexcept {
  Unexpected out{Kind::boolean};
  out.boolean_ = value;
  return out;
}

Unexpected Unexpected::unsigned_integer(uint64_t value) noexcept {
  Unexpected out{Kind::unsigned_integer};
  out.unsigned_ = value;
  return out;
}

Unexpected Unexpected::signed_integer(int64_t value) noexcept {
  Unexpected out{Kind::signed_integer};
  out.signed_ = value;
  return out;
}

Unexpected Unexpected::floating(double value) noexcept {
  Unexpected out{Kind::floating};
  out.floating_ = value;
  return out;
}

Unexpected Unexpected::string(std::string_view value) noexcept {
  Unexpected out{Kind::string};
  out.string_ = value;
  return out;
}

// held_ changes the wording of two kinds only: floats switch from the message style to the repr
// style, and strings from JSON quoting to debug quoting.
std::string Unexpected::describe() const {
  switch (kind_) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return boolean_ ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(unsigned_) + "`";
    case Kind::signed_integer:
      return "integer `" + std::to_string(signed_) + "`";
    case Kind::floating: {
      std::string out = "floating point `";
      append_float(out, floating_, held_ ? FloatStyle::repr : FloatStyle::message);
      out += '`';
      return out;
    }
    case Kind::string: {
      std::string out = "string ";
      if (held_) {
        append_debug_quoted(out, string_, DebugQuoting::held_value);
      } else {
        append_json_string(out, string_);
      }
      return out;
    }
    case Kind::sequence:
      return "sequence";
    case Kind::map:
      return "map";
    case Kind::unit:
      return "unit value";
  }
  return {};
}

Error invalid_type(const Unexpected& found, const Expected& expected) {
  return Error::make("invalid type: " + found.describe() + ", expected " + expected.render());
}

Error invalid_value(const Unexpected& found, const Expected& expected) {
  return Error::make("invalid value: " + found.describe() + ", expected " + expected.render());
}

// For length 3 and a structure_with form named P with count 2, the message is "invalid length 3,
// expected struct P with 2 elements".
Error invalid_length(uint64_t length, const Expected& expected) {
  return Error::make("invalid length " + std::to_string(length) + ", expected " + expected.render());
}

Error missing_field(std::string_view name) {
  std::string out = "missing field `";
  out += name;
  out += '`';
  return Error::make(std::move(out));
}

Error duplicate_field(std::string_view name) {
  std::string out = "duplicate field `";
  out += name;
  out += '`';
  return Error::make(std::move(out));
}

Error unknown_field(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown field `";
  out += name;
  // With no names join_names adds nothing, so the message ends at "there are no fields".
  out += names.empty() ? "`, there are no fields" : "`, expected ";
  out += join_names(names);
  return Error::make(std::move(out));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out += name;
  out += names.empty() ? "`, there are no variants" : "`, expected ";
  out += join_names(names);
  return Error::make(std::move(out));
}

Error custom(std::string message) { return Error::make(std::move(message)); }

// Each name goes between backticks: one stands alone, two are joined by "or", and three or more
// become "one of" and a comma-separated list with no final "or".
std::string join_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() >= 3) out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// The views refer to string literals, so they stay valid for the whole run. Without a default case
// a compiler can warn about an enumerator left out; a value that matches no case gives an empty
// view.
std::string_view syntax_text(Syntax syntax) noexcept {
  switch (syntax) {
    case Syntax::eof_value: return "EOF while parsing a value";
    case Syntax::eof_list: return "EOF while parsing a list";
    case Syntax::eof_object: return "EOF while parsing an object";
    case Syntax::eof_string: return "EOF while parsing a string";
    case Syntax::expected_value: return "expected value";
    case Syntax::expected_ident: return "expected ident";
    case Syntax::expected_colon: return "expected `:`";
    case Syntax::expected_list_separator: return "expected `,` or `]`";
    case Syntax::expected_object_separator: return "expected `,` or `}`";
    case Syntax::key_must_be_string: return "key must be a string";
    case Syntax::trailing_comma: return "trailing comma";
    case Syntax::trailing_characters: return "trailing characters";
    case Syntax::invalid_number: return "invalid number";
    case Syntax::number_out_of_range: return "number out of range";
    case Syntax::recursion_limit: return "recursion limit exceeded";
    case Syntax::invalid_escape: return "invalid escape";
    case Syntax::invalid_code_point: return "invalid unicode code point";
    case Syntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Syntax::unexpected_end_of_escape: return "unexpected end of hex escape";
    // The doubled backslashes make the message show the range as written text instead of the
    // characters themselves.
    case Syntax::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
  }
  return {};
}

// The noun is inserted unchanged, so it has to suit the sentence: bound 256 and "spans" give "a
// stored record carries more than 256 spans".
Error count_exceeded(uint64_t bound, std::string_view noun) {
  std::string out = "a stored record carries more than ";
  out += std::to_string(bound);
  out += ' ';
  out += noun;
  return Error::make(std::move(out));
}

// The verb calls for a singular noun here: bound 64 and "name" give "a stored name exceeds 64
// bytes".
Error bytes_exceeded(uint64_t bound, std::string_view noun) {
  std::string out = "a stored ";
  out += noun;
  out += " exceeds ";
  out += std::to_string(bound);
  out += " bytes";
  return Error::make(std::move(out));
}

// The noun stands before the word "key", so "field" gives "a stored record carries an invalid
// field key".
Error invalid_key(std::string_view noun) {
  std::string out = "a stored record carries an invalid ";
  out += noun;
  out += " key";
  return Error::make(std::move(out));
}

}  // namespace kelvane::core::json
