// Tests of the in-line equality of short texts.
#include "core/validation/short_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane::core {
namespace {

// A text of `size` bytes at the very end of an allocation of its own, so a compare that read past
// either text would be caught by the sanitizers.
struct EndOfBlock {
  explicit EndOfBlock(std::string_view text) : block(new char[text.size() + 1]) {
    // The first byte is padding, so the text starts at an odd address.
    block[0] = '#';
    text.copy(block.get() + 1, text.size());
    view = std::string_view(block.get() + 1, text.size());
  }
  std::unique_ptr<char[]> block;
  std::string_view view;
};

// Texts of every length past the word sizes, equal in other buffers or differing in one byte at
// each place, compare as the standard comparison says; texts of other sizes never compare equal.
TEST(ShortText, AgreesWithTheStandardComparison) {
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('A' + (i * 7) % 26));
    const EndOfBlock held(text);
    const EndOfBlock copy(text);
    EXPECT_TRUE(same_short_text(held.view, copy.view)) << size;
    EXPECT_TRUE(same_short_bytes(held.view.data(), copy.view.data(), size)) << size;
    EXPECT_FALSE(same_short_text(held.view, text + "x")) << size;
    if (size > 0) {
      EXPECT_FALSE(same_short_text(held.view, copy.view.substr(1))) << size;
      EXPECT_FALSE(same_short_text(held.view, copy.view.substr(0, size - 1))) << size;
    }
    for (std::size_t at = 0; at < size; ++at) {
      for (const char other : {'a', '\x80', '\0', static_cast<char>(text[at] ^ 1)}) {
        std::string changed_text = text;
        changed_text[at] = other;
        const EndOfBlock changed(changed_text);
        const bool equal = held.view == changed.view;
        EXPECT_EQ(same_short_text(held.view, changed.view), equal) << size << " " << at;
        EXPECT_EQ(same_short_text(changed.view, held.view), equal) << size << " " << at;
        EXPECT_EQ(same_short_bytes(changed.view.data(), held.view.data(), size), equal) << size << " " << at;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::core
