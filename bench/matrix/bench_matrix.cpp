// Speed and memory of the network matrices on the public PGLib cases, through the C++ builders:
// the bus admittance parts and the PTDF and LODF sensitivities (both in one run, with the time of
// each stage) of the 10,000-bus case, the same figures for the 2,869-bus case beside the dense way
// of computing them in the same process (Eigen: the inverse of the grounded matrix, the dense PTDF
// and the dense LODF from it; target: the library at least 10 times faster), the growth of the time
// from the one case to the other against the growth of the output, and the peak resident memory of
// one sensitivity run measured in a process of its own against the bytes of its two result
// matrices.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include <Eigen/Dense>

#include "matrix/matrix/laplacian.h"
#include "matrix/matrix/sensitivity.h"
#include "matrix/matrix/ybus.h"
#include "tx/format/matpower/reader.h"
#include "tx/indexed/bus_graph.h"
#include "tx/indexed/index_core.h"

namespace matrix = kelvane::matrix;
namespace tx = kelvane::tx;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// The public cases in the project's fixtures: <project>/tests/data/public/matpower, the project found by
// walking up from the program (which lives in the project's build tree).
fs::path cases_folder() {
  if (const char* folder = std::getenv("KELVANE_MATPOWER_CASES")) return folder;
  std::error_code ignored;
  for (fs::path at = fs::read_symlink("/proc/self/exe", ignored).parent_path(); at.has_relative_path();
       at = at.parent_path()) {
    if (fs::is_directory(at / "bench" / "matrix", ignored)) return at / "tests" / "data" / "public" / "matpower";
  }
  return fs::path{"tests"} / "data" / "public" / "matpower";
}

std::optional<tx::BalancedNetwork> read_case(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto network = tx::read_matpower(bytes.str(), std::nullopt, nullptr);
  if (!network.ok()) return std::nullopt;
  return std::move(network).value();
}

template <class Work>
double best_ms(int repeats, Work&& work) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

long status_kb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, length, key) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
  }
  return -1;
}

// The bytes a stored matrix occupies: values, indices and offsets.
std::size_t matrix_bytes(const matrix::CsrMatrix& m) {
  return m.entry_count() * (sizeof(double) + sizeof(std::uint64_t)) + m.row_offsets.size() * sizeof(std::uint64_t);
}
std::size_t matrix_bytes(const matrix::CscMatrix& m) {
  return m.entry_count() * (sizeof(double) + sizeof(std::uint32_t)) + m.col_offsets.size() * sizeof(std::uint64_t);
}
std::size_t matrix_bytes(const matrix::SensitivityMatrix& stored) {
  return std::visit([](const auto& m) { return matrix_bytes(m); }, stored);
}

// The figures of one case.
struct Figures {
  double ybus_ms = 0;
  double sensitivities_ms = 0;
  double ptdf_stage_ms = 0;
  double lodf_stage_ms = 0;
  std::size_t entries = 0;  // stored entries of both matrices
};

std::size_t entry_count(const matrix::SensitivityMatrix& stored) {
  return std::visit([](const auto& m) { return m.entry_count(); }, stored);
}

