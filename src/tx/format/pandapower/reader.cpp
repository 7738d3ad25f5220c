// The pandapower JSON reader: the wrapper, the network values, then each table in a fixed order.
#include "tx/format/pandapower/reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/pandapower/branch_values.h"
#include "tx/format/pandapower/findings.h"
#include "tx/format/pandapower/frame.h"
#include "tx/format/pandapower/read_state.h"
#include "tx/format/pandapower/tables.h"
#include "tx/network/non_finite_tally.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

using core::json::Value;

// Propagates the error of a `CaseResult` expression, else binds its value.
constexpr std::array<std::string_view, 8> k_bus_known = {"name", "vn_kv", "type", "zone", "in_service", "geo",
                                                         "min_vm_pu", "max_vm_pu"};
constexpr std::array<std::string_view, 1> k_bus_dropped = {"type"};
constexpr std::array<std::string_view, 8> k_shunt_known = {"bus", "name", "q_mvar", "p_mw", "vn_kv", "step",
                                                           "max_step", "in_service"};
constexpr std::array<std::string_view, 2> k_shunt_dropped = {"name", "max_step"};
// pandapower's OPF limits a line or transformer at `max_loading_percent` of its own rating
// (`max_i_ka` or `sn_mva`, over its `parallel` systems), and not at all without one. The branch holds
// the limit alone, so those cells stay in its extras as stated, for a pandapower write to state them
// again while they still give the branch's limit.
constexpr std::array<std::string_view, 13> k_line_known = {
    "name", "std_type", "from_bus", "to_bus", "length_km", "r_ohm_per_km", "x_ohm_per_km", "c_nf_per_km",
    "g_us_per_km", "df", "type", "in_service", "geo"};
constexpr std::array<std::string_view, 5> k_line_dropped = {"name", "std_type", "df", "type", "geo"};
constexpr std::array<std::string_view, 23> k_trafo_known = {
    "name", "std_type", "hv_bus", "lv_bus", "vn_hv_kv", "vn_lv_kv", "vk_percent", "vkr_percent", "pfe_kw",
    "i0_percent", "shift_degree", "tap_side", "tap_neutral", "tap_step_percent", "tap_step_degree", "tap_pos",
    "tap_changer_type", "tap_phase_shifter", "tap_dependency_table", "df", "in_service",
    "leakage_resistance_ratio_hv", "leakage_reactance_ratio_hv"};
constexpr std::array<std::string_view, 3> k_trafo_dropped = {"name", "std_type", "df"};
constexpr std::array<std::string_view, 13> k_storage_known = {
    "bus", "p_mw", "q_mvar", "scaling", "min_e_mwh", "max_e_mwh", "soc_percent", "max_p_mw", "min_p_mw", "sn_mva",
    "min_q_mvar", "max_q_mvar", "in_service"};
constexpr std::array<std::string_view, 13> k_dcline_known = {
    "from_bus", "to_bus", "p_mw", "loss_mw", "loss_percent", "vm_from_pu", "vm_to_pu", "max_p_mw", "min_q_from_mvar",
    "max_q_from_mvar", "min_q_to_mvar", "max_q_to_mvar", "in_service"};
constexpr std::array<std::string_view, 12> k_gen_used = {"bus", "p_mw", "scaling", "max_p_mw", "min_p_mw",
                                                         "max_q_mvar", "min_q_mvar", "vm_pu", "sn_mva", "slack",
                                                         "in_service", "controllable"};
constexpr std::array<std::string_view, 10> k_ext_grid_used = {"bus",        "max_p_mw", "min_p_mw", "max_q_mvar",
                                                              "min_q_mvar", "vm_pu",    "va_degree", "sn_mva",
                                                              "in_service", "controllable"};
constexpr std::array<std::string_view, 11> k_sgen_used = {"bus", "p_mw", "q_mvar", "scaling", "max_p_mw",
                                                          "min_p_mw", "max_q_mvar", "min_q_mvar", "sn_mva",
                                                          "in_service", "controllable"};

// Members read by name or reported on their own; the rest of the map is looked at afterwards.
constexpr std::array<std::string_view, 23> k_handled_members = {
    "bus",     "gen",      "load",   "sgen",    "line",     "ward",      "shunt",     "trafo",
    "xward",   "motor",    "dcline", "switch",  "storage",  "trafo3w",   "res_gen",   "ext_grid",
    "pwl_cost", "poly_cost", "impedance", "res_ext_grid", "name", "sn_mva", "f_hz"};
// pandapower's own bookkeeping, never network data.
constexpr std::array<std::string_view, 6> k_bookkeeping_members = {
    "version", "format_version", "std_types", "converged", "OPF_converged", "user_pf_options"};

// The options stored with the network that pandapower's `runpp` applies to every run. Those that
// change the network it builds are applied as it applies them; the others (solver settings, and
// the controls of the solution such as `enforce_q_lims`) are named in one finding.
void read_pf_options(ReadState& state) {
  const std::optional<Value> options = state.map.find("user_pf_options");
  if (!options || !options->is_object()) return;
  std::string others;
  std::size_t other_count = 0;
  const auto other = [&](std::string_view key) {
    if (other_count < 10) others += core::str_cat(other_count == 0 ? "`" : ", `", key, "`");
    ++other_count;
  };
  for (std::size_t m = 0; m < options->size(); ++m) {
    const std::string_view key = options->member_name(m);
    const Value value = options->member_value(m);
    if (key == "voltage_depend_loads" && value.is_bool()) {
      state.voltage_depend_loads = value.as_bool();
    } else if (key == "trafo_model" && value.is_string() && (value.as_string() == "t" || value.as_string() == "pi")) {
      state.pi_transformers = value.as_string() == "pi";
    } else if (key == "trafo3w_losses" && value.is_string()) {
      state.trafo3w_losses.clear();
      for (const char c : value.as_string()) state.trafo3w_losses.push_back(core::ascii_lower(c));
    } else {
      other(key);
    }
  }
  if (other_count == 0) return;
  record_finding(state.findings, k_read_pandapower_field_dropped,
                 core::str_cat("`user_pf_options`: ", other_count,
                               " stored power flow option(s) that pandapower's runpp applies are not held: ", others,
                               other_count > 10 ? ", ..." : "",
                               " (the options that change the network, `voltage_depend_loads`, `trafo_model` and "
                               "`trafo3w_losses`, are applied)"));
}

bool pandapower_listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string json_error_text(const core::json::Error& error) {
  return error.has_position() ? error.text() : error.message();
}

// A network value that must be positive and finite; absent gives the default.
CaseResult<double> positive_member(Value network_map, std::string_view name, double fallback) {
  const std::optional<Value> member = network_map.find(name);
  if (!member) return fallback;
  const std::optional<double> value = cell_number(*member);
  if (value && *value > 0.0 && std::isfinite(*value)) return *value;
  return pandapower_format_error(core::str_cat("`", name, "` is not a positive number (`", cell_text(*member), "`)"));
}

// The optional number of a cell: a value only when the cell holds one.
std::optional<double> optional_number(const PandasFrame& frame, std::size_t row, std::string_view column) {
  if (!frame_has_number(frame, row, column)) return std::nullopt;
  return frame_number_or(frame, row, column, 0.0);
}

bool ascii_equal_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (core::ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}


