// Buses calculated from ConnectivityNodes and closed switches.
#include "tx/format/cgmes/read/calculated_buses.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/profile_set.h"
#include "tx/format/cgmes/write/identity.h"
#include "tx/indexed/union_find.h"

namespace kelvane::tx {
namespace {

// The switch classes, in the order their objects are visited.
constexpr std::array<std::string_view, 8> k_switch_classes{
    "Breaker", "Disconnector", "LoadBreakSwitch", "Switch", "Fuse", "Jumper", "GroundDisconnector",
    "DisconnectingCircuitBreaker"};

// The nominal voltage (kV) the BaseVoltage referenced by `property` of `identity` states.
CaseResult<std::optional<double>> referenced_nominal_kv(const CgmesObjectStore& store, std::string_view identity,
                                                        std::string_view property) {
  // Empty when the reference is absent and also when the BaseVoltage states no nominal voltage.
  // The callers treat both alike and go on to their next source.
  const std::optional<std::string_view> base = read_reference(store, identity, property);
  if (!base) return std::optional<double>{};
  return read_number(store, *base, "BaseVoltage.nominalVoltage");
}

// Tallies for the summary text. A switch that is read without error adds to exactly one of the
// first four, while multi_container counts buses.
struct CalculatedBusCounts {
  std::size_t joined = 0;
  std::size_t open = 0;
  std::size_t out_of_service = 0;
  std::size_t unresolved = 0;
  std::size_t multi_container = 0;
};

// Holds the state of one calculation. It keeps references to its arguments and gives its result
// away at the end, so an instance serves a single run. Most steps use a dense node index instead
// of the store position; nodes_ and node_index_ translate between the two.
class Calculation {
 public:
  Calculation(const CgmesObjectStore& store, const TerminalIndex& terminals, const std::vector<std::int8_t>& sv_status,
              CgmesFindings& findings)
      : store_(store), terminals_(terminals), sv_status_(sv_status), findings_(findings) {}

  // The order matters. list_nodes sizes the tables the other steps index, the switches must be
  // joined before the groups are read off, and make_bus needs both the busbar names and the
  // terminal marks.
  CaseResult<CalculatedTopology> run() {
    list_nodes();
    if (CaseResult<void> joined = join_switches(); !joined.ok()) return std::move(joined).error();
    const std::vector<std::vector<std::uint32_t>> groups = form_groups();
    name_busbars();
    mark_terminal_references();
    for (const std::vector<std::uint32_t>& group : groups) {
      if (CaseResult<void> made = make_bus(group); !made.ok()) return std::move(made).error();
    }
    // The summary reads the bus count from result_, so the finding has to be added before result_
    // is moved out.
    findings_.add(k_read_cgmes_topology_calculated, summary());
    return std::move(result_);
  }

 private:
  std::string_view node_identity(std::uint32_t index) const { return store_.objects()[nodes_[index]].identity; }

  // ConnectivityNodes at store positions 4 and 9 get the indices 0 and 1, and positions of other
  // objects keep the sentinel in node_index_. The bus number map is sized by the store because its
  // readers look it up by store position.
  void list_nodes() {
    const std::span<const std::size_t> positions = objects_of_class(store_, "ConnectivityNode");
    nodes_.assign(positions.begin(), positions.end());
    node_index_.assign(store_.objects().size(), k_no_cgmes_position);
    for (std::size_t i = 0; i < nodes_.size(); ++i) node_index_[nodes_[i]] = static_cast<std::uint32_t>(i);
    sets_ = UnionFind(static_cast<std::uint32_t>(nodes_.size()));
    result_.maps.node_bus_numbers.assign(store_.objects().size(), 0);
  }

  // The node index a Terminal's `Terminal.ConnectivityNode` reference (consumed) resolves to.
  std::optional<std::uint32_t> terminal_node_index(std::uint32_t terminal) const {
    const std::optional<std::string_view> node =
        read_reference(store_, store_.objects()[terminal].identity, "Terminal.ConnectivityNode");
    if (!node) return std::nullopt;
    const std::optional<std::size_t> position = store_.position_of(*node);
    // The sentinel marks an object that is not a ConnectivityNode, so a reference to one counts as
    // unresolved, just like a reference to an identity the store does not hold.
    if (!position || node_index_[*position] == k_no_cgmes_position) return std::nullopt;
    return node_index_[*position];
  }

