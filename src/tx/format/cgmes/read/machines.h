// Synchronous machines and external network injections as generators.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

struct MachineMapping {
  std::vector<Generator> generators;
  std::vector<EquipmentReactiveLimits> reactive_limits;
  // The bus the machines' reference priorities choose as angle reference, if any.
  std::optional<std::uint64_t> reference_bus;
};

CaseResult<MachineMapping> map_generating_machines(const CgmesReaderContext& context);

}  // namespace kelvane::tx
