// Property access of the typed OpenDSS passes: a view that remembers consulted names, readers of
// counts, numbers, length units and impedance matrices that default and report uniformly, the
// defaults and bus registers, extras of unconsulted properties and terminal maps.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/tree_assembler.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/records/shared_records.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/diagnostic.h"
#include "core/validation/fast_text_hash.h"
#include "dist/dss/bus_nodes.h"
#include "dist/dss/raw.h"
#include "dist/dss/values.h"
#include "dist/model/terminal_list.h"

namespace kelvane::dist {

// One value of an element's extras while its typed pass runs: a text, a number (null when not
// finite), an unsigned integer, or a copy of a held JSON value. Held without a tree of its own
// until the element's extras are stored.
class DssExtraItem {
 public:
  static DssExtraItem text(std::string_view text);
  static DssExtraItem number(double value);
  static DssExtraItem unsigned_integer(std::uint64_t value);
  static DssExtraItem copy(const core::json::Value& value);

  // Makes the value the text `text`, as `text(text)` makes one, in place.
  void assign_text(std::string_view text) {
    kind_ = Kind::text;
    text_.assign(text);
    number_ = 0;
    integer_ = 0;
    copy_.reset();
  }

  // Writes the value into a builder.
  void write(core::json::TreeBuilder& builder) const;
  // The value as a tree of its own.
  core::json::ValueTree tree() const;
  // Whether the value is a copy of a held value (which `node` does not lay out).
  bool is_copy() const noexcept { return kind_ == Kind::copy; }
  // The bytes the value's text takes in a tree's arena (none for a number).
  std::size_t text_size() const noexcept { return kind_ == Kind::text ? text_.size() : 0; }
  // The node of a text or number value, its text put in the assembler's arena; null for a copy.
  core::json::ValueTree::Node node(core::json::TreeAssembler& assembler) const;
  // A hash of the kind and content, equal for values of the same key (`same_key`); nothing for a
  // copied value, which is not keyed.
  std::optional<std::uint64_t> key_hash() const noexcept;
  // The bytes that tell the value's kind and content apart (its text and eight more).
  std::size_t key_size() const noexcept { return 9 + text_size(); }
  // Whether both have the same kind and content, neither a copied value.
  bool same_key(const DssExtraItem& other) const noexcept;
  friend bool operator==(const DssExtraItem& item, const core::json::ValueTree& tree) { return item.tree() == tree; }

 private:
  enum class Kind : std::uint8_t { text, number, unsigned_integer, copy };
  Kind kind_ = Kind::text;
  std::string text_;
  double number_ = 0;
  std::uint64_t integer_ = 0;
  std::shared_ptr<const core::json::ValueTree> copy_;
};

// Extras of an element: property name to value, in name order (bytes compared as unsigned), each
// name once. An element has a few: they are held in one sorted list.
class DssExtras {
 public:
  using Entry = std::pair<std::string, DssExtraItem>;

  DssExtras() = default;
  // Extras holding copies of the given values.
  DssExtras(std::initializer_list<std::pair<std::string_view, core::json::ValueTree>> values);

  // Sets the value of `name`, replacing an earlier one.
  void insert_or_assign(std::string_view name, DssExtraItem value);
  // Sets the value of `name` unless it is already set.
  void emplace(std::string_view name, DssExtraItem value);
  // `insert_or_assign` and `emplace` of a text value, the value made in its place.
  void insert_or_assign_text(std::string_view name, std::string_view text);
  void emplace_text(std::string_view name, std::string_view text);
  void erase(std::string_view name);
  bool contains(std::string_view name) const;
  // Room for `count` entries without growing.
  void reserve(std::size_t count) { entries_.reserve(count); }
  // Empties the extras, keeping their room.
  void clear() noexcept { entries_.clear(); }
  // The value of `name` as a tree of its own; a tree holding null when it is not set.
  core::json::ValueTree at(std::string_view name) const;
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  // Whether both hold the same names with values of the same key (`DssExtraItem::same_key`).
  bool same_keys(const DssExtras& other) const noexcept;
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

