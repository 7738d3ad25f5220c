// GridFM dataset discovery, metadata, table acquisition and column extraction.
#include "facade/gridfm/tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/output/artifacts.h"
#include "core/source/acquisition.h"
#include "core/validation/text.h"
#include "facade/collect/source_text.h"

namespace kelvane::facade {
namespace {

namespace pq = core::parquet;

// Finds a GridFM dataset in a folder listing, reads its metadata and extracts typed columns from
// its Parquet tables. Discovery yields a path prefix, which both the metadata read and the table
// acquisition put before their file names. Acquisition loads a table's files in a fixed order and
// reads their footers, charging the stated rows to a decoding budget before any column is decoded.
// The column readers then append the files' values in that same order, so one position means the
// same row in every column of a table. Problems with the metadata become warnings, while problems
// with a table end the read.
constexpr std::string_view k_bus_table = "bus_data.parquet";
// Compared with an entry from its first slash onward, so exactly one folder may stand before
// `raw`: `case14/raw/bus_data.parquet` matches and `a/b/raw/bus_data.parquet` does not.
constexpr std::string_view k_case_suffix = "/raw/bus_data.parquet";
// 1 GiB, the least that a read's budget starts with.
constexpr std::uint64_t k_default_decode_budget = 1ull << 30;
// What one file may decode, beside the read's budget: a fixed multiple of its own bytes (Parquet's
// encodings of real tables stay well inside it), never less than the floor. A footer that states
// millions of rows over a few kilobytes of run-length codes is refused before anything is sized.
constexpr std::uint64_t k_decoded_bytes_per_file_byte = 256;
// The floor and the multiple meet at 256 KiB of file. Smaller files may decode up to 64 MiB, and a
// file of 1 MiB up to 256 MiB.
constexpr std::uint64_t k_file_decode_floor = 64ull << 20;

// The entry is the table `name` itself or a file inside a folder of that name.
bool names_table(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name)) return false;
  // The length test comes first, so the character after the name is read only if there is one.
  // `bus_data.parquet/scenario=1/a.parquet` is accepted, `bus_data.parquet.bak` is not.
  return entry.size() == name.size() || entry[name.size()] == '/';
}

// Builds the warning text only. The caller returns with base_mva untouched, so the default held by
// GridfmMetadata has to agree with the number written here.
std::string defaulted(std::string_view what) { return core::str_cat("gridfm_meta.json ", what, "; base_mva defaulted to 100"); }

// The folder name of the source: its canonical directory's final component (the path as given
// when there is none), when that is valid UTF-8.
std::string folder_case_name(const core::Source& source) {
  std::string_view path = source.base_directory() ? std::string_view{*source.base_directory()}
                                                  : std::string_view{source.name()};
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::string_view last = final_component(path);
  // A root directory has no usable name, and neither has a path that is empty or not UTF-8. The
  // format name then serves as the case name.
  if (last.empty() || last == "/" || !core::is_valid_utf8(last)) return std::string{k_gridfm_format};
  return std::string{last};
}

