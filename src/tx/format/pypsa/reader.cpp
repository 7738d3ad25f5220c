#include "tx/format/pypsa/reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/reader_probes.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/pypsa/findings.h"
#include "tx/format/pypsa/reader_internal.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

constexpr double k_infinity = std::numeric_limits<double>::infinity();

constexpr std::array<std::string_view, 11> k_known_tables{
    "network.csv", "snapshots.csv",     "buses.csv",          "loads.csv", "shunt_impedances.csv", "generators.csv",
    "lines.csv",   "transformers.csv", "storage_units.csv", "links.csv", "stores.csv"};

double number_or(const CsvRow& row, std::string_view column, double fallback) {
  return csv_row_number(row, column).value_or(fallback);
}

bool active(const CsvRow& row) { return csv_row_bool(row).value_or(true); }

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The value of an unsigned decimal bus name: an optional "+", then digits only, 1 to 2^64 - 1.
std::optional<std::uint64_t> numeric_bus_name(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

// The last component of the folder path, or "pypsa" when the path has none.
std::string folder_name(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    if (!segment.empty() && segment != ".") last = segment;
    start = slash + 1;
  }
  if (last.empty() || last == "..") return "pypsa";
  return std::string{last};
}

// The reading state shared by the table steps.
struct FolderRead {
  const PypsaFolder& folder;
  FindingCollector& findings;
  BalancedNetworkTables body;
  std::vector<Bus> buses;
  std::vector<Load> loads;
  std::vector<Shunt> shunts;
  std::vector<Branch> branches;
  std::vector<Generator> generators;
  std::vector<Storage> storage;
  std::vector<Hvdc> hvdc;
  TextMap<std::uint64_t> bus_names;      // bus name text to bus number
  BusMap<std::size_t> bus_positions;     // bus number to position in `buses`
  pypsa_internal::StaticRead* keep = nullptr;

  double base_kv_of(std::uint64_t bus) const {
    const auto found = bus_positions.find(bus);
    return found == bus_positions.end() ? 0.0 : buses[found->second].base_kv;
  }

  CaseResult<std::uint64_t> bus_of(std::string_view file, std::size_t row_index, const CsvRow& row,
                                   std::string_view column) const {
    return resolve_pypsa_bus(file, row_index + 1, row, column, bus_names);
  }
};

CaseResult<void> read_network_table(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "network.csv");
  if (!table.ok()) return std::move(table).error();
  const CsvRow* first = table.value() && !table.value()->rows.empty() ? &table.value()->rows.front() : nullptr;
  const auto name = first ? csv_row_field(*first, "name") : std::nullopt;
  read.body.name = name ? std::string{*name} : folder_name(read.folder.source().name());
  read.body.base_mva = first ? number_or(*first, "kelvane_base_mva", 1.0) : 1.0;
  return {};
}

CaseResult<void> read_buses(FolderRead& read) {
  auto table = read_required_pypsa_csv_table(read.folder, "buses.csv");
  if (!table.ok()) return std::move(table).error();
  const std::vector<CsvRow>& rows = table.value().rows;

  std::vector<std::string_view> names;
  names.reserve(rows.size());
  TextSet seen;
  seen.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto name = csv_row_field(rows[i], "name");
    if (!name) return pypsa_format_error(core::str_cat("buses.csv row ", i + 1, ": missing bus name"));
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
    const auto value = numeric_bus_name(name);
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
    const auto v_nom = csv_row_number(row, "v_nom");
    if (!v_nom || !std::isfinite(*v_nom)) {
      return pypsa_format_error(
          core::str_cat("buses.csv row ", i + 1, ": required column `v_nom` is missing or not numeric"));
    }
    Bus bus;
    bus.id = numeric ? numbers[i] : static_cast<std::uint64_t>(i + 1);
    if (!numeric) bus.name = std::string{names[i]};
    bus.kind = BusKind::pq;
    bus.base_kv = *v_nom;
    bus.vm = number_or(row, "v_mag_pu_set", 1.0);
    bus.va = 0.0;
    bus.vmax = number_or(row, "v_mag_pu_max", 1.1);
    bus.vmin = number_or(row, "v_mag_pu_min", 0.9);
    bus.area = 1;
    bus.zone = 1;
    const auto x = csv_row_number(row, "x");
    const auto y = csv_row_number(row, "y");
    if (x && y && std::isfinite(*x) && std::isfinite(*y)) bus.location = Location{*x, *y, std::nullopt};
    read.bus_names.insert_or_assign(std::string{names[i]}, bus.id);
    read.bus_positions.insert_or_assign(bus.id, read.buses.size());
    read.buses.push_back(std::move(bus));
  }
  if (read.keep) read.keep->bus_rows = pypsa_bus_name_index(rows);
  return {};
}

