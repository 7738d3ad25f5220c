/*
 * Turns a folder of PyPSA CSV tables into one balanced network, converting physical units to per
 * unit on the network's base and reporting what the model cannot hold. A fixed sequence of table
 * steps shares one FolderRead: the network step sets the power base, the bus step then builds the
 * name and position maps, and the element steps resolve their buses and voltages through these.
 * Generators go back and change the kind of their bus, so the bus list stays open until the end. A
 * malformed table or an unknown bus ends the read with an error, while unsupported or overridden
 * data becomes a finding. The last stage moves the lists into the network and checks its
 * references. The same path serves a series read, which also receives row indexes and nominal
 * powers.
 */
#include "tx/format/pypsa/reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/reader_probes.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/pypsa/findings.h"
#include "tx/format/pypsa/reader_internal.h"
#include "tx/format/pypsa/standard_types.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

// report_ignored_files passes over these names. stores.csv is among them although it is not
// mapped, because its own step reports it.
constexpr std::array<std::string_view, 11> k_known_tables{
    "network.csv", "snapshots.csv",     "buses.csv",          "loads.csv", "shunt_impedances.csv", "generators.csv",
    "lines.csv",   "transformers.csv", "storage_units.csv", "links.csv", "stores.csv"};

// The columns each table's step takes; the others are reported once per table.
constexpr std::array<std::string_view, 2> k_network_columns{"name", "kelvane_base_mva"};
// Each of these lists has to match the cells its step reads: a column that is read but not listed
// would be reported as dropped, and one that is listed but not read would be lost without a
// finding.
constexpr std::array<std::string_view, 7> k_pypsa_bus_columns{"name", "v_nom", "v_mag_pu_set", "v_mag_pu_max",
                                                        "v_mag_pu_min", "x", "y"};
constexpr std::array<std::string_view, 4> k_load_columns{"bus", "p_set", "q_set", "active"};
constexpr std::array<std::string_view, 4> k_shunt_columns{"bus", "g", "b", "active"};
constexpr std::array<std::string_view, 11> k_generator_columns{
    "bus", "control", "p_nom", "p_set", "q_set", "p_max_pu", "p_min_pu", "v_mag_pu_set", "active", "marginal_cost",
    "marginal_cost_quadratic"};
// type, length and num_parallel count as taken because line_extras keeps them, even for a line
// whose impedances come from its own cells.
constexpr std::array<std::string_view, 14> k_line_columns{
    "bus0",      "bus1",      "r",      "x",    "b",      "g",           "s_nom", "s_max_pu",
    "v_ang_min", "v_ang_max", "active", "type", "length", "num_parallel"};
constexpr std::array<std::string_view, 15> k_transformer_columns{
    "bus0",      "bus1",        "r",      "x",    "b",            "g",            "s_nom", "s_max_pu",
    "tap_ratio", "phase_shift", "active", "type", "num_parallel", "tap_position", "model"};
constexpr std::array<std::string_view, 9> k_pypsa_storage_columns{
    "bus", "p_nom", "max_hours", "p_set", "q_set", "state_of_charge_initial", "efficiency_store",
    "efficiency_dispatch", "active"};
constexpr std::array<std::string_view, 8> k_link_columns{"bus0",  "bus1",     "p_set",    "efficiency",
                                                         "p_nom", "p_min_pu", "p_max_pu", "active"};

// The coordinate reference the reader assumes for bus locations (WGS 84); "srid" stating it
// carries nothing further.
constexpr std::string_view k_assumed_srid = "4326";

// The fallback applies whenever csv_row_number yields no value, and the caller is not told. Steps
// that must tell an empty cell from an unusable one look at the field itself first.
double number_or(const CsvRow& row, std::string_view column, double fallback) {
  return csv_row_number(row, column).value_or(fallback);
}

// An element that does not state its status is in service.
bool active(const CsvRow& row) { return csv_row_bool(row).value_or(true); }

// The flow limit PyPSA's optimize() holds a branch to: s_nom times s_max_pu (default 1). An
// infinite limit is none, held as the rating 0 of an unrated branch.
double flow_limit(const CsvRow& row, double s_nom) {
  const double per_unit = number_or(row, "s_max_pu", 1.0);
  // Tested before the multiplication, since an infinite s_nom times a zero s_max_pu would be NaN.
  // Finite values multiply as usual: 100 MVA with 0.7 gives a rating of 70.
  if (std::isinf(s_nom) || std::isinf(per_unit)) return 0.0;
  return s_nom * per_unit;
}

// The second text must already be in lower case, because only the first one is folded.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (core::ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// The last component of the folder path, or "pypsa" when the path has none.
std::string folder_name(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  // Running up to and including the size lets a path without a trailing slash end normally: the
  // last segment sets slash to the size, and start then passes it.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    // Empty segments and "." do not replace the last name, so both "data/case/" and "data/case/."
    // give "case".
    if (!segment.empty() && segment != ".") last = segment;
    start = slash + 1;
  }
  // A path that ends in ".." names no folder, so the fixed name is used for it as well.
  if (last.empty() || last == "..") return "pypsa";
  return std::string{last};
}

// The line's "type", "length" and "num_parallel" cells as extras: the type as text, the others as
// numbers when they are finite numbers, else as their text.
Extras line_extras(const CsvRow& row) {
  std::array<std::optional<std::string_view>, k_pypsa_line_extras.size()> cells;
  bool any = false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = csv_row_field(row, k_pypsa_line_extras[i].column);
    any = any || cells[i].has_value();
  }
  // A line with none of the three cells gets empty extras, not an empty object.
  if (!any) return Extras{};
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i]) continue;
    builder.key(k_pypsa_line_extras[i].key);
    // The type is not tried as a number, so a type whose name consists of digits remains text.
    const auto number = k_pypsa_line_extras[i].column == "type" ? std::nullopt : parse_number_cell(*cells[i]);
    // An infinite or NaN cell is kept as the text it was written with, because only finite numbers
    // go into the tree as numbers.
    if (number && std::isfinite(*number)) builder.f64_number(*number);
    else builder.string_value(*cells[i]);
  }
  builder.end_object();
  return Extras{builder.finish()};
}

