#include "tx/network/uids.h"

#include <algorithm>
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

  void write(std::string& out) const {
    out.clear();
    switch (shape) {
      case bus:
        append_number(out, numbers[0]);
        break;
      case at_bus:
        out += "bus-";
        append_number(out, numbers[0]);
        break;
      case pair:
        append_number(out, numbers[0]);
        out += '-';
        append_number(out, numbers[1]);
        break;
      case triple:
        append_number(out, numbers[0]);
        out += '-';
        append_number(out, numbers[1]);
        out += '-';
        append_number(out, numbers[2]);
        break;
    }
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

// A generated uid by its first sixteen bytes as two big-endian numbers (zero padded), its length
// and its element's position in the order elements are numbered in (24 bytes a uid, as a large
// case holds millions of them). Generated uids hold no NUL byte, so the padding orders like the
// end of the text; texts of at most sixteen bytes are compared, and copied, from the numbers
// alone, without going back to the element that holds them.
struct KeyedUid {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::uint32_t position = 0;
  std::uint32_t length = 0;

  static constexpr std::size_t k_inline = 16;

  static KeyedUid of(std::string_view text, std::uint32_t position) {
    unsigned char bytes[k_inline] = {};
    std::memcpy(bytes, text.data(), std::min(text.size(), k_inline));
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (std::size_t i = 0; i < 8; ++i) high = (high << 8) | bytes[i];
    for (std::size_t i = 8; i < k_inline; ++i) low = (low << 8) | bytes[i];
    return KeyedUid{high, low, position, static_cast<std::uint32_t>(text.size())};
  }

  // The text; short ones are spelled out of the numbers.
  std::string text(const FilledLists& lists) const {
    if (length > k_inline) return *lists.uid_at(position);
    char bytes[k_inline];
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>(high >> (56 - 8 * i));
    for (std::size_t i = 0; i < 8; ++i) bytes[8 + i] = static_cast<char>(low >> (56 - 8 * i));
    return std::string(bytes, length);
  }
};

// Byte order of the texts.
inline int compare_texts(const KeyedUid& a, const KeyedUid& b, const FilledLists& lists) noexcept {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  if (a.length <= KeyedUid::k_inline && b.length <= KeyedUid::k_inline) return 0;
  const std::string_view a_tail =
      std::string_view{*lists.uid_at(a.position)}.substr(std::min<std::size_t>(a.length, KeyedUid::k_inline));
  const std::string_view b_tail =
      std::string_view{*lists.uid_at(b.position)}.substr(std::min<std::size_t>(b.length, KeyedUid::k_inline));
  const int order = a_tail.compare(b_tail);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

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
  // The uids present are copied first: the lists may be copied when they are taken for writing.
  SortedAssignment(const BalancedNetworkTables& body, const UidCounts& counts) {
    if (counts.present != 0) {
      present_.reserve(counts.present);
      collect_present(body.buses);
      collect_present(body.loads);
      collect_present(body.shunts);
      collect_present(body.static_var_compensators);
      collect_present(body.branches);
      collect_present(body.switches);
      collect_present(body.generators);
      collect_present(body.storage);
      collect_present(body.hvdc);
      collect_present(body.transformers_3w);
      std::sort(present_.begin(), present_.end());
    }
    keyed_.reserve(counts.missing);
  }

  // Positions are kept in 32 bits.
  static bool fits(const UidCounts& counts) noexcept {
    return counts.missing + counts.present < std::numeric_limits<std::uint32_t>::max();
  }

  template <class ListMut>
  void fill(BalancedNetwork& network, std::size_t missing, ListMut list_mut) {
    if (missing == 0) return;
    auto& list = list_mut(network);
    auto position = static_cast<std::uint32_t>(lists_.add(list));
    for (auto& element : list) {
      if (!element.uid) {
        element.uid.emplace();
        base_of(element).write(*element.uid);
        keyed_.push_back(KeyedUid::of(*element.uid, position));
      }
      ++position;
    }
  }

  // Numbers repeated bases, checks that every text is free and records them; false (with every
  // uid this pass gave taken back) when some text meets another, so that the caller assigns them
  // candidate by candidate instead.
  bool finish(BalancedNetwork& network) {
    std::sort(keyed_.begin(), keyed_.end(), [this](const KeyedUid& a, const KeyedUid& b) {
      const int order = compare_texts(a, b, lists_);
      return order != 0 ? order < 0 : a.position < b.position;
    });
    number_repeated_bases();
    const bool free = std::adjacent_find(keyed_.begin(), keyed_.end(), [this](const KeyedUid& a, const KeyedUid& b) {
                        return compare_texts(a, b, lists_) == 0;
                      }) == keyed_.end() &&
                      !meets_present();
    if (!free) {
      for (const KeyedUid& keyed : keyed_) lists_.uid_at(keyed.position).reset();
      return false;
    }
    UidSet& generated = generated_uids_mut(network.body_mut());
    if (generated.empty()) {
      std::size_t bytes = 0;
      for (const KeyedUid& keyed : keyed_) bytes += keyed.length;
      generated.reserve(keyed_.size(), bytes);
    }
    generated.insert_sorted(keyed_ | std::views::transform([this](const KeyedUid& keyed) { return keyed.text(lists_); }));
    return true;
  }

 private:
  // The second and later elements of each base (equal neighbours, in numbering order) get their
  // numbers. They are taken out, ordered apart and merged back from the end, in place.
  void number_repeated_bases() {
    std::vector<KeyedUid> numbered;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < keyed_.size();) {
      std::size_t end = at + 1;
      while (end < keyed_.size() && compare_texts(keyed_[at], keyed_[end], lists_) == 0) ++end;
      keyed_[kept++] = keyed_[at];
      for (std::size_t k = at + 1; k < end; ++k) {
        std::string& uid = *lists_.uid_at(keyed_[k].position);
        uid += '-';
        append_number(uid, k - at + 1);
        numbered.push_back(KeyedUid::of(uid, keyed_[k].position));
      }
      at = end;
    }
    if (numbered.empty()) return;
    const auto less = [this](const KeyedUid& a, const KeyedUid& b) { return compare_texts(a, b, lists_) < 0; };
    std::sort(numbered.begin(), numbered.end(), less);
    std::size_t write = keyed_.size();
    std::size_t left = kept;
    std::size_t right = numbered.size();
    while (right > 0) {
      if (left > 0 && less(numbered[right - 1], keyed_[left - 1])) {
        keyed_[--write] = keyed_[--left];
      } else {
        keyed_[--write] = numbered[--right];
      }
    }
  }

  // Whether a present uid equals one of the (byte-ordered) texts given here.
  bool meets_present() const {
    if (present_.empty()) return false;
    auto given = present_.begin();
    for (const KeyedUid& keyed : keyed_) {
      const std::string text = keyed.text(lists_);
      while (given != present_.end() && *given < text) ++given;
      if (given == present_.end()) return false;
      if (*given == text) return true;
    }
    return false;
  }

  template <class T>
  void collect_present(const SharedList<T>& list) {
    for (const T& element : list) {
      if (element.uid) present_.push_back(*element.uid);
    }
  }

  std::vector<std::string> present_;
  FilledLists lists_;
  std::vector<KeyedUid> keyed_;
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
  // One pass counts what is missing; a network whose elements all have uids is left as it is,
  // without building any index.
  const BalancedNetworkTables& body = network.tables();
  UidCounts counts;
  const std::size_t missing[] = {counts.add(body.buses),      counts.add(body.loads),
                                 counts.add(body.shunts),     counts.add(body.static_var_compensators),
                                 counts.add(body.branches),   counts.add(body.switches),
                                 counts.add(body.generators), counts.add(body.storage),
                                 counts.add(body.hvdc),       counts.add(body.transformers_3w)};
  if (counts.missing == 0) return;
  if (SortedAssignment::fits(counts)) {
    SortedAssignment sorted(body, counts);
    sorted.fill(network, missing[0], buses_mut);
    sorted.fill(network, missing[1], loads_mut);
    sorted.fill(network, missing[2], shunts_mut);
    sorted.fill(network, missing[3], static_var_compensators_mut);
    sorted.fill(network, missing[4], branches_mut);
    sorted.fill(network, missing[5], switches_mut);
    sorted.fill(network, missing[6], generators_mut);
    sorted.fill(network, missing[7], storage_mut);
    sorted.fill(network, missing[8], hvdc_mut);
    sorted.fill(network, missing[9], transformers_3w_mut);
    if (sorted.finish(network)) return;
  }
  // Some generated text meets another uid: candidate by candidate, skipping each taken one.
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
