// Injections of the XIIDM writer: loads, generators, batteries, shunts, static VAR compensators,
// converter stations and boundary lines; tie lines, areas and HVDC lines.
#include "tx/format/xiidm/emit_elements.h"

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "tx/collect/number_text.h"
#include "tx/format/mod/shunt_sections.h"

namespace kelvane::tx::xiidm_emit {

// Turns a record's uid into an id and then asks the filter, which needs that id. A missing or
// invalid uid is counted as a dropped record under `kind`; a filter refusal is a choice, not a
// loss, and goes uncounted. Callers return at once on an empty result.
OptionalComponentId Emitter::selected(std::string_view type, std::string_view kind, const std::optional<std::string>& uid) {
  OptionalComponentId id = identity_of(type, uid);
  if (!id) {
    ++w_.records_dropped[std::string(kind)];
    return std::nullopt;
  }
  if (!filter_.accepts(*id)) return std::nullopt;
  return id;
}

// The load model is built as text before the start tag is ended, because `end_start_tag` must be
// told whether child elements follow. The filter is not asked here, since the caller has already
// selected the load.
void Emitter::write_load(const Load& load) {
  const OptionalComponentId id = identity_of("load", load.uid);
  if (!id) return;
  const ComponentMetadata* metadata = index_.metadata_of(*id);
  std::string tag = begin_identified_tag("      <iidm:load", id->local_id(), metadata, state_);
  tag += " loadType=\"UNDEFINED\"";
  put_unless_omitted(tag, *id, OmittedFieldKind::active_power, "p0", load.p, true);
  put_unless_omitted(tag, *id, OmittedFieldKind::reactive_power, "q0", load.q, true);
  append_connection(tag, *id, 1, false);
  std::string model;
  if (load.voltage_model) {
    if (const auto* zip = std::get_if<ZipLoadModel>(&*load.voltage_model)) {
      // Each part's coefficients are its components' shares of their sum, which IIDM requires to be
      // 1; a part whose components sum to nothing draws nothing at any voltage, whatever its split.
      const auto shares = [](double power, double current, double impedance) {
        // Components 6, 3 and 1 sum to 10 and give shares 0.6, 0.3 and 0.1.
        const double whole = power + current + impedance;
        // Guards the division. A sum of zero, infinity or NaN yields the split 1, 0, 0, which
        // still adds up to 1 and lets the element be written.
        if (whole == 0.0 || !std::isfinite(whole)) return std::array<double, 3>{1.0, 0.0, 0.0};
        return std::array<double, 3>{power / whole, current / whole, impedance / whole};
      };
      const auto p = shares(zip->p_constant_power, zip->p_constant_current, zip->p_constant_impedance);
      const auto q = shares(zip->q_constant_power, zip->q_constant_current, zip->q_constant_impedance);
      // Components that cancel at 1 pu draw power at another voltage, which no IIDM part of zero
      // power states.
      const auto cancelling = [](double power, double current, double impedance) {
        // Components 5, -5 and 0 count as cancelling; three zeros do not, since such a part loses
        // nothing by taking the default split.
        return power + current + impedance == 0.0 && (power != 0.0 || current != 0.0 || impedance != 0.0);
      };
      // The two parts are tested together, so a load whose active and reactive parts both cancel
      // is reported once. The model is written all the same, with the default split for the
      // cancelled part.
      if (cancelling(zip->p_constant_power, zip->p_constant_current, zip->p_constant_impedance) ||
          cancelling(zip->q_constant_power, zip->q_constant_current, zip->q_constant_impedance)) {
        w_.drop_field("voltage dependence of a ZIP load part whose components sum to zero", id->local_id());
      }
      model = "        <iidm:zipModel";
      static constexpr std::array<std::string_view, 3> k_p_names = {"c0p", "c1p", "c2p"};
      static constexpr std::array<std::string_view, 3> k_q_names = {"c0q", "c1q", "c2q"};
      for (std::size_t k = 0; k < 3; ++k) put_required_number(model, k_p_names[k], p[k], id->local_id(), state_);
      for (std::size_t k = 0; k < 3; ++k) put_required_number(model, k_q_names[k], q[k], id->local_id(), state_);
      model += "/>\n";
    } else if (const auto* exponential = std::get_if<ExponentialLoadModel>(&*load.voltage_model)) {
      model = "        <iidm:exponentialModel";
      put_required_number(model, "np", exponential->gamma_p, id->local_id(), state_);
      put_required_number(model, "nq", exponential->gamma_q, id->local_id(), state_);
      model += "/>\n";
    }
  }
  // On true the tag has been ended with ">" and the alias and property lines are out, so the model
  // follows them. On false the element is already complete, and appending anything would place it
  // outside the load.
  if (end_start_tag(tag, metadata, !model.empty())) {
    out_ += model;
    close(6, "load");
  }
  note_service(*id, load.in_service, 1);
}

// Limits recorded for the equipment in the index take precedence, and `qmin` and `qmax` are used
// just where there are none. The caller must have left its element open, because this writes child
// lines directly to `out_`.
void Emitter::reactive_limits(const ComponentId& id, double qmin, double qmax) {
  if (const ReactiveLimits* limits = index_.reactive_limits_of(id)) {
    write_reactive_limits(*limits, id);
    return;
  }
  std::string tag = begin_tag("        <iidm:minMaxReactiveLimits");
  put_required_number(tag, "minQ", qmin, id.local_id(), state_);
  put_required_number(tag, "maxQ", qmax, id.local_id(), state_);
  tag += "/>\n";
  out_ += tag;
}

// Handles the two forms the limits can take: one range, or a curve of points. Properties decide
// whether a range or a point is self-closing, so each start tag is held back until that is known.
void Emitter::write_reactive_limits(const ReactiveLimits& limits, const ComponentId& id) {
  if (const auto* range = std::get_if<MinMaxReactiveLimits>(&limits)) {
    std::string tag = begin_tag("        <iidm:minMaxReactiveLimits");
    put_required_number(tag, "minQ", range->minimum_reactive_power_mvar, id.local_id(), state_);
    put_required_number(tag, "maxQ", range->maximum_reactive_power_mvar, id.local_id(), state_);
    if (range->properties.empty()) {
      out_ += tag + "/>\n";
    } else {
      out_ += tag + ">\n";
      write_properties(range->properties, 10, state_);
      out_ += "        </iidm:minMaxReactiveLimits>\n";
    }
    return;
  }
  // `std::get` throws `std::bad_variant_access` if the variant holds another alternative, so a
  // third kind of limits would need a branch before this line.
  const auto& curve = std::get<ReactiveCapabilityCurve>(limits);
  out_ += "        <iidm:reactiveCapabilityCurve>\n";
  write_properties(curve.properties, 10, state_);
  // Points are written in stored order without sorting. A curve with no points still gets its
  // start and end tags.
  for (const ReactiveCapabilityCurvePoint& point : curve.points) {
    std::string tag = begin_tag("          <iidm:point");
    put_required_number(tag, "p", point.active_power_mw, id.local_id(), state_);
    put_required_number(tag, "minQ", point.minimum_reactive_power_mvar, id.local_id(), state_);
    put_required_number(tag, "maxQ", point.maximum_reactive_power_mvar, id.local_id(), state_);
    if (point.properties.empty()) {
      out_ += tag + "/>\n";
    } else {
      out_ += tag + ">\n";
      write_properties(point.properties, 12, state_);
      out_ += "          </iidm:point>\n";
    }
  }
  out_ += "        </iidm:reactiveCapabilityCurve>\n";
}

// Finds an element terminal that can stand for a remotely regulated bus. Being in the map is not
// enough: the equipment must also pass the filter, have a terminal 1 in the index, and not be the
// load or generator of a boundary line. Otherwise the generator would name something the document
// may lack.
std::optional<TerminalReference> Emitter::regulating_terminal_at(std::uint64_t bus) {
  // The map is built from the whole network on first use and kept for the emitter's life. The
  // optional separates "not built yet" from "built and empty", so a network without candidates is
  // not scanned again for each generator.
  if (!regulating_terminals_) regulating_terminals_ = regulating_terminals_by_bus(index_.network());
  const auto found = regulating_terminals_->find(bus);
  if (found == regulating_terminals_->end()) return std::nullopt;
  const ComponentId& equipment = found->second.equipment;
  if (!filter_.accepts(equipment) || index_.terminal_of(equipment, 1) == nullptr ||
      index_.boundary_line_load(equipment) || index_.boundary_line_generator(equipment)) {
    return std::nullopt;
  }
  return found->second;
}

// Works in three stages: settle which terminal and voltage target to state, write the tag and its
// children, then record what was substituted or dropped. The target and the regulating terminal
// must agree, since a target in kV makes sense only at the bus whose base voltage scaled it.
void Emitter::write_generator(const Generator& generator, const VoltageLevel& level) {
  const OptionalComponentId id = identity_of("generator", generator.uid);
  if (!id) return;
  const ComponentMetadata* metadata = index_.metadata_of(*id);
  // A generator regulating another bus names a terminal there, and its target is that bus's; where
  // no element there is written, it holds its own terminal at a target right for it. A regulating
  // terminal the document cannot name (a switch's, a junction's) counts as none: the target it was
  // given is the regulated bus's, which the generator's own terminal cannot hold.
  const bool unnamed = generator.regulating_terminal && !reference_held(*generator.regulating_terminal);
  // `remote` means the regulated bus differs from the generator's own and no usable terminal was
  // given for it. A generator whose stated terminal is held by the document is therefore not
  // remote here, even when it regulates another bus.
  const bool remote = (!generator.regulating_terminal || unnamed) && generator.regulated_bus &&
                      *generator.regulated_bus != generator.bus;
  const std::optional<TerminalReference> remote_terminal =
      remote ? regulating_terminal_at(*generator.regulated_bus) : std::nullopt;
  // Starting value: the per-unit set point times the level's nominal voltage, so 1.02 in a 20 kV
  // level gives 20.4 kV. It stands when there is no regulated bus, or when the index does not know
  // that bus.
  double target = generator.vg * level.nominal_kv;
  std::optional<LocalVoltageTarget> local;
  // With a terminal to name, the set point is scaled by the regulated bus: 1.02 at a 400 kV bus
  // gives 408 kV. Without one, `local_voltage_target` supplies a value for the generator's own
  // terminal, because 408 kV there would be far off for a 20 kV machine.
  if (generator.regulated_bus && (!remote || remote_terminal)) {
    if (const Bus* regulated = index_.bus(*generator.regulated_bus)) target = generator.vg * regulated->base_kv;
  } else if (remote) {
    local = local_voltage_target(generator, index_.bus(generator.bus), level.nominal_kv);
    target = local->kv;
  }
  std::string tag = begin_identified_tag("      <iidm:generator", id->local_id(), metadata, state_);
  tag += core::str_cat(" energySource=\"", energy_source_text(generator.energy_source), "\"");
  put_required_number(tag, "minP", generator.pmin, id->local_id(), state_);
  put_required_number(tag, "maxP", generator.pmax, id->local_id(), state_);
  tag += core::str_cat(" voltageRegulatorOn=\"", writes_regulating(generator, index_.bus(generator.bus)), "\"");
  // IIDM refuses a rated power that is not positive; such a generator states none.
  if (generator.mbase > 0 || std::isnan(generator.mbase) || index_.is_field_omitted(*id, OmittedFieldKind::rated_apparent_power)) {
    put_unless_omitted(tag, *id, OmittedFieldKind::rated_apparent_power, "ratedS", generator.mbase, false);
  } else {
    w_.drop_field("rated power `ratedS` of 0 or less of generators", id->local_id());
  }
  put_unless_omitted(tag, *id, OmittedFieldKind::active_power, "targetP", generator.pg, true);
  put_unless_omitted(tag, *id, OmittedFieldKind::reactive_power, "targetQ", generator.qg, false);
  put_unless_omitted(tag, *id, OmittedFieldKind::voltage_setpoint, "targetV", target, false);
  append_connection(tag, *id, 1, false);
  // `true` keeps the element open whatever the metadata holds, since reactive limits are written
  // below in every case. That is why the result is ignored and `close` is unconditional.
  end_start_tag(tag, metadata, true);
  // A stated terminal is used unless it is unnamed and the generator is remote. An unnamed
  // terminal on a generator that is not remote still goes to `regulating_reference`, which falls
  // back to terminal 1. If it is unnamed and remote with no terminal found at the bus, no
  // regulatingTerminal is written and the target is the local one.
  if (generator.regulating_terminal && !(unnamed && remote)) {
    regulating_reference("regulatingTerminal", *generator.regulating_terminal, TerminalReference{*id, 1});
  } else if (remote_terminal) {
    terminal_reference("regulatingTerminal", *remote_terminal);
  }
  reactive_limits(*id, generator.qmin, generator.qmax);
  close(6, "generator");
  // Recorded when a stated terminal was replaced by another one at the same bus, so the regulated
  // bus is kept although the named element changes.
  if (unnamed && remote_terminal) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::value_substituted),
                   core::str_cat("generator `", id->local_id(), "` regulates bus ", *generator.regulated_bus, " through `",
                                 generator.regulating_terminal->equipment.local_id(), "` terminal ",
                                 static_cast<int>(generator.regulating_terminal->terminal),
                                 ", which the document does not hold; it names `", remote_terminal->equipment.local_id(),
                                 "` terminal ", static_cast<int>(remote_terminal->terminal),
                                 " at that bus as its regulating terminal"));
  }
  // `local` is set just when remote regulation had to be given up, so this note and the one above
  // exclude each other.
  if (local) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::value_substituted),
                   core::str_cat("generator `", id->local_id(), "` regulates bus ", *generator.regulated_bus,
                                 ", where no element is written to name as its regulating terminal; it regulates its "
                                 "own terminal at ", message_float(local->kv), " kV, ",
                                 local->from_solution ? "its bus's voltage in the network's solution"
                                                      : "its own base kV times its set point"));
  }
  if (generator.cost) w_.drop_field("dispatch cost of generators", id->local_id());
  note_service(*id, generator.in_service, 1);
}

