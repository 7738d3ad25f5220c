// The GO Challenge 3 network reader.
#include "tx/format/goc3/network_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "tx/format/goc3/findings.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/reader_probes.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {

namespace json = core::json;

namespace {

// Failures raised through this helper carry the reader's label, so callers pass only the specific
// part of the message. Its result converts to a failed CaseResult, which is why the readers below
// can return it directly.
CaseError goc3_error(std::string message) { return CaseError{CaseError::FormatRead{k_goc3_label, std::move(message)}}; }

// Names the JSON kind for error messages. The return after the switch covers a value outside the
// listed kinds, which the language permits for an enum.
std::string_view kind_name(json::Value value) {
  switch (value.kind()) {
    case json::ValueKind::null: return "null";
    case json::ValueKind::boolean: return "bool";
    case json::ValueKind::number: return "number";
    case json::ValueKind::string: return "string";
    case json::ValueKind::array: return "array";
    case json::ValueKind::object: return "object";
  }
  return "object";
}

// An unsigned decimal key: ASCII digits with one optional leading "+", no overflow.
std::optional<std::uint64_t> numeric_key(std::string_view key) {
  // One "+" is dropped before the digits are read, so "+7" and "7" both give 7, while a lone "+"
  // is left empty and gives no number.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication because unsigned arithmetic would wrap silently.
    // The largest value, 18446744073709551615, passes: at its last digit 5 the limit is
    // 1844674407370955161, equal to the value so far. With a last digit of 6 the limit falls to
    // 1844674407370955160 and the key is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The members read as typed values that held another kind, counted per member name, and the other
// remarks of one read.
class ReadNotes {
 public:
  // The name is copied into the map's own string, so a caller may pass a view of a temporary, as
  // status_number does with its joined label.
  void wrong_kind(std::string_view member) { ++wrong_kind_[std::string(member)]; }
  void unreadable_cost() { ++unreadable_cost_; }
  void ignored_charging() { ++ignored_charging_; }

  // Turns the counters into at most one finding per subject: first unapplied charging, then
  // unreadable costs, then one per member name in ascending order. It must run after the last
  // table is read, since anything counted later would go unreported.
  void report(std::vector<core::Diagnostic>& findings) const {
    if (ignored_charging_ > 0) {
      findings.push_back(core::new_diagnostic(
          k_read_goc3_optional_field_untyped,
          core::str_cat("`g_fr`, `b_fr`, `g_to` and `b_to` of ", ignored_charging_,
                        " AC line or transformer record(s) without `additional_shunt` are not applied to the "
                        "branch charging; retained in source only")));
    }
    if (unreadable_cost_ > 0) {
      findings.push_back(core::new_diagnostic(
          k_read_goc3_retained_source_only,
          core::str_cat("`cost` of ", unreadable_cost_,
                        " producer(s) cannot be read as cost blocks; the generator has no cost and the blocks are "
                        "retained in source only")));
    }
    for (const auto& [member, count] : wrong_kind_) {
      findings.push_back(core::new_diagnostic(
          k_read_goc3_retained_source_only,
          core::str_cat("`", member, "` of ", count,
                        " network record(s) has a JSON kind the network cannot read; the default is used and the "
                        "value is retained in source only")));
    }
  }

 private:
  // An ordered map, so the findings for wrong kinds come out in the same order on each run.
  std::map<std::string, std::size_t> wrong_kind_;
  std::size_t unreadable_cost_ = 0;
  std::size_t ignored_charging_ = 0;
};

// Member `name` as a number; a member of another kind is noted under `label` and taken as absent.
std::optional<double> number_member(json::Value object, std::string_view name, std::string_view label,
                                    ReadNotes& notes) {
  const std::optional<json::Value> member = object.find(name);
  if (!member) return std::nullopt;
  // An explicit JSON null counts as another kind too: it is noted and then treated like a missing
  // member. The caller's value_or default therefore applies in both cases, and only the note tells
  // them apart.
  if (!member->is_number()) {
    notes.wrong_kind(label);
    return std::nullopt;
  }
  return member->as_number().as_double();
}

std::optional<double> number_member(json::Value object, std::string_view name, ReadNotes& notes) {
  return number_member(object, name, name, notes);
}

// `initial_status` when it is an object; another kind is noted.
std::optional<json::Value> initial_status(json::Value record, ReadNotes& notes) {
  const std::optional<json::Value> member = record.find("initial_status");
  if (!member) return std::nullopt;
  // A status of another kind does not fail the read. Its fields behave as absent, so one note
  // stands for the whole object instead of one for each field.
  if (!member->is_object()) {
    notes.wrong_kind("initial_status");
    return std::nullopt;
  }
  return member;
}

// Fields inside the status are noted as "initial_status.vm" and so on, which keeps them apart from
// members of the same name on the record itself. Without a status the result is empty and nothing
// is noted.
std::optional<double> status_number(const std::optional<json::Value>& status, std::string_view name,
                                    ReadNotes& notes) {
  if (!status) return std::nullopt;
  return number_member(*status, name, core::str_cat("initial_status.", name), notes);
}

// Every member of the record whose name is not excluded, ordered by name.
Extras record_extras(json::Value record, std::initializer_list<std::string_view> excluded,
                     std::initializer_list<std::string_view> also_excluded = {}) {
  // Collects views and handles first and builds the tree only at the end, so a record whose
  // members are all excluded yields an empty Extras and not an empty JSON object. A member missing
  // from the exclusion lists lands in the extras, so a newly mapped field must be added there to
  // avoid being carried twice.
  std::vector<std::pair<std::string_view, json::Value>> kept;
  for (std::size_t m = 0; m < record.size(); ++m) {
    const std::string_view name = record.member_name(m);
    const auto named = [&](std::string_view other) { return other == name; };
    if (std::any_of(excluded.begin(), excluded.end(), named)) continue;
    if (std::any_of(also_excluded.begin(), also_excluded.end(), named)) continue;
    kept.emplace_back(name, record.member_value(m));
  }
  if (kept.empty()) return Extras{};
  // The stable sort keeps members that share a name in the order they had in the record.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::TreeBuilder builder(json::ObjectOrder::sorted);
  builder.begin_object();
  for (const auto& [name, value] : kept) {
    builder.key(name);
    builder.value(value);
  }
  builder.end_object();
  return Extras(builder.finish());
}

using BusUids = std::unordered_map<std::string_view, std::uint64_t, core::SeededHash, std::equal_to<>>;

// Turns a bus uid in a record into the bus number given by read_goc3_buses. Numeric fields fall
// back to defaults, but a bus reference that is missing, not a string or unknown fails the whole
// read, because no default bus would be meaningful.
CaseResult<std::uint64_t> resolve_bus(json::Value record, std::string_view member, const BusUids& uids) {
  const std::optional<json::Value> value = record.find(member);
  if (!value || !value->is_string()) return goc3_error(core::str_cat("missing string `", member, "`"));
  const auto found = uids.find(value->as_string());
  if (found == uids.end()) return goc3_error(core::str_cat("unknown bus uid `", value->as_string(), "`"));
  return found->second;
}

CaseResult<json::Value> record_object(const Goc3SectionItem& item, std::string_view section) {
  if (!item.value.is_object()) {
    return goc3_error(core::str_cat("`network.", section, "` record is not an object, got ", kind_name(item.value)));
  }
  return item.value;
}

// Copies the text, since the view points at characters it does not own while the network record
// needs a string of its own. An absent uid stays absent and does not become an empty string.
std::optional<std::string> owned_uid(std::optional<std::string_view> uid) {
  if (!uid) return std::nullopt;
  return std::string(*uid);
}

// ---- Buses ----

struct BusTable {
  // The buses stay in section order. The keys of the uid map are views, so the JSON document must
  // outlive this table; read_goc3_network holds the document until it returns.
  std::vector<Bus> buses;
  BusUids uids;
};

// The bus number the uid "bus_{n}" states.
std::optional<std::uint64_t> bus_uid_number(std::string_view uid) {
  constexpr std::string_view k_prefix = "bus_";
  // The length test refuses the bare prefix "bus_", which also makes the later digits.front()
  // valid.
  if (uid.size() <= k_prefix.size() || uid.substr(0, k_prefix.size()) != k_prefix) return std::nullopt;
  const std::string_view digits = uid.substr(k_prefix.size());
  // numeric_key would accept a leading "+", so "bus_+3" has to be refused here. Leading zeros do
  // pass: "bus_1" and "bus_01" both state 1, and the caller then sees a repeated number.
  if (digits.front() == '+') return std::nullopt;
  return numeric_key(digits);
}

Bus map_bus(json::Value record, std::string_view uid, std::uint64_t id, ReadNotes& notes) {
  Bus bus;
  bus.id = id;
  // Remembers whether the type text was understood. If it was, the kind carries the information
  // and `type` is left out of the extras; an unknown text keeps the default kind and stays in the
  // extras, so it is not lost.
  bool typed = false;
  if (const std::optional<json::Value> type = record.find("type"); type && type->is_string()) {
    const std::string_view text = type->as_string();
    typed = true;
    if (text == "PQ") {
      bus.kind = BusKind::pq;
    } else if (text == "PV") {
      bus.kind = BusKind::pv;
    } else if (text == "Slack") {
      bus.kind = BusKind::ref;
    } else if (text == "Not_used") {
      bus.kind = BusKind::isolated;
    } else {
      typed = false;
    }
  }
  const std::optional<json::Value> status = initial_status(record, notes);
  bus.vm = status_number(status, "vm", notes).value_or(1.0);
  // The document's angle is in radians and the network's in degrees. The default is zero, so the
  // conversion does not affect it.
  bus.va = status_number(status, "va", notes).value_or(0.0) * k_degrees_per_radian;
  bus.base_kv = number_member(record, "base_nom_volt", notes).value_or(0.0);
  bus.vmax = number_member(record, "vm_ub", notes).value_or(1.1);
  bus.vmin = number_member(record, "vm_lb", notes).value_or(0.9);
  bus.area = 1;
  bus.zone = 1;
  bus.name = std::string(uid);
  bus.uid = std::string(uid);
  const std::optional<json::Value> longitude = record.find("longitude");
  const std::optional<json::Value> latitude = record.find("latitude");
  // A location needs both coordinates as numbers. If only one is usable, no location is set and
  // both members stay in the extras as they were given.
  const bool located = longitude && latitude && longitude->is_number() && latitude->is_number();
  if (located) {
    bus.location = Location{longitude->as_number().as_double(), latitude->as_number().as_double(),
                            CoordinateSource::source};
  }
  // The second list depends on what was mapped above: coordinates are left out only when they
  // became a location, and `type` only when it became a kind.
  bus.extras = record_extras(
      record, {"uid", "base_nom_volt", "vm_ub", "vm_lb", "initial_status", "con_loss_factor"},
      located ? (typed ? std::initializer_list<std::string_view>{"longitude", "latitude", "type"}
                       : std::initializer_list<std::string_view>{"longitude", "latitude"})
              : (typed ? std::initializer_list<std::string_view>{"type"} : std::initializer_list<std::string_view>{}));
  return bus;
}

// Works in two passes. The first checks the records and their uids, the second assigns numbers and
// maps them, because the numbering scheme depends on all uids together. An absent or empty section
// is an error here, whereas the other sections may be missing.
CaseResult<BusTable> read_goc3_buses(json::Value network, ReadNotes& notes) {
  KEL_ASSIGN_OR_RETURN(std::vector<Goc3SectionItem> items, goc3_network_section(network, "bus"));
  if (items.empty()) return goc3_error("missing non-empty `network.bus` section");
  std::vector<std::pair<json::Value, std::string_view>> records;
  records.reserve(items.size());
  std::unordered_set<std::string_view, core::SeededHash, std::equal_to<>> seen;
  for (const Goc3SectionItem& item : items) {
    KEL_ASSIGN_OR_RETURN(json::Value record, record_object(item, "bus"));
    const std::optional<std::string_view> uid = goc3_record_uid(item.key, record);
    if (!uid) return goc3_error("bus record missing `uid`");
    if (!seen.insert(*uid).second) return goc3_error(core::str_cat("duplicate bus uid `", *uid, "`"));
    records.emplace_back(record, *uid);
  }
  // Numbering: "bus_{n}" gives n + 1 when every uid has that form and the numbers differ.
  std::vector<std::optional<std::uint64_t>> numbers;
  numbers.reserve(records.size());
  std::unordered_set<std::uint64_t> distinct;
  bool numbered = true;
  // One uid that breaks the pattern, or a number seen before, switches the whole section to
  // positions. "bus_0" and "bus_5" become 1 and 6, but "bus_0" and "north" become 1 and 2. After
  // the break `numbers` is shorter than `records`, so it may be indexed only while `numbered`
  // holds.
  for (const auto& [record, uid] : records) {
    const std::optional<std::uint64_t> number = bus_uid_number(uid);
    if (!number || !distinct.insert(*number).second) {
      numbered = false;
      break;
    }
    numbers.push_back(number);
  }
  BusTable table;
  table.buses.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& [record, uid] = records[i];
    std::uint64_t id = static_cast<std::uint64_t>(i) + 1;
    // The largest 64-bit number is excluded because adding 1 would wrap to 0; such a bus takes its
    // position instead.
    if (numbered && *numbers[i] != std::numeric_limits<std::uint64_t>::max()) id = *numbers[i] + 1;
    table.uids.emplace(uid, id);
    table.buses.push_back(map_bus(record, uid, id, notes));
  }
  return table;
}

// ---- Devices ----

using SeriesIndex = std::unordered_map<std::string_view, json::Value, core::SeededHash, std::equal_to<>>;

// Maps device uids to their time series records. When the section is absent the index is empty and
// the read goes on: devices then use their initial status or defaults, and producers have no cost
// curve.
CaseResult<SeriesIndex> index_device_series(const core::json::Value& top) {
  SeriesIndex index;
  const std::optional<json::Value> series = top.find("time_series_input");
  if (!series || !series->is_object()) return index;
  KEL_ASSIGN_OR_RETURN(std::vector<Goc3SectionItem> items, goc3_network_section(*series, "simple_dispatchable_device"));
  for (const Goc3SectionItem& item : items) {
    // In an object section the member key identifies the device; in an array the record's own
    // `uid` does. An array entry without a string uid is skipped, since no device could be matched
    // to it. If a uid occurs twice, the later item replaces the earlier one.
    if (item.key) {
      index.insert_or_assign(*item.key, item.value);
    } else if (item.value.is_object()) {
      if (const auto uid = item.value.find("uid"); uid && uid->is_string()) index.insert_or_assign(uid->as_string(), item.value);
    }
  }
  return index;
}

// The first entry of series member `name` when it is a number.
std::optional<double> first_value(const std::optional<json::Value>& series, std::string_view name) {
  if (!series) return std::nullopt;
  const std::optional<json::Value> member = series->find(name);
  // Only the first interval counts, so [0.5, 0.7] gives 0.5. A missing, empty or non-numeric
  // series gives no value and, unlike number_member, leaves no note.
  if (!member || !member->is_array() || member->size() == 0) return std::nullopt;
  const json::Value first = member->element(0);
  if (!first.is_number()) return std::nullopt;
  return first.as_number().as_double();
}

Load consumer_load(json::Value device, const std::optional<json::Value>& series, std::uint64_t bus, double base,
                   std::optional<std::string_view> uid, ReadNotes& notes) {
  Load load;
  load.bus = bus;
  const std::optional<json::Value> status = initial_status(device, notes);
  std::optional<double> p = status_number(status, "p", notes);
  // The initial operating point takes precedence, and the upper bound of the first interval fills
  // in only when no number is stated. A stated zero is a value and does not trigger the fallback.
  // Active and reactive power are decided separately, so they may come from different sources.
  if (!p) p = first_value(series, "p_ub");
  std::optional<double> q = status_number(status, "q", notes);
  if (!q) q = first_value(series, "q_ub");
  // Loads are stored as positive consumption whatever sign the source uses: with a base of 100,
  // both 0.25 and -0.25 give 25.
  load.p = base * std::fabs(p.value_or(0.0));
  load.q = base * std::fabs(q.value_or(0.0));
  load.in_service = goc3_in_service(device);
  load.uid = owned_uid(uid);
  load.extras = record_extras(device, {"uid", "bus", "device_type", "initial_status", "startup_cost", "shutdown_cost"});
  return load;
}

// The piecewise-linear curve of the first interval's cost blocks; none when the blocks cannot be
// read (noted) or none is usable.
std::optional<GenCost> producer_cost(json::Value device, const std::optional<json::Value>& series, double base,
                                     ReadNotes& notes) {
  if (!series) return std::nullopt;
  const std::optional<json::Value> cost = series->find("cost");
  if (!cost) return std::nullopt;
  // Cost must be a list of intervals, each a list of blocks. An empty list passes this test and
  // means no cost without a note, while any other shape is counted as unreadable.
  if (!cost->is_array() || (cost->size() > 0 && !cost->element(0).is_array())) {
    notes.unreadable_cost();
    return std::nullopt;
  }
  if (cost->size() == 0) return std::nullopt;
  const json::Value blocks = cost->element(0);
  GenCost out;
  out.model = 1;
  // The curve starts at the origin and each block adds one point. With a base of 100, the blocks
  // [10, 0.5] and [20, 0.25] give the points (50, 5) and (75, 10).
  out.coeffs = {0.0, 0.0};
  double x = 0.0;
  double y = 0.0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const json::Value block = blocks.element(b);
    // One malformed block discards the whole curve, because leaving it out would shift the points
    // after it.
    if (!block.is_array() || block.size() < 2 || !block.element(0).is_number() || !block.element(1).is_number()) {
      notes.unreadable_cost();
      return std::nullopt;
    }
    const double marginal = block.element(0).as_number().as_double();
    const double size = block.element(1).as_number().as_double();
    // Blocks with a non-finite number or without a positive size add no point and are passed over
    // without a note. This also keeps x from standing still or moving backwards.
    if (!std::isfinite(marginal) || !std::isfinite(size) || !(size > 0.0)) continue;
    // Only the size is scaled by the base. The cost is the marginal price times the unscaled size,
    // so the slope becomes the price divided by the base: 10 with a base of 100 gives 5 / 50 =
    // 0.1. Blocks accumulate in document order and are not sorted by price.
    x += size * base;
    y += size * marginal;
    out.coeffs.push_back(x);
    out.coeffs.push_back(y);
  }
  // Two coefficients mean that only the origin is present, so no block was usable and the
  // generator gets no cost.
  if (out.coeffs.size() == 2) return std::nullopt;
  // Counts points, not numbers: each point takes two coefficients, so six coefficients give 3.
  out.ncost = out.coeffs.size() / 2;
  out.startup = number_member(device, "startup_cost", notes).value_or(0.0);
  out.shutdown = number_member(device, "shutdown_cost", notes).value_or(0.0);
  return out;
}

