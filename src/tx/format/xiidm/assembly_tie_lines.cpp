// Boundary lines and tie lines of the IIDM reader.
#include "tx/format/xiidm/assembly_builder.h"

#include <limits>

namespace kelvane::tx::xiidm_assembly {

// Turns boundary lines and the tie lines that pair them into the balanced view's buses, branches,
// loads and generators, and keeps detailed records beside them. build_tie_and_boundary_lines first
// checks the pairings, then walks the boundary lines, then joins paired halves into single
// branches using the records made in that walk. An unpaired line gets an extra bus from
// boundary_bus, which derives the far-end voltage from the flow at the network end. boundary_buses
// must already hold the network-side bus and connection state of the lines, since both passes read
// it.
CaseResult<Bus> Builder::boundary_bus(const XiidmEquipment& equipment, const Bus& network_bus, std::uint64_t number,
                                      double nominal_kv) {
  const Map& map = equipment.attributes;
  Bus bus;
  bus.id = number;
  bus.base_kv = nominal_kv;
  bus.vm = network_bus.vm;
  bus.va = network_bus.va;
  bus.vmax = network_bus.vmax;
  bus.vmin = network_bus.vmin;
  bus.area = network_bus.area;
  bus.zone = network_bus.zone;
  bus.name = optional_text_attribute(map, "pairingKey");
  bus.uid = core::str_cat(equipment.id, "/boundary");
  // Without both p and q, or with a network voltage of zero, the far-end voltage cannot be
  // computed and the bus keeps the values copied from the network bus.
  KEL_ASSIGN_OR_RETURN(const std::optional<double> p, optional_number_attribute(map, "p"));
  KEL_ASSIGN_OR_RETURN(const std::optional<double> q, optional_number_attribute(map, "q"));
  if (p && q && network_bus.vm > 0) {
    KEL_ASSIGN_OR_RETURN(const double r, required_number_attribute(map, "r"));
    KEL_ASSIGN_OR_RETURN(const double x, required_number_attribute(map, "x"));
    KEL_ASSIGN_OR_RETURN(const double g, number_attribute_or(map, "g", 0));
    KEL_ASSIGN_OR_RETURN(const double b, number_attribute_or(map, "b", 0));
    using Complex = std::complex<double>;
    // The 100 is the MVA base, so this is the base impedance in ohms: 400 kV gives 1600. Dividing
    // ohms by it, or multiplying siemens by it, gives per unit.
    const double zb = nominal_kv * nominal_kv / 100.0;
    const Complex v1 = std::polar(network_bus.vm, network_bus.va * std::numbers::pi / 180.0);
    const Complex current = std::conj(Complex(*p, *q) / 100.0 / v1);
    // The whole shunt sits at the network end, so its current is taken off before the series drop.
    // With 400 kV, x = 16, no r, g or b, p = 100, q = 0 and v1 = 1 at 0 degrees, the current is 1,
    // the reactance 0.01, and v2 = 1 - 0.01j: about 1.00005 at -0.57 degrees.
    const Complex v2 = v1 - Complex(r, x) / zb * (current - Complex(g, b) * zb * v1);
    // A nominal voltage of zero makes the base impedance zero and the result infinite or NaN; the
    // copied voltage then stays in place.
    if (std::isfinite(v2.real()) && std::isfinite(v2.imag())) {
      bus.vm = std::abs(v2);
      bus.va = std::arg(v2) * 180.0 / std::numbers::pi;
    }
  }
  return bus;
}

// Validates the tie lines before anything is appended, because whether a boundary line gets its
// own bus depends on the complete set of paired ids. The tie lines are built last, since they read
// the records in boundary_lines.
CaseResult<void> Builder::build_tie_and_boundary_lines(std::vector<Bus>& buses) {
  // Points into doc.equipment, so that container must not change while the map is in use.
  FastTextMap<const XiidmEquipment*> halves;
  for (const XiidmEquipment& equipment : doc.equipment) {
    if (equipment.kind == XiidmEquipmentKind::dangling_line) halves.insert_or_assign(std::string(equipment.id), &equipment);
  }
  FastTextSet paired;
  for (const XiidmTieLine& tie : doc.tie_lines) {
    // Tested ahead of the set below, which would otherwise refuse the second half with the
    // misleading message that it belongs to more than one tie line.
    if (tie.half1 == tie.half2) {
      return xiidm_error(core::str_cat("tie line ", quoted(tie.id), " references the same boundary line twice"));
    }
    for (const std::string* half : {&tie.half1, &tie.half2}) {
      if (!halves.contains(*half)) {
        return xiidm_error(core::str_cat("tie line ", quoted(tie.id), " references missing boundary line ", quoted(*half)));
      }
      // The insert both detects a half claimed twice and builds the set that later separates
      // paired lines from unpaired ones.
      if (!paired.insert(*half).second) {
        return xiidm_error(core::str_cat("boundary line ", quoted(*half), " belongs to more than one tie line"));
      }
    }
  }
  std::uint64_t unpaired = 0;
  std::uint64_t next_bus = 1;
  BusMap<std::size_t> bus_position;
  // Paired ids were all found in halves, so a larger halves means some line is unpaired. Otherwise
  // no bus is added and neither the index nor next_bus is needed.
  if (halves.size() > paired.size()) {
    bus_position.reserve(buses.size());
    for (std::size_t i = 0; i < buses.size(); ++i) {
      // Positions are stored rather than pointers because appending boundary buses below may
      // reallocate the vector.
      bus_position.insert_or_assign(buses[i].id, i);
      // New numbers start above the highest existing id: with buses 1 to 40, the first boundary
      // bus is 41. Appending in that order keeps a gapless numbering gapless, which
      // select_reference_bus relies on when it indexes buses by number minus one.
      next_bus = std::max(next_bus, buses[i].id + 1);
    }
  }
  for (const XiidmEquipment& equipment : doc.equipment) {
    if (equipment.kind != XiidmEquipmentKind::dangling_line) continue;
    const Map& map = equipment.attributes;
    if (!equipment.voltage_level) return xiidm_error("boundary line has no voltage level");
    if (!levels.contains(*equipment.voltage_level)) {
      return xiidm_error(core::str_cat("boundary line ", quoted(equipment.id), " references missing voltage level ",
                                       quoted(*equipment.voltage_level)));
    }
    const auto terminal = boundary_buses.find(equipment.id);
    if (terminal == boundary_buses.end()) return xiidm_error("boundary line has no calculated terminal bus");
    // The bus is the line's network-side end; the flag later sets the in-service state of what is
    // built for the line.
    const auto [bus, connected] = terminal->second;
    BoundaryLine record{unset_id(), unset_id()};
    KEL_ASSIGN_OR_RETURN(record.active_power_setpoint_mw, steady_state(equipment, "p0"));
    KEL_ASSIGN_OR_RETURN(record.reactive_power_setpoint_mvar,
                         steady_state(equipment, "q0"));
    static constexpr std::string_view k_generation_attributes[] = {
        "generationVoltageRegulationOn", "generationMinP", "generationMaxP",
        "generationTargetP", "generationTargetQ", "generationTargetV"};
    // One generation attribute, or reactive limits alone, is enough to count as generation.
    const bool has_generation =
        equipment.children().reactive_limits.has_value() ||
        std::any_of(std::begin(k_generation_attributes), std::end(k_generation_attributes),
                    [&](std::string_view name) { return map.contains(name); });
    if (has_generation) {
      BoundaryLineGeneration generation;
      KEL_ASSIGN_OR_RETURN(const std::optional<bool> on, optional_bool_attribute(map, "generationVoltageRegulationOn"));
      generation.voltage_regulation_on = on.value_or(false);
      // Missing numbers stay empty in the record, so it still tells absent from zero. Defaults are
      // filled in only for the calculation generator further down.
      KEL_ASSIGN_OR_RETURN(generation.minimum_active_power_mw, optional_number_attribute(map, "generationMinP"));
      KEL_ASSIGN_OR_RETURN(generation.maximum_active_power_mw, optional_number_attribute(map, "generationMaxP"));
      KEL_ASSIGN_OR_RETURN(generation.target_active_power_mw, optional_number_attribute(map, "generationTargetP"));
      KEL_ASSIGN_OR_RETURN(generation.target_reactive_power_mvar, optional_number_attribute(map, "generationTargetQ"));
      KEL_ASSIGN_OR_RETURN(generation.target_voltage_kv, optional_number_attribute(map, "generationTargetV"));
      if (equipment.children().reactive_limits) generation.reactive_limits = stored_reactive_limits(*equipment.children().reactive_limits);
      record.generation = std::move(generation);
    }
    // A paired line skips this block: it gets no boundary bus, load or generator, and its
    // impedance enters the balanced view through the tie line's branch.
    if (!paired.contains(equipment.id)) {
      ++unpaired;
      const double kv = nominal(*equipment.voltage_level);
      const std::uint64_t boundary = next_bus++;
      const auto position = bus_position.find(bus);
      if (position == bus_position.end()) return xiidm_error("boundary line has no calculated terminal bus");
      KEL_ASSIGN_OR_RETURN(Bus boundary_record, boundary_bus(equipment, buses[position->second], boundary, kv));
      buses.push_back(std::move(boundary_record));
      Map line;
      for (std::string_view name : {"r", "x"}) {
        if (const std::optional<std::string_view> value = map.find(name)) line.set(name, *value);
      }
      // The shunt goes entirely to side 1, the network end, matching the circuit boundary_bus
      // solves for the far-end voltage.
      if (const std::optional<std::string_view> g = map.find("g")) line.set("g1", *g);
      if (const std::optional<std::string_view> b = map.find("b")) line.set("b1", *b);
      KEL_ASSIGN_OR_RETURN(Branch branch, line_branch(line, bus, boundary, kv, kv));
      KEL_ASSIGN_OR_RETURN(const std::optional<double> p, optional_number_attribute(map, "p"));
      KEL_ASSIGN_OR_RETURN(const std::optional<double> q, optional_number_attribute(map, "q"));
      // The flow at the boundary end is the boundary's draw, known when nothing generates there.
      if (p && q && !record.generation) {
        // Flows count as positive into the branch, so what leaves at the boundary is negative.
        // With p0 = 50 and p = 50.4, the ends read 50.4 and -50, and the 0.4 between them is the
        // branch's loss.
        branch.solution = BranchSolution{*p, *q, -record.active_power_setpoint_mw, -record.reactive_power_setpoint_mvar};
      }
      // Its own uid: the load and generation at the boundary keep the line's id.
      branch.uid = core::str_cat(equipment.id, "/line");
      // Branch, load and generator share this one flag, so a disconnected line leaves nothing in
      // service at its boundary bus.
      branch.in_service = connected;
      XIIDM_TRY(rate_branch(equipment, branch));
      branches.push_back(std::move(branch));
      XIIDM_TRY(assign_id(record.calculation_load, "load", equipment.id));
      Load load;
      load.bus = boundary;
      load.p = record.active_power_setpoint_mw;
      load.q = record.reactive_power_setpoint_mvar;
      load.in_service = connected;
      load.uid = equipment.id;
      loads.push_back(std::move(load));
      if (record.generation) {
        XIIDM_TRY(assign_id(record.calculation_generator, "generator", equipment.id));
        const BoundaryLineGeneration& generation = *record.generation;
        Generator generator;
        generator.bus = boundary;
        generator.energy_source = EnergySource::other;
        generator.pg = generation.target_active_power_mw.value_or(0);
        generator.qg = generation.target_reactive_power_mvar.value_or(0);
        // A missing limit collapses to the target: a target of 30 with neither limit gives a range
        // of 30 to 30. pg must therefore be set first, and the reactive range below is also taken
        // at it.
        generator.pmin = generation.minimum_active_power_mw.value_or(generator.pg);
        generator.pmax = generation.maximum_active_power_mw.value_or(generator.pg);
        KEL_ASSIGN_OR_RETURN(
            const std::optional<ReactiveRange> range,
            reactive_range(equipment, core::str_cat("boundary line ", quoted(equipment.id), " generation"), generator.pg));
        // With no reactive range stated, the generator is unbounded in Q.
        generator.qmin = range ? range->minimum : -std::numeric_limits<double>::infinity();
        generator.qmax = range ? range->maximum : std::numeric_limits<double>::infinity();
        // Per unit of the level's nominal voltage: a target of 231 kV on a 220 kV level gives
        // 1.05. Without a target it is 1.0.
        generator.vg = generation.target_voltage_kv ? *generation.target_voltage_kv / nominal(*equipment.voltage_level) : 1.0;
        generator.mbase = 100;
        generator.in_service = connected;
        // Without voltage regulation the generation is an injection at its target.
        generator.voltage_regulation_on = generation.voltage_regulation_on;
        generator.uid = equipment.id;
        generators.push_back(std::move(generator));
      }
    }
    // Reached by paired and unpaired lines alike; the tie line pass finds its halves by this
    // component id. The record keeps impedance and shunt in ohms and siemens.
    XIIDM_TRY(assign_id(record.component, "boundary_line", equipment.id));
    XIIDM_TRY(assign_id(record.voltage_level, "voltage_level", *equipment.voltage_level));
    KEL_ASSIGN_OR_RETURN(record.resistance_ohm, required_number_attribute(map, "r"));
    KEL_ASSIGN_OR_RETURN(record.reactance_ohm, required_number_attribute(map, "x"));
    KEL_ASSIGN_OR_RETURN(record.conductance_siemens, number_attribute_or(map, "g", 0));
    KEL_ASSIGN_OR_RETURN(record.susceptance_siemens, number_attribute_or(map, "b", 0));
    record.pairing_key = optional_text_attribute(map, "pairingKey");
    boundary_lines.push_back(std::move(record));
  }
  if (unpaired > 0) {
    record_finding(findings, k_read_xiidm_calculation_view,
                   core::str_cat(std::to_string(unpaired),
                                 " unpaired boundary lines are each, in the balanced calculation view, a branch of "
                                 "their impedance and shunt to a boundary bus of their own that draws their p0/q0 "
                                 "and holds their optional generation"));
  }
  std::uint64_t assigned = 0;
  for (const XiidmTieLine& tie : doc.tie_lines) {
    // The lookups need no end test because the first loop refused any tie line naming an absent
    // half.
    const XiidmEquipment& first = *halves.find(tie.half1)->second;
    const XiidmEquipment& second = *halves.find(tie.half2)->second;
    const auto record_of = [&](const XiidmEquipment& half) -> const BoundaryLine& {
      return *std::find_if(boundary_lines.begin(), boundary_lines.end(),
                           [&](const BoundaryLine& b) { return b.component.local_id() == half.id; });
    };
    // The references stay valid because nothing is appended to boundary_lines in this loop.
    const BoundaryLine& one = record_of(first);
    const BoundaryLine& two = record_of(second);
    Map map;
    // The halves are in series, so r and x add: 1.2 and 0.8 ohm make 2.0. The shunts are not
    // summed; each stays at its own half's network end, the first as g1 and b1, the second as g2
    // and b2.
    map.set("r", format_number_or_zero(one.resistance_ohm + two.resistance_ohm));
    map.set("x", format_number_or_zero(one.reactance_ohm + two.reactance_ohm));
    map.set("g1", format_number_or_zero(one.conductance_siemens));
    map.set("b1", format_number_or_zero(one.susceptance_siemens));
    map.set("g2", format_number_or_zero(two.conductance_siemens));
    map.set("b2", format_number_or_zero(two.susceptance_siemens));
    // The flow at each half's network terminal becomes the flow at the matching end of the joined
    // branch. Absent values are left unset rather than written as zero.
    for (auto [half, side] : {std::pair{&first, "1"}, std::pair{&second, "2"}}) {
      if (const std::optional<std::string_view> p = half->attributes.find("p")) map.set(core::str_cat("p", side), *p);
      if (const std::optional<std::string_view> q = half->attributes.find("q")) map.set(core::str_cat("q", side), *q);
    }
    // Both entries exist, since the boundary line loop returns an error for a line without one.
    const auto [bus1, connected1] = boundary_buses.find(first.id)->second;
    const auto [bus2, connected2] = boundary_buses.find(second.id)->second;
    KEL_ASSIGN_OR_RETURN(Branch branch, line_branch(map, bus1, bus2, nominal(*first.voltage_level),
                                                    nominal(*second.voltage_level)));
    branch.uid = tie.id;
    // One disconnected half takes the whole branch out of service.
    branch.in_service = connected1 && connected2;
    // The synthetic element of the two halves: side 1 the first half's groups, side 2 the second's.
    XiidmEquipment synthetic;
    synthetic.kind = XiidmEquipmentKind::line;
    synthetic.id = tie.id;
    for (auto [half, side] : {std::pair{&first, 1}, std::pair{&second, 2}}) {
      for (const XiidmLimitGroup& group : half->limit_groups) {
        XiidmLimitGroup copy;
        copy.id = group.id;
        // The groups are copied so the side can be rewritten to the tie line's; the halves in the
        // document stay as read.
        copy.side = side;
        copy.implicit = group.implicit;
        copy.limits = group.limits;
        copy.properties = group.properties;
        synthetic.limit_groups.push_back(std::move(copy));
      }
      // A half has its selection on its own side 1 even when it forms side 2 of the tie line; the
      // side is changed only in the attribute name set below.
      KEL_ASSIGN_OR_RETURN(const std::vector<std::string> ids, selected_ids(*half, 1));
      if (!ids.empty()) {
        std::string joined;
        for (const std::string& id : ids) {
          std::string item = id;
          // The ids are joined with commas, so one holding a comma, quote or line break is quoted
          // and its inner quotes doubled: a,b becomes "a,b" and x"y becomes "x""y". Unquoted, the
          // first would read as two ids.
          if (item.find_first_of(",\"\r\n") != std::string::npos) {
            std::string escaped = "\"";
            for (char c : item) escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
            item = escaped + "\"";
          }
          joined += (joined.empty() ? "" : ",") + item;
        }
        synthetic.attributes.set(core::str_cat("selectedOperationalLimitsGroupIds", std::to_string(side)), joined);
      }
    }
    XIIDM_TRY(rate_branch(synthetic, branch));
    branches.push_back(std::move(branch));
    // Counts tie lines, not halves: assignments on both halves still add one.
    if (one.active_power_setpoint_mw != 0 || one.reactive_power_setpoint_mvar != 0 || one.generation ||
        two.active_power_setpoint_mw != 0 || two.reactive_power_setpoint_mvar != 0 || two.generation) {
      ++assigned;
    }
    TieLine record{unset_id(), unset_id(), unset_id()};
    XIIDM_TRY(assign_id(record.component, "tie_line", tie.id));
    record.boundary_line1 = one.component;
    record.boundary_line2 = two.component;
    // Uses the same id as branch.uid above, which ties the detailed record to its calculation
    // branch.
    XIIDM_TRY(assign_id(record.calculation_branch, "branch", tie.id));
    tie_lines.push_back(std::move(record));
  }
  if (assigned > 0) {
    record_finding(findings, k_read_xiidm_calculation_view,
                   core::str_cat(std::to_string(assigned),
                                 " tie lines have boundary p0/q0 or generation assignments; the balanced calculation "
                                 "branch omits those assignments while detailed connectivity retains them"));
  }
  return {};
}

}  // namespace kelvane::tx::xiidm_assembly
