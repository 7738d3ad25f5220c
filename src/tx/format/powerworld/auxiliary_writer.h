// The PowerWorld `.aux` writer: a balanced network as an auxiliary text of five DATA blocks.
#pragma once

#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The component property (in the network's component metadata) that keeps a generator's GenID
// when it is not the generator's 1-based position, which the writer gives otherwise.
inline constexpr std::string_view k_aux_generator_id_property = "powerworld_id";

// Writes the network: the two comment lines naming the case and its base MVA, then the Bus, Load,
// Shunt, Gen and Branch blocks with fixed field lists (coordinate columns when a bus is located,
// cubic cost columns when a generator has a polynomial cost), one row per element in list order,
// reals in their shortest positional form, non-finite reals as the ±1e10 / 0 sentinels.
//
// Identifiers are unique where the reader merges records by key: a load's or shunt's identifier
// at its bus and a branch's circuit on its ordered bus pair are the text kept in extras, and a
// generator's GenID at its bus the one kept in component metadata, when that is still free, else
// the element's default (position, or parallel count for circuits), else the first free decimal. Text taken from extras and bus names have double quotes and line breaks
// replaced by spaces. Never fails; what the blocks cannot carry is reported with the
// EMIT.POWERWORLD warnings (no spans), in a fixed order.
CaseText write_powerworld_aux(const BalancedNetwork& network);

}  // namespace kelvane::tx
