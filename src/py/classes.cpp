// Class objects from type specifications, the refusing constructor and the borrow counter.
#include "py/classes.h"

#include <array>
#include <string>

#include "py/arguments.h"
#include "py/class_families.h"

namespace kelvane::py {
namespace {

// Indexed by the numeric value of `ClassId`, so the entries must follow the enumerator order
// exactly: `ClassId::residuals` is 23 and picks the entry at index 23, "Residuals". An entry too
// few still compiles and leaves an empty name at the end.
constexpr std::array<std::string_view, k_class_count> k_class_names{
    "_BalancedNetwork",
    "_MulticonductorNetwork",
    "_KelModule",
    "ComponentId",
    "ScucStartupCostAdjustment",
    "ScucStartupLimit",
    "ScucEnergyRequirement",
    "ScucInitialCommitment",
    "ScucRampLimits",
    "ScucReserveLimits",
    "ScucReactiveCapability",
    "ScucEnergyCostBlock",
    "ScucReserveCosts",
    "ScucDevicePeriod",
    "ScucDevice",
    "ScucShunt",
    "ScucBranchSwitchingCost",
    "ScucTransformerControl",
    "ScucActiveReserveZone",
    "ScucReactiveReserveZone",
    "ScucContingency",
    "ScucViolationCosts",
    "ScucInputs",
    "Residuals",
    "ScucNetworkOutputs",
    "ScucDeviceOutputs",
    "ActivePower",
    "ReactivePower",
    "ApparentPower",
    "OperatingPointUpdate",
    "NetworkUpdate",
    "CalculationUpdate",
    "UpdateChange",
    "UpdateReport",
    "Diagnostic",
    "SourceSpan",
};

// Process-wide cells, guarded by the interpreter lock.
std::array<PyObject*, k_class_count> class_cells{};

// Several identities share one family function, which receives the id and picks the specification
// itself. A new enumerator needs a case here as well as a name in the table above.
PyType_Spec& spec_of(ClassId id) {
  switch (id) {
    case ClassId::balanced_network:
    case ClassId::multiconductor_network:
      return network_class_spec(id);
    case ClassId::kel_module:
      return kel_module_class_spec();
    case ClassId::component_id:
    case ClassId::diagnostic:
    case ClassId::source_span:
      return diagnostic_class_spec(id);
    case ClassId::scuc_startup_cost_adjustment:
    case ClassId::scuc_startup_limit:
    case ClassId::scuc_energy_requirement:
    case ClassId::scuc_initial_commitment:
    case ClassId::scuc_ramp_limits:
    case ClassId::scuc_reserve_limits:
    case ClassId::scuc_reactive_capability:
    case ClassId::scuc_energy_cost_block:
    case ClassId::scuc_reserve_costs:
    case ClassId::scuc_device_period:
    case ClassId::scuc_device:
    case ClassId::scuc_shunt:
    case ClassId::scuc_branch_switching_cost:
    case ClassId::scuc_transformer_control:
    case ClassId::scuc_active_reserve_zone:
    case ClassId::scuc_reactive_reserve_zone:
    case ClassId::scuc_contingency:
    case ClassId::scuc_violation_costs:
    case ClassId::scuc_inputs:
    case ClassId::residuals:
    case ClassId::scuc_network_outputs:
    case ClassId::scuc_device_outputs:
      return scuc_class_spec(id);
    case ClassId::active_power:
    case ClassId::reactive_power:
    case ClassId::apparent_power:
      return power_class_spec(id);
    case ClassId::operating_point_update:
    case ClassId::network_update:
    case ClassId::calculation_update:
    case ClassId::update_change:
    case ClassId::update_report:
      return update_class_spec(id);
  }
  // Reached only by a value outside the listed enumerators, since each case returns.
  panic("unknown class identity");
}

// Replaces the pending creation error by RuntimeError whose cause it becomes.
void raise_class_creation_error(ClassId id) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetching clears the pending error and hands over three references, which the `ObjectRef`s
  // below then own. Normalizing must come before the value is used, because only a real exception
  // instance can carry a traceback or serve as a cause.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  ObjectRef cause_type{type}, cause{value}, cause_traceback{traceback};
  // The fetched traceback is separate from the exception instance; without this step the cause
  // would be shown without the place it came from.
  if (cause && cause_traceback) PyException_SetTraceback(cause.get(), cause_traceback.get());
  const std::string message = "An error occurred while initializing class " + std::string(class_name(id));
  ObjectRef text = new_str(message);
  ObjectRef error{PyObject_CallFunctionObjArgs(PyExc_RuntimeError, text.get(), nullptr)};
  // When the RuntimeError itself cannot be built, the error from that attempt stays pending, so
  // the caller still returns null with an exception set.
  if (!error) return;
  // `PyException_SetCause` steals the reference, hence the release; `PyErr_SetObject` takes its
  // own, so `error` keeps and later drops its reference.
  if (cause) PyException_SetCause(error.get(), cause.release());
  PyErr_SetObject(PyExc_RuntimeError, error.get());
}

ObjectRef attribute_text_or_unknown(PyObject* object, const char* attribute) {
  ObjectRef value{PyObject_GetAttrString(object, attribute)};
  if (value && PyUnicode_Check(value.get())) return value;
  // Covers both ways to get here: a failed lookup leaves an error that must not stay pending under
  // the TypeError to come, while an attribute that is not a str leaves none and the call does
  // nothing.
  PyErr_Clear();
  return new_str("<unknown>");
}

ObjectRef refuse_instantiation(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* type_object = reinterpret_cast<PyObject*>(type);
  ObjectRef module = attribute_text_or_unknown(type_object, "__module__");
  ObjectRef qualname = attribute_text_or_unknown(type_object, "__qualname__");
  auto module_text = utf8_of(module.get());
  auto qualname_text = utf8_of(qualname.get());
  if (!module_text || !qualname_text) return {};
  return raise_message(PyExc_TypeError, "cannot create '" + std::string(*module_text) + "." +
                                            std::string(*qualname_text) + "' instances");
}

}  // namespace

