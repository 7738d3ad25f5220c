/*
 * Recomputes the flow limits of lines and transformers, recovers the rating kept in a branch's
 * extras, and splits uneven terminal charging for a line. The two kept-rating functions take the
 * same path: read the cells from the extras, put them through the limit function, and hand them
 * out only if the result equals `rate_a`. The functions hold no state, so calls may come in any
 * order.
 */
#include "tx/format/pandapower/branch_values.h"

#include <cmath>
#include <numbers>

#include "tx/network/to_side_admittance.h"

namespace kelvane::tx {

double pandapower_line_limit(double kv, double max_i_ka, double systems, std::optional<double> loading) {
  const bool limited = loading && !std::isnan(*loading);
  // At 110 kV, 0.5 kA and one system this is about 95.3 MVA; a loading of 80 then lowers it to
  // about 76.2.
  double limit = limited && max_i_ka < 99999.0 ? kv * max_i_ka * std::numbers::sqrt3 * systems : 0.0;
  if (limited && std::isfinite(*loading) && *loading >= 0.0) limit *= *loading / 100;
  return limit;
}

double pandapower_trafo_limit(double sn, double systems, std::optional<double> loading) {
  if (!loading || std::isnan(*loading)) return 0.0;
  return sn * systems * (std::isfinite(*loading) ? *loading / 100 : 1.0);
}

namespace {

std::optional<double> kept_number(const Branch& branch, std::string_view column) {
  const std::optional<core::json::Value> kept = branch.extras.find(column);
  if (!kept || !kept->is_number()) return std::nullopt;
  return kept->as_number().as_double();
}

// The kept cells of `column`, `parallel` and `max_loading_percent`, each finite where kept, with
// the count of systems pandapower reads (a `parallel` that is not positive is one system).
struct KeptCells {
  double rating = 0;
  double systems = 1;
  std::optional<double> loading;
};

std::optional<KeptCells> kept_cells(const Branch& branch, std::string_view column) {
  const std::optional<double> rating = kept_number(branch, column);
  if (!rating || !std::isfinite(*rating)) return std::nullopt;
  KeptCells cells{*rating, 1.0, kept_number(branch, "max_loading_percent")};
  if (cells.loading && !std::isfinite(*cells.loading)) return std::nullopt;
  // NaN, zero and negative counts fail the test and leave one system; an infinite count passes it
  // and voids the whole rating.
  if (const std::optional<double> parallel = kept_number(branch, "parallel"); parallel && *parallel > 0.0) {
    if (!std::isfinite(*parallel)) return std::nullopt;
    cells.systems = *parallel;
  }
  return cells;
}

PandapowerElementRating element_rating(const KeptCells& cells) {
  // The bound is the largest `uint32_t`, which keeps the cast below in range. A rating of 0.4 with
  // 3 systems stays 0.4 × 3, while 2.5 systems become a rating of 1.0 with one system.
  const bool whole = cells.systems == std::floor(cells.systems) && cells.systems <= 4294967295.0;
  if (!whole) return {cells.rating * cells.systems, 1, cells.loading};
  return {cells.rating, static_cast<std::uint32_t>(cells.systems), cells.loading};
}

}  // namespace

std::optional<PandapowerElementRating> pandapower_kept_line_rating(const Branch& branch, double kv) {
  const std::optional<KeptCells> cells = kept_cells(branch, "max_i_ka");
  // The comparison has no tolerance. Without a loading the limit is 0, so such cells match only a
  // branch whose `rate_a` is 0.
  if (!cells || pandapower_line_limit(kv, cells->rating, cells->systems, cells->loading) != branch.rate_a) {
    return std::nullopt;
  }
  return element_rating(*cells);
}

std::optional<PandapowerElementRating> pandapower_kept_trafo_rating(const Branch& branch, double base_mva) {
  const std::optional<KeptCells> cells = kept_cells(branch, "sn_mva");
  // The rating is also the impedance base: one that is not positive leaves the network's.
  if (!cells || !(cells->rating > 0.0) || !(base_mva > 0.0) ||
      pandapower_trafo_limit(cells->rating, cells->systems, cells->loading) != branch.rate_a) {
    return std::nullopt;
  }
  return element_rating(*cells);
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
  // Smaller means by magnitude, with the sign kept: ends of -0.01 and 0.03 give an even part of
  // -0.01 and rests of 0 and 0.04.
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
