// GridFM dataset folders: finding the dataset, its metadata file and its Parquet tables, and the
// columns the network builder needs.
//
// A table is one Parquet file, or a folder of that name whose ".parquet" files (at most two levels
// down, in `key=integer` folder order and then by name) are its partitions, concatenated. Only
// the needed columns of a table are decoded; their rows, over one read, stay within the decoding
// budget (1 GiB, or 16 times `KELVANE_MAX_PRIMARY_BYTES` when that is higher), and those of each
// file within 256 times its bytes (at least 64 MiB), checked from each file's footer before
// anything is decoded: "decoding {path}: {rows} rows exceed the decoding budget of {n} bytes".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/parquet/read.h"
#include "core/source/source.h"
#include "tx/collect/case_error.h"

namespace kelvane::facade {

inline constexpr std::string_view k_gridfm_format = "gridfm";

// A reader error: `FormatRead` with the format "gridfm".
tx::CaseError gridfm_read_error(std::string message);

// The dataset prefix of a listing: "" (a bus table at the top), "raw/", or "{case}/raw/".
tx::CaseResult<std::string> find_gridfm_dataset(const std::vector<std::string>& listing);

// The case name and base MVA of the metadata file beside the tables, the warning text when a
// value was defaulted (base MVA 100), and one text per member name the file gives more than once
// (the last member of a name is the one read).
struct GridfmMetadata {
  std::string case_name;
  double base_mva = 100.0;
  std::optional<std::string> warning;
  std::vector<std::string> repeated;
};
GridfmMetadata read_gridfm_metadata(const core::Source& source, std::string_view prefix);

// One decoded file of a table.
struct GridfmTablePart {
  std::string path;
  core::SourceBufferRef buffer;
  core::parquet::FileMetadata metadata;
};

// All files of one table, in read order.
struct GridfmTable {
  std::vector<GridfmTablePart> parts;
  std::uint64_t rows = 0;
};

// The rows one read may decode, counted as needed columns times eight bytes.
struct GridfmDecodeBudget {
  std::uint64_t limit = 0;
  std::uint64_t used = 0;
};
GridfmDecodeBudget gridfm_decode_budget(std::uint64_t primary_limit);

// Acquires "{prefix}{file_name}" (a file or a partition folder) and decodes each file's footer;
// `needed_columns` of each row are charged to the budget.
tx::CaseResult<GridfmTable> acquire_gridfm_tables(const core::Source& source, const std::vector<std::string>& listing,
                                                  std::string_view prefix, std::string_view file_name,
                                                  std::size_t needed_columns, GridfmDecodeBudget& budget);

tx::CaseResult<std::vector<double>> gridfm_float_column(const GridfmTable& table, std::string_view name);
// Int64 (or a narrower integer, widened); the flag columns also take Float64 of whole numbers.
tx::CaseResult<std::vector<std::int64_t>> gridfm_int_column(const GridfmTable& table, std::string_view name,
                                                           bool flag = false);

struct GridfmBusColumns {
  std::vector<std::int64_t> scenario, bus, pv, ref;
  std::vector<double> vm, va, vn_kv, min_vm_pu, max_vm_pu, pd, qd, gs, bs;
};
struct GridfmGenColumns {
  std::vector<std::int64_t> scenario, bus;
  std::vector<double> p_mw, q_mvar, min_p_mw, max_p_mw, min_q_mvar, max_q_mvar, cp0, cp1, cp2;
  std::vector<std::int64_t> in_service;
};
struct GridfmBranchColumns {
  std::vector<std::int64_t> scenario, from_bus, to_bus;
  std::vector<double> r, x, b, tap, shift, ang_min, ang_max, rate_a;
  std::vector<std::int64_t> br_status;
  std::vector<double> pf, qf, pt, qt;
};

inline constexpr std::size_t k_gridfm_bus_columns = 13;
inline constexpr std::size_t k_gridfm_gen_columns = 12;
inline constexpr std::size_t k_gridfm_branch_columns = 16;

tx::CaseResult<GridfmBusColumns> read_gridfm_bus_table(const GridfmTable& table);
tx::CaseResult<GridfmGenColumns> read_gridfm_gen_table(const GridfmTable& table);
tx::CaseResult<GridfmBranchColumns> read_gridfm_branch_table(const GridfmTable& table);

}  // namespace kelvane::facade
