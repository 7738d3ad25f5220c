// The one error type (`Error`); `Result<T>` and the macros that propagate failures are in
// core/result.h.
//
// An `Error` is an ordered list of diagnostics, an optional underlying cause and an optional
// retained input source. It is one pointer wide; the state is allocated only when a failure is
// built, so a `Result<T>` costs one test on the success path. No exceptions are thrown.
//
//   Result<Buffer> read(...);
//   Result<void> f() {
//     KEL_ASSIGN_OR_RETURN(auto buffer, read(...));
//     KEL_TRY(check(buffer));
//     return {};
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "core/validation/identifiers.h"

namespace kelvane::core {

class Source;

// An underlying failure of a lower layer kept for inspection: an operating-system error
// (its errno value and text) or a refused memory reservation (error number 0).
struct ErrorCause {
  std::string text;
  int os_error = 0;

  // The cause of a failed system call: strerror text of `error_number`.
  static ErrorCause from_os_error(int error_number);
  // A refused memory reservation.
  static ErrorCause allocation_failure();
  friend bool operator==(const ErrorCause&, const ErrorCause&) = default;
};

class [[nodiscard]] Error {
 public:
  // An error holding exactly these diagnostics, no cause and no retained source. Most code
  // builds errors with `new_error` instead.
  explicit Error(std::vector<Diagnostic> diagnostics);
  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&&) noexcept;
  Error& operator=(Error&&) noexcept;
  ~Error();

  // In order of creation; the first error-severity one decides category and text.
  const std::vector<Diagnostic>& diagnostics() const noexcept;
  std::vector<Diagnostic>& diagnostics() noexcept;
  // The cause, or nullptr.
  const ErrorCause* cause() const noexcept;
  // The source that was being read, or nullptr.
  const Source* retained_source() const noexcept;

  void set_cause(ErrorCause cause);
  void set_retained_source(Source source);

  // Category of the first error-severity diagnostic when it is registered and its entry has a
  // category; `Data` in every other case.
  ErrorCategory category() const noexcept;
  // "{code}: {message}" of the first error-severity diagnostic, or
  // "Kelvane operation failed without a diagnostic".
  std::string text() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Text form of an error with no error-severity diagnostic.
inline constexpr std::string_view k_error_without_diagnostic_text =
    "Kelvane operation failed without a diagnostic";

// An error of one diagnostic of the entry, the message folded, its severity set to Error
// whatever the entry's default. An entry without a category gains a second, Note-severity
// diagnostic REQUEST.DIAGNOSTIC.MISSING_CATEGORY "{code} declares no error category".
Error new_error(const DiagnosticInfo& entry, std::string message);

// Stores the cause (replacing an earlier one) and gives the error back.
Error attach_error_cause(Error error, ErrorCause cause);
// Replaces the retained source and gives the error back.
Error set_retained_source(Error error, Source source);
// The diagnostics; cause and retained source are dropped.
std::vector<Diagnostic> into_diagnostics(Error error);
// Puts the span on the first error-severity diagnostic. When that one already holds 256 spans the
// refusal's diagnostics are appended with severity Note; with no error-severity diagnostic the
// span is dropped.
Error attach_span_to_first_error(Error error, SourceSpan span);

ErrorCategory category(const Error& error) noexcept;
std::string display_error(const Error& error);
// Debug form: category, diagnostics, cause, retained_source.
std::string debug_string(const Error& error);

}  // namespace kelvane::core
