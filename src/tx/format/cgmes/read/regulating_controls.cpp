// Regulating controls.
#include "tx/format/cgmes/read/regulating_controls.h"

namespace kelvane::tx {

CaseResult<std::optional<TerminalReference>> terminal_reference(const CgmesObjectStore&, std::string_view) {
  return std::optional<TerminalReference>{};
}
double unit_multiplier_kv_factor(const CgmesObjectStore&, std::string_view, CgmesFindings&) { return 1.0; }
CaseResult<std::optional<double>> target_value_kv(const CgmesObjectStore&, std::string_view, CgmesFindings&) {
  return std::optional<double>{};
}
CaseResult<void> apply_machine_regulating_control(const CgmesReaderContext&, std::string_view, Generator&) {
  return {};
}
CaseResult<std::optional<SwitchedShuntControl>> switched_shunt_control(const CgmesReaderContext&, std::string_view,
                                                                       std::span<const ShuntBlock>, bool) {
  return std::optional<SwitchedShuntControl>{};
}

}  // namespace kelvane::tx
