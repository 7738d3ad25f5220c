// The three power quantity classes: static constructors per unit, getters and representation.
#include "py/power_classes.h"

#include <string>

#include "py/arguments.h"
#include "py/boundary.h"
#include "py/class_families.h"
#include "py/classes.h"
#include "py/text_forms.h"

namespace kelvane::py {
namespace {

// What distinguishes the three classes; everything else is written once.
template <class Quantity>
struct PowerClass;

// The shared templates below read these constants to build the constructors, the type check, the
// representation and the type tables, so a quantity class is defined by its specialization alone.
// `base` and `mega` select the units of its two static constructors.
template <>
struct PowerClass<prob::ActivePower> {
  using Unit = prob::ActivePowerUnit;
  static constexpr ClassId id = ClassId::active_power;
  static constexpr std::string_view name = "ActivePower";
  static constexpr const char* qualified_name = "kelvane._kelvane.ActivePower";
  static constexpr Unit base = Unit::watts;
  static constexpr Unit mega = Unit::megawatts;
  // CPython reads a docstring of the form `name(args)`, a line with two dashes and a blank line as
  // the signature shown by `inspect.signature`. The name before the bracket must equal the
  // method's name in the table, here `watts`, or the signature is not recognised.
  static constexpr const char* base_doc = "watts(value)\n--\n\n";
  static constexpr const char* mega_doc = "megawatts(value)\n--\n\n";
};

// Its unit is an enumeration type of its own, so assigning a unit of active power to a reactive
// quantity does not compile.
template <>
struct PowerClass<prob::ReactivePower> {
  using Unit = prob::ReactivePowerUnit;
  static constexpr ClassId id = ClassId::reactive_power;
  static constexpr std::string_view name = "ReactivePower";
  static constexpr const char* qualified_name = "kelvane._kelvane.ReactivePower";
  static constexpr Unit base = Unit::vars;
  static constexpr Unit mega = Unit::megavars;
  static constexpr const char* base_doc = "vars(value)\n--\n\n";
  static constexpr const char* mega_doc = "megavars(value)\n--\n\n";
};

template <>
struct PowerClass<prob::ApparentPower> {
  using Unit = prob::ApparentPowerUnit;
  // This id must be the one that `power_class_spec` resolves to the apparent power tables, since
  // `make_quantity` and `quantity_argument` both look the class up through it.
  static constexpr ClassId id = ClassId::apparent_power;
  static constexpr std::string_view name = "ApparentPower";
  static constexpr const char* qualified_name = "kelvane._kelvane.ApparentPower";
  static constexpr Unit base = Unit::volt_amperes;
  static constexpr Unit mega = Unit::megavolt_amperes;
  static constexpr const char* base_doc = "volt_amperes(value)\n--\n\n";
  static constexpr const char* mega_doc = "megavolt_amperes(value)\n--\n\n";
};

constexpr std::string_view k_value_parameter[] = {"value"};

// The argument description of one static constructor, e.g. ActivePower.watts(value).
template <class Quantity, bool Mega>
constexpr ArgumentSpec constructor_spec{
    // The method name comes from the same `unit_text` call that names the entry in the method
    // table, so the two stay equal when a unit's text changes.
    prob::unit_text(Mega ? PowerClass<Quantity>::mega : PowerClass<Quantity>::base), PowerClass<Quantity>::name,
    k_value_parameter, 0, 1};

// One template serves six constructors: `Mega` picks the unit and `Quantity` the class. The first
// parameter is unused because a METH_STATIC method receives no instance.
template <class Quantity, bool Mega>
ObjectRef make_quantity(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(constructor_spec<Quantity, Mega>, args, kwargs)) return {};
  auto value = float_argument(arguments[0], "value");
  // Zero is a valid quantity, so failure is read from the empty optional and not from the number.
  if (!value) return {};
  Quantity quantity;
  // The number is stored as given, with no scaling: `megawatts(5)` holds 5.0 with the unit
  // megawatts, not 5,000,000 watts.
  quantity.value = *value;
  quantity.unit = Mega ? PowerClass<Quantity>::mega : PowerClass<Quantity>::base;
  return new_instance<Quantity>(PowerClass<Quantity>::id, quantity);
}

// Gives the number in the unit the caller chose, so it means little without `unit`: `watts(5)` and
// `megawatts(5)` both return 5.0.
template <class Quantity>
ObjectRef quantity_value(PyObject* self) {
  return new_float(held<Quantity>(self).value);
}

template <class Quantity>
ObjectRef quantity_unit(PyObject* self) {
  return new_str(prob::unit_text(held<Quantity>(self).unit));
}

// Joins the class name, the unit text and the number into the form of a constructor call, so
// `megawatts(5)` on ActivePower starts with `ActivePower.megawatts(`. Class and unit both show,
// which keeps equal numbers in different units apart.
template <class Quantity>
ObjectRef quantity_repr(PyObject* self) {
  const Quantity& quantity = held<Quantity>(self);
  std::string text(PowerClass<Quantity>::name);
  text += '.';
  text += prob::unit_text(quantity.unit);
  text += '(';
  text += debug_float_text(quantity.value);
  text += ')';
  return new_str(text);
}

// The static methods, getters and slots of one class.
template <class Quantity>
struct PowerClassTables {
  using Traits = PowerClass<Quantity>;
  // Unit texts are string literals, so their views are null-terminated.
  static inline PyMethodDef methods[] = {
      {prob::unit_text(Traits::base).data(), call_method<&make_quantity<Quantity, false>>(),
       METH_VARARGS | METH_KEYWORDS | METH_STATIC, Traits::base_doc},
      {prob::unit_text(Traits::mega).data(), call_method<&make_quantity<Quantity, true>>(),
       METH_VARARGS | METH_KEYWORDS | METH_STATIC, Traits::mega_doc},
      {nullptr, nullptr, 0, nullptr},
  };
  // The null in the setter position makes both attributes read-only: assigning to one raises
  // AttributeError.
  static inline PyGetSetDef getters[] = {
      {"value", &getter_entry<&quantity_value<Quantity>>, nullptr, nullptr, nullptr},
      {"unit", &getter_entry<&quantity_unit<Quantity>>, nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // Calling the class itself goes to `refusing_new`, while the static constructors build through
  // `new_instance`. The method and getter tables must stay in static storage, because the type's
  // descriptors keep pointing into them.
  static inline PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<Quantity>)},
      {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&quantity_repr<Quantity>>)},
      {Py_tp_methods, methods},
      {Py_tp_getset, getters},
      {0, nullptr},
  };
  static inline PyType_Spec spec = class_spec_for<Quantity>(Traits::qualified_name, slots);
};

