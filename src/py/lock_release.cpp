// The interpreter lock let go around native work, and taken back while the interpreter lives.
#include "py/lock_release.h"

#include <chrono>
#include <thread>

namespace kelvane::py {
namespace {

[[noreturn]] void wait_for_the_process_to_end() noexcept {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

namespace lock_release {

PyThreadState* let_go() noexcept { return PyEval_SaveThread(); }

void take_back(PyThreadState* saved) noexcept {
  try {
    PyEval_RestoreThread(saved);
  } catch (...) {
    // The interpreter is finalising and ends this thread, which does not hold the lock: the one
    // unwind that can leave the call is that forced unwind. It is caught without binding to it (the
    // unwind carries no C++ object to bind a reference to) and never rethrown: the thread stays
    // here until the process ends.
    wait_for_the_process_to_end();
  }
}

bool ensure(PyGILState_STATE& state) noexcept {
  if (!Py_IsInitialized()) return false;
  try {
    state = PyGILState_Ensure();
  } catch (...) {
    // The same forced unwind as in `take_back`.
    wait_for_the_process_to_end();
  }
  return true;
}

}  // namespace lock_release
}  // namespace kelvane::py
