// Shunt compensators, static var compensators and equivalent injections.
#include "tx/format/cgmes/read/shunts_svc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/machines.h"
#include "tx/format/cgmes/read/regulating_controls.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// Maps shunt compensators, static var compensators and equivalent injections from the CGMES object
// store to the case's shunt, compensator, load and generator records. The public functions walk
// the objects of a class and map them one at a time; equipment without a bus gives no record.
// Admittances in siemens are multiplied by the square of the bus base kV, and missing numbers fall
// back to other properties or to defaults. Regulation details come from the shared
// regulating-control functions. Doubtful data adds a finding to the context, whereas a failing
// read ends the whole call with an error.
constexpr std::uint64_t k_u32_max = std::numeric_limits<std::uint32_t>::max();

// A count from a stated number: rounded half away from zero, negative as 0, saturated.
std::uint64_t saturated_count(double value) {
  // Negative values are raised to 0 before rounding, so -3 gives 0, while 2.5 gives 3.
  const double rounded = std::round(std::max(value, 0.0));
  // The bound is 2^64, which a double holds exactly, unlike the largest 64-bit integer. Casting a
  // value at or above it would be undefined, so it is caught first.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

// Caps instead of wrapping: 5000000000 becomes 4294967295, where a plain cast would keep only the
// low 32 bits.
std::uint32_t saturated_u32(std::uint64_t value) { return static_cast<std::uint32_t>(std::min(value, k_u32_max)); }

// The first complete SvPowerFlow of the equipment's terminals, in terminal order.
std::optional<SvPowerFlow> observed_flow(const CgmesReaderContext& context, std::string_view equipment) {
  // The lookup has two levels: `sv_power_flows` is indexed by terminal and holds a slot in
  // `sv_power_flow_values`.
  const std::optional<std::size_t> position = context.store.position_of(equipment);
  if (!position) return std::nullopt;
  for (const std::uint32_t terminal : context.terminals.terminals_of(*position)) {
    // A terminal beyond the end of the table counts as having no flow, as does one whose slot is
    // `k_no_cgmes_position`; the search then goes on to the next terminal.
    if (terminal >= context.sv_power_flows.size()) continue;
    const std::uint32_t slot = context.sv_power_flows[terminal];
    if (slot != k_no_cgmes_position) return context.sv_power_flow_values[slot];
  }
  return std::nullopt;
}

// Every section has the same admittance, so one block with a step count describes the whole bank,
// and the record's `g` and `b` are that block times the sections in service.
CaseResult<std::optional<Shunt>> map_linear_shunt(const CgmesReaderContext& context, std::string_view shunt) {
  const CgmesObjectStore& store = context.store;
  const std::optional<std::uint64_t> bus = terminal_bus(context, shunt, 0);
  if (!bus) return std::optional<Shunt>{};
  const double kv = bus_base_kv(context, *bus);
  // A linear shunt that gives no section count at all is taken to have one section in service.
  KEL_ASSIGN_OR_RETURN(const std::uint64_t sections, shunt_section_count(store, context.findings, shunt, 1.0));
  const double in_service_sections = static_cast<double>(sections);
  KEL_ASSIGN_OR_RETURN(const std::optional<double> maximum,
                       read_number(store, shunt, "ShuntCompensator.maximumSections"));
  // With no stated maximum, the bank is as large as the sections in service, and has at least one
  // step.
  const double stated_maximum = maximum.value_or(std::max(in_service_sections, 1.0));
  // The maximum is raised to the sections in service when it is lower, so the block can hold what
  // is switched in: maximum 2 with 3 in service gives 3 steps.
  const std::uint64_t steps = saturated_count(std::max(stated_maximum, in_service_sections));
  KEL_ASSIGN_OR_RETURN(const std::optional<double> g_per_section,
                       read_number(store, shunt, "LinearShuntCompensator.gPerSection"));
  KEL_ASSIGN_OR_RETURN(const std::optional<double> b_per_section,
                       read_number(store, shunt, "LinearShuntCompensator.bPerSection"));
  // Siemens times kV squared gives megawatts or megavars at base voltage: 0.001 S at 110 kV is
  // 12.1 per section.
  const ShuntBlock block{saturated_u32(steps), g_per_section.value_or(0.0) * kv * kv,
                         b_per_section.value_or(0.0) * kv * kv};
  Shunt record;
  record.bus = *bus;
  record.g = in_service_sections * block.g;
  record.b = in_service_sections * block.b;
  record.section_count = saturated_u32(sections);
  KEL_ASSIGN_OR_RETURN(record.in_service, equipment_in_service(context, shunt));
  // A bank of two or more steps gets a control record even without a regulating control, so its
  // blocks are kept. A single-step bank without one gets no control.
  KEL_ASSIGN_OR_RETURN(record.control, switched_shunt_control(context, shunt, std::span(&block, 1), steps >= 2));
  record.uid = std::string(shunt);
  return std::optional<Shunt>{std::move(record)};
}

// An equivalent shunt: its admittance g, b (siemens), as one fixed block.
CaseResult<std::optional<Shunt>> map_equivalent_shunt(const CgmesReaderContext& context, std::string_view shunt) {
  const CgmesObjectStore& store = context.store;
  const std::optional<std::uint64_t> bus = terminal_bus(context, shunt, 0);
  if (!bus) return std::optional<Shunt>{};
  const double kv = bus_base_kv(context, *bus);
  KEL_ASSIGN_OR_RETURN(const std::optional<double> g, read_number(store, shunt, "EquivalentShunt.g"));
  KEL_ASSIGN_OR_RETURN(const std::optional<double> b, read_number(store, shunt, "EquivalentShunt.b"));
  Shunt record;
  record.bus = *bus;
  record.g = g.value_or(0.0) * kv * kv;
  record.b = b.value_or(0.0) * kv * kv;
  // No control or section count is set here, as the admittance is not switchable.
  KEL_ASSIGN_OR_RETURN(record.in_service, equipment_in_service(context, shunt));
  record.uid = std::string(shunt);
  return std::optional<Shunt>{std::move(record)};
}

// Sections may differ in admittance, so each valid point becomes its own one-step block. Points
// are collected, sorted by section number and checked for gaps; then the first blocks are summed
// up to the number of sections in service.
CaseResult<std::optional<Shunt>> map_nonlinear_shunt(const CgmesReaderContext& context, std::string_view shunt) {
  const CgmesObjectStore& store = context.store;
  const std::optional<std::uint64_t> bus = terminal_bus(context, shunt, 0);
  if (!bus) return std::optional<Shunt>{};
  const double kv = bus_base_kv(context, *bus);
  // With no count stated anywhere, a nonlinear shunt is taken to have no section in service,
  // unlike a linear one, which falls back to one.
  KEL_ASSIGN_OR_RETURN(const std::uint64_t sections, shunt_section_count(store, context.findings, shunt, 0.0));
  struct Point {
    std::uint64_t section;
    double g;
    double b;
  };
  std::vector<Point> points;
  for (const std::string_view point :
       referrers(store, "NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", shunt)) {
    KEL_ASSIGN_OR_RETURN(const std::optional<double> number,
                         read_number(store, point, "NonlinearShuntCompensatorPoint.sectionNumber"));
    // A point without a section number has no place in the switching order and is left out.
    if (!number) continue;
    const std::uint64_t section = saturated_count(*number);
    KEL_ASSIGN_OR_RETURN(const std::optional<double> g, read_number(store, point, "NonlinearShuntCompensatorPoint.g"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> b, read_number(store, point, "NonlinearShuntCompensatorPoint.b"));
    // Section 0 would be the state with nothing switched in, so it adds no block. The test comes
    // after `g` and `b` are read, so a failing read there still fails the mapping.
    if (section == 0) continue;
    points.push_back(Point{section, g.value_or(0.0) * kv * kv, b.value_or(0.0) * kv * kv});
  }
  // Blocks are switched in by position, so order matters. The stable sort keeps points with the
  // same section number in the order they were found.
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.section < b.section; });
  const std::uint64_t point_count = points.size();
  KEL_ASSIGN_OR_RETURN(const std::optional<double> maximum,
                       read_number(store, shunt, "ShuntCompensator.maximumSections"));
  // The expected count is the stated maximum, or the number of points if none is stated, raised to
  // the sections in service.
  const std::uint64_t expected =
      saturated_count(std::max(maximum.value_or(static_cast<double>(point_count)), static_cast<double>(sections)));
  // After sorting, the numbers must be exactly 1, 2, 3 and so on. Points 1, 2, 2 with a maximum of
  // 3 pass the count check but fail at the third, which should be 3. The result only decides
  // whether a finding is added; mapping goes on with the points there are.
  bool covered = point_count == expected;
  for (std::size_t i = 0; covered && i < points.size(); ++i) covered = points[i].section == i + 1;
  if (!covered) {
    context.findings.add(*context.findings.record_unmapped_code,
                         core::str_cat("NonlinearShuntCompensator ", shunt,
                                       ": section point numbers do not cover 1 through ", expected));
  }
  std::vector<ShuntBlock> blocks;
  blocks.reserve(points.size());
  for (const Point& point : points) blocks.push_back(ShuntBlock{1, point.g, point.b});
  Shunt record;
  record.bus = *bus;
  // Limits the sum to the blocks that exist, which keeps the index below in range. With 5 sections
  // in service and 3 points, all 3 are summed and the section count becomes 3.
  const std::uint64_t switched = std::min(point_count, sections);
  for (std::uint64_t i = 0; i < switched; ++i) {
    record.g += blocks[i].g;
    record.b += blocks[i].b;
  }
  record.section_count = saturated_u32(switched);
  KEL_ASSIGN_OR_RETURN(record.in_service, equipment_in_service(context, shunt));
  // The control record is always asked for, because it is what carries the separate blocks; `g`
  // and `b` hold only their sum.
  KEL_ASSIGN_OR_RETURN(record.control, switched_shunt_control(context, shunt, blocks, true));
  record.uid = std::string(shunt);
  return std::optional<Shunt>{std::move(record)};
}

