// The shared texts a reader makes, shared among the records that carry the same one.
//
// A text equal to one of the last few the pool made is taken as a copy of it: a table of lines
// naming a few line codes holds each name once.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "dist/model/shared_text.h"

namespace kelvane::dist {

class SharedTextPool {
 public:
  SharedText share(std::string_view text) {
    if (text.empty()) return SharedText{};
    for (const SharedText& held : recent_) {
      if (held == text) return held;
    }
    SharedText made{text};
    recent_[next_] = made;
    next_ = (next_ + 1) % recent_.size();
    return made;
  }

  // The same for a text held already: a text equal to none of the last few is kept as it is.
  SharedText share(const SharedText& text) {
    if (text.empty()) return SharedText{};
    for (const SharedText& held : recent_) {
      if (held == text) return held;
    }
    recent_[next_] = text;
    next_ = (next_ + 1) % recent_.size();
    return text;
  }

 private:
  std::array<SharedText, 8> recent_;
  std::size_t next_ = 0;
};

}  // namespace kelvane::dist
