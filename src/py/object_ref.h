// Owning reference to a Python object, so error paths never leak.
#pragma once

#include <utility>

#include "py/python.h"

namespace kelvane::py {

class ObjectRef {
 public:
  ObjectRef() = default;
  // Takes ownership of a new reference (which may be null after a failed call).
  explicit ObjectRef(PyObject* owned) noexcept : object_(owned) {}
  ObjectRef(const ObjectRef& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
  ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ObjectRef& operator=(ObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ObjectRef() { Py_XDECREF(object_); }

  // Takes a new reference to a borrowed object.
  static ObjectRef borrow(PyObject* borrowed) noexcept {
    Py_XINCREF(borrowed);
    return ObjectRef{borrowed};
  }

  PyObject* get() const noexcept { return object_; }
  // Gives up ownership, returning the new reference to the caller.
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace kelvane::py
