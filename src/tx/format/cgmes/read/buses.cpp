// Buses of topological-node mode and the SvVoltage observations.
#include "tx/format/cgmes/read/buses.h"

namespace kelvane::tx {

CaseResult<TopologicalBuses> buses_from_topological_nodes(const CgmesObjectStore&) { return TopologicalBuses{}; }
CaseResult<void> apply_sv_voltages(const CgmesObjectStore&, bool, std::vector<Bus>&, const CgmesBusMaps&,
                                   CgmesFindings&) {
  return {};
}
CaseResult<void> report_sv_voltage_authorities(const CgmesObjectStore&, CgmesFindings&) { return {}; }
std::optional<std::tuple<std::string, std::string, std::string>> find_sv_voltage_authority_mismatch(
    const CgmesObjectStore&, std::string_view) {
  return std::nullopt;
}
CaseResult<std::pair<std::optional<double>, std::optional<double>>> sv_voltage_of_node(const CgmesObjectStore&,
                                                                                       std::string_view) {
  return std::pair<std::optional<double>, std::optional<double>>{};
}
CaseResult<void> check_equipment_base_voltages(const CgmesReaderContext&) { return {}; }
CaseResult<void> report_shared_base_voltages(const CgmesObjectStore&, CgmesFindings&) { return {}; }

}  // namespace kelvane::tx
