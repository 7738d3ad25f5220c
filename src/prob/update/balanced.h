// One typed update applied to a balanced network: the value is tested, the element found by its
// uid, one member written through copy-on-write, and the assignment registered in the batch's
// ledger. Every test precedes the write; a refused update leaves the network as it was.
#pragma once

#include "core/error.h"
#include "prob/update/ledger.h"
#include "prob/update/resolve.h"
#include "prob/update/update.h"
#include "tx/network/balanced_network.h"

namespace kelvane::prob {

// The state one batch over a balanced network keeps between its updates.
struct BalancedBatchState {
  UpdateChangeLedger ledger;
  BalancedResolver resolver;
};

// Load and generator powers (`p`, `q`, `pg`, `qg` in MW and Mvar), generator voltage setpoint
// (`vg`), generator and branch service, transformer tap and shift, switch state. Order of tests:
// powers refuse a terminal, then scale, then resolve; voltage and tap test the value, then
// resolve; the booleans only resolve. Writing `p`, `q`, `pg`, `qg` or `vg` drops the named
// element's omitted-field mark of that value; other marks stay. A tap of 0.0 counts as 1.0 when
// deciding whether the tap changed. Switch and branch service changes may alter connectivity.
core::Result<void> apply_operating_point_to_balanced(tx::BalancedNetwork& network, const OperatingPointUpdate& update,
                                                     BalancedBatchState& state);

// A branch thermal rating: no terminal, scaled to MVA and not negative ("apparent power rating"),
// the branch resolved, `rate_a` written.
core::Result<void> apply_network_update_to_balanced(tx::BalancedNetwork& network, const NetworkUpdate& update,
                                                    BalancedBatchState& state);

}  // namespace kelvane::prob
