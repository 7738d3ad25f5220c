// Building blocks of the GridFM dataset export: typed column sets assembled into record batches,
// the placement of written table files under "raw/", and the conversion of JSON writer failures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/error.h"
#include "core/output/artifacts.h"
#include "matrix/matrix/matrix_error.h"

namespace kelvane::matrix {

// The data type of a column.
enum class ColumnType : std::uint8_t { int64, uint64, float64, boolean, utf8 };

// One column's values; its type is the alternative held.
using ColumnArray = std::variant<std::vector<std::int64_t>, std::vector<std::uint64_t>, std::vector<double>,
                                 std::vector<bool>, std::vector<std::string>>;

ColumnType column_type(const ColumnArray& column) noexcept;
std::size_t column_length(const ColumnArray& column) noexcept;

struct Field {
  std::string name;
  ColumnType type = ColumnType::float64;
  friend bool operator==(const Field&, const Field&) = default;
};

// Columns of equal length under a schema of one field per column, in column order.
struct RecordBatch {
  std::vector<Field> schema;
  std::vector<ColumnArray> columns;
  std::size_t row_count = 0;
};

// The batch of the named columns, in the given order; fails with the `Parquet` kind when a column's
// length differs from the first column's.
MatrixResult<RecordBatch> gridfm_record_batch(std::vector<std::pair<std::string, ColumnArray>> columns);

// A written table: its file name and bytes.
struct TableFile {
  std::string name;
  std::string bytes;
};

// Each file as the artifact "raw/{name}" with its bytes, in input order. The first path that breaks
// the artifact-path rule ends the call with the `Commit` kind holding REQUEST.OUTPUT.INVALID_ARTIFACT_PATH.
MatrixResult<std::vector<core::Artifact>> gridfm_table_artifacts(std::vector<TableFile> files);

// A JSON writer failure as the `Parquet` kind: its text (message, then its position when it has one).
MatrixError parquet_error_from_json(const core::json::Error& error);

// "{} buses, {} branches, {} gens".
std::string element_counts_message(const ElementCounts& counts);

}  // namespace kelvane::matrix
