// Uid indexes of the balanced lists and the refusals of update resolution.
#include "prob/update/resolve.h"

#include "core/validation/text.h"
#include "prob/prob_error.h"
#include "prob/update/codes.h"

namespace kelvane::prob {
namespace {

struct ListWords {
  std::string_view type_word;
  std::string_view row_list;
};

constexpr std::array<ListWords, 5> k_list_words{{{"load", "loads"},
                                                 {"generator", "generators"},
                                                 {"branch", "branches"},
                                                 {"switch", "switches"},
                                                 {"transformer", "branches"}}};

}  // namespace

bool is_transformer(const tx::Branch& branch) noexcept { return !(branch.tap == 0.0) || !(branch.shift == 0.0); }

bool is_row_spelling(std::string_view local_id, std::string_view list) noexcept {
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

const BalancedResolver::Index& BalancedResolver::index(const tx::BalancedNetworkTables& network, BalancedList list) {
  Index& index = indexes_[static_cast<std::size_t>(list)];
  if (index.built) return index;
  index.by_uid.clear();
  index.unidentified = false;
  const auto keep = [&index](const std::optional<std::string>& uid, std::size_t position) {
    if (!uid) {
      index.unidentified = true;
      return;
    }
    const auto [entry, inserted] = index.by_uid.try_emplace(*uid, Entry{position, false});
    if (!inserted) entry->second.repeated = true;
  };
  const auto walk = [&keep](const auto& elements) {
    for (std::size_t position = 0; position < elements.size(); ++position) keep(elements[position].uid, position);
  };
  switch (list) {
    case BalancedList::loads:
      index.by_uid.reserve(network.loads.size());
      walk(network.loads);
      break;
    case BalancedList::generators:
      index.by_uid.reserve(network.generators.size());
      walk(network.generators);
      break;
    case BalancedList::branches:
      index.by_uid.reserve(network.branches.size());
      walk(network.branches);
      break;
    case BalancedList::switches:
      index.by_uid.reserve(network.switches.size());
      walk(network.switches);
      break;
    case BalancedList::transformers:
      for (std::size_t position = 0; position < network.branches.size(); ++position) {
        const tx::Branch& branch = network.branches[position];
        if (is_transformer(branch)) keep(branch.uid, position);
      }
      break;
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
  if (is_row_spelling(component.local_id(), words.row_list)) {
    return prob_error(k_validate_update_stable_id_required,
                      core::str_cat("`", component.local_id(),
                                    "` is a table row spelling; assign a persistent component identity first"));
  }
  const bool transformer = list == BalancedList::transformers;
  const Index& found = index(network, list);
  const auto entry = found.by_uid.find(component.local_id());
  if (entry != found.by_uid.end()) {
    if (entry->second.repeated) {
      return prob_error(k_validate_update_component_ambiguous,
                        core::str_cat("the target contains more than one ", transformer ? "transformer" : "component",
                                      " `", component.to_string(), "`"));
    }
    return entry->second.position;
  }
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
  BalancedResolver resolver;
  return resolver.resolve(network, list, component);
}

}  // namespace kelvane::prob
