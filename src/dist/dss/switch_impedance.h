// The series impedance of an OpenDSS switch line, from what its record keeps of the line: a
// switch=y line takes only what is assigned after switch=y, the rest is reset to the switch's own
// values (r1 = x1 = r0 = x0 = 1 ohm per length unit, length 0.001, no length unit).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dist/model/records.h"

namespace kelvane::dist {

// The kept properties a switch takes after switch=y, in the order assigned (the words of its
// `after_switch` extra).
std::vector<std::string> dss_switch_applied_keys(const Extras& extras);

// The name of the line code assigned after switch=y, or nothing.
std::optional<std::string> dss_switch_applied_linecode(const DistSwitch& element);

// The series resistance and reactance matrices of the whole switch, in ohms, one row per
// conductor.
struct DssSwitchImpedance {
  FloatMatrix r;
  FloatMatrix x;
  // The extras keys the impedance was made from.
  std::vector<std::string> used;
};

// The impedance of a switch whose record keeps a line code, length or length unit assigned after
// switch=y, given `code`, the network's line code of the name `dss_switch_applied_linecode` gives
// (null when none is applied). Nothing for a switch that keeps none of them, for one that keeps
// another property after switch=y which could change its impedance, for a missing code, a code of
// another conductor count, or a length or unit that is not a plain number or a known unit.
std::optional<DssSwitchImpedance> dss_switch_series_impedance(const DistSwitch& element, const DistLineCode* code);

}  // namespace kelvane::dist
