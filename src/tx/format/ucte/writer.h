// The UCTE-DEF writer: a balanced network as the text of one UCTE-DEF file.
#pragma once

#include "tx/collect/case_error.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Writes the network as revision 2007.05.01: the comment block, the nodes by country, the lines
// and busbar couplers, the two-winding transformers with their regulations and, when any, the
// special descriptions. Impedances are physical units on a 100 MVA base at the level kV of the
// `to` bus; generation follows the UCTE sign convention. "ucte_" extras of an earlier read are
// replayed; what the format cannot carry is dropped, clamped, blanked or collapsed and reported as
// EMIT.UCTE findings without spans. Every line ends with a line feed.
//
// Fails with `Emit` "UCTE-DEF .uct" when a bus needs a generated node code it cannot get ("bus id
// {} exceeds the 36^5 ids a five character geographical spot can name", "bus {} has no free UCTE
// node code") or an element finds all 39 order codes of its node pair taken ("no free order code
// for a line|transformer|busbar coupler from bus {} to bus {}"); nothing is written then.
CaseResult<CaseText> emit_ucte(const BalancedNetwork& network);

}  // namespace kelvane::tx
