// The reference check every balanced network passes after it is built.
#pragma once

#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Proves that bus numbers are unique and fit the signed 64-bit range, that every bus number used
// by an element (and by its controls) names a bus, that the detailed connectivity, when there is
// one, is consistent (tx/network/detail_check.h), and that there is room above the largest bus
// number for the star buses of three-winding transformers. Stops at the first violation and
// returns it as a `FormatRead` error carrying `format_label` (a text with static storage, such as
// "MATPOWER" or "network"). Changes nothing and records no findings.
CaseResult<void> check_network_references(const BalancedNetwork& network, std::string_view format_label);

}  // namespace kelvane::tx
