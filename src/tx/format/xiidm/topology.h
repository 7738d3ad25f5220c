// Calculated buses of an IIDM document: bus-breaker buses joined by closed switches, node-breaker
// nodes joined by internal connections and closed switches.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tx/collect/findings.h"
#include "tx/format/xiidm/document.h"

namespace kelvane::tx {

struct XiidmTopology {
  std::vector<Bus> buses;  // numbered 1, 2, 3 ... in creation order
  std::map<std::pair<std::string, std::string>, std::uint64_t> bus_of_configured_bus;
  std::map<std::pair<std::string, std::int32_t>, std::uint64_t> bus_of_node;
};

// The voltage level of one side of an equipment record: `voltageLevelId{n}` for lines and
// transformers ("missing required attribute `{}`"), the enclosing voltage level otherwise
// ("single terminal equipment has no voltage level").
CaseResult<std::string> equipment_side_voltage_level(const XiidmEquipment& equipment, int side);

// Fills the topology from the document; refusals end the read, findings go to the collector.
CaseResult<void> calculate_xiidm_buses(const XiidmReadState& document, XiidmTopology& topology,
                                       FindingCollector& findings);

}  // namespace kelvane::tx