// Storage powers change sign on the way out: a unit drawing 5 in the load sign gets targetP -5.
// Subtracting from 0.0 instead of negating keeps a zero from becoming negative zero.
void Emitter::write_battery(const Storage& unit) {
  const OptionalComponentId id = selected("storage", "storage", unit.uid);
  if (!id) return;
  const ComponentMetadata* metadata = index_.metadata_of(*id);
  std::string tag = begin_identified_tag("      <iidm:battery", id->local_id(), metadata, state_);
  // Back to the generator sign of IIDM targets (storage power is held in the load sign).
  put_unless_omitted(tag, *id, OmittedFieldKind::active_power, "targetP", 0.0 - unit.ps, true);
  put_unless_omitted(tag, *id, OmittedFieldKind::reactive_power, "targetQ", 0.0 - unit.qs, true);
  // Charging is the negative side, so ratings of 10 for charge and 8 for discharge give minP -10
  // and maxP 8. The test for 0.0 avoids a negative zero, as the subtraction does above.
  put_required_number(tag, "minP", unit.charge_rating == 0.0 ? 0.0 : -unit.charge_rating, id->local_id(), state_);
  put_required_number(tag, "maxP", unit.discharge_rating, id->local_id(), state_);
  append_connection(tag, *id, 1, false);
  end_start_tag(tag, metadata, true);
  // Negating a range also swaps its ends: reactive limits of -3 to 5 in the load sign become -5 to
  // 3. This applies to the fallback values; limits found in the index are written with the sign
  // they are stored in.
  reactive_limits(*id, 0.0 - unit.qmax, 0.0 - unit.qmin);
  close(6, "battery");
  // `nonzero` is true for NaN as well, so an energy value that is not a number is reported and not
  // passed over.
  if (nonzero(unit.energy) || nonzero(unit.energy_rating)) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat("storage `", id->local_id(), "` energy fields have no XIIDM battery field"));
  }
  note_service(*id, unit.in_service, 1);
}

