// Member and value readers of the Brask JSON reader.
#include "tx/format/brask/members.h"

#include <charconv>
#include <cmath>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/brask/findings.h"
#include "tx/format/mod/numeric_constants.h"

namespace kelvane::tx::brask {
namespace {

using core::json::NumberKind;
using core::json::ValueKind;

// Holds the lookups and conversions the Brask readers are built from. Lookups by name go through
// `member`, which settles repeated names; `present_member` adds the rule that null means absent.
// The typed readers convert what was found with `read_number` or `read_integer` and return an
// error that names the member. The predicates at the end answer false for absent or unreadable
// data instead of failing, so they can be used on a document that has not been checked. Nothing is
// kept between calls.
bool is_brask_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The whole text as a decimal number: optional sign, digits with an optional fraction, optional
// exponent. Out of range reads as an infinity (overflow) or zero (underflow).
std::optional<double> parse_decimal(std::string_view text) noexcept {
  // The shape is checked by hand before `std::from_chars` runs, because that function stops
  // quietly at the first character it cannot use and takes no leading plus sign.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "-" do
  // not.
  std::size_t digits = 0;
  while (i < text.size() && is_brask_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_brask_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) {
    // Words such as NaN or inf: spelled numbers that are not finite.
    std::string_view word = text.substr(text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1);
    const std::string lower = core::ascii_lower(word);
    if (lower == "nan") return std::nan("");
    // The word is not empty here, so `text[0]` exists. Returning a non-finite value instead of
    // none lets `read_number` report "not a finite f64" and not "not a f64".
    if (lower == "inf" || lower == "infinity") return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return std::nullopt;
  }
  // Remembered because `std::from_chars` gives the same error for overflow and underflow; the sign
  // of the exponent tells them apart below.
  bool negative_exponent = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_brask_digit(text[i])) ++i, ++exponent_digits;
    // An exponent mark without digits, as in "1e" or "1e+", makes the text invalid.
    if (exponent_digits == 0) return std::nullopt;
  }
  // Anything left over, trailing blanks and units included, means the text as a whole is not a
  // number.
  if (i != text.size()) return std::nullopt;
  // Skips a plus sign, which `std::from_chars` would reject; a minus sign is passed on to it.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  double value = 0;
  const auto result = std::from_chars(first, text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    const double sign = text[0] == '-' ? -1.0 : 1.0;
    // "1e999" becomes an infinity, which `read_number` then refuses, while "1e-999" becomes zero,
    // which it accepts.
    return negative_exponent ? sign * 0.0 : sign * HUGE_VAL;
  }
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string quoted_member_name(std::string_view name) { return core::str_cat("`", name, "`"); }

}  // namespace

CaseError read_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_brask_label, std::move(message)}};
}

std::optional<Value> member(Value object, std::string_view name) noexcept {
  if (!object.is_object()) return std::nullopt;
  // Searching from the back makes the last occurrence win: with `r` given as 1 and then as 2 the
  // result is 2. The test runs before the decrement, so an empty object ends the loop at once and
  // the unsigned index is not used after wrapping.
  for (std::size_t i = object.size(); i-- > 0;) {
    if (object.member_name(i) == name) return object.member_value(i);
  }
  return std::nullopt;
}

std::optional<Value> present_member(Value object, std::string_view name) noexcept {
  std::optional<Value> value = member(object, name);
  // The null test applies to the last occurrence, so a trailing null hides an earlier number of
  // the same name.
  if (value && value->is_null()) return std::nullopt;
  return value;
}

CaseResult<double> read_number(Value value, std::string_view name) {
  switch (value.kind()) {
    case ValueKind::number: return value.as_number().as_double();
    case ValueKind::string: {
      const std::optional<double> parsed = parse_decimal(value.as_string());
      if (!parsed) return read_error(core::str_cat(quoted_member_name(name), " string is not a f64"));
      if (!std::isfinite(*parsed)) return read_error(core::str_cat(quoted_member_name(name), " string is not a finite f64"));
      return *parsed;
    }
    case ValueKind::object:
      // An object with this tag gets a message of its own; other objects fall through to the
      // general "is not a number", which also serves booleans, arrays and null.
      if (member(value, "$brask_float")) {
        return read_error(core::str_cat(quoted_member_name(name),
                                        " uses Brask tagged non-finite float values, which kelvane does not support"));
      }
      [[fallthrough]];
    default: return read_error(core::str_cat(quoted_member_name(name), " is not a number"));
  }
}

