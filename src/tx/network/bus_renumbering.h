// Bus numbers carried in the bus names a writer makes ("kelvane-bus-{n}"), given back on read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The name our writers give a bus that has no name of its own in their format.
inline constexpr std::string_view k_written_bus_name_prefix = "kelvane-bus-";

// The number in "{prefix}{n}", where n is written in decimal without a sign or leading zeros and
// lies in 1 .. 2^63 - 1; none for any other text.
std::optional<std::uint64_t> number_in_bus_name(std::string_view name, std::string_view prefix);

// Gives each bus whose uid, or else whose name, carries a number (by `number_in_bus_name` with the
// written prefix) that
// number, the first bus in list order winning when two carry one number; every other bus takes, in
// list order, the smallest positive number no bus holds yet. Every reference to a bus in the
// network's records and in its detailed connectivity follows. A network without such a bus is left
// as it is. Returns the number of buses whose number changed.
std::size_t restore_written_bus_numbers(BalancedNetwork& network);

}  // namespace kelvane::tx
