// `_KelModule`: the handle that holds one module for Python code.
#pragma once

#include <utility>

#include "facade/lib/module_value.h"
#include "py/classes.h"
#include "py/object_ref.h"

namespace kelvane::py {

// The module the handle owns and the borrow counter: shared for reading methods, exclusive for the
// methods that replace the module.
struct KelModuleHandle {
  explicit KelModuleHandle(facade::GeneralModule&& module) : module(std::move(module)) {}

  facade::GeneralModule module;
  BorrowCounter borrow;
  // Set by a method that moves the module out of the handle; such a handle refuses the update
  // methods with ValueError "the module handle was consumed".
  bool consumed = false;
};

// A new `_KelModule` holding the module, with a free borrow counter.
ObjectRef new_module_handle(facade::GeneralModule&& module);

}  // namespace kelvane::py
