// The OpenDSS line lexer: tokens, name=value parameters, "@" variable substitution and the
// abbreviation rule for command words and property names.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::dist {

// Script variables: lower-cased name to stored value text, in key order.
using DssVariables = std::map<std::string, std::string, std::less<>>;

enum class DssSeparator : unsigned char { None, Separator, Comment };

// The state of one line (or value text) being read. Blanks are space and tab; "!" and "//" start
// a comment; quote pairs are "", '', (), [] and {} and do not nest.
struct DssLexer {
  std::string_view text;
  std::size_t cursor = 0;
  // Substitution source for values beginning with "@"; nothing substitutes when null.
  const DssVariables* variables = nullptr;
  DssSeparator last_separator = DssSeparator::None;
  char separator_char = 0;
  // "|" separates as well (matrix rows).
  bool matrix_mode = false;

  DssLexer() = default;
  explicit DssLexer(std::string_view line, std::size_t start = 0, const DssVariables* vars = nullptr,
                    bool matrix = false)
      : text(line), cursor(start), variables(vars), matrix_mode(matrix) {}
};

struct DssToken {
  std::string text;
  bool quoted = false;
  friend bool operator==(const DssToken&, const DssToken&) = default;
};

struct DssParameter {
  std::optional<std::string> name;  // as written, not case-folded
  std::string value;                // after "@" substitution
  bool quoted = false;
  friend bool operator==(const DssParameter&, const DssParameter&) = default;
};

// A token as a view of the lexer's text (the quotes of a quoted token left out).
struct DssTokenView {
  std::string_view text;
  bool quoted = false;
};

// A parameter whose texts are views of the lexer's text, or of a caller's scratch text for a value
// that "@" substitution replaced.
struct DssParameterView {
  std::optional<std::string_view> name;  // as written, not case-folded
  std::string_view value;                // after "@" substitution
  bool quoted = false;
};

