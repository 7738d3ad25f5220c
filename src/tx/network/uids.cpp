#include "tx/network/uids.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/source/huge_pages.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The base of a generated uid: its shape and the bus numbers it is written from.
struct Base {
  enum Shape : std::uint8_t { bus, at_bus, pair, triple };
  Shape shape = bus;
  std::uint64_t numbers[3] = {0, 0, 0};

  // The longest text: three numbers of twenty digits and their two dashes.
  static constexpr std::size_t k_max_bytes = 3 * 20 + 2;

  // Writes the text into `out` (room for `k_max_bytes`); gives its length.
  std::size_t spell(char* out) const noexcept {
    std::size_t length = 0;
    const auto number = [&](std::uint64_t value) {
      length = static_cast<std::size_t>(std::to_chars(out + length, out + k_max_bytes, value).ptr - out);
    };
    const auto dash = [&] {
      if (length < k_max_bytes) out[length++] = '-';  // always room: twenty digits at most before it
    };
    switch (shape) {
      case bus:
        number(numbers[0]);
        break;
      case at_bus:
        std::memcpy(out, "bus-", 4);
        length = 4;
        number(numbers[0]);
        break;
      case pair:
        number(numbers[0]);
        dash();
        number(numbers[1]);
        break;
      case triple:
        number(numbers[0]);
        dash();
        number(numbers[1]);
        dash();
        number(numbers[2]);
        break;
    }
    return length;
  }

  void write(std::string& out) const {
    char text[k_max_bytes];
    out.assign(text, spell(text));
  }
};

Base base_of(const Bus& bus) { return {Base::bus, {bus.id, 0, 0}}; }
Base base_of(const Load& load) { return {Base::at_bus, {load.bus, 0, 0}}; }
Base base_of(const Shunt& shunt) { return {Base::at_bus, {shunt.bus, 0, 0}}; }
Base base_of(const StaticVarCompensator& svc) { return {Base::at_bus, {svc.bus, 0, 0}}; }
Base base_of(const Branch& branch) { return {Base::pair, {branch.from, branch.to, 0}}; }
Base base_of(const Switch& element) { return {Base::pair, {element.from, element.to, 0}}; }
Base base_of(const Generator& generator) { return {Base::at_bus, {generator.bus, 0, 0}}; }
Base base_of(const Storage& storage) { return {Base::at_bus, {storage.bus, 0, 0}}; }
Base base_of(const Hvdc& hvdc) { return {Base::pair, {hvdc.from, hvdc.to, 0}}; }
Base base_of(const Transformer3W& transformer) {
  return {Base::triple, {transformer.windings[0].bus, transformer.windings[1].bus, transformer.windings[2].bus}};
}

template <class T>
void collect_list(const SharedList<T>& list, TextSet& ids) {
  for (const T& element : list) {
    if (element.uid) ids.insert(*element.uid);
  }
}

// What one pass over a list tells: how many elements lack a uid, how many have one and their bytes.
struct UidCounts {
  std::size_t missing = 0;
  std::size_t present = 0;
  std::size_t present_bytes = 0;

  // Counts the list; gives its own count of missing uids.
  template <class T>
  std::size_t add(const SharedList<T>& list) {
    std::size_t list_missing = 0;
    for (const T& element : list) {
      if (element.uid) {
        ++present;
        present_bytes += element.uid->size();
      } else {
        ++list_missing;
      }
    }
    missing += list_missing;
    return list_missing;
  }
};

// The texts one call of the assignment has seen: every uid taken (present or generated) and every
// base with its counter. A base and its first candidate are the same text and share an entry, so
// an element whose base is new costs one hash and one probe. The probe array holds a part of each
// hash and the entry's index (eight bytes a slot, so that it stays small in the cache); entries
// and their texts are appended in order. Sized up front for one text per element (a base and its
// first candidate share one); candidates that collide make it grow. It never shrinks.
class UidTable {
 public:
  struct Entry {
    std::size_t offset = 0;     // of the text in the arena
    std::uint64_t counter = 0;  // the next number of this base; 0 while the text is no base
    std::uint32_t length = 0;
    bool taken = false;
  };

