// The pull reader: blanks, literals, numbers, strings, containers and skipping, all in one pass.
#include "core/json/reader.h"

#include <cstring>
#include <limits>

#include <fast_float/fast_float.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/plain_member.h"
#include "core/json/plain_run.h"
#include "core/json/writer.h"
#include "core/validation/text.h"

namespace kelvane::core::json {
namespace {

constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_json_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

// The buffers an escaped string is decoded into: the reader's own scratch text, which each string
// starts afresh, or the text of the tree being built, which the string is appended to (so that a
// long escaped string is copied once, not decoded aside and then copied again).
struct Reader::StringScratch {
  std::string& bytes;
  void start() { bytes.clear(); }
  void append(const char* data, size_t size) { bytes.append(data, size); }
  void push(char c) { bytes += c; }
  void push_code_point(uint32_t code_point) { append_json_utf8(bytes, code_point); }
  std::string_view text() const noexcept { return bytes; }
};

struct Reader::TreeTextScratch {
  internal::TrivialArray<char>& bytes;
  size_t start_ = 0;
  bool used_ = false;
  void start() noexcept {
    start_ = bytes.size();
    used_ = true;
  }
  void append(const char* data, size_t size) { bytes.append(data, data + size); }
  void push(char c) { bytes.push_back(c); }
  void push_code_point(uint32_t code_point) {
    std::string encoded;
    append_json_utf8(encoded, code_point);
    append(encoded.data(), encoded.size());
  }
  std::string_view text() const noexcept { return std::string_view(bytes.data() + start_, bytes.size() - start_); }
  bool used() const noexcept { return used_; }
  size_t from() const noexcept { return start_; }
  void abandon() noexcept {
    if (used_) bytes.truncate(start_);
  }
};

namespace {

// Length of the valid UTF-8 sequence starting at `p` (a byte of 0x80 or more), or 0.
// Whether the digits from `first` to `last` stand for a number past 2^64 - 1.
bool digits_overflow(const char* first, const char* last) noexcept {
  uint64_t value = 0;
  for (; first != last; ++first) {
    const auto digit = static_cast<uint64_t>(*first - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return true;
    value = value * 10 + digit;
  }
  return false;
}

// The nearest double of the number text from `first` to `last`: from its significand of at most
// 19 digits and power of ten unless `truncated`, rounded as the full conversion rounds them (its
// own next step); the rare case that step cannot settle, and a truncated significand, read the
// text again. Kept out of line: the common numbers never come here.
[[gnu::noinline]] double rounded_decimal(const char* first, const char* last, bool negative, bool truncated,
                                         uint64_t significand, int64_t exponent) noexcept {
  double value = 0;
  if (!truncated) {
    const fast_float::adjusted_mantissa rounded =
        fast_float::compute_float<fast_float::binary_format<double>>(exponent, significand);
    if (rounded.power2 >= 0) {
      fast_float::to_float(negative, rounded, value);
      return value;
    }
  }
  fast_float::from_chars(first, last, value);
  return value;
}

size_t reader_utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  return utf8_sequence_at(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)), 0);
}

// Takes the values of a walk and keeps nothing: checking a value without building its tree.
struct DiscardingSink {
  void null_value() noexcept {}
  void bool_value(bool) noexcept {}
  void u64_value(uint64_t) noexcept {}
  void i64_value(int64_t) noexcept {}
  void f64_number(double) noexcept {}
  void string_value(std::string_view) noexcept {}
  void begin_array() noexcept {}
  void end_array() noexcept {}
  void begin_object() noexcept {}
  void key(std::string_view) noexcept {}
  void end_object() noexcept {}
};


// Offset from `p` of the first quote or bracket; `end - p` when none.
size_t structural_run(const char* p, const char* end) noexcept {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  // '[' ']' and '{' '}' differ from each other in bit 0x20 only; '[' and ']' in 0x06.
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i folded = _mm_or_si128(chunk, fold);
    const __m128i special = _mm_or_si128(
        _mm_cmpeq_epi8(chunk, quote), _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return static_cast<size_t>(p - start) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    p += 16;
  }
#endif
  while (p < end) {
    const char c = *p;
    if (c == '"' || c == '[' || c == ']' || c == '{' || c == '}') break;
    ++p;
  }
  return static_cast<size_t>(p - start);
}

#if defined(__SSE2__)
// Where the quotes, backslashes, opening and closing brackets of 64 bytes stand, one bit a byte.
struct StructuralMasks {
  uint64_t quotes = 0;
  uint64_t backslashes = 0;
  uint64_t opens = 0;
  uint64_t closes = 0;
};

StructuralMasks structural_masks(const char* p) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // '[' ']' and '{' '}' differ from each other in bit 0x20 only.
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  StructuralMasks masks;
  for (int part = 0; part < 4; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const __m128i folded = _mm_or_si128(chunk, fold);
    const auto bits = [&](__m128i equal) {
      return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(equal))) << (16 * part);
    };
    masks.quotes |= bits(_mm_cmpeq_epi8(chunk, quote));
    masks.backslashes |= bits(_mm_cmpeq_epi8(chunk, backslash));
    masks.opens |= bits(_mm_cmpeq_epi8(folded, open));
    masks.closes |= bits(_mm_cmpeq_epi8(folded, close));
  }
  return masks;
}