CaseResult<std::uint64_t> read_integer(Value value, std::string_view name) {
  if (value.is_number()) {
    const core::json::Number number = value.as_number();
    switch (number.kind) {
      case NumberKind::u64:
        // Identifiers are kept within the signed 64-bit range, so 2^63 - 1 is the largest one
        // accepted.
        if (number.u64 > static_cast<std::uint64_t>(INT64_MAX)) {
          return read_error(core::str_cat(quoted_member_name(name), " integer is too large"));
        }
        return number.u64;
      // Refused by kind without looking at the value, so this relies on the parser giving
      // nonnegative integers as `u64`.
      case NumberKind::i64: return read_error(core::str_cat(quoted_member_name(name), " must be nonnegative"));
      case NumberKind::f64: {
        const double v = number.f64;
        if (!std::isfinite(v) || v != std::floor(v)) return read_error(core::str_cat(quoted_member_name(name), " must be an integer"));
        // The range is tested before the cast, because converting a double outside the target
        // range is undefined behaviour. 5.0 becomes 5, 5.5 has been refused above, and -1.0 goes
        // on to the range message.
        if (v >= 0.0 && v < k_two_pow_63) return static_cast<std::uint64_t>(v);
        return read_error(core::str_cat(quoted_member_name(name), " value ", message_float(v), " is outside the id range 0..2^63"));
      }
    }
  }
  if (value.is_string()) {
    std::string_view text = value.as_string();
    // Drops a single plus sign: "+7" reads as 7, "+" leaves nothing and "++7" fails the digit
    // check; both of those are refused.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    const CaseError not_integer = read_error(core::str_cat(quoted_member_name(name), " string is not an integer"));
    if (text.empty()) return not_integer;
    std::uint64_t parsed = 0;
    // Needed because `std::from_chars` would read "12a" as 12 and report success.
    for (char c : text) {
      if (!is_brask_digit(c)) return not_integer;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The text is all digits by now, so this catches values beyond 64 bits. Those from 2^63 up to
    // the 64-bit limit parse and get the "too large" message next.
    if (result.ec != std::errc()) return not_integer;
    if (parsed > static_cast<std::uint64_t>(INT64_MAX)) {
      return read_error(core::str_cat(quoted_member_name(name), " integer is too large"));
    }
    return parsed;
  }
  return read_error(core::str_cat(quoted_member_name(name), " is not an integer"));
}

CaseResult<double> number_member(Value object, std::string_view name, double fallback) {
  const std::optional<Value> value = present_member(object, name);
  if (!value) return fallback;
  return read_number(*value, name);
}

CaseResult<double> aliased_number(Value object, std::string_view name, std::string_view alias, double fallback) {
  // Looked up with `member`, so a null under the first name counts as present and hides the alias:
  // `p` null beside `pg` 30 gives the fallback, not 30.
  std::optional<Value> value = member(object, name);
  std::string_view used = name;
  if (!value) {
    value = member(object, alias);
    // Errors name the member that was really read.
    used = alias;
  }
  if (!value || value->is_null()) return fallback;
  return read_number(*value, used);
}

CaseResult<std::uint64_t> integer_member(Value object, std::string_view name) {
  const std::optional<Value> value = member(object, name);
  if (!value) return read_error(core::str_cat("missing integer ", quoted_member_name(name)));
  if (value->is_null()) return read_error(core::str_cat(quoted_member_name(name), " is not an integer"));
  return read_integer(*value, name);
}

CaseResult<std::uint64_t> integer_or_one(Value object, std::string_view name) {
  const std::optional<Value> value = present_member(object, name);
  // Only absence or null turns into 1; a stated 0 is kept.
  if (!value) return std::uint64_t{1};
  return read_integer(*value, name);
}

CaseResult<std::optional<std::uint64_t>> optional_integer(Value object, std::string_view name) {
  const std::optional<Value> value = present_member(object, name);
  if (!value) return std::optional<std::uint64_t>{};
  KEL_ASSIGN_OR_RETURN(const std::uint64_t read, read_integer(*value, name));
  return std::optional<std::uint64_t>{read};
}

CaseResult<bool> flag_member(Value object, std::string_view name) {
  const std::optional<Value> value = present_member(object, name);
  // Equipment that says nothing about its status counts as in service.
  if (!value) return true;
  if (value->is_bool()) return value->as_bool();
  if (value->is_number()) return value->as_number().as_double() != 0.0;
  if (value->is_string()) {
    const std::string_view text = value->as_string();
    // Texts are matched exactly, so "TRUE" or an empty string is an error and not a guess.
    if (text == "1" || text == "true" || text == "True") return true;
    if (text == "0" || text == "false" || text == "False") return false;
  }
  return read_error(core::str_cat(quoted_member_name(name), " is not a bool"));
}

CaseResult<Value> object_member(Value object, std::string_view name) {
  const std::optional<Value> value = member(object, name);
  if (!value) return read_error(core::str_cat("missing object ", quoted_member_name(name)));
  if (!value->is_object()) return read_error(core::str_cat(name, " is not a JSON object"));
  return *value;
}

CaseResult<std::optional<Value>> array_member(Value object, std::string_view name, bool required) {
  const std::optional<Value> value = member(object, name);
  if (!value) {
    if (required) return read_error(core::str_cat("missing array ", quoted_member_name(name)));
    return std::optional<Value>{};
  }
  // With `required` set, a successful result holds a value, so such callers dereference it without
  // a test.
  if (value->is_array()) return std::optional<Value>{*value};
  if (value->is_null() && !required) return std::optional<Value>{};
  return read_error(core::str_cat(quoted_member_name(name), " must be an array"));
}

std::optional<std::string_view> string_member(Value object, std::string_view name) noexcept {
  const std::optional<Value> value = member(object, name);
  // A member of another kind looks the same as an absent one to the caller.
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

bool carries_data(Value value) noexcept {
  switch (value.kind()) {
    case ValueKind::null: return false;
    case ValueKind::boolean: return value.as_bool();
    // Zero and false count as no data, but the string "0" counts as data because it is not empty.
    case ValueKind::number: return value.as_number().as_double() != 0.0;
    case ValueKind::string: return !value.as_string().empty();
    case ValueKind::array:
    case ValueKind::object: return value.size() > 0;
  }
  return false;
}

bool member_has_data(Value object, std::string_view name) noexcept {
  const std::optional<Value> value = member(object, name);
  return value && carries_data(*value);
}

bool number_differs(Value object, std::string_view name, double no_data) {
  const std::optional<Value> value = present_member(object, name);
  if (!value) return false;
  const CaseResult<double> read = read_number(*value, name);
  // A value that cannot be read gives false instead of an error; the tolerance keeps rounding in
  // the last digits from counting as a difference.
  return read.ok() && std::fabs(read.value() - no_data) > 1e-12;
}

bool true_or_nonzero(Value object, std::string_view name) noexcept {
  const std::optional<Value> value = member(object, name);
  if (!value) return false;
  if (value->is_bool()) return value->as_bool();
  // Strings do not count here, unlike in `flag_member`, which accepts some spellings of true.
  return value->is_number() && value->as_number().as_double() != 0.0;
}

bool string_differs(Value object, std::string_view name, std::string_view s) noexcept {
  const std::optional<std::string_view> text = string_member(object, name);
  // An absent or non-string member gives false, so leaving a member out equals stating its default
  // `s`.
  return text && *text != s;
}

}  // namespace kelvane::tx::brask
