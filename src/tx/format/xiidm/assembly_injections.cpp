// Injections of the IIDM reader: loads, generators, batteries, shunts and static VAR compensators.
#include "tx/format/xiidm/assembly_builder.h"

#include <limits>

namespace kelvane::tx::xiidm_assembly {

// Gathers the texts itself, then shares build_load_from with callers that already hold them.
CaseResult<void> Builder::build_load(const XiidmEquipment& equipment, const Resolved& terminal) {
  return build_load_from(equipment, terminal, gather_attributes(equipment.attributes, k_injection_attribute_names));
}

// `texts` must come from this equipment and follow k_injection_attribute_names, because the
// entries are picked by position.
CaseResult<void> Builder::build_load_from(const XiidmEquipment& equipment, const Resolved& terminal,
                                          const InjectionTexts& texts) {
  // Made where it stays, in the room taken for the loads (a refusal below gives up the whole read).
  Load& load = loads.emplace_back();
  // The load's part of the shared name list starts at this offset with p0, and q0 follows
  // directly. A change to that list's order has to be matched here.
  KEL_ASSIGN_OR_RETURN(const double p0, steady_state_from(equipment, "p0", texts[k_injection_load_offset]));
  KEL_ASSIGN_OR_RETURN(const double q0, steady_state_from(equipment, "q0", texts[k_injection_load_offset + 1]));
  load.p = p0;
  load.q = q0;
  if (equipment.children().load_model) {
    if (const auto* zip = std::get_if<XiidmZipModel>(&*equipment.children().load_model)) {
      // Compares magnitudes, so a negative coefficient such as -0.5 counts as nonzero too.
      const auto any_above = [](std::initializer_list<double> values) {
        return std::any_of(values.begin(), values.end(), [](double v) { return std::fabs(v) > k_epsilon; });
      };
      // The active and reactive parts are judged separately, so one load can record no finding,
      // one or both. These are reports only: the model is still built below from the same p0 and
      // q0.
      if (std::fabs(p0) <= k_epsilon && any_above({zip->c0p, zip->c1p, zip->c2p})) {
        record_finding(findings, k_read_xiidm_field_unmapped,
                       core::str_cat("XIIDM load ", quoted(equipment.id),
                                     " has zero p0 with nonzero active power ZIP coefficients; the balanced load "
                                     "stores zero active power components and fresh XIIDM output uses zero active "
                                     "coefficients"));
      }
      if (std::fabs(q0) <= k_epsilon && any_above({zip->c0q, zip->c1q, zip->c2q})) {
        record_finding(findings, k_read_xiidm_field_unmapped,
                       core::str_cat("XIIDM load ", quoted(equipment.id),
                                     " has zero q0 with nonzero reactive power ZIP coefficients; the balanced load "
                                     "stores zero reactive power components and fresh XIIDM output uses zero "
                                     "reactive coefficients"));
      }
    }
    load.voltage_model = xiidm_load_model(p0, q0, *equipment.children().load_model);
  }
  load.bus = terminal.bus;
  load.in_service = terminal.connected;
  load.uid = equipment.id;
  return {};
}

// The attributes a generator reads, in the order of its part of the injection names.
enum GeneratorAttribute : std::size_t {
  // These positions count from k_injection_generator_offset, not from the start of the injection
  // names; they index the local `texts` copy, where energySource is entry 0.
  energy_source_name,
  target_p_name,
  target_q_name,
  min_p_name,
  max_p_name,
  regulator_on_name,
  target_v_name,
  rated_s_name
};

CaseResult<void> Builder::build_generator(const XiidmEquipment& equipment, const Resolved& terminal) {
  return build_generator_from(equipment, terminal,
                              gather_attributes(equipment.attributes, k_injection_attribute_names));
}

// Fills the generator in an order that matters: the active target comes before the reactive
// limits, which are evaluated at it, and the regulated bus is found before targetV is made per
// unit.
CaseResult<void> Builder::build_generator_from(const XiidmEquipment& equipment, const Resolved& terminal,
                                               const InjectionTexts& all_texts) {
  // Made where it stays, in the room taken for the generators (a refusal below gives up the whole read).
  Generator& generator = generators.emplace_back();
  const Map& map = equipment.attributes;
  // Copied: resolving a regulating terminal below resolves other records' sides.
  std::array<std::optional<std::string_view>, 8> texts;
  // Takes just the generator's eight entries. The copy holds views, so no characters are
  // duplicated.
  std::copy_n(all_texts.begin() + k_injection_generator_offset, texts.size(), texts.begin());
  const std::optional<std::string_view> source_text = texts[energy_source_name];
  if (!source_text || source_text->empty()) return missing_text_attribute("energySource");
  const std::string_view source = *source_text;
  static constexpr std::pair<std::string_view, EnergySource> k_sources[] = {
      {"HYDRO", EnergySource::hydro}, {"NUCLEAR", EnergySource::nuclear}, {"WIND", EnergySource::wind},
      {"THERMAL", EnergySource::thermal}, {"SOLAR", EnergySource::solar}, {"OTHER", EnergySource::other}};
  const auto* source_entry = std::find_if(std::begin(k_sources), std::end(k_sources),
                                          [&](const auto& entry) { return entry.first == source; });
  // The match is exact and case-sensitive; a source outside the table is refused, not mapped to
  // OTHER.
  if (source_entry == std::end(k_sources)) {
    return xiidm_error(core::str_cat("unknown XIIDM generator energySource ", quoted(source)));
  }
  generator.energy_source = source_entry->second;
  KEL_ASSIGN_OR_RETURN(generator.pg, steady_state_from(equipment, "targetP", texts[target_p_name]));
  KEL_ASSIGN_OR_RETURN(generator.qg, number_from_or(map, "targetQ", texts[target_q_name], 0));
  KEL_ASSIGN_OR_RETURN(generator.pmin, required_number_from(map, "minP", texts[min_p_name]));
  KEL_ASSIGN_OR_RETURN(generator.pmax, required_number_from(map, "maxP", texts[max_p_name]));
  // A capability curve gives limits that depend on active power, so generator.pg must already hold
  // the target at this point.
  KEL_ASSIGN_OR_RETURN(const std::optional<ReactiveRange> range, reactive_range_of(equipment, "generator", generator.pg));
  if (range) {
    generator.qmin = range->minimum;
    generator.qmax = range->maximum;
  } else {
    // IIDM reads a machine without reactive limits as unbounded.
    generator.qmin = -std::numeric_limits<double>::infinity();
    generator.qmax = std::numeric_limits<double>::infinity();
    record_finding(findings, k_read_xiidm_value_defaulted,
                   core::str_cat("generator ", quoted(equipment.id), " has no reactive limits; both are unbounded"));
  }
  // A plain boolean text is taken at once; any other is refused by the reader that looks it up.
  const std::optional<std::string_view> regulator_on = texts[regulator_on_name];
  if (regulator_on && (*regulator_on == "true" || *regulator_on == "1")) {
    generator.voltage_regulation_on = true;
  } else if (regulator_on && (*regulator_on == "false" || *regulator_on == "0")) {
    generator.voltage_regulation_on = false;
  } else {
    KEL_ASSIGN_OR_RETURN(generator.voltage_regulation_on, required_bool_attribute(map, "voltageRegulatorOn"));
  }
  // The voltage that targetV will be divided by. It starts as the generator's own nominal voltage
  // and is replaced when a regulating terminal leads to a numbered bus.
  double base = nominal(terminal);
  if (equipment.children().regulating_terminal) {
    KEL_ASSIGN_OR_RETURN(generator.regulating_terminal, resolve_reference(*equipment.children().regulating_terminal));
    KEL_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> regulated, reference_bus(*equipment.children().regulating_terminal));
    // The target belongs to the regulated bus, so its base voltage is the one to divide by. A
    // generator at 20 kV that holds a 400 kV bus at 408 kV gets vg 1.02; its own base would give
    // 20.4. regulated_bus is set only when that bus differs from the generator's, so an empty
    // value also covers local regulation named explicitly.
    if (regulated) {
      if (*regulated != terminal.bus) generator.regulated_bus = regulated;
      if (*regulated >= 1 && *regulated <= calculated_buses->size()) base = (*calculated_buses)[*regulated - 1].base_kv;
    }
  }
  KEL_ASSIGN_OR_RETURN(const std::optional<double> target_v, number_from(map, "targetV", texts[target_v_name]));
  // Without a target the voltage is taken as exactly nominal.
  generator.vg = target_v ? *target_v / base : 1.0;
  KEL_ASSIGN_OR_RETURN(generator.mbase, number_from_or(map, "ratedS", texts[rated_s_name], 100.0));
  generator.bus = terminal.bus;
  generator.in_service = terminal.connected;
  generator.active_power_control = active_power_control(equipment);
  generator.uid = equipment.id;
  return {};
}

