// A container member held apart from its record: a pointer's size while it is empty.
//
// Some records carry lists or maps that most of their elements leave empty (a component's aliases,
// external identifiers and properties). Held inline, every element pays the container's own size;
// held here, an empty one costs eight bytes and a filled one a heap block of its own. It reads like
// the container it holds (an empty one while nothing is held), converts to a `const` reference of
// it, and takes the container's usual writes; `mutable_value()` gives the container itself to
// code that needs one, making it when first asked.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

namespace kelvane::tx {

template <class C>
class BoxedContainer {
  // Maps are indexed by key, lists by position.
  static constexpr bool k_keyed = requires { typename C::key_type; };

 public:
  using container_type = C;
  using value_type = typename C::value_type;
  using size_type = typename C::size_type;
  using iterator = typename C::iterator;
  using const_iterator = typename C::const_iterator;
  using reference = typename C::reference;
  using const_reference = typename C::const_reference;

  BoxedContainer() noexcept = default;
  BoxedContainer(const C& value) : held_(value.empty() ? nullptr : std::make_unique<C>(value)) {}
  BoxedContainer(C&& value) : held_(value.empty() ? nullptr : std::make_unique<C>(std::move(value))) {}
  BoxedContainer(std::initializer_list<value_type> values)
      : held_(values.size() == 0 ? nullptr : std::make_unique<C>(values)) {}
  BoxedContainer(const BoxedContainer& other) : BoxedContainer(other.value()) {}
  BoxedContainer(BoxedContainer&&) noexcept = default;

  BoxedContainer& operator=(const BoxedContainer& other) {
    if (this != &other) assign(other.value());
    return *this;
  }
  BoxedContainer& operator=(BoxedContainer&&) noexcept = default;
  BoxedContainer& operator=(const C& value) {
    assign(value);
    return *this;
  }
  BoxedContainer& operator=(C&& value) {
    if (value.empty()) {
      held_.reset();
    } else if (held_) {
      *held_ = std::move(value);
    } else {
      held_ = std::make_unique<C>(std::move(value));
    }
    return *this;
  }
  BoxedContainer& operator=(std::initializer_list<value_type> values) { return *this = C(values); }

  // The held container, or an empty one.
  const C& value() const noexcept { return held_ ? *held_ : shared_empty(); }
  operator const C&() const noexcept { return value(); }
  // The container itself, made (empty) when nothing is held yet.
  C& mutable_value() {
    if (!held_) held_ = std::make_unique<C>();
    return *held_;
  }

  bool empty() const noexcept { return !held_ || held_->empty(); }
  size_type size() const noexcept { return held_ ? held_->size() : 0; }
  void clear() noexcept { held_.reset(); }

  const_iterator begin() const noexcept { return value().begin(); }
  const_iterator end() const noexcept { return value().end(); }
  const_iterator cbegin() const noexcept { return value().begin(); }
  const_iterator cend() const noexcept { return value().end(); }
  // Every iterator of an empty box is one of the shared empty container, so that the ones of its
  // const and non-const reads compare equal.
  iterator begin() noexcept { return held_ ? held_->begin() : shared_empty().begin(); }
  iterator end() noexcept { return held_ ? held_->end() : shared_empty().end(); }

  // --- lists ---
  const_reference operator[](size_type at) const noexcept
    requires(!k_keyed)
  {
    return (*held_)[at];
  }
  reference operator[](size_type at) noexcept
    requires(!k_keyed)
  {
    return (*held_)[at];
  }
  const_reference front() const noexcept { return held_->front(); }
  const_reference back() const noexcept { return held_->back(); }
  reference front() noexcept { return held_->front(); }
  reference back() noexcept { return held_->back(); }
  void push_back(const value_type& value) { mutable_value().push_back(value); }
  void push_back(value_type&& value) { mutable_value().push_back(std::move(value)); }
  template <class... Args>
  reference emplace_back(Args&&... args) {
    return mutable_value().emplace_back(std::forward<Args>(args)...);
  }
  void reserve(size_type count) {
    if (count > 0) mutable_value().reserve(count);
  }

  // --- maps ---
  template <class Key = C>
    requires k_keyed
  typename Key::mapped_type& operator[](const typename Key::key_type& key) {
    return mutable_value()[key];
  }
  template <class Key = C>
    requires k_keyed
  typename Key::mapped_type& operator[](typename Key::key_type&& key) {
    return mutable_value()[std::move(key)];
  }
  template <class Key>
  const_iterator find(const Key& key) const {
    return held_ ? const_iterator(held_->find(key)) : shared_empty().end();
  }
  template <class Key>
  iterator find(const Key& key) {
    return held_ ? held_->find(key) : shared_empty().end();
  }
  template <class Key>
  bool contains(const Key& key) const {
    return held_ && held_->find(key) != held_->end();
  }
  template <class Key>
  size_type count(const Key& key) const {
    return held_ ? held_->count(key) : 0;
  }
  template <class... Args>
  decltype(auto) emplace(Args&&... args) {
    return mutable_value().emplace(std::forward<Args>(args)...);
  }
  template <class... Args>
  decltype(auto) try_emplace(Args&&... args) {
    return mutable_value().try_emplace(std::forward<Args>(args)...);
  }
  template <class... Args>
  decltype(auto) insert_or_assign(Args&&... args) {
    return mutable_value().insert_or_assign(std::forward<Args>(args)...);
  }
  template <class... Args>
  decltype(auto) insert(Args&&... args) {
    return mutable_value().insert(std::forward<Args>(args)...);
  }

  friend bool operator==(const BoxedContainer& a, const BoxedContainer& b) { return a.value() == b.value(); }
  friend bool operator==(const BoxedContainer& a, const C& b) { return a.value() == b; }

 private:
  // Never changed: nothing is ever added through an iterator of an empty container.
  static C& shared_empty() noexcept {
    // Never destroyed: a read may still be running while the process exits.
    static C& empty = *new C;
    return empty;
  }
  void assign(const C& value) {
    if (value.empty()) {
      held_.reset();
    } else if (held_) {
      *held_ = value;
    } else {
      held_ = std::make_unique<C>(value);
    }
  }

  std::unique_ptr<C> held_;
};

}  // namespace kelvane::tx