// Bit i set when an odd number of bits at or below i are set in `x`.
uint64_t prefix_xor(uint64_t x) noexcept {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The number of bits set. Without the POPCNT instruction (the baseline x86-64 build) the compiler's
// builtin is a library call that looks bytes up in a table; counting in the register is faster.
inline size_t count_bits(uint64_t x) noexcept {
#if defined(__POPCNT__)
  return static_cast<size_t>(__builtin_popcountll(x));
#else
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<size_t>((x * 0x0101010101010101ull) >> 56);
#endif
}
#endif

// Offset from `p` of the first quote or backslash; `end - p` when none.
size_t string_run(const char* p, const char* end) noexcept {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
    if (mask != 0) return static_cast<size_t>(p - start) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\') ++p;
  return static_cast<size_t>(p - start);
}

// Past the closing quote of the string whose text starts at `p`; null when the text ends first.
const char* past_string(const char* p, const char* end) noexcept {
  while (true) {
    p += string_run(p, end);
    if (p >= end) return nullptr;
    if (*p++ == '"') return p;
    if (p >= end) return nullptr;
    ++p;  // the escaped character
  }
}

// The byte walk of brackets outside strings from `p` (inside a string when `in_string`): `step(opens,
// at)` is told of each bracket, `at` just past it, and says whether the walk goes on. The place
// after the bracket that ends the walk; null when the text ends first or the walk is given up.
enum class Walk : unsigned char { on, done, given_up };
template <class Step>
const char* walk_brackets(const char* p, const char* end, bool in_string, Step&& step) {
  while (true) {
    if (!in_string) {
      p += structural_run(p, end);
      if (p >= end) return nullptr;
      const char c = *p++;
      if (c != '"') {
        const Walk walk = step(c == '[' || c == '{', p);
        if (walk == Walk::on) continue;
        return walk == Walk::done ? p : nullptr;
      }
    }
    in_string = false;
    p = past_string(p, end);
    if (p == nullptr) return nullptr;
  }
}

}  // namespace

Reader::Reader(std::string_view text, NumberWords words) noexcept
    : begin_(text.data()), end_(text.data() + text.size()), words_(words) {}

// ---- Positions and failures ----

Position Reader::position() const noexcept { return position_of_offset(text(), pos_); }

Error Reader::locate(Error error) const noexcept {
  error.locate(position());
  return error;
}

Error Reader::locate_at_next_character(Error error) const noexcept {
  const size_t size = static_cast<size_t>(end_ - begin_);
  error.locate(position_of_offset(text(), pos_ < size ? pos_ + 1 : size));
  return error;
}

Error Reader::fail_at(Syntax syntax, size_t end_offset) const {
  return Error::make(std::string(syntax_text(syntax)), position_of_offset(text(), end_offset));
}

Error Reader::fail_here(Syntax syntax) const {
  const size_t size = static_cast<size_t>(end_ - begin_);
  return fail_at(syntax, pos_ < size ? pos_ + 1 : size);
}

Error Reader::fail_value(Error error) const { return locate(std::move(error)); }

bool Reader::skip_blank_run() noexcept {
  const size_t size = static_cast<size_t>(end_ - begin_);
  // Compact text with spaces after separators (", ", ": ") has one blank before most values.
  if (pos_ + 1 < size && !is_blank(begin_[pos_ + 1])) {
    ++pos_;
    return true;
  }
#if defined(__SSE2__)
  // Indented text puts runs of blanks before most values: test sixteen bytes at a time.
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i carriage = _mm_set1_epi8('\r');
  while (size - pos_ >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin_ + pos_));
    const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, space), _mm_cmpeq_epi8(chunk, feed)),
                                       _mm_or_si128(_mm_cmpeq_epi8(chunk, tab), _mm_cmpeq_epi8(chunk, carriage)));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (others != 0) {
      pos_ += static_cast<size_t>(__builtin_ctz(others));
      return true;
    }
    pos_ += 16;
  }
#endif
  while (pos_ < size) {
    if (!is_blank(begin_[pos_])) return true;
    ++pos_;
  }
  return false;
}

// ---- Scalars ----

bool Reader::scan_literal_word(std::string_view word) {
  // The first letter is already known to match.
  ++pos_;
  const size_t size = static_cast<size_t>(end_ - begin_);
  for (size_t i = 1; i < word.size(); ++i) {
    if (pos_ >= size) return fail(fail_at(Syntax::eof_value, size));
    if (begin_[pos_] != word[i]) return fail(fail_at(Syntax::expected_ident, ++pos_));
    ++pos_;
  }
  return true;
}

