// The one error type (`Error`), `Result<T>` and the helpers that propagate failures.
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

namespace internal {
template <class R>
Error take_error(R&& result) {
  return std::forward<R>(result).error();
}
}  // namespace internal

// A value or an Error. Implicitly made from either.
template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_reference_v<T>, "Result holds values");
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "Result<Error> is meaningless");

 public:
  using value_type = T;

  template <class U = T>
    requires(std::is_constructible_v<T, U &&> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error>)
  Result(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : storage_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return storage_.index() == 0; }
  bool has_value() const noexcept { return ok(); }
  explicit operator bool() const noexcept { return ok(); }

  // Preconditions: ok() for the value accessors, !ok() for the error accessors.
  T& value() & noexcept { return *std::get_if<0>(&storage_); }
  const T& value() const& noexcept { return *std::get_if<0>(&storage_); }
  T&& value() && noexcept { return std::move(*std::get_if<0>(&storage_)); }
  T& operator*() & noexcept { return value(); }
  const T& operator*() const& noexcept { return value(); }
  T&& operator*() && noexcept { return std::move(*this).value(); }
  T* operator->() noexcept { return &value(); }
  const T* operator->() const noexcept { return &value(); }

  Error& error() & noexcept { return *std::get_if<1>(&storage_); }
  const Error& error() const& noexcept { return *std::get_if<1>(&storage_); }
  Error&& error() && noexcept { return std::move(*std::get_if<1>(&storage_)); }

 private:
  std::variant<T, Error> storage_;
};

// Success without a value, or an Error. `return {};` is success.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() noexcept = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  bool has_value() const noexcept { return ok(); }
  explicit operator bool() const noexcept { return ok(); }

  Error& error() & noexcept { return *error_; }
  const Error& error() const& noexcept { return *error_; }
  Error&& error() && noexcept { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

}  // namespace kelvane::core

#define KEL_CONCAT_INNER_(a, b) a##b
#define KEL_CONCAT_(a, b) KEL_CONCAT_INNER_(a, b)

// Evaluates a Result expression and returns its Error from the enclosing function on failure.
#define KEL_TRY(expr)                                                              \
  do {                                                                             \
    auto&& kel_try_result_ = (expr);                                               \
    if (!kel_try_result_.ok()) [[unlikely]]                                        \
      return ::kelvane::core::internal::take_error(                                \
          std::forward<decltype(kel_try_result_)>(kel_try_result_));               \
  } while (false)

// Evaluates a Result expression; on failure returns its Error, otherwise moves the value into
// `lhs` (which may be a declaration such as `auto buffer`).
#define KEL_ASSIGN_OR_RETURN(lhs, expr) \
  KEL_ASSIGN_OR_RETURN_IMPL_(KEL_CONCAT_(kel_result_, __COUNTER__), lhs, expr)
#define KEL_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) [[unlikely]]                      \
    return std::move(tmp).error();                 \
  lhs = std::move(tmp).value()
