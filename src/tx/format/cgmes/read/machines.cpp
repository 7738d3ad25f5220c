// Synchronous machines and external network injections as generators.
#include "tx/format/cgmes/read/machines.h"

namespace kelvane::tx {

CaseResult<MachineMapping> map_generating_machines(const CgmesReaderContext&) { return MachineMapping{}; }

}  // namespace kelvane::tx
