/*
 * Applies mixed update batches to whole OPF instances, then tests the single-field network setters
 * and the identity layout underneath. An instance update has two ways to fail, in the edit itself
 * or in the rebuild that follows, and both must leave the instance on its old network. The setters
 * also maintain the omitted-field marks: writing a field drops the mark for that field and
 * component and leaves the others. As in copy-on-write code generally, handles taken before an
 * edit serve to show that old values stay put.
 */
#include "prob/update/instance_updates.h"
#include "prob/update/frames.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "prob/update/ledger.h"
#include "support/test_support.h"
#include "tx/network/detailed_connectivity.h"
#include "tx/network/omitted_fields.h"
#include "tx/network/uids.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

namespace fx = tx::fixtures;

ComponentId instance_updates_id(const char* type, const char* local) { return *core::new_component_id(type, local); }

// Gives no unit, so the value is read in the default one; 5.0 here equals the 5.0 stored by the
// fixture.
CalculationUpdate instance_updates_load_p(const char* load, double p) {
  return CalculationUpdate{OperatingPointUpdate{OperatingPointUpdate::LoadActivePower{instance_updates_id("load", load), std::nullopt, {p}}}};
}
CalculationUpdate generator_status(const char* generator, bool in_service) {
  return CalculationUpdate{
      OperatingPointUpdate{OperatingPointUpdate::GeneratorInService{instance_updates_id("generator", generator), in_service}}};
}
CalculationUpdate rating(const char* branch, double mva) {
  return CalculationUpdate{NetworkUpdate{instance_updates_id("branch", branch), std::nullopt, {mva, ApparentPowerUnit::megavolt_amperes}}};
}
CalculationUpdate branch_status(const char* branch, bool in_service) {
  return CalculationUpdate{OperatingPointUpdate{OperatingPointUpdate::BranchInService{instance_updates_id("branch", branch), in_service}}};
}

// Buses 1-2-3 in a chain (bus 1 REF), load "L" at 3, one generator "G" at 1 with a cost.
tx::BalancedNetwork chain() {
  // Both branches are radial, so opening 2-3 cuts bus 3 off.
  tx::BalancedNetwork network = fx::network_of({1, 2, 3}, {{1, 2}, {2, 3}});
  tx::buses_mut(network)[0].kind = tx::BusKind::ref;
  tx::loads_mut(network) = {fx::load(3, 5.0)};
  tx::loads_mut(network)[0].uid = "L";
  tx::generators_mut(network) = {fx::generator(1)};
  tx::generators_mut(network)[0].uid = "G";
  tx::generators_mut(network)[0].cost = tx::GenCost{};
  // Comes after L and G are named, so those names stay and just the gaps are filled. The branches
  // get the names "1-2" and "2-3", which the batches below use.
  tx::assign_missing_uids(network);
  return network;
}