Generator producer_generator(json::Value device, const std::optional<json::Value>& series, std::uint64_t bus,
                             double base, std::optional<std::string_view> uid, ReadNotes& notes) {
  Generator generator;
  generator.bus = bus;
  generator.energy_source = EnergySource::other;
  const std::optional<json::Value> status = initial_status(device, notes);
  generator.pg = base * status_number(status, "p", notes).value_or(0.0);
  generator.qg = base * status_number(status, "q", notes).value_or(0.0);
  // The limits come from the first interval of the series and not from the device record. A
  // producer without a series therefore has all four limits at zero.
  generator.pmax = base * first_value(series, "p_ub").value_or(0.0);
  generator.pmin = base * first_value(series, "p_lb").value_or(0.0);
  generator.qmax = base * first_value(series, "q_ub").value_or(0.0);
  generator.qmin = base * first_value(series, "q_lb").value_or(0.0);
  generator.vg = number_member(device, "vm_setpoint", notes).value_or(1.0);
  const std::optional<double> nameplate = number_member(device, "nameplate_capacity", notes);
  // The nameplate is a multiple of the system base: 1.5 with a base of 100 gives 150. Without one,
  // the machine base equals the system base.
  generator.mbase = nameplate ? base * *nameplate : base;
  generator.in_service = goc3_in_service(device);
  generator.voltage_regulation_on = true;
  generator.cost = producer_cost(device, series, base, notes);
  generator.uid = owned_uid(uid);
  return generator;
}