 private:
  std::vector<Entry>::iterator lower_bound(std::string_view name);
  // Sets `name` to `value` (an item, or a text made into one in its place): a value held already
  // is replaced when `replace`, else kept.
  template <bool replace, class Value>
  void put(std::string_view name, Value&& value);
  std::vector<Entry> entries_;
};

// One-value JSON trees for extras: a string, a number (null when not finite), an unsigned integer.
// They are made through one builder kept per thread, so a value costs no builder of its own.
core::json::ValueTree dss_json_string(std::string_view text);
core::json::ValueTree dss_json_number(double value);
core::json::ValueTree dss_json_unsigned(std::uint64_t value);
// A tree of its own holding a copy of a held value.
core::json::ValueTree dss_json_copy(const core::json::Value& value);

// The extras of an element as one JSON object in name order (empty extras for none), built
// through one builder kept per thread.
core::Extras dss_record_extras(const DssExtras& extras);
// `extras` with `key` set to the text `text`, replacing an earlier value, in name order.
core::Extras dss_extras_with_text(const core::Extras& extras, std::string_view key, std::string_view text);

// The extras of elements: each distinct small object is built once and handed to every element
// that holds the same, so a value met on most lines of a feeder ({"units": "ft"}) is held once.
// The objects are kept for the whole process, up to a bound, so that later reads find those of
// earlier ones; past it, a pool keeps the objects of its own read, up to a bound of its own.
// Objects that are large, hold copied values or come once both tables are full are built for
// their element alone.
class DssExtrasPool {
 public:
  DssExtrasPool();
  DssExtrasPool(const DssExtrasPool&) = delete;
  DssExtrasPool& operator=(const DssExtrasPool&) = delete;
  ~DssExtrasPool();

  core::Extras extras_of(const DssExtras& extras);

  // The objects held: their entries and the object built from them.
  struct Held {
    DssExtras entries;
    core::Extras extras;
  };
  class Table;

 private:
  static constexpr std::size_t k_max_key_bytes = 96;
  // The read's own objects, made when the process's table has no room left.
  std::unique_ptr<Table> own_;
  // The objects handed out last: elements of one kind follow each other, most often with one of a
  // few extras (the loads of a feeder alternate between their kinds), and are then served by
  // comparing their entries, without a hash.
  std::array<const Held*, 4> recent_{};
  std::size_t next_recent_ = 0;
  std::size_t last_recent_ = 0;  // the one served last
};

// Terminal lists: equal lists are handed out as one shared list. Short lists are kept for the
// whole process, up to a bound, so that later reads find those of earlier ones; past it (and for
// longer lists), a pool keeps the lists of its own read, up to a bound on the distinct lists held.
class TerminalListPool {
 public:
  // The shared list equal to `labels` (a list of its own past the bound).
  TerminalList share(const std::vector<std::string>& labels);
  // The shared list of the node numbers `nodes`, each written in decimal.
  TerminalList share_nodes(std::span<const std::int64_t> nodes);
  // A list to fill before `share`, reused from call to call.
  std::vector<std::string>& scratch() noexcept {
    scratch_.clear();
    return scratch_;
  }

  // The most node numbers of a list found by its numbers, without writing its labels.
  static constexpr std::size_t k_recent_node_count = 8;
  // A list of a few node numbers, with its numbers: one the process holds or one a read served.
  struct HeldNodes {
    std::array<std::int64_t, k_recent_node_count> nodes{};
    std::size_t count = 0;
    TerminalList list;
  };

