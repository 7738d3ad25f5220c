// The Egret JSON reader: the document held once, its records walked, each kind converted in natural
// order of its element names.
#include "tx/format/egret/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/egret/findings.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

using core::json::Value;
using core::json::ValueKind;

// The sort key of a name without a usable trailing number. As the largest key it puts such names
// after the numbered ones, where they are ordered by their bytes.
constexpr std::int64_t k_no_key = std::numeric_limits<std::int64_t>::max();

CaseError format_error(std::string message) { return CaseError{CaseError::FormatRead{k_egret_label, std::move(message)}}; }

std::string compact(const Value& value) { return core::json::to_json_text(value, core::json::Layout::compact); }

// Describes the offending value for `wrong_kind`: scalars with their content, arrays and objects
// by kind alone.
core::json::Unexpected egret_unexpected_of(const Value& value) {
  using core::json::Unexpected;
  switch (value.kind()) {
    case ValueKind::null: return Unexpected::null();
    case ValueKind::boolean: return Unexpected::boolean(value.as_bool());
    case ValueKind::number: {
      const core::json::Number number = value.as_number();
      if (number.kind == core::json::NumberKind::u64) return Unexpected::unsigned_integer(number.u64);
      if (number.kind == core::json::NumberKind::i64) return Unexpected::signed_integer(number.i64);
      return Unexpected::floating(number.f64);
    }
    case ValueKind::string: return Unexpected::string(value.as_string());
    case ValueKind::array: return Unexpected::sequence();
    case ValueKind::object: return Unexpected::map();
  }
  return Unexpected::null();
}

// ---------------------------------------------------------------------------------------------
// Rows as held: a member value per slot (absent for null), extras for the other members.

enum EgretElementKind : std::size_t { bus_kind, load_kind, shunt_kind, branch_kind, generator_kind, dc_branch_kind };
// Indexed by `EgretElementKind`. The order also gives meaning to an `elements` array, whose
// element 0 is the buses and element 5 the DC branches, so the enum, this table and the two tables
// indexed like it must change together.
constexpr std::array<std::string_view, 6> k_kind_names = {"bus", "load", "shunt", "branch", "generator", "dc_branch"};
// Type names that appear in the wrong-kind errors of `read_row`, one per element kind.
constexpr std::array<std::string_view, 6> k_row_types = {"BusRow",    "LoadRow",  "ShuntRow",
                                                         "BranchRow", "GenRow",   "DcBranchRow"};

// A name's position is its slot in `Row::members`, and the converters ask for slots by literal
// number: `convert_bus` reads `vm` as slot 1 and `name` as slot 8. Inserting or moving a name here
// means renumbering the converter of that kind; the same holds for the tables below.
constexpr std::string_view k_bus_members[] = {"matpower_bustype", "vm", "va", "base_kv", "v_max",
                                              "v_min", "area", "zone", "name"};
constexpr std::string_view k_load_members[] = {"bus", "p_load", "q_load", "in_service"};
constexpr std::string_view k_shunt_members[] = {"bus", "gs", "bs", "in_service", "shunt_type"};
constexpr std::string_view k_branch_members[] = {"from_bus", "to_bus", "resistance", "reactance",
                                                 "charging_susceptance", "rating_long_term",
                                                 "rating_short_term", "rating_emergency", "branch_type",
                                                 "transformer_tap_ratio", "transformer_phase_shift",
                                                 "in_service", "angle_diff_min", "angle_diff_max"};
// This order is also the layout of a generator written as an array instead of an object: element 0
// is the bus, element 12 the cost curve.
constexpr std::string_view k_gen_members[] = {"bus", "pg", "qg", "p_max", "p_min", "q_max", "q_min",
                                              "vg", "mbase", "in_service", "startup_cost", "shutdown_cost",
                                              "p_cost"};
// Slots 3 to 16 are read in a loop by `convert_dc_branch`, whose list of target fields runs in the
// same order.
constexpr std::string_view k_dc_members[] = {"from_bus", "to_bus", "in_service", "pf", "pt", "qf", "qt",
                                             "vf", "vt", "pmin", "pmax", "qminf", "qmaxf", "qmint",
                                             "qmaxt", "loss0", "loss_factor", "rating_long_term"};
const std::array<std::span<const std::string_view>, 6> k_kind_members = {
    std::span<const std::string_view>(k_bus_members),   std::span<const std::string_view>(k_load_members),
    std::span<const std::string_view>(k_shunt_members), std::span<const std::string_view>(k_branch_members),
    std::span<const std::string_view>(k_gen_members),   std::span<const std::string_view>(k_dc_members)};

// The length of the longest member table, that of the DC branches. A longer table needs a larger
// value here, and more than 32 names would also outgrow the 32-bit `seen` mask in `read_row`.
constexpr std::size_t k_max_members = 18;

// One element as the document states it, not yet converted. `name` is a view and so depends on the
// parsed tree staying alive. A slot is empty both when the member is missing and when it is null,
// which lets the converters apply one default to both.
struct Row {
  std::string_view name;
  std::size_t order = 0;  // the entry's position among its kind's entries in the document
  std::array<std::optional<Value>, k_max_members> members;
  core::Extras extras;
};

// Names of system members the writer emits, read past without a finding.
constexpr std::array<std::string_view, 2> k_quiet_system_members = {"reference_bus", "reference_bus_angle"};

// Where in the document a refusal of its records lies: the member (or element) indices from the
// root to the refused value, in document order, and the place of that value the message points at,
// as a reader of the text would report it.
enum class FaultPlace : std::uint8_t {
  value,       // a value of the wrong kind: just past a scalar, at the bracket of an array or object
  past_value,  // just past the value (a record array too long)
  after_name,  // the first non-blank character after a repeated member's name
};
// Four steps are enough for the deepest refusal: document member, element kind, element, element
// member. `then` does not check the bound, so a walk that goes deeper needs a larger array.
struct Path {
  std::array<std::size_t, 4> steps{};
  std::size_t depth = 0;
  // Returns an extended copy and leaves this path as it was, so a loop can derive the path of each
  // child from the same parent.
  Path then(std::size_t index) const noexcept {
    Path next = *this;
    next.steps[next.depth++] = index;
    return next;
  }
};
// A refusal with its place kept as indices rather than as a text position, because the records are
// read from the tree. `locate_fault` turns the indices into a position when the text is at hand.
struct Fault {
  Path path;
  FaultPlace place = FaultPlace::value;
  core::json::Error error;
};

// The state of one reading. `tree` must be set before `read_document` fills the rows and counters;
// after that come `report_document`, `sort_rows`, `number_named_buses` and `build_network`, in
// this order. The last one moves the extras out of the rows, so a document yields its network
// once.
struct Document {
  const core::json::ValueTree* tree = nullptr;  // the parsed text, held by the caller or by `owned`
  std::unique_ptr<core::json::ValueTree> owned;
  std::optional<Value> model_name;
  // Set for an object or array, even an empty one, but not for null. This lets `build_network`
  // tell a missing `system` from a `system` that lacks its base power.
  bool has_system = false;
  std::optional<Value> base_mva;
  std::optional<Value> time_keys;
  bool has_elements = false;
  // Indexed by `EgretElementKind`; in document order at first, in natural name order once
  // `sort_rows` has run.
  std::array<std::vector<Row>, 6> rows;
  std::map<std::string, std::size_t, std::less<>> other_kinds;     // kind name to element count
  std::map<std::string, std::size_t, std::less<>> system_members;  // dropped system members
  std::map<std::string, std::size_t, std::less<>> generator_members;
  std::map<std::string, std::size_t, std::less<>> repeated_extras;  // "kind `name`" to count
  std::vector<std::pair<std::string_view, Value>> other_members;   // scratch of the row being read
  core::json::TreeBuilder extras_builder{core::json::ObjectOrder::sorted};  // reused from row to row
  std::optional<Fault> fault;  // the refusal that ended the reading of the records
  // Bus names to bus numbers, when some bus name is no number (see `number_named_buses`).
  std::optional<std::map<std::string_view, std::uint64_t, std::less<>>> bus_numbers;
};

// Makes null the same as absent, so the converters need to handle one case instead of two.
std::optional<Value> optional_value(const Value& value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

// The slot of a member name among a row kind's names (none of them empty).
std::optional<std::size_t> find_member(std::span<const std::string_view> members, std::string_view name) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string_view member = members[i];
    // Length and first character are compared first, as cheap tests that rule out most names. An
    // empty `name` fails on length, so `front` is not called on it.
    if (member.size() == name.size() && member.front() == name.front() && member == name) return i;
  }
  return std::nullopt;
}