TEST(InstanceUpdates, BatchesOnOpfInstances) {
  struct Case {
    const char* name;
    std::vector<CalculationUpdate> batch;
    const char* code;  // nullptr when the batch applies
    bool connectivity_changed;
    std::size_t changes;
  };
  // The unchanged load registers nothing, so its batch reports one change, the rating. In the last
  // row the update itself is valid; the refusal comes from building an instance with no generator
  // in service.
  const Case cases[] = {
      {"empty", {}, nullptr, false, 0},
      {"load only", {instance_updates_load_p("L", 7.0)}, nullptr, false, 1},
      {"branch opened splits the network", {branch_status("2-3", false)}, nullptr, true, 1},
      {"unchanged load, then a network rating", {instance_updates_load_p("L", 5.0), rating("1-2", 80.0)}, nullptr, false, 1},
      {"second update fails", {instance_updates_load_p("L", 7.0), instance_updates_load_p("nowhere", 1.0)}, "VALIDATE.UPDATE.COMPONENT_UNKNOWN", false, 0},
      {"only generator out", {generator_status("G", false)}, "BUILD.INSTANCE.NO_GENERATORS", false, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_OK_AND_ASSIGN(AcOpfInstance instance, build_ac_opf_instance(chain()));
    // Set by hand after the build, so the comparison below shows whether an applied batch carries
    // the caller's constraints over.
    instance.constraints.thermal_limits.select = ConstraintSelect::none;
    ASSERT_OK_AND_ASSIGN(BalancedOperatingPointSeries series,
                         build_balanced_operating_point_series(
                             BalancedOperatingPointSeriesBuilder{{tx::TimePoint{"initial", {}}}, {}, instance.network}
                                 .load_active_power({5.0})));
    // Gives the instance a starting point made for its present network, with the load at 5.0, so
    // that its survival can be checked too.
    instance.initial_point = series.values->front();
    const AcOpfInstance before = instance;

    auto report = apply_calculation_updates_to_instance(instance, test.batch);
    if (test.code != nullptr) {
      ASSERT_ERROR_CODE(test.code, report);
      // Holds for both kinds of failure. Where the second update fails, the first had asked for
      // 7.0, and the load must still read 5.0.
      EXPECT_TRUE(instance.network.shares_body_with(before.network));
      EXPECT_EQ(instance.network->loads[0].p, 5.0);
    } else {
      ASSERT_OK(report);
      EXPECT_EQ(report->connectivity_changed, test.connectivity_changed);
      EXPECT_EQ(report->changes.size(), test.changes);
      EXPECT_EQ(instance.objective, before.objective);
      EXPECT_EQ(instance.constraints, before.constraints);
      ASSERT_TRUE(instance.initial_point.has_value());
      // The initial point keeps its table even when the batch moves the load to 7.0; updates do
      // not rewrite it.
      EXPECT_EQ(instance.initial_point->table, before.initial_point->table);
      // Every non-empty batch that applies here changes something and so needs a new body, while
      // the empty one must keep the old.
      EXPECT_EQ(instance.network.shares_body_with(before.network), test.batch.empty());
      // The caller's old handle never sees the edit.
      EXPECT_EQ(before.network->loads[0].p, 5.0);
    }
    EXPECT_EQ(instance.objective, before.objective);
  }
}

TEST(InstanceUpdates, EmptyBatchTouchesNothingEvenWhenARebuildWouldFail) {
  ASSERT_OK_AND_ASSIGN(DcOpfInstance instance, build_dc_opf_instance(chain()));
  // Leaves the instance in a state that could not be built again, which exposes any rebuild.
  tx::buses_mut(instance.network)[0].kind = tx::BusKind::pq;  // no REF bus any more
  const tx::BalancedNetwork held = instance.network;
  // Succeeds only because an empty batch returns without rebuilding.
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_calculation_updates_to_instance(instance, {}));
  EXPECT_TRUE(report.changes.empty());
  EXPECT_FALSE(report.connectivity_changed);
  EXPECT_TRUE(instance.network.shares_body_with(held));
  // The update is valid, so the missing reference bus found by the rebuild is what refuses it. The
  // network must then still be the held one.
  const std::vector<CalculationUpdate> batch{instance_updates_load_p("L", 1.0)};
  ASSERT_ERROR_CODE("BUILD.INSTANCE.NO_REFERENCE_BUS", apply_calculation_updates_to_instance(instance, batch));
  EXPECT_TRUE(instance.network.shares_body_with(held));
}

// Detailed connectivity holding only these omitted-field marks.
tx::SharedValue<tx::DetailedConnectivity> marks(std::initializer_list<tx::OmittedField> list) {
  tx::DetailedConnectivity detail;
  detail.omitted_fields.assign(list.begin(), list.end());
  return tx::SharedValue<tx::DetailedConnectivity>(std::move(detail));
}

