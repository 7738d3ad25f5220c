// The PSS/E RAWX writer: a balanced network as a revision 35 RAWX document.
#pragma once

#include "tx/collect/case_error.h"
#include "tx/format/psse/writer.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Writes the network as RAWX: the .raw writer's records (revision 35, embedded) as tables, the
// switches as `sysswd`, and the node-breaker tables from the detailed connectivity. Connectivity
// nodes without a PSS/E node number get the smallest free one of their substation first. The
// text is indented JSON, members by name, followed by a line feed; findings are EMIT.PSSE notes.
// Refusals of the node numbering are `FormatRead` "PSS/E RAWX 35"; later failures are `Emit`
// "PSS/E RAWX 35" carrying the inner error's display text. The caller checks the base MVA and
// the bus numbers first.
CaseResult<PsseRawText> write_rawx(const BalancedNetwork& network);

}  // namespace kelvane::tx
