// The validation that turns a read and checked stored module into a runtime module.
#pragma once

#include "core/error.h"
#include "core/validation/diagnostic.h"
#include "facade/lib/module_value.h"
#include "facade/stored/dto/envelope_records.h"
#include "facade/stored/dto/stored_module.h"

namespace kelvane::facade {

// Converts the value (its failures returned unchanged), checks its balanced networks, then checks
// and inserts, in document order, the producer, the sources, the source-map entries, the
// diagnostics (identity: the external code; message and suggested action folded, kept whole up to
// the document's bound of 65,536 bytes), the findings on the value's constraint selections
// (`constraint_selection_findings`; one the document already holds with the same code and message
// is not added again), the history entries and the extensions, through the module's insertion
// operations. The first failing check
// is wrapped as READ.MODULE.INVALID "{code}: {message}" of its own error. Consumes the stored
// module; nothing partial is returned.
core::Result<GeneralModule> validate_stored_module(stored::StoredModule module);

// A stored span as a runtime span: its source through the source-id rule, then not reversed; a
// failure is READ.MODULE.INVALID "{code}: {message}" of the refusal.
core::Result<core::SourceSpan> convert_stored_span(const stored::SourceSpan& span);

}  // namespace kelvane::facade
