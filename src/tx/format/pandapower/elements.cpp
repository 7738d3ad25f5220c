// The pandapower element tables beside lines and two-winding transformers, read as pandapower's
// power flow builds them: impedances as branches, wards as a load and a shunt, extended wards with
// their internal bus, voltage source and impedance, motors as loads, three-winding transformers as
// a star point and three two-winding transformers; then the `switch` table.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/pandapower/findings.h"
#include "tx/format/pandapower/read_state.h"

namespace kelvane::tx {
namespace {

using core::json::Value;

// Each list names the columns its table's reader accounts for; the rest go into the dropped-column
// finding. A reader that starts to use another column needs it added here, or the finding will
// call it dropped.
constexpr std::array<std::string_view, 13> k_pandapower_impedance_used = {
    "name", "from_bus", "to_bus", "rft_pu", "xft_pu", "rtf_pu", "xtf_pu", "gf_pu", "bf_pu", "gt_pu", "bt_pu",
    "sn_mva", "in_service"};
constexpr std::array<std::string_view, 7> k_pandapower_ward_used = {"name", "bus", "ps_mw", "qs_mvar", "pz_mw", "qz_mvar",
                                                         "in_service"};
constexpr std::array<std::string_view, 11> k_pandapower_xward_used = {"name",    "bus",   "ps_mw", "qs_mvar",
                                                           "pz_mw",   "qz_mvar", "r_ohm", "x_ohm",
                                                           "vm_pu",   "slack_weight", "in_service"};
constexpr std::array<std::string_view, 8> k_pandapower_motor_used = {
    "name", "bus", "pn_mech_mw", "cos_phi", "efficiency_percent", "loading_percent", "scaling", "in_service"};
// Some entries, such as `std_type`, `tap_min` and `tap_max`, are not read by the row loop of
// `read_pandapower_trafo3w`; being listed keeps them out of the dropped-column finding.
constexpr std::array<std::string_view, 35> k_pandapower_trafo3w_used = {
    "name", "std_type", "hv_bus", "mv_bus", "lv_bus", "sn_hv_mva", "sn_mv_mva", "sn_lv_mva", "vn_hv_kv", "vn_mv_kv",
    "vn_lv_kv", "vk_hv_percent", "vk_mv_percent", "vk_lv_percent", "vkr_hv_percent", "vkr_mv_percent",
    "vkr_lv_percent", "pfe_kw", "i0_percent", "shift_mv_degree", "shift_lv_degree", "tap_side", "tap_neutral",
    "tap_min", "tap_max", "tap_step_percent", "tap_step_degree", "tap_pos", "tap_at_star_point", "tap_changer_type",
    "in_service", "max_loading_percent", "tap_dependency_table", "tap_dependent_impedance", "loss_side"};

// Keeps a missing number apart from a stated 0, which `frame_number_or` alone would merge. Callers
// need this where absence has its own meaning, as for `cos_phi`, the rated voltages and the
// loading limit.
std::optional<double> pandapower_optional_number(const PandasFrame& frame, std::size_t row, std::string_view column) {
  if (!frame_has_number(frame, row, column)) return std::nullopt;
  return frame_number_or(frame, row, column, 0.0);
}

// Rows in service that the value does not hold, by table; one error finding per table.
class PandapowerLeftOut {
 public:
  // The table name is held as a view, so it must outlive the object; the readers pass string
  // literals.
  explicit PandapowerLeftOut(std::string_view table) : table_(table) {}
  // Counts every noted row but keeps ten labels at most, and the reason of the first row only.
  // With 12 rows the finding states 12, lists ten labels and ends the list with ", ...".
  void note(const PandasFrame& frame, std::size_t row, std::string_view why) {
    ++count_;
    if (labels_.size() < 10) labels_.push_back(frame_row_label(frame, row));
    if (reason_.empty()) reason_ = std::string(why);
  }
  // To be called once, after the row loop; it records nothing if no row was noted.
  void report(FindingCollector& findings) const {
    if (count_ == 0) return;
    std::string listed;
    for (const std::string& label : labels_) listed += core::str_cat(listed.empty() ? "" : ", ", label);
    if (count_ > labels_.size()) listed += ", ...";
    record_finding(findings, k_read_pandapower_element_dropped,
                   core::str_cat("`", table_, "`: ", count_, " row(s) in service left out of the value (index ",
                                 listed, "): ", reason_));
  }

