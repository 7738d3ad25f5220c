// The read state of one IIDM document: what the element walk collects for the network builder.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tx/format/mod/format_helpers.h"
#include "tx/format/xiidm/attributes.h"
#include "tx/format/xiidm/namespaces.h"
#include "tx/network/detailed_connectivity.h"
#include "tx/network/identity_hash.h"
#include "tx/network/reactive_limits.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// Indexes over every identifier of a document hash with the fast seeded text hash.
using XiidmIdHash = LongTextHash;
using FastTextSet = std::unordered_set<std::string, XiidmIdHash, std::equal_to<>>;
template <class Value>
using FastTextMap = std::unordered_map<std::string, Value, XiidmIdHash, std::equal_to<>>;

enum class XiidmEquipmentKind : std::uint8_t {
  load,
  generator,
  battery,
  shunt,
  static_var_compensator,
  dangling_line,
  line,
  two_winding_transformer,
  three_winding_transformer,
  vsc_station,
  lcc_station,  // the last kind: tables by kind are sized from it
};
inline constexpr std::size_t k_xiidm_equipment_kind_count = static_cast<std::size_t>(XiidmEquipmentKind::lcc_station) + 1;

// The component type under which an equipment kind registers ("load", "branch", ...).
std::string_view xiidm_component_type(XiidmEquipmentKind kind) noexcept;
// 1, 2 or 3 terminals.
int xiidm_side_count(XiidmEquipmentKind kind) noexcept;

struct XiidmTerminalRef {
  std::string_view id;  // in the document's text, or in the read state's kept texts
  std::uint8_t terminal = 1;  // from `side` ("ONE", "TWO", "THREE") or `number` ("ONE", "TWO")
};

struct XiidmTapStep {
  double rho = 1, alpha = 0, r = 0, x = 0, g = 0, b = 0;
};

struct XiidmTapChanger {
  std::int32_t low_tap_position = 0;
  std::optional<std::int32_t> tap_position;
  std::optional<std::int32_t> solved_tap_position;
  bool load_tap_changing_capabilities = false;
  bool regulating = false;
  std::optional<TapRegulationMode> regulation_mode;
  std::optional<double> regulation_value;
  std::optional<double> target_deadband;
  std::optional<XiidmTerminalRef> regulating_terminal;
  std::vector<XiidmTapStep> steps;
};

enum class XiidmLimitKind : std::uint8_t { active_power, apparent_power, current };

// A temporary limit read without acceptableDuration lasts this long.
inline constexpr std::int32_t k_unstated_duration = std::numeric_limits<std::int32_t>::max();

// The duration a temporary limit was read with: the walk keeps it as the signed value widened, so a
// negative one (refused later, with the limit's name) reads back as it was written.
inline std::uint64_t stored_duration(std::int32_t seconds) {
  return static_cast<std::uint64_t>(std::int64_t{seconds});
}
inline std::int32_t read_duration(const TemporaryLimit& limit) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(limit.acceptable_duration_seconds));
}

struct XiidmLimitGroup {
  std::string id;
  int side = 1;
  bool implicit = false;
  // By XiidmLimitKind, each made when read, in the form the detail keeps; a group states one or two
  // of them. A temporary limit without value holds NaN (stated values are finite), which the detail
  // makes the largest number.
  std::array<BoxedOptional<LimitSet>, 3> limits;
  PropertyMap properties;
};

struct XiidmCurvePoint {
  double p = 0, min_q = 0, max_q = 0;
  PropertyMap properties;
};

struct XiidmReactiveLimits {
  bool curve = false;
  double min_q = 0, max_q = 0;
  std::vector<XiidmCurvePoint> points;
  PropertyMap properties;  // of the min-max record or of the curve itself
};

struct XiidmLinearSections {
  double g_per_section = 0, b_per_section = 0;
  std::uint32_t maximum_section_count = 0;
};
struct XiidmSection {
  double g = 0, b = 0;
};
struct XiidmNonLinearSections {
  std::vector<XiidmSection> sections;
};
using XiidmSectionModel = std::variant<std::monostate, XiidmLinearSections, XiidmNonLinearSections>;

struct XiidmActivePowerControl {
  bool participate = false;
  std::optional<double> droop, participation_factor, min_target_p, max_target_p;
};

// What a few equipment elements state in child elements: held apart from the equipment record.
struct XiidmEquipmentChildren {
  std::optional<XiidmActivePowerControl> active_power_control;
  std::optional<XiidmReactiveLimits> reactive_limits;
  std::optional<XiidmLoadModel> load_model;
  XiidmSectionModel section_model;
  bool g_omitted = false;
  std::optional<XiidmTerminalRef> regulating_terminal;
};

