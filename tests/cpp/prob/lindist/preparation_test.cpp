/*
 * Checks the preparation step that runs ahead of a LinDist3Flow build, and the report it leaves in
 * the network extras. Preparation takes a network and a policy and returns a variant holding
 * either the outcome or an error; the input network has to stay as it was. Reports are compared as
 * compact JSON text, so member names, their order and omitted members are all pinned.
 */
#include "prob/lindist/preparation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

#include "core/json/writer.h"
#include "prob/lindist/feeder.h"

namespace kelvane::prob {
namespace {

// Writes without whitespace, which lets a test compare a whole JSON value as one string.
std::string compact(core::json::Value value) {
  core::json::TextWriter writer(core::json::Layout::compact);
  writer.value(value);
  return writer.take();
}

TEST(PrepareLinDist3Flow, RejectChangesNothingButReportsItself) {
  dist::MulticonductorNetworkTables tables = testing::radial_feeder();
  // A default-constructed switch and capacitor, together with the unknown line code below, would
  // fail a real examination. They pass through because `reject` copies the records without looking
  // into them.
  tables.switches.resize(1);
  tables.capacitors.resize(1);  // v_nom 0: never examined under reject
  tables.lines[0].linecode = "missing";
  core::json::TreeBuilder extras;
  extras.begin_object();
  extras.key("zeta");
  extras.u64_value(1);
  // An earlier report sits under the same key. It must be replaced in the output, while the
  // unrelated `zeta` member must survive.
  extras.key(k_preparation_report_key);
  extras.string_value("earlier");
  extras.end_object();
  tables.extras = core::Extras(extras.finish());
  const dist::MulticonductorNetwork input = testing::share(tables);

  auto prepared = prepare_lindist3flow(input, PreparationPolicy::reject);
  ASSERT_TRUE(std::holds_alternative<PreparationOutcome>(prepared));
  const PreparationOutcome& outcome = std::get<PreparationOutcome>(prepared);
  EXPECT_TRUE(outcome.report.actions.empty());
  // Even an empty action list produces a new record, because the report is written into its
  // extras. The last check of this test confirms that the input kept its old value.
  EXPECT_FALSE(outcome.network.shares_record_with(input));
  EXPECT_EQ(compact(outcome.network->extras.object()),
            R"({"kelvane_lindist3flow_preparation":{"actions":[],"policy":"reject"},"zeta":1})");
  EXPECT_EQ(outcome.network->switches.size(), 1u);
  EXPECT_EQ(compact(input->extras.object()), R"({"kelvane_lindist3flow_preparation":"earlier","zeta":1})");
}

TEST(PrepareLinDist3Flow, OtherPoliciesAreRefused) {
  const dist::MulticonductorNetwork input = testing::share(testing::radial_feeder());
  for (PreparationPolicy policy : {PreparationPolicy::lower, PreparationPolicy::approximate, PreparationPolicy::permissive}) {
    auto prepared = prepare_lindist3flow(input, policy);
    ASSERT_TRUE(std::holds_alternative<dist::DistError>(prepared));
    // The policy word is part of the message, so each pass of the loop checks its own text.
    EXPECT_EQ(dist::display_dist_error(std::get<dist::DistError>(prepared)),
              "LinDist3Flow preparation failed: the `" + std::string(unsupported_policy_text(policy)) +
                  "` preparation policy is not available in this build");
  }
  EXPECT_FALSE(input->extras.find(k_preparation_report_key));
}

TEST(PreparationReport, ActionMembersInByteOrder) {
  PreparationAction action{PreparationActionKind::closed_switch_lowered, "switch.S1", "line.__l3f-switch-S1", {}};
  core::json::TreeBuilder identity;
  identity.string_value("independent_contact_flow");
  action.details.emplace("flow_identity", identity.finish());
  // This action has neither target nor details, and both members are left out of the JSON instead
  // of appearing as null or empty.
  const PreparationAction open{PreparationActionKind::open_switch_omitted, "switch.S9", std::nullopt, {}};
  const core::Extras extras = extras_with_preparation_report({}, PreparationPolicy::lower, {action, open});
  EXPECT_EQ(compact(extras.object()),
            R"({"kelvane_lindist3flow_preparation":{"actions":[{"details":{"flow_identity":"independent_contact_flow"},)"
            R"("kind":"closed_switch_lowered","source":"switch.S1","target":"line.__l3f-switch-S1"},)"
            R"({"kind":"open_switch_omitted","source":"switch.S9"}],"policy":"lower"}})");
}

// Taken names are held in lower case and compared without regard to case, while the returned name
// keeps the spelling asked for. The first call finds the plain name taken and returns suffix -2,
// storing it in lower case. The second call then finds -2 taken as well and moves on to -3.
TEST(UniqueElementName, SuffixesUntilFreeIgnoringCase) {
  std::set<std::string, std::less<>> used = {"__l3f-capacitor-c1", "other"};
  EXPECT_EQ(unique_element_name("__L3F-capacitor-C1", used), "__L3F-capacitor-C1-2");
  EXPECT_EQ(unique_element_name("__l3f-capacitor-c1", used), "__l3f-capacitor-c1-3");
  EXPECT_EQ(unique_element_name("fresh", used), "fresh");
  EXPECT_TRUE(used.contains("__l3f-capacitor-c1-2"));
  EXPECT_TRUE(used.contains("fresh"));
}

}  // namespace
}  // namespace kelvane::prob
