// Mapping of error reports, coded messages and serialisation failures onto the exception classes.
#include "py/errors.h"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/validation/identifiers.h"
#include "py/boundary.h"
#include "py/diagnostic_classes.h"
#include "py/exceptions.h"

namespace kelvane::py {
namespace {

PyObject* class_of_category(core::ErrorCategory category) {
  switch (category) {
    case core::ErrorCategory::Parse:
      return kelvane_parse_error_class();
    case core::ErrorCategory::Data:
      return kelvane_data_error_class();
    case core::ErrorCategory::Io:
    case core::ErrorCategory::Request:
    case core::ErrorCategory::Output:
      return kelvane_error_class();
  }
  return kelvane_data_error_class();
}

// Instantiates `type(message)`, sets `code` and `diagnostics` (a failure to set either is
// ignored) and raises it.
ObjectRef raise_with_code(PyObject* type, std::string_view message, std::string_view code,
                          std::vector<core::Diagnostic> diagnostics) {
  ObjectRef text = new_str(message);
  ObjectRef instance{PyObject_CallFunctionObjArgs(type, text.get(), nullptr)};
  if (!instance) return {};
  ObjectRef code_text = new_str(code);
  if (PyObject_SetAttrString(instance.get(), "code", code_text.get()) < 0) PyErr_Clear();
  ObjectRef list = diagnostics_to_py_list(std::move(diagnostics));
  if (!list || PyObject_SetAttrString(instance.get(), "diagnostics", list.get()) < 0) PyErr_Clear();
  PyErr_SetObject(type, instance.get());
  return {};
}

// The one error diagnostic of a coded message: the code (external when it is no valid code text),
// the message folded to one line, nothing else.
std::vector<core::Diagnostic> coded_message_diagnostics(std::string_view code, std::string_view message) {
  core::Result<core::DiagnosticCode> made = core::new_diagnostic_code(std::string{code});
  if (!made.ok()) return {};
  core::Diagnostic diagnostic{core::DiagnosticIdentity::external(std::move(made).value()),
                              std::nullopt,
                              core::Severity::Error,
                              core::flatten_message_text(std::string{message}),
                              std::nullopt,
                              {},
                              {},
                              {},
                              std::nullopt};
  std::vector<core::Diagnostic> diagnostics;
  diagnostics.push_back(std::move(diagnostic));
  return diagnostics;
}

}  // namespace

PyObject* error_report_class(const core::Error& error) {
  for (const core::Diagnostic& diagnostic : error.diagnostics()) {
    if (diagnostic.severity != core::Severity::Error) continue;
    const core::DiagnosticInfo* entry = diagnostic.info();
    if (!entry || !entry->category) return kelvane_data_error_class();
    return class_of_category(*entry->category);
  }
  return kelvane_data_error_class();
}

ObjectRef raise_error_report(const core::Error& error) {
  PyObject* type = error_report_class(error);
  const std::string message = core::display_error(error);
  if (error.diagnostics().empty()) return raise_message(type, message);
  return raise_with_code(type, message, error.diagnostics().front().code(), error.diagnostics());
}

ObjectRef raise_coded_message(core::ErrorCategory category, std::string_view code, std::string_view message) {
  return raise_with_code(class_of_category(category), message, code, coded_message_diagnostics(code, message));
}

ObjectRef raise_coded_diagnostic(core::ErrorCategory category, core::Diagnostic diagnostic) {
  const std::string message = diagnostic.message;
  const std::string code{diagnostic.code()};
  std::vector<core::Diagnostic> diagnostics;
  diagnostics.push_back(std::move(diagnostic));
  return raise_with_code(class_of_category(category), message, code, std::move(diagnostics));
}

ObjectRef raise_path_error_report(std::string_view path, const core::Error& error) {
  const core::ErrorCause* cause = error.cause();
  if (!cause || cause->os_error == 0) return raise_error_report(error);
  std::string text = cause->text;
  const std::string suffix = " (os error " + std::to_string(cause->os_error) + ")";
  if (!text.ends_with(suffix)) text += suffix;
  ObjectRef message = new_str(text);
  ObjectRef filename = new_str(path);
  ObjectRef exception{PyObject_CallFunction(PyExc_OSError, "iOO", cause->os_error, message.get(), filename.get())};
  if (!exception) return {};
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
  return {};
}

namespace {

PyObject* os_error_class(int error_number) {
  switch (error_number) {
    case ENOENT: return PyExc_FileNotFoundError;
    case EACCES:
    case EPERM: return PyExc_PermissionError;
    case ECONNREFUSED: return PyExc_ConnectionRefusedError;
    case ECONNRESET: return PyExc_ConnectionResetError;
    case ECONNABORTED: return PyExc_ConnectionAbortedError;
    case EPIPE: return PyExc_BrokenPipeError;
    case EEXIST: return PyExc_FileExistsError;
    case EAGAIN: return PyExc_BlockingIOError;
    case ENOTDIR: return PyExc_NotADirectoryError;
    case EISDIR: return PyExc_IsADirectoryError;
    case ETIMEDOUT: return PyExc_TimeoutError;
    case EINTR: return PyExc_InterruptedError;
    case ENOMEM: return PyExc_MemoryError;
    default: return PyExc_OSError;
  }
}

}  // namespace

ObjectRef raise_io_error(const core::ErrorCause& cause) {
  std::string text = cause.text;
  if (cause.os_error != 0) {
    const std::string suffix = " (os error " + std::to_string(cause.os_error) + ")";
    if (!text.ends_with(suffix)) text += suffix;
  }
  return raise_message(os_error_class(cause.os_error), text);
}

ObjectRef raise_case_error(const tx::CaseError& error) {
  if (const auto* io = error.get_if<tx::CaseError::Io>()) return raise_io_error(io->error);
  const core::DiagnosticInfo& entry = tx::case_error_entry(error.kind());
  core::Error report = tx::case_error_to_error(error);
  return raise_with_code(class_of_category(entry.category.value_or(core::ErrorCategory::Data)),
                         tx::display_case_error(error), entry.code, std::move(report.diagnostics()));
}

ObjectRef raise_serialize_error(const core::json::Error& error) {
  return raise_coded_message(core::ErrorCategory::Output, k_serialize_failed_code, error.text());
}

}  // namespace kelvane::py
