// `_BalancedNetwork.resolve_contingencies`, `expand_contingencies` and `select_subsystem_buses`.
//
// Each method binds its arguments, takes a shared borrow of the handle for the rest of the call and
// converts the arguments to str in signature order; the texts are read anew on every call and
// nothing of a call remains. The network is taken as held (three-winding transformers stay whole).
#include "py/network_language_methods.h"

#include <string>
#include <utility>
#include <vector>

#include "py/arguments.h"
#include "py/boundary.h"
#include "py/classes.h"
#include "py/diagnostic_classes.h"
#include "py/errors.h"
#include "py/network_classes.h"
#include "py/report.h"
#include "py/text_forms.h"
#include "tx/contingency/expand.h"
#include "tx/contingency/mod.h"
#include "tx/contingency/resolve.h"
#include "tx/contingency/sub.h"

namespace kelvane::py {
namespace {

// Turns contingency and subsystem texts into Python dicts, lists and tuples by passing them
// through the `tx` readers and working out the result against the handle's network. Each entry
// point hands a lambda to `with_shared_language_network`, so reading, resolving and building the
// result happen while the borrow is held. The `*_to_py` helpers nest: a report is built from
// cases, and a case from its components and unresolved actions. Failure travels upwards as an
// empty `ObjectRef`, and a partly built container is dropped on the way out.
constexpr std::string_view k_resolve_parameters[] = {"text"};
constexpr ArgumentSpec k_resolve_contingencies_spec{"resolve_contingencies", "_BalancedNetwork", k_resolve_parameters, 0, 1};
// Array order fixes the slot in `arguments`: `con_text` is 0 and `sub_text` is 1. Reordering the
// names means changing the indexes in `expand_contingencies` too.
constexpr std::string_view k_expand_parameters[] = {"con_text", "sub_text"};
constexpr ArgumentSpec k_expand_spec{"expand_contingencies", "_BalancedNetwork", k_expand_parameters, 0, 2};
constexpr std::string_view k_select_parameters[] = {"sub_text", "name"};
constexpr ArgumentSpec k_select_spec{"select_subsystem_buses", "_BalancedNetwork", k_select_parameters, 0, 2};

// Runs `body` on the handle's network under a shared borrow of the handle.
template <class Body>
ObjectRef with_shared_language_network(PyObject* self, Body&& body) {
  BalancedNetworkHandle& handle = held<BalancedNetworkHandle>(self);
  // The guard is a local, so the borrow ends after `body` has returned its finished Python object.
  // If the borrow is refused, `body` does not run.
  auto borrow = borrow_shared(handle.borrow);
  if (!borrow) return {};
  return std::forward<Body>(body)(static_cast<const tx::BalancedNetwork&>(handle.inner.value()));
}

bool set_flag_entry(PyObject* dict, std::string_view key, bool flag) { return set_object_entry(dict, key, new_bool(flag)); }

ObjectRef component_to_py(const tx::ResolvedComponent& component) {
  ObjectRef entry = new_dict();
  // The `||` chain stops at the first entry that fails. `id` goes through the optional setter
  // because a component may have none.
  if (!set_text_entry(entry.get(), "type", component.type) ||
      !set_optional_text_entry(entry.get(), "id", component.id) ||
      !set_count_entry(entry.get(), "row", component.row) ||
      !set_flag_entry(entry.get(), "in_service", component.in_service)) {
    return {};
  }
  return entry;
}

ObjectRef unresolved_to_py(const tx::UnresolvedAction& unresolved) {
  ObjectRef entry = new_dict();
  // The action is written back as contingency text, so Python gets a readable statement and no
  // structure of its own for actions.
  if (!set_text_entry(entry.get(), "action", tx::write_contingency_action(unresolved.action)) ||
      !set_text_entry(entry.get(), "reason", tx::resolution_reason_text(unresolved.reason))) {
    return {};
  }
  return entry;
}

// Components that were bound are listed even when other actions of the case were not: 3 bound and
// 1 unresolved give 3 `components`, 1 `unresolved` entry and `resolved` False.
ObjectRef case_to_py(const tx::CaseResolution& resolution) {
  ObjectRef components = new_list(0);
  for (const tx::ResolvedComponent& component : resolution.components) {
    ObjectRef item = component_to_py(component);
    if (!item || !append_to_list(components.get(), std::move(item))) return {};
  }
  ObjectRef unresolved = new_list(0);
  for (const tx::UnresolvedAction& action : resolution.unresolved) {
    ObjectRef item = unresolved_to_py(action);
    if (!item || !append_to_list(unresolved.get(), std::move(item))) return {};
  }
  ObjectRef entry = new_dict();
  // `resolved` is derived from the unresolved list alone, so a case with no actions at all counts
  // as resolved. The flag has to be computed before that list's Python form is moved into the dict
  // only in the sense of reading `resolution`, which stays untouched.
  if (!set_text_entry(entry.get(), "name", resolution.name) ||
      !set_flag_entry(entry.get(), "resolved", resolution.unresolved.empty()) ||
      !set_object_entry(entry.get(), "components", std::move(components)) ||
      !set_object_entry(entry.get(), "unresolved", std::move(unresolved))) {
    return {};
  }
  return entry;
}

ObjectRef resolution_to_py(const tx::ContingencyResolution& resolution, std::vector<core::Diagnostic> notes) {
  ObjectRef cases = new_list(0);
  for (const tx::CaseResolution& resolved : resolution.cases) {
    ObjectRef item = case_to_py(resolved);
    if (!item || !append_to_list(cases.get(), std::move(item))) return {};
  }
  ObjectRef diagnostics = diagnostics_to_py_list(std::move(notes));
  if (!diagnostics) return {};
  ObjectRef report = new_dict();
  // `cases` is a count and `case_results` the list; the loop above appends one item per case or
  // fails, so the two agree. The other three counts are taken from the resolver as they are, not
  // recounted here.
  if (!set_count_entry(report.get(), "cases", resolution.cases.size()) ||
      !set_count_entry(report.get(), "resolved", resolution.resolved_cases) ||
      !set_count_entry(report.get(), "unresolved", resolution.unresolved_cases) ||
      !set_count_entry(report.get(), "unrecognized_statements", resolution.unrecognized_statements) ||
      !set_object_entry(report.get(), "case_results", std::move(cases)) ||
      !set_object_entry(report.get(), "diagnostics", std::move(diagnostics))) {
    return {};
  }
  return report;
}

}  // namespace

ObjectRef resolve_contingencies(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_resolve_contingencies_spec, args, kwargs)) return {};
  // The lambda captures `arguments` by reference, which holds because it runs before this call
  // returns. Converting inside it means a refused borrow is reported ahead of a wrong argument
  // type.
  return with_shared_language_network(self, [&](const tx::BalancedNetwork& network) -> ObjectRef {
    auto text = text_argument(arguments[0], "text");
    if (!text) return {};
    auto read = tx::read_contingencies(*text);
    if (!read.ok()) return raise_case_error(read.error());
    const tx::ContingencyElementIndex index = tx::index_contingency_elements(network);
    const tx::ContingencyResolution resolution = tx::resolve_contingencies(read.value().set, index);
    // A report holds a few containers per case; without the pause its build slows as it grows.
    const CollectorPause pause;
    // Only the notes are moved out of `read`; the set was already used for the resolution above.
    return resolution_to_py(resolution, std::move(read.value().notes));
  });
}