// Besides the two record lists, this carries what choose_reference_bus needs: the buses that have
// a producer, and the bus of the producer with the largest pmax, which is empty when there are no
// producers.
struct DeviceTables {
  std::vector<Load> loads;
  std::vector<Generator> generators;
  std::set<std::uint64_t> producer_buses;
  std::optional<std::uint64_t> best_producer_bus;
};

// Checks all records first and maps them afterwards, so a duplicate uid or an unsupported type
// anywhere is reported before any bus reference is resolved. Results keep the section's order
// within each list.
CaseResult<DeviceTables> read_devices(json::Value network, const SeriesIndex& series_index, const BusUids& uids,
                                      double base, ReadNotes& notes) {
  KEL_ASSIGN_OR_RETURN(std::vector<Goc3SectionItem> items, goc3_network_section(network, "simple_dispatchable_device"));
  struct Entry {
    std::optional<std::string_view> uid;
    json::Value record;
    bool consumer = false;
  };
  std::vector<Entry> entries;
  entries.reserve(items.size());
  std::unordered_set<std::string_view, core::SeededHash, std::equal_to<>> seen;
  for (const Goc3SectionItem& item : items) {
    KEL_ASSIGN_OR_RETURN(json::Value record, record_object(item, "simple_dispatchable_device"));
    const std::optional<std::string_view> uid = goc3_record_uid(item.key, record);
    // Devices without a uid are accepted and never count as duplicates of each other. They cannot
    // be matched to a time series, so they are mapped without one.
    if (uid && !seen.insert(*uid).second) {
      return goc3_error(core::str_cat("duplicate simple_dispatchable_device uid `", *uid, "`"));
    }
    // A missing or non-string type makes the device a producer. Only a string other than the two
    // known words is an error.
    bool consumer = false;
    if (const auto type = record.find("device_type"); type && type->is_string()) {
      const std::string_view text = type->as_string();
      if (text == "consumer") {
        consumer = true;
      } else if (text != "producer") {
        return goc3_error(core::str_cat("simple_dispatchable_device `", uid.value_or("?"),
                                        "` has unsupported `device_type` `", text, "`"));
      }
    }
    entries.push_back(Entry{uid, record, consumer});
  }
  DeviceTables tables;
  double best_pmax = 0.0;
  for (const Entry& entry : entries) {
    KEL_ASSIGN_OR_RETURN(std::uint64_t bus, resolve_bus(entry.record, "bus", uids));
    std::optional<json::Value> series;
    if (entry.uid) {
      if (const auto found = series_index.find(*entry.uid); found != series_index.end()) series = found->second;
    }
    if (entry.consumer) {
      tables.loads.push_back(consumer_load(entry.record, series, bus, base, entry.uid, notes));
      continue;
    }
    Generator generator = producer_generator(entry.record, series, bus, base, entry.uid, notes);
    tables.producer_buses.insert(bus);
    // The first producer is taken whatever its pmax, even zero or negative; later ones must be
    // strictly larger. With 120, 300 and 300 the second one wins, so ties go to the earlier
    // record. The comparison has to come before the generator is moved into the list.
    if (!tables.best_producer_bus || generator.pmax > best_pmax) {
      tables.best_producer_bus = bus;
      best_pmax = generator.pmax;
    }
    tables.generators.push_back(std::move(generator));
  }
  return tables;
}

