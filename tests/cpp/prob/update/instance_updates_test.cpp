#include "prob/update/instance_updates.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "prob/prob_error.h"
#include "prob/update/ledger.h"
#include "support/test_support.h"
#include "tx/network/detailed_connectivity.h"
#include "tx/network/omitted_fields.h"
#include "tx/network/uids.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

namespace fx = tx::fixtures;

constexpr core::DiagnosticInfo k_unknown_component{"VALIDATE.UPDATE.TEST_UNKNOWN", core::Severity::Error,
                                                   core::ErrorCategory::Data, "a test applier names no component",
                                                   core::CodeStatus::active()};

ComponentId id(const char* type, const char* local) { return *core::new_component_id(type, local); }

// A small applier over uids: load and generator active power through the setters, branch and
// generator in-service flags directly; a name it cannot find fails.
BalancedUpdateAppliers test_appliers() {
  BalancedUpdateAppliers appliers;
  appliers.network_update = [](tx::BalancedNetwork&, const NetworkUpdate&, UpdateReport&) -> core::Result<void> {
    return {};
  };
  appliers.operating_point = [](tx::BalancedNetwork& network, const OperatingPointUpdate& update,
                                UpdateReport& report) -> core::Result<void> {
    const auto find = [](const auto& list, const ComponentId& component) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].uid == component.local_id()) return i;
      }
      return std::nullopt;
    };
    const auto missing = [](const ComponentId& component) {
      return prob_error(k_unknown_component, "the target contains no component `" + component.to_string() + "`");
    };
    if (const auto* load = std::get_if<OperatingPointUpdate::LoadActivePower>(&update.value)) {
      const auto at = find(network->loads, load->load);
      if (!at) return missing(load->load);
      network_set_load_p(network, *at, load->load, load->p.value);
      report.changes.push_back(UpdateChange{load->load, UpdateField::load_active_power, std::nullopt});
    } else if (const auto* generator = std::get_if<OperatingPointUpdate::GeneratorInService>(&update.value)) {
      const auto at = find(network->generators, generator->generator);
      if (!at) return missing(generator->generator);
      tx::generators_mut(network)[*at].in_service = generator->in_service;
      report.changes.push_back(UpdateChange{generator->generator, UpdateField::generator_in_service, std::nullopt});
    } else if (const auto* branch = std::get_if<OperatingPointUpdate::BranchInService>(&update.value)) {
      const auto at = find(network->branches, branch->branch);
      if (!at) return missing(branch->branch);
      tx::branches_mut(network)[*at].in_service = branch->in_service;
      report.changes.push_back(UpdateChange{branch->branch, UpdateField::branch_in_service, std::nullopt});
    }
    return {};
  };
  return appliers;
}

CalculationUpdate load_p(const char* load, double p) {
  return CalculationUpdate{OperatingPointUpdate{OperatingPointUpdate::LoadActivePower{id("load", load), std::nullopt, {p}}}};
}
CalculationUpdate generator_status(const char* generator, bool in_service) {
  return CalculationUpdate{
      OperatingPointUpdate{OperatingPointUpdate::GeneratorInService{id("generator", generator), in_service}}};
}
CalculationUpdate branch_status(const char* branch, bool in_service) {
  return CalculationUpdate{OperatingPointUpdate{OperatingPointUpdate::BranchInService{id("branch", branch), in_service}}};
}

