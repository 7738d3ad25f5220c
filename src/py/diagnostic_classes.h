// `Diagnostic`, `SourceSpan` and `ComponentId`: findings, byte ranges and component identities as
// Python objects, and the conversions that hand them to Python.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/validation/diagnostic.h"
#include "core/validation/identifiers.h"
#include "py/object_ref.h"
#include "py/python.h"
#include "tx/network/records.h"

namespace kelvane::py {

// A new `Diagnostic` object holding a copy of the finding.
ObjectRef new_diagnostic_object(core::Diagnostic diagnostic);
// A new list of new `Diagnostic` objects, in order; empty with the error when one cannot be made.
ObjectRef diagnostics_to_py_list(std::vector<core::Diagnostic> diagnostics);
// Stores that list under "diagnostics"; false with the exception pending on failure.
bool set_diagnostics_entry(PyObject* dict, std::vector<core::Diagnostic> diagnostics);

ObjectRef new_source_span_object(core::SourceSpan span);

// A new `ComponentId` object holding the identity.
ObjectRef new_component_id_object(core::ComponentId id);
// A tuple of new `ComponentId` objects, in order.
ObjectRef component_ids_to_py_tuple(std::span<const core::ComponentId> ids);
// None for an absent terminal reference, else {"equipment": {"component_type", "local_id"},
// "terminal": int} with the keys in that order.
ObjectRef component_identity_to_py_dict(const std::optional<tx::TerminalReference>& reference);
// The identity held by a `ComponentId` object (precondition: it is one).
const core::ComponentId& component_id_of(PyObject* object);

}  // namespace kelvane::py
