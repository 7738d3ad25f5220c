// The text of a local id: as large as a std::string, but holding up to 30 bytes in its own place
// (a std::string holds 15), so that the ids of most network files need no heap block. A longer text
// is held in one heap block of its exact size after a count of its holders: the text never changes
// once made, so a copy shares the block (a network's records repeat the long identifiers of the
// equipment and levels they refer to many times over) and the last holder frees it.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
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
  IdText(const IdText& other) noexcept {
    if (other.on_heap()) [[unlikely]] holders(other.heap_data()).fetch_add(1, std::memory_order_relaxed);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  }
  IdText(IdText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[k_tag_at] = 0;
  }
  // Assignments keep this text as it was when the copy fails; the source may be a view into this text.
  IdText& operator=(const IdText& other) noexcept {
    IdText copy(other);
    swap(copy);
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

  // In line everywhere: the identity indexes and checks ask for it several times a record.
  [[gnu::always_inline]] std::string_view view() const noexcept {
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
  // A heap block: the count of the texts holding it, then the text's bytes.
  using Holders = std::atomic<std::uint32_t>;
  static constexpr std::size_t k_block_header = sizeof(std::uint64_t);
  static_assert(sizeof(Holders) <= k_block_header);
  static Holders& holders(const char* data) noexcept {
    return *std::launder(reinterpret_cast<Holders*>(const_cast<char*>(data) - k_block_header));
  }
  static char* copy_to_block(std::string_view text) {
    char* block = static_cast<char*>(::operator new(k_block_header + text.size()));
    ::new (block) Holders(1);
    char* data = block + k_block_header;
    std::memcpy(data, text.data(), text.size());
    return data;
  }
  void release() noexcept {
    if (!on_heap()) return;
    const char* data = heap_data();
    Holders& count = holders(data);
    if (count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    count.~Holders();
    ::operator delete(const_cast<char*>(data) - k_block_header, k_block_header + heap_size());
  }

  alignas(std::size_t) char bytes_[32];
};

static_assert(sizeof(IdText) == 32);

}  // namespace kelvane::core