// The place of no metadata record in `XiidmReadState::component_metadata`: the record was made
// after the walk, or its element registered no identity.
inline constexpr std::uint32_t k_no_walked_metadata = 0xFFFF'FFFFu;

struct XiidmEquipment {
  XiidmEquipmentKind kind = XiidmEquipmentKind::load;
  // The place of the metadata record the walk registered for the element, which holds its identity
  // (`k_no_walked_metadata` for a record made after the walk).
  std::uint32_t metadata = k_no_walked_metadata;
  // In the document's text, in the read state's pool of attributes, or in its kept texts.
  std::string_view id;
  std::optional<std::string_view> voltage_level;  // the level's id, in text that lasts as long as the document
  AttributeMap attributes;
  // Ratio and phase slots: index 2 * leg + (0 ratio, 1 phase); legs 1 and 2 for three-winding transformers
  // only. Held apart and made on first use: most equipment has none.
  std::unique_ptr<std::array<std::optional<XiidmTapChanger>, 6>> tap_changers;
  std::vector<XiidmLimitGroup> limit_groups;
  // Made on first write; most equipment has no such children.
  std::unique_ptr<XiidmEquipmentChildren> children_record;

  // The child records, read: empty ones when the element had none.
  const XiidmEquipmentChildren& children() const noexcept {
    // Never destroyed: a read may still be running while the process exits.
    static const XiidmEquipmentChildren& k_none = *new XiidmEquipmentChildren;
    return children_record ? *children_record : k_none;
  }
  // The child records, to fill.
  XiidmEquipmentChildren& children_mut() {
    if (!children_record) children_record = std::make_unique<XiidmEquipmentChildren>();
    return *children_record;
  }

  // The tap changer of a slot, or null.
  const XiidmTapChanger* tap_changer(std::size_t slot) const noexcept {
    return tap_changers && (*tap_changers)[slot] ? &*(*tap_changers)[slot] : nullptr;
  }
  std::optional<XiidmTapChanger>& tap_changer_slot(std::size_t slot) {
    if (!tap_changers) tap_changers = std::make_unique<std::array<std::optional<XiidmTapChanger>, 6>>();
    return (*tap_changers)[slot];
  }
};

// An AC/DC converter of the detailed DC model (`voltageSourceConverter`, `lineCommutatedConverter`).
struct XiidmConverter {
  std::string id;
  std::string voltage_level;
  AttributeMap attributes;
  std::optional<std::vector<DroopCurveSegment>> droop_curve;
  std::optional<XiidmTerminalRef> pcc_terminal;
  std::optional<XiidmReactiveLimits> reactive_limits;  // voltage-source converters only
};

struct XiidmSubstation {
  std::string_view id;  // in text that lasts as long as the document
  std::uint32_t metadata = k_no_walked_metadata;  // the walk's record of its identity
  std::optional<std::string> country, tso;
  std::vector<std::string> geographical_tags;
};

struct XiidmVoltageLevel {
  // In text that lasts as long as the document.
  std::string_view id;
  std::uint32_t metadata = k_no_walked_metadata;  // the walk's record of its identity
  std::optional<std::string_view> substation;
  double nominal_v = 0;
  std::optional<double> low_voltage_limit, high_voltage_limit;
  TopologyKind topology_kind = TopologyKind::bus_breaker;
};

struct XiidmBus {
  std::string_view voltage_level;  // the level's id, in text that lasts as long as the document
  std::optional<std::string_view> id;  // bus-breaker bus, in text that lasts as long as the document
  std::uint32_t metadata = k_no_walked_metadata;  // the walk's record of a bus-breaker bus's identity
  std::vector<std::int32_t> nodes;   // node-breaker calculated bus
  std::optional<double> v, angle;
};

struct XiidmBusbarSection {
  std::string_view id;  // in text that lasts as long as the document
  std::string_view voltage_level;  // the level's id, in text that lasts as long as the document
  std::int32_t node = 0;
  std::optional<double> v, angle;
};

struct XiidmInternalConnection {
  std::string voltage_level;
  std::int32_t node1 = 0, node2 = 0;
};

using XiidmSwitchEnd = std::variant<std::string, std::int32_t>;  // configured bus id or node number