CaseResult<void> read_pandapower_buses(ReadState& state) {
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "bus"));
  if (!read) return pandapower_format_error("missing `bus` table");
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  FrameExtras extras(frame, k_bus_known);
  DroppedColumns dropped = DroppedColumns::named(frame, k_bus_dropped);
  state.bus_map.reserve(frame.row_count());
  state.buses.reserve(frame.row_count());
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    KEL_ASSIGN_OR_RETURN(const std::uint64_t index, pandapower_row_index(frame, row));
    if (!state.bus_map.insert(index)) {
      return pandapower_format_error(core::str_cat("`bus` table: duplicate index ", index));
    }
    Bus bus;
    bus.id = index + 1;
    bus.kind = frame_bool_or(frame, row, "in_service", true) ? BusKind::pq : BusKind::isolated;
    if (bus.kind == BusKind::isolated) state.idle_buses.insert(bus.id);
    KEL_ASSIGN_OR_RETURN(bus.base_kv, read_bus_vn_kv(frame, row));
    bus.vmax = frame_number_or(frame, row, "max_vm_pu", 1.1);
    bus.vmin = frame_number_or(frame, row, "min_vm_pu", 0.9);
    bus.zone = pandapower_zone(frame, row);
    if (const std::optional<std::string_view> name = frame_text(frame, row, "name")) bus.name = std::string(*name);
    const std::optional<Value> geo = frame_cell(frame, row, "geo");
    if (std::optional<Location> location = read_pandapower_geo_point(geo)) {
      bus.location = std::move(*location);
    } else if (geo && !geo->is_null()) {
      dropped.note_unusable("geo");
    }
    bus.extras = extras.row(row);
    dropped.note_row(row);
    state.buses.push_back(std::move(bus));
  }
  dropped.report(state.findings);
  return {};
}

// The major release of a `version` value (1.6, "1.6.1", "2.14.0"); none when it names none.
std::optional<std::uint64_t> major_release(Value version) {
  if (version.is_number()) {
    const std::optional<double> value = cell_number(version);
    if (value && *value >= 0.0 && *value < 1e6) return static_cast<std::uint64_t>(*value);
    return std::nullopt;
  }
  if (!version.is_string()) return std::nullopt;
  const std::string_view text = version.as_string();
  std::uint64_t major = 0;
  std::size_t digits = 0;
  while (digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9') {
    major = major * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return major;
}

// The major release of a `format_version` or `version` member; none when it names none.
std::optional<std::uint64_t> saved_release(Value network_map) {
  std::optional<Value> member = network_map.find("format_version");
  if (!member) member = network_map.find("version");
  return member ? major_release(*member) : std::nullopt;
}

// pandapower 2.x kept bus coordinates in a `bus_geodata` table (`x`, `y` by bus index); pandapower's
// `from_json` turns a network saved before 3.0 that holds one into `geo` points, every bus's
// `geo` replaced: a bus the table does not list has none.
CaseResult<void> read_pandapower_bus_geodata(ReadState& state) {
  const std::optional<std::uint64_t> release = saved_release(state.map);
  if (!release || *release >= 3) return {};
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "bus_geodata"));
  if (!read || read->row_count() == 0) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  state.bus_geodata_read = true;
  for (Bus& bus : state.buses) bus.location = std::nullopt;
  std::size_t unplaced = 0;
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    const std::optional<std::uint64_t> index = cell_index(frame.index[row]);
    const std::optional<std::uint64_t> bus = index ? state.bus_map.find(*index) : std::nullopt;
    const std::optional<double> x = optional_number(frame, row, "x");
    const std::optional<double> y = optional_number(frame, row, "y");
    Bus* placed = bus ? state.bus(*bus) : nullptr;
    if (placed == nullptr || !x || !y || !std::isfinite(*x) || !std::isfinite(*y)) {
      ++unplaced;
      continue;
    }
    Location location;
    location.x = *x;
    location.y = *y;
    placed->location = std::move(location);
  }
  if (unplaced > 0) {
    record_finding(state.findings, k_read_pandapower_field_dropped,
                   core::str_cat("`bus_geodata`: ", unplaced,
                                 " row(s) dropped: their index names no bus or their `x` and `y` are not two finite "
                                 "numbers"));
  }
  return {};
}

CaseResult<void> read_pandapower_shunts(ReadState& state) {
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "shunt"));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  FrameExtras extras(frame, k_shunt_known);
  DroppedColumns dropped = DroppedColumns::named(frame, k_shunt_dropped);
  state.shunts.reserve(frame.row_count());
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    const double step = frame_number_or(frame, row, "step", 1.0);
    KEL_ASSIGN_OR_RETURN(const std::uint64_t bus, resolve_pandapower_bus(frame, row, "bus", state.bus_map));
    const double kv = state.base_kv(bus);
    const std::optional<double> rated = optional_number(frame, row, "vn_kv");
    const double vn = rated && *rated > 0.0 ? *rated : kv;
    const double scale = kv > 0.0 && vn > 0.0 ? (kv / vn) * (kv / vn) : 1.0;
    Shunt shunt;
    shunt.bus = bus;
    shunt.g = frame_number_or(frame, row, "p_mw", 0.0) * step * scale;
    shunt.b = -frame_number_or(frame, row, "q_mvar", 0.0) * step * scale;
    shunt.in_service = frame_bool_or(frame, row, "in_service", true);
    shunt.extras = extras.row(row);
    dropped.note_row(row);
    state.shunts.push_back(std::move(shunt));
  }
  dropped.report(state.findings);
  return {};
}

enum class ReadGeneratorTable : std::uint8_t { gen, ext_grid, sgen };

// A flag a cell states; none where the cell is missing or holds no flag.
std::optional<bool> stated_flag(const PandasFrame& frame, std::size_t row, std::string_view column) {
  const bool low = frame_bool_or(frame, row, column, false);
  return low == frame_bool_or(frame, row, column, true) ? std::optional<bool>(low) : std::nullopt;
}

CaseResult<void> read_generators(ReadState& state, ReadGeneratorTable table) {
  const std::string_view name = table == ReadGeneratorTable::gen        ? "gen"
                                : table == ReadGeneratorTable::ext_grid ? "ext_grid"
                                                                    : "sgen";
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, name));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  using Names = std::span<const std::string_view>;
  const Names used = table == ReadGeneratorTable::gen        ? Names(k_gen_used)
                     : table == ReadGeneratorTable::ext_grid ? Names(k_ext_grid_used)
                                                         : Names(k_sgen_used);
  const CostElementKind cost_kind = table == ReadGeneratorTable::gen        ? CostElementKind::gen
                                    : table == ReadGeneratorTable::ext_grid ? CostElementKind::ext_grid
                                                                        : CostElementKind::sgen;
  DroppedColumns dropped = DroppedColumns::except(frame, used);
  state.generators.reserve(state.generators.size() + frame.row_count());
  BusSet angled;  // reference buses whose angle an in-service external grid has given
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    KEL_ASSIGN_OR_RETURN(const std::uint64_t index, pandapower_row_index(frame, row));
    KEL_ASSIGN_OR_RETURN(const std::uint64_t bus, resolve_pandapower_bus(frame, row, "bus", state.bus_map));
    Generator generator;
    generator.bus = bus;
    generator.in_service = frame_bool_or(frame, row, "in_service", true);
    if (const auto cost = state.costs.find({cost_kind, index}); cost != state.costs.end()) {
      generator.cost = cost->second;
    }
    generator.qmax = frame_number_or(frame, row, "max_q_mvar", k_infinity);
    generator.qmin = frame_number_or(frame, row, "min_q_mvar", -k_infinity);
    generator.controllable = stated_flag(frame, row, "controllable");
    if (table == ReadGeneratorTable::ext_grid) {
      const auto result = state.ext_grid_results.find(index);
      if (result != state.ext_grid_results.end()) {
        generator.pg = result->second.first;
        generator.qg = result->second.second;
      }
      generator.pmax = frame_number_or(frame, row, "max_p_mw", k_infinity);
      generator.pmin = frame_number_or(frame, row, "min_p_mw", -k_infinity);
      generator.vg = frame_number_or(frame, row, "vm_pu", 1.0);
      // pandapower states no rating for an external grid; a `sn_mva` column (this library writes
      // one) gives it.
      const double rating = frame_number_or(frame, row, "sn_mva", state.sn_mva);
      generator.mbase = rating > 0.0 ? rating : state.sn_mva;
      generator.voltage_regulation_on = true;
      // pandapower's power flow leaves an element at a bus out of service out: the bus stays isolated.
      if (!state.idle_buses.contains(bus)) state.set_bus_kind(bus, BusKind::ref);
      // The slack's angle is the reference bus's angle (the first in-service grid at a bus).
      if (generator.in_service && angled.insert(bus).second) {
        if (Bus* reference = state.bus(bus)) reference->va = frame_number_or(frame, row, "va_degree", 0.0);
      }
    } else {
      const double p = frame_number_or(frame, row, "p_mw", 0.0);
      const double scaling = frame_number_or(frame, row, "scaling", 1.0);
      generator.pg = p * scaling;
      // A limit not stated is no limit, as pandapower's OPF reads it.
      generator.pmax = frame_number_or(frame, row, "max_p_mw", k_infinity);
      generator.pmin = frame_number_or(frame, row, "min_p_mw", -k_infinity);
      generator.mbase = frame_number_or(frame, row, "sn_mva", state.sn_mva);
      if (table == ReadGeneratorTable::gen) {
        const auto result = state.gen_results.find(index);
        if (result != state.gen_results.end()) generator.qg = result->second.second;
        generator.vg = frame_number_or(frame, row, "vm_pu", 1.0);
        generator.voltage_regulation_on = true;
        const bool slack = frame_bool_or(frame, row, "slack", false);
        // A generator out of service regulates nothing: its bus stays PQ, as `runpp` builds it.
        if (generator.in_service && !state.idle_buses.contains(bus)) {
          state.set_bus_kind(bus, slack ? BusKind::ref : BusKind::pv);
        }
        // pandapower's OPF holds a gen that is not controllable at its stated output.
        if (generator.controllable == false) generator.pmin = generator.pmax = generator.pg;
      } else {
        generator.qg = frame_number_or(frame, row, "q_mvar", 0.0) * scaling;
        generator.vg = 1.0;
        generator.voltage_regulation_on = false;
        // pandapower's OPF dispatches only a controllable sgen (not stated is not controllable):
        // every other one holds its stated power.
        if (!generator.controllable.value_or(false)) {
          generator.pmin = generator.pmax = generator.pg;
          generator.qmin = generator.qmax = generator.qg;
        }
      }
    }
    dropped.note_row(row);
    state.generators.push_back(std::move(generator));
  }
  dropped.report(state.findings);
  return {};
}

