/*
 * Pins the stored JSON form of the contingency, subsystem and monitored sets and checks that
 * nothing is lost on the way back. Each sample builder feeds two kinds of test: one encodes the
 * set and compares its compact text character by character, the other decodes the encoded record
 * and compares it with the original set. A change to a builder therefore needs the same change in
 * the expected text of its test. The decode checks work on records in memory and do not parse
 * text. The last tests wrap sets in a ModuleValue and go through the stored envelope, whose kind
 * decides the type tag.
 */
#include "facade/stored/convert/set_convert.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/writer.h"
#include "facade/lib/module_value.h"
#include "facade/stored/convert/envelope_convert.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade::stored {
namespace {

using Action = tx::ContingencyAction;
using Statement = tx::MonitorStatement;
using Kind = tx::SubsystemSelector::Kind;

// The stored record of a runtime set, written as compact text.
template <class Record, class Set>
std::string set_convert_compact(Record (*encode)(const Set&), const Set& set) {
  // Record and Set are deduced from the encode function passed in, so one helper serves all three
  // sets.
  core::json::TextWriter writer{core::json::Layout::compact};
  write_record(writer, encode(set));
  return writer.take();
}

TEST(StoredDescriptionSets, EmptySetsAreEmptyObjects) {
  // An empty list leaves no member behind, so a default set shrinks to a bare object rather than a
  // row of empty arrays.
  EXPECT_EQ(set_convert_compact(encode_contingency_set, tx::ContingencySet{}), "{}");
  EXPECT_EQ(set_convert_compact(encode_subsystem_set, tx::SubsystemSet{}), "{}");
  EXPECT_EQ(set_convert_compact(encode_monitored_set, tx::MonitoredSet{}), "{}");
}

// Sets holding every record and variant.
tx::ContingencySet sample_contingency_set() {
  tx::ContingencySet set;
  set.header = {"/ h \"q\""};
  // Empty ids come in two forms: a machine id of "" is written as an empty string, while a shunt
  // or load with nullopt gets no id member at all. The case without actions keeps its name and
  // drops the actions list.
  set.cases = {
      {"A",
       {Action::OpenBranch{1, 2, "1"}, Action::OpenThreeWinding{{1, 2, 3}, "T"}, Action::RemoveMachine{5, ""},
        Action::AddMachine{5, "2"}, Action::RemoveShunt{5, std::nullopt}, Action::RemoveShunt{5, "S"},
        Action::RemoveSwitchedShunt{6}, Action::RemoveLoad{7, std::nullopt}, Action::DisconnectBus{8},
        Action::ChangeLoad{9, tx::Change{tx::ChangeOp::decrease, 0.5, tx::ChangeUnit::mw}},
        Action::ChangeGeneration{9, tx::Change{tx::ChangeOp::set, 50, tx::ChangeUnit::percent}},
        Action::Unrecognized{"X\nY"}}},
      {"EMPTY", {}}};
  set.automatic = {{tx::ContingencyOrder::double_, tx::ContingencyTarget::tie, "S", true}};
  // The second bus number is 2^64 - 1, the largest 64-bit unsigned value. A detour through double
  // would round it to 2^64, so its exact digits in the expected text prove that it stays an
  // integer.
  set.skips = {{1, 18446744073709551615ull, "2"}};
  set.retained = {{3, "R", false}};
  return set;
}

TEST(StoredDescriptionSets, ContingencySetMembersAndActions) {
  const tx::ContingencySet set = sample_contingency_set();
  // Member order counts in this comparison. Inside the raw literals \" and \n are two characters
  // each, the JSON escapes themselves. Amounts are doubles and keep a fraction, so 50 appears as
  // 50.0.
  EXPECT_EQ(set_convert_compact(encode_contingency_set, set),
            R"({"header":["/ h \"q\""],"cases":[{"name":"A","actions":[)"
            R"({"kind":"open_branch","from":1,"to":2,"circuit":"1"},)"
            R"({"kind":"open_three_winding","buses":[1,2,3],"circuit":"T"},)"
            R"({"kind":"remove_machine","bus":5,"id":""},{"kind":"add_machine","bus":5,"id":"2"},)"
            R"({"kind":"remove_shunt","bus":5},{"kind":"remove_shunt","bus":5,"id":"S"},)"
            R"({"kind":"remove_switched_shunt","bus":6},{"kind":"remove_load","bus":7},)"
            R"({"kind":"disconnect_bus","bus":8},)"
            R"({"kind":"change_load","bus":9,"change":{"op":"decrease","amount":0.5,"unit":"mw"}},)"
            R"({"kind":"change_generation","bus":9,"change":{"op":"set","amount":50.0,"unit":"percent"}},)"
            R"({"kind":"unrecognized","text":"X\nY"}]},{"name":"EMPTY"}],)"
            R"("automatic":[{"order":"double","target":"tie","subsystem":"S","low_voltage_3w":true}],)"
            R"("skips":[{"from":1,"to":18446744073709551615,"circuit":"2"}],)"
            R"("retained":[{"line":3,"text":"R","after_end":false}]})");
}

tx::SubsystemSet sample_subsystem_set() {
  tx::SubsystemSet set;
  // The join of a group has three states: nullopt writes no member, a JoinName with text is
  // "named", and an empty JoinName is "anonymous". The last group has nothing to write, yet must
  // still appear as {} to hold its place in the list.
  set.subsystems = {{"N",
                     {tx::SelectorGroup{std::nullopt,
                                        {tx::SubsystemSelector::range(Kind::area, 1, 2), tx::SubsystemSelector::kv(100, 230.5)},
                                        {}},
                      tx::SelectorGroup{tx::JoinName{"E"}, {}, {}}, tx::SelectorGroup{tx::JoinName{}, {}, {{4, "F", false}}},
                      tx::SelectorGroup{}},
                     {{5, "G", false}}},
                    {"EMPTY", {}, {}}};
  set.retained = {{9, "L", true}};
  return set;
}

TEST(StoredDescriptionSets, SubsystemSetGroupsAndSelectors) {
  const tx::SubsystemSet set = sample_subsystem_set();
  EXPECT_EQ(set_convert_compact(encode_subsystem_set, set),
            R"({"subsystems":[{"name":"N","groups":[)"
            R"({"selectors":[{"kind":"area","from":1,"to":2},{"kind":"kv_range","lo":100.0,"hi":230.5}]},)"
            R"({"join":{"kind":"named","name":"E"}},)"
            R"({"join":{"kind":"anonymous"},"retained":[{"line":4,"text":"F","after_end":false}]},{}],)"
            R"("retained":[{"line":5,"text":"G","after_end":false}]},{"name":"EMPTY"}],)"
            R"("retained":[{"line":9,"text":"L","after_end":true}]})");
}

tx::MonitoredSet sample_monitored_set() {
  using ScopeKind = tx::MonitorScope::Kind;
  tx::MonitoredSet set;
  set.header = {"/ m"};
  // The two list rules differ: a Branches statement writes its list even when empty, an Interface
  // leaves an empty one out. In a scope only the field that belongs to its kind reaches the text,
  // so the other fields stay empty or zero here.
  set.statements = {
      Statement::Branches{{}, {}},
      Statement::Interface{"I", std::nullopt, {}, {}},
      Statement::Interface{"J", 500.0, {{1, 2, "1"}}, {{3, "K", false}}},
      Statement::BranchesInSubsystem{"A", false},
      Statement::TiesFromSubsystem{"B"},
      Statement::VoltageRange{tx::MonitorScope{ScopeKind::subsystem, "C", 0, 0}, 0.9, 1.1},
      Statement::VoltageDeviation{tx::MonitorScope{ScopeKind::zone, {}, 3, 0}, 0.03, std::nullopt},
      Statement::VoltageDeviation{tx::MonitorScope{ScopeKind::kv, {}, 0, 138}, 0.03, 0.05},
      Statement::VoltageRange{tx::MonitorScope{ScopeKind::all_buses, {}, 0, 0}, 1, 1},
  };
  return set;
}

TEST(StoredDescriptionSets, MonitoredSetStatementsAndScopes) {
  const tx::MonitoredSet set = sample_monitored_set();
  EXPECT_EQ(set_convert_compact(encode_monitored_set, set),
            R"({"header":["/ m"],"statements":[{"kind":"branches","branches":[]},{"kind":"interface","name":"I"},)"
            R"({"kind":"interface","name":"J","rating_mw":500.0,"branches":[{"from":1,"to":2,"circuit":"1"}],)"
            R"("retained":[{"line":3,"text":"K","after_end":false}]},)"
            R"({"kind":"branches_in_subsystem","subsystem":"A","low_voltage_3w":false},)"
            R"({"kind":"ties_from_subsystem","subsystem":"B"},)"
            R"({"kind":"voltage_range","scope":{"kind":"subsystem","name":"C"},"vmin":0.9,"vmax":1.1},)"
            R"({"kind":"voltage_deviation","scope":{"kind":"zone","zone":3},"down":0.03},)"
            R"({"kind":"voltage_deviation","scope":{"kind":"kv","kv":138.0},"down":0.03,"up":0.05},)"
            R"({"kind":"voltage_range","scope":{"kind":"all_buses"},"vmin":1.0,"vmax":1.0}]})");
}

// Stored back to runtime: the same set, and through the module value the same kind.
TEST(StoredDescriptionSets, DecodedSetsEqualTheEncodedOnes) {
  const tx::ContingencySet contingencies = sample_contingency_set();
  EXPECT_EQ(decode_contingency_set(encode_contingency_set(contingencies)), contingencies);
  const tx::SubsystemSet subsystems = sample_subsystem_set();
  EXPECT_EQ(decode_subsystem_set(encode_subsystem_set(subsystems)), subsystems);
  const tx::MonitoredSet monitored = sample_monitored_set();
  EXPECT_EQ(decode_monitored_set(encode_monitored_set(monitored)), monitored);
  // A default stored record, with no member set, must decode to a default runtime set.
  EXPECT_EQ(decode_contingency_set(ContingencySet{}), tx::ContingencySet{});

  auto stored = runtime_to_stored_value(ModuleValue{monitored});
  ASSERT_TRUE(stored.ok());
  auto runtime = stored_to_runtime_value(std::move(stored).value());
  ASSERT_TRUE(runtime.ok());
  // get_if gives null when the value holds another type, so the assertion has to stop the test
  // before the dereference below.
  ASSERT_NE(runtime->get_if<tx::MonitoredSet>(), nullptr);
  EXPECT_EQ(*runtime->get_if<tx::MonitoredSet>(), monitored);
}

TEST(StoredDescriptionSets, RuntimeValuesBecomeTypedValues) {
  tx::SubsystemSet set;
  // A header is the one member that sample_subsystem_set leaves empty, so it is covered here.
  set.header = {"/ s"};
  auto stored = runtime_to_stored_value(ModuleValue{set});
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->kind, StoredValueKind::subsystem_set);
  core::json::TextWriter writer{core::json::Layout::compact};
  write_stored_value(writer, *stored);
  EXPECT_EQ(writer.take(), R"({"type":"kelvane.SubsystemSet","data":{"header":["/ s"]}})");
  // Even an empty set keeps its own kind and tag, although its data alone would look the same for
  // all three.
  auto contingencies = runtime_to_stored_value(ModuleValue{tx::ContingencySet{}});
  ASSERT_TRUE(contingencies.ok());
  EXPECT_EQ(stored_value_tag(contingencies->kind), "kelvane.ContingencySet");
  auto monitored = runtime_to_stored_value(ModuleValue{tx::MonitoredSet{}});
  ASSERT_TRUE(monitored.ok());
  EXPECT_EQ(stored_value_tag(monitored->kind), "kelvane.MonitoredSet");
}

}  // namespace
}  // namespace kelvane::facade::stored
