// Speed and memory of the MATPOWER reader and of the whole read road on the public PGLib cases and
// on cases this program writes itself:
// - the reader alone (text in memory to network) and the whole road the binding's `_parse_path`
//   takes (file to module, identifiers and all), with the ratio of the two, on the 10,000-bus case;
// - the writer, and the reader on the 1,354- and 2,869-bus cases;
// - the 2,869-bus case tiled 2 to 16 times (renumbered copies joined in one text) and generated
//   radial cases of 10,000 to 1,000,000 buses: time per bus, to show linear growth;
// - peak resident memory of one whole read, each in a process of its own, against the file size.
// Cases this program writes go to $KELVANE_BENCH_DIR (a temporary folder when it is not set).
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "facade/collect/read_routing.h"
#include "tx/format/matpower/reader.h"
#include "tx/format/matpower/writer.h"

#include "support/bench_support.h"

namespace tx = kelvane::tx;
namespace facade = kelvane::facade;
namespace fs = std::filesystem;

extern char** environ;

using kelvane::bench::best_ms;
using kelvane::bench::read_file;
using kelvane::bench::thread_cpu_ms;
using kelvane::bench::work_folder;
using kelvane::bench::cases_folder;

namespace {

constexpr int k_repeats = 7;

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// Reader alone: the text already in memory. Gives the bus count (0 on failure).
std::size_t read_only(const std::string& text) {
  auto network = tx::read_matpower(text, std::nullopt, nullptr);
  return network.ok() ? network.value()->buses->size() : 0;
}

// The whole road of `_parse_path`: the file read, routed, parsed, given identifiers and made a
// module, which is then dropped (as a loop of calls drops the previous handle).
bool read_road(const fs::path& path) { return facade::parse_path(path.string(), std::nullopt).ok(); }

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

// Resets the peak resident size to the current one, where the kernel allows it.
void reset_peak() {
  if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
}

// Child modes. "--peak-rss": the reader alone, the file loaded first (the caller's buffer is the
// baseline). "--peak-rss-road": the whole road from the path (reading the file is part of it).
// Each prints the peak above the baseline under the given name, and its ratio to the file size.
int peak_rss_mode(bool road, const char* path, const char* name) {
  std::string text;
  if (!road && !read_file(path, text)) return 1;
  reset_peak();
  const long baseline = status_kb("VmRSS:");
  if (road) {
    auto module = facade::parse_path(path, std::nullopt);
    if (!module.ok()) return 1;
  } else {
    auto network = tx::read_matpower(text, std::nullopt, nullptr);
    if (!network.ok()) return 1;
  }
  const long peak = status_kb("VmHWM:");
  std::error_code error;
  const double file_bytes = static_cast<double>(fs::file_size(path, error));
  std::printf("%s_mb: %.1f MB\n", name, static_cast<double>(peak - baseline) / 1024.0);
  std::printf("%s_file_ratio: %.2f x\n", name, static_cast<double>(peak - baseline) * 1024.0 / file_bytes);
  return 0;
}

// Runs this program again in one of the child modes and waits for it.
void measure_peak_in_child(const char* mode, const fs::path& path, const std::string& name) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string mode_text = mode;
  std::string file = path.string();
  std::string name_text = name;
  char* child_argv[] = {self.data(), mode_text.data(), file.data(), name_text.data(), nullptr};
  pid_t child = 0;
  std::fflush(stdout);
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, child_argv, environ) != 0) {
    std::printf("%s_mb: skipped (could not start the measuring process)\n", name.c_str());
    return;
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%s_mb: failed\n", name.c_str());
}

void report_read(const char* name, const char* per_bus_name, const fs::path& path) {
  std::string text;
  if (!read_file(path, text)) {
    std::printf("%s: skipped (%s not found)\n", name, path.string().c_str());
    return;
  }
  std::size_t buses = 0;
  const double ms = best_ms(k_repeats, [&] { buses = read_only(text); });
  std::printf("%s: %.2f ms\n", name, ms);
  if (buses > 0) std::printf("%s: %.3f us\n", per_bus_name, ms * 1000.0 / static_cast<double>(buses));
}

// ---- Cases written by the benchmark ----

// The matrices of a MATPOWER text: the lines before the first matrix, and the rows of each one.
struct MatrixRows {
  std::string name;  // "bus", "gen", ...
  std::vector<std::string> rows;
};

struct SplitCase {
  std::string head;
  std::vector<MatrixRows> matrices;
};

