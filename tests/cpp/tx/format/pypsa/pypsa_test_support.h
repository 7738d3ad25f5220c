// Helpers of the PyPSA folder tests: fixture folders, folders written for one test, and findings.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/source/source.h"
#include "support/test_support.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"

namespace kelvane::tx::pypsa_test {

// The fixture folder tests/data/pypsa/{name}.
inline std::string fixture_folder(std::string_view name) {
  return std::string{KELVANE_TEST_DATA_DIR} + "/pypsa/" + std::string{name};
}

// A directory source of the path; the test fails when it cannot be made.
inline core::Source directory_source(const std::string& path) {
  auto source = core::source_from_path(path);
  EXPECT_TRUE(source.ok()) << (source.ok() ? "" : core::display_error(source.error()));
  return std::move(source).value();
}

// Writes the files (name to text) into the temporary directory.
inline void write_files(const testing::TempDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) dir.write(name, text);
}

// The display text of a case error ("PyPSA CSV read error: ...").
inline std::string message_of(const CaseError& error) { return display_case_error(error); }

// "{code} {message}" of every finding, in order.
inline std::vector<std::string> finding_lines(const std::vector<core::Diagnostic>& findings) {
  std::vector<std::string> lines;
  for (const core::Diagnostic& finding : findings) lines.push_back(std::string{finding.code()} + " " + finding.message);
  return lines;
}

}  // namespace kelvane::tx::pypsa_test
