// Line segments, series compensators and power transformers.
#pragma once

#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/checks.h"

namespace kelvane::tx {

struct BranchMapping {
  std::vector<Branch> branches;
  std::vector<Transformer3W> transformers_3w;
};

CaseResult<BranchMapping> map_line_segments(const CgmesReaderContext& context, CgmesRelease release);

}  // namespace kelvane::tx
