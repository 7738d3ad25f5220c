// The raw model of an executed OpenDSS script: ordered objects with their property assignments as
// text, options, preserved commands, bus coordinates and variables, built line by line under
// whole-parse ceilings, with Redirect, Compile and BusCoords files read through the case source.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/source/source.h"
#include "core/validation/diagnostic.h"
#include "dist/dss/lex.h"

namespace kelvane::dist {

// --- Ceilings of one whole parse (main script, includes and coordinate files together) ---

inline constexpr std::size_t k_max_object_properties = 65'536;
inline constexpr std::uint64_t k_max_retained_properties = 4'194'304;
// Retained findings stop a quarter below a module's diagnostics ceiling (262,144): the stop note
// and the findings of the typed read still fit in the module the read ends in.
inline constexpr std::uint64_t k_max_retained_findings = 196'608;
inline constexpr std::uint64_t k_max_preserved_records = 1'048'576;
inline constexpr std::uint64_t k_max_variable_definitions = 4'096;
inline constexpr std::uint64_t k_max_variable_bytes = 1'048'576;
inline constexpr std::size_t k_max_include_depth = 64;
inline constexpr std::uint64_t k_max_includes_followed = 4'096;
inline constexpr std::uint64_t k_max_include_bytes = 67'108'864;
// BatchEdit patterns: their size; the steps of one name's search (an item of the pattern tried at
// a place in the name is a step), its backtracking depth and its memory; and the work of the whole
// parse's BatchEdit statements (each object looked through and each step of each search).
inline constexpr std::size_t k_max_batch_pattern_bytes = 1'024;
inline constexpr std::uint64_t k_max_batch_search_steps = 1'048'576;
inline constexpr std::uint64_t k_max_batch_search_depth = 65'536;
inline constexpr std::uint64_t k_max_batch_search_heap_kib = 65'536;
inline constexpr std::uint64_t k_max_batch_work = 134'217'728;

// The texts the raw model's property views point into: the script texts themselves (held through
// their owners, or copied in) and the texts the execution makes (substituted values, folded
// names). Texts are only ever added, and a held text never moves.
class RawTextStore {
 public:
  RawTextStore() = default;
  RawTextStore(const RawTextStore&) = delete;
  RawTextStore& operator=(const RawTextStore&) = delete;

  // Keeps `owner` (whatever holds a script text) alive as long as the store.
  void keep(std::shared_ptr<const void> owner);
  // A copy of `text` held by the store.
  std::string_view hold(std::string_view text);

 private:
  // Texts are copied into blocks of at least this size; a block is never reallocated.
  static constexpr std::size_t k_block_bytes = 64 * 1024;
  std::vector<std::shared_ptr<const void>> owners_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t free_size_ = 0;
};

// The name of a raw property, read as an optional text: a view of static keyword text or of the
// script's text store, or nothing for an unplaced positional value. It holds a pointer and a
// 40-bit length (thirteen bytes) where an optional view takes twenty-four, so that a property
// with its value and flag fits in 32 bytes.
class RawPropertyName {
 public:
  constexpr RawPropertyName() noexcept = default;
  constexpr RawPropertyName(std::nullopt_t) noexcept {}
  constexpr RawPropertyName(std::string_view text) noexcept
      : data_(text.data() != nullptr ? text.data() : ""),
        size_low_(static_cast<std::uint32_t>(text.size())),
        size_high_(static_cast<std::uint8_t>(static_cast<std::uint64_t>(text.size()) >> 32)) {}
  constexpr RawPropertyName(const char* text) noexcept : RawPropertyName(std::string_view{text}) {}

