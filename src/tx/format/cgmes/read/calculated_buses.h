// Buses calculated from ConnectivityNodes and closed switches, for sets without TopologicalNodes.
#pragma once

#include <cstdint>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

struct CalculatedTopology {
  std::vector<Bus> buses;
  std::vector<CalculatedBusEntry> calculated_buses;
  CgmesBusMaps maps;  // keyed by ConnectivityNode store position
};

CaseResult<CalculatedTopology> calculate_buses(const CgmesObjectStore& store, const TerminalIndex& terminals,
                                               const std::vector<std::int8_t>& sv_status, CgmesFindings& findings);

}  // namespace kelvane::tx