 private:
  std::string_view table_;
  std::size_t count_ = 0;
  std::vector<std::string> labels_;
  std::string reason_;
};

void report_pandapower_unused_columns(const PandasFrame& frame, std::span<const std::string_view> used, FindingCollector& findings) {
  DroppedColumns dropped = DroppedColumns::except(frame, used);
  for (std::size_t row = 0; row < frame.row_count(); ++row) dropped.note_row(row);
  dropped.report(findings);
}

// Turns each row into one branch whose series impedance is the same in both directions. Rows out
// of service become branches too, with their status, unless their values cannot be represented. A
// bus that does not resolve ends the whole read, even for a row out of service, because buses are
// looked up before the status is considered.
CaseResult<void> read_pandapower_impedances(ReadState& state) {
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "impedance"));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  report_pandapower_unused_columns(frame, k_pandapower_impedance_used, state.findings);
  PandapowerLeftOut left_out("impedance");
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    KEL_ASSIGN_OR_RETURN(const std::uint64_t from, resolve_pandapower_bus(frame, row, "from_bus", state.bus_map));
    KEL_ASSIGN_OR_RETURN(const std::uint64_t to, resolve_pandapower_bus(frame, row, "to_bus", state.bus_map));
    const bool in_service = frame_bool_or(frame, row, "in_service", true);
    const double sn = frame_number_or(frame, row, "sn_mva", state.sn_mva);
    const double rft = frame_number_or(frame, row, "rft_pu", 0.0);
    const double xft = frame_number_or(frame, row, "xft_pu", 0.0);
    // The reverse direction defaults to the forward one, so a table with only `rft_pu` and
    // `xft_pu` counts as symmetric and passes the check below.
    const double rtf = frame_number_or(frame, row, "rtf_pu", rft);
    const double xtf = frame_number_or(frame, row, "xtf_pu", xft);
    // Written as `!(sn > 0.0)` so that NaN is rejected along with zero and negative ratings,
    // before `sn` is used as a divisor. A row out of service is skipped without a finding, since
    // it carries no flow.
    if (!(sn > 0.0) || rtf != rft || xtf != xft) {
      if (in_service) {
        left_out.note(frame, row, !(sn > 0.0) ? "`sn_mva` is not a positive number"
                                              : "an impedance that differs by direction (rtf/xtf other than rft/xft) "
                                                "has no branch record");
      }
      continue;
    }
    // Per unit on the element's rating to per unit on the system base.
    const double z_scale = state.sn_mva / sn;
    const double y_scale = sn / state.sn_mva;
    Branch branch;
    branch.from = from;
    branch.to = to;
    branch.r = rft * z_scale;
    branch.x = xft * z_scale;
    const BranchCharging ends{frame_number_or(frame, row, "gf_pu", 0.0) * y_scale,
                              frame_number_or(frame, row, "bf_pu", 0.0) * y_scale,
                              frame_number_or(frame, row, "gt_pu", 0.0) * y_scale,
                              frame_number_or(frame, row, "bt_pu", 0.0) * y_scale};
    // The total susceptance and the per-end values describe the same charging and have to be
    // changed together; only the per-end form holds the conductances and an uneven split.
    branch.b = ends.b_fr + ends.b_to;
    branch.charging = ends;
    branch.rate_a = sn;
    branch.in_service = in_service;
    if (const std::optional<std::string_view> name = frame_text(frame, row, "name")) branch.name = std::string(*name);
    state.branches.push_back(std::move(branch));
  }
  left_out.report(state.findings);
  return {};
}

