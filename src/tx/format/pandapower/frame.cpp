// pandapower element tables: reading the split DataFrame form and the typed cell reads.
#include "tx/format/pandapower/frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/json/reader.h"
#include "core/json/tree_assembler.h"
#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/pandapower/findings.h"
#include "tx/format/pandapower/split_payload.h"

namespace kelvane::tx {
namespace {

using core::json::NumberKind;
using core::json::Value;
using core::json::ValueKind;

// Ceiling for both branches of `cell_index`: 2^63-1, so an accepted index also fits a signed
// 64-bit integer.
constexpr std::uint64_t k_max_index = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Only the quoted table name goes in front, so each message brings its own leading space: " split
// payload missing columns" for table bus reads "`bus` split payload missing columns".
CaseError pandapower_table_error(std::string_view table, std::string_view message) {
  return pandapower_format_error(core::str_cat("`", table, "`", message));
}

}  // namespace

// The storage has to be moved out before the delete, which then frees only the emptied tree
// object. From here on the handles in `index` and `rows` refer to nothing, so none may be used
// after the payload is released.
void ReleasePayload::operator()(core::json::ValueTree* tree) const noexcept {
  keep_payload_storage(std::move(*tree));
  delete tree;
}

// Slow path of `PandasFrame::column`: one hash lookup, whose outcome overwrites the given slot. A
// miss is stored as well, so an optional column the table lacks is hashed once rather than for
// every row. It writes to the mutable cache from a const call, so threads sharing one frame need
// their own locking.
std::optional<std::size_t> PandasFrame::look_up(std::string_view name, CachedLookup& cached) const noexcept {
  const auto found = positions.find(name);
  cached.name = name;
  cached.position = found == positions.end() ? std::nullopt : std::optional<std::size_t>(found->second);
  return cached.position;
}

core::json::Result<core::json::ValueTree> parse_pandapower_tree(std::string_view text) {
  return core::json::parse_value_tree(text, core::json::ObjectOrder::sorted,
                                      core::json::NumberWords::python_non_finite);
}

// The checks run from the outer object inwards and the first failure returns. An absent table is a
// success holding an empty optional, which lets a caller tell it from a malformed one.
CaseResult<std::optional<PandasFrame>> read_pandas_frame(Value network_map, std::string_view table) {
  const std::optional<Value> member = network_map.find(table);
  if (!member) return std::optional<PandasFrame>{};
  if (!member->is_object()) return pandapower_table_error(table, " table is not a DataFrame object");
  if (member->size() == 0) return pandapower_table_error(table, " table missing string `_object`");
  // Only a boolean true refuses the table; an absent flag, false or a value of another kind lets
  // the read go on.
  if (const std::optional<Value> multicolumn = member->find("is_multicolumn");
      multicolumn && multicolumn->is_bool() && multicolumn->as_bool()) {
    return pandapower_table_error(table, " table: multi-column frames are unsupported");
  }
  const std::optional<Value> object = member->find("_object");
  if (!object || !object->is_string()) return pandapower_table_error(table, " table missing string `_object`");

  PandasFrame frame;
  // An empty result here is not a failure: the text then goes through the general parser, and it
  // is that parser's error that gets reported.
  if (std::optional<core::json::ValueTree> split = read_split_payload(object->as_string())) {
    frame.payload.reset(new core::json::ValueTree(std::move(*split)));
  } else {
    auto parsed = parse_pandapower_tree(object->as_string());
    if (!parsed.ok()) {
      const core::json::Error& error = parsed.error();
      return pandapower_table_error(table, core::str_cat(" table: ", error.has_position() ? error.text() : error.message()));
    }
    frame.payload.reset(new core::json::ValueTree(std::move(parsed).value()));
  }
  frame.name = std::string(table);
  // Every handle kept below comes from the tree the frame now owns, so the index and row handles
  // last exactly as long as the payload.
  const Value payload = frame.payload->root();
  if (!payload.is_object()) return pandapower_table_error(table, " split payload is not an object");

  const std::optional<Value> columns = payload.find("columns");
  if (!columns || !columns->is_array()) return pandapower_table_error(table, " split payload missing columns");
  CaseResult<std::vector<std::string>> names = pandapower_column_names(table, *columns);
  if (!names.ok()) return std::move(names).error();
  // The column list must be complete before `positions` is filled, because the map's keys are
  // views of these strings. Adding or renaming a column later would leave keys pointing at old
  // text.
  frame.columns = std::move(names).value();
  frame.positions.reserve(frame.columns.size());
  // Where each repeated name stands in `repeated_columns`, by its first position.
  std::unordered_map<std::size_t, std::size_t> repeated_at;
  // For columns a, b, a, a the map gets a at 0 and b at 1. The third column finds a taken and
  // records (a, 2); the fourth finds that record and raises it to 3.
  for (std::size_t i = 0; i < frame.columns.size(); ++i) {
    const auto [first, fresh] = frame.positions.emplace(frame.columns[i], i);
    if (fresh) continue;
    // The size before the append is the place the new entry will take, so the stored number stays
    // right only if the append follows at once.
    const auto [at, added] = repeated_at.try_emplace(first->second, frame.repeated_columns.size());
    if (added) {
      // Starts at 2: the first use, which went into `positions`, and this one.
      frame.repeated_columns.emplace_back(frame.columns[i], 2);
    } else {
      ++frame.repeated_columns[at->second].second;
    }
  }

  // A missing or non-array index is not refused here. It leaves the list empty, and the length
  // comparison at the end then fails unless the table has no rows either.
  if (const std::optional<Value> index = payload.find("index"); index && index->is_array()) {
    frame.index.reserve(index->size());
    for (std::size_t i = 0; i < index->size(); ++i) frame.index.push_back(index->element(i));
  }
  const std::optional<Value> data = payload.find("data");
  if (!data || !data->is_array()) return pandapower_table_error(table, " split payload missing data");
  frame.rows.reserve(data->size());
  for (std::size_t i = 0; i < data->size(); ++i) {
    const Value row = data->element(i);
    if (!row.is_array()) return pandapower_table_error(table, core::str_cat(" table: row ", i, " is not an array"));
    // After this check a position from `positions` is within every row of the frame.
    if (row.size() != frame.columns.size()) {
      return pandapower_table_error(table, core::str_cat(" table: row ", i, " has ", row.size(), " cell(s) for ",
                                              frame.columns.size(), " column(s)"));
    }
    frame.rows.push_back(row);
  }
  if (frame.index.size() != frame.rows.size()) {
    return pandapower_table_error(table, core::str_cat(" table: index length ", frame.index.size(), " does not match data length ",
                                            frame.rows.size()));
  }
  return std::optional<PandasFrame>{std::move(frame)};
}

// Works on the raw text and needs the key and bracket written without spaces; any other spacing
// gives 0. A comma or closing bracket inside a string label skews the count, which is why it
// serves as a size estimate only.
std::size_t pandas_frame_row_hint(Value network_map, std::string_view table) noexcept {
  const std::optional<Value> member = network_map.find(table);
  if (!member || !member->is_object()) return 0;
  const std::optional<Value> object = member->find("_object");
  if (!object || !object->is_string()) return 0;
  const std::string_view text = object->as_string();
  const std::size_t at = text.find("\"index\":[");
  if (at == std::string_view::npos) return 0;
  // 9 is the length of the searched pattern, so this is the first character after the bracket. For
  // `[0,1,2]` two commas are counted and the result is 3; an empty list has `last == first` and
  // gives 0.
  const std::size_t first = at + 9;
  const std::size_t last = text.find(']', first);
  if (last == std::string_view::npos || last == first) return 0;
  return static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(first),
                                             text.begin() + static_cast<std::ptrdiff_t>(last), ',')) + 1;
}