// The tolerance mixes an absolute and a relative part: about 1e-9 near zero, and about 1e-6 for
// values around 1000. If either value is NaN the difference is NaN, the comparison is false, and
// the two are not close.
bool Emitter::close_to(double a, double b) {
  const double scale = std::isnan(a) ? std::fabs(b) : std::isnan(b) ? std::fabs(a) : std::max(std::fabs(a), std::fabs(b));
  return std::fabs(a - b) <= (scale + 1) * 1e-9;
}

// Finds how many sections, switched in block order, add up to the given admittance. Take blocks of
// 2 steps at b 10 and 3 steps at b 5, with b 30: the first block would need 3 steps and has 2, so
// it counts in full as 20, and the second needs (30 - 20) / 5 = 2, giving 4. No match returns
// nothing.
std::optional<std::uint32_t> Emitter::section_count_of(double g, double b, const std::vector<ShuntBlock>& blocks) {
  if (close_to(g, 0) && close_to(b, 0)) return 0u;
  double sum_g = 0, sum_b = 0;
  std::uint64_t count = 0;
  for (const ShuntBlock& block : blocks) {
    double x = 0;
    // Divides by the larger component, which gives the steadier quotient and cannot be zero in
    // this branch. A block with neither g nor b leaves `x` at 0.
    if (std::fabs(block.g) > std::fabs(block.b)) {
      x = (g - sum_g) / block.g;
    } else if (!(block.b == 0.0)) {
      x = (b - sum_b) / block.b;
    }
    const double n = std::round(x);
    // Rounding absorbs floating-point noise, and the checks then confirm that the whole number
    // really reproduces both g and b. A negative or NaN quotient fails the first test. Because `n`
    // is at most `block.steps`, the conversion to an integer below stays in range.
    if (n >= 0 && n <= block.steps && close_to(sum_g + block.g * n, g) && close_to(sum_b + block.b * n, b)) {
      const std::uint64_t total = count + static_cast<std::uint64_t>(n);
      if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      return static_cast<std::uint32_t>(total);
    }
    // The block is taken as fully in service before the next one is tried. The running count is 64
    // bits wide so that it can be compared with the 32-bit limit before it is narrowed.
    count += block.steps;
    if (count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    sum_g += block.g * block.steps;
    sum_b += block.b * block.steps;
  }
  if (close_to(sum_g, g) && close_to(sum_b, b)) return static_cast<std::uint32_t>(count);
  return std::nullopt;
}

// Writes the whole admittance as one section and also closes the shunt element, so callers return
// without closing it again. Dividing by the squared nominal voltage turns the value at that
// voltage into an admittance: b 90 at 300 kV gives 90 / 90000 = 0.001.
void Emitter::fixed_shunt_model(const ComponentId& id, double g, double b, double v2, bool g_omitted) {
  std::string model = "        <iidm:shuntLinearModel";
  if (!g_omitted) put_required_number(model, "gPerSection", g / v2, id.local_id(), state_);
  put_required_number(model, "bPerSection", b / v2, id.local_id(), state_);
  model += " maximumSectionCount=\"1\"/>\n";
  out_ += model;
  close(6, "shuntCompensator");
}

// A shunt takes one of two routes. Without control, or where its blocks cannot be expressed, it
// becomes a fixed shunt of its present admittance; otherwise its sections are written as a linear
// or non-linear model. Each route writes sectionCount and voltageRegulatorOn ahead of the
// connection attributes.
void Emitter::write_shunt(const Shunt& shunt, const VoltageLevel& level) {
  const OptionalComponentId id = selected("shunt", "shunt", shunt.uid);
  if (!id) return;
  const ComponentMetadata* metadata = index_.metadata_of(*id);
  const bool g_omitted = index_.is_field_omitted(*id, OmittedFieldKind::shunt_conductance_per_section);
  const double v = level.nominal_kv;
  const double v2 = v * v;
  std::string tag = begin_identified_tag("      <iidm:shuntCompensator", id->local_id(), metadata, state_);
  const std::string conn = connection(*id, 1, false);
  // Done before the branches below, so that the early returns for fixed shunts are counted too.
  note_service(*id, shunt.in_service, 1);
  if (!shunt.control) {
    // A recorded count is kept, so a count of 0 leaves the single section out of service. Without
    // one the section counts as in.
    tag += core::str_cat(" sectionCount=\"", shunt.section_count.value_or(1), "\"");
    tag += " voltageRegulatorOn=\"false\"" + conn;
    end_start_tag(tag, metadata, true);
    fixed_shunt_model(*id, shunt.g, shunt.b, v2, g_omitted);
    return;
  }
  const SwitchedShuntControl& control = *shunt.control;
  // Sections are written run by run (consecutive blocks of one admittance): one run is a linear
  // model whatever its step count. Sections that cannot be written (no steps, more than a section
  // count holds, more non-linear ones than are written one by one) leave a fixed shunt of the
  // present admittance.
  const ShuntSections sections = shunt_sections(control.blocks);
  if (!shunt_sections_writable(sections)) {
    tag += " sectionCount=\"1\" voltageRegulatorOn=\"false\"" + conn;
    end_start_tag(tag, metadata, true);
    fixed_shunt_model(*id, shunt.g, shunt.b, v2, g_omitted);
    record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat("shunt `", id->local_id(), "` has ", sections.total, " section(s) in ",
                                 control.blocks.size(), " block(s) (", sections.empty_blocks,
                                 " without steps): an IIDM shunt is written with at most ",
                                 k_max_nonlinear_shunt_sections, " non-linear sections and ", k_max_shunt_sections,
                                 " in all; it was emitted as a fixed shunt of its present admittance"));
    return;
  }
  // The calculated count checks that the present admittance can be reached with these blocks. If
  // it cannot, no section count would describe the shunt's state, so the fixed form keeps the
  // admittance and gives up the control.
  const std::optional<std::uint32_t> calculated = section_count_of(shunt.g, shunt.b, control.blocks);
  if (!calculated) {
    tag += " sectionCount=\"1\" voltageRegulatorOn=\"false\"" + conn;
    end_start_tag(tag, metadata, true);
    fixed_shunt_model(*id, shunt.g, shunt.b, v2, g_omitted);
    record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat("shunt `", id->local_id(),
                                 "` initial admittance does not match its section blocks; it was emitted as a fixed shunt"));
    return;
  }
  // A shunt's current section count is required at every validation level the writer states.
  tag += core::str_cat(" sectionCount=\"", shunt.section_count.value_or(*calculated), "\"");
  const bool regulating = control.mode != SwitchedShuntMode::locked;
  tag += core::str_cat(" voltageRegulatorOn=\"", regulating, "\"");
  if (regulating) {
    // The per-unit band becomes a midpoint and a width in kV: 0.95 to 1.05 at 400 kV gives a
    // target of 400 and a deadband of 40. `fabs` keeps the width positive if the two limits are
    // stored the other way round.
    put_optional_number(tag, "targetV", (control.vhigh + control.vlow) * v * 0.5, state_);
    put_optional_number(tag, "targetDeadband", std::fabs(control.vhigh - control.vlow) * v, state_);
  }
  tag += conn;
  end_start_tag(tag, metadata, true);
  if (shunt.section_count && *shunt.section_count != *calculated) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat("shunt `", id->local_id(), "` assigned section count does not match its calculated admittance"));
  }
  if (sections.linear()) {
    const ShuntSectionRun& run = sections.runs.front();
    std::string model = "        <iidm:shuntLinearModel";
    if (!g_omitted) put_required_number(model, "gPerSection", run.g / v2, id->local_id(), state_);
    put_required_number(model, "bPerSection", run.b / v2, id->local_id(), state_);
    model += core::str_cat(" maximumSectionCount=\"", run.steps, "\"/>\n");
    out_ += model;
  } else {
    // A section states the shunt's admittance with it and every section before it in service.
    out_ += "        <iidm:shuntNonLinearModel>\n";
    // The totals live outside both loops so that they carry over from run to run. A run of 2 steps
    // at b 10 followed by 1 step at b 5 writes 10, 20 and 25, each divided by `v2`.
    double g_total = 0, b_total = 0;
    for (const ShuntSectionRun& block : sections.runs) {
      for (std::uint64_t k = 0; k < block.steps; ++k) {
        g_total += block.g, b_total += block.b;
        std::string line = begin_tag("          <iidm:section");
        if (!g_omitted) put_required_number(line, "g", g_total / v2, id->local_id(), state_);
        put_required_number(line, "b", b_total / v2, id->local_id(), state_);
        line += "/>\n";
        out_ += line;
      }
    }
    out_ += "        </iidm:shuntNonLinearModel>\n";
  }
  // A controlled bus is just a number, and a regulating terminal has to name equipment. The flag
  // defers the finding until the element is closed; a shunt controlling its own bus raises none.
  bool remote = false;
  if (control.regulating_terminal) {
    regulating_reference("regulatingTerminal", *control.regulating_terminal, TerminalReference{*id, 1});
  } else if (control.control_bus && *control.control_bus != shunt.bus) {
    remote = true;
  }
  close(6, "shuntCompensator");
  if (remote) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat("shunt `", id->local_id(), "` remote regulated bus has no equipment terminal reference"));
  }
  if (control.mode == SwitchedShuntMode::continuous) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::element_relabeled),
                   core::str_cat("shunt `", id->local_id(), "` continuous control was emitted as XIIDM section control"));
  }
  // Doubles near 100 lie about 1.4e-14 apart, far more than this epsilon, so in effect any value
  // other than exactly 100 is reported. NaN fails the comparison and is not.
  if (std::fabs(control.rmpct - 100) > k_machine_epsilon) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat("shunt `", id->local_id(), "` reactive range percentage has no XIIDM field"));
  }
}