// Uses the text already found when it parses to a finite number. An absent, malformed or infinite
// one goes to steady_state, which looks the attribute up again and decides the outcome, so both
// routes keep one set of rules for bad input.
CaseResult<double> Builder::steady_state_from(const XiidmEquipment& equipment, std::string_view name,
                                              std::optional<std::string_view> text) {
  if (text) {
    if (const std::optional<double> value = parse_decimal(*text); value && std::isfinite(*value)) return *value;
  }
  return steady_state(equipment, name);
}

// Has three outcomes: an empty optional when the equipment has no reactive limits, an error when
// the limits are inconsistent or cannot be evaluated, and otherwise the range at active power `p`.
// Callers choose what an empty result means. `kind` serves only to begin the error messages.
CaseResult<std::optional<ReactiveRange>> Builder::reactive_range_of(const XiidmEquipment& equipment,
                                                                    std::string_view kind, double p) {
  if (!equipment.children().reactive_limits) return std::optional<ReactiveRange>{};
  const XiidmReactiveLimits& limits = *equipment.children().reactive_limits;
  if (!limits.curve) {
    // Fixed limits stand as they are, unless the maximum is below the minimum.
    if (limits.max_q < limits.min_q) {
      return xiidm_error(core::str_cat(kind, " ", quoted(equipment.id), " has minQ greater than maxQ"));
    }
    return std::optional<ReactiveRange>{ReactiveRange{limits.min_q, limits.max_q}};
  }
  // The builder's evaluated_curve is reused as working space, which keeps its storage between
  // curves. It must hold the curve alternative, or std::get throws. Each call overwrites the
  // points, so nothing may hold on to them afterwards, and two calls must not share a builder at
  // the same time.
  std::vector<ReactiveCapabilityCurvePoint>& points = std::get<ReactiveCapabilityCurve>(evaluated_curve).points;
  // Also shrinks after a longer curve, so no point of the previous equipment remains; the loop
  // then overwrites all the others.
  points.resize(limits.points.size());
  for (std::size_t at = 0; at < points.size(); ++at) {
    const XiidmCurvePoint& point = limits.points[at];
    points[at].active_power_mw = point.p;
    points[at].minimum_reactive_power_mvar = point.min_q;
    points[at].maximum_reactive_power_mvar = point.max_q;
  }
  // A curve's refusal follows the label, spelled here only when there is one.
  const auto evaluated = evaluate_reactive_limits("", evaluated_curve, p);
  // The evaluation gives either a message or a range. The message is appended directly after the
  // quoted id, as the empty label passed above leaves the naming to this place.
  if (const auto* message = std::get_if<std::string>(&evaluated)) {
    return xiidm_error(core::str_cat(kind, " ", quoted(equipment.id), *message));
  }
  return std::optional<ReactiveRange>{std::get<ReactiveRange>(evaluated)};
}