  UidTable(std::size_t expected, std::size_t arena_bytes) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    entries_.reserve(expected);
    arena_.reserve(arena_bytes);
  }

  // The index of the entry of `text`, entered when absent. Indexes stay valid; references to
  // entries do not outlive the next call.
  std::size_t find_or_insert(std::string_view text) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = fast_text_hash(text);
    const std::uint32_t tag = tag_of(hash);
    std::size_t index = hash & (slots_.size() - 1);
    while (slots_[index].tag != 0) {
      const Slot slot = slots_[index];
      if (slot.tag == tag) {
        const Entry& entry = entries_[slot.entry];
        if (entry.length == text.size() && std::memcmp(arena_.data() + entry.offset, text.data(), text.size()) == 0) {
          return slot.entry;
        }
      }
      index = (index + 1) & (slots_.size() - 1);
    }
    slots_[index] = Slot{tag, static_cast<std::uint32_t>(entries_.size())};
    entries_.push_back(Entry{arena_.size(), 0, static_cast<std::uint32_t>(text.size()), false});
    arena_.append(text);
    return entries_.size() - 1;
  }

  Entry& operator[](std::size_t index) noexcept { return entries_[index]; }

  // Gives the table's storage back; the table is empty afterwards.
  void release() noexcept {
    std::vector<Slot>().swap(slots_);
    std::vector<Entry>().swap(entries_);
    std::string().swap(arena_);
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;  // 0 marks a free slot
    std::uint32_t entry = 0;
  };

  // The high half of the hash with its lowest bit set, never 0.
  static std::uint32_t tag_of(std::uint64_t hash) noexcept { return static_cast<std::uint32_t>(hash >> 32) | 1u; }

  void grow() {
    std::vector<Slot> slots(slots_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      const std::uint64_t hash = fast_text_hash(std::string_view(arena_.data() + entry.offset, entry.length));
      std::size_t index = hash & (slots.size() - 1);
      while (slots[index].tag != 0) index = (index + 1) & (slots.size() - 1);
      slots[index] = Slot{tag_of(hash), static_cast<std::uint32_t>(i)};
    }
    slots_.swap(slots);
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::string arena_;
};

class UidAssigner {
 public:
  UidAssigner(const BalancedNetworkTables& body, const UidCounts& counts)
      : table_(counts.present + counts.missing, counts.present_bytes + counts.missing * k_typical_uid_bytes) {
    if (counts.present != 0) {
      enter_present(body.buses);
      enter_present(body.loads);
      enter_present(body.shunts);
      enter_present(body.static_var_compensators);
      enter_present(body.branches);
      enter_present(body.switches);
      enter_present(body.generators);
      enter_present(body.storage);
      enter_present(body.hvdc);
      enter_present(body.transformers_3w);
    }
    generated_.reserve(counts.missing);
  }

  // Fills the missing uids of one list (`missing` of them), taken for writing through `list_mut`
  // only when there are any.
  template <class ListMut>
  void fill(BalancedNetwork& network, std::size_t missing, ListMut list_mut) {
    if (missing == 0) return;
    for (auto& element : list_mut(network)) {
      if (element.uid) continue;
      element.uid.emplace();
      assign(base_of(element), *element.uid);
      generated_.push_back(&*element.uid);
    }
  }

  // Records every generated uid in the network's `generated_uids`, merged in byte order.
  void record(BalancedNetwork& network) {
    // Every uid is assigned: the table's memory goes before the sorted copies are made.
    table_.release();
    if (generated_.empty()) return;
    // Sorted by their first eight bytes as one number, then by the rest: byte order, with few
    // calls into memcmp (generated uids hold no NUL byte, so zero padding orders like the end).
    struct Keyed {
      std::uint64_t prefix;
      std::string_view text;
    };
    std::vector<Keyed> added;
    added.reserve(generated_.size());
    for (const std::string* uid : generated_) {
      unsigned char bytes[8] = {};
      std::memcpy(bytes, uid->data(), std::min<std::size_t>(uid->size(), 8));
      std::uint64_t prefix = 0;
      for (unsigned char byte : bytes) prefix = (prefix << 8) | byte;
      added.push_back(Keyed{prefix, *uid});
    }
    std::vector<const std::string*>().swap(generated_);
    std::sort(added.begin(), added.end(), [](const Keyed& a, const Keyed& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      if (a.text.size() <= 8 && b.text.size() <= 8) return a.text.size() < b.text.size();
      return a.text.substr(std::min<std::size_t>(a.text.size(), 8)) < b.text.substr(std::min<std::size_t>(b.text.size(), 8));
    });
    generated_uids_mut(network.body_mut()).insert_sorted(added | std::views::transform(&Keyed::text));
  }

 private:
  // Room in the arena for a generated uid such as "12345-67890".
  static constexpr std::size_t k_typical_uid_bytes = 12;

  template <class T>
  void enter_present(const SharedList<T>& list) {
    for (const T& element : list) {
      if (element.uid) table_[table_.find_or_insert(*element.uid)].taken = true;
    }
  }

  // The first free candidate of the base, written into `uid` and taken. The base's counter goes
  // on from where the last element of the same base left it, so each element costs a constant
  // number of lookups unless its candidates collide with uids taken otherwise.
  void assign(const Base& base, std::string& uid) {
    base.write(uid);
    const std::size_t base_entry = table_.find_or_insert(uid);
    UidTable::Entry& entry = table_[base_entry];
    if (entry.counter == 0) entry.counter = 1;
    std::uint64_t number = entry.counter;
    // The first candidate of a base is the base itself, whose entry is at hand.
    if (number == 1 && !entry.taken) {
      entry.taken = true;
      entry.counter = 2;
      return;
    }
    const std::size_t base_length = uid.size();
    for (;; ++number) {
      if (number == 1) continue;
      uid.resize(base_length);
      uid += '-';
      append_number(uid, number);
      UidTable::Entry& candidate = table_[table_.find_or_insert(uid)];
      if (!candidate.taken) {
        candidate.taken = true;
        break;
      }
    }
    table_[base_entry].counter = number + 1;
  }

