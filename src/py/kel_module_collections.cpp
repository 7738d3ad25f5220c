// `_KelModule` collections: time series and scenario sets assembled from handles, measured,
// listed and indexed.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "facade/lib/time_series.h"
#include "facade/lib/value_builders.h"
#include "facade/lib/identifiers.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/conversions.h"
#include "py/errors.h"
#include "py/exceptions.h"
#include "py/kel_module_internal.h"
#include "py/text_forms.h"
#include "tx/format/mod/time_point.h"

namespace kelvane::py {

using facade::GeneralModule;
using facade::ModuleValue;

namespace {

// Copies of the values of a list of handles, each read under a shared borrow; only the values.
std::optional<std::vector<ModuleValue>> extract_module_list(PyObject* list) {
  // The caller has already checked that this is a list, so the size call does not fail here.
  const Py_ssize_t initial_length = PyList_Size(list);
  std::vector<ModuleValue> values;
  values.reserve(static_cast<std::size_t>(initial_length));
  // Two bounds, because the list belongs to Python code and may change during the walk. Items
  // appended later are not read, and if a list of three shrinks to two, the walk stops after index
  // 1 and does not ask for a missing item.
  for (Py_ssize_t i = 0; i < initial_length && i < PyList_Size(list); ++i) {
    ObjectRef item = ObjectRef::borrow(PyList_GetItem(list, i));
    // The type test has to come before `handle_of`, which treats the object as a
    // `KelModuleHandle`.
    if (!is_instance_of(item.get(), ClassId::kel_module)) {
      raise_downcast_error(item.get(), "_KelModule");
      return std::nullopt;
    }
    KelModuleHandle& handle = handle_of(item.get());
    auto borrow = borrow_shared(handle.borrow);
    if (!borrow) return std::nullopt;
    // Copied while `borrow` is in scope, so no method can replace the module halfway. The source
    // handle keeps its value, and the same handle may appear twice in the list.
    values.push_back(handle.module.value());
  }
  return values;
}

// A time point as the caller gave it. `seconds` is empty for None, which differs from 0.0; its
// range is checked later, in `duration_of`.
struct RequestedTimePoint {
  std::string label;
  std::optional<double> seconds;
};

// One item of `time_points`: a tuple of a str label and None or a number.
std::optional<RequestedTimePoint> time_point_item(PyObject* item) {
  if (!PyTuple_Check(item)) {
    raise_downcast_error(item, "tuple");
    return std::nullopt;
  }
  const Py_ssize_t length = PyTuple_Size(item);
  // `("t0", None)` and `("t0", 3600)` pass; `("t0",)` is refused with "got tuple of length 1".
  if (length != 2) {
    raise_message(PyExc_ValueError, "expected tuple of length 2, but got tuple of length " + std::to_string(length));
    return std::nullopt;
  }
  PyObject* label = PyTuple_GetItem(item, 0);
  PyObject* seconds = PyTuple_GetItem(item, 1);
  if (!PyUnicode_Check(label)) {
    raise_downcast_error(label, "str");
    return std::nullopt;
  }
  auto label_text = utf8_of(label);
  if (!label_text) return std::nullopt;
  RequestedTimePoint point{std::string(*label_text), std::nullopt};
  if (seconds != Py_None) {
    const double value = PyFloat_AsDouble(seconds);
    // -1.0 is both a possible number and the error mark of `PyFloat_AsDouble`, so the pending
    // exception decides. A real -1.0 gets through here and is refused by `duration_of`.
    if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
    point.seconds = value;
  }
  return point;
}

std::optional<std::vector<RequestedTimePoint>> time_points_argument(PyObject* value) {
  return sequence_argument<RequestedTimePoint>(value, "time_points", &time_point_item);
}

// Seconds as whole seconds and nanoseconds, rounded to the nearest nanosecond; nothing for a
// negative (minus zero counts as zero), non-finite or too large value.
std::optional<tx::Duration> duration_of(double seconds) {
  constexpr double k_two_to_64 = 18446744073709551616.0;
  // The upper bound is exclusive, because converting 2^64 or more to a 64-bit integer is
  // undefined. NaN and the infinities fail the first test.
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds >= k_two_to_64) return std::nullopt;
  const double whole = std::floor(seconds);
  auto secs = static_cast<std::uint64_t>(whole);
  auto nanos = static_cast<std::uint64_t>(std::llround((seconds - whole) * 1e9));
  // Rounding can reach a full second. 1.5 gives 1 s and 500000000 ns, but 2.9999999999 first gives
  // 2 s and 1000000000 ns, which the carry turns into 3 s and 0 ns. `nanos` thus stays below one
  // second.
  if (nanos >= 1'000'000'000) {
    if (secs == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    nanos -= 1'000'000'000;
    ++secs;
  }
  return tx::Duration{secs, static_cast<std::uint32_t>(nanos)};
}

constexpr std::string_view k_from_time_series_parameters[] = {"values", "time_points"};
constexpr ArgumentSpec k_from_time_series_spec{"_from_time_series", "_KelModule", k_from_time_series_parameters, 0, 2};

// The pointer leads into the module, so it is good only while the caller's borrow lasts. Null
// means the exception is already set, and the caller returns an empty `ObjectRef`.
const facade::TimeSeries<ModuleValue>* time_series_of(const GeneralModule& module) {
  const auto* series = module.value().get_if<facade::TimeSeries<ModuleValue>>();
  if (!series) raise_message(kelvane_data_error_class(), "the module value is not a TimeSeries");
  return series;
}

constexpr std::string_view k_index_parameter[] = {"index"};
constexpr ArgumentSpec k_time_series_get_spec{"_time_series_get", "_KelModule", k_index_parameter, 0, 1};


// Same contract as `time_series_of`, for scenario sets.
const facade::ScenarioSetValue<ModuleValue>* scenario_set_of(const GeneralModule& module) {
  const auto* set = module.value().get_if<facade::ScenarioSetValue<ModuleValue>>();
  if (!set) raise_message(kelvane_data_error_class(), "the module value is not a ScenarioSet");
  return set;
}

std::optional<std::string> id_item(PyObject* item) {
  if (!PyUnicode_Check(item)) {
    raise_downcast_error(item, "str");
    return std::nullopt;
  }
  auto text = utf8_of(item);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// `probabilities`: None, or a dict of str keys and numbers.
bool probabilities_argument(PyObject* value, std::optional<std::map<std::string, double, std::less<>>>& probabilities) {
  // None leaves `probabilities` without a map, while `{}` yields an empty map. `from_scenario_set`
  // tells them apart: for two values None is accepted and `{}` is refused.
  if (!value || value == Py_None) return true;
  // Runs only once an exception is pending; `argument_error` then ties that exception to the
  // parameter.
  const auto fail = [] {
    argument_error("probabilities");
    return false;
  };
  if (!PyDict_Check(value)) {
    raise_downcast_error(value, "dict");
    return fail();
  }
  probabilities.emplace();
  PyObject* key = nullptr;
  PyObject* number = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(value, &position, &key, &number)) {
    // `PyDict_Next` only lends the key and the number, and converting the number can run a Python
    // `__float__`, so both are held for the round.
    ObjectRef held_key = ObjectRef::borrow(key);
    ObjectRef held_number = ObjectRef::borrow(number);
    auto id = id_item(held_key.get());
    if (!id) return fail();
    const double probability = PyFloat_AsDouble(held_number.get());
    if (probability == -1.0 && PyErr_Occurred()) return fail();
    (*probabilities)[std::move(*id)] = probability;
  }
  return true;
}

constexpr std::string_view k_from_scenario_set_parameters[] = {"values", "ids", "probabilities"};
constexpr ArgumentSpec k_from_scenario_set_spec{"_from_scenario_set", "_KelModule", k_from_scenario_set_parameters, 0,
                                                2};
constexpr std::string_view k_id_parameter[] = {"id"};
constexpr ArgumentSpec k_scenario_get_spec{"_scenario_get", "_KelModule", k_id_parameter, 0, 1};

}  // namespace

ObjectRef from_time_series(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  if (!arguments.extract(k_from_time_series_spec, args, kwargs)) return {};
  if (!PyList_Check(arguments[0])) {
    raise_downcast_error(arguments[0], "list");
    argument_error("values");
    return {};
  }
  // Time points are read before the handles, so when both arguments are bad the caller hears about
  // `time_points`.
  auto requested = time_points_argument(arguments[1]);
  if (!requested) return {};
  auto values = extract_module_list(arguments[0]);
  if (!values) return {};
  std::vector<tx::TimePoint> time_points;
  time_points.reserve(requested->size());
  for (RequestedTimePoint& point : *requested) {
    std::optional<tx::Duration> duration;
    if (point.seconds) {
      // An empty result here means a refused number, not a missing one, since `point.seconds` is
      // set. The label is quoted in the message before it is moved into the time point below.
      duration = duration_of(*point.seconds);
      if (!duration) {
        return raise_message(PyExc_ValueError,
                             "time point " + quoted(point.label) + " duration must be finite and nonnegative");
      }
    }
    auto time_point = tx::new_time_point(std::move(point.label));
    if (!time_point.ok()) return raise_error_report(time_point.error());
    time_point->duration = duration;
    time_points.push_back(std::move(time_point).value());
  }
  auto series = facade::time_series_from_values(std::move(time_points), std::move(*values));
  if (!series.ok()) return raise_error_report(series.error());
  return new_module_handle(GeneralModule{ModuleValue{std::move(series).value()}});
}

ObjectRef time_series_len(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const auto* series = time_series_of(module);
    if (!series) return {};
    return new_int(static_cast<std::uint64_t>(series->size()));
  });
}

