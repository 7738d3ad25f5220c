// The element emitters of the XIIDM writer: the content of one network or subnetwork element
// (substations with their voltage levels, topology, equipment and transformers, then lines) and
// the extension blocks, written from the emission index.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/format/xiidm/emission_index.h"
#include "tx/format/xiidm/emit_text.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// Which components belong to the network element being written: all (no member set), the members
// of one subnetwork, or everything outside every subnetwork.
struct XiidmElementFilter {
  const TextSet* members = nullptr;
  bool inside = false;
  bool accepts(const ComponentId& id) const;
};

// Whether the element of a component type and local id belongs to the network being written:
// false without a local id or when the pair forms no component identity.
bool component_id_matches(const XiidmElementFilter& filter, std::string_view type, const std::optional<std::string>& local);

// The next load of the remaining list that the voltage level writes: one with a uid that forms an
// identity the filter accepts and that no boundary line names as its calculation load. Consumes
// the entries it passes over; null at the end. `refused` (when given) counts the uids that form no
// identity.
const Load* next_container_load(const XiidmElementFilter& filter, const XiidmEmissionIndex& index,
                                std::span<const Load* const>& remaining, std::size_t* refused = nullptr);
// The same over generators, with the boundary lines' calculation generators.
const Generator* next_container_generator(const XiidmElementFilter& filter, const XiidmEmissionIndex& index,
                                          std::span<const Generator* const>& remaining, std::size_t* refused = nullptr);

// The writer state the emitters share for one document: the index, the text and notes, and the
// tallies of what the document cannot carry (reported once per kind at the end).
struct XiidmContentWriter {
  const XiidmEmissionIndex& index;
  XiidmEmitState& state;
  std::map<std::string, std::size_t, std::less<>> records_dropped;  // kind to count
  std::map<std::string, std::size_t, std::less<>> fields_dropped;   // field description to count
  // The first identities of the elements counted under a field description, named in its note.
  std::map<std::string, std::vector<std::string>, std::less<>> field_samples;
  void drop_field(std::string_view field, std::string_view id);
  // Values XIIDM requires that the network does not state, written with a default: description to count.
  std::map<std::string, std::size_t, std::less<>> values_defaulted;
  // Whether a bus-breaker bus without a metadata name takes the name of its balanced bus (a
  // hierarchy derived from the buses has no metadata to carry it).
  bool balanced_bus_names = false;
  // Calculated bus records written into the bus of an earlier record that closed switches join.
  std::size_t calculated_buses_joined = 0;
  // Calculated bus records listing nodes that no closed switch joins, written as several buses.
  std::size_t calculated_buses_split = 0;
  // Nodes of calculated bus records that no terminal, switch or internal connection of the level
  // uses, left out of the records (the first one's id), and the records that held only such nodes,
  // not written.
  std::size_t unheld_bus_nodes = 0;
  std::string first_unheld_bus_node{};
  std::size_t unheld_calculated_buses = 0;
  // Switches with one bus or node at both ends, left out (IIDM refuses them, and they join
  // nothing): their count and the first written ids.
  std::size_t self_switches = 0;
  std::vector<std::string> self_switch_samples{};
  void drop_self_switch(std::string_view id);

  // Substations with their voltage levels and transformers, lines, and the report of
  // three-winding transformers no substation holds.
  void write_content(const XiidmElementFilter& filter);
  // The activePowerControl extension blocks (generators, then storage units); refusals of
  // unwritable controls are recorded in the state.
  void write_active_power_control_extensions(const XiidmElementFilter& filter, int blanks);
  // The slackTerminal extension of the element `slack_terminal_component` chose, when it passes
  // the filter and has a terminal.
  void write_slack_terminal_extension(const OptionalComponentId& slack, const XiidmElementFilter& filter,
                                      int blanks);
  // RECORD_DROPPED, FIELD_DROPPED and VALUE_DEFAULTED notes of the tallies.
  void append_drop_notes();
};

// The element that anchors the slack terminal: the first REF bus's first generator, storage unit,
// load or shunt with a uid (in that order), in service first; none without such a bus or element.
OptionalComponentId slack_terminal_component(const BalancedNetworkTables& network);

}  // namespace kelvane::tx
