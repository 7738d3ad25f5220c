// Small text and error operations of the library's front: notes and names of the lowering of a
// multiconductor network, and the errors of the module document writer, the stored-module
// validation and the scenario identity checks.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/error.h"
#include "core/validation/diagnostic_info.h"
#include "facade/lib/identifiers.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_read_module_invalid{
    "READ.MODULE.INVALID", core::Severity::Error, core::ErrorCategory::Data,
    "the stored module document is structurally invalid", core::CodeStatus::active()};

// The registry entries raised here that no other area lists (VALIDATE.SCENARIO.ALLOCATION_REFUSED
// is listed with the scenario checks).
inline constexpr std::array<const core::DiagnosticInfo*, 1> k_text_utility_diagnostics{&k_read_module_invalid};

// The bound of a history text (note, assumption, loss): 1 to 65,536 bytes without NUL.
inline constexpr std::size_t k_max_history_text_bytes = 65'536;
inline constexpr std::string_view k_truncated_note_suffix = " [truncated]";
inline constexpr std::string_view k_elided_empty_note = "(an empty note was elided)";
inline constexpr std::string_view k_lowered_network_name = "lowered-multiconductor";

// A note of the lowering made into a valid history text: every NUL byte becomes U+FFFD; a text
// longer than 65,536 bytes is cut at the last character boundary at or before byte 65,524 and
// " [truncated]" appended; an empty text becomes "(an empty note was elided)". Never fails.
std::string sanitize_lowering_note(std::string_view note);

// The name of a lowered balanced network whose multiconductor network has none:
// "lowered-multiconductor".
std::string default_lowered_network_name();

// Hands on a history id built from a constant text of this library. A refusal can only mean
// that the constant itself breaks the id rule, a fault of the build and never of input: it is
// thrown as std::logic_error, which the Python call boundary turns into PanicException.
HistoryId expect_static_history_id(core::Result<HistoryId> id);

// VALIDATE.SCENARIO.ALLOCATION_REFUSED "cannot reserve identity validation for {count}
// scenarios", with the reservation failure attached as the cause.
core::Error scenario_identity_reserve_error(std::size_t scenario_count,
                                            core::ErrorCause cause = core::ErrorCause::allocation_failure());

// READ.MODULE.INVALID with the JSON writer's description of the fault, followed by
// " at line {L} column {C}" when the fault has a position on a line other than 0.
core::Error module_serialize_error(const core::json::Error& error);

// READ.MODULE.INVALID whose message is `display_error` of the given error ("{code}: {message}"
// of its first error diagnostic); the given error is dropped.
core::Error module_validation_error(core::Error error);

}  // namespace kelvane::facade