// The elements of one table refused for one reason: their count and the name of the first.
struct RefusedRows {
  std::size_t count = 0;
  std::string first;

  void note(const CsvRow& row, std::size_t row_index) {
    // The count is compared before it grows, so the name is taken from the first refused row only.
    if (count++ == 0) {
      const auto name = csv_row_field(row, "name");
      // An unnamed row is called by its number counted from one.
      first = name ? std::string{*name} : core::str_cat("row ", row_index + 1);
    }
  }
  void report(FindingCollector& findings, std::string_view file, std::string_view element,
              std::string_view reason) const {
    // Safe to call for a reason that no row met: nothing is recorded then.
    if (count == 0) return;
    record_finding(findings, k_read_pypsa_record_dropped,
                   core::str_cat(file, ": ", count, " ", element, "(s) dropped (the first `", first, "`): ", reason));
  }
};

// A positive finite number in the cell, the fallback when the cell is empty, nothing otherwise.
std::optional<double> positive_cell(const CsvRow& row, std::string_view column, double fallback) {
  // The fallback is returned without the test for a positive value. read_pypsa_lines relies on
  // this: it passes 0.0 for a missing length and then refuses the row itself.
  if (!csv_row_field(row, column)) return fallback;
  const auto value = csv_row_number(row, column);
  // Text, zero, negative, infinite and NaN cells end here alike. Writing the test as !(x > 0.0)
  // keeps NaN from slipping through.
  if (!value || !std::isfinite(*value) || !(*value > 0.0)) return std::nullopt;
  return value;
}

// Whether a stated value differs from the one the standard type gives (an empty cell states none).
bool overridden_by_type(const CsvRow& row, std::string_view column, double typed) {
  const auto stated = csv_row_number(row, column);
  // A stated 0 counts as not stated, so a column filled with zeros beside a standard type raises
  // no finding.
  if (!stated || *stated == 0.0) return false;
  // The tolerance is relative to the larger of the two, which absorbs rounding in the type's
  // arithmetic: 0.5 stated against 0.5000000001 is no override, 0.5 against 0.51 is. The negated
  // form makes a stated NaN count as an override.
  return !(std::fabs(*stated - typed) <= 1e-9 * std::max(std::fabs(*stated), std::fabs(typed)));
}

// The reading state shared by the table steps.
struct FolderRead {
  // Held by reference, so the folder and the collector must outlive the read.
  const PypsaFolder& folder;
  FindingCollector& findings;
  BalancedNetworkTables body;
  // The element lists grow here as plain vectors and are moved into body at the end, because the
  // generator step still has to edit buses that were already read.
  std::vector<Bus> buses;
  std::vector<Load> loads;
  std::vector<Shunt> shunts;
  std::vector<Branch> branches;
  std::vector<Generator> generators;
  std::vector<Storage> storage;
  std::vector<Hvdc> hvdc;
  TextMap<std::uint64_t> bus_names;      // bus name text to bus number
  BusMap<std::size_t> bus_positions;     // bus number to position in `buses`
  // Null for a plain read. When it is set, the bus, load and generator steps fill in their row
  // indexes.
  pypsa_internal::StaticRead* keep = nullptr;

  // An unknown bus gives 0.0, which the callers treat like a bus without a usable voltage: they
  // skip the conversion and use a factor of 1.
  double base_kv_of(std::uint64_t bus) const {
    const auto found = bus_positions.find(bus);
    return found == bus_positions.end() ? 0.0 : buses[found->second].base_kv;
  }

  CaseResult<std::uint64_t> bus_of(std::string_view file, std::size_t row_index, const CsvRow& row,
                                   std::string_view column) const {
    // Rows are counted from zero in the loops and from one in messages.
    return resolve_pypsa_bus(file, row_index + 1, row, column, bus_names);
  }
};

CaseResult<void> read_network_table(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "network.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  // Null both when the file is absent and when it has no rows, so one test covers the two cases
  // below.
  const CsvRow* first = table.value() && !table.value()->rows.empty() ? &table.value()->rows.front() : nullptr;
  const auto name = first ? csv_row_field(*first, "name") : std::nullopt;
  read.body.name = name ? std::string{*name} : folder_name(read.folder.source().name());
  // Without a stated base the network is held on 1 MVA. The later steps divide by this value or
  // multiply with it, so this step has to run before them.
  read.body.base_mva = first ? number_or(*first, "kelvane_base_mva", 1.0) : 1.0;
  if (!first) return {};
  std::vector<std::string_view> columns{k_network_columns.begin(), k_network_columns.end()};
  // An srid equal to the assumed one loses nothing and is counted as taken; a different one stays
  // out of the list and is reported as dropped.
  if (csv_row_field(*first, "srid") == k_assumed_srid) columns.push_back("srid");
  const CsvTable& network = *table.value();
  // Only the first row is handed over, since the later rows are dropped whole and counted
  // separately.
  report_dropped_pypsa_columns(read.findings, "network.csv", network, std::span{first, 1}, {columns, {}});
  const auto stated = [](const CsvRow& row) {
    return std::any_of(row.fields.begin(), row.fields.end(), [](const std::string& cell) { return !cell.empty(); });
  };
  // Blank rows are not counted. Starting at the second row is valid because first is not null
  // here, so the table has at least one row.
  const auto later = static_cast<std::size_t>(std::count_if(network.rows.begin() + 1, network.rows.end(), stated));
  if (later > 0) {
    record_finding(read.findings, k_read_pypsa_field_dropped,
                   core::str_cat("network.csv: ", later, " row(s) after the first dropped: a folder states one network"));
  }
  return {};
}