// Sort key of a partition file: files directly in the table folder first, then `key=integer`
// folders by their integer, then other folders; then the relative name.
std::tuple<int, std::int64_t, std::string_view> partition_key(std::string_view rest) {
  // Tuples compare from left to right: the group first, then the integer, then the name.
  // `scenario=2/a.parquet` gives {1, 2, ...} and `scenario=10/a.parquet` {1, 10, ...}, so 2 comes
  // before 10, which plain text order would reverse.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {0, 0, rest};
  const std::string_view folder = rest.substr(0, slash);
  const std::size_t equals = folder.find('=');
  // The key before the sign must not be empty, so a folder called `=5` falls into the last group.
  if (equals != std::string_view::npos && equals > 0) {
    const std::string_view digits = folder.substr(equals + 1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number has to take up the whole rest of the folder name. `scenario=5a`, `scenario=` and
    // a value beyond 64 bits all go to the last group and sort by name.
    if (error == std::errc{} && end == digits.data() + digits.size() && !digits.empty()) return {1, value, rest};
  }
  return {2, 0, rest};
}

// The files of a table: the member itself, or the ".parquet" files of a folder of that name.
std::vector<std::string> table_files(const std::vector<std::string>& listing, const std::string& member) {
  std::vector<std::string> files;
  const std::string folder = member + "/";
  for (const std::string& entry : listing) {
    // A plain file of this name is the whole table, so any folder files gathered so far are
    // discarded.
    if (entry == member) return {member};
    if (!entry.starts_with(folder) || !entry.ends_with(".parquet")) continue;
    const std::string_view rest = std::string_view{entry}.substr(folder.size());
    // At most one folder level below the table is taken: `scenario=1/a.parquet` has one slash and
    // counts, `a=1/b=2/c.parquet` has two and is passed over.
    if (std::count(rest.begin(), rest.end(), '/') > 1) continue;
    files.push_back(entry);
  }
  // This order becomes the row order of the table, whatever order the listing has. It matters
  // where a later row overrides an earlier one, as with repeated bus indices in the network build.
  std::sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
    return partition_key(std::string_view{a}.substr(folder.size())) <
           partition_key(std::string_view{b}.substr(folder.size()));
  });
  if (files.empty()) files.push_back(member);  // its acquisition reports what is wrong
  return files;
}

// Returns null when the file has no such column, which the column readers report as missing.
const pq::TopField* find_column(const GridfmTablePart& part, std::string_view name) {
  return part.metadata.find_field(name);
}

tx::CaseError nested_column(const GridfmTablePart& part, std::string_view name) {
  return gridfm_read_error(core::str_cat("decoding ", part.path, ": column `", name,
                                         "` is nested, which this reader does not decode"));
}

}  // namespace

// Wraps a message as a read failure of this format, the one error kind that the functions here
// return.
tx::CaseError gridfm_read_error(std::string message) {
  return tx::CaseError{tx::CaseError::FormatRead{k_gridfm_format, std::move(message)}};
}

// The places are tried from the most direct to the least: the folder itself, then `raw/`, then a
// single case folder. A table at the root therefore wins even if case folders are present. The
// result is the prefix to put before file names, empty for the root.
tx::CaseResult<std::string> find_gridfm_dataset(const std::vector<std::string>& listing) {
  for (const std::string& entry : listing) {
    if (names_table(entry, k_bus_table)) return std::string{};
  }
  for (const std::string& entry : listing) {
    if (entry.starts_with("raw/") && names_table(std::string_view{entry}.substr(4), k_bus_table)) {
      return std::string{"raw/"};
    }
  }
  std::vector<std::string> candidates;
  for (const std::string& entry : listing) {
    const std::size_t slash = entry.find('/');
    // A slash at position 0 would mean an empty case name.
    if (slash == std::string::npos || slash == 0) continue;
    const std::string_view rest = std::string_view{entry}.substr(slash);
    if (!rest.starts_with(k_case_suffix)) continue;
    // The same boundary rule as in names_table: the entry ends with the table name, or goes on
    // inside a folder of that name.
    if (rest.size() != k_case_suffix.size() && rest[k_case_suffix.size()] != '/') continue;
    candidates.push_back(entry.substr(0, slash) + "/raw/");
  }
  std::sort(candidates.begin(), candidates.end());
  // A partitioned table lists many files under one case folder, and each adds the same candidate.
  // Without this step a single dataset would be taken for several and refused.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() == 1) return candidates.front();
  if (candidates.size() > 1) {
    return gridfm_read_error(
        core::str_cat(candidates.size(), " <case>/raw/ dataset directories found; open one of them directly"));
  }
  return gridfm_read_error(
      "no gridfm dataset found: no bus_data.parquet at the root, under raw/, or under a single <case>/raw/");
}

