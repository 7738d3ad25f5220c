// Helpers of the IIDM reader tests: reading texts with their findings, fixtures and small documents.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/xiidm/reader.h"
#include "tx/support/case_reads.h"

namespace kelvane::tx::xiidm_test {

using Read = case_reads::Read;

// The fixture tests/data/xiidm/{name} as bytes.
inline std::string fixture(std::string_view name) { return case_reads::fixture_text("xiidm", name); }

inline Read read_xml(std::string_view bytes) {
  FindingCollector context;
  CaseResult<BalancedNetwork> network = read_xiidm_xml(bytes, context);
  return Read{std::move(network), case_reads::finding_lines(context.findings)};
}

inline Read read_json(std::string_view text) {
  FindingCollector context;
  CaseResult<BalancedNetwork> network = read_jiidm(text, context);
  return Read{std::move(network), case_reads::finding_lines(context.findings)};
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
