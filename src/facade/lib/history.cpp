// History entry builders and diagnostic annotations.
#include "facade/lib/history.h"

#include <array>
#include <iterator>
#include <utility>

#include "core/validation/envelope_checks.h"

namespace kelvane::facade {
namespace {

// Builds history entries and diagnostics by value: each function takes ownership of its record,
// changes one part and moves it back. The setters delegate their bounds to the core checks and
// return early on failure, which destroys the record they held. Kinds convert to text and back
// through one table indexed by the enum value.
constexpr std::array<std::string_view, 5> k_history_kind_texts{"parse", "transform", "edit", "repair", "solve"};

core::Result<HistoryEntry> add_note(HistoryEntry entry, std::string note, std::string_view label) {
  // A reference into the entry, so what the call below does to the list is part of the returned
  // entry. A label other than the assumptions one selects the losses.
  std::vector<std::string>& notes =
      label == k_history_assumptions_label ? entry.assumptions : entry.losses;
  KEL_TRY(core::check_history_assumptions(notes, std::move(note), label));
  return entry;
}

}  // namespace

std::string_view history_kind_text(HistoryKind kind) noexcept {
  // The enum value is the index: parse is 0 and solve is 4. The table must keep the order of
  // HistoryKind, and a new kind needs its text at the same position, or this reads the wrong text
  // or past the end.
  return k_history_kind_texts[static_cast<std::size_t>(kind)];
}

std::optional<HistoryKind> parse_history_kind(std::string_view text) noexcept {
  for (std::size_t i = 0; i < k_history_kind_texts.size(); ++i) {
    if (k_history_kind_texts[i] == text) return static_cast<HistoryKind>(i);
  }
  return std::nullopt;
}

core::Result<HistoryEntry> new_history_operation(HistoryId id, HistoryKind kind, std::string_view name) {
  if (!core::is_bounded_identifier(name)) {
    return core::new_error(core::k_request_record_invalid_identifier,
                           "history operation name must be nonempty and bounded");
  }
  // Aggregate initialisation follows the field order of HistoryEntry: the two nullopt values are
  // the input and output types, and the three empty braces are parameters, assumptions and losses.
  // Reordering the fields means reordering this line.
  return HistoryEntry{std::move(id), kind, std::string{name}, std::nullopt, std::nullopt, {}, {}, {}};
}

core::Result<HistoryEntry> set_history_input_type(HistoryEntry entry, std::string_view type_name) {
  KEL_ASSIGN_OR_RETURN(entry.input_type, core::check_history_value_type(std::string{type_name}));
  return entry;
}

core::Result<HistoryEntry> set_history_output_type(HistoryEntry entry, std::string_view type_name) {
  KEL_ASSIGN_OR_RETURN(entry.output_type, core::check_history_value_type(std::string{type_name}));
  return entry;
}

core::Result<HistoryEntry> add_history_assumption(HistoryEntry entry, std::string note) {
  return add_note(std::move(entry), std::move(note), k_history_assumptions_label);
}

core::Result<HistoryEntry> add_history_loss(HistoryEntry entry, std::string note) {
  return add_note(std::move(entry), std::move(note), k_history_losses_label);
}

core::Result<HistoryEntry> check_history_entry(HistoryEntry entry, HistoryParameters parameters) {
  // Checked before the assignment, so a refused map never reaches the entry. The old parameters
  // are replaced rather than merged, and an empty map clears them.
  KEL_TRY(core::check_history_parameters(parameters));
  entry.parameters = std::move(parameters);
  return entry;
}

core::Result<core::Diagnostic> set_diagnostic_target(core::Diagnostic diagnostic, std::string target) {
  return core::new_diagnostic_target(std::move(diagnostic), std::move(target));
}

core::Diagnostic set_diagnostic_suggested_action(core::Diagnostic diagnostic, std::string text) {
  diagnostic.suggested_action = core::flatten_message_text(std::move(text));
  return diagnostic;
}

core::Diagnostic new_lowering_output_diagnostic(std::string message) {
  core::Diagnostic diagnostic =
      core::new_diagnostic(k_transform_multi_to_balanced_invalid_balanced_output, std::move(message));
  // Fixes the severity here, so the result is an error whatever new_diagnostic assigned.
  diagnostic.severity = core::Severity::Error;
  return diagnostic;
}

core::EmittedOutput append_write_findings(core::EmittedOutput output, std::vector<core::Diagnostic> findings) {
  // The move iterators hand over each finding's contents instead of copying them; the emptied
  // elements die with the by-value parameter.
  output.diagnostics.insert(output.diagnostics.end(), std::make_move_iterator(findings.begin()),
                            std::make_move_iterator(findings.end()));
  return output;
}

}  // namespace kelvane::facade
