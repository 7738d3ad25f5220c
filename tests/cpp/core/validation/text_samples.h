// Texts for the tests of the text types.
#pragma once

#include <cstddef>
#include <string>

namespace kelvane::core::text_samples {

// A text of `size` bytes that differ from place to place (and include a NUL and a high byte), so a
// copy that lost or moved a byte is seen.
inline std::string text_of(std::size_t size, char seed = 'a') {
  std::string text(size, '\0');
  for (std::size_t at = 0; at < size; ++at) text[at] = static_cast<char>(seed + static_cast<char>(at * 7 % 61));
  if (size > 3) {
    text[1] = '\0';
    text[2] = static_cast<char>(0xE9);
  }
  return text;
}

}  // namespace kelvane::core::text_samples
