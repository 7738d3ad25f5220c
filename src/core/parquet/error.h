// The outcome of the Parquet layer: a value, or the reason a file could not be decoded or written.
// Reasons are plain texts that name the offending structure or feature; callers put the file's
// name in front.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvane::core::parquet {

struct ParquetFailure {
  std::string reason;
};

template <class T>
class [[nodiscard]] ParquetResult {
 public:
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, ParquetResult> &&
             !std::is_same_v<std::remove_cvref_t<U>, ParquetFailure>)
  ParquetResult(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  ParquetResult(ParquetFailure failure) : storage_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const noexcept { return storage_.index() == 0; }
  T& value() & noexcept { return *std::get_if<0>(&storage_); }
  const T& value() const& noexcept { return *std::get_if<0>(&storage_); }
  T&& value() && noexcept { return std::move(*std::get_if<0>(&storage_)); }
  const std::string& reason() const& noexcept { return std::get_if<1>(&storage_)->reason; }
  std::string&& reason() && noexcept { return std::move(std::get_if<1>(&storage_)->reason); }

 private:
  std::variant<T, ParquetFailure> storage_;
};

}  // namespace kelvane::core::parquet
