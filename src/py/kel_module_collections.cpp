// `_KelModule` time series: assembly from handles, length, time points and entries.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "facade/collect/time_series.h"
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
  const Py_ssize_t initial_length = PyList_Size(list);
  std::vector<ModuleValue> values;
  values.reserve(static_cast<std::size_t>(initial_length));
  for (Py_ssize_t i = 0; i < initial_length && i < PyList_Size(list); ++i) {
    ObjectRef item = ObjectRef::borrow(PyList_GetItem(list, i));
    if (!is_instance_of(item.get(), ClassId::kel_module)) {
      raise_downcast_error(item.get(), "_KelModule");
      return std::nullopt;
    }
    KelModuleHandle& handle = handle_of(item.get());
    auto borrow = borrow_shared(handle.borrow);
    if (!borrow) return std::nullopt;
    values.push_back(handle.module.value());
  }
  return values;
}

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
    if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
    point.seconds = value;
  }
  return point;
}

// Any sequence but a str, converted completely; failures carry the note naming the parameter.
std::optional<std::vector<RequestedTimePoint>> time_points_argument(PyObject* value) {
  const auto fail = [] {
    argument_error("time_points");
    return std::nullopt;
  };
  if (PyUnicode_Check(value)) {
    raise_str_as_sequence();
    return fail();
  }
  if (!PySequence_Check(value)) {
    raise_downcast_error(value, "Sequence");
    return fail();
  }
  std::vector<RequestedTimePoint> points;
  const Py_ssize_t hint = PySequence_Size(value);
  if (hint < 0) {
    PyErr_Clear();
  } else {
    points.reserve(capacity_hint(hint));
  }
  ObjectRef iterator{PyObject_GetIter(value)};
  if (!iterator) return fail();
  while (ObjectRef item{PyIter_Next(iterator.get())}) {
    auto point = time_point_item(item.get());
    if (!point) return fail();
    points.push_back(std::move(*point));
  }
  if (PyErr_Occurred()) return fail();
  return points;
}

// Seconds as whole seconds and nanoseconds, rounded to the nearest nanosecond; nothing for a
// negative (minus zero counts as zero), non-finite or too large value.
std::optional<tx::Duration> duration_of(double seconds) {
  constexpr double k_two_to_64 = 18446744073709551616.0;
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds >= k_two_to_64) return std::nullopt;
  const double whole = std::floor(seconds);
  auto secs = static_cast<std::uint64_t>(whole);
  auto nanos = static_cast<std::uint64_t>(std::llround((seconds - whole) * 1e9));
  if (nanos >= 1'000'000'000) {
    if (secs == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    nanos -= 1'000'000'000;
    ++secs;
  }
  return tx::Duration{secs, static_cast<std::uint32_t>(nanos)};
}

constexpr std::string_view k_from_time_series_parameters[] = {"values", "time_points"};
constexpr ArgumentSpec k_from_time_series_spec{"_from_time_series", "_KelModule", k_from_time_series_parameters, 0, 2};

const facade::TimeSeries<ModuleValue>* time_series_of(const GeneralModule& module) {
  const auto* series = module.value().get_if<facade::TimeSeries<ModuleValue>>();
  if (!series) raise_message(kelvane_data_error_class(), "the module value is not a TimeSeries");
  return series;
}

constexpr std::string_view k_index_parameter[] = {"index"};
constexpr ArgumentSpec k_time_series_get_spec{"_time_series_get", "_KelModule", k_index_parameter, 0, 1};

}  // namespace

ObjectRef from_time_series(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  if (!arguments.extract(k_from_time_series_spec, args, kwargs)) return {};
  if (!PyList_Check(arguments[0])) {
    raise_downcast_error(arguments[0], "list");
    argument_error("values");
    return {};
  }
  auto requested = time_points_argument(arguments[1]);
  if (!requested) return {};
  auto values = extract_module_list(arguments[0]);
  if (!values) return {};
  std::vector<tx::TimePoint> time_points;
  time_points.reserve(requested->size());
  for (RequestedTimePoint& point : *requested) {
    std::optional<tx::Duration> duration;
    if (point.seconds) {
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
      ObjectRef seconds = point.duration ? new_float(static_cast<double>(point.duration->secs) +
                                                     static_cast<double>(point.duration->nanos) / 1e9)
                                         : new_none();
      ObjectRef pair = new_tuple(2);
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
    if (*index >= series->size()) return raise_message(PyExc_ValueError, "time series index out of range");
    return derive_module_handle(module, (*series->values)[static_cast<std::size_t>(*index)]);
  });
}

}  // namespace kelvane::py