namespace dss_lex_detail {

// The closing byte of each quote opener; 0 for any other byte.
inline constexpr std::array<char, 256> k_dss_quote_closers = [] {
  std::array<char, 256> closers{};
  closers[static_cast<unsigned char>('"')] = '"';
  closers[static_cast<unsigned char>('\'')] = '\'';
  closers[static_cast<unsigned char>('(')] = ')';
  closers[static_cast<unsigned char>('[')] = ']';
  closers[static_cast<unsigned char>('{')] = '}';
  return closers;
}();

// What a byte may do to an unquoted token: nothing (most bytes), or end it as a blank, a
// separator ("," "="), a comment ("!"), the first of "//", or a matrix row separator ("|").
// The blank and the separator come first: one comparison tells them from the rest.
enum DssByteClass : unsigned char { k_plain_byte = 0, k_blank_byte, k_separator_byte, k_bang_byte, k_slash_byte, k_bar_byte };
static_assert(k_blank_byte <= k_separator_byte && k_separator_byte < k_bang_byte && k_separator_byte < k_slash_byte &&
              k_separator_byte < k_bar_byte);

inline constexpr std::array<unsigned char, 256> k_byte_classes = [] {
  std::array<unsigned char, 256> classes{};
  classes[static_cast<unsigned char>(' ')] = k_blank_byte;
  classes[static_cast<unsigned char>('\t')] = k_blank_byte;
  classes[static_cast<unsigned char>(',')] = k_separator_byte;
  classes[static_cast<unsigned char>('=')] = k_separator_byte;
  classes[static_cast<unsigned char>('!')] = k_bang_byte;
  classes[static_cast<unsigned char>('/')] = k_slash_byte;
  classes[static_cast<unsigned char>('|')] = k_bar_byte;
  return classes;
}();

[[gnu::always_inline]] inline unsigned char class_of(char c) noexcept {
  return k_byte_classes[static_cast<unsigned char>(c)];
}

// The bytes that may end an unquoted token among `size` bytes from `at` (at most sixteen; at
// least one), one bit a byte from the lowest, and how many bytes the bits stand for. Sixteen
// bytes are compared at once where the compiler targets SSE2: the window of a text shorter than
// sixteen bytes from `at` is the text's last sixteen bytes, shifted, so that nothing past the
// text is read; only a text shorter than sixteen bytes is looked at a byte at a time.
struct DssStopWindow {
  unsigned mask;
  std::size_t length;
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline unsigned dss_stop_mask16(const char* at) noexcept {
  const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // " " and "!" differ in their lowest bit only: one comparison finds both.
  const __m128i blank_or_bang = _mm_cmpeq_epi8(_mm_or_si128(group, _mm_set1_epi8(1)), _mm_set1_epi8('!'));
  const __m128i tab_or_comma = _mm_or_si128(_mm_cmpeq_epi8(group, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(group, _mm_set1_epi8(',')));
  const __m128i equals_or_slash = _mm_or_si128(_mm_cmpeq_epi8(group, _mm_set1_epi8('=')), _mm_cmpeq_epi8(group, _mm_set1_epi8('/')));
  const __m128i bar = _mm_cmpeq_epi8(group, _mm_set1_epi8('|'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(blank_or_bang, tab_or_comma), _mm_or_si128(equals_or_slash, bar))));
}
#endif

[[gnu::always_inline]] inline DssStopWindow dss_stop_window(const char* bytes, std::size_t at, std::size_t size) noexcept {
  const std::size_t left = size - at;
#if defined(__SSE2__)
  if (left >= 16) return DssStopWindow{dss_stop_mask16(bytes + at), 16};
  if (size >= 16) return DssStopWindow{dss_stop_mask16(bytes + size - 16) >> (16 - left), left};
#endif
  unsigned mask = 0;
  for (std::size_t i = 0; i < left && i < 16; ++i) {
    if (class_of(bytes[at + i]) != k_plain_byte) mask |= 1U << i;
  }
  return DssStopWindow{mask, left < 16 ? left : 16};
}

// The first byte at or after `at` (and before `size`) that may end an unquoted token, or `size`.
[[gnu::always_inline]] inline std::size_t find_token_stop(const char* bytes, std::size_t at, std::size_t size) noexcept {
  while (at < size) {
    const DssStopWindow window = dss_stop_window(bytes, at, size);
    if (window.mask != 0) return at + static_cast<std::size_t>(std::countr_zero(window.mask));
    at += window.length;
  }
  return size;
}

// `next_dss_parameter_view` for a value that begins with "@" while variables are known: the value
// substituted into `scratch`. Rare, so kept out of the parameter reader's line.
void substitute_dss_parameter(const DssVariables* variables, DssTokenView value, std::string& scratch,
                              DssParameterView& parameter);

// The next token into `token`, or false at the end of the text; `separator` is the separator
// that ended it ("," "=" or "|"), or 0 for none. Kept in line in the parameter reader, which reads
// one or two tokens per parameter and tests the separator from this register copy rather than
// reading back the lexer's fields just written. Tokens are short (a name, a number, a bus): their
// bytes are looked up one at a time in the table of classes, which also tells the byte that
// ended the token apart in one look.
[[gnu::always_inline]] inline bool read_dss_token(DssLexer& lexer, DssTokenView& token, char& separator) {
  separator = 0;
  const std::size_t size = lexer.text.size();
  std::size_t cursor = lexer.cursor;
  if (cursor >= size) return false;
  const char* const bytes = lexer.text.data();
  // In line as well: it runs after nearly every token, usually over one blank.
  const auto blanks_from = [&](std::size_t at) __attribute__((always_inline)) {
    while (at < size && class_of(bytes[at]) == k_blank_byte) ++at;
    return at;
  };
  lexer.last_separator = DssSeparator::None;
  // The first byte after the token (and its closing quote) when a blank or nothing follows it.
  std::size_t after;
  const char closer = k_dss_quote_closers[static_cast<unsigned char>(bytes[cursor])];
  if (closer != 0) {
    const std::size_t begin = cursor + 1;
    const std::size_t end = lexer.text.find(closer, begin);
    if (end == std::string_view::npos) {
      token = DssTokenView{std::string_view{bytes + begin, size - begin}, true};
      lexer.cursor = size;
      return true;
    }
    token = DssTokenView{std::string_view{bytes + begin, end - begin}, true};
    after = end + 1;
  } else {
    const std::size_t begin = cursor;
    std::size_t at = begin;
    unsigned char stop = k_plain_byte;
    // A single "/" and, outside a matrix, "|" belong to the token: the scan goes on past them.
    for (;;) {
      at = find_token_stop(bytes, at, size);
      if (at >= size) {
        token = DssTokenView{std::string_view{bytes + begin, size - begin}, false};
        lexer.cursor = size;
        return true;
      }
      stop = class_of(bytes[at]);
      // A blank or a separator (nearly every token ends at one) needs no closer look.
      if (stop <= k_separator_byte) break;
      if (stop == k_slash_byte && !(at + 1 < size && bytes[at + 1] == '/')) {
        ++at;
        continue;
      }
      if (stop == k_bar_byte && !lexer.matrix_mode) {
        ++at;
        continue;
      }
      break;
    }
    token = DssTokenView{std::string_view{bytes + begin, at - begin}, false};
    if (stop == k_bang_byte || stop == k_slash_byte) {
      lexer.last_separator = DssSeparator::Comment;
      lexer.cursor = size;
      return true;
    }
    if (stop != k_blank_byte) {
      // "," "=" or, between matrix rows, "|".
      lexer.last_separator = DssSeparator::Separator;
      lexer.separator_char = bytes[at];
      separator = bytes[at];
      lexer.cursor = blanks_from(at + 1);
      return true;
    }
    after = at + 1;
  }
  // After the blanks, a separator belongs to this token and a comment ends the line.
  cursor = blanks_from(after);
  if (cursor < size) {
    const char c = bytes[cursor];
    const unsigned char next = class_of(c);
    if (next == k_plain_byte) {
      // The next token begins here (the usual case).
    } else if (next == k_separator_byte || (next == k_bar_byte && lexer.matrix_mode)) {
      lexer.last_separator = DssSeparator::Separator;
      lexer.separator_char = c;
      separator = c;
      cursor = blanks_from(cursor + 1);
    } else if (next == k_bang_byte || (next == k_slash_byte && cursor + 1 < size && bytes[cursor + 1] == '/')) {
      cursor = size;
    }
  }
  lexer.cursor = cursor;
  return true;
}

// The next parameter into `parameter` (every field written), or false when no token is left; a
// substituted value is held in `scratch` until the next call. Kept in line in its callers: the
// property loop of every statement reads its parameters here into a parameter of its own, and the
// usual `name=value` comes from one pass over both tokens.
[[gnu::always_inline]] inline bool read_dss_parameter(DssLexer& lexer, std::string& scratch,
                                                      DssParameterView& parameter) {
  DssTokenView first;
  char separator = 0;
  if (!read_dss_token(lexer, first, separator)) return false;
  DssTokenView value;
  if (separator == '=') {
    parameter.name = first.text;
    if (!read_dss_token(lexer, value, separator)) value = DssTokenView{};
  } else {
    parameter.name.reset();
    value = first;
  }
  if (lexer.variables == nullptr || value.text.size() < 2 || value.text.front() != '@') {
    parameter.value = value.text;
    parameter.quoted = value.quoted;
    return true;
  }
  substitute_dss_parameter(lexer.variables, value, scratch, parameter);
  return true;
}

// `read_dss_parameter` for the usual command word or object spec: a positional token, unquoted
// and needing no substitution, that ends at the end of the line or at one blank before the next
// token (matrix mode off): the token as a view of the line, the lexer left as
// `read_dss_parameter` leaves it, and true. Any other shape gives false with the lexer untouched.
[[gnu::always_inline]] inline bool read_plain_dss_word(DssLexer& lexer, std::string_view& word) {
  const std::size_t size = lexer.text.size();
  const char* const bytes = lexer.text.data();
  const std::size_t begin = lexer.cursor;
  if (begin >= size) return false;
  // A first byte that opens a quote or a variable, or that ends a token, is the general reader's.
  const auto first = static_cast<unsigned char>(bytes[begin]);
  if (class_of(bytes[begin]) != k_plain_byte || k_dss_quote_closers[first] != 0 || first == '@') return false;
  const DssStopWindow window = dss_stop_window(bytes, begin, size);
  std::size_t end;
  if (window.mask != 0) {
    end = begin + static_cast<std::size_t>(std::countr_zero(window.mask));
  } else if (begin + window.length >= size) {
    end = size;
  } else {
    return false;
  }
  std::size_t next = end;
  if (end < size) {
    if (bytes[end] != ' ') return false;
    next = end + 1;
    if (next < size && class_of(bytes[next]) != k_plain_byte) return false;
  }
  word = std::string_view{bytes + begin, end - begin};
  lexer.cursor = next;
  lexer.last_separator = DssSeparator::None;
  return true;
}

}  // namespace dss_lex_detail

// The index of the first byte after the leading spaces and tabs of `text`.
std::size_t skip_dss_blanks(std::string_view text, std::size_t from = 0) noexcept;

// The next token of the line, or nothing at the end. Never fails: an unclosed quote runs to the
// end of the line and two separators in a row give an empty token.
std::optional<DssToken> next_dss_token(DssLexer& lexer);

// `next_dss_token` as a view of the lexer's text.
std::optional<DssTokenView> next_dss_token_view(DssLexer& lexer);

// The next parameter (`name=value` or a positional value), or nothing when no token is left.
std::optional<DssParameter> next_dss_parameter(DssLexer& lexer);

// `next_dss_parameter` as views; a substituted value is held in `scratch` until the next call.
[[gnu::always_inline]] inline std::optional<DssParameterView> next_dss_parameter_view(DssLexer& lexer,
                                                                                      std::string& scratch) {
  // Filled where the caller receives it: a parameter built aside and copied in is written field by
  // field and read back whole, which stalls the store buffer on every call.
  std::optional<DssParameterView> result;
  if (!dss_lex_detail::read_dss_parameter(lexer, scratch, result.emplace())) result.reset();
  return result;
}

// "@name" (up to the first "." or "^") replaced by its stored value, once; a stored value in
// braces is unwrapped and marks the result quoted. Unknown names and texts that do not start
// with "@" come back unchanged.
DssToken substitute_dss_variable(const DssVariables* variables, std::string_view text, bool quoted);

// The text without Unicode white space at either end.
std::string_view trim_dss_space(std::string_view text) noexcept;
// The text without Unicode white space at its start.
std::string_view trim_dss_space_start(std::string_view text) noexcept;

// ASCII lower-case copy.
std::string dss_fold(std::string_view text);

// ASCII lower-case copy of `size` bytes from `in` to `out` (the two do not overlap): eight bytes
// (or four) to a step, the last step overlapping the one before it rather than going byte by
// byte; words under four bytes as one word of their first, middle and last bytes.
[[gnu::always_inline]] inline void fold_dss_bytes(char* out, const char* in, std::size_t size) noexcept {
  // Each byte of `word` in A..Z (and below 0x80) gains 0x20: seven low bits of each byte are
  // compared with 'A' and 'Z' by additions that cannot carry into the next byte.
  const auto fold = [](auto word) __attribute__((always_inline)) {
    using Word = decltype(word);
    constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF;
    const Word low = word & (0x7F * ones);
    const Word above_z = low + (0x7F - 'Z') * ones;
    const Word from_a = low + (0x80 - 'A') * ones;
    const Word upper = (from_a ^ above_z) & ~word & (0x80 * ones);
    return static_cast<Word>(word | (upper >> 2));
  };
  if (size >= 8) {
    std::uint64_t word;
    std::size_t at = 0;
    for (; at + 8 < size; at += 8) {
      std::memcpy(&word, in + at, 8);
      word = fold(word);
      std::memcpy(out + at, &word, 8);
    }
    std::memcpy(&word, in + size - 8, 8);
    word = fold(word);
    std::memcpy(out + size - 8, &word, 8);
    return;
  }
  if (size >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + size - 4, 4);
    head = fold(head);
    tail = fold(tail);
    std::memcpy(out, &head, 4);
    std::memcpy(out + size - 4, &tail, 4);
    return;
  }
  if (size == 0) return;
  // One to three bytes: their first, middle and last byte (some of them the same) folded as one
  // word, without a branch per byte.
  const auto byte = [](char c) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c)); };
  const std::uint32_t folded =
      fold(byte(in[0]) | byte(in[size / 2]) << 8 | byte(in[size - 1]) << 16);
  out[0] = static_cast<char>(folded & 0xFF);
  out[size / 2] = static_cast<char>((folded >> 8) & 0xFF);
  out[size - 1] = static_cast<char>(folded >> 16);
}

