#include "tx/format/matpower/case_text.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

struct Line {
  std::string_view text;  // without its line end
  std::size_t offset = 0;  // of its first byte in the text being walked
};

// Walks the lines of a text: split at each line feed, a carriage return right before the feed
// dropped, no empty line after a final line feed.
class LineCursor {
 public:
  LineCursor(std::string_view text, std::size_t start) : text_(text), position_(start) {}

  bool next(Line& line) noexcept {
    if (position_ >= text_.size()) return false;
    const char* begin = text_.data() + position_;
    const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', text_.size() - position_));
    std::size_t end = feed ? static_cast<std::size_t>(feed - text_.data()) : text_.size();
    std::size_t content_end = end;
    if (feed && content_end > position_ && text_[content_end - 1] == '\r') --content_end;
    line.text = text_.substr(position_, content_end - position_);
    line.offset = position_;
    position_ = feed ? end + 1 : text_.size();
    return true;
  }

  // Offset of the next line; `skip_to` moves there (`start` must begin a line).
  std::size_t position() const noexcept { return position_; }
  void skip_to(std::size_t start) noexcept { position_ = start; }

 private:
  std::string_view text_;
  std::size_t position_;
};

std::size_t text_start(std::string_view text) noexcept {
  return text.starts_with(k_byte_order_mark) ? k_byte_order_mark.size() : 0;
}

bool is_ascii_space(unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_name_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_identifier_start(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool is_matpower_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The five bytes that separate matrix values.
bool is_separator(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// What a byte is to the one-pass read of matrix lines: a separator other than the line feed (a
// comma separates the elements of a row too, as in MATLAB), the line feed, `;`, the first byte of a
// plain decimal (digit, sign or point), or anything else.
enum class MatrixByte : unsigned char { other, blank, feed, semicolon, number };

constexpr auto k_matrix_byte_classes = [] {
  std::array<MatrixByte, 256> classes{};
  for (const char c : {' ', '\t', '\r', '\f', ','}) classes[static_cast<unsigned char>(c)] = MatrixByte::blank;
  classes['\n'] = MatrixByte::feed;
  classes[';'] = MatrixByte::semicolon;
  for (const char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '-', '.'}) {
    classes[static_cast<unsigned char>(c)] = MatrixByte::number;
  }
  return classes;
}();

// The line up to its first `%` outside a quoted run.
std::string_view code_part(std::string_view line) noexcept {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const auto* percent = static_cast<const char*>(std::memchr(begin, '%', line.size()));
  const char* const limit = percent ? percent : end;
  const auto span = static_cast<std::size_t>(limit - begin);
  // Most lines hold no quote before their comment: the comment starts at the first `%`.
  if (!std::memchr(begin, '\'', span) && !std::memchr(begin, '"', span)) return line.substr(0, span);
  const char* p = begin;
  while (p < end) {
    const char c = *p;
    if (c == '%') return line.substr(0, static_cast<std::size_t>(p - begin));
    if (c == '\'' || c == '"') {
      const auto* close = static_cast<const char*>(std::memchr(p + 1, c, static_cast<std::size_t>(end - p - 1)));
      if (!close) return line;
      p = close + 1;
      continue;
    }
    ++p;
  }
  return line;
}

// Change of bracket depth over a code part: `[` and `{` open, `]` and `}` close, quoted runs skipped.
long bracket_depth(std::string_view code) noexcept {
  long depth = 0;
  char quote = 0;
  for (char c : code) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return depth;
}

// 10^0 .. 10^15, all exact doubles.
constexpr double k_powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A token that is a short plain decimal, read in one pass: an optional sign, at most 15 digits with
// an optional point, then commas (which end the element, whatever follows), a separator, `;` or the
// end. Such a number is m / 10^f with both exact doubles, so one division rounds correctly.
struct PlainDecimal {
  double value;
  const char* number_end;  // after the last digit or point
  const char* token_end;   // after the trailing commas
};

inline std::optional<PlainDecimal> read_plain_decimal(const char* p, const char* const end) noexcept {
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = 0;
  while (p < end && static_cast<unsigned char>(*p - '0') < 10) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    ++digits;
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      ++digits;
      ++fraction;
      ++p;
    }
  }
  if (digits == 0 || digits > 15) return std::nullopt;
  const char* const number_end = p;
  const char* const after_number = p;
  while (p < end && *p == ',') ++p;
  if (p == after_number && p < end && !is_separator(*p) && *p != ';') return std::nullopt;
  const double value = static_cast<double>(mantissa) / k_powers_of_ten[fraction];
  return PlainDecimal{negative ? -value : value, number_end, p};
}

