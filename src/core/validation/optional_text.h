// A text that may be absent, as a std::optional<std::string> behaves, but in 32 bytes and holding up
// to 30 bytes in its own place (a std::string holds 15): the names of most network files need no heap
// block. A longer text is held in one heap block of its exact size. An empty text is present.
// The text is read as a std::string_view into this object.
#pragma once

#include "core/validation/id_text.h"

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::core {

class OptionalText {
 public:
  OptionalText() noexcept { text_.bytes_[IdText::k_tag_at] = IdText::k_absent; }
  OptionalText(std::nullopt_t) noexcept : OptionalText() {}
  OptionalText(std::string_view text) : text_(text) {}
  OptionalText(const std::string& text) : text_(std::string_view(text)) {}
  OptionalText(const char* text) : text_(std::string_view(text)) {}
  OptionalText(const std::optional<std::string>& text) : OptionalText() {
    if (text) text_ = IdText(std::string_view(*text));
  }
  OptionalText(const OptionalText& other) = default;
  // As with std::optional<std::string>, a moved-from text is absent if it was, else present and empty.
  // An absent text is the common case of many sources: it moves without touching the bytes.
  OptionalText(OptionalText&& other) noexcept : OptionalText() {
    if (other.has_value()) text_ = std::move(other.text_);
  }
  // Assignments keep this text as it was when the copy fails; the source may be a view into this text.
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) {
      OptionalText copy(other);
      swap(copy);
    }
    return *this;
  }
  // Safe on itself: a present text's own assignment leaves it alone, an absent one stays absent.
  OptionalText& operator=(OptionalText&& other) noexcept {
    if (other.has_value()) {
      text_ = std::move(other.text_);
    } else {
      reset();
    }
    return *this;
  }
  OptionalText& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  OptionalText& operator=(std::string_view text) {
    emplace(text);
    return *this;
  }
  OptionalText& operator=(const std::string& text) { return *this = std::string_view(text); }
  OptionalText& operator=(const char* text) { return *this = std::string_view(text); }
  ~OptionalText() = default;

  bool has_value() const noexcept { return text_.bytes_[IdText::k_tag_at] != IdText::k_absent; }
  explicit operator bool() const noexcept { return has_value(); }

  // The text of a present value.
  std::string_view operator*() const noexcept { return text_.view(); }
  std::string_view value() const {
    if (!has_value()) throw std::bad_optional_access();
    return text_.view();
  }
  std::string_view value_or(std::string_view otherwise) const noexcept {
    return has_value() ? text_.view() : otherwise;
  }

  // An owning copy, for a holder of a std::optional<std::string>.
  std::optional<std::string> owned() const {
    if (!has_value()) return std::nullopt;
    return std::string(text_.view());
  }

  void reset() noexcept {
    text_.release();
    text_.bytes_[IdText::k_tag_at] = IdText::k_absent;
  }
  template <class... Args>
    requires std::constructible_from<std::string_view, Args...>
  std::string_view emplace(Args&&... args) {
    // Held first: the text may be a view into this one.
    IdText made{std::string_view(std::forward<Args>(args)...)};
    text_.swap(made);
    return text_.view();
  }

  void swap(OptionalText& other) noexcept { text_.swap(other.text_); }
  friend void swap(OptionalText& left, OptionalText& right) noexcept { left.swap(right); }

  // As std::optional compares: two absent texts are equal, an absent one equals no present one.
  friend bool operator==(const OptionalText& left, const OptionalText& right) noexcept {
    if (left.has_value() != right.has_value()) return false;
    return !left.has_value() || *left == *right;
  }
  friend bool operator==(const OptionalText& text, std::nullopt_t) noexcept { return !text.has_value(); }
  // Spelled out, so that std::optional's own comparison with any value (which takes an absent side as
  // unequal to everything) is not chosen.
  friend bool operator==(const OptionalText& text, const std::optional<std::string>& other) noexcept {
    if (text.has_value() != other.has_value()) return false;
    return !text.has_value() || *text == *other;
  }
  // A text (a view, a std::string, a literal) equals a present value of the same bytes.
  template <class Text>
    requires(std::convertible_to<const Text&, std::string_view> && !std::same_as<Text, OptionalText>)
  friend bool operator==(const OptionalText& text, const Text& other) noexcept {
    return text.has_value() && *text == std::string_view(other);
  }

 private:
  IdText text_;
};

static_assert(sizeof(OptionalText) == 32);

}  // namespace kelvane::core
