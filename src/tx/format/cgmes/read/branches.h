// Line segments, series compensators and power transformers.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/checks.h"

namespace kelvane::tx {

struct BranchMapping {
  std::vector<Branch> branches;
  std::vector<Transformer3W> transformers_3w;
  std::vector<OpenBranchEnd> open_ends;
};

// Each open end on a bus of its own: a new bus numbered after the last (the base voltage, voltage
// and limits of the bus the terminal would join; its uid the terminal's identity) that the branch
// end moves to, with one finding that counts them and names the first.
void open_branch_ends(std::span<const OpenBranchEnd> open_ends, std::vector<Bus>& buses, std::vector<Branch>& branches,
                      CgmesFindings& findings);

CaseResult<BranchMapping> map_line_segments(const CgmesReaderContext& context, CgmesRelease release);

}  // namespace kelvane::tx