// Works from the counts gathered while reading, so a name is reported once per call however many
// rows the table has. The count includes the first use: columns a, a, a are "given 3 times".
void report_repeated_columns(const PandasFrame& frame, FindingCollector& findings) {
  for (const auto& [column, count] : frame.repeated_columns) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`", frame.name, "` table: column `", column, "` is given ", count,
                                 " times; one value per row is read and the others were dropped"));
  }
}

// A string comes back without quotes, so the text "7" and the integer 7 give the same result.
std::string cell_text(Value value) {
  if (value.is_string()) return std::string(value.as_string());
  return core::json::to_json_text(value, core::json::Layout::compact);
}

std::optional<std::uint64_t> cell_index(Value value) noexcept {
  if (value.is_number()) {
    const core::json::Number number = value.as_number();
    // Only the unsigned integer kind passes, so negative numbers and floats end at the return
    // below, even when the float is whole.
    if (number.kind == NumberKind::u64 && number.u64 <= k_max_index) return number.u64;
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.as_string();
  // One plus sign is taken off. A second one fails the digit test, and a lone "+" is caught by the
  // empty check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying so that the sum cannot pass the limit. With 922337203685477580
    // read so far, a next digit 7 is accepted and gives exactly 2^63-1, while 8 lowers the bound
    // to 922337203685477579 and is refused.
    if (result > (k_max_index - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

std::optional<double> cell_number_text(Value value) noexcept {
  if (!value.is_string()) return std::nullopt;
  const std::optional<double> number = parse_number_cell(value.as_string());
  // Text that parses to a non-finite value counts as no number, whereas `cell_number` keeps an
  // infinity held in a number cell.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

bool frame_bool_or(const PandasFrame& frame, std::size_t row, std::string_view column, bool fallback) noexcept {
  const std::optional<Value> cell = frame_cell(frame, row, column);
  if (!cell) return fallback;
  switch (cell->kind()) {
    case ValueKind::boolean: return cell->as_bool();
    case ValueKind::number: {
      const double number = cell->as_number().as_double();
      // The NaN test must come first, since NaN compares unequal to zero and would otherwise read
      // as true.
      return std::isnan(number) ? fallback : number != 0.0;  // a NaN is missing
    }
    case ValueKind::string:
      if (ascii_case_equal(cell->as_string(), "true")) return true;
      if (ascii_case_equal(cell->as_string(), "false")) return false;
      // Other words, the text "1" included, take the fallback; string cells are not read as
      // numbers here.
      return fallback;
    case ValueKind::null:
    case ValueKind::array:
    case ValueKind::object: return fallback;
  }
  return fallback;
}

// The view points into the frame's payload, so the frame must outlive it.
std::optional<std::string_view> frame_text(const PandasFrame& frame, std::size_t row, std::string_view column) noexcept {
  const std::optional<Value> cell = frame_cell(frame, row, column);
  if (!cell || !cell->is_string() || cell->as_string().empty()) return std::nullopt;
  return cell->as_string();
}

std::string frame_row_label(const PandasFrame& frame, std::size_t row) {
  if (row < frame.index.size()) {
    const Value label = frame.index[row];
    if (label.is_string()) return std::string(label.as_string());
    if (label.is_number()) return core::json::to_json_text(label, core::json::Layout::compact);
  }
  // Reached for a row past the index and for labels such as null or a boolean. Positions count
  // from 0, so the first row is "position 0".
  return core::str_cat("position ", row);
}

// The result is in ascending position and keeps each copy of a repeated name. `row_extras` depends
// on that order, both to stop early and to let a later column win.
std::vector<std::size_t> frame_extras_columns(const PandasFrame& frame, std::span<const std::string_view> known) {
  std::vector<std::size_t> columns;
  for (std::size_t i = 0; i < frame.columns.size(); ++i) {
    bool is_known = false;
    for (const std::string_view known_name : known) is_known = is_known || known_name == frame.columns[i];
    if (!is_known) columns.push_back(i);
  }
  return columns;
}

namespace {

// Whether two scalar cells are the same value of the same kind (a number's kind and bits alike).
bool same_scalar(Value a, Value b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::boolean: return a.as_bool() == b.as_bool();
    case ValueKind::number: {
      const core::json::Number m = a.as_number();
      const core::json::Number n = b.as_number();
      // Bits are compared rather than values, so 0.0 and -0.0 count as different. A mismatch only
      // costs `FrameExtras::row` a fresh object, never a wrong one.
      return m.kind == n.kind && m.u64 == n.u64;
    }
    case ValueKind::string: return a.as_string() == b.as_string();
    case ValueKind::null:
    case ValueKind::array:
    case ValueKind::object: return false;
  }
  return false;
}

Extras row_extras(const PandasFrame& frame, std::size_t row, std::span<const std::size_t> columns,
                  core::json::TreeBuilder& builder) {
  if (row >= frame.rows.size()) return {};
  const Value cells = frame.rows[row];
  bool any = false;
  for (const std::size_t i : columns) {
    // Positions ascend, so once one lies past the row's end the rest do too.
    if (i >= cells.size()) break;
    const Value cell = cells.element(i);
    if (cell.is_null() || (cell.is_number() && std::isnan(cell.as_number().as_double()))) continue;  // missing
    // The object is opened at the first cell present, so a row without extras leaves the builder
    // untouched and returns an empty `Extras`.
    if (!any) builder.begin_object();
    any = true;
    builder.key(frame.columns[i]);
    builder.value(cell);
  }
  if (!any) return {};
  builder.end_object();
  return Extras(builder.finish());
}

}  // namespace

FrameExtras::FrameExtras(const PandasFrame& frame, std::span<const std::string_view> known)
    : frame_(frame), columns_(frame_extras_columns(frame, known)), by_name_(columns_) {
  // The sort must be stable, so that columns of one name stay in document order and `row` can let
  // the last one win.
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [&](std::size_t a, std::size_t b) { return frame.columns[a] < frame.columns[b]; });
  // Runs one step past the last element to close the final run. With x at position 2, a at 3 and x
  // at 5, `by_name_` is 3, 2, 5 and `name_ends_` is 1, 3; with no columns the loop does not run.
  for (std::size_t at = 1; at <= by_name_.size(); ++at) {
    if (at == by_name_.size() || frame.columns[by_name_[at]] != frame.columns[by_name_[at - 1]]) {
      name_ends_.push_back(at);
    }
  }
}

Extras FrameExtras::row(std::size_t row) {
  if (row >= frame_.rows.size()) return {};
  const Value cells = frame_.rows[row];
  // The object the builder would make: by ascending name, of a repeated name the last cell present.
  // Scalars are laid out directly at their final size; a row holding a container or a float that
  // is not finite is built by the builder.
  picked_.clear();
  std::size_t arena = 0;
  std::size_t at = 0;
  // `at` is not reset between runs: each begins where the one before ended.
  for (const std::size_t end : name_ends_) {
    const std::string_view name = frame_.columns[by_name_[at]];
    // The column count is no valid position, so it stands for "no cell present".
    std::size_t chosen = frame_.columns.size();
    for (; at < end; ++at) {
      const std::size_t i = by_name_[at];
      // Here a position past the row's end is skipped rather than ending the loop, because
      // positions follow name order and a later one may be smaller.
      if (i >= cells.size()) continue;
      const Value cell = cells.element(i);
      if (cell.is_null() || (cell.is_number() && std::isnan(cell.as_number().as_double()))) continue;  // missing
      // Overwritten by each present cell of the run. If x holds 5 at position 2 and null at
      // position 5, position 2 is chosen.
      chosen = i;
    }
    if (chosen == frame_.columns.size()) continue;
    const Value cell = cells.element(chosen);
    if (cell.is_array() || cell.is_object() || (cell.is_number() && !std::isfinite(cell.as_number().as_double()))) {
      // This leaves the remembered object and its row as they were, so a later row can still share
      // it.
      return row_extras(frame_, row, columns_, builder_);
    }
    // Must match the text copied in below: the names plus the string values. Extras a = 1 and type
    // = "ol" need 1 + 4 + 2 = 7 bytes; numbers and booleans add none.
    arena += name.size() + (cell.is_string() ? cell.as_string().size() : 0);
    picked_.push_back(chosen);
  }
  if (picked_.empty()) return {};
  // Rows of a table often carry the same extras (a line type, a loading limit): the object of the
  // row before is shared when this row's picked cells equal its own.
  if (has_last_ && picked_ == last_picked_) {
    // This is the row whose extras were last laid out, not always the one directly before: rows
    // that shared its object, had no extras or went through the builder do not change it.
    const Value previous = frame_.rows[last_row_];
    bool same = true;
    for (const std::size_t i : picked_) {
      if (!same_scalar(cells.element(i), previous.element(i))) {
        same = false;
        break;
      }
    }
    if (same) return last_;
  }
  // Two nodes for each picked column, its name and its value.
  core::json::TreeAssembler assembler(2 * picked_.size(), arena);
  for (const std::size_t i : picked_) {
    const Value cell = cells.element(i);
    const core::json::TreeAssembler::Text name = assembler.text(frame_.columns[i]);
    switch (cell.kind()) {
      case ValueKind::boolean: assembler.push_member(name, core::json::TreeAssembler::bool_node(cell.as_bool())); break;
      case ValueKind::number:
        assembler.push_member(name, core::json::TreeAssembler::number_node(cell.as_number()));
        break;
      case ValueKind::string:
        assembler.push_member(name, core::json::TreeAssembler::string_node(assembler.text(cell.as_string())));
        break;
      case ValueKind::null:
      case ValueKind::array:
      case ValueKind::object: break;  // not picked
    }
  }
  // The object is declared sorted, which holds because `picked_` follows the name order of
  // `by_name_`; pushing members in another order would break that. The four remembered fields
  // change together, since the comparison above reads them as one record.
  last_ = Extras(std::move(assembler).finish(core::json::TreeAssembler::sorted_object_node(0, picked_.size())));
  last_row_ = row;
  last_picked_ = picked_;
  has_last_ = true;
  return last_;
}

// Finds the columns and makes a builder on each call, which suits a single row; for a whole table
// `FrameExtras` does that work once.
Extras frame_row_extras(const PandasFrame& frame, std::size_t row, std::span<const std::string_view> known) {
  const std::vector<std::size_t> columns = frame_extras_columns(frame, known);
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  return row_extras(frame, row, columns, builder);
}

// Names are matched exactly, case included, and a name in none of the lists is labelled float64:
// `from_bus` gives uint32, `vn_kv` float64. A new text, index or flag column therefore has to be
// added to its list.
std::string_view pandas_dtype_name(std::string_view column) noexcept {
  for (std::string_view name : {"et", "name", "type", "std_type", "tap_side", "tap_changer_type", "geo"}) {
    if (column == name) return "object";
  }
  for (std::string_view name : {"bus", "element", "from_bus", "to_bus", "hv_bus", "lv_bus", "parallel"}) {
    if (column == name) return "uint32";
  }
  for (std::string_view name : {"slack", "in_service", "controllable", "closed"}) {
    if (column == name) return "bool";
  }
  return "float64";
}

}  // namespace kelvane::tx
