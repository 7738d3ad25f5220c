// Calculated buses of an IIDM document: bus-breaker buses joined by closed switches, node-breaker
// nodes joined by internal connections and closed switches.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/collect/findings.h"
#include "tx/format/xiidm/document.h"

namespace kelvane::tx {

// Orders (voltage level, bus or node) keys and finds them by views, without building a key.
struct XiidmLevelKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const int level = std::string_view(a.first).compare(std::string_view(b.first));
    if (level != 0) return level < 0;
    return a.second < b.second;
  }
};

struct XiidmTopology {
  std::vector<Bus> buses;  // numbered 1, 2, 3 ... in creation order
  // (voltage level, bus id) to calculated bus, in the order of `XiidmLevelKeyLess`, each key once.
  std::vector<std::pair<std::pair<std::string, std::string>, std::uint64_t>> bus_of_configured_bus;
  std::map<std::pair<std::string, std::int32_t>, std::uint64_t, XiidmLevelKeyLess> bus_of_node;
};

// The voltage level of one side of an equipment record: `voltageLevelId{n}` for lines and
// transformers ("missing required attribute `{}`"), the enclosing voltage level otherwise
// ("single terminal equipment has no voltage level"). The text is the equipment record's own.
CaseResult<std::string_view> equipment_side_voltage_level(const XiidmEquipment& equipment, int side);

// Fills the topology from the document; refusals end the read, findings go to the collector.
CaseResult<void> calculate_xiidm_buses(const XiidmReadState& document, XiidmTopology& topology,
                                       FindingCollector& findings);

}  // namespace kelvane::tx
