// Helpers of the PowerModels JSON tests: reading a document text with its findings, and fixtures.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/powermodels/reader.h"

namespace kelvane::tx::powermodels_test {

// The fixture tests/data/powermodels/{name} as text.
inline std::string fixture(std::string_view name) {
  std::ifstream in{std::string{KELVANE_TEST_DATA_DIR} + "/powermodels/" + std::string{name}, std::ios::binary};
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

struct Read {
  CaseResult<BalancedNetwork> network;
  std::vector<std::string> findings;

  bool ok() const { return network.ok(); }
  const BalancedNetworkTables& tables() const { return network.value().tables(); }
  // The display text of the failure ("PowerModels JSON read error: ..."); empty on success.
  std::string error() const { return network.ok() ? std::string{} : display_case_error(network.error()); }
};

inline Read read(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  FindingCollector context;
  CaseResult<BalancedNetwork> network = read_powermodels_json(text, name, context);
  return Read{std::move(network), finding_lines(context.findings)};
}

// A document of base 100 (not per unit) holding `members` beside `baseMVA`, such as
// R"("bus": {"1": {"bus_i": 1}})".
inline std::string document(std::string_view members) {
  std::string text = R"({"baseMVA": 100)";
  if (!members.empty()) text += std::string{", "} + std::string{members};
  return text + "}";
}

}  // namespace kelvane::tx::powermodels_test
