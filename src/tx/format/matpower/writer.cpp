/*
 * Turns a balanced network into the text of a MATPOWER case, with findings for what that text
 * cannot hold. `check_matpower_writable` reports values that would not read back, and
 * `write_matpower` neither calls it nor can fail, so a caller who wants that guarantee runs the
 * check first. The writer works in three passes: it sums loads, shunts and moved branch charging
 * per bus, then appends the tables row by row, then records the findings. The counters raised in
 * the first two passes are what the third one reports. Columns have no names in the output, so the
 * order of the cell calls is the format itself.
 */
#include "tx/format/matpower/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/collect/findings.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/network/to_side_admittance.h"

namespace kelvane::tx {
namespace {

using core::str_cat;

constexpr std::string_view k_label = k_matpower_emit_label;

// The first six items a finding lists, then how many more there are.
class FirstItems {
 public:
  // Each item is the concatenation of its parts, so callers pass text and numbers mixed. From the
  // seventh item on only the count grows, which keeps the message short however long the list is.
  template <typename... Parts>
  void add(const Parts&... parts) {
    // The separator depends on the count before it is raised: the first item gets none, the second
    // to sixth get ", ".
    if (count_ < k_listed) listed_ += str_cat(count_ == 0 ? "" : ", ", parts...);
    ++count_;
  }
  std::uint64_t count() const { return count_; }
  std::string text() const {
    // Eight items a to h give "a, b, c, d, e, f and 2 more"; exactly six give the bare list.
    return count_ > k_listed ? str_cat(listed_, " and ", count_ - k_listed, " more") : listed_;
  }

 private:
  static constexpr std::uint64_t k_listed = 6;
  std::uint64_t count_ = 0;
  std::string listed_;
};

// --- Cells of a row: each value is preceded by a tab; a row ends with ";\n". ---

void integer_cell(std::string& out, std::uint64_t value) {
  // The longest 64-bit value has 20 digits, so the buffer cannot overflow and the error code of
  // `to_chars` is not looked at. `to_chars` writes no terminator, hence the append by pointer
  // range.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out += '\t';
  out.append(digits, end);
}

// The signed twin of `integer_cell`, needed because `real_cell` prints negative whole values
// through it: -3.0 becomes a tab and "-3".
void integer_cell_signed(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out += '\t';
  out.append(digits, end);
}

// Picks one of three spellings: the MATLAB word for unbounded values, an integer for whole ones
// (100.0 prints as "100"), and the general float form for the rest, which includes NaN since it
// fails each comparison made here.
void real_cell(std::string& out, double value) {
  // An unbounded value (infinite, or the largest finite double other formats hold one as) in
  // MATLAB's own spelling, which MATPOWER's tools read as a number: the largest double spelled
  // out in 309 digits is read by some of them as text.
  if (std::isinf(value) || std::fabs(value) == std::numeric_limits<double>::max()) {
    // NaN does not reach this branch, so the sign comparison is enough to tell the two spellings
    // apart.
    out += value < 0.0 ? "\t-Inf" : "\tInf";
    return;
  }
  // Whole values below 2^53 print as their integer (the shortest form of an integral double);
  // negative zero keeps its sign through the general form.
  if (value >= -9007199254740992.0 && value <= 9007199254740992.0 && value == std::trunc(value) &&
      !(value == 0.0 && std::signbit(value))) {
    // The range test has to come before this cast, because converting a double outside the int64
    // range is undefined. Both bounds, plus and minus 2^53, are themselves included.
    integer_cell_signed(out, static_cast<std::int64_t>(value));
    return;
  }
  out += '\t';
  append_message_float(out, value);
}

void flag_cell(std::string& out, bool value) { out += value ? "\t1" : "\t0"; }

void end_row(std::string& out) { out += ";\n"; }

// A real with exactly four decimals; non-finite values as "NaN", "inf", "-inf".
std::string four_decimals(double value) {
  // Used only in finding text, not in table cells, so its lower-case "inf" does not have to match
  // the spelling `real_cell` writes.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the largest double takes 309 digits before the point; with a sign, the point
  // and four decimals that is 315 characters, so 400 suffice.
  char digits[400];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 4);
  return std::string(digits, result.ptr);
}

// Appends a bus name between single quotes: control characters (U+0000..U+001F, U+007F..U+009F)
// become spaces and quotes are doubled. Returns whether a control character was replaced.
bool append_bus_name(std::string& out, std::string_view name) {
  // Set for control characters only. A doubled quote stands for the same single quote inside a
  // MATLAB string, so it does not count as a changed name.
  bool replaced = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += ' ';
      replaced = true;
    } else if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      // U+0080..U+009F are two bytes in UTF-8, 0xC2 and then 0x80..0x9F. The pair becomes one
      // space, and the index steps over the second byte so that no stray continuation byte is
      // written. 0xC2 followed by anything else, such as 0xA0 of a no-break space, is copied
      // unchanged.
      out += ' ';
      replaced = true;
      ++i;
    } else if (byte == '\'') {
      // O'Hare is written as 'O''Hare'; a lone quote would end the string early.
      out += "''";
    } else {
      out += static_cast<char>(byte);
    }
  }
  return replaced;
}

// Per-bus sums of the load (p, q) and shunt (g, b) written into the bus rows, by bus number.
struct BusSums {
  // Holds p or g, depending on which of the two sum vectors the entry belongs to; `second` holds q
  // or b accordingly.
  double first = 0.0;
  double second = 0.0;
};

