// What the UCTE-DEF line pass hands to the network build: the tables of one file.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/validation/envelope_checks.h"
#include "tx/collect/findings.h"
#include "tx/format/ucte/layout.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx::ucte_detail {

// The numbers of a node record, in column order.
enum NodeNumber : std::size_t {
  voltage_reference,
  active_load,
  reactive_load,
  active_generation,
  reactive_generation,
  minimum_active_generation,
  maximum_active_generation,
  minimum_reactive_generation,
  maximum_reactive_generation,
  primary_control_static,
  primary_control_power,
  short_circuit_power,
  xr_ratio,
  node_number_count,
};

// Texts are views into the text being read, which outlives the tables.
struct NodeRecord {
  UcteNodeCode code;
  std::string_view country;  // the ##Z text the record stood under
  std::optional<std::string_view> name;
  std::array<double, node_number_count> numbers{};  // NaN when not stated (stated numbers are finite)
  LinePosition position;
  std::optional<std::uint8_t> status;
  std::optional<std::uint8_t> type;
  std::optional<char> plant_type;

  std::optional<double> number(NodeNumber which) const noexcept {
    const double value = numbers[which];
    if (value != value) return std::nullopt;
    return value;
  }
};

// Whether a node that does not regulate voltage hosts a generator: generation stated, or limits
// that leave it room.
inline bool states_generation(const NodeRecord& node) {
  const auto stated_nonzero = [&](NodeNumber number) { return node.number(number) && *node.number(number) != 0; };
  const auto limits_open = [&](NodeNumber low, NodeNumber high) {
    const auto a = node.number(low);
    const auto b = node.number(high);
    return a && b && !(*a == 0 && *b == 0) && *a != *b;
  };
  return stated_nonzero(active_generation) || stated_nonzero(reactive_generation) ||
         limits_open(minimum_active_generation, maximum_active_generation) ||
         limits_open(minimum_reactive_generation, maximum_reactive_generation);
}

inline bool hosts_generator(const NodeRecord& node) { return (node.type && *node.type >= 2) || states_generation(node); }

inline bool hosts_load(const NodeRecord& node) {
  const auto p = node.number(active_load);
  const auto q = node.number(reactive_load);
  return (p && *p != 0) || (q && *q != 0);
}

// The extras of lines differ only by order code and equivalence: each pair's object is made once
// and every line that has it shares it (extras never change once set).
class SharedLineExtras {
 public:
  const Extras& of(char order, bool equivalent);

 private:
  std::array<Extras, 512> held_;
};

// What a line's branch does not hold and the line pass needs again: the line number of its record
// above the byte of its order code, read back only when a later record repeats it.
struct LineNote {
  std::uint64_t packed = 0;

  static LineNote of(std::uint64_t line, char order) noexcept {
    return {(line << 8) | static_cast<unsigned char>(order)};
  }
  std::uint64_t line() const noexcept { return packed >> 8; }
  char order() const noexcept { return static_cast<char>(packed & 0xFFu); }
};

// A transformer under construction; its extras are made by the build step.
struct BranchEntry {
  Branch branch;
  UcteElementId id;
  std::uint64_t line = 0;
  double base_kv = 0;  // the level of node 2
  bool equivalent = false;
  double rated_voltage_1 = 0;
  std::optional<double> nominal_power;
  std::optional<core::json::ValueTree> phase_regulation;
  std::optional<core::json::ValueTree> angle_regulation;
  std::vector<std::string> special_descriptions;
};

struct CouplerEntry {
  Switch coupler;
  std::string order;
  std::optional<std::string> name;
};

struct PhaseRegulation {
  bool present = false;
  std::optional<double> du;
  std::int64_t n = 0;
  std::optional<std::int64_t> np;
  std::optional<double> u;
};

struct AngleRegulation {
  bool present = false;
  std::optional<double> du;
  std::optional<double> theta;
  std::int64_t n = 0;
  std::optional<std::int64_t> np;
  std::optional<double> p;
  bool symmetric = false;
  bool type_stated = false;
};

struct RegulationRecord {
  UcteElementId id;
  LinePosition position;
  PhaseRegulation phase;
  AngleRegulation angle;
};

struct SpecialDescription {
  std::string line;
  std::string id;
  LinePosition position;
};

// A byte range from the first to the last record of a block kind.
struct BlockSpan {
  std::size_t count = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  void add(const LinePosition& position) {
    if (count++ == 0) start = position.start;
    end = position.end;
  }
};

using IndexMap = std::unordered_map<std::string, std::size_t, core::SeededHash, std::equal_to<>>;

