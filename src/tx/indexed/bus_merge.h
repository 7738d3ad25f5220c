// Buses that closed switches join, merged into one bus each: for the calculations, and the
// bus-branch view that writers to formats without switches write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// A bus that closed switches join to others, and the bus of the group it merges into.
struct BusMerge {
  std::uint64_t bus = 0;
  std::uint64_t into = 0;
  friend bool operator==(const BusMerge&, const BusMerge&) = default;
};

// Merges each group of buses joined by closed switches (both ends known, in either order) into its
// first bus in bus order, which takes the strongest kind of the group (REF, then PV, then PQ, then
// isolated); every record at another bus of the group (each bus reference of loads, shunts and
// their control buses, compensators, generators and their regulated buses, storage, branches and
// their controlled buses, DC links, switches, three-winding windings and area slack buses) is moved
// to that bus, and the others leave the bus table. Open switches join nothing. Returns the merged
// buses in the source's bus order; the network is left as it was when none is.
std::vector<BusMerge> merge_switched_buses(BalancedNetwork& network);

// Whether a closed switch may merge buses that the node-breaker details place in two voltage
// levels: `merged` for targets without levels, `kept_apart` for targets that write the details
// (PSS/E substation records), where such a switch is left for the writer as it stands.
enum class BusBranchLevels : std::uint8_t { merged, kept_apart };

// The network a writer whose format holds no switch writes (or a writer whose closed switches
// some readers ignore): buses joined by closed switches are one bus, as `merge_switched_buses`
// merges them, and the closed switches inside one merged bus (the merge itself) leave the switch
// list, as do the switches, open or closed, that the source states from a bus to itself (they
// join nothing; `looped` names them). Open switches, closed ones with an end at
// no bus and those `levels` keeps are left for the writer (which drops them with its own finding,
// or writes them when it can); the node-breaker details' bus references follow the merge.
struct BusBranchView {
  std::optional<BalancedNetwork> merged;  // the network to write, when it differs from the source
  std::vector<BusMerge> merges;           // the buses merged into others, in bus order
  std::vector<std::uint64_t> looped;      // the bus of each switch from a bus to itself, left out
  std::vector<std::string> jumpers;       // the branches of no impedance taken as closed switches
  bool details_left_out = false;          // the node-breaker details, which the merge cannot keep

  const BalancedNetwork& network_of(const BalancedNetwork& source) const noexcept {
    return merged ? *merged : source;
  }
};
//
// With `switched`, an in-service branch of no impedance (r = x = 0) of unit ratio and no shift
// between two buses is a closed switch for that view (for formats whose branch model divides by
// the impedance), its charging kept as shunts at its ends; with `transformers_switched`, only
// those that state a ratio (tap 1: a transformer record where lines of no impedance are valid);
// `jumpers` names them.
enum class ZeroImpedanceBranches : std::uint8_t { kept, switched, transformers_switched };
BusBranchView bus_branch_view(const BalancedNetwork& network, BusBranchLevels levels = BusBranchLevels::merged,
                              ZeroImpedanceBranches jumpers = ZeroImpedanceBranches::kept);

// For formats that hold switches but take a switch's buses at one nominal voltage (pandapower): the
// jumpers (as `bus_branch_view` takes them) whose buses have two base voltages, their buses merged as
// `merge_switched_buses` merges them; the network's own switches are kept, their ends moved.
BusBranchView jumpers_between_levels_view(const BalancedNetwork& network);

// Whether the branch is one `bus_branch_view` takes as a closed switch with `switched`.
bool is_zero_impedance_jumper(const Branch& branch) noexcept;

// The text of the one finding that names a merge ("3 bus(es) joined to others by closed switches
// written as one bus: 2 into 1, ..."), where `target` names the format ("MATPOWER has no switch
// table"), followed by the switches from a bus to itself that were left out; nothing when no bus
// was merged and no switch left out.
std::optional<std::string> bus_merge_message(const BusBranchView& view, std::string_view target);

// The text of the one finding that names the branches of no impedance taken as closed switches,
// where `model` says why the format cannot hold them as branches; nothing when there is none.
std::optional<std::string> jumper_message(const BusBranchView& view, std::string_view model);

}  // namespace kelvane::tx