CaseResult<void> Builder::build_battery(const XiidmEquipment& equipment, const Resolved& terminal) {
  Storage unit;
  const Map& map = equipment.attributes;
  // IIDM states a battery's targets, like every injection's, in the generator sign (targetP 100
  // discharges); storage power is held in the load sign (positive charges).
  KEL_ASSIGN_OR_RETURN(const double target_p, steady_state(equipment, "targetP"));
  KEL_ASSIGN_OR_RETURN(const double target_q, steady_state(equipment, "targetQ"));
  // Subtracting from 0.0 instead of negating keeps a zero target at plain zero, where a unary
  // minus would give negative zero. A targetP of 100 becomes ps -100.
  unit.ps = 0.0 - target_p;
  unit.qs = 0.0 - target_q;
  KEL_ASSIGN_OR_RETURN(const double min_p, required_number_attribute(map, "minP"));
  KEL_ASSIGN_OR_RETURN(const double max_p, required_number_attribute(map, "maxP"));
  // The ratings are magnitudes that never go below zero. A minP of -50 gives a charge rating of
  // 50, while a minP of 20 gives 0 because such a unit cannot charge. In the same way, a negative
  // maxP gives a discharge rating of 0.
  unit.charge_rating = std::max(0.0, -min_p);
  unit.discharge_rating = max_p > 0.0 ? max_p : 0.0;
  // The curve is read at target_p in the generator sign, as the file states it, not at the negated
  // unit.ps.
  KEL_ASSIGN_OR_RETURN(const std::optional<ReactiveRange> range,
                       reactive_range_of(equipment, "battery", target_p));
  // The sign change also swaps the ends: delivering between -30 and 50 Mvar means drawing between
  // -50 and 30.
  if (range) {
    // The battery's limits bound the reactive power it delivers; the storage's bound what it draws.
    unit.qmin = 0.0 - range->maximum;
    unit.qmax = 0.0 - range->minimum;
  } else {
    unit.qmin = -std::numeric_limits<double>::infinity();
    unit.qmax = std::numeric_limits<double>::infinity();
  }
  unit.bus = terminal.bus;
  unit.in_service = terminal.connected;
  unit.active_power_control = active_power_control(equipment);
  unit.uid = equipment.id;
  // Added only once complete, so a refusal above leaves `storage` untouched.
  storage.push_back(std::move(unit));
  return {};
}

