// The PowerModels JSON reader: the document in one pass, then each table mapped onto the network.
#include "tx/format/powermodels/reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/powermodels/findings.h"
#include "tx/format/powermodels/rows.h"
#include "tx/network/non_finite_tally.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

using core::json::Reader;
using core::json::Status;
using core::json::ValueKind;

// The document's members, in the order of its positional form.
constexpr std::array<std::string_view, 12> k_document_members = {
    "baseMVA", "per_unit", "multinetwork", "name", "bus", "load", "shunt", "branch", "switch", "gen", "storage",
    "dcline"};
// The first four members are scalars and the rest are tables, so a member's place minus 4 is its
// `TableIndex`: `gen` is member 9 and table 5. Moving or adding a member shifts this number.
constexpr std::size_t k_first_table = 4;
// Three lists have to agree in order: these enumerators, the table names in `k_document_members`
// from `bus` on, and `k_table_shapes`. A table inserted in one of them alone would be read with
// another table's shape.
enum TableIndex : std::size_t { bus_table, load_table, shunt_table, branch_table, switch_table, gen_table,
                                storage_table, dcline_table };
// Indexed by `TableIndex`; the shape names the members a row of that table has and the slot each
// one is stored in.
const std::array<const PowerModelsRowShape*, 8> k_table_shapes = {
    &k_powermodels_bus_shape,    &k_powermodels_load_shape, &k_powermodels_shunt_shape,
    &k_powermodels_branch_shape, &k_powermodels_switch_shape, &k_powermodels_gen_shape,
    &k_powermodels_storage_shape, &k_powermodels_dcline_shape};

// Members written by the writer that the snapshot holds nowhere; read past without a finding.
constexpr std::array<std::string_view, 2> k_quiet_members = {"source_type", "source_version"};

// The generator capability values taken from a row's unnamed members, in `GeneratorCaps` order.
constexpr std::array<std::string_view, 11> k_caps_names = {"pc1",     "pc2",     "qc1min",   "qc1max",
                                                           "qc2min",  "qc2max",  "ramp_agc", "ramp_10",
                                                           "ramp_30", "ramp_q",  "apf"};

// Holds the parsed document until all of it has been read. Mapping has to wait, because `baseMVA`
// and `per_unit` decide every conversion factor and an object may state them after its tables.
struct PowerModelsDocument {
  // Stays empty for a missing, null, non-finite or non-numeric base; no default takes its place,
  // and `build_powermodels_network` then ends the read.
  std::optional<double> base_mva;
  std::optional<bool> per_unit;
  std::optional<bool> multinetwork;
  std::optional<std::string> name;
  // Indexed by `TableIndex`. A table the document does not state keeps its default value and maps
  // to an empty list.
  std::array<PowerModelsTable, 8> tables;
  // A sorted set, so a finding names each member once and in alphabetical order, whatever the
  // order in the document.
  std::set<std::string, std::less<>> unknown_members;
  // The views point into `k_document_members`, which has static storage, so they stay valid after
  // the reader is gone.
  std::vector<std::string_view> refused_members;  // top-level members of a kind they do not take
};

// `per_unit` and `multinetwork`: true or false; null absent; anything else absent and refused.
Status read_document_flag(Reader& reader, std::optional<bool>& out, bool& refused) {
  KEL_ASSIGN_OR_RETURN(const PowerModelsValuePeek peek, peek_powermodels_value(reader));
  const ValueKind kind = peek.kind;
  // The peek is taken to have consumed a bare non-finite word already, which is why this path
  // returns without skipping a value as the last one does.
  if (peek.non_finite) {
    refused = true;
    return {};
  }
  if (kind == ValueKind::boolean) {
    KEL_ASSIGN_OR_RETURN(const bool value, reader.read_bool());
    out = value;
    return {};
  }
  // Null leaves `out` unset without a finding, while a value such as `1` or `"true"` also leaves
  // it unset but is marked refused. Either way the value is skipped, so the reader stands at the
  // next member.
  refused = kind != ValueKind::null;
  return reader.skip_value();
}

// Reads the value of one member, given by its place in `k_document_members`. Both document forms
// end up here, so a positional and a named member are treated alike. `member` must be below 12;
// both callers make sure of that before the call.
Status read_powermodels_document_member(Reader& reader, std::size_t member, PowerModelsDocument& document) {
  bool refused = false;
  switch (member) {
    case 0: {
      KEL_ASSIGN_OR_RETURN(const PowerModelsValuePeek peek, peek_powermodels_value(reader));
      if (peek.non_finite) return {};  // refused when the base is checked
      // A base of the wrong kind is not added to `refused_members`: it leaves `base_mva` empty,
      // and that stops the read with an error, so a warning beside it would add nothing.
      if (peek.kind != ValueKind::number) return reader.skip_value();
      KEL_ASSIGN_OR_RETURN(const core::json::Number number, reader.read_number());
      document.base_mva = number.as_double();
      return {};
    }
    case 1: KEL_TRY(read_document_flag(reader, document.per_unit, refused)); break;
    case 2: KEL_TRY(read_document_flag(reader, document.multinetwork, refused)); break;
    case 3: {
      KEL_ASSIGN_OR_RETURN(const PowerModelsValuePeek peek, peek_powermodels_value(reader));
      refused = peek.kind != ValueKind::null && peek.kind != ValueKind::string;
      if (!peek.non_finite) {
        KEL_ASSIGN_OR_RETURN(document.name, read_text_or_absent(reader));
      }
      break;
    }
    // Members 4 to 11 are tables: `branch` is member 7 and goes to table 3. This case returns
    // early, past the `refused` handling, since a table given as another kind is remembered in its
    // own `other_kind` and reported from there.
    default: {
      const std::size_t table = member - k_first_table;
      KEL_ASSIGN_OR_RETURN(document.tables[table], read_powermodels_table(reader, *k_table_shapes[table]));
      return {};
    }
  }
  // Reached by the flags and the name only. The name pushed is the constant from the list, not the
  // text read from the document.
  if (refused) document.refused_members.push_back(k_document_members[member]);
  return {};
}

