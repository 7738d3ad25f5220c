// One typed update applied to an operating point over a balanced network: the element is resolved
// in the point's network, the value tested, and one value of the point's quantity written at the
// point's row. The network is only read; the quantity table is copied on first write, and a
// quantity the point lacks is first created from the network's values.
#pragma once

#include "core/error.h"
#include "prob/operating/balanced.h"
#include "prob/update/ledger.h"
#include "prob/update/point_columns.h"
#include "prob/update/resolve.h"
#include "prob/update/update.h"

namespace kelvane::prob {

struct BalancedPointBatchState {
  UpdateChangeLedger ledger;
  BalancedResolver resolver;
  DefaultColumns defaults;
};

// Quantities written: "load_active_power", "load_reactive_power", "generator_active_power",
// "generator_reactive_power" (MW, Mvar), "generator_voltage_setpoint", "generator_in_service",
// "branch_in_service", "branch_tap_ratio", "branch_phase_shift", "switch_closed" (1.0 or 0.0).
// Order: a power refuses a terminal; the element is resolved; the value is prepared; the default
// column is built and indexed (also when the point holds the quantity); the column is taken for
// writing (created when missing); the element's uid is looked up there; the value is written and
// the assignment registered.
core::Result<void> apply_operating_point_to_balanced_point(BalancedOperatingPoint& point,
                                                           const OperatingPointUpdate& update,
                                                           BalancedPointBatchState& state);

}  // namespace kelvane::prob
