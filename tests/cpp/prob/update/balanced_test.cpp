/*
 * Applies batches of operating-point and thermal-rating updates to small balanced networks and
 * compares the returned report, the stored values and the refusals with fixed expectations. Most
 * cases start from a freshly built five-bus network whose parallel, radial, switched and
 * unidentified elements each make some outcome possible. A second handle copied before the call
 * serves as witness: it must keep the old values after an applied batch, and must still share its
 * body with the network after a refused one. Error texts are compared in full where a code alone
 * would not tell which check refused the batch. A long list of loads then exercises uid lookup at
 * scale.
 */
#include "prob/update/balanced.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "prob/update/frames.h"
#include "support/non_finite.h"
#include "support/test_support.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

namespace fx = tx::fixtures;
using Op = OperatingPointUpdate;
using kelvane::testing::k_nan;

// Dereferences the result without testing it, so callers pass only a type and local name that form
// a valid id. Whether the network holds such a component is a separate matter, left to the update
// under test.
ComponentId id(const char* type, const char* local) { return *core::new_component_id(type, local); }

// Buses 1..5 (bus 1 REF). Loads L1 (p 150, q 10) and L2 at 3, an unidentified load at 4.
// Generator G1 at 1. Branches: B1 and B2 parallel 1-2, B3 radial 2-3, T1 a phase shifter 3-4 (tap
// 0, shift 5), LINE a line 3-4, X without uid 4-5 out of service. Switch S1 4-5 closed.
tx::BalancedNetwork five_bus() {
  // Builds a new network on each call, so a case that edits its copy cannot affect the next one.
  tx::BalancedNetwork network = fx::network_of({1, 2, 3, 4, 5});
  tx::buses_mut(network)[0].kind = tx::BusKind::ref;
  // The third load gets no uid on purpose. While it is there, a load name that matches nothing is
  // reported as STABLE_ID_REQUIRED, not COMPONENT_UNKNOWN, because the unnamed load might be the
  // one meant. Generators are all named, so an unknown generator gives COMPONENT_UNKNOWN.
  tx::loads_mut(network) = {fx::load(3, 150.0, 10.0), fx::load(3, 1.0), fx::load(4, 2.0)};
  tx::loads_mut(network)[0].uid = "L1";
  tx::loads_mut(network)[1].uid = "L2";
  tx::generators_mut(network) = {fx::generator(1)};
  tx::generators_mut(network)[0].uid = "G1";
  tx::generators_mut(network)[0].cost = tx::GenCost{};
  // Tests index this list directly, so keep its order: 0 is B1, 3 is T1, 4 is LINE. B1 can go out
  // without splitting the network because B2 still joins 1 and 2, while B3 is the sole link
  // between 2 and 3.
  tx::branches_mut(network) = {fx::branch(1, 2), fx::branch(1, 2), fx::branch(2, 3), fx::branch(3, 4),
                               fx::branch(3, 4), fx::branch(4, 5, false)};
  auto& branches = tx::branches_mut(network);
  branches[0].uid = "B1";
  branches[1].uid = "B2";
  branches[2].uid = "B3";
  branches[3].uid = "T1";
  branches[3].shift = 5.0;
  branches[4].uid = "LINE";
  // The closed flag is left at its default, which the tests rely on being true. With branch 4-5
  // out of service, S1 is what keeps bus 5 attached, so opening it changes connectivity.
  tx::Switch element;
  element.from = 4;
  element.to = 5;
  element.uid = "S1";
  tx::switches_mut(network) = {element};
  return network;
}

Op op(Op::Value value) { return Op{std::move(value)}; }
// The terminal defaults to none because a balanced load refuses an update that names one; a single
// row passes "1" to provoke that refusal.
Op load_p(const char* load, double value, ActivePowerUnit unit = ActivePowerUnit::megawatts,
          std::optional<std::string> terminal = std::nullopt) {
  return op(Op::LoadActivePower{id("load", load), std::move(terminal), {value, unit}});
}