// Any regulation mode other than voltage is written as REACTIVE_POWER, while `regulating` says
// separately whether the control is active. Both set points are handed over whatever the mode.
void Emitter::write_static_var_compensator(const StaticVarCompensator& svc) {
  const OptionalComponentId id = selected("static_var_compensator", "static var compensator", svc.uid);
  if (!id) return;
  const ComponentMetadata* metadata = index_.metadata_of(*id);
  std::string tag = begin_identified_tag("      <iidm:staticVarCompensator", id->local_id(), metadata, state_);
  put_required_number(tag, "bMin", svc.b_min_siemens, id->local_id(), state_);
  put_required_number(tag, "bMax", svc.b_max_siemens, id->local_id(), state_);
  put_optional_number(tag, "voltageSetpoint", svc.voltage_setpoint_kv, state_);
  put_optional_number(tag, "reactivePowerSetpoint", svc.reactive_power_setpoint_mvar, state_);
  tag += svc.regulation_mode == SvcRegulationMode::voltage ? " regulationMode=\"VOLTAGE\"" : " regulationMode=\"REACTIVE_POWER\"";
  tag += core::str_cat(" regulating=\"", svc.regulating, "\"");
  append_connection(tag, *id, 1, false);
  // Solved flows are left out where the index suppresses them for this equipment. They belong to
  // the start tag, so they have to be added before it is ended.
  if (!index_.flow_suppressed(*id)) {
    put_optional_number(tag, "p", svc.p, state_);
    put_optional_number(tag, "q", svc.q, state_);
  }
  end_start_tag(tag, metadata, true);
  if (svc.regulating_terminal) {
    regulating_reference("regulatingTerminal", *svc.regulating_terminal, TerminalReference{*id, 1});
  }
  close(6, "staticVarCompensator");
  note_service(*id, svc.in_service, 1);
}

