// XIIDM node numbering.
#include "tx/format/xiidm/node_numbering.h"

#include <unordered_set>

#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

// Gives each connectivity node a number unique within its voltage level, in two passes over the
// list. The first reserves the stated numbers, so the second cannot give one of them to an
// unnumbered node that stands earlier in the list. Both passes share one `LevelNumbers` per level,
// and a refusal in either returns no numbers at all.
constexpr std::int64_t k_largest_node = 2147483647;

// Every number from 0 up to but not including `counter` is in `taken`, so a search can start at
// `counter` without missing a gap.
struct LevelNumbers {
  std::unordered_set<std::int64_t> taken;
  std::int64_t counter = 0;
};

}  // namespace

std::string component_key(const ComponentId& id) {
  std::string key;
  key.reserve(id.component_type().size() + id.local_id().size() + 1);
  key += id.component_type();
  key += '\0';
  key += id.local_id();
  return key;
}

CaseResult<TextMap<std::int64_t>> assign_node_numbers(const std::vector<ConnectivityNode>& nodes) {
  TextMap<std::int64_t> numbers;
  numbers.reserve(nodes.size());
  TextMap<LevelNumbers> levels;
  for (const ConnectivityNode& node : nodes) {
    if (!node.node_number) continue;
    LevelNumbers& level = levels[component_key(node.voltage_level)];
    if (!level.taken.insert(*node.node_number).second) {
      return CaseError{CaseError::Emit{"XIIDM XML", core::str_cat("node breaker voltage level `",
                                                                  node.voltage_level.to_string(),
                                                                  "` repeats node number ", *node.node_number)}};
    }
    numbers.insert_or_assign(component_key(node.component), *node.node_number);
  }
  for (const ConnectivityNode& node : nodes) {
    if (node.node_number) continue;
    LevelNumbers& level = levels[component_key(node.voltage_level)];
    // With 0 and 2 stated, three unnumbered nodes get 1, 3 and 4, in list order.
    std::int64_t value = level.counter;
    while (level.taken.contains(value)) {
      if (value == k_largest_node) {
        return CaseError{CaseError::Emit{"XIIDM XML", core::str_cat("node breaker voltage level `",
                                                                    node.voltage_level.to_string(),
                                                                    "` has no available XIIDM node number")}};
      }
      ++value;
    }
    level.taken.insert(value);
    numbers.insert_or_assign(component_key(node.component), value);
    // The counter stops at the limit instead of passing it; the next unnumbered node finds that
    // number taken and is refused.
    level.counter = value == k_largest_node ? value : value + 1;
  }
  return numbers;
}

}  // namespace kelvane::tx
