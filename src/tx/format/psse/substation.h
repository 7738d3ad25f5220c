// Node-breaker substations of PSS/E cases: the SUBSTATION DATA block read into the network's
// detailed connectivity, and the four substation tables (sub, subnode, subswd, subterm) built from
// it for writing. Failures carry the label "PSS/E RAWX 35", as the RAWX form of the same tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/validation/folded_items.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/psse/connectivity.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

inline constexpr std::string_view k_rawx_label = "PSS/E RAWX 35";

// A failure in the RAWX context: `FormatRead` with the label "PSS/E RAWX 35".
CaseError rawx_format_error(std::string message);

// ---- Table cells ----

// One cell of a RAWX table: null, an integer, a real or a text.
using RawxCell = std::variant<std::monostate, std::int64_t, double, std::string>;

struct RawxTable {
  std::vector<std::string_view> fields;
  std::vector<std::vector<RawxCell>> rows;
  // The cell of `field` in `row`, or nothing (no such field, or a short row).
  const RawxCell* cell(const std::vector<RawxCell>& row, std::string_view field) const;
};

// The cell of a .raw field: a text column gives the text unchanged; otherwise empty is null, an
// integer literal an integer, a decimal number a real (null when not finite); anything else fails
// with "internal PSS/E field `{column}` is not numeric".
CaseResult<RawxCell> rawx_cell_from_field(std::string_view column, std::string_view text, bool text_column);

// A cell as a number: null or missing gives the fallback, or "missing `{label}`" without one; a
// number, or a text that reads as one, gives its value when finite ("`{label}` is not a finite
// number" otherwise); other values "`{label}` is not numeric".
CaseResult<double> rawx_number(const RawxCell* cell, std::string_view label, std::optional<double> fallback);

// The compact JSON text of a cell (null, decimal integer, stored float, JSON string literal).
std::string rawx_cell_json_text(const RawxCell& cell);

// ---- Reading the SUBSTATION DATA block ----

// The element list an equipment record of the case produced.
enum class PsseEquipmentList : std::uint8_t { loads, shunts, generators, branches, transformers_3w, hvdc };

// The PSS/E identity of one equipment record of the case: its type code ("L", "F", "M", "B", "2",
// "3", "S", "D"), its identifier and its buses (0 where unused), and the element it became.
struct PsseEquipmentRecord {
  std::string type;
  std::string id;
  std::array<std::uint64_t, 3> buses{};
  PsseEquipmentList list = PsseEquipmentList::loads;
  std::size_t index = 0;
};

// The four node-breaker tables of a case, as cells under the PSS/E field names.
struct PsseNodeBreakerRows {
  RawxTable sub{{"isub", "name", "lati", "long", "srg"}, {}};
  RawxTable subnode{{"isub", "inode", "name", "ibus", "stat", "vm", "va"}, {}};
  RawxTable subswd{{"isub", "inode", "jnode", "swdid", "name", "type", "stat", "nstat", "xpu", "rate1", "rate2", "rate3"},
                   {}};
  RawxTable subterm{{"isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"}, {}};
};

// Reads node-breaker tables into the network's detailed connectivity: substations, voltage levels
// (one per substation and base voltage), connectivity nodes, topology switches, the terminals of
// the equipment the `equipment` records name, busbar sections on the nodes no equipment stands
// on, and the component metadata that carries names and PSS/E values (the metadata the network
// already had is kept). The network's elements must have their uids. Elements stated in service
// whose terminal stands on nodes that open switching devices cut off from every bus are taken out
// of service, with one READ.PSSE.VALUE_SUBSTITUTED finding naming them. Fails on rows that name
// unknown substations, nodes or buses, or that repeat one.
CaseResult<void> read_psse_node_breaker(BalancedNetwork& network, const PsseNodeBreakerRows& rows,
                                        const std::vector<PsseEquipmentRecord>& equipment,
                                        FindingCollector& context);