// Runs after the devices are read, as it depends on the producers found there. It changes bus
// kinds in place and does not move or renumber a bus, so `positions` stays valid.
void choose_reference_bus(std::vector<Bus>& buses, const BusPositions& positions, const DeviceTables& devices,
                          std::vector<core::Diagnostic>& findings) {
  for (Bus& bus : buses) {
    // A producer regulates voltage here, so its PQ bus becomes PV. Buses that are already PV,
    // reference or isolated keep their kind.
    if (bus.kind == BusKind::pq && devices.producer_buses.count(bus.id) != 0) bus.kind = BusKind::pv;
  }
  // A reference bus stated by the document is final: nothing is inferred and no note is written.
  if (std::any_of(buses.begin(), buses.end(), [](const Bus& bus) { return bus.kind == BusKind::ref; })) return;
  if (!devices.best_producer_bus) return;
  const std::uint64_t chosen = *devices.best_producer_bus;
  if (const auto found = positions.find(chosen); found != positions.end()) {
    Bus& bus = buses[found->second];
    if (bus.kind != BusKind::isolated) bus.kind = BusKind::ref;
  }
  findings.push_back(core::new_diagnostic(
      k_read_goc3_value_inferred,
      core::str_cat("GO Challenge 3 has no explicit reference bus; selected bus ", chosen,
                    " from the largest producer pmax")));
}

