// The batch frames over networks, operating points and instances.
#include "prob/update/frames.h"

#include <utility>
#include <variant>

#include "prob/update/balanced.h"
#include "prob/update/balanced_point.h"
#include "prob/update/islands.h"
#include "prob/update/multiconductor.h"

namespace kelvane::prob {
namespace {

// The appliers and labels of each network kind, as the instance frame calls them.
struct BalancedKind {
  using Network = tx::BalancedNetwork;
  // Holds the ledger and the resolver for one batch. A frame makes a new kind for each call, so
  // nothing resolved on one network is carried over to another.
  BalancedBatchState state;
  core::Result<void> network_update(Network& network, const NetworkUpdate& update) {
    return apply_network_update_to_balanced(network, update, state);
  }
  core::Result<void> operating_point(Network& network, const OperatingPointUpdate& update) {
    return apply_operating_point_to_balanced(network, update, state);
  }
  // Static, so that a frame can pass it on as a plain function and label the networks before and
  // after the batch with the same code.
  static IslandLabels labels(const Network& network) { return balanced_island_labels(network); }
  UpdateChangeLedger& ledger() { return state.ledger; }
};

// Offers the same member names as `BalancedKind`, which is the whole contract the frames rely on;
// there is no common base class.
struct MulticonductorKind {
  using Network = dist::MulticonductorNetwork;
  // The multiconductor appliers take a ledger alone, so unlike the balanced kind there is no
  // resolver to keep.
  UpdateChangeLedger changes;
  core::Result<void> network_update(Network& network, const NetworkUpdate& update) {
    return apply_network_update_to_multiconductor(network, update, changes);
  }
  core::Result<void> operating_point(Network& network, const OperatingPointUpdate& update) {
    return apply_operating_point_to_multiconductor(network, update, changes);
  }
  static IslandLabels labels(const Network& network) { return multiconductor_island_labels(network); }
  UpdateChangeLedger& ledger() { return changes; }
};

// Empties the ledger into the report, so nothing may read the ledger afterwards. The callers work
// out `connectivity_changed` first, either in an earlier statement or as an argument, which is
// evaluated before this body runs.
UpdateReport report_of(UpdateChangeLedger& ledger, bool connectivity_changed) {
  UpdateReport report = std::move(ledger).into_report();
  report.connectivity_changed = connectivity_changed;
  return report;
}

// Whether the islands differ before and after the batch. Island labels read only bus numbers,
// branch and switch states and three-winding transformers, which only a recorded change that may
// alter connectivity writes; without one the labels are equal and need not be computed. The
// target is never written (every write went to a copy), so its labels are those before the batch.
template <class Labels, class Before, class After>
bool islands_changed(UpdateChangeLedger& ledger, Labels labels, const Before& before, const After& after) {
  // The recorded hint is only a possibility; the labels decide. Opening one of two parallel
  // branches sets the hint, but both buses stay in one island, so the result is false.
  return ledger.connectivity_changed() && labels(before) != labels(after);
}

// Applies updates of one type to a bare network. `apply` chooses which applier of the kind is
// called, and `label` says whether the hint in the ledger is checked against real island labels.
template <class Kind, class Update, class Apply>
core::Result<UpdateReport> network_frame(typename Kind::Network& network, std::span<const Update> updates,
                                         bool label, Apply apply) {
  // All writes go to this copy. When an update fails, the early return drops it, and the caller's
  // network still holds what it held before the first update.
  typename Kind::Network working = network;
  Kind kind;
  kind.ledger().reserve(updates.size());
  for (const Update& update : updates) KEL_TRY(apply(kind, working, update));
  // Must run while `network` is still the state before the batch, hence before the move below.
  // Without labelling, the ledger's own hint is reported as it stands.
  const bool changed = label ? islands_changed(kind.ledger(), &Kind::labels, network, working)
                             : kind.ledger().connectivity_changed();
  UpdateReport report = report_of(kind.ledger(), changed);
  // The only write to the caller's network, placed after everything that can refuse an update.
  network = std::move(working);
  return report;
}

// Applies a mixed batch to an instance. The network is edited apart from the instance, and
// `rebuild` then derives a new instance from the old one and the edited network.
template <class Kind, class Instance, class Rebuild>
core::Result<UpdateReport> instance_frame(Instance& instance, std::span<const CalculationUpdate> updates,
                                          Rebuild rebuild) {
  // An empty batch returns early, which also spares the rebuild and leaves the instance exactly as
  // it was.
  if (updates.empty()) return UpdateReport{};
  // Handed over to `rebuild`, which may take it apart. `instance` itself has to stay whole in case
  // the rebuild fails, and its network is still needed for the labels.
  Instance copy = instance;
  typename Kind::Network network = instance.network;
  Kind kind;
  kind.ledger().reserve(updates.size());
  for (const CalculationUpdate& update : updates) {
    // An update is either a network update or an operating point update. Both kinds go to the same
    // network and ledger in batch order, so a later update sees the writes of an earlier one.
    if (const auto* network_update = std::get_if<NetworkUpdate>(&update.update)) {
      KEL_TRY(kind.network_update(network, *network_update));
    } else {
      KEL_TRY(kind.operating_point(network, std::get<OperatingPointUpdate>(update.update)));
    }
  }
  // The report is finished before the edited network is moved into the rebuild, since the labels
  // have to be read from it.
  UpdateReport report =
      report_of(kind.ledger(), islands_changed(kind.ledger(), &Kind::labels, instance.network, network));
  // The rebuild can refuse the edited network even though each update was accepted. The report is
  // then dropped and `instance` keeps its old value.
  KEL_ASSIGN_OR_RETURN(Instance rebuilt, rebuild(std::move(copy), std::move(network)));
  instance = std::move(rebuilt);
  return report;
}

// The counterpart for operating points. There is no kind here: the state type, the applier and the
// labelling function are passed in one by one.
template <class Point, class State, class Apply, class Labels>
core::Result<UpdateReport> point_frame(Point& point, std::span<const OperatingPointUpdate> updates, Apply apply,
                                       Labels labels) {
  Point working = point;
  State state;
  for (const OperatingPointUpdate& update : updates) KEL_TRY(apply(working, update, state));
  // `point` has not been written yet, so it serves as the state before the batch.
  UpdateReport report = report_of(state.ledger, islands_changed(state.ledger, labels, point, working));
  // Only the network and the table are handed back. The row is not, because the updates write at
  // the point's row and do not choose another.
  point.network = std::move(working.network);
  point.table = std::move(working.table);
  return report;
}

}  // namespace

core::Result<UpdateReport> apply_operating_point_updates_to_balanced_network(
    tx::BalancedNetwork& network, std::span<const OperatingPointUpdate> updates) {
  // `true` asks for labels, because branch service and switch updates can split or merge islands.
  return network_frame<BalancedKind>(network, updates, true, [](BalancedKind& kind, auto& working, const auto& update) {
    return kind.operating_point(working, update);
  });
}

core::Result<UpdateReport> apply_network_updates_to_balanced_network(tx::BalancedNetwork& network,
                                                                     std::span<const NetworkUpdate> updates) {
  // `false` skips the labelling. The balanced network update writes a thermal rating and records
  // no connectivity hint, so the report says unchanged.
  return network_frame<BalancedKind>(network, updates, false, [](BalancedKind& kind, auto& working, const auto& update) {
    return kind.network_update(working, update);
  });
}

core::Result<UpdateReport> apply_operating_point_updates_to_multiconductor_network(
    dist::MulticonductorNetwork& network, std::span<const OperatingPointUpdate> updates) {
  return network_frame<MulticonductorKind>(network, updates, true,
                                           [](MulticonductorKind& kind, auto& working, const auto& update) {
                                             return kind.operating_point(working, update);
                                           });
}

core::Result<UpdateReport> apply_network_updates_to_multiconductor_network(dist::MulticonductorNetwork& network,
                                                                           std::span<const NetworkUpdate> updates) {
  // The same choice as for balanced networks: the ledger's hint is passed on without computing
  // labels.
  return network_frame<MulticonductorKind>(network, updates, false,
                                           [](MulticonductorKind& kind, auto& working, const auto& update) {
                                             return kind.network_update(working, update);
                                           });
}

core::Result<UpdateReport> apply_operating_point_updates_to_balanced_point(
    BalancedOperatingPoint& point, std::span<const OperatingPointUpdate> updates) {
  // The labels need the table and the row besides the network, since a point keeps its switch and
  // branch states in the quantity table. Labels of the network alone would miss the batch's
  // writes.
  return point_frame<BalancedOperatingPoint, BalancedPointBatchState>(
      point, updates, &apply_operating_point_to_balanced_point, [](const BalancedOperatingPoint& p) {
        return balanced_point_island_labels(p.network, p.table.get(), p.row);
      });
}

core::Result<UpdateReport> apply_operating_point_updates_to_multiconductor_point(
    MulticonductorOperatingPoint& point, std::span<const OperatingPointUpdate> updates) {
  return point_frame<MulticonductorOperatingPoint, MulticonductorPointBatchState>(
      point, updates, &apply_operating_point_to_multiconductor_point, [](const MulticonductorOperatingPoint& p) {
        return multiconductor_point_island_labels(p.network, p.table.get(), p.row);
      });
}

core::Result<UpdateReport> apply_calculation_updates_to_instance(DcPfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates) {
  // The overloads for instances differ only in the kind and the rebuild function. The rebuild must
  // belong to the same instance type, because its result is assigned back to `instance`.
  return instance_frame<BalancedKind>(instance, updates, &rebuild_dc_pf_instance);
}
core::Result<UpdateReport> apply_calculation_updates_to_instance(AcPfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates) {
  return instance_frame<BalancedKind>(instance, updates, &rebuild_ac_pf_instance);
}
core::Result<UpdateReport> apply_calculation_updates_to_instance(DcOpfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates) {
  return instance_frame<BalancedKind>(instance, updates, &rebuild_dc_opf_instance);
}
core::Result<UpdateReport> apply_calculation_updates_to_instance(AcOpfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates) {
  return instance_frame<BalancedKind>(instance, updates, &rebuild_ac_opf_instance);
}
core::Result<UpdateReport> apply_calculation_updates_to_instance(McAcPfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates) {
  // From here on the multiconductor kind is used, so the same update types go through the
  // multiconductor appliers and island labels.
  return instance_frame<MulticonductorKind>(instance, updates, &rebuild_mc_ac_pf_instance);
}
core::Result<UpdateReport> apply_calculation_updates_to_instance(McAcOpfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates) {
  return instance_frame<MulticonductorKind>(instance, updates, &rebuild_mc_ac_opf_instance);
}

}  // namespace kelvane::prob
