// What the pandapower reader's table steps share: the network values, the records read so far and
// where the branch tables' rows went, and pandapower's two-winding transformer as one record.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/pandapower/frame.h"
#include "tx/format/pandapower/tables.h"
#include "tx/geo/position_index.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// pandapower 3's `trafo_characteristic_table`: per characteristic (`id_characteristic`) and tap
// step (`step`), the voltage ratio, angle and short-circuit voltages of a tabular tap changer.
class PandapowerTapTable {
 public:
  // The table of the network map; a table absent or malformed holds no rows (a malformed one is
  // reported with the other tables).
  explicit PandapowerTapTable(core::json::Value network_map);
  bool present() const noexcept { return frame_.has_value(); }
  // The row of a characteristic's step, marked used; none when the table holds none.
  std::optional<std::size_t> find(std::optional<double> id, std::optional<double> step);
  // A finite number of a row, else none.
  std::optional<double> value(std::size_t row, std::string_view column) const;
  std::size_t used() const noexcept { return used_.size(); }

 private:
  std::optional<PandasFrame> frame_;
  std::map<std::pair<double, double>, std::size_t> rows_;
  std::set<std::size_t> used_;
};

// The position of each bus in the reader's list by its number (every branch row looks up the base
// voltage of its ends): the numbers below a bound set by the bus table's size in one array, the
// others in an open-addressed map; with the highest number for the next bus added.
class PandapowerBusPositions {
 public:
  void reserve(std::size_t count) { dense_.assign(2 * count + 64, k_none); }
  void insert(std::uint64_t number, std::size_t position) {
    if (number < dense_.size()) {
      dense_[number] = position;
    } else {
      others_.insert(number, position, RepeatedKey::keep_last);
    }
    highest_ = std::max(highest_, number);
    any_ = true;
  }
  std::optional<std::size_t> find(std::uint64_t number) const noexcept {
    if (number < dense_.size()) {
      const std::size_t position = dense_[number];
      return position == k_none ? std::nullopt : std::optional<std::size_t>(position);
    }
    return others_.find(number);
  }
  // One past the highest number held; 1 when none is.
  std::uint64_t next_number() const noexcept { return any_ ? highest_ + 1 : 1; }

 private:
  static constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> dense_;
  FlatPositionMap<std::uint64_t, SeededBusHash> others_;
  std::uint64_t highest_ = 0;
  bool any_ = false;
};

struct ReadState {
  ReadState(core::json::Value network_map, FindingCollector& collector)
      : map(network_map), tap_table(network_map), findings(collector) {}
  core::json::Value map;
  double sn_mva = 1.0;
  double f_hz = 50.0;
  PandapowerBusMap bus_map;
  PandapowerBusPositions positions;
  std::vector<Bus> buses;
  std::vector<Shunt> shunts;
  std::vector<Generator> generators;
  std::vector<Branch> branches;
  std::vector<Switch> switches;
  std::vector<Storage> storage;
  std::vector<Hvdc> hvdc;
  PandapowerCostMap costs;
  PandapowerResultMap gen_results;
  PandapowerResultMap ext_grid_results;
  // Rows of the `characteristic` table a transformer's impedance was taken from.
  std::set<std::uint64_t> characteristics_used;
  PandapowerTapTable tap_table;
  // Element index to the position of its branch: lines, transformers, and the first of the three
  // branches of a three-winding transformer (high, medium, low voltage side in that order).
  FlatPositionMap<std::uint64_t, SeededBusHash> line_branches;
  FlatPositionMap<std::uint64_t, SeededBusHash> trafo_branches;
  BusMap<std::size_t> trafo3w_branches;
  // Each line's branch position and the buses its row names (a switch may move an end).
  std::vector<std::pair<std::size_t, std::array<std::uint64_t, 2>>> line_ends;
  BusSet idle_buses;  // buses out of service
  std::set<std::uint64_t> idle_trafo3w;  // three-winding transformers out of service, not read
  bool bus_geodata_read = false;  // pandapower 2.x's coordinates table, read into the buses
  std::size_t idle_xwards = 0;  // out of service: read without their internal bus
  // The file's `user_pf_options` that change the network as pandapower's power flow builds it.
  bool pi_transformers = false;      // `trafo_model` "pi": half the magnetising at each end
  bool voltage_depend_loads = true;  // false: every load at constant power
  std::string trafo3w_losses = "hv";  // where a three-winding transformer's magnetising sits
  FindingCollector& findings;

