// Synchronous machines and external network injections as generators, with the machines'
// capability curves and the reference-bus candidate.
#include "tx/format/cgmes/read/machines.h"

#include <cmath>
#include <string>
#include <variant>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/capability_curves.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/profile_set.h"
#include "tx/format/cgmes/read/regulating_controls.h"
#include "tx/format/mod/text_cells.h"
#include "tx/network/reactive_limits.h"

namespace kelvane::tx {
namespace {

// Builds the generator list in two passes over the object store, machines first and external
// injections second, and settles one reference bus from candidates gathered on the way. Each pass
// resolves the terminal bus before anything else, flips the sign of the stated power and then
// fills limits and service state. For a machine the order matters: `pg` must be set before its
// capability curve is evaluated, and the stated maxQ and minQ must be stored before the curve may
// replace them. An absent limit or rating becomes 0, while a failed read ends the whole mapping
// with its error.
struct UnitSource {
  std::string_view class_name;
  EnergySource source;
};

// Whole class names, compared exactly; a class missing here is still mapped, as
// `EnergySource::other`.
constexpr UnitSource k_unit_sources[] = {
    {"HydroGeneratingUnit", EnergySource::hydro}, {"NuclearGeneratingUnit", EnergySource::nuclear},
    {"WindGeneratingUnit", EnergySource::wind},   {"ThermalGeneratingUnit", EnergySource::thermal},
    {"SolarGeneratingUnit", EnergySource::solar}};

// An empty `unit_class` compares unequal to every entry, so a unit whose class is not known ends
// as `other`, just like a class the table lacks.
EnergySource energy_source_of(std::optional<std::string_view> unit_class) {
  for (const UnitSource& entry : k_unit_sources) {
    if (unit_class == entry.class_name) return entry.source;
  }
  return EnergySource::other;
}

// The unit's `GeneratingUnit.normalPF` as a distributed slack participation factor, when stated.
CaseResult<std::optional<ActivePowerControl>> participation(const CgmesObjectStore& store, std::string_view unit) {
  const std::optional<PropertyHit> hit = find_property(store, unit, "GeneratingUnit.normalPF");
  // An absent property and one holding a reference both mean that no participation is stated.
  // Neither is an error, and the reference is not marked consumed.
  if (!hit || hit->value->is_reference()) return std::optional<ActivePowerControl>{};
  // Marked before the text is parsed: consumed means that the reader looked at the value, not that
  // it was valid.
  mark_consumed(store, hit->object, hit->property);
  const std::string_view text = hit->value->text;
  const std::optional<double> factor = parse_number_cell(core::trim_white_space(text));
  if (!factor) {
    return cgmes_read_error(
        core::str_cat("GeneratingUnit ", object_name(store, unit), " has a nonnumeric normalPF `", text, "`"));
  }
  // The finiteness test is needed beside the sign test because NaN < 0.0 is false and would pass
  // alone. Zero is accepted: "0" gives `participate` true with a factor of 0, which differs from
  // the empty result for an absent property.
  if (!std::isfinite(*factor) || *factor < 0.0) {
    return cgmes_read_error(core::str_cat("GeneratingUnit ", object_name(store, unit), " has invalid normalPF `", text,
                                          "`; expected a finite nonnegative distributed slack participation factor"));
  }
  ActivePowerControl control;
  control.participate = true;
  control.participation_factor = *factor;
  return std::optional<ActivePowerControl>{control};
}

// The machine's initial capability curve, evaluated at its output into its reactive limits and
// kept as the machine's reactive limits.
CaseResult<void> apply_capability_curve(const CgmesReaderContext& context, std::string_view machine,
                                        Generator& generator, std::vector<EquipmentReactiveLimits>& limits) {
  const CgmesObjectStore& store = context.store;
  const std::optional<std::string_view> reference =
      read_reference(store, machine, "SynchronousMachine.InitialReactiveCapabilityCurve");
  // Without a curve the caller's qmin and qmax stay as stated and no entry is added to `limits`.
  if (!reference) return {};
  KEL_ASSIGN_OR_RETURN(std::optional<ReactiveCapabilityCurve> curve,
                       read_capability_curve(store, *reference, "ReactiveCapabilityCurve", context.findings));
  if (!curve) return {};
  // The curve is moved into the variant, which first serves the evaluation and is then moved into
  // `limits`; `curve` must not be read after this line.
  ReactiveLimits curve_limits{std::in_place_type<ReactiveCapabilityCurve>, std::move(*curve)};
  const std::string label = core::str_cat("SynchronousMachine ", object_name(store, machine));
  // The curve is evaluated at generation, not at the injection CIM states: a machine stated at -80
  // is evaluated at 80. The result holds either the range or the text of an error.
  const std::variant<ReactiveRange, std::string> range = evaluate_reactive_limits(label, curve_limits, generator.pg);
  if (const auto* message = std::get_if<std::string>(&range)) return cgmes_read_error(*message);
  // Replaces the limits taken from minQ and maxQ, so a curve wins over them whenever both are
  // stated.
  generator.qmin = std::get<ReactiveRange>(range).minimum;
  generator.qmax = std::get<ReactiveRange>(range).maximum;
  // The entry is tied to the machine by identity, because the generator itself has not yet been
  // appended to the mapping at this point.
  KEL_ASSIGN_OR_RETURN(core::ComponentId id, cgmes_component_id("generator", machine));
  limits.push_back(EquipmentReactiveLimits{std::move(id), std::move(curve_limits)});
  return {};
}

}  // namespace

// Negating 0.0 would give -0.0, so zero is handled apart; -0.0 also equals 0.0 and comes out as
// 0.0. An injection of -50 becomes a generation of 50, and one of 20 becomes -20.
double generation_from_injection(double injection) noexcept { return injection == 0.0 ? 0.0 : -injection; }

CaseResult<MachineMapping> map_generating_machines(const CgmesReaderContext& context) {
  const CgmesObjectStore& store = context.store;
  MachineMapping mapping;
  // Set together with `priority_bus`; both stay empty until a machine with a positive priority is
  // met.
  std::optional<double> best_priority;
  std::optional<std::uint64_t> priority_bus;
  double largest_rating = 0.0;
  std::optional<std::uint64_t> rating_bus;
  for (const std::size_t position : objects_of_class(store, "SynchronousMachine")) {
    const std::string_view machine = store.objects()[position].identity;
    const std::optional<std::uint64_t> bus = terminal_bus(context, machine, 0);
    if (!bus) {
      // The code is dereferenced, so a context passed here must have `record_unmapped_code` set.
      context.findings.add(*context.findings.record_unmapped_code,
                           core::str_cat("SynchronousMachine ", object_name(store, machine),
                                         ": no terminal on a topological node; skipped"));
      continue;
    }
    Generator generator;
    generator.bus = *bus;
    KEL_ASSIGN_OR_RETURN(const auto injection, read_injection_pq(context, machine, "RotatingMachine"));
    generator.pg = generation_from_injection(injection.first);
    generator.qg = generation_from_injection(injection.second);
    KEL_ASSIGN_OR_RETURN(const std::optional<double> max_q, read_number(store, machine, "SynchronousMachine.maxQ"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> min_q, read_number(store, machine, "SynchronousMachine.minQ"));
    generator.qmax = max_q.value_or(0.0);
    generator.qmin = min_q.value_or(0.0);
    // Must follow the assignments of `pg`, `qmax` and `qmin`: it reads the first and may overwrite
    // the other two.
    if (CaseResult<void> curve = apply_capability_curve(context, machine, generator, mapping.reactive_limits);
        !curve.ok()) {
      return std::move(curve).error();
    }
    KEL_ASSIGN_OR_RETURN(const std::optional<double> rating, read_number(store, machine, "RotatingMachine.ratedS"));
    generator.mbase = rating.value_or(0.0);
    KEL_ASSIGN_OR_RETURN(generator.in_service, equipment_in_service(context, machine));
    generator.uid = std::string(machine);
    // A machine without a unit reference keeps the generator's default energy source, active power
    // limits and participation.
    if (const std::optional<std::string_view> unit = read_reference(store, machine, "RotatingMachine.GeneratingUnit")) {
      generator.energy_source = energy_source_of(class_of(store, *unit));
      KEL_ASSIGN_OR_RETURN(const std::optional<double> min_p, read_number(store, *unit, "GeneratingUnit.minOperatingP"));
      KEL_ASSIGN_OR_RETURN(const std::optional<double> max_p, read_number(store, *unit, "GeneratingUnit.maxOperatingP"));
      generator.pmin = min_p.value_or(0.0);
      generator.pmax = max_p.value_or(0.0);
      KEL_ASSIGN_OR_RETURN(generator.active_power_control, participation(store, *unit));
    }
    if (CaseResult<void> regulation = apply_machine_regulating_control(context, machine, generator); !regulation.ok()) {
      return std::move(regulation).error();
    }
    KEL_ASSIGN_OR_RETURN(const std::optional<double> priority,
                         read_number(store, machine, "SynchronousMachine.referencePriority"));
    // Zero and negative priorities take no part. The strict comparison keeps the earlier machine
    // on a tie: priorities 2, 1, 1 choose the bus of the second machine.
    if (priority && *priority > 0.0 && (!best_priority || *priority < *best_priority)) {
      best_priority = priority;
      priority_bus = bus;
    }
    // The empty test admits the first mapped machine even when its rating is 0, so any mapped
    // machine yields a candidate. With ratings 0, 100, 100 the second machine wins, as an equal
    // rating does not replace it.
    if (!rating_bus || generator.mbase > largest_rating) {
      largest_rating = generator.mbase;
      rating_bus = bus;
    }
    mapping.generators.push_back(std::move(generator));
  }

  std::optional<std::uint64_t> injection_bus;
  for (const std::size_t position : objects_of_class(store, "ExternalNetworkInjection")) {
    const std::string_view injection = store.objects()[position].identity;
    const std::optional<std::uint64_t> bus = terminal_bus(context, injection, 0);
    if (!bus) continue;
    Generator generator;
    generator.bus = *bus;
    KEL_ASSIGN_OR_RETURN(const auto power, read_injection_pq(context, injection, "ExternalNetworkInjection"));
    generator.pg = generation_from_injection(power.first);
    generator.qg = generation_from_injection(power.second);
    context.findings.add(k_read_cgmes_value_approximated,
                         core::str_cat("ExternalNetworkInjection `", injection,
                                       "` is represented as a balanced generator; fresh CGMES output emits a "
                                       "SynchronousMachine because the generator table does not retain the "
                                       "external-network voltage characteristic fields"));
    // All four limits sit on the injection itself, whereas a machine takes its active power limits
    // from its generating unit.
    KEL_ASSIGN_OR_RETURN(const std::optional<double> max_p, read_number(store, injection, "ExternalNetworkInjection.maxP"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> min_p, read_number(store, injection, "ExternalNetworkInjection.minP"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> max_q, read_number(store, injection, "ExternalNetworkInjection.maxQ"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> min_q, read_number(store, injection, "ExternalNetworkInjection.minQ"));
    generator.pmax = max_p.value_or(0.0);
    generator.pmin = min_p.value_or(0.0);
    generator.qmax = max_q.value_or(0.0);
    generator.qmin = min_q.value_or(0.0);
    generator.mbase = 0.0;
    KEL_ASSIGN_OR_RETURN(generator.in_service, equipment_in_service(context, injection));
    generator.uid = std::string(injection);
    if (CaseResult<void> regulation = apply_machine_regulating_control(context, injection, generator);
        !regulation.ok()) {
      return std::move(regulation).error();
    }
    // Only the first injection with a bus counts; priorities and ratings are not compared among
    // injections.
    if (!injection_bus) injection_bus = bus;
    mapping.generators.push_back(std::move(generator));
  }

  // An injection outranks any machine rating: with a machine rated 500 without a priority and one
  // injection, the injection's bus is chosen. When nothing was mapped, `rating_bus` is empty and
  // so is the result.
  if (priority_bus) {
    mapping.reference_bus = priority_bus;
  } else if (injection_bus) {
    mapping.reference_bus = injection_bus;
  } else {
    mapping.reference_bus = rating_bus;
  }
  return mapping;
}

}  // namespace kelvane::tx
