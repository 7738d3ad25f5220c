// Line segments, series compensators and power transformers.
#include "tx/format/cgmes/read/branches.h"

namespace kelvane::tx {

CaseResult<BranchMapping> map_line_segments(const CgmesReaderContext&, CgmesRelease) { return BranchMapping{}; }

}  // namespace kelvane::tx
