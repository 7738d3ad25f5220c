// The plain run of a JSON string: the bytes a string's text is made of as written, up to the first
// that needs a closer look. Shared by the JSON reader and the streamed readers built on it.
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

}  // namespace kelvane::core::json
