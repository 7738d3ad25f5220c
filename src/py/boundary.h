// The call boundary: every way Python enters the native module runs its body through here.
//
// A body returns an `ObjectRef`: a new reference on success, or an empty one with a Python
// exception set. A body never lets a C++ exception meet the interpreter: an internal fault (a
// `Fault` thrown by `panic`, any other C++ exception) is caught by the entry wrapper and raised as
// `PanicException`; an allocation failure (`std::bad_alloc`) is raised as `MemoryError`; a fault
// while a fault is being raised gives `PanicException` with a fixed message. The interpreter is
// never aborted.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

// An unrecoverable failure of an internal invariant. Thrown only through `panic`; no body catches it.
class Fault {
 public:
  explicit Fault(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Writes the fault's text and location to the process's standard error stream and throws it.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Takes over an object the interpreter has just created. A null with MemoryError pending (the
// interpreter ran out of memory) throws `std::bad_alloc`, which the entry raises as MemoryError;
// any other null reports the pending error through the unraisable hook and panics with
// "PyObject pointer is null".
ObjectRef created(PyObject* object, std::source_location where = std::source_location::current());

// New objects; each panics as `created` does when the interpreter cannot make it. Library texts
// that are not UTF-8 have each bad sequence replaced by U+FFFD.
ObjectRef new_str(std::string_view text);
ObjectRef new_bytes(std::string_view data);
ObjectRef new_float(double value);
ObjectRef new_int(std::uint64_t value);
ObjectRef new_int(std::int64_t value);
ObjectRef new_bool(bool value);
ObjectRef new_none();
ObjectRef new_list(Py_ssize_t length);
ObjectRef new_tuple(Py_ssize_t length);
ObjectRef new_dict();

// Holds the interpreter's cyclic garbage collector off while a large result made of many fresh
// containers is built (every container made counts towards a collection, and each collection walks
// all that was built so far, so the build would slow down as the result grows); the collector's
// previous state comes back when the pause ends. Only for code that runs no Python code meanwhile.
class CollectorPause {
 public:
  CollectorPause() noexcept : was_enabled_(PyGC_Disable() == 1) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

// Gives the calling thread its thread-local storage of this module and of the C++ runtime's
// exception handling now. Both are made on a thread's first use of them, and a thread that could not
// get that memory would have the process aborted: the first C++ exception thrown when memory has
// run out is the MemoryError a call must end with. Called once the module is imported.
void prepare_thread_storage() noexcept;

// Sets `type(message)` as the pending exception; gives the empty result a failing body returns.
ObjectRef raise_message(PyObject* type, std::string_view message);

// The boundary's own handling; public for the entry templates below.
namespace boundary {
// Raises the C++ exception being handled (call inside a catch block) as PanicException, or as
// MemoryError when it is an allocation failure.
void raise_current_fault() noexcept;
// The same, reported through the unraisable hook instead (deallocation).
void report_current_fault_unraisable() noexcept;
// A body's result handed to the interpreter: the object, or null with an exception set.
PyObject* finish(ObjectRef result) noexcept;
// A body that failed without setting an exception is a fault: raises it as PanicException.
void ensure_exception_set() noexcept;
}  // namespace boundary

// Runs an object-returning body.
template <class Body>
PyObject* run_entry(Body&& body) noexcept {
  try {
    return boundary::finish(body());
  } catch (...) {
    boundary::raise_current_fault();
    return nullptr;
  }
}

// Runs a body that gives a number (`std::optional`: empty with an exception set); `failure` is the
// C API's failure result (-1).
template <class Number, class Body>
Number run_number_entry(Body&& body) noexcept {
  try {
    std::optional<Number> result = body();
    if (result) return *result;
    boundary::ensure_exception_set();
  } catch (...) {
    boundary::raise_current_fault();
  }
  return static_cast<Number>(-1);
}

// Runs a deallocation body; a fault is reported as unraisable and the slot returns normally.
template <class Body>
void run_dealloc_entry(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    boundary::report_current_fault_unraisable();
  }
}

// Body signatures of the calling forms.
using SelfBody = ObjectRef (*)(PyObject* self);
using CallBody = ObjectRef (*)(PyObject* self, PyObject* args, PyObject* kwargs);
using NewBody = ObjectRef (*)(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Entry functions, one per calling form; each only binds its body.
template <SelfBody Body>
PyObject* noargs_entry(PyObject* self, PyObject*) noexcept {
  return run_entry([&] { return Body(self); });
}
template <CallBody Body>
PyObject* call_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return run_entry([&] { return Body(self, args, kwargs); });
}
template <NewBody Body>
PyObject* new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return run_entry([&] { return Body(type, args, kwargs); });
}
template <SelfBody Body>
PyObject* getter_entry(PyObject* self, void*) noexcept {
  return run_entry([&] { return Body(self); });
}
template <SelfBody Body>
PyObject* unary_entry(PyObject* self) noexcept {
  return run_entry([&] { return Body(self); });
}

// Method-table casts for the calling forms with keywords and without arguments.
template <CallBody Body>
inline PyCFunction call_method() noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_entry<Body>));
}
template <SelfBody Body>
inline PyCFunction noargs_method() noexcept {
  return &noargs_entry<Body>;
}

}  // namespace kelvane::py