// Writes the station at one end of a link inside its voltage level. It returns without text when
// that end has no converter, when the filter refuses it, or when it has no connection to state.
// The link holds the flows and limits, so the station's role must be known before they can be
// picked.
void Emitter::write_converter_station(const Hvdc& link, int side, const VoltageLevel& level) {
  const std::optional<HvdcConverter>& station = side == 1 ? link.converter1 : link.converter2;
  if (!station || !filter_.accepts(station->component)) return;
  const ComponentId& id = station->component;
  const bool side1_rectifier = link.converters_mode.value_or(HvdcConvertersMode::side1_rectifier_side2_inverter) ==
                               HvdcConvertersMode::side1_rectifier_side2_inverter;
  // Compares the side with the mode: side 2 is the rectifier when side 1 is not, as false == false
  // gives true. A link without a mode counts side 1 as the rectifier.
  const bool rectifier = (side == 1) == side1_rectifier;
  // The rectifier takes the `pf` value and the inverter the negated `pt`, whichever side each is
  // on. With `pf` 100 and `pt` 98, the rectifier gets p 100 and the inverter -98. The reactive
  // values are taken without a sign change.
  const double p = rectifier ? link.pf : -link.pt;
  const double q = rectifier ? link.qf : link.qt;
  const double qmin = rectifier ? link.qminf : link.qmint;
  const double qmax = rectifier ? link.qmaxf : link.qmaxt;
  const std::string conn = connection(id, 1, false);
  // Tested before any text is appended to `out_`, so a station without a terminal in the level
  // leaves a finding and no half-written element.
  if (conn.empty()) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::record_dropped),
                   core::str_cat("HVDC converter station `", id.local_id(), "` has no terminal in voltage level `",
                                 level.component.local_id(), "`"));
    return;
  }
  const ComponentMetadata* metadata = index_.metadata_of(id);
  // A station of a link out of service stands connected where its terminal is connected, or at a
  // node (a node-breaker terminal is joined to its bus whatever its flag says).
  if (const Terminal* terminal = index_.terminal_of(id, 1);
      !link.in_service && terminal != nullptr && (terminal->connected || terminal->node)) {
    ++w_.fields_dropped["out-of-service state of elements whose terminals are connected"];
  }
  std::string flows;
  // The link's p and q are written where the station has no terminal record of its own, or where
  // `balanced_bus_names` is set, and never when its flow is suppressed.
  const bool own_terminal = !w_.balanced_bus_names && index_.terminal_of(id, 1) != nullptr;
  if (!own_terminal && !index_.flow_suppressed(id)) {
    put_optional_number(flows, "p", p, state_);
    put_optional_number(flows, "q", q, state_);
  }
  // Neither station form below writes alias or property lines, so their presence is counted once
  // here for both.
  if (has_child_lines(metadata)) ++w_.fields_dropped["aliases and properties of HVDC converter stations"];
  if (station->kind == HvdcConverterKind::lcc) {
    std::string tag = begin_identified_tag("      <iidm:lccConverterStation", id.local_id(), metadata, state_);
    put_required_number(tag, "lossFactor", station->loss_factor_percent, id.local_id(), state_);
    put_required_number(tag, "powerFactor", station->power_factor.value_or(0), id.local_id(), state_);
    // An LCC station has no children here and is closed at once. The VSC form stays open because
    // reactive limits follow in every case.
    out_ += tag + conn + flows + "/>\n";
    return;
  }
  std::string tag = begin_identified_tag("      <iidm:vscConverterStation", id.local_id(), metadata, state_);
  put_required_number(tag, "lossFactor", station->loss_factor_percent, id.local_id(), state_);
  tag += core::str_cat(" voltageRegulatorOn=\"", station->voltage_regulator_on.value_or(false), "\"");
  if (station->voltage_setpoint_kv) put_optional_number(tag, "voltageSetpoint", *station->voltage_setpoint_kv, state_);
  if (station->reactive_power_setpoint_mvar) {
    put_optional_number(tag, "reactivePowerSetpoint", *station->reactive_power_setpoint_mvar, state_);
  }
  out_ += tag + conn + flows + ">\n";
  reactive_limits(id, qmin, qmax);
  if (station->regulating_terminal) {
    regulating_reference("regulatingTerminal", *station->regulating_terminal, TerminalReference{id, 1});
  }
  close(6, "vscConverterStation");
}

