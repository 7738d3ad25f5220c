// Helpers of the Brask JSON tests: reading a document text with its findings, and fixtures.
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
#include "tx/format/brask/reader.h"

namespace kelvane::tx::brask_test {

// The fixture tests/data/brask/{name} as text.
inline std::string fixture(std::string_view name) {
  std::ifstream in{std::string{KELVANE_TEST_DATA_DIR} + "/brask/" + std::string{name}, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Read {
  CaseResult<BalancedNetwork> network;
  std::vector<std::string> findings;  // "{code} {message}"

  bool ok() const { return network.ok(); }
  const BalancedNetworkTables& tables() const { return network.value().tables(); }
  std::string error() const { return network.ok() ? std::string{} : display_case_error(network.error()); }
};

inline Read read(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  FindingCollector context;
  CaseResult<BalancedNetwork> network = read_brask_json(text, name, context);
  std::vector<std::string> lines;
  for (const core::Diagnostic& finding : context.findings) {
    lines.push_back(std::string{finding.code()} + " " + finding.message);
  }
  return Read{std::move(network), std::move(lines)};
}

// A document of the network profile whose `network` object holds `members`, such as
// R"("buses": [{"number": 1}])".
inline std::string document(std::string_view members, std::string_view meta = "{}") {
  return std::string{R"({"format": "brask-json", "schema_version": "0.1.0", "meta": )"} + std::string{meta} +
         R"(, "network": {)" + std::string{members} + "}}";
}

}  // namespace kelvane::tx::brask_test
