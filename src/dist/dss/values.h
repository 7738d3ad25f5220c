// OpenDSS property values read as numbers: plain decimals, reverse Polish expressions in quoted
// values, "|"-separated matrices and lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dist/dss/lex.h"

namespace kelvane::dist {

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

// Every entry multiplied by `factor`.
DssMatrix scale_matrix(const DssMatrix& matrix, double factor);
// The same, scaling the given matrix in place rather than a copy of it.
DssMatrix scale_matrix(DssMatrix&& matrix, double factor);

}  // namespace kelvane::dist
