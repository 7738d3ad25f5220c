// PyPSA snapshots: the series-folder check and the read of a folder's snapshots and series files
// ("{component}-{attribute}.csv", one column per element, one row per snapshot) into one network
// per snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/source/source.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/mod/time_point.h"
#include "tx/format/mod/time_series.h"
#include "tx/format/pypsa/table.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The field a series file sets on every element it names.
enum class PypsaSeriesField : std::uint8_t {
  load_p,          // load `p`
  load_q,          // load `q`
  generator_p,     // generator `pg`
  generator_q,     // generator `qg`
  generator_pmax,  // generator `pmax` = value × nominal power
  generator_pmin,  // generator `pmin` = value × nominal power
  generator_vg,    // generator `vg`
  bus_vm,          // bus `vm`
  bus_va,          // bus `va` = value in radians, stored in degrees
};

// A recognised series file: the field it sets and whether it states a set value (input) or a
// result (output).
struct PypsaSeriesKind {
  PypsaSeriesField field;
  bool input;
};

// A top-level name (no "/") ending in ".csv" (lower case) whose stem holds "-", split at its first
// "-" into component and attribute; nothing for any other name.
struct PypsaSeriesName {
  std::string_view component;
  std::string_view attribute;
};
std::optional<PypsaSeriesName> split_pypsa_series_name(std::string_view file_name) noexcept;

// The kind of a recognised component and attribute pair ("loads" p_set/p/q_set/q, "generators"
// p_set/p/q_set/q/p_max_pu/p_min_pu/v_mag_pu_set, "buses" v_mag_pu/v_ang); nothing otherwise.
std::optional<PypsaSeriesKind> pypsa_series_kind(const PypsaSeriesName& name) noexcept;

// Networks over a time axis: network i belongs to time point i.
struct NetworkTimeSeries {
  std::vector<TimePoint> time_points;
  std::vector<BalancedNetwork> networks;
};

// The structural type name of a time series of balanced networks.
inline constexpr std::string_view k_network_time_series_type = "kelvane.TimeSeries<kelvane.BalancedNetwork>";

// Whether the folder is a series folder: it lists a recognised series file, or its "snapshots.csv"
// has more than one data row. A "snapshots.csv" that cannot be read is the table reader's error.
CaseResult<bool> is_pypsa_series_folder(const PypsaFolder& folder);
// The same after listing the directory source (a listing failure is the "PyPSA CSV" error).
CaseResult<bool> is_pypsa_series_folder(const core::Source& source);

struct PypsaSnapshots {
  NetworkTimeSeries series;        // one complete network per snapshot, in snapshot order
  bool has_input_series = false;   // some series states set values
  bool has_any_series = false;     // some series was applied
};

// Reads the static network (`read_pypsa_csv`, with the recognised series files not reported as
// ignored), the snapshots of "snapshots.csv" (label column "snapshot", else "name", else the first;
// values of its other named columns are reported once, READ.PYPSA.FIELD_DROPPED) and every series
// file in listing order: an unrecognised pair is reported
// (READ.PYPSA.TABLE_UNSUPPORTED) and skipped; every other file must state one row per snapshot and
// name elements of its component's table in its columns after the first, with a number or nothing
// in every cell (an empty cell is a missing value, NaN, as PyPSA writes and reads one). Snapshot
// n's network is a copy of the static network with every series' value n applied in listing and
// column order. Failures are "PyPSA CSV" `FormatRead` errors; the first ends the read.
CaseResult<PypsaSnapshots> read_pypsa_snapshots(const PypsaFolder& folder, FindingCollector& findings);
CaseResult<PypsaSnapshots> read_pypsa_snapshots(const core::Source& source, FindingCollector& findings);

}  // namespace kelvane::tx
