// Helpers of the IIDM reader tests: reading texts with their findings, fixtures and small documents.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/xiidm/reader.h"

namespace kelvane::tx::xiidm_test {

// The fixture tests/data/xiidm/{name} as bytes.
inline std::string fixture(std::string_view name) {
  std::ifstream in{std::string{KELVANE_TEST_DATA_DIR} + "/xiidm/" + std::string{name}, std::ios::binary};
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
  bool has_finding(std::string_view text) const {
    for (const std::string& line : findings) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

inline Read collect(CaseResult<BalancedNetwork> network, const FindingCollector& context) {
  std::vector<std::string> lines;
  for (const core::Diagnostic& finding : context.findings) {
    lines.push_back(std::string{finding.code()} + " " + finding.message);
  }
  return Read{std::move(network), std::move(lines)};
}

inline Read read_xml(std::string_view bytes) {
  FindingCollector context;
  CaseResult<BalancedNetwork> network = read_xiidm_xml(bytes, context);
  return collect(std::move(network), context);
}

inline Read read_json(std::string_view text) {
  FindingCollector context;
  CaseResult<BalancedNetwork> network = read_jiidm(text, context);
  return collect(std::move(network), context);
}

inline const std::string k_ns17 = "http://www.powsybl.org/schema/iidm/1_17";

// A 1.17 document: one bus-breaker voltage level VL (400 kV) with bus B and the given body
// inside the voltage level, then `tail` after the substation.
inline std::string document(std::string_view body, std::string_view tail = "", std::string_view ns = k_ns17) {
  return "<iidm:network xmlns:iidm=\"" + std::string(ns) +
         "\" id=\"n\" caseDate=\"2026-01-01T00:00:00Z\" forecastDistance=\"0\" sourceFormat=\"t\" "
         "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\"><iidm:substation id=\"S\"><iidm:voltageLevel id=\"VL\" "
         "nominalV=\"400\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology><iidm:bus id=\"B\"/>"
         "</iidm:busBreakerTopology>" +
         std::string(body) + "</iidm:voltageLevel></iidm:substation>" + std::string(tail) + "</iidm:network>";
}

}  // namespace kelvane::tx::xiidm_test
