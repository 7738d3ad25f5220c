// The result dictionary of the emit and serialise methods.
#pragma once

#include "core/output/artifacts.h"
#include "py/object_ref.h"

namespace kelvane::py {

// {"artifacts": [...], "layout": "file" | "directory", "fidelity": "exact_same_format" |
// "canonical", "diagnostics": [Diagnostic ...]}. Each artifact is {"name", "data", "path"}: held in
// memory, its name, its bytes and None; written, its name (relative to the target for a directory,
// the final path component for a file; the whole path, lossily decoded, when that cannot be
// formed), None and the whole written path. A written path that is not UTF-8 raises KelvaneError
// "output path is not valid UTF-8 and cannot be returned as a string: {path}" (no `code`).
ObjectRef emit_result_to_py(core::EmittedOutput output);

}  // namespace kelvane::py
