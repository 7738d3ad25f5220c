// Loads, generators, storage, shunt compensators, static var compensators and the switches of the
// balanced network.
#include <algorithm>
#include <cmath>
#include <variant>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/context.h"
#include "tx/format/cgmes/write/regulating_controls.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/shunt_sections.h"
#include "tx/format/mod/writer_checks.h"

namespace kelvane::tx::cgmes_write {
namespace {

// Without a uid the list position tells apart records at one bus: the load at index 3 on bus 12
// gets "12-3". Reordering the list therefore changes such keys, and the mRIDs hashed from them.
std::string record_key(const std::optional<std::string>& uid, std::uint64_t bus, std::size_t index) {
  return uid ? *uid : core::str_cat(bus, "-", index);
}

// Expects the key that `record_key` built from the same uid. A uid that is not a UUID is then
// hashed through the key, so the mRID still depends on it and not on the list position.
std::string record_mrid(std::string_view kind, const std::optional<std::string>& uid, std::string_view key) {
  return uid && parses_as_cgmes_uuid(*uid) ? *uid : cgmes_object_uuid(kind, key);
}

// The marks are found by type, key and field together, so the key must be the one from
// `record_key`; with another key a field left out by the source would pass as stated.
bool omitted(const CgmesWriteContext& context, std::string_view type, std::string_view key, OmittedFieldKind field) {
  return context.omitted_marks.contains({type, key, field});
}

// Set points of the steady-state hypothesis that the source left unstated, by CIM property. They
// are written all the same, as the value the read gave them: a reader takes the set points,
// operating mode and control flag of an SSH record together (pypowsybl reads a machine without
// `RotatingMachine.q` at 0 MW with its voltage control off, and a load without one of its powers
// at 0), so that a record left incomplete would lose the values the source did state.
class UnstatedSetPoints {
 public:
  // Counts per property and keeps only the first key as an example, so a large case raises one
  // finding per property instead of one per record. The search is linear, as few properties are
  // ever noted.
  void note(std::string_view property, std::string_view key) {
    for (Tally& tally : tallies_) {
      if (tally.property == property) {
        ++tally.count;
        return;
      }
    }
    tallies_.push_back(Tally{property, std::string{key}, 1});
  }

  // Meant to be called once, after the loop over the records. If three loads lack q and the first
  // is `12-0`, the text starts "3 load(s) (first `12-0`) state no `EnergyConsumer.q`". Without
  // notes it adds nothing.
  void report(CgmesWriteContext& context, std::string_view kind) const {
    for (const Tally& tally : tallies_) {
      push_coded_note(context.findings, entry(EmitSlot::value_defaulted),
                      core::str_cat(tally.count, " ", kind, "(s) (first `", tally.first, "`) state no `",
                                    tally.property,
                                    "`: it is written as the value the read gave it, since the steady-state "
                                    "hypothesis states an equipment's set points together and a reader takes none "
                                    "of them from a record that leaves one out"));
    }
  }

 private:
  // The property is held as a view and so must outlive the tally, which the string literals passed
  // here do. The key is copied, because it belongs to one turn of the caller's loop.
  struct Tally {
    std::string_view property;
    std::string first;
    std::size_t count = 0;
  };
  std::vector<Tally> tallies_;
};

// One set point of an SSH record: one the source left unstated is written too, and noted, unless
// the read left it without a number.
void write_set_point(CgmesWriteContext& context, UnstatedSetPoints& unstated, std::string_view property, double value,
                     bool stated, std::string_view key) {
  // Only an unstated value is tested for NaN and left out. A stated one goes on to the document as
  // it is, where a required value that is not a number fails the write.
  if (!stated) {
    if (std::isnan(value)) return;
    unstated.note(property, key);
  }
  context.ssh.number(property, value);
}

std::string_view load_class(const CgmesWriteContext& context, std::string_view key) {
  const ComponentMetadata* metadata = find_metadata(context, "load", key);
  if (metadata != nullptr) {
    const auto found = metadata->properties.find("cgmes_class");
    if (found != metadata->properties.end()) {
      // Only these four classes are accepted from the metadata; other text falls through to
      // EnergyConsumer. The literal is returned rather than the stored string, so the view does
      // not depend on the metadata's lifetime.
      for (const std::string_view name : {"ConformLoad", "NonConformLoad", "StationSupply", "EnergyConsumer"}) {
        if (found->second == name) return name;
      }
    }
  }
  return "EnergyConsumer";
}

// The name a metadata record states, else the default.
std::string metadata_name(const ComponentMetadata* metadata, std::string fallback) {
  return metadata != nullptr && metadata->name ? std::string(*metadata->name) : std::move(fallback);
}

// The arrays hold the shares of constant power, constant current and constant impedance, in that
// order. The defaults describe a load that does not vary with voltage.
struct Coefficients {
  bool exponent_model = false;
  double p_exponent = 0;
  double q_exponent = 0;
  double p[3] = {1, 0, 0};
  double q[3] = {1, 0, 0};
};

// The load must have a voltage model, as it is dereferenced without a check. A model that is
// neither of the two kinds tested keeps the constant power defaults.
Coefficients load_coefficients(const Load& load, CgmesWriteContext& context) {
  Coefficients out;
  if (const auto* zip = std::get_if<ZipLoadModel>(&*load.voltage_model)) {
    // The model holds absolute powers while the characteristic wants shares of the total: parts of
    // 25, 15 and 10 in a load of 50 become 0.5, 0.3 and 0.2. Near zero the division is skipped and
    // the default 1, 0, 0 stays. Active and reactive power are tested apart, since one may be zero
    // without the other.
    if (std::fabs(load.p) > k_epsilon) {
      out.p[0] = zip->p_constant_power / load.p;
      out.p[1] = zip->p_constant_current / load.p;
      out.p[2] = zip->p_constant_impedance / load.p;
    }
    if (std::fabs(load.q) > k_epsilon) {
      out.q[0] = zip->q_constant_power / load.q;
      out.q[1] = zip->q_constant_current / load.q;
      out.q[2] = zip->q_constant_impedance / load.q;
    }
    if (zip->v_nom || zip->load_type || zip->scaling) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("load at bus ", load.bus,
                                    ": nominal voltage, source load type, and scaling metadata have no "
                                    "LoadResponseCharacteristic fields and were omitted"));
    }
  } else if (const auto* exponential = std::get_if<ExponentialLoadModel>(&*load.voltage_model)) {
    out.exponent_model = true;
    out.p_exponent = exponential->gamma_p;
    out.q_exponent = exponential->gamma_q;
    // With the exponents in use, the constant power shares are cleared as well, so all six
    // coefficients are written as 0.
    out.p[0] = out.q[0] = 0;
    if (exponential->v_nom) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("load at bus ", load.bus,
                                    ": nominal voltage has no LoadResponseCharacteristic field and was omitted"));
    }
  }
  return out;
}