// The start tag stays open throughout and the end tag is unconditional. Limit groups are visited
// twice: first to list the selected ids, which are attributes of the start tag, then to write the
// groups as children.
void Emitter::write_boundary_line(const BoundaryLine& line) {
  if (!filter_.accepts(line.component)) return;
  const ComponentId& id = line.component;
  const ComponentMetadata* metadata = index_.metadata_of(id);
  std::string tag = begin_identified_tag("      <iidm:boundaryLine", id.local_id(), metadata, state_);
  put_unless_omitted(tag, id, OmittedFieldKind::active_power, "p0", line.active_power_setpoint_mw, true);
  put_unless_omitted(tag, id, OmittedFieldKind::reactive_power, "q0", line.reactive_power_setpoint_mvar, true);
  put_required_number(tag, "r", line.resistance_ohm, id.local_id(), state_);
  put_required_number(tag, "x", line.reactance_ohm, id.local_id(), state_);
  put_required_number(tag, "g", line.conductance_siemens, id.local_id(), state_);
  put_required_number(tag, "b", line.susceptance_siemens, id.local_id(), state_);
  // An empty pairing key is treated like an absent one and leaves the attribute out.
  if (line.pairing_key && !line.pairing_key->empty()) put_text(tag, "pairingKey", *line.pairing_key, state_);
  if (line.generation) {
    const BoundaryLineGeneration& generation = *line.generation;
    tag += core::str_cat(" generationVoltageRegulationOn=\"", generation.voltage_regulation_on, "\"");
    // The table points at the optionals instead of copying them, and its order is the order of the
    // attributes. In the loop, `*value` is the optional being tested and `**value` its number.
    const std::pair<std::string_view, const std::optional<double>*> values[] = {
        {"generationMinP", &generation.minimum_active_power_mw},
        {"generationMaxP", &generation.maximum_active_power_mw},
        {"generationTargetP", &generation.target_active_power_mw},
        {"generationTargetQ", &generation.target_reactive_power_mvar},
        {"generationTargetV", &generation.target_voltage_kv}};
    for (const auto& [name, value] : values) {
      if (*value) put_optional_number(tag, name, **value, state_);
    }
  }
  append_connection(tag, id, 1, false);
  const auto* groups = index_.limit_groups_of(id);
  std::vector<std::string_view> selected;
  if (groups != nullptr) {
    for (const OperationalLimitGroup* group : *groups) {
      // Groups recorded for another terminal are skipped here and in the second pass alike, so a
      // selected id does not refer to a group that is left out. The list borrows the ids, which
      // the groups keep alive.
      if (group->terminal == 1 && group->selected) selected.push_back(group->id);
    }
  }
  if (!selected.empty()) put_text(tag, "selectedOperationalLimitsGroupIds", join_quoted_id_list(selected), state_);
  out_ += tag + ">\n";
  write_aliases_and_properties(metadata, 6, state_);
  if (line.generation && line.generation->reactive_limits) write_reactive_limits(*line.generation->reactive_limits, id);
  if (groups != nullptr) {
    for (const OperationalLimitGroup* group : *groups) {
      if (group->terminal != 1) continue;
      std::string open = "        <iidm:operationalLimitsGroup";
      put_text(open, "id", group->id, state_);
      out_ += open + ">\n";
      write_properties(group->properties, 10, state_);
      if (group->active_power_limits) limit_set("activePowerLimits", *group->active_power_limits, 10, group->equipment.local_id());
      if (group->apparent_power_limits) limit_set("apparentPowerLimits", *group->apparent_power_limits, 10, group->equipment.local_id());
      if (group->current_limits) limit_set("currentLimits", *group->current_limits, 10, group->equipment.local_id());
      out_ += "        </iidm:operationalLimitsGroup>\n";
    }
  }
  close(6, "boundaryLine");
}

