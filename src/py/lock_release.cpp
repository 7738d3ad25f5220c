// The interpreter lock let go around native work, and taken back only while the interpreter lives.
#include "py/lock_release.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "py/object_ref.h"

namespace kelvane::py {
namespace {

struct ExitState {
  std::mutex mutex;
  std::condition_variable taken;
  bool exiting = false;
  std::size_t taking = 0;  // threads between their check and holding the lock
};

// Never destroyed: threads still working when the process ends read it after static objects are gone.
ExitState& exit_state() {
  static ExitState* const state = new ExitState;
  return *state;
}

// Counts the calling thread among those taking the lock; false once the interpreter is exiting.
bool begin_taking() noexcept {
  ExitState& state = exit_state();
  const std::lock_guard guard{state.mutex};
  if (state.exiting) return false;
  ++state.taking;
  return true;
}

void end_taking() noexcept {
  ExitState& state = exit_state();
  const std::lock_guard guard{state.mutex};
  if (--state.taking == 0) state.taken.notify_all();
}

[[noreturn]] void wait_for_the_process_to_end() noexcept {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The hook: the interpreter is about to finalise. It lets the lock go while it waits, so that the
// threads already asking for it get it before the interpreter would end them.
PyObject* mark_exit(PyObject*, PyObject*) noexcept {
  ExitState& state = exit_state();
  {
    const std::lock_guard guard{state.mutex};
    state.exiting = true;
    if (state.taking == 0) Py_RETURN_NONE;
  }
  PyThreadState* saved = PyEval_SaveThread();
  {
    std::unique_lock guard{state.mutex};
    state.taken.wait(guard, [&] { return state.taking == 0; });
  }
  PyEval_RestoreThread(saved);
  Py_RETURN_NONE;
}

PyMethodDef mark_exit_definition = {"_mark_exit", &mark_exit, METH_NOARGS, nullptr};

}  // namespace

bool register_exit_hook() {
  ObjectRef atexit{PyImport_ImportModule("atexit")};
  if (!atexit) return false;
  ObjectRef hook{PyCFunction_NewEx(&mark_exit_definition, nullptr, nullptr)};
  if (!hook) return false;
  ObjectRef registered{PyObject_CallMethod(atexit.get(), "register", "O", hook.get())};
  return static_cast<bool>(registered);
}

namespace lock_release {

PyThreadState* let_go() noexcept {
  {
    ExitState& state = exit_state();
    const std::lock_guard guard{state.mutex};
    if (state.exiting) return nullptr;
  }
  return PyEval_SaveThread();
}

void take_back(PyThreadState* saved) noexcept {
  if (!begin_taking()) wait_for_the_process_to_end();
  PyEval_RestoreThread(saved);
  end_taking();
}

bool ensure(PyGILState_STATE& state) noexcept {
  if (!Py_IsInitialized() || !begin_taking()) return false;
  state = PyGILState_Ensure();
  end_taking();
  return true;
}

}  // namespace lock_release
}  // namespace kelvane::py
