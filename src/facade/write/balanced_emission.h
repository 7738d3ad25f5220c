// Writing one balanced network in a transmission target format on behalf of a module: the module's
// envelope carried over under the module's bounds and integrity rules, the source kept only for
// the module's own value in its own format, then the PyPSA, GridFM or transmission writer.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/output/artifacts.h"
#include "facade/lib/module_value.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {

// The emitted module: the network as value, the module's producer, copies of its sources,
// source-map entries, diagnostics, history entries and extensions (each collection at most
// 262,144 records, 65,536 history entries, 4,096 namespaced extension keys; ids unique; spans
// within the carried sources: the insertion errors of the module records), and the module's source
// only when `own_value` is true and `source_matches_target_format` holds, or the source and the
// target are both PSS/E .raw cases (`psse_source_for_psse_target`), whatever their revisions.
//
// The writer: "pypsa-csv" (by `lookup_format_info`) the PyPSA folder writer; "gridfm" the GridFM
// dataset export; otherwise the target must name a transmission dispatcher format
// (`parse_case_format_name`, else REQUEST.EMIT.UNKNOWN_FORMAT by `target_format_error`) written by `write_case_to_path` with the default options. On success the extra
// diagnostics follow the writer's; on failure they are dropped with the writer's error.
core::Result<core::EmittedOutput> emit_module_with_envelope(const GeneralModule& module, const tx::BalancedNetwork& network,
                                                            std::string_view target, const core::OutputTarget& output,
                                                            bool own_value, std::vector<core::Diagnostic> extra);

}  // namespace kelvane::facade
