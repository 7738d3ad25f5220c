// What the balanced calculation view leaves out of a detailed DC model.
#pragma once

#include <optional>
#include <string>

#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// The text of a reader's finding on the detailed DC equipment that the balanced calculation view
// does not hold: the AC/DC converters (the first five by identity with their control mode and set
// points, then a count) and the count of each kind of DC equipment, or nothing when the detailed
// connectivity holds no DC equipment. No HVDC link and no injection is formed from such equipment,
// so the AC buses of the calculation view see none of its power.
std::optional<std::string> dc_detail_left_out(const DetailedConnectivity& detail);

}  // namespace kelvane::tx