// Room for ASCII lower-case copies made without allocating for words of up to 64 bytes; each
// `fold` replaces the previous copy.
class DssFoldBuffer {
 public:
  // In line for the usual short word; a longer one is folded out of line.
  std::string_view fold(std::string_view text) {
    if (text.size() > inline_.size()) return fold_long(text);
    fold_dss_bytes(inline_.data(), text.data(), text.size());
    return std::string_view{inline_.data(), text.size()};
  }

 private:
  [[gnu::noinline]] std::string_view fold_long(std::string_view text);

  // Written before it is read: left uninitialised, so a buffer costs nothing to set up.
  std::array<char, 64> inline_;
  std::string spill_;
};

// Whether two texts are equal ignoring ASCII case.
bool dss_equal_folded(std::string_view a, std::string_view b) noexcept;

// Position of the keyword that `word` names: an exact (case-folded) match first, otherwise the
// first keyword at least as long that begins with it. Keywords are stored lower-case.
std::optional<std::size_t> match_keyword_abbrev(std::span<const std::string_view> keywords,
                                                std::string_view word);

// The executive command table in its matching order.
std::span<const std::string_view> dss_command_table() noexcept;

// Position in the executive command table of the command that `word` names, by the
// abbreviation rule.
std::optional<std::size_t> is_known_dss_command(std::string_view word);

}  // namespace kelvane::dist