ObjectRef time_series_points(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const auto* series = time_series_of(module);
    if (!series) return {};
    const std::vector<tx::TimePoint>& points = *series->time_points;
    ObjectRef list = new_list(static_cast<Py_ssize_t>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
      const tx::TimePoint& point = points[i];
      // Joins the two parts again: 1 s and 500000000 ns give 1.5. A time point without a duration
      // gives None, not 0.0.
      ObjectRef seconds = point.duration ? new_float(static_cast<double>(point.duration->secs) +
                                                     static_cast<double>(point.duration->nanos) / 1e9)
                                         : new_none();
      ObjectRef pair = new_tuple(2);
      // `PyTuple_SetItem` and `PyList_SetItem` take over the reference they are given, hence
      // `release()`; keeping it in the `ObjectRef` as well would drop it twice.
      PyTuple_SetItem(pair.get(), 0, new_str(point.label).release());
      PyTuple_SetItem(pair.get(), 1, seconds.release());
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair.release());
    }
    return list;
  });
}

ObjectRef time_series_get(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_time_series_get_spec, args, kwargs)) return {};
  return with_shared_module(self, [&](const GeneralModule& module) -> ObjectRef {
    auto index = u64_argument(arguments[0], "index");
    if (!index) return {};
    const auto* series = time_series_of(module);
    if (!series) return {};
    // With three entries 0 to 2 pass and 3 is refused. The test must come before the subscript,
    // which checks nothing.
    if (*index >= series->size()) return raise_message(PyExc_ValueError, "time series index out of range");
    return derive_module_handle(module, (*series->values)[static_cast<std::size_t>(*index)]);
  });
}