// Tie lines refer to boundary lines by id, so the set of boundary lines that pass the level and
// filter tests is gathered first and each tie is checked against it. The test here must stay in
// step with the conditions under which `write_boundary_line` is reached.
void Emitter::tie_lines() {
  const DetailedConnectivity& hierarchy = index_.hierarchy();
  if (hierarchy.tie_lines.empty()) return;
  std::vector<XiidmBoundaryLineEntry> entries;
  entries.reserve(hierarchy.boundary_lines.size());
  for (const BoundaryLine& line : hierarchy.boundary_lines) {
    // A boundary line is written inside its voltage level; one without a written level is not.
    if (!index_.voltage_level_written(line.voltage_level) || !filter_.accepts(line.component)) continue;
    entries.push_back(XiidmBoundaryLineEntry{line.component.local_id(), &line});
  }
  const XiidmBoundaryLineIndex halves = build_xiidm_boundary_line_index(entries);
  // The index is keyed by local id alone, so the component type is compared too; otherwise a half
  // of another type with the same local id would pass.
  const auto written = [&](const ComponentId& half) {
    return half.component_type() == "boundary_line" && halves.contains(std::string_view(half.local_id()));
  };
  for (const TieLine& tie : hierarchy.tie_lines) {
    if (!filter_.accepts(tie.component)) continue;
    // A reader refuses a tie line whose halves are not both written boundary lines, or are one.
    if (!written(tie.boundary_line1) || !written(tie.boundary_line2) || tie.boundary_line1 == tie.boundary_line2) {
      ++w_.records_dropped["tie line"];
      continue;
    }
    const ComponentMetadata* metadata = index_.metadata_of(tie.component);
    std::string tag = begin_identified_tag("  <iidm:tieLine", tie.component.local_id(), metadata, state_);
    put_text(tag, "boundaryLineId1", tie.boundary_line1.local_id(), state_);
    put_text(tag, "boundaryLineId2", tie.boundary_line2.local_id(), state_);
    if (end_start_tag(tag, metadata, false)) close(2, "tieLine");
  }
}