CaseResult<void> read_pypsa_buses(FolderRead& read) {
  // The one table that must exist: without buses there is nothing the other tables could refer to.
  auto table = read_required_pypsa_csv_table(read.folder, "buses.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  const std::vector<CsvRow>& rows = table.value().rows;

  // These views point into the rows, which the local table keeps alive until the function returns.
  std::vector<std::string_view> names;
  names.reserve(rows.size());
  TextSet seen;
  seen.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto name = csv_row_field(rows[i], "name");
    if (!name) return pypsa_format_error(core::str_cat("buses.csv row ", i + 1, ": missing bus name"));
    // The other tables refer to buses by name, so a repeated name would make such a reference
    // ambiguous; the read stops instead of picking one.
    if (!seen.emplace(*name).second) {
      return pypsa_format_error(core::str_cat("buses.csv: duplicate bus name `", *name, "`"));
    }
    names.push_back(*name);
  }

  // Numeric names key the buses by their value when every name is one and no value repeats.
  std::vector<std::uint64_t> numbers;
  numbers.reserve(rows.size());
  BusSet distinct;
  distinct.reserve(rows.size());
  bool numeric = true;
  for (const std::string_view name : names) {
    const auto value = pypsa_numeric_bus_name(name);
    // One name that is not a number, or two names with the same value, switches the whole table to
    // row numbers. Mixing both schemes could give two buses the same number.
    if (!value || !distinct.insert(*value).second) {
      numeric = false;
      break;
    }
    numbers.push_back(*value);
  }

  read.buses.reserve(rows.size());
  read.bus_names.reserve(rows.size());
  read.bus_positions.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    // PyPSA's export leaves out a column whose every cell holds PyPSA's default, and PyPSA reads an
    // absent column or an empty cell as that default: 1 kV here.
    const auto v_nom_text = csv_row_field(row, "v_nom");
    // An absent cell becomes 1.0, but a cell that is present and unreadable stays empty and fails
    // the next test.
    const auto v_nom = v_nom_text ? csv_row_number(row, "v_nom") : std::optional<double>{1.0};
    if (!v_nom || !std::isfinite(*v_nom)) {
      return pypsa_format_error(core::str_cat("buses.csv row ", i + 1, ": `v_nom` is not a finite number (`",
                                              v_nom_text.value_or(""), "`)"));
    }
    Bus bus;
    // With names "10" and "20" the ids are 10 and 20 and no name is stored. With "north" and "20"
    // the ids are 1 and 2, and the name texts are kept on the buses.
    bus.id = numeric ? numbers[i] : static_cast<std::uint64_t>(i + 1);
    if (!numeric) bus.name = std::string{names[i]};
    // Buses start as PQ; read_pypsa_generators raises the kind where a PV or slack generator is
    // connected.
    bus.kind = BusKind::pq;
    bus.base_kv = *v_nom;
    // Also the set point that a PV or slack generator at this bus will take over.
    bus.vm = number_or(row, "v_mag_pu_set", 1.0);
    bus.va = 0.0;
    bus.vmax = number_or(row, "v_mag_pu_max", k_infinity);
    bus.vmin = number_or(row, "v_mag_pu_min", 0.0);
    bus.area = 1;
    bus.zone = 1;
    const auto x = csv_row_number(row, "x");
    const auto y = csv_row_number(row, "y");
    // A location needs both coordinates; one alone, or one that is not finite, leaves the bus
    // without a location.
    if (x && y && std::isfinite(*x) && std::isfinite(*y)) bus.location = Location{*x, *y, std::nullopt};
    // Keyed by the text of the name under both numbering schemes, because the other tables quote
    // that text.
    read.bus_names.insert_or_assign(std::string{names[i]}, bus.id);
    // The position is the size before the push, so the entry has to be made before the bus is
    // appended.
    read.bus_positions.insert_or_assign(bus.id, read.buses.size());
    read.buses.push_back(std::move(bus));
  }
  report_dropped_pypsa_columns(read.findings, "buses.csv", table.value(), rows, {k_pypsa_bus_columns, {}});
  // A series read uses this index to find the row of an element by its name.
  if (read.keep) read.keep->bus_rows = pypsa_bus_name_index(rows);
  return {};
}

CaseResult<void> read_pypsa_loads(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "loads.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const std::vector<CsvRow>& rows = table.value()->rows;
  read.loads.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto bus = read.bus_of("loads.csv", i, row, "bus");
    // An unresolved bus ends the whole read and not just this row, since a load left out would
    // change the power balance. The other element steps do the same.
    if (!bus.ok()) return std::move(bus).error();
    Load load;
    load.bus = bus.value();
    load.p = number_or(row, "p_set", 0.0);
    load.q = number_or(row, "q_set", 0.0);
    load.in_service = active(row);
    read.loads.push_back(std::move(load));
  }
  report_dropped_pypsa_columns(read.findings, "loads.csv", *table.value(), rows, {k_load_columns, "load_"});
  if (read.keep) read.keep->load_rows = pypsa_bus_name_index(rows);
  return {};
}

