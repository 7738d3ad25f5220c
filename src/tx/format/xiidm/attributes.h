// Attribute maps of IIDM elements and their typed readers, shared by the XML and JSON forms.
//
// Every refusal is the `FormatRead` error "XIIDM XML" with the reader's message; in each message
// the first `{}` is the attribute name and the second the text found.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/validation/short_text.h"
#include "tx/collect/case_error.h"

// Returns the CaseError of a failed CaseResult expression from the enclosing function.
#define XIIDM_TRY(expr)                                     \
  do {                                                      \
    auto&& xiidm_try_result_ = (expr);                      \
    if (!xiidm_try_result_.ok()) [[unlikely]]               \
      return std::move(xiidm_try_result_).error();          \
  } while (false)

namespace kelvane::tx {

// Room for the entries and texts of many attribute maps, taken from large blocks that stay where
// they are until the pool is destroyed (moving the pool moves no block).
class AttributePool {
 public:
  AttributePool() = default;
  AttributePool(AttributePool&& other) noexcept
      : blocks_(std::move(other.blocks_)),
        at_(std::exchange(other.at_, nullptr)),
        left_(std::exchange(other.left_, 0)),
        next_block_(std::exchange(other.next_block_, k_first_block)) {}
  AttributePool& operator=(AttributePool&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    at_ = std::exchange(other.at_, nullptr);
    left_ = std::exchange(other.left_, 0);
    next_block_ = std::exchange(other.next_block_, k_first_block);
    return *this;
  }
  // `bytes` bytes aligned for any entry, valid as long as the pool.
  void* take(std::size_t bytes) {
    bytes = (bytes + k_align - 1) & ~(k_align - 1);
    if (bytes > left_) return take_new_block(bytes);
    void* const taken = at_;
    at_ += bytes;
    left_ -= bytes;
    return taken;
  }

