// The change ledger of one atomic update batch: refuses a second assignment of one field of one
// element and collects the assignments that changed a value, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "prob/update/update.h"
#include "tx/network/identity_hash.h"

namespace kelvane::prob {

inline constexpr core::DiagnosticInfo k_validate_update_duplicate_field{
    "VALIDATE.UPDATE.DUPLICATE_FIELD", core::Severity::Error, core::ErrorCategory::Data,
    "an atomic update batch assigns one component field more than once", core::CodeStatus::active()};

// The field's name in messages: "LoadActivePower", ..., "SwitchClosed".
std::string_view update_field_name(UpdateField field) noexcept;

class UpdateChangeLedger {
 public:
  // Registers one assignment. A second assignment of the same (component, field, terminal) fails
  // with VALIDATE.UPDATE.DUPLICATE_FIELD "the batch assigns {type}/{id} {Field} more than once"
  // and leaves the ledger unchanged. A changed assignment is appended to `changes`; one that
  // affects connectivity sets `connectivity_changed` for good.
  core::Result<void> record(ComponentId component, UpdateField field, std::optional<std::string> terminal, bool changed,
                            bool affects_connectivity);

  // The same for an assignment without a terminal to the element at `position` of the list the
  // field belongs to, `component` being the one identity that resolves to that position: the
  // assignment is keyed by (position, field) rather than by its texts. A ledger takes this form
  // or the other throughout one batch, never both.
  core::Result<void> record_at(std::size_t position, const ComponentId& component, UpdateField field, bool changed,
                               bool affects_connectivity);

  // Room for `count` changes.
  void reserve(std::size_t count) { changes_.reserve(count); }

  const std::vector<UpdateChange>& changes() const noexcept { return changes_; }
  bool connectivity_changed() const noexcept { return connectivity_changed_; }
  // The report of the batch; the ledger is left empty.
  UpdateReport into_report() &&;

 private:
  static core::Error duplicate_field(const ComponentId& component, UpdateField field);

  std::vector<UpdateChange> changes_;
  bool connectivity_changed_ = false;
  // Each assignment as one key: type, local id, field and terminal, length-prefixed so that no two
  // assignments share a key.
  tx::TextSet assigned_;
  // The fields assigned by `record_at`, one bit per field, by position.
  std::vector<std::uint16_t> assigned_at_;
};

// `ledger.record(...)` under the problem layer's name.
core::Result<void> record_update_change(UpdateChangeLedger& ledger, ComponentId component, UpdateField field,
                                        std::optional<std::string> terminal, bool changed, bool affects_connectivity);

}  // namespace kelvane::prob
