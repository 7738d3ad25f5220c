// The OPFData JSON network reader: one snapshot to a balanced network with its solved values.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The solved values and the solver's starting values of a snapshot, one value per element in the
// network's element order (MW, MVAr, per unit, degrees; NaN flows for a branch without a solution).
struct OpfdataParsedSolution {
  std::vector<double> bus_vm;
  std::vector<double> bus_va;
  std::vector<double> branch_pf;
  std::vector<double> branch_qf;
  std::vector<double> branch_pt;
  std::vector<double> branch_qt;
  std::vector<double> generator_pg;
  std::vector<double> generator_qg;
  std::vector<double> initial_generator_pg;
  std::vector<double> initial_generator_qg;
  std::vector<double> initial_generator_vg;
  double objective = 0;
};

struct OpfdataRead {
  BalancedNetwork network;
  OpfdataParsedSolution solution;
};

// Reads an OPFData snapshot: the document (typed, one pass), then `context` of shape [1, 1, 1]
// holding a positive finite base MVA, equal row counts of grid and solution, edge and link indices
// within their tables, bus types 1 to 4 and grid and solution topologies that agree. Powers are
// scaled from per unit by the base, angles turned into degrees, bus i numbered i + 1. The network
// is named `case_name` or "opfdata", at 60 Hz, `source_format` "opfdata-json"; no reference check.
//
// Findings (warnings): READ.OPFDATA.FIELD_DROPPED once per record with members the schema does not
// define and for an objective the solved dispatch and costs do not reproduce;
// READ.OPFDATA.RETAINED_SOURCE_ONLY when there are generators; READ.OPFDATA.VALUE_INFERRED always.
// Failures are `FormatRead` "DeepMind OPFData JSON"; findings recorded before one stay.
CaseResult<OpfdataRead> read_opfdata(std::string_view text, std::optional<std::string_view> case_name,
                                     FindingCollector& context);

// `read_opfdata` without a case name into a fresh collector without span: the read and its findings.
struct OpfdataSnapshot {
  OpfdataRead read;
  std::vector<core::Diagnostic> findings;
};
CaseResult<OpfdataSnapshot> read_opfdata_snapshot(std::string_view text);

}  // namespace kelvane::tx
