// Identity layouts of the balanced catalogue, balanced point lookup and rebase, the series builder.
#include "prob/operating/balanced.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/validation/text.h"
#include "prob/operating/series_build.h"
#include "prob/prob_error.h"
#include "tx/network/uids.h"

namespace kelvane::prob {
namespace {

// Turns a catalogue quantity name into the ordered element identities its values belong to, and
// uses those layouts to build series and to move a point onto an edited network. A name is first
// resolved to an element collection, whose elements then go one by one through
// `push_layout_identity`, which refuses a repeat. Series building hands the layout function on to
// `build_operating_point_series`, while rebasing calls it again and compares the result with the
// identities the table already holds. Net injections are separate from this and are summed
// straight from the network's generators and loads.
enum class Collection : std::uint8_t { buses, generators, loads, branches, switches };

// The name's position in `k_balanced_quantity_names` picks the collection, so the case numbers
// depend on the order of that array: load_reactive_power is at 8 and gives loads,
// generator_in_service is at 11 and gives generators. Change both together, because a position
// without a case falls through to switches.
Collection collection_of(std::string_view quantity) {
  const auto found = std::find(k_balanced_quantity_names.begin(), k_balanced_quantity_names.end(), quantity);
  if (found == k_balanced_quantity_names.end()) {
    throw std::invalid_argument(core::str_cat("`", quantity, "` is not a balanced operating point quantity"));
  }
  switch (static_cast<std::size_t>(found - k_balanced_quantity_names.begin())) {
    case 0: case 1: case 2: case 3: return Collection::buses;
    case 4: case 5: case 6: case 11: return Collection::generators;
    case 7: case 8: return Collection::loads;
    case 9: case 10: case 12: return Collection::branches;
    default: return Collection::switches;
  }
}

// The fallback name uses the index among all elements, so a load at index 2 without a uid becomes
// "loads:2". If another load carries "loads:2" as its uid, the two collide and the layout fails as
// a duplicate.
template <class Element>
core::Result<IdentityLayout> layout_by_uid(const std::vector<Element>& elements, std::string_view collection,
                                           std::string_view quantity) {
  IdentityLayout layout;
  layout.identities.reserve(elements.size());
  layout.positions.reserve(elements.size());
  for (std::size_t index = 0; index < elements.size(); ++index) {
    const std::optional<std::string>& uid = elements[index].uid;
    KEL_TRY(push_layout_identity(layout, quantity, uid ? *uid : core::str_cat(collection, ":", index)));
  }
  return layout;
}

}  // namespace

bool is_balanced_quantity(std::string_view name) noexcept {
  return std::find(k_balanced_quantity_names.begin(), k_balanced_quantity_names.end(), name) !=
         k_balanced_quantity_names.end();
}

core::Result<IdentityLayout> build_balanced_identity_layout(const tx::BalancedNetwork& network,
                                                            std::string_view quantity) {
  switch (collection_of(quantity)) {
    case Collection::buses: {
      IdentityLayout layout;
      const auto& buses = network->buses;
      layout.identities.reserve(buses.size());
      layout.positions.reserve(buses.size());
      for (const tx::Bus& bus : buses) KEL_TRY(push_layout_identity(layout, quantity, std::to_string(bus.id)));
      return layout;
    }
    case Collection::generators: return layout_by_uid(network->generators.get(), "generators", quantity);
    case Collection::loads: return layout_by_uid(network->loads.get(), "loads", quantity);
    case Collection::branches: return layout_by_uid(network->branches.get(), "branches", quantity);
    case Collection::switches: return layout_by_uid(network->switches.get(), "switches", quantity);
  }
  return IdentityLayout{};
}

// A point without a table gives none, just like a table without the column, but a row outside the
// table throws from `quantity_row_view`. The view points into the table's storage, so the table
// must outlive it.
std::optional<QuantityRowView> quantity_values_at(const BalancedOperatingPoint& point, BalancedQuantity quantity) {
  if (!point.table) return std::nullopt;
  return quantity_row_view(*point.table, quantity_name(quantity), point.row);
}

std::optional<QuantityRowView> quantity_values_at(const BalancedOperatingPoint& point,
                                                  BalancedStatusQuantity quantity) {
  if (!point.table) return std::nullopt;
  return quantity_row_view(*point.table, quantity_name(quantity), point.row);
}

core::Result<BalancedOperatingPoint> rebase_balanced_operating_point(BalancedOperatingPoint point,
                                                                     tx::BalancedNetwork network) {
  tx::BalancedNetwork completed = network;
  // Identities are completed on the local handle, which serves only for the comparison below.
  tx::assign_missing_uids(completed);
  if (point.table) {
    // Catalogue order, so the quantity named does not depend on the table's hashing.
    for (std::string_view quantity : k_balanced_quantity_names) {
      const QuantityColumn* column = point.table->column(quantity);
      if (column == nullptr) continue;
      KEL_ASSIGN_OR_RETURN(IdentityLayout layout, build_balanced_identity_layout(completed, quantity));
      // Order matters as well as membership, since values are stored by position: a column laid
      // out as {a, b} would give a's value to b if the edited network listed {b, a}.
      if (layout.identities != column->layout.identities) {
        return prob_error(k_build_operating_point_shape_mismatch,
                          core::str_cat(quantity, ": edited network changes the initial point's element identity order"));
      }
    }
  }
  // Reached only when every stored column matched, or when there is no table to check. The point
  // takes the network as passed in, not the completed handle.
  point.network = std::move(network);
  return point;
}

// Only appends: lengths and repeated names are not examined until the series is built. The call
// consumes the builder it is made on, so continue from the returned one.
BalancedOperatingPointSeriesBuilder BalancedOperatingPointSeriesBuilder::with_values(BalancedQuantity quantity,
                                                                                     std::vector<double> values) && {
  quantities.push_back(QuantityInput{quantity_name(quantity), std::move(values)});
  return std::move(*this);
}

BalancedOperatingPointSeriesBuilder BalancedOperatingPointSeriesBuilder::with_status_values(
    BalancedStatusQuantity quantity, const std::vector<bool>& values) && {
  quantities.push_back(QuantityInput{quantity_name(quantity), status_values_to_floats(values)});
  return std::move(*this);
}

// The macro argument serves as both method name and enumerator, so an entry that has no matching
// `BalancedQuantity` member does not compile.
#define KELVANE_NUMERIC_METHOD(name)                                                                             \
  BalancedOperatingPointSeriesBuilder BalancedOperatingPointSeriesBuilder::name(std::vector<double> values) && { \
    return std::move(*this).with_values(BalancedQuantity::name, std::move(values));                             \
  }
#define KELVANE_STATUS_METHOD(name)                                                                                   \
  BalancedOperatingPointSeriesBuilder BalancedOperatingPointSeriesBuilder::name(const std::vector<bool>& values) && { \
    return std::move(*this).with_status_values(BalancedStatusQuantity::name, values);                                \
  }
KELVANE_NUMERIC_METHOD(bus_voltage_magnitude)
KELVANE_NUMERIC_METHOD(bus_voltage_angle)
KELVANE_NUMERIC_METHOD(bus_active_injection)
KELVANE_NUMERIC_METHOD(bus_reactive_injection)
KELVANE_NUMERIC_METHOD(generator_active_power)
KELVANE_NUMERIC_METHOD(generator_reactive_power)
KELVANE_NUMERIC_METHOD(generator_voltage_setpoint)
KELVANE_NUMERIC_METHOD(load_active_power)
KELVANE_NUMERIC_METHOD(load_reactive_power)
KELVANE_NUMERIC_METHOD(branch_tap_ratio)
KELVANE_NUMERIC_METHOD(branch_phase_shift)
KELVANE_STATUS_METHOD(generator_in_service)
KELVANE_STATUS_METHOD(branch_in_service)
KELVANE_STATUS_METHOD(switch_closed)
#undef KELVANE_NUMERIC_METHOD
#undef KELVANE_STATUS_METHOD

core::Result<BalancedOperatingPointSeries> build_balanced_operating_point_series(
    BalancedOperatingPointSeriesBuilder builder) {
  // The layout function is passed as a pointer, so the shared builder can ask for the layout of
  // each input by name.
  return build_operating_point_series(std::move(builder.time_points), std::move(builder.quantities), builder.network,
                                      &build_balanced_identity_layout);
}

std::pair<std::vector<double>, std::vector<double>> bus_net_injections(const tx::BalancedNetwork& network) {
  const auto& buses = network->buses;
  tx::BusMap<std::size_t> index;
  index.reserve(buses.size());
  // Plain assignment lets a later bus with the same number replace the earlier one: with numbers
  // 7, 9, 7 the entry for 7 ends at position 2, and position 0 keeps zero injections.
  for (std::size_t position = 0; position < buses.size(); ++position) index[buses[position].id] = position;
  std::vector<double> active(buses.size(), 0.0);
  std::vector<double> reactive(buses.size(), 0.0);
  for (const tx::Generator& generator : network->generators) {
    if (!generator.in_service) continue;
    const auto found = index.find(generator.bus);
    if (found == index.end()) continue;
    active[found->second] += generator.pg;
    reactive[found->second] += generator.qg;
  }
  for (const tx::Load& load : network->loads) {
    if (!load.in_service) continue;
    const auto found = index.find(load.bus);
    if (found == index.end()) continue;
    // Loads draw power, hence the opposite sign: a generator with pg 50 and a load with p 30 at
    // one bus leave 20 active.
    active[found->second] -= load.p;
    reactive[found->second] -= load.q;
  }
  return {std::move(active), std::move(reactive)};
}

}  // namespace kelvane::prob
