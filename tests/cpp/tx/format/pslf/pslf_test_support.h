// Helpers of the PSLF .epc tests: fixtures, reads with a findings context, finding lookups.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/diagnostic.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/pslf/reader.h"
#include "tx/format/pslf/writer.h"

namespace kelvane::tx::pslf_testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::string pslf_fixture(std::string_view name) {
  return read_file(std::filesystem::path{KELVANE_TEST_DATA_DIR} / "pslf" / name);
}

inline std::vector<std::string> messages(const std::vector<core::Diagnostic>& findings, std::string_view code) {
  std::vector<std::string> out;
  for (const auto& finding : findings) {
    if (finding.code() == code) out.push_back(finding.message);
  }
  return out;
}

inline std::vector<std::string> codes(const std::vector<core::Diagnostic>& findings) {
  std::vector<std::string> out;
  for (const auto& finding : findings) out.emplace_back(finding.code());
  return out;
}

// One read: its result and its findings context (with a source cursor for spans).
struct Read {
  FindingCollector context;
  std::optional<BalancedNetwork> network;
  std::optional<CaseError> error;

  std::string error_text() const { return error ? display_case_error(*error) : std::string{}; }
  std::vector<std::string> messages(std::string_view code) const {
    return pslf_testing::messages(context.findings, code);
  }
  const BalancedNetworkTables& tables() const { return network->tables(); }
};

inline Read read_epc(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  Read read;
  read.context.source_cursor = SourceCursor{"/input", 0, std::nullopt};
  auto result = read_pslf_epc(text, name, read.context);
  if (result.ok()) {
    read.network = std::move(result).value();
  } else {
    read.error = std::move(result).error();
  }
  return read;
}

// Extras from JSON member texts, for example {{"id", "\"A\""}}.
inline Extras extras_of(std::vector<std::pair<std::string, std::string>> members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text += ",";
    core::json::append_json_string(text, members[i].first);
    text += ":" + members[i].second;
  }
  text += "}";
  auto tree = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
  EXPECT_TRUE(tree.ok());
  return Extras{std::move(tree).value()};
}

// The lines of a text, without line feeds.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    out.emplace_back(text.substr(start, feed - start));
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return out;
}

// The lines of a written text that follow the header of a section, up to the next header or "end".
inline std::vector<std::string> section_lines(std::string_view text, std::string_view header_start) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (inside) {
      if (line == "end" || line.find(" [") != std::string::npos) break;
      out.push_back(line);
    } else if (line.starts_with(header_start)) {
      inside = true;
    }
  }
  return out;
}

}  // namespace kelvane::tx::pslf_testing
