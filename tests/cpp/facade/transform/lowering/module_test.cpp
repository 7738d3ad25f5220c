// Lowering a module to a balanced module, and the readiness report.
#include "facade/transform/lowering/module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "facade/support/module_fixtures.h"
#include "facade/transform/lowering/lowering_fixtures.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::facade::lowering::module_tests {
namespace {

namespace fx = fixtures;
using namespace facade::testing;

// Wraps network tables into a module and runs the module-level lowering on it, which returns
// either a new GeneralModule or a LoweringRefusal holding diagnostics. The tests follow what the
// envelope carries over, drops or adds, then the refusals for a wrong value kind, for full record
// lists and for plan errors. The last test checks the JSON text of the readiness report, which is
// made straight from a plan without a module.
GeneralModule feeder_module(dist::MulticonductorNetworkTables network = fx::two_bus_feeder()) {
  return GeneralModule{ModuleValue{dist::MulticonductorNetwork{std::move(network)}}};
}

TEST(LowerModuleToBalanced, EnvelopeOfTheNewModule) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  network.name = "feeder";
  // This open switch lies beside the line from src to b1, so dropping it leaves the network
  // connected and adds exactly one finding.
  network.switches = {fx::closed_switch("open", "src", "b1", true)};
  GeneralModule module = feeder_module(network);
  ASSERT_TRUE(insert_module_source(module, descriptor("s1", 10)).ok());
  core::Diagnostic old = finding("read", "d1", {span("s1", 0, 4)});
  // The target is a path into the multiconductor value. The result holds another value, so the
  // carried diagnostic must lose this path while it keeps its id and spans.
  old.target = "/buses/0";
  ASSERT_TRUE(insert_module_diagnostic(module, old).ok());
  // The plain id and the "-2" id are both taken here, so the lowering has to go on to "-3" for its
  // own entry.
  ASSERT_TRUE(insert_history_entry(module, history_entry("multiconductor-to-balanced")).ok());
  ASSERT_TRUE(insert_history_entry(module, history_entry("multiconductor-to-balanced-2")).ok());
  ASSERT_TRUE(insert_source_map_entry(module, whole_value_entry({span("s1", 0, 10)})).ok());
  module.envelope().set_producer(new_producer_from("reader", "1.0").value());
  module.envelope().set_value_as_read(true);
  // A copy taken before the call, to show afterwards that lowering left its argument alone.
  const GeneralModule before = module;

  auto lowered = lower_module_to_balanced(module, 100.0);
  ASSERT_TRUE(std::holds_alternative<GeneralModule>(lowered));
  const GeneralModule& result = std::get<GeneralModule>(lowered);
  ASSERT_TRUE(result.value().get_if<tx::BalancedNetwork>());
  EXPECT_EQ((*result.value().get_if<tx::BalancedNetwork>())->name, "feeder");
  EXPECT_EQ(result.envelope().producer(), new_producer_from("reader", "1.0").value());
  EXPECT_EQ(result.envelope().sources(), module.envelope().sources());
  // The sources stay, but the map from value to spans goes, since its entries described the old
  // value. For the same reason the new value no longer counts as read.
  EXPECT_TRUE(result.envelope().source_map().empty());
  EXPECT_FALSE(result.envelope().value_as_read());
  // The carried diagnostic comes first, then the one for the dropped switch: 1 + 1 = 2.
  ASSERT_EQ(result.diagnostics().size(), 2u);
  EXPECT_EQ(result.diagnostics()[0].id, old.id);
  EXPECT_EQ(result.diagnostics()[0].spans, old.spans);
  EXPECT_FALSE(result.diagnostics()[0].target);
  EXPECT_EQ(result.diagnostics()[1].code(), "TRANSFORM.MULTI_TO_BALANCED.DROPPED_OPEN_SWITCH");
  EXPECT_FALSE(result.diagnostics()[1].target);
  // Two entries copied from the input plus the one the lowering appends.
  ASSERT_EQ(result.envelope().history().size(), 3u);
  const HistoryEntry& entry = result.envelope().history().back();
  EXPECT_EQ(entry.id.text(), "multiconductor-to-balanced-3");
  EXPECT_EQ(entry.name, "to_balanced");
  // The input is unchanged.
  EXPECT_EQ(module.diagnostics(), before.diagnostics());
  EXPECT_EQ(module.envelope().history(), before.envelope().history());
  EXPECT_EQ(module.envelope().source_map().size(), 1u);
}

