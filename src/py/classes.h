// The 36 class objects of the module: their identities, creation from type specifications, the
// instances that hold one native value each, deallocation, the refusing constructor and the borrow
// counter of the two handle classes.
//
// Every class has base `object`, the default flags only (so it cannot be subclassed, its instances
// have no `__dict__` and no weak references, and they are not tracked by the cyclic collector), no
// setters, and the qualified name "kelvane._kelvane.{Name}". A class object is created at most once
// per process, on first need, and kept until the process ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "py/boundary.h"
#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

// In the order of registration on the module.
enum class ClassId : std::uint8_t {
  balanced_network,
  multiconductor_network,
  kel_module,
  component_id,
  scuc_startup_cost_adjustment,
  scuc_startup_limit,
  scuc_energy_requirement,
  scuc_initial_commitment,
  scuc_ramp_limits,
  scuc_reserve_limits,
  scuc_reactive_capability,
  scuc_energy_cost_block,
  scuc_reserve_costs,
  scuc_device_period,
  scuc_device,
  scuc_shunt,
  scuc_branch_switching_cost,
  scuc_transformer_control,
  scuc_active_reserve_zone,
  scuc_reactive_reserve_zone,
  scuc_contingency,
  scuc_violation_costs,
  scuc_inputs,
  residuals,
  scuc_network_outputs,
  scuc_device_outputs,
  active_power,
  reactive_power,
  apparent_power,
  operating_point_update,
  network_update,
  calculation_update,
  update_change,
  update_report,
  diagnostic,
  source_span,
};
inline constexpr std::size_t k_class_count = 36;

// The class name without the module ("Diagnostic").
std::string_view class_name(ClassId id) noexcept;

// The class object (a borrowed reference alive until the process ends), created on first use.
// Fallible form: null with RuntimeError "An error occurred while initializing class {Name}" whose
// cause is the interpreter's error.
PyObject* try_class_object(ClassId id);
// Infallible form: a class that cannot be created is reported through the unraisable hook and
// panics with "failed to create type object for `{Name}`".
PyTypeObject* class_object(ClassId id);

// --- Instances ---

// The object header followed by the held value.
template <class T>
struct Instance {
  PyObject_HEAD
  T value;
};

template <class T>
T& held(PyObject* self) noexcept {
  return reinterpret_cast<Instance<T>*>(self)->value;
}

// Whether `object` is an instance of the class (subclasses included).
bool is_instance_of(PyObject* object, ClassId id);

// A new instance of the class holding a `T` built from `args`; empty with the interpreter's error
// when the instance cannot be allocated (the arguments are then released by their owners).
template <class T, class... Args>
ObjectRef new_instance(ClassId id, Args&&... args) {
  static_assert(alignof(T) <= 16, "instances are allocated with the interpreter's alignment");
  PyTypeObject* type = class_object(id);
  auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  ObjectRef object{allocate(type, 0)};
  if (!object) return {};
  new (&held<T>(object.get())) T(std::forward<Args>(args)...);
  return object;
}

// The dealloc slot of a class holding `T`: releases the value, frees the instance through the
// class's free slot and gives back the instance's reference to its class.
template <class T>
void dealloc_instance(PyObject* self) noexcept {
  run_dealloc_entry([self] {
    PyTypeObject* type = Py_TYPE(self);
    held<T>(self).~T();
    auto free_instance = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_instance(self);
    Py_DECREF(type);
  });
}

// A type specification for a class holding `T` (`name` is the qualified name).
template <class T>
constexpr PyType_Spec class_spec_for(const char* name, PyType_Slot* slots) {
  return PyType_Spec{name, static_cast<int>(sizeof(Instance<T>)), 0, Py_TPFLAGS_DEFAULT,
                     slots};
}

// The new slot of the classes Python code cannot instantiate: TypeError
// "cannot create '{__module__}.{__qualname__}' instances".
PyObject* refusing_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

// --- Borrow counter of `_KelModule` and `_BalancedNetwork` ---

// 0 free, n shared holders, all bits set while one holder has the instance exclusively. A clash
// never waits.
class BorrowCounter {
 public:
  BorrowCounter() = default;
  BorrowCounter(const BorrowCounter&) = delete;
  BorrowCounter& operator=(const BorrowCounter&) = delete;

  bool try_shared() noexcept;
  bool try_exclusive() noexcept;
  void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }
  void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

 private:
  static constexpr std::uintptr_t k_exclusive = ~std::uintptr_t{0};
  std::atomic<std::uintptr_t> state_{0};
};

// A held borrow, given back when the guard goes.
class BorrowGuard {
 public:
  BorrowGuard(BorrowCounter& counter, bool exclusive) noexcept : counter_(&counter), exclusive_(exclusive) {}
  BorrowGuard(BorrowGuard&& other) noexcept
      : counter_(std::exchange(other.counter_, nullptr)), exclusive_(other.exclusive_) {}
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  BorrowGuard& operator=(BorrowGuard&&) = delete;
  ~BorrowGuard() {
    if (!counter_) return;
    if (exclusive_) {
      counter_->release_exclusive();
    } else {
      counter_->release_shared();
    }
  }

 private:
  BorrowCounter* counter_;
  bool exclusive_;
};

// RuntimeError "Already mutably borrowed" while an exclusive holder exists.
std::optional<BorrowGuard> borrow_shared(BorrowCounter& counter);
// RuntimeError "Already borrowed" while any holder exists.
std::optional<BorrowGuard> borrow_exclusive(BorrowCounter& counter);

}  // namespace kelvane::py