  // A switch joins the nodes of its first two terminals when both resolve, it is not open and it
  // is in service. The tests stop at the first that fails, so a switch that is both open and out
  // of service is counted as open.
  CaseResult<void> join_switches() {
    for (const std::string_view switch_class : k_switch_classes) {
      for (const std::size_t position : objects_of_class(store_, switch_class)) {
        const std::string_view identity = store_.objects()[position].identity;
        const std::span<const std::uint32_t> terminals = terminals_.terminals_of(position);
        if (terminals.size() < 2) {
          ++counts_.unresolved;
          continue;
        }
        const std::optional<std::uint32_t> first = terminal_node_index(terminals[0]);
        const std::optional<std::uint32_t> second = terminal_node_index(terminals[1]);
        if (!first || !second) {
          ++counts_.unresolved;
          continue;
        }
        // Switch.open takes precedence over Switch.normalOpen, which is read when the first is
        // absent. A switch that states neither is taken as closed and can join its nodes.
        KEL_ASSIGN_OR_RETURN(std::optional<bool> open, read_boolean(store_, identity, "Switch.open"));
        if (!open) {
          KEL_ASSIGN_OR_RETURN(open, read_boolean(store_, identity, "Switch.normalOpen"));
        }
        if (open.value_or(false)) {
          ++counts_.open;
          continue;
        }
        bool in_service = true;
        // An entry other than -1 decides alone, and 1 means in service. For -1, or a position past
        // the end of the table, Equipment.inService decides, and its absence means in service.
        if (position < sv_status_.size() && sv_status_[position] != -1) {
          in_service = sv_status_[position] == 1;
        } else {
          KEL_ASSIGN_OR_RETURN(const std::optional<bool> stated, read_boolean(store_, identity, "Equipment.inService"));
          in_service = stated.value_or(true);
        }
        if (!in_service) {
          ++counts_.out_of_service;
          continue;
        }
        // Counts switches, not merges: two parallel closed switches between the same nodes add two
        // here although the second unites nothing new.
        ++counts_.joined;
        sets_.unite(*first, *second);
      }
    }
    return {};
  }

  // Groups ordered by their lowest node index, members ascending.
  std::vector<std::vector<std::uint32_t>> form_groups() {
    // Walking the indices upwards opens a group at its lowest member, which gives the order
    // without sorting. With nodes 0 to 3 and a closed switch between 1 and 3, the groups are {0},
    // {1, 3} and {2}. A node that no switch joins forms a group of its own.
    std::vector<std::vector<std::uint32_t>> groups;
    std::vector<std::uint32_t> group_of_root(nodes_.size(), k_no_cgmes_position);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      const std::uint32_t root = sets_.find(static_cast<std::uint32_t>(i));
      if (group_of_root[root] == k_no_cgmes_position) {
        group_of_root[root] = static_cast<std::uint32_t>(groups.size());
        groups.emplace_back();
      }
      groups[group_of_root[root]].push_back(static_cast<std::uint32_t>(i));
    }
    return groups;
  }

  // Looks at the first terminal of a busbar section. When several sections lie on one node, the
  // one visited last gives the name.
  void name_busbars() {
    busbar_names_.assign(nodes_.size(), std::nullopt);
    for (const std::size_t position : objects_of_class(store_, "BusbarSection")) {
      const std::span<const std::uint32_t> terminals = terminals_.terminals_of(position);
      if (terminals.empty()) continue;
      const std::optional<std::uint32_t> node = terminal_node_index(terminals[0]);
      if (!node) continue;
      busbar_names_[*node] = object_name(store_, store_.objects()[position].identity);
    }
  }

  // The marks let make_bus tell a group that something is connected to, where a missing voltage is
  // an error, from one that can be left out.
  void mark_terminal_references() {
    referenced_.assign(nodes_.size(), false);
    for (const std::size_t position : objects_of_class(store_, "Terminal")) {
      if (const std::optional<std::uint32_t> node = terminal_node_index(static_cast<std::uint32_t>(position))) {
        referenced_[*node] = true;
      }
    }
  }

  // A member's own container, seen through a Bay.
  std::optional<std::string_view> member_container(std::uint32_t member) const {
    const std::optional<std::string_view> container =
        read_reference(store_, node_identity(member), "ConnectivityNode.ConnectivityNodeContainer");
    if (!container) return std::nullopt;
    return resolve_bay_container(store_, *container);
  }