// Sorted unique bus numbers with, for each, whether a bus of that number is written as type 4.
class MatpowerBusLookup {
 public:
  // Sorts by number and then merges equal numbers in place: buses 5, 2, 5 leave the entries 2 and
  // 5. Positions are therefore ranks among the distinct numbers, not indexes into the bus list,
  // and the two differ as soon as the list is unsorted or has duplicates.
  explicit MatpowerBusLookup(const std::vector<Bus>& buses) {
    entries_.reserve(buses.size());
    for (const Bus& bus : buses) entries_.push_back({bus.id, bus.kind == BusKind::isolated});
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (kept > 0 && entries_[kept - 1].id == entries_[i].id) {
        // One isolated bus is enough to mark the number as isolated. Because this is a logical or,
        // the result does not depend on how the unstable sort ordered the duplicates.
        entries_[kept - 1].isolated = entries_[kept - 1].isolated || entries_[i].isolated;
      } else {
        // `kept` never exceeds `i`, so this write does not overwrite an entry that is still to be
        // read.
        entries_[kept++] = entries_[i];
      }
    }
    entries_.resize(kept);
  }

  // Position of the bus number among the distinct numbers, or npos.
  std::size_t find(std::uint64_t id) const noexcept {
    // Binary search, which relies on the constructor's sort. It yields the first entry not below
    // `id`, so the number found must still be compared: looking up 3 among 2 and 5 lands on 5 and
    // has to give npos.
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), id,
                                     [](const Entry& entry, std::uint64_t value) { return entry.id < value; });
    if (at == entries_.end() || at->id != id) return npos;
    return static_cast<std::size_t>(at - entries_.begin());
  }
  // The position must come from a successful `find`; npos would index out of range, so callers
  // test for it first.
  bool isolated(std::size_t position) const noexcept { return entries_[position].isolated; }
  std::size_t size() const noexcept { return entries_.size(); }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  struct Entry {
    std::uint64_t id;
    bool isolated;
  };
  std::vector<Entry> entries_;
};

// Asks whether a value is stated, not whether it is nonzero: a cap stated as 0.0 counts. This
// decides the width of the whole generator table as well as which generators are reported.
bool states_any_cap(const GeneratorCaps& caps) noexcept {
  return caps.pc1 || caps.pc2 || caps.qc1min || caps.qc1max || caps.qc2min || caps.qc2max || caps.ramp_agc ||
         caps.ramp_10 || caps.ramp_30 || caps.ramp_q || caps.apf;
}

// Must list the same eleven fields as `states_any_cap` and `cap_cells`. A field added to one but
// not the others would make the partial-data finding wrong.
bool states_every_cap(const GeneratorCaps& caps) noexcept {
  return caps.pc1 && caps.pc2 && caps.qc1min && caps.qc1max && caps.qc2min && caps.qc2max && caps.ramp_agc &&
         caps.ramp_10 && caps.ramp_30 && caps.ramp_q && caps.apf;
}

// Writes columns 11 to 21 of a generator row in the order listed. An unstated value becomes 0,
// which can no longer be told from a stated 0 once written; that is why the caller counts such
// generators.
void cap_cells(std::string& out, const GeneratorCaps& caps) {
  for (const std::optional<double>* value :
       {&caps.pc1, &caps.pc2, &caps.qc1min, &caps.qc1max, &caps.qc2min, &caps.qc2max, &caps.ramp_agc,
        &caps.ramp_10, &caps.ramp_30, &caps.ramp_q, &caps.apf}) {
    real_cell(out, value->value_or(0.0));
  }
}

// Pads a short cost row with zeros so that all rows of the matrix have equal length. With three
// columns, the coefficients 0.01 and 20 are written as 0.01, 20, 0, while the NCOST cell still
// says 2. Coefficients beyond `coefficient_columns` would be cut, so callers pass the largest
// coefficient count in their list.
void cost_cells(std::string& out, const GenCost& cost, std::size_t coefficient_columns) {
  integer_cell(out, cost.model);
  real_cell(out, cost.startup);
  real_cell(out, cost.shutdown);
  integer_cell(out, cost.ncost);
  for (std::size_t j = 0; j < coefficient_columns; ++j) {
    real_cell(out, j < cost.coeffs.size() ? cost.coeffs[j] : 0.0);
  }
}

// A load model that makes the demand depend on voltage.
bool is_voltage_dependent(const Load& load) noexcept {
  // An exponential model counts whatever its exponents are. A ZIP model with only constant power
  // does not count, unless it also states a nominal voltage, a load type or a scaling, since those
  // are lost as well.
  if (!load.voltage_model) return false;
  if (std::holds_alternative<ExponentialLoadModel>(*load.voltage_model)) return true;
  if (const auto* zip = std::get_if<ZipLoadModel>(&*load.voltage_model)) {
    return zip->p_constant_current != 0.0 || zip->q_constant_current != 0.0 || zip->p_constant_impedance != 0.0 ||
           zip->q_constant_impedance != 0.0 || zip->v_nom || zip->load_type || zip->scaling;
  }
  return false;
}

// Collects the extras keys of one list's elements.
template <class Element>
void collect_extras(const std::vector<Element>& elements, std::uint64_t& count, std::set<std::string, std::less<>>& keys) {
  // `count` and `keys` accumulate over several calls, one per table. An element is counted once
  // however many keys it has, and the set keeps each key once, in sorted order.
  for (const Element& element : elements) {
    if (element.extras.empty()) continue;
    ++count;
    const core::json::Value object = element.extras.object();
    for (std::size_t i = 0; i < object.size(); ++i) keys.emplace(object.member_name(i));
  }
}

// The writer's findings: MATPOWER codes, no spans.
class Findings {
 public:
  // Pairs the slot with the MATPOWER family, so call sites name only the kind of loss and the
  // message.
  void add(EmitSlot slot, std::string message) {
    record_finding(collector, emit_entry(EmitFamily::matpower, slot), std::move(message));
  }
  // Open to the caller because some helpers record into a collector directly; using the same one
  // keeps their findings in sequence with those of `add`.
  FindingCollector collector;
};

