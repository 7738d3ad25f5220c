// Whether a module's source travels with what is written, and the two refusals of a write request:
// a target name no format answers to, and a target that cannot take the module's value kind.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/source/source.h"
#include "facade/lib/module.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_request_emit_unknown_format{
    "REQUEST.EMIT.UNKNOWN_FORMAT", core::Severity::Error, core::ErrorCategory::Request,
    "the requested target format name is not recognized", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_request_emit_unsupported_value_type{
    "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE", core::Severity::Error, core::ErrorCategory::Request,
    "the module's value type cannot be emitted in the requested format", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_calculation_data_omitted{
    "EMIT.CALCULATION.DATA_OMITTED", core::Severity::Warning, core::ErrorCategory::Output,
    "the target grid exchange format does not represent the complete calculation definition",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_operating_point_data_omitted{
    "EMIT.OPERATING_POINT.DATA_OMITTED", core::Severity::Warning, core::ErrorCategory::Output,
    "the target grid exchange format does not represent every operating point quantity",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_solution_data_omitted{
    "EMIT.SOLUTION.DATA_OMITTED", core::Severity::Warning, core::ErrorCategory::Output,
    "the target grid exchange format does not represent every solution result", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_relaxation_data_omitted{
    "EMIT.RELAXATION.DATA_OMITTED", core::Severity::Warning, core::ErrorCategory::Output,
    "the target grid exchange format does not represent an SOCWR relaxation result", core::CodeStatus::active()};

// The module's source when it may be replayed: the module has one and still carries the value read
// from it (the value-as-read mark); otherwise nullptr, and writers work from the value.
const core::Source* replayable_source(const ModuleEnvelope& envelope) noexcept;

// True when the module's replayable source is one acquired buffer in the very format the target
// names: the target's identity (a transmission alias code, else a distribution format) equals the
// source's (its declared format read the same way, or, without one, the JSON classification of
// its primary text after a byte-order mark). Aliases are not resolved further ("psse" and
// "raw34" differ, "m" and "matpower" agree). Never fails: every failure on the way is false.
bool source_matches_target_format(const ModuleEnvelope& envelope, std::string_view target);

// True when the module's replayable source is one acquired buffer whose declared format names a
// PSS/E .raw case ("psse", "psse35", "raw" ...) and the target names one too, whatever the two
// revisions: the source then travels with the network, so that the path writer can copy it when
// its text states the target revision and note a downgrade when it states a newer one. Never
// fails: a name that is no .raw format gives false.
bool psse_source_for_psse_target(const ModuleEnvelope& envelope, std::string_view target);

// REQUEST.EMIT.UNKNOWN_FORMAT "{target} is not a recognized target format name".
core::Error unrecognized_target_format_error(std::string_view target);
// REQUEST.EMIT.UNKNOWN_FORMAT for a target that no writer of the network written answers to (a
// network, or the network of a point or instance, takes the network's road and its refusal):
// "{token} is a read only format with no writer" when the target names a format the registry
// knows without a writer (goc3-json, opfdata-json, pwb, ieee-cdf, powerworld-pwd), "{target}
// cannot carry a `{type name}` value" for any other format the registry knows
// (`lookup_format_info`), the refusal above otherwise.
core::Error target_format_error(std::string_view target, std::string_view type_name);
// REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE "a {type name} module cannot be emitted as {target};
// serialize writes Kelvane IR".
core::Error unsupported_value_type_error(std::string_view type_name, std::string_view target);

}  // namespace kelvane::facade
