/*
 * Reads the CSV files of a PyPSA folder into a header and rows, and reports the values no reader
 * takes. A file is opened only if the folder's listing names it; its bytes are then checked as
 * UTF-8, split into records and sorted into header and data rows. An unlisted file is an empty
 * result and not an error, and `read_required_pypsa_csv_table` turns that into one. Each row is
 * given the table's header map, through which cells are found by column name. Errors built here
 * all carry the same PyPSA CSV label.
 */
#include "tx/format/pypsa/table.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/source/acquisition.h"
#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/pypsa/findings.h"

namespace kelvane::tx {
namespace {

// Only a record with a single field can be blank: a line of two commas has three empty fields and
// counts as a row.
bool is_blank_record(const std::vector<std::string>& record) {
  return record.size() == 1 && trim_white_space(record.front()).empty();
}

// Where the last record of a text starts when no line end closes it.
struct OpenEnd {
  // Byte offset into the text that was split, which no longer has its byte order mark.
  std::size_t record_start = 0;
};

// Splits the text into records of fields by the folder's CSV dialect; false when a quoted run is
// still open at the end. `open_end` is set when the text ends inside its last record.
bool split_records(std::string_view text, std::vector<std::vector<std::string>>& records,
                   std::optional<OpenEnd>& open_end) {
  // Moves to the byte after each line end that closes a record, so at the end of the text it marks
  // where an unclosed last record began.
  std::size_t record_start = 0;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  const std::size_t size = text.size();
  std::size_t index = 0;
  const auto end_field = [&] {
    record.push_back(std::move(field));
    // A string that was moved from has an unspecified value, so it is cleared before the next
    // field is gathered.
    field.clear();
  };
  // Closes the current field first, so a record has at least one field and an empty line becomes
  // one empty field.
  const auto end_record = [&] {
    end_field();
    records.push_back(std::move(record));
    record.clear();
  };
  while (index < size) {
    if (quoted) {
      // Inside quotes, commas and line ends are data, so the only character to look for is the
      // next quote.
      const std::size_t quote = text.find('"', index);
      if (quote == std::string_view::npos) {
        field.append(text.substr(index));
        index = size;
        break;
      }
      field.append(text.substr(index, quote - index));
      // Two quotes in a row stand for one quote character and leave the run open: "a""b" in quotes
      // reads as a"b.
      if (quote + 1 < size && text[quote + 1] == '"') {
        field.push_back('"');
        index = quote + 2;
      } else {
        // The character after a closing quote is read normally.
        quoted = false;
        index = quote + 1;
      }
      continue;
    }
    // A run of ordinary characters goes into the field in one piece.
    const std::size_t special = text.find_first_of(",\"\n\r", index);
    const std::size_t stop = special == std::string_view::npos ? size : special;
    field.append(text.substr(index, stop - index));
    index = stop;
    if (index == size) break;
    switch (text[index]) {
      case ',':
        end_field();
        ++index;
        break;
      case '"':
        // A quote opens a run anywhere in a field, not only at its start, so ab"c,d" is the single
        // field abc,d.
        quoted = true;
        ++index;
        break;
      case '\n':
        end_record();
        ++index;
        record_start = index;
        break;
      default:  // carriage return: a record end before a line feed, data otherwise
        if (index + 1 < size && text[index + 1] == '\n') {
          end_record();
          index += 2;
          record_start = index;
        } else {
          field.push_back('\r');
          ++index;
        }
        break;
    }
  }
  if (quoted) return false;
  // A text that ends with a line end leaves both empty and adds no record. One that ends in "a,b,"
  // still holds two fields here and closes as three, the last of them empty.
  if (!field.empty() || !record.empty()) {
    end_record();
    open_end = OpenEnd{record_start};
  }
  return true;
}

// A last data row that no line end closes and that holds fewer fields than the header is a row the
// file was cut inside: it is reported with its line and left out, so that no element is built
// from part of its cells. (A whole last row without a line end is an ordinary last row.)
void drop_cut_row(std::string_view file_name, std::string_view text, const OpenEnd& open_end, CsvTable& table,
                  FindingCollector* findings) {
  // Needs at least one row; the caller ensures this by calling only when the last record became a
  // data row.
  const std::size_t fields = table.rows.back().fields.size();
  const std::size_t columns = table.header_names.size();
  if (fields >= columns) return;
  // The row goes before the collector is checked, so callers with and without findings see the
  // same rows.
  table.rows.pop_back();
  if (findings == nullptr) return;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + open_end.record_start, '\n'));
  record_finding(*findings, k_read_pypsa_source_malformed,
                 core::str_cat("`", file_name, "` ends at line ", line, " inside a row of ", fields, " of its ",
                               columns, " fields, with no line end after it; the file may have been cut short, "
                               "and the row was not read"));
}

}  // namespace