// ---- Branches, shunts, DC lines ----

CaseResult<Branch> map_branch(const Goc3SectionItem& item, std::string_view section, double base, const BusUids& uids,
                              bool is_transformer, ReadNotes& notes) {
  KEL_ASSIGN_OR_RETURN(json::Value record, record_object(item, section));
  Branch branch;
  KEL_ASSIGN_OR_RETURN(branch.from, resolve_bus(record, "fr_bus", uids));
  KEL_ASSIGN_OR_RETURN(branch.to, resolve_bus(record, "to_bus", uids));
  branch.r = number_member(record, "r", notes).value_or(0.0);
  branch.x = number_member(record, "x", notes).value_or(0.0);
  branch.b = number_member(record, "b", notes).value_or(0.0);
  // The total charging susceptance is split evenly between the two ends.
  const double half = branch.b / 2.0;
  const std::optional<double> additional = number_member(record, "additional_shunt", notes);
  const std::optional<double> g_fr = number_member(record, "g_fr", notes);
  const std::optional<double> b_fr = number_member(record, "b_fr", notes);
  const std::optional<double> g_to = number_member(record, "g_to", notes);
  const std::optional<double> b_to = number_member(record, "b_to", notes);
  BranchCharging charging;
  // Terminal values are added only when `additional_shunt` is present and not zero. With b = 0.04,
  // b_fr = 0.01 and no b_to, the ends get 0.03 and 0.02.
  if (additional && *additional != 0.0) {
    charging.g_fr = g_fr.value_or(0.0);
    charging.b_fr = b_fr.value_or(0.0) + half;
    charging.g_to = g_to.value_or(0.0);
    charging.b_to = half + b_to.value_or(0.0);
  } else {
    charging.b_fr = half;
    charging.b_to = half;
    const auto nonzero = [](const std::optional<double>& v) { return v && *v != 0.0; };
    // Only values that would have changed the result are worth a note, so stated zeros stay
    // silent. The record is counted once, however many of the four are set.
    if (nonzero(g_fr) || nonzero(b_fr) || nonzero(g_to) || nonzero(b_to)) notes.ignored_charging();
  }
  branch.charging = charging;
  const std::optional<double> nominal = number_member(record, "mva_ub_nom", notes);
  const std::optional<double> short_term = number_member(record, "mva_ub_sht", notes);
  const std::optional<double> emergency = number_member(record, "mva_ub_em", notes);
  branch.rate_a = base * nominal.value_or(0.0);
  // Missing ratings fall back step by step: short term to nominal, emergency to short term. With a
  // base of 100, a nominal of 2, an emergency of 3 and no short term, the rates are 200, 200 and
  // 300.
  branch.rate_b = short_term ? base * *short_term : base * nominal.value_or(0.0);
  branch.rate_c = emergency ? base * *emergency : branch.rate_b;
  // Rating sets hold stated values only. They show whether a rate came from the document or from
  // the fallback above.
  if (short_term) branch.rating_sets.push_back(BranchRatingSet{"mva_ub_sht", base * *short_term});
  if (emergency) branch.rating_sets.push_back(BranchRatingSet{"mva_ub_em", base * *emergency});
  const std::optional<json::Value> status = initial_status(record, notes);
  if (is_transformer) {
    const std::optional<double> tm = status_number(status, "tm", notes);
    const std::optional<double> tm_lb = number_member(record, "tm_lb", notes);
    const std::optional<double> tm_ub = number_member(record, "tm_ub", notes);
    // The initial ratio comes first. Without it, bounds that are practically equal fix the ratio,
    // so 1.05 for both gives 1.05; a real range does not single out a value, and the neutral 1.0
    // is used.
    if (tm) {
      branch.tap = *tm;
    } else if (tm_lb && tm_ub && std::fabs(*tm_ub - *tm_lb) <= 2.220446049250313e-16) {
      branch.tap = *tm_lb;
    } else {
      branch.tap = 1.0;
    }
    branch.shift = status_number(status, "ta", notes).value_or(0.0) * k_degrees_per_radian;
  } else {
    // A line gets a ratio of 0, while a transformer with no usable ratio gets 1.0. Code that
    // divides by the ratio must handle the zero.
    branch.tap = 0.0;
    branch.shift = 0.0;
  }
  branch.in_service = goc3_in_service(record);
  branch.angmin = -360.0;
  branch.angmax = 360.0;
  branch.uid = owned_uid(goc3_record_uid(item.key, record));
  branch.extras = record_extras(record, {"uid", "fr_bus", "to_bus", "r", "x", "b", "mva_ub_nom", "mva_ub_sht",
                                         "mva_ub_em", "initial_status", "additional_shunt", "g_fr", "g_to", "b_fr",
                                         "b_to", "tm_lb", "tm_ub", "ta_lb", "ta_ub"});
  return branch;
}