SplitCase split_case(const std::string& text) {
  SplitCase out;
  std::istringstream lines(text);
  std::string line;
  MatrixRows* open = nullptr;
  while (std::getline(lines, line)) {
    if (open) {
      if (line.rfind("];", 0) == 0) {
        open = nullptr;
      } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
        open->rows.push_back(line);
      }
      continue;
    }
    if (line.rfind("mpc.", 0) == 0 && line.find("= [") != std::string::npos) {
      out.matrices.push_back(MatrixRows{line.substr(4, line.find_first_of(" =") - 4), {}});
      open = &out.matrices.back();
      continue;
    }
    if (out.matrices.empty() && line.rfind("%", 0) != 0) out.head += line + "\n";
  }
  return out;
}

// The row with its first `columns` numbers increased by `offset`.
std::string renumbered(const std::string& row, std::size_t columns, std::uint64_t offset) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t column = 0; column < columns; ++column) {
    const std::size_t start = row.find_first_not_of(" \t", at);
    if (start == std::string::npos) return row;
    const std::size_t end = row.find_first_of(" \t;", start);
    out.append(row, at, start - at);
    out += std::to_string(std::stoull(row.substr(start, end - start)) + offset);
    at = end;
  }
  out.append(row, at, std::string::npos);
  return out;
}

// `copies` renumbered copies of the case joined in one text: copy k adds k times a power of ten
// above every bus number to the bus numbers of its buses, generators and branches.
std::string tiled_case(const SplitCase& base, int copies, std::uint64_t step) {
  std::string out = base.head;
  for (const MatrixRows& matrix : base.matrices) {
    const std::size_t columns = matrix.name == "bus" || matrix.name == "gen" ? 1 : matrix.name == "branch" ? 2 : 0;
    out += "mpc." + matrix.name + " = [\n";
    for (int copy = 0; copy < copies; ++copy) {
      for (const std::string& row : matrix.rows) {
        out += columns == 0 ? row : renumbered(row, columns, step * static_cast<std::uint64_t>(copy));
        out += '\n';
      }
    }
    out += "];\n";
  }
  return out;
}

// A radial case of `buses` buses: a tree in which bus i hangs from bus i / 2, a load on every bus,
// a generator on bus 1 and on every thousandth bus.
std::string radial_case(std::size_t buses) {
  std::string out;
  out.reserve(buses * 120);
  out += "function mpc = radial_" + std::to_string(buses) + "\nmpc.version = '2';\nmpc.baseMVA = 100.0;\n";
  char row[256];
  out += "mpc.bus = [\n";
  for (std::size_t i = 1; i <= buses; ++i) {
    const int kind = i == 1 ? 3 : (i % 1000 == 0 ? 2 : 1);
    std::snprintf(row, sizeof row, "\t%zu\t%d\t%.2f\t%.2f\t0.0\t0.0\t%zu\t1.0\t0.0\t%.1f\t1\t1.1\t0.9;\n", i, kind,
                  i == 1 ? 0.0 : 1.0 + static_cast<double>(i % 7), i == 1 ? 0.0 : 0.2 + static_cast<double>(i % 5) / 10,
                  1 + i % 4, i % 2 ? 138.0 : 69.0);
    out += row;
  }
  out += "];\nmpc.gen = [\n";
  std::size_t generators = 0;
  for (std::size_t i = 1; i <= buses; ++i) {
    if (i != 1 && i % 1000 != 0) continue;
    ++generators;
    std::snprintf(row, sizeof row, "\t%zu\t10.0\t0.0\t300.0\t-300.0\t1.0\t100.0\t1\t1000.0\t0.0;\n", i);
    out += row;
  }
  out += "];\nmpc.gencost = [\n";
  for (std::size_t g = 0; g < generators; ++g) out += "\t2\t0.0\t0.0\t3\t0.01\t20.0\t0.0;\n";
  out += "];\nmpc.branch = [\n";
  for (std::size_t i = 2; i <= buses; ++i) {
    std::snprintf(row, sizeof row, "\t%zu\t%zu\t%.4f\t%.4f\t%.4f\t250.0\t250.0\t250.0\t0.0\t0.0\t1\t-30.0\t30.0;\n",
                  i / 2, i, 0.001 + static_cast<double>(i % 11) / 1e4, 0.01 + static_cast<double>(i % 13) / 1e3,
                  static_cast<double>(i % 3) / 1e3);
    out += row;
  }
  out += "];\n";
  return out;
}