// Reads the SUBSTATION DATA block of a .raw text (the records after the line that begins the
// SUBSTATION section) into the network's detailed connectivity: substations, voltage levels,
// connectivity nodes, topology switches, terminals of the listed equipment, busbar sections of
// nodes without equipment, and the component metadata that carries names and PSS/E values (the
// metadata the network already had is kept). Elements without a uid get one first. Returns false
// (and changes nothing) when the block has no substation. The block's first line is at
// `search_from` (the line after the terminator that begins it; the case reader knows where it is).
CaseResult<bool> read_psse_substation_block(std::string_view text, BalancedNetwork& network,
                                            FindingCollector& context,
                                            const std::vector<PsseEquipmentRecord>& equipment,
                                            std::size_t search_from = 0);

// ---- Lookups ----

// Bus number to bus record, in ascending numeric order; of several buses with one number the last
// in list order is found. The map points into `buses` and must not outlive them.
using OrderedBusIndex = std::map<std::uint64_t, const Bus*>;
OrderedBusIndex build_ordered_bus_index(std::span<const Bus> buses);

// ---- Building the tables for writing ----

// The PSS/E type code and identifier the writer gave each element it wrote, by component identity.
struct PsseWrittenIdentity {
  std::string type;
  std::string id;
};
using PsseWrittenIdentities = std::map<PsseComponent, PsseWrittenIdentity>;

struct PsseSubstationTables {
  std::optional<RawxTable> sub;
  std::optional<RawxTable> subnode;
  std::optional<RawxTable> subswd;
  std::optional<RawxTable> subterm;
};

// Whether an equipment with `terminal_count` terminal records, of which `terminal` is one, is a
// busbar section whose single terminal (numbered 1) lies on the section's own node. Searches
// `sections` from `position` on and leaves `position` just after the matching section, or at the
// end when none matches.
bool is_busbar_section_at_node(std::span<const PsseBusbarRecord> sections, std::size_t& position,
                               const PsseComponent& equipment, const PsseTerminalRecord& terminal,
                               std::size_t terminal_count) noexcept;

// The node-breaker switching devices that substation records cannot hold as they stand, taken out
// of the detailed connectivity by `part_psse_substation_devices`.
struct PsseDeviceMoves {
  std::size_t across_buses = 0;    // open devices whose nodes are written on two buses
  std::size_t same_node = 0;       // devices from a node to itself
  core::FoldedItems across_samples;
};

// An open switching device whose two nodes the substation records write on two different buses
// becomes an open system switching device between those buses (readers that build a substation's
// buses from its nodes refuse a device across two buses, and the buses stay as the network states
// them; a network switch under the device's id already stands for it); a device from a node to
// itself joins nothing and leaves. The network's switches and its detailed connectivity are changed
// in place.
PsseDeviceMoves part_psse_substation_devices(BalancedNetwork& network);

// Whether two connectivity nodes of one substation state the same node number (voltage levels
// number their nodes each on their own).
bool psse_nodes_repeat_numbers(const BalancedNetwork& network);
// Gives each node that states a number an earlier node of its substation states the smallest
// number no node of the substation states, in node order, so that the substation block and every
// record that names a node (a regulated node) agree; one finding names them (none when no node
// was renumbered).
std::optional<core::Diagnostic> renumber_psse_repeated_nodes(BalancedNetwork& network);
// The findings that name the moves, one per kind.
void note_psse_device_moves(const PsseDeviceMoves& moves, std::vector<core::Diagnostic>& findings);

// Builds the four substation tables from the network's detailed connectivity, numbering
// substations and nodes as PSS/E needs, and reports what the tables cannot carry as EMIT.PSSE
// findings. A network without detailed connectivity gets no table. Fails on connectivity the
// numbering cannot resolve (unknown voltage levels, substations or buses, repeated numbers).
CaseResult<void> build_psse_substations(PsseSubstationTables& tables, const BalancedNetwork& network,
                                        const PsseWrittenIdentities& identities, FindingCollector& findings);

}  // namespace kelvane::tx
