// Findings of the OpenDSS writer as "CODE: message" lines, for the writer's tests.
#pragma once

#include <string>
#include <vector>

#include "dist/dss/write/frame.h"

namespace kelvane::dist::testing {

inline std::vector<std::string> finding_lines(const DssWriterState& state) {
  std::vector<std::string> out;
  for (const core::Diagnostic& finding : state.findings) out.push_back(std::string(finding.code()) + ": " + finding.message);
  return out;
}

}  // namespace kelvane::dist::testing