// The regulation mode has to be settled before the target is used, since the same `targetValue` is
// a voltage in one mode and a reactive power in the other.
CaseResult<std::optional<StaticVarCompensator>> map_static_var_compensator(const CgmesReaderContext& context,
                                                                           std::string_view svc) {
  const CgmesObjectStore& store = context.store;
  const std::optional<std::uint64_t> bus = terminal_bus(context, svc, 0);
  if (!bus) {
    context.findings.add(*context.findings.record_unmapped_code,
                         core::str_cat("StaticVarCompensator ", object_name(store, svc),
                                       ": no terminal on a topological node; skipped"));
    return std::optional<StaticVarCompensator>{};
  }
  StaticVarCompensator record;
  record.bus = *bus;
  // The ratings are reactances in ohms; their inverses bound the susceptance.
  KEL_ASSIGN_OR_RETURN(const std::optional<double> inductive,
                       read_number(store, svc, "StaticVarCompensator.inductiveRating"));
  KEL_ASSIGN_OR_RETURN(const std::optional<double> capacitive,
                       read_number(store, svc, "StaticVarCompensator.capacitiveRating"));
  const double inductive_ohm = inductive.value_or(0.0);
  const double capacitive_ohm = capacitive.value_or(0.0);
  // Zero is tested first because its inverse would be infinite. The sign of the rating is kept:
  // -50 ohm gives -0.02 S and 100 ohm gives 0.01 S.
  record.b_min_siemens = inductive_ohm == 0.0 ? 0.0 : 1.0 / inductive_ohm;
  record.b_max_siemens = capacitive_ohm == 0.0 ? 0.0 : 1.0 / capacitive_ohm;
  if (inductive_ohm == 0.0 || capacitive_ohm == 0.0) {
    context.findings.add(*context.findings.record_unmapped_code,
                         core::str_cat("StaticVarCompensator ", object_name(store, svc),
                                       ": zero or missing inductive/capacitive rating has no finite susceptance; "
                                       "using 0 S for that bound"));
  }

  const std::optional<std::string_view> control = read_reference(store, svc, "RegulatingCondEq.RegulatingControl");
  std::optional<std::string_view> mode;
  // The mode of the regulating control takes precedence; the compensator's own `sVCControlMode` is
  // used only when there is no control or it states no mode.
  if (control) mode = read_reference(store, *control, "RegulatingControl.mode");
  if (!mode) mode = read_reference(store, svc, "StaticVarCompensator.sVCControlMode");
  // Case is ignored here. Any other mode, or none, is treated as voltage regulation.
  const bool reactive_power = mode && ascii_case_equal(cim_enumeration_value(*mode), "reactivePower");
  record.regulation_mode = reactive_power ? SvcRegulationMode::reactive_power : SvcRegulationMode::voltage;

  std::optional<double> target;
  if (control) {
    KEL_ASSIGN_OR_RETURN(target, read_number(store, *control, "RegulatingControl.targetValue"));
  }
  // In reactive power mode the control's target is taken as Mvar without the unit multiplier, and
  // the voltage setpoint comes from the compensator itself.
  if (reactive_power) {
    KEL_ASSIGN_OR_RETURN(const std::optional<double> voltage,
                         read_number(store, svc, "StaticVarCompensator.voltageSetPoint"));
    record.voltage_setpoint_kv = voltage.value_or(0.0);
    if (target) {
      record.reactive_power_setpoint_mvar = *target;
    } else {
      // Without a target, the compensator's stated `q` serves as the setpoint, or 0 if that is
      // missing too.
      KEL_ASSIGN_OR_RETURN(const std::optional<double> q, read_number(store, svc, "StaticVarCompensator.q"));
      record.reactive_power_setpoint_mvar = q.value_or(0.0);
    }
  } else if (target) {
    // `target` is only ever filled from a control, so `control` holds a value here. A target of
    // 0.4 with multiplier `M` gives 400 kV.
    record.voltage_setpoint_kv = *target * unit_multiplier_kv_factor(store, *control, context.findings);
  } else {
    // The compensator's own setpoint is used as stated, with no multiplier applied.
    KEL_ASSIGN_OR_RETURN(const std::optional<double> voltage,
                         read_number(store, svc, "StaticVarCompensator.voltageSetPoint"));
    record.voltage_setpoint_kv = voltage.value_or(0.0);
  }

  KEL_ASSIGN_OR_RETURN(const std::optional<bool> control_enabled,
                       read_boolean(store, svc, "RegulatingCondEq.controlEnabled"));
  // Without a control, the compensator's own flag decides alone, and it must be stated as true.
  if (!control) {
    record.regulating = control_enabled == true;
  } else {
    // With a control, the compensator's flag must still be true, but a control that states no
    // `enabled` counts as enabled.
    if (control_enabled == true) {
      KEL_ASSIGN_OR_RETURN(const std::optional<bool> enabled,
                           read_boolean(store, *control, "RegulatingControl.enabled"));
      record.regulating = enabled.value_or(true);
    }
    // The terminal is recorded whether or not the compensator is regulating.
    if (const std::optional<std::string_view> terminal = read_reference(store, *control, "RegulatingControl.Terminal")) {
      KEL_ASSIGN_OR_RETURN(record.regulating_terminal, terminal_reference(store, *terminal));
    }
  }

  const std::optional<SvPowerFlow> flow = observed_flow(context, svc);
  KEL_ASSIGN_OR_RETURN(const std::optional<double> p, read_number(store, svc, "StaticVarCompensator.p"));
  KEL_ASSIGN_OR_RETURN(const std::optional<double> q, read_number(store, svc, "StaticVarCompensator.q"));
  // `p` and `q` fall back separately: the stated value, then the observed flow, then 0. A
  // compensator stating only `q` can thus take its `p` from the flow.
  record.p = p ? *p : flow ? flow->p : 0.0;
  record.q = q ? *q : flow ? flow->q : 0.0;
  KEL_ASSIGN_OR_RETURN(record.in_service, equipment_in_service(context, svc));
  record.uid = std::string(svc);
  return std::optional<StaticVarCompensator>{std::move(record)};
}

}  // namespace