CaseResult<void> read_loads(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "loads.csv");
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const std::vector<CsvRow>& rows = table.value()->rows;
  read.loads.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto bus = read.bus_of("loads.csv", i, row, "bus");
    if (!bus.ok()) return std::move(bus).error();
    Load load;
    load.bus = bus.value();
    load.p = number_or(row, "p_set", 0.0);
    load.q = number_or(row, "q_set", 0.0);
    load.in_service = active(row);
    read.loads.push_back(std::move(load));
  }
  if (read.keep) read.keep->load_rows = pypsa_bus_name_index(rows);
  return {};
}

CaseResult<void> read_shunts(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "shunt_impedances.csv");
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
    const double factor = base > 0.0 && kv > 0.0 ? kv * kv / base : 1.0;
    Shunt shunt;
    shunt.bus = bus.value();
    shunt.g = number_or(row, "g", 0.0) * factor * base;
    shunt.b = number_or(row, "b", 0.0) * factor * base;
    shunt.in_service = active(row);
    read.shunts.push_back(std::move(shunt));
  }
  return {};
}

CaseResult<void> read_generators(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "generators.csv");
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const std::vector<CsvRow>& rows = table.value()->rows;
  read.generators.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto bus = read.bus_of("generators.csv", i, row, "bus");
    if (!bus.ok()) return std::move(bus).error();
    if (const auto control = csv_row_field(row, "control")) {
      std::optional<BusKind> kind;
      if (equals_ignoring_ascii_case(*control, "pv")) kind = BusKind::pv;
      else if (equals_ignoring_ascii_case(*control, "slack")) kind = BusKind::ref;
      const auto position = read.bus_positions.find(bus.value());
      if (kind && position != read.bus_positions.end()) {
        Bus& target = read.buses[position->second];
        if (target.kind != BusKind::isolated) target.kind = *kind;
      }
    }
    double p_nom = 0.0;
    if (const auto stated = csv_row_number(row, "p_nom")) p_nom = *stated;
    else if (const auto p_set = csv_row_number(row, "p_set")) p_nom = std::fabs(*p_set);

    Generator generator;
    generator.bus = bus.value();
    generator.pg = number_or(row, "p_set", 0.0);
    generator.qg = number_or(row, "q_set", 0.0);
    generator.pmax = number_or(row, "p_max_pu", 1.0) * p_nom;
    generator.pmin = number_or(row, "p_min_pu", 0.0) * p_nom;
    generator.qmax = k_infinity;
    generator.qmin = -k_infinity;
    generator.vg = number_or(row, "v_mag_pu_set", 1.0);
    generator.mbase = read.body.base_mva;
    generator.in_service = active(row);
    generator.energy_source = EnergySource::other;
    generator.voltage_regulation_on = true;
    const auto marginal = csv_row_number(row, "marginal_cost");
    if (const auto quadratic = csv_row_number(row, "marginal_cost_quadratic")) {
      generator.cost = GenCost{2, 0.0, 0.0, 3, {*quadratic, marginal.value_or(0.0), 0.0}};
    } else if (marginal) {
      generator.cost = GenCost{2, 0.0, 0.0, 2, {*marginal, 0.0}};
    }
    read.generators.push_back(std::move(generator));
  }
  if (read.keep) {
    read.keep->generator_rows = pypsa_bus_name_index(rows);
    read.keep->generator_p_nom = generator_nominal_powers(&*table.value());
  }
  return {};
}

