// Finding the element an update names on a balanced network: by its `uid` only, never by a table
// row. One resolver serves one batch: the uid index of each list is built at its first use and
// answers every later update of the batch exactly as a scan of the list would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "prob/update/update.h"
#include "tx/network/identity_hash.h"
#include "tx/network/records.h"

namespace kelvane::prob {

// The lists a balanced update searches, with the component type word and the row spelling list
// name of each: loads ("load", "loads"), generators ("generator", "generators"), branches
// ("branch", "branches"), switches ("switch", "switches"), and the transformers among the
// branches ("transformer", "branches").
enum class BalancedList : std::uint8_t { loads, generators, branches, switches, transformers };

// Whether the branch is a transformer: `tap` or `shift` other than 0.0 (a NaN counts as other).
bool is_transformer(const tx::Branch& branch) noexcept;

// Whether `local_id` is "{list}:" followed by one or more ASCII digits and nothing else.
bool is_row_spelling(std::string_view local_id, std::string_view list) noexcept;

// VALIDATE.UPDATE.FIELD_UNSUPPORTED "a balanced {phrase} update does not name a terminal" when a
// terminal is named.
core::Result<void> refuse_balanced_terminal(const std::optional<std::string>& terminal, std::string_view phrase);

class BalancedResolver {
 public:
  // The position of the element in its list (for transformers: in `branches`). In this order:
  // VALIDATE.UPDATE.COMPONENT_TYPE "{component} has component type `{type}`; this field requires
  // `{word}`"; VALIDATE.UPDATE.STABLE_ID_REQUIRED "`{local_id}` is a table row spelling; assign a
  // persistent component identity first"; a second element with the uid:
  // VALIDATE.UPDATE.COMPONENT_AMBIGUOUS "the target contains more than one component
  // `{component}`" (transformers: "... more than one transformer `{component}`"); no element:
  // VALIDATE.UPDATE.STABLE_ID_REQUIRED "the target contains an unidentified {word}; assign
  // persistent identities before applying updates" when an element of the list has no uid, else
  // VALIDATE.UPDATE.COMPONENT_UNKNOWN "the target contains no component `{component}`"
  // (transformers: "no transformer `{component}`"). Every call of one resolver passes the same
  // network or a copy of it written only in members other than uids (the index points into it).
  core::Result<std::size_t> resolve(const tx::BalancedNetworkTables& network, BalancedList list,
                                    const ComponentId& component);

  // A branch left the transformers during the batch: the transformer index is built again at its
  // next use.
  void forget_transformers() noexcept { indexes_[static_cast<std::size_t>(BalancedList::transformers)].built = false; }

 private:
  // Open addressing over the uids of one list: a slot holds a part of the uid's hash and the index
  // of its entry; the uid itself is read from the list at the entry's position.
  struct Slot {
    std::uint32_t tag = 0;  // 0 marks a free slot
    std::uint32_t entry = 0;
  };
  struct Entry {
    std::size_t position = 0;
    bool repeated = false;
  };
  struct Index {
    std::vector<Slot> slots;
    std::vector<Entry> entries;
    bool unidentified = false;
    bool built = false;
  };
  const Index& index(const tx::BalancedNetworkTables& network, BalancedList list);

  std::array<Index, 5> indexes_;
};

// One resolution without a batch (a resolver of its own).
core::Result<std::size_t> resolve_component(const tx::BalancedNetworkTables& network, BalancedList list,
                                            const ComponentId& component);

}  // namespace kelvane::prob