// Buses 1-2-3 in a chain (bus 1 REF), load "L" at 3, one generator "G" at 1 with a cost.
tx::BalancedNetwork chain() {
  tx::BalancedNetwork network = fx::network_of({1, 2, 3}, {{1, 2}, {2, 3}});
  tx::buses_mut(network)[0].kind = tx::BusKind::ref;
  tx::loads_mut(network) = {fx::load(3, 5.0)};
  tx::loads_mut(network)[0].uid = "L";
  tx::generators_mut(network) = {fx::generator(1)};
  tx::generators_mut(network)[0].uid = "G";
  tx::generators_mut(network)[0].cost = tx::GenCost{};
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
  const Case cases[] = {
      {"empty", {}, nullptr, false, 0},
      {"load only", {load_p("L", 7.0)}, nullptr, false, 1},
      {"branch opened splits the network", {branch_status("2-3", false)}, nullptr, true, 1},
      {"second update fails", {load_p("L", 7.0), load_p("nowhere", 1.0)}, "VALIDATE.UPDATE.TEST_UNKNOWN", false, 0},
      {"only generator out", {generator_status("G", false)}, "BUILD.INSTANCE.NO_GENERATORS", false, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_OK_AND_ASSIGN(AcOpfInstance instance, build_ac_opf_instance(chain()));
    instance.constraints.thermal_limits.select = ConstraintSelect::none;
    ASSERT_OK_AND_ASSIGN(BalancedOperatingPointSeries series,
                         build_balanced_operating_point_series(
                             BalancedOperatingPointSeriesBuilder{{tx::TimePoint{"initial", {}}}, {}, instance.network}
                                 .load_active_power({5.0})));
    instance.initial_point = series.values->front();
    const AcOpfInstance before = instance;

    auto report = apply_updates_to_ac_opf_instance(instance, test.batch, test_appliers());
    if (test.code != nullptr) {
      ASSERT_ERROR_CODE(test.code, report);
      EXPECT_TRUE(instance.network.shares_body_with(before.network));
      EXPECT_EQ(instance.network->loads[0].p, 5.0);
    } else {
      ASSERT_OK(report);
      EXPECT_EQ(report->connectivity_changed, test.connectivity_changed);
      EXPECT_EQ(report->changes.size(), test.changes);
      EXPECT_EQ(instance.objective, before.objective);
      EXPECT_EQ(instance.constraints, before.constraints);
      ASSERT_TRUE(instance.initial_point.has_value());
      EXPECT_EQ(instance.initial_point->table, before.initial_point->table);
      EXPECT_EQ(instance.network.shares_body_with(before.network), test.batch.empty());
      // The caller's old handle never sees the edit.
      EXPECT_EQ(before.network->loads[0].p, 5.0);
    }
    EXPECT_EQ(instance.objective, before.objective);
  }
}

TEST(InstanceUpdates, EmptyBatchTouchesNothingEvenWhenARebuildWouldFail) {
  ASSERT_OK_AND_ASSIGN(DcOpfInstance instance, build_dc_opf_instance(chain()));
  tx::buses_mut(instance.network)[0].kind = tx::BusKind::pq;  // no REF bus any more
  const tx::BalancedNetwork held = instance.network;
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_updates_to_dc_opf_instance(instance, {}, test_appliers()));
  EXPECT_TRUE(report.changes.empty());
  EXPECT_FALSE(report.connectivity_changed);
  EXPECT_TRUE(instance.network.shares_body_with(held));
  const std::vector<CalculationUpdate> batch{load_p("L", 1.0)};
  ASSERT_ERROR_CODE("BUILD.INSTANCE.NO_REFERENCE_BUS", apply_updates_to_dc_opf_instance(instance, batch, test_appliers()));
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
      marks({{id("load", "L"), tx::OmittedFieldKind::active_power},
             {id("load", "L"), tx::OmittedFieldKind::reactive_power},
             {id("generator", "G"), tx::OmittedFieldKind::voltage_setpoint}});
  const tx::BalancedNetwork before = network;
  network_set_load_p(network, 0, id("load", "L"), 9.0);
  network_set_generator_vg(network, 0, id("generator", "G"), 1.05);
  network_set_generator_pg(network, 0, id("generator", "G"), 3.0);
  network_set_generator_qg(network, 0, id("generator", "G"), -1.0);
  network_set_load_q(network, 0, id("load", "M"), 4.0);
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

  EXPECT_THROW(network_set_load_p(network, 1, id("load", "L"), 1.0), std::out_of_range);
  EXPECT_THROW(network_set_generator_vg(network, 5, id("generator", "G"), 1.0), std::out_of_range);
  EXPECT_EQ(network->generators[0].vg, 1.05);
}

TEST(IdentityLayoutFromList, KeepsOrderAndRefusesRepeats) {
  ASSERT_OK_AND_ASSIGN(IdentityLayout layout, identity_layout_from_list("load_active_power", {"b", "a", "c"}));
  EXPECT_EQ(layout.identities, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(layout.position_of("c"), 2u);
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "load_active_power: duplicate element identity `a`",
               identity_layout_from_list("load_active_power", {"a", "b", "a"}));
  ASSERT_OK_AND_ASSIGN(IdentityLayout empty, identity_layout_from_list("switch_closed", {}));
  EXPECT_EQ(empty.width(), 0u);
}

}  // namespace
}  // namespace kelvane::prob
