// Matching of AC SCUC inputs against the balanced network, by component type and uid.
#include "prob/scuc/instance.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "prob/instance/balanced.h"
#include "prob/prob_error.h"
#include "tx/network/identity_hash.h"

namespace kelvane::prob {
namespace {

// The uids of one network table, gathered on first use and then only read.
class UidTable {
 public:
  // The set comes from the first call's argument and is returned to later calls whatever they
  // pass, so one UidTable must serve one network table. Elements without a uid are left out and
  // can't be matched.
  template <class Element>
  const tx::TextSet& of(const std::vector<Element>& elements) {
    if (!uids_) {
      uids_.emplace();
      uids_->reserve(elements.size());
      for (const Element& element : elements) {
        if (element.uid) uids_->insert(*element.uid);
      }
    }
    return *uids_;
  }

 private:
  std::optional<tx::TextSet> uids_;
};

// Answers whether the network has an element with a given uid, using one UidTable per collection.
// A collection that no input refers to is never scanned, and later lookups reuse the gathered set.
// The network is held by reference, so it must outlive the matcher and stay unchanged while it is
// in use.
class Matcher {
 public:
  explicit Matcher(const tx::BalancedNetwork& network) : network_(network) {}

  bool generator(std::string_view uid) { return generators_.of(network_->generators.get()).contains(uid); }
  bool load(std::string_view uid) { return loads_.of(network_->loads.get()).contains(uid); }
  bool shunt(std::string_view uid) { return shunts_.of(network_->shunts.get()).contains(uid); }
  bool bus(std::string_view uid) { return buses_.of(network_->buses.get()).contains(uid); }

  // "branch" and "transformer" name any branch; "hvdc" an HVDC link.
  bool branch_like(const core::ComponentId& id) {
    const std::string& type = id.component_type();
    if (type == "branch" || type == "transformer") return branches_.of(network_->branches.get()).contains(id.local_id());
    if (type == "hvdc") return hvdc_.of(network_->hvdc.get()).contains(id.local_id());
    // Another type is refused without a lookup, even when a branch has that uid.
    return false;
  }

 private:
  const tx::BalancedNetwork& network_;
  UidTable generators_, loads_, shunts_, buses_, branches_, hvdc_;
};

// The identities of devices, shunts, zones and contingencies seen so far. Component types and local
// ids hold no NUL byte, so "{type}\0{local id}" keys them uniquely.
class SeenIdentities {
 public:
  // Returns false when the identity is already held. The separator keeps type "ab" with id "c"
  // apart from type "a" with id "bc", which would both join to "abc" without it.
  bool insert(const core::ComponentId& id) {
    std::string key;
    key.reserve(id.component_type().size() + 1 + id.local_id().size());
    key.append(id.component_type()).push_back('\0');
    key.append(id.local_id());
    return keys_.insert(std::move(key)).second;
  }