// Sources are tried in order: the assigned `sections`, the solved state, `normalSections`, then
// `fallback`. The choice is rounded and saturated last, so a stated 2.6 gives 3 and a negative
// count gives 0.
CaseResult<std::uint64_t> shunt_section_count(const CgmesObjectStore& store, CgmesFindings& findings,
                                              std::string_view shunt, double fallback) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> assigned, read_number(store, shunt, "ShuntCompensator.sections"));
  std::optional<double> solved;
  for (const std::string_view state : referrers(store, "SvShuntCompensatorSections.ShuntCompensator", shunt)) {
    KEL_ASSIGN_OR_RETURN(solved, read_number(store, state, "SvShuntCompensatorSections.sections"));
    // The first state object that gives a number is used; any after it are not read.
    if (solved) break;
  }
  double value = fallback;
  if (assigned) {
    value = *assigned;
    // Compares the raw numbers, not the rounded counts, so 2 against 2.1 is reported although both
    // round to 2. The finding does not change which value is used.
    if (solved && std::abs(*assigned - *solved) > std::numeric_limits<double>::epsilon()) {
      findings.add(k_read_cgmes_field_unmapped,
                   core::str_cat("`SvShuntCompensatorSections.sections` for `", shunt, "` is ",
                                 cgmes_number_text(*solved), " while the SSH `ShuntCompensator.sections` assignment is ",
                                 cgmes_number_text(*assigned),
                                 "; the shunt keeps the SSH assignment and the state variable count is not retained"));
    }
  } else if (solved) {
    value = *solved;
  } else {
    // The normal count is read only when there is neither an assigned nor a solved one, so it
    // takes no part in the mismatch finding.
    KEL_ASSIGN_OR_RETURN(const std::optional<double> normal,
                         read_number(store, shunt, "ShuntCompensator.normalSections"));
    if (normal) value = *normal;
  }
  return saturated_count(value);
}

