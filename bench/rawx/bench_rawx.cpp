// Speed of the PSS/E RAWX reader and writer on the public PGLib MATPOWER cases (1,354, 2,869 and
// 10,000 buses) written as RAWX by our writer: read and write times, read time per byte beside the
// whole .raw read road (file to module) of the same network, and growth from the smallest case.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "facade/collect/read_routing.h"
#include "tx/format/matpower/reader.h"
#include "tx/format/psse/writer.h"
#include "tx/format/rawx/reader.h"
#include "tx/format/rawx/writer.h"

#include "support/bench_support.h"

namespace tx = kelvane::tx;
namespace facade = kelvane::facade;
namespace fs = std::filesystem;

using kelvane::bench::best_ms;
using kelvane::bench::read_file;
using kelvane::bench::thread_cpu_ms;
using kelvane::bench::work_folder;
using kelvane::bench::cases_folder;

namespace {

double smallest_us_per_byte = 0;

bool measure(const fs::path& path, const std::string& label) {
  std::string matpower;
  if (!read_file(path, matpower)) {
    std::printf("rawx_read_ms_%s: skipped (%s not found)\n", label.c_str(), path.string().c_str());
    return false;
  }
  auto network = tx::read_matpower(matpower, std::nullopt, nullptr);
  if (!network.ok()) {
    std::printf("rawx_read_ms_%s: failed (%s)\n", label.c_str(), tx::display_case_error(network.error()).c_str());
    return false;
  }
  auto written = tx::write_rawx(network.value());
  if (!written.ok()) {
    std::printf("rawx_write_ms_%s: failed (%s)\n", label.c_str(), tx::display_case_error(written.error()).c_str());
    return false;
  }
  const std::string rawx = std::move(written.value().text);
  bool ok = true;
  const double read_ms = best_ms([&] {
    tx::FindingCollector context;
    ok = tx::read_rawx(rawx, std::nullopt, context).ok() && ok;
  });
  const double write_ms = best_ms([&] { ok = tx::write_rawx(network.value()).ok() && ok; });
  if (!ok) {
    std::printf("rawx_read_ms_%s: failed\n", label.c_str());
    return false;
  }
  const double bytes = static_cast<double>(rawx.size());
  std::printf("rawx_size_%s: %.2f MB\n", label.c_str(), bytes / 1e6);
  std::printf("rawx_read_ms_%s: %.2f ms\n", label.c_str(), read_ms);
  std::printf("rawx_write_ms_%s: %.2f ms\n", label.c_str(), write_ms);
  const double us_per_byte = read_ms * 1e3 / bytes;
  if (smallest_us_per_byte == 0) {
    smallest_us_per_byte = us_per_byte;
  } else {
    std::printf("rawx_read_growth_per_byte_%s: %.2f x the 1354-bus case\n", label.c_str(),
                us_per_byte / smallest_us_per_byte);
  }

  // The whole .raw read road of the same network, per byte, beside the RAWX reader's.
  const std::string raw = tx::write_psse_raw(network.value(), 35, true).text;
  const fs::path raw_path = work_folder() / ("bench_rawx_" + label + ".raw");
  std::ofstream(raw_path, std::ios::binary) << raw;
  bool road_ok = true;
  const double road_ms =
      best_ms([&] { road_ok = facade::parse_path(raw_path.string(), std::nullopt).ok() && road_ok; });
  if (road_ok) {
    const double raw_us_per_byte = road_ms * 1e3 / static_cast<double>(raw.size());
    std::printf("psse_read_road_ms_%s: %.2f ms\n", label.c_str(), road_ms);
    std::printf("rawx_read_per_byte_vs_psse_read_road_%s: %.2f x\n", label.c_str(), us_per_byte / raw_us_per_byte);
  }
  return true;
}

}  // namespace

int main() {
  const fs::path folder = cases_folder();
  measure(folder / "pglib_opf_case1354_pegase.m", "1354_bus");
  measure(folder / "pglib_opf_case2869_pegase.m", "2869_bus");
  measure(folder / "pglib_opf_case10000_goc.m", "10000_bus");
  return 0;
}