  UidTable table_;
  std::vector<const std::string*> generated_;
};

// The elements whose uids one assignment generates, found again by position: the lists it filled,
// each with the position of its first element, so that the sort keys need not hold a pointer.
class FilledLists {
 public:
  // Registers a list whose elements take the next `size` positions; gives the first of them.
  template <class T>
  std::uint64_t add(std::vector<T>& list) {
    const std::uint64_t first = next_;
    lists_.push_back(Filled{first, list.size(), list.data(), &uid_in<T>});
    next_ += list.size();
    return first;
  }

  // How many positions the lists take.
  [[nodiscard]] std::uint64_t size() const noexcept { return next_; }

  std::optional<std::string>& uid_at(std::uint64_t position) const noexcept {
    std::size_t k = 0;
    while (position >= lists_[k].first + lists_[k].size) ++k;
    return *lists_[k].uid(lists_[k].data, static_cast<std::size_t>(position - lists_[k].first));
  }

 private:
  struct Filled {
    std::uint64_t first = 0;
    std::uint64_t size = 0;
    void* data = nullptr;
    std::optional<std::string>* (*uid)(void* data, std::size_t index) = nullptr;
  };

  template <class T>
  static std::optional<std::string>* uid_in(void* data, std::size_t index) {
    return &static_cast<T*>(data)[index].uid;
  }

  std::vector<Filled> lists_;
  std::uint64_t next_ = 0;
};

// A generated uid as a sort key: its first twenty-two symbols packed four bits each (sixteen in
// `code`, six more in the high bits of `tail`), the count of its symbols in the low byte of
// `tail` (at most 255), and its element's position in the order elements are numbered in (16
// bytes a uid, as a large case holds millions of them). Generated texts are spelled from digits
// and '-' after an optional leading "bus-", so each symbol is a digit, '-' or that whole prefix,
// numbered in byte order ("bus-" sorts after every digit) with 0 for the end of the text: the
// keys order like the texts. Texts of at most twenty-two symbols are compared, and spelled, from
// the key alone, without going back to the element that holds them; for two of them, equal
// symbols mean equal texts, and a longer text whose coded symbols are those of a shorter one
// comes after it, as its count is higher.
struct KeyedUid {
  std::uint64_t code = 0;
  std::uint32_t tail = 0;
  std::uint32_t position = 0;

  static constexpr std::size_t k_in_code = 16;
  static constexpr std::size_t k_coded = 22;
  static constexpr std::uint64_t k_end = 0;
  static constexpr std::uint64_t k_dash = 1;
  static constexpr std::uint64_t k_bus_prefix = 12;  // after the ten digits, 2 to 11

  static KeyedUid of(std::string_view text, std::uint32_t position) {
    KeyedUid key{0, 0, position};
    std::size_t at = 0;
    if (text.starts_with("bus-")) {
      key.put(k_bus_prefix);
      at = 4;
    }
    const std::string_view rest = text.substr(at);
    if (key.symbols() + rest.size() > k_in_code) {
      key.put_text(rest);
      return key;
    }
    // All within the code: shifted in one after the other, then moved up to its high end.
    std::uint64_t bits = key.code >> 60;
    for (const char byte : rest) bits = (bits << 4) | symbol_of(byte);
    const std::size_t symbols = key.symbols() + rest.size();
    key.code = symbols == 0 ? 0 : bits << (4 * (k_in_code - symbols));
    key.tail = static_cast<std::uint32_t>(symbols);
    return key;
  }

  // The key of this key's text followed by "-{number}".
  [[nodiscard]] KeyedUid numbered(std::uint64_t number) const noexcept {
    KeyedUid key = *this;
    key.put(k_dash);
    char digits[24];
    key.put_text({digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits)});
    return key;
  }

  [[nodiscard]] std::size_t symbols() const noexcept { return tail & 0xFFu; }

  // Appends a symbol; past twenty-two only the count grows (up to 255).
  void put(std::uint64_t symbol) noexcept {
    const std::size_t at = symbols();
    if (at < k_in_code) {
      code |= symbol << (60 - 4 * at);
    } else if (at < k_coded) {
      tail |= static_cast<std::uint32_t>(symbol) << (28 - 4 * (at - k_in_code));
    }
    if (at < 255) ++tail;
  }

  // Appends digits and dashes.
  void put_text(std::string_view text) noexcept {
    for (const char byte : text) put(symbol_of(byte));
  }

  static std::uint64_t symbol_of(char byte) noexcept { return byte == '-' ? k_dash : static_cast<std::uint64_t>(byte - '0') + 2; }
  // Whether symbols past the key follow: the text is then read from its element.
  [[nodiscard]] bool is_long() const noexcept { return symbols() > k_coded; }
  // The bytes of a text that is not long.
  [[nodiscard]] std::size_t bytes() const noexcept { return symbols() + ((code >> 60) == k_bus_prefix ? 3 : 0); }
};