 private:
  struct ByLabels {
    using is_transparent = void;
    bool operator()(const TerminalList& a, const TerminalList& b) const { return a.items() < b.items(); }
    bool operator()(const TerminalList& a, const std::vector<std::string>& b) const { return a.items() < b; }
    bool operator()(const std::vector<std::string>& a, const TerminalList& b) const { return a < b.items(); }
  };
  static constexpr std::size_t k_max_held = 512;
  static constexpr std::size_t k_first_held = 16;
  // In label order: a list held costs no allocation of its own beyond its labels.
  std::vector<TerminalList> held_;
  std::vector<std::string> scratch_;
  // The lists handed out last: elements of one kind follow each other, most often with one of a
  // few maps (a line's two ends, the phases of single-phase loads), found without a search.
  std::array<TerminalList, 4> recent_;
  std::size_t next_recent_ = 0;
  // The same for lists of node numbers, compared as numbers before any label is written. A read
  // names a dozen or so such lists (each phase's one-phase connections with and without their
  // neutral, three-phase ones, the buses' own): enough are kept that most are found here.
  using RecentNodes = HeldNodes;
  std::array<RecentNodes, 16> recent_nodes_;
  // The list of the process served last.
  const HeldNodes* last_shared_nodes_ = nullptr;
  std::size_t next_recent_nodes_ = 0;
  std::size_t last_recent_nodes_ = 0;  // the one served last
};

// "{class}.{name}" to the names of the properties whose values were defaulted, each once.
using DefaultsRegister = std::map<std::string, std::vector<std::string>, std::less<>>;

// The node numbers registered on one bus, visited in ascending order: 0 to 63 (every node of a
// usual bus) as bits of one word, any other number in a set beside it, made only when one is met.
class BusNodeSet {
 public:
  BusNodeSet() noexcept = default;
  BusNodeSet(const BusNodeSet& other)
      : low_(other.low_), others_(other.others_ ? std::make_unique<std::set<std::int64_t>>(*other.others_) : nullptr) {}
  BusNodeSet(BusNodeSet&&) noexcept = default;
  BusNodeSet& operator=(const BusNodeSet& other) {
    if (this != &other) *this = BusNodeSet(other);
    return *this;
  }
  BusNodeSet& operator=(BusNodeSet&&) noexcept = default;

  void insert(std::int64_t node) {
    if (node >= 0 && node < k_bits) {
      low_ |= std::uint64_t{1} << node;
      return;
    }
    if (!others_) others_ = std::make_unique<std::set<std::int64_t>>();
    others_->insert(node);
  }
  bool contains(std::int64_t node) const {
    if (node >= 0 && node < k_bits) return ((low_ >> node) & 1U) != 0;
    return others_ && others_->contains(node);
  }
  std::size_t size() const noexcept {
    return static_cast<std::size_t>(std::popcount(low_)) + (others_ ? others_->size() : 0);
  }
  template <class Visit>
  void for_each(Visit&& visit) const {
    if (!others_) {
      for (std::uint64_t bits = low_; bits != 0; bits &= bits - 1) {
        visit(static_cast<std::int64_t>(std::countr_zero(bits)));
      }
      return;
    }
    auto other = others_->begin();
    for (; other != others_->end() && *other < 0; ++other) visit(*other);
    for (std::uint64_t bits = low_; bits != 0; bits &= bits - 1) visit(static_cast<std::int64_t>(std::countr_zero(bits)));
    for (; other != others_->end(); ++other) visit(*other);
  }

 private:
  static constexpr std::int64_t k_bits = 64;
  std::uint64_t low_ = 0;
  std::unique_ptr<std::set<std::int64_t>> others_;
};

// Buses met in terminal maps, in order of first registration, found by folded name. The names are
// held in one text, the buses in one list and their positions in one open-addressed table, so a
// bus costs no allocation of its own; names are hashed with the seeded fast hash.
class BusRegister {
 public:
  // The nodes of the bus with folded name `key`, registered with `display_name` (as written) when
  // the bus is new.
  BusNodeSet& nodes_of(std::string_view key, std::string_view display_name);
  // The position of the bus with folded name `key`, or nothing.
  std::optional<std::size_t> find(std::string_view key) const;

  std::size_t size() const noexcept { return buses_.size(); }
  // The folded name, the name as first written and the nodes of the bus at `position`.
  std::string_view key(std::size_t position) const noexcept {
    const Bus& bus = buses_[position];
    return std::string_view{names_}.substr(bus.names_start, bus.key_size);
  }
  std::string_view display_name(std::size_t position) const noexcept {
    const Bus& bus = buses_[position];
    return std::string_view{names_}.substr(bus.names_start + bus.key_size, bus.display_size);
  }
  const BusNodeSet& nodes(std::size_t position) const noexcept { return buses_[position].nodes; }

  // Makes room in the table for `count` buses, so that it need not grow before it holds them.
  void reserve(std::size_t count);
  // Gives back the table that finds buses by name; the buses stay, and are no longer found.
  void release_lookup() noexcept;
  // Gives back everything the register holds.
  void clear() noexcept;