CaseResult<void> read_pypsa_shunts(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "shunt_impedances.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const double base = read.body.base_mva;
  const std::vector<CsvRow>& rows = table.value()->rows;
  read.shunts.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto bus = read.bus_of("shunt_impedances.csv", i, row, "bus");
    if (!bus.ok()) return std::move(bus).error();
    const double kv = read.base_kv_of(bus.value());
    // This is the impedance base in ohms, so siemens times the factor is per unit. A base or
    // voltage that is not positive leaves the factor at 1.
    const double factor = base > 0.0 && kv > 0.0 ? kv * kv / base : 1.0;
    Shunt shunt;
    shunt.bus = bus.value();
    // The second multiplication by the base turns per unit into power at nominal voltage. With 110
    // kV and 100 MVA the factor is 121, and b = 0.001 S gives 0.001 * 121 * 100 = 12.1 MVAr.
    shunt.g = number_or(row, "g", 0.0) * factor * base;
    shunt.b = number_or(row, "b", 0.0) * factor * base;
    shunt.in_service = active(row);
    read.shunts.push_back(std::move(shunt));
  }
  report_dropped_pypsa_columns(read.findings, "shunt_impedances.csv", *table.value(), rows,
                               {k_shunt_columns, "shunt_"});
  return {};
}

CaseResult<void> read_pypsa_generators(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "generators.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const std::vector<CsvRow>& rows = table.value()->rows;
  read.generators.reserve(rows.size());
  std::size_t set_points_overridden = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto bus = read.bus_of("generators.csv", i, row, "bus");
    if (!bus.ok()) return std::move(bus).error();
    // PyPSA holds a PV or slack generator's bus at the bus's v_mag_pu_set: that is its set point.
    std::optional<double> bus_set_point;
    if (const auto control = csv_row_field(row, "control")) {
      std::optional<BusKind> kind;
      // Any other control, such as PQ, leaves kind empty, so the bus keeps its kind and the
      // generator keeps its own set point.
      if (equals_ignoring_ascii_case(*control, "pv")) kind = BusKind::pv;
      else if (equals_ignoring_ascii_case(*control, "slack")) kind = BusKind::ref;
      const auto position = read.bus_positions.find(bus.value());
      if (kind && position != read.bus_positions.end()) {
        // Writes into the bus list that an earlier step filled; this is why the buses must be read
        // first and not yet be moved into the network.
        Bus& target = read.buses[position->second];
        if (target.kind != BusKind::isolated) target.kind = *kind;
        bus_set_point = target.vm;
      }
    }
    const double p_nom = number_or(row, "p_nom", 0.0);

    Generator generator;
    generator.bus = bus.value();
    generator.pg = number_or(row, "p_set", 0.0);
    generator.qg = number_or(row, "q_set", 0.0);
    // The limits are stated as shares of the nominal power: p_nom 200 with p_max_pu 0.9 gives 180.
    // A generator without p_nom ends up with both limits at 0.
    generator.pmax = number_or(row, "p_max_pu", 1.0) * p_nom;
    generator.pmin = number_or(row, "p_min_pu", 0.0) * p_nom;
    // The table has no reactive limits, so the range is left open on both sides.
    generator.qmax = k_infinity;
    generator.qmin = -k_infinity;
    const auto stated_set_point = csv_row_number(row, "v_mag_pu_set");
    // The bus's value comes first, then the generator's own, then 1.0. The bus value is present
    // only for a PV or slack generator.
    generator.vg = bus_set_point.value_or(stated_set_point.value_or(1.0));
    // Counted only when the two differ, so a file that repeats the bus's value on its generators
    // gives no finding.
    if (bus_set_point && stated_set_point && !(*stated_set_point == *bus_set_point)) ++set_points_overridden;
    generator.mbase = read.body.base_mva;
    generator.in_service = active(row);
    generator.energy_source = EnergySource::other;
    generator.voltage_regulation_on = true;
    const auto marginal = csv_row_number(row, "marginal_cost");
    if (const auto quadratic = csv_row_number(row, "marginal_cost_quadratic")) {
      // Coefficients run from the highest power down to the constant: a quadratic cost of 0.01 and
      // a marginal cost of 20 give 0.01, 20, 0. A quadratic cell that is present but zero still
      // takes this branch.
      generator.cost = GenCost{2, 0.0, 0.0, 3, {*quadratic, marginal.value_or(0.0), 0.0}};
    } else if (marginal) {
      // Without a quadratic cell the cost is linear with two coefficients; with neither cell the
      // generator has no cost.
      generator.cost = GenCost{2, 0.0, 0.0, 2, {*marginal, 0.0}};
    }
    read.generators.push_back(std::move(generator));
  }
  if (set_points_overridden > 0) {
    record_finding(read.findings, k_read_pypsa_field_dropped,
                   core::str_cat("generators.csv: ", set_points_overridden,
                                 " PV/slack generator v_mag_pu_set value(s) dropped: such a generator takes its bus's "
                                 "v_mag_pu_set, as PyPSA does"));
  }
  report_dropped_pypsa_columns(read.findings, "generators.csv", *table.value(), rows,
                               {k_generator_columns, "gen_"});
  if (read.keep) {
    read.keep->generator_rows = pypsa_bus_name_index(rows);
    // Kept because the limits stored on the generators are already multiplied by the nominal
    // power, which can no longer be read back from them.
    read.keep->generator_p_nom = generator_nominal_powers(&*table.value());
  }
  return {};
}