// Works out the admittance now in service and, separately, the blocks that describe all the
// sections. The blocks are kept only when a control is attached further down.
CaseResult<void> Builder::build_shunt(const XiidmEquipment& equipment, const Resolved& terminal) {
  const Map& map = equipment.attributes;
  const double v = nominal(terminal);
  // Siemens times kV squared gives MW or Mvar at nominal voltage: 0.0001 S at 400 kV is 16 Mvar.
  const double v2 = v * v;
  KEL_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> count, read_section_count(equipment));
  // An absent count is treated as no section in service for the arithmetic, while
  // shunt.section_count below still records that it was absent.
  const std::uint32_t s = count.value_or(0);
  double g_total = 0, b_total = 0;
  std::vector<ShuntBlock> blocks;
  if (const auto* linear = std::get_if<XiidmLinearSections>(&equipment.children().section_model)) {
    if (linear->maximum_section_count < s) {
      return xiidm_error(core::str_cat("shunt ", quoted(equipment.id), " sectionCount exceeds maximumSectionCount"));
    }
    g_total = linear->g_per_section * s;
    b_total = linear->b_per_section * s;
    // Equal sections fit in one block with as many steps as the maximum count, however many are
    // switched in.
    blocks.push_back(ShuntBlock{linear->maximum_section_count, linear->g_per_section * v2, linear->b_per_section * v2});
  } else {
    const auto* nonlinear = std::get_if<XiidmNonLinearSections>(&equipment.children().section_model);
    if (nonlinear == nullptr || nonlinear->sections.empty()) {
      return xiidm_error(core::str_cat("shunt ", quoted(equipment.id), " has no shunt model"));
    }
    if (nonlinear->sections.size() < s) {
      return xiidm_error(core::str_cat("shunt ", quoted(equipment.id), " sectionCount exceeds its nonlinear section count"));
    }
    // A section states the shunt's admittance with it and every section before it in service; a
    // block holds the step the section adds to the one before.
    if (s > 0) g_total = nonlinear->sections[s - 1].g, b_total = nonlinear->sections[s - 1].b;
    // Example: sections stated as 0.001 S and 0.003 S become steps of 0.001 and 0.002 before
    // scaling. With two in service the total is 0.003, the last section's own figure and not the
    // sum of both.
    double g_before = 0, b_before = 0;
    for (const XiidmSection& section : nonlinear->sections) {
      blocks.push_back(ShuntBlock{1, (section.g - g_before) * v2, (section.b - b_before) * v2});
      g_before = section.g, b_before = section.b;
    }
  }
  Shunt shunt;
  shunt.g = g_total * v2;
  shunt.b = b_total * v2;
  shunt.section_count = count;
  KEL_ASSIGN_OR_RETURN(const bool regulating, required_bool_attribute(map, "voltageRegulatorOn"));
  std::uint64_t steps = 0;
  for (const ShuntBlock& block : blocks) steps += block.steps;
  // Only a single section that is in service and not regulating stays a plain fixed shunt. With no
  // section in service the totals are zero, so the blocks are what preserves the size of the bank.
  if (steps >= 2 || s == 0 || regulating) {
    SwitchedShuntControl control;
    KEL_ASSIGN_OR_RETURN(const std::optional<double> target_v, optional_number_attribute(map, "targetV"));
    // The target and the deadband are both put on the shunt's nominal voltage. With 400 kV
    // nominal, a target of 400 and a deadband of 8 kV, the band is 0.99 to 1.01, half the deadband
    // on either side.
    const double center = target_v ? *target_v / v : 1.0;
    KEL_ASSIGN_OR_RETURN(const double deadband_kv, number_attribute_or(map, "targetDeadband", 0));
    const double deadband = deadband_kv / v;
    if (equipment.children().regulating_terminal) {
      KEL_ASSIGN_OR_RETURN(control.control_bus, reference_bus(*equipment.children().regulating_terminal));
      KEL_ASSIGN_OR_RETURN(control.regulating_terminal, resolve_reference(*equipment.children().regulating_terminal));
    }
    control.vhigh = center + deadband / 2;
    control.vlow = center - deadband / 2;
    control.rmpct = 100.0;
    control.blocks = std::move(blocks);
    // A shunt that does not regulate still carries its blocks and voltage band, but is locked at
    // its present sections.
    control.mode = regulating ? SwitchedShuntMode::discrete : SwitchedShuntMode::locked;
    shunt.control = std::move(control);
  }
  shunt.bus = terminal.bus;
  shunt.in_service = terminal.connected;
  shunt.uid = equipment.id;
  shunts.push_back(std::move(shunt));
  return {};
}

