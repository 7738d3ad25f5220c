// A list of terminal labels that copies share: a bus's terminals, an element's terminal map.
//
// A feeder's elements mostly carry one of a few maps ("1", "2", "3" on every three-phase line), so
// the list is held once and a copy costs a count; a change to one holder first gives it a list of
// its own. It reads like a `const std::vector<std::string>` (and converts to one); changes go
// through `push_back`, `assign`, `set`, `erase_at` or `edit`.
#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/shared_block.h"

namespace kelvane::dist {

class TerminalList {
 public:
  using value_type = std::string;
  using size_type = std::size_t;
  using const_iterator = const std::string*;
  using iterator = const_iterator;
  using const_reference = const std::string&;
  using reference = const_reference;

  TerminalList() noexcept = default;
  TerminalList(std::vector<std::string> labels) { assign(std::move(labels)); }
  TerminalList(std::initializer_list<std::string> labels) { assign(std::vector<std::string>(labels)); }
  TerminalList& operator=(std::vector<std::string> labels) {
    assign(std::move(labels));
    return *this;
  }
  TerminalList& operator=(std::initializer_list<std::string> labels) {
    assign(std::vector<std::string>(labels));
    return *this;
  }
  const std::vector<std::string>& items() const noexcept {
    const std::vector<std::string>* const held = held_.get();
    return held != nullptr ? *held : empty_items();
  }
  operator const std::vector<std::string>&() const noexcept { return items(); }

  bool empty() const noexcept { return size() == 0; }
  std::size_t size() const noexcept { return items().size(); }
  const std::string* data() const noexcept { return items().data(); }
  const std::string* begin() const noexcept { return data(); }
  const std::string* end() const noexcept { return data() + size(); }
  const std::string& operator[](std::size_t i) const noexcept { return (*held_.get())[i]; }
  const std::string& at(std::size_t i) const { return items().at(i); }
  const std::string& front() const noexcept { return held_.get()->front(); }
  const std::string& back() const noexcept { return held_.get()->back(); }

  // The list of this holder only, to change in place.
  std::vector<std::string>& edit() { return held_.edit(); }
  void assign(std::vector<std::string> labels) {
    if (labels.empty()) {
      clear();
    } else {
      held_.set(std::move(labels));
    }
  }
  void set(std::size_t i, std::string label) { edit()[i] = std::move(label); }
  void push_back(std::string label) { edit().push_back(std::move(label)); }
  template <class... Args>
  std::string& emplace_back(Args&&... args) {
    return edit().emplace_back(std::forward<Args>(args)...);
  }
  void erase_at(std::size_t i) {
    std::vector<std::string>& labels = edit();
    labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(i));
  }
  void reserve(std::size_t count) { edit().reserve(count); }
  // Gives back unused room of a list this holder alone holds.
  void shrink_to_fit() {
    if (held_.get() != nullptr && held_.sole()) held_.edit().shrink_to_fit();
  }
  void clear() noexcept { held_.reset(); }
  // Whether both hold one list, not only equal ones.
  bool shares_with(const TerminalList& other) const noexcept { return held_.shares_with(other.held_); }

  friend bool operator==(const TerminalList& a, const TerminalList& b) noexcept {
    return a.held_.shares_with(b.held_) || a.items() == b.items();
  }
  friend bool operator==(const TerminalList& a, const std::vector<std::string>& b) noexcept { return a.items() == b; }
  friend auto operator<=>(const TerminalList& a, const TerminalList& b) noexcept { return a.items() <=> b.items(); }

 private:
  static const std::vector<std::string>& empty_items() noexcept {
    // Never destroyed: a read may still be running while the process exits.
    static const std::vector<std::string>& k_empty = *new std::vector<std::string>;
    return k_empty;
  }

  core::SharedBlock<std::vector<std::string>> held_;
};

}  // namespace kelvane::dist
