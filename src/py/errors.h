// The library's failures as Python exceptions: error reports, coded messages, I/O and JSON errors.
//
// Each function sets the pending exception and returns the empty `ObjectRef` a failing body
// returns, so a body can end with `return raise_error_report(error);`.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/json/error.h"
#include "core/validation/diagnostic_info.h"
#include "py/object_ref.h"
#include "tx/collect/case_error.h"

namespace kelvane::py {

// The class an error report maps to: decided by its first error-severity diagnostic (external
// code: KelvaneDataError; registered Parse: KelvaneParseError; Data or no category:
// KelvaneDataError; Io, Request, Output: KelvaneError); KelvaneDataError when there is none.
PyObject* error_report_class(const core::Error& error);

// Raises the report's display text with the class above; with at least one diagnostic, the
// exception carries `code`, the code of the report's first diagnostic whatever its severity.
ObjectRef raise_error_report(const core::Error& error);

// Raises `message` as KelvaneParseError (Parse), KelvaneDataError (Data) or KelvaneError (Io,
// Request, Output), with `code` set.
ObjectRef raise_coded_message(core::ErrorCategory category, std::string_view code, std::string_view message);
// Raises the diagnostic's message with the class of the category, the diagnostic its one
// diagnostic (its target and details kept).
ObjectRef raise_coded_diagnostic(core::ErrorCategory category, core::Diagnostic diagnostic);

// For the methods that read a path: the first cause that carries an operating-system error
// number gives OSError(errno, "{text} (os error {errno})", path), which the interpreter turns into
// its subclass; otherwise the report is raised as `raise_error_report` does.
ObjectRef raise_path_error_report(std::string_view path, const core::Error& error);

// A transmission error: `Io` through `raise_io_error`; every other kind its display text with the
// registered code and category of the kind.
ObjectRef raise_case_error(const tx::CaseError& error);

// An operating-system failure as the OSError subclass of its kind (FileNotFoundError for ENOENT,
// PermissionError, FileExistsError ...; MemoryError for ENOMEM) with one argument, the text
// "{message} (os error {errno})"; errno and strerror stay unset.
ObjectRef raise_io_error(const core::ErrorCause& cause);

// A JSON serialisation failure: KelvaneError with code "EMIT.MODULE.SERIALIZE_FAILED" and the
// serialiser's text (with " at line {L} column {C}" when it has a position).
ObjectRef raise_serialize_error(const core::json::Error& error);

// Code of a failed JSON serialisation (category Output).
inline constexpr std::string_view k_serialize_failed_code = "EMIT.MODULE.SERIALIZE_FAILED";

}  // namespace kelvane::py