// Accepts two forms. An array gives the members by position, an object by name in any order. Both
// store into the same `document`, which may be left partly filled when an error is returned, so a
// caller must not use it then.
Status read_powermodels_document(Reader& reader, PowerModelsDocument& document) {
  KEL_ASSIGN_OR_RETURN(const ValueKind kind, reader.peek_kind());
  if (kind == ValueKind::array) {
    KEL_TRY(reader.begin_array());
    for (std::size_t member = 0;; ++member) {
      KEL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
      // An array may stop early: `[100.0, true]` sets the base and the per-unit flag and leaves
      // all later members absent.
      if (!more) return reader.finish();
      // Checked before the element is read, so a thirteenth element is an error and the table
      // index computed from `member` cannot run past the eight tables.
      if (member == k_document_members.size()) {
        return reader.locate_at_next_character(core::json::Error::make(
            std::string(core::json::syntax_text(core::json::Syntax::trailing_characters))));
      }
      KEL_TRY(read_powermodels_document_member(reader, member, document));
    }
  }
  KEL_TRY(reader.begin_object(core::json::Expected::structure("Document")));
  // One bit per known member, at its place in `k_document_members`; the twelve members fit well
  // inside 32 bits.
  std::uint32_t seen = 0;
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(const bool more, reader.next_member_name(name));
    if (!more) break;
    const auto found = std::find(k_document_members.begin(), k_document_members.end(), name);
    if (found == k_document_members.end()) {
      if (std::find(k_quiet_members.begin(), k_quiet_members.end(), name) == k_quiet_members.end()) {
        // The set stores its own copy of the name, because `name` is only a view that the next
        // call of `next_member_name` sets anew.
        document.unknown_members.emplace(name);
      }
      KEL_TRY(reader.read_colon());
      // The value still has to be read past, or the next call would find it where a member name is
      // expected. Unknown and quiet members never reach the `seen` check, so a repeated one is not
      // an error.
      KEL_TRY(skip_powermodels_value(reader));
      continue;
    }
    const std::size_t member = static_cast<std::size_t>(found - k_document_members.begin());
    // A second `gen` finds bit 9 already set and ends the read. Without this check the later table
    // would silently replace the earlier one. The error is raised before the colon is read, so
    // that it is located near the repeated name.
    if ((seen >> member) & 1u) return reader.locate_at_next_character(core::json::duplicate_field(name));
    seen |= 1u << member;
    KEL_TRY(reader.read_colon());
    KEL_TRY(read_powermodels_document_member(reader, member, document));
  }
  return reader.finish();
}

// Wraps a message as a read failure under the format's label; syntax errors, a bad base and a bus
// without a number all pass through here.
CaseError powermodels_format_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_powermodels_label, std::move(message)}};
}

// "`a`, `b`" for names given in order.
template <class Names>
std::string quoted_list(const Names& names) {
  std::string out;
  for (const auto& name : names) {
    // An empty `out` marks the first item, which holds even for an empty name, as each item adds
    // at least its two backticks.
    if (!out.empty()) out += ", ";
    out += core::str_cat("`", name, "`");
  }
  return out;
}

// The first three items joined by ", ", with " and {n} more" for the rest.
std::string first_three(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  // Five items give "a, b, c and 2 more"; exactly three give no suffix.
  if (items.size() > 3) out += core::str_cat(" and ", items.size() - 3, " more");
  return out;
}

std::string_view kind_word(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::null: return "null";
    case ValueKind::boolean: return "a boolean";
    case ValueKind::number: return "a number";
    case ValueKind::string: return "a string";
    case ValueKind::array: return "an array";
    case ValueKind::object: return "an object";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "a value";
}