struct XiidmSwitch {
  // In the document's text, or in the read state's kept texts when the text was decoded elsewhere.
  std::string_view id;
  std::string_view voltage_level;  // the level's id, in text that lasts as long as the document
  TopologySwitchKind kind = TopologySwitchKind::breaker;
  XiidmSwitchEnd end1, end2;
  bool open = false, retained = false;
  std::uint32_t metadata = k_no_walked_metadata;  // the walk's record of its identity
};

struct XiidmArea {
  std::string id;
  std::optional<std::string> name;
  std::string area_type;
  std::optional<double> interchange_target;
  std::vector<std::string> voltage_levels;
  std::uint32_t boundary_count = 0;
};

struct XiidmTieLine {
  std::string id, half1, half2;
};

struct XiidmHvdcLine {
  std::string id;
  AttributeMap attributes;
};

struct XiidmSlackTerminal {
  std::string_view target;  // the extension's id, in the document's text or in the read state's kept texts
  XiidmTerminalRef terminal;
};

struct XiidmSubnetwork {
  ComponentId component;
  ComponentId parent;
  CaseMetadata case_metadata;
  std::vector<ComponentId> members;
};

struct XiidmFrame {
  // The element's local name, in text that outlives the frame: the walk's table of names, or
  // `XiidmReadState::element_names` for a name outside it.
  std::string_view name;
  // The component the element registered, as the position of its record in
  // `XiidmReadState::component_metadata` (`k_no_walked_metadata` when it registered none), which the
  // records the element made keep.
  std::uint32_t component = k_no_walked_metadata;
  bool has_component() const noexcept { return component != k_no_walked_metadata; }
  // Positions in the read state's lists, `k_none` when the element opened none (a document within
  // the reader's input limit holds far fewer records than 32 bits count). Kept small: a frame is
  // made for every element and copied onto the stack of open ones.
  static constexpr std::uint32_t k_none = 0xFFFF'FFFFu;
  // The equipment record the element opened.
  std::uint32_t equipment = k_none;
  // The equipment records of an old-form tie line's two halves.
  std::array<std::uint32_t, 2> tie_line_halves{k_none, k_none};
  // The converter the element opened, in `vsc_converters` or `lcc_converters` as `vsc_converter` says.
  std::uint32_t converter = k_none;
  bool vsc_converter = false;
  // The walk's own name of the element, once its start is read (`k_unnamed` before).
  static constexpr std::uint8_t k_unnamed = 0xFF;
  std::uint8_t walk_name = k_unnamed;
  bool has_equipment() const noexcept { return equipment != k_none; }
  bool has_tie_line_halves() const noexcept { return tie_line_halves[0] != k_none; }
  bool has_converter() const noexcept { return converter != k_none; }
};

// An open alias: made at its start as the last alias of its owner, whose text gathers there.
struct XiidmPendingAlias {
  std::uint32_t owner = 0;  // the position of the owner's metadata record
};

// Every identifier of a document, to its metadata record and to its equipment record when it names
// equipment. An identifier that lies in the document's text is viewed there; another is copied once
// into the index's own blocks of text, which never move. The records list in insertion order, each with
// its identifier's hash; an open-addressed array of 4-byte slots, each a byte of a hash and the
// position of its record, finds them: the probe array stays small enough to sit in cache (a probe
// that misses it costs more than the rest of a registration), growing never hashes again, and a
// probe reads a record only when the bytes agree.
class XiidmIdentifierIndex {
 public:
  static constexpr std::uint32_t k_no_equipment = 0xFFFFFFFFu;
  struct Entry {
    std::uint32_t metadata = 0;
    std::uint32_t equipment = k_no_equipment;
  };

  // Room for the records of `count` identifiers (of `bytes` bytes in all, which need no room of the
  // index's own while they lie in the document's text). The probe array still grows with the records
  // it holds: kept small while they are few, it stays in cache longer.
  void reserve(std::size_t count, std::size_t /*bytes*/) {
    records_.reserve(count);
    // A small document's probe array is sized at once: it fits in cache whatever its growth.
    if (count <= k_presized_records && (count + 1) * 2 > slots_.size()) {
      std::size_t size = 16;
      while (size < (count + 1) * 2) size *= 2;
      rehash(size);
    }
  }

