// `_KelModule` cases: a file, directory or byte buffer read into a new handle, and a handle's module
// written in a target format to a path or to memory.
#include <memory>
#include <optional>
#include <string>

#include "core/source/source.h"
#include "facade/collect/read_routing.h"
#include "facade/write/emit.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/emission.h"
#include "py/errors.h"
#include "py/kel_module_internal.h"
#include "py/lock_release.h"

namespace kelvane::py {

core::ByteBuffer held_bytes(PyObject* object, std::string_view bytes) {
  Py_INCREF(object);
  // Let go from any thread, with or without the lock; once the interpreter is exiting the
  // reference is left to it.
  std::shared_ptr<const void> owner(object, [](const void* held) {
    PyGILState_STATE state;
    if (!lock_release::ensure(state)) return;
    Py_DECREF(static_cast<PyObject*>(const_cast<void*>(held)));
    PyGILState_Release(state);
  });
  return core::ByteBuffer::borrowing(bytes, std::move(owner));
}

namespace {

constexpr std::string_view k_parse_path_parameters[] = {"path", "format"};
constexpr KeywordOnlyParameter k_parse_keywords[] = {{"include_root", false}};
constexpr ArgumentSpec k_parse_path_spec{"_parse_path", "_KelModule", k_parse_path_parameters, 0, 1, k_parse_keywords};
constexpr std::string_view k_parse_memory_parameters[] = {"data", "name", "format"};
constexpr ArgumentSpec k_parse_memory_spec{"_parse_memory", "_KelModule", k_parse_memory_parameters, 0, 2,
                                           k_parse_keywords};
constexpr std::string_view k_emit_path_parameters[] = {"format", "path"};
constexpr ArgumentSpec k_emit_path_spec{"_emit_path", "_KelModule", k_emit_path_parameters, 0, 2};
constexpr std::string_view k_emit_memory_parameters[] = {"format"};
constexpr ArgumentSpec k_emit_memory_spec{"_emit_memory", "_KelModule", k_emit_memory_parameters, 0, 1};

// The `format` argument: absent when not given or None; otherwise a str.
bool format_argument(PyObject* value, std::optional<std::string_view>& format) {
  if (!value || value == Py_None) return true;
  auto text = text_argument(value, "format");
  if (!text) return false;
  format = *text;
  return true;
}

// The `include_root` argument: absent when not given or None; otherwise a str or an os.PathLike
// whose path is a str. The text is copied, since a path-like's path lives only as long as the call.
bool include_root_argument(PyObject* value, std::optional<std::string>& root) {
  if (!value || value == Py_None) return true;
  ObjectRef path{PyOS_FSPath(value)};
  if (!path) {
    argument_error("include_root");
    return false;
  }
  auto text = path_argument(path.get(), "include_root");
  if (!text) return false;
  root = std::string(*text);
  return true;
}

// The declared format recorded on the read request (`declared_format_id`), then the read. An
// include root confines the files the case names to that directory instead of the case's own.
ObjectRef parse_acquired(core::Source source, std::optional<std::string_view> format,
                         std::optional<std::string> include_root) {
  facade::ParseOptions options;
  options.acquisition_root = std::move(include_root);
  if (format) {
    auto declared = facade::declared_format_id(*format);
    if (!declared.ok()) return raise_error_report(declared.error());
    options.declared_format = std::move(declared).value();
  }
  // The read touches no Python object: the bytes it reads are immutable and held by the source
  // (whose owner takes the lock again to let them go), so other threads run while it reads.
  core::Result<facade::GeneralModule> module =
      without_interpreter_lock([&] { return facade::parse_source(std::move(source), options); });
  if (!module.ok()) return raise_error_report(module.error());
  return new_module_handle(std::move(module).value());
}

ObjectRef emission_to_py(core::Result<core::EmittedOutput> output) {
  if (!output.ok()) return raise_error_report(output.error());
  return emit_result_to_py(std::move(output).value());
}

}  // namespace

ObjectRef parse_path(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<3> arguments;
  if (!arguments.extract(k_parse_path_spec, args, kwargs)) return {};
  auto path = path_argument(arguments[0], "path");
  if (!path) return {};
  std::optional<std::string_view> format;
  if (!format_argument(arguments[1], format)) return {};
  std::optional<std::string> include_root;
  if (!include_root_argument(arguments[2], include_root)) return {};
  auto source = core::source_from_path(*path);
  if (!source.ok()) {
    return raise_path_error_report(*path, facade::refused_path_source(*path, format, std::move(source).error()));
  }
  return parse_acquired(std::move(source).value(), format, std::move(include_root));
}

ObjectRef parse_memory(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<4> arguments;
  if (!arguments.extract(k_parse_memory_spec, args, kwargs)) return {};
  auto data = bytes_argument(arguments[0], "data");
  if (!data) return {};
  auto name = text_argument(arguments[1], "name");
  if (!name) return {};
  std::optional<std::string_view> format;
  if (!format_argument(arguments[2], format)) return {};
  std::optional<std::string> include_root;
  if (!include_root_argument(arguments[3], include_root)) return {};
  auto source = core::source_from_memory(std::string(*name), held_bytes(arguments[0], *data));
  if (!source.ok()) return raise_error_report(source.error());
  return parse_acquired(std::move(source).value(), format, std::move(include_root));
}

ObjectRef emit_path(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<2> arguments;
  if (!arguments.extract(k_emit_path_spec, args, kwargs)) return {};
  return with_shared_module(self, [&](const facade::GeneralModule& module) -> ObjectRef {
    auto format = text_argument(arguments[0], "format");
    if (!format) return {};
    auto path = path_argument(arguments[1], "path");
    if (!path) return {};
    return emission_to_py(facade::emit_path(module, *format, std::string(*path)));
  });
}

ObjectRef emit_memory(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_emit_memory_spec, args, kwargs)) return {};
  return with_shared_module(self, [&](const facade::GeneralModule& module) -> ObjectRef {
    auto format = text_argument(arguments[0], "format");
    if (!format) return {};
    return emission_to_py(facade::emit_memory(module, *format));
  });
}

}  // namespace kelvane::py