// The number of `;` in [p, end), counted in blocks of at most 255 bytes with a byte-wide sum,
// which the compiler vectorizes.
std::size_t count_semicolons(const char* p, const char* const end) noexcept {
  std::size_t count = 0;
  while (p < end) {
    const std::size_t block = std::min<std::size_t>(static_cast<std::size_t>(end - p), 255);
    unsigned char in_block = 0;
    for (std::size_t i = 0; i < block; ++i) in_block = static_cast<unsigned char>(in_block + (p[i] == ';'));
    count += in_block;
    p += block;
  }
  return count;
}

// The first `]` in [p, end) (or `end`), with the `;` before it added to `semicolons`: one pass,
// 16 bytes at a time where SSE2 is available, byte by byte from the block holding the `]`;
// elsewhere a search for the `]` and a count up to it.
const char* find_close_counting(const char* p, const char* const end, std::size_t& semicolons) noexcept {
#if defined(__SSE2__)
  const __m128i semicolon = _mm_set1_epi8(';');
  const __m128i close = _mm_set1_epi8(']');
  bool found = false;
  while (!found && end - p >= 16) {
    // Per-lane byte counts of `;`, folded before any of them can pass 255.
    __m128i counts = _mm_setzero_si128();
    for (int round = 0; round < 255 && end - p >= 16; ++round) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, close)) != 0) {
        found = true;
        break;
      }
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(chunk, semicolon));
      p += 16;
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    semicolons += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
  while (p < end && *p != ']') {
    semicolons += *p == ';';
    ++p;
  }
  return p;
#else
  const auto* hit = static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(end - p)));
  const char* const stop = hit ? hit : end;
  semicolons += count_semicolons(p, stop);
  return stop;
#endif
}

// An assignment to part of a field: `rest` is the code after `mpc.`, whose first `name_length`
// bytes are the field name; none when the line is no such assignment.
std::optional<MatpowerPartAssignment> part_assignment(std::string_view rest, std::size_t name_length,
                                                      const Line& line) noexcept {
  std::size_t end = name_length;
  while (end + 1 < rest.size() && rest[end] == '.' && is_name_char(rest[end + 1])) {
    ++end;
    while (end < rest.size() && is_name_char(rest[end])) ++end;
  }
  const std::string_view after = core::trim_white_space_start(rest.substr(end));
  const bool member = end > name_length;
  const bool indexed = !after.empty() && (after.front() == '(' || after.front() == '{');
  if (!member && !indexed) return std::nullopt;
  if (after.find('=') == std::string_view::npos) return std::nullopt;
  std::string_view index;
  if (indexed) {
    // Up to the bracket that closes the index (the rest of the line when none does).
    std::size_t depth = 0, close = 0;
    for (; close < after.size(); ++close) {
      const char c = after[close];
      if (c == '(' || c == '[' || c == '{') ++depth;
      if ((c == ')' || c == ']' || c == '}') && --depth == 0) break;
    }
    index = after.substr(1, close - 1);
  }
  return MatpowerPartAssignment{rest.substr(0, end), indexed, index, {line.offset, line.offset + line.text.size()}};
}

