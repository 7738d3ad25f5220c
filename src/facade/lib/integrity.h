// Integrity rules of a module made from another one, and the commit that closes a typed update.
//
// A module that an update or a transform assembles out of place must pass these rules before
// anybody sees it; the module a caller holds is either replaced by a complete, valid module or
// left exactly as it was.
#pragma once

#include <utility>

#include "core/error.h"
#include "facade/lib/history.h"
#include "facade/lib/identifiers.h"
#include "facade/lib/module.h"

namespace kelvane::facade {

// The six rules, in this order; the first that fails gives the error and nothing is changed:
// 1. source ids unique (REQUEST.RECORD.DUPLICATE_ID "module contains duplicate source IDs");
// 2. every source-map span lies in a source of the module (REQUEST.RECORD.INVALID_SPAN);
// 3. diagnostic ids unique ("module contains duplicate diagnostic IDs");
// 4. per diagnostic in order: its spans (rule 2), then every related id names a diagnostic of the
//    module (REQUEST.RECORD.INVALID_IDENTIFIER "diagnostic refers to unknown diagnostic `{}`");
// 5. history ids unique ("module contains duplicate history IDs");
// 6. every extension key namespaced (REQUEST.RECORD.INVALID_EXTENSION "module contains an
//    extension key that is not namespaced").
// The id rules recompute their sets from the lists; only the span check uses the source index.
core::Result<void> validate_module_records(const ModuleRecords& records);

template <class Value>
core::Result<void> validate_module(const Module<Value>& module) {
  return validate_module_records(module.records());
}

// Closes a typed update: `updated` (the module the update built, carrying the updated value and
// the records of the module before the update) gets `producer`, loses its retained source and its
// source map, gains `entry` as its last history entry, and must pass the integrity rules. Only
// then does it replace `destination`. On failure (history full, duplicate history id, index
// growth, a broken rule) `updated` is released and `destination` is untouched.
template <class Value>
core::Result<void> commit_updated_module(Module<Value> updated, Module<Value>& destination, Producer producer,
                                         HistoryEntry entry) {
  ModuleEnvelope& envelope = updated.envelope();
  envelope.set_producer(std::move(producer));
  envelope.set_retained_source(std::nullopt);
  envelope.set_value_as_read(false);
  envelope.clear_source_map();
  KEL_TRY(insert_history_entry(updated, std::move(entry)));
  KEL_TRY(validate_module(updated));
  destination = std::move(updated);
  return {};
}

}  // namespace kelvane::facade