// Appends to the caller's list, which is how lines and transformers end up in one table, in call
// order. On failure the records read so far remain in the list, so the caller must drop it.
CaseResult<void> read_branches(json::Value network, std::string_view section, double base, const BusUids& uids,
                               bool is_transformer, std::vector<Branch>& out, ReadNotes& notes) {
  KEL_ASSIGN_OR_RETURN(std::vector<Goc3SectionItem> items, goc3_network_section(network, section));
  for (const Goc3SectionItem& item : items) {
    KEL_ASSIGN_OR_RETURN(Branch branch, map_branch(item, section, base, uids, is_transformer, notes));
    out.push_back(std::move(branch));
  }
  return {};
}

CaseResult<std::vector<Shunt>> read_shunts(json::Value network, double base, const BusUids& uids, ReadNotes& notes) {
  KEL_ASSIGN_OR_RETURN(std::vector<Goc3SectionItem> items, goc3_network_section(network, "shunt"));
  std::vector<Shunt> out;
  out.reserve(items.size());
  for (const Goc3SectionItem& item : items) {
    KEL_ASSIGN_OR_RETURN(json::Value record, record_object(item, "shunt"));
    Shunt shunt;
    KEL_ASSIGN_OR_RETURN(shunt.bus, resolve_bus(record, "bus", uids));
    const std::optional<json::Value> status = initial_status(record, notes);
    // Susceptance and conductance are per step. Without a stated step one step is assumed; with a
    // base of 100, gs = 0.01 and step 2 the conductance is 2.
    const double step = status_number(status, "step", notes).value_or(1.0);
    shunt.g = number_member(record, "gs", notes).value_or(0.0) * step * base;
    // This product is grouped differently from the one above. Regrouping either can change the
    // last bit of the result.
    shunt.b = base * (number_member(record, "bs", notes).value_or(0.0) * step);
    // Service follows from the step count and not from goc3_in_service: zero steps mean the shunt
    // is switched off.
    shunt.in_service = step != 0.0;
    shunt.uid = owned_uid(goc3_record_uid(item.key, record));
    shunt.extras = record_extras(record, {"uid", "bus", "gs", "bs", "step_lb", "step_ub", "initial_status"});
    out.push_back(std::move(shunt));
  }
  return out;
}