// Where the next `mpc.` statement on a line's code part starts: after a `;` or `,` outside
// brackets, parentheses and quoted runs (MATLAB's separators of statements on one line), the
// position of its `mpc.`; none when no such statement follows. The scan starts at `from`.
std::optional<std::size_t> next_statement_on_line(std::string_view code, std::size_t from) noexcept {
  long depth = 0;
  char quote = 0;
  for (std::size_t i = from; i < code.size(); ++i) {
    const char c = code[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[' || c == '{' || c == '(') {
      ++depth;
    } else if (c == ']' || c == '}' || c == ')') {
      --depth;
    } else if ((c == ';' || c == ',') && depth <= 0) {
      std::size_t next = i + 1;
      while (next < code.size() && is_ascii_space(static_cast<unsigned char>(code[next]))) ++next;
      if (code.substr(next).starts_with("mpc.")) return next;
    }
  }
  return std::nullopt;
}

// What the text itself decides about whether a branch of code runs.
enum class Truth : std::uint8_t { no, yes, unknown };

// The leading name of a code part and what follows it; an empty name when it starts otherwise.
std::pair<std::string_view, std::string_view> leading_name(std::string_view code) noexcept {
  if (code.empty() || !is_identifier_start(code.front())) return {{}, code};
  std::size_t length = 1;
  while (length < code.size() && is_name_char(code[length])) ++length;
  return {code.substr(0, length), code.substr(length)};
}

// Whether `text` holds the word `end` outside brackets (the end of a one-line block).
bool holds_end_word(std::string_view text) noexcept {
  long depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    if (depth == 0 && text.compare(i, 3, "end") == 0 && (i == 0 || !is_name_char(text[i - 1])) &&
        (i + 3 == text.size() || !is_name_char(text[i + 3]))) {
      return true;
    }
  }
  return false;
}

// The `if` blocks around the current line and the names the text has set to literals, followed
// line by line outside the `mpc.` statements. A branch is off when the file decides it never runs:
// its condition is a literal, or a name last set to a literal before any block (`fixed = 0;`
// then `if fixed`), optionally negated or in parentheses. Any other condition, and every loop,
// `switch` or `try`, may run.
class BranchTracker {
 public:
  void observe(std::string_view code) {
    code = core::trim_white_space(code);
    const auto [word, rest] = leading_name(code);
    if (word.empty()) return;
    if (word == "if") {
      const std::size_t cut = rest.find_first_of(",;");
      if (cut != std::string_view::npos && holds_end_word(rest.substr(cut))) return;  // one line
      const Truth condition = evaluate(rest.substr(0, cut));
      blocks_.push_back({condition, condition});
      return;
    }
    if (word == "elseif" || word == "else") {
      if (blocks_.empty()) return;
      Block& block = blocks_.back();
      const Truth condition = word == "else" ? Truth::yes : evaluate(rest.substr(0, rest.find_first_of(",;")));
      if (block.taken == Truth::yes) {
        block.branch = Truth::no;
      } else if (block.taken == Truth::no) {
        block.branch = condition;
      } else {
        block.branch = condition == Truth::no ? Truth::no : Truth::unknown;
      }
      if (block.branch == Truth::yes) block.taken = Truth::yes;
      else if (block.branch == Truth::unknown && block.taken == Truth::no) block.taken = Truth::unknown;
      return;
    }
    if (word == "for" || word == "parfor" || word == "while" || word == "switch" || word == "try") {
      if (!holds_end_word(rest)) blocks_.push_back({Truth::unknown, Truth::unknown});
      return;
    }
    if (word == "end" || word == "endif" || word == "endfor" || word == "endwhile" || word == "endswitch" ||
        word == "end_try_catch") {
      if (!blocks_.empty()) blocks_.pop_back();
      return;
    }
    const std::string_view after = core::trim_white_space_start(rest);
    if (after.empty() || after.front() != '=' || (after.size() > 1 && after[1] == '=')) return;
    if (off()) return;
    // Set before any block: the value stands for the conditions after it; inside one it may or
    // may not have run.
    const Truth value = blocks_.empty() ? literal(after.substr(1, after.find_first_of(",;") - 1)) : Truth::unknown;
    if (const auto found = names_.find(word); found != names_.end()) {
      found->second = value;
    } else {
      names_.emplace(std::string{word}, value);
    }
  }

  // Whether the current line sits in a branch that never runs.
  bool off() const noexcept {
    return std::any_of(blocks_.begin(), blocks_.end(), [](const Block& block) { return block.branch == Truth::no; });
  }

 private:
  struct Block {
    Truth branch;  // whether the current branch runs
    Truth taken;   // whether an earlier or the current branch runs
  };

  static Truth literal(std::string_view text) noexcept {
    text = core::trim_white_space(text);
    if (text == "true") return Truth::yes;
    if (text == "false") return Truth::no;
    const std::optional<double> value = parse_matpower_number(text);
    if (!value || std::isnan(*value)) return Truth::unknown;
    return *value != 0.0 ? Truth::yes : Truth::no;
  }

  Truth evaluate(std::string_view condition) const noexcept {
    condition = core::trim_white_space(condition);
    bool negated = false;
    while (!condition.empty()) {
      if (condition.front() == '~' || condition.front() == '!') {
        negated = !negated;
        condition = core::trim_white_space(condition.substr(1));
      } else if (condition.size() >= 2 && condition.front() == '(' && condition.back() == ')') {
        condition = core::trim_white_space(condition.substr(1, condition.size() - 2));
      } else {
        break;
      }
    }
    Truth truth = literal(condition);
    if (truth == Truth::unknown) {
      const auto [word, rest] = leading_name(condition);
      if (word.empty() || !rest.empty()) return Truth::unknown;
      const auto found = names_.find(word);
      if (found == names_.end()) return Truth::unknown;
      truth = found->second;
    }
    if (truth == Truth::unknown || !negated) return truth;
    return truth == Truth::yes ? Truth::no : Truth::yes;
  }

  std::vector<Block> blocks_;
  std::map<std::string, Truth, std::less<>> names_;
};

// Arithmetic on numeric literals as MATPOWER's data files write it (`mpc.baseMVA = 50/3;`,
// `135/sqrt(3)` in a table), evaluated as MATLAB evaluates it: IEEE doubles; `^` binds tighter than
// a sign, which binds tighter than `*` and `/`, then `+` and `-`, each left-associative (`-2^2` is -4,
// `2^-2` is 0.25); parentheses; `pi` and `sqrt(...)`; the number words of the matrix syntax. A
// result MATLAB would make complex (`sqrt(-1)`, `(-8)^(1/3)`) is no value, as is anything else.
//
// Inside a matrix a blank ends an element unless an operator continues it: `1 - 2` is one element,
// `1 -2` two, `2 *3` one; inside parentheses blanks separate nothing.
//
// Parentheses (a function's included) and signs nest: past `k_matpower_expression_levels` levels the
// expression is no value and `too_deep()` tells so; the read never recurses further.
class LiteralArithmetic {
 public:
  LiteralArithmetic(const char* begin, const char* end, bool matrix) noexcept : p_(begin), end_(end), matrix_(matrix) {}

  // The value of the one expression at the start; `stop` is left just past it.
  std::optional<double> read(const char*& stop) noexcept {
    const std::optional<double> value = sum();
    stop = p_;
    return value;
  }

  bool too_deep() const noexcept { return too_deep_; }

 private:
  static bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\n'; }

  void skip_blanks() noexcept {
    while (p_ < end_ && is_blank(*p_)) ++p_;
  }

  // After an operand: whether one of `operators` continues the expression; when it does the reader
  // is left on it.
  bool binary_operator(std::string_view operators) noexcept {
    const char* at = p_;
    while (at < end_ && is_blank(*at)) ++at;
    if (at >= end_ || operators.find(*at) == std::string_view::npos) return false;
    if (matrix_ && depth_ == 0 && at != p_ && (*at == '+' || *at == '-') && (at + 1 >= end_ || !is_blank(at[1]))) {
      return false;  // a sign that starts the next element
    }
    p_ = at;
    return true;
  }

  std::optional<double> sum() noexcept {
    std::optional<double> value = product();
    while (value && binary_operator("+-")) {
      const char op = *p_++;
      skip_blanks();
      const std::optional<double> right = product();
      if (!right) return std::nullopt;
      *value = op == '+' ? *value + *right : *value - *right;
    }
    return value;
  }

  std::optional<double> product() noexcept {
    std::optional<double> value = signed_operand();
    while (value && binary_operator("*/")) {
      const char op = *p_++;
      skip_blanks();
      const std::optional<double> right = signed_operand();
      if (!right) return std::nullopt;
      *value = op == '*' ? *value * *right : *value / *right;
    }
    return value;
  }

  // Enters one more level of nesting; false (and the read refused) past the limit.
  bool enter() noexcept {
    if (levels_ >= k_matpower_expression_levels) {
      too_deep_ = true;
      return false;
    }
    ++levels_;
    return true;
  }

  std::optional<double> signed_operand() noexcept {
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
      if (!enter()) return std::nullopt;
      const bool negative = *p_++ == '-';
      skip_blanks();
      const std::optional<double> value = signed_operand();
      --levels_;
      if (!value || !negative) return value;
      return -*value;
    }
    return power();
  }

  std::optional<double> power() noexcept {
    std::optional<double> value = primary();
    while (value && binary_operator("^")) {
      ++p_;
      skip_blanks();
      // The exponent's own signs bind to it alone: 2^-2^2 is (2^-2)^2.
      bool negative = false;
      while (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
        negative = negative != (*p_++ == '-');
        skip_blanks();
      }
      std::optional<double> exponent = primary();
      if (!exponent) return std::nullopt;
      if (negative) *exponent = -*exponent;
      if (*value < 0.0 && std::isfinite(*exponent) && *exponent != std::trunc(*exponent)) return std::nullopt;
      *value = std::pow(*value, *exponent);
    }
    return value;
  }

  // `( sum )` with blanks anywhere inside.
  std::optional<double> parenthesised() noexcept {
    if (!enter()) return std::nullopt;
    ++p_;
    ++depth_;
    skip_blanks();
    const std::optional<double> value = sum();
    skip_blanks();
    --depth_;
    --levels_;
    if (!value || p_ >= end_ || *p_ != ')') return std::nullopt;
    ++p_;
    return value;
  }

  std::optional<double> primary() noexcept {
    if (p_ >= end_) return std::nullopt;
    const char c = *p_;
    if (c == '(') return parenthesised();
    if (is_matpower_digit(c) || c == '.') {
      const char* const start = p_;
      while (p_ < end_ && is_matpower_digit(*p_)) ++p_;
      if (p_ < end_ && *p_ == '.') ++p_;
      while (p_ < end_ && is_matpower_digit(*p_)) ++p_;
      if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        const char* exponent = p_ + 1;
        if (exponent < end_ && (*exponent == '+' || *exponent == '-')) ++exponent;
        if (exponent < end_ && is_matpower_digit(*exponent)) {
          p_ = exponent;
          while (p_ < end_ && is_matpower_digit(*p_)) ++p_;
        }
      }
      return parse_matpower_number(std::string_view(start, static_cast<std::size_t>(p_ - start)));
    }
    if (!is_identifier_start(c)) return std::nullopt;
    const char* const start = p_;
    while (p_ < end_ && is_name_char(*p_)) ++p_;
    const std::string_view word(start, static_cast<std::size_t>(p_ - start));
    if (word == "pi") return std::numbers::pi;
    if (word == "sqrt") {
      if (p_ >= end_ || *p_ != '(') return std::nullopt;
      const std::optional<double> argument = parenthesised();
      if (!argument || *argument < 0.0) return std::nullopt;
      return std::sqrt(*argument);
    }
    return parse_matpower_number(word);
  }

  const char* p_;
  const char* const end_;
  const bool matrix_;
  int depth_ = 0;
  std::uint32_t levels_ = 0;
  bool too_deep_ = false;
};