// Key lists kept by each thread between assignments (two: the keys and the sort's second buffer),
// so that reading case after case reuses their pages instead of taking fresh ones that the kernel
// must find and zero. Only lists of up to 1 MiB are kept.
class KeyScratch {
 public:
  static std::vector<KeyedUid> take() noexcept {
    for (std::vector<KeyedUid>& slot : slots()) {
      if (slot.capacity() != 0) return std::exchange(slot, {});
    }
    return {};
  }

  // Takes the list's storage back (the list is left empty, without storage).
  static void give(std::vector<KeyedUid>& list) noexcept {
    if (list.capacity() != 0 && list.capacity() <= k_max_kept) {
      for (std::vector<KeyedUid>& slot : slots()) {
        if (slot.capacity() == 0) {
          list.clear();
          slot.swap(list);
          return;
        }
      }
    }
    std::vector<KeyedUid>().swap(list);
  }

 private:
  static constexpr std::size_t k_max_kept = (std::size_t{1} << 20) / sizeof(KeyedUid);

  static std::array<std::vector<KeyedUid>, 2>& slots() noexcept {
    thread_local std::array<std::vector<KeyedUid>, 2> kept;
    return kept;
  }
};

// Eight symbols (digits and dashes, four bits each, the first the highest) as their bytes, the first
// at the lowest address once stored: each symbol is spread to a byte b, which becomes b + 0x2E (the
// digit b - 2), less two for a dash (1, so '-'). Bytes past the text's end are never read.
std::uint64_t symbol_bytes(std::uint32_t symbols) noexcept {
  constexpr std::uint64_t k_ones = 0x0101010101010101ull;
  constexpr std::uint64_t k_low7 = 0x7F7F7F7F7F7F7F7Full;
  std::uint64_t x = symbols;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
  // The high bit of each byte that holds a dash (a zero byte of x ^ 1...).
  const std::uint64_t dash_bits = x ^ k_ones;
  const std::uint64_t dashes = ~(((dash_bits & k_low7) + k_low7) | dash_bits | k_low7);
  return x + 0x2E * k_ones - (dashes >> 6);
}

// Room for `spell_symbols` to write into: eight bytes at a time, past the text's end.
constexpr std::size_t k_spelling_room = 32;

// Spells `count` symbols packed four bits each from the high end of `bits` (at most sixteen, with
// "bus-" only as the first); gives the bytes written. `out` holds `k_spelling_room` bytes past the
// end of what is written before. The symbols end at the first 0, after which every bit is 0: their
// count is read off the lowest bit set.
std::size_t spell_symbols(std::uint64_t bits, std::size_t count, char* out) noexcept {
  const std::size_t held = bits == 0 ? 0 : 16 - static_cast<std::size_t>(std::countr_zero(bits)) / 4;
  std::size_t symbols = std::min(count, held);
  std::size_t written = 0;
  if (symbols != 0 && (bits >> 60) == KeyedUid::k_bus_prefix) {
    std::memcpy(out, "bus-", 4);
    written = 4;
    bits <<= 4;
    --symbols;
  }
  const std::uint64_t first = symbol_bytes(static_cast<std::uint32_t>(bits >> 32));
  std::memcpy(out + written, &first, 8);
  if (symbols > 8) {
    const std::uint64_t second = symbol_bytes(static_cast<std::uint32_t>(bits));
    std::memcpy(out + written + 8, &second, 8);
  }
  return written + symbols;
}

// Spells a key that is not long; gives the byte count.
std::size_t spell(const KeyedUid& keyed, char* out) noexcept {
  std::size_t written = spell_symbols(keyed.code, KeyedUid::k_in_code, out);
  if (keyed.symbols() > KeyedUid::k_in_code) {
    written += spell_symbols(std::uint64_t{keyed.tail & ~0xFFu} << 32, KeyedUid::k_coded - KeyedUid::k_in_code, out + written);
  }
  return written;
}

