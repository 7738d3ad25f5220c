// Number, matrix and list readers of OpenDSS property values.
#include "dist/dss/values.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

constexpr double k_degrees = std::numbers::pi / 180.0;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

bool is_dss_decimal_text(std::string_view text) noexcept {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponent_digits = 0;
    while (at < text.size() && is_digit(text[at])) ++at, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return at == text.size();
}

namespace {

// The ten registers of the RPN machine; R0 is X, R1 is Y.
class RpnStack {
 public:
  void push(double value) noexcept {
    for (std::size_t i = 9; i > 0; --i) r_[i] = r_[i - 1];
    r_[0] = value;
  }
  void drop() noexcept {
    for (std::size_t i = 0; i < 9; ++i) r_[i] = r_[i + 1];
  }
  void roll_up() noexcept {
    for (std::size_t i = 9; i > 0; --i) r_[i] = r_[i - 1];
  }
  double& x() noexcept { return r_[0]; }
  double& y() noexcept { return r_[1]; }

 private:
  std::array<double, 10> r_{};
};

// Applies one operator; false when the token is none.
bool apply_rpn_operator(RpnStack& stack, std::string_view op) noexcept {
  auto binary = [&stack](double value) {
    stack.y() = value;
    stack.drop();
  };
  double& x = stack.x();
  double& y = stack.y();
  if (op == "+") binary(y + x);
  else if (op == "-") binary(y - x);
  else if (op == "*") binary(y * x);
  else if (op == "/") binary(y / x);
  else if (op == "^") binary(std::pow(y, x));
  else if (op == "sqr") x = x * x;
  else if (op == "sqrt") x = std::sqrt(x);
  else if (op == "inv") x = 1.0 / x;
  else if (op == "exp") x = std::exp(x);
  else if (op == "ln") x = std::log(x);
  else if (op == "log10") x = std::log10(x);
  else if (op == "sin") x = std::sin(x * k_degrees);
  else if (op == "cos") x = std::cos(x * k_degrees);
  else if (op == "tan") x = std::tan(x * k_degrees);
  else if (op == "asin") x = std::asin(x) / k_degrees;
  else if (op == "acos") x = std::acos(x) / k_degrees;
  else if (op == "atan") x = std::atan(x) / k_degrees;
  else if (op == "atan2") binary(std::atan2(y, x) / k_degrees);
  else if (op == "pi") stack.push(std::numbers::pi);
  else if (op == "swap") std::swap(x, y);
  else if (op == "rollup") stack.roll_up();
  else if (op == "rolldn") stack.drop();
  else return false;
  return true;
}

}  // namespace

std::string DssNumberError::message() const {
  if (kind == Kind::NotANumber) return str_cat("`", text, "` is not a number");
  if (kind == Kind::NotFinite) return str_cat("`", text, "` does not evaluate to a finite number");
  return str_cat("bad RPN token `", token, "` in `", text, "`");
}