// Whether an identifier written in decimal reads back as itself through the reader's real numbers.
bool reads_back_exactly(std::uint64_t value) noexcept {
  // Every integer up to 2^53 has an exact double, so the round trip below is needed only above
  // that.
  constexpr std::uint64_t k_exact_limit = std::uint64_t{1} << 53;
  if (value <= k_exact_limit) return true;
  // The reader accepts identifiers below 2^63 only. The early return also keeps the cast back to
  // an integer defined: a value near 2^64 would round up to 2^64, which does not fit.
  if (value >= (std::uint64_t{1} << 63)) return false;
  // Above 2^53 only some integers survive: 9007199254740994 does, while 9007199254740993 becomes
  // 9007199254740992 and is refused.
  return static_cast<std::uint64_t>(static_cast<double>(value)) == value;
}

CaseError unreadable_identifier(std::string what, std::uint64_t value) {
  return CaseError{CaseError::Emit{
      k_label, str_cat(what, " cannot be written: MATPOWER reads identifiers as real numbers below 2^63, and ", value,
                       " does not read back as itself; renumber it")}};
}

}  // namespace

// Stops at the first problem, going through buses, areas, generator costs and DC line costs in
// that order, so the error names one item even when several are bad. An empty result means
// success.
CaseResult<void> check_matpower_writable(const BalancedNetwork& network) {
  for (const Bus& bus : network->buses) {
    if (!reads_back_exactly(bus.id)) return unreadable_identifier(str_cat("bus ", bus.id), bus.id);
    if (!reads_back_exactly(bus.area)) return unreadable_identifier(str_cat("the area of bus ", bus.id), bus.area);
    if (!reads_back_exactly(bus.zone)) return unreadable_identifier(str_cat("the zone of bus ", bus.id), bus.zone);
  }
  for (const Area& area : network->areas) {
    if (!reads_back_exactly(area.number)) return unreadable_identifier(str_cat("area ", area.number), area.number);
    // An absent reference bus needs no check, as it is written as 0.
    if (area.slack_bus && !reads_back_exactly(*area.slack_bus)) {
      return unreadable_identifier(str_cat("the reference bus of area ", area.number), *area.slack_bus);
    }
  }
  // Shared by the generator and DC line loops, which differ only in how they name the item. The
  // message gives both the number of coefficients and the stated `ncost`, as the disagreement
  // between them and the model is what makes the row unreadable.
  const auto unreadable_cost = [](std::string what, const GenCost& cost) {
    return CaseError{CaseError::Emit{
        k_label, str_cat(what, " cost cannot be written: it lists ", cost.coeffs.size(),
                         " coefficient(s) but states ncost ", cost.ncost, " for model ",
                         static_cast<unsigned>(cost.model), ", and a row of that length does not read back")}};
  };
  const std::vector<Generator>& generators = network->generators.get();
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (generators[i].cost && !cost_coefficients_match(*generators[i].cost)) {
      // The index counts from 0 in list order, so the first generator is reported as "generator
      // 0"; the bus number is added to help locate it. Generators without cost pass.
      return unreadable_cost(str_cat("generator ", i, " (bus ", generators[i].bus, ")"), *generators[i].cost);
    }
  }
  const std::vector<Hvdc>& links = network->hvdc.get();
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (links[i].cost && !cost_coefficients_match(*links[i].cost)) {
      return unreadable_cost(str_cat("DC line ", i, " (", links[i].from, " to ", links[i].to, ")"), *links[i].cost);
    }
  }
  return {};
}

// Gives a nonempty name that starts with an ASCII letter and holds only letters, digits and
// underscores: "case 9" becomes "case_9", "9-bus" becomes "c9_bus", and an empty name becomes "c".
// Different names can end up the same, as "a-b" and "a b" do.
std::string matpower_function_name(std::string_view network_name) {
  std::string name;
  name.reserve(network_name.size() + 1);
  for (char c : network_name) {
    const auto byte = static_cast<unsigned char>(c);
    // The lead byte of a multi-byte character has already produced one underscore, so "Zürich"
    // becomes "Z_rich" and not "Z__rich".
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte: its character is already replaced
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    name += (letter || digit) ? c : '_';
  }
  // An underscore in front is refused too, because a MATLAB identifier must begin with a letter:
  // "_a" becomes "c_a".
  if (name.empty() || !((name.front() >= 'a' && name.front() <= 'z') || (name.front() >= 'A' && name.front() <= 'Z'))) {
    name.insert(name.begin(), 'c');
  }
  return name;
}

