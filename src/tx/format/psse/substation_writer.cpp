// The four substation tables built from the detailed connectivity, and the SUBSTATION DATA block
// of the .raw writer rendered from them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/validation/decimal.h"
#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/reader_internal.h"
#include "tx/format/psse/substation.h"
#include "tx/format/psse/text.h"
#include "tx/format/psse/writer_internal.h"

namespace kelvane::tx {
namespace {

// The properties every PSS/E side reads back; other property keys are reported as dropped.
constexpr std::string_view k_psse_property_keys[] = {
    "psse_vm",    "psse_va",    "psse_zr",    "psse_zx",    "psse_rt",    "psse_xt",    "psse_o1",
    "psse_f1",    "psse_o2",    "psse_f2",    "psse_o3",    "psse_f3",    "psse_o4",    "psse_f4",
    "psse_srg",   "psse_xpu",   "psse_wpf",   "psse_isub",  "psse_lati",  "psse_long",  "psse_stat",
    "psse_type",  "psse_eqid",  "psse_gtap",  "psse_wmod",  "psse_swdid", "psse_nstat", "psse_rate1",
    "psse_rate2", "psse_rate3", "psse_rmpct", "psse_bus_1", "psse_bus_2", "psse_bus_3", "psse_baslod"};

// A linear scan over the fixed key list. build_psse_substations calls it once per metadata
// property, and a key it does not find counts as one dropped value, so a property that the tables
// start to read must also be added to the list or it is reported as lost.
bool is_psse_property(std::string_view key) {
  return std::find(std::begin(k_psse_property_keys), std::end(k_psse_property_keys), key) !=
         std::end(k_psse_property_keys);
}



// Lookups of one metadata record's properties.
class Properties {
 public:
  // A null record is allowed and stands for a component without metadata: text() and name() then
  // give nothing, and the number lookups give their fallback. Callers can therefore look up any
  // component without testing first. The record is held by pointer and must outlive this object.
  explicit Properties(const PsseMetadataRecord* record) : record_(record) {}

  // The result is a view of text held by the record, not a copy, so it must not be kept after the
  // record is gone. Callers that store it build a std::string from it.
  std::optional<std::string_view> text(std::string_view key) const {
    if (record_ == nullptr) return std::nullopt;
    const auto found = record_->properties.find(key);
    if (found == record_->properties.end()) return std::nullopt;
    return std::string_view{found->second};
  }
  // A decimal real (an integer literal keeps its integer form, so the text reads back the same);
  // a default that is not finite gives null.
  RawxCell number(std::string_view key, double fallback) const {
    // The integer form is tried first: "12" becomes the integer cell 12, while "12.5" fails that
    // parse and becomes a real. Stated text that is neither falls through to the fallback, just as
    // if the key were absent.
    if (const auto stated = text(key)) {
      if (const auto integer = core::parse_decimal_i64(*stated)) return RawxCell{*integer};
      if (const auto value = psse_finite_number(*stated)) return RawxCell{*value};
    }
    return std::isfinite(fallback) ? RawxCell{fallback} : RawxCell{};
  }
  // Differs from number() in one case: the literal text "null" gives an empty cell. Without this
  // test that text would fail both parses and be replaced by the fallback, so a voltage stated as
  // null would come out as the bus voltage.
  RawxCell nullable_number(std::string_view key, double fallback) const {
    if (const auto stated = text(key); stated && *stated == "null") return RawxCell{};
    return number(key, fallback);
  }
  std::int64_t integer(std::string_view key, std::int64_t fallback) const {
    if (const auto stated = text(key)) {
      if (const auto value = core::parse_decimal_i64(*stated)) return *value;
      // A real is accepted when it has no fractional part, so 2.0 gives 2 and 2.5 gives the
      // fallback. The bound is 2^63, which is one more than the largest 64-bit signed integer, so
      // the conversion has to be the saturating one.
      if (const auto value = psse_finite_number(*stated);
          value && std::trunc(*value) == *value && std::fabs(*value) <= 9223372036854775808.0) {
        return psse_saturating_int(*value);
      }
    }
    return fallback;
  }
  // Gives nothing when there is no record, which leaves the substitute to the caller: a substation
  // falls back to its local id, a node or a switching device to a blank name.
  std::optional<std::string> name() const {
    if (record_ == nullptr) return std::nullopt;
    return record_->name;
  }

