// Identity layouts of the multiconductor catalogue, multiconductor point lookup and rebase, the
// series builder.
#include "prob/operating/multiconductor.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "prob/operating/series_build.h"
#include "prob/prob_error.h"

namespace kelvane::prob {
namespace {

// Ties each catalogue quantity to one network table and derives from that table the ordered
// element identities of the quantity's column. The catalogue's name array links the parts: a
// name's position selects the table, and the numeric enum indexes the same array. The series
// builder only collects named value vectors; the final build passes them, with the network and the
// layout function, to the shared builder, which checks them. Rebase derives the layouts again on
// another network and accepts the point only when the order is unchanged, so stored values keep
// their positions.
enum class MulticonductorCollection : std::uint8_t { terminals, loads, generators, transformers, capacitors, switches };

MulticonductorCollection multiconductor_collection_of(std::string_view quantity) {
  const auto found =
      std::find(k_multiconductor_quantity_names.begin(), k_multiconductor_quantity_names.end(), quantity);
  if (found == k_multiconductor_quantity_names.end()) {
    throw std::invalid_argument(core::str_cat("`", quantity, "` is not a multiconductor operating point quantity"));
  }
  // The case numbers are positions in k_multiconductor_quantity_names, so a change of order there
  // must be matched here. For example, load_reactive_power is at position 3 and gives loads, while
  // switch_closed at position 8 takes the default, as would a name appended after it.
  switch (static_cast<std::size_t>(found - k_multiconductor_quantity_names.begin())) {
    case 0: case 1: return MulticonductorCollection::terminals;
    case 2: case 3: return MulticonductorCollection::loads;
    case 4: case 5: return MulticonductorCollection::generators;
    case 6: return MulticonductorCollection::transformers;
    case 7: return MulticonductorCollection::capacitors;
    default: return MulticonductorCollection::switches;
  }
}

// "{owner}/{terminal}" for every terminal of every element, element by element.
template <class Element, class Owner, class Terminals>
core::Result<IdentityLayout> layout_by_terminal(const std::vector<Element>& elements, Owner owner,
                                                Terminals terminals, std::string_view quantity) {
  // Counting first lets both containers reserve once. Two buses with 3 and 4 terminals give a
  // count of 7, with positions 0 to 2 for the first bus and 3 to 6 for the second.
  std::size_t count = 0;
  for (const Element& element : elements) count += (element.*terminals).size();
  IdentityLayout layout;
  layout.identities.reserve(count);
  layout.positions.reserve(count);
  for (const Element& element : elements) {
    const std::string& name = element.*owner;
    for (const std::string& terminal : element.*terminals) {
      // Duplicates are judged on the joined text, and the first one ends the layout with an error.
      KEL_TRY(push_layout_identity(layout, quantity, core::str_cat(name, "/", terminal)));
    }
  }
  return layout;
}

// Position i is the element's index in its network table: a repeated name fails instead of being
// skipped, so no later element shifts.
template <class Element>
core::Result<IdentityLayout> layout_by_name(const std::vector<Element>& elements, std::string_view quantity) {
  IdentityLayout layout;
  layout.identities.reserve(elements.size());
  layout.positions.reserve(elements.size());
  for (const Element& element : elements) KEL_TRY(push_layout_identity(layout, quantity, element.name));
  return layout;
}

}  // namespace

bool is_multiconductor_quantity(std::string_view name) noexcept {
  return std::find(k_multiconductor_quantity_names.begin(), k_multiconductor_quantity_names.end(), name) !=
         k_multiconductor_quantity_names.end();
}

core::Result<IdentityLayout> build_multiconductor_identity_layout(const dist::MulticonductorNetwork& network,
                                                                  std::string_view quantity) {
  const dist::MulticonductorNetworkTables& tables = *network;
  switch (multiconductor_collection_of(quantity)) {
    case MulticonductorCollection::terminals:
      // Magnitude and angle get the same layout, so a position means the same terminal in both
      // columns.
      return layout_by_terminal(tables.buses, &dist::DistBus::id, &dist::DistBus::terminals, quantity);
    case MulticonductorCollection::loads:
      return layout_by_terminal(tables.loads, &dist::DistLoad::name, &dist::DistLoad::terminal_map, quantity);
    case MulticonductorCollection::generators:
      return layout_by_terminal(tables.generators, &dist::DistGenerator::name, &dist::DistGenerator::terminal_map,
                                quantity);
    case MulticonductorCollection::transformers: return layout_by_name(tables.transformers, quantity);
    case MulticonductorCollection::capacitors: return layout_by_name(tables.capacitors, quantity);
    case MulticonductorCollection::switches: return layout_by_name(tables.switches, quantity);
  }
  // Not reached for the six collections, each of which returns above; it gives the remaining path
  // a value.
  return IdentityLayout{};
}

std::optional<QuantityRowView> quantity_values_at(const MulticonductorOperatingPoint& point,
                                                  MulticonductorQuantity quantity) {
  // A point without a table answers as one whose table lacks the column. The view returned below
  // owns no values, so it must not be used after the table is gone.
  if (!point.table) return std::nullopt;
  return quantity_row_view(*point.table, quantity_name(quantity), point.row);
}

core::Result<MulticonductorOperatingPoint> rebase_multiconductor_operating_point(MulticonductorOperatingPoint point,
                                                                                 dist::MulticonductorNetwork network) {
  // A point without a table has nothing to compare and takes the new network as it is.
  if (point.table) {
    // Catalogue order, so the quantity named does not depend on the table's hashing.
    for (std::string_view quantity : k_multiconductor_quantity_names) {
      const QuantityColumn* column = point.table->column(quantity);
      // Only columns present are checked: with terminal voltages alone in the table, a change to
      // the loads does not stop the move.
      if (column == nullptr) continue;
      // A duplicate identity in the new network fails here, before the comparison.
      KEL_ASSIGN_OR_RETURN(IdentityLayout layout, build_multiconductor_identity_layout(network, quantity));
      // The comparison is by order, not by set: a, b against b, a fails, because values are found
      // by position and would pass to the wrong element. The positions map follows from the
      // identities and needs no comparison of its own.
      if (layout.identities != column->layout.identities) {
        return prob_error(k_build_operating_point_shape_mismatch,
                          core::str_cat(quantity, ": edited network changes the initial point's component identity order"));
      }
    }
  }
  // The network is replaced only after every present column has passed. The table stays shared
  // with the other points that hold it.
  point.network = std::move(network);
  return point;
}

MulticonductorOperatingPointSeriesBuilder MulticonductorOperatingPointSeriesBuilder::with_values(
    MulticonductorQuantity quantity, std::vector<double> values) && {
  // The name is a view into the static catalogue, so it stays valid after this call. Lengths and
  // repeated quantities are not checked until the build.
  quantities.push_back(QuantityInput{quantity_name(quantity), std::move(values)});
  // The builder's contents move into the returned value, so a chain must continue from the result
  // and not from the object it was called on.
  return std::move(*this);
}

// One token serves as both method name and enum member, so the two must be spelled alike.
#define KELVANE_NUMERIC_METHOD(name)                                                                         \
  MulticonductorOperatingPointSeriesBuilder MulticonductorOperatingPointSeriesBuilder::name(                 \
      std::vector<double> values) && {                                                                       \
    return std::move(*this).with_values(MulticonductorQuantity::name, std::move(values));                    \
  }
KELVANE_NUMERIC_METHOD(terminal_voltage_magnitude)
KELVANE_NUMERIC_METHOD(terminal_voltage_angle)
KELVANE_NUMERIC_METHOD(load_active_power)
KELVANE_NUMERIC_METHOD(load_reactive_power)
KELVANE_NUMERIC_METHOD(generator_active_power)
KELVANE_NUMERIC_METHOD(generator_reactive_power)
KELVANE_NUMERIC_METHOD(transformer_tap)
KELVANE_NUMERIC_METHOD(capacitor_steps)
#undef KELVANE_NUMERIC_METHOD

MulticonductorOperatingPointSeriesBuilder MulticonductorOperatingPointSeriesBuilder::switch_closed(
    const std::vector<bool>& values) && {
  // With no enum member to index by, the name is taken as the last catalogue entry, which must
  // therefore remain switch_closed.
  quantities.push_back(QuantityInput{k_multiconductor_quantity_names.back(), status_values_to_floats(values)});
  return std::move(*this);
}

core::Result<MulticonductorOperatingPointSeries> build_multiconductor_operating_point_series(
    MulticonductorOperatingPointSeriesBuilder builder) {
  // The network is passed by reference and copied into each point; the builder is owned by this
  // function, so the reference holds for the whole build.
  return build_operating_point_series(std::move(builder.time_points), std::move(builder.quantities), builder.network,
                                      &build_multiconductor_identity_layout);
}

}  // namespace kelvane::prob
