// Speed of the PowerWorld readers and writer on the public PGLib MATPOWER cases: the .aux reader
// and writer on the 1,354-, 2,869- and 10,000-bus cases written as .aux by our writer (linear
// growth), the whole read road of a .aux file (as `_parse_path` takes it) per byte and per network
// beside the PSS/E road on the same network, the peak resident memory of one such road in a fresh
// process, and the .pwb reader on a synthetic 10,000-bus binary case built from the same network.
//
// The two texts of one network differ in size (the .aux 1.7 MB, the .raw 4.0 MB at 10,000 buses),
// and much of a road is work per element (the network's records and uids) that does not change with
// the bytes: per byte the denser .aux pays that work over 2.4 times fewer bytes. The target per byte
// is at most 2.5 x (1.9-2.1 x measured on a loaded machine, before and after the PSS/E reader told
// repeated records apart); the road of the same network, at most 1 x the PSS/E road (0.71-0.75 x
// measured with the two roads timed in turn; 1.00-1.14 x when all the .aux runs were timed before
// the PSS/E ones).
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>

#include "facade/collect/read_routing.h"
#include "tx/format/matpower/reader.h"
#include "tx/format/powerworld/auxiliary_reader.h"
#include "tx/format/powerworld/auxiliary_writer.h"
#include "tx/format/powerworld/pwb_reader.h"
#include "tx/format/psse/writer.h"

#include "support/bench_support.h"
#include "support/matpower_case.h"

namespace tx = kelvane::tx;
namespace facade = kelvane::facade;
namespace fs = std::filesystem;

using kelvane::bench::best_ms;
using kelvane::bench::read_file;
using kelvane::bench::thread_cpu_ms;
using kelvane::bench::work_folder;
using kelvane::bench::cases_folder;

