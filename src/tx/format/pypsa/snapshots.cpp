/*
 * Builds one complete network per snapshot from a PyPSA folder. The folder listing is first sorted
 * into recognised and other series files, because the static read needs the recognised names. Then
 * the static network and the snapshot labels are read, and each recognised file is parsed into
 * entries that hold one element's values over all snapshots. Only when every file has parsed are
 * the entries sorted and written into copies of the static network. Entries address elements by
 * list position, so the static network's lists must keep their order from the read to the last
 * write.
 */
#include "tx/format/pypsa/snapshots.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "core/validation/text.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/pypsa/findings.h"
#include "tx/format/pypsa/reader.h"
#include "tx/format/pypsa/reader_internal.h"
#include "tx/network/uids.h"

namespace kelvane::tx {
namespace {

struct SeriesPair {
  std::string_view component;
  std::string_view attribute;
  PypsaSeriesKind kind;
};

// A set value and a result can target the same field, so a folder may hold both files; the one
// listed later wins for an element both name. With "loads-p.csv" listed before "loads-p_set.csv",
// the load keeps the `p_set` value. The array size must match the rows: a spare element would have
// two empty names and match a file called "-.csv".
constexpr std::array<SeriesPair, 13> k_series_pairs{{
    {"loads", "p_set", {PypsaSeriesField::load_p, true}},
    {"loads", "p", {PypsaSeriesField::load_p, false}},
    {"loads", "q_set", {PypsaSeriesField::load_q, true}},
    {"loads", "q", {PypsaSeriesField::load_q, false}},
    {"generators", "p_set", {PypsaSeriesField::generator_p, true}},
    {"generators", "p", {PypsaSeriesField::generator_p, false}},
    {"generators", "q_set", {PypsaSeriesField::generator_q, true}},
    {"generators", "q", {PypsaSeriesField::generator_q, false}},
    {"generators", "p_max_pu", {PypsaSeriesField::generator_pmax, true}},
    {"generators", "p_min_pu", {PypsaSeriesField::generator_pmin, true}},
    {"generators", "v_mag_pu_set", {PypsaSeriesField::generator_vg, true}},
    {"buses", "v_mag_pu", {PypsaSeriesField::bus_vm, false}},
    {"buses", "v_ang", {PypsaSeriesField::bus_va, false}},
}};

// The order of the enumerators is the order in which the tables are changed, since the sort in
// `read_pypsa_snapshots` compares them.
enum class SeriesTable : std::uint8_t { buses, loads, generators };

// Chooses the row map that resolves a file's column names and the first key of the entry sort. A
// new field needs a case here, or it falls through to the generators.
SeriesTable series_table_of(PypsaSeriesField field) {
  switch (field) {
    case PypsaSeriesField::load_p:
    case PypsaSeriesField::load_q:
      return SeriesTable::loads;
    case PypsaSeriesField::bus_vm:
    case PypsaSeriesField::bus_va:
      return SeriesTable::buses;
    case PypsaSeriesField::generator_p:
    case PypsaSeriesField::generator_q:
    case PypsaSeriesField::generator_pmax:
    case PypsaSeriesField::generator_pmin:
    case PypsaSeriesField::generator_vg:
      return SeriesTable::generators;
  }
  return SeriesTable::generators;
}

// One column of one series file: the element it applies to and one value per snapshot.
struct SeriesEntry {
  PypsaSeriesField field;
  // Position in the network's list for the field's table; for a generator it also indexes
  // `generator_p_nom`.
  std::size_t element = 0;
  // Used by `pmax` and `pmin` alone, whose series values are fractions of it; stays 0 for loads
  // and buses.
  double nominal_power = 0.0;
  // Holds exactly as many values as there are snapshots, so index n is valid for every snapshot n.
  std::vector<double> values;
};

// A listed series-like file in listing order, with its kind when recognised.
struct SeriesFile {
  // Borrows the string held by the folder's listing, so it must not outlive that listing.
  std::string_view name;
  std::optional<PypsaSeriesKind> kind;
};

// Names that do not split are left out altogether, while those that split into an unknown pair are
// kept without a kind so that the caller can report them. For example, "loads-p_set.csv" goes into
// the list and into `recognised`, "links-p0.csv" into the list alone, and "buses.csv" into
// neither.
std::vector<SeriesFile> collect_series_files(const PypsaFolder& folder, TextSet& recognised) {
  std::vector<SeriesFile> files;
  for (const std::string& name : folder.listing()) {
    const auto split = split_pypsa_series_name(name);
    if (!split) continue;
    const auto kind = pypsa_series_kind(*split);
    if (kind) recognised.insert(name);
    files.push_back({name, kind});
  }
  return files;
}

// The snapshot labels of "snapshots.csv", checked in the reader's order; values of other columns
// (weightings and the like) are reported once.
CaseResult<std::vector<std::string>> read_snapshot_labels(const PypsaFolder& folder, FindingCollector& findings) {
  auto table = read_pypsa_csv_table(folder, "snapshots.csv", &findings);
  if (!table.ok()) return std::move(table).error();
  // An unlisted file is a successful read without a table, so it needs its own check after the
  // error check.
  if (!table.value()) return missing_snapshots_error();
  const CsvTable& snapshots = *table.value();
  // Must come before the label column is chosen: that choice falls back to column 0, which exists
  // only when the header has a name.
  if (snapshots.header_names.empty()) return snapshots_without_columns_error();
  const std::size_t column = pypsa_snapshot_label_column(snapshots);
  std::vector<std::string> labels;
  labels.reserve(snapshots.rows.size());
  for (std::size_t i = 0; i < snapshots.rows.size(); ++i) {
    const std::vector<std::string>& fields = snapshots.rows[i].fields;
    // A row too short to reach the label column counts as an empty label. The number in the
    // message counts data rows from 1, not lines of the file.
    if (column >= fields.size() || fields[column].empty()) {
      return pypsa_format_error(core::str_cat("snapshots.csv row ", i + 1, ": empty snapshot label"));
    }
    labels.push_back(fields[column]);
  }
  if (labels.empty()) return pypsa_format_error("`snapshots.csv` states no snapshots");
  // The unnamed index column only numbers the rows.
  const std::array<std::string_view, 2> taken{snapshots.header_names[column], ""};
  // Listing the empty name as read keeps every unnamed column out of the report, as well as the
  // label column itself.
  report_dropped_pypsa_columns(findings, "snapshots.csv", snapshots, snapshots.rows, {taken, {}});
  return labels;
}

// Reads one recognised series file into its entries; values in unnamed columns, which name no
// element, are reported once for the file.
CaseResult<void> read_series_file(const PypsaFolder& folder, const SeriesFile& file, const PypsaSeriesKind& kind,
                                  const pypsa_internal::StaticRead& read, std::size_t snapshots,
                                  std::vector<SeriesEntry>& entries, FindingCollector& findings) {
  auto table = read_pypsa_csv_table(folder, file.name, &findings);
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return pypsa_format_error(core::str_cat("`", file.name, "` vanished between listing and read"));
  const CsvTable& series = *table.value();
  // Rows are matched to snapshots by position, so the counts must agree before any value is taken.
  // A last row that was dropped as cut short shows up here too: with 24 snapshots, such a file
  // arrives with 23 rows and fails.
  if (series.rows.size() != snapshots) {
    return pypsa_format_error(
        core::str_cat("`", file.name, "` states ", series.rows.size(), " rows for ", snapshots, " snapshots"));
  }
  const SeriesTable target = series_table_of(kind.field);
  const TextMap<std::size_t>& rows = target == SeriesTable::buses   ? read.bus_rows
                                     : target == SeriesTable::loads ? read.load_rows
                                                                    : read.generator_rows;
  std::size_t unnamed = 0;
  // Column 0 holds the row labels; it is skipped and not compared with the snapshot labels.
  for (std::size_t column = 1; column < series.header_names.size(); ++column) {
    const std::string& element_name = series.header_names[column];
    if (element_name.empty()) {
      // An unnamed column is counted only if some row has a value in it, so trailing commas alone
      // cause no finding.
      const bool stated = std::any_of(series.rows.begin(), series.rows.end(), [column](const CsvRow& row) {
        return column < row.fields.size() && !row.fields[column].empty();
      });
      if (stated) ++unnamed;
      continue;
    }
    // A name the static table lacks ends the read instead of being dropped. A name that heads two
    // columns yields two entries, and the right-hand one is applied last.
    const auto element = rows.find(element_name);
    if (element == rows.end()) {
      return pypsa_format_error(
          core::str_cat("`", file.name, "` column `", element_name, "` names no element of its table"));
    }
    SeriesEntry entry{kind.field, element->second, 0.0, {}};
    // Buses and loads have no nominal power, and their positions must not be used to index the
    // generators' vector.
    if (target == SeriesTable::generators && element->second < read.generator_p_nom.size()) {
      entry.nominal_power = read.generator_p_nom[element->second];
    }
    entry.values.reserve(snapshots);
    for (std::size_t row = 0; row < series.rows.size(); ++row) {
      const std::vector<std::string>& fields = series.rows[row].fields;
      // An empty cell (or one the row does not reach) is a missing value: PyPSA writes a NaN result
      // so and reads it back as NaN.
      const std::optional<double> value = column < fields.size() && !fields[column].empty()
                                              ? parse_number_cell(fields[column])
                                              : std::optional<double>{std::numeric_limits<double>::quiet_NaN()};
      // Reached without a value only when the cell has text that is not a number; an empty cell
      // has already become NaN, which is a value and passes.
      if (!value) {
        return pypsa_format_error(
            core::str_cat("`", file.name, "` column `", element_name, "` row ", row + 1, ": not a number"));
      }
      entry.values.push_back(*value);
    }
    entries.push_back(std::move(entry));
  }
  if (unnamed > 0) {
    record_finding(findings, k_read_pypsa_field_dropped,
                   core::str_cat("`", file.name, "`: ", unnamed,
                                 " unnamed column(s) dropped: a series column is keyed by the name of its element"));
  }
  return {};
}

// Overwrites one field of one element. A NaN is written like any other value, so a missing cell
// replaces the static figure and does not fall back to it.
void apply_entry(BalancedNetwork& network, const SeriesEntry& entry, double value) {
  switch (entry.field) {
    case PypsaSeriesField::load_p:
      load_at_mut(network, entry.element).p = value;
      return;
    case PypsaSeriesField::load_q:
      load_at_mut(network, entry.element).q = value;
      return;
    case PypsaSeriesField::generator_p:
      generator_at_mut(network, entry.element).pg = value;
      return;
    case PypsaSeriesField::generator_q:
      generator_at_mut(network, entry.element).qg = value;
      return;
    case PypsaSeriesField::generator_pmax:
      // The series is per unit of nominal power: 0.5 for a generator of nominal power 200 gives a
      // `pmax` of 100.
      generator_at_mut(network, entry.element).pmax = value * entry.nominal_power;
      return;
    case PypsaSeriesField::generator_pmin:
      generator_at_mut(network, entry.element).pmin = value * entry.nominal_power;
      return;
    case PypsaSeriesField::generator_vg:
      generator_at_mut(network, entry.element).vg = value;
      return;
    case PypsaSeriesField::bus_vm:
      bus_at_mut(network, entry.element).vm = value;
      return;
    case PypsaSeriesField::bus_va:
      // The file states radians and the network holds degrees: 0.1 becomes about 5.73.
      bus_at_mut(network, entry.element).va = value * k_degrees_per_radian;
      return;
  }
}

}  // namespace

// Both parts are views into `file_name`, so its characters must outlive the result.
// "generators-p_max_pu.csv" gives "generators" and "p_max_pu", and "a-b-c.csv" gives "a" and
// "b-c". Either part may be empty.
std::optional<PypsaSeriesName> split_pypsa_series_name(std::string_view file_name) noexcept {
  if (!is_top_level_name(file_name) || file_name.size() < 4 || !file_name.ends_with(".csv")) return std::nullopt;
  const std::string_view stem = file_name.substr(0, file_name.size() - 4);
  const std::size_t hyphen = stem.find('-');
  if (hyphen == std::string_view::npos) return std::nullopt;
  return PypsaSeriesName{stem.substr(0, hyphen), stem.substr(hyphen + 1)};
}

std::optional<PypsaSeriesKind> pypsa_series_kind(const PypsaSeriesName& name) noexcept {
  for (const SeriesPair& pair : k_series_pairs) {
    if (pair.component == name.component && pair.attribute == name.attribute) return pair.kind;
  }
  return std::nullopt;
}

// The listing is checked first, so one recognised series file settles the answer without opening
// "snapshots.csv", even if that file is missing or malformed.
CaseResult<bool> is_pypsa_series_folder(const PypsaFolder& folder) {
  for (const std::string& name : folder.listing()) {
    const auto split = split_pypsa_series_name(name);
    if (split && pypsa_series_kind(*split)) return true;
  }
  // No collector is passed, so this check leaves no findings; a row dropped as cut short is not
  // counted below.
  auto snapshots = read_pypsa_csv_table(folder, "snapshots.csv");
  if (!snapshots.ok()) return std::move(snapshots).error();
  return snapshots.value() && snapshots.value()->rows.size() > 1;
}

CaseResult<bool> is_pypsa_series_folder(const core::Source& source) {
  auto folder = PypsaFolder::open(source);
  if (!folder.ok()) return std::move(folder).error();
  return is_pypsa_series_folder(folder.value());
}

CaseResult<PypsaSnapshots> read_pypsa_snapshots(const PypsaFolder& folder, FindingCollector& findings) {
  TextSet recognised;
  // Has to run before the static read, which takes the recognised names so as not to report those
  // files as ignored.
  const std::vector<SeriesFile> files = collect_series_files(folder, recognised);
  auto read = pypsa_internal::read_static_folder(folder, findings, recognised);
  if (!read.ok()) return std::move(read).error();
  auto labels = read_snapshot_labels(folder, findings);
  if (!labels.ok()) return std::move(labels).error();
  const std::size_t snapshots = labels.value().size();

  std::vector<SeriesEntry> entries;
  bool has_input = false;
  for (const SeriesFile& file : files) {
    // An unknown pair costs a finding, not the read; its contents are not opened here.
    if (!file.kind) {
      record_finding(findings, k_read_pypsa_table_unsupported,
                     core::str_cat("`", file.name,
                                   "` is outside the snapshot-local series profile; retained for exact same format "
                                   "writing"));
      continue;
    }
    // Comparing the count before and after shows whether the file added anything: a set-value file
    // with only its label column does not turn `has_input` on.
    const std::size_t before = entries.size();
    auto done = read_series_file(folder, file, *file.kind, read.value(), snapshots, entries, findings);
    if (!done.ok()) return std::move(done).error();
    if (entries.size() > before && file.kind->input) has_input = true;
  }

  // In element order, each list's changes go from its front to its back, and a snapshot's changed
  // chunks are added at the end of its pieces. The sort is stable: two series that set one field of
  // one element still apply in listing order.
  std::stable_sort(entries.begin(), entries.end(), [](const SeriesEntry& a, const SeriesEntry& b) {
    // Fields of the same element compare equal whatever the field, so `p` and `p_max_pu` of
    // generator 3 stay in listing order, after all buses and loads.
    const SeriesTable x = series_table_of(a.field);
    const SeriesTable y = series_table_of(b.field);
    return x != y ? x < y : a.element < b.element;
  });
  // The uids are given once, to the static network: a snapshot that changes no list of it shares
  // them all, and one that changes a few elements shares all but the chunks around them.
  assign_missing_uids(read.value().network);
  std::vector<BalancedNetwork> networks;
  networks.reserve(snapshots);
  for (std::size_t n = 0; n < snapshots; ++n) {
    // Each snapshot starts from the static network, not from the snapshot before it, so no value
    // carries over from one to the next.
    BalancedNetwork network = read.value().network;
    for (const SeriesEntry& entry : entries) apply_entry(network, entry, entry.values[n]);
    networks.push_back(std::move(network));
  }

  std::vector<TimePoint> time_points;
  time_points.reserve(snapshots);
  // The labels are moved out here; their number was taken earlier and they are not read again.
  for (std::string& label : labels.value()) {
    auto point = new_time_point(std::move(label));
    if (!point.ok()) return pypsa_format_error_from(point.error());
    time_points.push_back(std::move(point).value());
  }
  auto series = new_time_series(std::move(time_points), std::move(networks));
  if (!series.ok()) return pypsa_format_error_from(series.error());
  PypsaSnapshots result;
  result.series = NetworkTimeSeries{*series.value().time_points, *series.value().values};
  result.has_input_series = has_input;
  // False for a folder without applied series, whose networks are then plain copies of the static
  // one.
  result.has_any_series = !entries.empty();
  return result;
}

CaseResult<PypsaSnapshots> read_pypsa_snapshots(const core::Source& source, FindingCollector& findings) {
  auto folder = PypsaFolder::open(source);
  if (!folder.ok()) return std::move(folder).error();
  return read_pypsa_snapshots(folder.value(), findings);
}

}  // namespace kelvane::tx