// A scalar's number text read as arithmetic, the whole text one expression; `too_deep` is set when
// it nests past the limit.
std::optional<double> scalar_arithmetic(std::string_view text, bool& too_deep) noexcept {
  const char* stop = nullptr;
  LiteralArithmetic arithmetic(text.data(), text.data() + text.size(), false);
  const std::optional<double> value = arithmetic.read(stop);
  too_deep = arithmetic.too_deep();
  if (!value || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

// The matrix element of arithmetic that starts at `start`: its value and its end, which must be the
// end of the code, a separator, `,` or `;`; `too_deep` as above.
std::optional<double> element_arithmetic(const char* start, const char* const end, const char*& stop,
                                         bool& too_deep) noexcept {
  LiteralArithmetic arithmetic(start, end, true);
  const std::optional<double> value = arithmetic.read(stop);
  too_deep = arithmetic.too_deep();
  if (!value || (stop < end && !is_separator(*stop) && *stop != ',' && *stop != ';')) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_matpower_number(std::string_view token) noexcept {
  if (token.empty()) return std::nullopt;
  const char* body = token.data();
  const char* const end = body + token.size();
  bool negative = false;
  if (*body == '+' || *body == '-') {
    negative = *body == '-';
    ++body;
  }
  if (body < end && (is_matpower_digit(*body) || *body == '.')) {
    if (const auto quick = read_plain_decimal(token.data(), end); quick && quick->token_end == end &&
                                                                    quick->number_end == end) {
      return quick->value;
    }
    // fast_float reads exactly the decimal grammar here (digits on at least one side of the point,
    // an exponent only with digits); anything left over refuses the token. An out-of-range result
    // keeps fast_float's rounded value (an infinity for overflow, zero for underflow), as the
    // standard conversion gives.
    double value = 0.0;
    const auto result = fast_float::from_chars(body, end, value);
    if (result.ptr != end) return std::nullopt;
    return negative ? -value : value;
  }
  const std::string_view word(body, static_cast<std::size_t>(end - body));
  if (ascii_case_equal(word, "inf") || ascii_case_equal(word, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ascii_case_equal(word, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  return std::nullopt;
}

std::vector<MatpowerAssignment> scan_matpower_statements(std::string_view case_text,
                                                         std::vector<MatpowerPartAssignment>* part_assignments) {
  std::vector<MatpowerAssignment> statements;
  LineCursor lines(case_text, text_start(case_text));
  Line line;
  BranchTracker branches;
  // The rest of a line after a statement that another statement follows on it.
  std::optional<Line> rest_of_line;
  while (rest_of_line || lines.next(line)) {
    if (rest_of_line) line = *std::exchange(rest_of_line, std::nullopt);
    // A line whose first byte after ASCII white space is ASCII other than `m` (a comment line, most
    // often) is no statement, whatever its code part; one starting with a letter may open or close
    // a block, or set a name a block's condition reads.
    std::size_t first = 0;
    while (first < line.text.size() && is_ascii_space(static_cast<unsigned char>(line.text[first]))) ++first;
    if (first < line.text.size() && line.text[first] != 'm' && static_cast<unsigned char>(line.text[first]) < 0x80) {
      if (is_identifier_start(line.text[first])) branches.observe(code_part(line.text));
      continue;
    }
    const std::string_view code = code_part(line.text);
    std::string_view rest = core::trim_white_space_start(code);
    if (!rest.starts_with("mpc.")) {
      branches.observe(code);
      continue;
    }
    rest.remove_prefix(4);
    std::size_t length = 0;
    while (length < rest.size() && is_name_char(rest[length])) ++length;
    if (length == 0) continue;
    const std::string_view name = rest.substr(0, length);
    const std::string_view after_name = core::trim_white_space_start(rest.substr(length));
    if (after_name.empty() || after_name.front() != '=') {
      if (part_assignments) {
        if (auto part = part_assignment(rest, length, line)) {
          part->switched_off = branches.off();
          part_assignments->push_back(*part);
        }
      }
      continue;
    }
    const std::string_view value = core::trim_white_space_start(after_name.substr(1));

    std::size_t last_end = line.offset + line.text.size();
    // The `;` of the statement's text are counted as its lines are passed: `counted` is where the
    // count has reached.
    std::size_t semicolons = 0;
    std::size_t counted = line.offset;
    const auto count_to = [&](std::size_t to) {
      semicolons += count_semicolons(case_text.data() + counted, case_text.data() + to);
      counted = to;
    };
    Line next;
    if (!value.empty() && value.front() == '{') {
      long depth = bracket_depth(code);
      while (depth >= 1 && lines.next(next)) {
        depth += bracket_depth(code_part(next.text));
        last_end = next.offset + next.text.size();
      }
    } else if (!value.empty() && value.front() == '[' && code.find(']') == std::string_view::npos) {
      // Only a line holding `]` can end the matrix, so go from one such line to the next, counting
      // the `;` on the way.
      count_to(lines.position());
      while (true) {
        const char* const hit =
            find_close_counting(case_text.data() + counted, case_text.data() + case_text.size(), semicolons);
        counted = static_cast<std::size_t>(hit - case_text.data());
        if (counted == case_text.size()) {
          while (lines.next(next)) last_end = next.offset + next.text.size();
          break;
        }
        std::size_t line_start = counted;
        while (line_start > lines.position() && case_text[line_start - 1] != '\n') --line_start;
        lines.skip_to(line_start);
        lines.next(next);
        last_end = next.offset + next.text.size();
        if (code_part(next.text).find(']') != std::string_view::npos) break;
        count_to(lines.position());
      }
    }
    // A statement on one line may be followed there by others: it ends with its separator.
    if (last_end == line.offset + line.text.size()) {
      if (const auto next = next_statement_on_line(code, static_cast<std::size_t>(value.data() - code.data()))) {
        rest_of_line = Line{line.text.substr(*next), line.offset + *next};
        last_end = line.offset + *next;
        while (last_end > line.offset && is_ascii_space(static_cast<unsigned char>(case_text[last_end - 1]))) --last_end;
      }
    }
    count_to(std::max(last_end, counted));
    // MATLAB never runs a statement in a branch the text turns off: it assigns nothing.
    if (branches.off()) continue;
    statements.push_back(MatpowerAssignment{name, case_text.substr(line.offset, last_end - line.offset), line.offset,
                                            semicolons});
  }
  return statements;
}

const MatpowerAssignment* find_matpower_statement(std::span<const MatpowerAssignment> statements,
                                                  std::string_view name) {
  for (const MatpowerAssignment& statement : statements) {
    if (statement.name == name) return &statement;
  }
  return nullptr;
}

std::string matpower_case_name(std::string_view case_text) {
  LineCursor lines(case_text, text_start(case_text));
  Line line;
  while (lines.next(line)) {
    const std::string_view text = core::trim_white_space_start(line.text);
    if (!text.starts_with("function")) continue;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view value = core::trim_white_space_start(text.substr(equals + 1));
    if (value.empty() || !is_identifier_start(value.front())) continue;
    std::size_t length = 1;
    while (length < value.size() && is_name_char(value[length])) ++length;
    return std::string{value.substr(0, length)};
  }
  return "case";
}

CaseResult<double> parse_matpower_scalar(const MatpowerAssignment& statement, std::string_view name) {
  std::string copy;
  copy.reserve(statement.text.size() + 1);
  LineCursor lines(statement.text, 0);
  Line line;
  while (lines.next(line)) {
    copy += code_part(line.text);
    copy += '\n';
  }
  const std::string_view working = copy;
  std::size_t at = 0;
  while ((at = working.find("mpc.", at)) != std::string_view::npos) {
    std::size_t position = at + 4;
    at = position;
    if (working.substr(position, name.size()) != name) continue;
    position += name.size();
    if (position < working.size() && is_name_char(working[position])) continue;
    const std::string_view rest = core::trim_white_space_start(working.substr(position));
    if (rest.empty() || rest.front() != '=') continue;
    const std::string_view value = core::trim_white_space_start(rest.substr(1));
    if (!value.empty() && value.front() == '[') continue;
    const std::size_t semicolon = value.find(';');
    if (semicolon == std::string_view::npos) return CaseError{CaseError::MissingField{name}};
    std::string_view number = core::trim_white_space_end(value.substr(0, semicolon));
    while (!number.empty() && (number.front() == '\'' || number.front() == '"')) number.remove_prefix(1);
    while (!number.empty() && (number.back() == '\'' || number.back() == '"')) number.remove_suffix(1);
    if (auto parsed = parse_matpower_number(number)) return *parsed;
    bool too_deep = false;
    if (auto evaluated = scalar_arithmetic(number, too_deep)) return *evaluated;
    if (too_deep) return CaseError{CaseError::ExpressionTooDeep{name, 0, k_matpower_expression_levels, 0}};
    return CaseError{CaseError::BadFloat{name, 0, std::string{number}, 0}};
  }
  return CaseError{CaseError::MissingField{name}};
}

MatpowerByteRange matpower_statement_range(const MatpowerAssignment& statement) noexcept {
  return MatpowerByteRange{statement.offset, statement.offset + statement.text.size()};
}

std::size_t matpower_row_capacity(const MatpowerAssignment& statement) noexcept {
  return std::min<std::size_t>(statement.semicolons, std::size_t{1} << 20);
}

CaseResult<void> parse_matpower_matrix(const MatpowerAssignment& statement, std::string_view section,
                                       MatpowerSpanSlot* slot, const MatpowerRowBuilder& build) {
  const char* const base = statement.text.data();
  const auto absolute = [&](const char* at) {
    return statement.offset + static_cast<std::uint64_t>(at - base);
  };

  std::vector<double> row;
  row.reserve(32);
  const char* row_first = nullptr;       // first value of the current row
  const char* row_last_start = nullptr;  // start of its last value
  const char* row_last_end = nullptr;    // end of its last value
  std::uint64_t row_index = 0;

  // Appends a value whose text runs from `start` to `number_end` to the current row.
  const auto add_value = [&](double value, const char* start, const char* number_end) {
    if (row.empty()) row_first = start;
    row.push_back(value);
    row_last_start = start;
    row_last_end = number_end;
  };

  const auto end_row = [&]() -> CaseResult<void> {
    if (slot) *slot = MatpowerByteRange{absolute(row_first), absolute(row_last_end)};
    auto built = build(row, row_index);
    if (!built.ok()) return built;
    ++row_index;
    row.clear();
    return {};
  };

  // A matrix that is never closed fails as a whole before any of its rows is read, so that the
  // statements it swallowed up to the end of the text are not reported as bad values. Only the
  // statement's last line can hold the `]` after its `[`.
  {
    LineCursor lines(statement.text, 0);
    Line line;
    std::optional<std::size_t> open_end;  // offset just past `[` within the statement
    while (!open_end && lines.next(line)) {
      const std::string_view code = code_part(line.text);
      if (const std::size_t open = code.find('['); open != std::string_view::npos) open_end = line.offset + open + 1;
    }
    if (!open_end) return {};
    const std::size_t last_feed = statement.text.rfind('\n');
    const std::size_t last_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    std::string_view last_code = code_part(statement.text.substr(last_start));
    if (last_start < *open_end) last_code = last_code.substr(std::min(last_code.size(), *open_end - last_start));
    if (last_code.find(']') == std::string_view::npos) {
      if (slot) *slot = matpower_statement_range(statement);
      return CaseError{CaseError::UnbalancedBrackets{section}};
    }
  }

  bool opened = false;
  bool closed = false;

  // Reads the code of a line, or of the rest of one from a byte that is outside any quoted run and
  // before any comment: its values and row ends, the closing `]` and a trailing `...`.
  const auto read_line = [&](std::string_view line_text) -> CaseResult<void> {
    const std::string_view code = code_part(line_text);
    std::string_view rest = code;
    if (!opened) {
      const std::size_t open = code.find('[');
      if (open == std::string_view::npos) return {};
      opened = true;
      rest = code.substr(open + 1);
    }
    if (const std::size_t close = rest.find(']'); close != std::string_view::npos) {
      rest = rest.substr(0, close);
      closed = true;
    }
    rest = core::trim_white_space_end(rest);
    const char* const code_end = rest.data() + rest.size();
    const bool continued = rest.ends_with("...");
    if (continued) rest.remove_suffix(3);

    const char* p = rest.data();
    const char* const end = p + rest.size();
    while (p < end) {
      const char c = *p;
      if (is_separator(c) || c == ',') {
        ++p;
        continue;
      }
      if (c == ';') {
        ++p;
        if (!row.empty()) {
          auto ended = end_row();
          if (!ended.ok()) return ended;
        }
        continue;
      }
      const char* const token_start = p;
      // Common case first: a short plain decimal, read while its end is found.
      if (const auto quick = read_plain_decimal(p, end)) {
        add_value(quick->value, token_start, quick->number_end);
        p = quick->token_end;
        continue;
      }
      // An element runs to a separator, `,` or `;` (a parenthesised part may hold blanks; the
      // arithmetic below reads past them).
      while (p < end && !is_separator(*p) && *p != ';' && *p != ',') ++p;
      std::string_view token(token_start, static_cast<std::size_t>(p - token_start));
      if (const auto value = parse_matpower_number(token)) {
        add_value(*value, token_start, token_start + token.size());
        continue;
      }
      // Arithmetic: an element of its own, or an operator after blanks that continues the row's
      // last value on this line (`1 / 3`), which is then read again with it.
      const char* stop = nullptr;
      std::optional<double> value;
      bool too_deep = false;
      const char op = token.front();
      const bool continues = op == '*' || op == '/' || op == '^' ||
                             ((op == '+' || op == '-') && (token.size() == 1 || is_separator(token[1])));
      if (continues && !row.empty() && row_last_end <= token_start &&
          std::all_of(row_last_end, token_start, [](char c) { return c == ' ' || c == '\t'; })) {
        const char* const start = row_last_start;
        value = element_arithmetic(start, end, stop, too_deep);
        if (value) {
          row.pop_back();
          if (row.empty()) row_first = start;
          row.push_back(*value);
          row_last_start = start;
          row_last_end = stop;
        }
      } else {
        value = element_arithmetic(token_start, end, stop, too_deep);
        if (value) add_value(*value, token_start, stop);
      }
      // The arithmetic takes the whole token at least.
      if (value && stop < token_start + token.size()) value.reset();
      if (!value) {
        if (slot) *slot = MatpowerByteRange{absolute(row.empty() ? token_start : row_first), absolute(code_end)};
        if (too_deep) {
          return CaseError{CaseError::ExpressionTooDeep{section, row_index, k_matpower_expression_levels, 0}};
        }
        return CaseError{CaseError::BadFloat{section, row_index, std::string{token}, 0}};
      }
      p = stop;
    }
    if (!continued && !row.empty()) return end_row();
    return {};
  };

  // Up to the line that opens the matrix, line by line.
  LineCursor lines(statement.text, 0);
  Line line;
  while (!opened && lines.next(line)) {
    auto read = read_line(line.text);
    if (!read.ok()) return read;
    if (closed) break;
  }

  // The lines after it: a line of plain decimals, blanks and `;` is read in one pass up to its line
  // feed; at the first other byte (a comment, a quote, the closing `]`, `...` or any other token)
  // the rest of the line is read as above. The bytes passed before it hold no quote and no `%`, so
  // the rest has the same code as the line.
  const char* p = base + lines.position();
  const char* const text_end = base + statement.text.size();
  while (opened && !closed && p < text_end) {
    switch (k_matrix_byte_classes[static_cast<unsigned char>(*p)]) {
      case MatrixByte::blank:
        ++p;
        continue;
      case MatrixByte::feed:
      case MatrixByte::semicolon:
        ++p;
        if (!row.empty()) {
          auto ended = end_row();
          if (!ended.ok()) return ended;
        }
        continue;
      case MatrixByte::number:
        if (const auto quick = read_plain_decimal(p, text_end)) {
          add_value(quick->value, p, quick->number_end);
          p = quick->token_end;
          continue;
        }
        break;
      case MatrixByte::other:
        break;
    }
    const auto* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(text_end - p)));
    const char* content_end = feed ? feed : text_end;
    if (feed && content_end > p && content_end[-1] == '\r') --content_end;
    auto read = read_line(std::string_view(p, static_cast<std::size_t>(content_end - p)));
    if (!read.ok()) return read;
    p = feed ? feed + 1 : text_end;
  }
  if (!opened) return {};
  if (!closed) {
    if (slot) *slot = matpower_statement_range(statement);
    return CaseError{CaseError::UnbalancedBrackets{section}};
  }
  if (!row.empty()) return end_row();
  return {};
}

std::vector<std::string> parse_matpower_strings(const MatpowerAssignment& statement) {
  std::vector<std::string> strings;
  const std::string_view text = statement.text;
  std::size_t i = 0;
  while (i < text.size()) {
    const char quote = text[i];
    if (quote != '\'' && quote != '"') {
      ++i;
      continue;
    }
    ++i;
    std::string value;
    while (i < text.size()) {
      const std::size_t close = text.find(quote, i);
      if (close == std::string_view::npos) {
        value.append(text.substr(i));
        i = text.size();
        break;
      }
      value.append(text.substr(i, close - i));
      if (close + 1 < text.size() && text[close + 1] == quote) {
        value += quote;
        i = close + 2;
        continue;
      }
      i = close + 1;
      break;
    }
    strings.push_back(std::move(value));
  }
  return strings;
}

}  // namespace kelvane::tx