// Counts one more occurrence of a name (a new entry only for a name not met before).
void count_name(std::map<std::string, std::size_t, std::less<>>& counts, std::string_view name) {
  // The map's transparent comparison looks the view up directly; a string is built just for a
  // name's first occurrence.
  if (const auto found = counts.find(name); found != counts.end()) {
    ++found->second;
    return;
  }
  counts.emplace(std::string(name), 1);
}

// A refusal of the records, kept with its place for the text road.
CaseError refuse_egret_document(Document& document, const Path& path, FaultPlace place, core::json::Error error) {
  // The message must be taken before `error` is moved into the fault on the next line.
  CaseError refusal = format_error(error.message());
  document.fault = Fault{path, place, std::move(error)};
  return refusal;
}
// Refuses a value of the wrong JSON kind, naming what was found and the structure expected in its
// place.
CaseError wrong_kind(Document& document, const Path& path, const Value& value, std::string_view type) {
  return refuse_egret_document(document, path, FaultPlace::value,
                core::json::invalid_type(egret_unexpected_of(value), core::json::Expected::structure(type)));
}
// Refuses an array with more elements than the structure has members, such as a generator array of
// 14 elements against 13 members. Shorter arrays are accepted by the callers.
CaseError too_long(Document& document, const Path& path, std::size_t length, std::string_view type,
                   std::size_t members) {
  return refuse_egret_document(document, path, FaultPlace::past_value,
                core::json::invalid_length(length, core::json::Expected::structure_with(type, members)));
}
// Refuses a known member given twice. `path` must lead to the second occurrence, since that is
// where the error points.
CaseError duplicate(Document& document, const Path& path, std::string_view name) {
  return refuse_egret_document(document, path, FaultPlace::after_name, core::json::duplicate_field(name));
}

// Sorts the members of one element into three groups: known names go into their slots, unknown
// names of a generator are merely counted, and unknown names of other kinds become the row's
// extras.
CaseResult<void> read_row(Document& document, Row& row, std::size_t kind, const Value& value, const Path& path) {
  const std::span<const std::string_view> members = k_kind_members[kind];
  // Generators are the one kind that may come as an array, its elements taken by position. `[1,
  // 50]` sets the bus and `pg`, and the remaining slots stay absent and get their defaults later.
  if (kind == generator_kind && value.is_array()) {
    if (value.size() > members.size()) return too_long(document, path, value.size(), "GenRow", members.size());
    for (std::size_t i = 0; i < value.size(); ++i) row.members[i] = optional_value(value.element(i));
    return {};
  }
  if (!value.is_object()) return wrong_kind(document, path, value, k_row_types[kind]);
  // One bit per slot. The slot itself cannot show a repetition, because a null member leaves it
  // empty: `"vm": null` followed by `"vm": 1` must still be refused.
  std::uint32_t seen = 0;
  std::vector<std::pair<std::string_view, Value>>& other = document.other_members;
  other.clear();
  for (std::size_t m = 0; m < value.size(); ++m) {
    const std::string_view member = value.member_name(m);
    if (const std::optional<std::size_t> slot = find_member(members, member)) {
      if ((seen >> *slot) & 1u) return duplicate(document, path.then(m), member);
      seen |= 1u << *slot;
      row.members[*slot] = optional_value(value.member_value(m));
      continue;
    }
    if (kind == generator_kind) {
      // The generator record has no extras to carry such a member, so `report_document` reports
      // the counts instead.
      count_name(document.generator_members, member);
      continue;
    }
    other.emplace_back(member, value.member_value(m));
  }
  if (!other.empty()) {
    // The sort brings equal names together and, being stable, keeps them in document order, so the
    // last of a run is the latest given. From `a`: 1, `b`: 2, `a`: 3 the loop skips the first `a`,
    // counts one repetition, and writes `a`: 3 and `b`: 2.
    std::stable_sort(other.begin(), other.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    core::json::TreeBuilder& builder = document.extras_builder;
    builder.begin_object();
    for (std::size_t i = 0; i < other.size(); ++i) {
      if (i + 1 < other.size() && other[i + 1].first == other[i].first) {
        ++document.repeated_extras[core::str_cat(k_kind_names[kind], " `", other[i].first, "`")];
        continue;  // the later one is kept
      }
      builder.key(other[i].first);
      builder.value(other[i].second);
    }
    builder.end_object();
    row.extras = core::Extras(builder.finish());
  }
  return {};
}

CaseResult<void> read_row_list(Document& document, std::size_t kind, const Value& value, const Path& path) {
  // Such a list still counts as given, so a second one under the same kind name is refused by
  // `read_elements`.
  if (!value.is_object()) return {};  // scalars and arrays read as an empty list
  std::vector<Row>& rows = document.rows[kind];
  rows.reserve(rows.size() + value.size());
  for (std::size_t m = 0; m < value.size(); ++m) {
    // The reference is good until the next `emplace_back`; it is used within this pass of the loop
    // and not kept.
    Row& row = rows.emplace_back();
    row.name = value.member_name(m);
    // The document position must be recorded here, because `sort_rows` reorders the rows and
    // `number_named_buses` later needs the original order.
    row.order = rows.size() - 1;
    if (auto read = read_row(document, row, kind, value.member_value(m), path.then(m)); !read.ok()) return read;
  }
  return {};
}

// Accepts `elements` as an object keyed by kind name or as an array in the order of
// `k_kind_names`. Null returns without setting `has_elements`, so `build_network` later refuses
// the document for missing elements.
CaseResult<void> read_elements(Document& document, const Value& value, const Path& path) {
  if (value.is_null()) return {};
  if (value.is_array()) {
    if (value.size() > k_kind_names.size()) return too_long(document, path, value.size(), "Elements", 6);
    document.has_elements = true;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_row_list(document, i, value.element(i), path.then(i)); !read.ok()) return read;
    }
    return {};
  }
  if (!value.is_object()) return wrong_kind(document, path, value, "Elements");
  document.has_elements = true;
  std::uint32_t seen = 0;
  for (std::size_t m = 0; m < value.size(); ++m) {
    const std::string_view name = value.member_name(m);
    const auto found = std::find(k_kind_names.begin(), k_kind_names.end(), name);
    if (found == k_kind_names.end()) {
      const Value kind = value.member_value(m);
      // An unknown kind is entered even when it is not an object, with a count of 0, so the
      // finding still mentions it. Given twice, its counts add up rather than being refused.
      document.other_kinds[std::string(name)] += kind.is_object() ? kind.size() : 0;
      continue;
    }
    const std::size_t kind = static_cast<std::size_t>(found - k_kind_names.begin());
    // Repeated known kinds are refused, not merged. `read_row_list` therefore runs at most once
    // per kind, and the `order` values of a kind run from 0 without gaps, which
    // `number_named_buses` relies on.
    if ((seen >> kind) & 1u) return duplicate(document, path.then(m), name);
    seen |= 1u << kind;
    if (auto read = read_row_list(document, kind, value.member_value(m), path.then(m)); !read.ok()) return read;
  }
  return {};
}

// Accepts `system` as an object or as the array `[baseMVA, time_keys]`, either element of which
// may be left off the end. The values are kept unchecked here; `build_network` tests that the base
// power is a number.
CaseResult<void> read_system(Document& document, const Value& value, const Path& path) {
  if (value.is_null()) return {};
  if (value.is_array()) {
    if (value.size() > 2) return too_long(document, path, value.size(), "SystemSection", 2);
    document.has_system = true;
    if (value.size() > 0) document.base_mva = optional_value(value.element(0));
    if (value.size() > 1) document.time_keys = optional_value(value.element(1));
    return {};
  }
  if (!value.is_object()) return wrong_kind(document, path, value, "SystemSection");
  document.has_system = true;
  bool base_seen = false;
  bool keys_seen = false;
  for (std::size_t m = 0; m < value.size(); ++m) {
    const std::string_view name = value.member_name(m);
    if (name == "baseMVA" || name == "time_keys") {
      // The two flags, not the stored values, detect a repetition, since a null first occurrence
      // leaves the stored value empty.
      bool& seen = name == "baseMVA" ? base_seen : keys_seen;
      if (seen) return duplicate(document, path.then(m), name);
      seen = true;
      (name == "baseMVA" ? document.base_mva : document.time_keys) = optional_value(value.member_value(m));
      continue;
    }
    if (std::find(k_quiet_system_members.begin(), k_quiet_system_members.end(), name) == k_quiet_system_members.end()) {
      ++document.system_members[std::string(name)];
    }
  }
  return {};
}

// The index of a name is both its place in a document written as an array and the case number in
// `read_document_member`.
constexpr std::array<std::string_view, 3> k_egret_document_members = {"model_name", "system", "elements"};

