// The stored energy a writer states for a storage unit.
#pragma once

#include <cmath>

#include "tx/network/records.h"

namespace kelvane::tx {

// The unit's stored energy; for one whose state of charge is not stated (NaN), the energy its stated
// power takes out of it in one hour at its discharge efficiency, and none where it charges or stands
// idle. An optimisation of one hour-long snapshot (PyPSA's optimize(), PowerModels' OPF) can then
// run the unit at its stated power, as power flows and pandapower's OPF, which keep no state of
// charge, do.
inline double written_storage_energy(const Storage& unit) noexcept {
  if (!std::isnan(unit.energy)) return unit.energy;
  // The network's storage power has the load sign: a discharging unit draws a negative power.
  const double discharge = -unit.ps;
  if (!(discharge > 0.0)) return 0.0;
  const double efficiency = unit.discharge_efficiency > 0.0 ? unit.discharge_efficiency : 1.0;
  return discharge / efficiency;
}

// Whether the unit states no state of charge.
inline bool storage_energy_unstated(const Storage& unit) noexcept { return std::isnan(unit.energy); }

}  // namespace kelvane::tx
