// `_KelModule` module documents: a handle written as a ".kel.json" document to a path or to memory,
// and documents read back into new handles.
#include <span>
#include <string>

#include "core/output/artifacts.h"
#include "core/source/source.h"
#include "facade/stored/document/module_document.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/emission.h"
#include "py/errors.h"
#include "py/kel_module_internal.h"

namespace kelvane::py {
namespace {

ObjectRef serialize_to(const facade::GeneralModule& module, const core::OutputTarget& target) {
  auto output = facade::serialize_module_document(module, target);
  if (!output.ok()) return raise_error_report(output.error());
  return emit_result_to_py(std::move(output).value());
}

// The document in the source's primary buffer as a new handle; a failure to read the document
// carries the source for its spans.
ObjectRef read_document(const core::Source& source) {
  auto buffer = core::acquire_primary_buffer(source);
  if (!buffer.ok()) return raise_error_report(buffer.error());
  auto module = facade::read_module_document_bytes((*buffer)->bytes());
  if (!module.ok()) return raise_error_report(core::set_retained_source(std::move(module).error(), source));
  module->envelope().set_retained_source(source);
  return new_module_handle(std::move(module).value());
}

constexpr std::string_view k_path_parameter[] = {"path"};
constexpr ArgumentSpec k_serialize_path_spec{"_serialize_path", "_KelModule", k_path_parameter, 0, 1};
constexpr ArgumentSpec k_deserialize_path_spec{"_deserialize_path", "_KelModule", k_path_parameter, 0, 1};
constexpr std::string_view k_data_parameter[] = {"data"};
constexpr ArgumentSpec k_deserialize_memory_spec{"_deserialize_memory", "_KelModule", k_data_parameter, 0, 1};

}  // namespace

ObjectRef serialize_path(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_serialize_path_spec, args, kwargs)) return {};
  return with_shared_module(self, [&](const facade::GeneralModule& module) -> ObjectRef {
    auto path = path_argument(arguments[0], "path");
    if (!path) return {};
    return serialize_to(module, core::OutputTarget::path(std::string(*path)));
  });
}

ObjectRef serialize_memory(PyObject* self) {
  return with_shared_module(self, [](const facade::GeneralModule& module) -> ObjectRef {
    auto target = core::output_root_from_path(std::string(facade::k_module_document_artifact_name));
    if (!target.ok()) return raise_error_report(target.error());
    return serialize_to(module, *target);
  });
}

ObjectRef deserialize_path(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_deserialize_path_spec, args, kwargs)) return {};
  auto path = path_argument(arguments[0], "path");
  if (!path) return {};
  auto source = core::source_from_path(*path);
  if (!source.ok()) return raise_path_error_report(*path, source.error());
  return read_document(*source);
}

ObjectRef deserialize_memory(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_deserialize_memory_spec, args, kwargs)) return {};
  auto data = bytes_argument(arguments[0], "data");
  if (!data) return {};
  // Bytes are held to the limit of a document read from a path, so that both read the same documents.
  auto limit = core::read_max_primary_bytes_from_environment();
  if (!limit.ok()) return raise_error_report(limit.error());
  if (data->size() > *limit) {
    return raise_error_report(core::primary_budget_error(facade::k_memory_module_document_name, *limit, data->size()));
  }
  // The document is read straight out of the bytes object, which cannot change; the source the
  // module keeps holds the object itself rather than a copy of it.
  auto module = facade::read_module_document_bytes(std::as_bytes(std::span(data->data(), data->size())));
  auto source = core::source_from_memory(std::string(facade::k_memory_module_document_name),
                                         held_bytes(arguments[0], *data));
  if (!source.ok()) return raise_error_report(source.error());
  if (!module.ok()) return raise_error_report(core::set_retained_source(std::move(module).error(), *source));
  module->envelope().set_retained_source(*source);
  return new_module_handle(std::move(module).value());
}

}  // namespace kelvane::py