CaseResult<void> read_document_member(Document& document, std::size_t member, const Value& value,
                                      const Path& path) {
  switch (member) {
    case 0: document.model_name = optional_value(value); return {};
    case 1: return read_system(document, value, path);
    default: return read_elements(document, value, path);
  }
}

// Walks the held document (an object, or an array of its three members in order).
CaseResult<void> read_document(Document& document) {
  // Refusals are recorded along a path that starts empty at the root, so step 0 of a fault is the
  // index of a document member.
  const Value root = document.tree->root();
  const Path path;
  if (root.is_array()) {
    if (root.size() > k_egret_document_members.size()) return too_long(document, path, root.size(), "Document", 3);
    for (std::size_t i = 0; i < root.size(); ++i) {
      if (auto read = read_document_member(document, i, root.element(i), path.then(i)); !read.ok()) return read;
    }
    return {};
  }
  if (!root.is_object()) return wrong_kind(document, path, root, "Document");
  std::uint32_t seen = 0;
  for (std::size_t m = 0; m < root.size(); ++m) {
    const std::string_view name = root.member_name(m);
    const auto found = std::find(k_egret_document_members.begin(), k_egret_document_members.end(), name);
    // Unknown top-level members are passed over without a finding, and repetitions among them are
    // not refused.
    if (found == k_egret_document_members.end()) continue;
    const std::size_t member = static_cast<std::size_t>(found - k_egret_document_members.begin());
    if ((seen >> member) & 1u) return duplicate(document, path.then(m), name);
    seen |= 1u << member;
    if (auto read = read_document_member(document, member, root.member_value(m), path.then(m)); !read.ok()) {
      return read;
    }
  }
  return {};
}

// The refusal of the records with its position in the text they were parsed from: the reader walks
// the text to the refused value by the fault's indices and stands where a reader of the records
// from text stops. A walk that fails (not for the text of the tree) leaves the error without one.
core::json::Error locate_fault(std::string_view text, const Fault& fault) {
  // Repeats the walk of the tree on the text. The steps {2, 0, 3} mean the third member of the
  // document, the first kind inside it, and the fourth element of that kind.
  core::json::Reader reader(text);
  std::string_view name;
  for (std::size_t s = 0; s < fault.path.depth; ++s) {
    const std::size_t index = fault.path.steps[s];
    const bool last = s + 1 == fault.path.depth;
    auto kind = reader.peek_kind();
    if (!kind.ok()) return fault.error;
    if (kind.value() == ValueKind::object) {
      if (!reader.begin_object().ok()) return fault.error;
      // Members before the wanted one are read by name and their values skipped. Counting by index
      // rather than by name keeps the walk right when a name occurs twice.
      for (std::size_t m = 0; m < index; ++m) {
        auto more = reader.next_member(name);
        if (!more.ok() || !more.value() || !reader.skip_value().ok()) return fault.error;
      }
      // For a repeated name just the name is consumed, not what follows it, so the next character
      // the reader finds is the one after the name.
      if (last && fault.place == FaultPlace::after_name) {
        auto more = reader.next_member_name(name);
        if (!more.ok() || !more.value()) return fault.error;
        return reader.locate_at_next_character(fault.error);
      }
      auto more = reader.next_member(name);
      if (!more.ok() || !more.value()) return fault.error;
    } else if (kind.value() == ValueKind::array) {
      if (!reader.begin_array().ok()) return fault.error;
      for (std::size_t i = 0; i < index; ++i) {
        auto more = reader.next_element();
        if (!more.ok() || !more.value() || !reader.skip_value().ok()) return fault.error;
      }
      auto more = reader.next_element();
      if (!more.ok() || !more.value()) return fault.error;
    } else {
      return fault.error;
    }
  }
  // The reader now stands before the refused value. A container of the wrong kind is reported at
  // its opening bracket; a scalar, or an array that is too long, is skipped first and reported
  // just past its end.
  auto kind = reader.peek_kind();
  if (!kind.ok()) return fault.error;
  const bool container = kind.value() == ValueKind::object || kind.value() == ValueKind::array;
  if (fault.place == FaultPlace::value && container) return reader.locate_at_next_character(fault.error);
  if (!reader.skip_value().ok()) return fault.error;
  return reader.locate(fault.error);
}

// The text parsed whole (refused with the JSON reader's error and its position), held by the document.
CaseResult<void> parse_into(Document& document, std::string_view text) {
  core::json::Result<core::json::ValueTree> tree = core::json::parse_value_tree(text);
  if (!tree.ok()) return egret_json_syntax_error(tree.error());
  // The tree lives on the heap under `owned`, so `tree` points at an object whose address does not
  // change as long as the document lives.
  document.owned = std::make_unique<core::json::ValueTree>(std::move(tree).value());
  document.tree = document.owned.get();
  return {};
}

// ---------------------------------------------------------------------------------------------
// Conversion. `point` selects one value of a series member in a time-keyed document.

struct Converter {
  // Empty for a single snapshot. A series object then passes through `at` unchanged, and `number`
  // or `boolean` refuses it as the wrong kind.
  std::optional<std::size_t> point;
  // The numbers of named buses; absent when every bus name is a bus number.
  const std::map<std::string_view, std::uint64_t, std::less<>>* bus_numbers = nullptr;

  // The member's value at the point: a series object gives its value there (null: absent).
  std::optional<Value> at(const std::optional<Value>& value) const {
    if (!value || !point || !value->is_object()) return value;
    const std::optional<Value> type = value->find("data_type");
    if (!type || !type->is_string() || type->as_string() != "time_series") return value;
    const std::optional<Value> values = value->find("values");
    // A series without a value at the point is handed back whole, so a numeric or boolean reader
    // refuses it instead of quietly using a default.
    if (!values || !values->is_array() || *point >= values->size()) return value;
    // A null inside the series counts as absent: for `vm` with values [1.02, null], point 1 gives
    // the default of the member.
    return optional_value(values->element(*point));
  }

  // Gives `fallback` for an absent or null member and refuses anything else that is not a JSON
  // number, so the text "1.0" is an error and not 1. The slot also supplies the member name for
  // the message.
  CaseResult<double> number(const Row& row, std::size_t slot, double fallback) const {
    const std::optional<Value> value = at(row.members[slot]);
    if (!value) return fallback;
    if (!value->is_number()) {
      return format_error(core::str_cat("`", member_name(row, slot), "` is not a number: ", compact(*value)));
    }
    return value->as_number().as_double();
  }
  CaseResult<bool> boolean(const Row& row, std::size_t slot) const {
    const std::optional<Value> value = at(row.members[slot]);
    // The members read through here are the `in_service` flags, so an element that does not state
    // one is in service.
    if (!value) return true;
    if (!value->is_bool()) {
      return format_error(core::str_cat("`", member_name(row, slot), "` is not a boolean: ", compact(*value)));
    }
    return value->as_bool();
  }
  // Unlike the other members, a bus reference has no default: an element without one is refused.
  // With `bus_numbers` set the value is matched against bus names, otherwise it must itself be a
  // bus number, as 12 or "12".
  CaseResult<std::uint64_t> bus(const Row& row, std::size_t slot) const {
    const std::optional<Value> value = at(row.members[slot]);
    if (!value) return format_error(core::str_cat("element missing `", member_name(row, slot), "`"));
    if (bus_numbers) return named_bus(row, slot, *value);
    const std::optional<std::uint64_t> id = egret_bus_id(*value);
    if (!id) {
      return format_error(core::str_cat("`", member_name(row, slot), "` is not a numeric bus id: ", compact(*value)));
    }
    return *id;
  }
  // A reference to a named bus: a string is a bus name; a number names the bus whose name is its
  // decimal digits.
  CaseResult<std::uint64_t> named_bus(const Row& row, std::size_t slot, const Value& value) const {
    // Declared outside the branches because `name` may be a view into it and is used after them.
    std::string digits;
    std::string_view name;
    if (value.is_string()) {
      name = value.as_string();
    } else if (const std::optional<std::uint64_t> id = value.is_number() ? egret_bus_id(value) : std::nullopt) {
      digits = std::to_string(*id);
      name = digits;
    }
    // The number 7, or 7.0, finds a bus named "7" but not one named "007". The test for an empty
    // name catches values that are neither text nor a whole number, which would otherwise find a
    // bus with an empty name.
    if (const auto found = bus_numbers->find(name); !name.empty() && found != bus_numbers->end()) {
      return found->second;
    }
    return format_error(core::str_cat("`", member_name(row, slot), "` names no bus of the document: ", compact(value)));
  }
  // Reads the area and zone of a bus. Absent gives 0; negative or fractional values are refused.
  CaseResult<std::uint64_t> identity(const Row& row, std::size_t slot) const {
    const std::optional<Value> value = at(row.members[slot]);
    if (!value) return std::uint64_t{0};
    const std::optional<std::uint64_t> id = egret_bus_id(*value);
    if (!id) {
      return format_error(
          core::str_cat("`", member_name(row, slot), "` is not a non-negative integer: ", compact(*value)));
    }
    return *id;
  }