// Times one written case by reader and by road, prints per-bus times; gives the road's.
double per_bus_times(const std::string& prefix, const std::string& text, const fs::path& path, int repeats) {
  if (!write_file(path, text)) {
    std::printf("%s_road_us_per_bus: skipped (could not write %s)\n", prefix.c_str(), path.string().c_str());
    return 0;
  }
  std::size_t buses = 0;
  const double reader_ms = best_ms(repeats, [&] { buses = read_only(text); });
  bool ok = true;
  const double road_ms = best_ms(repeats, [&] { ok = read_road(path) && ok; });
  if (buses == 0 || !ok) {
    std::printf("%s_road_us_per_bus: failed\n", prefix.c_str());
    return 0;
  }
  const double count = static_cast<double>(buses);
  std::printf("%s_buses: %zu buses\n", prefix.c_str(), buses);
  std::printf("%s_reader_us_per_bus: %.3f us\n", prefix.c_str(), reader_ms * 1000.0 / count);
  std::printf("%s_road_us_per_bus: %.3f us\n", prefix.c_str(), road_ms * 1000.0 / count);
  return road_ms * 1000.0 / count;
}

void tiled_cases(const fs::path& folder) {
  std::string text;
  const fs::path path = folder / "pglib_opf_case2869_pegase.m";
  if (!read_file(path, text)) {
    std::printf("matpower_tiled_road_growth: skipped (%s not found)\n", path.string().c_str());
    return;
  }
  const SplitCase base = split_case(text);
  double first = 0;
  double last = 0;
  for (int copies : {2, 4, 8, 16}) {
    const std::string prefix = "matpower_tiled_" + std::to_string(copies) + "x";
    const double per_bus =
        per_bus_times(prefix, tiled_case(base, copies, 100000), work_folder() / ("tiled_" + std::to_string(copies) + ".m"),
                      copies >= 8 ? 3 : 5);
    if (copies == 2) first = per_bus;
    last = per_bus;
  }
  if (first > 0 && last > 0) std::printf("matpower_tiled_road_growth_16x_vs_2x: %.2f x\n", last / first);
}

void radial_cases() {
  // The largest generated case is above the default primary size limit of 64 MiB.
  setenv("KELVANE_MAX_PRIMARY_BYTES", "1073741824", 0);
  double first = 0;
  double last = 0;
  fs::path largest;
  for (std::size_t buses : {std::size_t{10000}, std::size_t{100000}, std::size_t{1000000}}) {
    const std::string prefix = "matpower_radial_" + std::to_string(buses);
    const fs::path path = work_folder() / ("radial_" + std::to_string(buses) + ".m");
    const double per_bus = per_bus_times(prefix, radial_case(buses), path, buses >= 1000000 ? 3 : 5);
    if (buses == 10000) first = per_bus;
    last = per_bus;
    largest = path;
  }
  if (first > 0 && last > 0) std::printf("matpower_radial_road_growth_1000000_vs_10000: %.2f x\n", last / first);
  if (!largest.empty()) measure_peak_in_child("--peak-rss-road", largest, "matpower_radial_1000000_road_peak_rss");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak-rss") == 0) return peak_rss_mode(false, argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--peak-rss-road") == 0) return peak_rss_mode(true, argv[2], argv[3]);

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
  const double read_ms = best_ms(k_repeats, [&] { (void)read_only(text); });
  std::printf("matpower_read_ms: %.2f ms\n", read_ms);
  std::printf("matpower_read_mb_per_s: %.0f MB/s\n", static_cast<double>(text.size()) / 1e3 / read_ms);
  std::printf("matpower_read_us_per_bus: %.3f us\n",
              read_ms * 1000.0 / static_cast<double>(first.value()->buses->size()));
  bool road_ok = true;
  const double road_ms = best_ms(k_repeats, [&] { road_ok = read_road(large) && road_ok; });
  if (road_ok) {
    std::printf("matpower_read_road_ms: %.2f ms\n", road_ms);
    std::printf("matpower_read_road_reader_ratio: %.2f x\n", road_ms / read_ms);
  } else {
    std::printf("matpower_read_road_ms: failed\n");
  }
  std::size_t written = 0;
  const double write_ms = best_ms(k_repeats, [&] { written = tx::write_matpower(first.value()).text.size(); });
  std::printf("matpower_write_ms: %.2f ms\n", write_ms);
  std::printf("matpower_write_mb_per_s: %.0f MB/s\n", static_cast<double>(written) / 1e3 / write_ms);

  report_read("matpower_read_1354_bus_ms", "matpower_read_1354_bus_us_per_bus", folder / "pglib_opf_case1354_pegase.m");
  report_read("matpower_read_2869_bus_ms", "matpower_read_2869_bus_us_per_bus", folder / "pglib_opf_case2869_pegase.m");

  // Peak memory of one read, each measured in a process of its own.
  measure_peak_in_child("--peak-rss", large, "matpower_read_peak_rss");
  measure_peak_in_child("--peak-rss-road", large, "matpower_read_road_peak_rss");

  tiled_cases(folder);
  radial_cases();
  return 0;
}
