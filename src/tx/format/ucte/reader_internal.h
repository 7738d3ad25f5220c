// What the UCTE-DEF line pass hands to the network build: the tables of one file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/validation/envelope_checks.h"
#include "tx/collect/findings.h"
#include "tx/format/ucte/layout.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx::ucte_detail {

// The numbers of a node record, in column order.
enum NodeNumber : std::size_t {
  voltage_reference,
  active_load,
  reactive_load,
  active_generation,
  reactive_generation,
  minimum_active_generation,
  maximum_active_generation,
  minimum_reactive_generation,
  maximum_reactive_generation,
  primary_control_static,
  primary_control_power,
  short_circuit_power,
  xr_ratio,
  node_number_count,
};

struct NodeRecord {
  UcteNodeCode code;
  std::string country;  // the ##Z text the record stood under
  std::optional<std::string> name;
  std::optional<int> status;
  std::optional<int> type;
  std::array<std::optional<double>, node_number_count> numbers;
  std::optional<char> plant_type;
  LinePosition position;
};

// A line or transformer under construction; its extras are made by the build step.
struct BranchEntry {
  Branch branch;
  UcteElementId id;
  std::uint64_t line = 0;
  double base_kv = 0;  // lines: the common level; transformers: the level of node 2
  bool equivalent = false;
  double rated_voltage_1 = 0;
  std::optional<double> nominal_power;
  std::optional<core::json::ValueTree> phase_regulation;
  std::optional<core::json::ValueTree> angle_regulation;
  std::vector<std::string> special_descriptions;
};

struct CouplerEntry {
  Switch coupler;
  std::string order;
  std::optional<std::string> name;
};

struct PhaseRegulation {
  bool present = false;
  std::optional<double> du;
  std::int64_t n = 0;
  std::optional<std::int64_t> np;
  std::optional<double> u;
};

struct AngleRegulation {
  bool present = false;
  std::optional<double> du;
  std::optional<double> theta;
  std::int64_t n = 0;
  std::optional<std::int64_t> np;
  std::optional<double> p;
  bool symmetric = false;
  bool type_stated = false;
};

struct RegulationRecord {
  UcteElementId id;
  LinePosition position;
  PhaseRegulation phase;
  AngleRegulation angle;
};

struct SpecialDescription {
  std::string line;
  std::string id;
  LinePosition position;
};

// A byte range from the first to the last record of a block kind.
struct BlockSpan {
  std::size_t count = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  void add(const LinePosition& position) {
    if (count++ == 0) start = position.start;
    end = position.end;
  }
};

using IndexMap = std::unordered_map<std::string, std::size_t, core::SeededHash, std::equal_to<>>;

// An element between two declared nodes, by their bus ids and its order code.
struct ElementKey {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string order;
  friend bool operator==(const ElementKey&, const ElementKey&) = default;
};
struct ElementKeyHash {
  std::size_t operator()(const ElementKey& key) const noexcept {
    std::uint64_t h = key.from * 0x9E3779B97F4A7C15ull;
    h ^= key.to + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    for (const char c : key.order) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};
using ElementIndex = std::unordered_map<ElementKey, std::size_t, ElementKeyHash>;

struct Tables {
  std::vector<NodeRecord> nodes;
  IndexMap node_index;
  std::vector<BranchEntry> lines;
  ElementIndex line_index;
  std::vector<CouplerEntry> couplers;
  ElementIndex coupler_index;
  std::vector<BranchEntry> transformers;
  IndexMap transformer_index;
  std::vector<RegulationRecord> regulations;
  IndexMap regulation_index;
  std::vector<SpecialDescription> descriptions;
  std::vector<std::string> exchanges;
  BlockSpan exchange_span;
  BlockSpan comment_span;
};

// Records a finding spanning a whole block, without a line prefix.
void push_block_finding(FindingCollector& findings, const core::DiagnosticInfo& entry, const BlockSpan& span,
                        std::string message);

// The network of the tables (the build step); raises findings, never fails.
BalancedNetwork build_ucte_network(Tables& tables, std::optional<std::string_view> case_name,
                                   FindingCollector& findings);

}  // namespace kelvane::tx::ucte_detail