  // Must match the kind of the rows being converted, since it selects the table from which error
  // messages take their member names. `convert_kind` sets it.
  std::size_t kind = 0;
  std::string_view member_name(const Row&, std::size_t slot) const { return k_kind_members[kind][slot]; }
};

// Assigns the value of a result, or leaves the enclosing function with its error; it fits any
// function whose return type can be built from that error. The do-while makes it one statement,
// which its use after an `if` without braces depends on.
#define KEL_EGRET_ASSIGN(lhs, expr)        \
  do {                                     \
    auto kel_egret_result = (expr);        \
    if (!kel_egret_result.ok()) return std::move(kel_egret_result).error(); \
    lhs = std::move(kel_egret_result).value(); \
  } while (false)

// A bus number from an element name: ASCII digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> bus_key(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With the value at 1844674407370955161 a further digit
    // 5 still gives the largest 64-bit number, while a 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

CaseResult<Bus> convert_bus(const Converter& c, Row& row) {
  Bus bus;
  if (c.bus_numbers) {
    // The lookup cannot miss: `number_named_buses` entered the name of each bus row into this map,
    // so the iterator is used without a test.
    bus.id = c.bus_numbers->find(row.name)->second;
    bus.uid = std::string(row.name);
    bus.name = std::string(row.name);
  } else {
    const std::optional<std::uint64_t> id = bus_key(row.name);
    // `number_named_buses` has already found each key numeric when `bus_numbers` is absent; the
    // check keeps the dereference below valid without relying on that order.
    if (!id) return format_error(core::str_cat("bus key is not a numeric id: ", row.name));
    bus.id = *id;
  }
  // The slot numbers are positions in `k_bus_members`. Without stated values a bus gets magnitude
  // 1.0, angle 0 and voltage limits 1.1 and 0.9.
  KEL_EGRET_ASSIGN(bus.vm, c.number(row, 1, 1.0));
  KEL_EGRET_ASSIGN(bus.va, c.number(row, 2, 0.0));
  KEL_EGRET_ASSIGN(bus.base_kv, c.number(row, 3, 0.0));
  KEL_EGRET_ASSIGN(bus.vmax, c.number(row, 4, 1.1));
  KEL_EGRET_ASSIGN(bus.vmin, c.number(row, 5, 0.9));
  KEL_EGRET_ASSIGN(bus.area, c.identity(row, 6));
  KEL_EGRET_ASSIGN(bus.zone, c.identity(row, 7));
  // The default stands for "PQ", for an absent type and for any text not matched below. The
  // comparison is exact, so "pv" in lower case also stays `pq`.
  bus.kind = BusKind::pq;
  if (const std::optional<Value> type = c.at(row.members[0]); type && type->is_string()) {
    const std::string_view text = type->as_string();
    if (text == "PV") bus.kind = BusKind::pv;
    else if (text == "ref") bus.kind = BusKind::ref;
    else if (text == "isolated") bus.kind = BusKind::isolated;
  }
  // A `name` member replaces the name taken from the element key. For a named bus the `uid` still
  // holds the key, so the text that references use is not lost.
  if (const std::optional<Value> name = c.at(row.members[8]); name && name->is_string()) {
    bus.name = std::string(name->as_string());
  }
  // Moves the extras out of the row, as the other converters of rows with extras do, so converting
  // a row a second time would find them gone.
  bus.extras = std::move(row.extras);
  return bus;
}

CaseResult<Load> convert_load(const Converter& c, Row& row) {
  Load load;
  KEL_EGRET_ASSIGN(load.bus, c.bus(row, 0));
  KEL_EGRET_ASSIGN(load.p, c.number(row, 1, 0.0));
  KEL_EGRET_ASSIGN(load.q, c.number(row, 2, 0.0));
  // `in_service` is the last of the load members read; what the row held beyond its known members
  // travels on in the extras.
  KEL_EGRET_ASSIGN(load.in_service, c.boolean(row, 3));
  load.extras = std::move(row.extras);
  return load;
}

// Reads the conductance and susceptance as stated, with 0 where either is absent.
CaseResult<Shunt> convert_shunt(const Converter& c, Row& row) {
  Shunt shunt;
  KEL_EGRET_ASSIGN(shunt.bus, c.bus(row, 0));
  KEL_EGRET_ASSIGN(shunt.g, c.number(row, 1, 0.0));
  KEL_EGRET_ASSIGN(shunt.b, c.number(row, 2, 0.0));
  KEL_EGRET_ASSIGN(shunt.in_service, c.boolean(row, 3));
  shunt.extras = std::move(row.extras);
  return shunt;
}

CaseResult<Branch> convert_branch(const Converter& c, Row& row) {
  Branch branch;
  const std::optional<Value> type = c.at(row.members[8]);
  // Any other type, or none at all, makes the branch a line.
  const bool transformer = type && type->is_string() && type->as_string() == "transformer";
  KEL_EGRET_ASSIGN(branch.from, c.bus(row, 0));
  KEL_EGRET_ASSIGN(branch.to, c.bus(row, 1));
  KEL_EGRET_ASSIGN(branch.r, c.number(row, 2, 0.0));
  KEL_EGRET_ASSIGN(branch.x, c.number(row, 3, 0.0));
  KEL_EGRET_ASSIGN(branch.b, c.number(row, 4, 0.0));
  KEL_EGRET_ASSIGN(branch.rate_a, c.number(row, 5, 0.0));
  KEL_EGRET_ASSIGN(branch.rate_b, c.number(row, 6, 0.0));
  KEL_EGRET_ASSIGN(branch.rate_c, c.number(row, 7, 0.0));
  branch.tap = 0.0;
  // The tap ratio counts for transformers alone. With `transformer_tap_ratio` 0.98 a transformer
  // gets 0.98 and a line keeps 0.0, while a transformer that states no ratio gets 1.0.
  if (transformer) KEL_EGRET_ASSIGN(branch.tap, c.number(row, 9, 1.0));
  KEL_EGRET_ASSIGN(branch.shift, c.number(row, 10, 0.0));
  KEL_EGRET_ASSIGN(branch.in_service, c.boolean(row, 11));
  // Without stated angle limits the branch gets the full range from -360 to 360.
  KEL_EGRET_ASSIGN(branch.angmin, c.number(row, 12, -360.0));
  KEL_EGRET_ASSIGN(branch.angmax, c.number(row, 13, 360.0));
  branch.extras = std::move(row.extras);
  return branch;
}

CaseError malformed_cost() {
  return format_error("`p_cost` is present but has an unrecognized or malformed cost_curve");
}

// A start-up cost given as a curve of [time, cost] pairs (as unit commitment documents state it):
// the generator record holds one start-up cost and no extras, so the curve is left out and reported.
bool is_startup_curve(const std::optional<Value>& value) { return value && value->is_array(); }

