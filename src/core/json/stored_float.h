// Stored floats: NaN and the infinities travel as the strings "NaN", "Infinity", "-Infinity".
//
// One reading helper serves every float member that documents write under this convention,
// with three rules that accept the same inputs and differ only in their refusals:
//   value   – a record member: null refused with the null message, another string as an invalid
//             value, other kinds as invalid type "f64";
//   element – a list element: null and other kinds as invalid type with the element expectation,
//             another string with "invalid stored float `…`"; an array or object counts one level
//             against the nesting limit before it is refused;
//   plain   – a member meant as a plain number but written under this convention (coordinate
//             pairs, load voltage coefficients, canvas sizes): the three strings are accepted so
//             that every written document reads back; all else is refused as invalid type "f64".
// Numbers read as the nearest double; beyond the double range "number out of range". Any NaN
// reads back as the positive quiet NaN.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/error.h"
#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace kelvane::core::json {

enum class FloatRule : unsigned char { value, element, plain };  // declared in reader.h too

// "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""
inline constexpr std::string_view k_float_null_message =
    "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\"";
// The value rule's expectation: a number or one of "Infinity", "-Infinity", "NaN"
inline constexpr std::string_view k_expect_stored_float = "a number or one of \"Infinity\", \"-Infinity\", \"NaN\"";
// The element rule's expectation: a JSON number or "Infinity", "-Infinity", or "NaN"
inline constexpr std::string_view k_expect_stored_float_element = "a JSON number or \"Infinity\", \"-Infinity\", or \"NaN\"";

// The positive quiet NaN every stored NaN reads back as.
double stored_nan() noexcept;

// "NaN", "Infinity", "-Infinity" to their values (exact, case-sensitive); anything else, nothing.
std::optional<double> match_stored_float_text(std::string_view text) noexcept;
// As match_stored_float_text, refusing other text with "invalid stored float `{text}`".
Result<double> parse_stored_float_text_form(std::string_view text);

// A stored float at the reader.
Result<double> read_stored_float(Reader& reader, FloatRule rule = FloatRule::value);
Result<double> read_stored_float(HeldReader& reader, FloatRule rule = FloatRule::value);
Result<double> read_stored_float(Value value, FloatRule rule = FloatRule::value);
// The element rule under its list-reading names: one list element over text or held.
inline Result<double> visit_stored_float_text(Reader& reader) { return read_stored_float(reader, FloatRule::element); }
inline Result<double> visit_stored_float_buffered(Value element) { return read_stored_float(element, FloatRule::element); }
// Null gives nothing; anything else is read by the rule.
Result<std::optional<double>> read_optional_stored_float(Reader& reader, FloatRule rule = FloatRule::value);
Result<std::optional<double>> read_optional_stored_float(HeldReader& reader, FloatRule rule = FloatRule::value);

// The written forms: `writer.float_value(v)`, `writer.float_list(values, count)`, and for an
// optional member `write_optional_float`: null when absent.
inline void write_optional_float(Writer& writer, const std::optional<double>& value) {
  if (value) {
    writer.float_value(*value);
  } else {
    writer.null_value();
  }
}

}  // namespace kelvane::core::json
