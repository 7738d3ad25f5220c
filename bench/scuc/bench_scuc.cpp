// Time to build an AC SCUC instance over the 10,000-bus PGLib case: one producer per generator, a
// contingency per branch, a shunt per shunt and a reserve zone of each kind over every bus, with 48
// intervals against 24. The build matches identities through indexes made once per network table,
// so twice the intervals should cost at most about twice the time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "prob/scuc/instance.h"
#include "tx/format/matpower/reader.h"
#include "tx/network/uids.h"

namespace prob = kelvane::prob;
namespace tx = kelvane::tx;
namespace fs = std::filesystem;

namespace {

// The public cases in the project's fixtures: <project>/tests/data/public/matpower, the project found by
// walking up from the program (which lives in the project's build tree).
fs::path cases_folder() {
  if (const char* folder = std::getenv("KELVANE_MATPOWER_CASES")) return folder;
  std::error_code ignored;
  for (fs::path at = fs::read_symlink("/proc/self/exe", ignored).parent_path(); at.has_relative_path();
       at = at.parent_path()) {
    if (fs::is_directory(at / "bench" / "scuc", ignored)) return at / "tests" / "data" / "public" / "matpower";
  }
  return fs::path{"tests"} / "data" / "public" / "matpower";
}

std::optional<tx::BalancedNetwork> read_case(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto read = tx::read_matpower(bytes.str(), std::nullopt, nullptr);
  if (!read.ok()) return std::nullopt;
  tx::BalancedNetwork network = std::move(read).value();
  tx::assign_missing_uids(network);
  return network;
}

kelvane::core::ComponentId component(std::string type, std::string local_id) {
  return kelvane::core::new_component_id(std::move(type), std::move(local_id)).value();
}

prob::ScucInputs inputs_over(const tx::BalancedNetwork& network, std::size_t intervals) {
  prob::ScucInputs inputs;
  inputs.interval_durations.assign(intervals, 1.0);
  prob::ScucDevicePeriod period;
  period.energy_cost_blocks = {{10.0, 1.0}};
  for (const tx::Generator& generator : network->generators) {
    prob::ScucDevice device{.id = component("generator", *generator.uid)};
    device.periods.assign(intervals, period);
    inputs.devices.push_back(std::move(device));
  }
  for (const tx::Shunt& shunt : network->shunts) inputs.shunts.push_back({.id = component("shunt", *shunt.uid)});
  prob::ScucActiveReserveZone active{.id = component("active_reserve_zone", "A1")};
  prob::ScucReactiveReserveZone reactive{.id = component("reactive_reserve_zone", "R1")};
  for (const tx::Bus& bus : network->buses) {
    active.buses.push_back(component("bus", *bus.uid));
    reactive.buses.push_back(component("bus", *bus.uid));
  }
  active.ramping_up_requirement.assign(intervals, 1.0);
  active.ramping_down_requirement.assign(intervals, 1.0);
  reactive.reactive_up_requirement.assign(intervals, 1.0);
  reactive.reactive_down_requirement.assign(intervals, 1.0);
  inputs.active_reserve_zones.push_back(std::move(active));
  inputs.reactive_reserve_zones.push_back(std::move(reactive));
  for (const tx::Branch& branch : network->branches) {
    inputs.contingencies.push_back(
        {.id = component("contingency", "c-" + *branch.uid), .components = {component("branch", *branch.uid)}});
  }
  return inputs;
}

// Best of `repeats` builds, the inputs made afresh (outside the clock) for each.
double best_build_ms(const tx::BalancedNetwork& network, std::size_t intervals, int repeats, bool& ok) {
  double best = 1e300;
  ok = true;
  for (int i = 0; i < repeats; ++i) {
    prob::ScucInputs inputs = inputs_over(network, intervals);
    const auto start = std::chrono::steady_clock::now();
    auto built = prob::build_ac_scuc_instance(network, std::move(inputs));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ok = ok && built.ok();
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main() {
  const fs::path path = cases_folder() / "pglib_opf_case10000_goc.m";
  const std::optional<tx::BalancedNetwork> network = read_case(path);
  if (!network) {
    std::printf("ac_scuc_instance_ms: skipped (%s not readable)\n", path.string().c_str());
    return 0;
  }
  bool ok24 = false;
  bool ok48 = false;
  const double ms24 = best_build_ms(*network, 24, 5, ok24);
  const double ms48 = best_build_ms(*network, 48, 5, ok48);
  if (!ok24 || !ok48) {
    std::printf("ac_scuc_instance_ms: failed\n");
    return 1;
  }
  const double growth = ms48 / ms24;
  std::printf("ac_scuc_instance_ms: %.2f ms (48 intervals; %.2f ms at 24)\n", ms48, ms24);
  std::printf("ac_scuc_instance_growth: %.2fx for twice the intervals (%s)\n", growth,
              growth <= 2.5 ? "linear" : "MISSED");
  return 0;
}