// A null code means the batch must be applied, and the message is then ignored.
struct Row {
  const char* name;
  std::vector<Op> batch;
  const char* code;
  const char* message;
};

TEST(BalancedUpdates, RefusalsInTheirOrder) {
  // Several rows break two rules at once to pin which check comes first: a NaN for the absent load
  // "nowhere" reports the value, not the component. "loads:12" and "loads:12a" share an error code
  // but differ in message, since only a purely numeric suffix is a row spelling; the second goes
  // on to lookup and meets the unidentified load. The duplicate row assigns 150, the value already
  // stored, so a repeated field is refused even when it would change nothing.
  const Row rows[] = {
      {"terminal on a balanced load", {load_p("L1", 1.0, ActivePowerUnit::megawatts, "1")},
       "VALIDATE.UPDATE.FIELD_UNSUPPORTED", "a balanced load active power update does not name a terminal"},
      {"value before component", {load_p("nowhere", k_nan)}, "VALIDATE.UPDATE.VALUE_INVALID",
       "active power must be finite"},
      {"voltage before lookup", {op(Op::GeneratorVoltageMagnitude{id("generator", "nope"), 0.0})},
       "VALIDATE.UPDATE.VALUE_INVALID", "generator voltage magnitude must be greater than zero"},
      {"type is case-sensitive", {load_p("L1", 1.0)}, nullptr, nullptr},
      {"component type", {op(Op::LoadActivePower{id("Load", "L1"), std::nullopt, {1.0}})},
       "VALIDATE.UPDATE.COMPONENT_TYPE", "Load/L1 has component type `Load`; this field requires `load`"},
      {"row spelling", {load_p("loads:12", 1.0)}, "VALIDATE.UPDATE.STABLE_ID_REQUIRED",
       "`loads:12` is a table row spelling; assign a persistent component identity first"},
      {"row spelling with zeros", {load_p("loads:007", 1.0)}, "VALIDATE.UPDATE.STABLE_ID_REQUIRED",
       "`loads:007` is a table row spelling; assign a persistent component identity first"},
      {"unidentified load seen", {load_p("L9", 1.0)}, "VALIDATE.UPDATE.STABLE_ID_REQUIRED",
       "the target contains an unidentified load; assign persistent identities before applying updates"},
      {"loads:12a is an identity", {load_p("loads:12a", 1.0)}, "VALIDATE.UPDATE.STABLE_ID_REQUIRED",
       "the target contains an unidentified load; assign persistent identities before applying updates"},
      {"unknown generator", {op(Op::GeneratorInService{id("generator", "G9"), false})},
       "VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the target contains no component `generator/G9`"},
      {"a line is no transformer", {op(Op::TransformerTapRatio{id("transformer", "LINE"), 1.1})},
       "VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the target contains no transformer `transformer/LINE`"},
      {"rating terminal", {}, nullptr, nullptr},
      {"duplicate assignment, even unchanged",
       {load_p("L1", 150.0), load_p("L1", 150.0)},
       "VALIDATE.UPDATE.DUPLICATE_FIELD",
       "the batch assigns load/L1 LoadActivePower more than once"},
      {"second update fails", {load_p("L1", 7.0), load_p("L2", 3.0), load_p("L8", 1.0)},
       "VALIDATE.UPDATE.STABLE_ID_REQUIRED",
       "the target contains an unidentified load; assign persistent identities before applying updates"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tx::BalancedNetwork network = five_bus();
    // Shares its body with the network until one of them is written, which makes any write visible
    // below.
    const tx::BalancedNetwork before = network;
    auto report = apply_operating_point_updates_to_balanced_network(network, row.batch);
    if (row.code == nullptr) {
      ASSERT_OK(report);
      continue;
    }
    ASSERT_ERROR(row.code, row.message, report);
    // Stricter than comparing values: a refused batch must leave the network on its original body.
    // In the last row L1 and L2 are valid and L8 fails, so neither 7 nor 3 may remain.
    EXPECT_TRUE(network.shares_body_with(before));
  }
}

TEST(BalancedUpdates, AmbiguityAndTransformerIdentity) {
  // The steps below edit one network in sequence. The refused calls between them leave it
  // unchanged, so each step builds on the edits before it.
  tx::BalancedNetwork network = five_bus();
  tx::loads_mut(network)[1].uid = "L1";
  // NaN compares unequal to the 0 that marks a plain line. Renaming the branch T1 in the next step
  // then makes it collide with the real T1 at index 3.
  tx::branches_mut(network)[2].tap = k_nan;  // B3 counts as a transformer
  tx::branches_mut(network)[2].uid = "T1";
  const std::vector<Op> ambiguous{load_p("L1", 1.0)};
  ASSERT_ERROR("VALIDATE.UPDATE.COMPONENT_AMBIGUOUS", "the target contains more than one component `load/L1`",
               apply_operating_point_updates_to_balanced_network(network, ambiguous));
  const std::vector<Op> transformer{op(Op::TransformerPhaseShift{id("transformer", "T1"), 1.0})};
  ASSERT_ERROR("VALIDATE.UPDATE.COMPONENT_AMBIGUOUS", "the target contains more than one transformer `transformer/T1`",
               apply_operating_point_updates_to_balanced_network(network, transformer));
  // An unidentified transformer changes the no-match message; an unidentified line does not.
  tx::branches_mut(network)[2].uid.reset();
  // No branch is named T9. B3 still has its NaN tap but has lost its uid, so it is an unnamed
  // transformer that might be the target.
  const std::vector<Op> missing{op(Op::TransformerTapRatio{id("transformer", "T9"), 1.0})};
  ASSERT_ERROR("VALIDATE.UPDATE.STABLE_ID_REQUIRED",
               "the target contains an unidentified transformer; assign persistent identities before applying updates",
               apply_operating_point_updates_to_balanced_network(network, missing));
  // With tap 0 B3 is a line again. It and the out-of-service 4-5 branch both lack a uid, yet
  // neither can be a transformer, so the answer becomes a definite unknown.
  tx::branches_mut(network)[2].tap = 0.0;
  ASSERT_ERROR("VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the target contains no transformer `transformer/T9`",
               apply_operating_point_updates_to_balanced_network(network, missing));
  // A row spelling is refused even when an element carries it as its uid.
  tx::generators_mut(network)[0].uid = "generators:3";
  const std::vector<Op> row{op(Op::GeneratorInService{id("generator", "generators:3"), false})};
  ASSERT_ERROR_CODE("VALIDATE.UPDATE.STABLE_ID_REQUIRED", apply_operating_point_updates_to_balanced_network(network, row));
}

TEST(BalancedUpdates, WritesChangesAndConnectivity) {
  // The count covers registered changes, not updates in the batch; the flag tells whether the
  // grouping of buses differs afterwards.
  struct Case {
    const char* name;
    std::vector<Op> batch;
    std::size_t changes;
    bool connectivity;
  };
  // Values are compared after conversion and by effect: 150,000,000 W is 150 MW, which L1 already
  // has, and a tap of 0.0 acts as a ratio of 1.0, so both rows register nothing. Active and
  // reactive power of one load are separate fields, hence two changes and no duplicate. Taking the
  // generator out is a change but joins or parts no buses.
  const Case cases[] = {
      {"empty", {}, 0, false},
      {"same value in watts", {load_p("L1", 150'000'000.0, ActivePowerUnit::watts)}, 0, false},
      {"a load", {load_p("L1", 5.0)}, 1, false},
      {"active and reactive of one load", {load_p("L1", 5.0), op(Op::LoadReactivePower{id("load", "L1"), {}, {2.0}})},
       2, false},
      {"one of two parallel branches", {op(Op::BranchInService{id("branch", "B1"), false})}, 1, false},
      {"the radial branch", {op(Op::BranchInService{id("branch", "B3"), false})}, 1, true},
      {"closed switch closed again", {op(Op::SwitchClosed{id("switch", "S1"), true})}, 0, false},
      {"switch opened", {op(Op::SwitchClosed{id("switch", "S1"), false})}, 1, true},
      {"generator out", {op(Op::GeneratorInService{id("generator", "G1"), false})}, 1, false},
      {"tap 1.0 on a tap of 0.0", {op(Op::TransformerTapRatio{id("transformer", "T1"), 1.0})}, 0, false},
      {"tap 1.05", {op(Op::TransformerTapRatio{id("transformer", "T1"), 1.05})}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx::BalancedNetwork network = five_bus();
    const tx::BalancedNetwork before = network;
    ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_operating_point_updates_to_balanced_network(network, c.batch));
    EXPECT_EQ(report.changes.size(), c.changes);
    EXPECT_EQ(report.connectivity_changed, c.connectivity);
    // The earlier handle must keep its old values even when the batch wrote a new load or opened
    // the switch.
    EXPECT_EQ(before->loads[0].p, 150.0);
    EXPECT_TRUE(before->switches[0].closed);
  }
  tx::BalancedNetwork network = five_bus();
  // Pairs an update that changes nothing in effect with one that does: the tap goes from 0.0 to
  // 1.0, and 2.5e6 W is stored as 2.5 MW.
  const std::vector<Op> batch{op(Op::TransformerTapRatio{id("transformer", "T1"), 1.0}), load_p("L1", 2.5e6,
                                                                                                  ActivePowerUnit::watts)};
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_operating_point_updates_to_balanced_network(network, batch));
  EXPECT_EQ(network->branches[3].tap, 1.0);  // written although no change is registered
  EXPECT_EQ(network->loads[0].p, 2.5);
  ASSERT_EQ(report.changes.size(), 1u);
  // The load was second in the batch but is entry 0 here, because the tap update registered no
  // change. Positions in the report therefore do not match positions in the batch.
  EXPECT_EQ(report.changes[0].component_id, id("load", "L1"));
  EXPECT_EQ(report.changes[0].field, UpdateField::load_active_power);
  EXPECT_FALSE(report.changes[0].terminal.has_value());
  // Only the written lists were copied.
  EXPECT_FALSE(network->loads.shares_with(five_bus()->loads));
}

