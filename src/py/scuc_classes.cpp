// The AC SCUC view classes: one generic getter converts any field by its type, so each class is
// only the list of its fields.
#include "py/scuc_classes.h"

#include <type_traits>

#include "py/boundary.h"
#include "py/class_families.h"
#include "py/classes.h"
#include "py/conversions.h"
#include "py/diagnostic_classes.h"

namespace kelvane::py {
namespace {

// The view class of each record.
template <class Record>
struct ViewClass;
// Ties a record type to its ClassId at compile time, so new_view can find the Python class from
// the C++ type alone. The primary template has no body, so a type without an entry has no id and
// does not satisfy ViewRecord.
#define KELVANE_VIEW_CLASS(Record, Id)         \
  template <>                                  \
  struct ViewClass<scuc::Record> {             \
    static constexpr ClassId id = ClassId::Id; \
  };
// A new record needs an entry here, a field table, a KELVANE_VIEW_SPEC line and a case in
// scuc_class_spec. The linear and bounded reactive forms have no entry because Python sees them
// through ScucReactiveCapability, and DeviceKind has none because it is shown as a string.
KELVANE_VIEW_CLASS(StartupCostAdjustment, scuc_startup_cost_adjustment)
KELVANE_VIEW_CLASS(StartupLimit, scuc_startup_limit)
KELVANE_VIEW_CLASS(EnergyRequirement, scuc_energy_requirement)
KELVANE_VIEW_CLASS(InitialCommitment, scuc_initial_commitment)
KELVANE_VIEW_CLASS(RampLimits, scuc_ramp_limits)
KELVANE_VIEW_CLASS(ReserveLimits, scuc_reserve_limits)
KELVANE_VIEW_CLASS(ReactiveCapability, scuc_reactive_capability)
KELVANE_VIEW_CLASS(EnergyCostBlock, scuc_energy_cost_block)
KELVANE_VIEW_CLASS(ReserveCosts, scuc_reserve_costs)
KELVANE_VIEW_CLASS(DevicePeriod, scuc_device_period)
KELVANE_VIEW_CLASS(Device, scuc_device)
KELVANE_VIEW_CLASS(Shunt, scuc_shunt)
KELVANE_VIEW_CLASS(BranchSwitchingCost, scuc_branch_switching_cost)
KELVANE_VIEW_CLASS(TransformerControl, scuc_transformer_control)
KELVANE_VIEW_CLASS(ActiveReserveZone, scuc_active_reserve_zone)
KELVANE_VIEW_CLASS(ReactiveReserveZone, scuc_reactive_reserve_zone)
KELVANE_VIEW_CLASS(Contingency, scuc_contingency)
KELVANE_VIEW_CLASS(ViolationCosts, scuc_violation_costs)
KELVANE_VIEW_CLASS(Inputs, scuc_inputs)
KELVANE_VIEW_CLASS(Residuals, residuals)
KELVANE_VIEW_CLASS(NetworkOutputs, scuc_network_outputs)
KELVANE_VIEW_CLASS(DeviceOutputs, scuc_device_outputs)
#undef KELVANE_VIEW_CLASS

template <class T>
concept ViewRecord = requires { ViewClass<T>::id; };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using element = T;
};

// A new view object holding a copy of the record.
template <ViewRecord Record>
ObjectRef new_view(const Record& record) {
  // The record goes in as a const lvalue, so the source keeps its contents and a nested view stays
  // usable after the view it was read from is gone. The price is a copy of everything nested in
  // the record on each read, so a Python loop should read such an attribute once and keep the
  // result.
  return new_instance<Record>(ViewClass<Record>::id, record);
}

// One field as Python objects, chosen by the field's type.
template <class T>
ObjectRef field_to_py(const T& value) {
  // Each test is for the exact type, so a bool cannot slip into an integer branch although it
  // converts to one. Only the chosen branch is instantiated, which lets a branch call a converter
  // that would not accept the other types.
  if constexpr (std::is_same_v<T, double>) {
    return new_float(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return new_bool(value);
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
    // These two widths are the accepted integer types. A field of another width, such as
    // std::int32_t, matches no branch and stops the build.
    return new_int(value);
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    // The test is for presence, not for value: an optional holding 0.0 gives the float 0.0, and
    // only an empty one gives None.
    return value ? new_float(*value) : new_none();
  } else if constexpr (std::is_same_v<T, core::ComponentId>) {
    return new_component_id_object(value);
  } else if constexpr (std::is_same_v<T, scuc::DeviceKind>) {
    // The comparison is with producer alone, so any other enumerator reads as "consumer". A
    // further device kind would need its own text here.
    return new_str(value == scuc::DeviceKind::producer ? "producer" : "consumer");
  } else if constexpr (std::is_same_v<T, std::vector<double>>) {
    return floats_to_py_tuple(value);
  } else if constexpr (std::is_same_v<T, std::vector<core::ComponentId>>) {
    return component_ids_to_py_tuple(value);
  } else if constexpr (std::is_same_v<T, scuc::FloatTable>) {
    // The three table types have converters of their own because the tuple branch at the end takes
    // only vectors of view records, which the rows of a table are not.
    return float_rows_to_py(value);
  } else if constexpr (std::is_same_v<T, scuc::FlagTable>) {
    return bool_rows_to_py(value);
  } else if constexpr (std::is_same_v<T, scuc::StepTable>) {
    return int_rows_to_py(value);
  } else if constexpr (ViewRecord<T>) {
    // A nested record becomes a view of its own class, and its fields are converted only when they
    // in turn are read. ReactiveCapability takes this path too, although it is a variant, because
    // it has a ViewClass entry.
    return new_view(value);
  } else {
    // What is still unmatched must be a vector of records with a view class. The condition depends
    // on T, so it is checked only for a type that reaches this branch, and an unsupported field
    // fails when its getter is compiled, not when Python reads it.
    static_assert(IsVector<T>::value && ViewRecord<typename IsVector<T>::element>, "no conversion for this field");
    ObjectRef tuple = new_tuple(static_cast<Py_ssize_t>(value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) {
      ObjectRef view = new_view(value[i]);
      // Giving up here drops a tuple whose later slots are still null, which CPython accepts when
      // it destroys a tuple.
      if (!view) return {};
      // PyTuple_SetItem takes over the reference, so the view must release it; otherwise the same
      // reference would be dropped twice.
      PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), view.release());
    }
    return tuple;
  }
}

// Has no body because it is used solely inside decltype, to recover the record type from a pointer
// to member. For a member inherited from a base, the pointer type names the base, so the deduced
// type would not be the record the object holds. The fields listed below must therefore be
// declared in the record itself.
template <class Record, class T>
Record record_of(T Record::*);

// The member is a template argument, so each field gets a function of its own and the table needs
// no closure data. For &scuc::RampLimits::up, the deduced record is RampLimits, held gives the
// record stored in self, and field_to_py picks the conversion from the type of up.
template <auto Member>
ObjectRef field_getter(PyObject* self) {
  using Record = decltype(record_of(Member));
  return field_to_py(held<Record>(self).*Member);
}

// --- The reactive capability: a choice of three forms ---

const scuc::LinearReactiveCapability* linear(PyObject* self) {
  // Null when the capability holds another form. The pointer leads into the record stored in self,
  // so it must not be kept beyond the life of self.
  return std::get_if<scuc::LinearReactiveCapability>(&held<scuc::ReactiveCapability>(self));
}
const scuc::BoundedReactiveCapability* bounded(PyObject* self) {
  return std::get_if<scuc::BoundedReactiveCapability>(&held<scuc::ReactiveCapability>(self));
}

// The last case is the std::monostate alternative. It gives the string "none", not Python's None,
// so kind is a str for all three forms.
ObjectRef capability_kind(PyObject* self) {
  if (linear(self)) return new_str("linear");
  if (bounded(self)) return new_str("bounded");
  return new_str("none");
}

// Reads a field that exists only in the linear form and gives None for the other two. With a
// linear capability of slope 0.2, kind is "linear", slope is 0.2, and slope_min and slope_max are
// None.
template <auto Member>
ObjectRef linear_field(PyObject* self) {
  const auto* form = linear(self);
  return form ? new_float(form->*Member) : new_none();
}

// The same for the bounded form: a linear capability and an absent one both give None, so kind is
// what tells those two apart.
template <auto Member>
ObjectRef bounded_field(PyObject* self) {
  const auto* form = bounded(self);
  return form ? new_float(form->*Member) : new_none();
}

// --- The classes: their fields in declaration order ---

#define KELVANE_FIELD(Record, member) \
  {#member, &getter_entry<&field_getter<&scuc::Record::member>>, nullptr, nullptr, nullptr}
// CPython walks a getset table until it meets an entry with a null name, so each table must end
// with this one; without it the walk would run past the array.
#define KELVANE_END_FIELDS \
  { nullptr, nullptr, nullptr, nullptr, nullptr }

// Defines the slots and the type specification of a view class over `Record`.
#define KELVANE_VIEW_SPEC(Record, Name, getters)                                                   \
  PyType_Slot Record##_slots[] = {                                                                 \
      {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},                                         \
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<scuc::Record>)},                  \
      {Py_tp_getset, getters},                                                                     \
      {0, nullptr},                                                                                \
  };                                                                                               \
  PyType_Spec Record##_spec = class_spec_for<scuc::Record>("kelvane._kelvane." Name, Record##_slots);