  // A bus the reader adds (a star point, an open switch's far side): the next free number, the
  // base voltage of `like`, a PQ bus in the zone of `like`.
  std::uint64_t add_bus(std::uint64_t like);
  // The bus of a number, or null when the list holds none.
  const Bus* bus(std::uint64_t number) const noexcept {
    const std::optional<std::size_t> at = positions.find(number);
    return at && *at < buses.size() ? &buses[*at] : nullptr;
  }
  Bus* bus(std::uint64_t number) noexcept { return const_cast<Bus*>(std::as_const(*this).bus(number)); }
  // The base voltage of a bus; 0 for a number the list does not hold.
  double base_kv(std::uint64_t number) const noexcept {
    const Bus* found = bus(number);
    return found != nullptr ? found->base_kv : 0.0;
  }
  // Sets the kind of a bus the list holds; an isolated bus stays isolated.
  void set_bus_kind(std::uint64_t number, BusKind kind) noexcept {
    if (Bus* found = bus(number); found != nullptr && found->kind != BusKind::isolated) found->kind = kind;
  }
};

// How a tap changer moves the ratio: by steps of a percentage and angle (`ratio`), as a phase
// shifter of no ratio change (`ideal`), by the ratio and angle of its step in the tap table
// (`table`), or not at all (`none`, and `ignored` for a kind that is not applied).
enum class TapKind : std::uint8_t { none, ratio, ideal, ignored, table };

TapKind tap_kind(const PandasFrame& frame, std::size_t row, bool has_type_column);

// One two-winding transformer as pandapower's power flow builds it (its T model, the impedance
// referred to the low-voltage side with its tap), whether a `trafo` row or a leg of a `trafo3w`.
struct PandapowerTrafo {
  std::uint64_t hv = 0;
  std::uint64_t lv = 0;
  double sn_mva = 0;      // the rating (the system base when not positive)
  double parallel = 1;
  double pfe_mw = 0;
  double i0_percent = 0;
  std::optional<double> vn_hv_kv;  // the bus's base voltage when absent or not positive
  std::optional<double> vn_lv_kv;
  double vk_percent = 0;
  double vkr_percent = 0;
  double shift_degree = 0;
  TapKind tap = TapKind::none;
  double tap_pos = 0;
  double tap_neutral = 0;
  double tap_step_percent = 0;
  double tap_step_degree = 0;
  bool tap_low_side = false;
  // A tabular tap: the voltage ratio and angle its step states.
  double tap_ratio = 1;
  double tap_angle_degree = 0;
  // pandapower 3's second tap changer, applied after the first.
  TapKind tap2 = TapKind::none;
  double tap2_pos = 0;
  double tap2_neutral = 0;
  double tap2_step_percent = 0;
  double tap2_step_degree = 0;
  bool tap2_low_side = false;
  double leakage_resistance_ratio_hv = 0.5;
  double leakage_reactance_ratio_hv = 0.5;
  std::optional<double> max_loading_percent;
  bool in_service = true;
};

// The branch of such a transformer (per unit on the system base, buses' base voltages).
Branch pandapower_trafo_branch(const ReadState& state, const PandapowerTrafo& trafo);

// One VALUE_UNSUPPORTED error naming the transformers of `table` read without a tabular tap.
void report_unresolved_taps(ReadState& state, std::string_view table, const std::vector<std::string>& labels,
                            std::string_view what);

// The element tables beside lines and transformers: `impedance`, `ward`, `xward`, `motor`, `trafo3w`.
CaseResult<void> read_pandapower_elements(ReadState& state, std::vector<Load>& loads);

// The `switch` table, after every element a switch can name.
CaseResult<void> read_pandapower_switches(ReadState& state);

// Buses out of service, as pandapower's power flow builds the branches at them, after the switches.
void apply_pandapower_idle_buses(ReadState& state);

}  // namespace kelvane::tx