// Builds the cost from three members of the row. The result is empty when there is no `p_cost`,
// and an error when there is one that cannot be read, so a damaged curve is not mistaken for a
// generator without cost.
CaseResult<std::optional<GenCost>> convert_cost(const Converter& c, const Row& row) {
  double startup = 0;
  double shutdown = 0;
  // `number` would refuse an array, so a start-up curve is stepped around and `startup` stays 0;
  // `report_document` tells the user.
  if (!is_startup_curve(c.at(row.members[10]))) KEL_EGRET_ASSIGN(startup, c.number(row, 10, 0.0));
  KEL_EGRET_ASSIGN(shutdown, c.number(row, 11, 0.0));
  const std::optional<Value> curve = c.at(row.members[12]);
  // The start-up and shutdown costs are read before this point, so a wrong kind there is refused
  // even when no curve is given.
  if (!curve) return std::optional<GenCost>{};
  if (!curve->is_object() || curve->size() == 0) return malformed_cost();
  const std::optional<Value> type = curve->find("cost_curve_type");
  if (!type || !type->is_string()) return malformed_cost();
  const std::optional<Value> values = curve->find("values");
  GenCost cost;
  cost.startup = startup;
  cost.shutdown = shutdown;
  if (type->as_string() == "polynomial") {
    if (!values || !values->is_object()) return malformed_cost();
    cost.model = 2;
    // A polynomial without terms (a MATPOWER cost with NCOST 0) costs nothing; Egret reads it so.
    if (values->size() == 0) {
      cost.ncost = 0;
      return std::optional<GenCost>(std::move(cost));
    }
    std::vector<std::pair<std::string_view, std::size_t>> names;
    for (std::size_t m = 0; m < values->size(); ++m) names.emplace_back(values->member_name(m), m);
    // Different spellings can mean one degree, such as "01" and "1". Sorting by text makes the
    // outcome independent of document order: "1" sorts later and its coefficient is the one kept.
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::uint64_t, double>> terms;
    std::uint64_t highest = 0;
    for (const auto& [name, m] : names) {
      const std::optional<std::uint64_t> degree = bus_key(name);
      const Value coefficient = values->member_value(m);
      // Entries that are no usable term are passed over. The limit of 64 on the degree also bounds
      // the coefficient list to 65 numbers, whatever degree the document states.
      if (!degree || *degree > 64 || !coefficient.is_number()) continue;
      terms.emplace_back(*degree, coefficient.as_number().as_double());
      highest = std::max(highest, *degree);
    }
    // A polynomial that has entries but not one usable term is refused, unlike the empty
    // polynomial above, which costs nothing.
    if (terms.empty()) return malformed_cost();
    cost.model = 2;
    // Coefficients are stored from the highest degree down, with 0 for degrees not given. {"0": 5,
    // "2": 0.1} has `highest` 2 and becomes [0.1, 0, 5] with `ncost` 3.
    cost.coeffs.assign(highest + 1, 0.0);
    for (const auto& [degree, coefficient] : terms) cost.coeffs[highest - degree] = coefficient;
    cost.ncost = highest + 1;
    return std::optional<GenCost>(std::move(cost));
  }
  if (type->as_string() == "piecewise") {
    if (!values || !values->is_array()) return malformed_cost();
    // The points are laid out flat, two numbers each: [[0, 0], [100, 2000]] becomes [0, 0, 100,
    // 2000]. Elements of a point beyond the second are ignored.
    cost.model = 1;
    cost.coeffs.reserve(2 * values->size());
    for (std::size_t i = 0; i < values->size(); ++i) {
      const Value point = values->element(i);
      if (!point.is_array() || point.size() < 2 || !point.element(0).is_number() || !point.element(1).is_number()) {
        return malformed_cost();
      }
      cost.coeffs.push_back(point.element(0).as_number().as_double());
      cost.coeffs.push_back(point.element(1).as_number().as_double());
    }
    // Counts points, not numbers, so it is half the length of `coeffs`.
    cost.ncost = values->size();
    return std::optional<GenCost>(std::move(cost));
  }
  return malformed_cost();
}

CaseResult<Generator> convert_generator(const Converter& c, Row& row) {
  Generator generator;
  // The cost comes first, so a generator with both a bad cost and a bad bus reference is refused
  // for its cost.
  KEL_EGRET_ASSIGN(generator.cost, convert_cost(c, row));
  KEL_EGRET_ASSIGN(generator.bus, c.bus(row, 0));
  KEL_EGRET_ASSIGN(generator.pg, c.number(row, 1, 0.0));
  KEL_EGRET_ASSIGN(generator.qg, c.number(row, 2, 0.0));
  KEL_EGRET_ASSIGN(generator.pmax, c.number(row, 3, 0.0));
  KEL_EGRET_ASSIGN(generator.pmin, c.number(row, 4, 0.0));
  KEL_EGRET_ASSIGN(generator.qmax, c.number(row, 5, 0.0));
  KEL_EGRET_ASSIGN(generator.qmin, c.number(row, 6, 0.0));
  KEL_EGRET_ASSIGN(generator.vg, c.number(row, 7, 1.0));
  KEL_EGRET_ASSIGN(generator.mbase, c.number(row, 8, 100.0));
  KEL_EGRET_ASSIGN(generator.in_service, c.boolean(row, 9));
  // The energy source and the regulation flag are fixed values, as no member in the generator
  // table states them.
  generator.energy_source = EnergySource::other;
  generator.voltage_regulation_on = true;
  return generator;
}

CaseResult<Hvdc> convert_dc_branch(const Converter& c, Row& row) {
  Hvdc link;
  KEL_EGRET_ASSIGN(link.from, c.bus(row, 0));
  KEL_EGRET_ASSIGN(link.to, c.bus(row, 1));
  KEL_EGRET_ASSIGN(link.in_service, c.boolean(row, 2));
  // The order must follow slots 3 to 16 of `k_dc_members`, because field `i` is filled from slot 3
  // + `i`. Swapping two addresses here would exchange two quantities without any error.
  double* const numbers[] = {&link.pf,    &link.pt,    &link.qf,    &link.qt,    &link.vf,   &link.vt,
                             &link.pmin,  &link.pmax,  &link.qminf, &link.qmaxf, &link.qmint, &link.qmaxt,
                             &link.loss0, &link.loss1};
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    const std::size_t slot = 3 + i;
    // Slots 7 and 8 are `vf` and `vt`, the voltages at the two ends, which default to 1.0; the
    // other quantities default to 0.
    const double fallback = (slot == 7 || slot == 8) ? 1.0 : 0.0;
    KEL_EGRET_ASSIGN(*numbers[i], c.number(row, slot, fallback));
  }
  // Egret's own DC branches state their flow limit as `rating_long_term`, which its models take as
  // the bound of the flow either way: without `pmin` and `pmax`, those are the rating's.
  double rating = 0;
  // NaN marks a rating that is not stated, which a default of 0 could not be told apart from a
  // stated 0. The finite test below filters it out.
  KEL_EGRET_ASSIGN(rating, c.number(row, 17, std::numeric_limits<double>::quiet_NaN()));
  // The rating is used when both limits are absent. Stating one of them keeps it and leaves the
  // other at 0. A rating of 500 gives `pmax` 500 and `pmin` -500, and `abs` makes -500 give the
  // same.
  if (!c.at(row.members[9]) && !c.at(row.members[10]) && std::isfinite(rating)) {
    link.pmax = std::abs(rating);
    link.pmin = -link.pmax;
  }
  link.extras = std::move(row.extras);
  return link;
}

// Converts the rows of one kind in their present order, so the position of a record equals that of
// its row. `apply_series_value` relies on this after `sort_rows`. The first row that fails ends
// the conversion, and the extras have then been moved out of the rows before it.
template <class Record, class Convert>
CaseResult<SharedList<Record>> convert_kind(Document& document, std::size_t kind, std::optional<std::size_t> point,
                                            Convert convert) {
  std::vector<Row>& rows = document.rows[kind];
  Converter converter;
  converter.point = point;
  converter.kind = kind;
  converter.bus_numbers = document.bus_numbers ? &*document.bus_numbers : nullptr;
  std::vector<Record> records;
  records.reserve(rows.size());
  for (Row& row : rows) {
    CaseResult<Record> record = convert(converter, row);
    if (!record.ok()) return std::move(record).error();
    records.push_back(std::move(record).value());
  }
  return SharedList<Record>(std::move(records));
}

template <class Map>
std::string counted_list(const Map& names) {
  // Gives text such as "`area` (2), `storage` (1)". The maps passed in are ordered, so the same
  // document gives the same text each time.
  std::string out;
  for (const auto& [name, count] : names) {
    if (!out.empty()) out += ", ";
    out += core::str_cat("`", name, "` (", count, ")");
  }
  return out;
}

// Turns the counters filled by `read_document` into findings, one for each sort of loss rather
// than one per element, so a large document does not flood the report. It needs the rows but not
// their order.
void report_document(const Document& document, FindingCollector& context) {
  if (!document.other_kinds.empty()) {
    record_finding(context, k_read_egret_field_dropped,
                   core::str_cat("element kind(s) not read, with their element counts: ",
                                 counted_list(document.other_kinds)));
  }
  if (!document.system_members.empty()) {
    record_finding(context, k_read_egret_field_dropped,
                   core::str_cat("`system` member(s) not read: ", counted_list(document.system_members)));
  }
  if (!document.generator_members.empty()) {
    record_finding(context, k_read_egret_field_dropped,
                   core::str_cat("generator member(s) not read, with their generator counts: ",
                                 counted_list(document.generator_members)));
  }
  // Start-up curves fill a known slot, so no counter saw them; they are counted from the rows,
  // with the test `convert_cost` applies to leave them out.
  const std::vector<Row>& generators = document.rows[generator_kind];
  const auto curves = std::count_if(generators.begin(), generators.end(),
                                    [](const Row& row) { return is_startup_curve(row.members[10]); });
  if (curves > 0) {
    record_finding(context, k_read_egret_field_dropped,
                   core::str_cat(curves, " generator start-up cost curve(s) of [time, cost] pairs not read: the "
                                         "generator record holds one start-up cost, so `startup_cost` reads as 0"));
  }
  // The name already includes the element kind, as in "bus `note`", since `read_row` built it that
  // way.
  for (const auto& [name, count] : document.repeated_extras) {
    record_finding(context, k_read_egret_field_dropped,
                   core::str_cat(name, " given more than once in one element (", count,
                                 " time(s)): the later value is kept"));
  }
}