CaseResult<void> read_pypsa_lines(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "lines.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const double base = read.body.base_mva;
  const std::vector<CsvRow>& rows = table.value()->rows;
  RefusedRows unknown_types;
  RefusedRows unusable_lengths;
  std::size_t overridden = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto from = read.bus_of("lines.csv", i, row, "bus0");
    if (!from.ok()) return std::move(from).error();
    auto to = read.bus_of("lines.csv", i, row, "bus1");
    if (!to.ok()) return std::move(to).error();
    const double kv = read.base_kv_of(from.value());
    // The impedance base in ohms, from the voltage at the bus0 end. The value 1 leaves the numbers
    // as they are when base or voltage is not positive.
    const double z = base > 0.0 && kv > 0.0 ? kv * kv / base : 1.0;
    double r = number_or(row, "r", 0.0);
    double x = number_or(row, "x", 0.0);
    double b = number_or(row, "b", 0.0);
    // Not taken from the standard type, so the row's own g applies to a typed line as well.
    const double g = number_or(row, "g", 0.0);
    // A line of a standard type takes r, x and b from the type, whatever the row states, as PyPSA
    // does; a type PyPSA does not publish, or a length it cannot scale, leaves no impedance to read.
    if (const auto type_name = csv_row_field(row, "type")) {
      // Refusing a row skips to the next one, so the line is missing from the network but the read
      // goes on.
      const auto type = find_pypsa_line_type(*type_name);
      if (!type) {
        unknown_types.note(row, i);
        continue;
      }
      // A missing length arrives as 0.0 and is refused just below, while a missing num_parallel
      // means one circuit.
      const auto length = positive_cell(row, "length", 0.0);
      const auto parallel = positive_cell(row, "num_parallel", 1.0);
      if (!length || !(*length > 0.0) || !parallel) {
        unusable_lengths.note(row, i);
        continue;
      }
      const PypsaTypedLine typed = pypsa_typed_line(*type, *length, *parallel);
      // Counts lines and not values: a row that contradicts its type in r and in x adds one.
      if (overridden_by_type(row, "r", typed.r) || overridden_by_type(row, "x", typed.x) ||
          overridden_by_type(row, "b", typed.b)) {
        ++overridden;
      }
      r = typed.r;
      x = typed.x;
      b = typed.b;
    }
    Branch branch;
    branch.from = from.value();
    branch.to = to.value();
    // Ohms are divided by the base and siemens multiplied with it. At 110 kV and 100 MVA the base
    // is 121, so 12.1 ohm becomes 0.1 and 0.00001 S becomes 0.00121.
    branch.r = r / z;
    branch.x = x / z;
    branch.b = b * z;
    // Half of the shunt goes to each end, while branch.b holds the total. The two have to describe
    // the same charging.
    branch.charging = BranchCharging{g * z / 2.0, b * z / 2.0, g * z / 2.0, b * z / 2.0};
    // A line without s_nom gets the rating 0, the same value that stands for an unrated branch.
    branch.rate_a = flow_limit(row, number_or(row, "s_nom", 0.0));
    branch.rate_b = 0.0;
    branch.rate_c = 0.0;
    branch.tap = 0.0;
    branch.shift = 0.0;
    // A missing angle limit becomes a full turn either way, which does not restrict the branch.
    branch.angmin = number_or(row, "v_ang_min", -360.0);
    branch.angmax = number_or(row, "v_ang_max", 360.0);
    branch.in_service = active(row);
    branch.extras = line_extras(row);
    read.branches.push_back(std::move(branch));
  }
  unknown_types.report(read.findings, "lines.csv", "line",
                       "their standard type is not one PyPSA publishes, so they have no impedance");
  unusable_lengths.report(read.findings, "lines.csv", "line",
                          "a standard type needs a positive length and num_parallel to give an impedance");
  if (overridden > 0) {
    record_finding(read.findings, k_read_pypsa_field_dropped,
                   core::str_cat("lines.csv: ", overridden,
                                 " line(s) state r, x or b beside a standard type; the type's values were read, as "
                                 "PyPSA does"));
  }
  report_dropped_pypsa_columns(read.findings, "lines.csv", *table.value(), rows, {k_line_columns, "line_"});
  return {};
}

// A PyPSA transformer as the pi model of the network: the series impedance and the admittance at
// each end (per unit on one base, before the tap). PyPSA's pi model puts half the shunt at each end.
// Its t model puts the shunt between two halves of the series impedance; the star (z/2, z/2, 1/y)
// as a delta is the series arm z + z^2 y / 4 and, at each end, 1 / (z/2 + 2/y) = 2y / (4 + z y).
// `exact` is false when that delta is not finite: the t model is then read as the pi model.
struct PypsaTransformerPi {
  std::complex<double> series;
  std::complex<double> end;
  bool exact = true;
};

PypsaTransformerPi pypsa_transformer_pi_ends(std::complex<double> series, std::complex<double> shunt,
                                             bool t_model) {
  const PypsaTransformerPi halves{series, shunt / 2.0, true};
  // Without a shunt the two models are the same, so the series impedance is passed on without any
  // arithmetic.
  if (!t_model || shunt == std::complex<double>{}) return halves;
  // With z = 0.1j and y = -0.02j the product z y is 0.002. The arm is then 0.1j * (1 + 0.002 / 4)
  // = 0.10005j, and each end is -0.04j / 4.002, about -0.009995j, where the pi model would have
  // -0.01j.
  const std::complex<double> arm = series + series * series * shunt / 4.0;
  const std::complex<double> end = 2.0 * shunt / (4.0 + series * shunt);
  // The denominator is zero when z y equals -4, and very large inputs can overflow. In both cases
  // the plain halves are returned with exact set to false, which the caller counts.
  const bool finite = std::isfinite(arm.real()) && std::isfinite(arm.imag()) && std::isfinite(end.real()) &&
                      std::isfinite(end.imag());
  if (!finite) return {series, shunt / 2.0, false};
  return {arm, end, true};
}

