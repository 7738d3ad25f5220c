// Reading Parquet files held in memory: the footer (file metadata and schema) and, column by
// column, the values of flat numeric columns.
//
// Only what is asked for is decoded: a column is read when its caller asks for it, whatever the
// type or nesting of the others. Every size the footer or a page header states is checked before
// it is used (footer within the file, Thrift strings and lists within the bytes left, pages within
// their column chunk and at most 256 MiB uncompressed, value counts within the row group, runs
// within the page, dictionary indices within the dictionary).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/parquet/error.h"

namespace kelvane::core::parquet {

inline constexpr std::size_t k_max_page_bytes = 256u * 1024u * 1024u;

// Parquet physical types.
enum class PhysicalType : std::int32_t {
  boolean = 0,
  int32 = 1,
  int64 = 2,
  int96 = 3,
  float_ = 4,
  double_ = 5,
  byte_array = 6,
  fixed_len_byte_array = 7,
};

enum class Repetition : std::int32_t { required = 0, optional = 1, repeated = 2 };

// One element of the flattened schema.
struct SchemaNode {
  std::string name;
  std::optional<std::int32_t> type;  // present on leaves
  std::optional<std::int32_t> repetition;
  std::int32_t num_children = 0;
  std::optional<std::int32_t> converted_type;
  // The logical type: the number of its union member (0 when none), and for integers the width
  // and signedness.
  std::int32_t logical_type = 0;
  std::int32_t logical_bit_width = 0;
  bool logical_signed = true;
};

struct ColumnChunkMeta {
  bool has_metadata = false;
  bool external = false;  // stored in another file
  std::int32_t type = 0;
  std::int32_t codec = 0;
  std::int64_t num_values = 0;
  std::int64_t total_compressed_size = 0;
  std::int64_t data_page_offset = 0;
  std::optional<std::int64_t> dictionary_page_offset;
};

struct RowGroupMeta {
  std::int64_t num_rows = 0;
  std::vector<ColumnChunkMeta> columns;
};

// A top-level field of the schema: a flat leaf (one column chunk per row group) or anything
// nested (a group, or a repeated value).
struct TopField {
  std::string name;
  bool nested = false;
  std::size_t node = 0;  // its schema element
  std::size_t leaf = 0;  // its column chunk position (flat leaves only)
};

struct FileMetadata {
  std::int64_t num_rows = 0;  // the sum over the row groups
  std::vector<SchemaNode> schema;
  std::vector<TopField> fields;
  std::vector<RowGroupMeta> row_groups;
  std::vector<std::pair<std::string, std::string>> key_values;
  std::size_t data_end = 0;  // where the footer starts: every page lies before it

  const TopField* find_field(std::string_view name) const;
};

// The footer of a whole file in memory: magic numbers, footer length, file metadata and schema,
// the row groups (each with one chunk per leaf column) and their row counts.
ParquetResult<FileMetadata> read_file_metadata(std::string_view file);

// How a flat leaf's values are read as 64-bit integers: INT64 with no logical type or a signed
// 64-bit one; INT32 with none or an 8-, 16- or 32-bit one, signed or unsigned (widened).
enum class IntegerReading : std::uint8_t { none, int64, int32, uint32 };
IntegerReading integer_reading(const SchemaNode& node) noexcept;
// DOUBLE with no logical type.
bool is_plain_double(const SchemaNode& node) noexcept;
// The type in words for messages ("INT32 (UINT_64)", "FLOAT", "BYTE_ARRAY (STRING)").
std::string describe_type(const SchemaNode& node);

// Appends the values of a flat column to `out`, one per row, 0 where a value is null; returns the
// number of nulls. The integer form reads as `integer_reading` says; the double form reads DOUBLE.
ParquetResult<std::size_t> read_int64_column(std::string_view file, const FileMetadata& metadata,
                                             const TopField& field, std::vector<std::int64_t>& out);
ParquetResult<std::size_t> read_double_column(std::string_view file, const FileMetadata& metadata,
                                              const TopField& field, std::vector<double>& out);

}  // namespace kelvane::core::parquet
