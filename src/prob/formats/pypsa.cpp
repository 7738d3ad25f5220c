/*
 * Reads a folder of PyPSA snapshots and decides which of two shapes the result takes: the networks
 * themselves, or one network with its quantities laid out as flat arrays. The flags set by the
 * snapshot reader drive that choice, and only the second shape goes through the operating point
 * builder. A failure of the reader is rewrapped as an error of this layer, while a failure of the
 * builder is passed on as it is.
 */
#include "prob/formats/pypsa.h"

#include <utility>

#include "core/validation/text.h"
#include "prob/prob_error.h"
#include "tx/network/uids.h"
#include "tx/network/identity_hash.h"

namespace kelvane::prob {
namespace {

// The values of one quantity row-major: snapshot by snapshot, element by element.
template <class Element, class Value>
std::vector<double> values_over(const std::vector<tx::BalancedNetwork>& networks,
                                const tx::SharedList<Element> tx::BalancedNetworkTables::*list, Value value) {
  std::vector<double> values;
  // The first network only sets the reservation; the loop pushes whatever each network holds. With
  // 3 snapshots of 2 buses the result has 6 values, and the first bus of the second snapshot is at
  // index 2.
  if (!networks.empty()) values.reserve(networks.size() * (networks.front().tables().*list).size());
  for (const tx::BalancedNetwork& network : networks) {
    for (const Element& element : network.tables().*list) values.push_back(value(element));
  }
  return values;
}

core::Result<BalancedOperatingPointSeries> operating_points_of(tx::NetworkTimeSeries series) {
  // A copy, so the uids assigned next leave the series untouched. `front()` requires at least one
  // network.
  tx::BalancedNetwork network = series.networks.front();
  tx::assign_missing_uids(network);
  const std::vector<tx::BalancedNetwork>& networks = series.networks;
  using Tables = tx::BalancedNetworkTables;
  // Only the time points and the copied network are moved out; `series.networks` must stay intact
  // because the value arrays are still read from it through the reference.
  return build_balanced_operating_point_series(
      BalancedOperatingPointSeriesBuilder{std::move(series.time_points), {}, std::move(network)}
          .bus_voltage_magnitude(values_over(networks, &Tables::buses, [](const tx::Bus& bus) { return bus.vm; }))
          .bus_voltage_angle(values_over(networks, &Tables::buses, [](const tx::Bus& bus) { return bus.va; }))
          .generator_active_power(
              values_over(networks, &Tables::generators, [](const tx::Generator& generator) { return generator.pg; }))
          .generator_reactive_power(
              values_over(networks, &Tables::generators, [](const tx::Generator& generator) { return generator.qg; }))
          .load_active_power(values_over(networks, &Tables::loads, [](const tx::Load& load) { return load.p; }))
          .load_reactive_power(values_over(networks, &Tables::loads, [](const tx::Load& load) { return load.q; })));
}

}  // namespace

core::Result<PypsaSeriesValue> read_pypsa_operating_points(const core::Source& source, tx::FindingCollector& findings) {
  auto snapshots = tx::read_pypsa_snapshots(source, findings);
  if (!snapshots.ok()) {
    const tx::CaseError& error = snapshots.error();
    return prob_error(tx::case_error_entry(error.kind()), tx::display_case_error(error));
  }
  tx::PypsaSnapshots& read = snapshots.value();
  // One input series is enough to keep the networks, even when result series are present too,
  // since a single network could not carry inputs that change by snapshot.
  if (read.has_input_series || !read.has_any_series) return PypsaSeriesValue{std::move(read.series)};
  auto points = operating_points_of(std::move(read.series));
  if (!points.ok()) return std::move(points).error();
  return PypsaSeriesValue{std::move(points).value()};
}

}  // namespace kelvane::prob
