// Helpers of the Egret JSON tests: reading a document text with its findings, and fixtures.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/support/case_reads.h"
#include "tx/format/egret/reader.h"

namespace kelvane::tx::egret_test {

// The fixture tests/data/egret/{name} as text.
inline std::string fixture(std::string_view name) { return case_reads::fixture_text("egret", name); }

using case_reads::finding_lines;
using Read = case_reads::Read;

inline Read read(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  return case_reads::read_with(read_egret_case_json, text, name);
}

// A document of base 100 whose `elements` holds `kinds`, such as R"("bus": {"1": {}})".
inline std::string document(std::string_view kinds) {
  return std::string{R"({"system": {"baseMVA": 100}, "elements": {)"} + std::string{kinds} + "}}";
}

}  // namespace kelvane::tx::egret_test
