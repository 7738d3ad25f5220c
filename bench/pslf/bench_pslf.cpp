// Speed of the PSLF .epc reader and writer on the public PGLib MATPOWER cases written as .epc by our
// writer: read and write times of the 1,354-, 2,869- and 10,000-bus cases (linear growth shows in
// the time per bus), and the whole read road (file to module, as `_parse_path` takes it) per byte
// beside the PSS/E .raw road on the same 10,000-bus network.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>

#include "facade/collect/read_routing.h"
#include "tx/format/matpower/reader.h"
#include "tx/format/pslf/reader.h"
#include "tx/format/pslf/writer.h"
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

// The whole read road of a text written to a file: best time in ms, or a negative value on failure.
double road_ms(const std::string& text, const char* name) {
  const fs::path path = work_folder() / name;
  std::ofstream(path, std::ios::binary) << text;
  bool ok = true;
  const double ms = best_ms([&] { ok = facade::parse_path(path.string(), std::nullopt).ok() && ok; });
  return ok ? ms : -1.0;
}

bool measure(const fs::path& path, const std::string& label, bool compare) {
  std::string matpower;
  const std::optional<tx::BalancedNetwork> network =
      kelvane::bench::read_matpower_case(path, "pslf_read_ms_" + label, matpower);
  if (!network) return false;
  const std::string epc = tx::write_pslf_epc(*network).text;
  std::size_t buses = 0;
  bool ok = true;
  const double read_ms = best_ms([&] {
    tx::FindingCollector context;
    auto read = tx::read_pslf_epc(epc, std::nullopt, context);
    ok = ok && read.ok();
    buses = read.ok() ? read.value()->buses.size() : 0;
  });
  if (!ok) {
    std::printf("pslf_read_ms_%s: failed\n", label.c_str());
    return false;
  }
  const double write_ms = best_ms([&] { (void)tx::write_pslf_epc(*network); });
  const double megabytes = static_cast<double>(epc.size()) / 1e6;
  std::printf("pslf_epc_size_%s: %.2f MB\n", label.c_str(), megabytes);
  std::printf("pslf_read_ms_%s: %.2f ms\n", label.c_str(), read_ms);
  std::printf("pslf_write_ms_%s: %.2f ms\n", label.c_str(), write_ms);
  std::printf("pslf_read_us_per_bus_%s: %.3f us\n", label.c_str(), read_ms * 1000.0 / static_cast<double>(buses));
  std::printf("pslf_write_us_per_bus_%s: %.3f us\n", label.c_str(), write_ms * 1000.0 / static_cast<double>(buses));
  if (!compare) return true;
  const double pslf_road = road_ms(epc, "bench_pslf_case10000.epc");
  const std::string raw = tx::write_psse_raw(*network, 35, true).text;
  const double psse_road = road_ms(raw, "bench_pslf_case10000.raw");
  if (pslf_road < 0 || psse_road < 0) {
    std::printf("pslf_read_road_ms: failed\n");
    return true;
  }
  const double pslf_per_mb = pslf_road / megabytes;
  const double psse_per_mb = psse_road / (static_cast<double>(raw.size()) / 1e6);
  std::printf("pslf_read_road_ms: %.2f ms\n", pslf_road);
  std::printf("psse_read_road_ms: %.2f ms\n", psse_road);
  std::printf("pslf_read_road_ms_per_mb: %.2f ms\n", pslf_per_mb);
  std::printf("psse_read_road_ms_per_mb: %.2f ms\n", psse_per_mb);
  std::printf("pslf_read_road_per_byte_vs_psse: %.2f x (target 1.5 x or less)\n", pslf_per_mb / psse_per_mb);
  return true;
}

}  // namespace

int main() {
  const fs::path folder = cases_folder();
  measure(folder / "pglib_opf_case1354_pegase.m", "1354_bus", false);
  measure(folder / "pglib_opf_case2869_pegase.m", "2869_bus", false);
  measure(folder / "pglib_opf_case10000_goc.m", "10000_bus", true);
  return 0;
}