 private:
  static constexpr std::size_t k_align = alignof(std::max_align_t);
  // Blocks grow from the first to the largest size, so that a small document takes little room.
  static constexpr std::size_t k_first_block = 4 * 1024;
  static constexpr std::size_t k_block = 64 * 1024;
  void* take_new_block(std::size_t bytes);
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_block_ = k_first_block;
};

// Attribute name (prefix included) to value text, in the order given. Names and values share one
// text buffer, or lie in the held text (the document being read) when they are given from it;
// lookups scan the few entries of an element, from the one after the last found: readers mostly
// ask for the names of an element in the order it writes them.
//
// A map copied into a pool (`pooled_copy`) keeps its entries and own texts there, without a
// buffer of its own, until it is first changed: it then takes them into buffers of its own. Any
// other copy of it is a map of its own.
class AttributeMap {
 public:
  AttributeMap() = default;
  // Builds the map from pairs; a later pair replaces an earlier one of the same name.
  explicit AttributeMap(std::vector<std::pair<std::string, std::string>> pairs);
  AttributeMap(const AttributeMap& other)
      : held_data_(other.held_data_),
        held_size_(other.held_size_),
        next_(other.next_.load(std::memory_order_relaxed)),
        text_(other.pooled_ == nullptr ? other.text_ : std::string(other.pooled_text_, other.pooled_text_size_)),
        entries_(other.entries(), other.size()),
        name_bits_(other.name_bits_) {}
  AttributeMap(AttributeMap&& other) noexcept
      : held_data_(other.held_data_),
        held_size_(other.held_size_),
        next_(other.next_.load(std::memory_order_relaxed)),
        text_(std::move(other.text_)),
        entries_(std::move(other.entries_)),
        pooled_(std::exchange(other.pooled_, nullptr)),
        pooled_text_(std::exchange(other.pooled_text_, nullptr)),
        pooled_count_(std::exchange(other.pooled_count_, 0)),
        pooled_text_size_(std::exchange(other.pooled_text_size_, 0)),
        name_bits_(other.name_bits_) {}
  AttributeMap& operator=(const AttributeMap& other) {
    if (this != &other) *this = AttributeMap(other);
    return *this;
  }
  AttributeMap& operator=(AttributeMap&& other) noexcept {
    held_data_ = other.held_data_;
    held_size_ = other.held_size_;
    next_.store(other.next_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    text_ = std::move(other.text_);
    entries_ = std::move(other.entries_);
    pooled_ = std::exchange(other.pooled_, nullptr);
    pooled_text_ = std::exchange(other.pooled_text_, nullptr);
    pooled_count_ = std::exchange(other.pooled_count_, 0);
    pooled_text_size_ = std::exchange(other.pooled_text_size_, 0);
    name_bits_ = other.name_bits_;
    return *this;
  }
  ~AttributeMap() = default;

  // A copy of `map` whose entries and own texts lie in `pool`: `pool` must outlive the copy (as the
  // held text must).
  static AttributeMap pooled_copy(const AttributeMap& map, AttributePool& pool);

  // Room for `count` entries holding `bytes` bytes of names and values.
  void reserve(std::size_t count, std::size_t bytes) {
    if (pooled_ != nullptr) take_pooled();
    entries_.reserve(count);
    if (bytes > 0) text_.reserve(bytes);
  }
  // Names and values given from inside `text` are kept as places in it, not copied: `text` must
  // outlive this map and every copy of it. Texts of 2 GiB and more are not held.
  void hold(std::string_view text) noexcept {
    if (text.size() >= k_held) return;
    held_data_ = text.data();
    held_size_ = static_cast<std::uint32_t>(text.size());
  }
  // True when `text` lies in the held text, which outlives every record made from this map.
  bool holds_in_held_text(std::string_view text) const noexcept {
    const std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(text.data()) - reinterpret_cast<std::uintptr_t>(held_data_);
    return held_size_ != 0 && offset <= held_size_ && text.size() <= held_size_ - offset;
  }
  // True when `text` lies in the held text or in the pool's texts of a pooled copy not changed
  // since: both outlive the records the copy is kept in.
  bool holds_in_lasting_text(std::string_view text) const noexcept {
    if (holds_in_held_text(text)) return true;
    const std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(text.data()) - reinterpret_cast<std::uintptr_t>(pooled_text_);
    return pooled_text_ != nullptr && offset <= pooled_text_size_ && text.size() <= pooled_text_size_ - offset;
  }
  // Removes every entry and keeps the room and the held text.
  void clear() noexcept {
    pooled_ = nullptr;
    pooled_text_ = nullptr;
    pooled_count_ = 0;
    pooled_text_size_ = 0;
    text_.clear();
    entries_.clear();
    name_bits_ = 0;
    next_.store(0, std::memory_order_relaxed);
  }
  // Adds a pair whose name the map does not hold yet (the caller knows the names are distinct,
  // as every way of filling a map keeps them).
  [[gnu::always_inline]] void append(std::string_view name, std::string_view value) {
    if (pooled_ != nullptr) [[unlikely]] take_pooled();
    entries_.push_back(Entry{store(name), static_cast<std::uint32_t>(name.size()), store(value),
                             static_cast<std::uint32_t>(value.size())});
    name_bits_ |= name_bit(name);
  }

  // As `append` when the name's bit shows that the map holds no such name yet; false, nothing added,
  // when it may hold it (the caller then looks).
  [[gnu::always_inline]] bool append_if_new(std::string_view name, std::string_view value) {
    return append_if_new(name, value, name_bit_place(name));
  }
  // As `append_if_new` for a name and a value that both lie in the held text (the caller knows they do).
  [[gnu::always_inline]] bool append_held_if_new(std::string_view name, std::string_view value) {
    return append_held_if_new(name, value, name_bit_place(name));
  }
  // The place (0 to 63) of a name's bit among the map's name bits: a caller that meets one name
  // again and again may keep it with the name and append through the forms that take it, which
  // then skip the name's own work. `bit_place` must be `name_bit_place(name)`.
  static std::uint8_t name_bit_place(std::string_view name) noexcept {
    const std::size_t mix = name.empty() ? 0
                                         : name.size() * 13 + static_cast<unsigned char>(name.back()) * 9 +
                                               static_cast<unsigned char>(name.front());
    return static_cast<std::uint8_t>(mix & 63);
  }
  [[gnu::always_inline]] bool append_if_new(std::string_view name, std::string_view value, std::uint8_t bit_place) {
    const std::uint64_t bit = std::uint64_t{1} << bit_place;
    if ((name_bits_ & bit) != 0) return false;
    entries_.push_back(Entry{store(name), static_cast<std::uint32_t>(name.size()), store(value),
                             static_cast<std::uint32_t>(value.size())});
    name_bits_ |= bit;
    return true;
  }
  [[gnu::always_inline]] bool append_held_if_new(std::string_view name, std::string_view value, std::uint8_t bit_place) {
    const std::uint64_t bit = std::uint64_t{1} << bit_place;
    if ((name_bits_ & bit) != 0) return false;
    entries_.push_back(Entry{held_place(name), static_cast<std::uint32_t>(name.size()), held_place(value),
                             static_cast<std::uint32_t>(value.size())});
    name_bits_ |= bit;
    return true;
  }

  // Adds the `count` records `records[0]` ... `records[count - 1]`, each with views `name` and
  // `value` and a name the map does not hold yet, as `append` adds them one by one. A record whose
  // two texts lie in the held text, as a document's mostly do, is placed with one range test each.
  template <class Record>
  [[gnu::always_inline]] void append_records(const Record* records, std::size_t count) {
    if (pooled_ != nullptr) [[unlikely]] take_pooled();
    // Room first, then each entry written in place through a plain pointer.
    Entry* const out = entries_.extend(count);
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(held_data_);
    // With no held text, nothing lies there.
    const std::uint64_t held = held_size_;
    std::uint64_t bits = name_bits_;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view name = records[i].name;
      const std::string_view value = records[i].value;
      const std::uint64_t name_offset = reinterpret_cast<std::uintptr_t>(name.data()) - base;
      const std::uint64_t value_offset = reinterpret_cast<std::uintptr_t>(value.data()) - base;
      // Both texts lie in the held text when both offsets and both ends are within it: the ends
      // together are within it when their bits together are (a few at the held text's end are
      // told so by the exact test of `store` instead). An offset within the held text, which is
      // below 2^31, cannot wrap when a size is added.
      const std::uint64_t name_end = name_offset + name.size();
      const std::uint64_t value_end = value_offset + value.size();
      if ((name_offset | value_offset) < held && (name_end | value_end) <= held) [[likely]] {
        out[i].name_at = k_held | static_cast<std::uint32_t>(name_offset);
        out[i].name_size = static_cast<std::uint32_t>(name.size());
        out[i].value_at = k_held | static_cast<std::uint32_t>(value_offset);
        out[i].value_size = static_cast<std::uint32_t>(value.size());
      } else {
        out[i] = stored_entry(name, value);
      }
      bits |= name_bit(name);
    }
    name_bits_ = bits;
  }