// There is no failure result. Each problem sets `warning` and returns what is known so far, which
// is at least a case name. That name is settled first, so the early returns carry it too.
GridfmMetadata read_gridfm_metadata(const core::Source& source, std::string_view prefix) {
  GridfmMetadata meta;
  // The 5 is the length of `/raw/`: the prefix `case14/raw/` gives the case name `case14`. An
  // empty prefix or a bare `raw/` has no case folder, so the source's own folder name is used.
  if (prefix.size() > 5 && prefix.ends_with("/raw/")) {
    meta.case_name = std::string{prefix.substr(0, prefix.size() - 5)};
  } else {
    meta.case_name = folder_case_name(source);
  }
  const std::string member = core::str_cat(prefix, "gridfm_meta.json");
  if (!core::new_artifact_path(member).ok()) {
    meta.warning = defaulted("name did not validate");
    return meta;
  }
  auto buffer = core::acquire_child_buffer(source, member);
  if (!buffer.ok()) {
    meta.warning = defaulted("could not be acquired");
    return meta;
  }
  // `text` is a view into the buffer, which therefore has to stay in scope while it is parsed. A
  // leading byte order mark is removed because the JSON grammar does not allow one.
  const std::string_view text = without_utf8_bom(buffer.value()->text());
  if (!core::is_valid_utf8(text)) {
    meta.warning = defaulted("is not UTF-8");
    return meta;
  }
  auto tree = core::json::parse_value_tree(text);
  if (!tree.ok()) {
    meta.warning = defaulted("is not valid JSON");
    return meta;
  }
  const core::json::Value root = tree.value().root();
  // A name given more than once reads as its last member, as JSON readers at large take it; each
  // such name is reported with how often it is given.
  std::optional<core::json::Value> name;
  std::optional<core::json::Value> base;
  // A root that is not an object leaves both values unset, which ends in the base_mva warning
  // below.
  if (root.is_object()) {
    std::map<std::string_view, std::uint64_t> uses;
    std::vector<std::string_view> repeated;
    for (std::size_t i = 0; i < root.size(); ++i) {
      const std::string_view member_name = root.member_name(i);
      // Testing for exactly 2 lists a repeated name once, however often it returns. The full count
      // is read from `uses` after the loop.
      if (++uses[member_name] == 2) repeated.push_back(member_name);
      if (member_name == "case_name") name = root.member_value(i);
      if (member_name == "base_mva") base = root.member_value(i);
    }
    for (const std::string_view member_name : repeated) {
      meta.repeated.push_back(core::str_cat("gridfm_meta.json member `", member_name, "` is given ",
                                            uses[member_name], " times; the earlier value(s) were dropped"));
    }
  }
  // Done before base_mva is judged, so a valid case name is kept even when the base is unusable. A
  // case_name that is not a string leaves the folder name in place.
  if (name && name->is_string()) meta.case_name = std::string{name->as_string()};
  const double value = base && base->is_number() ? base->as_number().as_double() : 0.0;
  // The negated comparison also catches NaN, and the second test catches infinity. An absent or
  // non-numeric base arrives here as 0 and is turned down the same way.
  if (!(value > 0.0) || !std::isfinite(value)) {
    meta.warning = "gridfm_meta.json has no usable base_mva (absent or not a positive number); defaulted to 100";
    return meta;
  }
  meta.base_mva = value;
  return meta;
}

// The budget is sixteen times the primary limit but at least 1 GiB. A limit of 64 MiB gives
// exactly 1 GiB, and one of 128 MiB gives 2 GiB. Nothing is used yet.
GridfmDecodeBudget gridfm_decode_budget(std::uint64_t primary_limit) {
  GridfmDecodeBudget budget{k_default_decode_budget, 0};
  // Keeps the multiplication by 16 from wrapping around.
  if (primary_limit <= std::numeric_limits<std::uint64_t>::max() / 16) {
    budget.limit = std::max(budget.limit, primary_limit * 16);
  }
  return budget;
}