// Byte order of the texts.
inline int compare_texts(const KeyedUid& a, const KeyedUid& b, const FilledLists& lists) noexcept {
  if (a.code != b.code) return a.code < b.code ? -1 : 1;
  if (a.tail != b.tail && (!a.is_long() || !b.is_long())) return a.tail < b.tail ? -1 : 1;
  if (!a.is_long() || !b.is_long()) return 0;
  const int order = lists.uid_at(a.position)->compare(*lists.uid_at(b.position));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Sorts keys by text, then by position: a most-significant-digit radix sort over the code's bytes,
// in place, with small runs and runs of one code left to a comparison sort. Linear in the count
// for a fixed key width, where a comparison sort alone pays a factor that grows with the case.
class KeyedSort {
 public:
  explicit KeyedSort(const FilledLists& lists) : lists_(lists) {}

  // Equal texts come out in position order when the keys are given in position order; otherwise
  // their order is left open.
  void operator()(std::vector<KeyedUid>& keys) const {
    if (keys.size() <= k_buffered_keys && sort_short(keys)) return;
    sort(keys.data(), keys.data() + keys.size(), 7);
  }

  bool less(const KeyedUid& a, const KeyedUid& b) const noexcept {
    const int order = compare_texts(a, b, lists_);
    return order != 0 ? order < 0 : a.position < b.position;
  }

 private:
  static constexpr std::ptrdiff_t k_small_run = 48;
  // Up to this many keys are sorted through a second buffer of their size (16 MiB).
  static constexpr std::size_t k_buffered_keys = std::size_t{1} << 20;
  // The bytes of a short key that hold symbols, least significant first: the three high bytes of
  // `tail` (its low byte, the count, follows from the symbols), then the eight of `code`.
  static constexpr std::size_t k_short_digits = 11;

  static std::size_t short_digit(const KeyedUid& key, std::size_t index) noexcept {
    return index < 3 ? (key.tail >> (8 * (index + 1))) & 0xFFu : static_cast<std::size_t>(key.code >> (8 * (index - 3))) & 0xFFu;
  }

  // Keys of at most twenty-two symbols each: a stable least-significant-digit radix sort over the
  // bytes that hold symbols and differ between keys. For such keys, equal symbols mean equal texts,
  // so equal texts keep the order they are given in (position order for the keys of one pass over
  // the lists). False, with nothing moved, when some key is long.
  static bool sort_short(std::vector<KeyedUid>& keys) {
    const std::size_t size = keys.size();
    if (size < 2) return true;
    // The bits set in some key and those set in all: the bytes where they differ are sorted on.
    std::uint64_t code_any = 0;
    std::uint64_t code_all = ~std::uint64_t{0};
    std::uint32_t tail_any = 0;
    std::uint32_t tail_all = ~std::uint32_t{0};
    for (const KeyedUid& key : keys) {
      if (key.is_long()) return false;
      code_any |= key.code;
      code_all &= key.code;
      tail_any |= key.tail;
      tail_all &= key.tail;
    }
    const KeyedUid differ{code_any ^ code_all, tail_any ^ tail_all, 0};
    std::size_t digits[k_short_digits];
    std::size_t used = 0;
    for (std::size_t d = 0; d < k_short_digits; ++d) {
      if (short_digit(differ, d) != 0) digits[used++] = d;
    }
    std::vector<std::array<std::uint32_t, 256>> counts(used);
    for (const KeyedUid& key : keys) {
      for (std::size_t u = 0; u < used; ++u) ++counts[u][short_digit(key, digits[u])];
    }
    std::vector<KeyedUid> buffer = KeyScratch::take();
    if (used != 0) buffer.resize(size);
    for (std::size_t u = 0; u < used; ++u) {
      std::array<std::uint32_t, 256>& count = counts[u];
      std::uint32_t start = 0;
      for (std::uint32_t& slot : count) {
        const std::uint32_t here = slot;
        slot = start;
        start += here;
      }
      const std::size_t d = digits[u];
      for (const KeyedUid& key : keys) buffer[count[short_digit(key, d)]++] = key;
      keys.swap(buffer);
    }
    KeyScratch::give(buffer);
    return true;
  }

  static std::size_t digit(const KeyedUid& key, int byte) noexcept {
    return static_cast<std::size_t>(key.code >> (8 * byte)) & 0xFFu;
  }

  void sort(KeyedUid* first, KeyedUid* last, int byte) const {
    while (true) {
      if (last - first < 2) return;
      if (byte < 0 || last - first <= k_small_run) {
        std::sort(first, last, [this](const KeyedUid& a, const KeyedUid& b) { return less(a, b); });
        return;
      }
      std::size_t counts[256] = {};
      for (const KeyedUid* key = first; key != last; ++key) ++counts[digit(*key, byte)];
      // One digit for the whole run: the next byte decides, nothing moves.
      if (counts[digit(*first, byte)] == static_cast<std::size_t>(last - first)) {
        --byte;
        continue;
      }
      std::size_t heads[256];
      std::size_t ends[256];
      std::size_t start = 0;
      for (std::size_t d = 0; d < 256; ++d) {
        heads[d] = start;
        start += counts[d];
        ends[d] = start;
      }
      // Each key is swapped straight into its digit's region (cycles of the permutation).
      for (std::size_t d = 0; d < 256; ++d) {
        while (heads[d] < ends[d]) {
          KeyedUid key = first[heads[d]];
          std::size_t to = digit(key, byte);
          while (to != d) {
            std::swap(key, first[heads[to]++]);
            to = digit(key, byte);
          }
          first[heads[d]++] = key;
        }
      }
      std::size_t from = 0;
      for (std::size_t d = 0; d < 256; ++d) {
        if (counts[d] > 1) sort(first + from, first + from + counts[d], byte - 1);
        from += counts[d];
      }
      return;
    }
  }

  const FilledLists& lists_;
};

// A generated uid as `UidSet::insert_sorted` takes it: spelled out of its code, or the text its
// element holds when it is long.
struct SpelledUid {
  char bytes[k_spelling_room];
  std::uint32_t size = 0;
  const std::string* held = nullptr;

  operator std::string_view() const noexcept { return held != nullptr ? std::string_view{*held} : std::string_view{bytes, size}; }
};

SpelledUid spelled(const KeyedUid& keyed, const FilledLists& lists) noexcept {
  SpelledUid out;
  if (keyed.is_long()) {
    out.held = &*lists.uid_at(keyed.position);
  } else {
    out.size = static_cast<std::uint32_t>(spell(keyed, out.bytes));
  }
  return out;
}

// The texts of a new `UidSet` written straight into its storage, in strictly ascending order:
// spelled eight symbols at a time where they stand, each text's end noted after it.
class SpelledRun {
 public:
  SpelledRun(std::size_t bytes, std::size_t count) : bytes_(bytes + k_spelling_room, '\0') { ends_.reserve(count); }

  void add(std::string_view text) {
    std::memcpy(bytes_.data() + used_, text.data(), text.size());
    used_ += text.size();
    ends_.push_back(used_);
  }

  // `spell(char* out)` writes one text at `out` (with `k_spelling_room` bytes of room past its
  // end) and gives its length.
  template <class Spell>
  void add_spelled(Spell&& spell) {
    used_ += spell(bytes_.data() + used_);
    ends_.push_back(used_);
  }

  UidSet set() && {
    bytes_.resize(used_);
    return UidSet::from_ascending(std::move(bytes_), std::move(ends_));
  }

 private:
  std::string bytes_;
  std::size_t used_ = 0;
  std::vector<std::uint64_t> ends_;
};

// The assignment by sorting rather than by probing a table, for the common case in which no
// generated uid meets another uid. Each element first gets its base; the k-th element (from 0) of
// a base, in numbering order, gets "{base}-{k+1}" when k > 0. When those texts are all different
// from one another and from every uid present, they are exactly what the candidate-by-candidate
// assignment gives: each element's first candidate is then free, so each base's counter moves on
// by one per element. The check falls out of the byte-ordered list that `generated_uids` needs
// anyway: equal texts are neighbours. Sequential passes over one array, no probe per element:
// large cases stay in linear time without a cache miss per element.
class SortedAssignment {
 public:
  // `elements`: how many elements the ten lists hold, an upper bound of the uids to generate.
  explicit SortedAssignment(std::size_t elements) : elements_left_(elements), keyed_(KeyScratch::take()) {}
  SortedAssignment(const SortedAssignment&) = delete;
  SortedAssignment& operator=(const SortedAssignment&) = delete;
  ~SortedAssignment() { KeyScratch::give(keyed_); }

  // Positions are kept in 32 bits.
  static bool fits(std::size_t elements) noexcept { return elements < std::numeric_limits<std::uint32_t>::max(); }

  // Fills the missing uids of one list in the same pass that copies the uids present. The list is
  // read until its first element without a uid and only then taken for writing through
  // `list_mut`, so that a list in which every element has a uid is not touched.
  template <class T, class ListMut>
  void fill(BalancedNetwork& network, SharedList<T> BalancedNetworkTables::*member, ListMut list_mut) {
    const std::vector<T>& held = (network.tables().*member).get();
    const std::size_t size = held.size();
    std::size_t first = 0;
    while (first < size && held[first].uid) present_.push_back(*held[first++].uid);
    if (first == size) {
      elements_left_ -= size;
      return;
    }
    // Every later element may lack its uid: one reservation for all of them.
    if (keyed_.empty()) core::reserve_large(keyed_, elements_left_ - first);
    elements_left_ -= size;
    std::vector<T>& list = list_mut(network);
    const auto position = static_cast<std::uint32_t>(lists_.add(list));
    for (std::size_t at = first; at < size; ++at) {
      // Records are hundreds of bytes apart: the uid written a few elements ahead is fetched
      // early, so that writing it does not wait for memory.
      if (at + k_prefetch_ahead < size) __builtin_prefetch(&list[at + k_prefetch_ahead].uid, 1);
      T& element = list[at];
      if (element.uid) {
        present_.push_back(*element.uid);
        continue;
      }
      char text[Base::k_max_bytes];
      const std::string_view base{text, base_of(element).spell(text)};
      element.uid.emplace(base);
      keyed_.push_back(KeyedUid::of(base, position + static_cast<std::uint32_t>(at)));
    }
  }

  // Numbers repeated bases, checks that every text is free and records them; false (with every
  // uid this pass gave taken back) when some text meets another, so that the caller assigns them
  // candidate by candidate instead.
  bool finish(BalancedNetwork& network) {
    if (keyed_.empty()) return true;
    std::sort(present_.begin(), present_.end());
    const KeyedSort sort{lists_};
    sort(keyed_);
    const bool free = number_repeated_bases(sort) && !meets_present();
    if (!free) {
      for (const KeyedUid& keyed : keyed_) lists_.uid_at(keyed.position).reset();
      return false;
    }
    write_numbers();
    record(network);
    return true;
  }

 private:
  // The second and later elements of each base (equal neighbours, in numbering order) get their
  // numbers. They are taken out, ordered apart and merged back from the end, in place. Gives
  // whether the texts are then all different: the first keys of the runs differ from one another,
  // so only the neighbours of a numbered key can be equal, and they are compared as it is placed.
  bool number_repeated_bases(const KeyedSort& sort) {
    std::vector<KeyedUid> numbered;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < keyed_.size();) {
      std::size_t end = at + 1;
      while (end < keyed_.size() && compare_texts(keyed_[at], keyed_[end], lists_) == 0) ++end;
      keyed_[kept++] = keyed_[at];
      for (std::size_t k = at + 1; k < end; ++k) {
        const std::uint64_t number = k - at + 1;
        const KeyedUid key = keyed_[k].numbered(number);
        if (key.is_long()) {
          // Its text is compared by reading it from its element: written there now.
          std::string& uid = *lists_.uid_at(key.position);
          uid += '-';
          append_number(uid, number);
        } else {
          if (numbers_.empty()) numbers_.resize(lists_.size());
          numbers_[key.position] = static_cast<std::uint32_t>(number);
        }
        numbered.push_back(key);
      }
      at = end;
    }
    if (numbered.empty()) return true;
    sort(numbered);
    const auto equal = [this](std::size_t at) { return compare_texts(keyed_[at], keyed_[at + 1], lists_) == 0; };
    bool distinct = true;
    std::size_t write = keyed_.size();
    std::size_t left = kept;
    std::size_t right = numbered.size();
    while (right > 0) {
      if (left > 0 && sort.less(numbered[right - 1], keyed_[left - 1])) {
        keyed_[--write] = keyed_[--left];
      } else {
        keyed_[--write] = numbered[--right];
      }
      if (write + 1 < keyed_.size() && equal(write)) distinct = false;
    }
    // The last key placed against the first-of-run keys left where they were.
    if (write > 0 && equal(write - 1)) distinct = false;
    return distinct;
  }

  // Appends the numbers held back in `numbers_` to their elements' uids, walking the elements in
  // order: written while the keys were in text order, each would have cost a cache miss.
  void write_numbers() {
    if (numbers_.empty()) return;
    for (std::size_t position = 0; position < numbers_.size(); ++position) {
      if (const std::uint32_t number = numbers_[position]; number != 0) {
        std::string& uid = *lists_.uid_at(position);
        uid += '-';
        append_number(uid, number);
      }
    }
    std::vector<std::uint32_t>().swap(numbers_);
  }

  // Whether a present uid equals one of the (byte-ordered) texts given here.
  bool meets_present() const {
    if (present_.empty()) return false;
    auto given = present_.begin();
    for (const KeyedUid& keyed : keyed_) {
      const SpelledUid text = spelled(keyed, lists_);
      const std::string_view view{text};
      while (given != present_.end() && *given < view) ++given;
      if (given == present_.end()) return false;
      if (*given == view) return true;
    }
    return false;
  }

  // Adds the texts, in order, to the network's `generated_uids`. The keys go first: the codes
  // (eight bytes a uid) and the positions of the texts past sixteen symbols are all that the set
  // is spelled from, so the set is not built while the keys (sixteen bytes a uid) still take their
  // room. A text of fewer than sixteen symbols ends inside its code. Up to `k_direct_keys` keys,
  // whose room matters less than a pass, the set is spelled from the keys themselves.
  void record(BalancedNetwork& network) {
    UidSet& generated = generated_uids_mut(network.body_mut());
    if (keyed_.size() <= k_direct_keys) {
      if (generated.empty()) {
        std::size_t bytes = 0;
        for (const KeyedUid& keyed : keyed_) bytes += keyed.is_long() ? lists_.uid_at(keyed.position)->size() : keyed.bytes();
        SpelledRun run(bytes, keyed_.size());
        for (const KeyedUid& keyed : keyed_) {
          if (keyed.is_long()) {
            run.add(*lists_.uid_at(keyed.position));
          } else {
            run.add_spelled([&](char* out) { return spell(keyed, out); });
          }
        }
        generated = std::move(run).set();
      } else {
        generated.insert_sorted(keyed_ | std::views::transform([this](const KeyedUid& keyed) { return spelled(keyed, lists_); }));
      }
      KeyScratch::give(keyed_);
      return;
    }
    std::vector<std::uint64_t> codes;
    core::reserve_large(codes, keyed_.size());
    std::vector<std::pair<std::size_t, std::uint32_t>> held;  // (index in `codes`, position)
    std::size_t bytes = 0;
    for (const KeyedUid& keyed : keyed_) {
      if (keyed.symbols() > KeyedUid::k_in_code) {
        held.emplace_back(codes.size(), keyed.position);
        bytes += lists_.uid_at(keyed.position)->size();
      } else {
        bytes += keyed.bytes();
      }
      codes.push_back(keyed.code);
    }
    KeyScratch::give(keyed_);
    // The text an index's element holds, when its code does not hold all of it.
    const auto held_text = [&](std::size_t index) -> const std::string* {
      // Only a code whose last symbol is not the end may belong to a text held by its element.
      if ((codes[index] & 0xFu) == KeyedUid::k_end) return nullptr;
      const auto found = std::lower_bound(held.begin(), held.end(), index,
                                          [](const auto& entry, std::size_t at) { return entry.first < at; });
      return found != held.end() && found->first == index ? &*lists_.uid_at(found->second) : nullptr;
    };
    if (generated.empty()) {
      SpelledRun run(bytes, codes.size());
      for (std::size_t index = 0; index < codes.size(); ++index) {
        if (const std::string* text = held_text(index)) {
          run.add(*text);
        } else {
          run.add_spelled([&](char* out) { return spell_symbols(codes[index], KeyedUid::k_in_code, out); });
        }
      }
      generated = std::move(run).set();
      return;
    }
    const auto text_at = [&](std::size_t index) {
      SpelledUid out;
      if (const std::string* text = held_text(index)) {
        out.held = text;
      } else {
        out.size = static_cast<std::uint32_t>(spell_symbols(codes[index], KeyedUid::k_in_code, out.bytes));
      }
      return out;
    };
    generated.insert_sorted(std::views::iota(std::size_t{0}, codes.size()) | std::views::transform(text_at));
  }

  static constexpr std::size_t k_prefetch_ahead = 8;
  static constexpr std::size_t k_direct_keys = std::size_t{1} << 18;

  std::size_t elements_left_ = 0;
  std::vector<std::string> present_;
  FilledLists lists_;
  std::vector<KeyedUid> keyed_;
  // The number each repeated base's later element gets, by position (0: none), held back so that
  // the texts are written in element order; sized on the first one.
  std::vector<std::uint32_t> numbers_;
};

}  // namespace