// `ward` and `xward`: the constant power as a load, the constant impedance (its power at 1 pu) as a
// shunt; an extended ward also a bus of its own behind `r_ohm` + j`x_ohm`, held at `vm_pu` by a
// voltage source of no active power.
CaseResult<void> read_pandapower_wards(ReadState& state, std::vector<Load>& loads, bool extended) {
  // One body serves both tables: the load and shunt are built alike, and a plain ward stops at the
  // `extended` check. Load and shunt are added even when out of service, carrying the status, so a
  // row always gives one of each.
  const std::string_view table = extended ? "xward" : "ward";
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, table));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  report_pandapower_unused_columns(frame, extended ? std::span<const std::string_view>(k_pandapower_xward_used)
                                        : std::span<const std::string_view>(k_pandapower_ward_used),
                        state.findings);
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    KEL_ASSIGN_OR_RETURN(const std::uint64_t bus, resolve_pandapower_bus(frame, row, "bus", state.bus_map));
    const bool in_service = frame_bool_or(frame, row, "in_service", true);
    Load load;
    load.bus = bus;
    load.p = frame_number_or(frame, row, "ps_mw", 0.0);
    load.q = frame_number_or(frame, row, "qs_mvar", 0.0);
    load.in_service = in_service;
    loads.push_back(std::move(load));
    Shunt shunt;
    shunt.bus = bus;
    shunt.g = frame_number_or(frame, row, "pz_mw", 0.0);
    // The sign turns because `qz_mvar` is reactive power drawn, while a positive shunt `b`
    // supplies it: 5 MVAr drawn becomes `b` = -5.
    shunt.b = -frame_number_or(frame, row, "qz_mvar", 0.0);
    shunt.in_service = in_service;
    state.shunts.push_back(std::move(shunt));
    if (!extended) continue;
    // The load and shunt are already stored here, so skipping loses only the internal part. The
    // count is kept in the state and reported by `read_pandapower_elements` once the table is
    // done.
    if (!in_service || state.idle_buses.contains(bus)) {
      // Out of service (or at a bus out of service), the internal bus would stand alone: its
      // voltage source and impedance are not built.
      ++state.idle_xwards;
      continue;
    }
    // The next line takes the new bus from the back of the list, so `add_bus` has to append it and
    // no other bus may be added while `added` is in use.
    const std::uint64_t internal = state.add_bus(bus);
    Bus& added = state.buses.back();
    const double vm = frame_number_or(frame, row, "vm_pu", 1.0);
    added.kind = BusKind::pv;
    added.vm = vm;
    if (const std::optional<std::string_view> name = frame_text(frame, row, "name")) added.name = std::string(*name);
    const double kv = added.base_kv;
    // Ohms to per unit at the internal bus's base voltage. At 110 kV and 100 MVA the base is 121
    // ohm, so an `x_ohm` of 12.1 becomes 0.1. Without a positive base voltage the divisor is 1 and
    // the ohm values pass through unchanged, which avoids a division by zero.
    const double base_z = kv > 0.0 ? kv * kv / state.sn_mva : 1.0;
    Branch branch;
    branch.from = bus;
    branch.to = internal;
    branch.r = frame_number_or(frame, row, "r_ohm", 0.0) / base_z;
    branch.x = frame_number_or(frame, row, "x_ohm", 0.0) / base_z;
    branch.charging = BranchCharging{};
    branch.in_service = in_service;
    state.branches.push_back(std::move(branch));
    Generator source;
    source.bus = internal;
    // The same `vm` goes to the bus and to its source; the two must agree, as both state the
    // voltage held behind the impedance.
    source.vg = vm;
    source.pmax = 0.0;
    source.pmin = 0.0;
    // Unbounded reactive limits let the source hold its voltage whatever reactive power that
    // takes, while the zero active limits keep it from supplying or drawing active power.
    source.qmax = k_infinity;
    source.qmin = -k_infinity;
    source.mbase = state.sn_mva;
    source.voltage_regulation_on = true;
    source.in_service = in_service;
    state.generators.push_back(std::move(source));
  }
  return {};
}

