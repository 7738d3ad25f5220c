// Multiconductor operating points to and from the stored quantity map.
#include "facade/stored/convert/multiconductor_point_convert.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "facade/lib/text_utilities.h"
#include "facade/stored/convert/operating_point_convert.h"

namespace kelvane::facade {
namespace {

// Names the one quantity that is treated as an on/off state; the encoder and the decoder both
// normalise it to 0.0 or 1.0, while other quantities keep their values.
constexpr std::string_view k_switch_closed = "switch_closed";

core::Error invalid(std::string message) { return core::new_error(k_read_module_invalid, std::move(message)); }

}  // namespace

core::Result<stored::QuantityCollection> encode_multiconductor_operating_point(
    const prob::MulticonductorOperatingPoint& point) {
  stored::QuantityCollection out;
  // A point without a table becomes an empty map, not an error. Reading that map back gives a
  // point whose table has one row and no columns.
  if (!point.table) return out;
  // Walks the fixed list of names, so a quantity the table does not hold is simply left out of the
  // map. Only the row the point refers to is read, even if the table has more.
  for (std::string_view name : prob::k_multiconductor_quantity_names) {
    std::optional<prob::QuantityRowView> view = prob::quantity_row_view(*point.table, name, point.row);
    if (!view) continue;
    const std::vector<std::string>& identities = view->column->layout.identities;
    // The size is tested before the identities are copied, and a refusal ends the whole encoding.
    KEL_TRY(check_stored_collection_bound(identities.size()));
    stored::StoredQuantity quantity;
    quantity.identities = identities;
    quantity.values.reserve(view->values.size());
    const bool status = name == k_switch_closed;
    // Any status other than zero counts as closed: 0.5 is stored as 1.0, and 0.0 stays 0.0.
    for (double value : view->values) quantity.values.push_back(status ? (value == 0.0 ? 0.0 : 1.0) : value);
    out.emplace(std::string(name), std::move(quantity));
  }
  return out;
}

core::Result<prob::MulticonductorOperatingPoint> decode_multiconductor_operating_point(
    const dist::MulticonductorNetwork& network, const stored::QuantityCollection& quantities) {
  auto table = std::make_shared<prob::QuantityTable>();
  // A stored map describes a single point, so the rebuilt table has exactly one row and the
  // returned point refers to row 0, whatever row the encoded point had.
  table->rows = 1;
  table->columns.reserve(quantities.size());
  for (const auto& [name, quantity] : quantities) {
    if (!prob::is_multiconductor_quantity(name)) {
      return invalid(core::str_cat("`", name, "` is not a multiconductor operating point quantity"));
    }
    // The layout comes from the network, not from the record; the record's identities are then
    // checked against it before any value is used.
    core::Result<prob::IdentityLayout> layout = prob::build_multiconductor_identity_layout(network, name);
    if (!layout.ok()) return module_validation_error(std::move(layout).error());
    KEL_TRY(check_quantity_identities(name, quantity.identities, layout.value().identities));
    // The stored map is const, so the values are copied and the copy can be normalised and moved
    // into the column.
    std::vector<double> values = quantity.values;
    if (name == k_switch_closed) {
      KEL_ASSIGN_OR_RETURN(std::vector<bool> flags, collect_operating_point_values(name, values));
      for (std::size_t i = 0; i < flags.size(); ++i) values[i] = flags[i] ? 1.0 : 0.0;
    }
    core::Result<prob::QuantityColumn> column =
        prob::build_dense_column(name, std::move(layout).value(), 1, std::move(values));
    if (!column.ok()) return module_validation_error(std::move(column).error());
    table->columns.emplace(name, std::move(column).value());
  }
  return prob::MulticonductorOperatingPoint{network, std::move(table), 0};
}

}  // namespace kelvane::facade
