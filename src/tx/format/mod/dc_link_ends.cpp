#include "tx/format/mod/dc_link_ends.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

// What one end of a link does: holds its bus's voltage, or takes a fixed reactive power (load sign).
struct EndControl {
  bool holds_voltage = true;
  double q_taken = 0;
};

// The reactive power a line-commutated converter of power factor `factor` takes at active power `p`.
double commutation_reactive_power(double p, std::optional<double> factor) {
  if (!factor || !(*factor > 0.0 && *factor <= 1.0)) return 0.0;
  return std::fabs(p) * std::sqrt(1.0 - *factor * *factor) / *factor;
}

// The active power the link takes from its bus at one end (load sign).
double power_taken(const Hvdc& link, bool at_from) { return at_from ? link.pf : -link.pt; }

// The kinds of the network's buses, by number.
BusMap<BusKind> bus_kinds(const BalancedNetworkTables& network) {
  BusMap<BusKind> kinds;
  kinds.reserve(network.buses.size());
  for (const Bus& bus : network.buses) kinds.emplace(bus.id, bus.kind);
  return kinds;
}

EndControl end_control(const Hvdc& link, bool at_from, SourceFormat format, const BusMap<BusKind>& kinds) {
  const std::optional<HvdcConverter>& converter =
      hvdc_station_at_from(link, 1) == at_from ? link.converter1 : link.converter2;
  const double p = power_taken(link, at_from);
  if (converter) {
    if (converter->kind == HvdcConverterKind::lcc) return {false, commutation_reactive_power(p, converter->power_factor)};
    if (converter->voltage_regulator_on.value_or(true)) return {};
    return {false, -converter->reactive_power_setpoint_mvar.value_or(0.0)};
  }
  if (!is_two_terminal_link(link, format)) {
    // An end without converter data holds what its bus holds, as a generator there would (a MATPOWER
    // dcline's end at a PQ bus injects its stated reactive power and regulates nothing).
    const auto kind = kinds.find(at_from ? link.from : link.to);
    if (kind != kinds.end() && kind->second == BusKind::pq) return {false, -(at_from ? link.qf : link.qt)};
    return {};
  }
  // The from end is the record's rectifier, the to end its inverter.
  const double factor = two_terminal_power_factor(link, at_from ? "psse_dc_rectifier_tail" : "psse_dc_inverter_tail");
  return {false, commutation_reactive_power(p, factor)};
}

bool holds_both_ends(const Hvdc& link, SourceFormat format, const BusMap<BusKind>& kinds) {
  return !link.in_service || (end_control(link, true, format, kinds).holds_voltage &&
                              end_control(link, false, format, kinds).holds_voltage);
}

}  // namespace

bool is_two_terminal_link(const Hvdc& link, SourceFormat format) {
  if (format == SourceFormat::psse || format == SourceFormat::psse_rawx) return true;
  const auto extras = link.extras.object();
  for (std::size_t i = 0; i < extras.size(); ++i) {
    if (extras.member_name(i).starts_with("psse_dc_")) return true;
  }
  return false;
}

double two_terminal_power_factor(const Hvdc& link, std::string_view tail_key) {
  double angle = 15.0;
  if (const auto tail = link.extras.find(tail_key); tail && tail->is_array() && tail->size() > 1 &&
                                                     tail->element(1).is_string()) {
    if (const auto stated = parse_number_cell(core::trim_white_space(tail->element(1).as_string()));
        stated && std::isfinite(*stated)) {
      angle = *stated;
    }
  }
  constexpr double k_radians_per_degree = 3.14159265358979323846 / 180.0;
  return (std::cos(angle * k_radians_per_degree) + 0.5) / 2.0;
}

bool has_dc_link_end_without_voltage_control(const BalancedNetworkTables& network) {
  if (network.hvdc.empty()) return false;
  const SourceFormat format = network.source_format;
  const BusMap<BusKind> kinds = bus_kinds(network);
  return std::any_of(network.hvdc.begin(), network.hvdc.end(),
                     [&](const Hvdc& link) { return !holds_both_ends(link, format, kinds); });
}

namespace {

// What the ends of links become: loads, and generators holding their buses' voltages.
struct EndInjections {
  std::vector<Load> loads;
  std::vector<Generator> units;
  std::vector<std::uint64_t> held_buses;

