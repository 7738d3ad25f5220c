// The distribution output front door: a multiconductor network written as a case in one of the
// three distribution formats, replayed from its source when unchanged.
//
//   KEL_ASSIGN_OR_RETURN(core::EmittedOutput written,
//                        write_distribution_case(network, source, DistFormat::dss, {}, writers, target));
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/output/artifacts.h"
#include "core/source/source.h"
#include "core/validation/registry.h"
#include "dist/convert/readiness.h"
#include "dist/convert/writer_dispatch.h"
#include "dist/model/network.h"

namespace kelvane::dist {

inline constexpr core::DiagnosticInfo k_emit_dist_transformer_phases{
    "EMIT.DIST.TRANSFORMER_PHASES", core::Severity::Error, core::ErrorCategory::Output,
    "a transformer states more phases than its windings can carry", core::CodeStatus::active()};

// The diagnostic entries of the distribution side's front doors (area "dist.convert").
std::span<const core::DiagnosticArea> dist_convert_diagnostic_areas() noexcept;

// The main script of an OpenDSS case written as a folder; a folder holding it reads as that case.
inline constexpr std::string_view k_dss_folder_main_script = "case.dss";

// A format name folded (ASCII lower case, '-' and '_' removed) and matched: dss, opendss; bmopf,
// bmopfjson; pmd, pmdjson, engineering. Anything else is unknown.
std::optional<DistFormat> parse_dist_format(std::string_view name) noexcept;

// Writes the network to the target (a path or memory):
// 1. Replay: with the target's default options, a `replay_source` (the module's retained source
//    while its value is as read) whose primary buffer is acquired, whose declared format names the
//    target, a network whose `source_format` is the target and a UTF-8 buffer, the buffer is given
//    back byte for byte ("exact_same_format", "case.dss" in a directory for OpenDSS, "case" as one
//    file otherwise).
// 2. Otherwise the first deferred line geometry refuses the write with
//    BUILD.DIST.ELECTRICAL_INCOMPLETE "{element}: {message}; retain the source module or provide
//    explicit conductor impedances before canonical conversion"; a transformer stating more phases
//    than the larger of 64 and its longest winding terminal map is refused with
//    EMIT.DIST.TRANSFORMER_PHASES "{name}: transformer states {p} phases; its windings carry at
//    most {t} terminals".
// 3. The writer dispatch (`emit_distribution` with the target's writer) writes the text ("canonical"); an OpenDSS extra artifact whose path is not
//    portable fails with REQUEST.OUTPUT.INVALID_ARTIFACT_PATH before anything is written.
core::Result<core::EmittedOutput> write_distribution_case(const MulticonductorNetwork& network,
                                                          const core::Source* replay_source, DistFormat target,
                                                          const DistWriteOptions& options,
                                                          const DistWriter& writer,
                                                          const core::OutputTarget& output);

}  // namespace kelvane::dist
