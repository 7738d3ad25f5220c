// Time to build a LinDist3Flow OPF instance (default base, readiness gate, preparation, strict
// slice, conductor topology and source-propagated reference) over generated radial three-phase
// feeders of 10,000 and 50,000 buses. Every step is linear up to logarithmic lookups, so five
// times the buses should cost at most about six times the time. Times are the process's CPU time,
// which other work on a shared machine disturbs less than the wall clock.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "prob/lindist/instance.h"

namespace prob = kelvane::prob;
namespace dist = kelvane::dist;

namespace {

dist::FloatMatrix square(std::size_t n, double diagonal) {
  dist::FloatMatrix matrix(n, dist::FloatList(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) matrix[i][i] = diagonal;
  return matrix;
}

// Bus 0 holds the source; bus i hangs from bus (i - 1) / 3 by a three-phase line, and every bus
// after the first carries a constant-power wye load.
dist::MulticonductorNetwork radial_feeder(std::size_t buses) {
  dist::MulticonductorNetworkTables tables;
  const dist::StringList phases = {"1", "2", "3"};
  dist::DistLineCode code;
  code.name = "lc";
  code.n_conductors = 3;
  code.r_series = square(3, 0.3);
  code.x_series = square(3, 0.6);
  code.g_from = code.b_from = code.g_to = code.b_to = square(3, 0.0);
  tables.linecodes.push_back(std::move(code));
  tables.buses.reserve(buses);
  tables.lines.reserve(buses);
  tables.loads.reserve(buses);
  for (std::size_t i = 0; i < buses; ++i) {
    dist::DistBus bus;
    bus.id = "bus" + std::to_string(i);
    bus.terminals = phases;
    tables.buses.push_back(std::move(bus));
    if (i == 0) continue;
    dist::DistLine line;
    line.name = "line" + std::to_string(i);
    line.bus_from = "bus" + std::to_string((i - 1) / 3);
    line.bus_to = tables.buses.back().id;
    line.terminal_map_from = line.terminal_map_to = phases;
    line.linecode = "lc";
    line.length = 0.1;
    tables.lines.push_back(std::move(line));
    dist::DistLoad load;
    load.name = "load" + std::to_string(i);
    load.bus = tables.buses.back().id;
    load.terminal_map = phases;
    load.p_nom = {1000.0, 1000.0, 1000.0};
    load.q_nom = {300.0, 300.0, 300.0};
    load.voltage_model = dist::ConstantPowerModel{{7200.0}};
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

// The fastest of a few builds, in milliseconds; negative when a build fails.
double instance_ms(std::size_t buses) {
  const dist::MulticonductorNetwork network = radial_feeder(buses);
  double best = -1;
  for (int run = 0; run < 5; ++run) {
    const double start = cpu_ms();
    auto base = prob::build_mc_ac_opf_instance(network);
    if (!base.ok()) return -1;
    auto instance = prob::build_lindist3flow_instance(std::move(base).value(), {});
    if (!instance.ok() || !instance->assessment.topology) return -1;
    const double ms = cpu_ms() - start;
    best = best < 0 ? ms : std::min(best, ms);
  }
  return best;
}

}  // namespace

int main() {
  const double small = instance_ms(10000);
  const double large = instance_ms(50000);
  if (small < 0 || large < 0) {
    std::printf("lindist3flow_instance_ms: failed\n");
    return 1;
  }
  std::printf("lindist3flow_instance_ms_10000_buses: %.2f ms\n", small);
  std::printf("lindist3flow_instance_ms_50000_buses: %.2f ms\n", large);
  std::printf("lindist3flow_instance_growth_50000_over_10000: %.2f x\n", large / small);
  return 0;
}
