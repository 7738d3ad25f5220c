// Lowering notes and names, and the module document's error wrappers.
#include "facade/lib/text_utilities.h"

#include <stdexcept>
#include <utility>

#include "facade/lib/scenario_set.h"

namespace kelvane::facade {
namespace {

// Turns lowering notes into bounded history texts and wraps scenario, JSON and module faults as
// coded errors. The functions share no mutable state and need no order of calls. A note passes
// through replacement, cutting and the empty check in one go, while each error function builds a
// fresh error from what it is given.
constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation_byte(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string sanitize_lowering_note(std::string_view note) {
  std::string text;
  text.reserve(note.size());
  for (char byte : note) {
    if (byte == '\0') {
      text.append(k_replacement_character);
    } else {
      text.push_back(byte);
    }
  }
  // The bound is tested after the replacement because a NUL grows from one byte to three: 30,000
  // of them already make 90,000 bytes.
  if (text.size() > k_max_history_text_bytes) {
    // The suffix takes 12 bytes, so the cut starts at 65,524. If a three-byte character begins at
    // 65,523, the cut steps back there and drops it whole.
    std::size_t cut = k_max_history_text_bytes - k_truncated_note_suffix.size();
    while (cut > 0 && is_continuation_byte(text[cut])) --cut;
    text.resize(cut);
    text.append(k_truncated_note_suffix);
  }
  // Reached for an empty note alone, since a NUL leaves three bytes behind.
  if (text.empty()) text = k_elided_empty_note;
  return text;
}

std::string default_lowered_network_name() { return std::string{k_lowered_network_name}; }

HistoryId expect_static_history_id(core::Result<HistoryId> id) {
  if (!id.ok()) {
    throw std::logic_error("a constant history id of the lowering breaks the history id rule: " +
                           core::display_error(id.error()));
  }
  return std::move(id).value();
}

core::Error scenario_identity_reserve_error(std::size_t scenario_count, core::ErrorCause cause) {
  core::Error error = core::new_error(
      k_validate_scenario_allocation_refused,
      "cannot reserve identity validation for " + std::to_string(scenario_count) + " scenarios");
  return core::attach_error_cause(std::move(error), std::move(cause));
}

core::Error module_serialize_error(const core::json::Error& error) {
  std::string message = error.message();
  if (error.has_position() && error.position().line != 0) {
    const core::json::Position position = error.position();
    message += " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
  }
  return core::new_error(k_read_module_invalid, std::move(message));
}

core::Error module_validation_error(core::Error error) {
  return core::new_error(k_read_module_invalid, core::display_error(error));
}

}  // namespace kelvane::facade