// There is no default case, so a compiler can warn when an energy source is added without a class.
// The return after the switch serves a value outside the enumerators.
std::string_view generating_unit_class(EnergySource source) {
  switch (source) {
    case EnergySource::hydro: return "HydroGeneratingUnit";
    case EnergySource::nuclear: return "NuclearGeneratingUnit";
    case EnergySource::wind: return "WindGeneratingUnit";
    case EnergySource::thermal: return "ThermalGeneratingUnit";
    case EnergySource::solar: return "SolarGeneratingUnit";
    case EnergySource::other: return "GeneratingUnit";
  }
  return "GeneratingUnit";
}

// The terminal a control regulates: the referenced one, or the equipment's own without a reference;
// a reference that names no emitted terminal fails the write.
CaseResult<std::string> require_regulating_terminal(const CgmesWriteContext& context, std::string_view kind,
                                                    std::string_view label,
                                                    const std::optional<TerminalReference>& reference,
                                                    const std::string& own) {
  if (!reference) return own;
  if (auto resolved = resolve_regulating_terminal(context, *reference)) return std::move(*resolved);
  return emit_error(core::str_cat(kind, " `", label, "` references terminal ", reference->equipment.to_string(),
                                  " number ", static_cast<unsigned>(reference->terminal),
                                  ", which cannot be identified in CGMES output"));
}

// Serves only to decide whether the finding on capability and ramp columns is raised. A column
// added to `GeneratorCaps` has to be added here too, or it is dropped without a word.
bool any_caps(const GeneratorCaps& caps) {
  return caps.pc1 || caps.pc2 || caps.qc1min || caps.qc1max || caps.qc2min || caps.qc2max || caps.ramp_agc ||
         caps.ramp_10 || caps.ramp_30 || caps.ramp_q || caps.apf;
}

}  // namespace

// The one reactive limits record of an equipment, none, or the failure for a second record.
CaseResult<const EquipmentReactiveLimits*> find_equipment_reactive_limits(const CgmesWriteContext& context,
                                                                          const ComponentId& equipment) {
  const auto found = context.index.reactive_limits.find(equipment);
  // A null pointer inside a successful result means that the equipment has no record, so callers
  // test both the result and the pointer. The cast gives the null the pointer type the result
  // carries.
  if (found == context.index.reactive_limits.end()) return static_cast<const EquipmentReactiveLimits*>(nullptr);
  // The index keeps the first record together with a flag that is set when another one names the
  // same equipment. Picking either would be arbitrary, so the write fails.
  if (found->second.second) {
    return emit_error(core::str_cat("equipment `", equipment.to_string(), "` has more than one reactive limits record"));
  }
  return found->second.first;
}

// Returns the mRID of the curve for the equipment's record to refer to, or nothing when no curve
// was written, so that the caller leaves the reference out. The class and identity kinds come in
// through `kinds`, and nothing in the body is tied to one type of equipment.
std::optional<std::string> write_capability_curve(CgmesWriteContext& context, const CapabilityCurveKinds& kinds,
                                                  const ComponentId& component, std::string_view equipment_mrid,
                                                  const ComponentMetadata* metadata,
                                                  const ReactiveCapabilityCurve& curve) {
  const std::string subject = core::str_cat(kinds.class_name, " `", component.to_string(), "`");
  if (curve.points.empty()) {
    push_coded_note(context.findings, entry(EmitSlot::record_dropped),
                    core::str_cat(subject, " has an empty reactive capability curve and was not emitted"));
    return std::nullopt;
  }
  bool properties = !curve.properties.empty();
  // Properties on the curve and on its points are gathered into one flag, so a curve raises this
  // finding once however many points carry some.
  for (const ReactiveCapabilityCurvePoint& point : curve.points) properties = properties || !point.properties.empty();
  if (properties) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat(subject, ": reactive capability curve properties have no CGMES field"));
  }
  // Hashed from the equipment's mRID, so an equipment has one curve identity per curve kind, and
  // the points below are hashed from the curve's in turn.
  std::string mrid = cgmes_object_uuid(kinds.curve_kind, equipment_mrid);
  const std::string_view cim = cgmes_namespaces().cim;
  CimDocument& eq = context.eq;
  eq.open_named(kinds.class_name, mrid, metadata != nullptr && metadata->name ? *metadata->name : kinds.default_name);
  eq.resource_ref("Curve.curveStyle", cim,
                  curve.curve_style == CurveStyle::constant_y_value ? "CurveStyle.constantYValue"
                                                                     : "CurveStyle.straightLineYValues");
  eq.resource_ref("Curve.xUnit", cim, "UnitSymbol.W");
  eq.resource_ref("Curve.y1Unit", cim, "UnitSymbol.VAr");
  eq.resource_ref("Curve.y2Unit", cim, "UnitSymbol.VAr");
  eq.close(kinds.class_name);
  // Points go out in stored order and their position is part of their identity: the third point is
  // hashed from "{curve mRID}:2". Inserting a point renames those after it.
  for (std::size_t k = 0; k < curve.points.size(); ++k) {
    const ReactiveCapabilityCurvePoint& point = curve.points[k];
    eq.open("CurveData", cgmes_object_uuid(kinds.point_kind, core::str_cat(mrid, ":", k)));
    eq.local_ref("CurveData.Curve", mrid);
    eq.number("CurveData.xvalue", point.active_power_mw);
    eq.number("CurveData.y1value", point.minimum_reactive_power_mvar);
    eq.number("CurveData.y2value", point.maximum_reactive_power_mvar);
    eq.close("CurveData");
  }
  return mrid;
}