CaseResult<std::vector<Hvdc>> read_dc_lines(json::Value network, double base, const BusUids& uids, ReadNotes& notes) {
  KEL_ASSIGN_OR_RETURN(std::vector<Goc3SectionItem> items, goc3_network_section(network, "dc_line"));
  std::vector<Hvdc> out;
  out.reserve(items.size());
  for (const Goc3SectionItem& item : items) {
    KEL_ASSIGN_OR_RETURN(json::Value record, record_object(item, "dc_line"));
    Hvdc link;
    KEL_ASSIGN_OR_RETURN(link.from, resolve_bus(record, "fr_bus", uids));
    KEL_ASSIGN_OR_RETURN(link.to, resolve_bus(record, "to_bus", uids));
    link.in_service = goc3_in_service(record);
    const std::optional<json::Value> status = initial_status(record, notes);
    link.pf = base * status_number(status, "pdc_fr", notes).value_or(0.0);
    // The link is treated as lossless, so the far end mirrors the near end: 50 at one side gives
    // -50 at the other.
    link.pt = -link.pf;
    link.qf = base * status_number(status, "qdc_fr", notes).value_or(0.0);
    link.qt = base * status_number(status, "qdc_to", notes).value_or(0.0);
    link.vf = 1.0;
    link.vt = 1.0;
    const double pdc_ub = number_member(record, "pdc_ub", notes).value_or(0.0);
    // The document gives one active power bound, which is applied in both directions. A bound of
    // 0.8 with a base of 100 allows -80 to 80; a missing bound gives a range of zero.
    link.pmin = -(base * pdc_ub);
    link.pmax = base * pdc_ub;
    link.qminf = base * number_member(record, "qdc_fr_lb", notes).value_or(0.0);
    link.qmaxf = base * number_member(record, "qdc_fr_ub", notes).value_or(0.0);
    link.qmint = base * number_member(record, "qdc_to_lb", notes).value_or(0.0);
    link.qmaxt = base * number_member(record, "qdc_to_ub", notes).value_or(0.0);
    link.uid = owned_uid(goc3_record_uid(item.key, record));
    link.extras = record_extras(record, {"uid", "fr_bus", "to_bus", "pdc_ub", "qdc_fr_lb", "qdc_fr_ub", "qdc_to_lb",
                                         "qdc_to_ub", "initial_status"});
    out.push_back(std::move(link));
  }
  return out;
}

// The names repeated within one object anywhere in the tree, each with the number of members that
// were not the last of their name.
std::map<std::string, std::size_t> repeated_member_names(json::Value root) {
  std::map<std::string, std::size_t> repeated;
  // An explicit stack replaces recursion, so deeply nested input does not use up the call stack.
  // The visiting order does not matter, because only totals per name are kept.
  std::vector<json::Value> pending{root};
  std::vector<std::string_view> names;
  while (!pending.empty()) {
    const json::Value value = pending.back();
    pending.pop_back();
    if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) pending.push_back(value.element(i));
      continue;
    }
    if (!value.is_object()) continue;
    names.clear();
    for (std::size_t m = 0; m < value.size(); ++m) {
      names.push_back(value.member_name(m));
      pending.push_back(value.member_value(m));
    }
    // Sorting puts equal names side by side, so comparing neighbours finds them. A name given
    // three times in one object adds 2, and counts from different objects are summed.
    std::sort(names.begin(), names.end());
    for (std::size_t m = 1; m < names.size(); ++m) {
      if (names[m] == names[m - 1]) ++repeated[std::string(names[m])];
    }
  }
  return repeated;
}

// The top-level uid is preferred, then the one goc3_general_uid finds in the network. The caller
// supplies a fixed name when neither exists.
std::optional<std::string> case_name(json::Value top, json::Value network) {
  if (const auto uid = top.find("uid"); uid && uid->is_string()) return std::string(uid->as_string());
  return goc3_general_uid(std::nullopt, network);
}

}  // namespace

// Gives both section layouts one shape. An array keeps its order and has no keys; an object yields
// its keys and is sorted. A missing section is an empty list and not an error, so a caller that
// requires records has to test for that itself.
CaseResult<std::vector<Goc3SectionItem>> goc3_network_section(json::Value parent, std::string_view name) {
  std::vector<Goc3SectionItem> items;
  const std::optional<json::Value> section = parent.find(name);
  if (!section) return items;
  if (section->is_array()) {
    items.reserve(section->size());
    for (std::size_t i = 0; i < section->size(); ++i) items.push_back(Goc3SectionItem{std::nullopt, section->element(i)});
    return items;
  }
  if (!section->is_object()) {
    return goc3_error(core::str_cat("`network.", name, "` is not an array or object, got ", kind_name(*section)));
  }
  items.reserve(section->size());
  for (std::size_t m = 0; m < section->size(); ++m) {
    items.push_back(Goc3SectionItem{section->member_name(m), section->member_value(m)});
  }
  // Numeric keys come first, by value, then the others by text: "10", "a", "9" become "9", "10",
  // "a". Plain text order would put "10" before "9". Keys of equal value such as "+1" and "1" are
  // ordered by text. Every item here has a key, so dereferencing it is valid.
  std::stable_sort(items.begin(), items.end(), [](const Goc3SectionItem& a, const Goc3SectionItem& b) {
    const std::optional<std::uint64_t> na = numeric_key(*a.key);
    const std::optional<std::uint64_t> nb = numeric_key(*b.key);
    if (na && nb) return *na != *nb ? *na < *nb : *a.key < *b.key;
    if (na || nb) return na.has_value();
    return *a.key < *b.key;
  });
  return items;
}

// The record's own string uid wins over the section key. An empty uid means none and does not fall
// back to the key, whereas a uid of another kind is ignored and the key is used. An empty key
// counts as none.
std::optional<std::string_view> goc3_record_uid(std::optional<std::string_view> key, json::Value record) {
  if (const auto uid = record.find("uid"); uid && uid->is_string()) {
    if (uid->as_string().empty()) return std::nullopt;
    return uid->as_string();
  }
  if (key && !key->empty()) return key;
  return std::nullopt;
}

CaseResult<std::vector<Goc3KeyedRecord>> goc3_network_records(json::Value parent, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(std::vector<Goc3SectionItem> items, goc3_network_section(parent, name));
  std::vector<Goc3KeyedRecord> records;
  records.reserve(items.size());
  for (const Goc3SectionItem& item : items) {
    std::optional<std::string_view> uid;
    if (item.value.is_object()) uid = goc3_record_uid(item.key, item.value);
    // More lenient than goc3_record_uid: a record that is not an object, or whose uid is empty,
    // still gets the section key. No record is refused, so callers must check the kind of each
    // value themselves.
    if (!uid) uid = item.key;
    records.push_back(Goc3KeyedRecord{uid, item.value});
  }
  return records;
}