  // The new entry of a nonempty identifier, or null when the identifier is already present. The
  // entry is valid until the next insertion. `lasting`: the identifier's text outlives the index (it
  // lies in the document's text), so the index views it instead of keeping a copy.
  // In line in each caller: one runs for every identifier of a document.
  [[gnu::always_inline]] Entry* insert(std::string_view id, std::uint32_t metadata, bool lasting = false) {
    // The array is never more than half full.
    if (records_.size() >= grow_at_) [[unlikely]] grow();
    const std::uint64_t hash = fast_text_hash(id);
    const std::uint32_t tag = tag_of(hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t index = hash & mask;
    for (; slots_[index] != 0; index = (index + 1) & mask) {
      if ((slots_[index] & tag_bits_) == tag && holds(records_[(slots_[index] & ~tag_bits_) - 1], hash, id)) {
        return nullptr;
      }
    }
    const char* const text = lasting ? id.data() : own_copy(id);
    records_.push_back(Record{hash, text, static_cast<std::uint32_t>(id.size()), Entry{metadata, k_no_equipment}});
    slots_[index] = tag | static_cast<std::uint32_t>(records_.size());
    return &records_.back().entry;
  }

  const Entry* find(std::string_view id) const noexcept {
    if (records_.empty() || id.empty()) return nullptr;
    const std::uint64_t hash = fast_text_hash(id);
    const std::uint32_t tag = tag_of(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = hash & mask; slots_[index] != 0; index = (index + 1) & mask) {
      if ((slots_[index] & tag_bits_) != tag) continue;
      const Record& record = records_[(slots_[index] & ~tag_bits_) - 1];
      if (holds(record, hash, id)) return &record.entry;
    }
    return nullptr;
  }
  Entry* find(std::string_view id) noexcept { return const_cast<Entry*>(std::as_const(*this).find(id)); }

 private:
  // A slot: the top byte of the hash, and the record's position plus one below it (0: free). An
  // index of more records than the 24 bits can place (no document within the reader's input limit
  // holds that many) keeps no tag and the whole slot for the position.
  static constexpr std::uint32_t k_tagged_places = 0x00FF'FFFFu;
  static constexpr std::size_t k_presized_records = 2048;
  std::uint32_t tag_of(std::uint64_t hash) const noexcept { return static_cast<std::uint32_t>(hash >> 32) & tag_bits_; }
  struct Record {
    std::uint64_t hash = 0;
    const char* text = nullptr;
    std::uint32_t size = 0;
    Entry entry;
  };
  bool holds(const Record& record, std::uint64_t hash, std::string_view id) const noexcept {
    return record.hash == hash && record.size == id.size() && std::memcmp(record.text, id.data(), id.size()) == 0;
  }
  // A copy of `id` in the index's own text, which never moves: blocks of 4 KiB at least, each filled
  // before the next is taken (none while every identifier lies in the document's text).
  const char* own_copy(std::string_view id) {
    if (own_room_ - own_used_ < id.size()) {
      own_room_ = std::max<std::size_t>(k_own_block_bytes, id.size());
      own_blocks_.push_back(std::make_unique_for_overwrite<char[]>(own_room_));
      own_used_ = 0;
    }
    char* const at = own_blocks_.back().get() + own_used_;
    std::memcpy(at, id.data(), id.size());
    own_used_ += id.size();
    return at;
  }
  static constexpr std::size_t k_own_block_bytes = 4096;
  [[gnu::noinline]] void grow() { rehash(std::max<std::size_t>(16, slots_.size() * 2)); }
  void rehash(std::size_t size) {
    if (size / 2 > k_tagged_places) tag_bits_ = 0;
    slots_.assign(size, 0);
    grow_at_ = size / 2;
    const std::size_t mask = size - 1;
    std::uint32_t* const slots = slots_.data();
    const Record* const records = records_.data();
    const std::size_t count = records_.size();
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t index = records[k].hash & mask;
      while (slots[index] != 0) index = (index + 1) & mask;
      slots[index] = tag_of(records[k].hash) | static_cast<std::uint32_t>(k + 1);
    }
  }

  std::uint32_t tag_bits_ = ~k_tagged_places;
  // The count of records at which the probe array grows: half its slots.
  std::size_t grow_at_ = 0;
  std::vector<std::uint32_t> slots_;
  std::vector<Record> records_;
  std::vector<std::unique_ptr<char[]>> own_blocks_;
  std::size_t own_used_ = 0, own_room_ = 0;
};

// Counts of pairs of texts (element and attribute names, element names and extension ids): each
// pair kept once in one text buffer with its count, found through an open-addressed array of slots
// over its records, so that counting a pair makes no string and no node. The pairs are put in order
// once, when they are reported.
class TextPairCounts {
 public:
  struct Counted {
    std::string_view first, second;
    std::uint64_t count = 0;
  };

