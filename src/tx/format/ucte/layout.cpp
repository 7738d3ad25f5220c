/*
 * Converts between fixed character columns and typed values, in both directions. On input,
 * `UcteRecordLine::reset` must run first for each line: it chooses byte or character indexing,
 * `chars` and `at` follow that choice, and the field readers built on them return a value, an
 * absent field or an error carrying the line's position. On output, the fixed-width formatters
 * produce text of exactly the field's width or nothing, and `FixedColumnLine` collects text by
 * column until `finish` consumes it. Quoting for messages and non-ASCII output lines share one
 * UTF-8 decoder and encoder.
 */
#include "tx/format/ucte/layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// Characters must be ASCII and no two alike, since they subscript the 128-entry index table below;
// a repeated one would hide the earlier country from lookups by character.
struct Country {
  std::string_view code;
  char character;
};

// The country table in the order of the codes.
constexpr std::array<Country, 37> k_countries{{
    {"AL", 'A'}, {"AT", 'O'}, {"BA", 'W'}, {"BE", 'B'}, {"BG", 'V'}, {"BY", '3'}, {"CH", 'S'}, {"CZ", 'C'},
    {"DE", 'D'}, {"DK", 'K'}, {"ES", 'E'}, {"FR", 'F'}, {"GB", '5'}, {"GR", 'G'}, {"HR", 'H'}, {"HU", 'M'},
    {"IT", 'I'}, {"KS", '_'}, {"LT", '6'}, {"LU", '1'}, {"MA", '2'}, {"MD", '7'}, {"ME", '0'}, {"MK", 'Y'},
    {"NL", 'N'}, {"NO", '9'}, {"PL", 'Z'}, {"PT", 'P'}, {"RO", 'R'}, {"RS", 'J'}, {"RU", '4'}, {"SE", '8'},
    {"SI", 'L'}, {"SK", 'Q'}, {"TR", 'T'}, {"UA", 'U'}, {"XX", 'X'},
}};

// The code point of the well-formed UTF-8 sequence at `at` and its length; a stray byte reads as
// itself (the reader only sees valid UTF-8).
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) noexcept {
  // Without the cast, a platform with signed `char` would make bytes from 0x80 up negative and the
  // comparisons below would go wrong.
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = core::utf8_sequence_at(text, at);
  // The length returned is at least 1 even for a stray byte, so loops that advance by it come to
  // an end.
  if (lead < 0x80 || length <= 1) return {lead, 1};
  // The lead byte gives 5, 4 or 3 payload bits for lengths 2, 3 and 4, and each following byte
  // adds six. Bytes C3 A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {value, length};
}

// Inverse of `decode` for well-formed text: the lead byte's high bits state the length and the
// rest carries six bits a byte, so 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Only the quote that encloses the text is escaped, so an apostrophe stays plain between double
// quotes. The short escapes, zero included, are tested before the general control range, which
// would otherwise catch them.
void append_ucte_escaped(std::string& out, char32_t c, char32_t quote) {
  if (c == quote || c == U'\\') {
    out += '\\';
    append_utf8(out, c);
  } else if (c == U'\t') {
    out += "\\t";
  } else if (c == U'\r') {
    out += "\\r";
  } else if (c == U'\n') {
    out += "\\n";
  } else if (c == 0) {
    out += "\\0";
  } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "\\u{%x}", static_cast<unsigned>(c));
    out.append(digits, static_cast<std::size_t>(length));
  } else {
    append_utf8(out, c);
  }
}

// Whether no byte is above 0x7F, eight bytes at a time.
bool line_bytes_are_ascii(std::string_view text) noexcept {
  // The top bit of each of the eight bytes; the test needs no particular byte order. Copying with
  // `memcpy` lets the word be read from an unaligned address.
  constexpr std::uint64_t k_high_bits = 0x8080808080808080ull;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (word & k_high_bits) return false;
  }
  // The last bytes, fewer than eight, which a whole word would read past.
  for (; at < text.size(); ++at) {
    if (static_cast<unsigned char>(text[at]) >= 0x80) return false;
  }
  return true;
}