double parallel_count(const PandasFrame& frame, std::size_t row) {
  const double parallel = frame_number_or(frame, row, "parallel", 1.0);
  return parallel > 0.0 ? parallel : 1.0;
}

CaseResult<void> read_lines(ReadState& state) {
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "line"));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  FrameExtras extras(frame, k_line_known);
  DroppedColumns dropped = DroppedColumns::named(frame, k_line_dropped);
  state.branches.reserve(state.branches.size() + frame.row_count());
  state.line_branches.reserve(frame.row_count());
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    KEL_ASSIGN_OR_RETURN(const std::uint64_t from, resolve_pandapower_bus(frame, row, "from_bus", state.bus_map));
    KEL_ASSIGN_OR_RETURN(const std::uint64_t to, resolve_pandapower_bus(frame, row, "to_bus", state.bus_map));
    const double kv = state.base_kv(from);
    const double base_z = kv > 0.0 ? kv * kv / state.sn_mva : 1.0;
    const double parallel = parallel_count(frame, row);
    const double length = frame_number_or(frame, row, "length_km", 1.0);
    Branch branch;
    branch.from = from;
    branch.to = to;
    branch.r = length * frame_number_or(frame, row, "r_ohm_per_km", 0.0) / base_z / parallel;
    branch.x = length * frame_number_or(frame, row, "x_ohm_per_km", 0.0) / base_z / parallel;
    const double b = length * frame_number_or(frame, row, "c_nf_per_km", 0.0) * 1e-9 * 2 * std::numbers::pi *
                     state.f_hz * base_z * parallel;
    const double g = length * frame_number_or(frame, row, "g_us_per_km", 0.0) * 1e-6 * base_z * parallel;
    branch.b = b;
    branch.charging = BranchCharging{g / 2, b / 2, g / 2, b / 2};
    branch.rate_a = pandapower_line_limit(kv, frame_number_or(frame, row, "max_i_ka", 0.0), parallel,
                                          optional_number(frame, row, "max_loading_percent"));
    branch.in_service = frame_bool_or(frame, row, "in_service", true);
    branch.extras = extras.row(row);
    dropped.note_row(row);
    if (const std::optional<std::uint64_t> index = cell_index(frame.index[row])) {
      state.line_branches.insert(*index, state.branches.size(), RepeatedKey::keep_last);
    }
    state.line_ends.push_back({state.branches.size(), {from, to}});
    state.branches.push_back(std::move(branch));
  }
  dropped.report(state.findings);
  return {};
}


// The share of a winding impedance on the high-voltage side of the magnetising branch; pandapower
// takes half when the column is absent.
double leakage_ratio(const PandasFrame& frame, std::size_t row, std::string_view column) {
  const std::optional<double> ratio = optional_number(frame, row, column);
  return ratio && std::isfinite(*ratio) ? *ratio : 0.5;
}

// ---------------------------------------------------------------------------------------------
// Tap-dependent impedance as pandapower 2.x states it (still read by 3.x): a transformer with
// `tap_dependent_impedance` set takes its `vk_percent` and `vkr_percent` from the characteristics
// its `vk_percent_characteristic` and `vkr_percent_characteristic` name in the `characteristic`
// table, evaluated at `tap_pos`. A `Characteristic` interpolates linearly between its points and
// holds the end values beyond them (numpy's `interp`); a `SplineCharacteristic` passes through its
// points, and between them interpolates linearly (extrapolating) only when built so; its other
// kinds (quadratic by default) are evaluated here at their points alone.

struct TapCharacteristic {
  enum class Rule : std::uint8_t { linear_held, linear_extrapolated, points_only };
  std::vector<double> x;
  std::vector<double> y;
  Rule rule = Rule::points_only;

  std::optional<double> at(double tap) const {
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] == tap) return y[i];
    }
    if (rule == Rule::points_only || x.size() < 2 || !std::isfinite(tap)) return std::nullopt;
    for (std::size_t i = 1; i < x.size(); ++i) {
      if (!(x[i] > x[i - 1])) return std::nullopt;  // both interpolators need rising points
    }
    if (rule == Rule::linear_held && tap < x.front()) return y.front();
    if (rule == Rule::linear_held && tap > x.back()) return y.back();
    std::size_t j = 0;
    while (j + 2 < x.size() && tap >= x[j + 1]) ++j;
    const double slope = (y[j + 1] - y[j]) / (x[j + 1] - x[j]);
    return slope * (tap - x[j]) + y[j];
  }
};