TEST(NetworkSetters, WriteOneFieldAndDropOnlyItsMark) {
  tx::BalancedNetwork network = chain();
  network.body_mut().detailed_connectivity =
      marks({{instance_updates_id("load", "L"), tx::OmittedFieldKind::active_power},
             {instance_updates_id("load", "L"), tx::OmittedFieldKind::reactive_power},
             {instance_updates_id("generator", "G"), tx::OmittedFieldKind::voltage_setpoint}});
  const tx::BalancedNetwork before = network;
  // The position selects the element to write and the id selects the mark to drop.
  network_set_load_p(network, 0, instance_updates_id("load", "L"), 9.0);
  network_set_generator_vg(network, 0, instance_updates_id("generator", "G"), 1.05);
  network_set_generator_pg(network, 0, instance_updates_id("generator", "G"), 3.0);
  network_set_generator_qg(network, 0, instance_updates_id("generator", "G"), -1.0);
  // The id names load M while position 0 is L. The value 4.0 goes to L, but no mark belongs to M,
  // so L's reactive power mark stays.
  network_set_load_q(network, 0, instance_updates_id("load", "M"), 4.0);
  EXPECT_EQ(network->loads[0].p, 9.0);
  EXPECT_EQ(network->loads[0].q, 4.0);
  EXPECT_EQ(network->generators[0].vg, 1.05);
  EXPECT_EQ(network->generators[0].pg, 3.0);
  EXPECT_EQ(network->generators[0].qg, -1.0);
  EXPECT_EQ(before->loads[0].p, 5.0);
  EXPECT_EQ(before->generators[0].vg, 1.0);
  const auto& left = (*network->detailed_connectivity)->omitted_fields;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].field, tx::OmittedFieldKind::reactive_power);

  // There is one load and one generator, so positions 1 and 5 are out of range. The setters throw
  // and write nothing, as the unchanged 1.05 confirms.
  EXPECT_THROW(network_set_load_p(network, 1, instance_updates_id("load", "L"), 1.0), std::out_of_range);
  EXPECT_THROW(network_set_generator_vg(network, 5, instance_updates_id("generator", "G"), 1.0), std::out_of_range);
  EXPECT_EQ(network->generators[0].vg, 1.05);
}

TEST(NetworkSetters, UpdatesDropOnlyTheWrittenFieldsMark) {
  tx::BalancedNetwork network = chain();
  tx::Generator second = fx::generator(2);
  second.uid = "G2";
  tx::generators_mut(network).push_back(second);
  network.body_mut().detailed_connectivity = marks({{instance_updates_id("generator", "G"), tx::OmittedFieldKind::active_power},
                                                    {instance_updates_id("generator", "G"), tx::OmittedFieldKind::reactive_power},
                                                    {instance_updates_id("generator", "G2"), tx::OmittedFieldKind::active_power}});
  // G has its active power written, which drops that one mark. G2 is merely switched off, so its
  // active power mark must stay.
  const std::vector<OperatingPointUpdate> batch{
      OperatingPointUpdate{OperatingPointUpdate::GeneratorActivePower{instance_updates_id("generator", "G"), {}, {3.0}}},
      OperatingPointUpdate{OperatingPointUpdate::GeneratorInService{instance_updates_id("generator", "G2"), false}}};
  ASSERT_OK(apply_operating_point_updates_to_balanced_network(network, batch));
  const auto& left = (*network->detailed_connectivity)->omitted_fields;
  ASSERT_EQ(left.size(), 2u);
  // The remaining marks keep their relative order, G's reactive power first and then G2's.
  EXPECT_EQ(left[0].field, tx::OmittedFieldKind::reactive_power);
  EXPECT_EQ(left[1].component, instance_updates_id("generator", "G2"));
}

TEST(IdentityLayoutFromList, KeepsOrderAndRefusesRepeats) {
  ASSERT_OK_AND_ASSIGN(IdentityLayout layout, identity_layout_from_list("load_active_power", {"b", "a", "c"}));
  EXPECT_EQ(layout.identities, (std::vector<std::string>{"b", "a", "c"}));
  // Positions follow the list as given, not sorted order: b is 0, a is 1 and c is 2.
  EXPECT_EQ(layout.position_of("c"), 2u);
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "load_active_power: duplicate element identity `a`",
               identity_layout_from_list("load_active_power", {"a", "b", "a"}));
  // An empty list is a valid layout of width zero, not an error.
  ASSERT_OK_AND_ASSIGN(IdentityLayout empty, identity_layout_from_list("switch_closed", {}));
  EXPECT_EQ(empty.width(), 0u);
}

}  // namespace
}  // namespace kelvane::prob
