// Helpers of the OpenDSS writer's tests: the writer state the dispatch prepares, the script's
// lines and the findings as "CODE: message" lines.
#pragma once

#include <string>
#include <vector>

#include "dist/convert/writer_tables.h"
#include "dist/dss/write/frame.h"

namespace kelvane::dist::testing {

inline std::vector<std::string> finding_lines(const DssWriterState& state) {
  std::vector<std::string> out;
  for (const core::Diagnostic& finding : state.findings) out.push_back(std::string(finding.code()) + ": " + finding.message);
  return out;
}

// The state with the network's bus tables and written names, as the dispatch and the frame set them.
inline DssWriterState prepared_state(const MulticonductorNetworkTables& network) {
  DssWriterState state;
  state.bus_grounded_terminals = grounded_by_bus(network);
  state.bus_terminals = terminals_by_bus(network);
  state.bus_voltage_estimates = bus_voltage_map(network);
  state.names = DssWrittenNames(network);
  return state;
}

// The script's lines, without their line feeds.
inline std::vector<std::string> script_lines(const std::string& script) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < script.size()) {
    const std::size_t end = script.find('\n', start);
    out.push_back(script.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace kelvane::dist::testing