ObjectRef from_scenario_set(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<3> arguments;
  if (!arguments.extract(k_from_scenario_set_spec, args, kwargs)) return {};
  if (!PyList_Check(arguments[0])) {
    raise_downcast_error(arguments[0], "list");
    argument_error("values");
    return {};
  }
  auto ids = sequence_argument<std::string>(arguments[1], "ids", &id_item);
  if (!ids) return {};
  std::optional<std::map<std::string, double, std::less<>>> probabilities;
  if (!probabilities_argument(arguments[2], probabilities)) return {};
  auto values = extract_module_list(arguments[0]);
  if (!values) return {};
  // The loops below index `ids` with positions of `values`, so the lengths must match first.
  if (values->size() != ids->size()) {
    return raise_message(PyExc_ValueError, "scenario set has " + std::to_string(values->size()) + " values for " +
                                               std::to_string(ids->size()) + " IDs");
  }
  if (probabilities) {
    // Equal size alone is not enough: for IDs a and b, a dict with keys a and c has the right size
    // but fails on b.
    bool every_id_named = probabilities->size() == values->size();
    for (std::size_t i = 0; every_id_named && i < ids->size(); ++i) every_id_named = probabilities->contains((*ids)[i]);
    if (!every_id_named) {
      return raise_message(PyExc_ValueError, "scenario probabilities must name every scenario ID exactly once");
    }
  }
  std::vector<facade::ScenarioEntry<ModuleValue>> entries;
  entries.reserve(values->size());
  for (std::size_t i = 0; i < values->size(); ++i) {
    std::optional<double> probability;
    // The lookup must come before the next statement moves the ID away. The check above found each
    // ID in the map, so the iterator can be dereferenced.
    if (probabilities && !probabilities->empty()) probability = probabilities->find((*ids)[i])->second;
    auto id = facade::new_scenario_id(std::move((*ids)[i]));
    if (!id.ok()) return raise_error_report(id.error());
    entries.push_back({probability, std::move(id).value(), std::move((*values)[i])});
  }
  auto set = facade::build_scenario_set(std::move(entries));
  if (!set.ok()) return raise_error_report(set.error());
  return new_module_handle(GeneralModule{ModuleValue{std::move(set).value()}});
}

ObjectRef scenario_entries(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const auto* set = scenario_set_of(module);
    if (!set) return {};
    const auto& entries = *set->scenarios.entries;
    ObjectRef list = new_list(static_cast<Py_ssize_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ObjectRef pair = new_tuple(2);
      PyTuple_SetItem(pair.get(), 0, new_str(entries[i].id.text()).release());
      // None stands for an entry without a probability, as in a set built with
      // `probabilities=None`.
      PyTuple_SetItem(pair.get(), 1, (entries[i].probability ? new_float(*entries[i].probability) : new_none()).release());
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair.release());
    }
    return list;
  });
}

ObjectRef scenario_get(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_scenario_get_spec, args, kwargs)) return {};
  return with_shared_module(self, [&](const GeneralModule& module) -> ObjectRef {
    auto id = text_argument(arguments[0], "id");
    if (!id) return {};
    const auto* set = scenario_set_of(module);
    if (!set) return {};
    const auto* entry = set->scenarios.find(*id);
    // An ID that is not in the set raises a plain `ValueError`, whereas a module of another type
    // raises `KelvaneDataError` in `scenario_set_of`.
    if (!entry) return raise_message(PyExc_ValueError, "unknown scenario ID " + quoted(*id));
    return derive_module_handle(module, entry->value);
  });
}

}  // namespace kelvane::py
