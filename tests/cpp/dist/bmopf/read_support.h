// Reading BMOPF text in tests: the network and its findings, selected by code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "dist/bmopf/read/entry.h"

namespace kelvane::dist::test {

// Pairs the network read from a BMOPF text with the findings raised on the way, so that a test can
// assert on both. read_bmopf fills it for texts that should be read, refusal covers texts that
// should be turned down, and both go through read_bmopf_document. The operators reach the tables
// inside the network directly, while messages and codes walk the findings in the order they were
// reported.
struct BmopfRead {
  MulticonductorNetwork network;
  std::vector<core::Diagnostic> findings;

  const MulticonductorNetworkTables& operator*() const { return *network; }
  const MulticonductorNetworkTables* operator->() const { return &*network; }
  // The messages of one code, in order.
  std::vector<std::string> messages(std::string_view code) const {
    std::vector<std::string> out;
    for (const core::Diagnostic& finding : findings) {
      if (finding.code() == code) out.push_back(finding.message);
    }
    return out;
  }
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const core::Diagnostic& finding : findings) out.emplace_back(finding.code());
    return out;
  }
};

// Records a refusal as a non-fatal test failure, so the caller goes on with a default network and
// the findings collected before the error.
inline BmopfRead read_bmopf(std::string_view text) {
  BmopfRead out;
  auto result = read_bmopf_document(text, out.findings);
  if (const DistError* error = std::get_if<DistError>(&result)) {
    ADD_FAILURE() << display_dist_error(*error);
    return out;
  }
  out.network = std::get<MulticonductorNetwork>(std::move(result));
  return out;
}

// Gives the error text, or the literal `accepted` when the text is read after all. Either way the
// findings must be empty.
inline std::string refusal(std::string_view text) {
  std::vector<core::Diagnostic> findings;
  auto result = read_bmopf_document(text, findings);
  const DistError* error = std::get_if<DistError>(&result);
  EXPECT_TRUE(findings.empty());
  return error ? display_dist_error(*error) : std::string("accepted");
}

// A missing key gives `<absent>`, which stays distinct from a stored JSON null, printed as `null`.
inline std::string extra_text(const Extras& extras, std::string_view key) {
  const std::optional<core::json::Value> value = extras.find(key);
  return value ? core::json::to_json_text(*value, core::json::Layout::compact) : std::string("<absent>");
}

inline core::json::ValueTree tree(std::string_view text) {
  auto parsed = core::json::parse_value_tree(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return std::move(parsed).value();
}

}  // namespace kelvane::dist::test
