// The pandapower JSON writer: a balanced network as one pandapower network document.
#pragma once

#include "tx/collect/case_error.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Writes the network as a `pandapowerNet` whose tables are split DataFrames: `bus`, `line`, `trafo`,
// `load`, `shunt`, `gen`, `ext_grid` and `poly_cost` always, `res_gen`, `dcline` and `pwl_cost` when
// they carry something. Branches with no tap, no shift and equal bus voltages are lines, every
// other branch a transformer: terminal admittances that are a magnetising branch pandapower's T
// model carries (inductive and lossy) go into `pfe_kw`, `i0_percent` and the leakage shares, any
// other charging rides as "trafo charging" shunts; per-unit values
// become ohms and percentages on the bus voltages; zip loads become ZIP percentages where exact;
// a reference bus without a generator gets an `ext_grid` row. A bus is written as its number
// minus one, except a bus 0 beside a bus 1 and numbers beyond the uint32 columns, which take the
// lowest free index (one VALUE_SUBSTITUTED note names them).
//
// Never fails and never changes the network; the dispatcher refuses beforehand a base MVA that is
// no positive finite number and bus numbers the reference check refuses. Everything the document
// cannot carry is reported once per kind with an EMIT.PANDAPOWER warning (without span).
CaseText write_pandapower_json(const BalancedNetwork& network);

}  // namespace kelvane::tx
