/*
 * Reads the text of a MATPOWER case into a `BalancedNetwork`, with the values kept as the case
 * states them. Both `read_matpower` overloads pass through `read_matpower_text` to
 * `read_matpower_statements`, which parses the matrix sections row by row into list builders and
 * then moves the finished lists into the network. Section order matters: `gencost`, `areas`,
 * `dclinecost` and `bus_name` are matched against generators, buses or links already read, and
 * references are checked at the end. A shared span slot is emptied as sections succeed, so what
 * remains after a failure is the place of the error. Oddities that do not stop the read become
 * notes, then findings.
 */
#include "tx/format/matpower/reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "core/source/huge_pages.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/matpower/findings.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/network/non_finite_tally.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

// 2^64 is exact as a double while 2^64 - 1 is not, so the range test ahead of the cast in
// `cost_count_of` compares against this value with `>=`.
constexpr double k_two_to_64 = 18446744073709551616.0;

// Minimum row lengths of the matrix sections.
constexpr std::size_t k_bus_columns = 13;
// A `gen` row must have the first ten columns; columns 11 to 21 are optional and are mapped when
// present. The minimum length and the mapped width therefore differ for this section.
constexpr std::size_t k_gen_columns = 10;
constexpr std::size_t k_gen_all_columns = 21;
constexpr std::size_t k_branch_columns = 13;
constexpr std::size_t k_storage_columns = 17;
constexpr std::size_t k_dcline_columns = 17;
constexpr std::size_t k_areas_columns = 2;
// PowerModels' switch table: F_BUS, T_BUS, PSW, QSW, STATE, THERMAL_RATING, STATUS.
constexpr std::size_t k_switch_columns = 7;
// MODEL, STARTUP, SHUTDOWN and NCOST stand ahead of the coefficients; how long a cost row must be
// beyond them depends on its own MODEL and NCOST.
constexpr std::size_t k_cost_lead_columns = 4;

// Rows of a matrix section that hold more values than the reader maps.
struct ExtraColumns {
  std::uint64_t rows = 0;
  std::size_t widest = 0;

  // With 13 columns mapped, rows of 13, 15 and 21 values leave `rows` at 2 and `widest` at 21. A
  // row of exactly the mapped width is not counted.
  void note(std::size_t values, std::size_t mapped) noexcept {
    if (values <= mapped) return;
    ++rows;
    widest = std::max(widest, values);
  }
};

// The element lists of one read, filled row by row and dropped whole when the read fails, with
// the columns past those mapped, which the read reports.
struct Lists {
  std::vector<Bus> buses;
  std::vector<Load> loads;
  std::vector<Shunt> shunts;
  std::vector<Branch> branches;
  std::vector<Generator> generators;
  std::vector<Storage> storage;
  std::vector<Hvdc> hvdc;
  std::vector<Area> areas;
  std::vector<Switch> switches;
  // The tallies are kept per section while rows are read and turned into one note per section at
  // the end, so a table with thousands of wide rows gives a single message.
  ExtraColumns bus_extra;
  ExtraColumns branch_extra;
  ExtraColumns gen_extra;
  ExtraColumns storage_extra;
  ExtraColumns dcline_extra;
  ExtraColumns areas_extra;
  ExtraColumns switch_extra;
};

// The cost rows of a `gencost` or `dclinecost` statement, each with whether it holds a value
// other than 0 past its own cost columns (a shorter curve in a table padded with zeros holds none).
struct CostRows {
  // The two vectors run in parallel: entry i of both describes the same row, and `build_cost_row`
  // appends to them together after its last check.
  std::vector<GenCost> costs;
  std::vector<bool> extra_values;
};

// The trailing 0 is the line number, which is not known here; `read_matpower_text` fills it in
// from the span slot.
CaseError short_row(std::string_view section, std::uint64_t row, std::uint64_t minimum, std::size_t got) {
  return CaseError{CaseError::ShortRow{section, row, minimum, static_cast<std::uint64_t>(got), 0}};
}

