// Nominal voltages of a network's conductors as phasors against ground, spread from the sources
// over lines, switches and transformer windings.
#include "dist/dss/write/conductors.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <deque>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "dist/convert/shared_routines.h"

namespace kelvane::dist {

struct DssConductorVoltages {
  using Phasor = std::complex<double>;
  // The folded bus ids (viewing the network's ids, or `folded` where they hold capitals).
  TextIndex buses;
  std::deque<std::string> folded;
  // Per bus number: the conductors whose phasor is known, by terminal name.
  std::vector<std::vector<std::pair<std::string_view, Phasor>>> known;

  std::optional<std::size_t> find(std::string_view bus) const {
    if (std::none_of(bus.begin(), bus.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return buses.find(bus);
    return buses.find(core::ascii_lower(bus));
  }
  std::size_t number(std::string_view bus) {
    if (std::any_of(bus.begin(), bus.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      folded.push_back(core::ascii_lower(bus));
      bus = folded.back();
    }
    const std::size_t at = buses.insert(bus).first;
    if (at >= known.size()) known.resize(at + 1);
    return at;
  }
  const Phasor* at(std::size_t bus, std::string_view terminal) const {
    for (const auto& [name, value] : known[bus]) {
      if (name == terminal) return &value;
    }
    return nullptr;
  }
};

namespace {

using Phasor = DssConductorVoltages::Phasor;

// One end of a coil: a bus's terminal, or ground (no terminal).
struct CoilEnd {
  std::size_t bus = 0;
  std::string_view terminal;
  bool ground = false;
};
struct Coil {
  CoilEnd from;
  CoilEnd to;
};
// A winding's coils, one per phase, and the rated voltage of each coil.
struct WoundCoils {
  std::vector<Coil> coils;
  double rated = 0;
};

// The elements that join conductors: lines and switches pair their ends' terminals; transformers
// tie their windings' coils.
struct ConductorGraph {
  std::vector<std::vector<std::pair<CoilEnd, CoilEnd>>> ties;
  std::vector<std::vector<WoundCoils>> transformers;
  // Per bus number, the elements on it (ties first, then transformers after `ties.size()`).
  std::vector<std::vector<std::size_t>> on_bus;
};

// The coils of a winding of a unit of `phases` phases: a wye winding's from each phase conductor
// to the neutral listed after them (ground when none is), a delta winding's from each conductor to
// the next (the last to the first when the winding lists one conductor per phase).
std::vector<Coil> winding_coils(DssConductorVoltages& voltages, const DistWinding& winding, std::size_t phases) {
  std::vector<Coil> coils;
  const TerminalList& map = winding.terminal_map;
  const std::size_t bus = voltages.number(winding.bus);
  const auto end = [&](std::size_t k) { return CoilEnd{bus, map[k], false}; };
  if (phases == 0 || map.size() < phases) return coils;
  for (std::size_t k = 0; k < phases; ++k) {
    if (winding.conn == WindingConnection::wye) {
      coils.push_back(Coil{end(k), map.size() > phases ? end(phases) : CoilEnd{bus, {}, true}});
    } else if (map.size() > phases) {
      coils.push_back(Coil{end(k), end(k + 1)});
    } else if (phases > 1) {
      coils.push_back(Coil{end(k), end((k + 1) % phases)});
    }
  }
  if (coils.size() != phases) coils.clear();
  return coils;
}

class Spreader {
 public:
  Spreader(DssConductorVoltages& voltages, ConductorGraph& graph) : voltages_(voltages), graph_(graph) {
    queued_.assign(graph_.ties.size() + graph_.transformers.size(), false);
  }

  const Phasor* get(const CoilEnd& end) const {
    static const Phasor k_ground{};
    return end.ground ? &k_ground : voltages_.at(end.bus, end.terminal);
  }

  // Records a conductor's phasor (the first one found stands) and queues the elements on its bus.
  bool set(const CoilEnd& end, Phasor value) {
    if (end.ground || get(end) != nullptr || !std::isfinite(value.real()) || !std::isfinite(value.imag())) return false;
    voltages_.known[end.bus].emplace_back(end.terminal, value);
    if (end.bus < graph_.on_bus.size()) {
      for (std::size_t element : graph_.on_bus[end.bus]) {
        if (!queued_[element]) {
          queued_[element] = true;
          pending_.push_back(element);
        }
      }
    }
    return true;
  }

  // Works the queue off; transformers only with `windings` (ground alone sets no coil's voltage).
  void run(bool windings) {
    while (!pending_.empty()) {
      const std::size_t element = pending_.front();
      pending_.pop_front();
      queued_[element] = false;
      if (element < graph_.ties.size()) {
        for (const auto& [a, b] : graph_.ties[element]) {
          if (const Phasor* known = get(a)) {
            set(b, *known);
          } else if (const Phasor* other = get(b)) {
            set(a, *other);
          }
        }
      } else if (windings) {
        spread_windings(graph_.transformers[element - graph_.ties.size()]);
      }
    }
  }

 private:
  // Each phase's angle, from the first winding whose coil of that phase has both ends known (and
  // some voltage across it); then every other coil's unknown end from its known one, at the coil's
  // rated voltage (the nominal voltage of what the winding feeds).
  void spread_windings(const std::vector<WoundCoils>& windings) {
    if (windings.empty()) return;
    const std::size_t phases = windings.front().coils.size();
    std::vector<std::optional<Phasor>> direction(phases);
    for (std::size_t k = 0; k < phases; ++k) {
      for (const WoundCoils& winding : windings) {
        const Phasor* a = get(winding.coils[k].from);
        const Phasor* b = get(winding.coils[k].to);
        if (a != nullptr && b != nullptr && std::abs(*a - *b) > 0) {
          direction[k] = (*a - *b) / std::abs(*a - *b);
          break;
        }
      }
    }
    for (const WoundCoils& winding : windings) {
      bool any_known = false;
      for (const Coil& coil : winding.coils) any_known = any_known || get(coil.from) != nullptr || get(coil.to) != nullptr;
      if (!any_known) {
        place_floating(winding, direction);
        continue;
      }
      // A delta winding's coils share their ends: each round can settle the next one.
      for (std::size_t round = 0; round <= phases; ++round) {
        bool stored = false;
        for (std::size_t k = 0; k < phases; ++k) {
          if (!direction[k]) continue;
          const Phasor across = *direction[k] * winding.rated;
          const Coil& coil = winding.coils[k];
          const Phasor* a = get(coil.from);
          const Phasor* b = get(coil.to);
          if (a != nullptr && b == nullptr) stored = set(coil.to, *a - across) || stored;
          if (a == nullptr && b != nullptr) stored = set(coil.from, *b + across) || stored;
        }
        if (!stored) break;
      }
    }
  }

  // A winding that touches no known conductor floats: its conductors are placed by its coils'
  // voltages around their mean (only the voltages between them are meant).
  void place_floating(const WoundCoils& winding, const std::vector<std::optional<Phasor>>& direction) {
    std::vector<std::pair<const CoilEnd*, Phasor>> placed;
    const auto find = [&](const CoilEnd& end) -> Phasor* {
      for (auto& [at, value] : placed) {
        if (at->ground == end.ground && at->bus == end.bus && at->terminal == end.terminal) return &value;
      }
      return nullptr;
    };
    for (std::size_t k = 0; k < direction.size(); ++k) {
      if (!direction[k]) return;
    }
    placed.emplace_back(&winding.coils.front().from, Phasor{});
    for (std::size_t round = 0; round <= winding.coils.size(); ++round) {
      for (std::size_t k = 0; k < winding.coils.size(); ++k) {
        const Coil& coil = winding.coils[k];
        const Phasor across = *direction[k] * winding.rated;
        Phasor* a = find(coil.from);
        Phasor* b = find(coil.to);
        if (a != nullptr && b == nullptr) placed.emplace_back(&coil.to, *a - across);
        if (a == nullptr && b != nullptr) placed.emplace_back(&coil.from, *b + across);
      }
    }
    Phasor mean{};
    for (const auto& [end, value] : placed) mean += value;
    mean /= static_cast<double>(placed.size());
    for (const auto& [end, value] : placed) set(*end, value - mean);
  }

  DssConductorVoltages& voltages_;
  ConductorGraph& graph_;
  std::vector<bool> queued_;
  std::deque<std::size_t> pending_;
};

// The rated voltage of a winding's coil: a multi-phase wye winding states its line-to-line value.
double coil_rating(const DistWinding& winding, std::uint64_t phases) {
  return winding.conn == WindingConnection::wye && phases > 1 ? winding.v_ref / std::numbers::sqrt3 : winding.v_ref;
}

std::shared_ptr<const DssConductorVoltages> spread_conductor_voltages(const MulticonductorNetworkTables& network) {
  auto voltages = std::make_shared<DssConductorVoltages>();
  ConductorGraph graph;
  for (const DistBus& bus : network.buses) voltages->number(bus.id);
  for (const VoltageSource& source : network.sources) voltages->number(source.bus);
  const auto tie = [&](const std::string& from, const TerminalList& from_map, const std::string& to,
                       const TerminalList& to_map) {
    std::vector<std::pair<CoilEnd, CoilEnd>>& pairs = graph.ties.emplace_back();
    const std::size_t a = voltages->number(from);
    const std::size_t b = voltages->number(to);
    for (std::size_t i = 0; i < std::min(from_map.size(), to_map.size()); ++i) {
      pairs.emplace_back(CoilEnd{a, from_map[i], false}, CoilEnd{b, to_map[i], false});
    }
  };
  for (const DistLine& line : network.lines) tie(line.bus_from, line.terminal_map_from, line.bus_to, line.terminal_map_to);
  for (const DistSwitch& item : network.switches) {
    tie(item.bus_from, item.terminal_map_from, item.bus_to, item.terminal_map_to);
  }
  for (const DistTransformer& transformer : network.transformers) {
    std::vector<WoundCoils>& windings = graph.transformers.emplace_back();
    for (const DistWinding& winding : transformer.windings) {
      WoundCoils wound{winding_coils(*voltages, winding, transformer.phases), coil_rating(winding, transformer.phases)};
      if (wound.coils.empty() || !(wound.rated > 0) || !std::isfinite(wound.rated)) {
        windings.clear();
        break;
      }
      windings.push_back(std::move(wound));
    }
  }
  graph.on_bus.resize(voltages->known.size());
  const auto place = [&](std::size_t bus, std::size_t element) {
    std::vector<std::size_t>& list = graph.on_bus[bus];
    if (list.empty() || list.back() != element) list.push_back(element);
  };
  for (std::size_t t = 0; t < graph.ties.size(); ++t) {
    for (const auto& [a, b] : graph.ties[t]) {
      place(a.bus, t);
      place(b.bus, t);
    }
  }
  for (std::size_t t = 0; t < graph.transformers.size(); ++t) {
    for (const WoundCoils& winding : graph.transformers[t]) {
      for (const Coil& coil : winding.coils) {
        if (!coil.from.ground) place(coil.from.bus, graph.ties.size() + t);
      }
    }
  }

  Spreader spreader(*voltages, graph);
  // Ground first, along lines and switches, so that every grounded conductor is known before a
  // winding's coil is read.
  for (const DistBus& bus : network.buses) {
    const std::optional<std::size_t> number = voltages->find(bus.id);
    if (!number) continue;
    for (const std::string& terminal : bus.grounded) spreader.set(CoilEnd{*number, terminal, false}, Phasor{});
  }
  spreader.run(false);
  // The sources' conductors, at the stated base voltage where the source gives one.
  for (const VoltageSource& source : network.sources) {
    const std::optional<std::size_t> number = voltages->find(source.bus);
    if (!number) continue;
    double largest = 0.0;
    for (double magnitude : source.v_magnitude) {
      if (std::isfinite(magnitude)) largest = std::max(largest, magnitude);
    }
    if (!(largest > 0.0)) continue;
    double scale = 1.0;
    if (std::optional<double> stated = extra_is_finite_number(source.extras, "basekv"); stated && *stated > 0) {
      const std::uint64_t n = source_phase_count(network, source);
      const double k = n < 2 ? 1.0 : 2.0 * std::sin(std::numbers::pi / static_cast<double>(n));
      scale = *stated * 1000.0 / k / largest;
    }
    for (std::size_t i = 0; i < std::min(source.terminal_map.size(), source.v_magnitude.size()); ++i) {
      const double angle = i < source.v_angle.size() ? source.v_angle[i] : 0.0;
      spreader.set(CoilEnd{*number, source.terminal_map[i], false}, std::polar(source.v_magnitude[i] * scale, angle));
    }
  }
  spreader.run(true);
  return voltages;
}

}  // namespace

std::optional<double> dss_voltage_between(DssWriterState& state, std::string_view bus, std::string_view a,
                                          std::string_view b) {
  if (state.defining_network == nullptr) return std::nullopt;
  if (!state.conductor_voltages) state.conductor_voltages = spread_conductor_voltages(*state.defining_network);
  const DssConductorVoltages& voltages = *state.conductor_voltages;
  const std::optional<std::size_t> number = voltages.find(bus);
  if (!number) return std::nullopt;
  const Phasor* first = voltages.at(*number, a);
  const Phasor* second = voltages.at(*number, b);
  if (first == nullptr || second == nullptr) return std::nullopt;
  const double across = std::abs(*first - *second);
  if (!(across > 0) || !std::isfinite(across)) return std::nullopt;
  return across;
}

}  // namespace kelvane::dist
