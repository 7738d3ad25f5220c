// The Brask JSON writer: a balanced network as one Brask JSON document of the network profile.
#pragma once

#include "tx/collect/case_error.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Writes the network as a Brask JSON document (schema "0.1.0", profile "network"): buses, loads,
// fixed shunts (bus shunts included), branches, generators with the storage units folded in as
// generator entries with a `storage` object (seeded from their "brask_generator" and
// "brask_storage" extras), and DC lines as line-commutated links. Angles in radians; objects by
// ascending member name, two-space indented; a non-finite member is written as null and named in
// the NOT_A_NUMBER note.
//
// Never fails and never changes the network. What the document cannot carry raises EMIT.BRASK
// warnings (without span), once per kind with a count: generator costs it cannot state (odd
// piecewise counts, other models, non-finite coefficients), capability columns, DC line flows and
// costs, rating sets, area attributes, static var compensators, switches and three-winding
// transformers, switched-shunt controls and section counts, load voltage model members, branch
// circuits other than "1", and element extras.
CaseText write_brask_json(const BalancedNetwork& network);

}  // namespace kelvane::tx
