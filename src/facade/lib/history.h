// History entries of a module and the builders of history entries and diagnostic annotations.
//
// Every builder takes its record by value and returns it changed, or returns an `Error` and
// releases the record, so a failed builder leaves nothing half-built behind.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/value.h"
#include "core/output/artifacts.h"
#include "core/validation/diagnostic.h"
#include "facade/lib/identifiers.h"

namespace kelvane::facade {

// What an operation did to a module's value; stored as "parse", "transform", "edit", "repair",
// "solve". Transforms record transform, typed updates edit.
enum class HistoryKind : std::uint8_t { parse, transform, edit, repair, solve };

// The stored token of a kind.
std::string_view history_kind_text(HistoryKind kind) noexcept;
// The kind of a stored token; nothing for any other text.
std::optional<HistoryKind> parse_history_kind(std::string_view text) noexcept;

// History parameters: JSON values by key, ordered by the keys' bytes; at most 256.
using HistoryParameters = std::map<std::string, core::json::ValueTree, std::less<>>;

inline constexpr std::string_view k_history_assumptions_label = "assumptions";
inline constexpr std::string_view k_history_losses_label = "losses";

// One operation applied to a module's value. Built with `new_history_operation` and the setters
// below, which keep every bound: name, value types, parameter keys and notes are 1 to 65,536
// bytes without NUL; at most 256 parameters, 256 assumptions and 256 losses.
struct HistoryEntry {
  HistoryId id;
  HistoryKind kind;
  std::string name;
  std::optional<std::string> input_type;
  std::optional<std::string> output_type;
  HistoryParameters parameters;
  std::vector<std::string> assumptions;
  std::vector<std::string> losses;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// A new entry with empty parameters, notes and value types. A name that is not bounded text:
// REQUEST.RECORD.INVALID_IDENTIFIER "history operation name must be nonempty and bounded".
core::Result<HistoryEntry> new_history_operation(HistoryId id, HistoryKind kind, std::string_view name);

// Set (replace) the value type the operation read or produced. A type that is not bounded text:
// REQUEST.RECORD.INVALID_IDENTIFIER "a history value type must be nonempty and bounded".
core::Result<HistoryEntry> set_history_input_type(HistoryEntry entry, std::string_view type_name);
core::Result<HistoryEntry> set_history_output_type(HistoryEntry entry, std::string_view type_name);

// Append a note. The count is tested first: with 256 notes held, REQUEST.RECORD.TOO_LARGE
// "a history entry carries more than 256 assumptions" (or losses); a note that is not bounded
// text: REQUEST.RECORD.INVALID_IDENTIFIER "a history assumptions note must be nonempty and
// bounded" (or losses).
core::Result<HistoryEntry> add_history_assumption(HistoryEntry entry, std::string note);
core::Result<HistoryEntry> add_history_loss(HistoryEntry entry, std::string note);

// Replace the whole parameter map. More than 256: REQUEST.RECORD.TOO_LARGE "a history entry
// carries more than 256 parameters"; then the first key (ascending) that is not bounded text:
// REQUEST.RECORD.INVALID_IDENTIFIER "a history parameter key must be nonempty and bounded".
core::Result<HistoryEntry> check_history_entry(HistoryEntry entry, HistoryParameters parameters);

// Diagnostic annotations.

// Replaces the target; one that is empty, over 8,192 bytes or holds NUL fails with
// REQUEST.RECORD.INVALID_IDENTIFIER "a diagnostic target must be a nonempty bounded locator".
// Its syntax is not examined.
core::Result<core::Diagnostic> set_diagnostic_target(core::Diagnostic diagnostic, std::string target);
// Replaces the suggested action with the text folded like a message. Never fails.
core::Diagnostic set_diagnostic_suggested_action(core::Diagnostic diagnostic, std::string text);

// TRANSFORM.MULTI_TO_BALANCED.INVALID_BALANCED_OUTPUT: the lowered network does not validate.
inline constexpr core::DiagnosticInfo k_transform_multi_to_balanced_invalid_balanced_output{
    "TRANSFORM.MULTI_TO_BALANCED.INVALID_BALANCED_OUTPUT", core::Severity::Error, std::nullopt,
    "the lowered network does not validate", core::CodeStatus::active()};

// The diagnostic the lowering of a multiconductor value raises when the balanced network it
// produced does not validate: severity error, the folded message, nothing else.
core::Diagnostic new_lowering_output_diagnostic(std::string message);

// Appends findings gathered before a writer ran after the write's own, in their order.
core::EmittedOutput append_write_findings(core::EmittedOutput output, std::vector<core::Diagnostic> findings);

}  // namespace kelvane::facade