// Writes for each load the equipment record, its response characteristic if it has a voltage
// model, the terminal, the set points and the status. It cannot fail by itself; a load the source
// described only in part is written with what the read gave and counted in `unstated`.
void write_loads(CgmesWriteContext& context) {
  const BalancedNetworkTables& network = *context.network;
  UnstatedSetPoints unstated;
  for (std::size_t index = 0; index < network.loads.size(); ++index) {
    const Load& load = network.loads[index];
    const std::string key = record_key(load.uid, load.bus, index);
    const std::string mrid = record_mrid("load", load.uid, key);
    const std::string_view class_name = load_class(context, key);
    const ComponentMetadata* metadata = find_metadata(context, "load", key);
    // Computed for each load but used only with a voltage model. The reference and the object it
    // points to stand under the same condition, so neither is written without the other.
    const std::string response = cgmes_object_uuid("load_response", mrid);

    context.eq.open_named(class_name, mrid, metadata_name(metadata, core::str_cat("load", load.bus, "-", index)));
    context.eq.local_ref("Equipment.EquipmentContainer", equipment_container(context, k_load_type, key, load.bus));
    if (load.voltage_model) context.eq.local_ref("EnergyConsumer.LoadResponse", response);
    context.eq.close(class_name);
    if (load.voltage_model) {
      context.eq.open_named("LoadResponseCharacteristic", response, core::str_cat("load", load.bus, "-", index, "-response"));
      const Coefficients c = load_coefficients(load, context);
      context.eq.boolean("LoadResponseCharacteristic.exponentModel", c.exponent_model);
      context.eq.number("LoadResponseCharacteristic.pVoltageExponent", c.p_exponent);
      context.eq.number("LoadResponseCharacteristic.qVoltageExponent", c.q_exponent);
      context.eq.number("LoadResponseCharacteristic.pConstantPower", c.p[0]);
      context.eq.number("LoadResponseCharacteristic.pConstantCurrent", c.p[1]);
      context.eq.number("LoadResponseCharacteristic.pConstantImpedance", c.p[2]);
      context.eq.number("LoadResponseCharacteristic.qConstantPower", c.q[0]);
      context.eq.number("LoadResponseCharacteristic.qConstantCurrent", c.q[1]);
      context.eq.number("LoadResponseCharacteristic.qConstantImpedance", c.q[2]);
      context.eq.close("LoadResponseCharacteristic");
    }
    write_injection_terminal(context, mrid, k_load_type, key, load.bus, load.in_service);
    // Opened with the class and mRID of the equipment record above, since both documents describe
    // one object. A class chosen separately here could make the two disagree.
    context.ssh.open(class_name, mrid, true);
    write_set_point(context, unstated, "EnergyConsumer.p", load.p,
                    !omitted(context, "load", key, OmittedFieldKind::active_power), key);
    write_set_point(context, unstated, "EnergyConsumer.q", load.q,
                    !omitted(context, "load", key, OmittedFieldKind::reactive_power), key);
    context.ssh.boolean("Equipment.inService", load.in_service);
    context.ssh.close(class_name);
    write_sv_status(context, mrid, load.in_service);
  }
  // Reported after the loop, when the counts are complete.
  unstated.report(context, "load");
}

