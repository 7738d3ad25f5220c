// The admittance a transformer branch has at its to side, for writers whose transformer records
// state their magnetising admittance at one winding only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The to-side admittance (g, b in per unit) of a branch written as a transformer (a `tap` or a
// `shift` other than 0): the to-side charging, or the second half of `b` without a charging record.
// None for a line, for a zero admittance, and for a NaN or infinite part, which stays with the
// transformer for its writer to report.
std::optional<std::pair<double, double>> transformer_to_side_admittance(const Branch& branch);

bool has_transformer_to_side_admittance(const BalancedNetworkTables& network);

struct MovedAdmittances {
  std::size_t count = 0;
  std::string first_uid;          // the first shunt's uid (empty when its branch has none)
  std::uint64_t first_from = 0;   // the first transformer's ends
  std::uint64_t first_to = 0;
};

// That admittance stands between the to bus and ground while the branch is in service, so it can be
// moved into a shunt there without changing the network: each transformer's is moved into a new
// shunt at its to bus (g and b in MW and Mvar at 1 pu), in service with the branch, whose uid is
// "{branch uid}/side2_admittance" ("_" appended while another shunt holds it; none for a branch
// without a uid), and the branch keeps its from-side admittance alone. Where the detailed
// connectivity holds the branch's side-2 terminal, the shunt gets a terminal of its own there (same
// level, node and buses). With `mark_fictitious`, each
// new shunt with a uid is also recorded as fictitious in the detailed connectivity (made when the
// network has none) and joins its branch's first subnetwork.
MovedAdmittances move_to_side_admittances(BalancedNetwork& network, bool mark_fictitious);

// Whether a branch's terminal charging is more than one susceptance split evenly between its ends:
// a conductance at either end, or ends that differ.
bool has_uneven_charging(const Branch& branch) noexcept;

// The terminal admittances (g, b in per unit) of a branch, placed as shunts at its end buses: the from
// end's inside the tap (divided by its square), the to end's as they stand, as the branch model places
// them. For writers whose branch carries one even susceptance and whose buses carry shunts.
struct EndShunts {
  double g_from = 0;
  double b_from = 0;
  double g_to = 0;
  double b_to = 0;
};
// Those of an in-service branch with uneven charging; none for any other branch.
std::optional<EndShunts> uneven_charging_as_end_shunts(const Branch& branch) noexcept;

}  // namespace kelvane::tx
