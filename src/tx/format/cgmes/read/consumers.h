// Energy consumers as loads.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

// Every EnergyConsumer, ConformLoad, NonConformLoad and StationSupply on a bus as a load (class by
// class, each in load order), with its LoadResponseCharacteristic as voltage model. A consumer
// whose first terminal reaches no bus is skipped with a RECORD_UNMAPPED note.
CaseResult<std::vector<Load>> map_energy_consumers(const CgmesReaderContext& context);

// The characteristic's `LoadResponseCharacteristic.{share}`; nothing when absent.
CaseResult<std::optional<double>> read_response_share(const CgmesObjectStore& store, std::string_view characteristic,
                                                      std::string_view share);

// The shares (constant power, current, impedance) divided by their sum, with a note when the sum
// is not one; nothing, with a note, when they sum to zero. `label` is "active power" or
// "reactive power".
std::optional<std::array<double, 3>> normalize_response_shares(const std::array<double, 3>& shares,
                                                               std::string_view label,
                                                               std::string_view characteristic,
                                                               CgmesFindings& findings);

}  // namespace kelvane::tx
