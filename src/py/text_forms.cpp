// Debug quoting, debug float text and SipHash-1-3 for the value classes' text forms and hash.
#include "py/text_forms.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/json/debug_text.h"
#include "core/json/float_text.h"

namespace kelvane::py {

// Appends without clearing, so a repr can be built up piece by piece in one string.
void append_quoted(std::string& out, std::string_view text) {
  core::json::append_debug_quoted(out, text, core::json::DebugQuoting::representation);
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string debug_float_text(double value) { return core::json::float_text(value, core::json::FloatStyle::repr); }

namespace {

// The count must be from 1 to 63: with 0 the right shift would be by 64, which is undefined. The
// rounds below use 13 to 32.
constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) noexcept {
  return (value << bits) | (value >> (64 - bits));
}

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() noexcept {
    v0 += v1; v1 = rotate_left(v1, 13); v1 ^= v0; v0 = rotate_left(v0, 32);
    v2 += v3; v3 = rotate_left(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotate_left(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotate_left(v1, 17); v1 ^= v2; v2 = rotate_left(v2, 32);
  }
  void absorb(std::uint64_t word) noexcept {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

}  // namespace

std::uint64_t siphash13_zero_key(std::string_view data) noexcept {
  SipState state;  // the key words are zero, so the initial state is the constants themselves
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t size = data.size();
  std::size_t index = 0;
  for (; index + 8 <= size; index += 8) {
    std::uint64_t word = 0;
    // Builds the word with the lowest byte first, so the hash does not depend on the byte order or
    // alignment of the machine.
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[index + static_cast<std::size_t>(i)];
    state.absorb(word);
  }
  // The last word carries the size modulo 256 in its top byte and up to seven leftover bytes
  // below. For 11 bytes the loop takes 8, three go to bits 0, 8 and 16, and the top byte is 11. It
  // is absorbed even when no bytes are left over.
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xFF) << 56;
  for (std::size_t i = 0; index + i < size; ++i) last |= static_cast<std::uint64_t>(bytes[index + i]) << (8 * i);
  state.absorb(last);
  // Finalization: three rounds here against one per absorbed word, the 3 and the 1 in the name.
  state.v2 ^= 0xFF;
  state.round();
  state.round();
  state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace kelvane::py
