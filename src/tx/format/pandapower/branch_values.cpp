#include "tx/format/pandapower/branch_values.h"

#include <cmath>

#include "tx/network/to_side_admittance.h"

namespace kelvane::tx {

std::optional<double> pandapower_kept_rating(const Branch& branch, std::string_view column) {
  if (branch.rate_a != 0.0) return std::nullopt;
  const std::optional<core::json::Value> kept = branch.extras.find(column);
  if (!kept || !kept->is_number()) return std::nullopt;
  const double rating = kept->as_number().as_double();
  if (!(std::isfinite(rating) && rating > 0.0)) return std::nullopt;
  // pandapower counts a `parallel` that is not positive as one system.
  double systems = 1.0;
  if (const std::optional<core::json::Value> parallel = branch.extras.find("parallel"); parallel && parallel->is_number()) {
    const double stated = parallel->as_number().as_double();
    if (std::isfinite(stated) && stated > 0.0) systems = stated;
  }
  return rating * systems;
}

PandapowerLineCharging pandapower_line_charging(const Branch& branch) {
  const BranchCharging ends = branch.charging ? *branch.charging : BranchCharging{0, branch.b / 2, 0, branch.b / 2};
  PandapowerLineCharging line;
  const std::optional<EndShunts> shunts = uneven_charging_as_end_shunts(branch);
  if (!shunts) {
    line.g = (ends.g_fr + ends.g_to) / 2;
    line.b = (ends.b_fr + ends.b_to) / 2;
    line.collapsed = ends.g_fr != ends.g_to || ends.b_fr != ends.b_to;
    return line;
  }
  const auto share = [](double from, double to, double& even, double& rest_from, double& rest_to) {
    even = std::fabs(from) <= std::fabs(to) ? from : to;
    rest_from = from - even;
    rest_to = to - even;
  };
  share(shunts->g_from, shunts->g_to, line.g, line.g_from, line.g_to);
  share(shunts->b_from, shunts->b_to, line.b, line.b_from, line.b_to);
  return line;
}

}  // namespace kelvane::tx