// Each kind in natural order of its element names: the keys are computed once, and the rows moved
// once into their places.
void sort_rows(Document& document) {
  // Pairs of sort key and present index. Sorting these small pairs avoids moving whole rows about
  // during the sort and computing the key again at each comparison.
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  for (std::vector<Row>& rows : document.rows) {
    order.clear();
    order.reserve(rows.size());
    bool sorted = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      order.emplace_back(natural_name_key(rows[i].name), i);
      if (i > 0 && sorted) {
        const auto& [key, at] = order[i - 1];
        // Each row is compared with its neighbour by the rule used in the sort below. Once a pair
        // is out of order the flag stays false.
        sorted = key < order[i].first || (key == order[i].first && rows[at].name <= rows[i].name);
      }
    }
    if (sorted) continue;
    // The order must be that of `natural_name_less`, which `collect_series` uses to number the
    // same elements. Were the two to differ, series values would land on other elements. "Bus2"
    // comes before "Bus10" by the keys 2 and 10. Equal names keep document order in both places.
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return rows[a.second].name < rows[b.second].name;
    });
    std::vector<Row> placed;
    placed.reserve(rows.size());
    // The moved-from rows are left behind in the old vector, which the assignment below replaces
    // whole.
    for (const auto& entry : order) placed.push_back(std::move(rows[entry.second]));
    rows = std::move(placed);
  }
}

// Bus names that are not all bus numbers (Egret's own cases name buses `Bus1`): every bus is
// numbered in document order from 1 and keeps its element name as its name and uid; references
// name the buses. One finding says so. A name given to two buses is refused.
CaseResult<void> number_named_buses(Document& document, FindingCollector& context) {
  // Must run after `read_document` and before `build_network`, since its map decides how
  // `convert_bus` and the bus references read their names.
  const std::vector<Row>& rows = document.rows[bus_kind];
  // One name that is no number is enough to renumber all buses. An empty bus list passes as all
  // numeric and leaves the names alone.
  if (std::all_of(rows.begin(), rows.end(), [](const Row& row) { return bus_key(row.name).has_value(); })) return {};
  // The rows are in natural name order by now; `order` puts them back in document order, so the
  // numbers do not depend on the sort.
  std::vector<const Row*> in_document(rows.size());
  for (const Row& row : rows) in_document[row.order] = &row;
  std::map<std::string_view, std::uint64_t, std::less<>> numbers;
  std::string examples;
  for (std::size_t i = 0; i < in_document.size(); ++i) {
    const std::string_view name = in_document[i]->name;
    // Numeric names get no special treatment: buses "North" and "7" become 1 and 2, and a
    // reference to 7 then finds bus 2. A repeated name is refused because a reference to it would
    // be ambiguous.
    if (!numbers.emplace(name, i + 1).second) return format_error(core::str_cat("duplicate bus name ", name));
    // The finding quotes at most three assignments and the line after the loop gives the number of
    // the rest; with five buses it ends in "and 2 more".
    if (i < 3) examples += core::str_cat(i == 0 ? "" : ", ", "`", name, "` is ", i + 1);
  }
  if (rows.size() > 3) examples += core::str_cat(" and ", rows.size() - 3, " more");
  record_finding(context, k_read_egret_name_remapped,
                 core::str_cat("bus names are not all bus numbers, so the ", rows.size(),
                               " bus(es) are numbered in document order and keep their names as names and uids: ",
                               examples));
  document.bus_numbers = std::move(numbers);
  return {};
}

// One network of the document; with `point`, series members give their value at that point. The
// rows' extras are moved into the records (for a time-keyed document, `keep_rows` copies them).
CaseResult<BalancedNetwork> build_network(Document& document, std::optional<std::string_view> case_name,
                                          std::optional<std::size_t> point) {
  // These three checks come before any conversion, so a document without its main parts is refused
  // for that and not for a detail of an element.
  if (!document.has_system) return format_error("missing `system` object");
  if (!document.base_mva || !document.base_mva->is_number()) return format_error("missing numeric system.baseMVA");
  if (!document.has_elements) return format_error("missing `elements` object");
  BalancedNetworkTables tables;
  // The name comes from the document if it gives one as text, then from the caller, then falls
  // back to "case".
  if (document.model_name && document.model_name->is_string()) {
    tables.name = std::string(document.model_name->as_string());
  } else {
    tables.name = case_name ? std::string(*case_name) : std::string("case");
  }
  tables.base_mva = document.base_mva->as_number().as_double();
  // No member read from the document states a frequency, so this value is fixed.
  tables.base_frequency = 60.0;
  tables.source_format = SourceFormat::egret_json;
  // The tables are converted in a fixed order, so of several faults in a document the one reported
  // is the first in this order: buses, loads, shunts, branches, generators, DC branches.
  KEL_EGRET_ASSIGN(tables.buses, convert_kind<Bus>(document, bus_kind, point, convert_bus));
  KEL_EGRET_ASSIGN(tables.loads, convert_kind<Load>(document, load_kind, point, convert_load));
  KEL_EGRET_ASSIGN(tables.shunts, convert_kind<Shunt>(document, shunt_kind, point, convert_shunt));
  KEL_EGRET_ASSIGN(tables.branches,
                   convert_kind<Branch>(document, branch_kind, point, convert_branch));
  KEL_EGRET_ASSIGN(tables.generators,
                   convert_kind<Generator>(document, generator_kind, point, convert_generator));
  KEL_EGRET_ASSIGN(tables.hvdc,
                   convert_kind<Hvdc>(document, dc_branch_kind, point, convert_dc_branch));
  BalancedNetwork network(std::move(tables));
  // Checked on the assembled network because an element may name a bus that the conversion of its
  // own row had no means to look up.
  if (auto checked = check_network_references(network, k_egret_label); !checked.ok()) {
    return std::move(checked).error();
  }
  return network;
}

// ---------------------------------------------------------------------------------------------
// Time-keyed documents: the members that vary, applied to copies of the first snapshot.

struct SeriesMember {
  // The three names are views, so the parsed tree must outlive the collected members.
  std::string_view kind;
  std::string_view name;
  std::string_view member;
  Value values;
  std::size_t position = 0;  // among the kind's entries in natural name order
};

// Must recognise the same objects as `Converter::at`: the first snapshot takes its series values
// through that method, the later ones through the members collected with this test.
bool is_series(const Value& value) {
  if (!value.is_object()) return false;
  const std::optional<Value> type = value.find("data_type");
  return type && type->is_string() && type->as_string() == "time_series";
}

// Every kind (read or not), in byte order of kind names; entries in natural order; members of an
// entry in byte order of their names.
CaseResult<std::vector<SeriesMember>> collect_series(const Value& elements, std::size_t key_count) {
  // Gathers the series members of all elements straight from the tree, without the rows, and
  // checks their lengths. The fixed order makes the first refusal the same however the document
  // orders its members.
  std::vector<SeriesMember> members;
  std::vector<std::pair<std::string_view, std::size_t>> kinds;
  for (std::size_t k = 0; k < elements.size(); ++k) kinds.emplace_back(elements.member_name(k), k);
  std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string_view, std::size_t>> entries;
  std::vector<std::pair<std::string_view, std::size_t>> names;
  for (const auto& [kind, k] : kinds) {
    const Value map = elements.member_value(k);
    if (!map.is_object()) continue;
    entries.clear();
    for (std::size_t e = 0; e < map.size(); ++e) entries.emplace_back(map.member_name(e), e);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return natural_name_less(a.first, b.first); });
    for (std::size_t position = 0; position < entries.size(); ++position) {
      const Value entry = map.member_value(entries[position].second);
      // An entry that is no object, such as a generator written as an array, holds no series but
      // still takes up a position, so the entries after it keep the index of their records.
      if (!entry.is_object()) continue;
      names.clear();
      for (std::size_t m = 0; m < entry.size(); ++m) names.emplace_back(entry.member_name(m), m);
      std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [member, m] : names) {
        const Value value = entry.member_value(m);
        if (!is_series(value)) continue;
        const std::optional<Value> values = value.find("values");
        const std::string_view name = entries[position].first;
        if (!values || !values->is_array()) {
          return format_error(core::str_cat(kind, " ", name, ": time series `", member, "` has no `values` list"));
        }
        // After this check any point below the number of time keys is a valid index, which
        // `apply_series_value` uses without testing.
        if (values->size() != key_count) {
          return format_error(core::str_cat(kind, " ", name, ": time series `", member, "` states ", values->size(),
                                            " values for ", key_count, " time keys"));
        }
        members.push_back(SeriesMember{kind, name, member, *values, position});
      }
    }
  }
  return members;
}