// Reads footers only; the columns are decoded later from the buffers kept in the parts. The budget
// is charged here for `needed_columns` columns per row, so that number must cover the columns the
// matching table reader extracts.
tx::CaseResult<GridfmTable> acquire_gridfm_tables(const core::Source& source, const std::vector<std::string>& listing,
                                                  std::string_view prefix, std::string_view file_name,
                                                  std::size_t needed_columns, GridfmDecodeBudget& budget) {
  GridfmTable table;
  // The path is taken by reference so that it can be moved into the part at the end. Until then
  // the error messages still need it.
  for (std::string& path : table_files(listing, core::str_cat(prefix, file_name))) {
    auto checked = core::new_artifact_path(path);
    if (!checked.ok()) return gridfm_read_error(core::display_error(checked.error()));
    auto buffer = core::acquire_child_buffer(source, path);
    if (!buffer.ok()) return gridfm_read_error(core::str_cat("acquiring ", path, ": ", core::display_error(buffer.error())));
    auto metadata = pq::read_file_metadata(buffer.value()->text());
    if (!metadata.ok()) return gridfm_read_error(core::str_cat("decoding ", path, ": ", metadata.reason()));
    const auto rows = static_cast<std::uint64_t>(metadata.value().num_rows);
    // Each decoded value takes 8 bytes, as a double or a 64-bit integer. `needed_columns` must not
    // be zero, since this is a divisor below.
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(needed_columns) * 8;
    const std::uint64_t file_bytes = buffer.value()->text().size();
    const std::uint64_t file_budget =
        file_bytes > k_file_decode_floor / k_decoded_bytes_per_file_byte ? file_bytes * k_decoded_bytes_per_file_byte
                                                                          : k_file_decode_floor;
    // The subtraction cannot wrap: a file is charged no more than `room`, so `used` stays at or
    // below `limit`.
    const std::uint64_t room = std::min(budget.limit - budget.used, file_budget);
    // Dividing the room avoids the product of rows and row size, which a huge stated row count
    // could overflow. With 64 MiB of room and 13 columns a row takes 104 bytes, so 645277 rows
    // pass and 645278 are refused.
    if (rows > room / row_bytes) {
      return gridfm_read_error(core::str_cat("decoding ", path, ": ", rows, " rows exceed the decoding budget of ",
                                             room, " bytes"));
    }
    budget.used += rows * row_bytes;
    table.rows += rows;
    table.parts.push_back(GridfmTablePart{std::move(path), std::move(buffer).value(), std::move(metadata).value()});
  }
  return table;
}

// Joins the column's values from all parts, in part order, into one vector. It is strict about the
// type: an integer column is refused, not converted.
tx::CaseResult<std::vector<double>> gridfm_float_column(const GridfmTable& table, std::string_view name) {
  std::vector<double> values;
  // The row count has already passed the budget check, which keeps this allocation bounded.
  values.reserve(static_cast<std::size_t>(table.rows));
  for (const GridfmTablePart& part : table.parts) {
    // A file without rows is skipped before its columns are looked up, so it may lack the column
    // or hold it in another type. If no part has rows, the result is an empty vector.
    if (part.metadata.num_rows == 0) continue;
    const pq::TopField* field = find_column(part, name);
    if (field == nullptr) return gridfm_read_error(core::str_cat("missing column `", name, "`"));
    if (field->nested) return nested_column(part, name);
    if (!pq::is_plain_double(part.metadata.schema[field->node])) {
      return gridfm_read_error(core::str_cat("column `", name, "` is not Float64"));
    }
    auto nulls = pq::read_double_column(part.buffer->text(), part.metadata, *field, values);
    if (!nulls.ok()) return gridfm_read_error(core::str_cat("reading ", part.path, ": ", nulls.reason()));
    if (nulls.value() != 0) return gridfm_read_error(core::str_cat("column `", name, "` has nulls"));
  }
  return values;
}