// Gives each usable motor a constant-power load, working from mechanical power to electrical power
// and then to reactive power through the power factor. For 0.9 MW at 90 % efficiency, 80 %
// loading, scaling 1 and `cos_phi` 0.8: `p` = 0.9 / 90 × 100 × 0.8 = 0.8 MW, `s` = 1.0 MVA and `q`
// = 0.6 MVAr.
CaseResult<void> read_pandapower_motors(ReadState& state, std::vector<Load>& loads) {
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "motor"));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  report_pandapower_unused_columns(frame, k_pandapower_motor_used, state.findings);
  PandapowerLeftOut left_out("motor");
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    KEL_ASSIGN_OR_RETURN(const std::uint64_t bus, resolve_pandapower_bus(frame, row, "bus", state.bus_map));
    const bool in_service = frame_bool_or(frame, row, "in_service", true);
    const double scale = frame_number_or(frame, row, "loading_percent", 100.0) / 100 *
                         frame_number_or(frame, row, "scaling", 1.0);
    const double efficiency = frame_number_or(frame, row, "efficiency_percent", 100.0);
    const std::optional<double> cos_phi = pandapower_optional_number(frame, row, "cos_phi");
    // Both values are divisors below, so zero, negative and NaN are turned away first. A missing
    // efficiency counts as 100 %, but a missing `cos_phi` has no default and leaves the row out. A
    // `cos_phi` above 1 would make `s` smaller than `p`.
    if (!(efficiency > 0.0) || !cos_phi || !(*cos_phi > 0.0 && *cos_phi <= 1.0)) {
      if (in_service) left_out.note(frame, row, "`efficiency_percent` or `cos_phi` gives no power");
      continue;
    }
    const double p = load_power_cell(frame, row, "pn_mech_mw") / efficiency * 100 * scale;
    const double s = p / *cos_phi;
    Load load;
    load.bus = bus;
    load.p = p;
    // At a `cos_phi` of 1 rounding could push the difference just below zero; the clamp keeps the
    // root from giving NaN.
    load.q = std::sqrt(std::max(s * s - p * p, 0.0));
    load.in_service = in_service;
    loads.push_back(std::move(load));
  }
  left_out.report(state.findings);
  return {};
}

// pandapower's equivalent star of a three-winding transformer: the short-circuit voltages of the
// winding pairs (hv-mv, mv-lv, hv-lv) on the high-voltage rating, split into the three legs.
struct PandapowerStarLegs {
  // Entries are ordered hv, mv, lv, each in percent on that winding's own rating. A `vk` can be
  // negative, its sign being that of the leg's reactive part.
  std::array<double, 3> vk{};
  std::array<double, 3> vkr{};
};