  // Most names asked of an element are absent, and their bit tells so here.
  [[gnu::always_inline]] std::optional<std::string_view> find(std::string_view name) const noexcept {
    if ((name_bits_ & name_bit(name)) == 0) return std::nullopt;
    // The entry after the last found is mostly the one asked for: it is looked at here, the scan
    // of every entry only when it is another.
    const std::uint32_t hinted = next_.load(std::memory_order_relaxed);
    if (hinted < size()) {
      const Entry& entry = entries()[hinted];
      if (entry.name_size == name.size() && core::same_short_bytes(at(entry.name_at), name.data(), name.size())) {
        next_.store(hinted + 1, std::memory_order_relaxed);
        return std::string_view(at(entry.value_at), entry.value_size);
      }
    }
    return find_entry(name);
  }
  bool contains(std::string_view name) const noexcept { return find(name).has_value(); }
  // As `contains` for a name whose bit is set, told by one plain pass over the entries, lengths
  // first (the bytes of a name of the same length compared in line), that leaves the lookup hint
  // alone (a name being added is mostly another of the same bit).
  [[gnu::always_inline]] bool has_entry(std::string_view name) const noexcept {
    const Entry* const entries = this->entries();
    const std::size_t count = size();
    for (std::size_t i = 0; i < count; ++i) {
      if (entries[i].name_size == name.size() && core::same_short_bytes(at(entries[i].name_at), name.data(), name.size())) {
        return true;
      }
    }
    return false;
  }
  // Inserts or replaces.
  void set(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  std::size_t size() const noexcept { return pooled_ != nullptr ? pooled_count_ : entries_.size(); }
  bool empty() const noexcept { return size() == 0; }
  std::string_view name(std::size_t index) const noexcept {
    const Entry& entry = entries()[index];
    return {at(entry.name_at), entry.name_size};
  }
  std::string_view value(std::size_t index) const noexcept {
    const Entry& entry = entries()[index];
    return {at(entry.value_at), entry.value_size};
  }

  // Calls `visit(name, value)` for each entry in order, the map's text bases taken once rather than
  // for each entry.
  template <class Visit>
  [[gnu::always_inline]] void for_each_entry(const Visit& visit) const {
    const Entry* const entries = this->entries();
    const std::size_t count = size();
    // Indexed by a place's top bit: the own texts, then the held text.
    static_assert(k_held == std::uint32_t{1} << 31);
    const char* const bases[2] = {pooled_ != nullptr ? pooled_text_ : text_.data(), held_data_};
    for (std::size_t i = 0; i < count; ++i) {
      const Entry entry = entries[i];
      visit(std::string_view(bases[entry.name_at >> 31] + (entry.name_at & ~k_held), entry.name_size),
            std::string_view(bases[entry.value_at >> 31] + (entry.value_at & ~k_held), entry.value_size));
    }
  }

  // Calls `slot_of(name)` for each entry in order: where it gives a slot (an optional text), the
  // entry's value is put there. The value's place is read only for the entries that have a slot.
  template <class SlotOf>
  [[gnu::always_inline]] void fill_slots(const SlotOf& slot_of) const {
    const Entry* const entries = this->entries();
    const std::size_t count = size();
    static_assert(k_held == std::uint32_t{1} << 31);
    const char* const bases[2] = {pooled_ != nullptr ? pooled_text_ : text_.data(), held_data_};
    for (std::size_t i = 0; i < count; ++i) {
      const Entry& entry = entries[i];
      std::optional<std::string_view>* const slot =
          slot_of(std::string_view(bases[entry.name_at >> 31] + (entry.name_at & ~k_held), entry.name_size));
      if (slot == nullptr) continue;
      slot->emplace(bases[entry.value_at >> 31] + (entry.value_at & ~k_held), entry.value_size);
    }
  }

  // Equal when both hold the same names with the same values, in any order.
  friend bool operator==(const AttributeMap& a, const AttributeMap& b) noexcept;

 private:
  // A place with this bit is in the held text, otherwise in the map's own buffer.
  static constexpr std::uint32_t k_held = 0x8000'0000u;
  // Trivial, so that room for entries is taken without writing it.
  struct Entry {
    std::uint32_t name_at, name_size, value_at, value_size;
  };
  // The entries of a map that holds them itself: an array grown by doubling, the room past the
  // entries left unwritten until entries are put there.
  class EntryList {
   public:
    EntryList() = default;
    EntryList(const Entry* entries, std::size_t count) { assign(entries, count); }
    EntryList(const EntryList& other) : EntryList(other.data(), other.size()) {}
    EntryList(EntryList&& other) noexcept
        : data_(std::move(other.data_)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    EntryList& operator=(const EntryList& other) {
      if (this != &other) assign(other.data(), other.size());
      return *this;
    }
    EntryList& operator=(EntryList&& other) noexcept {
      data_ = std::move(other.data_);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      return *this;
    }
    ~EntryList() = default;
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    Entry* data() noexcept { return data_.get(); }
    const Entry* data() const noexcept { return data_.get(); }
    Entry& operator[](std::size_t index) noexcept { return data_[index]; }
    void clear() noexcept { size_ = 0; }
    void reserve(std::size_t count) {
      if (count > capacity_) grow(count);
    }
    [[gnu::always_inline]] void push_back(const Entry& entry) {
      if (size_ == capacity_) [[unlikely]] grow(std::max<std::size_t>(4, 2 * std::size_t{capacity_}));
      data_[size_++] = entry;
    }
    // Room for `count` more entries, counted in the size, to be written through the pointer given.
    [[gnu::always_inline]] Entry* extend(std::size_t count) {
      if (capacity_ - size_ < count) [[unlikely]] grow(std::max(size_ + count, 2 * std::size_t{capacity_}));
      Entry* const at = data_.get() + size_;
      size_ += static_cast<std::uint32_t>(count);
      return at;
    }
    void assign(const Entry* entries, std::size_t count) {
      size_ = 0;
      reserve(count);
      if (count > 0) std::memcpy(data_.get(), entries, count * sizeof(Entry));
      size_ = static_cast<std::uint32_t>(count);
    }
    void erase_at(std::size_t index) noexcept {
      std::memmove(data_.get() + index, data_.get() + index + 1, (size_ - index - 1) * sizeof(Entry));
      --size_;
    }

   private:
    // Moves the entries into room for `capacity`.
    [[gnu::noinline]] void grow(std::size_t capacity) {
      std::unique_ptr<Entry[]> grown(new Entry[capacity]);
      if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_ * sizeof(Entry));
      data_ = std::move(grown);
      capacity_ = static_cast<std::uint32_t>(capacity);
    }
    std::unique_ptr<Entry[]> data_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
  };
  const char* at(std::uint32_t place) const noexcept {
    if ((place & k_held) != 0) return held_data_ + (place & ~k_held);
    return (pooled_ != nullptr ? pooled_text_ : text_.data()) + place;
  }
  const Entry* entries() const noexcept { return pooled_ != nullptr ? pooled_ : entries_.data(); }
  // Takes a pooled map's entries and texts into buffers of its own, before a change.
  void take_pooled();
  // The place of `text`: in the held text when it lies there, else appended to the buffer.
  [[gnu::always_inline]] std::uint32_t store(std::string_view text) {
    // Compared as addresses: a text elsewhere gives an offset beyond the held text.
    const std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(text.data()) - reinterpret_cast<std::uintptr_t>(held_data_);
    if (held_size_ != 0 && offset <= held_size_ && text.size() <= held_size_ - offset) {
      return k_held | static_cast<std::uint32_t>(offset);
    }
    return store_owned(text);
  }
  std::uint32_t store_owned(std::string_view text);
  // The entry of a pair not both in the held text, its texts placed as `store` places them.
  [[gnu::noinline]] Entry stored_entry(std::string_view name, std::string_view value) {
    return Entry{store(name), static_cast<std::uint32_t>(name.size()), store(value), static_cast<std::uint32_t>(value.size())};
  }
  std::uint32_t held_place(std::string_view text) const noexcept {
    return k_held | static_cast<std::uint32_t>(text.data() - held_data_);
  }
  // The scan of `find` for a name whose bit is set.
  std::optional<std::string_view> find_entry(std::string_view name) const noexcept;
  // One of 64 bits for a name, from its length and its two end bytes (the factors give the names an
  // element of the writers holds bits of their own, but for those alike in all three: "minP" and
  // "maxP", "name" and "node").
  static std::uint64_t name_bit(std::string_view name) noexcept { return std::uint64_t{1} << name_bit_place(name); }
  const char* held_data_ = nullptr;
  std::uint32_t held_size_ = 0;
  // The entry after the one last found, where the next lookup starts. Only a hint: lookups of one
  // map from several threads may leave any value in it.
  mutable std::atomic<std::uint32_t> next_{0};
  std::string text_;
  EntryList entries_;
  // A pooled map's entries and own texts (entries null for any other map).
  const Entry* pooled_ = nullptr;
  const char* pooled_text_ = nullptr;
  std::uint32_t pooled_count_ = 0;
  std::uint32_t pooled_text_size_ = 0;
  // The bits of every name added (an erased name may leave its bit): a name whose bit is clear is
  // absent without a look at the entries, as most names asked of an element are.
  std::uint64_t name_bits_ = 0;
};

CaseError xiidm_error(std::string message);

// Texts: a required text may not be empty ("missing required attribute `{}`"). The view form points
// into the map's text, for a reader that copies only what it keeps.
CaseError missing_text_attribute(std::string_view name);
inline CaseResult<std::string_view> required_text_view(const AttributeMap& map, std::string_view name) {
  if (const std::optional<std::string_view> value = map.find(name); value && !value->empty()) return *value;
  return missing_text_attribute(name);
}
CaseResult<std::string> required_text_attribute(const AttributeMap& map, std::string_view name);
// A required text that may be stated empty (PowSybl writes `sourceFormat=""` for a network made in
// memory): only an absent attribute is missing.
CaseResult<std::string> present_text_attribute(const AttributeMap& map, std::string_view name);
std::optional<std::string> optional_text_attribute(const AttributeMap& map, std::string_view name);

// Numbers: decimal doubles; "attribute `{}` is not a number: `{}`", "attribute `{}` is not finite: `{}`";
// absent and required: "missing required numeric attribute `{}`".
CaseResult<std::optional<double>> optional_number_attribute(const AttributeMap& map, std::string_view name);
CaseResult<double> required_number_attribute(const AttributeMap& map, std::string_view name);
// The refusal of `text`, stated for the number attribute `name`, when it is no finite decimal.
CaseError refused_number(std::string_view name, std::string_view text);
CaseResult<double> number_attribute_or(const AttributeMap& map, std::string_view name, double fallback);
// The number under `name` followed by the side digit; for side 1 an absent suffixed name falls back
// to the plain one.
CaseResult<std::optional<double>> suffixed_number_attribute(const AttributeMap& map, std::string_view name, int side);
std::optional<std::string> suffixed_text_attribute(const AttributeMap& map, std::string_view name, int side);

// 32-bit signed integers with an optional sign: "attribute `{}` is not an integer: `{}`"; absent and
// required: "missing required integer attribute `{}`".
CaseResult<std::optional<std::int32_t>> optional_int_attribute(const AttributeMap& map, std::string_view name);
CaseResult<std::int32_t> required_int_attribute(const AttributeMap& map, std::string_view name);
// Non-negative 32-bit integers of digits with an optional "+": "attribute `{}` is not a nonnegative
// integer: `{}`"; absent: "missing required attribute `{}`".
CaseResult<std::uint32_t> required_count_attribute(const AttributeMap& map, std::string_view name);

// "true"/"1" and "false"/"0": "attribute `{}` is not a boolean: `{}`"; absent and required:
// "missing required `{}` attribute".
CaseResult<std::optional<bool>> optional_bool_attribute(const AttributeMap& map, std::string_view name);
CaseResult<bool> required_bool_attribute(const AttributeMap& map, std::string_view name);

// Removes `old_name`; when it was present and `new_name` is absent, its value moves there.
void rename_attribute(AttributeMap& map, std::string_view old_name, std::string_view new_name);

// Comma-separated 32-bit node numbers, each piece trimmed of Unicode white space: "invalid node
// `{}` in `nodes`" with the trimmed piece.
CaseResult<std::vector<std::int32_t>> parse_node_list(std::string_view text);

// A decimal text (the whole text, no surrounding blanks) read into `value`; false, `value`
// untouched, for any other text.
bool parse_decimal_into(std::string_view text, double& value) noexcept;
// The same as a double or none. The optional is made at the call, where it stays in registers:
// returned from a call, its flag would be stored as one byte and read back as a word, which stalls.
inline std::optional<double> parse_decimal(std::string_view text) noexcept {
  double value;
  if (!parse_decimal_into(text, value)) return std::nullopt;
  return value;
}

// "0" for zero, otherwise the shortest positional decimal that reads back to the value (no exponent,
// no trailing ".0"); "NaN", "inf", "-inf" for non-finite values.
std::string format_number_or_zero(double value);

// A number for messages: shortest round trip, positional, no trailing ".0".
std::string message_number(double value);

// A set of attribute names a reader looks for (those it reads, or those it gathers): the names, and
// for each name length and last byte the first name of that length and last byte, the others of
// that bucket chained behind it (names of one record often differ in their last byte alone: "bus1",
// "bus2").
template <std::size_t N>
class AttributeNames {
 public:
  static_assert(N < 0xFF);
  static constexpr std::uint8_t k_none = 0xFF;
  static constexpr std::size_t k_lengths = 64;
  static constexpr std::size_t k_last_bytes = 8;