  void take(std::uint64_t bus, double p, double q) {
    Load& load = loads.emplace_back();
    load.bus = bus;
    load.p = p;
    load.q = q;
  }
  // A generator fixed at `p` (generator sign) holding the end's voltage within its reactive limits.
  void hold(const Hvdc& link, bool at_from, double p, double base_mva) {
    Generator& unit = units.emplace_back();
    unit.bus = at_from ? link.from : link.to;
    unit.pg = unit.pmin = unit.pmax = p;
    unit.qmin = at_from ? link.qminf : link.qmint;
    unit.qmax = at_from ? link.qmaxf : link.qmaxt;
    unit.vg = at_from ? link.vf : link.vt;
    unit.mbase = base_mva;
    unit.controllable = false;
    held_buses.push_back(unit.bus);
  }
  // Appended to the network's loads and generators; a PQ bus a generator now holds becomes PV.
  void add_to(BalancedNetwork& network) {
    if (!loads.empty()) {
      std::vector<Load>& all_loads = loads_mut(network);
      all_loads.insert(all_loads.end(), loads.begin(), loads.end());
    }
    if (units.empty()) return;
    std::vector<Generator>& all_units = generators_mut(network);
    all_units.insert(all_units.end(), units.begin(), units.end());
    std::sort(held_buses.begin(), held_buses.end());
    for (Bus& bus : buses_mut(network)) {
      if (bus.kind == BusKind::pq && std::binary_search(held_buses.begin(), held_buses.end(), bus.id)) {
        bus.kind = BusKind::pv;
      }
    }
  }
};

}  // namespace

EndInjectedLinks write_dc_links_as_end_injections(BalancedNetwork& network) {
  EndInjectedLinks replaced;
  const SourceFormat format = network->source_format;
  const BusMap<BusKind> kinds = bus_kinds(network.tables());
  // A link naming a bus the network lacks stays, for the writer to report.
  const auto stays = [&](const Hvdc& link) {
    return !kinds.contains(link.from) || !kinds.contains(link.to) || holds_both_ends(link, format, kinds);
  };
  if (std::all_of(network->hvdc.begin(), network->hvdc.end(), stays)) return replaced;
  std::vector<Hvdc> kept;
  EndInjections ends;
  for (const Hvdc& link : network->hvdc) {
    if (stays(link)) {
      kept.push_back(link);
      continue;
    }
    if (replaced.count++ == 0) {
      replaced.first = link.uid ? core::str_cat("`", *link.uid, "`")
                                : core::str_cat("from bus ", link.from, " to bus ", link.to);
    }
    for (const bool at_from : {true, false}) {
      const EndControl control = end_control(link, at_from, format, kinds);
      const double p = power_taken(link, at_from);
      if (control.holds_voltage) {
        ends.hold(link, at_from, -p, network->base_mva);
      } else {
        ends.take(at_from ? link.from : link.to, p, control.q_taken);
      }
    }
  }
  hvdc_mut(network) = std::move(kept);
  ends.add_to(network);
  return replaced;
}

std::size_t add_dc_link_end_controls(BalancedNetwork& network) {
  const SourceFormat format = network->source_format;
  const BusMap<BusKind> kinds = bus_kinds(network.tables());
  EndInjections ends;
  std::size_t links = 0;
  for (const Hvdc& link : network->hvdc) {
    if (!link.in_service || !kinds.contains(link.from) || !kinds.contains(link.to)) continue;
    bool controlled = false;
    for (const bool at_from : {true, false}) {
      const std::uint64_t bus = at_from ? link.from : link.to;
      const EndControl control = end_control(link, at_from, format, kinds);
      // An end without converter data does what its bus does: its bus's own units hold it, or, at a
      // PQ bus, it gives its stated reactive power.
      const bool stated_end = (hvdc_station_at_from(link, 1) == at_from ? link.converter1 : link.converter2) ||
                              is_two_terminal_link(link, format);
      if (!stated_end && (control.holds_voltage || control.q_taken == 0.0)) continue;
      controlled = true;
      if (control.holds_voltage) {
        ends.hold(link, at_from, 0.0, network->base_mva);
      } else if (control.q_taken != 0.0) {
        ends.take(bus, 0.0, control.q_taken);
      }
    }
    if (controlled) ++links;
  }
  ends.add_to(network);
  return links;
}

}  // namespace kelvane::tx