// KELVANE_FIELD turns the member name into the attribute name, so renaming a member of a record
// also renames it in Python. The null after the getter is the setter, which makes assignment raise
// AttributeError. The tables have static storage because the type created from them keeps pointing
// at their entries.
PyGetSetDef startup_cost_adjustment_fields[] = {
    KELVANE_FIELD(StartupCostAdjustment, cost),
    KELVANE_FIELD(StartupCostAdjustment, maximum_down_time),
    KELVANE_END_FIELDS,
};
// The class name must be a string literal, since the macro relies on the compiler to join it to
// the module prefix, here into kelvane._kelvane.ScucStartupCostAdjustment. The spec variable gets
// its name from the record, StartupCostAdjustment_spec, and scuc_class_spec refers to it by that
// name.
KELVANE_VIEW_SPEC(StartupCostAdjustment, "ScucStartupCostAdjustment", startup_cost_adjustment_fields)

PyGetSetDef startup_limit_fields[] = {
    KELVANE_FIELD(StartupLimit, start_time),
    KELVANE_FIELD(StartupLimit, end_time),
    KELVANE_FIELD(StartupLimit, maximum_startups),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(StartupLimit, "ScucStartupLimit", startup_limit_fields)

PyGetSetDef energy_requirement_fields[] = {
    KELVANE_FIELD(EnergyRequirement, start_time),
    KELVANE_FIELD(EnergyRequirement, end_time),
    KELVANE_FIELD(EnergyRequirement, energy),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(EnergyRequirement, "ScucEnergyRequirement", energy_requirement_fields)

PyGetSetDef initial_commitment_fields[] = {
    KELVANE_FIELD(InitialCommitment, accumulated_up_time),
    KELVANE_FIELD(InitialCommitment, accumulated_down_time),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(InitialCommitment, "ScucInitialCommitment", initial_commitment_fields)

PyGetSetDef ramp_limits_fields[] = {
    KELVANE_FIELD(RampLimits, up),      KELVANE_FIELD(RampLimits, down),     KELVANE_FIELD(RampLimits, startup),
    KELVANE_FIELD(RampLimits, shutdown), KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(RampLimits, "ScucRampLimits", ramp_limits_fields)

PyGetSetDef reserve_limits_fields[] = {
    KELVANE_FIELD(ReserveLimits, regulation_up),        KELVANE_FIELD(ReserveLimits, regulation_down),
    KELVANE_FIELD(ReserveLimits, synchronized),         KELVANE_FIELD(ReserveLimits, nonsynchronized),
    KELVANE_FIELD(ReserveLimits, ramping_up_online),    KELVANE_FIELD(ReserveLimits, ramping_down_online),
    KELVANE_FIELD(ReserveLimits, ramping_up_offline),   KELVANE_FIELD(ReserveLimits, ramping_down_offline),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(ReserveLimits, "ScucReserveLimits", reserve_limits_fields)

using scuc::BoundedReactiveCapability;
using scuc::LinearReactiveCapability;
// These entries are written out because the record is a variant and has no members for
// KELVANE_FIELD to point at; each one points into an alternative instead. All seven attributes
// exist whatever the form, and those of a form not held read as None.
PyGetSetDef reactive_capability_fields[] = {
    {"kind", &getter_entry<&capability_kind>, nullptr, nullptr, nullptr},
    {"reactive_power_at_zero_active_power",
     &getter_entry<&linear_field<&LinearReactiveCapability::reactive_power_at_zero_active_power>>, nullptr, nullptr,
     nullptr},
    {"reactive_power_at_zero_active_power_min",
     &getter_entry<&bounded_field<&BoundedReactiveCapability::reactive_power_at_zero_active_power_min>>, nullptr,
     nullptr, nullptr},
    {"reactive_power_at_zero_active_power_max",
     &getter_entry<&bounded_field<&BoundedReactiveCapability::reactive_power_at_zero_active_power_max>>, nullptr,
     nullptr, nullptr},
    {"slope", &getter_entry<&linear_field<&LinearReactiveCapability::slope>>, nullptr, nullptr, nullptr},
    {"slope_min", &getter_entry<&bounded_field<&BoundedReactiveCapability::slope_min>>, nullptr, nullptr, nullptr},
    {"slope_max", &getter_entry<&bounded_field<&BoundedReactiveCapability::slope_max>>, nullptr, nullptr, nullptr},
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(ReactiveCapability, "ScucReactiveCapability", reactive_capability_fields)

PyGetSetDef energy_cost_block_fields[] = {
    KELVANE_FIELD(EnergyCostBlock, marginal_cost),
    KELVANE_FIELD(EnergyCostBlock, block_size),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(EnergyCostBlock, "ScucEnergyCostBlock", energy_cost_block_fields)

PyGetSetDef reserve_costs_fields[] = {
    KELVANE_FIELD(ReserveCosts, regulation_up),      KELVANE_FIELD(ReserveCosts, regulation_down),
    KELVANE_FIELD(ReserveCosts, synchronized),       KELVANE_FIELD(ReserveCosts, nonsynchronized),
    KELVANE_FIELD(ReserveCosts, ramping_up_online),  KELVANE_FIELD(ReserveCosts, ramping_down_online),
    KELVANE_FIELD(ReserveCosts, ramping_up_offline), KELVANE_FIELD(ReserveCosts, ramping_down_offline),
    KELVANE_FIELD(ReserveCosts, reactive_up),        KELVANE_FIELD(ReserveCosts, reactive_down),
    KELVANE_END_FIELDS,
};
// The first eight attributes have the same names as those of ScucReserveLimits; reactive_up and
// reactive_down appear only here, so code that pairs costs with limits by name has to leave them
// out.
KELVANE_VIEW_SPEC(ReserveCosts, "ScucReserveCosts", reserve_costs_fields)

PyGetSetDef device_period_fields[] = {
    KELVANE_FIELD(DevicePeriod, on_status_min),      KELVANE_FIELD(DevicePeriod, on_status_max),
    KELVANE_FIELD(DevicePeriod, active_power_min),   KELVANE_FIELD(DevicePeriod, active_power_max),
    KELVANE_FIELD(DevicePeriod, reactive_power_min), KELVANE_FIELD(DevicePeriod, reactive_power_max),
    KELVANE_FIELD(DevicePeriod, energy_cost_blocks), KELVANE_FIELD(DevicePeriod, reserve_costs),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(DevicePeriod, "ScucDevicePeriod", device_period_fields)

PyGetSetDef device_fields[] = {
    KELVANE_FIELD(Device, id),
    KELVANE_FIELD(Device, kind),
    KELVANE_FIELD(Device, on_cost),
    KELVANE_FIELD(Device, startup_cost),
    KELVANE_FIELD(Device, startup_cost_adjustments),
    KELVANE_FIELD(Device, shutdown_cost),
    KELVANE_FIELD(Device, startup_limits),
    KELVANE_FIELD(Device, energy_upper_bounds),
    KELVANE_FIELD(Device, energy_lower_bounds),
    KELVANE_FIELD(Device, minimum_up_time),
    KELVANE_FIELD(Device, minimum_down_time),
    KELVANE_FIELD(Device, ramp_limits),
    KELVANE_FIELD(Device, reserve_limits),
    KELVANE_FIELD(Device, initial_on_status),
    KELVANE_FIELD(Device, initial_commitment),
    KELVANE_FIELD(Device, reactive_capability),
    KELVANE_FIELD(Device, periods),
    KELVANE_END_FIELDS,
};
// Lookup goes by name, so the order of the entries does not affect reads. What matters is that the
// table is complete: a member of the record without an entry cannot be seen from Python.
KELVANE_VIEW_SPEC(Device, "ScucDevice", device_fields)

PyGetSetDef shunt_fields[] = {
    KELVANE_FIELD(Shunt, id),       KELVANE_FIELD(Shunt, conductance_per_step), KELVANE_FIELD(Shunt, susceptance_per_step),
    KELVANE_FIELD(Shunt, step_min), KELVANE_FIELD(Shunt, step_max),             KELVANE_FIELD(Shunt, initial_step),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(Shunt, "ScucShunt", shunt_fields)

PyGetSetDef branch_switching_cost_fields[] = {
    KELVANE_FIELD(BranchSwitchingCost, id),
    KELVANE_FIELD(BranchSwitchingCost, connection_cost),
    KELVANE_FIELD(BranchSwitchingCost, disconnection_cost),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(BranchSwitchingCost, "ScucBranchSwitchingCost", branch_switching_cost_fields)

PyGetSetDef transformer_control_fields[] = {
    KELVANE_FIELD(TransformerControl, id),
    KELVANE_FIELD(TransformerControl, tap_ratio_min),
    KELVANE_FIELD(TransformerControl, tap_ratio_max),
    KELVANE_FIELD(TransformerControl, phase_shift_min),
    KELVANE_FIELD(TransformerControl, phase_shift_max),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(TransformerControl, "ScucTransformerControl", transformer_control_fields)

PyGetSetDef active_reserve_zone_fields[] = {
    KELVANE_FIELD(ActiveReserveZone, id),
    KELVANE_FIELD(ActiveReserveZone, buses),
    KELVANE_FIELD(ActiveReserveZone, regulation_up_requirement_fraction),
    KELVANE_FIELD(ActiveReserveZone, regulation_down_requirement_fraction),
    KELVANE_FIELD(ActiveReserveZone, synchronized_requirement_fraction),
    KELVANE_FIELD(ActiveReserveZone, nonsynchronized_requirement_fraction),
    KELVANE_FIELD(ActiveReserveZone, ramping_up_requirement),
    KELVANE_FIELD(ActiveReserveZone, ramping_down_requirement),
    KELVANE_FIELD(ActiveReserveZone, regulation_up_violation_cost),
    KELVANE_FIELD(ActiveReserveZone, regulation_down_violation_cost),
    KELVANE_FIELD(ActiveReserveZone, synchronized_violation_cost),
    KELVANE_FIELD(ActiveReserveZone, nonsynchronized_violation_cost),
    KELVANE_FIELD(ActiveReserveZone, ramping_up_violation_cost),
    KELVANE_FIELD(ActiveReserveZone, ramping_down_violation_cost),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(ActiveReserveZone, "ScucActiveReserveZone", active_reserve_zone_fields)

PyGetSetDef reactive_reserve_zone_fields[] = {
    KELVANE_FIELD(ReactiveReserveZone, id),
    KELVANE_FIELD(ReactiveReserveZone, buses),
    KELVANE_FIELD(ReactiveReserveZone, reactive_up_requirement),
    KELVANE_FIELD(ReactiveReserveZone, reactive_down_requirement),
    KELVANE_FIELD(ReactiveReserveZone, reactive_up_violation_cost),
    KELVANE_FIELD(ReactiveReserveZone, reactive_down_violation_cost),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(ReactiveReserveZone, "ScucReactiveReserveZone", reactive_reserve_zone_fields)

PyGetSetDef contingency_fields[] = {
    KELVANE_FIELD(Contingency, id),
    KELVANE_FIELD(Contingency, components),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(Contingency, "ScucContingency", contingency_fields)

PyGetSetDef violation_costs_fields[] = {
    KELVANE_FIELD(ViolationCosts, active_power_balance),
    KELVANE_FIELD(ViolationCosts, reactive_power_balance),
    KELVANE_FIELD(ViolationCosts, branch_thermal_limit),
    KELVANE_FIELD(ViolationCosts, energy_requirement),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(ViolationCosts, "ScucViolationCosts", violation_costs_fields)

PyGetSetDef inputs_fields[] = {
    KELVANE_FIELD(Inputs, interval_durations),
    KELVANE_FIELD(Inputs, devices),
    KELVANE_FIELD(Inputs, shunts),
    KELVANE_FIELD(Inputs, branch_switching_costs),
    KELVANE_FIELD(Inputs, transformer_controls),
    KELVANE_FIELD(Inputs, active_reserve_zones),
    KELVANE_FIELD(Inputs, reactive_reserve_zones),
    KELVANE_FIELD(Inputs, contingencies),
    KELVANE_FIELD(Inputs, violation_costs),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(Inputs, "ScucInputs", inputs_fields)

PyGetSetDef residuals_fields[] = {
    KELVANE_FIELD(Residuals, max_active_power_mismatch),
    KELVANE_FIELD(Residuals, max_reactive_power_mismatch),
    KELVANE_END_FIELDS,
};
// Neither this class nor its ClassId carries the scuc prefix of the others, so the Python name is
// kelvane._kelvane.Residuals.
KELVANE_VIEW_SPEC(Residuals, "Residuals", residuals_fields)

PyGetSetDef network_outputs_fields[] = {
    KELVANE_FIELD(NetworkOutputs, bus_vm),
    KELVANE_FIELD(NetworkOutputs, bus_va),
    KELVANE_FIELD(NetworkOutputs, shunt_step),
    KELVANE_FIELD(NetworkOutputs, ac_line_on_status),
    KELVANE_FIELD(NetworkOutputs, transformer_tm),
    KELVANE_FIELD(NetworkOutputs, transformer_ta),
    KELVANE_FIELD(NetworkOutputs, transformer_on_status),
    KELVANE_FIELD(NetworkOutputs, dc_line_pdc_fr),
    KELVANE_FIELD(NetworkOutputs, dc_line_qdc_fr),
    KELVANE_FIELD(NetworkOutputs, dc_line_qdc_to),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(NetworkOutputs, "ScucNetworkOutputs", network_outputs_fields)

PyGetSetDef device_outputs_fields[] = {
    KELVANE_FIELD(DeviceOutputs, on_status),
    KELVANE_FIELD(DeviceOutputs, startup_status),
    KELVANE_FIELD(DeviceOutputs, shutdown_status),
    KELVANE_FIELD(DeviceOutputs, p_on),
    KELVANE_FIELD(DeviceOutputs, q),
    KELVANE_FIELD(DeviceOutputs, p_reg_res_up),
    KELVANE_FIELD(DeviceOutputs, p_reg_res_down),
    KELVANE_FIELD(DeviceOutputs, p_syn_res),
    KELVANE_FIELD(DeviceOutputs, p_nsyn_res),
    KELVANE_FIELD(DeviceOutputs, p_ramp_res_up_online),
    KELVANE_FIELD(DeviceOutputs, p_ramp_res_up_offline),
    KELVANE_FIELD(DeviceOutputs, p_ramp_res_down_online),
    KELVANE_FIELD(DeviceOutputs, p_ramp_res_down_offline),
    KELVANE_FIELD(DeviceOutputs, q_res_up),
    KELVANE_FIELD(DeviceOutputs, q_res_down),
    KELVANE_END_FIELDS,
};
KELVANE_VIEW_SPEC(DeviceOutputs, "ScucDeviceOutputs", device_outputs_fields)

#undef KELVANE_FIELD
#undef KELVANE_END_FIELDS
#undef KELVANE_VIEW_SPEC

}  // namespace

// Hands out the static spec itself, not a copy. The reference is not const because PyType_FromSpec
// takes a pointer to a non-const spec.
PyType_Spec& scuc_class_spec(ClassId id) {
  switch (id) {
    case ClassId::scuc_startup_cost_adjustment: return StartupCostAdjustment_spec;
    case ClassId::scuc_startup_limit: return StartupLimit_spec;
    case ClassId::scuc_energy_requirement: return EnergyRequirement_spec;
    case ClassId::scuc_initial_commitment: return InitialCommitment_spec;
    case ClassId::scuc_ramp_limits: return RampLimits_spec;
    case ClassId::scuc_reserve_limits: return ReserveLimits_spec;
    case ClassId::scuc_reactive_capability: return ReactiveCapability_spec;
    case ClassId::scuc_energy_cost_block: return EnergyCostBlock_spec;
    case ClassId::scuc_reserve_costs: return ReserveCosts_spec;
    case ClassId::scuc_device_period: return DevicePeriod_spec;
    case ClassId::scuc_device: return Device_spec;
    case ClassId::scuc_shunt: return Shunt_spec;
    case ClassId::scuc_branch_switching_cost: return BranchSwitchingCost_spec;
    case ClassId::scuc_transformer_control: return TransformerControl_spec;
    case ClassId::scuc_active_reserve_zone: return ActiveReserveZone_spec;
    case ClassId::scuc_reactive_reserve_zone: return ReactiveReserveZone_spec;
    case ClassId::scuc_contingency: return Contingency_spec;
    case ClassId::scuc_violation_costs: return ViolationCosts_spec;
    case ClassId::scuc_inputs: return Inputs_spec;
    case ClassId::residuals: return Residuals_spec;
    case ClassId::scuc_network_outputs: return NetworkOutputs_spec;
    // Stands for scuc_device_outputs, the one id of this family without a case. An id of another
    // family would land here too, so the caller must pick the family first, and a new class needs
    // its own case above this line.
    default: return DeviceOutputs_spec;
  }
}

// Takes the record by value and moves it on, so a caller that passes a temporary or a moved record
// hands over its vectors without copying them. An lvalue argument costs one copy and leaves the
// caller's record unchanged.
ObjectRef new_scuc_inputs_object(scuc::Inputs inputs) {
  return new_instance<scuc::Inputs>(ClassId::scuc_inputs, std::move(inputs));
}
ObjectRef new_residuals_object(scuc::Residuals residuals) {
  return new_instance<scuc::Residuals>(ClassId::residuals, residuals);
}
ObjectRef new_scuc_network_outputs_object(scuc::NetworkOutputs outputs) {
  return new_instance<scuc::NetworkOutputs>(ClassId::scuc_network_outputs, std::move(outputs));
}
ObjectRef new_scuc_device_outputs_object(scuc::DeviceOutputs outputs) {
  return new_instance<scuc::DeviceOutputs>(ClassId::scuc_device_outputs, std::move(outputs));
}

}  // namespace kelvane::py