// Works through each generator in the order unit, reactive limits, machine, terminal, regulating
// control and status, because later records need the mRIDs of earlier ones. A failure returns at
// once and leaves the documents half written; that is harmless only because the caller of the
// writer gets no output from a failed write.
CaseResult<void> write_generators(CgmesWriteContext& context) {
  const BalancedNetworkTables& network = *context.network;
  // Built once before the loop, so that a generator regulating another bus costs one map lookup
  // instead of a search through the network.
  const BusMap<TerminalReference> remote_terminals = regulating_terminals_by_bus(network);
  UnstatedSetPoints unstated;
  for (std::size_t index = 0; index < network.generators.size(); ++index) {
    const Generator& generator = network.generators[index];
    const std::string key = record_key(generator.uid, generator.bus, index);
    const std::string mrid = record_mrid("generator", generator.uid, key);
    const ComponentMetadata* metadata = find_metadata(context, "generator", key);
    const Bus* bus = context.find_bus(generator.bus);
    const bool regulating = writes_regulating(generator, bus);
    // Planned before anything of this generator is written: the machine's record needs the
    // control's mRID and whether there is a control at all, while the control's own records follow
    // only when the regulated terminal is known.
    RegulatingControlPlan control = plan_regulating_control(
        context, RegulatingKind::generator, metadata, key, mrid, core::str_cat("gen", generator.bus, "-", index, "-avr"),
        "RegulatingControlModeKind.voltage", regulating);
    // A machine read from CGMES that had no control and does not regulate gets none.
    const bool control_written =
        !(control.from_cgmes && !control.retained_reference && !regulating && !generator.regulating_terminal);
    // The source's own generating unit when the machine names one the metadata holds.
    const ComponentMetadata* unit_record = nullptr;
    // The property holds the unit's identifier from the source, and the lookup turns it into a
    // metadata record. Without the property or a matching record the pointer stays null and a unit
    // is made up for the machine.
    if (metadata != nullptr) {
      const auto named = metadata->properties.find("RotatingMachine.GeneratingUnit");
      if (named != metadata->properties.end()) unit_record = find_cgmes_identified_component(context, named->second);
    }
    // A unit known to the metadata keeps its own identity. Otherwise it is hashed from "genunit"
    // and the machine's mRID, which gives every machine a unit of its own.
    const std::string unit = unit_record != nullptr
                                 ? cgmes_component_mrid(context.metadata_by_component, unit_record->component)
                                 : cgmes_object_uuid("genunit", mrid);
    // The class follows the generator's energy source even when the unit has a metadata record;
    // that record supplies the name, the identity and the extra properties.
    const std::string_view unit_class = generating_unit_class(generator.energy_source);
    const std::string container = equipment_container(context, k_generator_type, key, generator.bus);

    context.eq.open_named(unit_class, unit,
                          metadata_name(unit_record, core::str_cat("gen", generator.bus, "-", index, "-unit")));
    // Answers null both without a unit record and without the property, so it can also be called
    // outside the block below. The pointer leads into the metadata, so nothing is copied.
    const auto retained = [&](std::string_view property) -> const std::string* {
      if (unit_record == nullptr) return nullptr;
      const auto found = unit_record->properties.find(property);
      return found == unit_record->properties.end() ? nullptr : &found->second;
    };
    if (unit_record != nullptr) {
      if (const std::string* text = retained("IdentifiedObject.description")) {
        context.eq.text("IdentifiedObject.description", *text);
      }
      if (const std::string* text = retained("Equipment.aggregate")) context.eq.text("Equipment.aggregate", *text);
      // The container to use when the unit's own record leads to none: in detailed mode the one
      // found through the machine's terminal 1, otherwise the machine's container.
      std::string fallback =
          context.projection.detailed_mode
              ? cgmes_equipment_container_mrid(context, find_detailed_terminal(context, k_generator_type, key, 1),
                                               generator.bus)
              : container;
      // The reference is written only if a container comes back. A unit without a metadata record
      // does not get here and carries no container.
      if (auto held = resolve_equipment_container(context, unit_record->component.component_type(),
                                                  unit_record->component.local_id(), std::move(fallback))) {
        context.eq.local_ref("Equipment.EquipmentContainer", *held);
      }
      if (const std::string* source = retained("GeneratingUnit.genControlSource")) {
        context.eq.resource_ref("GeneratingUnit.genControlSource", cgmes_namespaces().cim, *source);
      }
      if (const std::string* initial = retained("GeneratingUnit.initialP")) {
        push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                        core::str_cat("GeneratingUnit `", unit, "` source initialP `", *initial,
                                      "` has no CGMES 3.0 property"));
      }
    }
    context.eq.number("GeneratingUnit.minOperatingP", generator.pmin);
    context.eq.number("GeneratingUnit.maxOperatingP", generator.pmax);
    // The retained nominal power is passed on as text, so its digits stay as the source wrote them
    // and no number is parsed or formatted on the way.
    if (const std::string* nominal = retained("GeneratingUnit.nominalP")) {
      context.eq.text("GeneratingUnit.nominalP", *nominal);
    }
    context.eq.close(unit_class);

    context.ssh.open(unit_class, unit, true);
    context.ssh.boolean("Equipment.inService", generator.in_service);
    if (const auto& apc = generator.active_power_control) {
      // The control is checked against the same pmin and pmax that were written as the unit's
      // operating range. An invalid one ends the whole write, not just this generator.
      if (auto valid = validate_active_power_control(key, *apc, generator.pmin, generator.pmax); !valid.ok()) {
        return valid;
      }
      // Only participation with a factor has a place: a factor of 0.4 is written as normalPF 0.4.
      // Participation without a factor, and no participation with or without one, leave normalPF
      // out and raise a finding instead.
      if (apc->participate && apc->participation_factor) {
        context.ssh.number("GeneratingUnit.normalPF", *apc->participation_factor);
      } else if (apc->participate) {
        push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                        core::str_cat("generator `", key,
                                      "`: participate=true without a participation factor cannot be represented by "
                                      "CGMES GeneratingUnit.normalPF"));
      } else {
        push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                        core::str_cat("generator `", key, "`: participate=false",
                                      apc->participation_factor ? " with a participation factor" : "",
                                      " cannot be represented by CGMES GeneratingUnit.normalPF"));
      }
      if (apc->droop_percent) {
        push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                        core::str_cat("generator `", key, "`: active power control droop has no CGMES property"));
      }
      if (apc->minimum_target_active_power_mw || apc->maximum_target_active_power_mw) {
        push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                        core::str_cat("generator `", key, "`: active power control target limits have no CGMES property"));
      }
    }
    context.ssh.close(unit_class);

    auto component = core::new_component_id("generator", key);
    // The key may be a uid from the source, so building a component id from it can be refused; the
    // reason is then passed on as an emission error.
    if (!component.ok()) return emit_error(core::display_error(component.error()));
    KEL_ASSIGN_OR_RETURN(const EquipmentReactiveLimits* limits,
                         find_equipment_reactive_limits(context, component.value()));
    // The generator row's limits stand unless a typed limits record replaces them below.
    double min_q = generator.qmin;
    double max_q = generator.qmax;
    std::optional<std::string> curve;
    if (limits != nullptr) {
      const std::string label = core::str_cat("generator `", component.value().to_string(), "`");
      // The limits are evaluated at the present active power, because a capability curve allows a
      // different range at each one. The result is either the range or a message saying why there
      // is none.
      auto evaluated = evaluate_reactive_limits(label, limits->limits, generator.pg);
      if (const auto* message = std::get_if<std::string>(&evaluated)) return emit_error(*message);
      const ReactiveRange range = std::get<ReactiveRange>(evaluated);
      min_q = range.minimum;
      max_q = range.maximum;
      // The tolerance is relative to the largest limit but never based on less than 1: with limits
      // of -300 and 300 it is 3e-7, with limits near zero 1e-9. NaN is kept out of the scale, and
      // a NaN limit in the row raises no finding, as its comparison is false.
      double scale = 1.0;
      for (const double value : {min_q, max_q, generator.qmin, generator.qmax}) {
        if (!std::isnan(value)) scale = std::max(scale, std::fabs(value));
      }
      const double tolerance = 1e-9 * scale;
      if (std::fabs(min_q - generator.qmin) > tolerance || std::fabs(max_q - generator.qmax) > tolerance) {
        push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                        core::str_cat(label, ": typed reactive limits evaluate to minQ=", decimal(min_q),
                                      " MVAr and maxQ=", decimal(max_q), " MVAr at p=", decimal(generator.pg),
                                      " MW, while the balanced generator row contains minQ=", decimal(generator.qmin),
                                      " MVAr and maxQ=", decimal(generator.qmax),
                                      " MVAr; fresh CGMES uses the typed limits"));
      }
      // Fixed limits need no object of their own, as minQ and maxQ carry them in full; only their
      // properties are lost. A curve is written here, before the machine's record, which then
      // refers to it.
      if (const auto* fixed = std::get_if<MinMaxReactiveLimits>(&limits->limits)) {
        if (!fixed->properties.empty()) {
          push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                          core::str_cat("equipment `", component.value().to_string(),
                                        "`: min/max reactive limits properties have no CGMES field"));
        }
      } else {
        curve = write_capability_curve(context, k_generator_curve, component.value(), mrid, metadata,
                                       std::get<ReactiveCapabilityCurve>(limits->limits));
      }
    }

    context.eq.open_named("SynchronousMachine", mrid, metadata_name(metadata, core::str_cat("gen", generator.bus, "-", index)));
    context.eq.resource_ref("SynchronousMachine.type", cgmes_namespaces().cim, "SynchronousMachineKind.generator");
    context.eq.number("SynchronousMachine.maxQ", max_q);
    context.eq.number("SynchronousMachine.minQ", min_q);
    // Zero, a negative value and NaN all fail this test, and the rated power is then left out
    // instead of being written as a meaningless number.
    if (generator.mbase > 0.0) context.eq.number("RotatingMachine.ratedS", generator.mbase);
    context.eq.local_ref("RotatingMachine.GeneratingUnit", unit);
    // Under the same condition as the control's own records further down, so the machine does not
    // name a control that this loop decided not to write.
    if (control_written) context.eq.local_ref("RegulatingCondEq.RegulatingControl", control.mrid);
    if (curve) context.eq.local_ref("SynchronousMachine.InitialReactiveCapabilityCurve", *curve);
    context.eq.local_ref("Equipment.EquipmentContainer", container);
    context.eq.close("SynchronousMachine");
    const std::string terminal =
        write_injection_terminal(context, mrid, k_generator_type, key, generator.bus, generator.in_service);

    // Starts from the explicit reference or, without one, from the machine's own terminal. An
    // explicit reference is final; a regulated bus is looked at only when there is none.
    KEL_ASSIGN_OR_RETURN(std::string regulated_terminal,
                         require_regulating_terminal(context, "generator", key, generator.regulating_terminal, terminal));
    // A generator regulating another bus names a terminal of an element there, and its target is that
    // bus's; without one, it holds its own terminal at a target right for it.
    const bool remote =
        !generator.regulating_terminal && generator.regulated_bus && *generator.regulated_bus != generator.bus;
    // Filled only when the regulated bus offers no terminal to name. Its presence then switches
    // the target, the base kV and the finding below to the generator's own bus.
    std::optional<LocalVoltageTarget> local;
    if (remote) {
      // Stays empty in two cases that are treated alike: no terminal is known at the regulated
      // bus, or the one known there cannot be identified in the output.
      std::optional<std::string> resolved;
      if (const auto found = remote_terminals.find(*generator.regulated_bus); found != remote_terminals.end()) {
        resolved = resolve_regulating_terminal(context, found->second);
      }
      if (resolved) {
        regulated_terminal = std::move(*resolved);
      } else {
        KEL_ASSIGN_OR_RETURN(const double own_kv, lookup_bus_base_kv(context, generator.bus));
        // The remote set point does not fit the machine's own terminal, so a target in kV is
        // worked out for it, either from the solved bus voltage or from the base kV and the set
        // point.
        local = local_voltage_target(generator, context.find_bus(generator.bus), own_kv);
      }
    }
    // Has to wait until here, since the control's record names the terminal it regulates and that
    // was settled only just now.
    if (control_written) write_planned_control_eq(context, control, regulated_terminal);

    context.ssh.open("SynchronousMachine", mrid, true);
    context.ssh.boolean("RegulatingCondEq.controlEnabled", control.control_enabled);
    // The network counts generation as positive, while CGMES counts power flowing from the
    // terminal into the equipment: 100 MW produced is written as -100. The reactive power below is
    // turned round in the same way.
    write_set_point(context, unstated, "RotatingMachine.p", -generator.pg,
                    !omitted(context, "generator", key, OmittedFieldKind::active_power), key);
    write_set_point(context, unstated, "RotatingMachine.q", -generator.qg,
                    !omitted(context, "generator", key, OmittedFieldKind::reactive_power), key);
    // Each generator at a reference bus gets priority 1 and the others 0, which marks them as no
    // angle reference.
    context.ssh.integer("SynchronousMachine.referencePriority", bus != nullptr && bus->kind == BusKind::ref ? 1 : 0);
    context.ssh.resource_ref("SynchronousMachine.operatingMode", cgmes_namespaces().cim,
                             "SynchronousMachineOperatingMode.generator");
    context.ssh.boolean("Equipment.inService", generator.in_service);
    context.ssh.close("SynchronousMachine");

    const std::uint64_t regulated_bus = local ? generator.bus : generator.regulated_bus.value_or(generator.bus);
    // The per-unit set point refers to the regulated bus, so its base kV is used: 1.02 at a 110 kV
    // bus gives a target of 112.2 kV. With a local target the machine's own bus is taken.
    KEL_ASSIGN_OR_RETURN(const double regulated_kv, lookup_bus_base_kv(context, regulated_bus));
    if (control_written) {
      const double target = local ? local->kv : generator.vg * regulated_kv;
      // An unstated target that the read left without a number stays unstated, as above.
      const bool stated = !omitted(context, "generator", key, OmittedFieldKind::voltage_setpoint);
      // Noted only when the plan writes the control objects and the target is a number; otherwise
      // the finding would speak of a value that is not in the output.
      if (!stated && std::isfinite(target) && control.writes_objects) {
        unstated.note("RegulatingControl.targetValue", key);
      }
      // A target that is stated but not finite is still passed on, so that it is not lost quietly;
      // only one both unstated and without a number becomes absent. No deadband is given, and the
      // control is not discrete.
      write_planned_control_ssh(context, control,
                                stated || std::isfinite(target) ? std::optional<double>{target} : std::nullopt,
                                std::nullopt, false);
    }
    write_sv_status(context, mrid, generator.in_service);

    // The regulated bus can be dereferenced here, because a local target exists only for a
    // generator that names another bus.
    if (local) {
      push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                      core::str_cat("generator `", key, "` regulates bus ", *generator.regulated_bus,
                                    ", where no element is written to name as its regulating terminal; it regulates "
                                    "its own terminal at ", decimal(local->kv), " kV, ",
                                    local->from_solution ? "its bus's voltage in the network's solution"
                                                         : "its own base kV times its set point"));
    }
    if (generator.cost) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("generator at bus ", generator.bus, ": cost curves have no CGMES slot"));
    }
    if (any_caps(generator.caps)) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("generator at bus ", generator.bus, ": capability/ramp columns have no CGMES slot"));
    }
  }
  // Reached only if no generator failed, so a failed write leaves these counts out.
  unstated.report(context, "generator");
  return {};
}