// Positions of table rows by the hash of their key, open addressing with linear probing: a slot
// holds the low 32 bits of a hash (which also choose the slot) and a position, and the caller
// compares the row itself. Large files are indexed without one allocation per row, in eight bytes
// a slot. A table holds fewer than 2^32 - 1 rows (each row is a line of eight bytes or more).
class RowIndex {
 public:
  // The position of the row equal to the key (`same(position)`), or none after recording
  // `position` under the hash.
  template <class Same>
  std::optional<std::size_t> find_or_insert(std::uint64_t hash, std::size_t position, Same same) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.position == k_empty) {
        slot = Slot{tag, static_cast<std::uint32_t>(position)};
        ++count_;
        return std::nullopt;
      }
      if (slot.tag == tag && same(slot.position)) return slot.position;
    }
  }
  template <class Same>
  std::optional<std::size_t> find(std::uint64_t hash, Same same) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.position == k_empty) return std::nullopt;
      if (slot.tag == tag && same(slot.position)) return slot.position;
    }
  }
  // Room for `count` rows without growing.
  void reserve(std::size_t count) {
    std::size_t size = 64;
    while (size < (count + 1) * 2) size *= 2;
    if (size > slots_.size()) rehash(size);
  }
  // Gives the slots back (`slots_ = {}` would only empty them and keep their block).
  void clear() {
    slots_ = std::vector<Slot>{};
    count_ = 0;
  }

 private:
  static constexpr std::uint32_t k_empty = static_cast<std::uint32_t>(-1);
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t position = k_empty;
  };
  void grow() { rehash(std::max<std::size_t>(64, slots_.size() * 2)); }
  void rehash(std::size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.position == k_empty) continue;
      std::size_t at = slot.tag & mask;
      while (slots_[at].position != k_empty) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// The hash of an element between two buses with an order code, keyed per process.
std::uint64_t element_hash(std::uint64_t from, std::uint64_t to, char order) noexcept;

// Positions of line records by their two buses and order code (the caller compares the order).
// The first two lines of each node 1 are kept in a pair of entries at that node's place, the others
// in a hashed index: the lines of one node mostly follow each other, so the pass walks the pairs in
// order instead of touching a slot anywhere in a table twice the size of the line list.
class LineIndex {
 public:
  // The position of the line with these buses that `same(position)` accepts, or none after
  // recording `position` for them. Bus ids are node positions from 1 to `nodes` (fewer than
  // 2^32 - 1).
  template <class Same>
  std::optional<std::size_t> find_or_insert(std::uint64_t from, std::uint64_t to, char order, std::size_t position,
                                            std::size_t nodes, Same same) {
    if (from > pairs_.size()) pairs_.resize(std::max<std::size_t>(nodes, from));
    Pair& pair = pairs_[from - 1];
    const auto end = static_cast<std::uint32_t>(to);
    for (std::size_t k = 0; k < 2; ++k) {
      if (pair.to[k] == end && same(pair.position[k])) return pair.position[k];
    }
    // Both entries taken: a line met here before may be in the index.
    if (pair.to[1] != 0) return others_.find_or_insert(element_hash(from, to, order), position, same);
    const std::size_t k = pair.to[0] == 0 ? 0 : 1;
    pair.to[k] = end;
    pair.position[k] = static_cast<std::uint32_t>(position);
    return std::nullopt;
  }
  // Room for the pairs of `nodes` nodes.
  void reserve(std::size_t nodes) { pairs_.reserve(nodes); }
  // Gives the entries back.
  void clear() {
    pairs_ = std::vector<Pair>{};
    others_.clear();
  }

 private:
  struct Pair {
    std::uint32_t to[2] = {0, 0};  // 0: a free entry (bus ids start at 1)
    std::uint32_t position[2] = {0, 0};
  };
  std::vector<Pair> pairs_;  // by the position of node 1
  RowIndex others_;
};

// The first eight bytes of a node code (every code has eight characters, so at least eight bytes):
// the key the node index compares before it looks at a node record.
std::uint64_t node_code_key(std::string_view code) noexcept;
// The hash of a node code, keyed per process.
std::uint64_t node_code_hash(std::string_view code) noexcept;

struct Tables {
  std::vector<NodeRecord> nodes;
  std::vector<std::uint64_t> node_keys;  // `node_code_key` of each node, beside the records
  // How many of the nodes host a load and a generator, kept as the records are read (so that the
  // build sizes its lists without another pass over the records).
  std::size_t load_count = 0;
  std::size_t generator_count = 0;
  RowIndex node_index;
  // The branches of the ##L lines, written once each as its record is read, in record order.
  std::vector<Branch> lines;
  std::vector<LineNote> line_notes;  // beside the branches
  SharedLineExtras line_extras;
  LineIndex line_index;
  std::vector<CouplerEntry> couplers;
  RowIndex coupler_index;
  std::vector<BranchEntry> transformers;
  IndexMap transformer_index;
  std::vector<RegulationRecord> regulations;
  IndexMap regulation_index;
  std::vector<SpecialDescription> descriptions;
  std::vector<std::string> exchanges;
  BlockSpan exchange_span;
  BlockSpan comment_span;

  // Whether node `at` has the code whose key is `key`. Eight bytes hold a whole code of ASCII
  // characters (a longer code with the same first eight bytes would have its eight characters
  // in them already), so only longer codes are compared in full, and a lookup touches the small
  // key list rather than the large records.
  bool same_node_code(std::size_t at, std::uint64_t key, std::string_view code) const noexcept {
    return node_keys[at] == key && (code.size() == 8 || nodes[at].code.text == code);
  }
};

// Records a finding spanning a whole block, without a line prefix.
void push_block_finding(FindingCollector& findings, const core::DiagnosticInfo& entry, const BlockSpan& span,
                        std::string message);

// The network of the tables (the build step); raises findings, never fails.
BalancedNetwork build_ucte_network(Tables& tables, std::optional<std::string_view> case_name,
                                   FindingCollector& findings);

}  // namespace kelvane::tx::ucte_detail