ObjectRef expand_contingencies(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  if (!arguments.extract(k_expand_spec, args, kwargs)) return {};
  return with_shared_language_network(self, [&](const tx::BalancedNetwork& network) -> ObjectRef {
    // Both arguments become text before either is read, so a `sub_text` of the wrong type is
    // reported ahead of a reading error in `con_text`.
    auto con_text = text_argument(arguments[0], "con_text");
    if (!con_text) return {};
    auto sub_text = text_argument(arguments[1], "sub_text");
    if (!sub_text) return {};
    auto contingencies = tx::read_contingencies(*con_text);
    if (!contingencies.ok()) return raise_case_error(contingencies.error());
    auto subsystems = tx::read_subsystems(*sub_text);
    if (!subsystems.ok()) return raise_case_error(subsystems.error());
    const tx::ContingencyElementIndex index = tx::index_contingency_elements(network);
    // Not const, because its findings are moved out below while its set is still needed for the
    // text.
    tx::ContingencyExpansion expansion =
        tx::expand_contingencies(contingencies.value().set, index, subsystems.value().set);
    // Notes are joined in a fixed order that callers see: with 2 contingency notes, 1 subsystem
    // note and 3 findings, they take positions 0-1, 2 and 3-5.
    std::vector<core::Diagnostic> notes = std::move(contingencies.value().notes);
    for (core::Diagnostic& note : subsystems.value().notes) notes.push_back(std::move(note));
    for (core::Diagnostic& finding : expansion.findings) notes.push_back(std::move(finding));
    ObjectRef text = new_str(tx::write_contingencies(expansion.set));
    ObjectRef diagnostics = diagnostics_to_py_list(std::move(notes));
    if (!diagnostics) return {};
    ObjectRef result = new_tuple(2);
    // PyTuple_SetItem takes over the reference, hence `release()`; a plain `get()` would leave two
    // owners for one count.
    PyTuple_SetItem(result.get(), 0, text.release());
    PyTuple_SetItem(result.get(), 1, diagnostics.release());
    return result;
  });
}

ObjectRef select_subsystem_buses(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  if (!arguments.extract(k_select_spec, args, kwargs)) return {};
  return with_shared_language_network(self, [&](const tx::BalancedNetwork& network) -> ObjectRef {
    auto sub_text = text_argument(arguments[0], "sub_text");
    if (!sub_text) return {};
    auto name = text_argument(arguments[1], "name");
    if (!name) return {};
    // The reader's notes are not passed on here, as the result is a bare list of bus numbers.
    auto read = tx::read_subsystems(*sub_text);
    if (!read.ok()) return raise_case_error(read.error());
    const tx::Subsystem* subsystem = tx::find_subsystem(read.value().set, *name);
    // An unknown name is an error, while a known subsystem that selects no bus gives an empty
    // list.
    if (subsystem == nullptr) return raise_message(PyExc_ValueError, "unknown subsystem " + quoted(*name));
    ObjectRef buses = new_list(0);
    // Buses are appended as the selection yields them, without sorting here, so the ascending
    // order promised in the docstring rests on that function.
    for (tx::BusId bus : tx::select_subsystem_buses(*subsystem, network)) {
      if (!append_to_list(buses.get(), new_int(static_cast<std::uint64_t>(bus)))) return {};
    }
    return buses;
  });
}

}  // namespace kelvane::py
