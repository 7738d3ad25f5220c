// The OPFData problem reader: the snapshot's network, instance, initial point and solution.
#include "prob/formats/opfdata/reader.h"

#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "prob/instance/balanced.h"
#include "prob/operating/balanced.h"
#include "prob/prob_error.h"
#include "tx/format/mod/time_point.h"
#include "tx/format/opfdata/reader.h"

namespace kelvane::prob {
namespace {

// The largest absolute value, NaN never taken.
double largest_magnitude(const std::vector<double>& values) {
  // Starting at zero makes an empty list give 0. An infinity is taken: only NaN fails the
  // comparison.
  double largest = 0.0;
  for (const double value : values) {
    if (std::fabs(value) > largest) largest = std::fabs(value);
  }
  return largest;
}

// Starts from each bus's net injection and subtracts what leaves through shunts and branches; the
// remainder is the mismatch. The parsed vectors are indexed by table row, so they need one entry
// per bus or per branch.
Residuals solution_residuals(const tx::BalancedNetwork& network, const tx::OpfdataParsedSolution& parsed) {
  const tx::BalancedNetworkTables& t = network.tables();
  auto [active, reactive] = bus_net_injections(network);
  std::map<std::uint64_t, std::size_t> position;
  for (std::size_t i = 0; i < t.buses.size(); ++i) position[t.buses[i].id] = i;
  // An id missing from the bus table gives nothing, and that shunt or branch end is then passed
  // over.
  const auto at = [&](std::uint64_t bus) -> std::optional<std::size_t> {
    const auto found = position.find(bus);
    if (found == position.end()) return std::nullopt;
    return found->second;
  };
  for (const tx::Shunt& shunt : t.shunts.get()) {
    if (!shunt.in_service) continue;
    if (const auto k = at(shunt.bus)) {
      // Shunt power grows with the square of the voltage. A positive b supplies reactive power,
      // hence the plus sign: b = 0.2 at 1.1 adds 0.242.
      const double vm2 = parsed.bus_vm[*k] * parsed.bus_vm[*k];
      active[*k] -= shunt.g * vm2;
      reactive[*k] += shunt.b * vm2;
    }
  }
  for (std::size_t i = 0; i < t.branches.size(); ++i) {
    // The flows at both ends count as leaving their bus. With pf = 1.00 and pt = -0.98 the from
    // bus gives up 1.00 and the to bus gains 0.98.
    const tx::Branch& branch = t.branches[i];
    if (const auto k = at(branch.from)) {
      active[*k] -= parsed.branch_pf[i];
      reactive[*k] -= parsed.branch_qf[i];
    }
    if (const auto k = at(branch.to)) {
      active[*k] -= parsed.branch_pt[i];
      reactive[*k] -= parsed.branch_qt[i];
    }
  }
  Residuals residuals;
  residuals.max_active_power_mismatch = largest_magnitude(active);
  residuals.max_reactive_power_mismatch = largest_magnitude(reactive);
  return residuals;
}

}  // namespace

core::Result<OpfdataSolutionRead> read_opfdata_solution(std::string_view text) {
  tx::CaseResult<tx::OpfdataSnapshot> snapshot = tx::read_opfdata_snapshot(text);
  if (!snapshot.ok()) {
    return prob_error(tx::case_error_entry(snapshot.error().kind()), tx::display_case_error(snapshot.error()));
  }
  tx::OpfdataRead& read = snapshot.value().read;
  const tx::BalancedNetwork network = read.network;
  tx::OpfdataParsedSolution& parsed = read.solution;

  KEL_ASSIGN_OR_RETURN(tx::TimePoint initial, tx::new_time_point("solver initial"));
  BalancedOperatingPointSeriesBuilder builder;
  builder.time_points.push_back(std::move(initial));
  builder.network = network;
  KEL_ASSIGN_OR_RETURN(const BalancedOperatingPointSeries series,
                       build_balanced_operating_point_series(
                           std::move(builder)
                               .generator_active_power(parsed.initial_generator_pg)
                               .generator_reactive_power(parsed.initial_generator_qg)
                               .generator_voltage_setpoint(parsed.initial_generator_vg)));
  // Has to run before the solution is built, because the voltages and branch flows it reads are
  // moved away there.
  const Residuals residuals = solution_residuals(network, parsed);
  // Computed afresh, since solution_residuals alters its own copy of the injections.
  auto [bus_active, bus_reactive] = bus_net_injections(network);

  KEL_ASSIGN_OR_RETURN(AcOpfInstance instance, build_ac_opf_instance(network));
  // The series was built with a single time point, so its front value is the solver's start.
  instance = set_ac_opf_initial_point(std::move(instance), series.values->front());
  KEL_ASSIGN_OR_RETURN(
      AcOpfSolution solution,
      build_ac_opf_solution(std::make_shared<const AcOpfInstance>(std::move(instance)), Termination::not_reported,
                            std::move(parsed.bus_vm), std::move(parsed.bus_va), std::move(bus_active),
                            std::move(bus_reactive), std::move(parsed.branch_pf), std::move(parsed.branch_qf),
                            std::move(parsed.branch_pt), std::move(parsed.branch_qt), std::move(parsed.generator_pg),
                            std::move(parsed.generator_qg), parsed.objective, {}));
  // Set after the build, so these recomputed residuals are the ones the returned solution carries.
  solution.residuals = residuals;
  return OpfdataSolutionRead{std::move(solution), std::move(snapshot.value().findings)};
}

}  // namespace kelvane::prob
