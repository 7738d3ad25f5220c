// The writer side tables of the distribution dispatch.
#include "dist/convert/writer_tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <set>

#include "dist/convert/shared_routines.h"

namespace kelvane::dist {
namespace {

constexpr double k_sqrt3 = 1.7320508075688772;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of an optional sign followed by one or more digits within the signed 64-bit range.
std::optional<std::int64_t> numeric_terminal(std::string_view name) {
  std::string_view digits = name;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes "-" but not "+".
  std::string_view text = name.front() == '+' ? name.substr(1) : name;
  std::int64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::map<std::string, StringList> bus_table(const MulticonductorNetworkTables& network, StringList DistBus::*member) {
  std::map<std::string, StringList> table;
  for (const DistBus& bus : network.buses) table[ascii_lower(bus.id)] = bus.*member;
  return table;
}

}  // namespace

std::map<std::string, std::int64_t> terminal_number_map(const MulticonductorNetworkTables& network) {
  std::set<std::int64_t> used;
  std::set<std::string> names;
  const auto gather = [&](const StringList& list) {
    for (const std::string& name : list) {
      if (std::optional<std::int64_t> value = numeric_terminal(name)) {
        used.insert(*value);
      } else {
        names.insert(name);
      }
    }
  };
  for (const DistBus& bus : network.buses) {
    gather(bus.terminals);
    gather(bus.grounded);
  }
  for (const DistLine& line : network.lines) {
    gather(line.terminal_map_from);
    gather(line.terminal_map_to);
  }
  for (const DistSwitch& item : network.switches) {
    gather(item.terminal_map_from);
    gather(item.terminal_map_to);
  }
  for (const DistTransformer& transformer : network.transformers) {
    for (const DistWinding& winding : transformer.windings) gather(winding.terminal_map);
  }
  for (const DistLoad& item : network.loads) gather(item.terminal_map);
  for (const DistGenerator& item : network.generators) gather(item.terminal_map);
  for (const DistIbr& item : network.ibrs) gather(item.terminal_map);
  for (const DistShunt& item : network.shunts) gather(item.terminal_map);
  for (const DistCapacitor& item : network.capacitors) gather(item.terminal_map);
  for (const VoltageSource& item : network.sources) gather(item.terminal_map);

  std::map<std::string, std::int64_t> numbers;
  std::int64_t candidate = 1;
  for (const std::string& name : names) {
    while (used.contains(candidate)) ++candidate;
    numbers.emplace(name, candidate);
    used.insert(candidate);
    ++candidate;
  }
  return numbers;
}

std::map<std::string, StringList> grounded_by_bus(const MulticonductorNetworkTables& network) {
  return bus_table(network, &DistBus::grounded);
}

std::map<std::string, StringList> terminals_by_bus(const MulticonductorNetworkTables& network) {
  return bus_table(network, &DistBus::terminals);
}

bool winding_touches_grounded_terminal(std::uint64_t phases, const DistWinding& winding,
                                       const std::map<std::string, StringList>& grounded) {
  if (phases >= 2) return false;
  auto found = grounded.find(ascii_lower(winding.bus));
  if (found == grounded.end()) return false;
  return std::any_of(winding.terminal_map.begin(), winding.terminal_map.end(), [&](const std::string& terminal) {
    return std::find(found->second.begin(), found->second.end(), terminal) != found->second.end();
  });
}

std::map<std::string, double> bus_voltage_map(const MulticonductorNetworkTables& network) {
  std::map<std::string, double> voltages;
  for (const VoltageSource& source : network.sources) {
    const std::uint64_t n = source_phase_count(network, source);
    const double k = n < 2 ? 1.0 : 2.0 * std::sin(std::numbers::pi / static_cast<double>(n));
    double base_kv = 0.0;
    if (std::optional<double> stated = extra_is_finite_number(source.extras, "basekv")) {
      base_kv = *stated;
    } else {
      double largest = 0.0;
      for (double magnitude : source.v_magnitude) {
        if (!std::isnan(magnitude)) largest = std::max(largest, magnitude);
      }
      base_kv = largest * k / 1000.0;
    }
    const double per_unit = extra_is_finite_number(source.extras, "pu").value_or(1.0);
    const double seed = base_kv * 1000.0 * per_unit / k;
    if (seed > 0.0) voltages[ascii_lower(source.bus)] = seed;
  }

  const std::map<std::string, StringList> grounded = grounded_by_bus(network);
  const auto phase_voltage = [&](std::uint64_t phases, const DistWinding& winding) {
    return winding_touches_grounded_terminal(phases, winding, grounded) ? winding.v_ref : winding.v_ref / k_sqrt3;
  };
  const auto voltage_of = [&](std::string_view bus) -> std::optional<double> {
    auto found = voltages.find(ascii_lower(bus));
    if (found == voltages.end()) return std::nullopt;
    return found->second;
  };
  const auto spread = [&](std::string_view from, std::string_view to) {
    const std::optional<double> a = voltage_of(from);
    const std::optional<double> b = voltage_of(to);
    if (a.has_value() == b.has_value()) return false;
    voltages.emplace(ascii_lower(a ? to : from), a ? *a : *b);
    return true;
  };

  for (std::size_t pass = 0; pass < network.buses.size(); ++pass) {
    bool stored = false;
    for (const DistLine& line : network.lines) stored |= spread(line.bus_from, line.bus_to);
    for (const DistSwitch& item : network.switches) stored |= spread(item.bus_from, item.bus_to);
    for (const DistTransformer& transformer : network.transformers) {
      const DistWinding* reference = nullptr;
      double known = 0.0;
      for (const DistWinding& winding : transformer.windings) {
        if (std::optional<double> voltage = voltage_of(winding.bus)) {
          reference = &winding;
          known = *voltage;
          break;
        }
      }
      if (reference == nullptr) continue;
      const double reference_phase = phase_voltage(transformer.phases, *reference);
      if (!(reference_phase > 0.0)) continue;
      for (const DistWinding& winding : transformer.windings) {
        if (&winding == reference || voltage_of(winding.bus)) continue;
        voltages.emplace(ascii_lower(winding.bus), phase_voltage(transformer.phases, winding) * known / reference_phase);
        stored = true;
      }
    }
    if (!stored) break;
  }
  return voltages;
}

}  // namespace kelvane::dist
