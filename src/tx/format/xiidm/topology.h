// Calculated buses of an IIDM document: bus-breaker buses joined by closed switches, node-breaker
// nodes joined by internal connections and closed switches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/validation/fast_text_hash.h"
#include "core/validation/short_text.h"
#include "tx/collect/findings.h"
#include "tx/format/xiidm/document.h"

namespace kelvane::tx {

// Orders (voltage level, bus or node) keys and finds them by views, without building a key.
struct XiidmLevelKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const int level = std::string_view(a.first).compare(std::string_view(b.first));
    if (level != 0) return level < 0;
    return a.second < b.second;
  }
};

struct XiidmTopology {
  std::vector<Bus> buses;  // numbered 1, 2, 3 ... in creation order
  // The keys view the level and bus ids of the document's records, which lie in text that lasts as
  // long as the document: the topology must not outlive it.
  // (voltage level, bus id) to calculated bus, in the order of `XiidmLevelKeyLess`, each key once.
  std::vector<std::pair<std::pair<std::string_view, std::string_view>, std::uint64_t>> bus_of_configured_bus;
  // (voltage level, node) to calculated bus, in the order of `XiidmLevelKeyLess`, each key once.
  std::vector<std::pair<std::pair<std::string_view, std::int32_t>, std::uint64_t>> bus_of_node;
  // Nodes that nothing joins to the other nodes their calculated bus lists: the terminal at such a
  // node is disconnected from that bus (the peer forms no bus of a lone terminal). In the order of
  // `XiidmLevelKeyLess`, each once.
  std::vector<std::pair<std::string_view, std::int32_t>> detached_nodes;
};

// The calculated bus of a node of a level, or null.
inline const std::uint64_t* xiidm_bus_of_node(const XiidmTopology& topology, std::string_view level,
                                              std::int32_t node) noexcept {
  const std::pair<std::string_view, std::int32_t> key{level, node};
  const XiidmLevelKeyLess less;
  const auto found = std::lower_bound(topology.bus_of_node.begin(), topology.bus_of_node.end(), key,
                                      [&](const auto& entry, const auto& wanted) { return less(entry.first, wanted); });
  return found == topology.bus_of_node.end() || less(key, found->first) ? nullptr : &found->second;
}

// Whether nothing joins a node of a level to the other nodes of its calculated bus.
inline bool xiidm_node_detached(const XiidmTopology& topology, std::string_view level, std::int32_t node) noexcept {
  return std::binary_search(topology.detached_nodes.begin(), topology.detached_nodes.end(),
                            std::pair<std::string_view, std::int32_t>{level, node}, XiidmLevelKeyLess{});
}

// The voltage level of one side of an equipment record: `voltageLevelId{n}` for lines and
// transformers ("missing required attribute `{}`"), the enclosing voltage level otherwise
// ("single terminal equipment has no voltage level"). The text is the equipment record's own.
CaseResult<std::string_view> equipment_side_voltage_level(const XiidmEquipment& equipment, int side);

// A voltage level and its identity, made once for all the terminals in it (none when the id is refused:
// each terminal then asks again and meets the refusal where it always did).
struct LevelEntry {
  const XiidmVoltageLevel* level = nullptr;
  OptionalComponentId component;
  // The level's configured buses, and its nodes, as runs of ordinals in the topology's ordered keys
  // (which order by level first), once the buses are calculated.
  std::size_t first_bus = 0, bus_count = 0;
  std::size_t first_node = 0, node_count = 0;
};
// Voltage levels by their ids, which outlive the index: the entries in the order given, found
// through one open-addressed array of slots of eight bytes (a part of the id's hash and the entry's
// place). A lookup compares against a copy of the id in the index's own text, packed with the other
// ids, rather than against the levels' records spread over the document: at most one slot and the
// packed ids are touched before the entry is found, and the slots of a large network stay in cache.
// Read as a map by id (`find` gives the entry or `end()`).
class LevelIndex {
 public:
  using Entry = std::pair<const std::string_view, LevelEntry>;