// The position in `k_countries` of every ASCII country character, or -1.
constexpr std::array<std::int8_t, 128> k_country_index_of_character = [] {
  std::array<std::int8_t, 128> table{};
  // -1 marks characters without a country, because 0 is the valid position of the first entry.
  table.fill(-1);
  for (std::size_t i = 0; i < k_countries.size(); ++i) {
    table[static_cast<unsigned char>(k_countries[i].character)] = static_cast<std::int8_t>(i);
  }
  return table;
}();

// Counts the bytes that do not have the continuation form 10xxxxxx, which is the number of
// characters in valid UTF-8.
std::size_t char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

std::optional<std::string_view> ucte_country_code(char32_t character) noexcept {
  // The size test must come first: characters above 127 are legal arguments and would index past
  // the table.
  if (character >= k_country_index_of_character.size() || k_country_index_of_character[character] < 0) return std::nullopt;
  return k_countries[static_cast<std::size_t>(k_country_index_of_character[character])].code;
}

std::optional<char> ucte_country_character(std::string_view code) noexcept {
  for (const Country& country : k_countries) {
    if (ascii_case_equal(country.code, code)) return country.character;
  }
  return std::nullopt;
}

// Finds the seventh character by skipping continuation bytes. In "XÄBCDE12" the digit 1 is at byte
// 7, not 6, because Ä takes two bytes.
int UcteNodeCode::level() const noexcept {
  // The seventh character is an ASCII digit, so the bytes before it decide its offset.
  std::size_t seen = 0;
  for (const char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80) continue;
    if (seen++ == 6) return byte - '0';
  }
  return 1;  // not reached for a parsed code
}

std::optional<UcteNodeCode> parse_ucte_node_code(std::string_view text) {
  if (text.empty() || char_count(text) != 8) return std::nullopt;
  // A non-ASCII lead byte is 0x80 or more and has no country, so an accepted code starts with a
  // one-byte character and `country()` may return just the front byte.
  if (!ucte_country_code(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::size_t seen = 0;
  for (const char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80) continue;
    if (seen++ == 6) {
      // Keeps `level()` within 0 to 9, which `level_kv()` relies on when it indexes the ten-entry
      // table.
      if (byte < '0' || byte > '9') return std::nullopt;
      break;
    }
  }
  return UcteNodeCode{std::string{text}};
}

// A blank order code is written too, so such an id ends in two blanks.
std::string format_ucte_element_id(const UcteElementId& id) {
  return core::str_cat(id.node1.text, " ", id.node2.text, " ", id.order);
}

// ---- Record lines ----

void UcteRecordLine::reset(std::string_view text, std::uint64_t number, std::uint64_t start) {
  // Only a view is kept: the text must outlive the use of this object and of the views that
  // `chars` returns.
  text_ = text;
  number_ = number;
  start_ = start;
  ascii_ = line_bytes_are_ascii(text);
  // `starts_` may still hold an earlier line's offsets here; `size`, `chars` and `at` therefore
  // test `ascii_` before touching it.
  if (ascii_) return;
  starts_.clear();
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) starts_.push_back(static_cast<std::uint32_t>(at));
  }
  // The closing offset gives the last character an end, and makes `size()` one less than the
  // number of offsets.
  starts_.push_back(static_cast<std::uint32_t>(text.size()));
}

// Columns past the end are cut instead of failing, so short lines read as having blank fields: on
// a 12-character line, `chars(9, 17)` returns the three characters 9 to 11.
std::string_view UcteRecordLine::chars(std::size_t start, std::size_t end) const noexcept {
  const std::size_t count = size();
  end = std::min(end, count);
  if (start >= end) return {};
  if (ascii_) return text_.substr(start, end - start);
  return text_.substr(starts_[start], starts_[end] - starts_[start]);
}

char32_t UcteRecordLine::at(std::size_t index) const noexcept {
  if (ascii_) return static_cast<unsigned char>(text_[index]);
  return decode(text_, starts_[index]).first;
}