// Reduces the shunt's control blocks to a list of sections, picks how many are in service, and
// writes that one count to the equipment, hypothesis and state documents. A shunt without control
// goes the same way as a single section. `placed` and `open` are handed to the terminal, and
// `placed` also decides the container in detailed mode.
CaseResult<void> write_shunt_compensator(CgmesWriteContext& context, const Shunt& shunt, const std::string& label,
                                         const std::string& mrid, std::string fallback_name, const Terminal* placed,
                                         bool open) {
  const ComponentMetadata* metadata = find_metadata(context, "shunt", label);
  KEL_ASSIGN_OR_RETURN(const double kv, lookup_bus_base_kv(context, shunt.bus));
  // Conductance and susceptance are held as power at nominal voltage, so dividing by kV squared
  // gives siemens: 50 MVAr at 110 kV is 50 / 12100, about 0.00413 S.
  const double v2 = kv * kv;

  // The sections are worked out run by run (consecutive blocks of one admittance), never step by
  // step: a step count costs the write nothing. A shunt whose sections cannot be written (no steps,
  // more than a section count holds, or more non-linear sections than are written one by one) is
  // written as one section of its admittance.
  ShuntSections sections;
  if (shunt.control) sections = shunt_sections(shunt.control->blocks);
  // The finding is for blocks that are given up. A shunt with no control or an empty block list
  // loses nothing and becomes one section without it.
  if (shunt.control && !shunt.control->blocks.empty() && !shunt_sections_writable(sections)) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat("shunt `", label, "` has ", sections.total, " section(s) in ",
                                  shunt.control->blocks.size(), " block(s) (", sections.empty_blocks,
                                  " without steps): CGMES is written with at most ",
                                  k_max_nonlinear_shunt_sections, " non-linear sections and ", k_max_shunt_sections,
                                  " in all; written as one section of its present admittance"));
  }
  if (!shunt_sections_writable(sections)) {
    // From here on there is at least one run and one section, which the calls to `front` further
    // down rely on.
    sections = ShuntSections{};
    sections.runs.push_back(ShuntSectionRun{1, shunt.g, shunt.b});
    sections.total = 1;
  }
  const std::uint64_t n = sections.total;
  // Sections are switched in from the first onwards, so only running totals can be matched. With
  // two steps of 10 and one of 5, the totals are 10, 20 and 25, and a susceptance of 20 without
  // conductance gives count 2.
  const ClosestShuntSection closest = closest_shunt_section(sections, shunt.g, shunt.b);
  const std::uint64_t best = closest.count;
  const double best_distance = closest.distance;
  std::uint64_t count = best;
  // An explicit count goes before the one worked out. With three sections in all, an assigned 4
  // fails the write, while an assigned 3 where the admittance suggests 2 is written as 3 with a
  // finding.
  if (shunt.section_count) {
    const std::uint64_t assigned = *shunt.section_count;
    if (assigned > n) {
      return emit_error(core::str_cat("shunt `", label, "` assigned section count ", assigned,
                                      " exceeds its maximum section count ", n));
    }
    if (assigned != best) {
      push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                      core::str_cat("shunt `", label, "` assigned section count ", assigned,
                                    " does not match the section count ", best,
                                    " calculated from its conductance and susceptance; fresh CGMES uses the "
                                    "explicit assigned section count"));
    }
    count = assigned;
  } else if (best_distance > 1e-9 * (std::fabs(shunt.g) + std::fabs(shunt.b) + 1.0)) {
    // The 1.0 in the tolerance keeps it above zero for a shunt without admittance; at g = 0 and b
    // = 50 it is 5.1e-8. Rounding in the sums therefore raises no finding.
    push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                    core::str_cat("shunt at bus ", shunt.bus,
                                  ": its assigned conductance and susceptance do not equal a prefix of its control "
                                  "blocks; CGMES uses the closest section count ",
                                  best));
  }
  // One admittance per section is enough for the linear class, and it is read from the first run.
  // If the sections differ, the nonlinear class is used and every section gets a point of its own.
  const bool linear = sections.linear();
  const double g1 = sections.runs.front().g;
  const double b1 = sections.runs.front().b;
  const std::string_view class_name = linear ? "LinearShuntCompensator" : "NonlinearShuntCompensator";
  const bool controlled = shunt.control.has_value();
  // A locked control still counts as `controlled`, so its control object is written, but it is
  // planned as not regulating.
  const bool typed = controlled && shunt.control->mode != SwitchedShuntMode::locked;
  RegulatingControlPlan control =
      plan_regulating_control(context, RegulatingKind::shunt, metadata, label, mrid,
                              core::str_cat(fallback_name, "-control"),
                              "RegulatingControlModeKind.voltage", typed);
  // When the source did not state a conductance per section, the property is left out rather than
  // written as a number the source never gave. The same flag governs the points of a nonlinear
  // shunt.
  const bool keep_g = !omitted(context, "shunt", label, OmittedFieldKind::shunt_conductance_per_section);

  context.eq.open_named(class_name, mrid, metadata_name(metadata, std::move(fallback_name)));
  if (linear) {
    context.eq.number("LinearShuntCompensator.bPerSection", b1 / v2);
    if (keep_g) context.eq.number("LinearShuntCompensator.gPerSection", g1 / v2);
  }
  // The total has passed the check on writable sections or was set to 1, so it fits the signed
  // type.
  context.eq.integer("ShuntCompensator.maximumSections", static_cast<std::int64_t>(n));
  // The normal count is the present one, since the model holds no separate normal state.
  context.eq.integer("ShuntCompensator.normalSections", static_cast<std::int64_t>(count));
  context.eq.number("ShuntCompensator.nomU", kv);
  if (controlled) context.eq.local_ref("RegulatingCondEq.RegulatingControl", control.mrid);
  context.eq.local_ref("Equipment.EquipmentContainer",
                       placed != nullptr && context.projection.detailed_mode
                           ? cgmes_equipment_container_mrid(context, placed, shunt.bus)
                           : equipment_container(context, k_shunt_type, label, shunt.bus));
  context.eq.close(class_name);
  if (!linear) {
    // Counts from 1 and runs on across the runs: runs of two steps and one step give sections 1, 2
    // and 3. Each point states the admittance of its own section, not a running total. The number
    // of turns is bounded, because longer lists were already reduced to one section.
    std::uint64_t k = 0;
    for (const ShuntSectionRun& run : sections.runs) {
      for (std::uint64_t step = 0; step < run.steps; ++step) {
        ++k;
        context.eq.open("NonlinearShuntCompensatorPoint",
                        cgmes_object_uuid("shunt_section", core::str_cat(mrid, ":", k)));
        context.eq.local_ref("NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", mrid);
        context.eq.integer("NonlinearShuntCompensatorPoint.sectionNumber", static_cast<std::int64_t>(k));
        context.eq.number("NonlinearShuntCompensatorPoint.b", run.b / v2);
        if (keep_g) context.eq.number("NonlinearShuntCompensatorPoint.g", run.g / v2);
        context.eq.close("NonlinearShuntCompensatorPoint");
      }
    }
  }
  const std::string terminal =
      write_injection_terminal(context, mrid, k_shunt_type, label, shunt.bus, shunt.in_service, placed, open);
  context.ssh.open(class_name, mrid, true);
  // The same count as in the equipment record and the state variable; the three have to be changed
  // together.
  context.ssh.integer("ShuntCompensator.sections", static_cast<std::int64_t>(count));
  context.ssh.boolean("RegulatingCondEq.controlEnabled", control.control_enabled);
  context.ssh.boolean("Equipment.inService", shunt.in_service);
  context.ssh.close(class_name);
  // The control comes after the terminal, because without an explicit reference it regulates the
  // shunt's own terminal.
  if (controlled) {
    const SwitchedShuntControl& rule = *shunt.control;
    KEL_ASSIGN_OR_RETURN(const std::string regulated_terminal,
                         require_regulating_terminal(context, "shunt", label, rule.regulating_terminal, terminal));
    if (!rule.regulating_terminal && rule.control_bus && *rule.control_bus != shunt.bus) {
      push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                      core::str_cat("shunt at bus ", shunt.bus, ": remote regulated bus ", *rule.control_bus,
                                    " is written as local regulation because the balanced model does not identify "
                                    "a terminal on the regulated equipment"));
    }
    KEL_ASSIGN_OR_RETURN(const double regulated_kv, lookup_bus_base_kv(context, rule.control_bus.value_or(shunt.bus)));
    write_planned_control_eq(context, control, regulated_terminal);
    // The target is the middle of the voltage band and the deadband its full width: limits of 0.95
    // and 1.05 at 110 kV give 110 kV and 11 kV. The absolute value keeps the width from going
    // negative if the limits are swapped.
    write_planned_control_ssh(context, control, (rule.vhigh + rule.vlow) * regulated_kv * 0.5,
                              regulated_kv * std::fabs(rule.vhigh - rule.vlow),
                              rule.mode == SwitchedShuntMode::discrete);
  }
  write_sv_status(context, mrid, shunt.in_service);
  // The state of the sections is an object with its own identity, hashed from the shunt's mRID, so
  // there is one per shunt.
  context.sv.open("SvShuntCompensatorSections", cgmes_object_uuid("svshuntsections", mrid));
  context.sv.local_ref("SvShuntCompensatorSections.ShuntCompensator", mrid);
  context.sv.integer("SvShuntCompensatorSections.sections", static_cast<std::int64_t>(count));
  context.sv.close("SvShuntCompensatorSections");
  return {};
}