bool Reader::scan_number_into(Number& out, bool convert) {
  const size_t size = static_cast<size_t>(end_ - begin_);
  const size_t start = pos_;
  const bool negative = begin_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= size) return fail(fail_at(Syntax::eof_value, size));
  uint64_t mantissa = 0;
  bool overflow = false;
  // The significant digits of the integer part (none for a lone zero).
  size_t integer_digits = 0;
  char c = begin_[pos_];
  if (c == '0') {
    ++pos_;
    if (pos_ < size && is_digit(begin_[pos_])) return fail(fail_here(Syntax::invalid_number));
  } else if (c >= '1' && c <= '9') {
    const size_t first = pos_;
    size_t at = pos_;
    while (at < size && is_digit(begin_[at])) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(begin_[at] - '0');
      ++at;
    }
    pos_ = at;
    integer_digits = at - first;
    // Nineteen digits never pass 2^64; a longer run is told digit by digit.
    if (integer_digits > 19) overflow = digits_overflow(begin_ + first, begin_ + at);
  } else if (starts_number_word(c) && (c == 'I' || !negative)) {
    return scan_number_word(out, negative);
  } else {
    return fail(fail_here(Syntax::invalid_number));
  }
  bool integral = true;
  // The decimal significand of up to 19 significant digits and its power of ten: the number is
  // exactly significand * 10^exponent unless `truncated`.
  constexpr size_t k_significant_digits = 19;
  uint64_t significand = mantissa;
  size_t significant = integer_digits;
  int64_t exponent = 0;
  bool truncated = overflow || integer_digits > k_significant_digits;
  if (pos_ < size && begin_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ >= size) return fail(fail_at(Syntax::eof_value, size));
    if (!is_digit(begin_[pos_])) return fail(fail_here(Syntax::invalid_number));
    size_t at = pos_;
    if (!truncated) {
      if (significand == 0) {
        while (at < size && begin_[at] == '0') {  // leading zeros
          --exponent;
          ++at;
        }
      }
      while (at < size && is_digit(begin_[at])) {
        if (significant == k_significant_digits) {
          truncated = true;
          break;
        }
        significand = significand * 10 + static_cast<uint64_t>(begin_[at] - '0');
        ++significant;
        --exponent;
        ++at;
      }
    }
    while (at < size && is_digit(begin_[at])) ++at;
    pos_ = at;
  }
  if (pos_ < size && (begin_[pos_] == 'e' || begin_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    bool negative_exponent = false;
    if (pos_ < size && (begin_[pos_] == '+' || begin_[pos_] == '-')) negative_exponent = begin_[pos_++] == '-';
    if (pos_ >= size) return fail(fail_at(Syntax::eof_value, size));
    if (!is_digit(begin_[pos_])) return fail(fail_here(Syntax::invalid_number));
    int64_t stated = 0;
    size_t at = pos_;
    while (at < size && is_digit(c = begin_[at])) {
      if (stated < 100000) stated = stated * 10 + (c - '0');
      ++at;
    }
    pos_ = at;
    exponent += negative_exponent ? -stated : stated;
  }
  if (!convert) return true;
  if (integral && !overflow) {
    if (!negative) {
      out = Number::from_u64(mantissa);
      return true;
    }
    if (mantissa == 0) {
      out = Number::from_f64(-0.0);
      return true;
    }
    if (mantissa <= (uint64_t{1} << 63)) {
      out = Number::from_i64(static_cast<int64_t>(0 - mantissa));
      return true;
    }
  }
  // A significand below 2^53 and a power of ten up to 22 are both exact doubles, so one
  // multiplication or division rounds correctly.
  static constexpr double k_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!truncated && significand < (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    // Trailing zeros of the fraction (`1.0`, `0.50`) come off first: the same value, and a
    // whole significand needs no division.
    if (significand == 0) exponent = 0;
    while (exponent < 0 && significand % 10 == 0) {
      significand /= 10;
      ++exponent;
    }
    double value = static_cast<double>(significand);
    if (exponent != 0) value = exponent < 0 ? value / k_powers[-exponent] : value * k_powers[exponent];
    out = Number::from_f64(negative ? -value : value);
    return true;
  }
  const double value = rounded_decimal(begin_ + start, begin_ + pos_, negative, truncated, significand, exponent);
  if (value == std::numeric_limits<double>::infinity() || value == -std::numeric_limits<double>::infinity()) {
    return fail(fail_at(Syntax::number_out_of_range, pos_));
  }
  out = Number::from_f64(value);
  return true;
}

bool Reader::scan_number_word(Number& out, bool negative) {
  const bool infinite = begin_[pos_] == 'I';
  if (!scan_literal_word(infinite ? "Infinity" : "NaN")) return false;
  const double value = infinite ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  out = Number::from_f64(negative ? -value : value);
  return true;
}

