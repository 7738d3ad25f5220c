// Speed of the PSS/E .raw reader and writer on the public PGLib MATPOWER cases written as .raw by
// our writer: read and write times of the 10,000-bus case, and of the 1,354- and 2,869-bus cases to
// show linear growth, with throughput per byte beside the MATPOWER reader's on the same network;
// the whole read road (file to module, as `_parse_path` takes it) against the reader alone; and the
// IEEE CDF reader's throughput per byte on the public 57-bus case beside the PSS/E reader's.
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
#include "tx/format/ieee_cdf/reader.h"
#include "tx/format/matpower/reader.h"
#include "tx/format/psse/reader.h"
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

namespace {

constexpr std::uint32_t k_revision = 35;
double psse_mb_per_s = 0;  // the 10,000-bus read, for the comparison per byte

// The public cases in the project's fixtures: tests/data/public/<kind> found from the program's own
// folder (<clone>/build/<kind>/bench/) or from the working folder; $KELVANE_MATPOWER_CASES for MATPOWER.
fs::path public_folder(const char* kind) {
  const fs::path tail = fs::path("tests") / "data" / "public" / kind;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path in_clone = program.parent_path() / ".." / ".." / ".." / tail;
    if (fs::is_directory(in_clone, error)) return in_clone;
  }
  return tail;
}

fs::path cases_folder() {
  if (const char* folder = std::getenv("KELVANE_MATPOWER_CASES")) return folder;
  return public_folder("matpower");
}

// Reads a MATPOWER case, writes it as .raw, then times reading and writing that .raw text.
// `suffix` is empty for the 10,000-bus case and "_1354_bus" / "_2869_bus" for the others.
bool measure(const fs::path& path, const std::string& suffix, bool compare) {
  std::string matpower;
  const std::optional<tx::BalancedNetwork> network =
      kelvane::bench::read_matpower_case(path, "psse_read" + suffix + "_ms", matpower);
  if (!network) return false;
  const std::string raw = tx::write_psse_raw(*network, k_revision, true).text;
  std::size_t buses = 0;
  bool ok = true;
  const double read_ms = best_ms([&] {
    tx::FindingCollector context;
    auto read = tx::read_psse_raw(raw, std::nullopt, context);
    ok = ok && read.ok();
    buses = read.ok() ? read.value()->buses.size() : 0;
  });
  if (!ok) {
    std::printf("psse_read%s_ms: failed\n", suffix.c_str());
    return false;
  }
  const double write_ms = best_ms([&] { (void)tx::write_psse_raw(*network, k_revision, true); });
  const double megabytes = static_cast<double>(raw.size()) / 1e6;
  std::printf("psse_read%s_ms: %.2f ms\n", suffix.c_str(), read_ms);
  std::printf("psse_write%s_ms: %.2f ms\n", suffix.c_str(), write_ms);
  std::printf("psse_read%s_us_per_bus: %.3f us\n", suffix.c_str(), read_ms * 1000.0 / static_cast<double>(buses));
  std::printf("psse_write%s_us_per_bus: %.3f us\n", suffix.c_str(), write_ms * 1000.0 / static_cast<double>(buses));
  if (compare) {
    std::printf("psse_raw_size: %.2f MB\n", megabytes);
    std::printf("psse_read_mb_per_s: %.0f MB/s\n", megabytes * 1e3 / read_ms);
    std::printf("psse_write_mb_per_s: %.0f MB/s\n", megabytes * 1e3 / write_ms);
    const double matpower_ms = best_ms([&] { (void)tx::read_matpower(matpower, std::nullopt, nullptr); });
    std::printf("psse_matpower_read_mb_per_s: %.0f MB/s\n",
                static_cast<double>(matpower.size()) / 1e3 / matpower_ms);
    // The whole road from a file, the module dropped after each read as a loop of calls drops it.
    const fs::path path = work_folder() / "bench_case10000.raw";
    std::ofstream(path, std::ios::binary) << raw;
    bool road_ok = true;
    const double road_ms = best_ms([&] { road_ok = facade::parse_path(path.string(), std::nullopt).ok() && road_ok; });
    if (road_ok) {
      std::printf("psse_read_road_ms: %.2f ms\n", road_ms);
      std::printf("psse_read_road_reader_ratio: %.2f x\n", road_ms / read_ms);
    } else {
      std::printf("psse_read_road_ms: failed\n");
    }
    psse_mb_per_s = megabytes * 1e3 / read_ms;
  }
  return true;
}

// The IEEE CDF reader on the public 57-bus case, read many times, per byte beside the PSS/E reader.
void measure_ieee_cdf(double psse_mb_per_s) {
  const fs::path path = public_folder("ieee_cdf") / "ieee57cdf.txt";
  std::string text;
  if (!read_file(path, text)) {
    std::printf("ieee_cdf_read_mb_per_s: skipped (%s not found)\n", path.string().c_str());
    return;
  }
  constexpr int k_reads = 200;
  bool ok = true;
  const double ms = best_ms([&] {
    for (int i = 0; i < k_reads; ++i) {
      tx::FindingCollector collector;
      tx::CdfReadContext context{collector, std::nullopt, 0};
      ok = tx::read_ieee_cdf(text, std::nullopt, context).ok() && ok;
    }
  });
  if (!ok) {
    std::printf("ieee_cdf_read_mb_per_s: failed\n");
    return;
  }
  const double mb_per_s = static_cast<double>(text.size()) * k_reads / 1e3 / ms;
  std::printf("ieee_cdf_read_mb_per_s: %.0f MB/s\n", mb_per_s);
  if (psse_mb_per_s > 0) std::printf("ieee_cdf_read_speed_vs_psse: %.2f x\n", mb_per_s / psse_mb_per_s);
}

}  // namespace

int main() {
  const fs::path folder = cases_folder();
  if (measure(folder / "pglib_opf_case10000_goc.m", "", true)) {
    measure(folder / "pglib_opf_case1354_pegase.m", "_1354_bus", false);
    measure(folder / "pglib_opf_case2869_pegase.m", "_2869_bus", false);
  }
  measure_ieee_cdf(psse_mb_per_s);
  return 0;
}
