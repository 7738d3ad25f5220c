// Typed updates on multiconductor networks and on operating points over them: per-terminal powers
// in W and var, switch states, line conductor ratings in VA. Elements are named by their `name`;
// a power names a terminal. The fields the multiconductor model does not carry are refused.
#pragma once

#include "core/error.h"
#include "dist/model/network.h"
#include "prob/operating/multiconductor.h"
#include "prob/update/ledger.h"
#include "prob/update/point_columns.h"
#include "prob/update/update.h"

namespace kelvane::prob {

// Loads' and generators' `p_nom` / `q_nom` entry of the named terminal, or a switch's `open`.
// Refused at once with VALIDATE.UPDATE.FIELD_UNSUPPORTED "MulticonductorNetwork does not define
// {phrase}": generator voltage setpoint, generator and branch service, tap ratio, phase shift.
// Power order: terminal required (VALIDATE.UPDATE.TERMINAL_UNKNOWN "a conductor resolved {phrase}
// update must name a terminal"), value scaled, element found, terminal resolved, value written.
core::Result<void> apply_operating_point_to_multiconductor(dist::MulticonductorNetwork& network,
                                                           const OperatingPointUpdate& update,
                                                           UpdateChangeLedger& ledger);

// One conductor's rating of a line (`s_max` entry of the named from-terminal). A line without
// `s_max` gets +inf for every from-terminal first.
core::Result<void> apply_network_update_to_multiconductor(dist::MulticonductorNetwork& network,
                                                          const NetworkUpdate& update, UpdateChangeLedger& ledger);

struct MulticonductorPointBatchState {
  UpdateChangeLedger ledger;
  DefaultColumns defaults;
};

// One update on a multiconductor point: the value of "{name}/{terminal}" in the point's
// "load_active_power", "load_reactive_power", "generator_active_power" or
// "generator_reactive_power" quantity, or of "{name}" in "switch_closed". The default column is
// built from the network (every terminal of every element, 0.0 past a shorter value list) and must
// be finite ("{quantity} defaults do not align with the component terminals") and free of repeated
// identities, on every update of those fields. Refused fields: "OperatingPoint<MulticonductorNetwork>
// does not define {phrase}".
core::Result<void> apply_operating_point_to_multiconductor_point(MulticonductorOperatingPoint& point,
                                                                 const OperatingPointUpdate& update,
                                                                 MulticonductorPointBatchState& state);

}  // namespace kelvane::prob
