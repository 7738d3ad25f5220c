// Copy-on-write holders for the network's element lists: copies of a network share unchanged lists.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace kelvane::tx {

// A value held behind a shared reference count. Copies share the value; the first write through a
// copy that is not the only owner makes that copy's own private value first. Reads never copy.
// Not safe for concurrent writers: the library runs on one thread.
template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(T value) : held_(std::make_shared<T>(std::move(value))) {}

  // The value (an empty value when none was ever set).
  [[nodiscard]] const T& get() const {
    return held_ ? *held_ : empty_value();
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  // The value for writing: copied first when another holder shares it.
  [[nodiscard]] T& edit() {
    if (!held_) {
      held_ = std::make_shared<T>();
    } else if (held_.use_count() > 1) {
      held_ = std::make_shared<T>(*held_);
    }
    return *held_;
  }

  void set(T value) { held_ = std::make_shared<T>(std::move(value)); }

  // True when both holders share one stored value (also when both hold none).
  [[nodiscard]] bool shares_with(const SharedValue& other) const { return held_ == other.held_; }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.held_ == b.held_ || a.get() == b.get();
  }

 private:
  static const T& empty_value() {
    static const T empty{};
    return empty;
  }

  std::shared_ptr<T> held_;
};

// A list of records held copy-on-write: vector-like reads, `edit()` for changes.
template <class T>
class SharedList : public SharedValue<std::vector<T>> {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  SharedList() = default;
  explicit SharedList(std::vector<T> items) : SharedValue<std::vector<T>>(std::move(items)) {}
  SharedList(std::initializer_list<T> items) : SharedValue<std::vector<T>>(std::vector<T>(items)) {}

  [[nodiscard]] std::size_t size() const { return this->get().size(); }
  [[nodiscard]] bool empty() const { return this->get().empty(); }
  [[nodiscard]] const T& operator[](std::size_t index) const { return this->get()[index]; }
  [[nodiscard]] const_iterator begin() const { return this->get().begin(); }
  [[nodiscard]] const_iterator end() const { return this->get().end(); }

  void push_back(T item) { this->edit().push_back(std::move(item)); }
};

}  // namespace kelvane::tx
