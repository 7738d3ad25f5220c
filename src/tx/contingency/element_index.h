// The contingency element index: the PSS/E identifiers of a balanced network's elements, derived
// as the PSS/E RAW writer derives them when it exports the same network (save that a line and a
// two-winding transformer of one bus pair never share a circuit here, so that a statement naming
// one never reaches the other), and the language's keys (bus numbers, bus pairs with circuits,
// buses with ids, winding triples) mapped to positions.
//
// A contingency text written against a RAW export of a network therefore names the same elements
// when it is applied to the network itself. Expansion and resolution each build a fresh index for
// one call; it is never cached.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// A branch is a transformer when its tap or its shift is not exactly zero (NaN counts as not zero,
// -0.0 as zero); otherwise a line. Lines come first in key order.
enum class BranchSection : std::uint8_t { line, transformer };
BranchSection branch_section(const Branch& branch) noexcept;

// (identifier, position) entries of one bus.
using IdentifiedPositions = std::vector<std::pair<std::string, std::size_t>>;

struct ContingencyElementIndex {
  // The identifiers as derived (surrounding blanks kept), one per element, in list order.
  std::vector<std::string> machine_ids;
  std::vector<std::string> branch_circuits;
  std::vector<std::string> three_winding_circuits;
  // The indexed network, shared.
  BalancedNetwork network;
  // Keys hold identifiers trimmed of white space; lists hold positions in network order.
  std::map<BusId, std::size_t> buses;
  std::map<std::tuple<BusId, BusId, BranchSection, std::string>, std::vector<std::size_t>, std::less<>> branches;
  std::map<std::tuple<BusId, std::string>, std::size_t, std::less<>> machines;
  std::map<BusId, IdentifiedPositions> fixed_shunts;
  std::map<BusId, std::vector<std::size_t>> switched_shunts;
  std::map<BusId, IdentifiedPositions> loads;
  std::map<std::array<BusId, 3>, IdentifiedPositions> three_winding;
};

// Builds the index of the network (generators, branches, shunts, three-winding transformers,
// buses, loads). Identifiers:
// - generators: the retained "psse_eqid" of the generator (an empty one counts as none), unique
//   per bus;
// - branches: the extras member "id" when a string (transformers: else the retained "psse_eqid"),
//   unique per unordered bus pair over lines and transformers together (lines first), so the
//   second of 1-2 and 2-1 stating circuit 1 gets 2, a line or a transformer alike;
// - fixed shunts and loads: the extras member "id" when a string, unique per bus;
// - three-winding transformers: extras "id", else the retained "psse_eqid", else the ordinal of the
//   transformer among those on the same ordered winding triple; not made unique.
// Line breaks, apostrophes and slashes in a stated identifier become blanks; a stated identifier
// that is taken (or blank) gives way to the smallest free number. Never fails.
ContingencyElementIndex index_contingency_elements(const BalancedNetwork& network);

// The position of the bus with that number (the later one when two share it), or none.
std::optional<std::size_t> bus_position(const ContingencyElementIndex& index, BusId number);

// Positions of the branches of the section under (from, to) then, when from differs from to, under
// (to, from), with the trimmed circuit. Empty when nothing matches.
std::vector<std::size_t> find_branches(const ContingencyElementIndex& index, BusId from, BusId to,
                                       std::string_view circuit, BranchSection section);

// The generator under (bus, trimmed id), or none.
std::optional<std::size_t> find_machine(const ContingencyElementIndex& index, BusId bus, std::string_view id);

// The transformers on the three buses (any order) whose trimmed circuit equals the trimmed
// circuit, in network order.
std::vector<std::size_t> find_three_winding(const ContingencyElementIndex& index, BusId bus1, BusId bus2, BusId bus3,
                                            std::string_view circuit);

// Of one bus's entries (none: empty result): every position without an id, else those whose
// identifier equals the trimmed id.
std::vector<std::size_t> select_at_bus(const IdentifiedPositions* entries, const std::optional<std::string>& id);
// The entries of a bus in `fixed_shunts` or `loads`, or nullptr.
const IdentifiedPositions* entries_at(const std::map<BusId, IdentifiedPositions>& map, BusId bus);

// The switched-shunt positions at the bus (empty when none).
std::vector<std::size_t> switched_shunts_at(const ContingencyElementIndex& index, BusId bus);

}  // namespace kelvane::tx