// The inputs `vk` and `vkr` are ordered by pair (hv-mv, mv-lv, hv-lv), but `sn` by winding (hv,
// mv, lv). All three ratings must be positive, as they are divisors here; the caller checks that.
// Gives none when a leg comes out as zero or not finite.
std::optional<PandapowerStarLegs> pandapower_star_legs(const std::array<double, 3>& vk, const std::array<double, 3>& vkr,
                                  const std::array<double, 3>& sn) {
  // A pair's voltage refers to the smaller of its two ratings. With ratings 100, 60 and 40 the
  // bases are 60, 40 and 40, so 12 % between hv and mv becomes 100 × 12 / 60 = 20 % on the
  // high-voltage rating.
  const std::array<double, 3> pair_base = {std::min(sn[0], sn[1]), std::min(sn[1], sn[2]), std::min(sn[0], sn[2])};
  std::array<double, 3> vk_delta{}, vkr_delta{}, vki_delta{};
  for (std::size_t k = 0; k < 3; ++k) {
    vk_delta[k] = sn[0] * vk[k] / pair_base[k];
    vkr_delta[k] = sn[0] * vkr[k] / pair_base[k];
    // A resistive part larger than the whole gives NaN here; it spreads through `wye` into all
    // three legs and is caught by the finite check at the end.
    vki_delta[k] = std::sqrt(vk_delta[k] * vk_delta[k] - vkr_delta[k] * vkr_delta[k]);
  }
  // Each leg is half of its two pairs less the opposite pair, restated on its own rating. With
  // equal ratings, pairs of 10, 8 and 14 give legs of 8, 2 and 6, which add back to 10, 8 and 14.
  // The resistive and reactive parts go through it separately, because magnitudes would not add.
  const auto wye = [&](const std::array<double, 3>& z) {
    return std::array<double, 3>{0.5 * sn[0] / sn[0] * (z[0] + z[2] - z[1]), 0.5 * sn[1] / sn[0] * (z[1] + z[0] - z[2]),
                                 0.5 * sn[2] / sn[0] * (z[2] + z[1] - z[0])};
  };
  PandapowerStarLegs legs;
  legs.vkr = wye(vkr_delta);
  const std::array<double, 3> vki = wye(vki_delta);
  for (std::size_t k = 0; k < 3; ++k) {
    // A reactive part can be negative, when one pair exceeds the sum of the other two. The root
    // loses that sign, so it is put back on the magnitude.
    legs.vk[k] = std::copysign(std::sqrt(vki[k] * vki[k] + legs.vkr[k] * legs.vkr[k]), vki[k]);
    if (!std::isfinite(legs.vk[k]) || !std::isfinite(legs.vkr[k]) || legs.vk[k] == 0.0) return std::nullopt;
  }
  return legs;
}

