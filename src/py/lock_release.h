// Native work run while the calling thread lets the interpreter lock go, and the lock's return.
//
// Once the interpreter has begun to finalise, a thread that asks for its lock is ended by the
// interpreter (CPython ends it with `pthread_exit`, whose forced unwind would cross C++ frames
// that must not be unwound and abort the process). So a thread takes the lock back only while the
// interpreter is not exiting: one whose work ends later never returns to Python and waits for the
// process to end. The exit hook, which the interpreter runs before it begins to finalise, marks the
// exit and waits until the threads already taking the lock back have it; from then on work runs
// with the lock kept.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "py/python.h"

namespace kelvane::py {

// Registers the exit hook with the interpreter's `atexit`; false with an exception set on failure.
bool register_exit_hook();

namespace lock_release {
// Lets the lock go and gives the thread's state; null (the lock kept) once the interpreter is exiting.
PyThreadState* let_go() noexcept;
// Takes the lock back; never returns once the interpreter is exiting.
void take_back(PyThreadState* saved) noexcept;
// A thread that may or may not hold the lock asks for it (`PyGILState_Ensure`): true when it holds
// it now and must give it back with `PyGILState_Release(state)`; false when the interpreter is
// exiting or gone, and the caller must not touch a Python object.
bool ensure(PyGILState_STATE& state) noexcept;
}  // namespace lock_release

// Runs `work` (which must touch no Python object) with the lock let go, and gives its result once
// the lock is back. A C++ exception of the work is thrown again once the lock is back.
template <class Work>
auto without_interpreter_lock(Work&& work) -> decltype(work()) {
  using Outcome = decltype(work());
  PyThreadState* saved = lock_release::let_go();
  if (saved == nullptr) return work();
  std::exception_ptr fault;
  if constexpr (std::is_void_v<Outcome>) {
    try {
      work();
    } catch (...) {
      fault = std::current_exception();
    }
    lock_release::take_back(saved);
    if (fault) std::rethrow_exception(fault);
  } else {
    std::optional<Outcome> outcome;
    try {
      outcome.emplace(work());
    } catch (...) {
      fault = std::current_exception();
    }
    lock_release::take_back(saved);
    if (fault) std::rethrow_exception(fault);
    return std::move(*outcome);
  }
}

}  // namespace kelvane::py
