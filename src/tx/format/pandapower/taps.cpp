// pandapower 3's tap table (`trafo_characteristic_table`), which tabular tap changers take their
// ratio, angle and short-circuit voltages from, step by step.
#include <cmath>
#include <utility>

#include "tx/format/pandapower/read_state.h"

namespace kelvane::tx {

PandapowerTapTable::PandapowerTapTable(core::json::Value network_map) {
  CaseResult<std::optional<PandasFrame>> read = read_pandas_frame(network_map, "trafo_characteristic_table");
  if (!read.ok() || !read.value()) return;
  frame_ = std::move(*read.value());
  for (std::size_t row = 0; row < frame_->row_count(); ++row) {
    if (!frame_has_number(*frame_, row, "id_characteristic") || !frame_has_number(*frame_, row, "step")) continue;
    // A pair given twice: pandapower's lookup keeps the later row.
    rows_.insert_or_assign(std::pair{frame_number_or(*frame_, row, "id_characteristic", 0.0),
                                     frame_number_or(*frame_, row, "step", 0.0)},
                           row);
  }
}

std::optional<std::size_t> PandapowerTapTable::find(std::optional<double> id, std::optional<double> step) {
  if (!id || !step) return std::nullopt;
  const auto found = rows_.find({*id, *step});
  if (found == rows_.end()) return std::nullopt;
  used_.insert(found->second);
  return found->second;
}

std::optional<double> PandapowerTapTable::value(std::size_t row, std::string_view column) const {
  if (!frame_ || !frame_has_number(*frame_, row, column)) return std::nullopt;
  const double value = frame_number_or(*frame_, row, column, 0.0);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace kelvane::tx