CaseResult<void> read_pypsa_transformers(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "transformers.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const double base = read.body.base_mva;
  const std::vector<CsvRow>& rows = table.value()->rows;
  RefusedRows unknown_types;
  RefusedRows unusable_counts;
  std::size_t overridden = 0;
  std::size_t t_models = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto from = read.bus_of("transformers.csv", i, row, "bus0");
    if (!from.ok()) return std::move(from).error();
    auto to = read.bus_of("transformers.csv", i, row, "bus1");
    if (!to.ok()) return std::move(to).error();
    // The 0.0 for a missing rating is not usable. It survives only if a standard type replaces it;
    // otherwise the check further down ends the read.
    double rating = number_or(row, "s_nom", 0.0);
    double r = number_or(row, "r", 0.0);
    double x = number_or(row, "x", 0.0);
    double g = number_or(row, "g", 0.0);
    double b_on_rating = number_or(row, "b", 0.0);
    double tap = number_or(row, "tap_ratio", 1.0);
    double shift = number_or(row, "phase_shift", 0.0);
    // A transformer of a standard type takes its impedances, rating, tap ratio and phase shift from
    // the type, as PyPSA does.
    if (const auto type_name = csv_row_field(row, "type")) {
      const auto type = find_pypsa_transformer_type(*type_name);
      if (!type) {
        unknown_types.note(row, i);
        continue;
      }
      const auto parallel = positive_cell(row, "num_parallel", 1.0);
      // An empty cell means position 0, but a cell that holds no number leaves the optional empty,
      // and the row is refused.
      const auto position = csv_row_field(row, "tap_position") ? csv_row_number(row, "tap_position")
                                                                : std::optional<double>{0.0};
      if (!parallel || !position || !std::isfinite(*position)) {
        unusable_counts.note(row, i);
        continue;
      }
      const PypsaTypedTransformer typed = pypsa_typed_transformer(*type, *parallel, *position);
      if (overridden_by_type(row, "r", typed.r) || overridden_by_type(row, "x", typed.x) ||
          overridden_by_type(row, "g", typed.g) || overridden_by_type(row, "b", typed.b) ||
          overridden_by_type(row, "s_nom", typed.s_nom)) {
        ++overridden;
      }
      // Here the type replaces the rating too, so the rebasing below uses the power that the
      // type's per unit values refer to.
      rating = typed.s_nom;
      r = typed.r;
      x = typed.x;
      g = typed.g;
      b_on_rating = typed.b;
      tap = typed.tap_ratio;
      shift = typed.phase_shift;
    }
    // The impedances are stated on the transformer's own rating, and the next step divides by it.
    // NaN fails this test as well. Rows refused for their type never get here, so they cost one
    // transformer and not the whole read.
    if (!(rating > 0.0)) {
      return pypsa_format_error(core::str_cat("transformers.csv row ", i + 1, " (`",
                                              csv_row_field(row, "name").value_or(""),
                                              "`): s_nom must be positive to rebase impedances (got ",
                                              message_float(rating), ")"));
    }
    // PyPSA's pi model puts half the shunt at each end; its default "t" model puts the whole shunt
    // between two halves of the series impedance, which has an exact pi equivalent.
    const auto model = csv_row_field(row, "model");
    // An absent model, and any text other than pi, is read as the t model.
    const bool t_model = !model || !equals_ignoring_ascii_case(*model, "pi");
    // Impedances scale with base / rating and admittances with its inverse. With a base of 100 and
    // a rating of 200, x = 0.1 becomes 0.05 and b = -0.02 becomes -0.04. Rebasing comes first
    // because the conversion to pi multiplies the two, which needs them on one base.
    const PypsaTransformerPi pi = pypsa_transformer_pi_ends(
        {r * base / rating, x * base / rating}, {g * rating / base, b_on_rating * rating / base}, t_model);
    if (!pi.exact) ++t_models;
    Branch branch;
    branch.from = from.value();
    branch.to = to.value();
    branch.r = pi.series.real();
    branch.x = pi.series.imag();
    // The total is rebuilt from the ends, so that it agrees with the charging even where the t
    // model moved part of the shunt.
    branch.b = pi.end.imag() * 2.0;
    branch.charging = BranchCharging{pi.end.real(), pi.end.imag(), pi.end.real(), pi.end.imag()};
    // Uses the rating in force, which is the type's for a typed transformer, and still applies the
    // row's s_max_pu.
    branch.rate_a = flow_limit(row, rating);
    branch.rate_b = 0.0;
    branch.rate_c = 0.0;
    branch.tap = tap;
    branch.shift = shift;
    // The table has no angle limit columns, so the range is left open.
    branch.angmin = -360.0;
    branch.angmax = 360.0;
    branch.in_service = active(row);
    read.branches.push_back(std::move(branch));
  }
  unknown_types.report(read.findings, "transformers.csv", "transformer",
                       "their standard type is not one PyPSA publishes, so they have no impedance");
  unusable_counts.report(read.findings, "transformers.csv", "transformer",
                         "a standard type needs a positive num_parallel and a numeric tap_position");
  if (t_models > 0) {
    record_finding(read.findings, k_read_pypsa_value_approximated,
                   core::str_cat("transformers.csv: ", t_models,
                                 " transformer(s) of the t model with a shunt that has no finite pi equivalent read "
                                 "as a pi model (series impedance whole, half the shunt at each end)"));
  }
  if (overridden > 0) {
    record_finding(read.findings, k_read_pypsa_field_dropped,
                   core::str_cat("transformers.csv: ", overridden,
                                 " transformer(s) state r, x, g, b or s_nom beside a standard type; the type's values "
                                 "were read, as PyPSA does"));
  }
  report_dropped_pypsa_columns(read.findings, "transformers.csv", *table.value(), rows,
                               {k_transformer_columns, "transformer_"});
  return {};
}

