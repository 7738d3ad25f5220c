// Speed and memory of the MATPOWER reader and writer on the public PGLib cases: read and write
// times of the 10,000-bus case, read times of the 1,354- and 2,869-bus cases (to show linear
// growth), and the peak resident memory of a separate process that reads the 10,000-bus case.
// The read time is left in $KELVANE_BENCH_DIR for the peer comparison (matpowercaseframes_bench.py).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tx/format/matpower/reader.h"
#include "tx/format/matpower/writer.h"

namespace tx = kelvane::tx;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int k_repeats = 7;

// The public cases beside the project: <project>/../shared/data/matpower.
fs::path cases_folder() {
  if (const char* folder = std::getenv("KELVANE_MATPOWER_CASES")) return folder;
  return fs::path{__FILE__}.parent_path() / ".." / ".." / ".." / "shared" / "data" / "matpower";
}

bool read_file(const fs::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  text = bytes.str();
  return true;
}

template <class Work>
double best_ms(Work&& work) {
  double best = 1e300;
  for (int i = 0; i < k_repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

// A "Vm...:" line of /proc/self/status in kB, or -1.
long status_kb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, length, key) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
  }
  return -1;
}

// Child mode: the file is loaded first (the caller's buffer is the baseline), the peak is reset
// where the kernel allows it, then one read; prints the peak above the baseline.
int peak_rss_mode(const char* path) {
  std::string text;
  if (!read_file(path, text)) return 1;
  if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);  // resets the peak resident set size to the current one
    std::fclose(clear);
  }
  const long baseline = status_kb("VmRSS:");
  auto network = tx::read_matpower(text, std::nullopt, nullptr);
  if (!network.ok()) return 1;
  const long peak = status_kb("VmHWM:");
  std::printf("matpower_read_peak_rss_mb: %.1f MB\n", static_cast<double>(peak - baseline) / 1024.0);
  std::printf("matpower_read_peak_rss_file_ratio: %.2f x\n",
              static_cast<double>(peak - baseline) * 1024.0 / static_cast<double>(text.size()));
  return 0;
}

void report_read(const char* name, const char* per_bus_name, const fs::path& path) {
  std::string text;
  if (!read_file(path, text)) {
    std::printf("%s: skipped (%s not found)\n", name, path.string().c_str());
    return;
  }
  std::size_t buses = 0;
  const double ms = best_ms([&] {
    auto network = tx::read_matpower(text, std::nullopt, nullptr);
    buses = network.ok() ? network.value()->buses->size() : 0;
  });
  std::printf("%s: %.2f ms\n", name, ms);
  if (buses > 0) std::printf("%s: %.3f us\n", per_bus_name, ms * 1000.0 / static_cast<double>(buses));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) return peak_rss_mode(argv[2]);

  const fs::path folder = cases_folder();
  const fs::path large = folder / "pglib_opf_case10000_goc.m";
  std::string text;
  if (!read_file(large, text)) {
    std::printf("matpower_read_ms: skipped (%s not found)\n", large.string().c_str());
    return 0;
  }

  auto first = tx::read_matpower(text, std::nullopt, nullptr);
  if (!first.ok()) {
    std::printf("matpower_read_ms: failed (%s)\n", tx::display_case_error(first.error()).c_str());
    return 1;
  }
  const double read_ms = best_ms([&] { (void)tx::read_matpower(text, std::nullopt, nullptr); });
  std::printf("matpower_read_ms: %.2f ms\n", read_ms);
  std::printf("matpower_read_mb_per_s: %.0f MB/s\n", static_cast<double>(text.size()) / 1e3 / read_ms);
  std::printf("matpower_read_us_per_bus: %.3f us\n",
              read_ms * 1000.0 / static_cast<double>(first.value()->buses->size()));
  std::size_t written = 0;
  const double write_ms = best_ms([&] { written = tx::write_matpower(first.value()).text.size(); });
  std::printf("matpower_write_ms: %.2f ms\n", write_ms);
  std::printf("matpower_write_mb_per_s: %.0f MB/s\n", static_cast<double>(written) / 1e3 / write_ms);

  report_read("matpower_read_1354_bus_ms", "matpower_read_1354_bus_us_per_bus", folder / "pglib_opf_case1354_pegase.m");
  report_read("matpower_read_2869_bus_ms", "matpower_read_2869_bus_us_per_bus", folder / "pglib_opf_case2869_pegase.m");

  if (const char* bench_dir = std::getenv("KELVANE_BENCH_DIR")) {
    std::ofstream out(fs::path{bench_dir} / "matpower_read_ms.txt");
    out << read_ms << "\n";
  }

  // Peak memory of one read, measured in a process of its own.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string mode = "--peak-rss";
  std::string file = large.string();
  char* child_argv[] = {self.data(), mode.data(), file.data(), nullptr};
  pid_t child = 0;
  std::fflush(stdout);
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, child_argv, environ) != 0) {
    std::printf("matpower_read_peak_rss_mb: skipped (could not start the measuring process)\n");
    return 0;
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("matpower_read_peak_rss_mb: failed\n");
  return 0;
}
