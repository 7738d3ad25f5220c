// Switching devices between two buses.
#include "tx/format/cgmes/read/switches.h"

#include <string>

#include "core/error.h"
#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

// Turns the switching devices of the store into switch records joining two buses. The classes are
// walked in the order listed here, and each class in store order, so this list also fixes the
// order of the result. For each device the terminal buses are settled first, and only then are its
// position and rated current read.
constexpr std::string_view k_switch_class_names[] = {"Breaker", "Disconnector", "LoadBreakSwitch",
                                                 "Switch",  "Fuse",         "Jumper",
                                                 "GroundDisconnector", "DisconnectingCircuitBreaker"};

}  // namespace

CaseResult<std::vector<Switch>> map_switches(const CgmesReaderContext& context) {
  const CgmesObjectStore& store = context.store;
  std::vector<Switch> switches;
  std::size_t internal = 0;
  for (const std::string_view class_name : k_switch_class_names) {
    for (const std::size_t position : objects_of_class(store, class_name)) {
      const std::string_view device = store.objects()[position].identity;
      const std::optional<std::uint64_t> from = terminal_bus(context, device, 0);
      const std::optional<std::uint64_t> to = terminal_bus(context, device, 1);
      // Both skips come before the typed reads, so a malformed `Switch.open` on a device left out
      // here does not fail the read.
      if (!from || !to) continue;
      if (*from == *to) {
        ++internal;
        continue;
      }
      // The steady-state position wins; the normal position stands in only when it is absent.
      KEL_ASSIGN_OR_RETURN(std::optional<bool> open, read_boolean(store, device, "Switch.open"));
      if (!open) {
        KEL_ASSIGN_OR_RETURN(open, read_boolean(store, device, "Switch.normalOpen"));
      }
      KEL_ASSIGN_OR_RETURN(const std::optional<double> rated_current,
                           read_number(store, device, "Switch.ratedCurrent"));
      Switch record;
      record.from = *from;
      record.to = *to;
      // An absent position counts as closed: an empty optional differs from true, so only a stated
      // true opens the switch.
      record.closed = open != true;
      record.current_rating = rated_current;
      record.uid = std::string(device);
      switches.push_back(std::move(record));
    }
  }
  // One finding carries the total, so ten internal devices give one note, not ten.
  if (internal > 0) {
    context.findings.add(k_read_cgmes_value_approximated,
                         core::str_cat(internal, " switch(es) internal to one ",
                                       context.calculated ? "calculated bus" : "topological node",
                                       " are represented by the topology itself"));
  }
  return switches;
}

}  // namespace kelvane::tx
