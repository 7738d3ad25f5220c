// What the pandapower writer states of a branch beside its impedance: the element's own rating, and
// the part of its terminal charging a pandapower line carries.
#pragma once

#include <optional>
#include <string_view>

#include "tx/network/records.h"

namespace kelvane::tx {

// The rating a pandapower read keeps in the extras of a line or transformer it read without a
// loading limit (unrated): `column` (`max_i_ka` or `sn_mva`) times its `parallel`, the rating of
// the branch written as one element. pandapower states it apart from the OPF limit, so the row
// keeps it while stating no limit. None for a rated branch and where nothing positive is kept.
std::optional<double> pandapower_kept_rating(const Branch& branch, std::string_view column);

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
