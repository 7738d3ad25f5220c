// The writer side tables of the distribution dispatch.
#include "dist/convert/writer_tables.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <numbers>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "core/validation/text.h"
#include "dist/convert/shared_routines.h"
#include "dist/shared/text_index.h"

namespace kelvane::dist {
namespace {

// The value of an optional sign followed by one or more digits within the signed 64-bit range.
std::optional<std::int64_t> numeric_terminal(std::string_view name) {
  // The sign is set aside for the digit check alone: "+5" gives 5 and "-5" gives -5, while "+-5",
  // "+" and an empty name give nothing. Digits beyond the 64-bit range fail in from_chars, and the
  // caller then treats the terminal as a name.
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

// The folded text of a name, viewing the name itself when it holds no capital (kept alive by
// `copies` otherwise).
std::string_view folded_view(std::string_view text, std::deque<std::string>& copies) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return text;
  copies.push_back(core::ascii_lower(text));
  return copies.back();
}

// The tables of the members, by folded bus id, from one sort of the ids.
std::vector<std::map<std::string, StringList>> bus_tables(const MulticonductorNetworkTables& network,
                                                          std::span<TerminalList DistBus::* const> members) {
  std::vector<std::pair<std::string, const DistBus*>> keyed;
  keyed.reserve(network.buses.size());
  for (const DistBus& bus : network.buses) keyed.emplace_back(core::ascii_lower(bus.id), &bus);
  // The stable sort keeps buses with equal folded ids in network order, which lets the loop below
  // pick the last one.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::map<std::string, StringList>> tables(members.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    // An entry followed by the same key is passed over, so the last bus with a given id supplies
    // its terminals.
    if (i + 1 < keyed.size() && keyed[i + 1].first == keyed[i].first) continue;
    for (std::size_t m = 0; m < members.size(); ++m) {
      // The key is copied, not moved, because each table needs it. Keys arrive in ascending order,
      // so the end hint makes each insertion cheap.
      tables[m].emplace_hint(tables[m].end(), keyed[i].first, keyed[i].second->*members[m]);
    }
  }
  return tables;
}

std::map<std::string, StringList> bus_table(const MulticonductorNetworkTables& network,
                                            TerminalList DistBus::*member) {
  // Keys in ascending order with the later of two equal keys last: each key is inserted once, at
  // the end, from the last bus that has it.
  // The keys are sorted as held copies (short ids sit in the vector itself) for compact compares.
  // Equal keys stay in network order (the bus addresses rise with it).
  std::vector<std::pair<std::string, const DistBus*>> keyed;
  keyed.reserve(network.buses.size());
  for (const DistBus& bus : network.buses) keyed.emplace_back(core::ascii_lower(bus.id), &bus);
  std::sort(keyed.begin(), keyed.end());
  std::map<std::string, StringList> table;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i + 1 < keyed.size() && keyed[i + 1].first == keyed[i].first) continue;
    // Moving the key out does no harm to the duplicate check, which looks only at the current and
    // the following entry.
    table.emplace_hint(table.end(), std::move(keyed[i].first), keyed[i].second->*member);
  }
  return table;
}

// Folded bus ids numbered in the order first met; ids viewed stay owned by the network or here.
class BusNumbers {
 public:
  std::size_t operator()(std::string_view id) { return index_.insert(folded_view(id, copies_)).first; }
  const TextIndex& keys() const noexcept { return index_; }

 private:
  // A deque does not relocate its strings when it grows, so views into earlier copies stay valid;
  // a vector would break the views of short strings.
  std::deque<std::string> copies_;
  TextIndex index_;
};

}  // namespace