// Rows in ascending `index` (absent counts as 0), equal ones in document order.
std::vector<std::size_t> row_order(const PowerModelsTable& table, const PowerModelsRowShape& shape) {
  // Every shape passed here must have a member named `index`, since the search below has no other
  // end.
  std::size_t index_slot = 0;
  while (shape.members[index_slot].name != "index") ++index_slot;
  // Holds positions in `table.rows`, not index values. Rows with the indices 3, none and 1 have
  // the keys 3, 0 and 1, and the result is 1, 2, 0.
  std::vector<std::size_t> order(table.rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Keys are looked up once per row, so the comparison does not repeat the member lookup each time
  // the sort calls it.
  std::vector<std::int64_t> keys(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) keys[i] = table.rows[i].signed_integer(index_slot).value_or(0);
  // The sort has to be stable: rows that share an index, or have none, would otherwise come out in
  // an order the standard leaves open, and the records could differ between platforms.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

// The members given a value of a kind their field does not take: per member, the rows and the
// first three keys.
class RefusalTally {
 public:
  // Keeps a reference, so the shape must outlive the tally; the callers pass the constant shapes
  // of the tables.
  explicit RefusalTally(const PowerModelsRowShape& shape) : shape_(shape) {}

  // `refused` has one bit per slot. Each turn takes the lowest set bit and clears it: 0b10100
  // gives slot 2, then slot 4, then ends. A row counts once for each member it got wrong, so the
  // counts of several members can add up to more than the number of rows.
  void note(const PowerModelsRow& row) {
    std::uint64_t refused = row.refused;
    while (refused != 0) {
      const std::size_t slot = static_cast<std::size_t>(std::countr_zero(refused));
      refused &= refused - 1;
      Tally& tally = tallies_[slot];
      ++tally.rows;
      if (tally.keys.size() < 3) tally.keys.push_back(row.key);
    }
  }

  // Writes one finding per member rather than per row, in ascending slot order because the map is
  // sorted. With no refusals it writes nothing.
  void report(FindingCollector& context) const {
    for (const auto& [slot, tally] : tallies_) {
      std::string keys;
      for (const std::string& key : tally.keys) {
        if (!keys.empty()) keys += ", ";
        keys += core::str_cat("`", key, "`");
      }
      // `rows` counts beyond the stored keys: seven rows list three keys and then "and 4 more".
      if (tally.rows > 3) keys += core::str_cat(" and ", tally.rows - 3, " more");
      record_finding(context, k_read_powermodels_field_dropped,
                     core::str_cat(tally.rows, " `", shape_.table, "` row(s) give `", member_name(slot),
                                   "` a value of a JSON type it does not take, so it reads as its default: ", keys));
    }
  }

 private:
  // `rows` counts all refusing rows, while `keys` stops at three, so the memory used does not grow
  // with the table.
  struct Tally {
    std::uint64_t rows = 0;
    std::vector<std::string> keys;
  };
  std::string_view member_name(std::size_t slot) const noexcept {
    // The three cost slots are answered by name first; only other slots are used as an index into
    // the shape's members.
    if (slot == k_powermodels_ncost_slot) return "ncost";
    if (slot == k_powermodels_startup_slot) return "startup";
    if (slot == k_powermodels_shutdown_slot) return "shutdown";
    return shape_.members[slot].name;
  }
  const PowerModelsRowShape& shape_;
  std::map<std::size_t, Tally> tallies_;
};

struct Scales {
  double power = 1.0;
  double angle = 1.0;
  double base_mva = 100.0;
  bool per_unit = false;
  // Not owned, and null until `build_powermodels_network` sets it. It must be set before the first
  // call of `scale`, which uses it without a check; the same holds for the list of unpaired costs.
  NonFiniteTally* tally = nullptr;
  // The rows whose piecewise linear cost lists a value without its partner ("gen 1").
  std::vector<std::string>* unpaired_costs = nullptr;

  // `value` of the member `field` of a `table` row times `factor`; an overflow is counted.
  double scale(std::string_view table, std::string_view field, double value, double factor) const {
    // The method can be const although it counts, because the tally is reached through a pointer.
    // That is what lets the mapping functions take a const `Scales`.
    return tally->scaled(table, field, value, factor);
  }
};

// The caller resolves `id`, as a bus without one must fail the read and this function cannot fail.
// The row's name and extras are moved out, so a row can be mapped only once.
Bus map_powermodels_bus(PowerModelsRow& row, const Scales& scales, std::uint64_t id) {
  namespace m = pm_bus;
  Bus bus;
  bus.id = id;
  // A missing type reads as 1, and any number other than 2, 3 or 4 also gives a `pq` bus, without
  // a finding here.
  switch (row.signed_integer(m::bus_type).value_or(1)) {
    case 2: bus.kind = BusKind::pv; break;
    case 3: bus.kind = BusKind::ref; break;
    case 4: bus.kind = BusKind::isolated; break;
    default: bus.kind = BusKind::pq; break;
  }
  // Voltage magnitudes, their limits and the base voltage are taken as they stand in both unit
  // forms; of the numbers here only the angle is converted.
  bus.vm = row.number(m::vm).value_or(1.0);
  bus.va = scales.scale("bus", "va", row.number(m::va).value_or(0.0), scales.angle);
  bus.base_kv = row.number(m::base_kv).value_or(0.0);
  bus.vmax = row.number(m::vmax).value_or(0.0);
  bus.vmin = row.number(m::vmin).value_or(0.0);
  bus.area = row.unsigned_integer(m::area).value_or(0);
  bus.zone = row.unsigned_integer(m::zone).value_or(0);
  bus.name = std::move(row.name);
  bus.extras = std::move(row.extras);
  return bus;
}

Load map_load(PowerModelsRow& row, const Scales& scales) {
  namespace m = pm_load;
  Load load;
  // A missing bus number becomes 0 and is not refused at this point; the finished network goes
  // through `check_network_references`.
  load.bus = row.unsigned_integer(m::load_bus).value_or(0);
  load.p = scales.scale("load", "pd", row.number(m::pd).value_or(0.0), scales.power);
  load.q = scales.scale("load", "qd", row.number(m::qd).value_or(0.0), scales.power);
  load.in_service = row.flag(m::status).value_or(true);
  load.extras = std::move(row.extras);
  return load;
}

Shunt map_shunt(PowerModelsRow& row, const Scales& scales) {
  namespace m = pm_shunt;
  Shunt shunt;
  shunt.bus = row.unsigned_integer(m::shunt_bus).value_or(0);
  // Shunt values are scaled like powers: with a base of 100, a per-unit `bs` of 0.19 becomes 19.
  shunt.g = scales.scale("shunt", "gs", row.number(m::gs).value_or(0.0), scales.power);
  shunt.b = scales.scale("shunt", "bs", row.number(m::bs).value_or(0.0), scales.power);
  shunt.in_service = row.flag(m::status).value_or(true);
  shunt.extras = std::move(row.extras);
  return shunt;
}

Storage map_storage(PowerModelsRow& row, const Scales& scales) {
  namespace m = pm_storage;
  const double s = scales.power;
  Storage storage;
  storage.bus = row.unsigned_integer(m::storage_bus).value_or(0);
  storage.ps = row.number(m::ps).value_or(0.0);
  storage.qs = row.number(m::qs).value_or(0.0);
  storage.energy = scales.scale("storage", "energy", row.number(m::energy).value_or(0.0), s);
  storage.energy_rating = scales.scale("storage", "energy_rating", row.number(m::energy_rating).value_or(0.0), s);
  storage.charge_rating = scales.scale("storage", "charge_rating", row.number(m::charge_rating).value_or(0.0), s);
  storage.discharge_rating =
      scales.scale("storage", "discharge_rating", row.number(m::discharge_rating).value_or(0.0), s);
  // A missing efficiency means no loss, so the default is 1 and not the 0 used for most missing
  // numbers.
  storage.charge_efficiency = row.number(m::charge_efficiency).value_or(1.0);
  storage.discharge_efficiency = row.number(m::discharge_efficiency).value_or(1.0);
  storage.thermal_rating = scales.scale("storage", "thermal_rating", row.number(m::thermal_rating).value_or(0.0), s);
  // Passed on as an optional, so an absent rating stays distinct from a rating of 0.
  storage.current_rating = row.number(m::current_rating);
  // Missing reactive limits read as unbounded. The base is positive by now, so scaling keeps an
  // infinite limit infinite and with the same sign.
  storage.qmin = scales.scale("storage", "qmin", row.number(m::qmin).value_or(-k_infinity), s);
  storage.qmax = scales.scale("storage", "qmax", row.number(m::qmax).value_or(k_infinity), s);
  storage.r = row.number(m::r).value_or(0.0);
  storage.x = row.number(m::x).value_or(0.0);
  storage.p_loss = scales.scale("storage", "p_loss", row.number(m::p_loss).value_or(0.0), s);
  storage.q_loss = scales.scale("storage", "q_loss", row.number(m::q_loss).value_or(0.0), s);
  storage.in_service = row.flag(m::status).value_or(true);
  storage.extras = std::move(row.extras);
  return storage;
}

// Maps one branch and, for a row whose tap is not used, adds a text to `discarded_taps`; the
// caller turns all of them into a single finding after the table is done.
Branch map_powermodels_branch(PowerModelsRow& row, const Scales& scales, std::vector<std::string>& discarded_taps) {
  namespace m = pm_branch;
  const double s = scales.power;
  const double k = scales.angle;
  Branch branch;
  branch.from = row.unsigned_integer(m::f_bus).value_or(0);
  branch.to = row.unsigned_integer(m::t_bus).value_or(0);
  branch.r = row.number(m::br_r).value_or(0.0);
  branch.x = row.number(m::br_x).value_or(0.0);
  BranchCharging charging;
  charging.g_fr = row.number(m::g_fr).value_or(0.0);
  charging.b_fr = row.number(m::b_fr).value_or(0.0);
  charging.g_to = row.number(m::g_to).value_or(0.0);
  charging.b_to = row.number(m::b_to).value_or(0.0);
  // `b` is the total of both ends while `charging` keeps the split: 0.02 and 0.03 give a `b` of
  // 0.05. The end conductances are held in `charging` only.
  branch.b = charging.b_fr + charging.b_to;
  branch.charging = charging;
  branch.rate_a = scales.scale("branch", "rate_a", row.number(m::rate_a).value_or(0.0), s);
  branch.rate_b = scales.scale("branch", "rate_b", row.number(m::rate_b).value_or(0.0), s);
  branch.rate_c = scales.scale("branch", "rate_c", row.number(m::rate_c).value_or(0.0), s);
  const auto c_a = row.number(m::c_rating_a);
  const auto c_b = row.number(m::c_rating_b);
  const auto c_c = row.number(m::c_rating_c);
  // One given rating is enough to create the record, and the others then read as 0. With none
  // given the record stays absent.
  if (c_a || c_b || c_c) {
    branch.current_ratings = BranchCurrentRatings{c_a.value_or(0.0), c_b.value_or(0.0), c_c.value_or(0.0)};
  }
  // Read before the transformer flag is looked at, because a line that states a real tap has to be
  // reported too.
  const std::optional<double> tap = row.number(m::tap);
  if (row.flag(m::transformer).value_or(false)) {
    // The tap value separates the two kinds: a transformer without a stated tap gets 1, a line
    // gets 0. A transformer at nominal ratio thus stays a transformer.
    branch.tap = tap.value_or(1.0);
  } else {
    branch.tap = 0.0;
    // Taps of 0 and 1 both state no off-nominal ratio, so dropping them loses nothing and is not
    // reported; 1.05 is.
    if (tap && *tap != 0.0 && *tap != 1.0) {
      // Uses `branch.from` and `branch.to`, so those must be set before this point. The text reads
      // like "`7` (1 -> 2) tap 1.05".
      discarded_taps.push_back(core::str_cat("`", row.key, "` (", branch.from, " -> ", branch.to, ") tap ",
                                             message_float(*tap)));
    }
  }
  // The shift is kept for lines as well; only the tap depends on the `transformer` flag.
  branch.shift = scales.scale("branch", "shift", row.number(m::shift).value_or(0.0), k);
  branch.angmin = scales.scale("branch", "angmin", row.number(m::angmin).value_or(0.0), k);
  branch.angmax = scales.scale("branch", "angmax", row.number(m::angmax).value_or(0.0), k);
  branch.in_service = row.flag(m::br_status).value_or(true);
  const auto pf = row.number(m::pf);
  const auto qf = row.number(m::qf);
  const auto pt = row.number(m::pt);
  const auto qt = row.number(m::qt);
  // A solution is made when at least one flow is given, and a missing flow then reads as 0. A row
  // without flows has no solution rather than one of zeros.
  if (pf || qf || pt || qt) {
    branch.solution = BranchSolution{
        scales.scale("branch", "pf", pf.value_or(0.0), s), scales.scale("branch", "qf", qf.value_or(0.0), s),
        scales.scale("branch", "pt", pt.value_or(0.0), s), scales.scale("branch", "qt", qt.value_or(0.0), s)};
  }
  branch.extras = std::move(row.extras);
  return branch;
}

Switch map_switch(PowerModelsRow& row, const Scales& scales) {
  namespace m = pm_switch;
  const double s = scales.power;
  // Scales a value only if the row gives it, so that an absent rating or flow stays absent and
  // does not turn into 0.
  const auto scaled = [&](std::size_t slot, std::string_view field) -> std::optional<double> {
    if (const auto value = row.number(slot)) return scales.scale("switch", field, *value, s);
    return std::nullopt;
  };
  Switch element;
  element.from = row.unsigned_integer(m::f_bus).value_or(0);
  element.to = row.unsigned_integer(m::t_bus).value_or(0);
  // `state` decides when it is given, `status` is asked only without it, and a row with neither is
  // a closed switch.
  element.closed = row.flag(m::state).value_or(row.flag(m::status).value_or(true));
  element.thermal_rating = scaled(m::thermal_rating, "thermal_rating");
  element.current_rating = row.number(m::current_rating);
  element.pf = scaled(m::pf, "pf");
  element.qf = scaled(m::qf, "qf");
  element.pt = scaled(m::pt, "pt");
  element.qt = scaled(m::qt, "qt");
  element.extras = std::move(row.extras);
  return element;
}

// A number kept in a row's extras; a bare non-finite word is held there as its stored text.
std::optional<double> extras_number(const core::json::Value& value) {
  // Only three exact spellings are accepted as text. Any other string, even one like "12", yields
  // no value, as do booleans, arrays and objects.
  if (value.is_number()) return value.as_number().as_double();
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.as_string();
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return k_infinity;
  if (text == "-Infinity") return -k_infinity;
  return std::nullopt;
}

// Cost coefficients finite as read that the per-unit conversion made infinite.
void note_cost_overflow(const PowerModelsCostMembers& members, const std::optional<GenCost>& cost,
                        std::string_view table, NonFiniteTally& tally) {
  if (!cost) return;
  // Values before and after the conversion are compared by position. The two lists can differ in
  // length, for instance when an unpaired last value is dropped, so the shorter one sets the
  // limit.
  const std::size_t n = std::min(members.cost.size(), cost->coeffs.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A coefficient that was already infinite in the document is left out, since the conversion
    // did not cause it.
    if (std::isfinite(members.cost[i])) tally.converted(table, "cost", cost->coeffs[i]);
  }
}

// Takes the row as const and leaves its extras in place, unlike the other mapping functions:
// `report_generator_members` reads them after the table has been mapped, and moving them out would
// hide the dropped members.
Generator map_generator(const PowerModelsRow& row, const Scales& scales) {
  namespace m = pm_gen;
  const double s = scales.power;
  Generator generator;
  generator.bus = row.unsigned_integer(m::gen_bus).value_or(0);
  generator.energy_source = EnergySource::other;
  generator.pg = scales.scale("gen", "pg", row.number(m::pg).value_or(0.0), s);
  generator.qg = scales.scale("gen", "qg", row.number(m::qg).value_or(0.0), s);
  // Missing limits read as unbounded, not as 0, which would pin the generator's output to zero.
  generator.pmax = scales.scale("gen", "pmax", row.number(m::pmax).value_or(k_infinity), s);
  generator.pmin = scales.scale("gen", "pmin", row.number(m::pmin).value_or(-k_infinity), s);
  generator.qmax = scales.scale("gen", "qmax", row.number(m::qmax).value_or(k_infinity), s);
  generator.qmin = scales.scale("gen", "qmin", row.number(m::qmin).value_or(-k_infinity), s);
  generator.vg = row.number(m::vg).value_or(1.0);
  // A missing machine base falls back to the system base. It is a power base itself and is not
  // scaled.
  generator.mbase = row.number(m::mbase).value_or(scales.base_mva);
  generator.in_service = row.flag(m::gen_status).value_or(true);
  // The order must match `k_caps_names`, because both arrays are walked with the same `i`; a swap
  // would store values under the wrong capability without any error.
  std::array<std::optional<double>*, 11> caps = {
      &generator.caps.pc1,     &generator.caps.pc2,     &generator.caps.qc1min, &generator.caps.qc1max,
      &generator.caps.qc2min,  &generator.caps.qc2max,  &generator.caps.ramp_agc, &generator.caps.ramp_10,
      &generator.caps.ramp_30, &generator.caps.ramp_q,  &generator.caps.apf};
  for (std::size_t i = 0; i < k_caps_names.size(); ++i) {
    const auto value = row.extras.find(k_caps_names[i]);
    if (!value) continue;
    const std::optional<double> number = extras_number(*value);
    if (!number) continue;
    // Places 6 to 9 are the four ramp rates, the only capability values that are scaled. In a
    // per-unit document with a base of 100, a `ramp_10` of 0.2 becomes 20 while a `pc1` of 40
    // stays 40.
    const bool ramp = i >= 6 && i <= 9;
    *caps[i] = scales.scale("gen", k_caps_names[i], *number, ramp ? s : 1.0);
  }
  generator.voltage_regulation_on = true;
  generator.cost = build_powermodels_cost(row.cost, scales.base_mva, scales.per_unit);
  // Has to follow the line that builds the cost, since it compares the coefficients as read with
  // the converted ones.
  note_cost_overflow(row.cost, generator.cost, "gen", *scales.tally);
  if (powermodels_cost_leaves_value_unpaired(row.cost)) scales.unpaired_costs->push_back(core::str_cat("gen ", row.key));
  return generator;
}

// Maps one DC line. Power at the to end and both reactive powers change sign while `pf` does not:
// with a base of 100, a `pf` of 0.1 and a `pt` of -0.099 become 10 and 9.9, so both active powers
// are positive for a flow from `from` to `to`.
Hvdc map_hvdc(PowerModelsRow& row, const Scales& scales) {
  namespace m = pm_dcline;
  const double s = scales.power;
  Hvdc link;
  link.from = row.unsigned_integer(m::f_bus).value_or(0);
  link.to = row.unsigned_integer(m::t_bus).value_or(0);
  link.pf = scales.scale("dcline", "pf", row.number(m::pf).value_or(0.0), s);
  link.pt = -scales.scale("dcline", "pt", row.number(m::pt).value_or(0.0), s);
  link.qf = -scales.scale("dcline", "qf", row.number(m::qf).value_or(0.0), s);
  link.qt = -scales.scale("dcline", "qt", row.number(m::qt).value_or(0.0), s);
  link.vf = row.number(m::vf).value_or(1.0);
  link.vt = row.number(m::vt).value_or(1.0);
  const auto mp_pmin = row.number(m::mp_pmin);
  const auto mp_pmax = row.number(m::mp_pmax);
  // `mp_pmin` and `mp_pmax` win over `pminf` and `pmaxf` and are used unscaled even in a per-unit
  // document: an `mp_pmin` of 10 stays 10, whereas a `pminf` of 0.1 with a base of 100 becomes 10.
  link.pmin = mp_pmin ? *mp_pmin : scales.scale("dcline", "pminf", row.number(m::pminf).value_or(0.0), s);
  link.pmax = mp_pmax ? *mp_pmax : scales.scale("dcline", "pmaxf", row.number(m::pmaxf).value_or(0.0), s);
  link.qminf = scales.scale("dcline", "qminf", row.number(m::qminf).value_or(-k_infinity), s);
  link.qmint = scales.scale("dcline", "qmint", row.number(m::qmint).value_or(-k_infinity), s);
  link.qmaxf = scales.scale("dcline", "qmaxf", row.number(m::qmaxf).value_or(k_infinity), s);
  link.qmaxt = scales.scale("dcline", "qmaxt", row.number(m::qmaxt).value_or(k_infinity), s);
  link.loss0 = scales.scale("dcline", "loss0", row.number(m::loss0).value_or(0.0), s);
  link.loss1 = row.number(m::loss1).value_or(0.0);
  link.in_service = row.flag(m::br_status).value_or(true);
  link.cost = build_powermodels_cost(row.cost, scales.base_mva, scales.per_unit);
  note_cost_overflow(row.cost, link.cost, "dcline", *scales.tally);
  if (powermodels_cost_leaves_value_unpaired(row.cost)) {
    scales.unpaired_costs->push_back(core::str_cat("dcline ", row.key));
  }
  link.extras = std::move(row.extras);
  return link;
}

// Generator members neither mapped nor taken as capability values: the rows holding any and the
// distinct names. A generator's `source_id` names the record the writer made it from and is not
// counted.
void report_generator_members(const PowerModelsTable& table, FindingCollector& context) {
  std::set<std::string, std::less<>> names;
  std::uint64_t rows = 0;
  for (const PowerModelsRow& row : table.rows) {
    const core::json::Value extras = row.extras.object();
    bool any = false;
    for (std::size_t i = 0; i < row.extras.size(); ++i) {
      const std::string_view name = extras.member_name(i);
      // Capability names are left out because `map_generator` looks them up itself. This test and
      // that lookup share `k_caps_names`, so a name added there is covered in both places.
      if (name == "source_id" || std::find(k_caps_names.begin(), k_caps_names.end(), name) != k_caps_names.end()) {
        continue;
      }
      names.emplace(name);
      any = true;
    }
    // A row counts once however many such members it has; the names are gathered over the whole
    // table.
    rows += any ? 1 : 0;
  }
  if (rows == 0) return;
  record_finding(context, k_read_powermodels_field_dropped,
                 core::str_cat(rows, " `gen` row(s) carry member(s) a generator record does not hold, dropped: ",
                               quoted_list(names)));
}

// DC line members read but not used: `pmin`, `pmax`, `pmint`, `pmaxt`, and `pminf` / `pmaxf` where
// `mp_pmin` / `mp_pmax` give the limits.
void report_dcline_members(const PowerModelsTable& table, FindingCollector& context) {
  namespace m = pm_dcline;
  std::set<std::string_view> names;
  std::uint64_t rows = 0;
  for (const PowerModelsRow& row : table.rows) {
    bool any = false;
    const auto note = [&](std::size_t slot) {
      // Only a member that holds a number counts as stated; an absent one is passed over. The
      // names are views into the constant shape and need no copy.
      if (!row.number(slot)) return;
      names.insert(k_powermodels_dcline_shape.members[slot].name);
      any = true;
    };
    note(m::pmin);
    note(m::pmax);
    note(m::pmint);
    note(m::pmaxt);
    // Without `mp_pmin`, `pminf` is the limit `map_hvdc` uses, so it counts as dropped only when
    // both are given. The next line does the same for the upper limit.
    if (row.number(m::mp_pmin)) note(m::pminf);
    if (row.number(m::mp_pmax)) note(m::pmaxf);
    rows += any ? 1 : 0;
  }
  if (rows == 0) return;
  record_finding(context, k_read_powermodels_field_dropped,
                 core::str_cat(rows, " `dcline` row(s) state member(s) the HVDC record does not use, dropped: ",
                               quoted_list(names)));
}

// Reports what was lost while reading, before any row is mapped: unknown members, members of a
// wrong kind, and per table the repeated row members and a table that is no object.
void report_powermodels_document(const PowerModelsDocument& document, FindingCollector& context) {
  if (!document.unknown_members.empty()) {
    record_finding(context, k_read_powermodels_field_dropped,
                   core::str_cat("top-level member(s) outside the single snapshot dropped: ",
                                 quoted_list(document.unknown_members)));
  }
  if (!document.refused_members.empty()) {
    record_finding(context, k_read_powermodels_field_dropped,
                   core::str_cat("top-level member(s) of a JSON type they do not take read as absent: ",
                                 quoted_list(document.refused_members)));
  }
  for (std::size_t t = 0; t < document.tables.size(); ++t) {
    const PowerModelsTable& table = document.tables[t];
    for (const auto& [name, count] : table.repeated_members) {
      record_finding(context, k_read_powermodels_field_dropped,
                     core::str_cat("`", k_table_shapes[t]->table, "` row member `", name,
                                   "` given more than once in one row (", count, " time(s)): the later value is kept"));
    }
    // A table given as null is treated like an absent one and passes without a finding.
    if (!table.other_kind || *table.other_kind == ValueKind::null) continue;
    std::string given(kind_word(*table.other_kind));
    // The element count shows how many records were lost: "`gen` is given as an array of 3
    // element(s)".
    if (*table.other_kind == ValueKind::array) given += core::str_cat(" of ", table.other_elements, " element(s)");
    record_finding(context, k_read_powermodels_field_dropped,
                   core::str_cat("`", k_table_shapes[t]->table, "` is given as ", given,
                                 ", not as an object of keyed records, so it reads as an empty table"));
  }
}

// Maps a table to records in `row_order`, so the result follows `index` and not the document.
// `map` gets a row it may change and move from; each position occurs once in the order, so no row
// is visited after its contents were taken. Bus rows have their own loop, because mapping one can
// fail and `map` has no way to return an error.
template <class Record, class Map>
SharedList<Record> map_table(PowerModelsTable& table, const PowerModelsRowShape& shape, FindingCollector& context,
                             Map&& map) {
  std::vector<Record> records;
  records.reserve(table.rows.size());
  RefusalTally refusals(shape);
  for (const std::size_t i : row_order(table, shape)) {
    // Noted before the mapping, while the row is still whole.
    refusals.note(table.rows[i]);
    records.push_back(map(table.rows[i]));
  }
  refusals.report(context);
  return SharedList<Record>(std::move(records));
}

// Turns the parsed document into a network: first the base check, then the findings about the
// document, then the tables with buses in front, and the reference check last. It moves contents
// out of `document`, which is therefore of no further use. Findings recorded before an error stay
// in `context`.
CaseResult<BalancedNetwork> build_powermodels_network(PowerModelsDocument& document, std::optional<std::string_view> case_name,
                                          FindingCollector& context) {
  const std::optional<double> base = document.base_mva;
  // `!(*base > 0.0)` refuses zero and negative values, and the test for a finite number refuses
  // NaN and infinity. Everything after this point may multiply by the base without checking it
  // again.
  if (!base || !std::isfinite(*base) || !(*base > 0.0)) {
    return powermodels_format_error("missing, nonpositive, or non-finite numeric `baseMVA`");
  }
  if (document.multinetwork.value_or(false)) {
    record_finding(context, k_read_powermodels_record_dropped,
                   "multinetwork=true: only the top-level single snapshot was read");
  }
  report_powermodels_document(document, context);

  Scales scales;
  scales.per_unit = document.per_unit.value_or(false);
  scales.power = scales.per_unit ? *base : 1.0;
  scales.angle = scales.per_unit ? k_degrees_per_radian : 1.0;
  scales.base_mva = *base;
  // One tally and one list of unpaired costs serve all tables. Both are locals that `scales`
  // points to, so `scales` must not be kept beyond this function.
  NonFiniteTally overflows;
  scales.tally = &overflows;
  std::vector<std::string> unpaired_costs;
  scales.unpaired_costs = &unpaired_costs;

  BalancedNetworkTables tables;
  // The document's own name wins over `case_name`, and the fixed word is used when neither is
  // there.
  tables.name = document.name ? *document.name : case_name ? std::string(*case_name) : std::string("case");
  tables.base_mva = *base;
  // None of the twelve document members states a frequency, so it is a fixed value here.
  tables.base_frequency = 60.0;
  tables.source_format = SourceFormat::powermodels_json;

  // Buses first: a bus without a usable number ends the read before anything else is mapped.
  {
    PowerModelsTable& table = document.tables[bus_table];
    std::vector<Bus> buses;
    buses.reserve(table.rows.size());
    RefusalTally refusals(k_powermodels_bus_shape);
    for (const std::size_t i : row_order(table, k_powermodels_bus_shape)) {
      PowerModelsRow& row = table.rows[i];
      std::optional<std::uint64_t> id = row.unsigned_integer(pm_bus::bus_i);
      if (!id) {
        // `index` stands in for a missing `bus_i`: a row with only `index` 5 becomes bus 5. A
        // negative index cannot be a bus number and ends the read just like a missing one.
        const std::optional<std::int64_t> index = row.signed_integer(pm_bus::index);
        if (!index || *index < 0) return powermodels_format_error("bus record missing integer `bus_i`");
        id = static_cast<std::uint64_t>(*index);
      }
      // Comes after the number is settled, so a `bus_i` of a wrong JSON type is still reported
      // when `index` saved the row.
      refusals.note(row);
      buses.push_back(map_powermodels_bus(row, scales, *id));
    }
    refusals.report(context);
    tables.buses = SharedList<Bus>(std::move(buses));
  }
  tables.loads = map_table<Load>(document.tables[load_table], k_powermodels_load_shape, context,
                                 [&](PowerModelsRow& row) { return map_load(row, scales); });
  tables.shunts = map_table<Shunt>(document.tables[shunt_table], k_powermodels_shunt_shape, context,
                                   [&](PowerModelsRow& row) { return map_shunt(row, scales); });
  std::vector<std::string> discarded_taps;
  tables.branches = map_table<Branch>(document.tables[branch_table], k_powermodels_branch_shape, context,
                                      [&](PowerModelsRow& row) { return map_powermodels_branch(row, scales, discarded_taps); });
  if (!discarded_taps.empty()) {
    record_finding(context, k_read_powermodels_field_dropped,
                   core::str_cat(discarded_taps.size(),
                                 " branch(es) carry an off-nominal `tap` without `transformer: true`, so the tap is "
                                 "discarded and the branch reads as a line: ",
                                 first_three(discarded_taps)));
  }
  tables.switches = map_table<Switch>(document.tables[switch_table], k_powermodels_switch_shape, context,
                                      [&](PowerModelsRow& row) { return map_switch(row, scales); });
  tables.generators = map_table<Generator>(document.tables[gen_table], k_powermodels_gen_shape, context,
                                           [&](PowerModelsRow& row) { return map_generator(row, scales); });
  // Must see the generator rows with their extras intact, which holds because `map_generator` only
  // reads them.
  report_generator_members(document.tables[gen_table], context);
  tables.storage = map_table<Storage>(document.tables[storage_table], k_powermodels_storage_shape, context,
                                      [&](PowerModelsRow& row) { return map_storage(row, scales); });
  report_dcline_members(document.tables[dcline_table], context);
  tables.hvdc = map_table<Hvdc>(document.tables[dcline_table], k_powermodels_dcline_shape, context,
                                [&](PowerModelsRow& row) { return map_hvdc(row, scales); });

  // Waits until generators and DC lines are both mapped, as both add to this list.
  if (!unpaired_costs.empty()) {
    record_finding(context, k_read_powermodels_field_dropped,
                   core::str_cat(unpaired_costs.size(),
                                 " piecewise linear cost(s) list an odd number of values; the last value, which "
                                 "has no partner, is dropped: ",
                                 first_three(unpaired_costs)));
  }
  // Overflows are collected over all tables, so they can be handed on only after the last table
  // has been mapped.
  for (core::Diagnostic& finding : overflows.findings()) context.findings.push_back(std::move(finding));

  BalancedNetwork network(std::move(tables));
  // Needs the complete network, since elements of every table refer to buses by number. A failure
  // discards the network and returns the check's error.
  if (auto checked = check_network_references(network, k_powermodels_label); !checked.ok()) {
    return std::move(checked).error();
  }
  return network;
}

}  // namespace

// Parses the text, then builds the network from the result. Syntax errors stop it before any
// mapping, so they never come with findings about single rows.
CaseResult<BalancedNetwork> read_powermodels_json(std::string_view text, std::optional<std::string_view> case_name,
                                                  FindingCollector& context) {
  // Declared outside the block below because it outlives the reader, which is needed only for
  // parsing.
  PowerModelsDocument document;
  {
    Reader reader(text);
    if (Status read = read_powermodels_document(reader, document); !read.ok()) {
      const core::json::Error& error = read.error();
      if (context.source_cursor) {
        // Marks one character and stays inside the text: an error at offset 4 gives the span 4 to
        // 5, and one at the end of a 10-character text gives the empty span 10 to 10.
        const std::uint64_t at = std::min<std::uint64_t>(reader.offset(), text.size());
        context.source_cursor->current_span = std::pair{at, std::min<std::uint64_t>(at + 1, text.size())};
      }
      // An error without a position uses its bare message in place of `text()`.
      return powermodels_format_error(error.has_position() ? error.text() : error.message());
    }
  }
  return build_powermodels_network(document, case_name, context);
}

}  // namespace kelvane::tx