namespace {

// Peak resident memory (MiB) of a fresh process that reads the file once through the whole road.
double road_peak_rss_mib(const fs::path& path) {
  const pid_t child = fork();
  if (child == 0) _exit(facade::parse_path(path.string(), std::nullopt).ok() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// ---- A synthetic .pwb image of a network (era 368, variable-ID generators with status tail) ----

struct Image {
  std::string bytes;
  void u8(std::uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { u8(v & 0xFF), u8(v >> 8); }
  void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v)), u32(static_cast<std::uint32_t>(v >> 32)); }
  void f32(double v) { u32(std::bit_cast<std::uint32_t>(static_cast<float>(v))); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void zeros(std::size_t n) { bytes.append(n, '\0'); }
};

double clamp(double value, double low, double high) { return std::isfinite(value) ? std::clamp(value, low, high) : low; }

std::string pwb_image(const tx::BalancedNetwork& network) {
  const auto& net = network.tables();
  Image image;
  image.u64(15000), image.u64(368), image.u64(20), image.zeros(8);
  image.u32(static_cast<std::uint32_t>(net.buses.size()));
  for (const tx::Bus& bus : net.buses) {
    std::string name = "B";
    name += std::to_string(bus.id);
    image.u32(static_cast<std::uint32_t>(bus.id)), image.u32(static_cast<std::uint32_t>(name.size()));
    image.bytes += name;
    image.u32(3), image.f32(clamp(bus.base_kv, 0, 10'000)), image.u32(1), image.u32(1), image.u32(0), image.u32(0);
    image.f64(clamp(bus.vm, 0, 10)), image.f64(clamp(bus.va / 57.29577951308232, -100, 100));
    image.u8(0), image.f32(0), image.f32(0);
  }
  image.u32(static_cast<std::uint32_t>(net.loads.size()));
  for (const tx::Load& load : net.loads) {
    image.u32(static_cast<std::uint32_t>(load.bus)), image.u8(1), image.u8('1'), image.u8(1);
    image.f32(clamp(load.p / 100, -9'000, 9'000)), image.f32(clamp(load.q / 100, -9'000, 9'000));
  }
  image.u32(static_cast<std::uint32_t>(net.generators.size()));
  for (const tx::Generator& generator : net.generators) {
    image.u32(static_cast<std::uint32_t>(generator.bus)), image.u8(1), image.u8('1'), image.zeros(3);
    for (double value : {generator.pg / 100, generator.qg / 100, generator.qmax / 100, generator.qmin / 100}) {
      image.f32(clamp(value, -9'000, 9'000));
    }
    image.f32(clamp(generator.vg, 0.5, 1.5)), image.f32(clamp(generator.mbase, 1, 90'000));
    image.f32(clamp(generator.pmax / 100, -9'000, 9'000)), image.f32(clamp(generator.pmin / 100, -9'000, 9'000));
    image.u8(0), image.u8(generator.in_service ? 9 : 8), image.f32(0);
  }
  image.u32(static_cast<std::uint32_t>(net.branches.size()));
  for (const tx::Branch& branch : net.branches) {
    image.u32(static_cast<std::uint32_t>(branch.from)), image.u32(static_cast<std::uint32_t>(branch.to));
    image.u16(0x4C), image.u8(1), image.u8('1'), image.u8(0);
    for (double value : {branch.r, branch.x, branch.b}) image.f32(clamp(value, -9'000, 9'000));
    image.f32(0);
    for (double value : {branch.rate_a, branch.rate_b, branch.rate_c}) image.f32(clamp(value / 100, 0, 9'000));
    image.u32(12), image.zeros(44), image.u8(0);
    if (branch.tap != 0) {
      image.u8(0), image.f32(clamp(branch.tap, 0.2, 5.0));
    } else {
      image.u8(1);
    }
  }
  image.zeros(64);
  return image.bytes;
}

double psse_road_ms_per_mb = 0;

bool measure(const fs::path& path, const std::string& suffix, bool whole) {
  std::string matpower;
  const std::optional<tx::BalancedNetwork> network =
      kelvane::bench::read_matpower_case(path, "aux_read" + suffix + "_ms", matpower);
  if (!network) return false;
  const std::string aux = tx::write_powerworld_aux(*network).text;
  bool ok = true;
  const double read_ms = best_ms([&] {
    tx::FindingCollector findings;
    ok = tx::read_powerworld_aux(aux, std::nullopt, findings).ok() && ok;
  });
  const double write_ms = best_ms([&] { (void)tx::write_powerworld_aux(*network); });
  if (!ok) {
    std::printf("aux_read%s_ms: failed\n", suffix.c_str());
    return false;
  }
  const double megabytes = static_cast<double>(aux.size()) / 1e6;
  std::printf("aux_read%s_ms: %.2f ms\n", suffix.c_str(), read_ms);
  std::printf("aux_write%s_ms: %.2f ms\n", suffix.c_str(), write_ms);
  std::printf("aux_read%s_us_per_bus: %.3f us\n", suffix.c_str(),
              read_ms * 1000.0 / static_cast<double>((*network)->buses.size()));
  std::printf("aux_size%s: %.2f MB\n", suffix.c_str(), megabytes);

  const fs::path file = work_folder() / ("bench_case" + suffix + ".aux");
  std::ofstream(file, std::ios::binary) << aux;
  bool road_ok = true;
  const auto aux_road = [&] { road_ok = facade::parse_path(file.string(), std::nullopt).ok() && road_ok; };
  if (!whole) {
    const double road_ms = best_ms(aux_road);
    std::printf("aux_read_road%s_ms: %.2f ms\n", suffix.c_str(), road_ok ? road_ms : -1.0);
    std::printf("aux_read_road%s_peak_rss: %.1f MiB\n", suffix.c_str(), road_peak_rss_mib(file));
    return true;
  }

  // The PSS/E road on the same network, per byte and per network. The two roads are timed in turn,
  // one run of each a round (in alternating order), so that a busy spell of the shared machine
  // falls on both alike rather than on the one timed in it.
  const std::string raw = tx::write_psse_raw(*network, 35, true).text;
  const fs::path raw_file = work_folder() / "bench_case10000_pw.raw";
  std::ofstream(raw_file, std::ios::binary) << raw;
  const auto psse_road = [&] { (void)facade::parse_path(raw_file.string(), std::nullopt); };
  double road_ms = 1e300;
  double psse_road_ms = 1e300;
  for (int round = 0; round < 15; ++round) {
    if (round % 2 == 1) psse_road_ms = std::min(psse_road_ms, best_ms(1, psse_road));
    road_ms = std::min(road_ms, best_ms(1, aux_road));
    if (round % 2 == 0) psse_road_ms = std::min(psse_road_ms, best_ms(1, psse_road));
  }
  std::printf("aux_read_road%s_ms: %.2f ms\n", suffix.c_str(), road_ok ? road_ms : -1.0);
  std::printf("aux_read_road%s_peak_rss: %.1f MiB\n", suffix.c_str(), road_peak_rss_mib(file));
  psse_road_ms_per_mb = psse_road_ms / (static_cast<double>(raw.size()) / 1e6);
  const double aux_road_ms_per_mb = road_ms / megabytes;
  std::printf("psse_read_road_ms: %.2f ms (%.2f MB)\n", psse_road_ms, static_cast<double>(raw.size()) / 1e6);
  std::printf("aux_road_ms_per_mb: %.2f ms/MB\n", aux_road_ms_per_mb);
  std::printf("psse_road_ms_per_mb: %.2f ms/MB\n", psse_road_ms_per_mb);
  std::printf("aux_vs_psse_road_per_byte: %.2f x (target at most 2.5)\n", aux_road_ms_per_mb / psse_road_ms_per_mb);
  std::printf("aux_vs_psse_road_per_network: %.2f x (target at most 1)\n", road_ms / psse_road_ms);

  const std::string pwb = pwb_image(*network);
  // Left for the benchmarks that read it through the binding.
  std::ofstream(work_folder() / "bench_case10000.pwb", std::ios::binary) << pwb;
  bool pwb_ok = true;
  std::size_t buses = 0;
  const double pwb_ms = best_ms([&] {
    tx::FindingCollector findings;
    auto read = tx::read_powerworld_pwb(pwb, std::nullopt, findings);
    pwb_ok = read.ok() && pwb_ok;
    buses = read.ok() ? read.value()->buses.size() : 0;
  });
  if (pwb_ok) {
    std::printf("pwb_read_ms: %.2f ms (%zu buses, %.2f MB; target below 1000)\n", pwb_ms, buses,
                static_cast<double>(pwb.size()) / 1e6);
  } else {
    tx::FindingCollector findings;
    auto read = tx::read_powerworld_pwb(pwb, std::nullopt, findings);
    std::printf("pwb_read_ms: failed (%s)\n", read.ok() ? "" : tx::display_case_error(read.error()).c_str());
  }
  return true;
}

}  // namespace

int main() {
  const fs::path folder = cases_folder();
  measure(folder / "pglib_opf_case1354_pegase.m", "_1354_bus", false);
  measure(folder / "pglib_opf_case2869_pegase.m", "_2869_bus", false);
  measure(folder / "pglib_opf_case10000_goc.m", "", true);
  return 0;
}
