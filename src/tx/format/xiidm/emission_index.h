// The XIIDM emission index: every record of a network placed under its substation and voltage
// level, with the lookups the element emitters read. Built once before any text is written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// The hash of the emission index's keys (a component's type and local id, with a terminal or
// field number): the seeded fast text hash, as every record of a network is keyed and looked up.
using XiidmKeyHash = LongTextHash;

using XiidmKeySet = std::unordered_set<std::string, XiidmKeyHash, std::equal_to<>>;
template <class Value>
using XiidmKeyMap = std::unordered_map<std::string, Value, XiidmKeyHash, std::equal_to<>>;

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

// The entry the writer prepares for each boundary line: its identifier text, and the record.
struct XiidmBoundaryLineEntry {
  std::string_view id;
  const BoundaryLine* line = nullptr;
};

// The balanced records that stand for the unpaired boundary lines of a hierarchy: each such line
// is a branch (uid "{line id}/line") from its bus to a boundary bus of its own that holds the
// line's calculation load. The boundary buses are those that no voltage level lists.
struct XiidmBoundaryCalculation {
  BusSet buses;
  TextSet branch_uids;
};
XiidmBoundaryCalculation find_boundary_calculation(const BalancedNetworkTables& network,
                                                   const DetailedConnectivity& hierarchy);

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
  // Whether the branch stands for an unpaired boundary line (from its bus to its boundary bus).
  bool boundary_line_branch(const ComponentId& branch) const;
  bool boundary_bus(std::uint64_t bus) const;
  bool voltage_level_written(const ComponentId& level) const;
  bool boundary_line_generator(const ComponentId& generator) const;
  const std::vector<const OperationalLimitGroup*>* limit_groups_of(const ComponentId& equipment) const;
  // The tap changers recorded for a winding of a transformer, in collection order.
  std::vector<const TapChanger*> tap_changers_of(const ComponentId& transformer, std::uint8_t winding) const;
  const ReactiveLimits* reactive_limits_of(const ComponentId& equipment) const;
  // Whether an HVDC link is written: it has a uid and both converter stations, each with a terminal
  // the document can state (a numbered node or a bus of a written voltage level). A link that is
  // not is left out whole, hvdcLine and stations alike.
  bool hvdc_written(const Hvdc& link) const { return written_links_.contains(&link); }
  // The uids of the links left out so, in list order.
  const std::vector<std::string>& unwritten_links() const noexcept { return unwritten_links_; }

  // The id written for a busbar section, switch or bus-breaker bus: its local id, or, where an id
  // of the document already holds it (substations, voltage levels and equipment come first), that
  // id followed by "_", "_2", "_3" ... up to the first one free. Every other element keeps its id.
  std::string_view written_id(const ComponentId& id) const;
  // The renamed ids by element kind ("busbar section", "switch", "bus"), with their counts.
  const std::map<std::string, std::size_t, std::less<>>& renamed_ids() const noexcept { return renamed_counts_; }
  // The node number a node-breaker terminal is written at. A node holds one terminal: a further
  // terminal on a node (after the busbar section there, or an earlier equipment) is given a new
  // node of its level, joined to its own by an internal connection.
  std::optional<std::int64_t> terminal_node_number(const Terminal& terminal) const;
  // The internal connections (node, added node) that join the added nodes of a level, and the
  // added nodes joined to one node.
  const std::vector<std::pair<std::int64_t, std::int64_t>>* added_connections(const ComponentId& level) const;
  const std::vector<std::int64_t>* added_nodes(const ComponentId& node) const;
  // The equipment whose terminals were moved to added nodes, in terminal order.
  const std::vector<std::string>& moved_equipment() const noexcept { return moved_equipment_; }
  // The disconnected terminals written at a node of their own that no calculated bus lists.
  std::size_t unlisted_detached() const noexcept { return unlisted_detached_; }
  // Whether a busbar section is written: its voltage level is written node-breaker (a bus-breaker
  // level holds buses, not busbar sections).
  bool busbar_section_written(const ComponentId& section) const;
  // The node numbers of a level that terminals are written at, sorted, each once (none when no
  // terminal of the level stands at a node).
  const std::vector<std::int64_t>* terminal_node_numbers(const ComponentId& level) const;

 private:
  void make_ids_unique();
  void give_terminals_own_nodes();

  const BalancedNetworkTables* network_ = nullptr;
  const DetailedConnectivity* hierarchy_ = nullptr;
  XiidmKeyMap<const ComponentMetadata*> metadata_;
  XiidmKeyMap<const Terminal*> terminals_;
  TextMap<std::int64_t> node_numbers_;
  XiidmKeySet omitted_;
  BusMap<const Bus*> buses_;
  XiidmKeyMap<std::vector<const VoltageLevel*>> levels_by_substation_;
  XiidmKeyMap<XiidmLevelContents> contents_;
  XiidmKeyMap<std::vector<const Branch*>> transformers_;
  XiidmKeyMap<std::vector<const Transformer3W*>> transformers_3w_;
  XiidmKeySet placed_transformers_;
  XiidmKeySet flow_suppressed_;
  XiidmKeySet tie_line_branches_;
  XiidmKeySet boundary_loads_;
  XiidmKeySet boundary_branches_;
  BusSet boundary_buses_;
  XiidmKeySet levels_;
  XiidmKeySet boundary_generators_;
  XiidmKeyMap<std::vector<const OperationalLimitGroup*>> limit_groups_;
  XiidmKeyMap<std::vector<const TapChanger*>> tap_changers_;
  XiidmKeyMap<const ReactiveLimits*> reactive_limits_;
  XiidmKeyMap<std::string> written_ids_;
  std::map<std::string, std::size_t, std::less<>> renamed_counts_;
  XiidmKeyMap<std::int64_t> moved_terminals_;
  XiidmKeyMap<std::vector<std::pair<std::int64_t, std::int64_t>>> added_connections_;
  XiidmKeyMap<std::vector<std::int64_t>> added_nodes_;
  std::vector<std::string> moved_equipment_;
  std::size_t unlisted_detached_ = 0;
  XiidmKeyMap<std::vector<std::int64_t>> terminal_nodes_;
  XiidmKeySet written_sections_;
  std::unordered_set<const Hvdc*> written_links_;
  std::vector<std::string> unwritten_links_;
};

}  // namespace kelvane::tx