TextSet collect_network_identifiers(const BalancedNetwork& network) {
  const BalancedNetworkTables& body = network.tables();
  TextSet ids;
  collect_list(body.buses, ids);
  collect_list(body.loads, ids);
  collect_list(body.shunts, ids);
  collect_list(body.static_var_compensators, ids);
  collect_list(body.branches, ids);
  collect_list(body.switches, ids);
  collect_list(body.generators, ids);
  collect_list(body.storage, ids);
  collect_list(body.hvdc, ids);
  collect_list(body.transformers_3w, ids);
  return ids;
}

void assign_missing_uids(BalancedNetwork& network) {
  // The common case first: one pass over each list that gives every missing uid its base, then one
  // sort that numbers repeated bases and checks that no text meets another. A network whose
  // elements all have uids is left as it is.
  const BalancedNetworkTables& tables = network.tables();
  const std::size_t elements = tables.buses.size() + tables.loads.size() + tables.shunts.size() +
                               tables.static_var_compensators.size() + tables.branches.size() +
                               tables.switches.size() + tables.generators.size() + tables.storage.size() +
                               tables.hvdc.size() + tables.transformers_3w.size();
  // Copies of one network (the snapshots of a series) are met many times over: one that lacks no
  // uid is passed over without the assignment's working lists.
  const auto complete = [](const auto& list) {
    return std::all_of(list.begin(), list.end(), [](const auto& element) { return element.uid.has_value(); });
  };
  if (complete(tables.buses) && complete(tables.loads) && complete(tables.shunts) &&
      complete(tables.static_var_compensators) && complete(tables.branches) && complete(tables.switches) &&
      complete(tables.generators) && complete(tables.storage) && complete(tables.hvdc) &&
      complete(tables.transformers_3w)) {
    return;
  }
  if (SortedAssignment::fits(elements)) {
    SortedAssignment sorted(elements);
    using Tables = BalancedNetworkTables;
    sorted.fill(network, &Tables::buses, buses_mut);
    sorted.fill(network, &Tables::loads, loads_mut);
    sorted.fill(network, &Tables::shunts, shunts_mut);
    sorted.fill(network, &Tables::static_var_compensators, static_var_compensators_mut);
    sorted.fill(network, &Tables::branches, branches_mut);
    sorted.fill(network, &Tables::switches, switches_mut);
    sorted.fill(network, &Tables::generators, generators_mut);
    sorted.fill(network, &Tables::storage, storage_mut);
    sorted.fill(network, &Tables::hvdc, hvdc_mut);
    sorted.fill(network, &Tables::transformers_3w, transformers_3w_mut);
    if (sorted.finish(network)) return;
  }
  // Some generated text meets another uid (the uids the pass above gave are taken back): candidate
  // by candidate, skipping each taken one.
  const BalancedNetworkTables& body = network.tables();
  UidCounts counts;
  const std::size_t missing[] = {counts.add(body.buses),      counts.add(body.loads),
                                 counts.add(body.shunts),     counts.add(body.static_var_compensators),
                                 counts.add(body.branches),   counts.add(body.switches),
                                 counts.add(body.generators), counts.add(body.storage),
                                 counts.add(body.hvdc),       counts.add(body.transformers_3w)};
  if (counts.missing == 0) return;
  UidAssigner assigner(network.tables(), counts);
  assigner.fill(network, missing[0], buses_mut);
  assigner.fill(network, missing[1], loads_mut);
  assigner.fill(network, missing[2], shunts_mut);
  assigner.fill(network, missing[3], static_var_compensators_mut);
  assigner.fill(network, missing[4], branches_mut);
  assigner.fill(network, missing[5], switches_mut);
  assigner.fill(network, missing[6], generators_mut);
  assigner.fill(network, missing[7], storage_mut);
  assigner.fill(network, missing[8], hvdc_mut);
  assigner.fill(network, missing[9], transformers_3w_mut);
  assigner.record(network);
}

}  // namespace kelvane::tx