// Results are grouped by class: linear, nonlinear, then equivalent shunts. One failing shunt fails
// the call, and those already mapped are dropped with it.
CaseResult<std::vector<Shunt>> map_shunt_compensators(const CgmesReaderContext& context) {
  const CgmesObjectStore& store = context.store;
  std::vector<Shunt> shunts;
  for (const std::size_t position : objects_of_class(store, "LinearShuntCompensator")) {
    KEL_ASSIGN_OR_RETURN(std::optional<Shunt> shunt, map_linear_shunt(context, store.objects()[position].identity));
    if (shunt) shunts.push_back(std::move(*shunt));
  }
  for (const std::size_t position : objects_of_class(store, "NonlinearShuntCompensator")) {
    KEL_ASSIGN_OR_RETURN(std::optional<Shunt> shunt, map_nonlinear_shunt(context, store.objects()[position].identity));
    if (shunt) shunts.push_back(std::move(*shunt));
  }
  for (const std::size_t position : objects_of_class(store, "EquivalentShunt")) {
    KEL_ASSIGN_OR_RETURN(std::optional<Shunt> shunt, map_equivalent_shunt(context, store.objects()[position].identity));
    if (shunt) shunts.push_back(std::move(*shunt));
  }
  return shunts;
}

CaseResult<std::vector<StaticVarCompensator>> map_static_var_compensators(const CgmesReaderContext& context) {
  const CgmesObjectStore& store = context.store;
  std::vector<StaticVarCompensator> compensators;
  for (const std::size_t position : objects_of_class(store, "StaticVarCompensator")) {
    KEL_ASSIGN_OR_RETURN(std::optional<StaticVarCompensator> compensator,
                         map_static_var_compensator(context, store.objects()[position].identity));
    // An empty result means the compensator had no bus; the finding for it was already added
    // during mapping.
    if (compensator) compensators.push_back(std::move(*compensator));
  }
  return compensators;
}

