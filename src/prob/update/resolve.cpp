// Uid indexes of the balanced lists and the refusals of update resolution.
#include "prob/update/resolve.h"

#include "core/validation/text.h"
#include "prob/prob_error.h"
#include "prob/update/codes.h"

namespace kelvane::prob {
namespace {

// Turns the component id an update names into a position in a balanced list, through one hash
// index per list that is built on demand and kept in the resolver. `resolve` rejects a wrong type
// word and row spellings first, then probes the index and maps a repeated or absent uid to its
// error. Slots hold only a tag and an entry number, so uids are compared by reading the network
// passed in, which must still match the positions stored earlier. Transformers have their own
// index, but its positions refer to `branches`.
struct ListWords {
  std::string_view type_word;
  std::string_view row_list;
};

// Indexed by the numeric value of `BalancedList`, so the rows must stay in the order of the
// enumerators.
constexpr std::array<ListWords, 5> k_list_words{{{"load", "loads"},
                                                 {"generator", "generators"},
                                                 {"branch", "branches"},
                                                 {"switch", "switches"},
                                                 {"transformer", "branches"}}};

}  // namespace

// A tap of 1.0 already makes a transformer, even without a shift, while -0.0 counts as zero.
bool is_transformer(const tx::Branch& branch) noexcept { return !(branch.tap == 0.0) || !(branch.shift == 0.0); }

bool is_row_spelling(std::string_view local_id, std::string_view list) noexcept {
  // The length test comes first to keep the index of the colon in range, and it demands a
  // character after it: for the list `loads`, `loads:` has 6 characters and fails, while `loads:7`
  // goes on to the digit test.
  if (local_id.size() <= list.size() + 1 || local_id.substr(0, list.size()) != list || local_id[list.size()] != ':') {
    return false;
  }
  for (char c : local_id.substr(list.size() + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

core::Result<void> refuse_balanced_terminal(const std::optional<std::string>& terminal, std::string_view phrase) {
  if (!terminal) return {};
  return prob_error(k_validate_update_field_unsupported,
                    core::str_cat("a balanced ", phrase, " update does not name a terminal"));
}

namespace {

// The uid of the element at `position` of the list (transformers: of `branches`).
const std::optional<std::string>& uid_at(const tx::BalancedNetworkTables& network, BalancedList list,
                                         std::size_t position) {
  switch (list) {
    case BalancedList::loads:
      return network.loads[position].uid;
    case BalancedList::generators:
      return network.generators[position].uid;
    case BalancedList::switches:
      return network.switches[position].uid;
    case BalancedList::branches:
    case BalancedList::transformers:
      break;
  }
  return network.branches[position].uid;
}

std::size_t list_size(const tx::BalancedNetworkTables& network, BalancedList list) {
  switch (list) {
    case BalancedList::loads:
      return network.loads.size();
    case BalancedList::generators:
      return network.generators.size();
    case BalancedList::switches:
      return network.switches.size();
    case BalancedList::branches:
    case BalancedList::transformers:
      break;
  }
  return network.branches.size();
}

// The high half of the hash with its lowest bit set, never 0.
std::uint32_t tag_of(std::uint64_t hash) noexcept { return static_cast<std::uint32_t>(hash >> 32) | 1u; }

}  // namespace

const BalancedResolver::Index& BalancedResolver::index(const tx::BalancedNetworkTables& network, BalancedList list) {
  Index& index = indexes_[static_cast<std::size_t>(list)];
  if (index.built) return index;
  const std::size_t size = list_size(network, list);
  // At least two slots per element leave free ones, which end the probe loops, and a power of two
  // lets `capacity - 1` act as a mask. 20 elements need 40 slots and get 64.
  std::size_t capacity = 16;
  while (capacity < size * 2) capacity *= 2;
  index.slots.assign(capacity, Slot{});
  index.entries.clear();
  index.entries.reserve(size);
  index.unidentified = false;
  const bool transformers = list == BalancedList::transformers;
  for (std::size_t position = 0; position < size; ++position) {
    // Skipped before the uid is read, so a plain branch without a uid does not mark the
    // transformer index as unidentified.
    if (transformers && !is_transformer(network.branches[position])) continue;
    const std::optional<std::string>& uid = uid_at(network, list, position);
    if (!uid) {
      index.unidentified = true;
      continue;
    }
    const std::uint64_t hash = tx::fast_text_hash(*uid);
    const std::uint32_t tag = tag_of(hash);
    // The start slot uses the low bits and the tag the high half of the hash, so uids that collide
    // on a slot can mostly be told apart without comparing text.
    std::size_t at = hash & (capacity - 1);
    bool seen = false;
    for (; index.slots[at].tag != 0; at = (at + 1) & (capacity - 1)) {
      const Slot slot = index.slots[at];
      if (slot.tag == tag && *uid_at(network, list, index.entries[slot.entry].position) == *uid) {
        // A repeat gets no entry of its own; marking the first one lets a lookup report the
        // ambiguity at its first match.
        index.entries[slot.entry].repeated = true;
        seen = true;
        break;
      }
    }
    if (seen) continue;
    index.slots[at] = Slot{tag, static_cast<std::uint32_t>(index.entries.size())};
    index.entries.push_back(Entry{position, false});
  }
  index.built = true;
  return index;
}

core::Result<std::size_t> BalancedResolver::resolve(const tx::BalancedNetworkTables& network, BalancedList list,
                                                    const ComponentId& component) {
  const ListWords& words = k_list_words[static_cast<std::size_t>(list)];
  if (component.component_type() != words.type_word) {
    return prob_error(k_validate_update_component_type,
                      core::str_cat(component.to_string(), " has component type `", component.component_type(),
                                    "`; this field requires `", words.type_word, "`"));
  }
  // Refused before the lookup, so even an element whose uid is literally `loads:7` cannot be
  // reached by it.
  if (is_row_spelling(component.local_id(), words.row_list)) {
    return prob_error(k_validate_update_stable_id_required,
                      core::str_cat("`", component.local_id(),
                                    "` is a table row spelling; assign a persistent component identity first"));
  }
  const bool transformer = list == BalancedList::transformers;
  const Index& found = index(network, list);
  const std::string_view wanted = component.local_id();
  const std::uint64_t hash = tx::fast_text_hash(wanted);
  const std::uint32_t tag = tag_of(hash);
  const std::size_t mask = found.slots.size() - 1;
  for (std::size_t at = hash & mask; found.slots[at].tag != 0; at = (at + 1) & mask) {
    const Slot slot = found.slots[at];
    if (slot.tag != tag) continue;
    const Entry& entry = found.entries[slot.entry];
    // Equal tags do not prove equal uids, so the text decides. Only elements with a uid were given
    // entries, hence the dereference.
    if (*uid_at(network, list, entry.position) != wanted) continue;
    if (entry.repeated) {
      return prob_error(k_validate_update_component_ambiguous,
                        core::str_cat("the target contains more than one ", transformer ? "transformer" : "component",
                                      " `", component.to_string(), "`"));
    }
    return entry.position;
  }
  // Considered only after a miss: a matching uid is accepted even if other elements lack one, but
  // on a miss the wanted element may be among those without.
  if (found.unidentified) {
    return prob_error(k_validate_update_stable_id_required,
                      core::str_cat("the target contains an unidentified ", words.type_word,
                                    "; assign persistent identities before applying updates"));
  }
  return prob_error(k_validate_update_component_unknown,
                    core::str_cat("the target contains no ", transformer ? "transformer" : "component", " `",
                                  component.to_string(), "`"));
}

core::Result<std::size_t> resolve_component(const tx::BalancedNetworkTables& network, BalancedList list,
                                            const ComponentId& component) {
  // The index is built for this one lookup and then dropped, so repeated lookups are cheaper
  // through a shared resolver.
  BalancedResolver resolver;
  return resolver.resolve(network, list, component);
}

}  // namespace kelvane::prob