 private:
  struct Bus {
    BusNodeSet nodes;
    std::size_t names_start = 0;  // in `names_`: the folded name, then the name as written
    std::uint32_t key_size = 0;
    std::uint32_t display_size = 0;
  };
  static constexpr std::uint32_t k_empty = 0;  // a slot holds a bus's position + 1
  static constexpr std::size_t k_first_buses = 64;
  static constexpr std::size_t k_first_name_bytes = 16;  // a name as folded and as written
  // The slot holding the bus of `key`, or the empty slot where it belongs.
  std::size_t probe(std::string_view key, std::size_t hash) const noexcept;
  void grow();
  void rehash(std::size_t slot_count);
  std::vector<Bus> buses_;
  std::string names_;
  std::vector<std::uint32_t> slots_;
  // The bus met last: a chain of lines names each bus twice in a row.
  std::size_t last_ = static_cast<std::size_t>(-1);
};

// What the property helpers share within one typed read: its findings (no source spans), the
// script variables every number is evaluated with, the bus register and the defaults register
// (which the network under construction takes over). Findings go through `add_finding`, which
// keeps at most `finding_room` of them and counts the rest in `dropped_findings`.
struct DssReadContext {
  std::vector<core::Diagnostic> findings;
  const DssVariables* variables = nullptr;
  BusRegister buses;
  DefaultsRegister defaulted;
  DssExtrasPool extras;
  // The extras of the element a pass is reading, their room reused from element to element.
  DssExtras element_extras;
  TerminalListPool terminal_lists;
  // The script being read when the read owns it, so that a pass can give back the properties of
  // each object once it has read them; null when the script stays the caller's.
  RawScript* owned_script = nullptr;
  std::size_t finding_room = std::numeric_limits<std::size_t>::max();
  std::uint64_t dropped_findings = 0;
};

// Keeps the finding while the context has room for it, counts it as dropped otherwise.
[[gnu::cold]] void add_finding(DssReadContext& context, core::Diagnostic finding);

// The property names of one class's keyword list, each distinct name once, found by their text
// through a table made once per class: the places a view of an object of the class keeps its
// properties in.
class DssPropertyTable;

// The named properties of one raw object (the last assignment of a name wins), the names asked
// for so far, and the written texts of values that did not evaluate.
class PropertyView {
 public:
  explicit PropertyView(const RawObject& object);

  std::string_view class_name() const noexcept { return object_->class_name; }
  std::string_view name() const noexcept { return object_->name; }

  // The property or null; the name becomes consulted either way.
  const RawProperty* get(std::string_view name);
  // The property or null, without consulting it.
  const RawProperty* peek(std::string_view name) const;

  // A name's place in the keyword list of the viewed object's class, or `k_no_place` for a name
  // outside it: views of objects of one class share the places, so a pass can find those of its
  // names once (`PropertyNames`) and ask for each by its place.
  static constexpr std::size_t k_no_place = static_cast<std::size_t>(-1);
  std::size_t place_of_name(std::string_view name) const noexcept { return place_of(name); }
  // What tells apart the classes whose objects' views share places (null for a class without a list).
  const void* class_places() const noexcept { return table_; }
  // `get(name)` of a name whose place is `place`, as `place_of_name(name)` gives it.
  const RawProperty* get_at(std::size_t place, std::string_view name) {
    return place != k_no_place ? get_place(place) : get_by_text(name);
  }
  // The names asked for through `get`, each once, in the order first asked.
  const std::vector<std::string>& consulted() const;

  // Every property not consulted so far, except "like", as a JSON string of its written text.
  DssExtras extras() const;
  // `extras` into `extras`, replacing what it held and keeping its room.
  void extras_into(DssExtras& extras) const;

  // Records the written text of a property whose value could not be used (the last one wins);
  // true the first time the property is recorded.
  bool note_unusable(std::string_view property, std::string_view text);
  // Sets every recorded property to its written text, replacing what the extras held for it.
  void keep_unusable_texts(DssExtras& extras) const;

