// The PowerModels JSON writer: a balanced network as one per-unit PowerModels network document.
#pragma once

#include "tx/collect/case_error.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Writes the network as a PowerModels document in per-unit form on its `base_mva`, angles in
// radians: `baseMVA`, `name`, `per_unit` true, `source_type` "matpower", `source_version` "2" and
// the eight tables bus, load, shunt, branch, switch, gen, storage, dcline (each {} when empty).
// Buses are keyed by number, every other record by its position from 1, which is also its
// `index`; every record carries a `source_id` [kind, number]. Objects are written by ascending
// member name, two-space indented; a non-finite float is written as null and named in the
// NOT_A_NUMBER note.
//
// Never fails and never changes the network. What the document cannot carry is reported once per
// kind with an EMIT.POWERMODELS warning (without span): storage mapped with warnings, three-winding
// transformers and static var compensators, area attributes, voltage dependent load models, rating
// sets, emergency voltage bands, element extras, branch names and controls, generator fields the
// reader would not give back, shunt controls and section counts, HVDC converter data. The
// dispatcher adds the reference bus, frequency, coordinate and grid-exchange notes, and refuses
// beforehand what would not read back (a base MVA that is no positive finite number, bus numbers
// the reference check refuses).
CaseText write_powermodels_json(const BalancedNetwork& network);

}  // namespace kelvane::tx