template <class Buffer>
bool Reader::scan_string_onto(Buffer& scratch, std::string_view& out) {
  const size_t size = static_cast<size_t>(end_ - begin_);
  ++pos_;  // opening quote
  const size_t start = pos_;
  // Most strings are plain ASCII up to their closing quote.
  {
    const size_t run = plain_run(begin_ + pos_, end_);
    if (pos_ + run < size && begin_[pos_ + run] == '"') {
      out = std::string_view(begin_ + pos_, run);
      pos_ += run + 1;
      return true;
    }
  }
  size_t run = pos_;  // start of the bytes not yet copied to the scratch buffer
  bool copied = false;
  while (true) {
    pos_ += plain_run(begin_ + pos_, end_);
    if (pos_ >= size) return fail(fail_at(Syntax::eof_string, size));
    const unsigned char c = static_cast<unsigned char>(begin_[pos_]);
    if (c == '"') {
      if (copied) {
        scratch.append(begin_ + run, pos_ - run);
        out = scratch.text();
      } else {
        out = std::string_view(begin_ + start, pos_ - start);
      }
      ++pos_;
      return true;
    }
    if (c >= 0x80) {
      const size_t length = reader_utf8_sequence_length(reinterpret_cast<const unsigned char*>(begin_ + pos_),
                                                        reinterpret_cast<const unsigned char*>(end_));
      if (length == 0) return fail(fail_here(Syntax::invalid_code_point));
      pos_ += length;
      continue;
    }
    if (c < 0x20) return fail(fail_here(Syntax::control_character));
    // A backslash: from here on the string is decoded into the scratch buffer.
    if (!copied) {
      scratch.start();
      copied = true;
    }
    scratch.append(begin_ + run, pos_ - run);
    ++pos_;
    if (pos_ >= size) return fail(fail_at(Syntax::eof_string, size));
    const char escape = begin_[pos_];
    switch (escape) {
      case '"': scratch.push('"'); ++pos_; break;
      case '\\': scratch.push('\\'); ++pos_; break;
      case '/': scratch.push('/'); ++pos_; break;
      case 'b': scratch.push('\b'); ++pos_; break;
      case 'f': scratch.push('\f'); ++pos_; break;
      case 'n': scratch.push('\n'); ++pos_; break;
      case 'r': scratch.push('\r'); ++pos_; break;
      case 't': scratch.push('\t'); ++pos_; break;
      case 'u': {
        ++pos_;
        auto read_hex = [&](uint32_t& unit) -> bool {
          unit = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= size) return fail(fail_at(Syntax::eof_string, size));
            const int digit = hex_value(begin_[pos_]);
            if (digit < 0) return fail(fail_here(Syntax::invalid_escape));
            unit = unit * 16 + static_cast<uint32_t>(digit);
            ++pos_;
          }
          return true;
        };
        uint32_t unit = 0;
        if (!read_hex(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(fail_at(Syntax::lone_leading_surrogate, pos_));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (pos_ >= size) return fail(fail_at(Syntax::eof_string, size));
          if (begin_[pos_] != '\\') return fail(fail_here(Syntax::unexpected_end_of_escape));
          ++pos_;
          if (pos_ >= size) return fail(fail_at(Syntax::eof_string, size));
          if (begin_[pos_] != 'u') return fail(fail_here(Syntax::unexpected_end_of_escape));
          ++pos_;
          uint32_t low = 0;
          if (!read_hex(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail(fail_at(Syntax::lone_leading_surrogate, pos_));
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        scratch.push_code_point(unit);
        break;
      }
      default:
        return fail(fail_here(Syntax::invalid_escape));
    }
    run = pos_;
  }
}

bool Reader::scan_string_into(std::string& scratch, std::string_view& out) {
  StringScratch buffer{scratch};
  return scan_string_onto(buffer, out);
}

bool Reader::scan_string_into_tree(TreeBuilder& builder) {
  std::string_view text;
  TreeTextScratch buffer{builder.text_for_decoding()};
  if (!scan_string_onto(buffer, text)) {
    buffer.abandon();
    return false;
  }
  if (buffer.used()) {
    builder.string_value_since(buffer.from());
  } else {
    builder.string_value(text);
  }
  return true;
}

bool Reader::fail(Error error) {
  failure_.emplace(std::move(error));
  return false;
}

Error Reader::take_failure() {
  Error error = std::move(*failure_);
  failure_.reset();
  return error;
}

Result<std::string_view> Reader::scan_string(std::string& scratch) {
  std::string_view out;
  if (scan_string_into(scratch, out)) return out;
  return take_failure();
}

Result<Number> Reader::scan_number(bool convert) {
  Number out;
  if (scan_number_into(out, convert)) return out;
  return take_failure();
}

Status Reader::scan_literal(std::string_view word) {
  if (scan_literal_word(word)) return {};
  return take_failure();
}

Status Reader::skip_string() {
  std::string_view ignored;
  if (scan_string_into(scratch_, ignored)) return {};
  return take_failure();
}

Result<Unexpected> Reader::read_unexpected() {
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  switch (begin_[pos_]) {
    case '"': {
      KEL_ASSIGN_OR_RETURN(std::string_view text, scan_string(scratch_));
      return Unexpected::string(text);
    }
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      KEL_ASSIGN_OR_RETURN(Number number, scan_number(true));
      switch (number.kind) {
        case NumberKind::u64: return Unexpected::unsigned_integer(number.u64);
        case NumberKind::i64: return Unexpected::signed_integer(number.i64);
        case NumberKind::f64: return Unexpected::floating(number.f64);
      }
      return Unexpected::null();
    }
    case 't':
      KEL_TRY(scan_literal("true"));
      return Unexpected::boolean(true);
    case 'f':
      KEL_TRY(scan_literal("false"));
      return Unexpected::boolean(false);
    case 'n':
      KEL_TRY(scan_literal("null"));
      return Unexpected::null();
    case '[':
      return Unexpected::sequence();
    case '{':
      return Unexpected::map();
    case 'N': case 'I':
      if (starts_number_word(begin_[pos_])) {
        KEL_ASSIGN_OR_RETURN(Number number, scan_number(true));
        return Unexpected::floating(number.f64);
      }
      return fail_here(Syntax::expected_value);
    default:
      return fail_here(Syntax::expected_value);
  }
}

Error Reader::refuse(const Expected& expected) {
  auto found = read_unexpected();
  if (!found.ok()) return std::move(found).error();
  Error error = invalid_type(*found, expected);
  const auto kind = found->kind();
  if (kind == Unexpected::Kind::sequence || kind == Unexpected::Kind::map) {
    // Not entered: the failure points at the bracket.
    error.locate(position_of_offset(text(), pos_ + 1));
    return error;
  }
  return fail_value(std::move(error));
}

Result<ValueKind> Reader::peek_kind() {
  // One space after a colon or a separator is the usual blank.
  if (end_ - (begin_ + pos_) >= 2 && begin_[pos_] == ' ' && !is_blank(begin_[pos_ + 1])) ++pos_;
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  if (const std::optional<ValueKind> kind = value_kind_of_first(begin_[pos_])) return *kind;
  if (starts_number_word(begin_[pos_])) return ValueKind::number;
  return fail_here(Syntax::expected_value);
}

Result<bool> Reader::try_null() {
  if (!skip_blanks() || begin_[pos_] != 'n') return false;
  if (!scan_literal_word("null")) return take_failure();
  return true;
}

Result<Number> Reader::read_number(Expected expected) {
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  const char c = begin_[pos_];
  if (c == '-' || is_digit(c) || starts_number_word(c)) {
    Number out;
    if (scan_number_into(out, true)) return out;
    return take_failure();
  }
  return refuse(expected);
}

Result<std::string_view> Reader::read_number_text(Expected expected) {
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  const char c = begin_[pos_];
  if (c == '-' || is_digit(c) || starts_number_word(c)) {
    const size_t start = pos_;
    // The grammar alone, for a number that keeps to it; any other text is read again by the full
    // scan, which gives the failure.
    const char* p = begin_ + pos_;
    const auto digit_at = [&](const char* at) { return at < end_ && is_digit(*at); };
    if (*p == '-') ++p;
    bool kept = true;
    if (p < end_ && *p == '0') {
      ++p;
      kept = !digit_at(p);
    } else if (digit_at(p)) {
      while (digit_at(p)) ++p;
    } else {
      kept = false;
    }
    if (kept && p < end_ && *p == '.') {
      ++p;
      kept = digit_at(p);
      while (digit_at(p)) ++p;
    }
    if (kept && p < end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) ++p;
      kept = digit_at(p);
      while (digit_at(p)) ++p;
    }
    if (kept) {
      pos_ = static_cast<size_t>(p - begin_);
      return std::string_view(begin_ + start, pos_ - start);
    }
    Number ignored;
    if (scan_number_into(ignored, false)) return std::string_view(begin_ + start, pos_ - start);
    return take_failure();
  }
  return refuse(expected);
}