// The characteristics by index label; a row that holds none this reader knows is left out.
std::map<std::uint64_t, TapCharacteristic> read_tap_characteristics(Value network_map) {
  std::map<std::uint64_t, TapCharacteristic> characteristics;
  CaseResult<std::optional<PandasFrame>> read = read_pandas_frame(network_map, "characteristic");
  if (!read.ok() || !read.value()) return characteristics;
  const PandasFrame& frame = *read.value();
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    const std::optional<std::uint64_t> label = cell_index(frame.index[row]);
    const std::optional<Value> cell = frame_cell(frame, row, "object");
    if (!label || !cell || !cell->is_object()) continue;
    const std::optional<Value> class_name = cell->find("_class");
    const std::optional<Value> object = cell->find("_object");
    if (!class_name || !class_name->is_string() || !object || !object->is_string()) continue;
    auto parsed = parse_pandapower_tree(object->as_string());
    if (!parsed.ok() || !parsed.value().root().is_object()) continue;
    const Value fields = parsed.value().root();
    const std::optional<Value> xs = fields.find("x_vals");
    const std::optional<Value> ys = fields.find("y_vals");
    if (!xs || !ys || !xs->is_array() || !ys->is_array() || xs->size() != ys->size() || xs->size() == 0) continue;
    TapCharacteristic characteristic;
    bool numbers = true;
    for (std::size_t i = 0; i < xs->size() && numbers; ++i) {
      const std::optional<double> x = cell_number(xs->element(i));
      const std::optional<double> y = cell_number(ys->element(i));
      numbers = x && y;
      if (numbers) {
        characteristic.x.push_back(*x);
        characteristic.y.push_back(*y);
      }
    }
    if (!numbers) continue;
    const std::string_view kind = class_name->as_string();
    if (kind == "Characteristic") {
      characteristic.rule = TapCharacteristic::Rule::linear_held;
    } else if (kind == "SplineCharacteristic") {
      const std::optional<Value> interpolator = fields.find("interpolator_kind");
      const std::optional<Value> kwargs = fields.find("kwargs");
      const bool interp1d = !interpolator || (interpolator->is_string() && interpolator->as_string() == "interp1d");
      if (interp1d && kwargs && kwargs->is_object()) {
        const std::optional<Value> spline_kind = kwargs->find("kind");
        if (spline_kind && spline_kind->is_string() && spline_kind->as_string() == "linear") {
          characteristic.rule = TapCharacteristic::Rule::linear_extrapolated;
        }
      }
    } else {
      continue;
    }
    characteristics.emplace(*label, std::move(characteristic));
  }
  return characteristics;
}

// A transformer's `column` at its tap position when its characteristic gives it; the stated
// value with `stated` set when a characteristic is named but cannot be evaluated.
double tap_dependent_value(const PandasFrame& frame, std::size_t row, std::string_view column,
                           std::string_view characteristic_column,
                           const std::map<std::uint64_t, TapCharacteristic>& characteristics, bool& stated,
                           std::set<std::uint64_t>& used) {
  const double value = frame_number_or(frame, row, column, 0.0);
  const std::optional<double> named = optional_number(frame, row, characteristic_column);
  if (!named) return value;
  const std::optional<double> tap = optional_number(frame, row, "tap_pos");
  const auto found = *named >= 0.0 && *named < 9.2e18 ? characteristics.find(static_cast<std::uint64_t>(*named))
                                                       : characteristics.end();
  std::optional<double> at_tap;
  if (tap && found != characteristics.end() && static_cast<double>(found->first) == *named) at_tap = found->second.at(*tap);
  if (at_tap && std::isfinite(*at_tap)) {
    used.insert(found->first);
    return *at_tap;
  }
  stated = true;
  return value;
}

// pandapower 3's second tap changer (`tap2_*`), applied after the first as pandapower's power
// flow applies it: only at a side "hv" or "lv", of the kind `tap2_changer_type` names (or, in a
// table without that column, a phase shifter where `tap2_phase_shifter` says so). A tabular second
// tap is one pandapower looks up with the first tap's table flag; it is not applied here.
void read_second_tap(const PandasFrame& frame, std::size_t row, PandapowerTrafo& trafo,
                     std::vector<std::string>& unresolved) {
  if (!frame.column("tap2_pos")) return;
  const std::optional<std::string_view> side = frame_text(frame, row, "tap2_side");
  if (!side || !(ascii_equal_folded(*side, "hv") || ascii_equal_folded(*side, "lv"))) return;
  TapKind kind = TapKind::none;
  if (frame.column("tap2_changer_type")) {
    if (frame.column("tap2_dependency_table") && frame_bool_or(frame, row, "tap_dependency_table", false)) {
      if (frame_bool_or(frame, row, "in_service", true)) unresolved.push_back(frame_row_label(frame, row));
      return;
    }
    const std::optional<std::string_view> type = frame_text(frame, row, "tap2_changer_type");
    if (type && (ascii_equal_folded(*type, "ratio") || ascii_equal_folded(*type, "symmetrical"))) kind = TapKind::ratio;
    if (type && ascii_equal_folded(*type, "ideal")) kind = TapKind::ideal;
  } else if (frame.column("tap2_phase_shifter")) {
    kind = frame_bool_or(frame, row, "tap2_phase_shifter", false) ? TapKind::ideal : TapKind::ratio;
  }
  trafo.tap2 = kind;
  trafo.tap2_neutral = frame_number_or(frame, row, "tap2_neutral", 0.0);
  trafo.tap2_pos = frame_number_or(frame, row, "tap2_pos", trafo.tap2_neutral);
  trafo.tap2_step_percent = frame_number_or(frame, row, "tap2_step_percent", 0.0);
  trafo.tap2_step_degree = frame_number_or(frame, row, "tap2_step_degree", 0.0);
  trafo.tap2_low_side = ascii_equal_folded(*side, "lv");
}

}  // namespace

void report_unresolved_taps(ReadState& state, std::string_view table, const std::vector<std::string>& labels,
                            std::string_view what) {
  if (labels.empty()) return;
  std::string listed;
  for (std::size_t i = 0; i < labels.size() && i < 10; ++i) listed += core::str_cat(i == 0 ? "" : ", ", labels[i]);
  if (labels.size() > 10) listed += ", ...";
  record_finding(state.findings, k_read_pandapower_value_unsupported,
                 core::str_cat("`", table, "`: ", labels.size(), " transformer(s) in service (index ", listed,
                               ") read without ", what,
                               ": a tabular tap whose step `trafo_characteristic_table` does not state in full (voltage "
                               "ratio, angle and short-circuit voltages at the tap position)"));
}