CaseResult<void> read_pypsa_storage(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "storage_units.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const std::vector<CsvRow>& rows = table.value()->rows;
  read.storage.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto bus = read.bus_of("storage_units.csv", i, row, "bus");
    if (!bus.ok()) return std::move(bus).error();
    const double p_nom = number_or(row, "p_nom", 0.0);
    Storage unit;
    unit.bus = bus.value();
    // PyPSA states a storage unit's power with the generator sign (positive discharges); the
    // network holds the load sign (positive charges).
    unit.ps = 0.0 - number_or(row, "p_set", 0.0);
    // Subtracting from 0.0 instead of negating keeps an idle unit at 0 and not at negative zero.
    unit.qs = 0.0 - number_or(row, "q_set", 0.0);
    unit.energy = number_or(row, "state_of_charge_initial", 0.0);
    // The capacity is stated in hours at nominal power: 4 hours at 50 MW give 200 MWh. A unit
    // without max_hours gets one hour.
    unit.energy_rating = number_or(row, "max_hours", 1.0) * p_nom;
    // PyPSA gives one power for the unit, so it serves as the limit for charging, for discharging
    // and for the apparent power.
    unit.charge_rating = p_nom;
    unit.discharge_rating = p_nom;
    unit.thermal_rating = p_nom;
    unit.charge_efficiency = number_or(row, "efficiency_store", 1.0);
    unit.discharge_efficiency = number_or(row, "efficiency_dispatch", 1.0);
    unit.qmin = -k_infinity;
    unit.qmax = k_infinity;
    unit.r = 0.0;
    unit.x = 0.0;
    unit.p_loss = 0.0;
    unit.q_loss = 0.0;
    unit.in_service = active(row);
    read.storage.push_back(std::move(unit));
  }
  report_dropped_pypsa_columns(read.findings, "storage_units.csv", *table.value(), rows,
                               {k_pypsa_storage_columns, "storage_"});
  return {};
}

CaseResult<void> read_pypsa_links(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "links.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const std::vector<CsvRow>& rows = table.value()->rows;
  read.hvdc.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto from = read.bus_of("links.csv", i, row, "bus0");
    if (!from.ok()) return std::move(from).error();
    auto to = read.bus_of("links.csv", i, row, "bus1");
    if (!to.ok()) return std::move(to).error();
    const double power = number_or(row, "p_set", 0.0);
    const auto efficiency = csv_row_number(row, "efficiency");
    const double p_nom = number_or(row, "p_nom", 0.0);
    Hvdc link;
    link.from = from.value();
    link.to = to.value();
    link.pf = power;
    // The efficiency becomes a loss proportional to the power at bus0; a link without the cell is
    // read as lossless.
    link.loss1 = efficiency ? 1.0 - *efficiency : 0.0;
    // With p_set 100 and an efficiency of 0.97, loss1 is 0.03 and 97 arrives at the other end.
    // Keeping pt derived from loss1 makes the two ends agree with the stored loss.
    link.pt = power - link.loss1 * power;
    link.qf = 0.0;
    link.qt = 0.0;
    link.vf = 1.0;
    link.vt = 1.0;
    // A p_min_pu of -1 makes the lower limit -p_nom, which allows the flow to reverse. Without the
    // cell the link runs one way only, from bus0 to bus1.
    link.pmin = p_nom * number_or(row, "p_min_pu", 0.0);
    link.pmax = p_nom * number_or(row, "p_max_pu", 1.0);
    link.qminf = link.qmaxf = link.qmint = link.qmaxt = 0.0;
    link.loss0 = 0.0;
    link.in_service = active(row);
    read.hvdc.push_back(std::move(link));
  }
  if (!rows.empty()) {
    // Recorded once for the table and counting its rows, because the approximation holds for each
    // link and not for particular ones.
    record_finding(read.findings, k_read_pypsa_value_approximated,
                   core::str_cat("links.csv: ", rows.size(),
                                 " links read as HVDC lines; PyPSA links carry no reactive or voltage data (q limits "
                                 "0, voltage setpoints 1.0)"));
  }
  report_dropped_pypsa_columns(read.findings, "links.csv", *table.value(), rows, {k_link_columns, {}});
  return {};
}

CaseResult<void> read_stores(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "stores.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  if (table.value() && !table.value()->rows.empty()) {
    record_finding(read.findings, k_read_pypsa_table_unsupported,
                   core::str_cat("stores.csv ignored (", table.value()->rows.size(),
                                 " rows): PyPSA stores are not mapped"));
  }
  return {};
}

// A folder read as one network has no time axis: snapshot labels other than PyPSA's default "now",
// and the values of other snapshot columns (weightings and the like), are reported.
CaseResult<void> report_static_snapshots(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "snapshots.csv", &read.findings);
  if (!table.ok()) return std::move(table).error();
  // A table without a header has no label column to look up, and header_names is indexed with that
  // column further down.
  if (!table.value() || table.value()->header_names.empty()) return {};
  const CsvTable& snapshots = *table.value();
  const std::size_t column = pypsa_snapshot_label_column(snapshots);
  std::size_t dropped = 0;
  std::string_view first;
  for (const CsvRow& row : snapshots.rows) {
    // A row too short to reach the label column is passed over like an empty label.
    if (column >= row.fields.size() || row.fields[column].empty() || row.fields[column] == "now") continue;
    if (dropped == 0) first = row.fields[column];
    ++dropped;
  }
  if (dropped > 0) {
    record_finding(read.findings, k_read_pypsa_field_dropped,
                   core::str_cat("snapshots.csv: ", dropped, " snapshot label(s) dropped (the first `", first,
                                 "`): a folder read as one network has no time axis"));
  }
  // The unnamed index column only numbers the rows.
  const std::array<std::string_view, 2> taken{snapshots.header_names[column], ""};
  report_dropped_pypsa_columns(read.findings, "snapshots.csv", snapshots, snapshots.rows, {taken, {}});
  return {};
}

bool has_csv_extension(std::string_view name) {
  // The length test comes first, which keeps the index in range and also leaves out a file called
  // just ".csv". The extension matches in any letter case.
  return name.size() > 4 && name[name.size() - 4] == '.' && equals_ignoring_ascii_case(name.substr(name.size() - 3), "csv");
}

