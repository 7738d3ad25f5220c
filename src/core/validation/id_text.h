// The text of a local id: as large as a std::string, but holding up to 30 bytes in its own place
// (a std::string holds 15), so that the ids of most network files need no heap block. A longer text
// is held in one heap block of its exact size.
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace kelvane::core {

class IdText {
 public:
  // The most bytes held in place.
  static constexpr std::size_t k_in_place_bytes = 30;

  IdText() noexcept { bytes_[k_tag_at] = 0; }
  explicit IdText(std::string_view text) {
    if (text.size() <= k_in_place_bytes) [[likely]] {
      std::memcpy(bytes_, text.data(), text.size());
      bytes_[k_tag_at] = static_cast<char>(text.size());
    } else {
      set_heap(copy_to_block(text), text.size());
    }
  }
  IdText(const IdText& other) {
    if (!other.on_heap()) [[likely]] {
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    } else {
      const std::string_view text = other.view();
      set_heap(copy_to_block(text), text.size());
    }
  }
  IdText(IdText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[k_tag_at] = 0;
  }
  // Assignments keep this text as it was when the copy fails; the source may be a view into this text.
  IdText& operator=(const IdText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  IdText& operator=(IdText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.bytes_[k_tag_at] = 0;
    }
    return *this;
  }
  IdText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  ~IdText() { release(); }

  void assign(std::string_view text) {
    IdText copy(text);
    swap(copy);
  }
  void swap(IdText& other) noexcept {
    char held[sizeof bytes_];
    std::memcpy(held, bytes_, sizeof bytes_);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memcpy(other.bytes_, held, sizeof bytes_);
  }
  friend void swap(IdText& left, IdText& right) noexcept { left.swap(right); }

  std::string_view view() const noexcept {
    if (!on_heap()) [[likely]] return {bytes_, static_cast<std::size_t>(bytes_[k_tag_at])};
    return {heap_data(), heap_size()};
  }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return bytes_[k_tag_at] == 0; }

  friend bool operator==(const IdText& left, const IdText& right) noexcept { return left.view() == right.view(); }
  friend std::strong_ordering operator<=>(const IdText& left, const IdText& right) noexcept {
    return left.view() <=> right.view();
  }

 private:
  // Holds its text in an IdText whose tag may also tell that there is none.
  friend class OptionalText;

  // The last byte tells the size of a text held in place, or `k_heap` for one in a heap block, whose
  // address and size are the first two words. `k_absent` marks no text at all: only an OptionalText
  // sets it, and reads it before it asks for a view.
  static constexpr std::size_t k_tag_at = 31;
  static constexpr char k_heap = static_cast<char>(0xFF);
  static constexpr char k_absent = static_cast<char>(0xFE);

  bool on_heap() const noexcept { return bytes_[k_tag_at] == k_heap; }
  const char* heap_data() const noexcept {
    const char* data;
    std::memcpy(&data, bytes_, sizeof data);
    return data;
  }
  std::size_t heap_size() const noexcept {
    std::size_t size;
    std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
    return size;
  }
  void set_heap(char* data, std::size_t size) noexcept {
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + sizeof(char*), &size, sizeof size);
    bytes_[k_tag_at] = k_heap;
  }
  static char* copy_to_block(std::string_view text) {
    char* data = static_cast<char*>(::operator new(text.size()));
    std::memcpy(data, text.data(), text.size());
    return data;
  }
  void release() noexcept {
    if (on_heap()) ::operator delete(const_cast<char*>(heap_data()), heap_size());
  }

  alignas(std::size_t) char bytes_[32];
};

static_assert(sizeof(IdText) == 32);

}  // namespace kelvane::core