CaseError ucte_line_error(const UcteRecordLine& line, std::string_view detail) {
  return ucte_format_error(line.position(), detail);
}

// ---- Field readers ----

std::optional<std::string_view> read_ucte_text_field(const UcteRecordLine& line, std::size_t start, std::size_t end) {
  const std::string_view text = trim_white_space(line.chars(start, end));
  if (text.empty()) return std::nullopt;
  return text;
}

CaseResult<std::optional<double>> read_ucte_real_field(const UcteRecordLine& line, std::size_t start,
                                                       std::size_t end, std::string_view name) {
  const std::optional<std::string_view> text = read_ucte_text_field(line, start, end);
  // A blank field, or one past the line's end, is a success without a value; the caller decides
  // whether the value was required.
  if (!text) return std::optional<double>{};
  const std::optional<double> value = parse_number_cell(*text);
  // The finite test also turns away text that parses to infinity or NaN, with the same message as
  // text that is no number.
  if (!value || !std::isfinite(*value)) {
    return ucte_line_error(line, core::str_cat(name, " ", ucte_quoted(*text), " is not a number"));
  }
  return value;
}

CaseResult<std::optional<std::int64_t>> read_ucte_integer_field(const UcteRecordLine& line, std::size_t start,
                                                                std::size_t end, std::string_view name) {
  const std::optional<std::string_view> text = read_ucte_text_field(line, start, end);
  if (!text) return std::optional<std::int64_t>{};
  std::string_view body = *text;
  // `front()` is valid because `read_ucte_text_field` returns no empty text.
  const bool signed_text = body.front() == '+' || body.front() == '-';
  if (signed_text) body.remove_prefix(1);
  // A sign on its own leaves an empty body, which is not an integer.
  bool digits_only = !body.empty();
  for (const char c : body) digits_only = digits_only && c >= '0' && c <= '9';
  // `from_chars` accepts a minus but no plus, so "+12" is parsed as "12".
  if (digits_only) {
    // A minus sign stays with the digits, so that the most negative value reads too.
    const std::string_view number = text->front() == '-' ? *text : body;
    std::int64_t value = 0;
    const auto [end_of, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc{} && end_of == number.data() + number.size()) return std::optional<std::int64_t>{value};
  }
  // Reached for non-digits and also for digits beyond the 64-bit range, such as
  // 9223372036854775808.
  return ucte_line_error(line, core::str_cat(name, " ", ucte_quoted(*text), " is not an integer"));
}

CaseResult<std::optional<int>> read_ucte_digit_field(const UcteRecordLine& line, std::size_t index,
                                                     std::string_view name) {
  // Must precede `at`, which requires an index inside the line.
  if (index >= line.size()) return std::optional<int>{};
  const char32_t c = line.at(index);
  // Only the blank itself counts as absent; a tab goes on to the error below.
  if (c == U' ') return std::optional<int>{};
  if (c < U'0' || c > U'9') {
    return ucte_line_error(line, core::str_cat(name, " ", ucte_quoted_char(c), " is not a digit"));
  }
  return std::optional<int>{static_cast<int>(c - U'0')};
}

CaseResult<UcteNodeCode> read_ucte_node_code_field(const UcteRecordLine& line, std::size_t start,
                                                   std::string_view name) {
  // Not trimmed, because blanks hold positions inside a code. A line that ends early gives fewer
  // than eight characters and fails the parse.
  const std::string_view text = line.chars(start, start + 8);
  if (std::optional<UcteNodeCode> code = parse_ucte_node_code(text)) return std::move(*code);
  return ucte_line_error(line, core::str_cat(name, " ", ucte_quoted(text),
                                             " is not a UCTE node code (country letter, five character "
                                             "geographical spot, voltage level digit, busbar)"));
}

