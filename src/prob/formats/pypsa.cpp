#include "prob/formats/pypsa.h"

#include <utility>

#include "core/validation/text.h"
#include "prob/prob_error.h"
#include "tx/network/uids.h"
#include "tx/network/identity_hash.h"

namespace kelvane::prob {
namespace {

template <class Element, class Value>
OperatingQuantityInput quantity_over(std::string name, std::vector<std::string> identities,
                                     const std::vector<tx::BalancedNetwork>& networks,
                                     const tx::SharedList<Element> tx::BalancedNetworkTables::*list, Value value) {
  OperatingQuantityInput quantity{std::move(name), std::move(identities), {}};
  quantity.rows.reserve(networks.size());
  for (const tx::BalancedNetwork& network : networks) {
    const tx::SharedList<Element>& elements = network.tables().*list;
    std::vector<double> row;
    row.reserve(elements.size());
    for (const Element& element : elements) row.push_back(value(element));
    quantity.rows.push_back(std::move(row));
  }
  return quantity;
}

template <class Element>
std::vector<std::string> uid_identities(const tx::SharedList<Element>& elements) {
  std::vector<std::string> identities;
  identities.reserve(elements.size());
  for (const Element& element : elements) identities.push_back(element.uid.value_or(std::string{}));
  return identities;
}

core::Result<BalancedOperatingSeries> operating_points_of(tx::NetworkTimeSeries series) {
  tx::BalancedNetwork network = series.networks.front();
  tx::assign_missing_uids(network);
  const tx::BalancedNetworkTables& tables = network.tables();
  std::vector<std::string> bus_ids;
  bus_ids.reserve(tables.buses.size());
  for (const tx::Bus& bus : tables.buses) bus_ids.push_back(core::str_cat(bus.id));
  const std::vector<std::string> generator_ids = uid_identities(tables.generators);
  const std::vector<std::string> load_ids = uid_identities(tables.loads);

  using Tables = tx::BalancedNetworkTables;
  std::vector<OperatingQuantityInput> quantities;
  quantities.push_back(quantity_over("bus_voltage_magnitude", bus_ids, series.networks, &Tables::buses,
                                     [](const tx::Bus& bus) { return bus.vm; }));
  quantities.push_back(quantity_over("bus_voltage_angle", bus_ids, series.networks, &Tables::buses,
                                     [](const tx::Bus& bus) { return bus.va; }));
  quantities.push_back(quantity_over("generator_active_power", generator_ids, series.networks, &Tables::generators,
                                     [](const tx::Generator& generator) { return generator.pg; }));
  quantities.push_back(quantity_over("generator_reactive_power", generator_ids, series.networks, &Tables::generators,
                                     [](const tx::Generator& generator) { return generator.qg; }));
  quantities.push_back(quantity_over("load_active_power", load_ids, series.networks, &Tables::loads,
                                     [](const tx::Load& load) { return load.p; }));
  quantities.push_back(quantity_over("load_reactive_power", load_ids, series.networks, &Tables::loads,
                                     [](const tx::Load& load) { return load.q; }));
  return build_operating_time_series(std::move(network), std::move(series.time_points), std::move(quantities));
}

}  // namespace

core::Result<BalancedOperatingSeries> build_operating_time_series(tx::BalancedNetwork network,
                                                                  std::vector<tx::TimePoint> time_points,
                                                                  std::vector<OperatingQuantityInput> quantities) {
  if (time_points.empty()) {
    return prob_error(k_build_operating_point_shape_mismatch, "an operating point series needs at least one time point");
  }
  const std::size_t points = time_points.size();
  auto built = std::make_shared<std::vector<OperatingQuantity>>();
  built->reserve(quantities.size());
  tx::TextSet names;
  for (OperatingQuantityInput& input : quantities) {
    if (input.rows.size() != points) {
      return prob_error(tx::k_validate_time_series_shape,
                        core::str_cat("time series has ", input.rows.size(), " values for ", points, " time points"));
    }
    const std::size_t width = input.identities.size();
    OperatingQuantity quantity{std::move(input.name), std::move(input.identities), {}};
    quantity.values.reserve(points * width);
    std::size_t supplied = 0;
    for (const std::vector<double>& row : input.rows) supplied += row.size();
    if (supplied != points * width) {
      return prob_error(k_build_operating_point_shape_mismatch,
                        core::str_cat(quantity.name, ": ", supplied, " values supplied; ", points, " points by ", width,
                                      " elements needs ", points * width));
    }
    for (const std::vector<double>& row : input.rows) {
      if (row.size() != width) {
        return prob_error(k_build_operating_point_shape_mismatch,
                          core::str_cat(quantity.name, ": ", row.size(), " values in one row; each of the ", points,
                                        " points needs ", width));
      }
      quantity.values.insert(quantity.values.end(), row.begin(), row.end());
    }
    if (!names.insert(quantity.name).second) {
      return prob_error(k_build_operating_point_shape_mismatch, core::str_cat(quantity.name, " was supplied twice"));
    }
    built->push_back(std::move(quantity));
  }
  return BalancedOperatingSeries{std::move(time_points), std::move(network), std::move(built)};
}

core::Result<PypsaSeriesValue> read_pypsa_operating_points(const core::Source& source, tx::FindingCollector& findings) {
  auto snapshots = tx::read_pypsa_snapshots(source, findings);
  if (!snapshots.ok()) {
    const tx::CaseError& error = snapshots.error();
    return prob_error(tx::case_error_entry(error.kind()), tx::display_case_error(error));
  }
  tx::PypsaSnapshots& read = snapshots.value();
  if (read.has_input_series || !read.has_any_series) return PypsaSeriesValue{std::move(read.series)};
  auto points = operating_points_of(std::move(read.series));
  if (!points.ok()) return std::move(points).error();
  return PypsaSeriesValue{std::move(points).value()};
}

}  // namespace kelvane::prob
