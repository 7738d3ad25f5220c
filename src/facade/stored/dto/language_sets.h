// The stored bodies of the contingency, subsystem and monitored-element sets ("data" of the type
// tags "kelvane.ContingencySet", "kelvane.SubsystemSet", "kelvane.MonitoredSet"): the writers. The
// stored records have the members of the runtime records; lists, optional members and the body
// itself are omitted when empty (an empty set is written as "{}"), and every record with a tag
// writes `kind` first.
#pragma once

#include "core/json/writer.h"
#include "tx/contingency/records.h"

namespace kelvane::facade::stored {

// `header`, `cases` (`name`, `actions`), `automatic` (`order`, `target`, `subsystem`,
// `low_voltage_3w`), `skips` (`from`, `to`, `circuit`), `retained` (`line`, `text`, `after_end`).
// An action is {"kind": tag, members...}, a change {"op", "amount", "unit"}.
void write_contingency_set(core::json::Writer& writer, const tx::ContingencySet& set);

// `header`, `subsystems` (`name`, `groups` (`join`, `selectors`, `retained`), `retained`),
// `retained`. A join is {"kind": "anonymous"} or {"kind": "named", "name"}; a selector
// {"kind", "from", "to"}, or {"kind": "kv_range", "lo", "hi"}.
void write_subsystem_set(core::json::Writer& writer, const tx::SubsystemSet& set);

// `header`, `statements`, `retained`. A statement is {"kind": tag, members...}: "branches" always
// writes `branches`; a scope is {"kind": tag} with the value under a member of its tag's name
// (`name` for a subsystem scope).
void write_monitored_set(core::json::Writer& writer, const tx::MonitoredSet& set);

}  // namespace kelvane::facade::stored