CaseResult<UcteElementId> read_ucte_element_id(const UcteRecordLine& line) {
  CaseResult<UcteNodeCode> node1 = read_ucte_node_code_field(line, 0, "node 1 code");
  if (!node1.ok()) return std::move(node1).error();
  CaseResult<UcteNodeCode> node2 = read_ucte_node_code_field(line, 9, "node 2 code");
  if (!node2.ok()) return std::move(node2).error();
  const std::size_t n = line.size();
  // A line of exactly 18 characters has its order code cut off with the trailing blanks and reads
  // as order blank.
  const char32_t order = n >= 19 ? line.at(18) : U' ';
  // The length test guards the `at` calls. The 0x80 test guards the cast: U+0131 narrowed to a
  // `char` would become 0x31 and pass as order code '1'.
  const bool valid = n >= 18 && line.at(8) == U' ' && line.at(17) == U' ' &&
                     (order == U' ' || (order < 0x80 && k_ucte_order_codes.find(static_cast<char>(order)) !=
                                                            std::string_view::npos));
  if (!valid) {
    return ucte_line_error(line, core::str_cat(ucte_quoted(line.chars(0, 19)),
                                               " is not a UCTE element id (node code, blank, node code, blank, "
                                               "order code)"));
  }
  return UcteElementId{std::move(node1).value(), std::move(node2).value(), std::string(1, static_cast<char>(order))};
}

// ---- Message texts ----

std::string ucte_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = decode(text, at);
    append_ucte_escaped(out, c, U'"');
    at += length;
  }
  out += '"';
  return out;
}

std::string ucte_quoted_char(char32_t character) {
  std::string out = "'";
  append_ucte_escaped(out, character, U'\'');
  out += '\'';
  return out;
}

std::string abbreviate_name_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  // Five names are listed in full; a sixth is replaced by the dots.
  if (names.size() > 5) out += ", ...";
  return out;
}

std::string format_ucte_case_time(std::string_view year, std::string_view month, std::string_view day,
                                  std::string_view hour, std::string_view minute) {
  return core::str_cat(year, "-", month, "-", day, "T", hour, ":", minute);
}

// ---- Output lines ----

void FixedColumnLine::put_at_column(std::size_t column, std::string_view text) {
  // The OR of all bytes has its top bit set exactly when some byte is non-ASCII, so one comparison
  // afterwards settles the whole text.
  unsigned char bits = 0;
  for (const char byte : text) bits |= static_cast<unsigned char>(byte);
  if (ascii_ && bits < 0x80) {
    const std::size_t end = column + text.size();
    if (bytes_.size() < end) {
      // Room for a whole record at its first field, not a regrowth every few fields.
      if (bytes_.capacity() < end) bytes_.reserve(std::max<std::size_t>({end, 2 * bytes_.capacity(), 160}));
      bytes_.resize(end, ' ');
    }
    // An empty text writes nothing, yet the line has already been padded up to `column`.
    if (!text.empty()) std::memcpy(bytes_.data() + column, text.data(), text.size());
    return;
  }
  // One-way switch: each byte held so far is one ASCII character, so it keeps its column. Later
  // ASCII text is also placed in `characters_`.
  if (ascii_) {
    characters_.assign(bytes_.begin(), bytes_.end());
    bytes_.clear();
    ascii_ = false;
  }
  // `index` counts columns while `at` counts bytes; they drift apart after the first multi-byte
  // character.
  std::size_t index = column;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = decode(text, at);
    if (characters_.size() <= index) characters_.resize(index + 1, U' ');
    characters_[index++] = c;
    at += length;
  }
  // Matters for empty text only, where the loop did not run; it pads as the byte form does.
  if (characters_.size() < column) characters_.resize(column, U' ');
}

std::string FixedColumnLine::finish() && {
  if (ascii_) {
    while (!bytes_.empty() && core::is_unicode_white_space(static_cast<unsigned char>(bytes_.back()))) bytes_.pop_back();
    return std::move(bytes_);
  }
  // Trimming is done on characters, so multi-byte white space is removed whole before encoding.
  std::size_t end = characters_.size();
  while (end > 0 && core::is_unicode_white_space(characters_[end - 1])) --end;
  std::string out;
  out.reserve(end);
  for (std::size_t i = 0; i < end; ++i) append_utf8(out, characters_[i]);
  return out;
}

