// Default columns of operating-point updates and the write of one point value.
#include "prob/update/point_columns.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/validation/text.h"
#include "prob/prob_error.h"

namespace kelvane::prob {

// Supplies the quantity column an update writes into, and performs the write. The default column
// from `get` feeds `writable_column`, which makes sure the table has a single owner and adds the
// column if it is absent; `write_point_value` then turns an identity into a position within a row.
// The pointer `get` returns refers into `built_`, so it must not outlive the `DefaultColumns`
// object.
core::Result<const DefaultColumn*> DefaultColumns::get(std::string_view quantity,
                                                       const std::function<DefaultEntries()>& entries, bool finite) {
  auto found = built_.find(quantity);
  if (found == built_.end()) {
    DefaultEntries made = entries();
    // The lambda gives the early error returns a scope of their own, so a failure lands in
    // `column` and is stored below instead of leaving `get` with nothing cached.
    core::Result<DefaultColumn> column = [&]() -> core::Result<DefaultColumn> {
      if (finite && !std::all_of(made.values.begin(), made.values.end(), [](double v) { return std::isfinite(v); })) {
        return prob_error(k_build_operating_point_shape_mismatch,
                          core::str_cat(quantity, " defaults do not align with the component terminals"));
      }
      IdentityLayout layout;
      layout.identities.reserve(made.identities.size());
      layout.positions.reserve(made.identities.size());
      for (std::string& identity : made.identities) KEL_TRY(push_layout_identity(layout, quantity, std::move(identity)));
      return DefaultColumn{std::move(layout), std::move(made.values)};
    }();
    found = built_.emplace(std::string{quantity}, std::move(column)).first;
  }
  if (!found->second.ok()) return found->second.error();
  return &found->second.value();
}

core::Result<QuantityColumn*> writable_column(std::shared_ptr<QuantityTable>& table, std::string_view quantity,
                                              const DefaultColumn& defaults) {
  if (!table) {
    table = std::make_shared<QuantityTable>();
  } else if (table.use_count() > 1) {
    table = std::make_shared<QuantityTable>(*table);
  }
  QuantityTable& owned = *table;
  auto found = owned.columns.find(quantity);
  // An existing column is returned before the defaults are looked at, so their count matters only
  // when a column has to be created.
  if (found != owned.columns.end()) return &found->second;
  if (defaults.values.size() != defaults.layout.width()) {
    return prob_error(k_build_operating_point_shape_mismatch,
                      core::str_cat(quantity, ": ", defaults.values.size(), " defaults supplied for ",
                                    defaults.layout.width(), " components"));
  }
  std::vector<double> values;
  values.reserve(defaults.values.size() * owned.rows);
  // Rows lie end to end: defaults {1, 2} with 3 rows give {1, 2, 1, 2, 1, 2}, and a table with no
  // rows gives an empty buffer.
  for (std::size_t row = 0; row < owned.rows; ++row) values.insert(values.end(), defaults.values.begin(), defaults.values.end());
  KEL_ASSIGN_OR_RETURN(QuantityColumn column, build_dense_column(quantity, defaults.layout, owned.rows, std::move(values)));
  return &owned.columns.insert_or_assign(std::string{quantity}, std::move(column)).first->second;
}

core::Result<bool> write_point_value(QuantityColumn& column, std::string_view quantity, std::size_t row,
                                     std::string_view identity, double value) {
  const std::optional<std::uint32_t> position = column.layout.position_of(identity);
  if (!position) {
    return prob_error(k_build_operating_point_identity_unknown,
                      core::str_cat(quantity, ": unknown component identity `", identity, "`"));
  }
  // The position counts within one row, so the layout width goes along as the row length.
  return set_operating_quantity(column.values, row, *position, column.layout.width(), value);
}

}  // namespace kelvane::prob