Result<std::string_view> Reader::read_string(Expected expected) {
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  if (begin_[pos_] == '"') {
    std::string_view out;
    if (scan_string_into(scratch_, out)) return out;
    return take_failure();
  }
  return refuse(expected);
}

Result<bool> Reader::read_bool(Expected expected) {
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  if (begin_[pos_] == 't') {
    if (!scan_literal_word("true")) return take_failure();
    return true;
  }
  if (begin_[pos_] == 'f') {
    if (!scan_literal_word("false")) return take_failure();
    return false;
  }
  return refuse(expected);
}

Status Reader::read_null(Expected expected) {
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  if (begin_[pos_] == 'n') return scan_literal("null");
  return refuse(expected);
}

Result<uint64_t> Reader::read_u64(Expected expected) {
  // As read_number, the number scanned in place rather than handed back in a result of its own.
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  const char c = begin_[pos_];
  if (c != '-' && !is_digit(c) && !starts_number_word(c)) return refuse(expected);
  Number number;
  if (!scan_number_into(number, true)) return take_failure();
  switch (number.kind) {
    case NumberKind::u64: return number.u64;
    case NumberKind::i64: return fail_value(invalid_value(Unexpected::signed_integer(number.i64), expected));
    case NumberKind::f64: return fail_value(invalid_type(Unexpected::floating(number.f64), expected));
  }
  return uint64_t{0};
}

Result<uint32_t> Reader::read_u32(Expected expected) {
  KEL_ASSIGN_OR_RETURN(uint64_t value, read_u64(expected));
  if (value > std::numeric_limits<uint32_t>::max()) {
    return fail_value(invalid_value(Unexpected::unsigned_integer(value), expected));
  }
  return static_cast<uint32_t>(value);
}

Result<uint8_t> Reader::read_u8(Expected expected) {
  KEL_ASSIGN_OR_RETURN(uint64_t value, read_u64(expected));
  if (value > std::numeric_limits<uint8_t>::max()) {
    return fail_value(invalid_value(Unexpected::unsigned_integer(value), expected));
  }
  return static_cast<uint8_t>(value);
}

Result<int64_t> Reader::read_i64(Expected expected) {
  KEL_ASSIGN_OR_RETURN(Number number, read_number(expected));
  switch (number.kind) {
    case NumberKind::u64:
      if (number.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail_value(invalid_value(Unexpected::unsigned_integer(number.u64), expected));
      }
      return static_cast<int64_t>(number.u64);
    case NumberKind::i64: return number.i64;
    case NumberKind::f64: return fail_value(invalid_type(Unexpected::floating(number.f64), expected));
  }
  return int64_t{0};
}