namespace {

// The value of a decimal of at most fifteen digits, an optional sign and point and no exponent
// (most values of a script: "3", "4.16", "-1.0817"), or nothing for any other text. Its digits and
// the power of ten that places the point are both exact doubles, so one division rounds the
// quotient once: the correctly rounded value, as any full reading gives it.
std::optional<double> short_decimal(std::string_view text) noexcept {
  const char* at = text.data();
  const char* const end = at + text.size();
  double value = 0.0;
  if (!read_short_decimal_form(at, end, value) || at != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_dss_plain_number(std::string_view text) noexcept {
  if (const auto value = short_decimal(text)) return value;
  if (!is_dss_decimal_text(text)) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ptr != text.data() + text.size()) return std::nullopt;
  if (result.ec != std::errc{} && result.ec != std::errc::result_out_of_range) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

DssNumber eval_dss_number(std::string_view text, bool quoted, const DssVariables* variables) {
  if (!quoted) {
    // Nearly every value is a short decimal, read here without a further call.
    DssNumber number;
    const char* at = text.data();
    const char* const end = at + text.size();
    if (read_short_decimal_form(at, end, number.value) && at == end) return number;
    if (text.empty()) return DssNumber{};
    if (auto value = parse_dss_plain_number(text)) return DssNumber{*value, std::nullopt};
    return DssNumber{0.0, DssNumberError{DssNumberError::Kind::NotANumber, std::string{text}, {}}};
  }
  if (text.empty()) return DssNumber{};
  RpnStack stack;
  DssLexer lexer{text, skip_dss_blanks(text), variables};
  while (auto token = next_dss_token_view(lexer)) {
    if (token->text.empty()) continue;
    const DssToken substituted = substitute_dss_variable(variables, token->text, token->quoted);
    if (substituted.text.empty()) {
      return DssNumber{0.0, DssNumberError{DssNumberError::Kind::BadRpnToken, std::string{text}, substituted.text}};
    }
    if (auto value = parse_dss_plain_number(substituted.text)) {
      stack.push(*value);
      continue;
    }
    if (!apply_rpn_operator(stack, dss_fold(substituted.text))) {
      return DssNumber{0.0, DssNumberError{DssNumberError::Kind::BadRpnToken, std::string{text}, substituted.text}};
    }
  }
  if (!std::isfinite(stack.x())) {
    return DssNumber{0.0, DssNumberError{DssNumberError::Kind::NotFinite, std::string{text}, {}}};
  }
  return DssNumber{stack.x(), std::nullopt};
}

namespace {

bool is_matrix_blank(char c) noexcept { return c == ' ' || c == '\t'; }
bool ends_matrix_entry(char c) noexcept { return is_matrix_blank(c) || c == '|' || c == ','; }

// The rows of a matrix reading: each row gets room for `row_room` entries when its first entry
// comes, so that it grows without moving (and a row closed empty takes no room).
class MatrixRows {
 public:
  MatrixRows(DssMatrix& matrix, std::size_t row_room) noexcept : matrix_(matrix), row_room_(row_room) {}
  void add(double value) {
    if (row_.capacity() == 0) row_.reserve(row_room_);
    row_.push_back(value);
  }
  void close_row() {
    matrix_.push_back(std::move(row_));
    row_ = std::vector<double>{};
  }
  // The last row joins when it holds an entry, or when it is the only one.
  void finish() {
    if (!row_.empty() || matrix_.empty()) matrix_.push_back(std::move(row_));
  }
  void clear() noexcept {
    matrix_.clear();
    row_.clear();
  }

 private:
  DssMatrix& matrix_;
  std::size_t row_room_;
  std::vector<double> row_;
};

// The entries of a matrix reading in one list, rows joined.
class JoinedRows {
 public:
  explicit JoinedRows(std::vector<double>& values) noexcept : values_(values) {}
  void add(double value) {
    if (values_.capacity() == 0) values_.reserve(4);
    values_.push_back(value);
  }
  void close_row() noexcept {}
  void finish() noexcept {}
  void clear() noexcept { values_.clear(); }

 private:
  std::vector<double>& values_;
};

// A matrix text of plain decimals, blanks and separators only (as nearly every script writes one)
// read in one scan into `rows`, with the tokens and rows the lexer gives it: an entry ends at a
// blank, a "|" or a ",", a separator after blanks ends the entry before them, two separators in a
// row leave an empty entry between them, and each "|" closes a row. An entry of the short form is
// read as it is scanned (as `short_decimal` reads it), any other by the plain number rule. False,
// with `rows` cleared, when an entry is not a plain decimal: any byte the lexer treats otherwise
// (a quote, a comment, "=", "@") is then inside such an entry, and the text goes through the
// lexer and the full number rule.
template <class Rows>
bool read_plain_matrix(std::string_view text, Rows& rows) {
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  const auto blanks_from = [bytes, size](std::size_t at) {
    while (at < size && is_matrix_blank(bytes[at])) ++at;
    return at;
  };
  std::size_t at = blanks_from(0);
  while (at < size) {
    const std::size_t begin = at;
    const char* cursor = bytes + at;
    double value = 0.0;
    const bool short_form =
        read_short_decimal_form(cursor, bytes + size, value) && (cursor == bytes + size || ends_matrix_entry(*cursor));
    at = static_cast<std::size_t>(cursor - bytes);
    while (at < size && !ends_matrix_entry(bytes[at])) ++at;
    const std::string_view entry{bytes + begin, at - begin};
    char separator = 0;
    if (at < size) {
      if (!is_matrix_blank(bytes[at])) {
        separator = bytes[at];
        at = blanks_from(at + 1);
      } else {
        at = blanks_from(at);
        if (at < size && (bytes[at] == '|' || bytes[at] == ',')) {
          separator = bytes[at];
          at = blanks_from(at + 1);
        }
      }
    }
    if (short_form) {
      rows.add(value);
    } else if (!entry.empty()) {
      const std::optional<double> read = parse_dss_plain_number(entry);
      if (!read) {
        rows.clear();
        return false;
      }
      rows.add(*read);
    }
    if (separator == '|') rows.close_row();
  }
  rows.finish();
  return true;
}

// The same text through the lexer, matrix mode on: every entry a number or an expression, "@"
// substituted. The first entry that does not evaluate ends the reading with its error.
template <class Rows>
std::optional<DssNumberError> read_lexed_matrix(std::string_view text, const DssVariables* variables, Rows& rows) {
  DssLexer lexer{text, skip_dss_blanks(text), variables, true};
  while (auto token = next_dss_token_view(lexer)) {
    if (!token->text.empty()) {
      // An entry that names no variable is read where it stands.
      const bool substitutes = variables != nullptr && token->text.size() >= 2 && token->text.front() == '@';
      DssNumber number;
      if (substitutes) {
        const DssToken substituted = substitute_dss_variable(variables, token->text, token->quoted);
        number = eval_dss_number(substituted.text, substituted.quoted, variables);
      } else {
        number = eval_dss_number(token->text, token->quoted, variables);
      }
      if (!number.ok()) return std::move(number.error);
      rows.add(number.value);
    }
    if (lexer.last_separator == DssSeparator::Separator && lexer.separator_char == '|') rows.close_row();
  }
  rows.finish();
  return std::nullopt;
}

}  // namespace

DssMatrixResult parse_dss_matrix(std::string_view text, const DssVariables* variables) {
  DssMatrixResult result;
  // Room for every row, and in each row for as many entries as there are rows (a square matrix
  // or its lower triangle) or a few: a row then grows without moving.
  std::size_t rows = 1;
  for (std::size_t bar = text.find('|'); bar != std::string_view::npos; bar = text.find('|', bar + 1)) ++rows;
  result.matrix.reserve(rows);
  MatrixRows reading{result.matrix, std::max<std::size_t>(rows, 4)};
  if (read_plain_matrix(text, reading)) return result;
  if (std::optional<DssNumberError> error = read_lexed_matrix(text, variables, reading)) {
    return DssMatrixResult{{}, std::move(error)};
  }
  return result;
}

DssListResult parse_dss_matrix_value(std::string_view text, const DssVariables* variables) {
  // Read as a matrix, without the rows being made.
  DssListResult result;
  JoinedRows reading{result.values};
  if (read_plain_matrix(text, reading)) return result;
  if (std::optional<DssNumberError> error = read_lexed_matrix(text, variables, reading)) {
    return DssListResult{{}, std::move(error)};
  }
  return result;
}

std::vector<std::string> split_dss_list(std::string_view text, const DssVariables* variables) {
  std::vector<std::string> items;
  DssLexer lexer{text, skip_dss_blanks(text), variables};
  while (auto token = next_dss_token_view(lexer)) {
    if (token->text.empty()) continue;
    if (items.capacity() == 0) items.reserve(4);
    // A token that names no variable is copied once, where it stands.
    if (variables != nullptr && token->text.size() >= 2 && token->text.front() == '@') {
      items.push_back(substitute_dss_variable(variables, token->text, token->quoted).text);
    } else {
      items.emplace_back(token->text);
    }
  }
  return items;
}

DssMatrix scale_matrix(const DssMatrix& matrix, double factor) { return scale_matrix(DssMatrix(matrix), factor); }

DssMatrix scale_matrix(DssMatrix&& matrix, double factor) {
  for (auto& row : matrix) {
    for (double& entry : row) entry *= factor;
  }
  return std::move(matrix);
}

}  // namespace kelvane::dist
