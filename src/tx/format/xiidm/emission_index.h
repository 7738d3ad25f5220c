// The XIIDM emission index: every record of a network placed under its substation and voltage
// level, with the lookups the element emitters read. Built once before any text is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// The records the emission index places in one voltage level, each list in collection order.
struct XiidmLevelContents {
  std::vector<const BusbarSection*> busbar_sections;
  std::vector<const TopologySwitch*> switches;
  std::vector<const InternalConnection*> internal_connections;
  std::vector<const CalculatedBus*> calculated_buses;
  std::vector<const BusBreakerBus*> bus_breaker_buses;
  std::vector<const Load*> loads;
  std::vector<const Generator*> generators;
  std::vector<const Storage*> storage;
  std::vector<const Shunt*> shunts;
  std::vector<const StaticVarCompensator*> static_var_compensators;
  std::vector<std::pair<const Hvdc*, int>> hvdc_sides;
  std::vector<const VoltageSourceConverter*> voltage_source_converters;  // by the level of AC terminal 1
  std::vector<const LineCommutatedConverter*> line_commutated_converters;
  std::vector<const BoundaryLine*> boundary_lines;
};

class XiidmEmissionIndex {
 public:
  // Refuses what node numbering refuses.
  static CaseResult<XiidmEmissionIndex> build(const BalancedNetworkTables& network, const DetailedConnectivity& hierarchy);

  const BalancedNetworkTables& network() const noexcept { return *network_; }
  const DetailedConnectivity& hierarchy() const noexcept { return *hierarchy_; }

  const ComponentMetadata* metadata_of(const ComponentId& id) const;
  const Terminal* terminal_of(const ComponentId& equipment, std::uint8_t terminal) const;
  std::optional<std::int64_t> node_number_of(const ComponentId& node) const;
  bool is_field_omitted(const ComponentId& id, OmittedFieldKind kind) const;
  const Bus* bus(std::uint64_t number) const;
  // The voltage levels of a substation, in collection order (a level without substation under
  // "kelvane-substation").
  const std::vector<const VoltageLevel*>* voltage_levels_of(const ComponentId& substation) const;
  const XiidmLevelContents& contents_of(const ComponentId& level) const;
  const std::vector<const Branch*>* transformers_of(const ComponentId& substation) const;
  const std::vector<const Transformer3W*>* transformers_3w_of(const ComponentId& substation) const;
  bool transformer_placed(const ComponentId& branch) const;
  bool flow_suppressed(const ComponentId& equipment) const;
  bool tie_line_calculation_branch(const ComponentId& branch) const;
  bool boundary_line_load(const ComponentId& load) const;
  bool boundary_line_generator(const ComponentId& generator) const;
  const std::vector<const OperationalLimitGroup*>* limit_groups_of(const ComponentId& equipment) const;
  // The tap changers recorded for a winding of a transformer, in collection order.
  std::vector<const TapChanger*> tap_changers_of(const ComponentId& transformer, std::uint8_t winding) const;
  const ReactiveLimits* reactive_limits_of(const ComponentId& equipment) const;

 private:
  const BalancedNetworkTables* network_ = nullptr;
  const DetailedConnectivity* hierarchy_ = nullptr;
  TextMap<const ComponentMetadata*> metadata_;
  TextMap<const Terminal*> terminals_;
  TextMap<std::int64_t> node_numbers_;
  TextSet omitted_;
  BusMap<const Bus*> buses_;
  TextMap<std::vector<const VoltageLevel*>> levels_by_substation_;
  TextMap<XiidmLevelContents> contents_;
  TextMap<std::vector<const Branch*>> transformers_;
  TextMap<std::vector<const Transformer3W*>> transformers_3w_;
  TextSet placed_transformers_;
  TextSet flow_suppressed_;
  TextSet tie_line_branches_;
  TextSet boundary_loads_;
  TextSet boundary_generators_;
  TextMap<std::vector<const OperationalLimitGroup*>> limit_groups_;
  TextMap<std::vector<const TapChanger*>> tap_changers_;
  TextMap<const ReactiveLimits*> reactive_limits_;
};

}  // namespace kelvane::tx