  constexpr bool has_value() const noexcept { return data_ != nullptr; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // The text; empty when there is none.
  constexpr std::string_view operator*() const noexcept {
    return std::string_view{data_, static_cast<std::size_t>(size_low_ | (std::uint64_t{size_high_} << 32))};
  }
  constexpr std::string_view value() const noexcept { return **this; }
  constexpr std::optional<std::string_view> as_optional() const noexcept {
    return has_value() ? std::optional<std::string_view>{**this} : std::nullopt;
  }

  friend constexpr bool operator==(const RawPropertyName& a, const RawPropertyName& b) noexcept {
    return a.has_value() == b.has_value() && *a == *b;
  }
  friend constexpr bool operator==(const RawPropertyName& a, std::string_view b) noexcept {
    return a.has_value() && *a == b;
  }
  friend constexpr bool operator==(const RawPropertyName& a, const char* b) noexcept {
    return a == std::string_view{b};
  }
  friend constexpr bool operator==(const RawPropertyName& a, std::nullopt_t) noexcept { return !a.has_value(); }

 private:
  const char* data_ = nullptr;  // null for no name
  std::uint32_t size_low_ = 0;
  std::uint8_t size_high_ = 0;
};

struct RawProperty {
  // `keyword` of a property whose name is not a place of its class's keyword list.
  static constexpr std::uint8_t k_no_keyword = 0xFF;

  RawProperty() = default;
  RawProperty(RawPropertyName name_text, std::string_view value_text, bool is_quoted = false) noexcept
      : value(value_text), name(name_text), quoted(is_quoted) {}

  std::string_view value;
  // Canonical keyword, or the written name lower-cased; absent for an unplaced positional value.
  // Both texts are views of static keyword text or of the script's text store. The flag and the
  // keyword place below sit in the name's unused tail bytes.
  [[no_unique_address]] RawPropertyName name;
  bool quoted = false;
  // The place of `name` in the keyword list of the object's class, as the execution matched it,
  // or `k_no_keyword` when it was not matched there (a name outside the list, a class without a
  // list, a property made elsewhere). It follows from the name and the class: two properties are
  // equal by their texts and flag alone.
  std::uint8_t keyword = k_no_keyword;
  friend bool operator==(const RawProperty& a, const RawProperty& b) noexcept {
    return a.value == b.value && a.name == b.name && a.quoted == b.quoted;
  }
};
#if defined(__GNUC__)
static_assert(sizeof(RawProperty) == 32, "a raw property takes half a cache line");
#endif

// The lengths of an object's property list after each statement that addressed it (each at most
// twice the per-object property ceiling, so 32 bits hold it). Most objects are addressed a few
// times: up to four lengths are held in place, so such an object costs no allocation for them;
// more are held in a list of their own.
class RawStatementEnds {
 public:
  using value_type = std::uint32_t;
  using const_iterator = const std::uint32_t*;
  using iterator = const_iterator;