// Works in two passes. The first settles which area of each type a voltage level belongs to, and
// the second writes the areas and consults that choice. The first must cover all levels before the
// second begins, because an area can be written before the one that holds a level's first bus.
void Emitter::areas() {
  const BalancedNetworkTables& network = index_.network();
  // An IIDM voltage level lies in one area of a type: a level whose buses lie in several areas of
  // one type is listed in the area of its first bus among them.
  std::map<std::uint64_t, std::string_view> types;
  for (const Area& area : network.areas) {
    // `try_emplace` keeps the first type seen for an area number. An area without a type counts as
    // ControlArea, the same default its element is written with.
    types.try_emplace(area.number, area.area_type ? std::string_view{*area.area_type} : std::string_view{"ControlArea"});
  }
  std::map<std::pair<std::string, std::string_view>, std::uint64_t> listed;  // (level, type) to its area
  std::size_t shared = 0;
  std::string first_shared;
  for (const VoltageLevel& level : index_.hierarchy().voltage_levels) {
    bool counted = false;
    for (std::uint64_t number : level.buses) {
      const Bus* bus = index_.bus(number);
      if (bus == nullptr) continue;
      const auto type = types.find(bus->area);
      if (type == types.end()) continue;
      // The first bus of a type claims the level. With buses in areas 1, 1 and 2 of one type, area
      // 1 is listed and the third bus makes the level count as shared. If area 2 has another type,
      // it gets an entry of its own and the level is listed in both.
      const auto [held, added] = listed.try_emplace({std::string(level.component.local_id()), type->second}, bus->area);
      // `counted` keeps a level spread over three or more areas from being counted more than once.
      if (added || held->second == bus->area || counted) continue;
      counted = true;
      if (shared++ == 0) first_shared = level.component.local_id();
    }
  }
  if (shared > 0) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::value_collapsed),
                   core::str_cat(shared, " voltage level(s) hold buses of several areas of one type, while an IIDM "
                                         "voltage level lies in one area of a type; each was listed in the area of "
                                         "its first bus: `",
                                 first_shared, "`"));
  }
  for (const Area& area : network.areas) {
    // An area without a uid gets its id from its number, such as A7 for area 7.
    const std::string text = area.uid ? *area.uid : core::str_cat("A", area.number);
    auto built = core::new_component_id("area", text);
    if (!built.ok()) {
      ++w_.records_dropped["area"];
      continue;
    }
    const ComponentId id = std::move(built).value();
    if (!filter_.accepts(id)) continue;
    const ComponentMetadata* metadata = index_.metadata_of(id);
    std::string tag = begin_tag("  <iidm:area");
    put_text(tag, "id", text, state_);
    if (area.name) {
      put_text(tag, "name", *area.name, state_);
    } else if (metadata != nullptr && metadata->name) {
      put_text(tag, "name", *metadata->name, state_);
    }
    put_text(tag, "areaType", area.area_type ? std::string_view{*area.area_type} : std::string_view{"ControlArea"}, state_);
    put_required_number(tag, "interchangeTarget", area.net_interchange, text, state_);
    if (metadata != nullptr && metadata->fictitious) tag += " fictitious=\"true\"";
    out_ += tag + ">\n";
    write_aliases_and_properties(metadata, 6, state_);
    for (const VoltageLevel& level : index_.hierarchy().voltage_levels) {
      for (std::uint64_t number : level.buses) {
        const Bus* bus = index_.bus(number);
        if (bus == nullptr || bus->area != area.number) continue;
        const auto type = types.find(area.number);
        // The key is already there, since the first pass met this same bus, so `[]` inserts
        // nothing. The `break` leaves the bus loop, and the level is not listed in this area.
        if (type != types.end() && listed[{std::string(level.component.local_id()), type->second}] != area.number) break;
        std::string ref = "    <iidm:voltageLevelRef";
        put_text(ref, "id", level.component.local_id(), state_);
        out_ += ref + "/>\n";
        // One reference per level is enough, however many of its buses lie in the area.
        break;
      }
    }
    out_ += "  </iidm:area>\n";
    if (area.slack_bus) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("area `", text, "` swing bus has no XIIDM area field"));
    }
    if (nonzero(area.tolerance)) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("area `", text, "` interchange tolerance has no XIIDM area field"));
    }
  }
}

// The link's line is written at network level and names its two stations, which
// `write_converter_station` puts inside their voltage levels.
void Emitter::hvdc_lines() {
  for (const Hvdc& link : index_.network().hvdc) {
    const OptionalComponentId found = identity_of("hvdc", link.uid);
    if (!found) {
      ++w_.records_dropped["HVDC line"];
      continue;
    }
    // `hvdc_written` has to come before the two station ids below, which dereference `converter1`
    // and `converter2` without a check of their own.
    if (!filter_.accepts(*found) || !index_.hvdc_written(link)) continue;
    const ComponentId& id = *found;
    const ComponentMetadata* metadata = index_.metadata_of(id);
    std::string tag = begin_identified_tag("  <iidm:hvdcLine", id.local_id(), metadata, state_);
    put_required_number(tag, "r", link.resistance_ohm.value_or(0), id.local_id(), state_);
    put_required_number(tag, "nominalV", link.nominal_voltage_kv.value_or(1), id.local_id(), state_);
    // IIDM states the power as a magnitude that flows from the rectifier to the inverter. A link
    // whose from end takes power in (a negative `pf`) sends it from its to end: the station there
    // is written as the rectifier, whichever side the converters mode names.
    const bool reversed = link.pf < 0;
    put_required_number(tag, "activePowerSetpoint", reversed ? -link.pf : link.pf, id.local_id(), state_);
    put_required_number(tag, "maxP", link.pmax, id.local_id(), state_);
    // A link without a mode compares unequal to the inverter-first value, so side 1 counts as the
    // rectifier, the same default the station writer uses.
    const bool side1_rectifier = link.converters_mode != HvdcConvertersMode::side1_inverter_side2_rectifier;
    // A reversal flips the mode: with side 1 as rectifier and `pf` -50, the set point is 50 and
    // the text is SIDE_1_INVERTER_SIDE_2_RECTIFIER. With side 1 as inverter, the same `pf` gives
    // the opposite text.
    tag += side1_rectifier != reversed ? " convertersMode=\"SIDE_1_RECTIFIER_SIDE_2_INVERTER\""
                                       : " convertersMode=\"SIDE_1_INVERTER_SIDE_2_RECTIFIER\"";
    put_text(tag, "converterStation1", link.converter1->component.local_id(), state_);
    put_text(tag, "converterStation2", link.converter2->component.local_id(), state_);
    if (end_start_tag(tag, metadata, false)) close(2, "hvdcLine");
    // The line is already written at this point; the finding records a floor that has no attribute
    // to go in. A NaN floor is reported as well.
    if (nonzero(link.pmin)) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("HVDC line `", id.local_id(), "` states an active power floor of ",
                                   message_number(link.pmin),
                                   " MW; an XIIDM hvdcLine states `maxP` alone, so the floor reads back as 0"));
    }
    if (link.cost) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("HVDC line `", id.local_id(), "` dispatch cost has no XIIDM field"));
    }
  }
}

}  // namespace kelvane::tx::xiidm_emit