  constexpr explicit AttributeNames(const std::array<std::string_view, N>& names) : names_(names) {
    for (std::uint8_t& slot : first_) slot = k_none;
    for (std::size_t k = N; k-- > 0;) {
      next_[k] = k_none;
      const std::size_t bucket = bucket_of(names[k]);
      if (bucket == k_no_bucket) continue;
      next_[k] = first_[bucket];
      first_[bucket] = static_cast<std::uint8_t>(k);
    }
  }
  constexpr std::string_view operator[](std::size_t k) const noexcept { return names_[k]; }
  constexpr const std::array<std::string_view, N>& names() const noexcept { return names_; }
  // The place of a name among the wanted ones, or `k_none`.
  std::uint8_t place_of(std::string_view name) const noexcept {
    const std::size_t bucket = bucket_of(name);
    if (bucket == k_no_bucket) return k_none;
    for (std::uint8_t k = first_[bucket]; k != k_none; k = next_[k]) {
      const std::string_view wanted = names_[k];
      // A bucket holds names of one length.
      if (core::same_short_bytes(wanted.data(), name.data(), name.size())) return k;
    }
    return k_none;
  }

 private:
  static constexpr std::size_t k_no_bucket = static_cast<std::size_t>(-1);
  static constexpr std::size_t bucket_of(std::string_view name) noexcept {
    if (name.empty() || name.size() >= k_lengths) return k_no_bucket;
    return name.size() * k_last_bytes + (static_cast<unsigned char>(name.back()) % k_last_bytes);
  }
  std::array<std::string_view, N> names_{};
  std::array<std::uint8_t, k_lengths * k_last_bytes> first_{};
  std::array<std::uint8_t, N> next_{};
};

// A text (the whole text) as a 32-bit signed integer with an optional sign, read into `value`;
// false, `value` untouched, for any other text.
bool parse_int32_into(std::string_view text, std::int32_t& value) noexcept;
// The same as an integer or none, made at the call as `parse_decimal` is.
inline std::optional<std::int32_t> parse_int32(std::string_view text) noexcept {
  std::int32_t value;
  if (!parse_int32_into(text, value)) return std::nullopt;
  return value;
}

// The values of several attributes of one record, found in one pass over its entries instead of one
// lookup each: slot i holds the value of the i-th name when the record has it. An entry is compared
// only with the wanted names of its length.
namespace xiidm_assembly {
template <std::size_t N>
std::array<std::optional<std::string_view>, N> gather_attributes(const AttributeMap& map, const AttributeNames<N>& names) {
  std::array<std::optional<std::string_view>, N> out;
  map.fill_slots([&](std::string_view name) -> std::optional<std::string_view>* {
    const std::uint8_t k = names.place_of(name);
    return k != AttributeNames<N>::k_none ? &out[k] : nullptr;
  });
  return out;
}
}  // namespace xiidm_assembly
using xiidm_assembly::gather_attributes;

// Numbers from attribute texts found already (by `gather_attributes`). A text the plain conversion
// takes gives its value at once; an absent or refused one is read again by the attribute readers,
// which give their usual value or refusal.
inline CaseResult<std::optional<double>> number_from(const AttributeMap& map, std::string_view name,
                                                     std::optional<std::string_view> text) {
  if (!text) return std::optional<double>{};
  if (const std::optional<double> value = parse_decimal(*text); value && std::isfinite(*value)) return value;
  return optional_number_attribute(map, name);
}
inline CaseResult<double> required_number_from(const AttributeMap& map, std::string_view name,
                                               std::optional<std::string_view> text) {
  if (text) {
    if (const std::optional<double> value = parse_decimal(*text); value && std::isfinite(*value)) return *value;
  }
  return required_number_attribute(map, name);
}
inline CaseResult<double> number_from_or(const AttributeMap& map, std::string_view name, std::optional<std::string_view> text,
                                         double fallback) {
  if (!text) return fallback;
  if (const std::optional<double> value = parse_decimal(*text); value && std::isfinite(*value)) return *value;
  return number_attribute_or(map, name, fallback);
}

// The number of an attribute text found already, for a reader that converts it in line: true with
// `value` set for an absent text (none) or a finite decimal; false for any other text, whose
// refusal `refused_number` gives.
[[gnu::always_inline]] inline bool plain_number(std::optional<std::string_view> text,
                                                std::optional<double>& value) noexcept {
  if (!text) {
    value.reset();
    return true;
  }
  const std::optional<double> read = parse_decimal(*text);
  if (!read || !std::isfinite(*read)) return false;
  value = read;
  return true;
}

// The same for integers and booleans.
inline CaseResult<std::int32_t> required_int_from(const AttributeMap& map, std::string_view name,
                                                  std::optional<std::string_view> text) {
  if (text) {
    if (const std::optional<std::int32_t> value = parse_int32(*text)) return *value;
  }
  return required_int_attribute(map, name);
}
inline CaseResult<std::optional<bool>> bool_from(const AttributeMap& map, std::string_view name,
                                                 std::optional<std::string_view> text) {
  if (!text) return std::optional<bool>{};
  if (*text == "true" || *text == "1") return std::optional<bool>{true};
  if (*text == "false" || *text == "0") return std::optional<bool>{false};
  return optional_bool_attribute(map, name);
}

}  // namespace kelvane::tx