namespace {

// The field of a value whose shortest round-tripping decimal form already has at most `decimals`
// fractional digits: rounding the value to `decimals` digits gives that form back exactly when the
// value's spacing is finer than half a step of the last digit, which holds below 10^15 in all (the
// caller checks digits + decimals <= 15). Empty when the form does not fit as it stands.
std::optional<std::string> shortest_fixed_field(double value, std::size_t width, int decimals) {
  // A tiny value such as 1e-40 needs more than 32 characters in fixed form; the conversion then
  // fails and the caller rounds instead.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (result.ec != std::errc{}) return std::nullopt;
  const std::string_view shortest(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t point = shortest.find('.');
  const std::size_t fraction = point == std::string_view::npos ? 0 : shortest.size() - point - 1;
  if (fraction > static_cast<std::size_t>(decimals)) return std::nullopt;
  const std::size_t whole = point == std::string_view::npos ? shortest.size() : point;
  // The length the form has at `decimals` digits, as the general road would have written it first.
  const std::size_t length = whole + (decimals > 0 ? 1 + static_cast<std::size_t>(decimals) : 0);
  if (length > width) return std::nullopt;
  std::string text{shortest};
  // Zeros may only follow a point: 12 in five columns becomes "12." and then "12.00", where
  // padding alone would give 12000. A number that fills the width gets neither.
  if (point == std::string_view::npos && text.size() < width) text += '.';
  text.resize(width, '0');
  return text;
}

}  // namespace

std::optional<std::string> format_fixed_width_real(double value, std::size_t width) {
  // Digits of the integer part (and the sign of a negative value), then as many decimals as fit.
  const double magnitude = std::fabs(value);
  std::size_t k = 1;
  char buffer[400];
  // Large values are counted from their printed digits; 400 characters hold the 309 digits of the
  // largest double.
  if (magnitude >= 1e15) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::floor(magnitude), std::chars_format::fixed, 0);
    k = static_cast<std::size_t>(result.ptr - buffer);
  } else {
    for (double bound = 10.0; magnitude >= bound; bound *= 10.0) ++k;
  }
  // `digits` leaves out the sign, since only digits count towards the 15 that a double carries
  // exactly; `k` includes it because it takes a column.
  const std::size_t digits = k;
  if (value < 0) ++k;
  if (k > width) return std::nullopt;
  // One column goes to the point, and at most five decimals are used: -12.5 in seven columns has k
  // = 3, so three decimals and "-12.500". Testing `k == width` first keeps the unsigned
  // subtraction from wrapping.
  int decimals = k == width ? 0 : static_cast<int>(std::min<std::size_t>(width - k - 1, 5));
  if (digits + static_cast<std::size_t>(decimals) <= 15) {
    if (std::optional<std::string> text = shortest_fixed_field(value, width, decimals)) return text;
  }
  std::size_t length = 0;
  // Rounding can add a digit that `k` did not count. 9.9999 in five columns starts with three
  // decimals as "10.000", six characters, and is retried with two as "10.00".
  for (;;) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    length = static_cast<std::size_t>(result.ptr - buffer);
    if (length <= width) break;
    // No decimals are left to give up: 99.7 in two columns rounds to "100" and does not fit.
    if (decimals == 0) return std::nullopt;
    --decimals;
  }
  std::string text{buffer, length};
  if (text.find('.') == std::string::npos && text.size() < width) text += '.';
  text.resize(width, '0');
  return text;
}

std::optional<std::string> format_fixed_width_integer(std::int64_t value, std::size_t width) {
  std::string digits = core::str_cat(value);
  // Also keeps the subtraction below from wrapping. The minus sign counts as a column, so -5 in
  // three columns gives one blank and "-5".
  if (digits.size() > width) return std::nullopt;
  return std::string(width - digits.size(), ' ') + digits;
}

}  // namespace kelvane::tx