  RawStatementEnds() noexcept : in_place_{} {}
  RawStatementEnds(std::initializer_list<std::uint64_t> ends) : RawStatementEnds() {
    for (const std::uint64_t end : ends) push_back(end);
  }
  RawStatementEnds(const RawStatementEnds& other) : RawStatementEnds() { assign(other); }
  RawStatementEnds& operator=(const RawStatementEnds& other) {
    if (this != &other) {
      release();
      assign(other);
    }
    return *this;
  }
  // A moved-from list is empty.
  RawStatementEnds(RawStatementEnds&& other) noexcept : RawStatementEnds() { take(other); }
  RawStatementEnds& operator=(RawStatementEnds&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~RawStatementEnds() { release(); }

  [[gnu::always_inline]] void push_back(std::uint64_t end) {
    const auto value = static_cast<std::uint32_t>(end);
    if (size_ < k_in_place) {
      in_place_[size_++] = value;
      return;
    }
    push_back_held(value);
  }

  const std::uint32_t* data() const noexcept { return size_ <= k_in_place ? in_place_ : spilled_.data; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint32_t operator[](std::size_t at) const noexcept { return data()[at]; }
  std::uint32_t back() const noexcept { return data()[size_ - 1]; }

  friend bool operator==(const RawStatementEnds& a, const RawStatementEnds& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const RawStatementEnds& a, const std::vector<std::uint64_t>& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr std::size_t k_in_place = 4;
  struct Spilled {
    std::uint32_t* data;
    std::size_t capacity;
  };
  // `push_back` once the lengths no longer fit in place.
  [[gnu::noinline]] void push_back_held(std::uint32_t value) {
    if (size_ == k_in_place) {
      auto* held = new std::uint32_t[2 * k_in_place];
      std::copy(in_place_, in_place_ + k_in_place, held);
      spilled_ = Spilled{held, 2 * k_in_place};
    } else if (size_ == spilled_.capacity) {
      auto* held = new std::uint32_t[2 * spilled_.capacity];
      std::copy(spilled_.data, spilled_.data + size_, held);
      delete[] spilled_.data;
      spilled_ = Spilled{held, 2 * spilled_.capacity};
    }
    spilled_.data[size_++] = value;
  }
  void release() noexcept {
    if (size_ > k_in_place) delete[] spilled_.data;
    size_ = 0;
  }
  void assign(const RawStatementEnds& other) {
    for (const std::uint32_t end : other) push_back(end);
  }
  void take(RawStatementEnds& other) noexcept {
    size_ = other.size_;
    if (size_ > k_in_place) {
      spilled_ = other.spilled_;
    } else {
      std::copy(other.in_place_, other.in_place_ + size_, in_place_);
    }
    other.size_ = 0;
  }

  std::size_t size_ = 0;
  // The lengths themselves while at most `k_in_place`, then the list that holds them all.
  union {
    std::uint32_t in_place_[k_in_place];
    Spilled spilled_;
  };
};
static_assert(sizeof(RawStatementEnds) == 24);

struct RawObject {
  // Both texts are views of static class text or of the script's text store, as property texts are.
  std::string_view class_name;  // lower-cased
  std::string_view name;        // as written
  std::vector<RawProperty> properties;
  // Length of `properties` after each statement that addressed the object.
  RawStatementEnds statement_ends;
};

// The assignments of one object dropped at a property ceiling, and the position in the script's
// findings of the one finding that reports them (its count kept current). Few objects ever reach
// a ceiling: the script holds these by object position rather than every object holding room
// for them.
struct RawDroppedAssignments {
  std::uint64_t count = 0;
  std::optional<std::size_t> finding;
};

struct RawOption {
  std::string name;  // lower-cased; empty for a positional value
  std::string value;
  bool quoted = false;
  // The count of commands kept before it, which orders the options among the commands, and of
  // the objects the script held then, which orders it after the objects made before it.
  std::size_t commands = 0;
  std::size_t objects = 0;
  friend bool operator==(const RawOption&, const RawOption&) = default;
};

struct RawCommand {
  std::string command;  // canonical name, or the unknown word as written
  std::string text;     // the rest of the line, trimmed, comments kept
  // For a state command (`Open`, `Close`, `Disable`, `Enable`) that named an object the script
  // held when it ran: the object's position, and the length of its property list then. The
  // command acts after those properties and before any assigned later.
  std::optional<std::size_t> object = std::nullopt;
  std::uint32_t properties = 0;
  friend bool operator==(const RawCommand&, const RawCommand&) = default;
};

// Whether a command (its canonical name) sets the state of the element it names: `Open`, `Close`,
// `Disable` and `Enable`.
bool is_dss_state_command(std::string_view command) noexcept;

// A statement on a switch control, which sets its switch when the statement states the control's
// state: the control's position, the length of its property list after the statement, and the
// count of commands kept before it, so that the reader orders the control against the state
// commands on the switch.
struct RawControlStatement {
  std::size_t object = 0;
  std::uint32_t properties = 0;
  std::size_t commands = 0;
  friend bool operator==(const RawControlStatement&, const RawControlStatement&) = default;
};

struct RawBusCoord {
  std::string bus;
  double x = 0.0;
  double y = 0.0;
  // Given by `LatLongCoords` (latitude then longitude in the file; x is the longitude).
  bool geographic = false;
  friend bool operator==(const RawBusCoord&, const RawBusCoord&) = default;
};

// Positions of the script's objects by (class, name), ASCII case ignored. The folded keys are held
// in one text of the index's own and the slots in one open-addressed table, so a new object costs
// no allocation of its own; keys are hashed with the seeded fast hash. A slot takes sixteen bytes
// (four to a cache line): the table of a large script is probed at random, once per object.
class RawObjectIndex {
 public:
  // The position of the object, or nothing.
  std::optional<std::size_t> find(std::string_view class_name, std::string_view name) const;
  // The position already held for the key (and false), or `position` newly held (and true).
  std::pair<std::size_t, bool> try_emplace(std::string_view class_name, std::string_view name, std::size_t position);
  // Holds `position` for the key, replacing what it held.
  void insert_or_assign(std::string_view class_name, std::string_view name, std::size_t position);
  // Room for `count` keys without growing the table.
  void reserve(std::size_t count);
  void clear() noexcept;
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

 private:
  // Positions take the low 40 bits of a slot's second word (far more objects than memory holds),
  // the top bits of the key's hash the rest, so that a probe passes other keys without reading
  // their texts.
  static constexpr unsigned k_position_bits = 40;
  static constexpr std::uint64_t k_position_mask = (std::uint64_t{1} << k_position_bits) - 1;
  struct Slot {
    // In `keys_`: the class's size and the name's size (seven bits to a byte, low bits first; one
    // byte each for the usual short texts), then the folded class, a zero byte and the folded name.
    std::uint64_t key_start = 0;
    // 0 for an empty slot; otherwise the hash's top bits over the position + 1.
    std::uint64_t tagged = 0;
    std::size_t position() const noexcept { return static_cast<std::size_t>((tagged & k_position_mask) - 1); }
  };
  static std::uint64_t tag_of(std::uint64_t hash) noexcept { return hash >> k_position_bits; }
  // The slot of the key (its folded text and the size of its class part), or the empty slot
  // where it belongs.
  std::size_t probe(std::string_view key, std::size_t class_size, std::uint64_t hash) const noexcept;
  // The folded text of the key held at `key_start`, and the size of its class part.
  std::pair<std::string_view, std::size_t> held_key(std::uint64_t key_start) const noexcept;
  void grow(std::size_t slots);
  // `try_emplace` giving the key's slot (and whether it was newly taken) rather than its position.
  std::pair<std::size_t, bool> emplace_slot(std::string_view class_name, std::string_view name, std::size_t position);
  std::vector<Slot> slots_;
  // The held keys in the first `keys_used_` bytes, then room for more.
  std::string keys_;
  std::size_t keys_used_ = 0;
  std::size_t size_ = 0;
};

// A transformer's `xfmrcode=` that named a code the script held when it was assigned: the place of
// the assignment in the transformer's properties, the code's position and the length of the code's
// property list then. The transformer takes the code's values as they stood at that assignment; a
// later edit of the code changes none of the transformers that named it before.
// `windings` is the code's winding count then, as far as a copy can tell it without replaying
// the code (`k_untold_windings` where it cannot).
struct RawCodeReference {
  static constexpr std::size_t k_untold_windings = static_cast<std::size_t>(-2);
  std::uint32_t place = 0;
  std::uint32_t properties = 0;
  std::size_t code = 0;
  std::size_t windings = k_untold_windings;
  friend bool operator==(const RawCodeReference&, const RawCodeReference&) = default;
};

// How far the winding count of a code has been told from its properties: the properties read,
// and the count they give (`RawCodeReference::k_untold_windings` once one cannot be told).
struct RawCodeWindings {
  std::size_t read = 0;
  std::size_t windings = 2;
};

// What "like=" copies of an object (its copied form, see `splice_like`): the object's properties,
// statement ends and copied ranges less the assignments no reader sees. The script keeps the forms
// it made, with what their objects held then, so that many copies of one object make it once.
struct RawCopiedForm {
  std::size_t source = static_cast<std::size_t>(-1);
  std::uint64_t generation = 0;
  std::size_t source_properties = 0;
  std::size_t source_ends = 0;
  std::size_t source_ranges = 0;
  std::vector<RawProperty> properties;
  std::vector<std::uint32_t> ends;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::vector<RawCodeReference> code_references;
};

struct DssDataFiles;

struct RawScript {
  // Owns the texts the properties' views point into; copies of a script share it.
  std::shared_ptr<RawTextStore> texts = std::make_shared<RawTextStore>();
  std::optional<std::size_t> active;
  std::vector<RawObject> objects;
  std::vector<RawOption> options;
  std::vector<RawCommand> commands;
  std::vector<RawBusCoord> bus_coords;
  std::vector<std::string> messages;  // "{code}: {message}" per retained finding
  std::vector<core::Diagnostic> findings;
  std::optional<std::string> circuit;
  DssVariables variables;
  std::uint64_t generation = 0;
  RawObjectIndex object_index;
  // By position in `objects`.
  std::unordered_map<std::size_t, RawDroppedAssignments> dropped_assignments;
  // By position in `objects`: the ranges of the object's properties that "like=" copied from
  // another object, as [begin, end) places in its list, those copied along with them included
  // (in no set order).
  std::unordered_map<std::size_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> like_ranges;
  // By position in `objects`: the transformer's code references in the order of their places
  // (those "like=" copied along with the assignments they stand for included).
  std::unordered_map<std::size_t, std::vector<RawCodeReference>> code_references;
  // By position in `objects`: the winding counts of the codes transformers named, told on from
  // where the last naming left them.
  std::unordered_map<std::size_t, RawCodeWindings> code_windings;
  // The copied forms made, by the position of their objects, and the properties they hold.
  std::unordered_map<std::size_t, RawCopiedForm> copied_forms;
  std::uint64_t copied_form_properties = 0;
  // The statements on switch controls, in script order.
  std::vector<RawControlStatement> control_statements;
  // Each statement on an object once the script has kept a `Solve`, in script order: the object
  // and the count of commands kept before the statement. A study that starts from a solved power
  // flow tells by them the objects edited after that power flow.
  struct SolvedStatement {
    std::size_t object = 0;
    std::size_t commands = 0;
    friend bool operator==(const SolvedStatement&, const SolvedStatement&) = default;
  };
  std::vector<SolvedStatement> statements_after_solve;
  bool solved = false;
  // The objects the script held at its first `Solve` (those after it were created after it).
  std::size_t objects_at_first_solve = 0;
  // The objects the script held at its last `Solve` so far.
  std::size_t objects_at_last_solve = 0;
  std::uint64_t property_count = 0;
  // The statement ends and copied ranges that "like=" copies made, held to the property ceiling.
  std::uint64_t copied_entry_count = 0;
  std::uint64_t finding_count = 0;
  std::uint64_t record_count = 0;
  bool stopped = false;
  // The data files the statements name, read as they are stored (data_files.h).
  std::shared_ptr<DssDataFiles> data_files;
  // Each `Set cktmodel=` of the circuit in order (and a later `New Circuit`, which is multiphase
  // again): whether the circuit model became positive-sequence, and how many objects the script
  // held then. Empty while the script never set the model.
  struct CircuitModel {
    std::size_t objects = 0;
    bool positive = false;
    friend bool operator==(const CircuitModel&, const CircuitModel&) = default;
  };
  std::vector<CircuitModel> circuit_models;
  // By the position of a line code in `objects`: the lines that named it in a `linecode=`, in
  // order, and those of them that named it before a later statement on the code (OpenDSS's line
  // keeps the code as it was when it named it), each once.
  struct LineCodeUse {
    std::vector<std::size_t> named;
    std::vector<std::size_t> named_before_edit;
  };
  std::unordered_map<std::size_t, LineCodeUse> line_code_uses;
  // The object the last statement addressed, and by position in `objects` the objects addressed
  // again after a statement on another object came between (an object whose statements all
  // follow one another, as `~` lines follow their `New`, is whole before anything after names it).
  std::optional<std::size_t> last_addressed;
  std::unordered_set<std::size_t> readdressed;
};

// --- Includes ---

enum class ContainmentKind : unsigned char { CaseDirectory, IncludeRoot };

struct IncludeFrame {
  // Directory of the script, relative to the case directory ("/"-separated); absent or empty
  // for the case directory itself.
  std::optional<std::string> directory;
};

// Carried beside the raw script for the whole parse; not part of the result, kept by `Clear`.
struct IncludeState {
  std::vector<IncludeFrame> include_stack{IncludeFrame{}};
  // Relative to the case directory; empty for the case directory itself.
  std::string containment_root;
  ContainmentKind containment_kind = ContainmentKind::CaseDirectory;
  // Every included or coordinate file is read through this source and nothing else.
  std::optional<core::Source> include_source;
  std::uint64_t includes_followed = 0;
  std::uint64_t include_bytes = 0;
  bool include_budget_reported = false;
  std::uint64_t variable_count = 0;
  std::uint64_t variable_bytes = 0;
  bool variable_budget_reported = false;
  // The work of BatchEdit's name matching so far (see `k_max_batch_work`).
  std::uint64_t batch_work = 0;
  // The last `Clear` or `ClearAll` that removed a circuit: the command, where it stands, and what
  // it removed. A case that makes no circuit after it reads as empty, and says so once.
  struct ClearedCircuit {
    std::string command;
    std::string source;
    std::size_t line = 0;
    std::string circuit;
    std::uint64_t objects = 0;
  };
  std::optional<ClearedCircuit> cleared_circuit;
};

// The line being executed: its script's source name and its line number from 1.
struct DssLocation {
  std::string_view source;
  std::size_t line = 0;
};

// One class's property keywords in positional order (lower-case, ending with "like").
struct ClassKeywordList {
  std::string_view class_name;
  std::span<const std::string_view> keywords;
};

// The thirteen class keyword lists.
std::span<const ClassKeywordList> dss_class_keyword_lists() noexcept;
// The list of a class (ASCII case ignored), or nothing.
const ClassKeywordList* find_class_keyword_list(std::string_view class_name) noexcept;
// `find_class_keyword_list` of a class name as a raw object holds it: the list's own text for a
// listed class is found by its address, any other text as `find_class_keyword_list` finds it.
const ClassKeywordList* find_held_class_keyword_list(std::string_view held_class_name) noexcept;
// Position in the class's list of the keyword that `word` names, by the abbreviation rule of
// `match_keyword_abbrev`, through an index of the list built once.
std::optional<std::size_t> match_class_keyword(const ClassKeywordList& list, std::string_view word);

// The property keywords of OpenDSS's XfmrCode class in positional order. The store keeps a code's
// properties as written (the class has no list among the thirteen); its readers name them by
// these, abbreviations completed by `match_keyword_abbrev`.
std::span<const std::string_view> dss_code_keywords() noexcept;

// Executes every line of `text` (byte-order mark already dropped) on the script. Never fails:
// every problem becomes a finding, and only the whole-parse ceilings stop execution. The
// script's properties are views of `text`: `text_owner` keeps it alive in the script's text
// store, or, without an owner, the store holds a copy of it.
void parse_dss_raw(RawScript& script, IncludeState& state, std::string_view text, std::string_view source_name,
                   std::shared_ptr<const void> text_owner = nullptr);

// --- Record store ---

// The finding for a property written with no value (`phases=` at the end of a statement, or
// `phases=  model=2`, whose value OpenDSS reads as `model` and refuses), which OpenDSS leaves as
// it was, ending the statement there; `lexer` stands just past it, and `next_name` is the name
// taken for the value when another property follows.
void report_empty_value(RawScript& script, const DssLocation& location, std::string_view name,
                        const DssLexer& lexer, std::string_view next_name = {});
// Whether a named parameter's value is the name of the property after it (`length= normamps=555`):
// an unquoted value that an "=" ends right after it.
bool dss_value_is_next_name(const DssParameterView& parameter, const DssLexer& lexer) noexcept;
// Properties built from the remaining parameters of a line, placed by the class keyword list
// (or none) after `preceding` (the written name of a property just assigned).
std::vector<RawProperty> apply_dss_properties(DssLexer& lexer, const ClassKeywordList* keywords,
                                              std::optional<std::string_view> preceding, RawScript& script,
                                              const DssLocation& location);
// The rest of the line applied to the object at `position` as one statement.
void apply_to_raw_object(RawScript& script, std::size_t position, DssLexer& lexer, const DssLocation& location);
// Stores one statement's properties on the object (handling "like" and the ceilings) and makes
// it active.
void store_raw_record(RawScript& script, std::size_t position, std::vector<RawProperty> properties,
                      const DssLocation& location);
// Retains a finding, or stops the parse at the findings ceiling.
void push_raw_finding(RawScript& script, core::Diagnostic finding);
// Retains `message` as an error finding READ.DSS.INCLUDE_BUDGET without location and stops the
// parse; does nothing once stopped.
void stop_raw_parse(RawScript& script, std::string_view message);
// Whether an option name abbreviates "defaultbasefrequency" to at least eight characters.
bool names_dss_default_base_frequency(std::string_view option) noexcept;
// Empties the script (Clear, ClearAll); findings, `stopped`, the include state and the default
// base frequency set (OpenDSS keeps it for the circuits to come) are kept.
void clear_raw_script(RawScript& script);
// The definitions of a `Var` line.
void define_dss_variables(RawScript& script, IncludeState& state, DssLexer& lexer, const DssLocation& location);

// --- Include code ---

// The names between the "/" of a path, empty ones left out.
std::vector<std::string_view> dss_path_components(std::string_view path);

// Lexical normal form of a "/"-separated path: "." dropped, ".." removes an ordinary name before
// it and is kept otherwise. A leading "/" stays.
std::string normalize_include_path(std::string_view path);

// The resolved name (relative to the case directory) of a file the script names, or nothing after
// a READ.DSS.INCLUDE_REFUSED finding.
std::optional<std::string> check_include_containment(RawScript& script, IncludeState& state, std::string_view label,
                                                     std::string_view written, const DssLocation& location);
// Whether the include budget admits one more file; the first refusal raises one finding.
bool report_include_budget(RawScript& script, IncludeState& state, std::string_view label,
                           std::string_view resolved, const DssLocation& location);

// A failed read of an included file: its text, and whether the source refused it for leaving its
// confinement (a symbolic link, a non-regular file, a path above the root).
struct IncludeReadError {
  std::string text;
  bool containment = false;
  // A refusal for size: the setting that raises the budget and the bytes needed.
  core::DiagnosticDetails details{};
};

struct IncludedText {
  // A view of the read buffer, which `owner` holds.
  std::string_view text;
  std::shared_ptr<const void> owner;
  std::optional<IncludeReadError> error;
  bool ok() const noexcept { return !error.has_value(); }
};

// The text of a script's bytes (byte-order mark already dropped) and what keeps it alive: the
// bytes and `owner` when they are UTF-8; otherwise their windows-1252 reading (`core::DecodedText`),
// with one READ.DSS.VALUE_SUBSTITUTED "{source}:{line}: text is not valid UTF-8 ({what is wrong,
// where}); read as windows-1252" on the script.
struct DssScriptText {
  std::string_view text;
  std::shared_ptr<const void> owner;
};
DssScriptText decode_dss_script(RawScript& script, std::string_view bytes, std::shared_ptr<const void> owner,
                                std::string_view source_name);

// Reads a resolved relative name through the case source: byte-order mark dropped, text that is
// not UTF-8 read as `decode_dss_script` reads it.
IncludedText read_included_dss_file(RawScript& script, const std::optional<core::Source>& source,
                                    std::string_view resolved);

void report_include_load_failure(RawScript& script, const IncludeState& state, std::string_view label,
                                 std::string_view resolved, const IncludeReadError& error,
                                 const DssLocation& location);

// Redirect (`compile` false) or Compile with the lexer after the command word.
void follow_dss_include(RawScript& script, IncludeState& state, DssLexer& lexer, bool compile,
                        const DssLocation& location);

// After a case's main script has run: a case that defines no circuit (no `New Circuit`, nor one a
// `Clear` removed) is an error OpenDSS meets at its first element, raised as PARSE.DSS.SOURCE_MALFORMED
// of severity error naming the main script. A parse stopped at a ceiling says so already.
void report_dss_case_without_circuit(RawScript& script, const IncludeState& state, std::string_view source_name);

// A raw parse of one case: the main script's text (byte-order mark dropped here) read under the
// case source. The main script's findings carry `source_name`.
RawScript parse_dss_case(std::string_view text, std::string_view source_name,
                         std::optional<core::Source> include_source);

}  // namespace kelvane::dist
