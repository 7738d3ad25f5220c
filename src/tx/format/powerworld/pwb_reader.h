// The PowerWorld binary case reader (`.pwb`): the header check, the search for a chain of device
// tables (buses, loads, generators, optionally shunts, branches) whose record layouts the file's
// era admits, and the network built from the best chain. Every search step is charged to work
// budgets (steps in proportion to the file's bytes, from a floor), so any file costs time bounded
// by its size and bounded memory; a file the search cannot read in one way is refused rather than
// guessed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

inline constexpr std::string_view k_powerworld_pwb_label = "PowerWorld .pwb";

// Reads the bytes of a `.pwb` file. The network is named `case_name` (else "case"), with base MVA
// 100, frequency 60 and source format powerworld-pwb. Findings: READ.POWERWORLD.VALUE_DEFAULTED
// when the generators came from a layout without status (all read in service), and one
// READ.POWERWORLD.RETAINED_SOURCE_ONLY remark naming the bytes after the branch table, which hold
// object kinds this reader does not decode. Refusals are `FormatRead` "PowerWorld .pwb" errors:
// a wrong header magic, an era or format word outside the validated set, no bus records near the
// start, a spent work budget, no complete table chain, or the reference check of the best chain.
CaseResult<BalancedNetwork> read_powerworld_pwb(std::string_view bytes, std::optional<std::string_view> case_name,
                                                FindingCollector& findings);

// The network of one complete chain: generator buses promoted, identifiers that restate their
// position (LoadID, ShuntID) or their parallel count (LineCircuit) dropped, references checked.
CaseResult<BalancedNetwork> assemble_pwb_network(std::optional<std::string_view> case_name, std::vector<Bus> buses,
                                                 std::vector<Load> loads, std::vector<Shunt> shunts,
                                                 std::vector<Branch> branches, std::vector<Generator> generators);

}  // namespace kelvane::tx
