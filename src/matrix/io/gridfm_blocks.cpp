// Record batches, table artifacts and JSON failures of the GridFM export.
#include "matrix/io/gridfm_blocks.h"

#include "core/validation/text.h"

namespace kelvane::matrix {

// Builds typed record batches from named columns and places finished table bytes as artifacts
// under "raw/", handing failures back as a `MatrixError` in the result. The type of a column is
// read from the position of the alternative it holds, so `ColumnType` must list its values in the
// same order as the alternatives of `ColumnArray`. Inputs are taken by value and moved into the
// output.
ColumnType column_type(const ColumnArray& column) noexcept { return static_cast<ColumnType>(column.index()); }

std::size_t column_length(const ColumnArray& column) noexcept {
  return std::visit([](const auto& values) { return values.size(); }, column);
}

MatrixResult<RecordBatch> gridfm_record_batch(std::vector<std::pair<std::string, ColumnArray>> columns) {
  RecordBatch batch;
  batch.schema.reserve(columns.size());
  batch.columns.reserve(columns.size());
  if (!columns.empty()) batch.row_count = column_length(columns.front().second);
  for (auto& [name, column] : columns) {
    const std::size_t length = column_length(column);
    // Each length is compared before its name and values are moved, as the message still needs the
    // name. An empty column list gives an empty batch of 0 rows.
    if (length != batch.row_count) {
      return MatrixError{MatrixError::Parquet{core::str_cat("column `", name, "` has length ", length,
                                                            " but the batch's first column has length ",
                                                            batch.row_count)}};
    }
    batch.schema.push_back(Field{std::move(name), column_type(column)});
    batch.columns.push_back(std::move(column));
  }
  return batch;
}

MatrixResult<std::vector<core::Artifact>> gridfm_table_artifacts(std::vector<TableFile> files) {
  std::vector<core::Artifact> artifacts;
  artifacts.reserve(files.size());
  for (TableFile& file : files) {
    auto path = core::new_artifact_path("raw/" + file.name);
    // One bad path drops the artifacts made so far, so a caller gets the full set or an error.
    if (!path.ok()) return MatrixError{MatrixError::Commit{std::move(path).error()}};
    artifacts.push_back(core::Artifact{std::move(path).value(), std::move(file.bytes)});
  }
  return artifacts;
}

MatrixError parquet_error_from_json(const core::json::Error& error) { return MatrixError::Parquet{error.text()}; }

std::string element_counts_message(const ElementCounts& counts) {
  return core::str_cat(counts.buses, " buses, ", counts.branches, " branches, ", counts.gens, " gens");
}

}  // namespace kelvane::matrix
