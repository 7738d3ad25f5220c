// A value or an error of one layer's error type, and the macros that propagate failures.
//
// `BasicResult<T, E>` holds a `T` or an `E`; each layer names its own alias (`core::Result<T>` over
// `core::Error`, `core::json::Result<T>` over `core::json::Error`). The macros work with every
// alias: they return the failed result's error from the enclosing function.
//
//   Result<Buffer> read(...);
//   Result<void> f() {
//     KEL_ASSIGN_OR_RETURN(auto buffer, read(...));
//     KEL_TRY(check(buffer));
//     return {};
//   }
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvane::core {

class Error;

// A value or an E. Implicitly made from either.
template <class T, class E>
class [[nodiscard]] BasicResult {
  static_assert(!std::is_reference_v<T>, "Result holds values");
  static_assert(!std::is_same_v<std::remove_cv_t<T>, E>, "Result<Error> is meaningless");

 public:
  using value_type = T;
  using error_type = E;

  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, BasicResult> &&
             !std::is_same_v<std::remove_cvref_t<U>, E>)
  BasicResult(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  BasicResult(E error) : storage_(std::in_place_index<1>, std::move(error)) {}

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

  E& error() & noexcept { return *std::get_if<1>(&storage_); }
  const E& error() const& noexcept { return *std::get_if<1>(&storage_); }
  E&& error() && noexcept { return std::move(*std::get_if<1>(&storage_)); }

 private:
  std::variant<T, E> storage_;
};

// Success without a value, or an E. `return {};` is success.
template <class E>
class [[nodiscard]] BasicResult<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  BasicResult() noexcept = default;
  BasicResult(E error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  bool has_value() const noexcept { return ok(); }
  explicit operator bool() const noexcept { return ok(); }

  E& error() & noexcept { return *error_; }
  const E& error() const& noexcept { return *error_; }
  E&& error() && noexcept { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

// A value or the library's coded `Error` (core/error.h).
template <class T>
using Result = BasicResult<T, Error>;

namespace internal {
// The error of a failed result, moved out of an rvalue and copied from an lvalue.
template <class R>
auto take_error(R&& result) {
  return std::forward<R>(result).error();
}
}  // namespace internal

}  // namespace kelvane::core

#define KEL_CONCAT_INNER_(a, b) a##b
#define KEL_CONCAT_(a, b) KEL_CONCAT_INNER_(a, b)

// Evaluates a result expression and returns its error from the enclosing function on failure.
#define KEL_TRY(expr)                                                              \
  do {                                                                             \
    auto&& kel_try_result_ = (expr);                                               \
    if (!kel_try_result_.ok()) [[unlikely]]                                        \
      return ::kelvane::core::internal::take_error(                                \
          std::forward<decltype(kel_try_result_)>(kel_try_result_));               \
  } while (false)

// Evaluates a result expression; on failure returns its error, otherwise moves the value into
// `lhs` (which may be a declaration such as `auto buffer`).
#define KEL_ASSIGN_OR_RETURN(lhs, expr) \
  KEL_ASSIGN_OR_RETURN_IMPL_(KEL_CONCAT_(kel_result_, __COUNTER__), lhs, expr)
#define KEL_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) [[unlikely]]                      \
    return std::move(tmp).error();                 \
  lhs = std::move(tmp).value()
