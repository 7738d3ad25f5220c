// `_KelModule` update methods: a homogeneous batch of typed updates applied to the handle's value
// or to one entry of a collection, and a bus's aggregate demand allocated over its loads. Each
// takes the handle exclusively for the whole call (the batch's iterator runs inside that borrow)
// and replaces the handle's module only when everything succeeded.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "facade/transform/updates/updates.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/errors.h"
#include "py/kel_module_internal.h"
#include "py/power_classes.h"
#include "py/text_forms.h"
#include "py/update_classes.h"

namespace kelvane::py {
namespace {

using facade::UpdateBatch;
using facade::UpdateOutcome;
using facade::UpdateRefusal;

// Reads `updates` into one batch in iteration order, or sets the Python exception.
std::optional<UpdateBatch> extract_update_batch(PyObject* updates) {
  ObjectRef iterator{PyObject_GetIter(updates)};
  if (!iterator) {
    // The interpreter's own exception is cleared so that the TypeError below replaces it. This
    // also covers an exception raised by the object's own __iter__.
    PyErr_Clear();
    raise_message(PyExc_TypeError, "updates must be an iterable of typed updates");
    return std::nullopt;
  }
  UpdateBatch batch;
  while (true) {
    // PyIter_Next gives null both at the end and on failure, so only PyErr_Occurred tells them
    // apart. Without that test, an iterator that raised midway would pass for a shorter batch.
    ObjectRef item{PyIter_Next(iterator.get())};
    if (!item) {
      if (PyErr_Occurred()) return std::nullopt;
      return batch;
    }
    // The number is also the index of the matching alternative in UpdateBatch, where 0 means
    // nothing read yet. Reordering the variant would break the comparisons and the std::get calls
    // below.
    std::size_t kind = 0;
    if (is_instance_of(item.get(), ClassId::operating_point_update)) {
      kind = 1;
    } else if (is_instance_of(item.get(), ClassId::network_update)) {
      kind = 2;
    } else if (is_instance_of(item.get(), ClassId::calculation_update)) {
      kind = 3;
    } else {
      raise_message(PyExc_TypeError,
                    "typed updates must be OperatingPointUpdate, NetworkUpdate, or CalculationUpdate values");
      return std::nullopt;
    }
    // The first item fixes the class of the batch. With an OperatingPointUpdate followed by a
    // NetworkUpdate, the index becomes 1, then the second item has kind 2, and 1 against 2 raises
    // the TypeError.
    if (batch.index() == 0) {
      if (kind == 1) batch.emplace<1>();
      if (kind == 2) batch.emplace<2>();
      if (kind == 3) batch.emplace<3>();
    } else if (batch.index() != kind) {
      raise_message(PyExc_TypeError, "one update batch cannot mix update classes");
      return std::nullopt;
    }
    if (kind == 1) std::get<1>(batch).push_back(operating_point_update_of(item.get()));
    if (kind == 2) std::get<2>(batch).push_back(network_update_of(item.get()));
    if (kind == 3) std::get<3>(batch).push_back(calculation_update_of(item.get()));
  }
}

// The variant leaves its first state only when an item is about to be added, so that state means
// exactly that the iterable gave nothing.
bool is_empty(const UpdateBatch& batch) { return std::holds_alternative<std::monostate>(batch); }

// The quoted text is kept apart from the message and appended here in quoted form. A value_error
// refusal becomes ValueError, and any other kind becomes TypeError.
ObjectRef raise_refusal(const UpdateRefusal& refusal) {
  std::string message = refusal.message;
  if (refusal.quoted) append_quoted(message, *refusal.quoted);
  return raise_message(refusal.kind == UpdateRefusal::Kind::value_error ? PyExc_ValueError : PyExc_TypeError, message);
}

// The report as a new `UpdateReport`, or the refusal or error raised.
ObjectRef outcome_object(UpdateOutcome outcome) {
  if (auto* report = std::get_if<prob::UpdateReport>(&outcome)) return new_update_report_object(std::move(*report));
  if (auto* refusal = std::get_if<UpdateRefusal>(&outcome)) return raise_refusal(*refusal);
  // Reached once the report and the refusal are ruled out. std::get would throw if the variant
  // held yet another alternative, so a new one needs its own branch above.
  return raise_error_report(std::get<core::Error>(outcome));
}

constexpr std::string_view k_updates_parameter[] = {"updates"};
constexpr ArgumentSpec k_apply_updates_spec{"_apply_updates", "_KelModule", k_updates_parameter, 0, 1};

// These follow updates in the argument slots, which is why apply_collection_updates reads
// time_index from slot 1 and scenario_id from slot 2.
constexpr KeywordOnlyParameter k_selector_keywords[] = {{"time_index", false}, {"scenario_id", false}};
constexpr ArgumentSpec k_apply_collection_spec{"_apply_collection_updates", "_KelModule", k_updates_parameter, 0, 1,
                                               k_selector_keywords};

constexpr std::string_view k_allocation_parameters[] = {"bus_id", "total"};
constexpr KeywordOnlyParameter k_allocation_keywords[] = {{"allocation", false}};
constexpr ArgumentSpec k_allocation_spec{"_apply_bus_load_active_power", "_KelModule", k_allocation_parameters, 0, 2,
                                         k_allocation_keywords};

}  // namespace

ObjectRef apply_updates(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_apply_updates_spec, args, kwargs)) return {};
  KelModuleHandle& handle = handle_of(self);
  auto borrow = borrow_exclusive(handle.borrow);
  if (!borrow) return {};
  auto batch = extract_update_batch(arguments[0]);
  if (!batch) return {};
  // An empty batch returns a default report before the consumed check, so it succeeds without
  // looking at the module at all.
  if (is_empty(*batch)) return new_update_report_object({});
  // Checked only after the iterable has been read to its end, right before the module is used.
  if (refuse_consumed(handle)) return {};
  return outcome_object(facade::apply_update_batch(handle.module, *batch));
}

