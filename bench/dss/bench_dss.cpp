// Speed of the OpenDSS read (raw script execution, then the typed passes) on feeders generated here: a source, a dozen line
// codes, a chain of lines with a load on every bus, at 10,000 and 100,000 lines, to show linear growth.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dist/convert/writer_dispatch.h"
#include "dist/dss/raw.h"
#include "dist/dss/read.h"
#include "dist/dss/write/frame.h"

namespace dist = kelvane::dist;

namespace {

constexpr int k_repeats = 5;

// A radial feeder of `lines` lines: a source, a dozen line codes (sequence and matrix forms), a chain of
// three-phase lines with a single-phase load on every bus; the feeder bench/dss/dss_bench.py reads.
std::string generated_feeder(std::size_t lines) {
  std::string text;
  text.reserve(lines * 160);
  text += "Clear\nNew Circuit.Bench basekv=12.47 pu=1.05 angle=30 phases=3 bus1=sourcebus\n";
  constexpr std::size_t codes = 12;
  const auto fixed = [](double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return std::string{buffer};
  };
  std::vector<std::size_t> three_phase;
  for (std::size_t k = 0; k < codes; ++k) {
    const double step = 0.01 * static_cast<double>(k);
    const std::string ratings =
        " units=kft normamps=" + std::to_string(400 + 10 * k) + " emergamps=" + std::to_string(600 + 10 * k) + "\n";
    if (k % 3 == 2) {
      text += "New Linecode.lc" + std::to_string(k) + " nphases=1 rmatrix=(" + fixed(0.3 + step) + ") xmatrix=(" +
              fixed(0.6 + step) + ") cmatrix=(3.4)" + ratings;
    } else {
      three_phase.push_back(k);
      text += "New Linecode.lc" + std::to_string(k) + " nphases=3 r1=" + fixed(0.3 + step) + " x1=" + fixed(0.6 + step) +
              " r0=" + fixed(0.6 + step) + " x0=" + fixed(1.2 + step) + " c1=3.4 c0=1.6" + ratings;
    }
  }
  for (std::size_t i = 1; i <= lines; ++i) {
    std::string start = "sourcebus";
    if (i > 1) start = std::string{"b"}.append(std::to_string(i - 1));
    const std::size_t code = three_phase[(i * 7) % three_phase.size()];
    char length[16];
    std::snprintf(length, sizeof length, "%.2f", 0.05 + static_cast<double>(i % 17) * 0.01);
    text += "New Line.l" + std::to_string(i) + " bus1=" + start + ".1.2.3 bus2=b" + std::to_string(i) +
            ".1.2.3 linecode=lc" + std::to_string(code) + " length=" + length + " units=kft\n";
    text += "New Load.ld" + std::to_string(i) + " bus1=b" + std::to_string(i) + "." + std::to_string(1 + i % 3) +
            " phases=1 kv=7.2 kw=" + std::to_string(5 + i % 23) + " kvar=" + std::to_string(1 + i % 7) +
            " model=1 conn=wye\n";
  }
  text += "Set voltagebases=[12.47]\n";
  return text;
}

// A chain of `codes` line codes, each copying the one before (`like=`), restating its phase count,
// matrices and neutral and reducing the neutral again (`kron=yes`); the chain
// bench/dss/dss_like_chain_bench.py reads through the binding.
std::string kron_chain(std::size_t codes) {
  const std::string matrices = " rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6]";
  std::string text = "Clear\nNew Circuit.c basekv=12.47 bus1=b0\n";
  text += "New Linecode.c0 nphases=3" + matrices + " units=kft neutral=3 kron=yes\n";
  for (std::size_t i = 1; i < codes; ++i) {
    text += "New Linecode.c" + std::to_string(i) + " like=c" + std::to_string(i - 1) + " nphases=3" + matrices +
            " neutral=3 kron=yes\n";
  }
  text += "New Line.l bus1=b0.1.2 bus2=b1.1.2 linecode=c" + std::to_string(codes - 1) + "\n";
  return text;
}

struct Timing {
  double raw_ms = 1e300;    // the script executed into the raw model
  double total_ms = 1e300;  // then typed into the network
};

Timing best_ms(const std::string& text, std::size_t& objects, std::size_t& loads) {
  Timing best;
  for (int i = 0; i < k_repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const dist::RawScript script = dist::parse_dss_case(text, "/input", std::nullopt);
    const auto raw = std::chrono::steady_clock::now();
    const dist::DssReadResult read = dist::read_dss(script);
    const auto stop = std::chrono::steady_clock::now();
    objects = script.objects.size();
    loads = read.network->loads.size();
    best.raw_ms = std::min(best.raw_ms, std::chrono::duration<double, std::milli>(raw - start).count());
    best.total_ms = std::min(best.total_ms, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

// The best time of the regenerated write of a network read from `text`: the dispatch's side
// tables and the script (and coordinate file).
double best_write_ms(const std::string& text, std::size_t& bytes) {
  const dist::RawScript script = dist::parse_dss_case(text, "/input", std::nullopt);
  const dist::DssReadResult read = dist::read_dss(script);
  double best = 1e300;
  const dist::DistWriteOptions options;
  for (int i = 0; i < k_repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto written = dist::emit_distribution(read.network.tables(), dist::DistFormat::dss, options, dist::write_dss_case);
    const auto stop = std::chrono::steady_clock::now();
    bytes = written.ok() ? written.value().text.size() : 0;
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

}  // namespace

int main() {
  double per_line[2] = {0, 0};
  const std::size_t sizes[2] = {10'000, 100'000};
  for (int i = 0; i < 2; ++i) {
    const std::string text = generated_feeder(sizes[i]);
    std::size_t objects = 0;
    std::size_t loads = 0;
    const Timing timing = best_ms(text, objects, loads);
    per_line[i] = timing.total_ms / static_cast<double>(sizes[i]);
    std::printf("dss_read_ms_%zu_lines: %.2f ms (raw %.2f ms; %zu objects, %zu loads, %.1f MB/s)\n", sizes[i],
                timing.total_ms, timing.raw_ms, objects, loads, static_cast<double>(text.size()) / 1e3 / timing.total_ms);
  }
  std::printf("dss_read_ms growth per line, 100,000 over 10,000: %.2f (1.00 is linear)\n", per_line[1] / per_line[0]);
  const std::size_t write_sizes[2] = {20'000, 100'000};
  double write_ms[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    std::size_t bytes = 0;
    write_ms[i] = best_write_ms(generated_feeder(write_sizes[i]), bytes);
    std::printf("dss_write_ms_%zu_lines: %.2f ms (%zu bytes of script)\n", write_sizes[i], write_ms[i], bytes);
  }
  std::printf("dss_write_ms growth, 100,000 over 20,000 lines: %.2f (5.00 is linear)\n", write_ms[1] / write_ms[0]);
  const std::size_t chain_sizes[2] = {2'000, 16'000};
  double per_code[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    std::size_t objects = 0;
    std::size_t loads = 0;
    const Timing timing = best_ms(kron_chain(chain_sizes[i]), objects, loads);
    per_code[i] = timing.total_ms / static_cast<double>(chain_sizes[i]);
    std::printf("dss_kron_chain_native_ms_%zu_codes: %.2f ms (raw %.2f ms)\n", chain_sizes[i], timing.total_ms,
                timing.raw_ms);
  }
  std::printf("dss_kron_chain_native_per_code_16000_vs_2000: %.2f x (1.00 is linear)\n", per_code[1] / per_code[0]);
  return 0;
}
