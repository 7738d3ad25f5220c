// pandapower row rules between the DataFrame form and the network records: element indexes, bus
// references, zones, nominal voltages, geo points, the load, cost and result tables, the tables
// that are recognised but not mapped, and the tally of columns a table loses.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/pandapower/frame.h"
#include "tx/network/identity_hash.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// The indexes of the `bus` table, each read as the bus number index + 1, as every element table
// looks up its buses row by row: the indexes below a bound set by the table's size (pandapower
// numbers its buses from 0 in the usual case) in one flag array, the others in an open-addressed set.
class PandapowerBusMap {
 public:
  void reserve(std::size_t count) {
    dense_.assign(2 * count + 64, 0);
    others_.reserve(count / 8);
  }
  // False when the index is already present.
  bool insert(std::uint64_t index) {
    if (index < dense_.size()) {
      if (dense_[index] != 0) return false;
      dense_[index] = 1;
      return true;
    }
    return others_.insert(index);
  }
  // The bus number of an index, or none when the table holds no such index.
  std::optional<std::uint64_t> find(std::uint64_t index) const noexcept {
    if (index < dense_.size() ? dense_[index] == 0 : !others_.contains(index)) return std::nullopt;
    return index + 1;
  }

 private:
  std::vector<std::uint8_t> dense_;
  FlatBusSet others_;
};

enum class CostElementKind : std::uint8_t { gen, ext_grid, sgen };
// The variant names used in notes: "Gen", "ExtGrid", "Sgen".
std::string_view cost_element_kind_name(CostElementKind kind) noexcept;
using PandapowerCostMap = std::map<std::pair<CostElementKind, std::uint64_t>, GenCost>;
// Element index to (p MW, q Mvar).
using PandapowerResultMap = BusMap<std::pair<double, double>>;

// The element index of a row: `cell_index` of its label, or an integral number label in
// 0 <= value < 2^63; else "`{table}` row at position {i}: index `{label}` is not a non-negative
// integer in the id range 0..2^63".
CaseResult<std::uint64_t> pandapower_row_index(const PandasFrame& frame, std::size_t row);

// The bus number a bus reference names, or the reference's refusal (missing, negative, outside
// the id range, not an integer, unknown bus), each naming the table, the row label and the column.
CaseResult<std::uint64_t> resolve_pandapower_bus(const PandasFrame& frame, std::size_t row, std::string_view column,
                                                 const PandapowerBusMap& buses);

// `cell_index` of the row's `zone` cell, else 1.
std::uint64_t pandapower_zone(const PandasFrame& frame, std::size_t row) noexcept;

// The row's `vn_kv` as a number; else "`{table}` row {label}: required column `vn_kv` is missing or
// not numeric".
CaseResult<double> read_bus_vn_kv(const PandasFrame& frame, std::size_t row);

// A GeoJSON point (as an object or as its JSON text) with two finite leading coordinates, else none.
std::optional<Location> read_pandapower_geo_point(std::optional<core::json::Value> cell);

// The `load` table's records in row order; an absent table gives none. Without
// `voltage_dependent`, every load is at constant power (pandapower's `voltage_depend_loads` off).
CaseResult<std::vector<Load>> read_pandapower_loads(core::json::Value network_map, const PandapowerBusMap& buses,
                                                    bool voltage_dependent, FindingCollector& findings);

// The `poly_cost` and `pwl_cost` tables as cost maps (absent tables give empty maps), and their
// combination: the polynomial cost wins where both state one, with a note.
CaseResult<PandapowerCostMap> read_pandapower_poly_cost(core::json::Value network_map, FindingCollector& findings);
CaseResult<PandapowerCostMap> read_pandapower_pwl_cost(core::json::Value network_map, FindingCollector& findings);
void combine_pandapower_costs(PandapowerCostMap& poly, const PandapowerCostMap& pwl, FindingCollector& findings);

// A result table (`res_gen`, `res_ext_grid`) by element index, the later of repeated indexes kept.
CaseResult<PandapowerResultMap> read_pandapower_result_table(core::json::Value network_map, std::string_view table,
                                                             FindingCollector& findings);

// One TABLE_UNSUPPORTED note "`{table}` table ignored ({n} rows): {reason}" for a table with rows.
CaseResult<void> report_ignored_pandapower_table(core::json::Value network_map, std::string_view table,
                                                 std::string_view reason, FindingCollector& findings);

// Columns of one table that the network does not carry: per column, the rows whose cell is not
// null. `report` raises one FIELD_DROPPED naming them in column order with their row counts.
class DroppedColumns {
 public:
  // The columns named in `dropped` are dropped (a table whose other columns all reach the record).
  static DroppedColumns named(const PandasFrame& frame, std::span<const std::string_view> dropped);
  // Every column outside `used` is dropped (a table whose rows keep no extras).
  static DroppedColumns except(const PandasFrame& frame, std::span<const std::string_view> used);
  // Counts the row's non-null cells of the dropped columns.
  void note_row(std::size_t row);
  // Counts one more row for a column whose cell could not be used (a `geo` that is no point).
  void note_unusable(std::string_view column);
  void report(FindingCollector& findings) const;

 private:
  DroppedColumns(const PandasFrame& frame, std::span<const std::string_view> names, bool names_are_dropped);
  const PandasFrame& frame_;
  std::vector<std::size_t> positions_;  // dropped columns, in column order
  std::vector<std::pair<std::string, std::size_t>> counts_;
};

// pandapower's two-winding transformer (its default T model): the series impedance split in two by
// the leakage ratios (the high-voltage share of the resistance and of the reactance), the
// magnetising admittance between the halves. Its exact pi equivalent is a series impedance and one
// admittance at each terminal, the one at the high-voltage terminal on the winding side of the tap.
// Per unit on the system base, referred to the low-voltage side.
struct PandapowerTransformerPi {
  std::complex<double> series;
  std::complex<double> from;
  std::complex<double> to;
};
PandapowerTransformerPi pandapower_transformer_pi(std::complex<double> series, std::complex<double> magnetising,
                                                  double resistance_ratio, double reactance_ratio);

// The T model whose pi equivalent is the given one; none where the pi has no such T model (its
// magnetising admittance would not be inductive and lossy, or a winding share is undefined).
struct PandapowerTransformerT {
  std::complex<double> series;
  std::complex<double> magnetising;
  double resistance_ratio = 0.5;
  double reactance_ratio = 0.5;
};
std::optional<PandapowerTransformerT> pandapower_transformer_t(std::complex<double> series,
                                                               std::complex<double> from, std::complex<double> to);

}  // namespace kelvane::tx