// Each injection with a bus becomes either a generator or a load, never both. Records are appended
// to the caller's vectors as they are made, so after an error the vectors still hold those added
// before it.
CaseResult<void> map_equivalent_injections(const CgmesReaderContext& context, std::vector<Load>& loads,
                                           std::vector<Generator>& generators) {
  const CgmesObjectStore& store = context.store;
  std::size_t mapped = 0;
  std::size_t incapable = 0;
  std::string_view first_incapable;
  for (const std::size_t position : objects_of_class(store, "EquivalentInjection")) {
    const std::string_view injection = store.objects()[position].identity;
    const std::optional<std::uint64_t> bus = terminal_bus(context, injection, 0);
    // Skipped injections are not counted in `mapped`, and no finding is added for them.
    if (!bus) continue;
    KEL_ASSIGN_OR_RETURN(const auto power, read_injection_pq(context, injection, "EquivalentInjection"));
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> status,
                         read_boolean(store, injection, "EquivalentInjection.regulationStatus"));
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> capable,
                         read_boolean(store, injection, "EquivalentInjection.regulationCapability"));
    // An injection the equipment states cannot regulate does not, whatever its status says.
    const bool regulating = status == true && capable != false;
    // The increment sits in the condition, so each such injection is counted, but only the first,
    // seen while the count is still 0, has its name stored.
    if (status == true && !regulating && incapable++ == 0) first_incapable = injection;
    KEL_ASSIGN_OR_RETURN(const bool in_service, equipment_in_service(context, injection));
    if (regulating) {
      // A voltage source at its bus: the target in kV, the reactive range stated (unbounded where
      // it is not, as the equipment then states no limit), the active range stated.
      Generator generator;
      generator.bus = *bus;
      generator.energy_source = EnergySource::other;
      // The generator takes its powers through `generation_from_injection`, whereas the load
      // branch uses `p` and `q` as read.
      generator.pg = generation_from_injection(power.first);
      generator.qg = generation_from_injection(power.second);
      KEL_ASSIGN_OR_RETURN(const std::optional<double> target_kv,
                           read_number(store, injection, "EquivalentInjection.regulationTarget"));
      // The target is taken as kV and needs no multiplier: 115.5 on a 110 kV base gives 1.05. A
      // missing, zero or negative target gives 1.0.
      generator.vg = target_kv && *target_kv > 0.0 ? *target_kv / bus_base_kv(context, *bus) : 1.0;
      KEL_ASSIGN_OR_RETURN(const std::optional<double> min_q, read_number(store, injection, "EquivalentInjection.minQ"));
      KEL_ASSIGN_OR_RETURN(const std::optional<double> max_q, read_number(store, injection, "EquivalentInjection.maxQ"));
      KEL_ASSIGN_OR_RETURN(const std::optional<double> min_p, read_number(store, injection, "EquivalentInjection.minP"));
      KEL_ASSIGN_OR_RETURN(const std::optional<double> max_p, read_number(store, injection, "EquivalentInjection.maxP"));
      generator.qmin = min_q.value_or(-std::numeric_limits<double>::infinity());
      generator.qmax = max_q.value_or(std::numeric_limits<double>::infinity());
      // Active limits default to 0 when not stated, unlike the reactive ones, which are left
      // unbounded.
      generator.pmin = min_p.value_or(0.0);
      generator.pmax = max_p.value_or(0.0);
      generator.mbase = 0.0;
      generator.in_service = in_service;
      // Only the regulation flag is set, with no regulating terminal or regulated bus, as the
      // injection holds the voltage at its own bus.
      generator.voltage_regulation_on = true;
      generator.uid = std::string(injection);
      generators.push_back(std::move(generator));
    } else {
      Load load;
      load.bus = *bus;
      load.p = power.first;
      load.q = power.second;
      load.in_service = in_service;
      load.uid = std::string(injection);
      loads.push_back(std::move(load));
    }
    ++mapped;
  }
  // Both findings are summed over the whole loop, giving at most one of each per call. Injections
  // counted here are also part of `mapped`, since they were read as loads.
  if (incapable > 0) {
    context.findings.add(k_read_cgmes_value_approximated,
                         core::str_cat(incapable, " EquivalentInjection(s) state `regulationStatus` true and "
                                                  "`regulationCapability` false (first `",
                                       first_incapable, "`); without the capability they do not regulate and were "
                                                        "read as loads of their p and q"));
  }
  if (mapped > 0) {
    context.findings.add(k_read_cgmes_value_approximated,
                         core::str_cat(mapped, " EquivalentInjection(s) at boundary nodes mapped to "
                                               "loads/generators (p/q at the tie point)"));
  }
  return {};
}

}  // namespace kelvane::tx
