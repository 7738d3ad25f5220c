// UCTE-DEF file layout shared by the reader and the writer: node codes with their country and
// voltage-level tables, order codes and element identities, typed field readers over the
// characters of a record line, fixed-column output lines and the texts of messages.
//
// Columns count characters (Unicode scalar values), never bytes. A line holding only ASCII bytes
// is indexed by byte; a line holding any other byte is indexed once, character by character.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"

namespace kelvane::tx {

// The label both sides report the format under.
inline constexpr std::string_view k_ucte_label = "UCTE-DEF .uct";

// Nominal kV of the ten voltage-level digits '0' to '9'.
inline constexpr std::array<double, 10> k_ucte_level_kv = {750, 380, 220, 150, 120, 110, 70, 27, 330, 500};

// The order code alphabet, also the order in which the writer hands out free order codes.
inline constexpr std::string_view k_ucte_order_codes = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0_-.";

// The 36 country characters without 'X', in the order of their two-letter codes (AL, AT, BA ...).
inline constexpr std::string_view k_ucte_iso_countries = "AOWBV3SCDKEF5GHMI_61270YN9ZPRJ48LQTU";

// The two-letter code of a country character ('D' gives "DE"), or none.
std::optional<std::string_view> ucte_country_code(char32_t character) noexcept;
// The country character of a two-letter code, ASCII letters compared without case ("de" gives
// 'D'), or none.
std::optional<char> ucte_country_character(std::string_view code) noexcept;

// A node code: exactly eight characters (UTF-8 bytes), the first with a country, the seventh an
// ASCII digit.
struct UcteNodeCode {
  std::string text;

  // The voltage-level digit (0 to 9) and its nominal kV.
  int level() const noexcept;
  double level_kv() const noexcept { return k_ucte_level_kv[static_cast<std::size_t>(level())]; }
  char country() const noexcept { return text.front(); }
  friend auto operator<=>(const UcteNodeCode&, const UcteNodeCode&) = default;
};

// The text as a node code when it is one.
std::optional<UcteNodeCode> parse_ucte_node_code(std::string_view text);

// Node 1 code, node 2 code and the one order-code character (UTF-8 bytes).
struct UcteElementId {
  UcteNodeCode node1;
  UcteNodeCode node2;
  std::string order;
  friend auto operator<=>(const UcteElementId&, const UcteElementId&) = default;
};

// "{node 1} {node 2} {order}".
std::string format_ucte_element_id(const UcteElementId& id);

// One input line as the field readers see it.
class UcteRecordLine {
 public:
  // Takes the line (without its terminator), its 1-based number and the byte offset of its first
  // byte; characters are indexed here only when the line holds a byte above 0x7F.
  void reset(std::string_view text, std::uint64_t number, std::uint64_t start);

  std::string_view text() const noexcept { return text_; }
  std::uint64_t number() const noexcept { return number_; }
  LinePosition position() const noexcept { return {number_, start_, start_ + text_.size()}; }
  std::size_t size() const noexcept { return ascii_ ? text_.size() : starts_.size() - 1; }
  // The bytes of characters [start, end), both cut to the line's length.
  std::string_view chars(std::size_t start, std::size_t end) const noexcept;
  // The character at `index` (precondition: index < size()).
  char32_t at(std::size_t index) const noexcept;

 private:
  std::string_view text_;
  std::uint64_t number_ = 0;
  std::uint64_t start_ = 0;
  bool ascii_ = true;
  std::vector<std::uint32_t> starts_;  // byte offset of every character, then the line's length
};

// The `FormatRead` error "UCTE-DEF .uct" "line {}: {detail}" of the line.
CaseError ucte_line_error(const UcteRecordLine& line, std::string_view detail);

// ---- Field readers (0-based character indices, end exclusive) ----

// The trimmed text of [start, end); none when nothing is left.
std::optional<std::string_view> read_ucte_text_field(const UcteRecordLine& line, std::size_t start, std::size_t end);
// "{name} {"text"} is not a number" for text that does not parse or is not finite.
CaseResult<std::optional<double>> read_ucte_real_field(const UcteRecordLine& line, std::size_t start,
                                                       std::size_t end, std::string_view name);
// "{name} {"text"} is not an integer": an optional sign and ASCII digits of a signed 64-bit value.
CaseResult<std::optional<std::int64_t>> read_ucte_integer_field(const UcteRecordLine& line, std::size_t start,
                                                                std::size_t end, std::string_view name);
// Absent past the line's end or on a blank; "{name} {'c'} is not a digit" for anything but 0-9.
CaseResult<std::optional<int>> read_ucte_digit_field(const UcteRecordLine& line, std::size_t index,
                                                     std::string_view name);
// The eight characters from `start`, untrimmed: "{name} {"text"} is not a UCTE node code (...)".
CaseResult<UcteNodeCode> read_ucte_node_code_field(const UcteRecordLine& line, std::size_t start,
                                                   std::string_view name);
// Columns 1-19: node 1 code, blank, node 2 code, blank, order code (a blank when the line ends
// after column 18).
CaseResult<UcteElementId> read_ucte_element_id(const UcteRecordLine& line);

// ---- Message texts ----

// A text between double quotes, with backslash escapes for quotes, backslashes and controls.
std::string ucte_quoted(std::string_view text);
// One character between single quotes, escaped likewise.
std::string ucte_quoted_char(char32_t character);
// The first five names joined by ", ", then ", ..." when there are more. Precondition: not empty.
std::string abbreviate_name_list(const std::vector<std::string>& names);
// "{year}-{month}-{day}T{hour}:{minute}", the texts joined as they stand.
std::string format_ucte_case_time(std::string_view year, std::string_view month, std::string_view day,
                                  std::string_view hour, std::string_view minute);

// ---- Output lines ----

// An output line under construction: characters placed at columns. Lines of ASCII text are held
// as bytes; the first other character turns the line into characters.
class FixedColumnLine {
 public:
  // Writes the text's characters from the 0-based `column`, padding with blanks up to it and
  // overwriting what stood there.
  void put_at_column(std::size_t column, std::string_view text);
  // The line with trailing white space removed.
  std::string finish() &&;

 private:
  bool ascii_ = true;
  std::string bytes_;
  std::u32string characters_;
};

// The real text form of a field of `width` characters, or none when the value does not fit.
// Precondition: the value is finite.
std::optional<std::string> format_fixed_width_real(double value, std::size_t width);
// The decimal text right-aligned in `width` columns, or none when it is longer.
std::optional<std::string> format_fixed_width_integer(std::int64_t value, std::size_t width);

}  // namespace kelvane::tx