Result<int32_t> Reader::read_i32(Expected expected) {
  KEL_ASSIGN_OR_RETURN(Number number, read_number(expected));
  switch (number.kind) {
    case NumberKind::u64:
      if (number.u64 > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return fail_value(invalid_value(Unexpected::unsigned_integer(number.u64), expected));
      }
      return static_cast<int32_t>(number.u64);
    case NumberKind::i64:
      if (number.i64 < std::numeric_limits<int32_t>::min()) {
        return fail_value(invalid_value(Unexpected::signed_integer(number.i64), expected));
      }
      return static_cast<int32_t>(number.i64);
    case NumberKind::f64: return fail_value(invalid_type(Unexpected::floating(number.f64), expected));
  }
  return int32_t{0};
}

Result<double> Reader::read_f64(Expected expected) {
  KEL_ASSIGN_OR_RETURN(Number number, read_number(expected));
  return number.as_double();
}

// ---- Containers ----

Status Reader::open_level() {
  if (depth_ >= k_max_depth) return fail_here(Syntax::recursion_limit);
  open_level_unlimited();
  return {};
}

void Reader::open_level_unlimited() noexcept {
  ++depth_;
  ++pos_;
  first_ = true;
}

Status Reader::begin_array(Expected expected) {
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  if (begin_[pos_] != '[') return refuse(expected);
  return open_level();
}

Status Reader::begin_object(Expected expected) {
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  if (begin_[pos_] != '{') return refuse(expected);
  return open_level();
}

Result<bool> Reader::next_element() {
  if (!skip_blanks()) return fail_here(Syntax::eof_list);
  const char c = begin_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') return fail_here(Syntax::expected_list_separator);
  ++pos_;
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  if (begin_[pos_] == ']') return fail_here(Syntax::trailing_comma);
  return true;
}

Result<bool> Reader::next_member_name(std::string_view& name) {
  if (!skip_blanks()) return fail_here(Syntax::eof_object);
  char c = begin_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (first_) {
    first_ = false;
  } else {
    if (c != ',') return fail_here(Syntax::expected_object_separator);
    ++pos_;
    if (!skip_blanks()) return fail_here(Syntax::eof_value);
    c = begin_[pos_];
    if (c == '}') return fail_here(Syntax::trailing_comma);
  }
  if (c != '"') return fail_here(Syntax::key_must_be_string);
  if (!scan_string_into(key_scratch_, name)) return take_failure();
  skip_blanks();
  return true;
}

Status Reader::read_colon() {
  if (!skip_blanks()) return fail_here(Syntax::eof_object);
  if (begin_[pos_] != ':') return fail_here(Syntax::expected_colon);
  ++pos_;
  return {};
}

Result<bool> Reader::next_member(std::string_view& name) {
  if (next_plain_member(name)) return true;
  KEL_ASSIGN_OR_RETURN(bool more, next_member_name(name));
  if (!more) return false;
  KEL_TRY(read_colon());
  return true;
}

bool Reader::try_next_member(std::string_view& name, bool& more) {
  // The usual member answers without a result being built and taken apart.
  if (next_plain_member(name)) {
    more = true;
    return true;
  }
  const Result<bool> next = next_member(name);
  if (!next.ok()) return false;
  more = *next;
  return true;
}

Status Reader::end_object() {
  if (!skip_blanks()) return fail_here(Syntax::eof_object);
  if (begin_[pos_] != '}') return fail_here(Syntax::expected_value);
  ++pos_;
  --depth_;
  first_ = false;
  return {};
}

Status Reader::skip_value() {
  if (tree_skips_) {
    // A member name read before the skip stays valid, as with the plain skip.
    std::string names;
    names.swap(key_scratch_);
    DiscardingSink sink;
    Status walked = walk_value(sink, tree_skips_limited_);
    names.swap(key_scratch_);
    return walked;
  }
  if (!skip_blanks()) return fail_here(Syntax::eof_value);
  switch (begin_[pos_]) {
    case '"': return skip_string();
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      auto number = scan_number(false);
      if (!number.ok()) return std::move(number).error();
      return {};
    }
    case 't': return scan_literal("true");
    case 'f': return scan_literal("false");
    case 'n': return scan_literal("null");
    case '[':
    case '{': return skip_container_value();
    case 'N': case 'I':
      if (starts_number_word(begin_[pos_])) {
        auto number = scan_number(false);
        if (!number.ok()) return std::move(number).error();
        return {};
      }
      return fail_here(Syntax::expected_value);
    default: return fail_here(Syntax::expected_value);
  }
}

