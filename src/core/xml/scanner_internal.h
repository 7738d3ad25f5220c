// The scanner's wide searches: where character data or an attribute value next needs a look.
//
// Each search returns the first byte at or after `p` that the scanner cannot pass over unread, or
// `end` when there is none. It may stop earlier than that at a byte the scanner then steps over
// itself (a tab or a line feed in character data), never later. Two forms give the same answer:
// sixteen bytes at a time with SSE2 where the target has it, eight bytes at a time in a 64-bit
// word everywhere; `find_text_stop` and `find_value_stop` use the faster one. Neither reads a byte
// at or beyond `end`.
#pragma once

#include <bit>
#include <cstdint>

#include "core/xml/scan_words.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KELVANE_XML_SCAN_SSE2 1
#include <emmintrin.h>
#endif

namespace kelvane::core::xml {

// Character data stops at '<', '&', ']', a carriage return, another control character but tab
// and line feed, and every byte of 0x80 and above.
inline bool is_text_stop(unsigned char c) noexcept {
  return c == '<' || c == '&' || c == ']' || c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n');
}

// An attribute value stops at its quote, '<', '&', every control character (tab, line feed and
// carriage return included: they are normalised) and every byte of 0x80 and above.
template <char Quote>
inline bool is_value_stop(unsigned char c) noexcept {
  return c == static_cast<unsigned char>(Quote) || c == '<' || c == '&' || c < 0x20 || c >= 0x80;
}

// A byte of an ASCII name after its first: a letter, a digit, '.', '-', '_' or ':'.
inline bool is_name_byte(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ':';
}

// Eight bytes at a time; stops at tabs and line feeds too.
inline const char* find_text_stop_words(const char* p, const char* end) noexcept {
  using namespace scan_words;
  while (end - p >= 8) {
    const std::uint64_t word = load_word(p);
    const std::uint64_t flags = bytes_control_or_high(word) | bytes_equal(word, '<') | bytes_equal(word, '&') |
                                bytes_equal(word, ']');
    if (flags != 0) return p + first_flag(flags);
    p += 8;
  }
  while (p < end && !is_text_stop(static_cast<unsigned char>(*p))) ++p;
  return p;
}

template <char Quote>
inline const char* find_value_stop_words(const char* p, const char* end) noexcept {
  using namespace scan_words;
  while (end - p >= 8) {
    const std::uint64_t word = load_word(p);
    const std::uint64_t flags = bytes_control_or_high(word) | bytes_equal(word, static_cast<unsigned char>(Quote)) |
                                bytes_equal(word, '<') | bytes_equal(word, '&');
    if (flags != 0) return p + first_flag(flags);
    p += 8;
  }
  while (p < end && !is_value_stop<Quote>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The end of the name bytes from `p` (the first byte that is no name byte, or `end`), one at a
// time; `colon` is left at the last ':' passed, or kept when there is none.
inline const char* find_name_end_bytes(const char* p, const char* end, const char*& colon) noexcept {
  while (p < end && is_name_byte(static_cast<unsigned char>(*p))) {
    if (*p == ':') colon = p;
    ++p;
  }
  return p;
}

#if defined(KELVANE_XML_SCAN_SSE2)

inline const char* find_name_end_sse2(const char* p, const char* end, const char*& colon) noexcept {
  // Name bytes are the letters (either case, folded by the case bit), the run from '-' to ':'
  // but '/' ('-', '.', the digits and ':') and '_'. Each run is shifted so that its check is one
  // signed comparison: the run lands on the lowest values.
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i letter_shift = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m128i letter_limit = _mm_set1_epi8(static_cast<char>(0x80 + 26));
  const __m128i mark_shift = _mm_set1_epi8(static_cast<char>(0x80 - '-'));
  const __m128i mark_limit = _mm_set1_epi8(static_cast<char>(0x80 + (':' - '-' + 1)));
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i underscore = _mm_set1_epi8('_');
  const __m128i colon_byte = _mm_set1_epi8(':');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i letter =
        _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, case_bit), letter_shift), letter_limit);
    const __m128i marks =
        _mm_andnot_si128(_mm_cmpeq_epi8(v, slash), _mm_cmplt_epi8(_mm_add_epi8(v, mark_shift), mark_limit));
    const unsigned name = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, marks), _mm_cmpeq_epi8(v, underscore))));
    const unsigned stop = ~name & 0xFFFFu;
    const unsigned length = stop == 0 ? 16u : static_cast<unsigned>(std::countr_zero(stop));
    const unsigned passed =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, colon_byte))) & ((1u << length) - 1u);
    if (passed != 0) colon = p + (31 - std::countl_zero(passed));
    if (stop != 0) return p + length;
    p += 16;
  }
  return find_name_end_bytes(p, end, colon);
}

inline const char* find_text_stop_sse2(const char* p, const char* end) noexcept {
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i ampersand = _mm_set1_epi8('&');
  const __m128i bracket = _mm_set1_epi8(']');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: below 0x20 holds the control characters and every byte of 0x80 and above.
    const __m128i low = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(v, tab)),
                                         _mm_cmplt_epi8(v, space));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_cmpeq_epi8(v, ampersand)),
                                       _mm_cmpeq_epi8(v, bracket));
    const int mask = _mm_movemask_epi8(_mm_or_si128(low, marks));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
  return find_text_stop_words(p, end);
}

template <char Quote>
inline const char* find_value_stop_sse2(const char* p, const char* end) noexcept {
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8(Quote);
  const __m128i less = _mm_set1_epi8('<');
  const __m128i ampersand = _mm_set1_epi8('&');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, less)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, ampersand), _mm_cmplt_epi8(v, space)));
    const int mask = _mm_movemask_epi8(marks);
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
  return find_value_stop_words<Quote>(p, end);
}

#endif

inline const char* find_name_end(const char* p, const char* end, const char*& colon) noexcept {
#if defined(KELVANE_XML_SCAN_SSE2)
  return find_name_end_sse2(p, end, colon);
#else
  return find_name_end_bytes(p, end, colon);
#endif
}

inline const char* find_text_stop(const char* p, const char* end) noexcept {
#if defined(KELVANE_XML_SCAN_SSE2)
  return find_text_stop_sse2(p, end);
#else
  return find_text_stop_words(p, end);
#endif
}

template <char Quote>
inline const char* find_value_stop(const char* p, const char* end) noexcept {
#if defined(KELVANE_XML_SCAN_SSE2)
  return find_value_stop_sse2<Quote>(p, end);
#else
  return find_value_stop_words<Quote>(p, end);
#endif
}

}  // namespace kelvane::core::xml
