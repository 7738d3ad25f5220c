// A public MATPOWER case read into a network, the starting point of the format benchmarks that
// write a case in their own format and read it back.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "support/bench_support.h"
#include "tx/format/matpower/reader.h"

namespace kelvane::bench {

// The case at `path` as a network, its text left in `text`. When the file is missing or does not
// read, prints "{metric}: skipped (...)" or "{metric}: failed (...)" and gives nothing.
inline std::optional<tx::BalancedNetwork> read_matpower_case(const std::filesystem::path& path,
                                                             const std::string& metric, std::string& text) {
  if (!read_file(path, text)) {
    std::printf("%s: skipped (%s not found)\n", metric.c_str(), path.string().c_str());
    return std::nullopt;
  }
  auto network = tx::read_matpower(text, std::nullopt, nullptr);
  if (!network.ok()) {
    std::printf("%s: failed (%s)\n", metric.c_str(), tx::display_case_error(network.error()).c_str());
    return std::nullopt;
  }
  return std::move(network).value();
}

}  // namespace kelvane::bench
