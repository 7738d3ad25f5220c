/*
 * Takes the to-side admittance off branches with a tap or shift and restates it as shunts, and
 * separately works out both terminal admittances of an unevenly charged branch as end shunts. One
 * test decides which branches qualify, so the check for work and the move itself agree. The move
 * goes through the branches first, collecting shunts and branch-to-shunt uid pairs, then appends
 * the shunts, and last uses the pairs to extend the detailed connectivity. The end-shunt
 * conversion only reads its branch.
 */
#include "tx/network/to_side_admittance.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/validation/text.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

std::optional<std::pair<double, double>> transformer_to_side_admittance(const Branch& branch) {
  // A tap of 1 with no shift still counts as a transformer; only 0 in both marks a line.
  if (branch.tap == 0.0 && branch.shift == 0.0) return std::nullopt;
  const double g = branch.charging ? branch.charging->g_to : 0.0;
  const double b = branch.charging ? branch.charging->b_to : branch.b * 0.5;
  // One non-finite part rejects the pair, so a finite g is not moved when b is NaN.
  if (!std::isfinite(g) || !std::isfinite(b) || (g == 0.0 && b == 0.0)) return std::nullopt;
  return std::pair{g, b};
}

bool has_transformer_to_side_admittance(const BalancedNetworkTables& network) {
  for (const Branch& branch : network.branches) {
    if (transformer_to_side_admittance(branch)) return true;
  }
  return false;
}

MovedAdmittances move_to_side_admittances(BalancedNetwork& network, bool mark_fictitious) {
  // Leaves before any list is taken for writing when there is nothing to move.
  if (!has_transformer_to_side_admittance(network.tables())) return {};
  TextSet taken;
  for (const Shunt& shunt : network->shunts) {
    if (shunt.uid) taken.insert(*shunt.uid);
  }
  const double base = network->base_mva;
  std::vector<Shunt> added;
  std::vector<std::pair<std::string, std::string>> owners;  // (branch uid, shunt uid)
  MovedAdmittances result;
  for (Branch& branch : branches_mut(network)) {
    const auto moved = transformer_to_side_admittance(branch);
    if (!moved) continue;
    Shunt shunt;
    shunt.bus = branch.to;
    // With a base of 100, b = 0.02 per unit becomes 2 Mvar.
    shunt.g = moved->first * base;  // a shunt states MW and Mvar at 1 pu
    shunt.b = moved->second * base;
    shunt.in_service = branch.in_service;
    if (branch.uid) {
      // Each successful insert also reserves the name, so shunts made earlier in this loop count
      // as taken too.
      std::string uid = core::str_cat(*branch.uid, "/side2_admittance");
      while (!taken.insert(uid).second) uid += "_";
      // The pair copies the uid before the next statement moves it into the shunt.
      owners.emplace_back(*branch.uid, uid);
      shunt.uid = std::move(uid);
    }
    if (result.count++ == 0) {
      result.first_uid = shunt.uid.value_or("");
      result.first_from = branch.from;
      result.first_to = branch.to;
    }
    added.push_back(std::move(shunt));
    if (branch.charging) {
      branch.charging->g_to = 0;
      branch.charging->b_to = 0;
    } else {
      // An explicit record with zero to-side parts is needed: `branch.b` stays unchanged, and
      // without the record a second call would again take half of it.
      branch.charging = BranchCharging{.g_fr = 0, .b_fr = branch.b * 0.5, .g_to = 0, .b_to = 0};
    }
  }
  for (Shunt& shunt : added) shunts_mut(network).push_back(std::move(shunt));
  // Without a uid nothing can be linked, so the connectivity is neither extended nor created, even
  // with `mark_fictitious`.
  if (owners.empty()) return result;
  DetailedConnectivity* detail = detailed_connectivity_mut(network);
  if (detail != nullptr && !detail->terminals.empty()) {
    // A shunt stands where its transformer's to side does: its terminal is a copy of that one.
    TextMap<std::size_t> to_terminal_of_branch;
    for (std::size_t index = 0; index < detail->terminals.size(); ++index) {
      const Terminal& terminal = detail->terminals[index];
      const std::string& type = terminal.equipment.component_type();
      if (terminal.terminal == 2 && (type == "branch" || type == "transformer")) {
        // Indexes are stored because the appends below may reallocate the terminals; the first
        // terminal wins when a branch has several.
        to_terminal_of_branch.try_emplace(std::string(terminal.equipment.local_id()), index);
      }
    }
    for (const auto& [branch_uid, shunt_uid] : owners) {
      const auto found = to_terminal_of_branch.find(branch_uid);
      auto shunt_id = core::new_component_id("shunt", shunt_uid);
      if (found == to_terminal_of_branch.end() || !shunt_id.ok()) continue;
      // This reference is valid only until the append: the new terminal is built from it before
      // the vector can grow.
      const Terminal& to_side = detail->terminals[found->second];
      detail->terminals.push_back(Terminal{.equipment = std::move(shunt_id).value(),
                                           .terminal = 1,
                                           .connected = to_side.connected,
                                           .voltage_level = to_side.voltage_level,
                                           .bus = to_side.bus,
                                           .connectable_bus = to_side.connectable_bus,
                                           .node = to_side.node});
    }
  }
  if (!mark_fictitious) return result;
  if (detail == nullptr) {
    // The record created here has no subnetworks, so only the fictitious marks are added to it.
    reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(DetailedConnectivity{});
    detail = detailed_connectivity_mut(network);
  }
  // The first subnetwork holding each branch, looked up once for all of them.
  TextMap<std::size_t> subnetwork_of_branch;
  for (std::size_t index = 0; index < detail->subnetworks.size(); ++index) {
    for (const auto& component : detail->subnetworks[index].components) {
      if (component.component_type() == "branch") {
        subnetwork_of_branch.try_emplace(std::string(component.local_id()), index);
      }
    }
  }
  for (const auto& [branch_uid, shunt_uid] : owners) {
    auto shunt_id = core::new_component_id("shunt", shunt_uid);
    if (!shunt_id.ok()) continue;
    detail->component_metadata.push_back(ComponentMetadata{.component = shunt_id.value(), .fictitious = true});
    if (const auto held = subnetwork_of_branch.find(branch_uid); held != subnetwork_of_branch.end()) {
      detail->subnetworks[held->second].components.push_back(shunt_id.value());
    }
  }
  return result;
}

bool has_uneven_charging(const Branch& branch) noexcept {
  if (!branch.charging) return false;
  constexpr double k_tolerance = std::numeric_limits<double>::epsilon();
  const BranchCharging& c = *branch.charging;
  // The negated comparisons make a NaN count as uneven. Ends of 0.02 and 0.02 without conductance
  // are even; 0.02 and 0 are not.
  return !(std::abs(c.g_fr) <= k_tolerance) || !(std::abs(c.g_to) <= k_tolerance) ||
         !(std::abs(c.b_fr - c.b_to) <= k_tolerance);
}

std::optional<EndShunts> uneven_charging_as_end_shunts(const Branch& branch) noexcept {
  if (!branch.in_service || !has_uneven_charging(branch)) return std::nullopt;
  const BranchCharging& c = *branch.charging;
  // A tap of 0 stands for a ratio of 1, which also keeps the division below defined.
  const double tap = branch.tap != 0.0 ? branch.tap : 1.0;
  const double inside = 1.0 / (tap * tap);
  // With a tap of 1.25 the factor is 0.64, so a from-side b of 0.05 becomes 0.032.
  return EndShunts{c.g_fr * inside, c.b_fr * inside, c.g_to, c.b_to};
}

}  // namespace kelvane::tx
