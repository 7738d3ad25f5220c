// The PSS/E RAWX reader: a revision 35 RAWX document (JSON tables) into a balanced network.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Reads a RAWX document. The case identification and the modelled tables become the text of a
// .raw case that the .raw reader reads; the system switching devices, the node-breaker tables and
// the regulating terminals named by node numbers are then applied to the network. Content the
// model does not hold stays in the retained source and is reported as a READ.PSSE finding (none
// carries a span). Refusals are `FormatRead` "PSS/E RAWX 35"; errors of the .raw reader keep their
// label and name the RAWX table and row of the record they came from.
CaseResult<BalancedNetwork> read_rawx(std::string_view text, std::optional<std::string_view> source_name,
                                      FindingCollector& context);

}  // namespace kelvane::tx