// Anything short of a numeric `on_status` counts as in service, and nothing is noted. Only a
// number equal to zero switches the record off.
bool goc3_in_service(json::Value record) noexcept {
  const std::optional<json::Value> status = record.find("initial_status");
  if (!status || !status->is_object()) return true;
  const std::optional<json::Value> on = status->find("on_status");
  if (!on || !on->is_number()) return true;
  return on->as_number().as_double() != 0.0;
}

CaseResult<Goc3NetworkRead> read_goc3_network(std::string_view text) {
  KEL_ASSIGN_OR_RETURN(json::ValueTree parsed, parse_goc3_text(text));
  // A name given twice in one object: the last member is read, as everywhere in this document.
  const std::map<std::string, std::size_t> repeated = repeated_member_names(parsed.root());
  // The text is parsed a second time only when a name really repeats. `repeated` owns its strings,
  // so it stays valid after the first tree is replaced, and its counts are reported at the end. If
  // the second parse fails, the first tree stays in use.
  if (!repeated.empty()) {
    core::json::Result<json::ValueTree> sorted = json::parse_value_tree(text, json::ObjectOrder::sorted);
    if (sorted.ok()) parsed = std::move(sorted).value();
  }
  // The tree is moved to its final place before any handle is taken from it. The values and uid
  // views used below refer to this document, which is also handed to the caller at the end.
  auto document = std::make_shared<const json::ValueTree>(std::move(parsed));
  const json::Value top = document->root();
  KEL_ASSIGN_OR_RETURN(json::Value network, require_goc3_object(top, "network"));

  std::optional<double> base;
  if (const auto general = network.find("general"); general && general->is_object()) {
    if (const auto value = general->find("base_norm_mva"); value && value->is_number()) {
      base = value->as_number().as_double();
    }
  }
  // A missing base and an unusable one are different errors. The check comes before any table is
  // read because nearly every power value is multiplied by the base.
  if (!base) return goc3_error("missing required number `network.general.base_norm_mva`");
  if (!std::isfinite(*base) || !(*base > 0.0)) return CaseError{CaseError::InvalidBaseMva{*base}};

  // One collector serves all section readers, so a member of the wrong kind in several sections is
  // reported once with the total count.
  ReadNotes notes;
  Goc3NetworkRead read;
  // Buses come first, since every other section resolves its bus references through their uid map.
  KEL_ASSIGN_OR_RETURN(BusTable buses, read_goc3_buses(network, notes));
  const BusPositions positions = build_bus_id_index(buses.buses, 0);
  KEL_ASSIGN_OR_RETURN(SeriesIndex series, index_device_series(top));
  // Both calls below fill this list, lines before transformers.
  std::vector<Branch> branches;
  if (auto lines = read_branches(network, "ac_line", *base, buses.uids, false, branches, notes); !lines.ok()) {
    return std::move(lines).error();
  }
  if (auto transformers = read_branches(network, "two_winding_transformer", *base, buses.uids, true, branches, notes);
      !transformers.ok()) {
    return std::move(transformers).error();
  }
  KEL_ASSIGN_OR_RETURN(std::vector<Shunt> shunts, read_shunts(network, *base, buses.uids, notes));
  KEL_ASSIGN_OR_RETURN(DeviceTables devices, read_devices(network, series, buses.uids, *base, notes));
  // Needs both the buses and the devices, and must run before the buses are moved into the tables.
  // Its finding precedes those of the notes.
  choose_reference_bus(buses.buses, positions, devices, read.findings);
  KEL_ASSIGN_OR_RETURN(std::vector<Hvdc> links, read_dc_lines(network, *base, buses.uids, notes));
  // The DC lines were the last section to add notes, so the counters are complete here.
  notes.report(read.findings);
  for (const auto& [name, count] : repeated) {
    read.findings.push_back(core::new_diagnostic(
        k_read_goc3_retained_source_only,
        core::str_cat("member `", name, "` is repeated ", count,
                      " time(s) within one object; the last is read and the earlier values are retained in source "
                      "only")));
  }

  BalancedNetworkTables tables;
  tables.name = case_name(top, network).value_or("goc3");
  tables.base_mva = *base;
  // The frequency is fixed at 60 and not taken from the document.
  tables.base_frequency = 60.0;
  // Geographic metadata is added only when at least one bus has a location. The test has to run
  // before the bus list is moved away below.
  if (std::any_of(buses.buses.begin(), buses.buses.end(), [](const Bus& bus) { return bus.location.has_value(); })) {
    tables.geo = GeoMeta{CoordinateSpace{CoordinateSpaceKind::geographic, {}, {}}, {}};
  }
  tables.buses = SharedList<Bus>(std::move(buses.buses));
  tables.loads = SharedList<Load>(std::move(devices.loads));
  tables.generators = SharedList<Generator>(std::move(devices.generators));
  tables.shunts = SharedList<Shunt>(std::move(shunts));
  tables.branches = SharedList<Branch>(std::move(branches));
  tables.hvdc = SharedList<Hvdc>(std::move(links));
  tables.source_format = SourceFormat::goc3_json;
  read.network = BalancedNetwork(std::move(tables));
  // Checks the references once more on the finished network, so a failure here discards the whole
  // result, findings included.
  if (auto checked = check_network_references(read.network, k_goc3_label); !checked.ok()) {
    return std::move(checked).error();
  }
  read.document = std::move(document);
  return read;
}

}  // namespace kelvane::tx
