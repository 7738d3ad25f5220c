// Helpers of the description-language tests: fixtures, note texts and sets compared without the
// line numbers of their retained statements.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/contingency/records.h"

namespace kelvane::tx::testing {

// A file of tests/data/contingency as text.
inline std::string contingency_fixture(const std::string& name) {
  std::ifstream in{std::filesystem::path{KELVANE_TEST_DATA_DIR} / "contingency" / name, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "{code}: {message}" of each note.
inline std::vector<std::string> note_lines(const std::vector<core::Diagnostic>& notes) {
  return core::diagnostic_lines(notes);
}

inline void forget_lines(std::vector<RetainedStatement>& retained) {
  for (RetainedStatement& statement : retained) statement.line = 0;
}

// The set with every retained statement's line number set to 0.
inline ContingencySet without_lines(ContingencySet set) {
  forget_lines(set.retained);
  return set;
}
inline SubsystemSet without_lines(SubsystemSet set) {
  forget_lines(set.retained);
  for (Subsystem& subsystem : set.subsystems) {
    forget_lines(subsystem.retained);
    for (SelectorGroup& group : subsystem.groups) forget_lines(group.retained);
  }
  return set;
}
inline MonitoredSet without_lines(MonitoredSet set) {
  forget_lines(set.retained);
  std::vector<MonitorStatement> statements;
  for (const MonitorStatement& statement : set.statements) {
    if (const auto* block = statement.get_if<MonitorStatement::Branches>()) {
      MonitorStatement::Branches copy = *block;
      forget_lines(copy.retained);
      statements.push_back(MonitorStatement{std::move(copy)});
    } else if (const auto* interface = statement.get_if<MonitorStatement::Interface>()) {
      MonitorStatement::Interface copy = *interface;
      forget_lines(copy.retained);
      statements.push_back(MonitorStatement{std::move(copy)});
    } else {
      statements.push_back(statement);
    }
  }
  set.statements = std::move(statements);
  return set;
}

}  // namespace kelvane::tx::testing