// `flag` marks columns holding yes/no values, which may also be stored as doubles. Without it a
// double column is refused, so ids and bus indices have to be integers in the file.
tx::CaseResult<std::vector<std::int64_t>> gridfm_int_column(const GridfmTable& table, std::string_view name,
                                                           bool flag) {
  std::vector<std::int64_t> values;
  values.reserve(static_cast<std::size_t>(table.rows));
  std::vector<double> floats;
  for (const GridfmTablePart& part : table.parts) {
    if (part.metadata.num_rows == 0) continue;
    const pq::TopField* field = find_column(part, name);
    if (field == nullptr) return gridfm_read_error(core::str_cat("missing column `", name, "`"));
    if (field->nested) return nested_column(part, name);
    const pq::SchemaNode& node = part.metadata.schema[field->node];
    // Decided for each part on its own, so one file may store a flag as integers and another as
    // doubles.
    const bool as_float = flag && pq::is_plain_double(node);
    if (!as_float && pq::integer_reading(node) == pq::IntegerReading::none) {
      return gridfm_read_error(core::str_cat("column `", name, "` is not Int64"));
    }
    if (!as_float) {
      auto nulls = pq::read_int64_column(part.buffer->text(), part.metadata, *field, values);
      if (!nulls.ok()) return gridfm_read_error(core::str_cat("reading ", part.path, ": ", nulls.reason()));
      if (nulls.value() != 0) return gridfm_read_error(core::str_cat("column `", name, "` has nulls"));
      continue;
    }
    // The double reader appends, so the buffer must be emptied first or the values of an earlier
    // part would be added again.
    floats.clear();
    auto nulls = pq::read_double_column(part.buffer->text(), part.metadata, *field, floats);
    if (!nulls.ok()) return gridfm_read_error(core::str_cat("reading ", part.path, ": ", nulls.reason()));
    if (nulls.value() != 0) return gridfm_read_error(core::str_cat("column `", name, "` has nulls"));
    for (double value : floats) {
      // Whole numbers within the 64-bit range only (2^63 itself is outside it).
      if (!std::isfinite(value) || value != std::trunc(value) || value < -9.2233720368547758e18 ||
          value >= 9.2233720368547758e18) {
        return gridfm_read_error(core::str_cat("column `", name, "` is not Int64"));
      }
      // The checks above make this cast exact, and defined for the value: 1.0 becomes 1, while 0.5
      // has already been refused.
      values.push_back(static_cast<std::int64_t>(value));
    }
  }
  return values;
}

// The return leaves the function that uses the macro, so the first failing column ends the table
// read and the columns after it are not decoded. The do/while wrapper makes each use a single
// statement and gives `column_` a scope of its own.
#define KEL_GRIDFM_COLUMN(target, call)              \
  do {                                               \
    auto column_ = (call);                           \
    if (!column_.ok()) return std::move(column_).error(); \
    (target) = std::move(column_).value();           \
  } while (false)

// All columns come out equally long, because nulls are refused and the same empty parts are
// skipped for each. The network build relies on this when it uses one row number across them.
tx::CaseResult<GridfmBusColumns> read_gridfm_bus_table(const GridfmTable& table) {
  GridfmBusColumns c;
  KEL_GRIDFM_COLUMN(c.scenario, gridfm_int_column(table, "scenario"));
  KEL_GRIDFM_COLUMN(c.bus, gridfm_int_column(table, "bus"));
  // PV and REF are read as flags, so 1.0 and 0.0 are accepted; the bus kind is later chosen by
  // testing for nonzero.
  KEL_GRIDFM_COLUMN(c.pv, gridfm_int_column(table, "PV", true));
  KEL_GRIDFM_COLUMN(c.ref, gridfm_int_column(table, "REF", true));
  KEL_GRIDFM_COLUMN(c.vm, gridfm_float_column(table, "Vm"));
  KEL_GRIDFM_COLUMN(c.va, gridfm_float_column(table, "Va"));
  KEL_GRIDFM_COLUMN(c.vn_kv, gridfm_float_column(table, "vn_kv"));
  KEL_GRIDFM_COLUMN(c.min_vm_pu, gridfm_float_column(table, "min_vm_pu"));
  KEL_GRIDFM_COLUMN(c.max_vm_pu, gridfm_float_column(table, "max_vm_pu"));
  KEL_GRIDFM_COLUMN(c.pd, gridfm_float_column(table, "Pd"));
  KEL_GRIDFM_COLUMN(c.qd, gridfm_float_column(table, "Qd"));
  KEL_GRIDFM_COLUMN(c.gs, gridfm_float_column(table, "GS"));
  KEL_GRIDFM_COLUMN(c.bs, gridfm_float_column(table, "BS"));
  return c;
}

