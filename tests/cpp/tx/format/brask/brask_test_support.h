// Helpers of the Brask JSON tests: reading a document text with its findings, and fixtures.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/brask/reader.h"
#include "tx/support/case_reads.h"

namespace kelvane::tx::brask_test {

using Read = case_reads::Read;

// The fixture tests/data/brask/{name} as text.
inline std::string fixture(std::string_view name) { return case_reads::fixture_text("brask", name); }

inline Read read(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  return case_reads::read_with(read_brask_json, text, name);
}

// A document of the network profile whose `network` object holds `members`, such as
// R"("buses": [{"number": 1}])".
inline std::string document(std::string_view members, std::string_view meta = "{}") {
  return std::string{R"({"format": "brask-json", "schema_version": "0.1.0", "meta": )"} + std::string{meta} +
         R"(, "network": {)" + std::string{members} + "}}";
}

}  // namespace kelvane::tx::brask_test
