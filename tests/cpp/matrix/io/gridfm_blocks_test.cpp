/*
 * Exercises the pieces that GridFM tables and files are made of: named columns become a record
 * batch, table bytes become artifacts under raw/, and failures become codes, categories and texts.
 * Where a failure is expected, the error value is passed through the matrix_error functions, so
 * its classification and its wording are checked together.
 */
#include "matrix/io/gridfm_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::matrix {
namespace {

// The schema is derived from the element types of the vectors, and the columns keep the order in
// which they were added.
TEST(GridfmRecordBatch, FieldsFollowTheColumns) {
  std::vector<std::pair<std::string, ColumnArray>> columns;
  columns.emplace_back("scenario", std::vector<std::int64_t>{0, 0, 1});
  columns.emplace_back("bus", std::vector<std::uint64_t>{1, 2, 1});
  columns.emplace_back("vm", std::vector<double>{1.0, 0.98, 1.01});
  columns.emplace_back("is_ref", std::vector<bool>{true, false, true});
  columns.emplace_back("name", std::vector<std::string>{"a", "b", "a"});
  auto batch = gridfm_record_batch(std::move(columns));
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ(batch.value().row_count, 3u);
  EXPECT_EQ(batch.value().schema,
            (std::vector<Field>{{"scenario", ColumnType::int64},
                                {"bus", ColumnType::uint64},
                                {"vm", ColumnType::float64},
                                {"is_ref", ColumnType::boolean},
                                {"name", ColumnType::utf8}}));
  // std::get throws when the type does not match, so this also checks that the column still holds
  // doubles.
  EXPECT_EQ(std::get<std::vector<double>>(batch.value().columns[2])[1], 0.98);
  // A batch without columns is valid and has zero rows.
  auto empty = gridfm_record_batch({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().row_count, 0u);
}

TEST(GridfmRecordBatch, ColumnsOfDifferentLengthsAreAParquetFailure) {
  std::vector<std::pair<std::string, ColumnArray>> columns;
  columns.emplace_back("bus", std::vector<std::uint64_t>{1, 2, 3});
  columns.emplace_back("vm", std::vector<double>{1.0, 0.98});
  // The first column sets the expected length, here 3, and the message names the column that
  // departs from it.
  auto batch = gridfm_record_batch(std::move(columns));
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().kind_name(), "Parquet");
  EXPECT_EQ(matrix_error_entry(batch.error()).code, "EMIT.PARQUET.FAILED");
  EXPECT_EQ(matrix_error_category(batch.error()), core::ErrorCategory::Output);
  EXPECT_EQ(matrix_error_message(batch.error()),
            "gridfm Parquet export: column `vm` has length 2 but the batch's first column has length 3");
}

TEST(GridfmTableArtifacts, PlacedUnderRawOrRefused) {
  std::vector<TableFile> files{{"bus_data.parquet", "B"}, {"gen_data.parquet", "G"}};
  auto artifacts = gridfm_table_artifacts(files);
  ASSERT_TRUE(artifacts.ok());
  ASSERT_EQ(artifacts.value().size(), 2u);
  EXPECT_EQ(artifacts.value()[0].name.text(), "raw/bus_data.parquet");
  EXPECT_EQ(artifacts.value()[0].data, "B");
  EXPECT_EQ(artifacts.value()[1].name.text(), "raw/gen_data.parquet");

  // The names cover a colon, an empty path segment, a climb to the parent folder, and an empty
  // name.
  for (const char* name : {"c:data.parquet", "a//b.parquet", "../up.parquet", ""}) {
    SCOPED_TRACE(name);
    // A good file stands before the bad one: a single bad name refuses the whole list, with no
    // partial result.
    auto refused = gridfm_table_artifacts({{"fine.parquet", "x"}, {name, "y"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind_name(), "Commit");
    EXPECT_EQ(matrix_error_entry(refused.error()).code, "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH");
    EXPECT_EQ(matrix_error_category(refused.error()), core::ErrorCategory::Request);
    EXPECT_EQ(matrix_error_message(refused.error()),
              "artifact paths must be bounded portable relative paths with slash separators");
  }
}

TEST(GridfmBlocks, TextsOfCountsMismatchesAndJsonFailures) {
  EXPECT_EQ(element_counts_message({3, 2, 1}), "3 buses, 2 branches, 1 gens");
  // The first number is the scenario id, which may be negative, and the second is the position of
  // the snapshot that used it earlier.
  EXPECT_EQ(snapshot_shape_reason_message(DuplicateScenarioIdShape{-5, 0}),
            "scenario id -5 is already used by snapshot 0");
  // The line and column are appended when the JSON error has a position; the error below has none
  // and its text ends with the message.
  EXPECT_EQ(matrix_error_message(parquet_error_from_json(core::json::Error::make("trailing comma", {3, 7}))),
            "gridfm Parquet export: trailing comma at line 3 column 7");
  EXPECT_EQ(matrix_error_message(parquet_error_from_json(core::json::Error::make("cannot write NaN"))),
            "gridfm Parquet export: cannot write NaN");
}

}  // namespace
}  // namespace kelvane::matrix
