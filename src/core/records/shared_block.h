// A value held once and shared by the records that carry it: a copy costs a count, a change
// through `edit` first gives the changing holder a value of its own.
//
// One pointer wide and null until a value is set, so records that mostly carry nothing pay eight
// bytes for it. The count is atomic: records are copied and dropped on several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace kelvane::core {

template <class T>
class SharedBlock {
 public:
  SharedBlock() noexcept = default;
  explicit SharedBlock(T value) : held_(new Held{std::move(value)}) {}
  SharedBlock(const SharedBlock& other) noexcept : held_(other.held_) {
    if (held_ != nullptr) held_->copies.fetch_add(1, std::memory_order_relaxed);
  }
  SharedBlock(SharedBlock&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  SharedBlock& operator=(const SharedBlock& other) noexcept {
    SharedBlock copy(other);
    std::swap(held_, copy.held_);
    return *this;
  }
  SharedBlock& operator=(SharedBlock&& other) noexcept {
    SharedBlock moved(std::move(other));
    std::swap(held_, moved.held_);
    return *this;
  }
  ~SharedBlock() { release(); }

  // The value, or null when none was set.
  const T* get() const noexcept { return held_ != nullptr ? &held_->value : nullptr; }

  // The value of this holder alone, to change in place (a default value when none was set).
  T& edit() {
    if (held_ == nullptr) {
      held_ = new Held{};
    } else if (held_->copies.load(std::memory_order_acquire) != 0) {
      Held* const own = new Held{held_->value};
      release();
      held_ = own;
    }
    return held_->value;
  }
  void set(T value) {
    Held* const own = new Held{std::move(value)};
    release();
    held_ = own;
  }
  void reset() noexcept {
    release();
    held_ = nullptr;
  }

  // Whether no other holder shares the value (also when none is held).
  bool sole() const noexcept {
    return held_ == nullptr || held_->copies.load(std::memory_order_acquire) == 0;
  }
  // Whether both hold one value, not only equal ones (also when both hold none).
  bool shares_with(const SharedBlock& other) const noexcept { return held_ == other.held_; }

 private:
  struct Held {
    T value;
    // The count of holders beyond the first.
    std::atomic<std::size_t> copies{0};
  };
  void release() noexcept {
    if (held_ != nullptr && held_->copies.fetch_sub(1, std::memory_order_acq_rel) == 0) delete held_;
  }

  Held* held_ = nullptr;
};

}  // namespace kelvane::core