  void reserve(std::size_t count) {
    entries_.reserve(count);
    copies_.reserve(count);
    if (count * 2 > slots_.size()) rehash(count * 2);
  }
  // Adds the entry of an id not in the index yet (level ids are unique: the walk refuses a repeated
  // identifier).
  void insert(std::string_view id, LevelEntry entry) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::uint64_t hash = fast_text_hash(id);
    std::size_t index = hash & (slots_.size() - 1);
    while (slots_[index].place != k_free) index = (index + 1) & (slots_.size() - 1);
    slots_[index] = Slot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(entries_.size())};
    copies_.push_back(Copy{texts_.size(), id.size()});
    texts_.append(id);
    entries_.emplace_back(id, std::move(entry));
  }
  Entry* find(std::string_view id) noexcept { return const_cast<Entry*>(std::as_const(*this).find(id)); }
  const Entry* find(std::string_view id) const noexcept {
    // A few ids are compared in turn, cheaper than spelling the hash of the one asked for.
    if (entries_.size() <= k_scanned_entries) return scanned(id);
    const std::uint64_t hash = fast_text_hash(id);
    const auto check = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t index = hash & (slots_.size() - 1); slots_[index].place != k_free;
         index = (index + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[index];
      if (slot.check != check) continue;
      const Copy& copy = copies_[slot.place];
      if (copy.size == id.size() && core::same_short_bytes(texts_.data() + copy.at, id.data(), id.size())) {
        return &entries_[slot.place];
      }
    }
    return nullptr;
  }
  bool contains(std::string_view id) const noexcept { return find(id) != nullptr; }
  // The entries in the order given.
  std::size_t size() const noexcept { return entries_.size(); }
  const Entry& at(std::size_t place) const noexcept { return entries_[place]; }
  const Entry* end() const noexcept { return nullptr; }
  // The entry given after one of the index's, or null after the last.
  Entry* next(const Entry* entry) noexcept {
    const auto place = static_cast<std::size_t>(entry - entries_.data()) + 1;
    return place < entries_.size() ? &entries_[place] : nullptr;
  }

 private:
  static constexpr std::uint32_t k_free = static_cast<std::uint32_t>(-1);
  // Up to this many entries are looked through in turn rather than hashed.
  static constexpr std::size_t k_scanned_entries = 8;
  struct Slot {
    std::uint32_t check = 0;  // the high half of the id's hash (its low bits chose the slot)
    std::uint32_t place = k_free;
  };
  // Where an entry's id stands in `texts_`.
  struct Copy {
    std::size_t at = 0, size = 0;
  };
  // The entry of an id among the few of a small index, each compared in turn (out of line: the
  // hashed look-up stays as short as without it).
  [[gnu::noinline]] const Entry* scanned(std::string_view id) const noexcept {
    for (std::size_t place = 0; place < copies_.size(); ++place) {
      const Copy& copy = copies_[place];
      if (copy.size == id.size() && core::same_short_bytes(texts_.data() + copy.at, id.data(), id.size())) {
        return &entries_[place];
      }
    }
    return nullptr;
  }
  void rehash(std::size_t wanted) {
    std::size_t capacity = 16;
    while (capacity < wanted) capacity *= 2;
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.place == k_free) continue;
      std::size_t index = fast_text_hash(entries_[slot.place].first) & (slots_.size() - 1);
      while (slots_[index].place != k_free) index = (index + 1) & (slots_.size() - 1);
      slots_[index] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::vector<Copy> copies_;
  std::vector<Entry> entries_;
  std::string texts_;
};

// Fills the topology from the document, whose levels `levels` indexes; refusals end the read,
// findings go to the collector.
CaseResult<void> calculate_xiidm_buses(const XiidmReadState& document, const LevelIndex& levels,
                                       XiidmTopology& topology, FindingCollector& findings);

}  // namespace kelvane::tx