  // Adds one to the count of (`first`, `second`).
  void add(std::string_view first, std::string_view second) {
    if ((records_.size() + 1) * 2 > slots_.size()) {
      // A tally that counts anything mostly counts a few dozen pairs: their room is taken at once.
      if (records_.empty()) {
        records_.reserve(32);
        text_.reserve(1024);
      }
      rehash(std::max<std::size_t>(64, slots_.size() * 2));
    }
    const std::uint64_t hash = mix_bits(fast_text_hash(first) + mix_bits(fast_text_hash(second)));
    const std::size_t mask = slots_.size() - 1;
    std::size_t index = hash & mask;
    for (; slots_[index] != 0; index = (index + 1) & mask) {
      Record& record = records_[slots_[index] - 1];
      if (record.hash == hash && record.first_size == first.size() && record.second_size == second.size() &&
          std::string_view(text_.data() + record.at, first.size()) == first &&
          std::string_view(text_.data() + record.at + first.size(), second.size()) == second) {
        ++record.count;
        return;
      }
    }
    records_.push_back(Record{hash, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(first.size()),
                              static_cast<std::uint32_t>(second.size()), 1});
    slots_[index] = static_cast<std::uint32_t>(records_.size());
    text_.append(first);
    text_.append(second);
  }
  bool empty() const noexcept { return records_.empty(); }
  // The number of distinct pairs.
  std::size_t size() const noexcept { return records_.size(); }
  // Every pair with its count, ordered by its first text, then its second, byte-wise (as pairs of
  // strings order); the views last as long as the counts.
  std::vector<Counted> ordered() const { return first_ordered(records_.size()); }
  // The first `kept` pairs of `ordered()` (all of them when there are fewer), in the same order: a
  // report that writes only a few names needs no order among the others.
  std::vector<Counted> first_ordered(std::size_t kept) const {
    std::vector<Counted> out;
    if (kept == 0) return out;
    // Each pair is present once, so no two compare equal.
    const auto before = [](const Counted& a, const Counted& b) {
      const int first = a.first.compare(b.first);
      return first < 0 || (first == 0 && a.second < b.second);
    };
    if (kept >= records_.size()) {
      out.reserve(records_.size());
      for (const Record& record : records_) out.push_back(counted(record));
      std::sort(out.begin(), out.end(), before);
      return out;
    }
    // The first few, kept in order as the pairs are met: a pair after the last kept one is passed
    // over with one comparison.
    out.reserve(kept + 1);
    for (const Record& record : records_) {
      const Counted pair = counted(record);
      if (out.size() == kept && !before(pair, out.back())) continue;
      out.insert(std::upper_bound(out.begin(), out.end(), pair, before), pair);
      if (out.size() > kept) out.pop_back();
    }
    return out;
  }

 private:
  // Kept small, so that the first room a tally takes stays a small block: the texts and counts of a
  // document within the reader's input limit fit 32 bits.
  struct Record {
    std::uint64_t hash = 0;
    std::uint32_t at = 0, first_size = 0, second_size = 0;
    std::uint32_t count = 0;
  };
  Counted counted(const Record& record) const noexcept {
    const std::string_view pair(text_.data() + record.at, record.first_size + record.second_size);
    return Counted{pair.substr(0, record.first_size), pair.substr(record.first_size), record.count};
  }
  void rehash(std::size_t size) {
    slots_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t k = 0; k < records_.size(); ++k) {
      std::size_t index = records_[k].hash & mask;
      while (slots_[index] != 0) index = (index + 1) & mask;
      slots_[index] = static_cast<std::uint32_t>(k + 1);
    }
  }
  std::vector<std::uint32_t> slots_;  // the record's position plus one (0: free)
  std::vector<Record> records_;
  std::string text_;
};

// Adds one to the count of (`first`, `second`).
inline void count_text_pair(TextPairCounts& counts, std::string_view first, std::string_view second) {
  counts.add(first, second);
}

