// Deriving the module of a transform's result from (a copy of) the module it transformed.
#pragma once

#include <optional>
#include <utility>

#include "core/error.h"
#include "facade/lib/history.h"
#include "facade/lib/identifiers.h"
#include "facade/lib/integrity.h"
#include "facade/lib/module.h"

namespace kelvane::facade {

// The module of `new_value` derived from `source` (the transform's own copy, consumed): the
// given producer, no retained source, an empty source map, the same diagnostics without their
// targets, the same sources and extensions, and the source's history followed by `entry`. Then
// the integrity rules. Failures, in this precedence: history full ("the module already holds the
// maximum 65536 history entries"), duplicate history id, index growth, a broken integrity rule.
// The records move into the new module; nothing is copied.
template <class To, class From>
core::Result<Module<To>> derive_module_envelope(Module<From> source, To new_value, Producer producer,
                                                HistoryEntry entry) {
  ModuleRecords records = std::move(source).records();
  ModuleEnvelope& envelope = records.envelope();
  envelope.set_producer(std::move(producer));
  envelope.set_retained_source(std::nullopt);
  envelope.set_value_as_read(false);
  envelope.clear_source_map();
  records.clear_diagnostic_targets();
  Module<To> derived{std::move(new_value), std::move(records)};
  KEL_TRY(insert_history_entry(derived, std::move(entry)));
  KEL_TRY(validate_module(derived));
  return derived;
}

}  // namespace kelvane::facade
