// The content of a `_KelModule` handle.
#pragma once

#include "py/classes.h"

namespace kelvane::py {

// The module the handle owns and the borrow counter.
struct KelModuleHandle {
  BorrowCounter borrow;
};

}  // namespace kelvane::py
