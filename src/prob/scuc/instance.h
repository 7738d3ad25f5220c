// The AC SCUC instance: a balanced network paired with the scheduling inputs of a multi-interval
// commitment problem, accepted only when the inputs fit the network and the horizon.
#pragma once

#include "core/error.h"
#include "prob/scuc/records.h"
#include "tx/network/balanced_network.h"

namespace kelvane::prob {

struct AcScucInstance {
  tx::BalancedNetwork network;  // a shared handle: the body is not copied
  ScucInputs inputs;            // held as given; nothing is derived or reordered
};

// Checks the inputs against the network and returns the instance. Identities name network elements
// by component type and uid ("generator", "load", "shunt", "bus"; "branch" or "transformer" for any
// branch; "hvdc" for an HVDC link); an element without a uid never matches. Checks in order, the
// first failure being BUILD.INSTANCE.SHAPE_MISMATCH with one of:
// - "the AC SCUC horizon must contain positive finite interval durations" (no duration, or one that
//   is not finite and above zero); H is the number of durations;
// - devices in list order: "component identity {id} is repeated", "device {id} has {n} intervals;
//   expected {H}", "device {id} has no matching component in the balanced network" (a producer must
//   be "generator/{uid}", a consumer "load/{uid}");
// - shunts: repeated identity, then "shunt {id} has no matching component in the balanced network";
// - branch switching costs, then transformer controls: "{id} has no matching branch in the balanced
//   network" (these identities may repeat);
// - active, then reactive reserve zones: repeated identity, "{id} ramping up requirement has {n}
//   intervals; expected {H}" (ramping down, reactive up, reactive down likewise), then "reserve zone
//   bus {bus} has no matching bus in the balanced network";
// - contingencies: repeated identity, "contingency {id} contains no component", then "{component}
//   has no matching branch in the balanced network".
// Devices, shunts, zones and contingencies share one set of seen identities.
core::Result<AcScucInstance> build_ac_scuc_instance(tx::BalancedNetwork network, ScucInputs inputs);

}  // namespace kelvane::prob