// The sums must be complete before the first bus row is written, since a row carries the demand
// and shunt of its bus and the text is only ever appended to. The network is not modified; the
// references below point into its tables.
CaseText write_matpower(const BalancedNetwork& network) {
  const BalancedNetworkTables& tables = network.tables();
  const std::vector<Bus>& buses = tables.buses.get();
  const std::vector<Load>& loads = tables.loads.get();
  const std::vector<Shunt>& shunts = tables.shunts.get();
  const std::vector<Branch>& branches = tables.branches.get();
  const std::vector<Generator>& generators = tables.generators.get();
  const std::vector<Storage>& storage = tables.storage.get();
  const std::vector<Hvdc>& links = tables.hvdc.get();
  const std::vector<Area>& areas = tables.areas.get();

  // Working state: per-bus sums of what each bus row carries.
  const MatpowerBusLookup lookup(buses);
  // These four vectors are indexed by the positions `lookup.find` returns, not by bus number or by
  // index in the bus list.
  std::vector<BusSums> load_sums(lookup.size());
  std::vector<BusSums> shunt_sums(lookup.size());
  // Counts contributions per bus; two or more mean that separate records were merged into one pair
  // of numbers and cannot be told apart when read back.
  std::vector<std::uint32_t> shunts_written(lookup.size(), 0);
  std::vector<std::uint32_t> loads_written(lookup.size(), 0);

  std::uint64_t idle_loads = 0;
  double idle_load_p = 0.0;
  double idle_load_q = 0.0;
  std::uint64_t live_at_isolated = 0;
  std::uint64_t loads_at_unknown_bus = 0;
  std::uint64_t voltage_dependent_loads = 0;
  for (const Load& load : loads) {
    const std::size_t at = lookup.find(load.bus);
    // A bus that is not declared is treated as not isolated, so an idle load there falls into the
    // idle count and a live one into the unknown-bus count.
    const bool isolated = at != MatpowerBusLookup::npos && lookup.isolated(at);
    // Counted before the service test, so the model of a load that is itself dropped is reported
    // too.
    if (is_voltage_dependent(load)) ++voltage_dependent_loads;
    // An idle load is normally left out, as its bus row would bring it back as live. At an
    // isolated bus it can be written, because the reader marks the loads of a type-4 bus as out of
    // service, which is what this load already is.
    if (load.in_service || isolated) {
      if (at == MatpowerBusLookup::npos) {
        ++loads_at_unknown_bus;
      } else {
        // Loads of 30 MW and 20 MW on one bus give a PD of 50, and `loads_written` of 2 for the
        // merge finding.
        load_sums[at].first += load.p;
        load_sums[at].second += load.q;
        ++loads_written[at];
      }
      // The opposite case: a live load at an isolated bus is written but reads back as out of
      // service, so the change of status is reported.
      if (load.in_service && isolated) ++live_at_isolated;
    } else {
      ++idle_loads;
      idle_load_p += load.p;
      idle_load_q += load.q;
    }
  }

  std::uint64_t idle_shunts = 0;
  std::uint64_t shunts_at_unknown_bus = 0;
  std::uint64_t switched_controls = 0;
  for (const Shunt& shunt : shunts) {
    const std::size_t at = lookup.find(shunt.bus);
    const bool isolated = at != MatpowerBusLookup::npos && lookup.isolated(at);
    // The same rule as for loads: an idle shunt is kept only at an isolated bus, where it reads
    // back as idle.
    if (!shunt.in_service && !isolated) {
      ++idle_shunts;
      continue;
    }
    if (shunt.in_service && isolated) ++live_at_isolated;
    // Tested before the bus is known to exist, so the control of a shunt at an undeclared bus is
    // counted as dropped as well. Controls of idle shunts skipped above are not.
    if (shunt.control || shunt.section_count) ++switched_controls;
    if (at == MatpowerBusLookup::npos) {
      ++shunts_at_unknown_bus;
      continue;
    }
    shunt_sums[at].first += shunt.g;
    shunt_sums[at].second += shunt.b;
    ++shunts_written[at];
  }
  // A branch row carries one symmetric susceptance. The terminal admittances of an in-service branch
  // that states conductance or uneven charging stand between its ends and ground, so they are written
  // as the shunts of its end buses (the from end's inside the tap, as the branch model places it).
  std::vector<bool> charging_as_shunts(branches.size(), false);
  std::uint64_t moved_charging = 0;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    // Empty for a branch whose charging fits its own row; such a branch is handled entirely in the
    // branch loop.
    const std::optional<EndShunts> ends = uneven_charging_as_end_shunts(branches[i]);
    if (!ends) continue;
    const std::size_t from = lookup.find(branches[i].from);
    const std::size_t to = lookup.find(branches[i].to);
    // Both ends must exist before anything is added. Moving only one end would lose the other, so
    // the branch keeps its charging in its own row and counts under `collapsed_charging` instead.
    if (from == MatpowerBusLookup::npos || to == MatpowerBusLookup::npos) continue;
    // Terminal admittances are per unit, while GS and BS are MW and MVAr at 1.0 per unit voltage,
    // hence the factor: 0.02 on a base of 100 MVA adds 2. `shunts_written` is left alone, so these
    // additions do not show up as merged shunt records.
    shunt_sums[from].first += ends->g_from * tables.base_mva;
    shunt_sums[from].second += ends->b_from * tables.base_mva;
    shunt_sums[to].first += ends->g_to * tables.base_mva;
    shunt_sums[to].second += ends->b_to * tables.base_mva;
    // Tells the branch loop to write zero charging. Writing it there as well would count the same
    // admittance twice.
    charging_as_shunts[i] = true;
    ++moved_charging;
  }
  const auto collapsed_shunt_buses = static_cast<std::uint64_t>(
      std::count_if(shunts_written.begin(), shunts_written.end(), [](std::uint32_t n) { return n >= 2; }));
  const auto collapsed_load_buses = static_cast<std::uint64_t>(
      std::count_if(loads_written.begin(), loads_written.end(), [](std::uint32_t n) { return n >= 2; }));

  std::string out;
  // A size estimate to avoid repeated reallocation; the string still grows if the rows turn out
  // longer.
  out.reserve(256 + buses.size() * 160 + branches.size() * 150 + generators.size() * 200 + links.size() * 200 +
              storage.size() * 200 + areas.size() * 24);

  // Header.
  const std::string function_name = matpower_function_name(tables.name);
  out += "function mpc = ";
  out += function_name;
  out += "\nmpc.version = '2';\nmpc.baseMVA = ";
  append_message_float(out, tables.base_mva);
  out += ";\n";

  // Buses.
  std::uint64_t emergency_bands = 0;
  bool any_bus_name = false;
  out += "mpc.bus = [\n";
  for (const Bus& bus : buses) {
    // Cannot be npos, because the lookup was built from this same list.
    const std::size_t at = lookup.find(bus.id);
    const BusSums load = load_sums[at];
    const BusSums shunt = shunt_sums[at];
    integer_cell(out, bus.id);
    integer_cell(out, matpower_bus_type_code(bus.kind));
    // The thirteen cells follow MATPOWER's bus columns: after number and type come PD, QD, GS, BS,
    // area, VM, VA, base kV, zone, VMAX and VMIN. The maximum voltage stands before the minimum,
    // which is easy to swap by mistake.
    real_cell(out, load.first);
    real_cell(out, load.second);
    real_cell(out, shunt.first);
    real_cell(out, shunt.second);
    integer_cell(out, bus.area);
    real_cell(out, bus.vm);
    real_cell(out, bus.va);
    real_cell(out, bus.base_kv);
    integer_cell(out, bus.zone);
    real_cell(out, bus.vmax);
    real_cell(out, bus.vmin);
    end_row(out);
    if (bus.evhi || bus.evlo) ++emergency_bands;
    if (bus.name) any_bus_name = true;
  }
  out += "];\n";

  std::uint64_t rewritten_bus_names = 0;
  // Names are matched to buses by position, so one named bus is enough to write an entry for each
  // bus. A case without names gets no block at all.
  if (any_bus_name) {
    out += "mpc.bus_name = {\n";
    for (const Bus& bus : buses) {
      out += "\t'";
      // An unnamed bus skips the call and leaves an empty pair of quotes, which keeps the later
      // names in step with their rows.
      if (bus.name && append_bus_name(out, *bus.name)) ++rewritten_bus_names;
      out += "';\n";
    }
    out += "};\n";
  }

  // Branches.
  std::uint64_t collapsed_charging = 0;
  std::uint64_t current_ratings = 0;
  std::uint64_t solutions = 0;
  std::uint64_t branch_names = 0;
  std::uint64_t branch_controls = 0;
  // A transformer row (a ratio or a shift) of resistance and no reactance: pandapower's conversion
  // of a MATPOWER case divides by a transformer's reactance.
  core::FoldedItems reactances;
  out += "mpc.branch = [\n";
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const Branch& branch = branches[i];
    integer_cell(out, branch.from);
    integer_cell(out, branch.to);
    real_cell(out, branch.r);
    // A tap of 0 is MATPOWER's mark for a plain line, so a nonzero tap or shift makes the row a
    // transformer. Plain lines keep their reactance even when it is zero.
    const bool transformer = branch.tap != 0.0 || branch.shift != 0.0;
    const double x = transformer ? reactance_for_no_reactance(branch.r, branch.x) : branch.x;
    // A difference means a substitute was used. By the finding's rule of X = 1e-6 R, a resistance
    // of 0.5 with no reactance is written with 5e-7.
    if (x != branch.x) {
      // The label in the finding is the uid, else the name, else the two bus numbers, such as
      // "4-7".
      reactances.add(branch.uid    ? *branch.uid
                     : branch.name ? *branch.name
                                   : str_cat(branch.from, "-", branch.to));
    }
    real_cell(out, x);
    if (charging_as_shunts[i]) {
      // This branch's charging is already in the GS and BS of its end buses, which were written
      // above.
      real_cell(out, 0.0);
    } else if (branch.charging) {
      // The row has one total susceptance, split evenly when read: 0.02 and 0.03 are written as
      // 0.05 and read as 0.025 at each end. Conductance has no column here.
      real_cell(out, branch.charging->b_fr + branch.charging->b_to);
      // Out of service (or at a bus the case lacks): the admittances of a branch that carries none.
      if (has_uneven_charging(branch)) ++collapsed_charging;
    } else {
      // Adds two equal halves, in the same form as the terminal sum above: a `b` of 0.04 is
      // written as 0.02 + 0.02, again 0.04.
      real_cell(out, branch.b / 2.0 + branch.b / 2.0);
    }
    real_cell(out, branch.rate_a);
    real_cell(out, branch.rate_b);
    real_cell(out, branch.rate_c);
    real_cell(out, branch.tap);
    real_cell(out, branch.shift);
    flag_cell(out, branch.in_service);
    real_cell(out, branch.angmin);
    real_cell(out, branch.angmax);
    end_row(out);
    if (branch.current_ratings) ++current_ratings;
    if (branch.solution) ++solutions;
    if (branch.name) ++branch_names;
    if (branch.control) ++branch_controls;
  }
  out += "];\n";

  // Areas.
  std::uint64_t areas_with_attributes = 0;
  if (!areas.empty()) {
    out += "mpc.areas = [\n";
    for (const Area& area : areas) {
      integer_cell(out, area.number);
      // The column cannot be left out of a row, so an area without a reference bus gets 0.
      integer_cell(out, area.slack_bus.value_or(0));
      end_row(out);
      if (area.name || area.uid || area.area_type || area.net_interchange != 0.0 || area.tolerance != 0.0) {
        ++areas_with_attributes;
      }
    }
    out += "];\n";
  }

  // Generators and their costs.
  const bool with_caps = std::any_of(generators.begin(), generators.end(),
                                     [](const Generator& g) { return states_any_cap(g.caps); });
  // `with_caps` sets the width of the whole table: if one generator states a cap, every row gets
  // 21 columns instead of 10, as rows of unequal length do not form a matrix.
  std::uint64_t generators_without_caps = 0;
  std::uint64_t generators_with_partial_caps = 0;
  std::uint64_t generators_with_cost = 0;
  std::size_t cost_columns = 0;
  std::uint64_t regulation_settings = 0;
  std::uint64_t energy_sources = 0;
  std::uint64_t power_controls = 0;
  // Kept apart from the main collector, which is created only after the tables are written; its
  // findings are moved to the front of the list there.
  FindingCollector substituted_set_points;
  const std::vector<double> set_points = usable_voltage_set_points(emit_vocabulary(EmitFamily::matpower), k_label,
                                                                   tables, false, substituted_set_points);
  // The block is written also without generators: MATPOWER's case loader, and the readers built on
  // it, need a `gen` table.
  {
    out += "mpc.gen = [\n";
    std::size_t position = 0;
    for (const Generator& generator : generators) {
      // The set points are one per generator in list order, so `position` must advance exactly
      // once for each row.
      const double set_point = set_points[position++];
      integer_cell(out, generator.bus);
      real_cell(out, generator.pg);
      real_cell(out, generator.qg);
      real_cell(out, generator.qmax);
      real_cell(out, generator.qmin);
      real_cell(out, set_point);
      real_cell(out, generator.mbase);
      flag_cell(out, generator.in_service);
      real_cell(out, generator.pmax);
      real_cell(out, generator.pmin);
      if (with_caps) {
        cap_cells(out, generator.caps);
        // A generator is counted as having no caps or as having some, never both; one that states
        // all eleven is in neither count.
        if (!states_any_cap(generator.caps)) {
          ++generators_without_caps;
        } else if (!states_every_cap(generator.caps)) {
          ++generators_with_partial_caps;
        }
      }
      end_row(out);
      if (generator.cost) {
        ++generators_with_cost;
        // Ends as the longest coefficient list: with lists of 3 and 2 the cost table gets three
        // coefficient columns, and the shorter row is padded.
        cost_columns = std::max(cost_columns, generator.cost->coeffs.size());
      }
      // Naming its own bus as the regulated one loses nothing and is not counted. A generator with
      // several of these settings counts once.
      if ((generator.regulated_bus && *generator.regulated_bus != generator.bus) || generator.regulating_terminal ||
          !generator.voltage_regulation_on) {
        ++regulation_settings;
      }
      if (generator.energy_source != EnergySource::other) ++energy_sources;
      if (generator.active_power_control) ++power_controls;
    }
    out += "];\n";
    // Cost rows belong to generators by position, so a gap would shift the later costs to the
    // wrong units; the block is written for all or for none. The test also makes it valid to
    // dereference `cost` in the loop. Without the emptiness check, 0 == 0 would write an empty
    // block.
    if (!generators.empty() && generators_with_cost == generators.size()) {
      out += "mpc.gencost = [\n";
      for (const Generator& generator : generators) {
        cost_cells(out, *generator.cost, cost_columns);
        end_row(out);
      }
      out += "];\n";
    }
  }

  // DC lines and their costs.
  std::uint64_t converter_details = 0;
  if (!links.empty()) {
    out += "mpc.dcline = [\n";
    bool any_cost = false;
    // Starts at 2 because the filler row for a link without cost states two coefficients and needs
    // a column for each.
    std::size_t link_cost_columns = 2;
    for (const Hvdc& link : links) {
      integer_cell(out, link.from);
      integer_cell(out, link.to);
      flag_cell(out, link.in_service);
      // Fourteen values after the two buses and the status make the 17 columns the reader maps.
      // The receiving end's reactive limits follow those of the sending end, then the two loss
      // terms.
      for (double value : {link.pf, link.pt, link.qf, link.qt, link.vf, link.vt, link.pmin, link.pmax, link.qminf,
                           link.qmaxf, link.qmint, link.qmaxt, link.loss0, link.loss1}) {
        real_cell(out, value);
      }
      end_row(out);
      if (link.cost) {
        any_cost = true;
        link_cost_columns = std::max(link_cost_columns, link.cost->coeffs.size());
      }
      if (link.resistance_ohm || link.nominal_voltage_kv || link.converters_mode || link.converter1 ||
          link.converter2) {
        ++converter_details;
      }
    }
    out += "];\n";
    if (any_cost) {
      // A linear cost of zero. Its coefficient list is empty, and `cost_cells` supplies the zeros,
      // so with two columns the row reads 2, 0, 0, 2, 0, 0. Unlike generator costs, a partly
      // filled list is therefore still written, with rows kept in step with the links.
      const GenCost no_cost{2, 0.0, 0.0, 2, {}};
      out += "mpc.dclinecost = [\n";
      for (const Hvdc& link : links) {
        cost_cells(out, link.cost ? *link.cost : no_cost, link_cost_columns);
        end_row(out);
      }
      out += "];\n";
    }
  }

  // Storage.
  std::uint64_t storage_current_ratings = 0;
  if (!storage.empty()) {
    out += "mpc.storage = [\n";
    for (const Storage& unit : storage) {
      integer_cell(out, unit.bus);
      // These fifteen values, between the bus and the status, complete the 17 storage columns the
      // reader maps.
      for (double value : {unit.ps, unit.qs, unit.energy, unit.energy_rating, unit.charge_rating,
                           unit.discharge_rating, unit.charge_efficiency, unit.discharge_efficiency,
                           unit.thermal_rating, unit.qmin, unit.qmax, unit.r, unit.x, unit.p_loss, unit.q_loss}) {
        real_cell(out, value);
      }
      flag_cell(out, unit.in_service);
      end_row(out);
      if (unit.current_rating) ++storage_current_ratings;
      // Adds to the counter the generator loop used, which is why the finding speaks of generators
      // and storage together.
      if (unit.active_power_control) ++power_controls;
    }
    out += "];\n";
  }

  // Findings, in a fixed order.
  Findings findings;
  // Has to precede the other calls for the set point findings to come first.
  record_findings(findings.collector, std::move(substituted_set_points));
  if (const std::size_t n = tables.switches->size(); n > 0) {
    findings.add(EmitSlot::record_dropped, str_cat(n, " switch(es) dropped: MATPOWER has no switch table"));
  }
  if (const std::size_t n = tables.transformers_3w->size(); n > 0) {
    findings.add(EmitSlot::record_dropped,
                 str_cat(n, " 3-winding transformer(s) dropped: the canonical MATPOWER writer emits no 3-winding "
                            "record (star-expand them into branches before writing to keep them)"));
  }
  if (emergency_bands > 0) {
    findings.add(EmitSlot::field_dropped,
                 "emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");
  }
  if (moved_charging > 0) {
    findings.add(EmitSlot::value_substituted,
                 str_cat(moved_charging,
                         " branch(es) with conductance or uneven terminal charging written without line charging, "
                         "their terminal admittances added to their end buses' GS and BS: a MATPOWER branch carries "
                         "one susceptance, split evenly (Y_bus exact)"));
  }
  if (!reactances.empty()) {
    findings.add(EmitSlot::value_substituted,
                 str_cat(reactances.count(),
                         " transformer(s) with resistance and no reactance written with X = 1e-6 R (the branch "
                         "admittance within 1e-6 of itself): readers that convert a MATPOWER transformer divide by "
                         "its reactance: ",
                         reactances.samples()));
  }
  // Counts only branches whose charging stayed in their own row; those moved to the end buses are
  // reported above with a different slot, because there the admittances are kept.
  if (collapsed_charging > 0) {
    findings.add(EmitSlot::value_collapsed,
                 str_cat(collapsed_charging,
                         " branch terminal admittance record(s) collapsed to total susceptance: MATPOWER cannot "
                         "carry conductance or asymmetric terminal charging"));
  }
  if (current_ratings > 0) {
    findings.add(EmitSlot::field_dropped, str_cat(current_ratings,
                                                  " branch current rating record(s) dropped: MATPOWER branch rows "
                                                  "carry MVA ratings only"));
  }
  // The counter rises only when `with_caps` holds, so the first condition is implied by the
  // second.
  if (with_caps && generators_without_caps > 0) {
    findings.add(EmitSlot::value_defaulted,
                 str_cat(generators_without_caps,
                         " generator(s) with no capability or ramp data written with zeros in columns 11-21: "
                         "MATPOWER's gen matrix is rectangular, and a zero there reads back as a stated limit "
                         "rather than as absent"));
  }
  if (idle_loads > 0) {
    findings.add(EmitSlot::record_dropped,
                 str_cat(idle_loads, " out of service load(s) dropped, ", four_decimals(idle_load_p), " MW and ",
                         four_decimals(idle_load_q),
                         " MVAr: a MATPOWER bus row states one demand with no status, so an idle load would read "
                         "back as live"));
  }
  if (idle_shunts > 0) {
    findings.add(EmitSlot::record_dropped, str_cat(idle_shunts,
                                                   " out of service shunt(s) dropped: a MATPOWER bus row states "
                                                   "one shunt with no status"));
  }
  // When both losses occur they share one finding, so shunts yield at most one collapsed-value
  // entry. The combined case must be tested first, or the single cases would hide it.
  if (switched_controls > 0 && collapsed_shunt_buses > 0) {
    findings.add(EmitSlot::value_collapsed,
                 str_cat(switched_controls, " switched shunt control record(s) dropped and shunt identity on ",
                         collapsed_shunt_buses,
                         " bus(es) collapsed: a MATPOWER bus row carries only one aggregate GS/BS pair"));
  } else if (switched_controls > 0) {
    findings.add(EmitSlot::value_collapsed,
                 str_cat(switched_controls,
                         " switched shunt control record(s) dropped: a MATPOWER bus row carries only the current "
                         "aggregate GS/BS values"));
  } else if (collapsed_shunt_buses > 0) {
    findings.add(EmitSlot::value_collapsed,
                 str_cat("shunt identity on ", collapsed_shunt_buses,
                         " bus(es) collapsed: a MATPOWER bus row carries only one aggregate GS/BS pair"));
  }
  // Records straight into the same collector, so its place among the calls is its place in the
  // findings.
  warn_dropped_rating_sets(emit_vocabulary(EmitFamily::matpower), k_label, branches, findings.collector);
  if (solutions > 0) {
    findings.add(EmitSlot::field_dropped, str_cat(solutions,
                                                  " branch solution value set(s) dropped: MATPOWER branch rows do "
                                                  "not carry solved flow columns"));
  }
  if (voltage_dependent_loads > 0) {
    findings.add(EmitSlot::field_dropped, str_cat(voltage_dependent_loads,
                                                  " voltage dependent load model(s) dropped: MATPOWER carries only "
                                                  "static Pd/Qd"));
  }
  // No cost at all loses nothing, and cost on every generator is written. Only a mix, such as 3 of
  // 5, drops data.
  if (generators_with_cost > 0 && generators_with_cost < generators.size()) {
    findings.add(EmitSlot::field_dropped,
                 str_cat("gen cost dropped: ", generators_with_cost, " of ", generators.size(),
                         " generators carry cost data, but MATPOWER's `mpc.gencost` block is all-or-nothing"));
  }
  {
    // One count and one key set serve all the tables below, so the finding gives the total of
    // elements and each field name once.
    std::uint64_t with_extras = 0;
    std::set<std::string, std::less<>> keys;
    collect_extras(buses, with_extras, keys);
    collect_extras(branches, with_extras, keys);
    collect_extras(loads, with_extras, keys);
    collect_extras(shunts, with_extras, keys);
    collect_extras(tables.switches.get(), with_extras, keys);
    collect_extras(storage, with_extras, keys);
    collect_extras(links, with_extras, keys);
    collect_extras(tables.transformers_3w.get(), with_extras, keys);
    if (with_extras > 0) {
      std::string listed;
      std::size_t shown = 0;
      for (const std::string& key : keys) {
        if (shown == 6) break;
        // The message supplies the outer backquotes, so this separator closes one name and opens
        // the next: `a`, `b`.
        if (shown > 0) listed += "`, `";
        listed += key;
        ++shown;
      }
      // Nine distinct keys give six names and " and 3 more". The set is sorted, so the same keys
      // are named on each run.
      const std::string more = keys.size() > 6 ? str_cat(" and ", keys.size() - 6, " more") : std::string{};
      findings.add(EmitSlot::extras_dropped, str_cat(with_extras, " element(s) state field(s) `", listed, "`", more,
                                                     " that no canonical MATPOWER .m record holds; dropped"));
    }
  }
  if (areas_with_attributes > 0) {
    findings.add(EmitSlot::field_dropped,
                 str_cat(areas_with_attributes, " of ", areas.size(),
                         " area record(s) carry a name, source identity, classification, or interchange data: "
                         "`mpc.areas` holds only the area number and reference bus"));
  }

  // What the finding table above leaves out, so that nothing is dropped silently.
  if (const std::size_t n = tables.static_var_compensators->size(); n > 0) {
    findings.add(EmitSlot::record_dropped,
                 str_cat(n, " static var compensator(s) dropped: MATPOWER has no static var compensator table"));
  }
  // Either count triggers the finding and both are printed, so one of them may read 0.
  if (loads_at_unknown_bus > 0 || shunts_at_unknown_bus > 0) {
    findings.add(EmitSlot::record_dropped,
                 str_cat(loads_at_unknown_bus, " load(s) and ", shunts_at_unknown_bus,
                         " shunt(s) at undeclared buses dropped: a MATPOWER bus row carries the demand and shunt of "
                         "its own bus only"));
  }
  if (collapsed_load_buses > 0) {
    findings.add(EmitSlot::value_collapsed,
                 str_cat("load identity on ", collapsed_load_buses,
                         " bus(es) collapsed: a MATPOWER bus row carries only one aggregate PD/QD pair"));
  }
  if (branch_names > 0) {
    findings.add(EmitSlot::field_dropped,
                 str_cat(branch_names, " branch name(s) dropped: MATPOWER branch rows carry no name"));
  }
  if (branch_controls > 0) {
    findings.add(EmitSlot::field_dropped,
                 str_cat(branch_controls,
                         " transformer control record(s) dropped: MATPOWER branch rows carry a fixed tap and shift "
                         "only"));
  }
  if (regulation_settings > 0) {
    findings.add(EmitSlot::field_dropped,
                 str_cat(regulation_settings,
                         " generator voltage control setting(s) dropped (regulation off, remote regulated bus or "
                         "terminal): a MATPOWER generator regulates its own bus"));
  }
  if (energy_sources > 0) {
    findings.add(EmitSlot::field_dropped,
                 str_cat(energy_sources, " generator energy source(s) dropped: MATPOWER gen rows carry no fuel type"));
  }
  if (power_controls > 0) {
    findings.add(EmitSlot::field_dropped,
                 str_cat(power_controls,
                         " active power control record(s) of generators and storage dropped: MATPOWER carries no "
                         "droop or participation control"));
  }
  if (storage_current_ratings > 0) {
    findings.add(EmitSlot::field_dropped,
                 str_cat(storage_current_ratings,
                         " storage current rating(s) dropped: MATPOWER storage rows carry an MVA rating only"));
  }
  {
    // MATPOWER's runpf and the readers that build its power flow (pandapower's from_mpc) do not read
    // `mpc.storage`: the set points written there are left out of their solves.
    FirstItems idle;
    double p_total = 0.0;
    double q_total = 0.0;
    for (const Storage& unit : storage) {
      // A unit that is out of service or at zero adds nothing to a power flow, so leaving it out
      // of a solve changes nothing worth reporting.
      if (!unit.in_service || (unit.ps == 0.0 && unit.qs == 0.0)) continue;
      idle.add("bus ", unit.bus, " (", message_float(unit.ps), " MW, ", message_float(unit.qs), " MVAr)");
      // The totals include the units beyond the sixth that the text does not name.
      p_total += unit.ps;
      q_total += unit.qs;
    }
    if (idle.count() > 0) {
      findings.add(EmitSlot::field_dropped,
                   str_cat(idle.count(),
                           " storage set point(s) written to `mpc.storage`, which MATPOWER's runpf and pandapower's "
                           "from_mpc do not read: their power flows leave out ",
                           message_float(p_total), " MW and ", message_float(q_total),
                           " MVAr of storage power (load sign): storage at ", idle.text()));
    }
  }
  {
    // Neither MATPOWER's runpf (without its DC line extension) nor pandapower's from_mpc builds
    // `mpc.dcline` into the power flow: the transfers written there are left out of their solves.
    FirstItems idle;
    double p_total = 0.0;
    for (const Hvdc& link : links) {
      // A link in service counts even with zero transfer, unlike storage at a zero set point.
      if (!link.in_service) continue;
      idle.add("bus ", link.from, " to bus ", link.to, " (", message_float(link.pf), " MW)");
      // Signed, so opposite directions cancel: transfers of 100 and -40 MW are reported as 60 MW
      // in all.
      p_total += link.pf;
    }
    if (idle.count() > 0) {
      findings.add(EmitSlot::field_dropped,
                   str_cat(idle.count(),
                           " DC line(s) written to `mpc.dcline`, which MATPOWER's runpf and pandapower's from_mpc "
                           "leave out of their power flows, ",
                           message_float(p_total), " MW of transfer in all: DC lines from ", idle.text()));
    }
  }
  if (converter_details > 0) {
    findings.add(EmitSlot::field_dropped,
                 str_cat(converter_details,
                         " DC line converter record(s) dropped: MATPOWER dcline rows carry no converter, resistance "
                         "or nominal voltage data"));
  }
  if (generators_with_partial_caps > 0) {
    findings.add(EmitSlot::value_defaulted,
                 str_cat(generators_with_partial_caps,
                         " generator(s) with partial capability or ramp data written with zeros in the unstated "
                         "columns of 11-21, which read back as stated"));
  }
  if (live_at_isolated > 0) {
    findings.add(EmitSlot::value_substituted,
                 str_cat(live_at_isolated,
                         " in-service load(s) and shunt(s) at isolated (type 4) buses written in their bus rows: "
                         "MATPOWER reads every demand and shunt of an isolated bus as out of service"));
  }
  // An empty network name is written as "c" without a finding, as there was no name to lose.
  if (!tables.name.empty() && function_name != tables.name) {
    findings.add(EmitSlot::value_substituted,
                 str_cat("network name `", core::display_cut(tables.name), "` written as function name `",
                         core::display_cut(function_name),
                         "`: a MATPOWER case is named by a function identifier"));
  }
  if (rewritten_bus_names > 0) {
    findings.add(EmitSlot::value_substituted,
                 str_cat(rewritten_bus_names,
                         " bus name(s) held line breaks or control characters, written as spaces"));
  }
  // The text was finished before the first finding was recorded, so findings never change what is
  // written. Text and findings are moved out, not copied, as neither is used again.
  return CaseText{std::move(out), std::move(findings.collector.findings), true};
}

}  // namespace kelvane::tx
