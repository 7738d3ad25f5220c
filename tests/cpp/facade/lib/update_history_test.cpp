// Update-application history entries and the JSON values of their parameters.
#include "facade/lib/update_history.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "facade/support/module_fixtures.h"
#include "support/test_support.h"

namespace kelvane::facade::update_history_tests {
namespace {

using namespace testing;
namespace json = core::json;

// Type comes first, then local ID. The result's value is taken unchecked, so both must be
// acceptable to new_component_id.
core::ComponentId component(std::string type, std::string local) {
  return std::move(core::new_component_id(std::move(type), std::move(local))).value();
}

std::string compact(const json::ValueTree& tree) { return json::to_json_text(tree.root(), json::Layout::compact); }

// The first ID has no number and the second ends in 2; there is no 1. The number is the smallest
// one free in the module's history, not the count of entries or the highest number plus one.
TEST(ApplyUpdatesHistoryId, SmallestFreeNumber) {
  Module<int> module{0};
  // The call only proposes an ID; it stays free until an entry that uses it is inserted.
  EXPECT_EQ(next_apply_updates_history_id(module.envelope()).text(), "apply-updates");
  ASSERT_OK(insert_history_entry(module, new_apply_updates_history_entry(apply_updates_history_id())));
  EXPECT_EQ(next_apply_updates_history_id(module.envelope()).text(), "apply-updates-2");
  // Taking 3 while 2 is free leaves a gap, and the next ID is still 2. Once 2 is taken as well,
  // the search passes 2 and 3 and stops at 4.
  ASSERT_OK(insert_history_entry(module, history_entry("apply-updates-3")));
  EXPECT_EQ(next_apply_updates_history_id(module.envelope()).text(), "apply-updates-2");
  ASSERT_OK(insert_history_entry(module, history_entry("apply-updates-2")));
  EXPECT_EQ(next_apply_updates_history_id(module.envelope()).text(), "apply-updates-4");

  const HistoryEntry entry = new_apply_updates_history_entry(apply_updates_history_id());
  EXPECT_EQ(entry.kind, HistoryKind::edit);
  EXPECT_EQ(entry.name, "apply_updates");
  // A new entry has no types and empty lists; parameters are attached later, through
  // check_history_entry.
  EXPECT_FALSE(entry.input_type || entry.output_type);
  EXPECT_TRUE(entry.parameters.empty() && entry.assumptions.empty() && entry.losses.empty());
}

// Each kind of update is written as one object, told apart by its field key.
TEST(UpdateValues, OperatingPointKinds) {
  using Update = prob::OperatingPointUpdate;
  const core::ComponentId load = component("load", "L1");
  const core::ComponentId gen = component("generator", "G1");
  struct Case {
    Update update;
    const char* json;
  };
  // Keys stand in alphabetical order, whatever the order of the members, which is why branch and
  // closed come before field. A missing terminal is written as null where the kind has one, and
  // the kinds without a terminal have no such key. Whole numbers keep their .0, as in -2000.0, and
  // the infinite phase shift becomes null because JSON has no infinity.
  const Case cases[] = {
      {{Update::LoadActivePower{load, std::nullopt, {1.5, prob::ActivePowerUnit::megawatts}}},
       R"({"field":"load_active_power","load":{"component_type":"load","local_id":"L1"},"p":{"unit":"megawatts","value":1.5},"terminal":null})"},
      {{Update::LoadReactivePower{load, "a", {-2000.0, prob::ReactivePowerUnit::vars}}},
       R"({"field":"load_reactive_power","load":{"component_type":"load","local_id":"L1"},"q":{"unit":"vars","value":-2000.0},"terminal":"a"})"},
      {{Update::GeneratorActivePower{gen, std::nullopt, {250000.0, prob::ActivePowerUnit::watts}}},
       R"({"field":"generator_active_power","generator":{"component_type":"generator","local_id":"G1"},"p":{"unit":"watts","value":250000.0},"terminal":null})"},
      {{Update::GeneratorReactivePower{gen, std::nullopt, {3.0, prob::ReactivePowerUnit::megavars}}},
       R"({"field":"generator_reactive_power","generator":{"component_type":"generator","local_id":"G1"},"q":{"unit":"megavars","value":3.0},"terminal":null})"},
      {{Update::GeneratorVoltageMagnitude{gen, 1.02}},
       R"({"field":"generator_voltage_magnitude","generator":{"component_type":"generator","local_id":"G1"},"vm_pu":1.02})"},
      {{Update::GeneratorInService{gen, false}},
       R"({"field":"generator_in_service","generator":{"component_type":"generator","local_id":"G1"},"in_service":false})"},
      {{Update::BranchInService{component("branch", "B1"), true}},
       R"({"branch":{"component_type":"branch","local_id":"B1"},"field":"branch_in_service","in_service":true})"},
      {{Update::TransformerTapRatio{component("branch", "T1"), 0.975}},
       R"({"field":"transformer_tap_ratio","tap_ratio":0.975,"transformer":{"component_type":"branch","local_id":"T1"}})"},
      {{Update::TransformerPhaseShift{component("branch", "T1"), std::numeric_limits<double>::infinity()}},
       R"({"field":"transformer_phase_shift","shift_degrees":null,"transformer":{"component_type":"branch","local_id":"T1"}})"},
      {{Update::SwitchClosed{component("switch", "S1"), true}},
       R"({"closed":true,"field":"switch_closed","switch":{"component_type":"switch","local_id":"S1"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact(serialize_operating_point_update_value(c.update)), c.json);
}

TEST(UpdateValues, BatchesAndCalculationUpdates) {
  // The members are given directly here, with no choice of kind as in an operating point update;
  // the written form names branch_thermal_rating.
  const prob::NetworkUpdate rating{component("branch", "B7"), std::nullopt,
                                   {120.0, prob::ApparentPowerUnit::megavolt_amperes}};
  const char* rating_json =
      R"({"branch":{"component_type":"branch","local_id":"B7"},"field":"branch_thermal_rating","rating":{"unit":"megavolt_amperes","value":120.0},"terminal":null})";
  EXPECT_EQ(compact(serialize_network_update_value(rating)), rating_json);

  const prob::OperatingPointUpdate closed{prob::OperatingPointUpdate::SwitchClosed{component("switch", "S1"), false}};
  // Both kinds of update go into one list, so each element carries a data_role that tells a reader
  // which form its update has.
  const std::vector<prob::CalculationUpdate> batch{{rating}, {closed}};
  EXPECT_EQ(compact(collect_calculation_updates(batch)),
            std::string{R"([{"data_role":"network","update":)"} + rating_json +
                R"(},{"data_role":"operating_point","update":{"closed":false,"field":"switch_closed","switch":{"component_type":"switch","local_id":"S1"}}}])");

  // The same update twice gives two elements: nothing is merged.
  const std::vector<prob::NetworkUpdate> networks{rating, rating};
  EXPECT_EQ(compact(network_updates_to_values(networks)), std::string{"["} + rating_json + "," + rating_json + "]");
  // Empty batches give an empty array, not null.
  EXPECT_EQ(compact(operating_point_updates_to_values({})), "[]");
  EXPECT_EQ(compact(collect_update_changes({})), "[]");
}

// Quantities keep the caller's number and unit; a value that is not finite is written as null.
TEST(UpdateValues, QuantitiesAndNonFiniteValues) {
  using Update = prob::OperatingPointUpdate;
  const core::ComponentId load = component("load", "L1");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Update update;
    const char* json;
  };
  // No unit is converted: 750 watts stays 750.0 with the unit watts. Where the number is NaN, only
  // that number turns to null; the unit, terminal and component are still written.
  const Case cases[] = {
      {{Update::LoadActivePower{load, std::nullopt, {750.0, prob::ActivePowerUnit::watts}}},
       R"({"field":"load_active_power","load":{"component_type":"load","local_id":"L1"},"p":{"unit":"watts","value":750.0},"terminal":null})"},
      {{Update::LoadActivePower{load, "b", {nan, prob::ActivePowerUnit::megawatts}}},
       R"({"field":"load_active_power","load":{"component_type":"load","local_id":"L1"},"p":{"unit":"megawatts","value":null},"terminal":"b"})"},
      {{Update::GeneratorVoltageMagnitude{component("generator", "G"), nan}},
       R"({"field":"generator_voltage_magnitude","generator":{"component_type":"generator","local_id":"G"},"vm_pu":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact(serialize_operating_point_update_value(c.update)), c.json);

  // Negative infinity follows the same rule as NaN, and a network update's rating the same rule as
  // an operating point's power.
  const prob::NetworkUpdate rating{component("branch", "B1"), "from",
                                   {-std::numeric_limits<double>::infinity(), prob::ApparentPowerUnit::volt_amperes}};
  EXPECT_EQ(compact(serialize_network_update_value(rating)),
            R"({"branch":{"component_type":"branch","local_id":"B1"},"field":"branch_thermal_rating","rating":{"unit":"volt_amperes","value":null},"terminal":"from"})");
}

// In a change, an absent terminal leaves the key out, while an update writes it as null. Code that
// reads both forms has to allow for the difference.
TEST(UpdateValues, ChangesAndParameters) {
  const std::vector<prob::UpdateChange> changes{
      {component("load", "L1"), prob::UpdateField::load_active_power, std::nullopt},
      {component("branch", "B2"), prob::UpdateField::branch_in_service, "from"}};
  // Not const, because the tree is moved into the parameters below; the text comparison has to
  // come before that move.
  json::ValueTree changes_tree = collect_update_changes(changes);
  EXPECT_EQ(compact(changes_tree),
            R"([{"component_id":{"component_type":"load","local_id":"L1"},"field":"load_active_power"},)"
            R"({"component_id":{"component_type":"branch","local_id":"B2"},"field":"branch_in_service","terminal":"from"}])");

  // The list of updates is empty here and still gets its key; the third argument becomes
  // connectivity_changed.
  HistoryParameters parameters =
      apply_updates_parameters(operating_point_updates_to_values({}), std::move(changes_tree), true);
  std::vector<std::string> keys;
  // Walks the container in its own order, so the comparison also fixes that the keys come out
  // sorted.
  for (const auto& [key, value] : parameters) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"changes", "connectivity_changed", "updates"}));
  EXPECT_EQ(compact(parameters.at("connectivity_changed")), "true");
  // check_history_entry takes the bare entry and the parameters together and returns the completed
  // entry. The parameters are moved, so they are read before this line.
  ASSERT_OK_AND_ASSIGN(HistoryEntry entry, check_history_entry(new_apply_updates_history_entry(apply_updates_history_id()),
                                                               std::move(parameters)));
  EXPECT_EQ(entry.parameters.size(), 3u);
}

// The batch arrays, laid out in place, equal the arrays of each update's own form written
// through the general builder: every kind, terminals, repeated and alternating ids, non-finite values.
TEST(UpdateValues, BatchArraysMatchEachUpdatesOwnForm) {
  using Update = prob::OperatingPointUpdate;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const core::ComponentId l1 = component("load", "L1");
  const core::ComponentId l2 = component("load", "L2");
  const core::ComponentId gen = component("generator", "G1");
  // Load IDs run L1, L1, L2, L1: a writer that reused work from the previous ID would have to
  // notice both the change and the return. The generator is then repeated with and without a
  // terminal.
  const std::vector<Update> updates{
      {Update::LoadActivePower{l1, std::nullopt, {1.0, prob::ActivePowerUnit::megawatts}}},
      {Update::LoadReactivePower{l1, std::nullopt, {0.5, prob::ReactivePowerUnit::megavars}}},
      {Update::LoadActivePower{l2, "2", {nan, prob::ActivePowerUnit::watts}}},
      {Update::LoadActivePower{l1, std::nullopt, {3.0, prob::ActivePowerUnit::megawatts}}},
      {Update::GeneratorActivePower{gen, "a", {7.0, prob::ActivePowerUnit::watts}}},
      {Update::GeneratorReactivePower{gen, std::nullopt, {-1.0, prob::ReactivePowerUnit::vars}}},
      {Update::GeneratorVoltageMagnitude{gen, 1.01}},
      {Update::GeneratorInService{gen, false}},
      {Update::BranchInService{component("branch", "B1"), true}},
      {Update::TransformerTapRatio{component("transformer", "T1"), 0.95}},
      {Update::TransformerPhaseShift{component("transformer", "T1"), -std::numeric_limits<double>::infinity()}},
      {Update::SwitchClosed{component("switch", "S1"), false}},
  };
  // B1 appears twice and differs in terminal and unit. The third has component type line, so the
  // type in the output has to come from the ID and not be fixed as branch.
  const std::vector<prob::NetworkUpdate> networks{
      {component("branch", "B1"), std::nullopt, {90.0, prob::ApparentPowerUnit::megavolt_amperes}},
      {component("branch", "B1"), "from", {5.0e6, prob::ApparentPowerUnit::volt_amperes}},
      {component("line", "B2"), std::nullopt, {nan, prob::ApparentPowerUnit::megavolt_amperes}},
  };
  std::vector<prob::CalculationUpdate> calculation;
  for (size_t i = 0; i < updates.size(); ++i) {
    calculation.push_back({updates[i]});
    // Interleaves the kinds while networks last: update, rating, update, rating, update, rating,
    // then nine updates in a row. With 12 updates and 3 ratings that makes 15 items.
    if (i < networks.size()) calculation.push_back({networks[i]});
  }

  // Builds the expected tree with one call of write per item between begin_array and end_array.
  // Each call has to leave one complete value behind, or the array would not match item for item.
  const auto general = [](const auto& items, auto write) {
    json::TreeBuilder builder;
    builder.begin_array();
    for (const auto& item : items) write(builder, item);
    builder.end_array();
    return builder.finish();
  };
  // Trees and text are compared separately, since the text also shows key order and number form.
  const auto check = [](const json::ValueTree& tree, const json::ValueTree& expected) {
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(compact(tree), compact(expected));
  };
  check(operating_point_updates_to_values(updates), general(updates, write_operating_point_update_value));
  check(network_updates_to_values(networks), general(networks, write_network_update_value));
  check(collect_calculation_updates(calculation),
        general(calculation, [](json::Writer& writer, const prob::CalculationUpdate& update) {
          writer.begin_object();
          // Writes update before data_role, the reverse of their order in the output. The
          // comparison holds only if the finished tree does not depend on the order in which keys
          // arrive.
          writer.key("update");
          // get_if gives null for another alternative, and the else branch then takes the update
          // as an operating point; a third kind in the variant would make that std::get throw.
          if (const auto* network = std::get_if<prob::NetworkUpdate>(&update.update)) {
            write_network_update_value(writer, *network);
            writer.key("data_role");
            writer.string_value("network");
          } else {
            write_operating_point_update_value(writer, std::get<Update>(update.update));
            writer.key("data_role");
            writer.string_value("operating_point");
          }
          writer.end_object();
        }));

  const std::vector<prob::UpdateChange> changes{
      {l1, prob::UpdateField::load_active_power, std::nullopt},
      {l1, prob::UpdateField::load_reactive_power, std::nullopt},
      {l2, prob::UpdateField::load_active_power, "2"},
      {component("switch", "S1"), prob::UpdateField::switch_closed, std::nullopt},
  };
  check(collect_update_changes(changes), general(changes, [](json::Writer& writer, const prob::UpdateChange& change) {
          writer.begin_object();
          writer.key("field");
          writer.string_value(prob::update_field_key(change.field));
          // Only a present terminal gets a key, matching the shape collect_update_changes gives.
          if (change.terminal) {
            writer.key("terminal");
            writer.string_value(*change.terminal);
          }
          // Keys go in backwards again, in the outer object and inside the ID, where local_id is
          // written before component_type.
          writer.key("component_id");
          writer.begin_object();
          writer.key("local_id");
          writer.string_value(change.component_id.local_id());
          writer.key("component_type");
          writer.string_value(change.component_id.component_type());
          writer.end_object();
          writer.end_object();
        }));
}

// The options come out in two shapes with the same three names: one object from
// write_reference_policy_options, and separate entries from reference_policy_parameters.
TEST(UpdateValues, LinDist3FlowOptions) {
  const prob::LinDist3FlowBuildOptions options{prob::ReferencePolicy::explicit_reference,
                                               prob::UnsupportedPolicy::permissive, true};
  // The enumerator explicit_reference is written as explicit, so the text does not simply follow
  // the C++ name.
  EXPECT_EQ(compact(write_reference_policy_options(options)),
            R"({"reference_policy":"explicit","require_neutral_provenance":true,"unsupported":"permissive"})");
  // Default options give auto, reject and false, which fixes the defaults as well as their
  // spelling; a changed default breaks here.
  const HistoryParameters parameters = reference_policy_parameters(prob::LinDist3FlowBuildOptions{});
  EXPECT_EQ(compact(parameters.at("reference_policy")), R"("auto")");
  EXPECT_EQ(compact(parameters.at("unsupported")), R"("reject")");
  EXPECT_EQ(compact(parameters.at("require_neutral_provenance")), "false");
}

}  // namespace
}  // namespace kelvane::facade::update_history_tests