// Handles three lists in turn. The first failure ends the function, so a faulty storage control
// stops the write before any shunt is written.
CaseResult<void> write_storage_shunts_and_compensators(CgmesWriteContext& context) {
  const BalancedNetworkTables& network = *context.network;
  for (std::size_t index = 0; index < network.storage.size(); ++index) {
    const Storage& storage = network.storage[index];
    // This loop writes no object: it checks the control of the storage units that have one and
    // reports it as dropped.
    if (!storage.active_power_control) continue;
    const std::string label = record_key(storage.uid, storage.bus, index);
    // Charging counts as negative power, so a charge rating of 20 and a discharge rating of 30
    // allow targets from -20 to 30. The control is checked even though it is then dropped.
    if (auto valid = validate_active_power_control(label, *storage.active_power_control, -storage.charge_rating,
                                                   storage.discharge_rating);
        !valid.ok()) {
      return valid;
    }
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat("storage `", label, "`: active power control has no CGMES battery mapping"));
  }

  for (std::size_t index = 0; index < network.shunts.size(); ++index) {
    const Shunt& shunt = network.shunts[index];
    const std::string label = record_key(shunt.uid, shunt.bus, index);
    const std::string mrid = record_mrid("shunt", shunt.uid, label);
    KEL_TRY(write_shunt_compensator(context, shunt, label, mrid, core::str_cat("shunt", shunt.bus, "-", index)));
  }

  for (std::size_t index = 0; index < network.static_var_compensators.size(); ++index) {
    const StaticVarCompensator& svc = network.static_var_compensators[index];
    const std::string label = record_key(svc.uid, svc.bus, index);
    const std::string mrid = record_mrid("static_var_compensator", svc.uid, label);
    const ComponentMetadata* metadata = find_metadata(context, "static_var_compensator", label);
    // Decides the control's mode, the compensator's mode and which set point becomes the target,
    // so the three agree. Any mode other than reactive power is written as voltage.
    const bool reactive = svc.regulation_mode == SvcRegulationMode::reactive_power;
    const std::string name = core::str_cat("svc", svc.bus, "-", index);
    RegulatingControlPlan control = plan_regulating_control(
        context, RegulatingKind::static_var_compensator, metadata, label, mrid, name,
        reactive ? "RegulatingControlModeKind.reactivePower" : "RegulatingControlModeKind.voltage", svc.regulating);

    context.eq.open_named("StaticVarCompensator", mrid, metadata_name(metadata, name));
    context.eq.local_ref("Equipment.EquipmentContainer",
                          equipment_container(context, k_static_var_compensator_type, label, svc.bus));
    // Written for each compensator, whether it regulates or not; `svc.regulating` only goes into
    // the plan.
    context.eq.local_ref("RegulatingCondEq.RegulatingControl", control.mrid);
    // The ratings are reactances, the inverse of the susceptance limits: -0.01 S becomes -100 ohm.
    // A limit of zero has no inverse and is written as 0.
    context.eq.number("StaticVarCompensator.inductiveRating", svc.b_min_siemens == 0.0 ? 0.0 : 1.0 / svc.b_min_siemens);
    context.eq.number("StaticVarCompensator.capacitiveRating", svc.b_max_siemens == 0.0 ? 0.0 : 1.0 / svc.b_max_siemens);
    // A constant, not read from the record.
    context.eq.number("StaticVarCompensator.slope", 0.0);
    context.eq.resource_ref("StaticVarCompensator.sVCControlMode", cgmes_namespaces().cim,
                            reactive ? "SVCControlMode.reactivePower" : "SVCControlMode.voltage");
    // Already in kV, so it is not multiplied by a base kV as a generator's set point is.
    context.eq.number("StaticVarCompensator.voltageSetPoint", svc.voltage_setpoint_kv);
    context.eq.close("StaticVarCompensator");
    const std::string terminal =
        write_injection_terminal(context, mrid, k_static_var_compensator_type, label, svc.bus, svc.in_service);
    std::string regulated_terminal = terminal;
    if (svc.regulating_terminal) {
      if (auto resolved = resolve_regulating_terminal(context, *svc.regulating_terminal)) {
        regulated_terminal = std::move(*resolved);
      }
    }
    write_planned_control_eq(context, control, regulated_terminal);
    context.ssh.open("StaticVarCompensator", mrid, true);
    context.ssh.number("StaticVarCompensator.q", svc.q);
    context.ssh.boolean("RegulatingCondEq.controlEnabled", control.control_enabled);
    context.ssh.boolean("Equipment.inService", svc.in_service);
    context.ssh.close("StaticVarCompensator");
    // The target's unit follows the mode chosen above: MVAr for reactive power, kV for voltage.
    write_planned_control_ssh(context, control, reactive ? svc.reactive_power_setpoint_mvar : svc.voltage_setpoint_kv,
                              std::nullopt, false);
    if (context.detailed == nullptr) write_sv_power_flow(context, terminal, svc.p, svc.q);
    write_sv_status(context, mrid, svc.in_service);
  }
  return {};
}

