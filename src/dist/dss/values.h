// OpenDSS property values read as numbers: plain decimals, reverse Polish expressions in quoted
// values, "|"-separated matrices and lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dist/dss/lex.h"

namespace kelvane::dist {

// Powers of ten held exactly by a double.
inline constexpr std::array<double, 16> k_exact_powers_of_ten{1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The short form of a decimal read from `at` (advanced past it): an optional sign, digits and at
// most one point, the value `value` when it holds at most fifteen digits. What follows is for the
// caller to judge. The digits are summed in two plain runs about the point; a sum of more than
// fifteen digits may wrap, but such a number is refused whatever it holds. Its digits and the power
// of ten that places the point are both exact doubles, so one division gives the correctly rounded
// value.
[[gnu::always_inline]] inline bool read_short_decimal_form(const char*& at, const char* end, double& value) noexcept {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const bool negative = at != end && *at == '-';
  if (negative || (at != end && *at == '+')) ++at;
  std::uint64_t digits = 0;
  const char* const whole = at;
  while (at != end && digit(*at)) digits = digits * 10 + static_cast<std::uint64_t>(*at++ - '0');
  std::size_t count = static_cast<std::size_t>(at - whole);
  std::size_t decimals = 0;
  if (at != end && *at == '.') {
    const char* const fraction = ++at;
    while (at != end && digit(*at)) digits = digits * 10 + static_cast<std::uint64_t>(*at++ - '0');
    decimals = static_cast<std::size_t>(at - fraction);
    count += decimals;
  }
  if (count == 0 || count > 15) return false;
  const double magnitude = static_cast<double>(digits) / k_exact_powers_of_ten[decimals];
  value = negative ? -magnitude : magnitude;
  return true;
}


// A value that does not read as a number.
struct DssNumberError {
  enum class Kind : unsigned char { NotANumber, BadRpnToken, NotFinite };
  Kind kind = Kind::NotANumber;
  std::string text;   // the value text, or the whole expression
  std::string token;  // the offending token (BadRpnToken only)

  // "`{text}` is not a number", "bad RPN token `{token}` in `{text}`" or "`{text}` does not
  // evaluate to a finite number".
  std::string message() const;
  friend bool operator==(const DssNumberError&, const DssNumberError&) = default;
};

// A number or the reason it is not one.
struct DssNumber {
  double value = 0.0;
  std::optional<DssNumberError> error;
  bool ok() const noexcept { return !error.has_value(); }
};

using DssMatrix = std::vector<std::vector<double>>;

struct DssMatrixResult {
  DssMatrix matrix;
  std::optional<DssNumberError> error;
  bool ok() const noexcept { return !error.has_value(); }
};

struct DssListResult {
  std::vector<double> values;
  std::optional<DssNumberError> error;
  bool ok() const noexcept { return !error.has_value(); }
};

// Whether the text is a decimal number: optional sign, digits with an optional point (at least
// one digit), optional exponent; its value may overflow.
bool is_dss_decimal_text(std::string_view text) noexcept;

// A finite decimal number written with digits, sign, point and exponent only; nothing else.
std::optional<double> parse_dss_plain_number(std::string_view text) noexcept;

// An empty text is 0; an unquoted text must be a plain number; a quoted text is an RPN
// expression over ten registers (angles in degrees). An expression whose result is NaN or
// infinite does not evaluate (NotFinite): no reader ever stores such a value.
DssNumber eval_dss_number(std::string_view text, bool quoted, const DssVariables* variables = nullptr);

// Rows separated by "|"; each entry a number (quoted entries are expressions). Stops at the first
// entry that does not evaluate, with no partial matrix. An empty text gives one empty row.
DssMatrixResult parse_dss_matrix(std::string_view text, const DssVariables* variables = nullptr);

// `parse_dss_matrix` with its rows concatenated.
DssListResult parse_dss_matrix_value(std::string_view text, const DssVariables* variables = nullptr);

// The non-empty token texts of a value, after "@" substitution.
std::vector<std::string> split_dss_list(std::string_view text, const DssVariables* variables = nullptr);

// The extra of a switch line that names, in the order assigned, the kept properties assigned
// after its switch=yes: OpenDSS applies those to the switch and ignores the ones before.
inline constexpr std::string_view k_switch_applied_extra = "after_switch";
// The word of that extra saying that the line code applied keeps the switch's own impedance (a
// three-phase code stated by its matrices): the switch takes only the code's length unit.
inline constexpr std::string_view k_switch_own_impedance = "own_impedance";

// The extra of a line read from another OpenDSS class (a series reactor), naming that class: an
// OpenDSS write makes the element of that class again.
inline constexpr std::string_view k_series_reactor_extra = "class";

// The extra of a load that names the shape properties (yearly, daily, duty) assigned after its
// power whose UseActual shape the reader could not evaluate: OpenDSS sets the load's kW and kvar
// from such a shape, so they are written after the power the load keeps.
inline constexpr std::string_view k_shape_applied_extra = "shape_after_power";

// Every entry multiplied by `factor`.
DssMatrix scale_matrix(const DssMatrix& matrix, double factor);
// The same, scaling the given matrix in place rather than a copy of it.
DssMatrix scale_matrix(DssMatrix&& matrix, double factor);

}  // namespace kelvane::dist