CaseResult<void> read_lines(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "lines.csv");
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const double base = read.body.base_mva;
  const std::vector<CsvRow>& rows = table.value()->rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto from = read.bus_of("lines.csv", i, row, "bus0");
    if (!from.ok()) return std::move(from).error();
    auto to = read.bus_of("lines.csv", i, row, "bus1");
    if (!to.ok()) return std::move(to).error();
    const double kv = read.base_kv_of(from.value());
    const double z = base > 0.0 && kv > 0.0 ? kv * kv / base : 1.0;
    const double b = number_or(row, "b", 0.0);
    const double g = number_or(row, "g", 0.0);
    Branch branch;
    branch.from = from.value();
    branch.to = to.value();
    branch.r = number_or(row, "r", 0.0) / z;
    branch.x = number_or(row, "x", 0.0) / z;
    branch.b = b * z;
    branch.charging = BranchCharging{g * z / 2.0, b * z / 2.0, g * z / 2.0, b * z / 2.0};
    branch.rate_a = number_or(row, "s_nom", 0.0);
    branch.rate_b = 0.0;
    branch.rate_c = 0.0;
    branch.tap = 0.0;
    branch.shift = 0.0;
    branch.angmin = number_or(row, "v_ang_min", -360.0);
    branch.angmax = number_or(row, "v_ang_max", 360.0);
    branch.in_service = active(row);
    read.branches.push_back(std::move(branch));
  }
  return {};
}

CaseResult<void> read_transformers(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "transformers.csv");
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return {};
  const double base = read.body.base_mva;
  const std::vector<CsvRow>& rows = table.value()->rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    auto from = read.bus_of("transformers.csv", i, row, "bus0");
    if (!from.ok()) return std::move(from).error();
    auto to = read.bus_of("transformers.csv", i, row, "bus1");
    if (!to.ok()) return std::move(to).error();
    const double rating = number_or(row, "s_nom", 0.0);
    if (!(rating > 0.0)) {
      return pypsa_format_error(core::str_cat("transformers.csv row ", i + 1, " (`",
                                              csv_row_field(row, "name").value_or(""),
                                              "`): s_nom must be positive to rebase impedances (got ",
                                              message_float(rating), ")"));
    }
    const double b = number_or(row, "b", 0.0) * rating / base;
    Branch branch;
    branch.from = from.value();
    branch.to = to.value();
    branch.r = number_or(row, "r", 0.0) * base / rating;
    branch.x = number_or(row, "x", 0.0) * base / rating;
    branch.b = b;
    branch.charging = BranchCharging{number_or(row, "g", 0.0) * rating / base, b, 0.0, 0.0};
    branch.rate_a = rating;
    branch.rate_b = 0.0;
    branch.rate_c = 0.0;
    branch.tap = number_or(row, "tap_ratio", 1.0);
    branch.shift = number_or(row, "phase_shift", 0.0);
    branch.angmin = -360.0;
    branch.angmax = 360.0;
    branch.in_service = active(row);
    read.branches.push_back(std::move(branch));
  }
  return {};
}

CaseResult<void> read_storage(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "storage_units.csv");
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
    unit.ps = number_or(row, "p_set", 0.0);
    unit.qs = number_or(row, "q_set", 0.0);
    unit.energy = number_or(row, "state_of_charge_initial", 0.0);
    unit.energy_rating = number_or(row, "max_hours", 0.0) * p_nom;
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
  return {};
}