template <class Quantity>
std::optional<Quantity> quantity_argument(PyObject* value, std::string_view name) {
  // The class test has to come before `held`, which reads the object as a `Quantity` and is only
  // meaningful for an instance of that class.
  if (!instance_argument(value, reinterpret_cast<PyObject*>(class_object(PowerClass<Quantity>::id)),
                         PowerClass<Quantity>::name, name)) {
    return std::nullopt;
  }
  // The quantity is copied into the optional, so the result stays valid after the Python object is
  // gone.
  return held<Quantity>(value);
}

}  // namespace

// The default branch covers apparent power and also any other id, so callers must pass one of the
// three power ids. A further quantity class needs its own case, or it would get the apparent power
// tables.
PyType_Spec& power_class_spec(ClassId id) {
  switch (id) {
    case ClassId::active_power:
      return PowerClassTables<prob::ActivePower>::spec;
    case ClassId::reactive_power:
      return PowerClassTables<prob::ReactivePower>::spec;
    default:
      return PowerClassTables<prob::ApparentPower>::spec;
  }
}

// The template sits in the unnamed namespace, so this function and the next two are how other
// sources reach it, one for each quantity class.
std::optional<prob::ActivePower> active_power_argument(PyObject* value, std::string_view name) {
  return quantity_argument<prob::ActivePower>(value, name);
}

std::optional<prob::ReactivePower> reactive_power_argument(PyObject* value, std::string_view name) {
  return quantity_argument<prob::ReactivePower>(value, name);
}

std::optional<prob::ApparentPower> apparent_power_argument(PyObject* value, std::string_view name) {
  return quantity_argument<prob::ApparentPower>(value, name);
}

}  // namespace kelvane::py