 private:
  tx::TextSet keys_;
};

core::Error instance_shape_mismatch(std::string message) { return prob_error(k_build_instance_shape_mismatch, std::move(message)); }

// Records the identity as a side effect, so it must be called once per declared component; a
// second call for the same one reports a repeat.
core::Result<void> require_new(SeenIdentities& seen, const core::ComponentId& id) {
  if (seen.insert(id)) return {};
  return instance_shape_mismatch(core::str_cat("component identity ", id.to_string(), " is repeated"));
}

// The count must equal the horizon exactly: with 24 durations, both 23 and 25 values fail.
core::Result<void> require_intervals(const core::ComponentId& id, std::string_view label, std::size_t count,
                                     std::size_t horizon) {
  if (count == horizon) return {};
  return instance_shape_mismatch(core::str_cat(id.to_string(), " ", label, " has ", count, " intervals; expected ", horizon));
}

core::Result<void> require_branch(Matcher& matcher, const core::ComponentId& id) {
  if (matcher.branch_like(id)) return {};
  return instance_shape_mismatch(core::str_cat(id.to_string(), " has no matching branch in the balanced network"));
}

// The type is tested before the uid, so a load that shares its uid with a bus does not pass as
// that bus. A zone without buses passes.
template <class Zone>
core::Result<void> check_zone_buses(Matcher& matcher, const Zone& zone) {
  for (const core::ComponentId& bus : zone.buses) {
    if (bus.component_type() != "bus" || !matcher.bus(bus.local_id())) {
      return instance_shape_mismatch(core::str_cat("reserve zone bus ", bus.to_string(), " has no matching bus in the balanced network"));
    }
  }
  return {};
}

// Stops at the first failure, so the order of the checks decides which error is reported. The
// horizon comes first because the later interval counts are compared with it.
core::Result<void> check_inputs(const tx::BalancedNetwork& network, const ScucInputs& inputs) {
  const std::vector<double>& durations = inputs.interval_durations;
  bool horizon_ok = !durations.empty();
  // The flag stays false once a duration fails. Durations 1.0 and 0.5 give a horizon of 2, while
  // 1.0 and 0.0 are refused, as are NaN, infinity and an empty list.
  for (double duration : durations) horizon_ok = horizon_ok && std::isfinite(duration) && duration > 0.0;
  if (!horizon_ok) return instance_shape_mismatch("the AC SCUC horizon must contain positive finite interval durations");
  const std::size_t horizon = durations.size();

  Matcher matcher(network);
  // One set serves devices, shunts, both kinds of zone and contingencies, so an active and a
  // reactive zone may not share an identity.
  SeenIdentities seen;
  for (const ScucDevice& device : inputs.devices) {
    // The identity is tested before the match, so a repeated device is reported as repeated even
    // if the network also lacks it.
    KEL_TRY(require_new(seen, device.id));
    if (device.periods.size() != horizon) {
      return instance_shape_mismatch(core::str_cat("device ", device.id.to_string(), " has ", device.periods.size(),
                                                   " intervals; expected ", horizon));
    }
    const bool consumer = device.kind == ScucDeviceKind::consumer;
    const std::string& type = device.id.component_type();
    // Type and uid must both agree: a consumer needs a load, and a device of another kind needs a
    // generator. A consumer whose id has type "generator" fails even if that generator exists.
    const bool matched = consumer ? type == "load" && matcher.load(device.id.local_id())
                                  : type == "generator" && matcher.generator(device.id.local_id());
    if (!matched) {
      return instance_shape_mismatch(
          core::str_cat("device ", device.id.to_string(), " has no matching component in the balanced network"));
    }
  }
  for (const ScucShunt& shunt : inputs.shunts) {
    KEL_TRY(require_new(seen, shunt.id));
    if (shunt.id.component_type() != "shunt" || !matcher.shunt(shunt.id.local_id())) {
      return instance_shape_mismatch(
          core::str_cat("shunt ", shunt.id.to_string(), " has no matching component in the balanced network"));
    }
  }
  // Costs and controls refer to branches instead of declaring components, so their ids are not
  // entered in the seen set and one branch can have both a cost and a control.
  for (const ScucBranchSwitchingCost& cost : inputs.branch_switching_costs) KEL_TRY(require_branch(matcher, cost.id));
  for (const ScucTransformerControl& control : inputs.transformer_controls) {
    KEL_TRY(require_branch(matcher, control.id));
  }
  for (const ScucActiveReserveZone& zone : inputs.active_reserve_zones) {
    KEL_TRY(require_new(seen, zone.id));
    KEL_TRY(require_intervals(zone.id, "ramping up requirement", zone.ramping_up_requirement.size(), horizon));
    KEL_TRY(require_intervals(zone.id, "ramping down requirement", zone.ramping_down_requirement.size(), horizon));
    KEL_TRY(check_zone_buses(matcher, zone));
  }
  for (const ScucReactiveReserveZone& zone : inputs.reactive_reserve_zones) {
    KEL_TRY(require_new(seen, zone.id));
    KEL_TRY(require_intervals(zone.id, "reactive up requirement", zone.reactive_up_requirement.size(), horizon));
    KEL_TRY(require_intervals(zone.id, "reactive down requirement", zone.reactive_down_requirement.size(), horizon));
    KEL_TRY(check_zone_buses(matcher, zone));
  }
  for (const ScucContingency& contingency : inputs.contingencies) {
    KEL_TRY(require_new(seen, contingency.id));
    // The loop below would accept an empty list without testing anything, so it is refused here.
    if (contingency.components.empty()) {
      return instance_shape_mismatch(core::str_cat("contingency ", contingency.id.to_string(), " contains no component"));
    }
    // Components are matched as branches or HVDC links only; a generator or bus listed here fails.
    // The same component may occur in several contingencies.
    for (const core::ComponentId& component : contingency.components) KEL_TRY(require_branch(matcher, component));
  }
  return {};
}

}  // namespace

core::Result<AcScucInstance> build_ac_scuc_instance(tx::BalancedNetwork network, ScucInputs inputs) {
  // The checks read both arguments before either is moved into the instance, so no instance is
  // made from inputs that fail.
  KEL_TRY(check_inputs(network, inputs));
  return AcScucInstance{std::move(network), std::move(inputs)};
}

}  // namespace kelvane::prob