std::string_view class_name(ClassId id) noexcept { return k_class_names[static_cast<std::size_t>(id)]; }

// The cell keeps the one strong reference and callers get a borrowed one, so they must not release
// it. A failed creation leaves the cell null, and the next call tries again.
PyObject* try_class_object(ClassId id) {
  PyObject*& cell = class_cells[static_cast<std::size_t>(id)];
  if (cell) return cell;
  PyObject* created_class = PyType_FromSpec(&spec_of(id));
  if (!created_class) {
    raise_class_creation_error(id);
    return nullptr;
  }
  // Creating a class can run other code that asks for the same class and fills the cell first. The
  // stored object wins and the new one is dropped, so that type checks and instances agree on a
  // single class object.
  if (cell) {
    Py_DECREF(created_class);
    return cell;
  }
  cell = created_class;
  return cell;
}

PyTypeObject* class_object(ClassId id) {
  PyObject* type = try_class_object(id);
  if (!type) {
    // Reports and clears the pending Python error before the throw, so that it does not linger
    // while the fault travels to the entry wrapper.
    PyErr_WriteUnraisable(nullptr);
    panic("failed to create type object for `" + std::string(class_name(id)) + "`");
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

// The first check against a class also creates it, so this can panic as `class_object` does.
bool is_instance_of(PyObject* object, ClassId id) { return PyObject_TypeCheck(object, class_object(id)); }

PyObject* refusing_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return new_entry<&refuse_instantiation>(type, args, kwargs);
}

// Goes from n to n + 1 holders, for example 2 to 3. A failed exchange reloads `current`, so the
// exclusive test is repeated on the fresh value; without it, adding 1 to the all-bits-set state
// would wrap to 0 and mark the counter free. Acquire ordering pairs with the release in the two
// release methods.
bool BorrowCounter::try_shared() noexcept {
  std::uintptr_t current = state_.load(std::memory_order_relaxed);
  do {
    if (current == k_exclusive) return false;
  } while (!state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed));
  return true;
}

// Succeeds only from 0, so a single shared holder is enough to refuse. The strong exchange matters
// because there is no loop: a weak one may fail spuriously and report a clash that does not exist.
bool BorrowCounter::try_exclusive() noexcept {
  std::uintptr_t expected = 0;
  return state_.compare_exchange_strong(expected, k_exclusive, std::memory_order_acquire, std::memory_order_relaxed);
}

std::optional<BorrowGuard> borrow_shared(BorrowCounter& counter) {
  if (!counter.try_shared()) {
    raise_message(PyExc_RuntimeError, "Already mutably borrowed");
    return std::nullopt;
  }
  // The guard is built only after the counter was taken, since its destructor always gives back
  // one hold. The flag must match the kind taken: `false` subtracts one holder, `true` resets the
  // state to 0. The counter must outlive the guard.
  return std::optional<BorrowGuard>(std::in_place, counter, false);
}

// A shared borrow cannot be upgraded: the caller's own shared guard makes the state 1, and this
// then fails until that guard is gone.
std::optional<BorrowGuard> borrow_exclusive(BorrowCounter& counter) {
  if (!counter.try_exclusive()) {
    raise_message(PyExc_RuntimeError, "Already borrowed");
    return std::nullopt;
  }
  return std::optional<BorrowGuard>(std::in_place, counter, true);
}

}  // namespace kelvane::py