// The mode and the on/off state are read apart, because where the state is stated depends on the
// document's minor version.
CaseResult<void> Builder::build_svc(const XiidmEquipment& equipment, const Resolved& terminal) {
  const Map& map = equipment.attributes;
  StaticVarCompensator svc;
  const std::optional<std::string> mode = optional_text_attribute(map, "regulationMode");
  bool off = false;
  if (!mode) {
    record_finding(findings, k_read_xiidm_value_defaulted,
                   core::str_cat("static VAR compensator ", quoted(equipment.id),
                                 " has no regulationMode; it defaults to VOLTAGE with regulation disabled"));
    svc.regulation_mode = SvcRegulationMode::voltage;
  } else if (*mode == "VOLTAGE") {
    svc.regulation_mode = SvcRegulationMode::voltage;
  } else if (*mode == "REACTIVE_POWER") {
    svc.regulation_mode = SvcRegulationMode::reactive_power;
  } else if (*mode == "OFF" && doc.minor() < 14) {
    svc.regulation_mode = SvcRegulationMode::voltage;
    off = true;
  } else {
    return xiidm_error(core::str_cat("static VAR compensator ", quoted(equipment.id), " has unknown regulationMode ",
                                     quoted(*mode)));
  }
  KEL_ASSIGN_OR_RETURN(svc.b_min_siemens, required_number_attribute(map, "bMin"));
  KEL_ASSIGN_OR_RETURN(svc.b_max_siemens, required_number_attribute(map, "bMax"));
  // Absent set points become 0 here, so an absent one can no longer be told from a stated zero.
  KEL_ASSIGN_OR_RETURN(svc.voltage_setpoint_kv, number_attribute_or(map, "voltageSetpoint", 0));
  KEL_ASSIGN_OR_RETURN(svc.reactive_power_setpoint_mvar, number_attribute_or(map, "reactivePowerSetpoint", 0));
  // Before minor version 14 the mode itself settles it: VOLTAGE and REACTIVE_POWER regulate, OFF
  // or no mode does not. Later versions use the separate `regulating` attribute, where absence
  // means false even if a mode is given.
  if (doc.minor() < 14) {
    svc.regulating = mode.has_value() && !off;
  } else {
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> regulating, optional_bool_attribute(map, "regulating"));
    svc.regulating = regulating.value_or(false);
  }
  if (equipment.children().regulating_terminal) {
    KEL_ASSIGN_OR_RETURN(svc.regulating_terminal, resolve_reference(*equipment.children().regulating_terminal));
  }
  KEL_ASSIGN_OR_RETURN(svc.p, number_attribute_or(map, "p", 0));
  KEL_ASSIGN_OR_RETURN(svc.q, number_attribute_or(map, "q", 0));
  svc.bus = terminal.bus;
  svc.in_service = terminal.connected;
  svc.uid = equipment.id;
  // As with batteries and shunts, the record joins its list only after each read has succeeded.
  svcs.push_back(std::move(svc));
  return {};
}

}  // namespace kelvane::tx::xiidm_assembly