CaseResult<void> read_links(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "links.csv");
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
    link.loss1 = efficiency ? 1.0 - *efficiency : 0.0;
    link.pt = power - link.loss1 * power;
    link.qf = 0.0;
    link.qt = 0.0;
    link.vf = 1.0;
    link.vt = 1.0;
    link.pmin = p_nom * number_or(row, "p_min_pu", 0.0);
    link.pmax = p_nom * number_or(row, "p_max_pu", 1.0);
    link.qminf = link.qmaxf = link.qmint = link.qmaxt = 0.0;
    link.loss0 = 0.0;
    link.in_service = active(row);
    read.hvdc.push_back(std::move(link));
  }
  if (!rows.empty()) {
    record_finding(read.findings, k_read_pypsa_value_approximated,
                   core::str_cat("links.csv: ", rows.size(),
                                 " links read as HVDC lines; PyPSA links carry no reactive or voltage data (q limits "
                                 "0, voltage setpoints 1.0)"));
  }
  return {};
}

CaseResult<void> read_stores(FolderRead& read) {
  auto table = read_pypsa_csv_table(read.folder, "stores.csv");
  if (!table.ok()) return std::move(table).error();
  if (table.value() && !table.value()->rows.empty()) {
    record_finding(read.findings, k_read_pypsa_table_unsupported,
                   core::str_cat("stores.csv ignored (", table.value()->rows.size(),
                                 " rows): PyPSA stores are not mapped"));
  }
  return {};
}

bool has_csv_extension(std::string_view name) {
  return name.size() > 4 && name[name.size() - 4] == '.' && equals_ignoring_ascii_case(name.substr(name.size() - 3), "csv");
}

void report_ignored_files(FolderRead& read, const TextSet& series_files) {
  std::vector<std::string_view> ignored;
  for (const std::string& name : read.folder.listing()) {
    if (!is_top_level_name(name) || !has_csv_extension(name)) continue;
    if (is_known_pypsa_table(name) || series_files.find(name) != series_files.end()) continue;
    ignored.push_back(name);
  }
  std::sort(ignored.begin(), ignored.end());
  for (const std::string_view name : ignored) {
    record_finding(read.findings, k_read_pypsa_table_unsupported,
                   core::str_cat("`", name,
                                 "` ignored: only the static element tables are read (time series and other tables "
                                 "are not modeled)"));
  }
}

CaseResult<BalancedNetwork> assemble(FolderRead& read) {
  BalancedNetworkTables& body = read.body;
  body.base_frequency = 60.0;
  body.source_format = SourceFormat::pypsa_csv;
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
  FolderRead read{folder, findings, BalancedNetworkTables{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, keep};
  using Step = CaseResult<void> (*)(FolderRead&);
  constexpr std::array<Step, 10> steps{read_network_table, read_buses,       read_loads,   read_shunts,
                                       read_generators,    read_lines,       read_transformers,
                                       read_storage,       read_links,       read_stores};
  for (const Step step : steps) {
    auto done = step(read);
    if (!done.ok()) return std::move(done).error();
  }
  report_ignored_files(read, series_files);
  return assemble(read);
}

}  // namespace

namespace pypsa_internal {

CaseResult<StaticRead> read_static_folder(const PypsaFolder& folder, FindingCollector& findings,
                                          const TextSet& series_files) {
  StaticRead kept;
  auto network = read_folder(folder, findings, series_files, &kept);
  if (!network.ok()) return std::move(network).error();
  kept.network = std::move(network).value();
  return kept;
}

}  // namespace pypsa_internal

CaseResult<BalancedNetwork> read_pypsa_csv(const PypsaFolder& folder, FindingCollector& findings,
                                           const TextSet& series_files) {
  return read_folder(folder, findings, series_files, nullptr);
}

CaseResult<BalancedNetwork> read_pypsa_csv(const core::Source& source, FindingCollector& findings) {
  auto folder = PypsaFolder::open(source);
  if (!folder.ok()) return std::move(folder).error();
  return read_pypsa_csv(folder.value(), findings, TextSet{});
}

}  // namespace kelvane::tx
