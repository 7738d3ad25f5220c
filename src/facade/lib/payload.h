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
#include "facade/lib/module_value.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {

// Fresh records carrying everything of `source`: the producer copied as it is (no rule applied),
// then copies of the sources, source-map entries, diagnostics, history entries and extensions
// re-inserted in that order through the insertion operations (so the identity indexes are built
// anew and every limit and rule is applied again), then the same retained source, shared, with its
// value-as-read mark. The first refused insertion ends the copy with its error. Source-map targets
// are not rewritten.
core::Result<ModuleRecords> copy_module_records(const ModuleRecords& source);

// Whether `payload` is the very value `value` holds (one and the same shared network body), so
// that a module re-wrapping it still carries the value as read. Every other pair differs.
template <class A, class B>
bool is_same_payload(const A&, const B&) noexcept {
  return false;
}
inline bool is_same_payload(const tx::BalancedNetwork& value, const tx::BalancedNetwork& payload) noexcept {
  return value.shares_body_with(payload);
}
inline bool is_same_payload(const ModuleValue& value, const tx::BalancedNetwork& payload) noexcept {
  const auto* network = value.get_if<tx::BalancedNetwork>();
  return network != nullptr && network->shares_body_with(payload);
}
inline bool is_same_payload(const tx::BalancedNetwork& value, const ModuleValue& payload) noexcept {
  return is_same_payload(payload, value);
}
inline bool is_same_payload(const dist::MulticonductorNetwork& value,
                            const dist::MulticonductorNetwork& payload) noexcept {
  return value.shares_record_with(payload);
}
inline bool is_same_payload(const ModuleValue& value, const dist::MulticonductorNetwork& payload) noexcept {
  const auto* network = value.get_if<dist::MulticonductorNetwork>();
  return network != nullptr && network->shares_record_with(payload);
}
inline bool is_same_payload(const dist::MulticonductorNetwork& value, const ModuleValue& payload) noexcept {
  return is_same_payload(payload, value);
}
inline bool is_same_payload(const ModuleValue& value, const ModuleValue& payload) noexcept {
  if (const auto* multiconductor = payload.get_if<dist::MulticonductorNetwork>()) {
    return is_same_payload(value, *multiconductor);
  }
  const auto* network = payload.get_if<tx::BalancedNetwork>();
  return network != nullptr && is_same_payload(value, *network);
}

// A new module over `new_value` (moved in) with the whole envelope of `source`, which is never
// changed. A network inside the value stays shared. The value-as-read mark travels only when the
// new value is the very value `source` holds (a re-wrap); any other payload is a derived value.
template <class To, class From>
core::Result<Module<To>> replace_module_payload(const Module<From>& source, To new_value) {
  KEL_ASSIGN_OR_RETURN(ModuleRecords records, copy_module_records(source.records()));
  records.envelope().set_value_as_read(source.envelope().value_as_read() &&
                                       is_same_payload(source.value(), new_value));
  return Module<To>{std::move(new_value), std::move(records)};
}

}  // namespace kelvane::facade