namespace {

CaseResult<void> read_transformers(ReadState& state) {
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "trafo"));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  FrameExtras extras(frame, k_trafo_known);
  DroppedColumns dropped = DroppedColumns::named(frame, k_trafo_dropped);
  const bool has_type_column = has_tap_changer_type_column(frame.columns);
  std::size_t ignored_taps = 0;
  // pandapower 3 reads the characteristics only where the table form is not stated at all.
  const bool characteristic_impedance =
      !frame.column("tap_dependency_table") && frame.column("tap_dependent_impedance").has_value();
  const std::map<std::uint64_t, TapCharacteristic> characteristics =
      characteristic_impedance ? read_tap_characteristics(state.map) : std::map<std::uint64_t, TapCharacteristic>{};
  std::vector<std::string> stated_impedance;
  std::vector<std::string> unresolved, unresolved_second;  // tabular taps not applied
  state.branches.reserve(state.branches.size() + frame.row_count());
  state.trafo_branches.reserve(frame.row_count());
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    PandapowerTrafo trafo;
    KEL_ASSIGN_OR_RETURN(trafo.hv, resolve_pandapower_bus(frame, row, "hv_bus", state.bus_map));
    KEL_ASSIGN_OR_RETURN(trafo.lv, resolve_pandapower_bus(frame, row, "lv_bus", state.bus_map));
    const std::optional<double> rated = optional_number(frame, row, "sn_mva");
    trafo.sn_mva = rated ? *rated : 0.0;
    trafo.parallel = parallel_count(frame, row);
    trafo.pfe_mw = frame_number_or(frame, row, "pfe_kw", 0.0) * 0.001;
    trafo.i0_percent = frame_number_or(frame, row, "i0_percent", 0.0);
    trafo.vn_hv_kv = optional_number(frame, row, "vn_hv_kv");
    trafo.vn_lv_kv = optional_number(frame, row, "vn_lv_kv");
    trafo.tap_neutral = frame_number_or(frame, row, "tap_neutral", 0.0);
    trafo.tap_pos = frame_number_or(frame, row, "tap_pos", trafo.tap_neutral);
    trafo.tap_step_percent = frame_number_or(frame, row, "tap_step_percent", 0.0);
    trafo.tap_step_degree = frame_number_or(frame, row, "tap_step_degree", 0.0);
    const std::optional<std::string_view> side = frame_text(frame, row, "tap_side");
    trafo.tap_low_side = side && ascii_equal_folded(*side, "lv");
    trafo.shift_degree = frame_number_or(frame, row, "shift_degree", 0.0);
    trafo.tap = tap_kind(frame, row, has_type_column);
    // pandapower applies a tap changer at a side "hv" or "lv" only (a table that states no side at
    // all is read with its taps at the high-voltage side).
    const bool sided = side ? ascii_equal_folded(*side, "hv") || ascii_equal_folded(*side, "lv")
                            : !frame.column("tap_side").has_value();
    if (!sided && (trafo.tap == TapKind::ratio || trafo.tap == TapKind::ideal)) trafo.tap = TapKind::none;
    trafo.vk_percent = frame_number_or(frame, row, "vk_percent", 0.0);
    trafo.vkr_percent = frame_number_or(frame, row, "vkr_percent", 0.0);
    if (has_type_column && frame_bool_or(frame, row, "tap_dependency_table", false)) {
      // A tabular tap: the ratio, angle and short-circuit voltages of its step in the tap table.
      const std::optional<std::size_t> step =
          state.tap_table.find(optional_number(frame, row, "id_characteristic_table"),
                               optional_number(frame, row, "tap_pos"));
      const std::optional<double> vk = step ? state.tap_table.value(*step, "vk_percent") : std::nullopt;
      const std::optional<double> vkr = step ? state.tap_table.value(*step, "vkr_percent") : std::nullopt;
      const std::optional<double> ratio = step ? state.tap_table.value(*step, "voltage_ratio") : std::nullopt;
      const std::optional<double> angle = step ? state.tap_table.value(*step, "angle_deg") : std::nullopt;
      if (vk && vkr && ratio && angle) {
        trafo.vk_percent = *vk;
        trafo.vkr_percent = *vkr;
        trafo.tap_ratio = *ratio;
        trafo.tap_angle_degree = *angle;
        trafo.tap = sided ? TapKind::table : TapKind::none;
      } else if (frame_bool_or(frame, row, "in_service", true)) {
        unresolved.push_back(frame_row_label(frame, row));
      }
    }
    if (trafo.tap == TapKind::ignored) ++ignored_taps;
    read_second_tap(frame, row, trafo, unresolved_second);
    if (characteristic_impedance && frame_bool_or(frame, row, "tap_dependent_impedance", false)) {
      bool stated = false;
      trafo.vk_percent = tap_dependent_value(frame, row, "vk_percent", "vk_percent_characteristic", characteristics,
                                             stated, state.characteristics_used);
      trafo.vkr_percent = tap_dependent_value(frame, row, "vkr_percent", "vkr_percent_characteristic",
                                              characteristics, stated, state.characteristics_used);
      if (stated) {
        const std::optional<std::string_view> label = frame_text(frame, row, "name");
        stated_impedance.push_back(label ? core::str_cat("`", core::display_cut(*label), "` (index ",
                                                         frame_row_label(frame, row), ")")
                                         : core::str_cat("index ", frame_row_label(frame, row)));
      }
    }
    trafo.leakage_resistance_ratio_hv = leakage_ratio(frame, row, "leakage_resistance_ratio_hv");
    trafo.leakage_reactance_ratio_hv = leakage_ratio(frame, row, "leakage_reactance_ratio_hv");
    trafo.max_loading_percent = optional_number(frame, row, "max_loading_percent");
    trafo.in_service = frame_bool_or(frame, row, "in_service", true);
    Branch branch = pandapower_trafo_branch(state, trafo);
    branch.extras = extras.row(row);
    dropped.note_row(row);
    if (const std::optional<std::uint64_t> index = cell_index(frame.index[row])) {
      state.trafo_branches.insert(*index, state.branches.size(), RepeatedKey::keep_last);
    }
    state.branches.push_back(std::move(branch));
  }
  dropped.report(state.findings);
  if (!stated_impedance.empty()) {
    std::string listed;
    for (const std::string& label : stated_impedance) listed += core::str_cat(listed.empty() ? "" : ", ", label);
    record_finding(state.findings, k_read_pandapower_field_dropped,
                   core::str_cat("`trafo`: ", stated_impedance.size(),
                                 " transformer(s) with tap-dependent impedance read at their stated vk_percent and "
                                 "vkr_percent, their characteristic not evaluated at the tap position: ",
                                 listed));
  }
  if (ignored_taps > 0) {
    record_finding(state.findings, k_read_pandapower_field_dropped,
                   core::str_cat("`trafo`: ", ignored_taps,
                                 " row(s) have a tabular or unrecognized tap changer; those taps were ignored"));
  }
  report_unresolved_taps(state, "trafo", unresolved, "their tap changer");
  report_unresolved_taps(state, "trafo", unresolved_second, "their second tap changer");
  return {};
}

}  // namespace

TapKind tap_kind(const PandasFrame& frame, std::size_t row, bool has_type_column) {
  if (frame_bool_or(frame, row, "tap_dependency_table", false)) return TapKind::ignored;
  if (!has_type_column) {
    return frame_bool_or(frame, row, "tap_phase_shifter", false) ? TapKind::ideal : TapKind::ratio;
  }
  const std::optional<Value> cell = frame_cell(frame, row, "tap_changer_type");
  if (!cell || !cell->is_string()) return TapKind::none;
  const std::string_view text = cell->as_string();
  if (ascii_equal_folded(text, "ratio") || ascii_equal_folded(text, "symmetrical")) return TapKind::ratio;
  if (ascii_equal_folded(text, "ideal")) return TapKind::ideal;
  return TapKind::ignored;
}

std::uint64_t ReadState::add_bus(std::uint64_t like) {
  const std::uint64_t number = positions.next_number();
  Bus added;
  added.id = number;
  if (const Bus* model = bus(like)) {
    added.base_kv = model->base_kv;
    added.zone = model->zone;
    added.vmax = model->vmax;
    added.vmin = model->vmin;
  }
  positions.insert(number, buses.size());
  buses.push_back(std::move(added));
  return number;
}