// The dense way, timed: X = B_g^-1 by an LU inverse, PTDF[k, :] = b_k (X[f_k, :] - X[t_k, :]) and
// LODF[m, o] = (PTDF[m, f_o] - PTDF[m, t_o]) / (1 - D_o), diagonal -1, every value held densely.
// Milliseconds, or a negative value when the case cannot be set up.
double dense_inverse_ms(const tx::BalancedNetwork& network) {
  auto view = tx::indexed_view(network);
  if (!view.ok()) return -1;
  auto built = matrix::build_sensitivity_branches(view.value(), {});
  if (!built.ok()) return -1;
  const matrix::SensitivityBranches& branches = built.value();
  const auto references = matrix::sorted_unique_indices(tx::reference_bus_positions(view.value()));
  const matrix::GroundedAxis axis = matrix::grounded_axis(branches.bus_count, references);
  const auto n = static_cast<Eigen::Index>(axis.dimension());
  const auto buses = static_cast<Eigen::Index>(branches.bus_count);
  const auto rows = static_cast<Eigen::Index>(branches.row_count());
  Eigen::MatrixXd grounded = Eigen::MatrixXd::Zero(n, n);
  for (Eigen::Index k = 0; k < rows; ++k) {
    const std::uint64_t ends[2] = {axis.reduced[branches.from[k]], axis.reduced[branches.to[k]]};
    const double b = branches.susceptance[k];
    for (int i = 0; i < 2; ++i) {
      if (ends[i] == matrix::GroundedAxis::k_reference) continue;
      for (int j = 0; j < 2; ++j) {
        if (ends[j] == matrix::GroundedAxis::k_reference) continue;
        grounded(static_cast<Eigen::Index>(ends[i]), static_cast<Eigen::Index>(ends[j])) += i == j ? b : -b;
      }
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const Eigen::MatrixXd inverse = grounded.partialPivLu().inverse();
  Eigen::MatrixXd ptdf = Eigen::MatrixXd::Zero(rows, buses);
  for (Eigen::Index k = 0; k < rows; ++k) {
    const std::uint64_t f = axis.reduced[branches.from[k]];
    const std::uint64_t t = axis.reduced[branches.to[k]];
    for (Eigen::Index c = 0; c < n; ++c) {
      const double xf = f == matrix::GroundedAxis::k_reference ? 0.0 : inverse(static_cast<Eigen::Index>(f), c);
      const double xt = t == matrix::GroundedAxis::k_reference ? 0.0 : inverse(static_cast<Eigen::Index>(t), c);
      ptdf(k, static_cast<Eigen::Index>(axis.non_reference_buses[static_cast<std::size_t>(c)])) =
          branches.susceptance[k] * (xf - xt);
    }
  }
  Eigen::MatrixXd lodf(rows, rows);
  for (Eigen::Index o = 0; o < rows; ++o) {
    const auto f = static_cast<Eigen::Index>(branches.from[o]);
    const auto t = static_cast<Eigen::Index>(branches.to[o]);
    lodf.col(o) = ptdf.col(f) - ptdf.col(t);
    const double denominator = 1.0 - lodf(o, o);
    lodf.col(o) /= denominator;
    lodf(o, o) = -1.0;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Keeps the work from being optimised away (bridge outages make some LODF columns non-finite).
  volatile double sink = lodf(0, 0) + ptdf.sum();
  (void)sink;
  return ms;
}

bool measure(const tx::BalancedNetwork& network, int ybus_repeats, Figures& figures) {
  auto view = tx::indexed_view(network);
  if (!view.ok()) return false;
  figures.ybus_ms = best_ms(ybus_repeats, [&] { (void)matrix::build_ybus_parts(view.value(), {}); });
  const auto start = std::chrono::steady_clock::now();
  auto built = matrix::build_sensitivities(view.value(), {});
  figures.sensitivities_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!built.ok()) return false;
  figures.ptdf_stage_ms = built.value().report.ptdf_seconds * 1000.0;
  figures.lodf_stage_ms = built.value().report.lodf_seconds * 1000.0;
  figures.entries = entry_count(built.value().ptdf) + entry_count(built.value().lodf);
  return true;
}

// Child mode: the network is read and indexed first (the baseline), the peak is reset, then one
// sensitivity run; prints the peak above the baseline and the size of the results.
int peak_rss_mode(const char* path) {
  auto network = read_case(path);
  if (!network) return 1;
  auto view = tx::indexed_view(*network);
  if (!view.ok()) return 1;
  if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);  // resets the peak resident set size to the current one
    std::fclose(clear);
  }
  const long baseline = status_kb("VmRSS:");
  auto built = matrix::build_sensitivities(view.value(), {});
  if (!built.ok()) return 1;
  const long peak = status_kb("VmHWM:");
  const double output_mb =
      static_cast<double>(matrix_bytes(built.value().ptdf) + matrix_bytes(built.value().lodf)) / (1024.0 * 1024.0);
  const double peak_mb = static_cast<double>(peak - baseline) / 1024.0;
  const double bound_mb = 1.25 * output_mb + 256.0;
  std::printf("sensitivities_peak_rss_mb: %.1f MB\n", peak_mb);
  std::printf("sensitivities_output_mb: %.1f MB\n", output_mb);
  std::printf("sensitivities_peak_rss_bound_mb: %.1f MB (%s)\n", bound_mb, peak_mb <= bound_mb ? "met" : "MISSED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) return peak_rss_mode(argv[2]);

  const fs::path folder = cases_folder();
  const fs::path large = folder / "pglib_opf_case10000_goc.m";
  auto network = read_case(large);
  if (!network) {
    std::printf("ybus_ms: skipped (%s not readable)\n", large.string().c_str());
    return 0;
  }
  Figures figures;
  if (!measure(*network, 15, figures)) {
    std::printf("ybus_ms: failed\n");
    return 1;
  }
  std::printf("ybus_ms: %.2f ms (target < 20)\n", figures.ybus_ms);
  std::printf("sensitivities_ms: %.0f ms\n", figures.sensitivities_ms);
  std::printf("ptdf_stage_ms: %.0f ms\n", figures.ptdf_stage_ms);
  std::printf("lodf_stage_ms: %.0f ms\n", figures.lodf_stage_ms);

  if (auto medium = read_case(folder / "pglib_opf_case2869_pegase.m")) {
    Figures smaller;
    if (measure(*medium, 15, smaller)) {
      std::printf("ybus_2869_ms: %.2f ms\n", smaller.ybus_ms);
      std::printf("sensitivities_2869_ms: %.0f ms\n", smaller.sensitivities_ms);
      std::printf("ptdf_stage_2869_ms: %.0f ms\n", smaller.ptdf_stage_ms);
      std::printf("lodf_stage_2869_ms: %.0f ms\n", smaller.lodf_stage_ms);
      const double dense_ms = dense_inverse_ms(*medium);
      if (dense_ms >= 0) {
        std::printf("dense_inverse_sensitivities_2869_ms: %.0f ms\n", dense_ms);
        std::printf("sensitivities_speedup_vs_dense_2869: %.1f x (target >= 10)\n", dense_ms / smaller.sensitivities_ms);
      }
      const double time_growth = figures.sensitivities_ms / smaller.sensitivities_ms;
      const double output_growth = static_cast<double>(figures.entries) / static_cast<double>(smaller.entries);
      std::printf("sensitivities_time_growth_2869_to_10000: %.2f x\n", time_growth);
      std::printf("sensitivities_output_growth_2869_to_10000: %.2f x\n", output_growth);
      std::printf("sensitivities_growth_over_output: %.2f (target <= 1)\n", time_growth / output_growth);
    }
  }

  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string mode = "--peak-rss";
  std::string file = large.string();
  char* child_argv[] = {self.data(), mode.data(), file.data(), nullptr};
  pid_t child = 0;
  std::fflush(stdout);
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, child_argv, environ) != 0) {
    std::printf("sensitivities_peak_rss_mb: skipped (could not start the measuring process)\n");
    return 0;
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("sensitivities_peak_rss_mb: failed\n");
  return 0;
}