ObjectRef apply_collection_updates(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<3> arguments;
  if (!arguments.extract(k_apply_collection_spec, args, kwargs)) return {};
  KelModuleHandle& handle = handle_of(self);
  auto borrow = borrow_exclusive(handle.borrow);
  if (!borrow) return {};
  // Left empty when the argument is not given, which keeps an index of 0 distinct from no index.
  std::optional<std::uint64_t> time_index;
  if (arguments.given(1)) {
    time_index = u64_argument(arguments[1], "time_index");
    if (!time_index) return {};
  }
  std::optional<std::string> scenario_id;
  if (arguments.given(2)) {
    auto text = text_argument(arguments[2], "scenario_id");
    if (!text) return {};
    scenario_id = std::string(*text);
  }
  // Tests presence, not value, so time_index=0 alone is enough. It runs before the updates are
  // read, so a call without a selector does not use up the caller's iterator. Both selectors may
  // be given, and both are then passed on.
  if (!time_index && !scenario_id) {
    return raise_message(PyExc_TypeError, "a collection entry update requires a time index or scenario ID");
  }
  auto batch = extract_update_batch(arguments[0]);
  if (!batch) return {};
  if (is_empty(*batch)) return new_update_report_object({});
  if (refuse_consumed(handle)) return {};
  return outcome_object(
      facade::apply_collection_update_batch(handle.module, *batch, time_index, std::move(scenario_id)));
}

// The arguments are converted before the borrow is taken, so a bad bus_id, total or allocation
// fails without touching the handle.
ObjectRef apply_bus_load_active_power(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<3> arguments;
  if (!arguments.extract(k_allocation_spec, args, kwargs)) return {};
  auto bus_id = u64_argument(arguments[0], "bus_id");
  if (!bus_id) return {};
  auto total = active_power_argument(arguments[1], "total");
  if (!total) return {};
  // The default takes the same path as a name given by the caller. Names are not checked here; the
  // text goes to the facade call as it is.
  std::string_view allocation = "proportional_to_current_active_power";
  if (arguments[2] != nullptr) {
    auto text = text_argument(arguments[2], "allocation");
    if (!text) return {};
    // Only a view is kept, so the argument object must stay alive until the allocation call
    // returns.
    allocation = *text;
  }
  KelModuleHandle& handle = handle_of(self);
  auto borrow = borrow_exclusive(handle.borrow);
  if (!borrow) return {};
  if (refuse_consumed(handle)) return {};
  return outcome_object(facade::allocate_bus_active_demand(handle.module, *bus_id, *total, allocation));
}

}  // namespace kelvane::py
