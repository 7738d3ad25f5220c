// The update classes: static constructors of the typed updates, getters, reprs, report length.
#include "py/update_classes.h"

#include <array>
#include <limits>
#include <string>
#include <variant>

#include "py/arguments.h"
#include "py/boundary.h"
#include "py/class_families.h"
#include "py/classes.h"
#include "py/diagnostic_classes.h"
#include "py/power_classes.h"
#include "py/text_forms.h"

namespace kelvane::py {
namespace {

using prob::CalculationUpdate;
using prob::NetworkUpdate;
using prob::OperatingPointUpdate;
using prob::UpdateChange;
using prob::UpdateReport;
using Op = prob::OperatingPointUpdate;

// The field name of each operating-point variant, in the variant's order.
constexpr std::array<std::string_view, 10> k_operating_point_fields{
    "load_active_power",         "load_reactive_power",     "generator_active_power",
    "generator_reactive_power",  "generator_voltage_magnitude", "generator_in_service",
    "branch_in_service",         "transformer_tap_ratio",   "transformer_phase_shift",
    "switch_closed"};
// Guards the number of names, not their order: two swapped names would compile and label updates
// wrongly. The array size is fixed at 10, so a name left out of the list would become an empty
// string and not a build error.
static_assert(std::variant_size_v<Op::Value> == k_operating_point_fields.size());

// The variant's index is the position in the name table, so an update at index 4 reads as
// "generator_voltage_magnitude".
std::string_view field_of(const OperatingPointUpdate& update) { return k_operating_point_fields[update.value.index()]; }

// --- Argument readers of the constructors ---

core::OptionalComponentId component_argument(PyObject* value, std::string_view name) {
  // The class is checked first because component_id_of reads the value out of an object that must
  // already be a ComponentId. The callers return empty on nullopt without raising anything
  // themselves, so a reader has to leave a Python exception set when it fails.
  if (!instance_argument(value, reinterpret_cast<PyObject*>(class_object(ClassId::component_id)), "ComponentId", name)) {
    return std::nullopt;
  }
  return component_id_of(value);
}

// None (or not passed) for no terminal; otherwise a str, stored unchanged.
bool terminal_argument(PyObject* value, std::optional<std::string>& terminal) {
  // An omitted keyword arrives as a null pointer and an explicit None as Py_None; both succeed and
  // leave terminal as the caller set it up, which is empty. The result is a bool because an empty
  // optional could not tell "no terminal" from a failure. An empty str is still a terminal,
  // distinct from None.
  if (!value || value == Py_None) return true;
  auto text = text_argument(value, "terminal");
  if (!text) return false;
  terminal = std::string(*text);
  return true;
}

// Declared without a general definition, so a value type with no specialization below does not
// build. Choosing the reader by type lets read_setter_arguments serve the power, number and flag
// setters with the same code.
template <class Value>
std::optional<Value> value_argument(PyObject* value, std::string_view name);
template <>
std::optional<double> value_argument<double>(PyObject* value, std::string_view name) {
  return float_argument(value, name);
}
template <>
std::optional<bool> value_argument<bool>(PyObject* value, std::string_view name) {
  return bool_argument(value, name);
}
// The power specializations go to the readers of the power classes, so the setters for p and q
// take their values through different readers although both are powers.
template <>
std::optional<prob::ActivePower> value_argument<prob::ActivePower>(PyObject* value, std::string_view name) {
  return active_power_argument(value, name);
}
template <>
std::optional<prob::ReactivePower> value_argument<prob::ReactivePower>(PyObject* value, std::string_view name) {
  return reactive_power_argument(value, name);
}

// Shared by the setters that accept a terminal. Leaving it out is valid, as terminal_argument
// accepts the null pointer of a missing argument.
constexpr KeywordOnlyParameter k_terminal_keyword[] = {{"terminal", false}};

// The parameter names of each static constructor: component, then value.
#define KELVANE_SETTER_PARAMETERS(name, component, value) \
  constexpr std::string_view name[] = {component, value};
// These names are used both to match keywords and as the argument names given to the readers, so
// they must agree with the signatures in the method tables below. They are arrays at namespace
// scope because setter_spec takes them as reference template arguments, which need static storage.
KELVANE_SETTER_PARAMETERS(k_load_p, "load", "p")
KELVANE_SETTER_PARAMETERS(k_load_q, "load", "q")
KELVANE_SETTER_PARAMETERS(k_generator_p, "generator", "p")
KELVANE_SETTER_PARAMETERS(k_generator_q, "generator", "q")
KELVANE_SETTER_PARAMETERS(k_generator_vm, "generator", "vm_pu")
KELVANE_SETTER_PARAMETERS(k_generator_in_service, "generator", "in_service")
KELVANE_SETTER_PARAMETERS(k_branch_in_service, "branch", "in_service")
KELVANE_SETTER_PARAMETERS(k_transformer_tap, "transformer", "tap_ratio")
KELVANE_SETTER_PARAMETERS(k_transformer_shift, "transformer", "shift_degrees")
KELVANE_SETTER_PARAMETERS(k_switch_closed, "switch", "closed")
KELVANE_SETTER_PARAMETERS(k_branch_rating, "branch", "rating")
#undef KELVANE_SETTER_PARAMETERS

template <const std::string_view (&Parameters)[2], bool Terminal>
constexpr ArgumentSpec setter_spec(std::string_view function, std::string_view class_name) {
  // The parameter array has exactly two entries, fixed by the template parameter, to go with the 2
  // passed here. Both the array and the keyword list are static, so the spans in the result stay
  // valid.
  return ArgumentSpec{function, class_name, Parameters, 0, 2,
                      Terminal ? std::span<const KeywordOnlyParameter>(k_terminal_keyword)
                               : std::span<const KeywordOnlyParameter>()};
}

// Builds the variant from the converted arguments: component, then value, then terminal.
template <class Variant, class Value, bool Terminal>
std::optional<Variant> read_setter_arguments(const ArgumentSpec& spec, PyObject* args, PyObject* kwargs) {
  // Sized for the longest form: component, value, terminal. A setter without a terminal leaves the
  // third slot unread. Reading stops at the first failure, so a call with both a wrong component
  // and a wrong value reports the component.
  CallArguments<3> arguments;
  if (!arguments.extract(spec, args, kwargs)) return std::nullopt;
  auto component = component_argument(arguments[0], spec.positional[0]);
  if (!component) return std::nullopt;
  auto value = value_argument<Value>(arguments[1], spec.positional[1]);
  if (!value) return std::nullopt;
  if constexpr (Terminal) {
    std::optional<std::string> terminal;
    if (!terminal_argument(arguments[2], terminal)) return std::nullopt;
    // The variant is filled in the order component, terminal, value, while the arguments are read
    // in the order component, value, terminal.
    return Variant{std::move(*component), std::move(terminal), *value};
  } else {
    return Variant{std::move(*component), *value};
  }
}

// A method table entry holds only a plain function pointer, so everything that differs between
// setters, the spec included, has to be a template argument. The first parameter is the self
// pointer, which CPython passes as null to a static method.
template <class Variant, class Value, bool Terminal, const ArgumentSpec& Spec>
ObjectRef set_operating_point(PyObject*, PyObject* args, PyObject* kwargs) {
  auto variant = read_setter_arguments<Variant, Value, Terminal>(Spec, args, kwargs);
  if (!variant) return {};
  // The ten variants all end up in the same Python class; what tells them apart afterwards is the
  // variant's index, which field_of turns into a name.
  return new_instance<OperatingPointUpdate>(ClassId::operating_point_update, OperatingPointUpdate{std::move(*variant)});
}

constexpr std::string_view k_op = "OperatingPointUpdate";
// The flag says whether the setter accepts the terminal keyword. It is given again as a template
// argument in the method table, and the two must match: the spec decides what the call may
// contain, the other whether the third argument is read and stored. The four load and generator
// power setters use true, the other operating-point setters false.
constexpr ArgumentSpec k_set_load_p = setter_spec<k_load_p, true>("set_load_active_power", k_op);
constexpr ArgumentSpec k_set_load_q = setter_spec<k_load_q, true>("set_load_reactive_power", k_op);
constexpr ArgumentSpec k_set_generator_p = setter_spec<k_generator_p, true>("set_generator_active_power", k_op);
constexpr ArgumentSpec k_set_generator_q = setter_spec<k_generator_q, true>("set_generator_reactive_power", k_op);
constexpr ArgumentSpec k_set_generator_vm = setter_spec<k_generator_vm, false>("set_generator_voltage_magnitude", k_op);
constexpr ArgumentSpec k_set_generator_in_service =
    setter_spec<k_generator_in_service, false>("set_generator_in_service", k_op);
constexpr ArgumentSpec k_set_branch_in_service = setter_spec<k_branch_in_service, false>("set_branch_in_service", k_op);
constexpr ArgumentSpec k_set_transformer_tap = setter_spec<k_transformer_tap, false>("set_transformer_tap_ratio", k_op);
constexpr ArgumentSpec k_set_transformer_shift =
    setter_spec<k_transformer_shift, false>("set_transformer_phase_shift", k_op);
constexpr ArgumentSpec k_set_switch_closed = setter_spec<k_switch_closed, false>("set_switch_closed", k_op);
// The class name differs here because this constructor belongs to NetworkUpdate; it still takes a
// terminal.
constexpr ArgumentSpec k_set_branch_rating = setter_spec<k_branch_rating, true>("set_branch_thermal_rating", "NetworkUpdate");

// Follows the same steps as set_operating_point with read_setter_arguments, but is written out
// because its result is a NetworkUpdate with the values directly inside and no variant to wrap.
ObjectRef set_branch_thermal_rating(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<3> arguments;
  if (!arguments.extract(k_set_branch_rating, args, kwargs)) return {};
  auto branch = component_argument(arguments[0], "branch");
  if (!branch) return {};
  auto rating = apparent_power_argument(arguments[1], "rating");
  if (!rating) return {};
  std::optional<std::string> terminal;
  if (!terminal_argument(arguments[2], terminal)) return {};
  return new_instance<NetworkUpdate>(ClassId::network_update, NetworkUpdate{std::move(*branch), std::move(terminal), *rating});
}

// METH_STATIC makes these callable on the class without an instance, as in
// OperatingPointUpdate.set_switch_closed(switch, closed). The keyword flag is what makes CPython
// pass the third argument, kwargs.
constexpr auto k_static_update_method = METH_VARARGS | METH_KEYWORDS | METH_STATIC;

// Each docstring is a signature followed by "--" and a blank line, the form from which CPython
// fills __text_signature__, leaving the visible doc empty. CPython does not compare it with the
// argument spec, so a renamed parameter has to be changed in both places. The entry with a null
// name ends the table.
PyMethodDef operating_point_methods[] = {
    {"set_load_active_power",
     call_method<&set_operating_point<Op::LoadActivePower, prob::ActivePower, true, k_set_load_p>>(), k_static_update_method,
     "set_load_active_power(load, p, *, terminal=None)\n--\n\n"},
    {"set_load_reactive_power",
     call_method<&set_operating_point<Op::LoadReactivePower, prob::ReactivePower, true, k_set_load_q>>(), k_static_update_method,
     "set_load_reactive_power(load, q, *, terminal=None)\n--\n\n"},
    {"set_generator_active_power",
     call_method<&set_operating_point<Op::GeneratorActivePower, prob::ActivePower, true, k_set_generator_p>>(),
     k_static_update_method, "set_generator_active_power(generator, p, *, terminal=None)\n--\n\n"},
    {"set_generator_reactive_power",
     call_method<&set_operating_point<Op::GeneratorReactivePower, prob::ReactivePower, true, k_set_generator_q>>(),
     k_static_update_method, "set_generator_reactive_power(generator, q, *, terminal=None)\n--\n\n"},
    {"set_generator_voltage_magnitude",
     call_method<&set_operating_point<Op::GeneratorVoltageMagnitude, double, false, k_set_generator_vm>>(), k_static_update_method,
     "set_generator_voltage_magnitude(generator, vm_pu)\n--\n\n"},
    {"set_generator_in_service",
     call_method<&set_operating_point<Op::GeneratorInService, bool, false, k_set_generator_in_service>>(), k_static_update_method,
     "set_generator_in_service(generator, in_service)\n--\n\n"},
    {"set_branch_in_service",
     call_method<&set_operating_point<Op::BranchInService, bool, false, k_set_branch_in_service>>(), k_static_update_method,
     "set_branch_in_service(branch, in_service)\n--\n\n"},
    {"set_transformer_tap_ratio",
     call_method<&set_operating_point<Op::TransformerTapRatio, double, false, k_set_transformer_tap>>(), k_static_update_method,
     "set_transformer_tap_ratio(transformer, tap_ratio)\n--\n\n"},
    {"set_transformer_phase_shift",
     call_method<&set_operating_point<Op::TransformerPhaseShift, double, false, k_set_transformer_shift>>(), k_static_update_method,
     "set_transformer_phase_shift(transformer, shift_degrees)\n--\n\n"},
    {"set_switch_closed", call_method<&set_operating_point<Op::SwitchClosed, bool, false, k_set_switch_closed>>(),
     k_static_update_method, "set_switch_closed(switch, closed)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef network_update_methods[] = {
    {"set_branch_thermal_rating", call_method<&set_branch_thermal_rating>(), k_static_update_method,
     "set_branch_thermal_rating(branch, rating, *, terminal=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// --- OperatingPointUpdate, NetworkUpdate ---

std::string quoted_form(std::string_view head, std::string_view field, std::string_view text) {
  // With "OperatingPointUpdate", "field" and "switch_closed" this gives
  // OperatingPointUpdate(field="switch_closed"). The quotes are double, unlike those Python's own
  // repr of a str usually shows.
  std::string out(head);
  out += '(';
  out += field;
  out += '=';
  append_quoted(out, text);
  out += ')';
  return out;
}

// Gives only the name of what is updated. The component, terminal and value stay inside the object
// and appear neither here nor in the repr.
ObjectRef operating_point_field(PyObject* self) { return new_str(field_of(held<OperatingPointUpdate>(self))); }
ObjectRef operating_point_repr(PyObject* self) {
  return new_str(quoted_form("OperatingPointUpdate", "field", field_of(held<OperatingPointUpdate>(self))));
}

// A network update has a single kind, so the name is a constant and the two functions below do not
// look at self. A second kind would need a lookup like field_of.
constexpr std::string_view k_branch_thermal_rating = "branch_thermal_rating";
ObjectRef network_update_field(PyObject*) { return new_str(k_branch_thermal_rating); }
ObjectRef network_update_repr(PyObject*) { return new_str(quoted_form("NetworkUpdate", "field", k_branch_thermal_rating)); }

// --- CalculationUpdate ---

std::string_view data_role_of(const CalculationUpdate& update) {
  // Whatever is not an operating-point update counts as "network", so a further alternative in the
  // variant would need its own test here.
  return std::holds_alternative<OperatingPointUpdate>(update.update) ? "operating_point" : "network";
}

constexpr std::string_view k_update_parameter[] = {"update"};
constexpr ArgumentSpec k_calculation_update_spec{"__new__", "CalculationUpdate", k_update_parameter, 0, 1};

// The only class here that Python constructs by calling it. The type argument is unused: the
// object made is of the class registered under ClassId::calculation_update.
ObjectRef calculation_update_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_calculation_update_spec, args, kwargs)) return {};
  PyObject* update = arguments[0];
  // Tests with is_instance_of and not with instance_argument because two classes are accepted, and
  // a mismatch with the first is not yet an error. The held update is copied, so the new object
  // does not depend on the argument staying alive.
  if (is_instance_of(update, ClassId::operating_point_update)) {
    return new_instance<CalculationUpdate>(ClassId::calculation_update,
                                           CalculationUpdate{held<OperatingPointUpdate>(update)});
  }
  if (is_instance_of(update, ClassId::network_update)) {
    return new_instance<CalculationUpdate>(ClassId::calculation_update, CalculationUpdate{held<NetworkUpdate>(update)});
  }
  // Reached by any other object, None included; the message names both accepted classes.
  return raise_message(PyExc_TypeError, "CalculationUpdate takes an OperatingPointUpdate or NetworkUpdate");
}

ObjectRef calculation_data_role(PyObject* self) { return new_str(data_role_of(held<CalculationUpdate>(self))); }
ObjectRef calculation_repr(PyObject* self) {
  return new_str(quoted_form("CalculationUpdate", "data_role", data_role_of(held<CalculationUpdate>(self))));
}

// --- UpdateChange, UpdateReport ---

ObjectRef change_component_id(PyObject* self) { return new_component_id_object(held<UpdateChange>(self).component_id); }
ObjectRef change_field(PyObject* self) { return new_str(prob::update_field_key(held<UpdateChange>(self).field)); }
// An empty optional becomes None, while an empty string stays a str.
ObjectRef change_terminal(PyObject* self) {
  const auto& terminal = held<UpdateChange>(self).terminal;
  return terminal ? new_str(*terminal) : new_none();
}

// A terminal shows as Some("a") and a missing one as a bare None, so a terminal whose text is None
// can still be told apart: it reads Some("None").
ObjectRef change_repr(PyObject* self) {
  const UpdateChange& change = held<UpdateChange>(self);
  std::string text = "UpdateChange(component_id=";
  append_quoted(text, change.component_id.to_string());
  text += ", field=";
  append_quoted(text, prob::update_field_key(change.field));
  text += ", terminal=";
  if (change.terminal) {
    text += "Some(";
    append_quoted(text, *change.terminal);
    text += ')';
  } else {
    text += "None";
  }
  text += ')';
  return new_str(text);
}

// Builds a new list of copied changes on each read, so editing the list in Python does not alter
// the report, its length or its truth value.
ObjectRef report_changes(PyObject* self) {
  const auto& changes = held<UpdateReport>(self).changes;
  ObjectRef list = new_list(static_cast<Py_ssize_t>(changes.size()));
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ObjectRef change = new_instance<UpdateChange>(ClassId::update_change, changes[i]);
    // The list is dropped with its remaining slots still null, which CPython accepts when it
    // destroys a list.
    if (!change) return {};
    // PyList_SetItem takes over the reference, hence the release.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), change.release());
  }
  return list;
}

ObjectRef report_connectivity_changed(PyObject* self) { return new_bool(held<UpdateReport>(self).connectivity_changed); }

// Shows the number of changes, not their contents, and writes the flag in lower case: three
// changes with altered connectivity give UpdateReport(changes=3, connectivity_changed=true).
ObjectRef report_repr(PyObject* self) {
  const UpdateReport& report = held<UpdateReport>(self);
  return new_str("UpdateReport(changes=" + std::to_string(report.changes.size()) +
                 ", connectivity_changed=" + (report.connectivity_changed ? "true" : "false") + ")");
}

// Shared by len() and bool(). An empty result means that a Python exception is set.
std::optional<Py_ssize_t> change_count(PyObject* self) {
  const std::size_t count = held<UpdateReport>(self).changes.size();
  // Py_ssize_t is signed, so a larger count would turn negative in the cast, and a negative length
  // is how a length slot signals an error.
  if (count > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) {
    PyErr_SetNone(PyExc_OverflowError);
    return std::nullopt;
  }
  return static_cast<Py_ssize_t>(count);
}

// CPython calls this slot directly from C, where no C++ exception may escape; the body therefore
// runs inside run_number_entry and the function is noexcept.
Py_ssize_t report_length(PyObject* self) noexcept {
  return run_number_entry<Py_ssize_t>([&] { return change_count(self); });
}

// A report is true when it has at least one change; connectivity_changed plays no part. The lambda
// names its return type because its branches return std::nullopt and an int, from which no common
// type can be deduced.
int report_truth(PyObject* self) noexcept {
  return run_number_entry<int>([&]() -> std::optional<int> {
    auto count = change_count(self);
    if (!count) return std::nullopt;
    return *count > 0 ? 1 : 0;
  });
}

// --- Tables ---

PyGetSetDef operating_point_getters[] = {
    {"field", &getter_entry<&operating_point_field>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// tp_new is refusing_new because an update without a kind would have no meaning; the static
// methods in operating_point_methods make the objects.
PyType_Slot operating_point_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<OperatingPointUpdate>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&operating_point_repr>)},
    {Py_tp_methods, operating_point_methods},
    {Py_tp_getset, operating_point_getters},
    {0, nullptr},
};
PyType_Spec operating_point_spec =
    class_spec_for<OperatingPointUpdate>("kelvane._kelvane.OperatingPointUpdate", operating_point_slots);

