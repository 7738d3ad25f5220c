// The semantic validation of BMOPF documents: references, dimensions and bounds checked across the
// whole document before its tables are read. It only reports (READ.BMOPF.SEMANTIC_INVALID).
#pragma once

#include <string_view>

#include "dist/bmopf/read/values.h"

namespace kelvane::dist {

// Validates `value` (at `path`) and everything below it against the document's root.
void validate_bmopf_semantics(BmopfReadContext& context, const BmopfObject& root, Value value, std::string_view path);

}  // namespace kelvane::dist
