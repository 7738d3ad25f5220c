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
#include <string>

#include "facade/collect/read_routing.h"
#include "tx/format/matpower/reader.h"
#include "tx/format/pslf/reader.h"
#include "tx/format/pslf/writer.h"
#include "tx/format/psse/writer.h"

namespace tx = kelvane::tx;
namespace facade = kelvane::facade;
namespace fs = std::filesystem;

namespace {

constexpr int k_repeats = 7;

// The public cases beside the clone (shared/data/matpower), found from the program's own folder
// (<clone>/build/<kind>/bench/) or from the working folder; $KELVANE_MATPOWER_CASES first.
fs::path cases_folder() {
  if (const char* folder = std::getenv("KELVANE_MATPOWER_CASES")) return folder;
  const fs::path tail = fs::path("shared") / "data" / "matpower";
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path beside_clone = program.parent_path() / ".." / ".." / ".." / ".." / tail;
    if (fs::is_directory(beside_clone, error)) return beside_clone;
  }
  return fs::path("..") / tail;
}

fs::path work_folder() {
  if (const char* folder = std::getenv("KELVANE_BENCH_DIR")) return folder;
  return fs::temp_directory_path();
}

bool read_file(const fs::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  text = bytes.str();
  return true;
}

// CPU time of the calling thread, in ms (the machine may be shared).
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class Work>
double best_ms(Work&& work) {
  double best = 1e300;
  for (int i = 0; i < k_repeats; ++i) {
    const double start = thread_cpu_ms();
    work();
    best = std::min(best, thread_cpu_ms() - start);
  }
  return best;
}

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
  if (!read_file(path, matpower)) {
    std::printf("pslf_read_ms_%s: skipped (%s not found)\n", label.c_str(), path.string().c_str());
    return false;
  }
  auto network = tx::read_matpower(matpower, std::nullopt, nullptr);
  if (!network.ok()) {
    std::printf("pslf_read_ms_%s: failed (%s)\n", label.c_str(), tx::display_case_error(network.error()).c_str());
    return false;
  }
  const std::string epc = tx::write_pslf_epc(network.value()).text;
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
  const double write_ms = best_ms([&] { (void)tx::write_pslf_epc(network.value()); });
  const double megabytes = static_cast<double>(epc.size()) / 1e6;
  std::printf("pslf_epc_size_%s: %.2f MB\n", label.c_str(), megabytes);
  std::printf("pslf_read_ms_%s: %.2f ms\n", label.c_str(), read_ms);
  std::printf("pslf_write_ms_%s: %.2f ms\n", label.c_str(), write_ms);
  std::printf("pslf_read_us_per_bus_%s: %.3f us\n", label.c_str(), read_ms * 1000.0 / static_cast<double>(buses));
  std::printf("pslf_write_us_per_bus_%s: %.3f us\n", label.c_str(), write_ms * 1000.0 / static_cast<double>(buses));
  if (!compare) return true;
  const double pslf_road = road_ms(epc, "bench_pslf_case10000.epc");
  const std::string raw = tx::write_psse_raw(network.value(), 35, true).text;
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