 private:
  const PsseMetadataRecord* record_;
};

// Taking the array by reference lets N be deduced, so the column list needs no separate count. The
// table starts with its columns set and no rows.
template <std::size_t N>
RawxTable table_of(const std::string_view (&fields)[N]) {
  RawxTable table;
  table.fields.assign(std::begin(fields), std::end(fields));
  return table;
}

// The order of names here and in the three lists below is the column order of the tables.
// build_psse_substations pushes its cells by position, so a name added or moved here needs the
// same change in each push_back on that table.
constexpr std::string_view k_psse_sub_fields[] = {"isub", "name", "lati", "long", "srg"};
constexpr std::string_view k_psse_subnode_fields[] = {"isub", "inode", "name", "ibus", "stat", "vm", "va"};
constexpr std::string_view k_psse_subswd_fields[] = {"isub", "inode", "jnode", "swdid", "name", "type",
                                                "stat", "nstat", "xpu",   "rate1", "rate2", "rate3"};
// ibus is the bus of the terminal's own node. jbus and kbus hold up to two further buses of the
// same equipment and stay null where there are none.
constexpr std::string_view k_psse_subterm_fields[] = {"isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"};

// Each number is a position in PsseConnectivity::counts and each text is the label used in the
// finding. Position 0 is not listed because it counts omission markers, which are reported with a
// message of their own.
constexpr std::pair<std::size_t, std::string_view> k_dropped_collections[] = {
    {2, "subnetwork"},
    {5, "bus breaker bus"},
    {6, "calculated bus"},
    {9, "junction"},
    {13, "operational limit group"},
    {14, "tap changer"},
    {15, "equipment reactive limit"},
    {16, "boundary line"},
    {17, "tie line"},
    {18, "DC converter unit"},
    {19, "DC topological node"},
    {20, "DC node"},
    {21, "DC ground"},
    {22, "DC busbar"},
    {23, "DC line detail"},
    {24, "DC series device"},
    {25, "DC topology switch"},
    {26, "voltage source converter detail"},
    {27, "line commutated converter detail"},
};

// What is written for one connectivity node, held at the node's position in dc.connectivity_nodes.
// It is filled in stages: isub and level first, inode once the stated numbers are known, and bus
// last, while the subnode rows are built.
struct NodeInfo {
  // The number of the block the node is written in. For a substation folded into another this is
  // the other one's number.
  std::int64_t isub = 0;
  std::int64_t inode = 0;
  // The bus the node is written on, which joined_node_buses may have changed from its calculated
  // bus. Terminal rows take their buses from here so that they agree with the subnode rows.
  std::uint64_t bus = 0;
  // The node's voltage level, kept so that switching devices and equipment terminals can be
  // checked against the level they declare.
  PsseComponent level;
};

// Sets of positions joined pairwise; each set's root is its least position.
class DisjointSets {
 public:
  // Each position starts as its own parent, that is, as a set of one.
  explicit DisjointSets(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
  }
  // Not const, because the walk shortens the path as it goes: each position visited is pointed at
  // its grandparent, which keeps later lookups short without changing which root is found.
  std::size_t root(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  // The lower root becomes the parent of the higher one, which keeps the least position as root.
  // Joining 4 with 2 and then 2 with 1 leaves 1 as the root of all three.
  // transformer_joined_substations depends on this to pick the first substation of a group.
  void join(std::size_t a, std::size_t b) {
    a = root(a), b = root(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

// The bus each node is written on. In a PSS/E substation the nodes that switching devices join,
// open or closed, are one bus that the open devices part; a node parted onto a calculated bus of its
// own, with no equipment on it (a busbar section at most), is written on the bus of the nodes it is
// joined to (the one bus that the group's equipment stands on), so the open devices part it again
// on every read. Each moved node is named in `moved`.
std::vector<std::optional<std::uint64_t>> joined_node_buses(const PsseConnectivity& dc, core::FoldedItems& moved) {
  // The result is parallel to connectivity_nodes. An entry is set only where the written bus
  // differs from the calculated one, so callers take the entry if present and the node's own
  // calculated bus otherwise.
  const std::size_t n = dc.connectivity_nodes.size();
  std::map<PsseComponent, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) index.insert_or_assign(dc.connectivity_nodes[i].component, i);
  DisjointSets sets(n);
  for (const auto& item : dc.switches) {
    // A device with an end that is not a node joins nothing here, and neither does one whose node
    // is not in the list. Open and closed devices are treated alike, as the group is what the
    // devices could join.
    if (!item.endpoint1.is_node || !item.endpoint2.is_node) continue;
    const auto one = index.find(item.endpoint1.component);
    const auto two = index.find(item.endpoint2.component);
    if (one == index.end() || two == index.end()) continue;
    sets.join(one->second, two->second);
  }
  std::vector<bool> holds_equipment(n, false);
  for (const auto& terminal : dc.terminals) {
    // A busbar section is the node itself in PSS/E, not equipment on it.
    if (!terminal.node || terminal.equipment.type == "busbar_section") continue;
    if (const auto found = index.find(*terminal.node); found != index.end()) holds_equipment[found->second] = true;
  }
  // Per group: the buses its equipment stands on, and whether it holds equipment at all.
  std::map<std::size_t, std::set<std::uint64_t>> equipment_buses;
  for (std::size_t i = 0; i < n; ++i) {
    // Only nodes that have both a bus and equipment count. A node without equipment must not add
    // its bus, or the very node to be moved would make the group look as if it stood on two buses.
    const auto& bus = dc.connectivity_nodes[i].calculated_bus;
    if (bus && holds_equipment[i]) equipment_buses[sets.root(i)].insert(*bus);
  }
  std::vector<std::optional<std::uint64_t>> written(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& node = dc.connectivity_nodes[i];
    // A node that holds equipment keeps its own bus, since moving it would move the equipment too.
    // A node without a calculated bus is left for the caller to handle.
    if (!node.calculated_bus || holds_equipment[i]) continue;
    const auto group = equipment_buses.find(sets.root(i));
    // The target must be unambiguous. Say node A with a load is on bus 10 and the bare node B on
    // bus 11, joined by an open device: the group's set is {10}, so B is written on 10. If a third
    // joined node held a generator on bus 12, the set would be {10, 12} and B would stay on 11.
    if (group == equipment_buses.end() || group->second.size() != 1) continue;
    const std::uint64_t bus = *group->second.begin();
    if (bus == *node.calculated_bus) continue;
    written[i] = bus;
    moved.add(core::str_cat(psse_component_text(node.component), " (bus ", *node.calculated_bus, " written ", bus,
                            ")"));
  }
  return written;
}

// Per substation (by position), the position of the substation whose block it is written in: the
// first of the substations that transformers join, directly or through others.
std::vector<std::size_t> transformer_joined_substations(
    const PsseConnectivity& dc, const PsseWrittenIdentities& identities,
    const std::map<PsseComponent, const PsseVoltageLevelRecord*>& levels) {
  const std::size_t n = dc.substations.size();
  std::map<PsseComponent, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) index.try_emplace(dc.substations[i].component, i);
  DisjointSets sets(n);
  // The identity under which the element is written decides first, and its codes "2" and "3" count
  // as transformers. The component's own type is used only for equipment that has no written
  // identity.
  const auto is_transformer = [&](const PsseComponent& equipment) {
    if (const auto known = identities.find(equipment); known != identities.end()) {
      return known->second.type == "2" || known->second.type == "3";
    }
    return equipment.type == "transformer";
  };
  std::map<PsseComponent, std::size_t> first_end;
  for (const auto& terminal : dc.terminals) {
    if (!is_transformer(terminal.equipment)) continue;
    const auto level = levels.find(terminal.voltage_level);
    // A terminal whose voltage level is unknown or has no substation is passed over here.
    // build_psse_substations raises the error itself if a connectivity node uses such a level.
    if (level == levels.end() || !level->second->substation) continue;
    const auto substation = index.find(*level->second->substation);
    if (substation == index.end()) continue;
    // The first terminal seen of a transformer only records its substation. Each later terminal is
    // joined to that one, which is enough to connect all windings, and joining a substation to
    // itself changes nothing.
    const auto [first, inserted] = first_end.try_emplace(terminal.equipment, substation->second);
    if (inserted) continue;
    sets.join(first->second, substation->second);
  }
  std::vector<std::size_t> into(n);
  for (std::size_t i = 0; i < n; ++i) into[i] = sets.root(i);
  return into;
}

}  // namespace

// Changes the network itself: open devices between nodes of two buses leave the detailed
// connectivity and become system switches, and devices from a node to itself are removed. It only
// counts and samples what it did; note_psse_device_moves turns the result into findings.
PsseDeviceMoves part_psse_substation_devices(BalancedNetwork& network) {
  PsseDeviceMoves moves;
  // Moving a device can part a node from the group whose bus it was written on; the nodes' buses
  // are worked out again until no device lies across two of them.
  while (network->detailed_connectivity) {
    // Parsed afresh on each pass because the previous pass may have removed switches, which
    // changes the groups. Each pass that does not end the loop removes at least one device, so the
    // loop ends.
    const PsseConnectivity dc = parse_psse_connectivity(network->detailed_connectivity->get());
    // The moved nodes are not reported here. build_psse_substations calls joined_node_buses again
    // and reports them from there, so they are not named twice.
    core::FoldedItems unused;
    const std::vector<std::optional<std::uint64_t>> joined = joined_node_buses(dc, unused);
    std::map<PsseComponent, std::size_t> nodes;
    for (std::size_t i = 0; i < dc.connectivity_nodes.size(); ++i) {
      nodes.insert_or_assign(dc.connectivity_nodes[i].component, i);
    }
    std::map<PsseComponent, const PsseMetadataRecord*> metadata;
    for (const auto& record : dc.component_metadata) metadata.insert_or_assign(record.component, &record);
    // Gives the bus a node will be written on, preferring the joined bus over the calculated one.
    // Judging by the calculated bus alone would move a device whose bare end node is about to be
    // written on the other end's bus. An unknown node or one without a bus gives nothing.
    const auto bus_of = [&](const PsseEndpoint& endpoint) -> std::optional<std::uint64_t> {
      const auto found = nodes.find(endpoint.component);
      if (found == nodes.end()) return std::nullopt;
      return joined[found->second] ? joined[found->second] : dc.connectivity_nodes[found->second].calculated_bus;
    };
    // A device the network already states between the buses (under the device's id) is not added again.
    std::set<std::string_view> stated;
    for (const Switch& device : network->switches) {
      if (device.uid) stated.insert(*device.uid);
    }
    // Marks devices by their position in dc.switches. The removal below applies the marks to the
    // network's own switch list, so both lists must have the same length and order.
    std::vector<bool> leaves(dc.switches.size(), false);
    std::vector<Switch> added;
    for (std::size_t i = 0; i < dc.switches.size(); ++i) {
      const PsseSwitchRecord& item = dc.switches[i];
      if (!item.endpoint1.is_node || !item.endpoint2.is_node) continue;
      if (item.endpoint1.component == item.endpoint2.component) {
        leaves[i] = true;
        ++moves.same_node;
        continue;
      }
      // A closed device across two buses joins them: the buses are one, which is the merge's
      // business, not a device's to part.
      if (!item.open) continue;
      const auto one = bus_of(item.endpoint1);
      const auto two = bus_of(item.endpoint2);
      // A device stays when either bus is unknown or both ends are on one bus; an open device
      // inside one bus is what a substation block can hold.
      if (!one || !two || *one == *two) continue;
      // Marked and counted before the check for an already stated switch. The device leaves the
      // substation detail in either case, and that check decides only whether a new system switch
      // is added.
      leaves[i] = true;
      ++moves.across_buses;
      moves.across_samples.add(core::str_cat(psse_component_text(item.component), " (bus ", *one, " to ", *two, ")"));
      if (stated.contains(item.component.local_id)) continue;
      const auto found = metadata.find(item.component);
      const Properties properties{found == metadata.end() ? nullptr : found->second};
      psse_detail::ExtrasBuilder extras;
      // The circuit id is the stated device id, or the component's local id when none is stated.
      extras.add_text("psse_ckt", properties.text("psse_swdid").value_or(item.component.local_id));
      if (const auto name = properties.name()) extras.add_text("psse_name", *name);
      // Uses the same default as the subswd rows, 2 for a breaker and 3 for any other kind, so a
      // device gets the same type code whichever way it is written.
      extras.add_int("psse_stype", properties.integer("psse_type", item.kind == PsseSwitchKind::breaker ? 2 : 3));
      Switch device;
      device.from = *one;
      device.to = *two;
      // Only open devices get this far, so the new switch is open. The uid set next lets a later
      // pass or call find it in `stated` and not add it a second time.
      device.closed = false;
      device.uid = item.component.local_id;
      device.extras = extras.finish();
      added.push_back(std::move(device));
    }
    // Nothing leaves, so the network already has the wanted form. Stopping before the mutable
    // access below means that a network without such devices is not changed.
    if (std::find(leaves.begin(), leaves.end(), true) == leaves.end()) break;
    DetailedConnectivity* connectivity = detailed_connectivity_mut(network);
    std::vector<TopologySwitch> kept;
    kept.reserve(connectivity->switches.size());
    for (std::size_t i = 0; i < connectivity->switches.size(); ++i) {
      if (!leaves[i]) kept.push_back(std::move(connectivity->switches[i]));
    }
    connectivity->switches = std::move(kept);
    std::vector<Switch>& switches = switches_mut(network);
    for (Switch& device : added) switches.push_back(std::move(device));
  }
  return moves;
}

namespace {

// The substation of each voltage level that has one.
std::map<ComponentId, ComponentId> level_substations(const DetailedConnectivity& detail) {
  std::map<ComponentId, ComponentId> substation_of;
  for (const VoltageLevel& level : detail.voltage_levels) {
    if (level.substation) substation_of.insert_or_assign(level.component, *level.substation);
  }
  return substation_of;
}

}  // namespace

// Looks per substation, not per voltage level: two levels of one substation that both state node 3
// give true, while node 3 in two substations gives false. Nodes without a number or a substation
// are ignored. It changes nothing, so it also serves as the test before renumbering.
bool psse_nodes_repeat_numbers(const BalancedNetwork& network) {
  if (!network->detailed_connectivity) return false;
  const DetailedConnectivity& detail = network->detailed_connectivity->get();
  const std::map<ComponentId, ComponentId> substation_of = level_substations(detail);
  std::map<ComponentId, std::set<std::int32_t>> used;
  for (const ConnectivityNode& node : detail.connectivity_nodes) {
    const auto substation = substation_of.find(node.voltage_level);
    if (substation == substation_of.end() || !node.node_number) continue;
    if (!used[substation->second].insert(*node.node_number).second) return true;
  }
  return false;
}

std::optional<core::Diagnostic> renumber_psse_repeated_nodes(BalancedNetwork& network) {
  if (!psse_nodes_repeat_numbers(network)) return std::nullopt;
  DetailedConnectivity* detail = detailed_connectivity_mut(network);
  const std::map<ComponentId, ComponentId> substation_of = level_substations(*detail);
  // All stated numbers are collected before any is given out, so that a new number cannot collide
  // with one that a later node in the list states.
  std::map<ComponentId, std::set<std::int32_t>> stated;
  for (const ConnectivityNode& node : detail->connectivity_nodes) {
    const auto substation = substation_of.find(node.voltage_level);
    if (substation != substation_of.end() && node.node_number) stated[substation->second].insert(*node.node_number);
  }
  std::map<ComponentId, std::set<std::int32_t>> held;
  std::map<ComponentId, std::int32_t> counters;
  core::FoldedItems renumbered;
  for (ConnectivityNode& node : detail->connectivity_nodes) {
    const auto substation = substation_of.find(node.voltage_level);
    if (substation == substation_of.end() || !node.node_number) continue;
    // `held` fills in list order, so the first node to state a number keeps it and only the later
    // ones go on to be renumbered. `stated` cannot serve for this test, since it already holds the
    // number of every node.
    if (held[substation->second].insert(*node.node_number).second) continue;
    std::set<std::int32_t>& taken = stated[substation->second];
    // One counter per substation, kept between nodes so that the search does not restart at 1.
    // With 1, 2 and 3 stated and a second node that states 2, the counter passes 1, 2 and 3 and
    // gives 4.
    std::int32_t& next = counters.try_emplace(substation->second, 1).first->second;
    while (next < std::numeric_limits<std::int32_t>::max() && taken.contains(next)) ++next;
    // A substation of 2^31 numbered nodes is no case; its repeated number stays for the block to refuse.
    if (taken.contains(next)) continue;
    // Recorded before the assignment below, since the message names the number that the node had.
    renumbered.add(core::str_cat("connectivity_node/", node.component.local_id(), " (node ", *node.node_number,
                                 " of substation ", substation->second.local_id(), ")"));
    node.node_number = next;
    // The new number counts as taken at once. The counter itself is not advanced here; the next
    // search steps past this number because it finds it in the set.
    taken.insert(next);
  }
  if (renumbered.empty()) return std::nullopt;
  return core::new_diagnostic(k_emit_psse_value_substituted,
                              core::str_cat(renumbered.count(),
                                            " connectivity node(s) renumbered: another node of their PSS/E substation "
                                            "states the same node number: ",
                                            renumbered.samples()));
}

// Adds at most one finding for each kind of move and none when the counts are zero. The devices
// moved across buses are reported as changed in form, those from a node to itself as dropped.
void note_psse_device_moves(const PsseDeviceMoves& moves, std::vector<core::Diagnostic>& findings) {
  if (moves.across_buses > 0) {
    findings.push_back(core::new_diagnostic(
        k_emit_psse_value_collapsed,
        core::str_cat(moves.across_buses,
                      " open substation switching device(s) between nodes of two buses written as open system "
                      "switching devices between those buses (readers that build a substation's buses from its "
                      "nodes refuse a device across two buses): ",
                      moves.across_samples.samples())));
  }
  if (moves.same_node > 0) {
    findings.push_back(core::new_diagnostic(
        k_emit_psse_record_dropped,
        core::str_cat(moves.same_node,
                      " substation switching device(s) from a node to itself left out: they join nothing")));
  }
}

// Reports what the tables cannot hold, then numbers substations and nodes, and from these builds
// the device and terminal rows. The steps depend on each other: devices and terminals look up
// nodes through `recorded` and `infos`, which are complete only after the subnode rows are done.
// An error can leave some tables already set and findings already recorded, so a caller must
// discard both, as write_substation_block does.
CaseResult<void> build_psse_substations(PsseSubstationTables& tables, const BalancedNetwork& network,
                                        const PsseWrittenIdentities& identities, FindingCollector& findings) {
  if (!network->detailed_connectivity) return {};
  const PsseConnectivity dc = parse_psse_connectivity(network->detailed_connectivity->get());

  for (const auto& [index, label] : k_dropped_collections) {
    if (dc.counts[index] > 0) {
      record_finding(findings, k_emit_psse_record_dropped,
                     core::str_cat(dc.counts[index], " detailed ", label,
                                   " record(s) dropped: PSS/E RAWX substation tables cannot represent them"));
    }
  }
  if (dc.counts[0] > 0) {
    record_finding(findings, k_emit_psse_field_dropped,
                   core::str_cat(dc.counts[0],
                                 " detailed source omission marker(s) dropped: PSS/E RAWX cannot retain source absence "
                                 "markers"));
  }
  std::size_t count = 0;
  for (const auto& substation : dc.substations) {
    count += substation.geographical_tags.size() + (substation.country ? 1 : 0) + (substation.operator_name ? 1 : 0);
  }
  if (count > 0) {
    record_finding(findings, k_emit_psse_field_dropped,
                   core::str_cat(count,
                                 " substation country, operator, or geographical tag value(s) dropped: PSS/E RAWX "
                                 "`sub` has no corresponding fields"));
  }
  count = 0;
  for (const auto& record : dc.component_metadata) {
    count += record.aliases.size() + record.external_identifiers.size() +
             (record.equipment_container ? 1 : 0) + (record.fictitious ? 1 : 0);
    // Counts each property whose key is not in the fixed list. The keys in the list are not
    // reported, whether or not the component at hand makes use of them.
    for (const auto& [key, value] : record.properties) count += is_psse_property(key) ? 0 : 1;
  }
  if (count > 0) {
    record_finding(findings, k_emit_psse_extras_dropped,
                   core::str_cat(count,
                                 " detailed component metadata value(s) dropped: PSS/E RAWX emits only its named "
                                 "substation, node, switch, and terminal fields"));
  }
  count = static_cast<std::size_t>(
      std::count_if(dc.switches.begin(), dc.switches.end(), [](const auto& item) { return item.retained; }));
  if (count > 0) {
    record_finding(findings, k_emit_psse_field_dropped,
                   core::str_cat(count,
                                 " topology switch retained flag(s) dropped: PSS/E RAWX switching device records have "
                                 "no retained field"));
  }
  count = static_cast<std::size_t>(std::count_if(dc.switches.begin(), dc.switches.end(), [](const auto& item) {
    return item.kind == PsseSwitchKind::load_break_switch;
  }));
  if (count > 0) {
    record_finding(findings, k_emit_psse_value_collapsed,
                   core::str_cat(count,
                                 " load break switch kind(s) emitted as disconnectors: PSS/E RAWX has no distinct load "
                                 "break switch code"));
  }
  {
    // The terminal losses are gathered in one pass and reported together below, one finding for
    // each kind that occurs.
    std::size_t identities_count = 0, buses = 0, disconnected = 0, flows = 0, noncanonical = 0;
    std::map<PsseComponent, std::vector<std::uint8_t>> numbers;
    for (const auto& terminal : dc.terminals) {
      identities_count += terminal.component ? 1 : 0;
      buses += (terminal.bus ? 1 : 0) + (terminal.connectable_bus ? 1 : 0);
      disconnected += terminal.connected ? 0 : 1;
      flows += (terminal.active_power_mw ? 1 : 0) + (terminal.reactive_power_mvar ? 1 : 0);
      numbers[terminal.equipment].push_back(terminal.terminal);
    }
    for (auto& [equipment, list] : numbers) {
      std::sort(list.begin(), list.end());
      // Canonical numbers are 1, 2, 3 and so on for each piece of equipment. After sorting,
      // terminals 1 and 3 give one mismatch, since the second should be 2, and two terminals both
      // numbered 1 also give one.
      for (std::size_t i = 0; i < list.size(); ++i) noncanonical += list[i] != i + 1 ? 1 : 0;
    }
    const std::pair<std::size_t, std::string_view> counts[] = {
        {identities_count, "terminal component identities"},
        {buses, "terminal bus and connectable bus references"},
        {disconnected, "disconnected terminal flags"},
        {flows, "terminal active and reactive power values"},
        {noncanonical, "noncanonical terminal sequence numbers"}};
    for (const auto& [n, label] : counts) {
      if (n > 0) {
        record_finding(findings, k_emit_psse_field_dropped,
                       core::str_cat(n, " ", label, " dropped: PSS/E RAWX `subterm` has no corresponding field"));
      }
    }
  }
  // Each row of the node, device and terminal tables needs a node number, so without nodes nothing
  // can be written. This is a reported loss and not an error: the call succeeds with the tables
  // unset, and the block rendered from them is empty.
  if (dc.connectivity_nodes.empty()) {
    count = dc.substations.size() + dc.voltage_levels.size() + dc.busbar_sections.size() + dc.switches.size() +
            dc.terminals.size();
    if (count > 0) {
      record_finding(findings, k_emit_psse_record_dropped,
                     core::str_cat(count,
                                   " detailed substation, voltage level, busbar, switch, or terminal record(s) dropped: "
                                   "PSS/E RAWX substation tables require connectivity nodes"));
    }
    return {};
  }

  // Indexes: the later record of a repeated key is the one found.
  std::map<PsseComponent, const PsseMetadataRecord*> metadata;
  for (const auto& record : dc.component_metadata) metadata.insert_or_assign(record.component, &record);
  std::map<PsseComponent, const PsseVoltageLevelRecord*> levels;
  for (const auto& record : dc.voltage_levels) levels.insert_or_assign(record.component, &record);
  const OrderedBusIndex buses = build_ordered_bus_index(network->buses.get());
  const auto properties_of = [&](const PsseComponent& component) {
    const auto found = metadata.find(component);
    return Properties{found == metadata.end() ? nullptr : found->second};
  };

  // Substation numbers: stated ones first, then the free numbers from 1 in list order.
  std::vector<std::optional<std::int64_t>> numbers(dc.substations.size());
  std::set<std::int64_t> used;
  for (std::size_t i = 0; i < dc.substations.size(); ++i) {
    const auto& substation = dc.substations[i];
    std::optional<std::int64_t> candidate;
    const Properties properties = properties_of(substation.component);
    // A stated number that parses wins over the local id. With "7" stated the candidate is 7; with
    // text that is no integer the local id is tried, so "12" gives 12 and "SUB-A" gives none.
    if (const auto stated = properties.text("psse_isub"); stated && core::parse_decimal_i64(*stated)) {
      candidate = core::parse_decimal_i64(*stated);
    } else {
      candidate = core::parse_decimal_i64(substation.component.local_id);
    }
    // Numbers below 1 count as not stated. The local id is not tried after a stated 0; the
    // substation takes a free number in the loop below.
    if (candidate && *candidate < 1) candidate.reset();
    // Two substations that state one number are an error and not a renumbering, because the rows
    // of all tables are tied to their block by this number alone.
    if (candidate && !used.insert(*candidate).second) {
      return rawx_format_error(core::str_cat("detailed connectivity repeats PSS/E substation number ", *candidate));
    }
    numbers[i] = candidate;
  }
  // Runs after all stated numbers are in `used`, so a free number cannot take one that a later
  // substation states. With 1 and 3 stated, two substations without a number get 2 and 4.
  std::int64_t counter = 1;
  for (auto& number : numbers) {
    if (number) continue;
    while (used.contains(counter)) ++counter;
    number = counter;
    used.insert(counter);
    ++counter;
  }
  // A transformer lies inside one substation, as the readers that build substations from these
  // blocks hold it: the substations a transformer joins are written as one block, under the first one's
  // number and name.
  const std::vector<std::size_t> folded_into = transformer_joined_substations(dc, identities, levels);
  core::FoldedItems folded;
  std::map<PsseComponent, std::int64_t> substation_numbers;
  RawxTable sub = table_of(k_psse_sub_fields);
  for (std::size_t i = 0; i < dc.substations.size(); ++i) {
    const auto& substation = dc.substations[i];
    const std::size_t into = folded_into[i];
    // A folded substation is entered under the number of the block it goes into, and its nodes,
    // devices and terminals follow through this map. Its own number stays in `used` but gets no
    // `sub` row.
    substation_numbers.insert_or_assign(substation.component, *numbers[into]);
    if (into != i) {
      folded.add(core::str_cat(psse_component_text(substation.component), " into substation ", *numbers[into], " (",
                               psse_component_text(dc.substations[into].component), ")"));
      continue;
    }
    const Properties properties = properties_of(substation.component);
    sub.rows.push_back({RawxCell{*numbers[i]}, RawxCell{properties.name().value_or(substation.component.local_id)},
                        properties.number("psse_lati", 0.0), properties.number("psse_long", 0.0),
                        properties.number("psse_srg", 0.0)});
  }
  if (!sub.rows.empty()) tables.sub = std::move(sub);
  if (!folded.empty()) {
    record_finding(findings, k_emit_psse_value_collapsed,
                   core::str_cat(folded.count(),
                                 " substation(s) written in the substation block of another that a transformer joins "
                                 "them to (a transformer lies inside one PSS/E substation): ",
                                 folded.samples()));
  }

  // Node numbers: stated ones, then the free numbers from 1 within each substation.
  std::vector<NodeInfo> infos(dc.connectivity_nodes.size());
  std::vector<bool> stated_number(dc.connectivity_nodes.size(), false);
  core::FoldedItems renumbered;
  std::map<std::int64_t, std::set<std::int64_t>> used_nodes;
  for (std::size_t i = 0; i < dc.connectivity_nodes.size(); ++i) {
    const auto& node = dc.connectivity_nodes[i];
    const auto level = levels.find(node.voltage_level);
    if (level == levels.end()) {
      return rawx_format_error(core::str_cat("connectivity node ", psse_component_text(node.component),
                                             " refers to unknown voltage level ",
                                             psse_component_text(node.voltage_level)));
    }
    if (!level->second->substation) {
      return rawx_format_error(core::str_cat("node breaker voltage level ", psse_component_text(node.voltage_level),
                                             " has no substation"));
    }
    const auto number = substation_numbers.find(*level->second->substation);
    if (number == substation_numbers.end()) {
      return rawx_format_error(core::str_cat("voltage level ", psse_component_text(node.voltage_level),
                                             " refers to unknown substation ",
                                             psse_component_text(*level->second->substation)));
    }
    // Set before the number test, because the second loop needs isub for the nodes that skip the
    // rest of this one.
    infos[i].isub = number->second;
    infos[i].level = node.voltage_level;
    if (node.node_number) {
      // Voltage levels number their nodes each on their own; a number the substation already holds
      // goes to the first node that states it, and the others take free numbers.
      if (!used_nodes[number->second].insert(*node.node_number).second) {
        renumbered.add(core::str_cat(psse_component_text(node.component), " (node ", *node.node_number,
                                     " of substation ", number->second, ")"));
        continue;
      }
      infos[i].inode = *node.node_number;
      stated_number[i] = true;
    }
  }
  // A second pass, so that free numbers avoid each number stated in the block, including those of
  // nodes further down the list. If two voltage levels both state 1 and 2, the first level's nodes
  // keep them and the second level's get 3 and 4.
  std::map<std::int64_t, std::int64_t> node_counters;
  for (std::size_t i = 0; i < dc.connectivity_nodes.size(); ++i) {
    if (stated_number[i]) continue;
    auto& set = used_nodes[infos[i].isub];
    std::int64_t& next = node_counters.try_emplace(infos[i].isub, 1).first->second;
    while (set.contains(next)) {
      // The counter is 64 bits wide but node numbers stop at the 32-bit maximum. Reaching that
      // value with it already in use means that the block is full.
      if (next == std::numeric_limits<std::int32_t>::max()) {
        return rawx_format_error(core::str_cat("RAWX substation ", infos[i].isub, " has no available node number"));
      }
      ++next;
    }
    infos[i].inode = next;
    set.insert(next);
    // The counter stays at the maximum once that is given out. The next node then finds it in use
    // and gets the error above, not a number out of range.
    if (next < std::numeric_limits<std::int32_t>::max()) ++next;
  }
  if (!renumbered.empty()) {
    record_finding(findings, k_emit_psse_value_substituted,
                   core::str_cat(renumbered.count(),
                                 " connectivity node(s) renumbered: another node of their PSS/E substation states the "
                                 "same node number: ",
                                 renumbered.samples()));
  }
  // Maps a node component to its position in `infos`. Devices, internal connections and terminals
  // are all resolved through it, so a component missing here is a node that has no subnode row.
  std::map<PsseComponent, std::size_t> recorded;
  core::FoldedItems moved;
  const std::vector<std::optional<std::uint64_t>> joined = joined_node_buses(dc, moved);
  RawxTable subnode = table_of(k_psse_subnode_fields);
  for (std::size_t i = 0; i < dc.connectivity_nodes.size(); ++i) {
    const auto& node = dc.connectivity_nodes[i];
    if (!node.calculated_bus) {
      return rawx_format_error(core::str_cat("connectivity node ", psse_component_text(node.component),
                                             " has no calculated bus for RAWX output"));
    }
    // The bus must exist in the balanced network, because the row falls back on that bus's voltage
    // and angle. A node without a calculated bus has already ended the build, so the dereference
    // here holds a value.
    const auto bus = buses.find(joined[i].value_or(*node.calculated_bus));
    if (bus == buses.end()) {
      return rawx_format_error(core::str_cat("connectivity node ", psse_component_text(node.component),
                                             " refers to unknown calculated bus ", *node.calculated_bus));
    }
    infos[i].bus = bus->first;
    recorded.insert_or_assign(node.component, i);
    const Properties properties = properties_of(node.component);
    // A node's stated voltage and angle come before those of its bus, and a stated "null" stays
    // null. The status is 1 unless the metadata states another.
    subnode.rows.push_back({RawxCell{infos[i].isub}, RawxCell{infos[i].inode},
                            RawxCell{properties.name().value_or(std::string{})},
                            RawxCell{static_cast<std::int64_t>(infos[i].bus)},
                            RawxCell{properties.integer("psse_stat", 1)},
                            properties.nullable_number("psse_vm", bus->second->vm),
                            properties.nullable_number("psse_va", bus->second->va)});
  }
  // Set without testing for rows, unlike the other tables: there is at least one node at this
  // point, and each one added a row.
  tables.subnode = std::move(subnode);
  if (!moved.empty()) {
    record_finding(findings, k_emit_psse_value_substituted,
                   core::str_cat(moved.count(),
                                 " connectivity node(s) with no equipment, parted from their substation's bus by open "
                                 "switching devices, written on that bus, which the open devices part again: ",
                                 moved.samples()));
  }

  // Switching devices between two nodes.
  RawxTable subswd = table_of(k_psse_subswd_fields);
  std::size_t skipped = 0;
  for (const auto& item : dc.switches) {
    // A device with an end that is not a node is skipped and reported as dropped. A device that
    // names a node which is not in the list is an error, since the connectivity then contradicts
    // itself.
    if (!item.endpoint1.is_node || !item.endpoint2.is_node) {
      ++skipped;
      continue;
    }
    const auto first = recorded.find(item.endpoint1.component);
    if (first == recorded.end()) {
      return rawx_format_error(core::str_cat("RAWX switch endpoint ", psse_component_text(item.endpoint1.component),
                                             " is not a known node"));
    }
    const auto second = recorded.find(item.endpoint2.component);
    if (second == recorded.end()) {
      return rawx_format_error(core::str_cat("RAWX switch endpoint ", psse_component_text(item.endpoint2.component),
                                             " is not a known node"));
    }
    const NodeInfo& one = infos[first->second];
    const NodeInfo& two = infos[second->second];
    // Both nodes and the device must share one voltage level. A level belongs to one substation,
    // so this also guarantees that both nodes lie in the same block, which is why the row needs
    // only the first node's isub.
    if (one.level != two.level || one.level != item.voltage_level) {
      return rawx_format_error(core::str_cat("RAWX switch ", psse_component_text(item.component),
                                             " does not stay within its declared voltage level"));
    }
    const Properties properties = properties_of(item.component);
    const std::int64_t type = properties.integer("psse_type", item.kind == PsseSwitchKind::breaker ? 2 : 3);
    // The position comes from the device's open flag, 1 for closed and 0 for open; a "psse_stat"
    // property on a device is not consulted. The normal position is 1 unless stated, and the
    // reactance and ratings are 0 unless stated.
    subswd.rows.push_back({RawxCell{one.isub}, RawxCell{one.inode}, RawxCell{two.inode},
                           RawxCell{std::string{properties.text("psse_swdid").value_or(item.component.local_id)}},
                           RawxCell{properties.name().value_or(std::string{})}, RawxCell{type},
                           RawxCell{std::int64_t{item.open ? 0 : 1}}, RawxCell{properties.integer("psse_nstat", 1)},
                           properties.number("psse_xpu", 0.0), properties.number("psse_rate1", 0.0),
                           properties.number("psse_rate2", 0.0), properties.number("psse_rate3", 0.0)});
  }
  if (skipped > 0) {
    record_finding(findings, k_emit_psse_record_dropped,
                   core::str_cat(skipped,
                                 " detailed topology switch record(s) dropped: PSS/E RAWX `subswd` requires two "
                                 "connectivity node endpoints"));
  }
  // An internal connection joins two nodes for good: a closed generic connector (type 1), which no
  // reader opens, so that the equipment on the two nodes stays on one bus.
  std::size_t connections = 0;
  // Read from the network's own detailed connectivity and not from the parsed form used elsewhere,
  // so the node ids are first turned into PsseComponent keys.
  for (const InternalConnection& connection : network->detailed_connectivity->get().internal_connections) {
    const auto first = recorded.find(
        PsseComponent{std::string{connection.node1.component_type()}, std::string{connection.node1.local_id()}});
    const auto second = recorded.find(
        PsseComponent{std::string{connection.node2.component_type()}, std::string{connection.node2.local_id()}});
    if (first == recorded.end() || second == recorded.end()) {
      return rawx_format_error(core::str_cat("RAWX internal connection in ",
                                             connection.voltage_level.local_id(), " joins a node that is not known"));
    }
    const NodeInfo& one = infos[first->second];
    const NodeInfo& two = infos[second->second];
    // No row is added when both ends carry the same node number, and such a connection is left out
    // of the reported count.
    if (one.inode == two.inode) continue;
    ++connections;
    subswd.rows.push_back({RawxCell{one.isub}, RawxCell{one.inode}, RawxCell{two.inode}, RawxCell{std::string{"IC"}},
                           RawxCell{std::string{"internal connection"}}, RawxCell{std::int64_t{1}},
                           RawxCell{std::int64_t{1}}, RawxCell{std::int64_t{1}}, RawxCell{0.0}, RawxCell{0.0},
                           RawxCell{0.0}, RawxCell{0.0}});
  }
  if (connections > 0) {
    record_finding(findings, k_emit_psse_value_substituted,
                   core::str_cat(connections,
                                 " internal connection(s) between nodes written as closed generic connectors (switching "
                                 "device type 1, id 'IC'): PSS/E substations have no other element that joins two "
                                 "nodes; they read back as closed switching devices"));
  }
  if (!subswd.rows.empty()) tables.subswd = std::move(subswd);

  // Equipment terminals, grouped by equipment. Every written element must be nameable.
  for (const auto& [component, written] : identities) {
    // Checked for all identities, including those without a terminal, and before any terminal row
    // is made. One id that cannot be formed fails the whole build.
    if (auto id = rawx_component_id(component.type, component.local_id); !id.ok()) return std::move(id).error();
  }
  // Equipment whose terminals a written record of another element carries. The converters of a DC
  // line stand on their nodes as equipment of their own; PSS/E names the line at each converter bus
  // ("I, NI, 'D', NAME").
  std::map<PsseComponent, std::pair<PsseComponent, std::uint8_t>> carried_by;
  for (const Hvdc& hvdc : network->hvdc.get()) {
    // A line without a uid has no key to group its terminals under, so its converters stay
    // equipment of their own.
    if (!hvdc.uid) continue;
    const std::optional<HvdcConverter>* ends[] = {&hvdc.converter1, &hvdc.converter2};
    for (std::uint8_t k = 0; k < 2; ++k) {
      if (!*ends[k]) continue;
      const ComponentId& converter = (*ends[k])->component;
      carried_by.try_emplace(
          PsseComponent{std::string{converter.component_type()}, std::string{converter.local_id()}},
          PsseComponent{std::string{k_hvdc_type}, *hvdc.uid}, static_cast<std::uint8_t>(k + 1));
    }
  }
  // A tie line is written as the one branch that joins its two boundary lines' buses: the boundary
  // lines' terminals are that branch's ends, one in each substation block.
  for (const TieLine& tie : network->detailed_connectivity->get().tie_lines) {
    // Without a calculation branch there is no single element to carry the two ends, and the
    // boundary lines keep their terminals.
    if (!tie.calculation_branch) continue;
    PsseComponent branch{std::string{tie.calculation_branch->component_type()},
                         std::string{tie.calculation_branch->local_id()}};
    const ComponentId* ends[] = {&tie.boundary_line1, &tie.boundary_line2};
    for (std::uint8_t k = 0; k < 2; ++k) {
      carried_by.try_emplace(
          PsseComponent{std::string{ends[k]->component_type()}, std::string{ends[k]->local_id()}}, branch,
          static_cast<std::uint8_t>(k + 1));
    }
  }
  std::vector<PsseTerminalRecord> carried_terminals;
  // The reserve is required for correctness: `groups` keeps pointers into this vector, and a
  // reallocation would leave them dangling. Each terminal adds at most one entry, so the number of
  // terminals is enough room.
  carried_terminals.reserve(dc.terminals.size());
  std::map<PsseComponent, std::vector<const PsseTerminalRecord*>> groups;
  for (const auto& terminal : dc.terminals) {
    const auto line = carried_by.find(terminal.equipment);
    // Terminals are handed over only if the carrying element is itself written. Otherwise the row
    // would name an element that the case does not contain, so the terminal stays with its own
    // equipment.
    if (line == carried_by.end() || !identities.contains(line->second.first)) {
      groups[terminal.equipment].push_back(&terminal);
      continue;
    }
    PsseTerminalRecord& moved_terminal = carried_terminals.emplace_back(terminal);
    // The copy takes over the element and end number but keeps its node and voltage level. The
    // terminal of a line's second converter thus becomes terminal 2 of the line, still at the
    // converter's node.
    moved_terminal.equipment = line->second.first;
    moved_terminal.terminal = line->second.second;
    groups[moved_terminal.equipment].push_back(&moved_terminal);
  }
  RawxTable subterm = table_of(k_psse_subterm_fields);
  std::size_t dropped_terminals = 0;
  for (auto& [equipment, group] : groups) {
    // The order of terminals decides the order of the other buses in a row, so it must follow the
    // terminal numbers and not the order of the input. The stable sort keeps input order between
    // equal numbers.
    std::stable_sort(group.begin(), group.end(),
                     [](const auto* a, const auto* b) { return a->terminal < b->terminal; });
    const std::size_t m = group.size();
    std::optional<std::string> type;
    std::string eqid;
    const Properties properties = properties_of(equipment);
    // Type and id come from the written identity when there is one, so that the terminal row names
    // the element as its own record does. The metadata and the guess by type and terminal count
    // apply only to equipment without an identity.
    if (const auto known = identities.find(equipment); known != identities.end()) {
      type = known->second.type;
      eqid = known->second.id;
    } else {
      if (const auto stated = properties.text("psse_type")) {
        type = std::string{*stated};
      } else if (equipment.type == "load" && m == 1) {
        type = "L";
      } else if (equipment.type == "generator" && m == 1) {
        type = "M";
      } else if (equipment.type == "shunt" && m == 1) {
        type = "F";
      } else if (equipment.type == "branch" && m == 2) {
        type = "B";
      } else if (equipment.type == "hvdc" && m == 2) {
        type = "D";
      } else if (equipment.type == "transformer" && m == 2) {
        type = "2";
      } else if (equipment.type == "transformer" && m == 3) {
        type = "3";
      }
      eqid = std::string{properties.text("psse_eqid").value_or(equipment.local_id)};
    }
    if (!type) {
      std::size_t position = 0;
      // A busbar section that sits on its node is already represented by the subnode row, so it is
      // not counted as a loss. Other equipment without a type code has all of its terminals
      // counted.
      if (!is_busbar_section_at_node(dc.busbar_sections, position, equipment, *group[0], m)) dropped_terminals += m;
      continue;
    }
    // Parallel to the sorted group: nodes[i] belongs to group[i]. A terminal that cannot be
    // resolved ends the build, so there are no gaps and no null pointers in it.
    std::vector<const NodeInfo*> nodes;
    for (const auto* terminal : group) {
      const NodeInfo* info = nullptr;
      if (terminal->node) {
        const auto found = recorded.find(*terminal->node);
        if (found != recorded.end() && infos[found->second].level == terminal->voltage_level) {
          info = &infos[found->second];
        }
      }
      if (info == nullptr) {
        return rawx_format_error(core::str_cat("RAWX equipment terminal for ", psse_component_text(equipment),
                                               " has no known node in its declared voltage level"));
      }
      nodes.push_back(info);
    }
    // The buses that the metadata states for the equipment. If there are any, they replace the
    // buses found through the nodes when the other ends of a row are filled in.
    std::vector<std::uint64_t> stated;
    for (std::string_view key : {"psse_bus_1", "psse_bus_2", "psse_bus_3"}) {
      if (const auto text = properties.text(key)) {
        // A two-winding record states no third bus (0).
        if (const auto value = core::parse_decimal_u64(*text); value && *value != 0) stated.push_back(*value);
      }
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
      const std::uint64_t ibus = nodes[i]->bus;
      std::vector<std::uint64_t> others;
      if (*type == "D") {
        // A two-terminal DC line is named at its converter bus alone, as PSS/E writes it.
      } else if (stated.empty()) {
        // Each row lists the buses of the other terminals in terminal order. A transformer on
        // buses 10, 20 and 30 gives 10 with 20 and 30, then 20 with 10 and 30, then 30 with 10 and
        // 20.
        for (std::size_t j = 0; j < nodes.size(); ++j) {
          if (j != i) others.push_back(nodes[j]->bus);
        }
      } else {
        others = stated;
        // Only one occurrence of the terminal's own bus is removed. Stated buses 10 and 20 leave
        // 20 for the row at bus 10, and equipment with both ends on bus 10 still keeps a 10 as its
        // other end.
        const auto equal = std::find(others.begin(), others.end(), ibus);
        if (equal != others.end()) others.erase(equal);
      }
      // A missing bus becomes a null cell, which the renderer reads as 0 and leaves out of the
      // record. Only the first two other buses have a column.
      const auto cell_of = [&](std::size_t k) {
        return k < others.size() ? RawxCell{static_cast<std::int64_t>(others[k])} : RawxCell{};
      };
      subterm.rows.push_back({RawxCell{nodes[i]->isub}, RawxCell{nodes[i]->inode}, RawxCell{*type}, RawxCell{eqid},
                              RawxCell{static_cast<std::int64_t>(ibus)}, cell_of(0), cell_of(1)});
    }
  }
  if (dropped_terminals > 0) {
    record_finding(findings, k_emit_psse_record_dropped,
                   core::str_cat(dropped_terminals,
                                 " detailed terminal record(s) dropped: their equipment type has no PSS/E RAWX "
                                 "`subterm.type` code"));
  }
  if (!subterm.rows.empty()) tables.subterm = std::move(subterm);
  return {};
}

namespace {

// ---- Rendering ----

// Quoted cells whose text was cleaned: of quotes and line breaks, and of other control characters.
struct CleanedCells {
  // Both fields count cells and not characters. A cell in which both kinds were cleaned adds one
  // to each.
  std::uint64_t delimiters = 0;
  std::uint64_t controls = 0;
};

// An absent or null cell becomes nothing at all between the commas, without quotes even in a
// quoted field. Errors arise only for text in an unquoted field that does not read as a finite
// number.
CaseResult<std::string> render_cell(const RawxCell* cell, bool quoted, std::string_view table,
                                    std::string_view field, CleanedCells& changed) {
  if (cell == nullptr || std::holds_alternative<std::monostate>(*cell)) return std::string{};
  const bool is_text = std::holds_alternative<std::string>(*cell);
  if (quoted) {
    if (!is_text) return core::str_cat("'", rawx_cell_json_text(*cell), "'");
    bool replaced = false;
    bool controls = false;
    std::string cleaned = psse_detail::check_text_field_chars(std::get<std::string>(*cell), "'", replaced, controls);
    if (replaced) ++changed.delimiters;
    if (controls) ++changed.controls;
    return core::str_cat("'", cleaned, "'");
  }
  if (!is_text) return rawx_cell_json_text(*cell);
  // Numeric text is checked but written as it stands apart from the outer white space, so " 12.50
  // " gives 12.50 and keeps its digits.
  const std::string_view trimmed = trim_white_space(std::get<std::string>(*cell));
  if (!psse_finite_number(trimmed)) {
    return rawx_format_error(core::str_cat("RAWX `", table, ".", field, "` is not a finite number"));
  }
  return std::string{trimmed};
}

// Writes the fields in the order of the argument list and looks each one up by name, so the record
// layout does not depend on the column order of the table. On an error the fields already appended
// stay in `out`, so the caller must discard the text.
CaseResult<void> render_row(std::string& out, std::string_view table_name, const RawxTable& table,
                            const std::vector<RawxCell>& row, std::initializer_list<std::string_view> fields,
                            std::initializer_list<std::string_view> quoted, CleanedCells& changed) {
  bool first = true;
  for (std::string_view field : fields) {
    const bool is_quoted = std::find(quoted.begin(), quoted.end(), field) != quoted.end();
    PSSE_ASSIGN_OR_RETURN(const std::string text, render_cell(table.cell(row, field), is_quoted, table_name, field,
                                                              changed));
    if (!first) out += ", ";
    out += text;
    first = false;
  }
  out += '\n';
  return {};
}

// Reads a cell that must hold a whole number: 2.0 gives 2 and 2.5 is an error. The bus columns
// pass a fallback of 0, so that a null bus counts as none; the isub columns pass no fallback.
CaseResult<std::int64_t> group_number(const RawxCell* cell, std::string_view label, std::optional<double> fallback) {
  PSSE_ASSIGN_OR_RETURN(const double value, rawx_number(cell, label, fallback));
  if (std::trunc(value) != value || std::fabs(value) > 9223372036854775808.0) {
    return rawx_format_error(core::str_cat("`", label, "` is not an integer"));
  }
  return psse_saturating_int(value);
}

// Each substation gets its own record, then its node, device and terminal rows, with each of the
// three lists closed by a line that starts with 0 even if it is empty. The rows are picked by
// scanning the whole table for a matching isub, so they need not be sorted, and a row whose isub
// matches no `sub` row is not written.
CaseResult<std::string> render_substations(const PsseSubstationTables& tables, CleanedCells& changed) {
  std::string out;
  if (!tables.sub) return out;
  const RawxTable empty;
  const RawxTable& nodes = tables.subnode ? *tables.subnode : empty;
  const RawxTable& devices = tables.subswd ? *tables.subswd : empty;
  const RawxTable& terminals = tables.subterm ? *tables.subterm : empty;
  for (const auto& row : tables.sub->rows) {
    PSSE_ASSIGN_OR_RETURN(const std::int64_t number, group_number(tables.sub->cell(row, "isub"), "sub.isub", std::nullopt));
    PSSE_TRY(render_row(out, "sub", *tables.sub, row, {"isub", "name", "lati", "long", "srg"}, {"name"}, changed));
    for (const auto& node : nodes.rows) {
      PSSE_ASSIGN_OR_RETURN(const std::int64_t isub, group_number(nodes.cell(node, "isub"), "subnode.isub", std::nullopt));
      if (isub != number) continue;
      PSSE_TRY(render_row(out, "subnode", nodes, node, {"inode", "name", "ibus", "stat", "vm", "va"}, {"name"},
                          changed));
    }
    out += "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n";
    for (const auto& device : devices.rows) {
      PSSE_ASSIGN_OR_RETURN(const std::int64_t isub, group_number(devices.cell(device, "isub"), "subswd.isub", std::nullopt));
      if (isub != number) continue;
      PSSE_TRY(render_row(out, "subswd", devices, device,
                          {"inode", "jnode", "swdid", "name", "type", "stat", "nstat", "xpu", "rate1", "rate2", "rate3"},
                          {"swdid", "name"}, changed));
    }
    out += "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL DATA\n";
    for (const auto& terminal : terminals.rows) {
      PSSE_ASSIGN_OR_RETURN(const std::int64_t isub,
                            group_number(terminals.cell(terminal, "isub"), "subterm.isub", std::nullopt));
      if (isub != number) continue;
      PSSE_ASSIGN_OR_RETURN(const std::int64_t jbus, group_number(terminals.cell(terminal, "jbus"), "subterm.jbus", 0.0));
      PSSE_ASSIGN_OR_RETURN(const std::int64_t kbus, group_number(terminals.cell(terminal, "kbus"), "subterm.kbus", 0.0));
      // The number of buses in a terminal record varies and the id always comes last, so a zero
      // bus is left out and not written as 0. A load at node 3 of bus 10 gives 10, 3, 'L', '1',
      // and a branch from there to bus 20 gives 10, 3, 'B', 20, '1'.
      if (jbus != 0 && kbus != 0) {
        PSSE_TRY(render_row(out, "subterm", terminals, terminal, {"ibus", "inode", "type", "jbus", "kbus", "eqid"},
                            {"type", "eqid"}, changed));
      } else if (jbus != 0) {
        PSSE_TRY(render_row(out, "subterm", terminals, terminal, {"ibus", "inode", "type", "jbus", "eqid"},
                            {"type", "eqid"}, changed));
      } else if (kbus != 0) {
        PSSE_TRY(render_row(out, "subterm", terminals, terminal, {"ibus", "inode", "type", "kbus", "eqid"},
                            {"type", "eqid"}, changed));
      } else {
        PSSE_TRY(render_row(out, "subterm", terminals, terminal, {"ibus", "inode", "type", "eqid"}, {"type", "eqid"},
                            changed));
      }
    }
    out += "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n";
  }
  return out;
}

}  // namespace

namespace psse_detail {

// Failure of the detailed connectivity does not fail the write: it becomes a note, and the section
// markers still follow, so the file keeps its structure. `text` is set only when both building and
// rendering succeeded.
void write_substation_block(WriterState& state) {
  std::optional<std::string> text;
  if (state.standalone && state.tables.detailed_connectivity) {
    PsseSubstationTables tables;
    // Findings go to a local collector and reach the state only on success. After a failure they
    // would describe losses in a block that is not written, and the single note stands in their
    // place.
    FindingCollector built;
    CleanedCells changed;
    auto result = build_psse_substations(tables, state.network, state.identities, built);
    std::optional<CaseError> failure;
    if (result.ok()) {
      auto rendered = render_substations(tables, changed);
      if (rendered.ok()) {
        text = std::move(rendered).value();
      } else {
        failure = std::move(rendered).error();
      }
    } else {
      failure = std::move(result).error();
    }
    if (failure) {
      // The shared substation checks speak as the RAWX reader; a write states only their reason.
      const auto* read = failure->get_if<CaseError::FormatRead>();
      state.note(k_emit_psse_field_dropped,
                 core::str_cat("detailed connectivity dropped from PSS/E revision ", state.revision,
                               " output: ", read != nullptr ? read->message : display_case_error(*failure)));
    } else {
      // Control character changes are added to the writer's running total, while quotes and line
      // breaks get a finding of their own below.
      state.control_changes += changed.controls;
      if (changed.delimiters > 0) {
        record_finding(built, k_emit_psse_value_substituted,
                       core::str_cat(changed.delimiters,
                                     " quoted PSS/E substation field(s) (`sub.name`, `subnode.name`, "
                                     "`subswd.swdid`/`name`, or `subterm.type`/`eqid`) contained a quote or line "
                                     "break; replaced with spaces"));
      }
      for (auto& finding : built.findings) state.findings.push_back(std::move(finding));
    }
  }
  // Revisions before 34 end after the induction machine section. The block is still built for
  // them, because its text shows whether there is anything to report as lost.
  if (state.revision < 34) {
    state.line("0 / END OF INDUCTION MACHINE DATA");
    // Only a block that holds records is a loss; connectivity without substations loses nothing here.
    if (text && !text->empty()) {
      state.note(k_emit_psse_record_dropped,
                 "detailed substation connectivity dropped: PSS/E revision 33 has no substation data block");
    }
    return;
  }
  // The begin and end lines are written even if there is no text, which gives an empty section.
  state.line("0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA");
  if (text) state.out += *text;
  state.line("0 / END OF SUBSTATION DATA");
}

}  // namespace psse_detail
// `position` is both input and output: the search starts there and leaves it just past the match,
// or at the end if there is none. A caller that keeps the value resumes from that point and so
// must ask in the order of `sections`; build_psse_substations starts from 0 each time and can ask
// in any order.
bool is_busbar_section_at_node(std::span<const PsseBusbarRecord> sections, std::size_t& position,
                               const PsseComponent& equipment, const PsseTerminalRecord& terminal,
                               std::size_t terminal_count) noexcept {
  // A busbar section has a single terminal, numbered 1 and placed on a node. Anything else is
  // rejected without a search, and the position goes to the end as it does after a search that
  // finds nothing.
  if (terminal_count != 1 || terminal.terminal != 1 || !terminal.node) {
    position = sections.size();
    return false;
  }
  while (position < sections.size()) {
    const PsseBusbarRecord& section = sections[position++];
    // The component alone is not enough: the terminal must stand on the node that the section
    // itself names. A section whose terminal points to another node is not covered by its subnode
    // row.
    if (section.component == equipment && section.node == *terminal.node) return true;
  }
  return false;
}

}  // namespace kelvane::tx
