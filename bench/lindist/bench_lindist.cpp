// Time to prepare and to build LinDist3Flow OPF instances over generated radial four-wire feeders
// of 10,000 and 50,000 buses: every bus has a grounded neutral, and every tenth bus a wye
// capacitor, a closed switch in place of its line, a line with shunt admittance and a
// constant-current load. The preparation (policies lower and permissive) and the instance build
// under `permissive` (preparation, readiness gate, strict slice, conductor topology and source-propagated
// reference) are linear up to logarithmic lookups, so five times the buses should cost at most about
// six times the time; the preparation should cost at most 1.5 times the instance build, and the
// memory held while it runs (the input included) stay under 2.5 times the input network, since it
// copies the network once. Times are the process's CPU time, which other work on a shared machine
// disturbs less than the wall clock.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <variant>

#include "dist/lindist3flow/preparation.h"
#include "prob/lindist/instance.h"

namespace prob = kelvane::prob;
namespace dist = kelvane::dist;

namespace {

// Bytes held by operator new, and the most held since the last reset.
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};

void note_allocation(std::size_t bytes) {
  const std::size_t held = g_held.fetch_add(bytes) + bytes;
  std::size_t peak = g_peak.load();
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
}

}  // namespace

// Every allocation carries its size in a header, so that the bench can follow what it holds.
void* operator new(std::size_t bytes) {
  void* block = std::malloc(bytes + sizeof(std::max_align_t));
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = bytes;
  note_allocation(bytes);
  return static_cast<char*>(block) + sizeof(std::max_align_t);
}
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - sizeof(std::max_align_t);
  g_held.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace {

dist::FloatMatrix square(std::size_t n, double diagonal, double off = 0.0) {
  dist::FloatMatrix matrix(n, dist::FloatList(n, off));
  for (std::size_t i = 0; i < n; ++i) matrix[i][i] = diagonal;
  return matrix;
}

dist::DistLineCode four_wire_code(std::string name, double shunt) {
  dist::DistLineCode code;
  code.name = std::move(name);
  code.n_conductors = 4;
  code.r_series = square(4, 0.3, 0.1);
  code.x_series = square(4, 0.6, 0.25);
  code.g_from = code.g_to = square(4, 0.0);
  code.b_from = code.b_to = square(4, shunt);
  return code;
}

// Bus 0 holds the source; bus i hangs from bus (i - 1) / 3.
dist::MulticonductorNetwork four_wire_feeder(std::size_t buses) {
  dist::MulticonductorNetworkTables tables;
  const dist::StringList wires = {"1", "2", "3", "4"};
  const dist::StringList phases = {"1", "2", "3"};
  tables.linecodes = {four_wire_code("lc", 0.0), four_wire_code("lc_shunt", 1e-6)};
  tables.buses.reserve(buses);
  tables.lines.reserve(buses);
  tables.loads.reserve(buses);
  for (std::size_t i = 0; i < buses; ++i) {
    const std::string id = "bus" + std::to_string(i);
    dist::DistBus bus;
    bus.id = id;
    bus.terminals = wires;
    bus.grounded = {"4"};
    tables.buses.push_back(std::move(bus));
    if (i == 0) continue;
    const std::string parent = "bus" + std::to_string((i - 1) / 3);
    if (i % 10 == 5) {
      dist::DistSwitch element;
      element.name = "switch" + std::to_string(i);
      element.bus_from = parent;
      element.bus_to = id;
      element.terminal_map_from = element.terminal_map_to = wires;
      tables.switches.push_back(std::move(element));
    } else {
      dist::DistLine line;
      line.name = "line" + std::to_string(i);
      line.bus_from = parent;
      line.bus_to = id;
      line.terminal_map_from = line.terminal_map_to = wires;
      line.linecode = i % 10 == 0 ? "lc_shunt" : "lc";
      line.length = 0.1;
      tables.lines.push_back(std::move(line));
    }
    if (i % 10 == 3) {
      dist::DistCapacitor capacitor;
      capacitor.name = "capacitor" + std::to_string(i);
      capacitor.bus = id;
      capacitor.terminal_map = wires;
      capacitor.q_rated = 30000.0;
      capacitor.v_nom = 12470.0;
      tables.capacitors.push_back(std::move(capacitor));
    }
    dist::DistLoad load;
    load.name = "load" + std::to_string(i);
    load.bus = id;
    load.terminal_map = phases;
    load.p_nom = {1000.0, 1000.0, 1000.0};
    load.q_nom = {300.0, 300.0, 300.0};
    if (i % 10 == 7) {
      load.voltage_model = dist::ConstantCurrentModel{{7200.0}};
    } else {
      load.voltage_model = dist::ConstantPowerModel{{7200.0}};
    }
    tables.loads.push_back(std::move(load));
  }
  dist::VoltageSource source;
  source.name = "source";
  source.bus = "bus0";
  source.terminal_map = phases;
  source.v_magnitude = {7200.0, 7200.0, 7200.0};
  source.v_angle = {0.0, -2.0943951023931953, 2.0943951023931953};
  tables.sources.push_back(std::move(source));
  return dist::MulticonductorNetwork(std::move(tables));
}

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Figures {
  double instance_ms = -1;
  double lower_ms = -1;
  double permissive_ms = -1;
  double peak_over_input = -1;  // peak held during a preparation, over the input network's bytes
};

// The fastest of a few runs of each, in milliseconds; negative when a run fails.
Figures measure(std::size_t buses) {
  Figures figures;
  const std::size_t before = g_held.load();
  const dist::MulticonductorNetwork network = four_wire_feeder(buses);
  const std::size_t input_bytes = g_held.load() - before;
  const auto fastest = [](double& best, double ms) { best = best < 0 ? ms : std::min(best, ms); };
  for (int run = 0; run < 5; ++run) {
    for (dist::PreparationPolicy policy : {dist::PreparationPolicy::lower, dist::PreparationPolicy::permissive}) {
      const std::size_t held = g_held.load();
      g_peak.store(held);
      const double start = cpu_ms();
      auto prepared = dist::prepare_lindist3flow(network, policy);
      const double ms = cpu_ms() - start;
      if (!std::holds_alternative<dist::PreparationOutcome>(prepared)) return {};
      const double peak = static_cast<double>(input_bytes + (g_peak.load() - held)) / static_cast<double>(input_bytes);
      figures.peak_over_input = std::max(figures.peak_over_input, peak);
      fastest(policy == dist::PreparationPolicy::lower ? figures.lower_ms : figures.permissive_ms, ms);
    }
    const double start = cpu_ms();
    auto base = prob::build_mc_ac_opf_instance(network);
    if (!base.ok()) return {};
    prob::LinDist3FlowBuildOptions options;
    options.unsupported = prob::UnsupportedPolicy::permissive;
    auto instance = prob::build_lindist3flow_instance(std::move(base).value(), options);
    if (!instance.ok() || !instance->assessment.topology) return {};
    fastest(figures.instance_ms, cpu_ms() - start);
  }
  return figures;
}

}  // namespace

int main() {
  const Figures small = measure(10000);
  const Figures large = measure(50000);
  if (small.instance_ms < 0 || large.instance_ms < 0) {
    std::printf("lindist3flow benchmark: failed\n");
    return 1;
  }
  const std::pair<const char*, double Figures::*> rows[] = {{"lindist3flow_instance_ms", &Figures::instance_ms},
                                                            {"lindist3flow_prepare_lower_ms", &Figures::lower_ms},
                                                            {"lindist3flow_prepare_permissive_ms", &Figures::permissive_ms}};
  for (const auto& [name, member] : rows) {
    std::printf("%s_10000_buses: %.2f ms\n", name, small.*member);
    std::printf("%s_50000_buses: %.2f ms\n", name, large.*member);
    std::printf("%s_growth_50000_over_10000: %.2f x\n", name, large.*member / small.*member);
  }
  std::printf("lindist3flow_prepare_permissive_over_instance_50000_buses: %.2f x\n",
              large.permissive_ms / large.instance_ms);
  std::printf("lindist3flow_prepare_peak_memory_over_input: %.2f x\n",
              std::max(small.peak_over_input, large.peak_over_input));
  return 0;
}
