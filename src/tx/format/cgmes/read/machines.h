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

// Every SynchronousMachine (load order), then every ExternalNetworkInjection (load order) on a
// bus as a generator with generation positive, its unit's energy source and limits, its capability
// curve evaluated at its output and its voltage regulation. The reference-bus candidate is the bus
// of the smallest positive reference priority, else of the first injection, else of the largest
// machine rating. A machine without a bus is skipped with a RECORD_UNMAPPED note, an injection
// without one silently.
CaseResult<MachineMapping> map_generating_machines(const CgmesReaderContext& context);

// CIM states an injection's power into the equipment (load sign); a generator states generation
// positive. A zero stays a plain zero.
double generation_from_injection(double injection) noexcept;

}  // namespace kelvane::tx
