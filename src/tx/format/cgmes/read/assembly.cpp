// The network assembly of the CGMES reader.
#include "tx/format/cgmes/read/assembly.h"

namespace kelvane::tx {

CaseResult<BalancedNetwork> assemble_cgmes_network(const CgmesObjectStore&, CgmesRelease, bool,
                                                   const std::optional<std::string>&,
                                                   const std::optional<std::string>&,
                                                   const std::optional<std::string>&, CgmesFindings&) {
  return cgmes_assembly_not_built_error();
}

}  // namespace kelvane::tx