// Many loads: every uid resolves to its own element, in any order; a repeated uid among them is
// ambiguous; a second assignment of one field is refused whichever update comes first.
TEST(BalancedUpdates, ResolutionOverALongList) {
  constexpr std::size_t count = 1000;
  tx::BalancedNetwork network = fx::network_of({1, 2});
  std::vector<tx::Load> loads;
  // Each uid carries its own index, so a value landing on the wrong element shows up in the check
  // below.
  for (std::size_t i = 0; i < count; ++i) {
    loads.push_back(fx::load(2, 0.0));
    loads.back().uid = "load-" + std::to_string(i);
  }
  tx::loads_mut(network) = loads;
  std::vector<Op> batch;
  for (std::size_t k = 0; k < count; ++k) {
    // The targets jump about the list: k = 0, 1, 2 give i = 0, 919, 838. Lookup therefore cannot
    // succeed by walking the loads in step with the batch.
    const std::size_t i = (k * 7919) % count;  // a permutation: 7919 is prime to 1000
    // The value is i + 1, not i, because the loads start at 0. Assigning 0 to load-0 would
    // register no change and the count would be 999.
    batch.push_back(load_p(("load-" + std::to_string(i)).c_str(), static_cast<double>(i + 1)));
  }
  // The batch is applied to a second handle, so the original list stays at zero for the ambiguity
  // checks at the end.
  tx::BalancedNetwork working = network;
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_operating_point_updates_to_balanced_network(working, batch));
  EXPECT_EQ(report.changes.size(), count);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(working->loads[i].p, static_cast<double>(i + 1)) << i;

  // The other 1000 assignments now match what is stored, and the repeat of load-512 comes last; it
  // must still be found among them.
  batch.push_back(load_p("load-512", 3.0));
  ASSERT_ERROR("VALIDATE.UPDATE.DUPLICATE_FIELD", "the batch assigns load/load-512 LoadActivePower more than once",
               apply_operating_point_updates_to_balanced_network(working, batch));
  // Uids run from load-0 to load-999, so this is the first name past the end. Every load is named
  // here, which is why the answer is unknown and not a request for identities.
  ASSERT_ERROR("VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the target contains no component `load/load-1000`",
               apply_operating_point_updates_to_balanced_network(working, std::vector<Op>{load_p("load-1000", 1.0)}));
  // One rename has two effects: load-17 now names elements 17 and 900, and load-900 names none.
  // Its neighbour load-899 must still resolve, so a repeated uid spoils only its own name.
  tx::loads_mut(network)[900].uid = "load-17";
  ASSERT_ERROR("VALIDATE.UPDATE.COMPONENT_AMBIGUOUS", "the target contains more than one component `load/load-17`",
               apply_operating_point_updates_to_balanced_network(network, std::vector<Op>{load_p("load-17", 1.0)}));
  ASSERT_ERROR("VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the target contains no component `load/load-900`",
               apply_operating_point_updates_to_balanced_network(network, std::vector<Op>{load_p("load-900", 1.0)}));
  ASSERT_OK(apply_operating_point_updates_to_balanced_network(network, std::vector<Op>{load_p("load-899", 1.0)}));
}