 private:
  // The place of a name of the class's list, or `k_no_place` for any other name.
  std::size_t place_of(std::string_view name) const noexcept;
  // The place of a named property of the viewed object, or `k_no_place`.
  [[gnu::always_inline]] inline std::size_t place_of(const RawProperty& property) const noexcept;
  // `get` of the name at a place of the class's list.
  [[gnu::always_inline]] const RawProperty* get_place(std::size_t place) {
    // A name of the class's list is noted by its place the first time it is asked for.
    const std::uint64_t bit = std::uint64_t{1} << place;
    if ((asked_ & bit) == 0) {
      asked_ |= bit;
      const Consulted noted{k_place_mark | static_cast<std::uint32_t>(place), 0};
      if (consulted_count_ < inline_consulted_.size()) {
        inline_consulted_[consulted_count_++] = noted;
      } else {
        note_consulted(noted.at, noted.size);
      }
    }
    return (held_ & bit) != 0 ? by_place_[place] : nullptr;
  }
  // `get` of a name not found by its address.
  [[gnu::noinline]] const RawProperty* get_by_text(std::string_view name);

  // Names outside the class's list, written in full before they are read: the places beyond the
  // count are left unset.
  struct Entry {
    std::string_view name;
    const RawProperty* property;
    bool consulted;
  };
  // The position of the name's entry, or the entry count.
  std::size_t find(std::string_view name) const;
  // The entries by name (length first), one per name: held in place for an object of a few
  // properties, spilled to the heap beyond.
  Entry* entries() noexcept { return entries_spilled_ ? spilled_->entries.data() : inline_entries_.items; }
  const Entry* entries() const noexcept { return entries_spilled_ ? spilled_->entries.data() : inline_entries_.items; }
  // Orders the entries gathered so far and keeps the last of each name.
  void order_entries(std::size_t named);

  // Notes a name asked for, unless it was noted before.
  void note_consulted(std::uint32_t at, std::uint32_t size);
  // Notes a name asked for that the object does not hold and the class's list does not name,
  // unless it was noted before.
  void note_missing(std::string_view name);

  static constexpr std::size_t k_inline_entries = 8;
  static constexpr std::size_t k_inline_missing_bytes = 192;
  static constexpr std::size_t k_places = 64;
  const RawObject* object_;
  const DssPropertyTable* table_;
  // The properties of the class's names by place: `held_` tells the places set, `asked_` the
  // places asked for through `get` (held or not).
  std::uint64_t held_ = 0;
  std::uint64_t asked_ = 0;
  std::array<const RawProperty*, k_places> by_place_;
  // Left unset until written, as the places are: a view of an object without such names costs
  // nothing for them.
  union InlineEntries {
    InlineEntries() noexcept : unset() {}
    char unset;
    Entry items[k_inline_entries];
  };
  InlineEntries inline_entries_;
  std::size_t entry_count_ = 0;
  bool entries_spilled_ = false;
  // The names asked for, in order: a name of the class's list by its place, another held one by
  // its entry, a missing one by its place in `missing_`. The lists are short; `consulted` joins
  // them on demand.
  struct Consulted {
    std::uint32_t at;    // a place + `k_place_mark`, an entry, or `k_missing_mark` + the start of a missing name's text
    std::uint32_t size;  // the missing name's length
  };
  static constexpr std::uint32_t k_missing_mark = 0x8000'0000U;
  static constexpr std::uint32_t k_place_mark = 0x4000'0000U;
  std::array<Consulted, 32> inline_consulted_;
  std::size_t consulted_count_ = 0;
  // The texts of the missing names asked for, one after another: in place for a few.
  std::array<char, k_inline_missing_bytes> inline_missing_;
  std::size_t missing_size_ = 0;
  bool missing_spilled_ = false;
  // What few views need, made the first time one does: the entries, consulted names and missing
  // names' texts past the room held in place, the consulted names as a list, and the written
  // texts of values that could not be used. A view that needs none costs nothing for them.
  struct Spilled {
    std::vector<Entry> entries;
    std::vector<Consulted> consulted;
    std::string missing;
    std::vector<std::string> consulted_list;
    std::map<std::string, std::string, std::less<>> unusable;
  };
  Spilled& spilled() const {
    if (!spilled_) spilled_ = std::make_unique<Spilled>();
    return *spilled_;
  }
  mutable std::unique_ptr<Spilled> spilled_;
};

// Names a pass asks each object of its class for, by their places in the class's keyword list:
// found on the first view and again only when a view of another class's object comes.
template <std::size_t N>
class PropertyNames {
 public:
  explicit constexpr PropertyNames(const std::array<std::string_view, N>& names) noexcept : names_(names) {}