Branch pandapower_trafo_branch(const ReadState& state, const PandapowerTrafo& trafo) {
  const double sn_t = trafo.sn_mva > 0.0 ? trafo.sn_mva : state.sn_mva;
  const double parallel = trafo.parallel;
  const double pfe = trafo.pfe_mw;
  const double mag = std::fabs(trafo.i0_percent) * sn_t * parallel / 100;
  const double kv_hv = state.base_kv(trafo.hv);
  const double kv_lv = state.base_kv(trafo.lv);
  const double vn_hv = trafo.vn_hv_kv && *trafo.vn_hv_kv > 0.0 ? *trafo.vn_hv_kv : kv_hv;
  const double vn_lv = trafo.vn_lv_kv && *trafo.vn_lv_kv > 0.0 ? *trafo.vn_lv_kv : kv_lv;

  double t_hv = 1.0;
  double t_lv = 1.0;
  double shift = trafo.shift_degree;
  // Each tap changer scales the winding voltage of its side and adds its angle, as pandapower
  // applies them one after the other.
  const auto apply = [&](TapKind kind, double n, double step_pct, double step_deg, bool low_side) {
    const double sigma = low_side ? -1.0 : 1.0;
    switch (kind) {
      case TapKind::none: break;
      case TapKind::ignored: break;
      case TapKind::table:
        (low_side ? t_lv : t_hv) *= trafo.tap_ratio;
        shift += sigma * trafo.tap_angle_degree;
        break;
      case TapKind::ratio: {
        const double u = n * step_pct / 100;
        const double theta = step_deg * k_radians_per_degree;
        const double a = 1 + u * std::cos(theta);
        const double m = std::hypot(a, u * std::sin(theta));
        shift += std::atan2(sigma * u * std::sin(theta), a) * k_degrees_per_radian;
        (low_side ? t_lv : t_hv) *= m;
        break;
      }
      case TapKind::ideal:
        if (step_deg != 0.0) {
          shift += step_deg * sigma * n;
        } else {
          shift += 2 * sigma * std::asin(n * step_pct / 200) * k_degrees_per_radian;
        }
        break;
    }
  };
  apply(trafo.tap, trafo.tap_pos - trafo.tap_neutral, trafo.tap_step_percent, trafo.tap_step_degree,
        trafo.tap_low_side);
  apply(trafo.tap2, trafo.tap2_pos - trafo.tap2_neutral, trafo.tap2_step_percent, trafo.tap2_step_degree,
        trafo.tap2_low_side);
  if (vn_hv > 0.0 && kv_lv > 0.0 && kv_hv > 0.0 && vn_lv > 0.0) t_hv *= (vn_hv / kv_hv) / (vn_lv / kv_lv);

  const double lv_ratio = vn_lv > 0.0 && kv_lv > 0.0 ? (vn_lv / kv_lv) * (vn_lv / kv_lv) : 1.0;
  const double c = t_lv * t_lv * lv_ratio;
  const double vk = trafo.vk_percent;
  const double vkr = trafo.vkr_percent;
  const double r_pu = vkr * state.sn_mva / (sn_t * 100) * c;
  const double z_pu = std::fabs(vk) * state.sn_mva / (sn_t * 100) * c;
  const double x_pu = std::copysign(std::sqrt(std::max(z_pu * z_pu - r_pu * r_pu, 0.0)), vk);
  // The magnetising admittance, referred like the impedance to the low-voltage side at its tap.
  const double g_rated = parallel * pfe / state.sn_mva;
  const double g = g_rated / c;
  const double b =
      -std::sqrt(std::max((mag / state.sn_mva) * (mag / state.sn_mva) - g_rated * g_rated, 0.0)) / c;
  const std::complex<double> series{r_pu / parallel, x_pu / parallel};
  const PandapowerTransformerPi pi =
      state.pi_transformers
          ? PandapowerTransformerPi{series, std::complex<double>{g, b} / 2.0, std::complex<double>{g, b} / 2.0}
          : pandapower_transformer_pi(series, {g, b}, trafo.leakage_resistance_ratio_hv,
                                      trafo.leakage_reactance_ratio_hv);

  Branch branch;
  branch.from = trafo.hv;
  branch.to = trafo.lv;
  branch.r = pi.series.real();
  branch.x = pi.series.imag();
  branch.b = pi.from.imag() + pi.to.imag();
  branch.charging = BranchCharging{pi.from.real(), pi.from.imag(), pi.to.real(), pi.to.imag()};
  // pandapower limits a transformer at max_loading_percent of its rating; 0, or no value at all,
  // means no limit.
  branch.rate_a = pandapower_trafo_limit(sn_t, parallel, trafo.max_loading_percent);
  branch.tap = t_hv / t_lv;
  branch.shift = shift;
  branch.in_service = trafo.in_service;
  return branch;
}

namespace {

CaseResult<void> read_storage(ReadState& state) {
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "storage"));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  FrameExtras extras(frame, k_storage_known);
  state.storage.reserve(frame.row_count());
  std::size_t unstated = 0;
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    KEL_ASSIGN_OR_RETURN(const std::uint64_t bus, resolve_pandapower_bus(frame, row, "bus", state.bus_map));
    const double scaling = frame_number_or(frame, row, "scaling", 1.0);
    Storage storage;
    storage.bus = bus;
    storage.ps = frame_number_or(frame, row, "p_mw", 0.0) * scaling;
    storage.qs = frame_number_or(frame, row, "q_mvar", 0.0) * scaling;
    const std::optional<double> max_p = optional_number(frame, row, "max_p_mw");
    const std::optional<double> min_p = optional_number(frame, row, "min_p_mw");
    const double charge = max_p ? *max_p : std::fabs(storage.ps);
    const double discharge = min_p ? std::max(-*min_p, 0.0) : std::fabs(storage.ps);
    const std::optional<double> thermal = optional_number(frame, row, "sn_mva");
    const double min_e = frame_number_or(frame, row, "min_e_mwh", 0.0);
    const double max_e = frame_number_or(frame, row, "max_e_mwh", 0.0);
    // pandapower's default state of charge is NaN, and its power flow and OPF keep none: a unit
    // that states none has its stored energy not stated (NaN).
    const std::optional<double> soc = optional_number(frame, row, "soc_percent");
    if (soc && !std::isnan(*soc)) {
      storage.energy = min_e + (max_e - min_e) * *soc / 100;
    } else {
      storage.energy = std::numeric_limits<double>::quiet_NaN();
      ++unstated;
    }
    storage.energy_rating = max_e;
    storage.charge_rating = charge;
    storage.discharge_rating = discharge;
    storage.thermal_rating = thermal ? *thermal : std::max(charge, discharge);
    storage.qmin = frame_number_or(frame, row, "min_q_mvar", -k_infinity);
    storage.qmax = frame_number_or(frame, row, "max_q_mvar", k_infinity);
    storage.in_service = frame_bool_or(frame, row, "in_service", true);
    storage.extras = extras.row(row);
    state.storage.push_back(std::move(storage));
  }
  if (unstated > 0) {
    record_finding(state.findings, k_read_pandapower_value_defaulted,
                   core::str_cat("`storage`: ", unstated,
                                 " unit(s) state no `soc_percent` (pandapower's default NaN): read with their stored "
                                 "energy not stated (NaN), as pandapower's power flow and OPF keep no state of charge"));
  }
  return {};
}

CaseResult<void> read_dclines(ReadState& state) {
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "dcline"));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  FrameExtras extras(frame, k_dcline_known);
  state.hvdc.reserve(frame.row_count());
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    KEL_ASSIGN_OR_RETURN(const std::uint64_t from, resolve_pandapower_bus(frame, row, "from_bus", state.bus_map));
    KEL_ASSIGN_OR_RETURN(const std::uint64_t to, resolve_pandapower_bus(frame, row, "to_bus", state.bus_map));
    const double p = frame_number_or(frame, row, "p_mw", 0.0);
    const double loss0 = frame_number_or(frame, row, "loss_mw", 0.0);
    const double loss1 = frame_number_or(frame, row, "loss_percent", 0.0) / 100;
    Hvdc link;
    link.from = from;
    link.to = to;
    link.in_service = frame_bool_or(frame, row, "in_service", true);
    link.pf = p;
    link.pt = p - loss0 - loss1 * p;
    link.vf = frame_number_or(frame, row, "vm_from_pu", 1.0);
    link.vt = frame_number_or(frame, row, "vm_to_pu", 1.0);
    link.pmin = 0.0;
    link.pmax = frame_number_or(frame, row, "max_p_mw", k_infinity);
    link.qminf = frame_number_or(frame, row, "min_q_from_mvar", -k_infinity);
    link.qmaxf = frame_number_or(frame, row, "max_q_from_mvar", k_infinity);
    link.qmint = frame_number_or(frame, row, "min_q_to_mvar", -k_infinity);
    link.qmaxt = frame_number_or(frame, row, "max_q_to_mvar", k_infinity);
    link.loss0 = loss0;
    link.loss1 = loss1;
    link.extras = extras.row(row);
    // pandapower's power flow holds the voltage at both ends of a dcline in service, as two
    // generators: a PQ bus there is PV.
    if (link.in_service) {
      for (const std::uint64_t end : {from, to}) {
        Bus* bus = state.bus(end);
        if (bus != nullptr && bus->kind == BusKind::pq && !state.idle_buses.contains(end)) bus->kind = BusKind::pv;
      }
    }
    state.hvdc.push_back(std::move(link));
  }
  return {};
}

