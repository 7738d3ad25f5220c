// pandapower element tables: pandas DataFrames in the "split" orientation, read into frames whose
// cells are borrowed from the one parse of each frame's `_object` text, and the typed cell reads.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/identity_hash.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// Lets a frame's payload go, its storage handed to the next payload read (`keep_payload_storage`).
struct ReleasePayload {
  void operator()(core::json::ValueTree* tree) const noexcept;
};

// One table of a network map. The cells live in `payload`, the parse of the table's `_object` text;
// `index` and `rows` are handles into it (held behind a pointer so a moved frame keeps them valid).
struct PandasFrame {
  // Column names hashed with the per-process seed.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return fast_text_hash(name); }
  };

  std::string name;
  std::vector<std::string> columns;  // in document order, repeated names kept
  // The column names given more than once, each with how often, in the order of their second use.
  std::vector<std::pair<std::string, std::size_t>> repeated_columns;
  std::vector<core::json::Value> index;
  std::vector<core::json::Value> rows;  // each an array
  std::unique_ptr<core::json::ValueTree, ReleasePayload> payload;
  // The first position of each column name; its keys view the strings of `columns`.
  std::unordered_map<std::string_view, std::size_t, NameHash, std::equal_to<>> positions;

 private:
  // Recent lookups by the address of the name asked for (the readers ask with the same literals
  // row after row); a hit is the same address and length, so any name is answered correctly.
  struct CachedLookup {
    std::string_view name;
    std::optional<std::size_t> position;
  };
  static constexpr std::size_t k_lookup_slots = 256;
  static constexpr int k_lookup_probes = 4;
  mutable std::array<CachedLookup, k_lookup_slots> lookups_{};
  std::optional<std::size_t> look_up(std::string_view name, CachedLookup& cached) const noexcept;

 public:

  std::size_t row_count() const noexcept { return rows.size(); }
  // The position of the first column of that name, or none.
  std::optional<std::size_t> column(std::string_view name) const noexcept {
    // Fibonacci hashing spreads the nearby addresses of a reader's literals over the slots; two
    // names of one slot take the next free ones, so that a row's reads do not evict each other.
    const auto address = reinterpret_cast<std::uintptr_t>(name.data()) ^ name.size();
    const std::size_t home = static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 56);
    for (int probe = 0; probe < k_lookup_probes; ++probe) {
      CachedLookup& cached = lookups_[(home + static_cast<std::size_t>(probe)) % k_lookup_slots];
      // The same address and length are the same text: no bytes need comparing.
      if (cached.name.data() == name.data() && cached.name.size() == name.size()) return cached.position;
      if (cached.name.data() == nullptr) return look_up(name, cached);
    }
    return look_up(name, lookups_[home]);
  }
};

// A JSON text as pandapower writes it, parsed into a tree of sorted objects in one pass. Python's
// `json` writes a float that is not finite as a bare `NaN`, `Infinity` or `-Infinity` (pandapower's
// standard-type library holds such values): each is read as that float.
core::json::Result<core::json::ValueTree> parse_pandapower_tree(std::string_view text);

// The member `table` of the network map as a frame; none when the map has no such member. A member
// that is no DataFrame object, a multi-column frame, an `_object` that is no JSON text of a split
// payload with string column names and array rows, index and data of different lengths, and a row
// whose length differs from the number of columns (pandas refuses such a frame too) fail with
// `FormatRead` "pandapower JSON" naming the table (and the row).
CaseResult<std::optional<PandasFrame>> read_pandas_frame(core::json::Value network_map, std::string_view table);
// About how many rows the member `table` of the network map holds, told from its `_object` text
// without parsing it (the elements of its `index` list); 0 when that cannot be told. For sizing
// storage that several tables fill, never for reading.
std::size_t pandas_frame_row_hint(core::json::Value network_map, std::string_view table) noexcept;
// One FIELD_DROPPED finding per column name the frame repeats, with its count: the cell accessors
// read the first of them and the row pass-through keeps the last.
void report_repeated_columns(const PandasFrame& frame, FindingCollector& findings);

// ---- One cell ----

