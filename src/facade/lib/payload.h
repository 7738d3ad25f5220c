// Replacing a module's payload: a new value travelling with the whole envelope of an existing module.
//
// Used wherever the binding moves a module between its general shape (the union of all value
// kinds) and a single-kind shape (a shared network, an operating point, an instance), and for
// entries taken out of collections. The library side is plain C++; the binding converts a failure
// into its Python exception with its one error mapping.
#pragma once

#include <utility>

#include "core/error.h"
#include "facade/lib/module.h"

namespace kelvane::facade {

// Fresh records carrying everything of `source`: the producer copied as it is (no rule applied),
// then copies of the sources, source-map entries, diagnostics, history entries and extensions
// re-inserted in that order through the insertion operations (so the identity indexes are built
// anew and every limit and rule is applied again), then the same retained source, shared. The
// first refused insertion ends the copy with its error. Source-map targets are not rewritten.
core::Result<ModuleRecords> copy_module_records(const ModuleRecords& source);

// A new module over `new_value` (moved in, never compared with the source's value) with the whole
// envelope of `source`, which is never changed. A network inside the value stays shared.
template <class To, class From>
core::Result<Module<To>> replace_module_payload(const Module<From>& source, To new_value) {
  KEL_ASSIGN_OR_RETURN(ModuleRecords records, copy_module_records(source.records()));
  return Module<To>{std::move(new_value), std::move(records)};
}

}  // namespace kelvane::facade