void report_ignored_files(FolderRead& read, const TextSet& series_files) {
  std::vector<std::string_view> ignored;
  for (const std::string& name : read.folder.listing()) {
    // Files in subfolders and files of other kinds are passed over without a finding.
    if (!is_top_level_name(name) || !has_csv_extension(name)) continue;
    // The names in series_files are the caller's own, so calling them ignored would be wrong.
    if (is_known_pypsa_table(name) || series_files.find(name) != series_files.end()) continue;
    ignored.push_back(name);
  }
  // Sorted so that the findings do not depend on the order in which the folder lists its files.
  std::sort(ignored.begin(), ignored.end());
  for (const std::string_view name : ignored) {
    record_finding(read.findings, k_read_pypsa_table_unsupported,
                   core::str_cat("`", name,
                                 "` ignored: only the static element tables are read (time series and other tables "
                                 "are not modeled)"));
  }
}

// Empties the lists of the read state, so it can run once, after the last step that touches them.
CaseResult<BalancedNetwork> assemble(FolderRead& read) {
  BalancedNetworkTables& body = read.body;
  // The tables read here state no system frequency, so a fixed value is set.
  body.base_frequency = 60.0;
  body.source_format = SourceFormat::pypsa_csv;
  // Has to look at the buses before they are moved out two lines below; the same holds for
  // has_buses.
  if (const auto space = infer_bus_coordinate_space(read.buses)) body.geo = GeoMeta{CoordinateSpace{*space, {}, {}}, {}};
  const bool has_buses = !read.buses.empty();
  body.buses = SharedList<Bus>{std::move(read.buses)};
  body.loads = SharedList<Load>{std::move(read.loads)};
  body.shunts = SharedList<Shunt>{std::move(read.shunts)};
  body.branches = SharedList<Branch>{std::move(read.branches)};
  body.generators = SharedList<Generator>{std::move(read.generators)};
  body.storage = SharedList<Storage>{std::move(read.storage)};
  body.hvdc = SharedList<Hvdc>{std::move(read.hvdc)};
  if (!has_buses && !body.detailed_connectivity) return pypsa_format_error("case has no buses or DC equipment");
  BalancedNetwork network{std::move(body)};
  // Checked on the finished network, since this is the first point at which its elements and buses
  // stand together.
  auto checked = check_network_references(network, k_pypsa_csv_label);
  if (!checked.ok()) return std::move(checked).error();
  return network;
}

}  // namespace

bool is_known_pypsa_table(std::string_view name) noexcept {
  return std::find(k_known_tables.begin(), k_known_tables.end(), name) != k_known_tables.end();
}

CaseResult<std::uint64_t> resolve_pypsa_bus(std::string_view file_name, std::uint64_t row_number, const CsvRow& row,
                                            std::string_view column, const TextMap<std::uint64_t>& bus_names) {
  // The match is on the exact text of the name, also when the buses are numbered by value. A row
  // whose cell is empty gets a different message from one that names an unknown bus.
  const auto cell = csv_row_field(row, column);
  if (!cell) {
    return pypsa_format_error(core::str_cat(file_name, " row ", row_number, ": missing bus reference `", column, "`"));
  }
  const auto found = bus_names.find(*cell);
  if (found == bus_names.end()) {
    return pypsa_format_error(core::str_cat(file_name, " row ", row_number, ": column `", column,
                                            "` references unknown bus `", *cell, "`"));
  }
  return found->second;
}

namespace {

// Reads the folder; `keep`, when given, also receives the name maps and nominal powers.
CaseResult<BalancedNetwork> read_folder(const PypsaFolder& folder, FindingCollector& findings,
                                        const TextSet& series_files, pypsa_internal::StaticRead* keep) {
  // The values are matched to the members of FolderRead by position, so a member added there needs
  // its place in this list too.
  FolderRead read{folder, findings, BalancedNetworkTables{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, keep};
  using Step = CaseResult<void> (*)(FolderRead&);
  // The first two steps must stay first: shunts, lines and transformers need the power base, and
  // the element steps need the bus maps. The generator step also has to follow the buses, as it
  // changes their kind.
  constexpr std::array<Step, 10> steps{read_network_table, read_pypsa_buses,       read_pypsa_loads,   read_pypsa_shunts,
                                       read_pypsa_generators,    read_pypsa_lines,       read_pypsa_transformers,
                                       read_pypsa_storage,       read_pypsa_links,       read_stores};
  for (const Step step : steps) {
    // The first failing step ends the read, and findings recorded up to then remain in the
    // collector.
    auto done = step(read);
    if (!done.ok()) return std::move(done).error();
  }
  // A series read takes the snapshots itself.
  if (keep == nullptr) {
    auto done = report_static_snapshots(read);
    if (!done.ok()) return std::move(done).error();
  }
  // Comes after the steps, so these findings follow those about the tables that were read.
  report_ignored_files(read, series_files);
  return assemble(read);
}

}  // namespace

namespace pypsa_internal {

CaseResult<StaticRead> read_static_folder(const PypsaFolder& folder, FindingCollector& findings,
                                          const TextSet& series_files) {
  StaticRead kept;
  // The steps fill kept while they run. If the read fails it is discarded with them, so a caller
  // does not see a half-filled result.
  auto network = read_folder(folder, findings, series_files, &kept);
  if (!network.ok()) return std::move(network).error();
  kept.network = std::move(network).value();
  return kept;
}

}  // namespace pypsa_internal

CaseResult<BalancedNetwork> read_pypsa_csv(const PypsaFolder& folder, FindingCollector& findings,
                                           const TextSet& series_files) {
  // The null pointer makes this a plain read: no indexes are collected, and the snapshot labels
  // are reported as dropped.
  return read_folder(folder, findings, series_files, nullptr);
}

CaseResult<BalancedNetwork> read_pypsa_csv(const core::Source& source, FindingCollector& findings) {
  auto folder = PypsaFolder::open(source);
  if (!folder.ok()) return std::move(folder).error();
  // With an empty set of series files, each top-level time series table in the folder is reported
  // as ignored.
  return read_pypsa_csv(folder.value(), findings, TextSet{});
}

}  // namespace kelvane::tx