// The fields a series may vary, by kind and member.
enum class SeriesField : std::uint8_t {
  bus_vm, bus_va, load_p, load_q, load_in_service, shunt_g, shunt_b, shunt_in_service, branch_rate_a,
  branch_rate_b, branch_rate_c, branch_tap, branch_shift, branch_in_service, gen_pg, gen_qg, gen_pmax, gen_pmin,
  gen_qmax, gen_qmin, gen_vg, gen_in_service
};
// Ties a kind and member name of the document to the network field a series may change.
struct SeriesTarget {
  std::string_view kind;
  std::string_view member;
  SeriesField field;
};
// The names must be spelled as in the member tables of the kinds. A new field needs an entry here,
// an enumerator and a case in `apply_series_value`; a flag must also join the test for booleans
// there.
constexpr std::array<SeriesTarget, 22> k_series_targets = {{
    {"bus", "vm", SeriesField::bus_vm},
    {"bus", "va", SeriesField::bus_va},
    {"load", "p_load", SeriesField::load_p},
    {"load", "q_load", SeriesField::load_q},
    {"load", "in_service", SeriesField::load_in_service},
    {"shunt", "gs", SeriesField::shunt_g},
    {"shunt", "bs", SeriesField::shunt_b},
    {"shunt", "in_service", SeriesField::shunt_in_service},
    {"branch", "rating_long_term", SeriesField::branch_rate_a},
    {"branch", "rating_short_term", SeriesField::branch_rate_b},
    {"branch", "rating_emergency", SeriesField::branch_rate_c},
    {"branch", "transformer_tap_ratio", SeriesField::branch_tap},
    {"branch", "transformer_phase_shift", SeriesField::branch_shift},
    {"branch", "in_service", SeriesField::branch_in_service},
    {"generator", "pg", SeriesField::gen_pg},
    {"generator", "qg", SeriesField::gen_qg},
    {"generator", "p_max", SeriesField::gen_pmax},
    {"generator", "p_min", SeriesField::gen_pmin},
    {"generator", "q_max", SeriesField::gen_qmax},
    {"generator", "q_min", SeriesField::gen_qmin},
    {"generator", "vg", SeriesField::gen_vg},
    {"generator", "in_service", SeriesField::gen_in_service},
}};

// Writes the value of one series at one point into a snapshot. The position found by
// `collect_series` serves as the record index, which holds because the records were converted from
// rows in the same natural order.
CaseResult<void> apply_series_value(BalancedNetwork& network, const SeriesMember& member, std::size_t point) {
  const auto target = std::find_if(k_series_targets.begin(), k_series_targets.end(), [&](const SeriesTarget& t) {
    return t.kind == member.kind && t.member == member.member;
  });
  if (target == k_series_targets.end()) {
    // A kind the reader does not read (reserve areas, storage ...) is reported once with its
    // element count; its series vary nothing the network holds.
    if (std::find(k_kind_names.begin(), k_kind_names.end(), member.kind) == k_kind_names.end()) return {};
    // A series in a kind that is read, but on a member without a target, such as `base_kv`, is
    // refused. Ignoring it would leave the field at its first value in every snapshot.
    return format_error(core::str_cat(member.kind, " ", member.name, ": time varying `", member.member,
                                      "` is outside the supported scalar network profile"));
  }
  const EgretSeriesKey key{member.kind, member.name, member.member};
  const Value value = member.values.element(point);
  const std::size_t at = member.position;
  double number_value = 0;
  bool flag_value = false;
  // Decides which of the two readers interprets the value, so a flag field is not read as a number
  // nor the reverse.
  const bool boolean = target->field == SeriesField::load_in_service || target->field == SeriesField::shunt_in_service ||
                       target->field == SeriesField::branch_in_service || target->field == SeriesField::gen_in_service;
  if (boolean) {
    CaseResult<bool> read = egret_series_bool(key, point, value);
    if (!read.ok()) return std::move(read).error();
    flag_value = read.value();
  } else {
    CaseResult<double> read = egret_series_number(key, point, value);
    if (!read.ok()) return std::move(read).error();
    number_value = read.value();
  }
  switch (target->field) {
    case SeriesField::bus_vm: buses_mut(network)[at].vm = number_value; break;
    case SeriesField::bus_va: buses_mut(network)[at].va = number_value; break;
    case SeriesField::load_p: loads_mut(network)[at].p = number_value; break;
    case SeriesField::load_q: loads_mut(network)[at].q = number_value; break;
    case SeriesField::load_in_service: loads_mut(network)[at].in_service = flag_value; break;
    case SeriesField::shunt_g: shunts_mut(network)[at].g = number_value; break;
    case SeriesField::shunt_b: shunts_mut(network)[at].b = number_value; break;
    case SeriesField::shunt_in_service: shunts_mut(network)[at].in_service = flag_value; break;
    case SeriesField::branch_rate_a: branches_mut(network)[at].rate_a = number_value; break;
    case SeriesField::branch_rate_b: branches_mut(network)[at].rate_b = number_value; break;
    case SeriesField::branch_rate_c: branches_mut(network)[at].rate_c = number_value; break;
    case SeriesField::branch_tap: branches_mut(network)[at].tap = number_value; break;
    case SeriesField::branch_shift: branches_mut(network)[at].shift = number_value; break;
    case SeriesField::branch_in_service: branches_mut(network)[at].in_service = flag_value; break;
    case SeriesField::gen_pg: generators_mut(network)[at].pg = number_value; break;
    case SeriesField::gen_qg: generators_mut(network)[at].qg = number_value; break;
    case SeriesField::gen_pmax: generators_mut(network)[at].pmax = number_value; break;
    case SeriesField::gen_pmin: generators_mut(network)[at].pmin = number_value; break;
    case SeriesField::gen_qmax: generators_mut(network)[at].qmax = number_value; break;
    case SeriesField::gen_qmin: generators_mut(network)[at].qmin = number_value; break;
    case SeriesField::gen_vg: generators_mut(network)[at].vg = number_value; break;
    case SeriesField::gen_in_service: generators_mut(network)[at].in_service = flag_value; break;
  }
  return {};
}

std::optional<std::uint64_t> whole_number(double value) {
  // The range test makes the cast below well defined, as a double outside the range must not be
  // converted. 5.0 gives 5, while 5.5, -1.0 and NaN give nothing.
  if (!std::isfinite(value) || value < 0.0 || value >= k_two_pow_63 || std::trunc(value) != value) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::int64_t natural_name_key(std::string_view name) noexcept {
  // Walks back over the digits at the end of the name: "Bus12" leaves "12" and gives the key 12,
  // "12a" ends in no digit and gets `k_no_key`.
  std::size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == name.size()) return k_no_key;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < name.size(); ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(name[i] - '0');
    // Stops before the key would pass the signed 64-bit range; a name with so long a number sorts
    // with those that have none.
    if (value > (static_cast<std::uint64_t>(k_no_key) - digit) / 10) return k_no_key;
    value = value * 10 + digit;
  }
  return static_cast<std::int64_t>(value);
}

bool natural_name_less(std::string_view a, std::string_view b) noexcept {
  const std::int64_t ka = natural_name_key(a);
  const std::int64_t kb = natural_name_key(b);
  if (ka != kb) return ka < kb;
  // Equal keys fall back to byte order: "Gen1" comes before "Load1", and "01" before "1".
  return a < b;
}