// BUS_TYPE as a 32-bit code: clamped, truncated toward zero, NaN as 0.
std::int32_t bus_type_code(double value) noexcept {
  // Casting a NaN or an out-of-range double to an integer is undefined in C++, so those cases are
  // settled before the cast. 2.9 gives 2, and 1e12 gives the largest 32-bit value, which
  // `bus_kind_of` then reads as `pq`.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// Type 1 and every code outside 2 to 4 become `pq`, including the 0 that stands for a NaN. An
// unknown bus type thus does not fail the read.
BusKind bus_kind_of(std::int32_t code) noexcept {
  switch (code) {
    case 2: return BusKind::pv;
    case 3: return BusKind::ref;
    case 4: return BusKind::isolated;
    default: return BusKind::pq;
  }
}

// A status column: in service only when exactly 1.
bool status_of(double value) noexcept { return value == 1.0; }

// Differs from zero; a NaN differs.
bool matpower_nonzero(double value) noexcept { return !(value == 0.0); }

// MODEL saturated into 0..255 after truncation; negative values and NaN give 0.
std::uint8_t cost_model_of(double value) noexcept {
  // The negated comparison also catches NaN, for which `value > 0.0` is false; a plain `value <=
  // 0.0` would let it through to the cast.
  if (!(value > 0.0)) return 0;
  // Saturating keeps the cast within the range of the type: 1.9 gives 1 and 300 gives 255, which
  // is treated like any model other than 1.
  if (value >= 255.0) return 255;
  return static_cast<std::uint8_t>(value);
}

// NCOST truncated; negative values and NaN give 0, 2^64 and above the largest value.
std::uint64_t cost_count_of(double value) noexcept {
  if (!(value > 0.0)) return 0;
  // A count this large is kept as the largest value rather than refused here; `build_cost_row`
  // then finds that the row is too short for it and reports that.
  if (value >= k_two_to_64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Within the identifier range 0 <= value < 2^63.
bool is_id_value(double value) noexcept { return value >= 0.0 && value < k_two_pow_63; }

// The comparison with `max - b` detects the overflow without causing one. If the sum wrapped, a
// huge NCOST could yield a small needed length, pass the length check in `build_cost_row` and send
// its iterators out of the row.
std::uint64_t matpower_saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// An identifier in range is taken here; only one out of range goes through
// `matpower_id_from_value`, for its error.
#define MATPOWER_ASSIGN_ID(lhs, column_value, label, section, row)                                       \
  const double lhs##_value = (column_value);                                                             \
  if (!is_id_value(lhs##_value)) return matpower_id_from_value(lhs##_value, (label), (section), (row)).error(); \
  const auto lhs = static_cast<std::uint64_t>(lhs##_value)

// One row gives one bus, plus a load and a shunt when their columns are not zero. The length and
// all three identifiers are checked before anything is appended, so a refused row adds nothing to
// the lists.
CaseResult<void> build_bus_row(std::span<const double> v, std::uint64_t row, Lists& lists) {
  if (v.size() < k_bus_columns) return short_row("bus", row, k_bus_columns, v.size());
  MATPOWER_ASSIGN_ID(id, v[0], "BUS_I", "bus", row);
  MATPOWER_ASSIGN_ID(area, v[6], "BUS_AREA", "bus", row);
  MATPOWER_ASSIGN_ID(zone, v[10], "ZONE", "bus", row);
  const std::int32_t code = bus_type_code(v[1]);
  lists.bus_extra.note(v.size(), k_bus_columns);
  Bus& bus = lists.buses.emplace_back();
  bus.id = id;
  bus.kind = bus_kind_of(code);
  bus.vm = v[7];
  bus.va = v[8];
  bus.base_kv = v[9];
  bus.area = area;
  bus.zone = zone;
  bus.vmax = v[11];
  bus.vmin = v[12];
  // A load or shunt at an isolated bus (type 4) is kept but marked out of service, so its values
  // are not lost. The test uses the truncated code, so it agrees with the bus kind set above.
  const bool in_service = code != 4;
  // Either value is enough: Pd = 50 with Qd = 0 makes a load, and 0 with 0 makes none. A NaN
  // counts as nonzero, so it reaches the network and can be reported by
  // `report_non_finite_values`.
  if (matpower_nonzero(v[2]) || matpower_nonzero(v[3])) {
    Load& load = lists.loads.emplace_back();
    load.bus = id;
    load.p = v[2];
    load.q = v[3];
    load.in_service = in_service;
  }
  if (matpower_nonzero(v[4]) || matpower_nonzero(v[5])) {
    Shunt& shunt = lists.shunts.emplace_back();
    shunt.bus = id;
    shunt.g = v[4];
    shunt.b = v[5];
    shunt.in_service = in_service;
  }
  return {};
}

// Only the identifier range of the two ends is checked here. Whether those buses exist is left to
// `check_network_references` once the whole network is built, so the row order of the tables does
// not matter.
CaseResult<void> build_branch_row(std::span<const double> v, std::uint64_t row, Lists& lists) {
  if (v.size() < k_branch_columns) return short_row("branch", row, k_branch_columns, v.size());
  MATPOWER_ASSIGN_ID(from, v[0], "F_BUS", "branch", row);
  MATPOWER_ASSIGN_ID(to, v[1], "T_BUS", "branch", row);
  lists.branch_extra.note(v.size(), k_branch_columns);
  Branch& branch = lists.branches.emplace_back();
  branch.from = from;
  branch.to = to;
  branch.r = v[2];
  branch.x = v[3];
  branch.b = v[4];
  branch.rate_a = v[5];
  branch.rate_b = v[6];
  branch.rate_c = v[7];
  // The ratio is stored as stated. In MATPOWER a 0 here marks a line at nominal ratio, and that 0
  // is passed on instead of being turned into 1.
  branch.tap = v[8];
  branch.shift = v[9];
  branch.in_service = status_of(v[10]);
  branch.angmin = v[11];
  branch.angmax = v[12];
  return {};
}

CaseResult<void> build_gen_row(std::span<const double> v, std::uint64_t row, Lists& lists) {
  if (v.size() < k_gen_columns) return short_row("gen", row, k_gen_columns, v.size());
  MATPOWER_ASSIGN_ID(bus, v[0], "GEN_BUS", "gen", row);
  // The width is measured against the 21 mapped columns, not the 10 required ones; otherwise a row
  // with the optional capability columns would be reported as holding dropped values.
  lists.gen_extra.note(v.size(), k_gen_all_columns);
  Generator& generator = lists.generators.emplace_back();
  generator.bus = bus;
  generator.pg = v[1];
  generator.qg = v[2];
  generator.qmax = v[3];
  generator.qmin = v[4];
  generator.vg = v[5];
  generator.mbase = v[6];
  generator.in_service = status_of(v[7]);
  generator.pmax = v[8];
  generator.pmin = v[9];
  // The `gen` table has no column for the energy source or for voltage regulation, so each
  // generator gets the same two settings.
  generator.energy_source = EnergySource::other;
  generator.voltage_regulation_on = true;
  // The pointers stand in column order and must stay so: entry 0 takes the eleventh column and
  // entry 10 the twenty-first. The eleven entries match 21 - 10, so a change to either constant
  // needs a matching change here.
  std::optional<double>* const caps[] = {
      &generator.caps.pc1,    &generator.caps.pc2,     &generator.caps.qc1min, &generator.caps.qc1max,
      &generator.caps.qc2min, &generator.caps.qc2max,  &generator.caps.ramp_agc, &generator.caps.ramp_10,
      &generator.caps.ramp_30, &generator.caps.ramp_q, &generator.caps.apf};
  const std::size_t stated = std::min(v.size(), k_gen_all_columns);
  // A row of 12 values sets `pc1` and `pc2` and leaves the other nine unset, which keeps "not
  // stated" apart from a stated 0. The upper bound `stated` keeps a wider row from indexing past
  // the array.
  for (std::size_t column = k_gen_columns; column < stated; ++column) *caps[column - k_gen_columns] = v[column];
  return {};
}

// Shared by `gencost` and `dclinecost`, hence the section name as a parameter for errors. The
// length is checked twice: first for the lead columns, which must exist before NCOST can be read,
// then for the coefficients that NCOST announces.
CaseResult<void> build_cost_row(std::span<const double> v, std::uint64_t row, std::string_view section,
                                CostRows& rows) {
  if (v.size() < k_cost_lead_columns) return short_row(section, row, k_cost_lead_columns, v.size());
  GenCost cost;
  cost.model = cost_model_of(v[0]);
  cost.startup = v[1];
  cost.shutdown = v[2];
  cost.ncost = cost_count_of(v[3]);
  // Model 1 is piecewise linear and states NCOST points of two values each; other models state
  // NCOST values. With NCOST = 3 a model 1 row needs 4 + 6 = 10 values, and a model 2 row needs 4
  // + 3 = 7.
  const std::uint64_t count = cost.model == 1 ? matpower_saturating_add(cost.ncost, cost.ncost) : cost.ncost;
  const std::uint64_t needed = matpower_saturating_add(k_cost_lead_columns, count);
  if (v.size() < needed) return short_row(section, row, needed, v.size());
  // The check above ensures that `needed` does not exceed the row length, so both iterators lie
  // within the row and the cast to a signed offset cannot overflow.
  cost.coeffs.assign(v.begin() + k_cost_lead_columns, v.begin() + static_cast<std::ptrdiff_t>(needed));
  rows.costs.push_back(std::move(cost));
  // For the row 2 0 0 2 20 0 0, `needed` is 6 and the one value left over is 0, so this is false;
  // were the last value 5, it would be true and the row would count in the note about dropped
  // values.
  rows.extra_values.push_back(std::any_of(v.begin() + static_cast<std::ptrdiff_t>(needed), v.end(), matpower_nonzero));
  return {};
}

// All 17 columns are mapped in their order in the table, and powers, voltages and losses keep the
// signs and units of the case. Cost is not part of this row; it comes from `dclinecost` after all
// the links are read.
CaseResult<void> build_dcline_row(std::span<const double> v, std::uint64_t row, Lists& lists) {
  if (v.size() < k_dcline_columns) return short_row("dcline", row, k_dcline_columns, v.size());
  MATPOWER_ASSIGN_ID(from, v[0], "F_BUS", "dcline", row);
  MATPOWER_ASSIGN_ID(to, v[1], "T_BUS", "dcline", row);
  lists.dcline_extra.note(v.size(), k_dcline_columns);
  Hvdc& link = lists.hvdc.emplace_back();
  link.from = from;
  link.to = to;
  link.in_service = status_of(v[2]);
  link.pf = v[3];
  link.pt = v[4];
  link.qf = v[5];
  link.qt = v[6];
  link.vf = v[7];
  link.vt = v[8];
  link.pmin = v[9];
  link.pmax = v[10];
  link.qminf = v[11];
  link.qmaxf = v[12];
  link.qmint = v[13];
  link.qmaxt = v[14];
  link.loss0 = v[15];
  link.loss1 = v[16];
  return {};
}

CaseResult<void> build_storage_row(std::span<const double> v, std::uint64_t row, Lists& lists) {
  if (v.size() < k_storage_columns) return short_row("storage", row, k_storage_columns, v.size());
  MATPOWER_ASSIGN_ID(bus, v[0], "STORAGE_BUS", "storage", row);
  lists.storage_extra.note(v.size(), k_storage_columns);
  Storage& unit = lists.storage.emplace_back();
  unit.bus = bus;
  unit.ps = v[1];
  unit.qs = v[2];
  unit.energy = v[3];
  unit.energy_rating = v[4];
  unit.charge_rating = v[5];
  unit.discharge_rating = v[6];
  unit.charge_efficiency = v[7];
  unit.discharge_efficiency = v[8];
  unit.thermal_rating = v[9];
  unit.qmin = v[10];
  unit.qmax = v[11];
  unit.r = v[12];
  unit.x = v[13];
  unit.p_loss = v[14];
  unit.q_loss = v[15];
  // Unlike in the `branch`, `gen` and `dcline` tables, the status is the last mapped column here,
  // so a row that stops short of it is refused by the length check and does not default to a
  // status.
  unit.in_service = status_of(v[16]);
  return {};
}

// The rows of the old area table (unused by MATPOWER's power flow) that are left out: too short to
// state a reference bus, or naming one the case does not hold.
struct LeftOutAreas {
  // `rows` counts all the rows left out while `first` keeps the reason for just the first, so the
  // note stays short however many rows are affected.
  std::uint64_t rows = 0;
  std::string first;  // the first row left out, and why
};

// Problems with the reference bus drop the row and return success, while in the other tables a
// short row or a bad bus number fails the read. `buses` must already hold the identifiers of the
// complete bus table.
CaseResult<void> build_area_row(std::span<const double> v, std::uint64_t row, const std::unordered_set<std::uint64_t>& buses,
                                Lists& lists, LeftOutAreas& left_out) {
  const auto leave_out = [&](std::string why) {
    // The post-increment makes the first call see 0 and store its reason; later calls only count.
    if (left_out.rows++ == 0) left_out.first = core::str_cat("row ", row, " (", why, ")");
  };
  if (v.size() < k_areas_columns) {
    leave_out(core::str_cat(v.size(), " column(s), no reference bus"));
    return {};
  }
  // The range test comes first because the cast that follows it is undefined for negative, NaN or
  // too large values. A reference bus of 0 is accepted without a lookup and means that the area
  // has none.
  if (!is_id_value(v[1]) || (v[1] != 0.0 && !buses.contains(static_cast<std::uint64_t>(v[1])))) {
    leave_out(core::str_cat("reference bus ", message_float(v[1]), " is not a bus of the case"));
    return {};
  }
  // `refbus` has already passed the range test, so this just gives its integer form. The area
  // number has not been tested yet, and one out of range still fails the whole read.
  MATPOWER_ASSIGN_ID(slack, v[1], "refbus", "areas", row);
  MATPOWER_ASSIGN_ID(number, v[0], "area", "areas", row);
  lists.areas_extra.note(v.size(), k_areas_columns);
  Area& area = lists.areas.emplace_back();
  area.number = number;
  // The field stays unset for 0, so a later reference check is not given a bus 0 that the case may
  // not hold.
  if (slack != 0) area.slack_bus = slack;
  return {};
}

// A row of PowerModels' `mpc.switch` extension: the buses it joins, the power through it (from
// side), whether it is closed (STATE) and in service (STATUS), and its rating. A switch out of
// service joins nothing, as PowerModels leaves it out: it is read open.
CaseResult<void> build_switch_row(std::span<const double> v, std::uint64_t row, Lists& lists) {
  if (v.size() < k_switch_columns) return short_row("switch", row, k_switch_columns, v.size());
  MATPOWER_ASSIGN_ID(from, v[0], "F_BUS", "switch", row);
  MATPOWER_ASSIGN_ID(to, v[1], "T_BUS", "switch", row);
  lists.switch_extra.note(v.size(), k_switch_columns);
  Switch& element = lists.switches.emplace_back();
  element.from = from;
  element.to = to;
  element.pf = v[2];
  element.qf = v[3];
  element.closed = status_of(v[4]) && status_of(v[6]);
  // The rating sits in column 5, between STATE in 4 and STATUS in 6, which is why the columns are
  // not read in increasing order.
  element.thermal_rating = v[5];
  return {};
}

#undef MATPOWER_ASSIGN_ID

// A DC line cost row whose startup, shutdown and coefficients are all 0 states no cost.
bool is_zero_cost(const GenCost& cost) noexcept {
  // A NaN differs from zero in this test, so a row holding one is kept as a cost. A row with no
  // coefficients and zero startup and shutdown counts as zero. The model and NCOST are not looked
  // at.
  if (matpower_nonzero(cost.startup) || matpower_nonzero(cost.shutdown)) return false;
  for (double coefficient : cost.coeffs) {
    if (matpower_nonzero(coefficient)) return false;
  }
  return true;
}

// Reads the cost rows of a statement.
CaseResult<CostRows> read_cost_rows(const MatpowerAssignment& statement, std::string_view section,
                                    MatpowerSpanSlot* slot) {
  // On success the slot is not emptied here, unlike in `read_matrix`: the caller still has to
  // compare the number of rows with its elements and empties the slot after that.
  CostRows rows;
  rows.costs.reserve(matpower_row_capacity(statement));
  auto parsed = parse_matpower_matrix(statement, section, slot,
                                      [&](std::span<const double> values, std::uint64_t row) {
                                        return build_cost_row(values, row, section, rows);
                                      });
  if (!parsed.ok()) return std::move(parsed).error();
  return rows;
}

// An empty slot after a failed read means that the error has no place in the text, which is how
// `read_matpower_text` decides whether to work out a line. A null slot is allowed.
void clear_slot(MatpowerSpanSlot* slot) {
  if (slot) slot->reset();
}

// A finding of a successful read: its message and the statement or line it concerns.
struct ReadNote {
  std::string message;
  MatpowerByteRange range;
  // Values the network holds differ from the case's (READ.MATPOWER.STATEMENT_UNAPPLIED).
  bool unapplied = false;
  // The base is unusable (READ.MATPOWER.BASE_INVALID).
  bool invalid_base = false;
};

// The fields the reader reads when they are assigned whole; `version` states the layout and holds
// no data.
constexpr std::string_view k_read_fields[] = {"baseMVA", "bus",    "branch",     "gen",      "gencost", "storage",
                                              "areas",   "dcline", "dclinecost", "bus_name", "switch"};

bool is_read_field(std::string_view name) noexcept {
  return std::find(std::begin(k_read_fields), std::end(k_read_fields), name) != std::end(k_read_fields);
}

// "`a`, `b`, `c`" for the first six labels, then " and {n} more".
std::string listed_labels(const std::vector<std::string>& labels) {
  // Eight labels give the first six and then " and 2 more", so the length of the message is
  // bounded however many fields a case assigns.
  std::string listed;
  for (std::size_t i = 0; i < labels.size() && i < 6; ++i) {
    if (i > 0) listed += ", ";
    listed += core::str_cat("`", core::display_cut(labels[i]), "`");
  }
  if (labels.size() > 6) listed += core::str_cat(" and ", labels.size() - 6, " more");
  return listed;
}

// The arguments of an index, split at its top-level commas and trimmed.
std::vector<std::string_view> index_arguments(std::string_view index) {
  std::vector<std::string_view> arguments;
  // `depth` counts the open brackets of all three kinds together, without matching one kind with
  // another. A closing bracket with none open is ignored so that the unsigned count cannot wrap.
  std::size_t depth = 0, start = 0;
  for (std::size_t i = 0; i <= index.size(); ++i) {
    // The loop runs one step past the end and treats that step as a comma, which closes the last
    // argument. `:, [3, 4]` gives `:` and `[3, 4]`, as the inner comma is met at depth 1.
    const char c = i < index.size() ? index[i] : ',';
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      arguments.push_back(core::trim_white_space(index.substr(start, i - start)));
      start = i + 1;
    }
  }
  return arguments;
}

// The columns an index of a table names, for a message: the names or numbers of its column
// argument (`:, [BR_R BR_X]` gives "column(s) BR_R, BR_X"); a single index names values.
std::string indexed_columns(std::string_view index) {
  // The result is text for a message, not a resolved set of columns: names and ranges are shown as
  // written, so `:, 3:5` gives "column(s) 3:5". Arguments after the second are not used.
  const std::vector<std::string_view> arguments = index_arguments(index);
  if (arguments.size() < 2) return core::str_cat("the values at index `", core::display_cut(index), "`");
  std::string_view columns = arguments[1];
  if (columns == ":") return "every column";
  // One pair of outer brackets is removed so that the list inside can be cut into its entries; the
  // size test keeps a lone bracket from being taken as both ends.
  if (columns.size() >= 2 && columns.front() == '[' && columns.back() == ']') {
    columns = columns.substr(1, columns.size() - 2);
  }
  std::string listed;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= columns.size(); ++i) {
    const bool cut = i == columns.size() || columns[i] == ',' || columns[i] == ' ' || columns[i] == '\t';
    if (!cut) continue;
    // The test skips empty pieces, so a comma followed by a space separates two entries without
    // adding a blank one: `3, 4` gives "3, 4".
    if (i > start) listed += core::str_cat(listed.empty() ? "" : ", ", columns.substr(start, i - start));
    start = i + 1;
  }
  return core::str_cat("column(s) ", core::display_cut(listed));
}

// Table fields whose values a statement after them can change.
bool is_table_field(std::string_view name) noexcept { return is_read_field(name) && name != "baseMVA" && name != "bus_name"; }

// Notes the assignments the read passes over: fields it does not read, assignments to part of a
// field, and later assignments of a field it reads (the first one counts). An indexed assignment to
// a table after the table changes values the network holds as stated: an error note each.
void note_unread_assignments(const std::vector<MatpowerAssignment>& statements,
                             const std::vector<MatpowerPartAssignment>& parts, std::vector<ReadNote>& notes) {
  struct Unread {
    std::string label;
    MatpowerByteRange range;
  };
  std::vector<Unread> unread;
  std::vector<std::string> repeated;
  std::uint64_t repeats = 0;
  std::optional<MatpowerByteRange> first_repeat;
  // The set holds views of the names in `statements`, which outlives it, so no name is copied.
  std::set<std::string_view, std::less<>> seen;
  for (const MatpowerAssignment& statement : statements) {
    // The name is recorded before the tests below, so an unread field assigned five times is
    // listed once, at its first place.
    const bool first = seen.insert(statement.name).second;
    if (statement.name == "version") continue;
    if (!is_read_field(statement.name)) {
      if (first) unread.push_back({std::string{statement.name}, matpower_statement_range(statement)});
    } else if (!first) {
      // `repeated` holds each field name once while `repeats` counts every later assignment: three
      // assignments of `bus` give one label and a count of 2. The list is at most as long as the
      // set of read fields, so a linear search is enough.
      if (std::find(repeated.begin(), repeated.end(), statement.name) == repeated.end()) {
        repeated.emplace_back(statement.name);
      }
      ++repeats;
      if (!first_repeat) first_repeat = matpower_statement_range(statement);
    }
  }
  std::set<std::string, std::less<>> part_labels;
  std::vector<ReadNote> unapplied;
  for (const MatpowerPartAssignment& part : parts) {
    // MATLAB never runs it, so it changes nothing.
    if (part.switched_off) continue;
    if (part.indexed && is_table_field(part.target)) {
      const MatpowerAssignment* table = find_matpower_statement(statements, part.target);
      // Order in the text decides. An indexed change ahead of the table is overwritten when the
      // table is assigned whole, so the network is not affected and the change falls through to
      // the list of unread assignments.
      if (table && matpower_statement_range(*table).start < part.range.start) {
        unapplied.push_back({core::str_cat("`mpc.", part.target, "(", core::display_cut(part.index), ")` changes ",
                                           indexed_columns(part.index), " of the `", part.target,
                                           "` table after it is stated; this reader does not run statements, so the "
                                           "network holds the table's stated values, unconverted"),
                             part.range, true});
        continue;
      }
    }
    // Several changes to parts of one field share the label `name(...)` and are listed once,
    // whereas a change to a table after it is stated gets its own note above.
    std::string label = part.indexed ? core::str_cat(part.target, "(...)") : std::string{part.target};
    if (part_labels.insert(label).second) unread.push_back({std::move(label), part.range});
  }
  if (!unread.empty()) {
    // Statements and part assignments merged in the order of the text.
    std::stable_sort(unread.begin(), unread.end(),
                     [](const Unread& a, const Unread& b) { return a.range.start < b.range.start; });
    std::vector<std::string> labels;
    labels.reserve(unread.size());
    for (Unread& entry : unread) labels.push_back(std::move(entry.label));
    // After the sort the first entry is also the earliest in the text, so the range given to this
    // combined note points at the first assignment that was passed over.
    notes.push_back({core::str_cat(labels.size(), " MATPOWER field assignment(s) not read: ", listed_labels(labels),
                                   "; this reader reads whole assignments of baseMVA, bus, branch, gen, gencost, "
                                   "storage, areas, dcline, dclinecost, bus_name and switch only"),
                     unread.front().range});
  }
  if (repeats > 0) {
    // `first_repeat` is set in the same branch that raises `repeats`, so it holds a value whenever
    // this note is made.
    notes.push_back({core::str_cat(repeats, " later assignment(s) of ", listed_labels(repeated),
                                   " ignored: the first assignment of a field is the one read"),
                     *first_repeat});
  }
  // The error notes are appended after the two summary notes, in the order in which the scan
  // returned the parts.
  for (ReadNote& note : unapplied) notes.push_back(std::move(note));
}

void note_extra_columns(const ExtraColumns& extra, std::string_view section, std::size_t mapped,
                        const MatpowerAssignment* statement, std::vector<ReadNote>& notes) {
  // The statement is null when an optional section is absent; its tally is then 0 as well, and no
  // note is made. `mapped` must be the same width that the row builder passed to `note`, or the
  // message would name the wrong column.
  if (extra.rows == 0 || !statement) return;
  notes.push_back({core::str_cat(extra.rows, " `", section, "` row(s) hold values past column ", mapped,
                                 " (up to column ", extra.widest,
                                 "), which this reader does not map; they were dropped"),
                   matpower_statement_range(*statement)});
}

// `kept` limits the count to rows whose cost the network takes over, as the reactive rows of
// `gencost` are reported as dropped by a note of their own. It must not exceed the size of
// `extra_values`; both callers check the row count first.
void note_extra_cost_values(const std::vector<bool>& extra_values, std::size_t kept, std::string_view section,
                            const MatpowerAssignment& statement, std::vector<ReadNote>& notes) {
  const auto rows = static_cast<std::uint64_t>(
      std::count(extra_values.begin(), extra_values.begin() + static_cast<std::ptrdiff_t>(kept), true));
  if (rows == 0) return;
  notes.push_back({core::str_cat(rows, " `", section,
                                 "` row(s) hold values other than 0 past their NCOST cost columns; they were "
                                 "dropped"),
                   matpower_statement_range(statement)});
}

// The read; with `notes`, the findings of a successful read are left in it.
CaseResult<BalancedNetwork> read_matpower_statements(std::string_view case_text,
                                                     std::optional<std::string_view> case_name,
                                                     MatpowerSpanSlot* span_slot, std::vector<ReadNote>* notes) {
  // A slot may still hold the range of an earlier read; left in place, it would give a place to an
  // error that has none.
  clear_slot(span_slot);
  std::string name = case_name ? std::string{*case_name} : matpower_case_name(case_text);
  std::vector<MatpowerPartAssignment> parts;
  // The part assignments serve just the notes, so they are collected only when the caller wants
  // notes. The whole statements are needed either way.
  const std::vector<MatpowerAssignment> statements = scan_matpower_statements(case_text, notes ? &parts : nullptr);
  // Notes made during the read gather here and are merged later, because the notes on extra
  // columns come ahead of them in the final order.
  std::vector<ReadNote> found;

  // Reads one matrix section with its row builder; the slot is emptied when it succeeds.
  const auto read_matrix = [&](const MatpowerAssignment& statement, std::string_view section,
                               const MatpowerRowBuilder& build) -> CaseResult<void> {
    auto parsed = parse_matpower_matrix(statement, section, span_slot, build);
    if (!parsed.ok()) return parsed;
    clear_slot(span_slot);
    return {};
  };

  // baseMVA
  const MatpowerAssignment* base_statement = find_matpower_statement(statements, "baseMVA");
  // `baseMVA`, `bus` and `branch` are required and their absence fails the read. The other
  // sections may be missing, which leaves their lists empty.
  if (!base_statement) return CaseError{CaseError::MissingField{"baseMVA"}};
  // `parse_matpower_scalar` is not given the slot, so the range of the statement is put in before
  // the call and stands ready if the call fails.
  if (span_slot) *span_slot = matpower_statement_range(*base_statement);
  auto base_mva = parse_matpower_scalar(*base_statement, "baseMVA");
  if (!base_mva.ok()) {
    if (base_mva.error().kind() == CaseErrorKind::MissingField) clear_slot(span_slot);
    return std::move(base_mva).error();
  }
  clear_slot(span_slot);
  // An unusable base does not stop the read: the value goes into the network as stated and a note
  // marks it. NaN, infinities, 0 and negative values all take this branch.
  if (!(std::isfinite(base_mva.value()) && base_mva.value() > 0.0)) {
    found.push_back({core::str_cat("`baseMVA` is ", message_float(base_mva.value()),
                                   ", not a finite positive number: no per-unit value can be formed from it"),
                     matpower_statement_range(*base_statement), false, true});
  }

  Lists lists;

  // bus
  const MatpowerAssignment* bus_statement = find_matpower_statement(statements, "bus");
  if (!bus_statement) return CaseError{CaseError::MissingField{"bus"}};
  const std::size_t bus_rows = matpower_row_capacity(*bus_statement);
  core::reserve_large(lists.buses, bus_rows);
  // A bus row yields at most one load, so the bus row count bounds this list too. Shunts are left
  // to grow as they come.
  core::reserve_large(lists.loads, bus_rows);
  {
    auto read = read_matrix(*bus_statement, "bus", [&](std::span<const double> values, std::uint64_t row) {
      return build_bus_row(values, row, lists);
    });
    if (!read.ok()) return std::move(read).error();
  }

  // branch
  const MatpowerAssignment* branch_statement = find_matpower_statement(statements, "branch");
  if (!branch_statement) return CaseError{CaseError::MissingField{"branch"}};
  core::reserve_large(lists.branches, matpower_row_capacity(*branch_statement));
  {
    auto read = read_matrix(*branch_statement, "branch", [&](std::span<const double> values, std::uint64_t row) {
      return build_branch_row(values, row, lists);
    });
    if (!read.ok()) return std::move(read).error();
  }

  // gen, then gencost
  const MatpowerAssignment* gen_statement = find_matpower_statement(statements, "gen");
  const MatpowerAssignment* gencost_statement = find_matpower_statement(statements, "gencost");
  if (gen_statement) {
    core::reserve_large(lists.generators, matpower_row_capacity(*gen_statement));
    auto read = read_matrix(*gen_statement, "gen", [&](std::span<const double> values, std::uint64_t row) {
      return build_gen_row(values, row, lists);
    });
    if (!read.ok()) return std::move(read).error();
    // The costs are read after `gen` because their number is judged against the generators, and
    // row i belongs to generator i.
    if (gencost_statement) {
      auto rows = read_cost_rows(*gencost_statement, "gencost", span_slot);
      if (!rows.ok()) return std::move(rows).error();
      std::vector<GenCost>& costs = rows.value().costs;
      const std::uint64_t generators = lists.generators.size();
      const std::uint64_t count = costs.size();
      // MATPOWER allows a second block of rows for the cost of reactive power. With 5 generators,
      // 5 or 10 rows are accepted and any other number fails the read, since rows could not be
      // matched with generators.
      if (count != generators && count != 2 * generators) {
        // The rows themselves parsed well, so the slot is pointed at the whole statement: the
        // error is about its row count, not about one row.
        if (span_slot) *span_slot = matpower_statement_range(*gencost_statement);
        return CaseError{CaseError::GenCostCountMismatch{generators, count}};
      }
      // With two blocks this takes the first, the costs of active power. The count check above
      // ensures that `costs` has an entry for each index.
      for (std::size_t i = 0; i < lists.generators.size(); ++i) lists.generators[i].cost = std::move(costs[i]);
      clear_slot(span_slot);
      note_extra_cost_values(rows.value().extra_values, lists.generators.size(), "gencost", *gencost_statement, found);
      if (count > generators) {
        found.push_back({core::str_cat(count - generators,
                                       " reactive power cost row(s) of `gencost` dropped: a generator carries one "
                                       "cost, that of its active power"),
                         matpower_statement_range(*gencost_statement)});
      }
    }
  } else if (gencost_statement) {
    // Cost rows without a `gen` table are noted and not parsed, so a malformed row in them does
    // not fail the read.
    found.push_back({"`gencost` not read: the case has no `gen` table whose generators it would cost",
                     matpower_statement_range(*gencost_statement)});
  }

  // storage
  const MatpowerAssignment* storage_statement = find_matpower_statement(statements, "storage");
  if (storage_statement) {
    lists.storage.reserve(matpower_row_capacity(*storage_statement));
    auto read = read_matrix(*storage_statement, "storage", [&](std::span<const double> values, std::uint64_t row) {
      return build_storage_row(values, row, lists);
    });
    if (!read.ok()) return std::move(read).error();
  }

  // areas
  const MatpowerAssignment* areas_statement = find_matpower_statement(statements, "areas");
  if (areas_statement) {
    // Collected once from the finished bus table, so that each area row needs one hash lookup
    // instead of a scan over all the buses.
    std::unordered_set<std::uint64_t> buses;
    buses.reserve(lists.buses.size());
    for (const Bus& bus : lists.buses) buses.insert(bus.id);
    LeftOutAreas left_out;
    auto read = read_matrix(*areas_statement, "areas", [&](std::span<const double> values, std::uint64_t row) {
      return build_area_row(values, row, buses, lists, left_out);
    });
    if (!read.ok()) return std::move(read).error();
    if (left_out.rows > 0) {
      found.push_back({core::str_cat(left_out.rows, " `areas` row(s) left out, first ", left_out.first,
                                     "; MATPOWER's power flow does not use the area table, and the network is read "
                                     "without them"),
                       matpower_statement_range(*areas_statement)});
    }
  }

  // dcline, then dclinecost
  const MatpowerAssignment* dcline_statement = find_matpower_statement(statements, "dcline");
  if (dcline_statement) {
    lists.hvdc.reserve(matpower_row_capacity(*dcline_statement));
    auto read = read_matrix(*dcline_statement, "dcline", [&](std::span<const double> values, std::uint64_t row) {
      return build_dcline_row(values, row, lists);
    });
    if (!read.ok()) return std::move(read).error();
  }
  // This runs even when the case has no `dcline` table. The number of links is then 0, so a table
  // with one or more cost rows fails with a count mismatch, unlike `gencost` without `gen`, which
  // is just noted.
  if (const MatpowerAssignment* cost_statement = find_matpower_statement(statements, "dclinecost")) {
    auto rows = read_cost_rows(*cost_statement, "dclinecost", span_slot);
    if (!rows.ok()) return std::move(rows).error();
    std::vector<GenCost>& costs = rows.value().costs;
    const std::uint64_t links = lists.hvdc.size();
    const std::uint64_t count = costs.size();
    // The count must match exactly; there is no second block of rows for reactive power here.
    if (count != links) {
      if (span_slot) *span_slot = matpower_statement_range(*cost_statement);
      return CaseError{CaseError::DcLineCostCountMismatch{links, count}};
    }
    for (std::size_t i = 0; i < lists.hvdc.size(); ++i) {
      GenCost& cost = costs[i];
      // An all-zero row leaves the cost of the link unset, so a table that fills in links without
      // a cost does not give them one. Generators differ: they take their cost row even when it is
      // all zeros.
      if (!is_zero_cost(cost)) lists.hvdc[i].cost = std::move(cost);
    }
    clear_slot(span_slot);
    note_extra_cost_values(rows.value().extra_values, costs.size(), "dclinecost", *cost_statement, found);
  }

  // switch (PowerModels' extension of the format)
  const MatpowerAssignment* switch_statement = find_matpower_statement(statements, "switch");
  if (switch_statement) {
    lists.switches.reserve(matpower_row_capacity(*switch_statement));
    auto read = read_matrix(*switch_statement, "switch", [&](std::span<const double> values, std::uint64_t row) {
      return build_switch_row(values, row, lists);
    });
    if (!read.ok()) return std::move(read).error();
  }

  // bus_name: used only when it names every bus.
  if (const MatpowerAssignment* statement = find_matpower_statement(statements, "bus_name")) {
    std::vector<std::string> names = parse_matpower_strings(*statement);
    // Names are matched by position, so a list of another length could put names on the wrong
    // buses. Three names for four buses therefore set none and leave a note.
    if (names.size() == lists.buses.size()) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        // An empty entry leaves the name of its bus as it was, so it does not count as a stated
        // name.
        if (!names[i].empty()) lists.buses[i].name = std::move(names[i]);
      }
    } else {
      found.push_back({core::str_cat("`bus_name` holds ", names.size(), " name(s) for ", lists.buses.size(),
                                     " bus(es), so no bus name was read"),
                       matpower_statement_range(*statement)});
    }
  }

  // Findings: the columns past those mapped, section by section; the cost and name notes in the
  // order of the read; then the assignments passed over.
  std::vector<ReadNote> ordered;
  // This must come before the lists are moved into the tables and after all the sections are read,
  // when the tallies are final.
  if (notes) {
    note_extra_columns(lists.bus_extra, "bus", k_bus_columns, bus_statement, ordered);
    note_extra_columns(lists.branch_extra, "branch", k_branch_columns, branch_statement, ordered);
    note_extra_columns(lists.gen_extra, "gen", k_gen_all_columns, gen_statement, ordered);
    note_extra_columns(lists.storage_extra, "storage", k_storage_columns, storage_statement, ordered);
    note_extra_columns(lists.areas_extra, "areas", k_areas_columns, areas_statement, ordered);
    note_extra_columns(lists.dcline_extra, "dcline", k_dcline_columns, dcline_statement, ordered);
    note_extra_columns(lists.switch_extra, "switch", k_switch_columns, switch_statement, ordered);
    for (ReadNote& note : found) ordered.push_back(std::move(note));
    note_unread_assignments(statements, parts, ordered);
  }

  BalancedNetworkTables tables;
  tables.name = std::move(name);
  tables.base_mva = base_mva.value();
  // The case format has no field for the system frequency, so the network gets this fixed value
  // whatever the case holds.
  tables.base_frequency = 60.0;
  tables.source_format = SourceFormat::matpower;
  // The lists are moved from here on, so steps that need them, such as matching costs and names or
  // counting buses for a note, must stand above.
  tables.buses = SharedList<Bus>(std::move(lists.buses));
  tables.loads = SharedList<Load>(std::move(lists.loads));
  tables.shunts = SharedList<Shunt>(std::move(lists.shunts));
  tables.branches = SharedList<Branch>(std::move(lists.branches));
  tables.generators = SharedList<Generator>(std::move(lists.generators));
  tables.storage = SharedList<Storage>(std::move(lists.storage));
  tables.hvdc = SharedList<Hvdc>(std::move(lists.hvdc));
  tables.areas = SharedList<Area>(std::move(lists.areas));
  tables.switches = SharedList<Switch>(std::move(lists.switches));
  BalancedNetwork network(std::move(tables));

  // The row builders test just the range of bus numbers, so a generator at a bus that is not in
  // the table is left for this check. By now the slot has been emptied, so an error from here
  // carries no line.
  auto checked = check_network_references(network, k_matpower_format_label);
  if (!checked.ok()) return std::move(checked).error();
  // The notes are handed over after the last step that can fail, so the caller's vector is left
  // untouched by a failed read.
  if (notes) *notes = std::move(ordered);
  return network;
}

const core::DiagnosticInfo& note_entry(const ReadNote& note) {
  // The base flag is tested first; notes with neither flag set fall under the entry for dropped
  // fields.
  if (note.invalid_base) return k_read_matpower_base_invalid;
  return note.unapplied ? k_read_matpower_statement_unapplied : k_read_matpower_field_dropped;
}

// The read, with a failing row's message naming the line of the text that holds the row.
CaseResult<BalancedNetwork> read_matpower_text(std::string_view case_text, std::optional<std::string_view> case_name,
                                               MatpowerSpanSlot* span_slot, std::vector<ReadNote>* notes) {
  // A local slot stands in when the caller passes none, so that the line in the error message does
  // not depend on whether the caller wants the span.
  MatpowerSpanSlot own_slot;
  MatpowerSpanSlot* slot = span_slot != nullptr ? span_slot : &own_slot;
  auto network = read_matpower_statements(case_text, case_name, slot, notes);
  // There is no line to add when the read succeeded or when the error has no place in the text,
  // such as a missing field.
  if (network.ok() || !*slot) return network;
  // The offset is held within the text before it is used as an iterator distance, so a range that
  // starts past the end counts up to the end.
  const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>((*slot)->start, case_text.size()));
  const std::uint64_t line =
      1 + static_cast<std::uint64_t>(std::count(case_text.begin(), case_text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
  CaseError& error = network.error();
  // These four kinds have a `line` member. Other kinds, such as a mismatch in the number of cost
  // rows, pass unchanged and are placed through the slot alone.
  if (auto* short_row = error.get_if<CaseError::ShortRow>()) short_row->line = line;
  if (auto* bad_float = error.get_if<CaseError::BadFloat>()) bad_float->line = line;
  if (auto* too_deep = error.get_if<CaseError::ExpressionTooDeep>()) too_deep->line = line;
  if (auto* bad_id = error.get_if<CaseError::BadId>()) bad_id->line = line;
  return network;
}

// An unapplied statement is one the user must act on: its message says where it is, the file (when
// the text has a name) and the line, beside the span on the buffer.
void locate_unapplied_notes(std::string_view case_text, std::string_view file, std::vector<ReadNote>& notes) {
  // Counting goes on from the previous note instead of from the start of the text. For notes at
  // offsets 100 and 400 the second count covers just 100 to 399, so notes in text order cost one
  // pass over the text in all.
  std::size_t counted = 0;  // the lines before `counted` are in `line`
  std::uint64_t line = 1;
  for (ReadNote& note : notes) {
    if (!note.unapplied) continue;
    const auto start = static_cast<std::size_t>(std::min<std::uint64_t>(note.range.start, case_text.size()));
    if (start < counted) {
      counted = 0;
      line = 1;
    }
    line += static_cast<std::uint64_t>(std::count(case_text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                  case_text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    counted = start;
    note.message = file.empty() ? core::str_cat("line ", line, ": ", note.message)
                                : core::str_cat(file, ", line ", line, ": ", note.message);
  }
}

// Matrix values are read as MATLAB reads them, NaN and infinities included (1e400 overflows to
// one), but no power flow takes such a power or impedance: one warning per table names them.
void report_non_finite_values(const CaseResult<BalancedNetwork>& network, FindingCollector& context) {
  // A failed read has no network to look through; its error is the whole result.
  if (!network.ok()) return;
  const BalancedNetworkTables& tables = network.value().tables();
  NonFiniteTally tally;
  // Each (name, member) pair of `fields`, for every record of the table.
  const auto count = [&tally](std::string_view table, const auto& records, auto... fields) {
    // The fold expression calls `stored` once per field for each record, reading the value through
    // the member pointer. Adding a field to a table takes just one more pair in its call below.
    for (const auto& record : records) (tally.stored(table, fields.first, record.*fields.second), ...);
  };
  // The tally covers injections and impedances. Limits and ratings such as `pmax` or `rate_a` are
  // not passed in, so an infinite limit raises no warning.
  count("loads", tables.loads, std::pair{"p", &Load::p}, std::pair{"q", &Load::q});
  count("shunts", tables.shunts, std::pair{"g", &Shunt::g}, std::pair{"b", &Shunt::b});
  count("generators", tables.generators, std::pair{"pg", &Generator::pg}, std::pair{"qg", &Generator::qg});
  count("branches", tables.branches, std::pair{"r", &Branch::r}, std::pair{"x", &Branch::x},
        std::pair{"b", &Branch::b});
  for (core::Diagnostic& finding : tally.findings()) context.findings.push_back(std::move(finding));
}

}  // namespace

// The accepted range is half open, 0 up to but not including 2^63, and a fraction is cut by the
// cast: 12.7 gives 12. Negative values and NaN fail the comparison and give a `BadId` that names
// the column, section and row.
CaseResult<std::uint64_t> matpower_id_from_value(double value, std::string_view label, std::string_view section,
                                                 std::uint64_t row) {
  if (is_id_value(value)) return static_cast<std::uint64_t>(value);
  return CaseError{CaseError::BadId{
      section, row, core::str_cat("`", label, "` value ", message_float(value), " is outside the id range 0..2^63"), 0}};
}

CaseResult<BalancedNetwork> read_matpower(std::string_view case_text, std::optional<std::string_view> case_name,
                                          MatpowerSpanSlot* span_slot) {
  // Without a place for notes, the findings are not handed on: an unusable base or dropped columns
  // pass silently here, and the caller sees just the network or the error.
  return read_matpower_text(case_text, case_name, span_slot, nullptr);
}

CaseResult<BalancedNetwork> read_matpower(std::string_view case_text, std::optional<std::string_view> case_name,
                                          FindingCollector& context) {
  std::vector<ReadNote> notes;
  // Without a cursor there are no spans to set, but the findings are still recorded, and those on
  // unapplied statements still name their line. After a failed read `notes` is empty, so these
  // steps add nothing.
  if (!context.source_cursor) {
    auto network = read_matpower_text(case_text, case_name, nullptr, &notes);
    locate_unapplied_notes(case_text, {}, notes);
    for (ReadNote& note : notes) record_finding(context, note_entry(note), std::move(note.message));
    report_non_finite_values(network, context);
    return network;
  }
  MatpowerSpanSlot slot;
  auto network = read_matpower_text(case_text, case_name, &slot, &notes);
  SourceCursor& cursor = *context.source_cursor;
  locate_unapplied_notes(case_text, cursor.display_name, notes);
  for (ReadNote& note : notes) {
    // The span is set before each finding is recorded, so the cursor stands at the statement that
    // the note concerns at that moment. Swapping the two lines would pair each finding with the
    // place of the one before.
    cursor.current_span = std::pair{note.range.start, note.range.end};
    record_finding(context, note_entry(note), std::move(note.message));
  }
  // The warnings on non-finite values sum up a whole table, so the place of the last note is
  // cleared before they are added.
  cursor.current_span.reset();
  report_non_finite_values(network, context);
  // After a failure the cursor is left on the range of the failing row or statement for the caller
  // to use. After a successful read the slot is empty and the cursor stays without a span.
  if (slot) cursor.current_span = std::pair{slot->start, slot->end};
  return network;
}

}  // namespace kelvane::tx