std::map<std::string, std::int64_t> terminal_number_map(const MulticonductorNetworkTables& network) {
  // Numbers already used as terminal names are reserved first, across the whole network, so that
  // an assigned number cannot collide with one. Both sets also remove repeats, and the name set is
  // sorted, so the numbering does not depend on element order.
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
  // Names take the lowest free numbers from 1 upward in byte order. With terminals "1", "2", "n"
  // and "a", the numbers 1 and 2 are reserved, so "a" gets 3 and "n" gets 4. Only the non-numeric
  // names enter the result.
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

std::pair<std::map<std::string, StringList>, std::map<std::string, StringList>> grounded_and_terminals_by_bus(
    const MulticonductorNetworkTables& network) {
  // The order of the members here is the order of the tables returned, so both places must change
  // together.
  constexpr std::array<TerminalList DistBus::*, 2> k_members{&DistBus::grounded, &DistBus::terminals};
  std::vector<std::map<std::string, StringList>> tables = bus_tables(network, k_members);
  return {std::move(tables[0]), std::move(tables[1])};
}

std::map<std::string, StringList> terminals_by_bus(const MulticonductorNetworkTables& network) {
  return bus_table(network, &DistBus::terminals);
}

bool winding_touches_grounded_terminal(std::uint64_t phases, const DistWinding& winding,
                                       const std::map<std::string, StringList>& grounded) {
  // Only a winding of a transformer with fewer than two phases can qualify. Its bus is looked up
  // by folded id, so the table must have lower-case keys, while terminal names are compared
  // exactly.
  if (phases >= 2) return false;
  auto found = grounded.find(core::ascii_lower(winding.bus));
  if (found == grounded.end()) return false;
  return std::any_of(winding.terminal_map.begin(), winding.terminal_map.end(), [&](const std::string& terminal) {
    return std::find(found->second.begin(), found->second.end(), terminal) != found->second.end();
  });
}

std::map<std::string, double> bus_voltage_map(const MulticonductorNetworkTables& network) {
  // Grounding matters only for the phase voltages of windings, so without transformers the table
  // is not built.
  if (network.transformers.empty()) return bus_voltage_map(network, {});
  return bus_voltage_map(network, grounded_by_bus(network));
}

std::map<std::string, double> bus_voltage_map(const MulticonductorNetworkTables& network,
                                              const std::map<std::string, StringList>& grounded) {
  // Every bus id is numbered once; the passes then work on numbers.
  BusNumbers number;
  std::vector<std::optional<double>> voltages;
  // Grows the vector as buses are numbered. Growth invalidates references to its elements, so a
  // result must be used before the next call.
  const auto sized = [&](std::size_t bus) -> std::optional<double>& {
    if (bus >= voltages.size()) voltages.resize(bus + 1);
    return voltages[bus];
  };
  for (const VoltageSource& source : network.sources) {
    const std::uint64_t n = source_phase_count(network, source);
    // The ratio of line-to-line to phase voltage for n evenly spaced phases: 2 for two phases,
    // about 1.732 for three, and 1 for a single phase.
    const double k = n < 2 ? 1.0 : 2.0 * std::sin(std::numbers::pi / static_cast<double>(n));
    double base_kv = 0.0;
    if (std::optional<double> stated = extra_is_finite_number(source.extras, "basekv")) {
      base_kv = *stated;
    } else {
      double largest = 0.0;
      for (double magnitude : source.v_magnitude) {
        if (!std::isnan(magnitude)) largest = std::max(largest, magnitude);
      }
      // The factor applied here is divided out again in the seed, so without a stated basekv the
      // seed is the largest magnitude times pu.
      base_kv = largest * k / 1000.0;
    }
    const double per_unit = extra_is_finite_number(source.extras, "pu").value_or(1.0);
    // A basekv of 12.47 with three phases and pu 1 gives 12470 / 1.732, about 7200 V to neutral.
    const double seed = base_kv * 1000.0 * per_unit / k;
    // A zero, negative or NaN seed is not stored, leaving the bus to be reached from elsewhere.
    // When several sources share a bus, the last usable seed stands.
    if (seed > 0.0) sized(number(source.bus)) = seed;
  }

  std::vector<std::pair<std::size_t, std::size_t>> branches;
  branches.reserve(network.lines.size() + network.switches.size());
  for (const DistLine& line : network.lines) branches.emplace_back(number(line.bus_from), number(line.bus_to));
  for (const DistSwitch& item : network.switches) branches.emplace_back(number(item.bus_from), number(item.bus_to));
  std::vector<std::vector<std::size_t>> windings;
  windings.reserve(network.transformers.size());
  for (const DistTransformer& transformer : network.transformers) {
    std::vector<std::size_t>& buses = windings.emplace_back();
    for (const DistWinding& winding : transformer.windings) buses.push_back(number(winding.bus));
  }
  // Gives every numbered bus a slot before the passes, which index the vector directly and hold
  // references into it; no growth happens after this.
  sized(number.keys().size() == 0 ? 0 : number.keys().size() - 1);

  // The phase voltage of each winding, found once: the passes below visit a transformer many times.
  std::vector<std::vector<double>> phase_voltages;
  phase_voltages.reserve(network.transformers.size());
  for (const DistTransformer& transformer : network.transformers) {
    std::vector<double>& phases = phase_voltages.emplace_back();
    phases.reserve(transformer.windings.size());
    for (const DistWinding& winding : transformer.windings) {
      // A single-phase winding with a grounded terminal already states its voltage to ground. The
      // others are read as line-to-line: 12470 becomes about 7200, while 7200 on terminals 1 and 4
      // with 4 grounded stays 7200.
      phases.push_back(winding_touches_grounded_terminal(transformer.phases, winding, grounded)
                           ? winding.v_ref
                           : winding.v_ref / std::numbers::sqrt3);
    }
  }

  // The branches and transformers that may still store a voltage, in network order: one whose
  // buses all hold one never stores again, and leaves the lists.
  std::vector<std::size_t> open_transformers(network.transformers.size());
  for (std::size_t t = 0; t < open_transformers.size(); ++t) open_transformers[t] = t;
  const auto all_known = [&](const std::vector<std::size_t>& buses) {
    return std::all_of(buses.begin(), buses.end(), [&](std::size_t bus) { return voltages[bus].has_value(); });
  };
  // Voltages spread outward from the sources. One pass can carry a value along many branches when
  // they are listed outward, but lines b-c then a-b with a source at a need two: the first reaches
  // b, the second c. A pass that stores nothing ends the loop early, and the bus count bounds it.
  for (std::size_t pass = 0; pass < network.buses.size(); ++pass) {
    bool stored = false;
    for (const auto& [from, to] : branches) {
      std::optional<double>& a = voltages[from];
      std::optional<double>& b = voltages[to];
      // Both ends known means there is nothing to fill, and an existing voltage is never
      // overwritten; both unknown waits for a later pass.
      if (a.has_value() == b.has_value()) continue;
      if (a) {
        b = *a;
      } else {
        a = *b;
      }
      stored = true;
    }
    // Dropping these is sound because a stored voltage is never cleared.
    std::erase_if(branches, [&](const auto& ends) {
      return voltages[ends.first].has_value() && voltages[ends.second].has_value();
    });
    for (const std::size_t t : open_transformers) {
      const std::vector<std::size_t>& buses = windings[t];
      // The first winding whose bus has a voltage becomes the reference; the winding count stands
      // for none found.
      std::size_t reference = buses.size();
      for (std::size_t w = 0; w < buses.size(); ++w) {
        if (voltages[buses[w]]) {
          reference = w;
          break;
        }
      }
      if (reference == buses.size()) continue;
      const double known = *voltages[buses[reference]];
      const double reference_phase = phase_voltages[t][reference];
      // Written as a negated comparison so that NaN is refused along with zero and negative
      // values, since the reference is the divisor below. The transformer stays on the list, as an
      // earlier winding may gain a voltage and become the reference.
      if (!(reference_phase > 0.0)) continue;
      for (std::size_t w = 0; w < buses.size(); ++w) {
        // When two windings share a bus, the first of them sets its voltage and the second is
        // skipped.
        if (w == reference || voltages[buses[w]]) continue;
        // Scales by the ratio of phase voltages, so a source above nominal carries through. With
        // v_ref 12470 and 480 on three phases and 7560 at the first bus, the second gets 277.1 *
        // 7560 / 7199.6, about 291.
        voltages[buses[w]] = phase_voltages[t][w] * known / reference_phase;
        stored = true;
      }
    }
    std::erase_if(open_transformers, [&](std::size_t t) { return all_known(windings[t]); });
    if (!stored) break;
  }

  std::vector<std::pair<std::string, double>> known;
  known.reserve(number.keys().size());
  for (std::size_t bus = 0; bus < number.keys().size(); ++bus) {
    // Buses that no source reaches are left out of the result, so a lookup must allow for a
    // missing key.
    if (voltages[bus]) known.emplace_back(number.keys().text(bus), *voltages[bus]);
  }
  // Bus numbers follow the order of first meeting, so the ids are sorted here to make the end hint
  // below right. The ids are distinct, so comparing them alone settles the order.
  std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, double> out;
  for (auto& [key, value] : known) out.emplace_hint(out.end(), std::move(key), value);
  return out;
}

}  // namespace kelvane::dist