  // `view.get` of the name at `index`.
  const RawProperty* get(PropertyView& view, std::size_t index) {
    if (!resolved_ || view.class_places() != places_of_) [[unlikely]] return resolve_and_get(view, index);
    return view.get_at(places_[index], names_[index]);
  }

 private:
  // The places found first (once per class a pass meets): out of line, so that the look-up above
  // keeps to a few instructions.
  [[gnu::noinline]] const RawProperty* resolve_and_get(PropertyView& view, std::size_t index) {
    for (std::size_t i = 0; i < N; ++i) places_[i] = view.place_of_name(names_[i]);
    places_of_ = view.class_places();
    resolved_ = true;
    return view.get_at(places_[index], names_[index]);
  }
  std::array<std::string_view, N> names_;
  std::array<std::size_t, N> places_{};
  const void* places_of_ = nullptr;
  bool resolved_ = false;
};

// The number of a property of the viewed object; nothing when the property is null or its value
// does not evaluate to a finite number. Such a value is reported once per object and property
// (READ.DSS.VALUE_DEFAULTED: "{class} {name}: `{property}` value `{text}` does not evaluate;
// {kept} kept") and its written text is kept for the element's extras. Every typed pass reads
// its numbers through here.
std::optional<double> read_number(DssReadContext& context, PropertyView& view, const RawProperty* property,
                                  std::string_view kept);
// `read_number` naming `kept` in its plain text (written only when a finding needs it).
std::optional<double> read_number(DssReadContext& context, PropertyView& view, const RawProperty* property,
                                  double kept);
// A power factor: `read_number`, and a value of 0 or of magnitude above 1 (which gives no finite
// reactive power) is reported the same way ("... is not a power factor (0 < |pf| <= 1); {kept}
// kept") and not taken.
std::optional<double> read_power_factor(DssReadContext& context, PropertyView& view, const RawProperty* property,
                                        double kept);
// `read_number` keeping `kept` itself.
double read_number_or(DssReadContext& context, PropertyView& view, const RawProperty* property, double kept);
// The numbers of a list or matrix value, rows joined, reported like `read_number` when some
// entry does not evaluate.
std::optional<std::vector<double>> read_number_list(DssReadContext& context, PropertyView& view,
                                                    const RawProperty* property, std::string_view kept);
// `read_number_list` naming `kept` in its plain text (written only when a finding needs it).
std::optional<std::vector<double>> read_number_list(DssReadContext& context, PropertyView& view,
                                                    const RawProperty* property, double kept);

// A count: nothing for an absent or unusable value (reported as `read_number` does, naming
// `kept`); rounded half away from zero, negatives 0, above 64 clamped with READ.DSS.VALUE_CLAMPED.
std::optional<std::uint64_t> read_count_property(DssReadContext& context, PropertyView& view,
                                                 const RawProperty* property, std::uint64_t kept);

// The model OpenDSS takes of a stated `model` whose models are `lowest` to `highest`: the number
// rounded to the nearest integer, half to even, as its parser rounds. Nothing for an absent value
// or one that does not evaluate (its reading reports it); `refused` where the rounded number is out
// of range: OpenDSS refuses it, and its compile stops there.
struct StatedModel {
  std::int64_t model = 0;
  bool refused = false;
};
std::optional<StatedModel> stated_model(const DssReadContext& context, const RawProperty* written, std::int64_t lowest,
                                        std::int64_t highest);
// The finding on a refused model: "{kind} {name}: OpenDSS refuses model={value} (a {kind} model
// is {lowest} to {highest}; its compile stops there); read as {read_as}".
void report_refused_model(DssReadContext& context, const RawProperty& written, std::string_view kind,
                          std::string_view name, std::int64_t lowest, std::int64_t highest, std::string_view read_as);

// The property's number, or `fallback` recorded in the defaults register when it is absent or
// does not evaluate.
double numeric_property_or_default(DssReadContext& context, PropertyView& view, std::string_view property,
                                   std::string_view class_name, std::string_view name, double fallback);
// The same for the property `property` already found in the view (`written`, null when absent).
double numeric_property_or_default(DssReadContext& context, PropertyView& view, const RawProperty* written,
                                   std::string_view property, std::string_view class_name, std::string_view name,
                                   double fallback);

// The bus specification of a written bus text of the viewed object. A node that is not a node
// number (not an integer, negative, out of range) is reported with PARSE.DSS.SOURCE_MALFORMED
// naming the object and the bus text; the terminal maps read it as ground (node 0).
BusSpec read_bus_spec(DssReadContext& context, const PropertyView& view, std::string_view text);
// `read_bus_spec` into `spec`, reusing its storage.
void read_bus_spec_into(DssReadContext& context, const PropertyView& view, std::string_view text, BusSpec& spec);

void mark_defaulted(DssReadContext& context, std::string_view class_name, std::string_view name,
                    std::string_view property);

// Metres per unit; "none"/"no..." mean no unit silently; anything else unknown is reported
// READ.DSS.VALUE_UNSUPPORTED and read as no unit.
std::optional<double> read_length_units(DssReadContext& context, std::optional<std::string_view> units,
                                        std::string_view class_name, std::string_view name);

// Matrix properties that were given but could not be used: (property name, written text).
using UnusableMatrices = std::vector<std::pair<std::string, std::string>>;

// The n x n matrix of the rows of a matrix text: n full rows as they stand, or the rows of a lower
// triangle, which OpenDSS also takes when they stop short: the entries given (row i of at most i + 1,
// at most n rows), zeros elsewhere, made symmetric. Nothing for any other shape.
std::optional<DssMatrix> square_matrix_of_rows(DssMatrix rows, std::size_t n);

// An n x n matrix from a full or lower-triangle text; an unusable text joins `unusable`.
std::optional<DssMatrix> read_matrix_property(PropertyView& view, const DssVariables* variables, std::size_t n,
                                              UnusableMatrices& unusable, std::string_view property);

// The n x n phase matrix of a positive- and zero-sequence pair (defaults for missing values). One
// phase gives the positive-sequence value, unless `matrix_form` (another quantity was given as a
// phase matrix), where it is (2 * positive + zero) / 3 as for any phase count.
DssMatrix sequence_to_phase_matrix(DssReadContext& context, std::size_t n, PropertyView& view,
                                   std::string_view positive, double positive_default, std::string_view zero,
                                   double zero_default, bool matrix_form = false);

// The n x n phase matrix of positive- and zero-sequence values `p` and `z`, as above.
DssMatrix phase_matrix_of_sequences(std::size_t n, double p, double z, bool matrix_form = false);

struct ImpedanceMatrices {
  DssMatrix r;  // ohms per unit length
  DssMatrix x;
  DssMatrix c;  // nanofarads per unit length
  UnusableMatrices unusable;
  bool none_given = false;
};

// R, X and C of n phases from their matrices or sequence values, unusable matrices reported as
// READ.DSS.RETAINED_SOURCE_ONLY. Sequence susceptances (`b1`, `b0`) are capacitances at `frequency`.
ImpedanceMatrices read_impedance_matrices(DssReadContext& context, PropertyView& view, std::size_t n,
                                          std::string_view class_name, std::string_view name,
                                          double frequency = 60.0);

// Plain decimal texts (and inf, infinity, nan) stay strings as written; other texts that evaluate
// become numbers (null when not finite); the rest stay strings.
DssExtraItem extra_value_of_text(const RawProperty& property, const DssVariables* variables);

// Puts "kv", "phases" and (when written) "conn" into the extras without consulting them.
void retain_kv_phases_conn(const DssVariables* variables, const PropertyView& view, DssExtras& extras,
                           double kv_default, std::uint64_t phases_default);

// The terminal map of p phases over h positions (nodes of the bus specification first, node < 1 as
// "0"), registering the bus and the first r nodes; at most h labels.
TerminalList build_terminal_map(DssReadContext& context, const BusSpec& spec, std::size_t phases,
                                std::size_t positions, std::size_t registered);
// The same of the bus `bus` written with the nodes `written`.
TerminalList build_terminal_map(DssReadContext& context, std::string_view bus, std::span<const std::int32_t> written,
                                std::size_t phases, std::size_t positions, std::size_t registered);

}  // namespace kelvane::dist
