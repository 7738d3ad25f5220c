// Writing a table of required 64-bit integer and double columns as one Parquet file in memory:
// plain-encoded Snappy data pages, one row group (none for an empty table), a root group named
// "arrow_schema" and the Arrow schema of the table under the one key-value entry "ARROW:schema".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/parquet/error.h"

namespace kelvane::core::parquet {

struct OutputColumn {
  std::string name;
  std::variant<std::span<const std::int64_t>, std::span<const double>> values;
};

// Every column must hold `rows` values; otherwise the failure names the first that does not.
ParquetResult<std::string> write_parquet_table(const std::vector<OutputColumn>& columns, std::size_t rows);

// The Arrow IPC schema message of the columns (Int64 and Float64 fields, not nullable), framed
// as a stream message and base64-encoded: the value stored under "ARROW:schema".
std::string arrow_schema_value(const std::vector<OutputColumn>& columns);

}  // namespace kelvane::core::parquet
