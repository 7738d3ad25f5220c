// Helpers of the PowerModels JSON tests: reading a document text with its findings, and fixtures.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/support/case_reads.h"
#include "tx/format/powermodels/reader.h"

namespace kelvane::tx::powermodels_test {

// The fixture tests/data/powermodels/{name} as text.
inline std::string fixture(std::string_view name) { return case_reads::fixture_text("powermodels", name); }

using case_reads::finding_lines;
using Read = case_reads::Read;

inline Read read(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  return case_reads::read_with(read_powermodels_json, text, name);
}

// A document of base 100 (not per unit) holding `members` beside `baseMVA`, such as
// R"("bus": {"1": {"bus_i": 1}})".
inline std::string document(std::string_view members) {
  std::string text = R"({"baseMVA": 100)";
  if (!members.empty()) text += std::string{", "} + std::string{members};
  return text + "}";
}

}  // namespace kelvane::tx::powermodels_test