// A string's own text; any other value its compact JSON text.
std::string cell_text(core::json::Value value);
// A non-negative integer up to 2^63-1 written as an integer, or as digits with at most one leading
// "+"; nothing for every other value (7.0, "-0", "7 " included).
std::optional<std::uint64_t> cell_index(core::json::Value value) noexcept;
// A number as a float (an infinity kept; a NaN, pandas' missing value, is nothing), or a string of
// the decimal number syntax with a finite value; else nothing.
// The string branch of `cell_number` (nothing for every other kind).
std::optional<double> cell_number_text(core::json::Value value) noexcept;
// Always inlined: a call would hand the optional back through memory, its flag stored as one byte
// and loaded as eight, which stalls every cell read.
[[gnu::always_inline]] inline std::optional<double> cell_number(core::json::Value value) noexcept {
  if (value.is_number()) {
    // A NaN is pandas' missing value, as null is; an infinity is a value.
    const double number = value.as_number().as_double();
    if (std::isnan(number)) return std::nullopt;
    return number;
  }
  return cell_number_text(value);
}

// ---- One cell of a row, by column name (the first column of that name) ----

// The cell, or nothing when the column is missing or the row too short.
inline std::optional<core::json::Value> frame_cell(const PandasFrame& frame, std::size_t row,
                                                   std::string_view column) noexcept {
  if (row >= frame.rows.size()) return std::nullopt;
  const std::optional<std::size_t> position = frame.column(column);
  if (!position || *position >= frame.rows[row].size()) return std::nullopt;
  return frame.rows[row].element(*position);
}
// `cell_number` of the cell, else the default.
inline double frame_number_or(const PandasFrame& frame, std::size_t row, std::string_view column,
                              double fallback) noexcept {
  const std::optional<core::json::Value> cell = frame_cell(frame, row, column);
  if (!cell) return fallback;
  return cell_number(*cell).value_or(fallback);
}
// A load's (or motor's) power cell: pandas' missing value (null, NaN) is the NaN pandapower's power
// flow takes, kept so that the read reports it; a missing column is 0.
inline double load_power_cell(const PandasFrame& frame, std::size_t row, std::string_view column) noexcept {
  const std::optional<core::json::Value> cell = frame_cell(frame, row, column);
  if (!cell) return 0.0;
  if (const std::optional<double> number = cell_number(*cell)) return *number;
  if (cell->is_null() || cell->is_number()) return std::numeric_limits<double>::quiet_NaN();
  return 0.0;
}
// Whether `cell_number` of the cell gives a value.
inline bool frame_has_number(const PandasFrame& frame, std::size_t row, std::string_view column) noexcept {
  const std::optional<core::json::Value> cell = frame_cell(frame, row, column);
  return cell && cell_number(*cell).has_value();
}
// A boolean as itself, a number true unless zero, the texts "true" and "false" in any ASCII case;
// anything else the default.
bool frame_bool_or(const PandasFrame& frame, std::size_t row, std::string_view column, bool fallback) noexcept;
// The text of a non-empty string cell, else nothing.
std::optional<std::string_view> frame_text(const PandasFrame& frame, std::size_t row, std::string_view column) noexcept;
// The row's index label as text: a number in its JSON form, a string as it is, otherwise
// "position {row}".
std::string frame_row_label(const PandasFrame& frame, std::size_t row);
// Every column of the row outside `known` whose cell exists and is neither null nor NaN, keyed by
// column name (a later column of a repeated name wins).
Extras frame_row_extras(const PandasFrame& frame, std::size_t row, std::span<const std::string_view> known);
// The positions of the columns outside `known`.
std::vector<std::size_t> frame_extras_columns(const PandasFrame& frame, std::span<const std::string_view> known);

// The same for every row of one table: the columns outside `known` found once, and one builder
// whose working room every row's extras reuse. The frame must outlive it.
class FrameExtras {
 public:
  FrameExtras(const PandasFrame& frame, std::span<const std::string_view> known);
  Extras row(std::size_t row);

 private:
  const PandasFrame& frame_;
  std::vector<std::size_t> columns_;
  // The same columns by ascending name, those of one name side by side in document order, and
  // where each name's run ends in that list.
  std::vector<std::size_t> by_name_;
  std::vector<std::size_t> name_ends_;
  // Per row: the column whose cell each name of the row's extras takes.
  std::vector<std::size_t> picked_;
  core::json::TreeBuilder builder_{core::json::ObjectOrder::sorted};
  // The extras last laid out, for the row `last_row_` from the columns `last_picked_`: a next row
  // whose cells there are the same takes a copy of them (copies share one object).
  std::size_t last_row_ = 0;
  bool has_last_ = false;
  std::vector<std::size_t> last_picked_;
  Extras last_;
};

// ---- Writing ----

// The dtype label of a column: "object", "uint32", "bool" or "float64".
std::string_view pandas_dtype_name(std::string_view column) noexcept;

}  // namespace kelvane::tx
