// The GO Challenge 3 solution writer: an AC SCUC solution as the text of "solution.json", and the
// per-element output records cut from the solution's time-major tables.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "prob/goc3/solution_document.h"
#include "prob/scuc/records.h"
#include "prob/scuc/solution.h"

namespace kelvane::prob {

// One record per uid, in list order: the k-th uid takes column `first_column + k` of every row of
// its tables, in row order. Every row must hold that column (the writer's shape checks see to it).
std::vector<BusOutput> build_goc3_bus_outputs(const std::vector<std::string_view>& uids, std::size_t first_column,
                                              const ScucNetworkOutputs& outputs);
std::vector<ShuntOutput> build_goc3_shunt_outputs(const std::vector<std::string_view>& uids,
                                                  std::size_t first_column, const ScucNetworkOutputs& outputs);
std::vector<AcLineOutput> build_goc3_ac_line_outputs(const std::vector<std::string_view>& uids,
                                                     std::size_t first_column, const ScucNetworkOutputs& outputs);
std::vector<TransformerOutput> build_goc3_transformer_outputs(const std::vector<std::string_view>& uids,
                                                              std::size_t first_column,
                                                              const ScucNetworkOutputs& outputs);
std::vector<DcLineOutput> build_goc3_dc_line_outputs(const std::vector<std::string_view>& uids,
                                                     std::size_t first_column, const ScucNetworkOutputs& outputs);
std::vector<DeviceOutput> build_goc3_device_outputs(const std::vector<std::string_view>& uids,
                                                    std::size_t first_column, const ScucDeviceOutputs& outputs);

// A float table against T rows of n values: "{name} carries {rows} time rows; GOC3 output requires
// {T}", "{name} time row {t} carries {length} values; GOC3 output requires {n}", then the first
// non-finite value "{name}[{t}][{i}] is not finite: {NaN|inf|-inf}".
// A status or step table: the two shape rules only.
template <class Value>
core::Result<void> check_goc3_output_shape(std::string_view name, const std::vector<std::vector<Value>>& table,
                                           std::size_t rows, std::size_t columns);
core::Result<void> check_goc3_output_float_series(std::string_view name, const ScucFloatSeries& table,
                                                  std::size_t rows, std::size_t columns);

// The message for the first uid met twice across the sections, visited in order: "GOC3 output uid
// `{uid}` is repeated in {first section} and {second section}"; none when every uid is distinct.
struct Goc3UidSection {
  std::string_view section;
  std::vector<std::string_view> uids;
};
std::optional<std::string> find_repeated_goc3_uid(const std::vector<Goc3UidSection>& sections);

// The solution document text, ending in one line feed. The instance's element tables and its
// network must name the same components, every table must carry one row per interval and one value
// per element, floats must be finite and uids unique across the document; any mismatch refuses the
// whole write with BUILD.SOLUTION.SHAPE_MISMATCH. Values are copied unchanged.
core::Result<std::string> emit_goc3_solution(const AcScucSolution& solution);

}  // namespace kelvane::prob