// Reads a bus number from a JSON number or from text, and holds every result below 2^63. Whole
// numbers written as decimals are accepted, so 12, 12.0, "12" and " 1.2e1 " all mean bus 12.
std::optional<std::uint64_t> egret_bus_id(const core::json::Value& value) {
  if (value.is_number()) {
    const core::json::Number number = value.as_number();
    if (number.kind == core::json::NumberKind::u64) {
      if (number.u64 >= (std::uint64_t{1} << 63)) return std::nullopt;
      return number.u64;
    }
    // Signed and floating numbers share the whole-number test, which turns away negative and
    // fractional ones.
    return whole_number(number.as_double());
  }
  if (!value.is_string()) return std::nullopt;
  // Tried before trimming, since most references need neither trimming nor a decimal parse.
  if (const std::optional<std::uint64_t> digits = bus_key(value.as_string())) {  // the common form
    if (*digits >= (std::uint64_t{1} << 63)) return std::nullopt;
    return digits;
  }
  std::string_view text = core::trim_white_space(value.as_string());
  if (text.empty()) return std::nullopt;
  if (const std::optional<std::uint64_t> digits = bus_key(text)) {
    if (*digits >= (std::uint64_t{1} << 63)) return std::nullopt;
    return digits;
  }
  // `from_chars` does not accept a leading plus sign, so one is removed here. In "++5" a second
  // one remains and the text is refused.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Decimal float text only: no "inf", "nan" or hexadecimal forms.
  if (text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return std::nullopt;
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // Text left over after the number, as in "1-2", is refused rather than cut off.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return whole_number(parsed);
}

// Answers from the text without building a tree. Any reading error gives false, so a caller cannot
// take false to mean that the text is well formed.
bool egret_document_has_time_keys(std::string_view text) {
  core::json::Reader reader(text);
  auto kind = reader.peek_kind();
  if (!kind.ok() || kind.value() != ValueKind::object || !reader.begin_object().ok()) return false;
  bool found = false;
  std::string_view name;
  while (true) {
    auto more = reader.next_member(name);
    if (!more.ok()) return false;
    if (!more.value()) break;
    auto member_kind = reader.peek_kind();
    if (!member_kind.ok()) return false;
    if (name != "system" || member_kind.value() != ValueKind::object) {
      // Passed over by brackets and quotes alone: a time-keyed document is parsed whole by its
      // reader, which refuses malformed text with the same message as the snapshot reader.
      const bool container = member_kind.value() == ValueKind::object || member_kind.value() == ValueKind::array;
      // A failure to pass over the member ends the scan with false, even when `time_keys` was
      // found earlier.
      if (container ? !reader.pass_over_container() : !reader.skip_value().ok()) return false;
      continue;
    }
    if (!reader.begin_object().ok()) return false;
    std::string_view member;
    while (true) {
      auto inner = reader.next_member(member);
      if (!inner.ok()) return false;
      if (!inner.value()) break;
      if (member == "time_keys") {
        auto is_null = reader.try_null();
        if (!is_null.ok()) return false;
        // A null `time_keys` counts as absent, as it does for `read_system`, and its value is
        // already consumed, so nothing is left to skip.
        if (is_null.value()) continue;
        // The scan goes on after a hit, so an error further along still changes the answer to
        // false.
        found = true;
      }
      if (!reader.skip_value().ok()) return false;
    }
  }
  return found;
}

namespace {

// A snapshot from the document's tree; the text it was parsed from locates refusals of its records.
CaseResult<BalancedNetwork> read_snapshot(Document& document, std::string_view text,
                                          std::optional<std::string_view> case_name, FindingCollector& context) {
  if (auto read = read_document(document); !read.ok()) {
    // The fault is set for refusals of the record structure. They are given again with their
    // position in the text, in the form used for syntax errors.
    if (document.fault) return egret_json_syntax_error(locate_fault(text, *document.fault));
    return std::move(read).error();
  }
  // Tested after the records have been read, so a malformed record is refused before the time keys
  // are.
  if (document.has_system && document.time_keys) {
    return format_error(
        "egret unit commitment cases (system.time_keys) are not supported here; `parse_egret_time_series` reads the "
        "scalar network profile sequence");
  }
  // Losses are reported first, then the rows are put in order, and the buses are numbered before
  // any reference to them is converted. With no point chosen, a series object in a numeric member
  // is refused.
  report_document(document, context);
  sort_rows(document);
  if (auto numbered = number_named_buses(document, context); !numbered.ok()) return std::move(numbered).error();
  return build_network(document, case_name, std::nullopt);
}

CaseResult<EgretTimeSeries> read_time_series(Document& document, std::optional<std::string_view> case_name,
                                             FindingCollector& context) {
  // This road is stricter than the snapshot road: the document, its `system` and its `elements`
  // must be objects, because their members are looked up by name here.
  const Value root = document.tree->root();
  if (!root.is_object()) return format_error("top level is not a JSON object");
  const std::optional<Value> system = root.find("system");
  if (!system || !system->is_object()) return format_error("missing `system` object");
  const std::optional<Value> keys = system->find("time_keys");
  if (!keys) return format_error("`system.time_keys` is absent; parse the document as one scalar snapshot");
  // A null `time_keys` is present as a member, so it is refused here as no array and not above as
  // absent.
  if (!keys->is_array()) return format_error(core::str_cat("`system.time_keys` is not an array: ", compact(*keys)));
  std::vector<std::string> labels;
  labels.reserve(keys->size());
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const Value key = keys->element(i);
    // Keys that are not text become labels in their JSON form, so the number 3 gives "3".
    labels.push_back(key.is_string() ? std::string(key.as_string()) : compact(key));
  }
  if (labels.empty()) return format_error("`system.time_keys` is empty");
  const std::optional<Value> elements = root.find("elements");
  if (!elements || !elements->is_object()) return format_error("missing `elements` object");

  // Runs before the records are read, so a series of the wrong length is refused by its element
  // name and member with both counts, not as a value that is no number.
  CaseResult<std::vector<SeriesMember>> collected = collect_series(*elements, labels.size());
  if (!collected.ok()) return std::move(collected).error();
  const std::vector<SeriesMember> members = std::move(collected).value();
  if (auto read = read_document(document); !read.ok()) return std::move(read).error();
  report_document(document, context);
  sort_rows(document);
  if (auto numbered = number_named_buses(document, context); !numbered.ok()) return std::move(numbered).error();
  // Point 0 takes the first value of each series through `Converter::at`; this is the one
  // conversion of the rows.
  CaseResult<BalancedNetwork> first = build_network(document, case_name, 0);
  if (!first.ok()) return std::move(first).error();

  std::vector<BalancedNetwork> networks;
  networks.reserve(labels.size());
  networks.push_back(std::move(first).value());
  for (std::size_t point = 1; point < labels.size(); ++point) {
    // Starts from the first snapshot and not from the previous one. The varying fields are then
    // overwritten for this point, and everything else equals the first snapshot.
    BalancedNetwork snapshot = networks.front();
    for (const SeriesMember& member : members) {
      if (auto applied = apply_series_value(snapshot, member, point); !applied.ok()) return std::move(applied).error();
    }
    networks.push_back(std::move(snapshot));
  }
  EgretTimeSeries series;
  series.time_points.reserve(labels.size());
  for (std::string& label : labels) {
    // The label is moved into the call, so `labels` is spent after this loop; its size has been
    // used up to here to count the points.
    core::Result<TimePoint> time_point = new_time_point(std::move(label));
    if (!time_point.ok()) return egret_format_error(time_point.error());
    series.time_points.push_back(std::move(time_point).value());
  }
  series.networks = std::move(networks);
  return series;
}

}  // namespace

// The same question as for the text, answered on a parsed document. The loops visit each member
// instead of looking one up by name, so a second `system` object is examined too.
bool egret_document_value_has_time_keys(const Value& document) {
  if (!document.is_object()) return false;
  for (std::size_t m = 0; m < document.size(); ++m) {
    if (document.member_name(m) != "system") continue;
    const Value system = document.member_value(m);
    if (!system.is_object()) continue;
    for (std::size_t k = 0; k < system.size(); ++k) {
      if (system.member_name(k) == "time_keys" && !system.member_value(k).is_null()) return true;
    }
  }
  return false;
}

// Parses the text itself; the tree lives in the local document, so the network returned must not
// hold views into it.
CaseResult<BalancedNetwork> read_egret_case_json(std::string_view text, std::optional<std::string_view> case_name,
                                                 FindingCollector& context) {
  Document document;
  if (auto parsed = parse_into(document, text); !parsed.ok()) return std::move(parsed).error();
  return read_snapshot(document, text, case_name, context);
}

// For a caller that has already parsed the text. `text` must be the one `tree` came from, since it
// is used to find the position of a refusal; the records themselves come from the tree.
CaseResult<BalancedNetwork> read_egret_case_document(std::string_view text, const core::json::ValueTree& tree,
                                                     std::optional<std::string_view> case_name,
                                                     FindingCollector& context) {
  Document document;
  // Borrowed, not owned: the tree must stay alive until the call returns.
  document.tree = &tree;
  return read_snapshot(document, text, case_name, context);
}

// Parses the text and holds the tree for the length of the call. Syntax errors carry their
// position from the parser.
CaseResult<EgretTimeSeries> read_egret_time_series(std::string_view text, std::optional<std::string_view> case_name,
                                                   FindingCollector& context) {
  Document document;
  if (auto parsed = parse_into(document, text); !parsed.ok()) return std::move(parsed).error();
  return read_time_series(document, case_name, context);
}

// Takes no text, so refusals of the records state their message without a position. The caller
// keeps the tree, which is borrowed for the length of the call.
CaseResult<EgretTimeSeries> read_egret_time_series(const core::json::ValueTree& tree,
                                                   std::optional<std::string_view> case_name,
                                                   FindingCollector& context) {
  Document document;
  document.tree = &tree;
  return read_time_series(document, case_name, context);
}

}  // namespace kelvane::tx

#undef KEL_EGRET_ASSIGN
