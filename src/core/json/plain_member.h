// The reader's steps that every member of a record passes, kept in line for the readers that take
// members one after another: the blanks before a member and the member's name and colon.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/plain_run.h"
#include "core/json/reader.h"
#include "core/validation/short_text.h"

namespace kelvane::core::json {

[[gnu::always_inline]] inline bool Reader::skip_indentation() noexcept {
  const char* const p = begin_ + pos_;
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  if (p < end_ && !blank(*p)) return true;
#if defined(__SSE2__)
  // Indented text: a line feed and fewer than sixteen spaces, told from one look.
  if (end_ - p > 16 && *p == '\n') {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')))) &
                            0xFFFFu;
    if (others != 0) {
      const char* const at = p + 1 + __builtin_ctz(others);
      if (!blank(*at)) {
        pos_ = static_cast<size_t>(at - begin_);
        return true;
      }
    }
  }
#endif
  return skip_blank_run();
}

[[gnu::always_inline]] inline bool Reader::next_plain_member(std::string_view& name,
                                                             std::string_view expected) noexcept {
  if (skip_indentation()) {
    const size_t start = pos_;
    char c = begin_[pos_];
    bool separated = first_;
    if (!first_ && c == ',') {
      ++pos_;
      separated = skip_indentation();
      c = separated ? begin_[pos_] : '\0';
    }
    if (separated && c == '"') {
      const size_t key = pos_ + 1;
      // The expected name followed by its closing quote is that name as written, without escapes.
      size_t run = expected.size();
      if (run == 0 || static_cast<size_t>(end_ - (begin_ + key)) <= run || begin_[key + run] != '"' ||
          !core::same_short_bytes(begin_ + key, expected.data(), run)) {
        run = plain_run(begin_ + key, end_);
      }
      pos_ = key + run;
      if (begin_ + pos_ < end_ && begin_[pos_] == '"') {
        ++pos_;
        // Indented writers put one space before the colon.
        if (end_ - (begin_ + pos_) >= 2 && begin_[pos_] == ' ' && begin_[pos_ + 1] == ':') ++pos_;
        if (skip_indentation() && begin_[pos_] == ':') {
          ++pos_;
          first_ = false;
          name = std::string_view(begin_ + key, run);
          return true;
        }
      }
    }
    pos_ = start;
  }
  return false;
}

}  // namespace kelvane::core::json