  // The first voltage the equipment or transformer ends on the group's terminals state.
  CaseResult<std::optional<double>> attached_equipment_kv(const std::vector<std::uint32_t>& group) const {
    // The terminals are put in order of store position, so the first stated voltage is that of the
    // earliest terminal in the store, whatever the order of the members. The sort also lets
    // std::unique remove repeats.
    std::vector<std::size_t> terminals;
    for (const std::uint32_t member : group) {
      for (const std::string_view terminal : referrers(store_, "Terminal.ConnectivityNode", node_identity(member))) {
        if (const std::optional<std::size_t> position = store_.position_of(terminal)) terminals.push_back(*position);
      }
    }
    std::sort(terminals.begin(), terminals.end());
    terminals.erase(std::unique(terminals.begin(), terminals.end()), terminals.end());
    for (const std::size_t position : terminals) {
      const std::string_view terminal = store_.objects()[position].identity;
      // For each terminal the equipment's BaseVoltage is tried first, then for each transformer
      // end its BaseVoltage and after that its rated voltage. An end without a BaseVoltage but
      // with a ratedU of 115 gives 115 kV.
      if (const std::optional<std::string_view> equipment =
              read_reference(store_, terminal, "Terminal.ConductingEquipment")) {
        KEL_ASSIGN_OR_RETURN(const std::optional<double> kv,
                             referenced_nominal_kv(store_, *equipment, "ConductingEquipment.BaseVoltage"));
        if (kv) return kv;
      }
      for (const std::string_view end : referrers(store_, "TransformerEnd.Terminal", terminal)) {
        KEL_ASSIGN_OR_RETURN(const std::optional<double> kv,
                             referenced_nominal_kv(store_, end, "TransformerEnd.BaseVoltage"));
        if (kv) return kv;
        KEL_ASSIGN_OR_RETURN(const std::optional<double> rated, read_number(store_, end, "PowerTransformerEnd.ratedU"));
        if (rated) return rated;
      }
    }
    return std::optional<double>{};
  }

