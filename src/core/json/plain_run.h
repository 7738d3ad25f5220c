// Runs of JSON text taken sixteen bytes at a time: the plain run of a string (the bytes a string's
// text is made of as written, up to the first that needs a closer look), shared by the JSON reader
// and the streamed readers built on it, and runs of blanks for the streamed readers.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::core::json {

// Offset from `p` of the first byte that ends the plain run of a string: a quote, a backslash, a
// control character or a non-ASCII byte; `end - p` when none.
[[gnu::always_inline]] inline std::size_t plain_run(const char* p, const char* end) noexcept {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Bytes below 0x20 or at 0x80 and above: signed comparison against 0x20 catches both.
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                         _mm_cmplt_epi8(chunk, space));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) {
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    p += 16;
  }
#endif
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return static_cast<std::size_t>(p - start);
}

// The length of the string text from `p` when it is a plain run closed by a quote (no escape, no
// control character, no byte of 0x80 and above before the quote); `k_no_plain_string` otherwise,
// the end of the text among them. The quote is told from the same look as the run's end.
inline constexpr std::size_t k_no_plain_string = static_cast<std::size_t>(-1);
[[gnu::always_inline]] inline std::size_t plain_string_run(const char* p, const char* end) noexcept {
  const char* const start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quotes = _mm_cmpeq_epi8(chunk, quote);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(quotes, _mm_cmpeq_epi8(chunk, backslash)), _mm_cmplt_epi8(chunk, space));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) {
      const unsigned first = mask & (0u - mask);
      if ((static_cast<unsigned>(_mm_movemask_epi8(quotes)) & first) == 0) return k_no_plain_string;
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    p += 16;
  }
#endif
  const std::size_t run = static_cast<std::size_t>(p - start) + plain_run(p, end);
  const char* const stop = start + run;
  return stop != end && *stop == '"' ? run : k_no_plain_string;
}

// The count of decimal digits from `p` up to the first other byte (or `end`): the digits of a number
// mostly fit one sixteen-byte look, where a loop byte by byte would stop at a place it could not
// foresee.
[[gnu::always_inline]] inline std::size_t digit_run(const char* p, const char* end) noexcept {
  const char* start = p;
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparisons: bytes of 0x80 and above are below '0'.
    const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(chunk, _mm_set1_epi8('0' - 1)),
                                         _mm_cmplt_epi8(chunk, _mm_set1_epi8('9' + 1)));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(digits)) & 0xFFFFu;
    if (others != 0) return static_cast<std::size_t>(__builtin_ctz(others));
    p += 16;
  }
#endif
  while (p < end && *p >= '0' && *p <= '9') ++p;
  return static_cast<std::size_t>(p - start);
}

// The first byte from `p` that is not a JSON blank (space, line feed, tab, carriage return); `end`
// when none. (The reader's own blank skip keeps the same loop on its offset, which compiles tighter
// in its steps.)
[[gnu::always_inline]] inline const char* past_blank_run(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  // Indented text puts runs of blanks before most values: test sixteen bytes at a time.
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i carriage = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, space), _mm_cmpeq_epi8(chunk, feed)),
                                       _mm_or_si128(_mm_cmpeq_epi8(chunk, tab), _mm_cmpeq_epi8(chunk, carriage)));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (others != 0) return p + __builtin_ctz(others);
    p += 16;
  }
#endif
  while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
  return p;
}

// As `past_blank_run`, for the blanks indented writers put between members and items: a line feed
// and a run of spaces, tested sixteen bytes at a time against the space alone; any other blank
// after the spaces continues by `past_blank_run`.
[[gnu::always_inline]] inline const char* past_indentation(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  if (p < end && *p == '\n') ++p;
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, space))) & 0xFFFFu;
    if (others != 0) {
      p += __builtin_ctz(others);
      if (*p != '\n' && *p != '\t' && *p != '\r') return p;
      break;
    }
    p += 16;
  }
#endif
  return past_blank_run(p, end);
}

}  // namespace kelvane::core::json
