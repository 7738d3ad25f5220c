// The PSS/E .raw reader: a case of revision 32 to 35 into a balanced network.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Reads the text of a .raw case (UTF-8) into a network whose `source_format` is `psse`.
//
// `source_name` names the case when its first title line is empty ("case" without one).
// `context` is the read context: its source cursor (when present) locates findings, and while the
// read runs its current span is the byte range of the record being read, so after a failure it
// points at the failing record; findings are appended to it as they arise, and stay there when
// the read fails. `reread` is set by the RAWX reader, which reads .raw text it built itself:
// node references of controls are then left unresolved.
//
// Fails with `FormatRead` ("PSS/E .raw", or "PSS/E RAWX 35" for the substation block) on text it
// cannot read: a header without a usable SBASE, REV or BASFRQ, a revision outside 32 to 35, a
// stated number that is not finite, an identifier outside 0..2^63, a multi-line record cut short,
// and bus references the network check refuses. Content the model does not hold is kept in
// extras or the detailed connectivity, or reported as a finding.
CaseResult<BalancedNetwork> read_psse_raw(std::string_view text, std::optional<std::string_view> source_name,
                                          FindingCollector& context, bool reread = false);

}  // namespace kelvane::tx