struct XiidmReadState {
  // Walk state.
  bool root_seen = false;
  bool json_input = false;
  std::vector<XiidmFrame> element_stack;
  // Names of open or closed elements that the walk's table does not hold, kept for their frames.
  std::set<std::string, std::less<>> element_names;
  std::uint32_t skip_depth = 0;
  std::optional<IidmNamespaceVersion> version;
  std::optional<std::string> network_namespace;  // the root element's namespace, once it is read
  std::optional<std::string_view> current_substation;  // in text that lasts as long as the document
  // The open extension's id, in the document's text or in `kept_texts`.
  std::optional<std::string_view> current_extension;
  // The open level's id, in the document's text or in `kept_texts`: records view it.
  std::optional<std::string_view> current_voltage_level;
  std::optional<std::size_t> current_area;
  std::optional<std::pair<int, bool>> current_tap_changer;  // (leg, phase)
  struct LimitsCursor {
    std::size_t equipment;
    std::size_t group;
    XiidmLimitKind kind;
  };
  std::optional<LimitsCursor> current_limits;
  // The temporary limits read into the open set of loading limits, and the room a set's list takes
  // at its first limit: the count the last set that stated any ended with (a document's sets mostly
  // state as many), so that the list the detail copies at its own size is one of that size too.
  std::uint32_t limits_in_set = 0;
  std::uint32_t temporary_limit_room = 1;
  std::optional<XiidmPendingAlias> pending_alias;
  bool in_subnetwork = false;
  // Attributes the walk reads itself and ignores otherwise: element name to attribute names reported.
  TextPairCounts unread_attributes;
  // Elements the walk does not map, by name (and, inside an extension, the extension's name), with
  // their counts and the span of the first; each kind becomes one finding at the end of the document.
  struct UnmappedElements {
    TextPairCounts names;
    std::uint64_t count = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> first_span;
  };
  UnmappedElements unmapped_elements, unmapped_extension_elements;
  // The last two namespaces elements inside extensions were found in that are not IIDM ones, and
  // the place of the older: the elements of one extension kind share theirs, and a document's
  // extensions often alternate between two kinds, so the test is made once per kind.
  std::array<std::string, 2> last_foreign_namespaces;
  std::size_t older_foreign_namespace = 0;

  // The root network.
  std::optional<std::string> network_id;
  CaseMetadata case_metadata;

  // Collections in document order.
  // Every identifier of the document (unique across component types) to its metadata record, which
  // lists in registration order, and to its equipment record when it names equipment.
  XiidmIdentifierIndex identifiers;
  std::vector<ComponentMetadata> component_metadata;
  std::vector<XiidmSubstation> substations;
  std::vector<XiidmVoltageLevel> voltage_levels;
  std::vector<XiidmBus> buses;
  std::vector<XiidmBusbarSection> busbar_sections;
  std::vector<XiidmInternalConnection> internal_connections;
  std::vector<XiidmSwitch> switches;
  // Texts records view that do not lie in the document's text; a node never moves.
  std::forward_list<std::string> kept_texts;
  // The entries and own texts of the equipment records' attribute maps.
  AttributePool attribute_pool;
  std::vector<XiidmArea> areas;
  std::vector<XiidmEquipment> equipment;
  std::vector<XiidmTieLine> tie_lines;
  std::vector<XiidmHvdcLine> hvdc_lines;
  std::vector<XiidmSlackTerminal> slack_terminals;
  std::vector<XiidmSubnetwork> subnetworks;
  std::vector<DcNode> dc_nodes;
  std::vector<DcGround> dc_grounds;
  std::vector<DcLine> dc_lines;
  std::vector<DcSwitch> dc_switches;
  std::vector<XiidmConverter> vsc_converters;
  std::vector<XiidmConverter> lcc_converters;

  // The equipment record of an identifier, or null.
  const XiidmEquipment* find_equipment(std::string_view id) const noexcept {
    const XiidmIdentifierIndex::Entry* found = identifiers.find(id);
    if (found == nullptr || found->equipment == XiidmIdentifierIndex::k_no_equipment) return nullptr;
    return &equipment[found->equipment];
  }
  XiidmEquipment* find_equipment(std::string_view id) noexcept {
    return const_cast<XiidmEquipment*>(std::as_const(*this).find_equipment(id));
  }

  // A view of `text`, an attribute of `map`, that lives as long as the document being read.
  std::string_view lasting_text(const AttributeMap& map, std::string_view text) {
    if (map.holds_in_held_text(text)) return text;
    return kept_texts.emplace_front(text);
  }
  // The same for `text`, an attribute of `map`, a copy in `attribute_pool` (which lives as long).
  std::string_view lasting_pooled_text(const AttributeMap& map, std::string_view text) {
    if (map.holds_in_lasting_text(text)) return text;
    return kept_texts.emplace_front(text);
  }

  bool equipment_mode() const noexcept { return version && version->family == IidmNamespaceFamily::equipment; }
  std::uint32_t minor() const noexcept { return version ? version->minor : 17; }
};

}  // namespace kelvane::tx
