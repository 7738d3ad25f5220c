// Module documents of a large balanced network (the 10,000-bus public MATPOWER case): writing the
// document and reading it back. Skipped with a printed line when the public cases are absent.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "facade/lib/module_document.h"
#include "tx/format/matpower/reader.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* k_case_path = "shared/data/matpower/pglib_opf_case10000_goc.m";
constexpr int k_repeats = 5;

// The case beside the clone: found from the working folder or from the program's own folder
// (build/<kind>/bench/ inside the clone).
std::string find_case() {
  std::vector<fs::path> candidates = {fs::path("..") / k_case_path};
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back(program.parent_path() / "../../../.." / k_case_path);
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  }
  return {};
}

template <class F>
double best_ms(F&& run) {
  double best = 1e300;
  for (int i = 0; i < k_repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

}  // namespace

int main() {
  using namespace kelvane;
  const std::string path = find_case();
  if (path.empty()) {
    std::printf("module_document: skipped, %s not found beside the clone\n", k_case_path);
    return 0;
  }
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  tx::CaseResult<tx::BalancedNetwork> network = tx::read_matpower(content.str(), std::nullopt, nullptr);
  if (!network.ok()) {
    std::printf("module_document: skipped, the case did not read: %s\n", tx::display_case_error(network.error()).c_str());
    return 0;
  }
  const facade::GeneralModule module{facade::ModuleValue(std::move(network).value())};

  std::string text;
  const double write_ms = best_ms([&] {
    core::Result<std::string> written = facade::write_module_document(module);
    if (written.ok()) text = std::move(written).value();
  });
  if (text.empty()) {
    std::printf("module_document: skipped, the document was not written\n");
    return 0;
  }
  bool read_ok = true;
  const double read_ms = best_ms([&] { read_ok = read_ok && facade::read_module_document(text).ok(); });

  std::printf("module_document_bytes: %zu bytes\n", text.size());
  std::printf("module_document_write_ms: %.1f ms\n", write_ms);
  if (read_ok) std::printf("module_document_read_ms: %.1f ms\n", read_ms);
  return 0;
}
