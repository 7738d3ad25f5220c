// What the pandapower writer states of a branch beside its impedance: the element's own rating, and
// the part of its terminal charging a pandapower line carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tx/network/records.h"

namespace kelvane::tx {

// The flow limit (MVA) pandapower's OPF puts on a line: `max_loading_percent` of its thermal rating
// kv × `max_i_ka` × √3 over its `systems` in parallel; none (0) without a loading limit (absent or
// NaN) and for a `max_i_ka` of 99999 or more. A loading that is not a finite, non-negative number
// leaves the rating unscaled.
double pandapower_line_limit(double kv, double max_i_ka, double systems, std::optional<double> loading);

// The flow limit (MVA) of a transformer: `max_loading_percent` of `sn` × `systems`; none (0) without
// a loading limit, and the rating unscaled for a loading that is not finite.
double pandapower_trafo_limit(double sn, double systems, std::optional<double> loading);

// A line's or transformer's own rating as a pandapower read keeps it in the branch's extras: the
// rating of one system (`max_i_ka` in kA or `sn_mva` in MVA), the systems in `parallel`, and the
// `max_loading_percent` (none: no loading limit).
struct PandapowerElementRating {
  double rating = 0;
  std::uint32_t parallel = 1;
  std::optional<double> loading;
};

// The kept rating of a branch written as a line whose from bus is at `kv`, or as a transformer on
// the system base `base_mva`, where it still gives the branch's `rate_a` exactly (a later change of
// the limit, or a branch of another source, gives none). A `parallel` that is not a whole number
// of systems is folded into the rating of one.
std::optional<PandapowerElementRating> pandapower_kept_line_rating(const Branch& branch, double kv);
std::optional<PandapowerElementRating> pandapower_kept_trafo_rating(const Branch& branch, double base_mva);

// The terminal admittances of a branch written as a pandapower line, which carries one even
// conductance and susceptance: per component, the smaller end's value at both ends, and the rest
// at the other end as a shunt there. In service, that leaves the admittance matrix unchanged; a
// branch out of service gets the mean at both ends and no shunts (`collapsed` tells whether its
// ends differ).
struct PandapowerLineCharging {
  double g = 0;  // per end, per unit
  double b = 0;
  double g_from = 0;  // the shunt beyond the even part at each end, per unit
  double b_from = 0;
  double g_to = 0;
  double b_to = 0;
  bool collapsed = false;

  bool from_shunt() const noexcept { return g_from != 0.0 || b_from != 0.0; }
  bool to_shunt() const noexcept { return g_to != 0.0 || b_to != 0.0; }
};
PandapowerLineCharging pandapower_line_charging(const Branch& branch);

}  // namespace kelvane::tx
