// The transformer table of BMOPF documents: two-winding subtypes, regulators and autotransformers,
// open-delta regulators split into two legs, and n-winding transformers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dist/bmopf/read/values.h"

namespace kelvane::dist {

// The position of each bus id in the network's bus list (the last bus of a repeated id), for the
// transformer readers. It views the ids of the buses it was built from, which must outlive it.
class BmopfBusIndex {
 public:
  explicit BmopfBusIndex(const std::vector<DistBus>& buses);
  bool empty() const noexcept { return entries_.empty(); }
  std::optional<std::size_t> find(std::string_view id) const noexcept;

 private:
  std::vector<std::pair<std::string_view, std::size_t>> entries_;
};

// Reads every subtype table of the transformer table (the document's, merged with
// `extras.transformer`) into the network's transformers.
void read_bmopf_transformers(BmopfReadContext& context, Value table);

// The voltage base of one transformer side: the bus's phase-to-phase band for a pair of distinct
// phase terminals (1 to 3), else its phase-to-neutral band (the mid value of the first entries),
// else the first positive magnitude of a voltage source on the bus (times √3 for a pair).
std::optional<double> bmopf_bus_voltage_base(const MulticonductorNetworkTables& network, std::string_view bus,
                                             const StringList& terminals,
                                             const BmopfBusIndex& bus_index);

}  // namespace kelvane::dist
