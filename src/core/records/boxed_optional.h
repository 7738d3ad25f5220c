// An optional member held apart from its record: a pointer's size when absent.
//
// Records keep some sub-records that most elements lack (a branch's tap control, a load's voltage
// model). Held inline they would make every element of a large case as large as the rare one that
// has them; held here, an absent value costs eight bytes and a present one a heap block of its own.
// It reads and writes like `std::optional<T>`, and converts to and from it.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvane::core {

template <class T>
class BoxedOptional {
  template <class U>
  static constexpr bool k_from_value =
      std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> &&
      !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
      !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> && !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>;

 public:
  using value_type = T;

  BoxedOptional() noexcept = default;
  BoxedOptional(std::nullopt_t) noexcept {}
  BoxedOptional(const BoxedOptional& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  BoxedOptional(BoxedOptional&&) noexcept = default;
  BoxedOptional(const std::optional<T>& other) : value_(other ? std::make_unique<T>(*other) : nullptr) {}
  BoxedOptional(std::optional<T>&& other) : value_(other ? std::make_unique<T>(std::move(*other)) : nullptr) {}
  template <class U = T>
    requires k_from_value<U>
  BoxedOptional(U&& value) : value_(std::make_unique<T>(std::forward<U>(value))) {}

  BoxedOptional& operator=(std::nullopt_t) noexcept {
    value_.reset();
    return *this;
  }
  BoxedOptional& operator=(const BoxedOptional& other) {
    if (this != &other) assign(other.value_.get());
    return *this;
  }
  BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(const std::optional<T>& other) {
    assign(other ? &*other : nullptr);
    return *this;
  }
  BoxedOptional& operator=(std::optional<T>&& other) {
    if (!other) {
      value_.reset();
    } else if (value_) {
      *value_ = std::move(*other);
    } else {
      value_ = std::make_unique<T>(std::move(*other));
    }
    return *this;
  }
  template <class U = T>
    requires k_from_value<U> && std::is_assignable_v<T&, U&&>
  BoxedOptional& operator=(U&& value) {
    if (value_) {
      *value_ = std::forward<U>(value);
    } else {
      value_ = std::make_unique<T>(std::forward<U>(value));
    }
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }
  void reset() noexcept { value_.reset(); }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return value_ != nullptr; }

  T& operator*() & noexcept { return *value_; }
  const T& operator*() const& noexcept { return *value_; }
  T&& operator*() && noexcept { return std::move(*value_); }
  T* operator->() noexcept { return value_.get(); }
  const T* operator->() const noexcept { return value_.get(); }

  T& value() & {
    if (!value_) throw std::bad_optional_access{};
    return *value_;
  }
  const T& value() const& {
    if (!value_) throw std::bad_optional_access{};
    return *value_;
  }
  template <class U>
  T value_or(U&& fallback) const& {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }

  // The value as a standard optional (a copy).
  operator std::optional<T>() const { return value_ ? std::optional<T>{*value_} : std::nullopt; }

  friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }
  friend bool operator==(const BoxedOptional& a, std::nullopt_t) noexcept { return !a.value_; }
  friend bool operator==(const BoxedOptional& a, const std::optional<T>& b) {
    if (!a.value_ || !b) return !a.value_ && !b;
    return *a.value_ == *b;
  }
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>) &&
            requires(const T& t, const U& u) { t == u; }
  friend bool operator==(const BoxedOptional& a, const U& b) {
    return a.value_ && *a.value_ == b;
  }

 private:
  void assign(const T* other) {
    if (!other) {
      value_.reset();
    } else if (value_) {
      *value_ = *other;
    } else {
      value_ = std::make_unique<T>(*other);
    }
  }

  std::unique_ptr<T> value_;
};

}  // namespace kelvane::core