// Refusals that do not depend on the electrical content: a value of the wrong kind, and a module
// with no room for the records the lowering must add.
TEST(LowerModuleToBalanced, KindAndRoomRefusals) {
  GeneralModule balanced{ModuleValue{tx::fixtures::network_of({1, 2}, {{1, 2}})}};
  auto wrong = lower_module_to_balanced(balanced, 100.0);
  ASSERT_TRUE(std::holds_alternative<LoweringRefusal>(wrong));
  const auto& kind = std::get<LoweringRefusal>(wrong).diagnostics;
  ASSERT_EQ(kind.size(), 1u);
  EXPECT_EQ(kind[0].code(), "TRANSFORM.MULTI_TO_BALANCED.WRONG_MODEL_KIND");
  EXPECT_EQ(kind[0].message,
            "the module carries a kelvane.BalancedNetwork value; the balanced lowering takes a multiconductor network");
  // The readiness report cannot be made for this kind either, so it returns an error with the same
  // code instead of a report that says not ready.
  auto readiness = assess_lowering_readiness(balanced, 100.0);
  ASSERT_FALSE(readiness.ok());
  EXPECT_EQ(readiness.error().diagnostics().front().code(), "TRANSFORM.MULTI_TO_BALANCED.WRONG_MODEL_KIND");

  GeneralModule full = feeder_module();
  // Fills the history to one below the cap. The entries go straight onto the records, not through
  // the insert functions used above.
  for (std::size_t i = 0; i < k_max_module_history_entries - 1; ++i) {
    ModuleRecordsUnchecked::push_history_entry(full.records(), history_entry("h" + std::to_string(i)));
  }
  // One slot is free and the lowering needs one, so this passes. The input keeps its cap - 1
  // entries, and the next push brings it exactly to the cap.
  EXPECT_TRUE(std::holds_alternative<GeneralModule>(lower_module_to_balanced(full, 100.0)));
  ModuleRecordsUnchecked::push_history_entry(full.records(), history_entry("last"));
  auto capped = lower_module_to_balanced(full, 100.0);
  ASSERT_TRUE(std::holds_alternative<LoweringRefusal>(capped));
  EXPECT_EQ(std::get<LoweringRefusal>(capped).diagnostics.front().code(), "TRANSFORM.MULTI_TO_BALANCED.RECORD_CAP");
  EXPECT_EQ(std::get<LoweringRefusal>(capped).diagnostics.front().message,
            "the module cannot hold the lowering's findings and history entry; export a fresh module before lowering");

  // A module full of diagnostics lowers only a pass without findings.
  GeneralModule crowded = feeder_module();
  // The diagnostics are at the cap, but the plain feeder yields no finding, so nothing has to be
  // added and the lowering still goes through.
  for (std::size_t i = 0; i < k_max_module_diagnostics; ++i) {
    ModuleRecordsUnchecked::push_diagnostic(crowded.records(), finding("x"));
  }
  EXPECT_TRUE(std::holds_alternative<GeneralModule>(lower_module_to_balanced(crowded, 100.0)));
  dist::MulticonductorNetworkTables with_open = fx::two_bus_feeder();
  with_open.switches = {fx::closed_switch("open", "src", "b1", true)};
  GeneralModule crowded_open = feeder_module(with_open);
  ModuleRecordsUnchecked::push_diagnostic(crowded_open.records(), finding("x"));
  // Starts at 1 because one diagnostic is already in, so the total is the cap and not one more.
  // The open switch then needs a slot for its finding, and that turns the result into a refusal.
  for (std::size_t i = 1; i < k_max_module_diagnostics; ++i) {
    ModuleRecordsUnchecked::push_diagnostic(crowded_open.records(), finding("x"));
  }
  EXPECT_TRUE(std::holds_alternative<LoweringRefusal>(lower_module_to_balanced(crowded_open, 100.0)));
}

// A refusal lists the whole plan, not just the first error. The Kron finding is only a remark, yet
// it appears between the two errors in plan order.
TEST(LowerModuleToBalanced, PlanErrorsRefuseWithEveryPlanFinding) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  // "n" counts as neutral by its name, without being grounded, so the bus keeps three active
  // terminals and only the Kron finding arises from it.
  network.buses[0] = fx::bus("src", {"1", "2", "3", "n"});
  network.sources.clear();
  auto refused = lower_module_to_balanced(feeder_module(network), -1.0);
  ASSERT_TRUE(std::holds_alternative<LoweringRefusal>(refused));
  std::vector<std::string_view> codes;
  for (const auto& d : std::get<LoweringRefusal>(refused).diagnostics) codes.push_back(d.code());
  EXPECT_EQ(codes, (std::vector<std::string_view>{"TRANSFORM.MULTI_TO_BALANCED.INVALID_BASE_MVA",
                                                  "TRANSFORM.MULTI_TO_BALANCED.KRON_REDUCTION_REQUIRED",
                                                  "TRANSFORM.MULTI_TO_BALANCED.MISSING_PHASE_REFERENCE"}));
}

// Compares whole strings, so key order and spacing are part of the contract. Keys come in
// alphabetical order, in the report as in each diagnostic.
TEST(LoweringReadinessJson, CompactReport) {
  EXPECT_EQ(lowering_readiness_json(plan_balanced_lowering(fx::two_bus_feeder(), 100.0)),
            R"({"approximations":[],"assumptions":["sequence transform convention: FortescuePowerInvariant"],)"
            R"("base_mva":100.0,"convention":"fortescue_power_invariant","diagnostics":[],"ready":true})");
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  network.buses.push_back(fx::bus("b2", {"1", "2"}));
  // JSON has no NaN, so base_mva is written as null while the message still spells out NaN. A
  // finding without a target also gets null. The added bus is third, hence "/buses/2/terminals".
  EXPECT_EQ(lowering_readiness_json(plan_balanced_lowering(network, NAN)),
            R"({"approximations":[],"assumptions":["sequence transform convention: FortescuePowerInvariant"],)"
            R"("base_mva":null,"convention":"fortescue_power_invariant","diagnostics":[)"
            R"({"code":"TRANSFORM.MULTI_TO_BALANCED.INVALID_BASE_MVA","message":"base_mva must be positive and )"
            R"(finite for multiconductor to balanced lowering; got NaN","severity":"error","target":null},)"
            R"({"code":"TRANSFORM.MULTI_TO_BALANCED.AMBIGUOUS_TERMINAL_MAP","message":"bus b2 has two active )"
            R"(terminals; no unique positive sequence projection is defined","severity":"error",)"
            R"("target":"/buses/2/terminals"}],"ready":false})");
}

}  // namespace
}  // namespace kelvane::facade::lowering::module_tests
