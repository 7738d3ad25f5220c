// Operating-point storage: identity layouts, checked value access, dense columns.
#include "prob/operating/mod.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "core/validation/text.h"
#include "prob/prob_error.h"
#include "tx/format/pypsa/snapshots.h"

namespace kelvane::prob {
namespace {

// Keeps quantity values as flat arrays, one row per time point and one slot per element, and
// translates element identities into slots. Layouts are filled through `push_layout_identity`;
// `build_dense_column` then accepts a value array only if its length is points times elements, and
// sparse input is expanded to that form and put through the same check. Reads go from quantity
// name to column, from identity to position, and then to one value or a view of a whole row. On
// lookup an absent name or identity yields nothing and a row out of range throws, while bad build
// input comes back as an error result.
std::size_t checked_index(std::size_t size, std::size_t row, std::size_t element, std::size_t width) {
  // The element test comes first, so a width of zero is refused before the division. Dividing the
  // size, rather than multiplying the row, avoids overflow for huge rows. With 6 values and width
  // 3, row 1 element 2 gives slot 5, and row 2 is refused.
  if (element >= width || row >= size / width) {
    throw std::out_of_range("operating point position (row " + std::to_string(row) + ", element " +
                            std::to_string(element) + ") lies outside a column of width " + std::to_string(width) +
                            " and " + std::to_string(size) + " values");
  }
  return row * width + element;
}

}  // namespace

std::optional<std::uint32_t> IdentityLayout::position_of(std::string_view identity) const {
  const auto found = positions.find(identity);
  if (found == positions.end()) return std::nullopt;
  return found->second;
}

// Keeps `identities` and `positions` in step: the identity at index i of the list maps to i. Both
// must grow through here, or lookups would point at the wrong slot.
core::Result<void> push_layout_identity(IdentityLayout& layout, std::string_view quantity, std::string identity) {
  const std::size_t position = layout.identities.size();
  if (position > std::numeric_limits<std::uint32_t>::max()) {
    return prob_error(k_build_operating_point_shape_mismatch, core::str_cat(quantity, ": more than u32::MAX elements"));
  }
  // The map takes a copy of the identity, which is still needed for the error text and for the
  // list below. On a duplicate the first entry stays and the list is not extended.
  const auto [entry, inserted] = layout.positions.try_emplace(identity, static_cast<std::uint32_t>(position));
  if (!inserted) {
    return prob_error(k_build_operating_point_identity_unknown,
                      core::str_cat(quantity, ": duplicate element identity `", identity, "`"));
  }
  layout.identities.push_back(std::move(identity));
  return {};
}

// The pointer refers to the column inside the table, so it is valid only while the table lives and
// keeps that column.
const QuantityColumn* QuantityTable::column(std::string_view quantity) const {
  const auto found = columns.find(quantity);
  return found == columns.end() ? nullptr : &found->second;
}

core::Error time_series_shape_error(std::size_t values, std::size_t time_points) {
  return prob_error(tx::k_validate_time_series_shape,
                    core::str_cat("time series has ", values, " values for ", time_points, " time points"));
}

double operating_quantity_at(std::span<const double> values, std::size_t row, std::size_t element, std::size_t width) {
  return values[checked_index(values.size(), row, element, width)];
}

// Returns whether the slot was changed. Comparing bits rather than values means writing -0.0 over
// 0.0 counts as a change, while writing a NaN over one with the same bits does not.
bool set_operating_quantity(std::span<double> values, std::size_t row, std::size_t element, std::size_t width,
                            double value) {
  double& slot = values[checked_index(values.size(), row, element, width)];
  if (std::bit_cast<std::uint64_t>(slot) == std::bit_cast<std::uint64_t>(value)) return false;
  slot = value;
  return true;
}

// The identity is looked up before the row is checked, so an unknown identity gives none even for
// a row that would otherwise throw.
std::optional<double> quantity_value_of(const QuantityColumn& column, std::size_t row, std::string_view identity) {
  const std::optional<std::uint32_t> position = column.layout.position_of(identity);
  if (!position) return std::nullopt;
  return operating_quantity_at(column.values, row, *position, column.layout.width());
}

std::optional<double> quantity_value(const QuantityTable& table, std::size_t row, std::string_view quantity,
                                     std::string_view identity) {
  // Checked before the column lookup, so a bad row throws even when the quantity is absent;
  // `quantity_row_view` looks for the column first and returns none in that case.
  if (row >= table.rows) {
    throw std::out_of_range("operating point row " + std::to_string(row) + " lies outside a table of " +
                            std::to_string(table.rows) + " rows");
  }
  const QuantityColumn* column = table.column(quantity);
  if (column == nullptr) return std::nullopt;
  return quantity_value_of(*column, row, identity);
}

std::optional<QuantityRowView> quantity_row_view(const QuantityTable& table, std::string_view quantity,
                                                 std::size_t row) {
  const QuantityColumn* column = table.column(quantity);
  if (column == nullptr) return std::nullopt;
  const std::size_t width = column->layout.width();
  // A column of width zero has no values to divide, so only the table's row count limits it and
  // its view is empty. Otherwise the values must also hold the whole row for the subspan below to
  // stay inside them.
  if (row >= table.rows || (width != 0 && row >= column->values.size() / width)) {
    throw std::out_of_range("operating point row " + std::to_string(row) + " lies outside a table of " +
                            std::to_string(table.rows) + " rows");
  }
  return QuantityRowView{column, row, std::span<const double>{column->values}.subspan(row * width, width)};
}

core::Result<QuantityColumn> build_dense_column(std::string_view quantity, IdentityLayout layout,
                                                std::size_t points, std::vector<double> values) {
  const std::uint64_t width = layout.width();
  const std::uint64_t count = points;
  // Tests by division, because the product itself would wrap around. A width of zero skips the
  // test, and its product of 0 then requires an empty value array.
  if (width != 0 && count > std::numeric_limits<std::uint64_t>::max() / width) {
    return prob_error(k_build_operating_point_shape_mismatch,
                      core::str_cat(quantity, ": ", count, " points by ", width,
                                    " elements exceeds addressable memory"));
  }
  const std::uint64_t product = count * width;
  // For 4 points and 3 elements exactly 12 values are needed, the first three belonging to point
  // 0.
  if (values.size() != product) {
    return prob_error(k_build_operating_point_shape_mismatch,
                      core::str_cat(quantity, ": ", values.size(), " values supplied; ", count, " points by ", width,
                                    " elements needs ", product));
  }
  values.shrink_to_fit();
  return QuantityColumn{std::move(layout), std::move(values)};
}

// Each point starts as a copy of the base row and then receives its own changes; nothing carries
// over from one point to the next. Every identity is resolved before the dense array is allocated,
// so an unknown one fails early.
core::Result<QuantityColumn> build_sparse_quantity_values(
    std::string_view quantity, IdentityLayout layout, std::size_t points, std::vector<double> base_row,
    std::vector<std::vector<std::pair<std::string, double>>> change_sets) {
  const std::size_t width = layout.width();
  if (base_row.size() != width) {
    return prob_error(k_build_operating_point_shape_mismatch,
                      core::str_cat(quantity, ": base row has ", base_row.size(), " values; the layout has ", width,
                                    " elements"));
  }
  if (change_sets.size() != points) {
    return prob_error(k_build_operating_point_shape_mismatch,
                      core::str_cat(quantity, ": ", change_sets.size(), " change sets supplied for ", points, " points"));
  }
  std::vector<std::vector<std::pair<std::uint32_t, double>>> positioned(points);
  for (std::size_t row = 0; row < points; ++row) {
    positioned[row].reserve(change_sets[row].size());
    for (const auto& [identity, value] : change_sets[row]) {
      const std::optional<std::uint32_t> position = layout.position_of(identity);
      if (!position) {
        return prob_error(k_build_operating_point_identity_unknown,
                          core::str_cat(quantity, ": unknown element identity `", identity, "`"));
      }
      positioned[row].emplace_back(*position, value);
    }
  }
  change_sets.clear();
  // The dense size would not fit in `std::size_t`, so nothing is allocated. Passing no values
  // makes `build_dense_column` return the error.
  if (width != 0 && points > std::numeric_limits<std::size_t>::max() / width) {
    return build_dense_column(quantity, std::move(layout), points, {});
  }
  std::vector<double> values;
  values.reserve(points * width);
  for (std::size_t row = 0; row < points; ++row) {
    std::vector<std::pair<std::uint32_t, double>>& changes = positioned[row];
    // The sort brings repeated elements together, and its stability keeps them in the order
    // supplied, which the rule below relies on. With base {9, 9, 9}, changes (2, 5), (0, 1), (2,
    // 7) sort to (0, 1), (2, 5), (2, 7) and the row becomes {1, 9, 5}.
    std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t start = values.size();
    values.insert(values.end(), base_row.begin(), base_row.end());
    std::optional<std::uint32_t> previous;
    for (const auto& [position, value] : changes) {
      if (previous == position) continue;  // the first value given for an element wins
      previous = position;
      values[start + position] = value;
    }
  }
  return build_dense_column(quantity, std::move(layout), points, std::move(values));
}

std::vector<double> status_values_to_floats(const std::vector<bool>& values) {
  std::vector<double> floats;
  floats.reserve(values.size());
  for (bool value : values) floats.push_back(value ? 1.0 : 0.0);
  return floats;
}

// Inputs are handled in the order supplied and the first failure ends the build, so no partly
// filled table is returned. All columns share the same row count.
core::Result<std::shared_ptr<QuantityTable>> build_quantity_table(std::size_t rows, std::vector<QuantityInput> inputs,
                                                                  const LayoutOf& layout_of) {
  if (rows == 0) {
    return prob_error(k_build_operating_point_shape_mismatch, "an operating point series needs at least one time point");
  }
  auto table = std::make_shared<QuantityTable>();
  table->rows = rows;
  table->columns.reserve(inputs.size());
  for (QuantityInput& input : inputs) {
    KEL_ASSIGN_OR_RETURN(IdentityLayout layout, layout_of(input.name));
    KEL_ASSIGN_OR_RETURN(QuantityColumn column,
                         build_dense_column(input.name, std::move(layout), rows, std::move(input.values)));
    // A repeated name is noticed only here, so a second input with a wrong length reports the
    // length first.
    if (!table->columns.try_emplace(std::string{input.name}, std::move(column)).second) {
      return prob_error(k_build_operating_point_shape_mismatch, core::str_cat(input.name, " was supplied twice"));
    }
  }
  return table;
}

}  // namespace kelvane::prob