// Does nothing when the detailed connectivity lists switches of its own. Otherwise each balanced
// switch becomes a breaker with two terminals, and its flows reach the output either through a
// detailed terminal record or directly.
void write_balanced_switches(CgmesWriteContext& context) {
  const BalancedNetworkTables& network = *context.network;
  if (context.detailed != nullptr && !context.detailed->switches.empty()) return;
  for (std::size_t index = 0; index < network.switches.size(); ++index) {
    const Switch& item = network.switches[index];
    // Built from both buses and the position, unlike the one-bus key of the injections: the first
    // switch between buses 4 and 7 gets "4-7-0".
    const std::string key = item.uid ? *item.uid : core::str_cat(item.from, "-", item.to, "-", index);
    const std::string mrid = record_mrid("switch", item.uid, key);
    context.eq.open_named("Breaker", mrid, core::str_cat("switch", item.from, "-", item.to, "-", index));
    context.eq.local_ref("Equipment.EquipmentContainer", equipment_container(context, k_switch_type, key, item.from));
    // The model has one switch state, which serves as the normal position here and as the present
    // one in the hypothesis below.
    context.eq.boolean("Switch.normalOpen", !item.closed);
    // The buses on either side have a topological node each, so the switch has to stay visible
    // between them and not be merged away.
    context.eq.boolean("Switch.retained", true);
    if (item.current_rating) context.eq.number("Switch.ratedCurrent", *item.current_rating);
    context.eq.close("Breaker");
    // Holds copies of the detailed terminal records, because missing flows are filled in below and
    // the network must stay unchanged. An empty entry means that the side has no record.
    std::optional<Terminal> sides[2];
    for (unsigned side = 1; side <= 2; ++side) {
      const Terminal* found = find_detailed_terminal(context, k_switch_type, key, side);
      if (found == nullptr) continue;
      Terminal& record = sides[side - 1].emplace(*found);
      // A flow stated by the record is kept; only a missing one is taken from the switch, from the
      // `pf` and `qf` end for side 1 and the `pt` and `qt` end for side 2.
      if (!record.active_power_mw) record.active_power_mw = side == 1 ? item.pf : item.pt;
      if (!record.reactive_power_mvar) record.reactive_power_mvar = side == 1 ? item.qf : item.qt;
    }
    const std::string one = write_cgmes_terminal(context, mrid, k_switch_type, key, 1, item.from, true,
                                                 sides[0] ? &*sides[0] : nullptr);
    const std::string two = write_cgmes_terminal(context, mrid, k_switch_type, key, 2, item.to, true,
                                                 sides[1] ? &*sides[1] : nullptr);
    // Only for a side without a detailed record. The other sides have already handed their flow to
    // the terminal writer inside the record.
    if (!sides[0]) write_sv_power_flow(context, one, item.pf, item.qf);
    if (!sides[1]) write_sv_power_flow(context, two, item.pt, item.qt);
    if (item.thermal_rating) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("switch `", key, "` thermal rating ", decimal(*item.thermal_rating),
                                    " MVA was not emitted: CGMES Switch carries rated current, not an apparent power "
                                    "limit"));
    }
    context.ssh.open("Breaker", mrid, true);
    context.ssh.boolean("Switch.open", !item.closed);
    context.ssh.close("Breaker");
  }
}

}  // namespace kelvane::tx::cgmes_write