PypsaFolder::PypsaFolder(core::Source source, std::vector<std::string> listing)
    : source_(std::move(source)), listing_(std::move(listing)) {
  names_.reserve(listing_.size());
  for (const std::string& name : listing_) names_.insert(name);
}

CaseResult<PypsaFolder> PypsaFolder::open(core::Source source) {
  // The source is listed before it is moved into the folder; the other way round, it would be used
  // after the move.
  auto listing = core::list_source_directory(source);
  if (!listing.ok()) return pypsa_format_error_from(listing.error());
  return PypsaFolder{std::move(source), std::move(listing).value()};
}

// Takes the listing as given, without looking at the directory.
PypsaFolder PypsaFolder::with_listing(core::Source source, std::vector<std::string> listing) {
  return PypsaFolder{std::move(source), std::move(listing)};
}

CaseResult<CsvTable> parse_pypsa_csv_table(std::string_view file_name, std::string_view bytes,
                                           FindingCollector* findings) {
  // Left in place, the byte order mark would become part of the first header name, and a lookup of
  // that name would fail.
  if (bytes.size() > 2 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (auto problem = core::describe_utf8_fault(bytes)) {
    return pypsa_format_error(core::str_cat("`", file_name, "` is not valid UTF-8: ", *problem));
  }
  std::vector<std::vector<std::string>> records;
  std::optional<OpenEnd> open_end;
  if (!split_records(bytes, records, open_end)) {
    return pypsa_format_error(core::str_cat(file_name, ": unterminated quoted field (unbalanced `\"`)"));
  }
  // Whether the text ends inside a data row: its last record is not blank and no line end closes it.
  const bool ends_in_record = open_end && !records.empty() && !is_blank_record(records.back());
  CsvTable table;
  bool have_header = false;
  // Tells a last record that is data from one that is the header, since a header without a line
  // end must not be treated as a cut row.
  bool last_is_row = false;
  for (std::vector<std::string>& record : records) {
    // Blank lines are skipped everywhere, even before the header, so row positions count data rows
    // and not lines.
    if (is_blank_record(record)) continue;
    if (!have_header) {
      table.header_names = std::move(record);
      // Built from the names in their final place and before the first row, because every row is
      // given this map.
      table.header = make_csv_header_map(table.header_names);
      have_header = true;
      last_is_row = false;
      continue;
    }
    table.rows.push_back(CsvRow{std::move(record), table.header});
    last_is_row = true;
  }
  // A text without records still gets a map, since later lookups dereference `header` without a
  // check.
  if (!have_header) table.header = make_csv_header_map(table.header_names);
  if (ends_in_record && last_is_row) drop_cut_row(file_name, bytes, *open_end, table, findings);
  return table;
}

CaseResult<std::optional<CsvTable>> read_pypsa_csv_table(const PypsaFolder& folder, std::string_view file_name,
                                                         FindingCollector* findings) {
  // The listing decides, not the disk: a file missing from it is treated as absent.
  if (!folder.lists(file_name)) return std::optional<CsvTable>{};
  auto buffer = core::acquire_child_buffer(folder.source(), file_name);
  if (!buffer.ok()) return pypsa_format_error_from(buffer.error());
  auto table = parse_pypsa_csv_table(file_name, buffer.value()->text(), findings);
  if (!table.ok()) return std::move(table).error();
  return std::optional<CsvTable>{std::move(table).value()};
}

CaseResult<CsvTable> read_required_pypsa_csv_table(const PypsaFolder& folder, std::string_view file_name,
                                                   FindingCollector* findings) {
  auto table = read_pypsa_csv_table(folder, file_name, findings);
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return pypsa_format_error(core::str_cat("missing required `", file_name, "`"));
  return std::move(*table.value());
}

// Reads the "active" column. Nothing is returned both for an absent cell and for an unknown word,
// so a caller cannot tell the two apart. The length limit fits "false", the longest accepted word,
// and skips the lower-casing of longer text.
std::optional<bool> csv_row_bool(const CsvRow& row) {
  const auto cell = csv_row_field(row, "active");
  if (!cell || cell->size() > 5) return std::nullopt;
  const std::string lowered = core::ascii_lower(*cell);
  if (lowered == "1" || lowered == "true") return true;
  if (lowered == "0" || lowered == "false") return false;
  return std::nullopt;
}

// Works for any table with a "name" column. Rows without a name still use up a position, and a
// repeated name keeps its last one: A, B, A gives A at 2 and B at 1.
TextMap<std::size_t> pypsa_bus_name_index(std::span<const CsvRow> rows) {
  TextMap<std::size_t> index;
  index.reserve(rows.size());
  for (std::size_t position = 0; position < rows.size(); ++position) {
    if (const auto name = csv_row_field(rows[position], "name")) index.insert_or_assign(std::string{*name}, position);
  }
  return index;
}

// An unlisted file gives an empty index, and no findings are recorded because no collector is
// passed on.
CaseResult<TextMap<std::size_t>> pypsa_name_index(const PypsaFolder& folder, std::string_view file_name) {
  auto table = read_pypsa_csv_table(folder, file_name);
  if (!table.ok()) return std::move(table).error();
  if (!table.value()) return TextMap<std::size_t>{};
  return pypsa_bus_name_index(table.value()->rows);
}

// Accepts decimal digits after at most one plus sign, so "+12" is 12 and "007" is 7, the same
// number as "7". An empty name, any other character, zero and a number beyond 64 bits give
// nothing.
std::optional<std::uint64_t> pypsa_numeric_bus_name(std::string_view name) noexcept {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. At
    // 1844674407370955161 a next digit of 5 still fits, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

namespace {

// Whether the text is the prefix followed by one or more decimal digits.
bool is_counter_name(std::string_view text, std::string_view prefix) {
  // With the prefix "L", "L12" matches, but "L" and "L1a" do not; an empty prefix matches nothing,
  // so plain numbers never count as generated names.
  if (prefix.empty() || !text.starts_with(prefix) || text.size() == prefix.size()) return false;
  text.remove_prefix(prefix.size());
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Works in three steps: decide what becomes of each column, mark the columns where a filled cell
// is lost, then put them all into one finding.
void report_dropped_pypsa_columns(FindingCollector& findings, std::string_view file_name, const CsvTable& table,
                                  std::span<const CsvRow> rows, const PypsaColumnUse& use) {
  // What each header position carries, decided once for the table.
  enum class Fate : std::uint8_t { read, counter_name, dropped };
  const std::vector<std::string>& names = table.header_names;
  std::vector<Fate> fates(names.size(), Fate::dropped);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const bool taken = std::find(use.read.begin(), use.read.end(), name) != use.read.end();
    // Unnamed columns count as read only if the caller lists the empty name, as the snapshot
    // reader does.
    if (name.empty()) {
      if (taken) fates[i] = Fate::read;
      continue;
    }
    const auto winner = table.header->find(name);
    // When a name is repeated, only the position the header map points to can be read; the others
    // stay dropped even if the caller reads that name.
    if (winner == table.header->end() || winner->second != i) continue;
    if (taken) fates[i] = Fate::read;
    else if (name == "name" && !use.counter_prefix.empty()) fates[i] = Fate::counter_name;
  }

  std::vector<bool> dropped(names.size(), false);
  bool past_header = false;
  std::size_t rows_concerned = 0;
  for (const CsvRow& row : rows) {
    bool concerned = false;
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
      const std::string& cell = row.fields[i];
      // Only filled cells count as lost, so an unread column that is empty in all rows is not
      // reported.
      if (cell.empty()) continue;
      if (i >= names.size()) {
        past_header = concerned = true;
        continue;
      }
      if (fates[i] == Fate::read) continue;
      // A name made of the prefix and digits is no loss, but any other text in that column is.
      if (fates[i] == Fate::counter_name && is_counter_name(cell, use.counter_prefix)) continue;
      dropped[i] = concerned = true;
    }
    // A row counts once however many of its cells are lost, so the total in the message cannot
    // exceed the number of rows.
    if (concerned) ++rows_concerned;
  }
  if (rows_concerned == 0) return;

  std::string listed;
  const auto add = [&listed](std::string_view item) {
    if (!listed.empty()) listed += ", ";
    listed += item;
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!dropped[i]) continue;
    if (names[i].empty()) {
      add(core::str_cat("column ", i + 1, " (unnamed)"));
    } else if (table.header->find(names[i])->second != i) {
      add(core::str_cat("column ", i + 1, " (`", names[i], "` repeated)"));
    } else {
      add(core::str_cat("`", names[i], "`"));
    }
  }
  if (past_header) add("fields past the header");
  record_finding(findings, k_read_pypsa_field_dropped,
                 core::str_cat(file_name, ": column(s) ", listed, " dropped: no canonical field holds them (",
                               rows_concerned, " of ", rows.size(), " row(s) state a value)"));
}

std::size_t pypsa_snapshot_label_column(const CsvTable& snapshots) {
  if (const auto found = snapshots.header->find("snapshot"); found != snapshots.header->end()) return found->second;
  if (const auto named = snapshots.header->find("name"); named != snapshots.header->end()) return named->second;
  // The fallback is a valid column only if the header has names, which the caller must check
  // first.
  return 0;
}

CaseError pypsa_format_error(std::string message) {
  return CaseError::FormatRead{k_pypsa_csv_label, std::move(message)};
}

CaseError pypsa_format_error_from(const core::Error& error) { return pypsa_format_error(core::display_error(error)); }

CaseError missing_snapshots_error() { return pypsa_format_error("a time series folder needs `snapshots.csv`"); }

CaseError snapshots_without_columns_error() { return pypsa_format_error("`snapshots.csv` has no columns"); }

}  // namespace kelvane::tx
