// The LinDist3Flow preparation passes that change the model rather than only its form: loads and
// IBRs approximated, static controls and control profiles frozen, untyped objects omitted. Each
// works on the preparation's own record and appends to its action list; a message return ends the
// whole preparation with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dist/lindist3flow/preparation.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// Rewrites the voltage models that are not linear in the squared voltage magnitude
// (load_approximated, target the load itself).
std::optional<std::string> approximate_loads(MulticonductorNetworkTables& network,
                                             std::vector<PreparationAction>& actions);

// Every IBR becomes a static generator "__l3f-ibr-{}" (ibr_approximated, then static_control_frozen
// for a named control profile); the IBR list ends empty.
std::optional<std::string> approximate_ibrs(MulticonductorNetworkTables& network,
                                            std::vector<PreparationAction>& actions);

// Static controls (RegControl, CapControl, InvControl, SwtControl in any letter case) are dropped
// under approximate and permissive; other untyped objects under permissive. Never fails.
void omit_untyped_objects(MulticonductorNetworkTables& network, PreparationPolicy policy,
                          std::vector<PreparationAction>& actions);

// Every control profile no earlier action named is recorded as frozen; the list ends empty.
void freeze_control_profiles(MulticonductorNetworkTables& network, std::vector<PreparationAction>& actions);

}  // namespace kelvane::dist