// Turns each row in service into a star bus and three two-winding legs. A row passes through its
// tap-table step, the star split, the star bus, the legs and, for losses at the star, a shunt. The
// star bus is added only once the split has succeeded, so a row that is left out leaves no stray
// bus behind.
CaseResult<void> read_pandapower_trafo3w(ReadState& state) {
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "trafo3w"));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  report_pandapower_unused_columns(frame, k_pandapower_trafo3w_used, state.findings);
  const bool has_type_column = has_tap_changer_type_column(frame.columns);
  // Column names by side; the frame's column lookup wants names that outlive it.
  constexpr std::array<std::string_view, 3> sides = {"hv", "mv", "lv"};
  constexpr std::array<std::string_view, 3> bus_columns = {"hv_bus", "mv_bus", "lv_bus"};
  constexpr std::array<std::string_view, 3> sn_columns = {"sn_hv_mva", "sn_mv_mva", "sn_lv_mva"};
  constexpr std::array<std::string_view, 3> vk_columns = {"vk_hv_percent", "vk_mv_percent", "vk_lv_percent"};
  constexpr std::array<std::string_view, 3> vkr_columns = {"vkr_hv_percent", "vkr_mv_percent", "vkr_lv_percent"};
  constexpr std::array<std::string_view, 3> vn_columns = {"vn_hv_kv", "vn_mv_kv", "vn_lv_kv"};
  // The high-voltage leg has no shift column; its slot only keeps the index in step with `sides`,
  // and the leg loop uses 0 for it without a lookup.
  constexpr std::array<std::string_view, 3> shift_columns = {"", "shift_mv_degree", "shift_lv_degree"};
  PandapowerLeftOut left_out("trafo3w");
  std::size_t read_rows = 0, ignored_taps = 0, stated_impedance = 0, idle = 0;
  std::vector<std::string> unresolved;  // tabular taps not applied
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    std::array<std::uint64_t, 3> buses{};
    for (std::size_t k = 0; k < 3; ++k) {
      KEL_ASSIGN_OR_RETURN(buses[k], resolve_pandapower_bus(frame, row, bus_columns[k], state.bus_map));
    }
    const bool in_service = frame_bool_or(frame, row, "in_service", true);
    std::array<double, 3> sn{}, vk{}, vkr{};
    for (std::size_t k = 0; k < 3; ++k) {
      sn[k] = frame_number_or(frame, row, sn_columns[k], 0.0);
      vk[k] = frame_number_or(frame, row, vk_columns[k], 0.0);
      vkr[k] = frame_number_or(frame, row, vkr_columns[k], 0.0);
    }
    // An idle row adds no bus and no branch. Its index is noted in the state where the cell gives
    // one, which keeps it apart from an index the table never had.
    if (!in_service) {
      ++idle;
      if (const std::optional<std::uint64_t> index = cell_index(frame.index[row])) state.idle_trafo3w.insert(*index);
      continue;
    }
    // A tabular tap: the short-circuit voltages, ratio and angle of its step in the tap table.
    std::optional<std::pair<double, double>> table_step;  // (voltage ratio, angle)
    if (has_type_column && frame_bool_or(frame, row, "tap_dependency_table", false)) {
      const std::optional<std::size_t> step =
          state.tap_table.find(pandapower_optional_number(frame, row, "id_characteristic_table"),
                               pandapower_optional_number(frame, row, "tap_pos"));
      // The step counts only as a whole: all six short-circuit values, the ratio and the angle
      // must be present. If one is missing, the row keeps its own `vk` and `vkr` values and is
      // listed as unresolved, so stated and tabulated values are never mixed.
      std::array<std::optional<double>, 3> vk_step{}, vkr_step{};
      bool stated = step.has_value();
      for (std::size_t k = 0; k < 3 && stated; ++k) {
        vk_step[k] = state.tap_table.value(*step, vk_columns[k]);
        vkr_step[k] = state.tap_table.value(*step, vkr_columns[k]);
        stated = vk_step[k] && vkr_step[k];
      }
      const std::optional<double> ratio = stated ? state.tap_table.value(*step, "voltage_ratio") : std::nullopt;
      const std::optional<double> angle = stated ? state.tap_table.value(*step, "angle_deg") : std::nullopt;
      // A ratio of zero is refused because a tap at the star point divides by it further down.
      if (ratio && angle && *ratio != 0.0) {
        for (std::size_t k = 0; k < 3; ++k) {
          vk[k] = *vk_step[k];
          vkr[k] = *vkr_step[k];
        }
        table_step = std::pair{*ratio, *angle};
      } else {
        unresolved.push_back(frame_row_label(frame, row));
      }
    }
    // Runs after the tap table, so that the split uses the step's short-circuit voltages where
    // there are any.
    const std::optional<PandapowerStarLegs> legs =
        sn[0] > 0.0 && sn[1] > 0.0 && sn[2] > 0.0 ? pandapower_star_legs(vk, vkr, sn) : std::nullopt;
    if (!legs) {
      if (in_service) {
        left_out.note(frame, row, "its ratings and short-circuit voltages give no equivalent star (pandapower refuses "
                                  "a leg of zero impedance)");
      }
      continue;
    }
    if (frame_bool_or(frame, row, "tap_dependent_impedance", false)) ++stated_impedance;
    // The network-wide setting is the default and a `loss_side` in the row replaces it. The text
    // is lowered because it is compared with lower-case names, with `sides` in the leg loop and
    // with "star" after it.
    std::string loss_side = state.trafo3w_losses;
    if (const std::optional<std::string_view> side = frame_text(frame, row, "loss_side")) {
      loss_side.clear();
      for (const char c : *side) loss_side.push_back(core::ascii_lower(c));
    }
    const std::optional<std::string_view> tap_side = frame_text(frame, row, "tap_side");
    const TapKind tap = table_step ? TapKind::table : tap_kind(frame, row, has_type_column);
    // Rows that set `tap_dependency_table` are not counted here; those whose step could not be
    // found are listed in `unresolved` instead.
    ignored_taps += tap == TapKind::ignored && !frame_bool_or(frame, row, "tap_dependency_table", false) ? 1 : 0;

    const std::uint64_t star = state.add_bus(buses[0]);
    Bus& star_bus = state.buses.back();
    if (const std::optional<std::string_view> name = frame_text(frame, row, "name")) star_bus.name = std::string(*name);
    // Records where this transformer's branches begin, so it must run before the legs are pushed.
    // If 40 branches exist, the hv leg is at 40, mv at 41 and lv at 42; the leg loop has to keep
    // that order and add nothing in between.
    if (const std::optional<std::uint64_t> index = cell_index(frame.index[row])) {
      state.trafo3w_branches.insert_or_assign(*index, state.branches.size());
    }
    const std::optional<double> vn_hv = pandapower_optional_number(frame, row, "vn_hv_kv");
    const double pfe_mw = frame_number_or(frame, row, "pfe_kw", 0.0) * 0.001;
    const double i0 = frame_number_or(frame, row, "i0_percent", 0.0);
    for (std::size_t k = 0; k < 3; ++k) {
      PandapowerTrafo leg;
      // Current direction follows the voltage levels: the first leg runs from the high-voltage bus
      // to the star, the others from the star to their own bus.
      leg.hv = k == 0 ? buses[0] : star;
      leg.lv = k == 0 ? star : buses[k];
      leg.sn_mva = sn[k];
      // The star is rated at the high-voltage winding's voltage. The first leg therefore has
      // `vn_hv_kv` on both sides, and the change of voltage sits in the other two legs.
      leg.vn_hv_kv = vn_hv;
      leg.vn_lv_kv = pandapower_optional_number(frame, row, vn_columns[k]);
      leg.vk_percent = legs->vk[k];
      leg.vkr_percent = legs->vkr[k];
      leg.shift_degree = k == 0 ? 0.0 : frame_number_or(frame, row, shift_columns[k], 0.0);
      if (loss_side == sides[k]) {
        leg.pfe_mw = pfe_mw;
        leg.i0_percent = i0;
      }
      if (tap_side && *tap_side == sides[k]) {
        leg.tap = tap;
        leg.tap_neutral = frame_number_or(frame, row, "tap_neutral", 0.0);
        // A missing position falls back to the neutral one, which makes the tap deviation zero.
        leg.tap_pos = frame_number_or(frame, row, "tap_pos", leg.tap_neutral);
        leg.tap_step_percent = frame_number_or(frame, row, "tap_step_percent", 0.0);
        leg.tap_step_degree = frame_number_or(frame, row, "tap_step_degree", 0.0);
        // Each winding's bus is at the high side of the first leg and at the low side of the other
        // two, so a tap at the winding follows the leg index.
        leg.tap_low_side = k != 0;
        if (frame_bool_or(frame, row, "tap_at_star_point", false)) {
          // A tap at the star point, as pandapower restates it for the star side of the leg.
          const std::complex<double> step =
              std::polar(leg.tap_step_percent, leg.tap_step_degree * k_radians_per_degree);
          // Restates the step so that the star side gets the inverse ratio. With 1.5 % per step,
          // no angle and position 2 above neutral, this is 150 / 103, about 1.456; the half turn
          // taken off the angle makes it negative, and 1 - 2 × 0.01456 is about 0.971, or 1 /
          // 1.03. It must be computed before the step fields are overwritten, and the tap then
          // moves to the other side of the leg.
          const std::complex<double> corrected = 100.0 * step / (100.0 + step * (leg.tap_pos - leg.tap_neutral));
          leg.tap_step_percent = std::abs(corrected);
          leg.tap_step_degree = std::arg(corrected) * k_degrees_per_radian - 180.0;
          leg.tap_low_side = k == 0;
        }
        if (table_step) {
          // At the star point pandapower inverts the step's ratio and angle on the star side.
          const bool star_point = frame_bool_or(frame, row, "tap_at_star_point", false);
          leg.tap_ratio = star_point ? 1.0 / table_step->first : table_step->first;
          leg.tap_angle_degree = star_point ? -table_step->second : table_step->second;
        }
      }
      // The same percentage goes to all three legs and applies to each leg's own rating in
      // `sn_mva`.
      leg.max_loading_percent = pandapower_optional_number(frame, row, "max_loading_percent");
      leg.in_service = in_service;
      state.branches.push_back(pandapower_trafo_branch(state, leg));
    }
    if (loss_side == "star" && (pfe_mw != 0.0 || i0 != 0.0)) {
      // The magnetising at the star point, at the high-voltage bus's base voltage.
      const double hv_kv = state.base_kv(buses[0]);
      // The losses are stated at rated voltage, but a shunt's power is given at the bus's base
      // voltage, and it grows with the square of the voltage. A 110 kV base on a 115 kV winding
      // gives about 0.915; without both voltages the factor is 1.
      const double ratio = vn_hv && *vn_hv > 0.0 && hv_kv > 0.0 ? (hv_kv / *vn_hv) * (hv_kv / *vn_hv) : 1.0;
      const double s = sn[0] * i0 / 100;
      Shunt shunt;
      shunt.bus = star;
      shunt.g = pfe_mw * ratio;
      // With 100 MVA, an `i0` of 0.1 % and 60 kW of losses, `s` is 0.1, the active part 0.06 and
      // `b` -0.08 before the ratio. Losses above `s` would make the difference negative, so the
      // clamp gives 0.
      shunt.b = -std::sqrt(std::max(s * s - pfe_mw * pfe_mw, 0.0)) * ratio;
      shunt.in_service = in_service;
      state.shunts.push_back(std::move(shunt));
    }
    ++read_rows;
  }
  left_out.report(state.findings);
  report_unresolved_taps(state, "trafo3w", unresolved, "their tap changer");
  if (read_rows > 0) {
    record_finding(state.findings, k_read_pandapower_field_dropped,
                   core::str_cat("`trafo3w`: ", read_rows,
                                 " three-winding transformer(s) read as pandapower's power flow models them: a star "
                                 "bus of their own and three two-winding transformer branches (high-voltage side to "
                                 "star, star to medium- and to low-voltage side)"));
  }
  if (idle > 0) {
    record_finding(state.findings, k_read_pandapower_field_dropped,
                   core::str_cat("`trafo3w`: ", idle, " three-winding transformer(s) out of service not read"));
  }
  if (ignored_taps > 0) {
    record_finding(state.findings, k_read_pandapower_field_dropped,
                   core::str_cat("`trafo3w`: ", ignored_taps,
                                 " row(s) have a tabular or unrecognized tap changer; those taps were ignored"));
  }
  if (stated_impedance > 0) {
    record_finding(state.findings, k_read_pandapower_field_dropped,
                   core::str_cat("`trafo3w`: ", stated_impedance,
                                 " transformer(s) with tap-dependent impedance read at their stated short-circuit "
                                 "voltages"));
  }
  return {};
}

}  // namespace

// Reads the tables in a fixed order, which also sets the order of the loads, shunts, branches and
// buses they append. The first failure ends the read and is passed on; what earlier tables added
// to `state` and `loads` is not rolled back.
CaseResult<void> read_pandapower_elements(ReadState& state, std::vector<Load>& loads) {
  KEL_TRY(read_pandapower_impedances(state));
  KEL_TRY(read_pandapower_wards(state, loads, false));
  KEL_TRY(read_pandapower_wards(state, loads, true));
  // Checked after the second ward pass, since only extended wards raise this counter.
  if (state.idle_xwards > 0) {
    record_finding(state.findings, k_read_pandapower_field_dropped,
                   core::str_cat("`xward`: ", state.idle_xwards,
                                 " extended ward(s) out of service (or at a bus out of service) read as their load "
                                 "and shunt alone; `r_ohm`, `x_ohm` and `vm_pu` dropped"));
  }
  KEL_TRY(read_pandapower_motors(state, loads));
  // Comes last here, so the star buses and their legs follow the internal buses and impedances of
  // the extended wards.
  KEL_TRY(read_pandapower_trafo3w(state));
  return {};
}

}  // namespace kelvane::tx
