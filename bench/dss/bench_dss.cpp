// Speed of the OpenDSS read (raw script execution, then the typed passes) on feeders generated here: a source, line codes, a chain of lines
// with a load on every bus and a few commands, at 20,000 and 100,000 lines, to show linear growth.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "dist/dss/raw.h"
#include "dist/dss/read.h"

namespace dist = kelvane::dist;

namespace {

constexpr int k_repeats = 5;

// A radial feeder of about `lines` script lines: one line and one load per bus.
std::string generated_feeder(std::size_t lines) {
  std::string text;
  text.reserve(lines * 64);
  text += "Clear\nNew Circuit.Bench basekv=12.47 pu=1.05 angle=30\nVar @len=0.1\n";
  text += "New Linecode.lc3 nphases=3 r1=0.3 x1=0.6 r0=0.6 x0=1.2 units=kft\n";
  text += "New Linecode.lc1 nphases=1 rmatrix=(0.5) xmatrix=(0.9) units=kft\n";
  std::size_t bus = 0;
  std::size_t written = 5;
  while (written + 3 <= lines) {
    const std::string from = bus == 0 ? std::string{"sourcebus"} : std::string{"b"}.append(std::to_string(bus));
    const std::string to = std::string{"b"}.append(std::to_string(bus + 1));
    text += "New Line.l" + std::to_string(bus + 1) + " bus1=" + from + ".1.2.3 bus2=" + to +
            ".1.2.3 linecode=lc3 length=@len units=kft\n";
    text += "New Load.ld" + std::to_string(bus + 1) + " bus1=" + to + ".1 phases=1 kv=7.2 kw=10 kvar=3 model=1\n";
    text += "~ conn=wye  ! comment\n";
    written += 3;
    ++bus;
  }
  text += "Set voltagebases=[12.47]\nCalcVoltageBases\nSolve\n";
  return text;
}

double best_ms(const std::string& text, std::size_t& objects, std::size_t& loads) {
  double best = 1e300;
  for (int i = 0; i < k_repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const dist::RawScript script = dist::parse_dss_case(text, "/input", std::nullopt);
    const dist::DssReadResult read = dist::read_dss(script);
    const auto stop = std::chrono::steady_clock::now();
    objects = script.objects.size();
    loads = read.network->loads.size();
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

}  // namespace

int main() {
  double per_line[2] = {0, 0};
  const std::size_t sizes[2] = {20'000, 100'000};
  for (int i = 0; i < 2; ++i) {
    const std::string text = generated_feeder(sizes[i]);
    std::size_t objects = 0;
    std::size_t loads = 0;
    const double ms = best_ms(text, objects, loads);
    per_line[i] = ms / static_cast<double>(sizes[i]);
    std::printf("dss_read_ms_%zu_lines: %.2f ms (%zu objects, %zu loads, %.1f MB/s)\n", sizes[i], ms, objects, loads,
                static_cast<double>(text.size()) / 1e3 / ms);
  }
  std::printf("dss_read_ms growth per line, 100,000 over 20,000: %.2f (1.00 is linear)\n", per_line[1] / per_line[0]);
  return 0;
}
