// A text that copies share: a line's line code name.
//
// A feeder's lines mostly name one of a few line codes, so the text is held once and a copy costs
// a count; one pointer wide, where a text held in place takes four. It reads like a
// `const std::string` (and converts to one, and to a view); assigning a text replaces the one held.
// Unset, it reads as the empty text. Holders compare by the texts they hold, whether shared or not.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/records/shared_block.h"

namespace kelvane::dist {

class SharedText {
  // Other text types compare and concatenate through their views.
  template <class T>
  static constexpr bool k_other_text =
      !std::is_same_v<std::remove_cvref_t<T>, SharedText> && std::is_convertible_v<const T&, std::string_view>;

 public:
  SharedText() noexcept = default;
  SharedText(std::string text) { assign(std::move(text)); }
  SharedText(std::string_view text) { assign(std::string(text)); }
  SharedText(const char* text) { assign(std::string(text)); }
  SharedText& operator=(std::string text) {
    assign(std::move(text));
    return *this;
  }
  SharedText& operator=(std::string_view text) {
    assign(std::string(text));
    return *this;
  }
  SharedText& operator=(const char* text) {
    assign(std::string(text));
    return *this;
  }

  const std::string& str() const noexcept {
    const std::string* const held = held_.get();
    return held != nullptr ? *held : empty_text();
  }
  operator const std::string&() const noexcept { return str(); }
  operator std::string_view() const noexcept { return str(); }

  bool empty() const noexcept { return str().empty(); }
  std::size_t size() const noexcept { return str().size(); }
  std::size_t length() const noexcept { return str().size(); }
  const char* data() const noexcept { return str().data(); }
  const char* c_str() const noexcept { return str().c_str(); }
  std::string::const_iterator begin() const noexcept { return str().begin(); }
  std::string::const_iterator end() const noexcept { return str().end(); }
  char operator[](std::size_t i) const noexcept { return str()[i]; }

  void clear() noexcept { held_.reset(); }
  // Whether both hold one text, not only equal ones.
  bool shares_with(const SharedText& other) const noexcept { return held_.shares_with(other.held_); }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.held_.shares_with(b.held_) || a.str() == b.str();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return std::string_view{a.str()} <=> std::string_view{b.str()};
  }
  template <class T>
    requires k_other_text<T>
  friend bool operator==(const SharedText& a, const T& b) noexcept {
    return std::string_view{a.str()} == std::string_view{b};
  }
  template <class T>
    requires k_other_text<T>
  friend std::strong_ordering operator<=>(const SharedText& a, const T& b) noexcept {
    return std::string_view{a.str()} <=> std::string_view{b};
  }

  friend std::string operator+(const SharedText& a, const SharedText& b) { return a.str() + b.str(); }
  template <class T>
    requires k_other_text<T>
  friend std::string operator+(const SharedText& a, const T& b) {
    std::string out = a.str();
    out += std::string_view{b};
    return out;
  }
  template <class T>
    requires k_other_text<T>
  friend std::string operator+(const T& a, const SharedText& b) {
    std::string out{std::string_view{a}};
    out += b.str();
    return out;
  }
  friend std::string operator+(std::string&& a, const SharedText& b) {
    a += b.str();
    return std::move(a);
  }

 private:
  void assign(std::string text) {
    if (text.empty()) {
      held_.reset();
    } else {
      held_.set(std::move(text));
    }
  }
  static const std::string& empty_text() noexcept {
    // Never destroyed: a read may still be running while the process exits.
    static const std::string& k_empty = *new std::string;
    return k_empty;
  }

  core::SharedBlock<std::string> held_;
};

}  // namespace kelvane::dist
