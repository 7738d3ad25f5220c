// Reading stored floats over text and held values under the value, element and plain rules.
#include "core/json/stored_float.h"

#include <bit>
#include <limits>

namespace kelvane::core::json {
namespace {

// Supplies the expectation for refused booleans, arrays and objects, and for null outside the
// value rule. The value rule gets plain "f64" here as well; its longer expectation appears only
// when a string is refused.
Expected expectation_for_other_kinds(FloatRule rule) {
  return rule == FloatRule::element ? Expected(k_expect_stored_float_element) : Expected(k_expect_f64);
}

// The refusal of a string that is none of the three forms; `held`: the string is a held value's.
Error refuse_string(std::string_view text, FloatRule rule, bool held) {
  const Unexpected found = held ? Unexpected::string(text).held() : Unexpected::string(text);
  switch (rule) {
    case FloatRule::value: return invalid_value(found, k_expect_stored_float);
    // Both callers have already failed to match the text, so this parse is sure to fail and there
    // is an error to take. Calling it with one of the three accepted strings would break that.
    case FloatRule::element: return parse_stored_float_text_form(text).error();
    case FloatRule::plain: return invalid_type(found, k_expect_f64);
  }
  // Each enumerator returns above, so only a rule outside the enumeration gets here.
  return custom("");
}

Error refuse_null(FloatRule rule) {
  if (rule == FloatRule::value) return custom(std::string(k_float_null_message));
  return invalid_type(Unexpected::null(), expectation_for_other_kinds(rule));
}

}  // namespace

// Built from fixed bits (sign clear, exponent all ones, top fraction bit set), so each stored NaN
// has the same bits and compares equal where numbers are compared by bits.
double stored_nan() noexcept { return std::bit_cast<double>(uint64_t{0x7FF8000000000000}); }

std::optional<double> match_stored_float_text(std::string_view text) noexcept {
  if (text == "NaN") return stored_nan();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

Result<double> parse_stored_float_text_form(std::string_view text) {
  if (auto value = match_stored_float_text(text)) return *value;
  std::string message = "invalid stored float `";
  message += text;
  message += '`';
  return custom(std::move(message));
}

// Chooses the path from the first byte after blanks, without consuming it, so each scan below
// starts at the value's own first byte.
Result<double> read_stored_float(Reader& reader, FloatRule rule) {
  // Must come before the read of `begin_[pos_]`: with nothing but blanks left there is no byte to
  // look at.
  if (!reader.skip_blanks()) return reader.fail_here(Syntax::eof_value);
  const char c = reader.begin_[reader.pos_];
  switch (c) {
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      // Scanned in place: no result of the number is built only to be unwrapped.
      Number number;
      if (!reader.scan_number_into(number, true)) return reader.take_failure();
      // Integers are converted too, so 9007199254740993 reads as 9007199254740992, the even one of
      // its two neighbours.
      return number.as_double();
    }
    case '"': {
      // The whole string is scanned before it is judged, so a malformed string fails with the
      // scanner's error and not with the rule's refusal.
      KEL_ASSIGN_OR_RETURN(std::string_view text, reader.scan_string(reader.scratch_));
      if (auto value = match_stored_float_text(text)) return *value;
      return reader.fail_value(refuse_string(text, rule, false));
    }
    case 'n':
      // A broken literal such as `nul` fails here, before the refusal of null is built.
      KEL_TRY(reader.scan_literal("null"));
      return reader.fail_value(refuse_null(rule));
    case 't':
    case 'f': {
      const bool value = c == 't';
      KEL_TRY(reader.scan_literal(value ? "true" : "false"));
      return reader.fail_value(invalid_type(Unexpected::boolean(value), expectation_for_other_kinds(rule)));
    }
    case '[':
    case '{': {
      // The element rule enters the container before refusing it, so it counts one level.
      if (rule == FloatRule::element && reader.depth_ >= Reader::k_max_depth) {
        return reader.fail_here(Syntax::recursion_limit);
      }
      // Refused on the opening bracket alone: the contents are not scanned, so an array with
      // broken contents still gets the type refusal.
      Error error = invalid_type(c == '[' ? Unexpected::sequence() : Unexpected::map(), expectation_for_other_kinds(rule));
      // `pos_` still stands on the bracket, so the error is located just past it: a bracket at
      // offset 4 gives offset 5.
      error.locate(position_of_offset(reader.text(), reader.pos_ + 1));
      return error;
    }
    default:
      // Bytes that start no JSON value end here, such as `+`, `.` or the `N` of an unquoted NaN.
      return reader.fail_here(Syntax::expected_value);
  }
}

Result<double> read_stored_float(Value value, FloatRule rule) {
  switch (value.kind()) {
    case ValueKind::number: return value.as_number().as_double();
    case ValueKind::string: {
      const std::string_view text = value.as_string();
      if (auto parsed = match_stored_float_text(text)) return *parsed;
      return refuse_string(text, rule, true);
    }
    // A default-constructed handle also reports null and is refused the same way.
    case ValueKind::null: return refuse_null(rule);
    case ValueKind::boolean:
      return invalid_type(Unexpected::boolean(value.as_bool()), expectation_for_other_kinds(rule));
    case ValueKind::array: return invalid_type(Unexpected::sequence(), expectation_for_other_kinds(rule));
    case ValueKind::object: return invalid_type(Unexpected::map(), expectation_for_other_kinds(rule));
  }
  return 0.0;
}

Result<double> read_stored_float(HeldReader& reader, FloatRule rule) {
  // Peeking comes first so that its failure is returned before `take()` is called; the kind itself
  // is decided again by the overload for held values.
  KEL_ASSIGN_OR_RETURN(ValueKind kind, reader.peek_kind());
  (void)kind;
  return read_stored_float(reader.take(), rule);
}

Result<std::optional<double>> read_optional_stored_float(Reader& reader, FloatRule rule) {
  // Null has to be tried first, because `read_stored_float` refuses it under every rule.
  KEL_ASSIGN_OR_RETURN(bool is_null, reader.try_null());
  // An empty optional is a success, distinct from a failed result.
  if (is_null) return std::optional<double>{};
  KEL_ASSIGN_OR_RETURN(double value, read_stored_float(reader, rule));
  return std::optional<double>{value};
}

Result<std::optional<double>> read_optional_stored_float(HeldReader& reader, FloatRule rule) {
  KEL_ASSIGN_OR_RETURN(bool is_null, reader.try_null());
  if (is_null) return std::optional<double>{};
  KEL_ASSIGN_OR_RETURN(double value, read_stored_float(reader, rule));
  return std::optional<double>{value};
}

}  // namespace kelvane::core::json