// Walks an array or object of any depth with an explicit stack; checks the syntax throughout.
Status Reader::skip_container_value() {
  skip_stack_.clear();
  while (true) {
    // The reader is at a value.
    if (!skip_blanks()) return fail_here(Syntax::eof_value);
    const char c = begin_[pos_];
    if (c == '[' || c == '{') {
      ++pos_;
      if (!skip_blanks()) return fail_here(c == '[' ? Syntax::eof_list : Syntax::eof_object);
      const char next = begin_[pos_];
      if (next == (c == '[' ? ']' : '}')) {
        ++pos_;  // empty: the value is complete
      } else {
        skip_stack_.push_back(c);
        if (c == '{') {
          if (next != '"') return fail_here(Syntax::key_must_be_string);
          KEL_TRY(skip_string());
          KEL_TRY(read_colon());
        }
        continue;
      }
    } else {
      KEL_TRY(skip_value());
    }
    // A value is complete: close containers until another value is due.
    while (true) {
      if (skip_stack_.empty()) return {};
      const bool in_array = skip_stack_.back() == '[';
      if (!skip_blanks()) return fail_here(in_array ? Syntax::eof_list : Syntax::eof_object);
      const char separator = begin_[pos_];
      if (separator == (in_array ? ']' : '}')) {
        ++pos_;
        skip_stack_.pop_back();
        continue;
      }
      if (separator != ',') {
        return fail_here(in_array ? Syntax::expected_list_separator : Syntax::expected_object_separator);
      }
      ++pos_;
      if (!skip_blanks()) return fail_here(Syntax::eof_value);
      const char next = begin_[pos_];
      if (next == (in_array ? ']' : '}')) return fail_here(Syntax::trailing_comma);
      if (!in_array) {
        if (next != '"') return fail_here(Syntax::key_must_be_string);
        KEL_TRY(skip_string());
        KEL_TRY(read_colon());
      }
      break;
    }
  }
}

bool Reader::pass_over_container() noexcept {
  if (!skip_blanks()) return false;
  const char* p = begin_ + pos_;
  if (*p != '[' && *p != '{') return false;
  size_t depth = 0;
  bool in_string = false;
#if defined(__SSE2__)
  // Whole blocks of 64 bytes while they hold no backslash: the quotes tell which bytes lie inside
  // strings, and only the brackets outside them count.
  while (end_ - p >= 64) {
    const StructuralMasks masks = structural_masks(p);
    if (masks.backslashes != 0) break;  // escapes: the byte walk below takes over
    const uint64_t inside = prefix_xor(masks.quotes) ^ (in_string ? ~uint64_t{0} : 0);
    const uint64_t opens = masks.opens & ~inside;
    const uint64_t closes = masks.closes & ~inside;
    const size_t closed = count_bits(closes);
    if (closed < depth) {
      depth = depth + count_bits(opens) - closed;
    } else {
      // The container may end in this block: take its brackets in order.
      for (uint64_t brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
        const int at = __builtin_ctzll(brackets);
        if ((opens >> at) & 1) {
          ++depth;
        } else if (--depth == 0) {
          pos_ = static_cast<size_t>(p + at + 1 - begin_);
          return true;
        }
      }
    }
    in_string = (inside >> 63) != 0;
    p += 64;
  }
#endif
  const char* const closed = walk_brackets(p, end_, in_string, [&](bool opens, const char*) {
    if (opens) {
      ++depth;
      return Walk::on;
    }
    return --depth == 0 ? Walk::done : Walk::on;
  });
  if (closed == nullptr) return false;
  pos_ = static_cast<size_t>(closed - begin_);
  return true;
}

Reader::ElementsAhead Reader::container_elements_ahead(size_t bytes_per_element) const noexcept {
  // As pass_over_container from inside the array (one level open), without moving: an element
  // that is an array or an object opens the second level.
  const char* const start = begin_ + pos_;
  const char* p = start;
  size_t depth = 1;
  size_t count = 0;
  // The text the elements counted so far and the next one may take (no division in the walk).
  size_t budget = bytes_per_element;
  const auto too_long = [&](const char* at) { return static_cast<size_t>(at - start) >= budget; };
  const auto count_one = [&] {
    ++count;
    budget = budget > SIZE_MAX - bytes_per_element ? SIZE_MAX : budget + bytes_per_element;
  };
  bool in_string = false;
#if defined(__SSE2__)
  // Whole blocks of 64 bytes while they hold no backslash, as in pass_over_container; brackets are
  // told apart by their byte, there being few of them.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i fold = _mm_set1_epi8(0x20);  // '[' ']' and '{' '}' differ from each other in 0x20 only
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  while (end_ - p >= 64) {
    if (too_long(p)) return {};
    uint64_t quotes = 0;
    uint64_t brackets = 0;
    __m128i escapes = _mm_setzero_si128();
    for (int part = 0; part < 4; ++part) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
      const __m128i folded = _mm_or_si128(chunk, fold);
      escapes = _mm_or_si128(escapes, _mm_cmpeq_epi8(chunk, backslash));
      quotes |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quote))))
                << (16 * part);
      brackets |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(
                      _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)))))
                  << (16 * part);
    }
    if (_mm_movemask_epi8(escapes) != 0) break;  // escapes: the byte walk below takes over
    const uint64_t inside = prefix_xor(quotes) ^ (in_string ? ~uint64_t{0} : 0);
    for (uint64_t outside = brackets & ~inside; outside != 0; outside &= outside - 1) {
      const int at = __builtin_ctzll(outside);
      if (p[at] == '[' || p[at] == '{') {
        if (depth++ == 1) count_one();
      } else if (--depth == 0) {
        return ElementsAhead{count, static_cast<size_t>(p + at + 1 - (begin_ + pos_))};
      }
    }
    in_string = (inside >> 63) != 0;
    p += 64;
  }
