// Element uids: the identifiers a network's elements are named by, and the generation of missing ones.
#pragma once

#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// Every uid present on the ten identified lists (buses, loads, shunts, static var compensators,
// branches, switches, generators, storage, hvdc, transformers_3w); areas are not read, absent uids
// skipped. Changes nothing.
TextSet collect_network_identifiers(const BalancedNetwork& network);

// Gives every element of the ten identified lists that has no uid a generated one, and records
// each generated uid in `generated_uids`. The base of an element's uid is its bus number (buses),
// "bus-{bus}" (loads, shunts, static var compensators, generators, storage), "{from}-{to}"
// (branches, switches, hvdc) or "{bus1}-{bus2}-{bus3}" (three-winding transformers); the
// candidate is the base, then "{base}-2", "{base}-3", ... with one counter per base shared by all
// lists, skipping every uid already taken. Lists in which every element has a uid are not touched
// (nothing is copied). Uids that are present, even empty or repeated ones, are kept; areas never
// get one. Never fails.
void assign_missing_uids(BalancedNetwork& network);

}  // namespace kelvane::tx
