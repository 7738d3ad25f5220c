// Reading OpenDSS text through the typed reader in tests: the result, its findings as lines, and
// extras written as JSON.
#pragma once

#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "dist/dss/read.h"

namespace kelvane::dist::test {

inline constexpr double k_pi = std::numbers::pi;

inline DssReadResult read(std::string_view text) { return read_dss(parse_dss_case(text, "/input", std::nullopt)); }

// Each finding as "{code}: {message}", in order.
inline std::vector<std::string> messages(const DssReadResult& result) {
  std::vector<std::string> out;
  for (const auto& finding : result.findings) out.push_back(std::string{finding.code()} + ": " + finding.message);
  return out;
}

inline core::json::ValueTree dss_read_json(std::string_view text) {
  auto tree = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
  EXPECT_TRUE(tree.ok()) << text;
  return std::move(tree).value();
}

inline Extras extras_of(std::string_view text) { return Extras{dss_read_json(text)}; }

}  // namespace kelvane::dist::test