// Members outside the handled tables: frames with rows are reported as unmapped, a malformed frame
// with its error, and every other member with a value (pandapower's bookkeeping aside) as dropped.
void report_other_members(const ReadState& state) {
  std::vector<std::string_view> dropped;
  for (std::size_t i = 0; i < state.map.size(); ++i) {
    const std::string_view name = state.map.member_name(i);
    const Value member = state.map.member_value(i);
    if (pandapower_listed(k_handled_members, name) || pandapower_listed(k_bookkeeping_members, name) || name.starts_with("_")) continue;
    if (name == "bus_geodata" && state.bus_geodata_read) continue;
    const std::optional<Value> class_name = member.is_object() ? member.find("_class") : std::nullopt;
    if (!(class_name && class_name->is_string() && class_name->as_string() == "DataFrame")) {
      if (!member.is_null()) dropped.push_back(name);
      continue;
    }
    CaseResult<std::optional<PandasFrame>> frame = read_pandas_frame(state.map, name);
    if (!frame.ok()) {
      const CaseError::FormatRead* error = frame.error().get_if<CaseError::FormatRead>();
      record_finding(state.findings, k_read_pandapower_table_unsupported,
                     core::str_cat("`", name, "` table ignored: ", error ? error->message : std::string()));
      continue;
    }
    // The characteristics transformers took their impedance from are read.
    const std::size_t used = name == "characteristic"               ? state.characteristics_used.size()
                             : name == "trafo_characteristic_table" ? state.tap_table.used()
                                                                    : 0;
    // An element table with rows in service is input the value does not hold.
    std::size_t in_service = 0;
    if (frame.value() && frame.value()->column("in_service")) {
      for (std::size_t row = 0; row < frame.value()->row_count(); ++row) {
        in_service += frame_bool_or(*frame.value(), row, "in_service", false) ? 1 : 0;
      }
    }
    if (in_service > 0 && name != "characteristic" && name != "trafo_characteristic_table") {
      record_finding(state.findings, k_read_pandapower_element_dropped,
                     core::str_cat("`", name, "` table left out of the value (", in_service,
                                   " rows in service): not mapped"));
      continue;
    }
    if (frame.value() && frame.value()->row_count() > used) {
      record_finding(state.findings, k_read_pandapower_table_unsupported,
                     core::str_cat("`", name, "` table ignored (", frame.value()->row_count() - used,
                                   used > 0 ? " other rows): not mapped" : " rows): not mapped"));
    }
  }
  if (dropped.empty()) return;
  std::string list;
  for (const std::string_view name : dropped) list += core::str_cat(list.empty() ? "`" : ", `", name, "`");
  record_finding(state.findings, k_read_pandapower_field_dropped,
                 core::str_cat(dropped.size(), " network member(s) with no canonical home dropped: ", list));
}

// A number a frame gives is finite or a stated infinity (a NaN reads as absent), so a value that
// the unit conversions leave infinite or NaN is an overflow (a huge `sn_mva`, say) or a stated
// infinity carried through. The limits that default to an infinity are not looked at.
void report_conversion_overflows(const ReadState& state, const std::vector<Load>& loads) {
  NonFiniteTally tally;
  // A load's NaN is its missing value as stated (pandapower's power flow takes it as it is).
  const auto load_power = [&](std::string_view field, double value) {
    std::isnan(value) ? tally.stored("loads", field, value) : tally.converted("loads", field, value);
  };
  for (const Load& load : loads) {
    load_power("p", load.p);
    load_power("q", load.q);
  }
  for (const Shunt& shunt : state.shunts) {
    tally.converted("shunts", "g", shunt.g);
    tally.converted("shunts", "b", shunt.b);
  }
  for (const Generator& generator : state.generators) {
    tally.converted("generators", "pg", generator.pg);
    tally.converted("generators", "qg", generator.qg);
  }
  for (const Branch& branch : state.branches) {
    tally.converted("branches", "r", branch.r);
    tally.converted("branches", "x", branch.x);
    tally.converted("branches", "b", branch.b);
    if (branch.charging) tally.converted("branches", "g", branch.charging->g_fr);
    tally.converted("branches", "rate_a", branch.rate_a);
    tally.converted("branches", "tap", branch.tap);
    tally.converted("branches", "shift", branch.shift);
  }
  for (const Storage& storage : state.storage) {
    tally.converted("storage", "ps", storage.ps);
    tally.converted("storage", "qs", storage.qs);
    // A NaN energy is a state of charge the unit does not state, named by its own finding.
    if (!std::isnan(storage.energy)) tally.converted("storage", "energy", storage.energy);
    tally.converted("storage", "thermal_rating", storage.thermal_rating);
  }
  for (const Hvdc& link : state.hvdc) tally.converted("hvdc", "pt", link.pt);
  for (core::Diagnostic& finding : tally.findings()) state.findings.findings.push_back(std::move(finding));
}

CaseResult<BalancedNetwork> read_network(Value network_map, std::optional<std::string_view> case_name,
                                         FindingCollector& findings) {
  ReadState state(network_map, findings);
  KEL_ASSIGN_OR_RETURN(state.sn_mva, positive_member(network_map, "sn_mva", 1.0));
  KEL_ASSIGN_OR_RETURN(state.f_hz, positive_member(network_map, "f_hz", 50.0));
  read_pf_options(state);
  std::string name = "case";
  if (const std::optional<Value> member = network_map.find("name");
      member && member->is_string() && !member->as_string().empty()) {
    name = std::string(member->as_string());
  } else if (case_name) {
    name = std::string(*case_name);
  }

  if (CaseResult<void> read = read_pandapower_buses(state); !read.ok()) return std::move(read).error();
  state.positions.reserve(state.buses.size());
  for (std::size_t i = 0; i < state.buses.size(); ++i) state.positions.insert(state.buses[i].id, i);
  if (CaseResult<void> read = read_pandapower_bus_geodata(state); !read.ok()) return std::move(read).error();
  KEL_ASSIGN_OR_RETURN(std::vector<Load> loads,
                       read_pandapower_loads(network_map, state.bus_map, state.voltage_depend_loads, findings));
  if (CaseResult<void> read = read_pandapower_shunts(state); !read.ok()) return std::move(read).error();
  KEL_ASSIGN_OR_RETURN(state.costs, read_pandapower_poly_cost(network_map, findings));
  KEL_ASSIGN_OR_RETURN(const PandapowerCostMap pwl, read_pandapower_pwl_cost(network_map, findings));
  combine_pandapower_costs(state.costs, pwl, findings);
  KEL_ASSIGN_OR_RETURN(state.gen_results, read_pandapower_result_table(network_map, "res_gen", findings));
  KEL_ASSIGN_OR_RETURN(state.ext_grid_results, read_pandapower_result_table(network_map, "res_ext_grid", findings));
  // The branch and generator lists are filled by several tables each: room for all of them at once.
  const auto rows = [&](std::string_view table) { return pandas_frame_row_hint(network_map, table); };
  state.generators.reserve(rows("gen") + rows("ext_grid") + rows("sgen") + rows("xward"));
  state.branches.reserve(rows("line") + rows("trafo") + rows("impedance") + rows("xward") + 3 * rows("trafo3w"));
  for (const ReadGeneratorTable table : {ReadGeneratorTable::gen, ReadGeneratorTable::ext_grid, ReadGeneratorTable::sgen}) {
    if (CaseResult<void> read = read_generators(state, table); !read.ok()) return std::move(read).error();
  }
  for (auto* step : {&read_lines, &read_transformers, &read_storage, &read_dclines}) {
    if (CaseResult<void> read = step(state); !read.ok()) return std::move(read).error();
  }
  if (CaseResult<void> read = read_pandapower_elements(state, loads); !read.ok()) return std::move(read).error();
  if (CaseResult<void> read = read_pandapower_switches(state); !read.ok()) return std::move(read).error();
  apply_pandapower_idle_buses(state);
  report_other_members(state);
  report_conversion_overflows(state, loads);

  BalancedNetworkTables tables;
  tables.name = std::move(name);
  tables.base_mva = state.sn_mva;
  tables.base_frequency = state.f_hz;
  if (const std::optional<CoordinateSpaceKind> space = infer_bus_coordinate_space(state.buses)) {
    GeoMeta geo;
    geo.space.kind = *space;
    tables.geo = std::move(geo);
  }
  tables.buses = SharedList<Bus>(std::move(state.buses));
  tables.loads = SharedList<Load>(std::move(loads));
  tables.shunts = SharedList<Shunt>(std::move(state.shunts));
  tables.branches = SharedList<Branch>(std::move(state.branches));
  tables.generators = SharedList<Generator>(std::move(state.generators));
  tables.storage = SharedList<Storage>(std::move(state.storage));
  tables.hvdc = SharedList<Hvdc>(std::move(state.hvdc));
  tables.switches = SharedList<Switch>(std::move(state.switches));
  tables.source_format = SourceFormat::pandapower_json;
  BalancedNetwork network(std::move(tables));
  if (auto checked = check_network_references(network, k_pandapower_label); !checked.ok()) {
    return std::move(checked).error();
  }
  return network;
}