PyGetSetDef network_update_getters[] = {
    {"field", &getter_entry<&network_update_field>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot network_update_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<NetworkUpdate>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&network_update_repr>)},
    {Py_tp_methods, network_update_methods},
    {Py_tp_getset, network_update_getters},
    {0, nullptr},
};
PyType_Spec network_update_spec = class_spec_for<NetworkUpdate>("kelvane._kelvane.NetworkUpdate", network_update_slots);

PyGetSetDef calculation_getters[] = {
    {"data_role", &getter_entry<&calculation_data_role>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The signature is in tp_doc because CPython reads the text signature of a class from there. The
// const_cast is needed since a slot holds a plain void pointer, which does not accept a pointer to
// const.
PyType_Slot calculation_slots[] = {
    {Py_tp_doc, const_cast<char*>("CalculationUpdate(update)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(&new_entry<&calculation_update_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<CalculationUpdate>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&calculation_repr>)},
    {Py_tp_getset, calculation_getters},
    {0, nullptr},
};
PyType_Spec calculation_spec = class_spec_for<CalculationUpdate>("kelvane._kelvane.CalculationUpdate", calculation_slots);

PyGetSetDef change_getters[] = {
    {"component_id", &getter_entry<&change_component_id>, nullptr, nullptr, nullptr},
    {"field", &getter_entry<&change_field>, nullptr, nullptr, nullptr},
    {"terminal", &getter_entry<&change_terminal>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot change_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<UpdateChange>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&change_repr>)},
    {Py_tp_getset, change_getters},
    {0, nullptr},
};
PyType_Spec change_spec = class_spec_for<UpdateChange>("kelvane._kelvane.UpdateChange", change_slots);

PyGetSetDef report_getters[] = {
    {"changes", &getter_entry<&report_changes>, nullptr, nullptr, nullptr},
    {"connectivity_changed", &getter_entry<&report_connectivity_changed>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The length goes in the mapping slot and there is no item slot, so len(report) works but
// report[0] does not; single changes are reached through the changes list. CPython asks nb_bool
// before the length when it tests for truth.
PyType_Slot report_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<UpdateReport>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&report_repr>)},
    {Py_mp_length, reinterpret_cast<void*>(&report_length)},
    {Py_nb_bool, reinterpret_cast<void*>(&report_truth)},
    {Py_tp_getset, report_getters},
    {0, nullptr},
};
PyType_Spec report_spec = class_spec_for<UpdateReport>("kelvane._kelvane.UpdateReport", report_slots);

}  // namespace

// Returns the static spec itself; the slot and getter tables behind it must live as long as the
// types made from them.
PyType_Spec& update_class_spec(ClassId id) {
  switch (id) {
    case ClassId::operating_point_update:
      return operating_point_spec;
    case ClassId::network_update:
      return network_update_spec;
    case ClassId::calculation_update:
      return calculation_spec;
    case ClassId::update_change:
      return change_spec;
    // Stands for ClassId::update_report, and would also catch an id from outside this family, so
    // the caller must pass one of the five update classes.
    default:
      return report_spec;
  }
}

// The report is taken by value and moved on, so a caller that gives up its own does not pay for a
// copy of the changes.
ObjectRef new_update_report_object(prob::UpdateReport report) {
  return new_instance<UpdateReport>(ClassId::update_report, std::move(report));
}

// These three return references into the Python object, valid only while it is alive. The caller
// must have established the class first, as calculation_update_new does with is_instance_of before
// it calls held.
const prob::OperatingPointUpdate& operating_point_update_of(PyObject* object) { return held<OperatingPointUpdate>(object); }
const prob::NetworkUpdate& network_update_of(PyObject* object) { return held<NetworkUpdate>(object); }
const prob::CalculationUpdate& calculation_update_of(PyObject* object) { return held<CalculationUpdate>(object); }

}  // namespace kelvane::py
