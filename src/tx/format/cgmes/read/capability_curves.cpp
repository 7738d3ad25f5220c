// Reactive capability curves.
#include "tx/format/cgmes/read/capability_curves.h"

namespace kelvane::tx {

CaseResult<std::optional<ReactiveCapabilityCurve>> read_capability_curve(const CgmesObjectStore&, std::string_view,
                                                                         std::string_view, CgmesFindings&) {
  return std::optional<ReactiveCapabilityCurve>{};
}

}  // namespace kelvane::tx
