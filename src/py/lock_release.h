// Native work run while the calling thread lets the interpreter lock go, and the lock's return.
//
// A thread that asks for the lock after the interpreter has begun to finalise is ended by the
// interpreter (CPython ends it with `pthread_exit`; newer releases hold it for ever). Until then the
// interpreter is alive, exit handlers included, and the lock is taken back as usual. The forced
// unwind of `pthread_exit` would cross C++ frames that must not be unwound and abort the process, so
// it is stopped where the lock is asked for: such a thread no longer holds the lock, never returns to
// Python and waits there for the process to end.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "py/python.h"

namespace kelvane::py {

namespace lock_release {
// Lets the lock go and gives the thread's state.
PyThreadState* let_go() noexcept;
// Takes the lock back; never returns once the interpreter has begun to finalise.
void take_back(PyThreadState* saved) noexcept;
// A thread that may or may not hold the lock asks for it (`PyGILState_Ensure`): true when it holds
// it now and must give it back with `PyGILState_Release(state)`; false when the interpreter is
// gone, and the caller must not touch a Python object. Never returns when the interpreter ends the
// thread while it asks.
bool ensure(PyGILState_STATE& state) noexcept;
}  // namespace lock_release

// Runs `work` (which must touch no Python object) with the lock let go, and gives its result once
// the lock is back. A C++ exception of the work is thrown again once the lock is back.
template <class Work>
auto without_interpreter_lock(Work&& work) -> decltype(work()) {
  using Outcome = decltype(work());
  PyThreadState* saved = lock_release::let_go();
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
