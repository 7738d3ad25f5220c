// Helpers of the Egret JSON tests: reading a document text with its findings, and fixtures.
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
#include "tx/format/egret/reader.h"

namespace kelvane::tx::egret_test {

// The fixture tests/data/egret/{name} as text.
inline std::string fixture(std::string_view name) {
  std::ifstream in{std::string{KELVANE_TEST_DATA_DIR} + "/egret/" + std::string{name}, std::ios::binary};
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
  // The display text of the failure ("egret JSON read error: ..."); empty on success.
  std::string error() const { return network.ok() ? std::string{} : display_case_error(network.error()); }
};

inline Read read(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  FindingCollector context;
  CaseResult<BalancedNetwork> network = read_egret_case_json(text, name, context);
  return Read{std::move(network), finding_lines(context.findings)};
}

// A document of base 100 whose `elements` holds `kinds`, such as R"("bus": {"1": {}})".
inline std::string document(std::string_view kinds) {
  return std::string{R"({"system": {"baseMVA": 100}, "elements": {)"} + std::string{kinds} + "}}";
}

}  // namespace kelvane::tx::egret_test