  // Makes at most one bus from a group. The container is that of the lowest member that has one,
  // and a group without any container is an error even when no terminal refers to it. The result
  // is not touched until the voltage has passed its checks, so a group left out uses up no bus
  // number.
  CaseResult<void> make_bus(const std::vector<std::uint32_t>& group) {
    const std::string_view first = node_identity(group.front());
    std::optional<std::string_view> container;
    for (const std::uint32_t member : group) {
      container = member_container(member);
      if (container) break;
    }
    if (!container) {
      return cgmes_read_error(core::str_cat("ConnectivityNode `", first,
                                            "` has no ConnectivityNode.ConnectivityNodeContainer reference, so its "
                                            "calculated bus has no voltage level"));
    }
    std::optional<double> kv;
    // A container of another class, or a VoltageLevel without a usable BaseVoltage, leaves kv
    // empty, and the attached equipment is asked next.
    if (class_of(store_, *container) == "VoltageLevel") {
      KEL_ASSIGN_OR_RETURN(kv, referenced_nominal_kv(store_, *container, "VoltageLevel.BaseVoltage"));
    }
    if (!kv) {
      KEL_ASSIGN_OR_RETURN(kv, attached_equipment_kv(group));
    }
    if (!kv) {
      const bool referenced =
          std::any_of(group.begin(), group.end(), [&](std::uint32_t member) { return referenced_[member]; });
      if (referenced) {
        return cgmes_read_error(core::str_cat(
            "calculated bus for ConnectivityNode `", first, "` has no nominal voltage: its container `", *container,
            "` is not a VoltageLevel with a BaseVoltage and no attached conducting equipment states a BaseVoltage"));
      }
      // The members keep bus number 0 in the map, which readers take as no bus.
      dropped_.push_back(first);
      return {};
    }
    // A zero or negative voltage counts as stated, so it ends the read here and does not send the
    // search on to the next source.
    if (*kv <= 0.0) {
      return cgmes_read_error(core::str_cat("calculated bus for ConnectivityNode `", first,
                                            "` has nonpositive nominal voltage ", cgmes_number_text(*kv), " kV"));
    }
    const std::uint64_t number = result_.buses.size() + 1;
    CalculatedBusEntry entry{std::string(*container), {}, number};
    std::vector<std::string_view> others;
    for (const std::uint32_t member : group) {
      // The bus entry lists the members in the chosen container. A member without a container of
      // its own compares unequal and goes to the others.
      if (member_container(member) == *container) {
        entry.nodes.emplace_back(node_identity(member));
      } else {
        others.push_back(node_identity(member));
      }
    }
    if (!others.empty()) {
      ++counts_.multi_container;
      findings_.add(k_read_cgmes_value_approximated,
                    core::str_cat("calculated bus ", number,
                                  " joins ConnectivityNodes from more than one container through closed switches; it "
                                  "is placed in `",
                                  *container, "` and the ", others.size(),
                                  " node(s) from other containers (sample `", others.front(),
                                  "`) map to it without a calculated bus record listing them"));
    }
    Bus bus;
    bus.id = number;
    bus.base_kv = *kv;
    // The members are in ascending order, so the lowest one with a busbar section names the bus.
    // Without any, the name comes from the group's first node.
    const auto named = std::find_if(group.begin(), group.end(),
                                    [&](std::uint32_t member) { return busbar_names_[member].has_value(); });
    bus.name = named != group.end() ? *busbar_names_[*named] : object_name(store_, first);
    // The identities are sorted before joining so that the uid depends on which nodes are joined,
    // not on the order they were loaded: b and a give the text "a,b" in either order.
    std::vector<std::string_view> sorted;
    sorted.reserve(group.size());
    for (const std::uint32_t member : group) sorted.push_back(node_identity(member));
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i != 0) joined += ',';
      joined += sorted[i];
    }
    bus.uid = cgmes_object_uuid("calculated-bus", joined);
    result_.buses.push_back(std::move(bus));
    // Members from other containers receive the number too, although the entry above does not list
    // them. Equipment on those nodes would otherwise have no bus.
    for (const std::uint32_t member : group) result_.maps.node_bus_numbers[nodes_[member]] = number;
    result_.maps.bus_nominal_kv.push_back(*kv);
    result_.calculated_buses.push_back(std::move(entry));
    return {};
  }

  // The bus, node, joined and open counts are given even when they are zero; the remaining counts
  // get a clause only when there is something to report.
  std::string summary() const {
    std::string text = core::str_cat("no TopologicalNode data: ", result_.buses.size(), " calculated bus(es) joined ",
                                     nodes_.size(), " ConnectivityNode(s) through ", counts_.joined,
                                     " closed switch(es); ", counts_.open, " open switch(es) separate nodes");
    if (counts_.out_of_service != 0) {
      text += core::str_cat("; ", counts_.out_of_service,
                            " closed switch(es) out of service (SvStatus or Equipment.inService false) separate nodes");
    }
    if (counts_.unresolved != 0) {
      text += core::str_cat("; ", counts_.unresolved, " switch(es) without two ConnectivityNode terminals join nothing");
    }
    if (counts_.multi_container != 0) {
      text += core::str_cat("; ", counts_.multi_container, " bus(es) span more than one connectivity container");
    }
    if (!dropped_.empty()) {
      text += core::str_cat("; ", dropped_.size(),
                            " ConnectivityNode(s) outside any VoltageLevel that no terminal references (sample `",
                            dropped_.front(), "`) got no bus");
    }
    text += "; bus identities are UUIDv5 values derived from the joined ConnectivityNode mRIDs, not source "
            "TopologicalNode mRIDs";
    return text;
  }

  const CgmesObjectStore& store_;
  const TerminalIndex& terminals_;
  const std::vector<std::int8_t>& sv_status_;
  CgmesFindings& findings_;
  std::vector<std::size_t> nodes_;         // node index -> store position
  std::vector<std::uint32_t> node_index_;  // store position -> node index
  // Starts without elements and is replaced in list_nodes once the number of nodes is known, so no
  // node may be united or looked up before that.
  UnionFind sets_{0};
  std::vector<std::optional<std::string>> busbar_names_;
  std::vector<bool> referenced_;
  // Holds views of identities owned by the store, which summary reads after the last group, so the
  // store's objects must stay in place for the whole run.
  std::vector<std::string_view> dropped_;
  CalculatedBusCounts counts_;
  CalculatedTopology result_;
};

}  // namespace

CaseResult<CalculatedTopology> calculate_buses(const CgmesObjectStore& store, const TerminalIndex& terminals,
                                               const std::vector<std::int8_t>& sv_status, CgmesFindings& findings) {
  return Calculation(store, terminals, sv_status, findings).run();
}

}  // namespace kelvane::tx
