// Merging the buses that closed switches join.
#include "tx/indexed/bus_merge.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/indexed/union_find.h"
#include "tx/network/bus_references.h"

namespace kelvane::tx {
namespace {

// Ranks the kinds for the choice of a merged bus's kind. Only the order of the numbers matters,
// and 0 is left for isolated so that another kind in the group replaces it.
int bus_kind_strength(BusKind kind) {
  switch (kind) {
    case BusKind::ref: return 3;
    case BusKind::pv: return 2;
    case BusKind::pq: return 1;
    case BusKind::isolated: break;
  }
  return 0;
}

using BusMoves = std::unordered_map<std::uint64_t, std::uint64_t>;

// One lookup is enough, because `merge_buses` maps a merged bus straight to the first bus of its
// group and not to an intermediate one. A number absent from the map, such as a reference to an
// unknown bus, stays as it is.
void move_bus(const BusMoves& into, std::uint64_t& bus) {
  const auto found = into.find(bus);
  if (found != into.end()) bus = found->second;
}

// Every bus reference of the element lists, moved as `into` states.
void move_records(BalancedNetwork& network, const BusMoves& into) {
  for_each_bus_reference(network, BusReferenceScope{}, [&](std::uint64_t& bus) { move_bus(into, bus); });
}

// The node-breaker details' calculated buses, moved as `into` states: a level lists each bus once,
// and the calculated buses merged into one are one record holding all their nodes.
void move_detail(BalancedNetwork& network, const BusMoves& into) {
  DetailedConnectivity* detail = detailed_connectivity_mut(network);
  if (detail == nullptr) return;
  // The references move first, since entries become equal only through the move. A level listing
  // 1, 2, 3 with 2 merged into 1 reads 1, 1, 3 here and 1, 3 after the loop below, which keeps the
  // first appearance of a bus.
  for_each_detail_bus_reference(*detail, [&](std::uint64_t& bus) { move_bus(into, bus); });
  for (VoltageLevel& level : detail->voltage_levels) {
    std::unordered_set<std::uint64_t> seen;
    std::vector<std::uint64_t> buses;
    for (std::uint64_t bus : level.buses) {
      if (seen.insert(bus).second) buses.push_back(bus);
    }
    level.buses = std::move(buses);
  }
  std::unordered_map<std::uint64_t, std::size_t> first;
  std::vector<CalculatedBus> kept;
  kept.reserve(detail->calculated_buses.size());
  for (CalculatedBus& bus : detail->calculated_buses) {
    // `kept.size()` is the index the record gets if it is pushed next, so the map points at the
    // first record of a bus. Later records of that bus only append their nodes to it.
    const auto [at, inserted] = first.try_emplace(bus.calculated_bus, kept.size());
    if (inserted) {
      kept.push_back(std::move(bus));
    } else {
      auto& nodes = kept[at->second].nodes;
      nodes.insert(nodes.end(), bus.nodes.begin(), bus.nodes.end());
    }
  }
  detail->calculated_buses = std::move(kept);
}

// Marks a bus or a group that has no level. Real levels are numbered from 0 upwards as they are
// met.
constexpr std::uint32_t k_no_level = 0xffffffffU;

// The voltage level of each bus position that the node-breaker details place in one (its index
// among the levels met), `k_no_level` for the others.
std::vector<std::uint32_t> bus_levels(const BalancedNetwork& network,
                                      const std::unordered_map<std::uint64_t, std::uint32_t>& positions) {
  std::vector<std::uint32_t> levels(network->buses.size(), k_no_level);
  if (!network->detailed_connectivity) return levels;
  const DetailedConnectivity& detail = network->detailed_connectivity->get();
  std::map<ComponentId, std::uint32_t> numbers;
  const auto place = [&](const ComponentId& level, const std::optional<std::uint64_t>& bus) {
    if (!bus) return;
    const auto at = positions.find(*bus);
    // The first placement wins: the levels' own bus lists are read before the connectivity nodes,
    // and those before the bus-breaker buses. A bus missing from the bus table is skipped.
    if (at == positions.end() || levels[at->second] != k_no_level) return;
    // The size is read before the insertion, so new levels get 0, 1, 2 and so on, while a level
    // met again, in whichever list, gives back its earlier number.
    levels[at->second] = numbers.try_emplace(level, static_cast<std::uint32_t>(numbers.size())).first->second;
  };
  for (const VoltageLevel& level : detail.voltage_levels) {
    for (std::uint64_t bus : level.buses) place(level.component, bus);
  }
  for (const ConnectivityNode& node : detail.connectivity_nodes) place(node.voltage_level, node.calculated_bus);
  for (const BusBreakerBus& bus : detail.bus_breaker_buses) place(bus.voltage_level, bus.calculated_bus);
  return levels;
}

// The merge of `merge_switched_buses`, with the moves it made. With `levels_apart`, a closed switch
// whose groups the node-breaker details place in two voltage levels joins nothing, except the
// switches from position `joined_across` on (branches of no impedance, which join their buses
// whatever their levels).
std::vector<BusMerge> merge_buses(BalancedNetwork& network, BusMoves& into, bool levels_apart,
                                  std::size_t joined_across = std::numeric_limits<std::size_t>::max(),
                                  bool* levels_joined = nullptr) {
  const auto& buses = network->buses;
  std::unordered_map<std::uint64_t, std::uint32_t> positions;
  positions.reserve(buses.size());
  for (std::uint32_t position = 0; position < buses.size(); ++position) {
    positions.insert_or_assign(buses[position].id, position);
  }
  // Without `levels_apart` no bus has a level, so the comparison of levels below cannot hold and
  // `levels_joined` is not set.
  std::vector<std::uint32_t> levels =
      levels_apart ? bus_levels(network, positions) : std::vector<std::uint32_t>(buses.size(), k_no_level);
  UnionFind groups(static_cast<std::uint32_t>(buses.size()));
  bool joined = false;
  for (std::size_t position = 0; position < network->switches.size(); ++position) {
    const Switch& item = network->switches[position];
    if (!item.closed) continue;
    const auto from = positions.find(item.from);
    const auto to = positions.find(item.to);
    if (from == positions.end() || to == positions.end()) continue;
    const std::uint32_t a = groups.find(from->second);
    const std::uint32_t b = groups.find(to->second);
    // The ends are already in one group, through earlier switches or because the switch is a loop.
    // It changes nothing, so `joined` is not set.
    if (a == b) continue;
    // Levels are compared by group and not by bus, so a chain of switches through unplaced buses
    // cannot link two levels step by step. An unplaced group may join either side. This makes the
    // outcome depend on the switch order: switches before `joined_across` are settled before those
    // allowed to cross.
    if (levels[a] != k_no_level && levels[b] != k_no_level && levels[a] != levels[b]) {
      if (position < joined_across) continue;
      if (levels_joined != nullptr) *levels_joined = true;
    }
    // The level is read before the groups are united, because either root may survive, and is then
    // written at the new root where later switches look it up. An unplaced group joined to one at
    // level 2 becomes level 2; when two levels are crossed, the first end's level stays.
    const std::uint32_t level = levels[a] != k_no_level ? levels[a] : levels[b];
    groups.unite(a, b);
    levels[groups.find(a)] = level;
    joined = true;
  }
  std::vector<BusMerge> merged;
  // The network has only been read so far, so returning here leaves it unchanged.
  if (!joined) return merged;
  // Each group's first bus, and the strongest kind of the group.
  std::vector<std::uint32_t> first(buses.size(), static_cast<std::uint32_t>(buses.size()));
  std::vector<BusKind> kind(buses.size(), BusKind::isolated);
  for (std::uint32_t position = 0; position < buses.size(); ++position) {
    const std::uint32_t root = groups.find(position);
    // `buses.size()` stands for a group not met yet, as no position reaches it. Positions rise, so
    // the first one met is the group's first bus.
    if (first[root] == buses.size()) {
      first[root] = position;
      kind[root] = buses[position].kind;
    } else if (bus_kind_strength(buses[position].kind) > bus_kind_strength(kind[root])) {
      kind[root] = buses[position].kind;
    }
  }
  std::vector<Bus> kept;
  kept.reserve(buses.size());
  // A second pass is needed because the strongest kind may sit at a later bus than the one kept.
  // With buses 5 (PQ), 7 (REF) and 9 (PQ) joined by switches 9-7 and 7-5, bus 5 is kept as REF and
  // the merges are 7 into 5 and 9 into 5. Its other fields stay those of bus 5.
  for (std::uint32_t position = 0; position < buses.size(); ++position) {
    const std::uint32_t root = groups.find(position);
    if (first[root] == position) {
      kept.push_back(buses[position]);
      kept.back().kind = kind[root];
    } else {
      const std::uint64_t target = buses[first[root]].id;
      merged.push_back(BusMerge{buses[position].id, target});
      into.insert_or_assign(buses[position].id, target);
    }
  }
  if (merged.empty()) return merged;
  // `buses` refers to the table replaced here, and the stored positions describe the old order, so
  // everything that reads them has to come before this line.
  buses_mut(network) = std::move(kept);
  // This moves the switches' ends as well: a closed switch inside a group ends up with `from ==
  // to`, which `bus_branch_view` uses to recognise it.
  move_records(network, into);
  return merged;
}

}  // namespace

std::vector<BusMerge> merge_switched_buses(BalancedNetwork& network) {
  BusMoves into;
  return merge_buses(network, into, false);
}

// The comparisons are exact, so a tiny nonzero impedance keeps the branch a branch. A tap of 0 and
// a tap of 1 both count as unit ratio. Charging is not tested, since `switch_jumpers` carries it
// over as shunts.
bool is_zero_impedance_jumper(const Branch& branch) noexcept {
  return branch.in_service && branch.r == 0.0 && branch.x == 0.0 && (branch.tap == 0.0 || branch.tap == 1.0) &&
         branch.shift == 0.0 && branch.from != branch.to;
}

namespace {

// Falls back from the uid to the name and then to the end buses, such as "4-7". Parallel branches
// without uid or name share a label.
std::string branch_label(const Branch& branch) {
  if (branch.uid) return *branch.uid;
  if (branch.name) return *branch.name;
  return core::str_cat(branch.from, "-", branch.to);
}

// The network with each jumper between known buses as a closed switch (its charging as shunts at
// its ends), naming them in `names`; nothing when there is none.
template <typename Chosen>
std::optional<BalancedNetwork> switch_jumpers(const BalancedNetwork& network,
                                              const std::unordered_set<std::uint64_t>& known, const Chosen& chosen,
                                              std::vector<std::string>& names) {
  // The known-bus tests come before `chosen`, which may therefore look up both ends without
  // checking them.
  const auto joins = [&](const Branch& branch) {
    return is_zero_impedance_jumper(branch) && known.contains(branch.from) && known.contains(branch.to) &&
           chosen(branch);
  };
  const auto& branches = network->branches;
  if (std::none_of(branches.begin(), branches.end(), joins)) return std::nullopt;
  BalancedNetwork switched = network;
  std::vector<Branch> kept;
  std::vector<Switch>& switches = switches_mut(switched);
  std::vector<Shunt>& shunts = shunts_mut(switched);
  for (const Branch& branch : branches) {
    if (!joins(branch)) {
      kept.push_back(branch);
      continue;
    }
    names.push_back(branch_label(branch));
    Switch joined;
    joined.from = branch.from;
    joined.to = branch.to;
    joined.uid = branch.uid;
    // The new switches go after the network's own, one for each entry in `names`. Both view
    // functions rely on this to find where the jumpers begin, so the order and the one-to-one
    // count must hold.
    switches.push_back(std::move(joined));
    // Without charging stated by end, `b` is split in half with no conductance. On a 100 MVA base,
    // b = 0.04 gives 0.02 at each end, hence two shunts with b = 2.
    const BranchCharging ends =
        branch.charging ? *branch.charging : BranchCharging{0.0, branch.b / 2.0, 0.0, branch.b / 2.0};
    // The charging is per unit; a shunt states the MW and MVAr it draws at 1 pu.
    const double base = network->base_mva;
    const auto shunt = [&](std::uint64_t bus, double g, double b) {
      // An end without charging gets no shunt, so a plain jumper adds no empty records.
      if (g == 0.0 && b == 0.0) return;
      Shunt added;
      added.bus = bus;
      added.g = g * base;
      added.b = b * base;
      shunts.push_back(std::move(added));
    };
    // The shunts are placed at the branch's original ends; the merge that follows moves them with
    // the other records.
    shunt(branch.from, ends.g_fr, ends.b_fr);
    shunt(branch.to, ends.g_to, ends.b_to);
  }
  branches_mut(switched) = std::move(kept);
  return switched;
}

std::unordered_set<std::uint64_t> known_buses(const BalancedNetwork& network) {
  std::unordered_set<std::uint64_t> known;
  known.reserve(network->buses.size());
  for (const Bus& bus : network->buses) known.insert(bus.id);
  return known;
}

}  // namespace

BusBranchView jumpers_between_levels_view(const BalancedNetwork& source) {
  BusBranchView view;
  const auto& branches = source->branches;
  if (std::none_of(branches.begin(), branches.end(), is_zero_impedance_jumper)) return view;
  const std::unordered_set<std::uint64_t> known = known_buses(source);
  std::unordered_map<std::uint64_t, double> base_kv;
  for (const Bus& bus : source->buses) base_kv.try_emplace(bus.id, bus.base_kv);
  // `at` would throw for an unknown bus, but `switch_jumpers` asks this only after finding both
  // ends in the same bus table. The voltages are compared exactly.
  const auto apart = [&](const Branch& branch) { return base_kv.at(branch.from) != base_kv.at(branch.to); };
  std::optional<BalancedNetwork> switched = switch_jumpers(source, known, apart, view.jumpers);
  if (!switched) return view;
  // Only the jumpers' switches merge: the network's own switches are kept, their ends moved.
  const std::size_t own = source->switches.size();
  // The network's own switches are set aside and erased from the copy, so `merge_buses` sees the
  // jumpers alone. Left in the list, a closed switch of the network would merge its buses too.
  std::vector<Switch> kept(switched.value()->switches.begin(),
                           switched.value()->switches.begin() + static_cast<std::ptrdiff_t>(own));
  std::vector<Switch>& switches = switches_mut(*switched);
  switches.erase(switches.begin(), switches.begin() + static_cast<std::ptrdiff_t>(own));
  BusMoves into;
  view.merges = merge_buses(*switched, into, false);
  // These switches were outside the network while the records moved, so their ends still name the
  // old buses and must be moved here.
  for (Switch& item : kept) {
    move_bus(into, item.from);
    move_bus(into, item.to);
  }
  // Putting the network's own switches back replaces the whole list, which also removes those made
  // from jumpers.
  switches_mut(*switched) = std::move(kept);
  // A merged bus lies in two voltage levels, which the node-breaker details cannot state.
  if (!into.empty() && (*switched)->detailed_connectivity) {
    reset_detailed_connectivity(*switched).reset();
    view.details_left_out = true;
  }
  view.merged = std::move(switched);
  return view;
}

BusBranchView bus_branch_view(const BalancedNetwork& source, BusBranchLevels levels, ZeroImpedanceBranches jumpers) {
  BusBranchView view;
  // With no switch and no jumper wanted there is nothing to merge. `merged` stays empty, so
  // `network_of` gives back the source without a copy.
  if (jumpers == ZeroImpedanceBranches::kept && source->switches.empty()) return view;
  const std::unordered_set<std::uint64_t> known = known_buses(source);
  std::optional<BalancedNetwork> switched;
  if (jumpers != ZeroImpedanceBranches::kept) {
    const auto chosen = [&](const Branch& branch) {
      // A jumper's tap is 0 or 1 by this point, so `branch.tap != 0.0` picks those that state a
      // ratio of 1 and leaves the lines as branches.
      return jumpers == ZeroImpedanceBranches::switched || branch.tap != 0.0;
    };
    switched = switch_jumpers(source, known, chosen, view.jumpers);
  }
  const BalancedNetwork& network = switched ? *switched : source;
  if (network->switches.empty()) return view;
  const auto joins = [&](const Switch& item) {
    return item.closed && known.contains(item.from) && known.contains(item.to);
  };
  const auto loops = [&](const Switch& item) { return item.from == item.to && known.contains(item.from); };
  const auto& switches = network->switches;
  // Switches that are open or lack a known end change nothing by themselves. A loop still goes on,
  // as it has to leave the list and be reported.
  if (std::none_of(switches.begin(), switches.end(), joins) &&
      std::none_of(switches.begin(), switches.end(), loops)) {
    return view;
  }
  BalancedNetwork merged = network;
  BusMoves into;
  bool levels_joined = false;
  // The jumpers are the last switches in the list, so the difference is the position of the first
  // one. With 5 switches of which 2 are jumpers it is 3, and only positions 3 and 4 may join buses
  // across levels.
  view.merges = merge_buses(merged, into, levels == BusBranchLevels::kept_apart,
                            switches.size() - view.jumpers.size(), &levels_joined);
  // The closed switches inside one merged bus are the merge itself, and a switch the source states
  // from a bus to itself joins nothing; what is left (ends moved) is for the writer. The merge
  // keeps the switches in their order.
  std::vector<Switch> left;
  for (std::size_t i = 0; i < merged->switches.size(); ++i) {
    const Switch& item = merged->switches[i];
    // Loops are judged by the ends before the merge, read from `network`, because afterwards a
    // merged switch looks the same. A closed 1-2 becomes 1-1 and is dropped as part of the merge;
    // a 3-3 in the source is reported under its original number, even if bus 3 was merged. An open
    // switch inside a merged bus stays in the list.
    if (loops(switches[i])) {
      view.looped.push_back(switches[i].from);
    } else if (!(item.closed && item.from == item.to && known.contains(item.from))) {
      left.push_back(item);
    }
  }
  switches_mut(merged) = std::move(left);
  if (levels_joined) {
    // A branch of no impedance joined buses of two voltage levels into one bus, which the
    // node-breaker details (and the substation records written from them) cannot place.
    reset_detailed_connectivity(merged).reset();
    view.details_left_out = true;
  } else if (!into.empty()) {
    // The merge itself moves the element lists. The details follow here, once it is known that
    // they can still describe the merged buses.
    move_detail(merged, into);
  }
  view.merged = std::move(merged);
  return view;
}

// The closing remark about the details depends on the flag that both view functions set when they
// drop them, so one text serves either view.
std::optional<std::string> jumper_message(const BusBranchView& view, std::string_view model) {
  if (view.jumpers.empty()) return std::nullopt;
  core::FoldedItems samples;
  for (const std::string& name : view.jumpers) samples.add(name);
  return core::str_cat(view.jumpers.size(),
                       " branch(es) of no impedance (r = x = 0) written as closed switches, their buses joined (",
                       model, "): ", samples.samples(),
                       view.details_left_out ? "; the node-breaker details are left out, as a joined bus would lie in "
                                               "two voltage levels"
                                             : "");
}

// Merges and loops can occur apart, so each part is built on its own and the "; " appears only
// between two. A view with a single loop at bus 7 gives just the second part, ending in "7-7".
std::optional<std::string> bus_merge_message(const BusBranchView& view, std::string_view target) {
  if (view.merges.empty() && view.looped.empty()) return std::nullopt;
  std::string text;
  if (!view.merges.empty()) {
    core::FoldedItems samples;
    for (const BusMerge& merge : view.merges) samples.add(core::str_cat(merge.bus, " into ", merge.into));
    text = core::str_cat(view.merges.size(),
                         " bus(es) joined to others by closed switches written as one bus, under the number of the "
                         "first bus of each group, with every element moved to it (",
                         target, "): ", samples.samples());
  }
  if (!view.looped.empty()) {
    core::FoldedItems samples;
    for (const std::uint64_t bus : view.looped) samples.add(core::str_cat(bus, "-", bus));
    text += core::str_cat(text.empty() ? "" : "; ", view.looped.size(),
                          " switch(es) from a bus to itself left out, as they join nothing: ", samples.samples());
  }
  return text;
}

}  // namespace kelvane::tx
