/*
 * Finds cells of a parsed CSV row by column name through the header map its table shares, and
 * reads them as numbers on request.
 */
#include "tx/format/mod/csv_table.h"

#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {

std::shared_ptr<const CsvHeaderMap> make_csv_header_map(const std::vector<std::string>& names) {
  auto map = std::make_shared<CsvHeaderMap>();
  for (std::size_t i = 0; i < names.size(); ++i) map->insert_or_assign(names[i], i);
  return map;
}

std::optional<std::string_view> csv_row_field(const CsvRow& row, std::string_view column) {
  if (!row.header) return std::nullopt;
  const auto found = row.header->find(column);
  // With a header of five columns, a row of three fields has nothing at position 3 or 4.
  if (found == row.header->end() || found->second >= row.fields.size()) return std::nullopt;
  const std::string& cell = row.fields[found->second];
  if (cell.empty()) return std::nullopt;
  // The view points into the row's own string, so it must not outlive that field.
  return std::string_view{cell};
}

std::optional<double> csv_row_number(const CsvRow& row, std::string_view column) {
  const auto cell = csv_row_field(row, column);
  if (!cell) return std::nullopt;
  return parse_number_cell(*cell);
}

}  // namespace kelvane::tx