TEST(BalancedUpdates, ShiftToZeroTurnsAPhaseShifterIntoALine) {
  tx::BalancedNetwork network = five_bus();
  // Updates are resolved in batch order against the network as already edited. T1 has tap 0, so
  // setting its shift to 0 leaves nothing that marks it as a transformer, and the second update
  // finds no target. The two updates assign different fields, so the duplicate check does not
  // apply.
  const std::vector<Op> batch{op(Op::TransformerPhaseShift{id("transformer", "T1"), 0.0}),
                              op(Op::TransformerTapRatio{id("transformer", "T1"), 1.1})};
  ASSERT_ERROR("VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the target contains no transformer `transformer/T1`",
               apply_operating_point_updates_to_balanced_network(network, batch));
}

TEST(BalancedUpdates, ThermalRatings) {
  // Builds a rating update for one branch; the terminal stays empty unless a case wants it
  // refused.
  const auto rating = [](const char* branch, double value, ApparentPowerUnit unit,
                         std::optional<std::string> terminal = std::nullopt) {
    return NetworkUpdate{id("branch", branch), std::move(terminal), {value, unit}};
  };
  tx::BalancedNetwork network = five_bus();
  // The two units must end on one scale: 150e6 VA is stored as 150 MVA beside the 250 given
  // directly.
  const std::vector<NetworkUpdate> batch{rating("B1", 250.0, ApparentPowerUnit::megavolt_amperes),
                                         rating("B2", 150e6, ApparentPowerUnit::volt_amperes)};
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_network_updates_to_balanced_network(network, batch));
  EXPECT_EQ(network->branches[0].rate_a, 250.0);
  EXPECT_EQ(network->branches[1].rate_a, 150.0);
  // A thermal rating update writes rate_a and leaves rate_b as it was.
  EXPECT_EQ(network->branches[1].rate_b, 0.0);
  EXPECT_EQ(report.changes.size(), 2u);
  EXPECT_FALSE(report.connectivity_changed);
  const std::vector<NetworkUpdate> negative{rating("B1", -1.0, ApparentPowerUnit::megavolt_amperes)};
  ASSERT_ERROR("VALIDATE.UPDATE.VALUE_INVALID", "apparent power rating must be nonnegative",
               apply_network_updates_to_balanced_network(network, negative));
  // B1 exists and 1.0 is a valid rating, so the terminal is the sole ground for refusal.
  const std::vector<NetworkUpdate> terminal{rating("B1", 1.0, ApparentPowerUnit::megavolt_amperes, "1")};
  ASSERT_ERROR("VALIDATE.UPDATE.FIELD_UNSUPPORTED", "a balanced branch thermal rating update does not name a terminal",
               apply_network_updates_to_balanced_network(network, terminal));
  // The value from the first batch must survive both refused ones.
  EXPECT_EQ(network->branches[0].rate_a, 250.0);
}

}  // namespace
}  // namespace kelvane::prob
