// The PSLF .epc reader: a case text into a balanced network.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Reads the text of an .epc case into a network whose `source_format` is `pslf`.
//
// The case is named by its first non-blank title line, else by `case_name`, else "case". Buses,
// loads, fixed and controlled shunts, lines, two- and three-winding transformers, generators and
// two-terminal DC links are mapped; what the model has no member for stays in `extras` under
// "pslf_" keys and "id", or is reported (READ.PSLF) as retained in the source text only. Findings
// are appended to `findings` as they arise and stay there when the read fails; while a record is
// mapped the collector's current span is the byte range of its lines, so after a failure it points
// at the failing record.
//
// Fails with `FormatRead` {"PSLF .epc", ...} on the first identifier, number, status or bus type
// field that cannot be read ("{label} field {i} value {token} is invalid at line {n}", "{label}
// missing at line {n}") and on the bus references the network check refuses. A DC record whose
// fields cannot be read is dropped with a finding instead.
CaseResult<BalancedNetwork> read_pslf_epc(std::string_view text, std::optional<std::string_view> case_name,
                                          FindingCollector& findings);

}  // namespace kelvane::tx
