// The connectivity signature of a balanced network, compared before and after an update batch to
// tell whether the batch changed which buses are connected.
#pragma once

#include <cstdint>
#include <vector>

#include "tx/network/balanced_network.h"

namespace kelvane::prob {

// One word per bus position: the smallest bus position of the bus's connected component, buses
// joined through in-service branches, closed switches and the windings of in-service
// three-winding transformers. Elements naming a bus number no bus carries join nothing; of two
// buses with one number the later one is the one joined.
std::vector<std::uint64_t> balanced_connectivity_signature(const tx::BalancedNetwork& network);

}  // namespace kelvane::prob
