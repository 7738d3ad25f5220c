// The tables of a PyPSA CSV folder: the folder's listing, the CSV dialect of its files, the cell
// readers the folder readers share, the report of the values they drop and the reader's failures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/source/source.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/mod/csv_table.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// A directory source together with its listing (relative file names, "/"-separated; a name holding
// "/" lies in a sub-folder and is never a table). Copies share the source.
class PypsaFolder {
 public:
  // Lists the source (`list_source_directory`); a listing failure becomes the "PyPSA CSV" read error
  // whose message is the failure's display text.
  static CaseResult<PypsaFolder> open(core::Source source);
  // A folder over a listing the caller already holds.
  static PypsaFolder with_listing(core::Source source, std::vector<std::string> listing);

  const core::Source& source() const noexcept { return source_; }
  const std::vector<std::string>& listing() const noexcept { return listing_; }
  // Whether the exact name (byte for byte) is listed.
  bool lists(std::string_view name) const { return names_.find(name) != names_.end(); }

 private:
  PypsaFolder(core::Source source, std::vector<std::string> listing);
  core::Source source_;
  std::vector<std::string> listing_;
  TextSet names_;
};

// Splits the bytes of one CSV file into its table. A leading UTF-8 byte order mark is dropped; the
// rest must be UTF-8 ("`{file}` is not valid UTF-8: {description}"). Records end at a line feed or
// a carriage return + line feed outside quotes; a double quote outside quotes opens a quoted run
// wherever it stands, two double quotes inside one give one literal quote, and a quote followed by
// anything else closes it (an open run at the end: "{file}: unterminated quoted field (unbalanced
// `\"`)"). Records of one empty or white-space-only field are dropped; the first remaining record
// is the header, the others are the data rows. Fields are never trimmed. A last row that no line
// end closes and that holds fewer fields than the header is a row the file was cut inside: it is
// left out, with a READ.PYPSA.SOURCE_MALFORMED finding naming the file and the line when
// `findings` is given.
CaseResult<CsvTable> parse_pypsa_csv_table(std::string_view file_name, std::string_view bytes,
                                           FindingCollector* findings = nullptr);

// The table of `file_name`: nothing when the folder does not list the exact name, otherwise the
// file fetched as a child buffer of the directory source (an acquisition failure is the read error
// with the failure's display text) and split by `parse_pypsa_csv_table`.
CaseResult<std::optional<CsvTable>> read_pypsa_csv_table(const PypsaFolder& folder, std::string_view file_name,
                                                         FindingCollector* findings = nullptr);

// As `read_pypsa_csv_table`; an unlisted file is the error "missing required `{file}`".
CaseResult<CsvTable> read_required_pypsa_csv_table(const PypsaFolder& folder, std::string_view file_name,
                                                   FindingCollector* findings = nullptr);

// The row's "active" cell: after ASCII lower-casing "1" and "true" are true, "0" and "false" are
// false; anything else, or no cell, is not stated.
std::optional<bool> csv_row_bool(const CsvRow& row);

// The "name" cell of each row to the row's position from 0 (later rows win, rows without a name
// are skipped).
TextMap<std::size_t> pypsa_bus_name_index(std::span<const CsvRow> rows);

// The same over the named table of the folder; an absent table gives an empty map, a failed read
// its error.
CaseResult<TextMap<std::size_t>> pypsa_name_index(const PypsaFolder& folder, std::string_view file_name);

// The value of a bus name that keys buses by number: an optional "+", then decimal digits only,
// from 1 to 2^64 - 1; nothing for any other text (also "0" and a value that overflows).
std::optional<std::uint64_t> pypsa_numeric_bus_name(std::string_view name) noexcept;

// The "lines.csv" columns a read keeps in the line's extras, each with its extras key; the writer
// writes them back from there.
struct PypsaLineExtra {
  std::string_view column;
  std::string_view key;
};
inline constexpr std::array<PypsaLineExtra, 3> k_pypsa_line_extras{
    {{"type", "pypsa_type"}, {"length", "pypsa_length"}, {"num_parallel", "pypsa_num_parallel"}}};

// How a reader uses the columns of one table, for the report of the values it drops.
struct PypsaColumnUse {
  std::span<const std::string_view> read;  // columns whose cells the reader takes
  // A "name" cell made of this prefix and decimal digits is one of the writer's own element names,
  // which the element's position already gives; empty: every name is data.
  std::string_view counter_prefix;
};

// Records one READ.PYPSA.FIELD_DROPPED for the table when some of `rows` state a value (a non-empty
// cell) that the reader does not take: a cell of a column outside `use`, of an unnamed column, of a
// column whose name a later column repeats, or past the end of the header. Unnamed columns count
// as read when `use.read` lists the empty name. The message names the
// file, those columns in header order and the number of rows concerned. Nothing is recorded when
// no row states such a value.
void report_dropped_pypsa_columns(FindingCollector& findings, std::string_view file_name, const CsvTable& table,
                                  std::span<const CsvRow> rows, const PypsaColumnUse& use);

// The position of the snapshot label column of "snapshots.csv": "snapshot" when the header has it,
// else "name", else the first column.
std::size_t pypsa_snapshot_label_column(const CsvTable& snapshots);

// The "PyPSA CSV" format read error with this message.
CaseError pypsa_format_error(std::string message);
// The "PyPSA CSV" format read error whose message is the error's display text.
CaseError pypsa_format_error_from(const core::Error& error);
// "a time series folder needs `snapshots.csv`".
CaseError missing_snapshots_error();
// "`snapshots.csv` has no columns".
CaseError snapshots_without_columns_error();

// Whether the name is a top-level file name (no "/").
inline bool is_top_level_name(std::string_view name) noexcept { return name.find('/') == std::string_view::npos; }

}  // namespace kelvane::tx
