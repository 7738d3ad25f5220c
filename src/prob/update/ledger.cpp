// Duplicate-field refusal and change collection of an update batch.
#include "prob/update/ledger.h"

#include <array>
#include <utility>

#include "core/validation/text.h"
#include "prob/prob_error.h"

namespace kelvane::prob {
namespace {

// The length marks where a part ends: "ab" then "c" gives 2:ab1:c, while "a" then "bc" gives
// 1:a2:bc.
void append_part(std::string& key, std::string_view part) {
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

std::string assignment_key(const ComponentId& component, UpdateField field, const std::optional<std::string>& terminal) {
  std::string key;
  append_part(key, component.component_type());
  append_part(key, component.local_id());
  key += static_cast<char>('a' + static_cast<int>(field));
  // The letter keeps a missing terminal apart from an empty one, which gives T0: instead of N.
  // Type load, id L1, the field with value 0 and terminal 2 give 4:load2:L1aT1:2.
  if (terminal) {
    key += 'T';
    append_part(key, *terminal);
  } else {
    key += 'N';
  }
  return key;
}

}  // namespace

core::Error UpdateChangeLedger::duplicate_field(const ComponentId& component, UpdateField field) {
  return prob_error(k_validate_update_duplicate_field,
                    core::str_cat("the batch assigns ", component.to_string(), " ", update_field_name(field),
                                  " more than once"));
}

std::string_view update_field_name(UpdateField field) noexcept {
  // Indexed by the enum's value, so the order and count of these names must follow UpdateField.
  constexpr std::array<std::string_view, 11> names{
      "LoadActivePower",   "LoadReactivePower",   "GeneratorActivePower", "GeneratorReactivePower",
      "GeneratorVoltageMagnitude", "GeneratorInService", "BranchThermalRating", "BranchInService",
      "TransformerTapRatio", "TransformerPhaseShift", "SwitchClosed"};
  return names[static_cast<std::size_t>(field)];
}

core::Result<void> UpdateChangeLedger::record(ComponentId component, UpdateField field,
                                              std::optional<std::string> terminal, bool changed,
                                              bool affects_connectivity) {
  // The key is built before the component and terminal are moved away below. It stays registered
  // even when the assignment changed no value, so a second one is refused in that case too.
  if (!assigned_.insert(assignment_key(component, field, terminal)).second) return duplicate_field(component, field);
  if (changed) {
    if (affects_connectivity) connectivity_changed_ = true;
    changes_.push_back(UpdateChange{std::move(component), field, std::move(terminal)});
  }
  return {};
}

// A load and a generator at the same position share one entry but not one bit, because their
// fields differ.
core::Result<void> UpdateChangeLedger::record_at(std::size_t position, const ComponentId& component, UpdateField field,
                                                 bool changed, bool affects_connectivity) {
  // Each entry has 16 bits, so a field with a value of 16 or more would have no bit of its own.
  static_assert(k_update_field_keys.size() <= 16);
  const auto bit = static_cast<std::uint16_t>(1u << static_cast<unsigned>(field));
  // The list grows on demand with zeros: position 5 in an empty ledger makes six entries.
  if (position >= assigned_at_.size()) assigned_at_.resize(position + 1, 0);
  if ((assigned_at_[position] & bit) != 0) return duplicate_field(component, field);
  assigned_at_[position] = static_cast<std::uint16_t>(assigned_at_[position] | bit);
  if (changed) {
    if (affects_connectivity) connectivity_changed_ = true;
    changes_.push_back(UpdateChange{component, field, std::nullopt});
  }
  return {};
}

UpdateReport UpdateChangeLedger::into_report() && {
  // Room reserved for updates that changed nothing is given back.
  if (changes_.capacity() > 2 * changes_.size()) changes_.shrink_to_fit();
  UpdateReport report{std::move(changes_), connectivity_changed_};
  // A moved-from vector has no guaranteed content, so it is cleared explicitly to leave the ledger
  // empty.
  changes_.clear();
  connectivity_changed_ = false;
  assigned_.clear();
  assigned_at_.clear();
  return report;
}

core::Result<void> record_update_change(UpdateChangeLedger& ledger, ComponentId component, UpdateField field,
                                        std::optional<std::string> terminal, bool changed, bool affects_connectivity) {
  return ledger.record(std::move(component), field, std::move(terminal), changed, affects_connectivity);
}

}  // namespace kelvane::prob