// A table without rows yields empty columns, not an error. The network build looks at the length
// of `scenario` to tell that case from a table that merely lacks one scenario.
tx::CaseResult<GridfmGenColumns> read_gridfm_gen_table(const GridfmTable& table) {
  GridfmGenColumns c;
  KEL_GRIDFM_COLUMN(c.scenario, gridfm_int_column(table, "scenario"));
  KEL_GRIDFM_COLUMN(c.bus, gridfm_int_column(table, "bus"));
  KEL_GRIDFM_COLUMN(c.p_mw, gridfm_float_column(table, "p_mw"));
  KEL_GRIDFM_COLUMN(c.q_mvar, gridfm_float_column(table, "q_mvar"));
  KEL_GRIDFM_COLUMN(c.min_p_mw, gridfm_float_column(table, "min_p_mw"));
  KEL_GRIDFM_COLUMN(c.max_p_mw, gridfm_float_column(table, "max_p_mw"));
  KEL_GRIDFM_COLUMN(c.min_q_mvar, gridfm_float_column(table, "min_q_mvar"));
  KEL_GRIDFM_COLUMN(c.max_q_mvar, gridfm_float_column(table, "max_q_mvar"));
  // The cost columns carry their units in the file, and the fields use short names. The number is
  // the power of the output that the coefficient multiplies, so swapping two of them would change
  // the cost curve unnoticed.
  KEL_GRIDFM_COLUMN(c.cp0, gridfm_float_column(table, "cp0_eur"));
  KEL_GRIDFM_COLUMN(c.cp1, gridfm_float_column(table, "cp1_eur_per_mw"));
  KEL_GRIDFM_COLUMN(c.cp2, gridfm_float_column(table, "cp2_eur_per_mw2"));
  KEL_GRIDFM_COLUMN(c.in_service, gridfm_int_column(table, "in_service", true));
  return c;
}

// Both bus columns are plain integers here and are not yet tested for sign; the network build
// rejects negative ones.
tx::CaseResult<GridfmBranchColumns> read_gridfm_branch_table(const GridfmTable& table) {
  GridfmBranchColumns c;
  KEL_GRIDFM_COLUMN(c.scenario, gridfm_int_column(table, "scenario"));
  KEL_GRIDFM_COLUMN(c.from_bus, gridfm_int_column(table, "from_bus"));
  KEL_GRIDFM_COLUMN(c.to_bus, gridfm_int_column(table, "to_bus"));
  KEL_GRIDFM_COLUMN(c.r, gridfm_float_column(table, "r"));
  KEL_GRIDFM_COLUMN(c.x, gridfm_float_column(table, "x"));
  KEL_GRIDFM_COLUMN(c.b, gridfm_float_column(table, "b"));
  KEL_GRIDFM_COLUMN(c.tap, gridfm_float_column(table, "tap"));
  KEL_GRIDFM_COLUMN(c.shift, gridfm_float_column(table, "shift"));
  KEL_GRIDFM_COLUMN(c.ang_min, gridfm_float_column(table, "ang_min"));
  KEL_GRIDFM_COLUMN(c.ang_max, gridfm_float_column(table, "ang_max"));
  KEL_GRIDFM_COLUMN(c.rate_a, gridfm_float_column(table, "rate_a"));
  // Accepted as integers or whole doubles, like the generators' in_service, and any nonzero value
  // means in service.
  KEL_GRIDFM_COLUMN(c.br_status, gridfm_int_column(table, "br_status", true));
  // These four are results and not inputs: the network build attaches them to the branch as its
  // solution.
  KEL_GRIDFM_COLUMN(c.pf, gridfm_float_column(table, "pf"));
  KEL_GRIDFM_COLUMN(c.qf, gridfm_float_column(table, "qf"));
  KEL_GRIDFM_COLUMN(c.pt, gridfm_float_column(table, "pt"));
  KEL_GRIDFM_COLUMN(c.qt, gridfm_float_column(table, "qt"));
  return c;
}

#undef KEL_GRIDFM_COLUMN

}  // namespace kelvane::facade
