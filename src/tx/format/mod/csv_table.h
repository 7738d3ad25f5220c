// A parsed CSV table of a folder case (PyPSA): a header map shared by its rows, and the cell
// lookups of the readers.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::tx {

// Column name to column position; when a name occurs twice the later position wins.
using CsvHeaderMap = std::map<std::string, std::size_t, std::less<>>;

// One data row: its field texts (never trimmed) and the table's shared header map. A row may be
// shorter or longer than the header.
struct CsvRow {
  std::vector<std::string> fields;
  std::shared_ptr<const CsvHeaderMap> header;
};

struct CsvTable {
  std::vector<std::string> header_names;
  std::shared_ptr<const CsvHeaderMap> header;
  std::vector<CsvRow> rows;
};

// Builds the shared header map of a table from its header fields.
std::shared_ptr<const CsvHeaderMap> make_csv_header_map(const std::vector<std::string>& names);

// The cell text of the named column; nothing when the table has no such column, the row has no
// field there, or the field is empty.
std::optional<std::string_view> csv_row_field(const CsvRow& row, std::string_view column);

// The cell parsed by the number rule (`parse_number_cell`); nothing when the cell is absent or
// does not parse.
std::optional<double> csv_row_number(const CsvRow& row, std::string_view column);

}  // namespace kelvane::tx
