// The transformer table of BMOPF documents: two-winding subtypes, regulators and autotransformers,
// open-delta regulators split into two legs, and n-winding transformers.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "dist/bmopf/read/values.h"

namespace kelvane::dist {

// Reads every subtype table of the transformer table (the document's, merged with
// `extras.transformer`) into the network's transformers.
void read_bmopf_transformers(BmopfReadContext& context, Value table);

// The voltage base of one transformer side: the bus's phase-to-phase band for a pair of distinct
// phase terminals (1 to 3), else its phase-to-neutral band (the mid value of the first entries),
// else the first positive magnitude of a voltage source on the bus (times √3 for a pair).
std::optional<double> bmopf_bus_voltage_base(const MulticonductorNetworkTables& network, std::string_view bus,
                                             const StringList& terminals,
                                             const std::map<std::string, std::size_t, std::less<>>& bus_index);

}  // namespace kelvane::dist
