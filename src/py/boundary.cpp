// The call boundary: fault reports, the raising of faults as PanicException (allocation failures as
// MemoryError) and object creation.
#include "py/boundary.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "core/source/huge_pages.h"
#include "py/exceptions.h"

namespace kelvane::py {
namespace {

// One object of this module's thread-local storage: touching it makes the storage of them all.
thread_local unsigned char thread_storage_mark = 0;

constexpr const char* k_fault_without_text = "the native code failed without a message";
constexpr const char* k_fault_while_raising = "a fault occurred while a failure was being raised to Python";
constexpr const char* k_failed_without_exception = "a native call failed without setting a Python exception";

// The text of the C++ exception being handled.
std::string current_fault_text() {
  try {
    throw;
  } catch (const Fault& fault) {
    return fault.message();
  } catch (const std::bad_alloc&) {
    return "memory allocation failed";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return k_fault_without_text;
  }
}

// Sets PanicException(message); falls back to the fixed text, and to SystemError only if the
// panic class itself cannot be had.
void set_panic(std::string_view message) noexcept {
  try {
    PyObject* panic_class = panic_exception_class();
    ObjectRef text{PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace")};
    if (!text) throw Fault(k_fault_while_raising);
    PyErr_SetObject(panic_class, text.get());
    return;
  } catch (...) {
  }
  PyErr_Clear();
  PyObject* panic_class = existing_panic_exception_class();
  PyErr_SetString(panic_class ? panic_class : PyExc_SystemError, k_fault_while_raising);
}

}  // namespace

void panic(std::string message, std::source_location where) {
  std::fprintf(stderr, "kelvane: internal fault at %s:%u: %s\n", where.file_name(),
               static_cast<unsigned>(where.line()), message.c_str());
  std::fflush(stderr);
  throw Fault(std::move(message));
}

ObjectRef created(PyObject* object, std::source_location where) {
  if (!object) {
    // The interpreter ran out of memory: the call ends with MemoryError, as an allocation failure
    // of the native code does, and the objects made so far are released on the way out.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
      PyErr_Clear();
      throw std::bad_alloc();
    }
    PyErr_WriteUnraisable(nullptr);
    panic("PyObject pointer is null", where);
  }
  return ObjectRef{object};
}

ObjectRef new_str(std::string_view text) {
  return created(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}
ObjectRef new_bytes(std::string_view data) {
  if (data.size() < core::k_huge_page_buffer_bytes) {
    return created(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
  }
  // A large copy goes into room backed by huge pages: one page fault per 2 MiB instead of 512.
  ObjectRef bytes = created(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(data.size())));
  char* room = PyBytes_AsString(bytes.get());
  if (room == nullptr) return {};
  core::advise_huge_pages(room, data.size());
  std::memcpy(room, data.data(), data.size());
  return bytes;
}
ObjectRef new_float(double value) { return created(PyFloat_FromDouble(value)); }
ObjectRef new_int(std::uint64_t value) {
  return created(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
}
ObjectRef new_int(std::int64_t value) { return created(PyLong_FromLongLong(static_cast<long long>(value))); }
ObjectRef new_bool(bool value) { return ObjectRef::borrow(value ? Py_True : Py_False); }
ObjectRef new_none() { return ObjectRef::borrow(Py_None); }
ObjectRef new_list(Py_ssize_t length) { return created(PyList_New(length)); }
ObjectRef new_tuple(Py_ssize_t length) { return created(PyTuple_New(length)); }
ObjectRef new_dict() { return created(PyDict_New()); }

void prepare_thread_storage() noexcept {
  *static_cast<volatile unsigned char*>(&thread_storage_mark) = 1;
  // The runtime's per-thread record of exceptions in flight, which every throw reads (the call is
  // pure: its result is kept so that it is made).
  const volatile int in_flight = std::uncaught_exceptions();
  (void)in_flight;
}

ObjectRef raise_message(PyObject* type, std::string_view message) {
  ObjectRef text = new_str(message);
  PyErr_SetObject(type, text.get());
  return {};
}

namespace boundary {

void raise_current_fault() noexcept {
  // Memory running out is no internal fault: Python code expects MemoryError (an `Exception`),
  // and the interpreter raises its preallocated instance without allocating.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return;
  } catch (...) {
  }
  try {
    const std::string text = current_fault_text();
    set_panic(text);
  } catch (...) {
    set_panic(k_fault_while_raising);
  }
}

void report_current_fault_unraisable() noexcept {
  raise_current_fault();
  PyErr_WriteUnraisable(nullptr);
}

void ensure_exception_set() noexcept {
  if (!PyErr_Occurred()) set_panic(k_failed_without_exception);
}

PyObject* finish(ObjectRef result) noexcept {
  if (!result) {
    ensure_exception_set();
    return nullptr;
  }
  if (PyErr_Occurred()) {
    // A result together with a pending exception is a broken body; the exception wins.
    return nullptr;
  }
  return result.release();
}

}  // namespace boundary
}  // namespace kelvane::py