// ---------------------------------------------------------------------------------------------
// Repeated member names. The value trees keep the later of two members with one name; the names
// of the document's top level and of its network map are counted while the tree is read.

using NameCounts = std::vector<std::pair<std::string, std::size_t>>;

// Reads the object at the reader into the builder, counting into `repeated` the names given more
// than once (in the order of their second use, each with how often it is given). With `network`,
// a member `_object` that holds an object is read the same way, its names counted there (a later
// `_object` is the one read).
core::json::Status read_counted_object(core::json::Reader& reader, core::json::TreeBuilder& builder,
                                       NameCounts& repeated, NameCounts* network) {
  KEL_TRY(reader.begin_object());
  builder.begin_object();
  std::map<std::string, std::size_t, std::less<>> seen;
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(const bool more, reader.next_member(name));
    if (!more) break;
    builder.key(name);
    const auto [at, fresh] = seen.try_emplace(std::string(name), 0);
    if (++at->second == 2) repeated.emplace_back(at->first, 0);
    if (network != nullptr && at->first == "_object") {
      network->clear();
      KEL_ASSIGN_OR_RETURN(const core::json::ValueKind kind, reader.peek_kind());
      if (kind == core::json::ValueKind::object) {
        KEL_TRY(read_counted_object(reader, builder, *network, nullptr));
        continue;
      }
    }
    KEL_TRY(core::json::read_value_into(reader, builder));
  }
  builder.end_object();
  for (auto& [repeated_name, count] : repeated) count = seen.find(repeated_name)->second;
  return {};
}

// The whole text as a tree of sorted objects, as `parse_value_tree` reads it, with the repeated
// names of a top-level object (and, with `network`, of the object its `_object` holds) counted on
// the way.
core::json::Result<core::json::ValueTree> parse_counting_names(std::string_view text, NameCounts& repeated,
                                                               NameCounts* network) {
  core::json::Reader reader(text, core::json::NumberWords::python_non_finite);
  KEL_ASSIGN_OR_RETURN(const core::json::ValueKind kind, reader.peek_kind());
  if (kind != core::json::ValueKind::object) return parse_pandapower_tree(text);
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  // The document is mostly the texts of its tables: their bytes fit in the text's size.
  builder.reserve(0, text.size());
  KEL_TRY(read_counted_object(reader, builder, repeated, network));
  KEL_TRY(reader.finish());
  return builder.finish();
}

void report_repeated_members(const NameCounts& repeated, std::string_view container, FindingCollector& findings) {
  for (const auto& [name, count] : repeated) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("pandapower ", container, " member `", name, "` is given ", count,
                                 " times; the earlier value(s) were dropped"));
  }
}

// ---------------------------------------------------------------------------------------------
// Networks saved by pandapower 1.x: powers in kW and kvar with the load sign for generation,
// `vsc_percent` and `tp_*` transformer columns, and (before 1.6) the tables at the top level of the
// document. None of that reads as a 2.x network, so such a network is refused by name.

CaseError pandapower_1_refusal(std::optional<Value> version) {
  const std::string saved = version ? core::str_cat(" ", cell_text(*version)) : std::string(" 1.x");
  return pandapower_format_error(core::str_cat(
      "this network was saved by pandapower", saved,
      ", in the pandapower 1.x format (powers in kW and kvar, generation with the load sign, `vsc_percent` "
      "transformer columns), which this reader does not read; load it with pandapower 2.0 or later, whose "
      "`from_json` converts it, and save it again with `to_json`"));
}

// The 1.x format of a network map: a `version` below 2, or powers based on `sn_kva` alone.
bool is_pandapower_1_network(Value network_map) {
  if (const std::optional<Value> version = network_map.find("version")) {
    if (const std::optional<std::uint64_t> major = major_release(*version)) return *major < 2;
  }
  return network_map.find("sn_kva") && !network_map.find("sn_mva");
}

// The document pandapower before 1.6 wrote: the tables at the top level, the network values in a
// `parameters` table and the standard types in `line_std_types` and the like.
bool is_pandapower_1_document(Value top) {
  if (top.find("line_std_types").has_value()) return true;
  if (top.find("_class") || !top.find("bus")) return false;
  if (top.find("parameters")) return true;
  // Releases before 1.4, and 1.6.0, saved the network's own dictionary: `version` beside the tables.
  const std::optional<Value> version = top.find("version");
  const std::optional<std::uint64_t> major = version ? major_release(*version) : std::nullopt;
  return major && *major < 2;
}

// The version a document of the old layout states (`parameters.parameter.version`), if any.
std::optional<Value> pandapower_1_document_version(Value top) {
  if (const std::optional<Value> version = top.find("version"); version && major_release(*version)) return version;
  const std::optional<Value> parameters = top.find("parameters");
  if (!parameters || !parameters->is_object()) return std::nullopt;
  const std::optional<Value> column = parameters->find("parameter");
  if (!column || !column->is_object()) return std::nullopt;
  return column->find("version");
}

}  // namespace

CaseResult<BalancedNetwork> read_pandapower_json(std::string_view text, std::optional<std::string_view> case_name,
                                                 FindingCollector& context) {
  NameCounts top_repeated;
  NameCounts network_repeated;
  auto parsed = parse_counting_names(text, top_repeated, &network_repeated);
  if (!parsed.ok()) return pandapower_format_error(json_error_text(parsed.error()));
  const core::json::ValueTree document = std::move(parsed).value();
  const Value top = document.root();
  if (!top.is_object()) return pandapower_format_error("top level is not a JSON object");
  const std::optional<Value> class_name = top.find("_class");
  if (!class_name && is_pandapower_1_document(top)) return pandapower_1_refusal(pandapower_1_document_version(top));
  if (!class_name || !class_name->is_string() || class_name->as_string() != "pandapowerNet") {
    return pandapower_format_error("top level `_class` is not `pandapowerNet`");
  }
  const std::optional<Value> object = top.find("_object");
  if (!object) return pandapower_format_error("missing `_object` network map");
  report_repeated_members(top_repeated, "document", context);
  report_repeated_members(network_repeated, "network", context);
  if (object->is_object()) {
    if (is_pandapower_1_network(*object)) return pandapower_1_refusal(object->find("version"));
    return read_network(*object, case_name, context);
  }
  if (!object->is_string()) return pandapower_format_error("top level `_object` is not a network map");
  network_repeated.clear();
  auto inner = parse_counting_names(object->as_string(), network_repeated, nullptr);
  if (!inner.ok()) return pandapower_format_error(core::str_cat("top level `_object`: ", json_error_text(inner.error())));
  const core::json::ValueTree map = std::move(inner).value();
  if (!map.root().is_object()) return pandapower_format_error("top level `_object` string is not a network map");
  if (is_pandapower_1_network(map.root())) return pandapower_1_refusal(map.root().find("version"));
  report_repeated_members(network_repeated, "network", context);
  return read_network(map.root(), case_name, context);
}

}  // namespace kelvane::tx
