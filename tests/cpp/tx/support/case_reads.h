// What the format reader tests share: a fixture's text, the findings of a read as lines, and a
// read of a document text with its findings.
#pragma once

#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx::case_reads {

// The fixture tests/data/{folder}/{name} as text.
inline std::string fixture_text(std::string_view folder, std::string_view name) {
  std::ifstream in{std::string{KELVANE_TEST_DATA_DIR} + "/" + std::string{folder} + "/" + std::string{name},
                   std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "{code} {message}" of every finding, in order.
inline std::vector<std::string> finding_lines(const std::vector<core::Diagnostic>& findings) {
  std::vector<std::string> lines;
  for (const core::Diagnostic& finding : findings) lines.push_back(std::string{finding.code()} + " " + finding.message);
  return lines;
}

// A read's network or failure, and its findings as lines.
struct Read {
  CaseResult<BalancedNetwork> network;
  std::vector<std::string> findings;

  bool ok() const { return network.ok(); }
  const BalancedNetworkTables& tables() const { return network.value().tables(); }
  // The display text of the failure ("{format} read error: ..."); empty on success.
  std::string error() const { return network.ok() ? std::string{} : display_case_error(network.error()); }
  // Whether some finding line holds the text.
  bool has_finding(std::string_view text) const {
    for (const std::string& line : findings) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// `reader(text, name, context)` with a fresh finding collector.
template <class Reader>
Read read_with(Reader&& reader, std::string_view text, std::optional<std::string_view> name) {
  FindingCollector context;
  CaseResult<BalancedNetwork> network = reader(text, name, context);
  return Read{std::move(network), finding_lines(context.findings)};
}

// The least processor time `work` takes over `runs` runs, in seconds (processor time and the best
// of several runs: a loaded machine slows it less).
template <class Work>
double cpu_seconds(Work&& work, int runs = 3) {
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    const std::clock_t start = std::clock();
    work();
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (run == 0 || seconds < best) best = seconds;
  }
  return best;
}

// A JSON object text of `count` members "{prefix}{i}": {value}, with `head` members first (no
// trailing comma), as a hostile document would carry them.
inline std::string object_of_members(std::size_t count, std::string_view prefix, std::string_view value,
                                     std::string_view head = {}) {
  std::string text = "{";
  text += head;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 || !head.empty()) text += ",";
    text += "\"";
    text += prefix;
    text += std::to_string(i);
    text += "\":";
    text += value;
  }
  text += "}";
  return text;
}

}  // namespace kelvane::tx::case_reads
