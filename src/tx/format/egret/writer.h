// The Egret JSON writer: a balanced network as one Egret model-data document.
#pragma once

#include "tx/collect/case_error.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Writes the network as an Egret document: `elements` (the maps branch, bus, dc_branch, generator,
// load, shunt, each {} when empty) and `system` (`baseMVA`, and `reference_bus` with
// `reference_bus_angle` when exactly one bus is REF). Buses are named by number, loads "load_{i}",
// shunts "shunt_{i}", every other record by its position from 1; bus references, `area` and `zone`
// are decimal strings. Values are written in the network's own units; members by ascending name,
// two-space indented. A NaN is written as null and named in one NOT_A_NUMBER note; an infinite
// value as the largest finite double with its sign, one NOT_A_NUMBER note per member with the
// count, since Egret's models need a number there. `rating_long_term` is always written, null for
// a branch without a rating (0 or infinite), as Egret's models read it by name.
//
// Never fails and never changes the network. What the document cannot carry is reported with
// EMIT.EGRET warnings: unsupported cost models, capability columns, HVDC costs, area attributes,
// three-winding transformers, emergency voltage bands, storage, voltage dependent loads, collapsed
// terminal charging, current ratings, rating sets, branch solutions, the missing reference bus,
// static var compensators and switches (RECORD_DROPPED per kind) and element extras
// (EXTRAS_DROPPED per kind). The dispatcher adds the relabelling, frequency, coordinate and
// grid-exchange notes, and refuses beforehand a base MVA that is no positive finite number.
CaseText write_egret_json(const BalancedNetwork& network);

}  // namespace kelvane::tx