#endif
  const char* const closed = walk_brackets(p, end_, in_string, [&](bool opens, const char* at) {
    if (too_long(at)) return Walk::given_up;
    if (opens) {
      if (depth++ == 1) count_one();
      return Walk::on;
    }
    return --depth == 0 ? Walk::done : Walk::on;
  });
  if (closed == nullptr) return {};
  return ElementsAhead{count, static_cast<size_t>(closed - start)};
}

Status Reader::finish() {
  if (skip_blanks()) return fail_here(Syntax::trailing_characters);
  return {};
}

// ---- Trees ----


// One value of any kind, each part handed to the sink in document order.
template <class Sink>
Status Reader::walk_value(Sink& sink, bool limited) {
  // The containers open in this value, innermost last.
  std::vector<char> open;
  std::string_view name;
  while (true) {
    // The usual value starts at the reader, or after one space.
    std::optional<ValueKind> known;
    if (begin_ + pos_ < end_) {
      if (begin_[pos_] == ' ' && end_ - (begin_ + pos_) >= 2) ++pos_;
      known = value_kind_of_first(begin_[pos_]);
    }
    if (!known) {
      KEL_ASSIGN_OR_RETURN(ValueKind kind, peek_kind());
      known = kind;
    }
    switch (*known) {
      case ValueKind::null:
        if (!scan_literal_word("null")) return take_failure();
        sink.null_value();
        break;
      case ValueKind::boolean: {
        const bool value = begin_[pos_] == 't';
        if (!scan_literal_word(value ? "true" : "false")) return take_failure();
        sink.bool_value(value);
        break;
      }
      case ValueKind::number: {
        Number number;
        if (!scan_number_into(number, true)) return take_failure();
        switch (number.kind) {
          case NumberKind::u64: sink.u64_value(number.u64); break;
          case NumberKind::i64: sink.i64_value(number.i64); break;
          case NumberKind::f64: sink.f64_number(number.f64); break;
        }
        break;
      }
      case ValueKind::string: {
        if constexpr (std::is_same_v<Sink, TreeBuilder>) {
          if (!scan_string_into_tree(sink)) return take_failure();
        } else {
          std::string_view text;
          if (!scan_string_into(scratch_, text)) return take_failure();
          sink.string_value(text);
        }
        break;
      }
      case ValueKind::array:
        if (limited) {
          KEL_TRY(open_level());
        } else {
          open_level_unlimited();
        }
        sink.begin_array();
        open.push_back('[');
        break;
      case ValueKind::object:
        if (limited) {
          KEL_TRY(open_level());
        } else {
          open_level_unlimited();
        }
        sink.begin_object();
        open.push_back('{');
        break;
    }
    // Find the next value, closing finished containers.
    while (true) {
      if (open.empty()) return {};
      if (open.back() == '[') {
        // The usual separator, a comma right before the next value, taken in line.
        if (!first_ && end_ - (begin_ + pos_) >= 2 && begin_[pos_] == ',') {
          const char next = begin_[pos_ + 1];
          if (!is_blank(next) && next != ']') {
            ++pos_;
            break;
          }
        }
        KEL_ASSIGN_OR_RETURN(bool more, next_element());
        if (more) break;
        sink.end_array();
      } else {
        KEL_ASSIGN_OR_RETURN(bool more, next_member(name));
        if (more) {
          sink.key(name);
          break;
        }
        sink.end_object();
      }
      open.pop_back();
    }
  }
}

Status read_value_into(Reader& reader, TreeBuilder& builder) { return reader.walk_value(builder, true); }

Result<ValueTree> read_held_value_tree(Reader& reader) {
  TreeBuilder builder(ObjectOrder::document);
  KEL_TRY(reader.walk_value(builder, false));
  return builder.finish();
}

namespace {

// Whether the text at `at` is an empty array or object: the bracket, blanks, the closing bracket.
bool empty_container_at(std::string_view text, size_t at) noexcept {
  if (at >= text.size() || (text[at] != '{' && text[at] != '[')) return false;
  const char closing = text[at] == '{' ? '}' : ']';
  for (size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == closing) return true;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return false;
  }
  return false;
}

}  // namespace

Result<ValueTree> read_value_tree(Reader& reader, ObjectOrder order) {
  // An empty array or object (the usual `extras`) is read without a builder and held without
  // allocating anything.
  KEL_ASSIGN_OR_RETURN(ValueKind kind, reader.peek_kind());
  if (empty_container_at(reader.text(), reader.offset())) {
    std::string_view name;
    if (kind == ValueKind::object) {
      KEL_TRY(reader.begin_object());
      KEL_TRY(reader.next_member(name));
    } else {
      KEL_TRY(reader.begin_array());
      KEL_TRY(reader.next_element());
    }
    return ValueTree::empty_container(kind, order);
  }
  // Storage grows with what is read: a value is never sized by the text that follows it.
  TreeBuilder builder(order);
  KEL_TRY(read_value_into(reader, builder));
  return builder.finish();
}

Result<ValueTree> parse_value_tree(std::string_view text, ObjectOrder order, NumberWords words) {
  Reader reader(text, words);
  KEL_ASSIGN_OR_RETURN(ValueTree tree, read_value_tree(reader, order));
  KEL_TRY(reader.finish());
  return tree;
}

}  // namespace kelvane::core::json
