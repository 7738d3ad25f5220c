/*
 * Reads contingency statements, resolves them against an index of one small network, and compares
 * the elements each action bound to, or the reason it bound to none. Expected answers name
 * elements by kind and table row, so the order in which resolve_network lists its elements is part
 * of nearly every expectation. outcome_of flattens a resolution into strings that compare and
 * print easily. The later tests check counts over several cases, and an index altered by hand.
 */
#include "tx/contingency/resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/writer.h"
#include "tx/contingency/mod.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

// "{type}#{row}{!}" per component ("!" when out of service), "{reason}" per unresolved action.
struct Outcome {
  std::vector<std::string> components;
  std::vector<std::string> reasons;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Keeps the order of the resolution, so a comparison also checks the order of components and
// reasons. An out-of-service branch in row 2 becomes "branch#2!".
Outcome outcome_of(const CaseResolution& resolution) {
  Outcome outcome;
  for (const ResolvedComponent& component : resolution.components) {
    outcome.components.push_back(std::string{component.type} + "#" + std::to_string(component.row) +
                                 (component.in_service ? "" : "!"));
  }
  for (const UnresolvedAction& action : resolution.unresolved) {
    outcome.reasons.emplace_back(resolution_reason_text(action.reason));
  }
  return outcome;
}

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Outcome. Without it a failed comparison would not show the components and reasons in this form.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  for (const auto& c : outcome.components) *out << c << " ";
  *out << "| ";
  for (const auto& r : outcome.reasons) *out << r << " ";
}

Extras resolve_id_extras(const std::string& id) {
  core::json::TreeBuilder builder;
  builder.begin_object();
  builder.key("id");
  builder.string_value(id);
  builder.end_object();
  return Extras{builder.finish()};
}

// Buses 1, 2, 3 and 4 (isolated); line 1-2 (uid "L12"); transformer 2-3 with circuit 1; generators at 1 (uid
// "g1") and 1 (uid ""); three fixed shunts and a switched shunt at 3; loads at 2 ("A") and 2; two
// three-winding transformers on buses 1, 2, 3 in different orders.
BalancedNetwork resolve_network() {
  BalancedNetwork net = new_balanced_network("r");
  Bus isolated = fixtures::bus(4, BusKind::isolated);
  buses_mut(net) = {fixtures::bus(1), fixtures::bus(2), fixtures::bus(3), isolated};
  // Stored from 3 to 2 while the statement that opens it says 2 TO 3, so binding must not depend
  // on the order of the ends.
  Branch transformer = fixtures::branch(3, 2);
  transformer.tap = 1.0;
  transformer.uid = "t";
  // Out of service and in row 2. It must still bind, shown as "branch#2!".
  Branch out = fixtures::branch(1, 3, false);
  Branch line = fixtures::branch(1, 2);
  line.uid = "L12";
  branches_mut(net) = {line, transformer, out};
  Generator named = fixtures::generator(1);
  named.uid = "g1";
  // With no usable uid this generator is reached by its place among the machines at bus 1: machine
  // 2 is row 1. Its empty uid must come out as no identity.
  Generator unnamed = fixtures::generator(1);
  unnamed.uid = "";
  generators_mut(net) = {named, unnamed};
  Shunt switched = fixtures::shunt(3);
  // Having a control makes this a switched shunt: REMOVE SWSHUNT binds only row 1, and REMOVE
  // SHUNT skips it and binds rows 0, 2 and 3.
  switched.control = SwitchedShuntControl{};
  Shunt named_shunt = fixtures::shunt(3);
  named_shunt.extras = resolve_id_extras("S");
  shunts_mut(net) = {fixtures::shunt(3), switched, named_shunt, fixtures::shunt(3, 0, 0, false)};
  Load load_a = fixtures::load(2);
  load_a.extras = resolve_id_extras("A");
  // The load without an id answers to "1", so REMOVE LOAD 1 binds row 1 and leaves load "A" in row
  // 0 alone.
  loads_mut(net) = {load_a, fixtures::load(2)};
  transformers_3w_mut(net) = {fixtures::transformer(1, 2, 3), fixtures::transformer(3, 2, 1),
                              fixtures::transformer(1, 2, 4)};
  return net;
}

TEST(ContingencyResolution, ActionsBindOrSayWhy) {
  const ContingencyElementIndex index = index_contingency_elements(resolve_network());
  struct Case {
    std::string statement;
    Outcome outcome;
  };
  // A load or shunt statement without an id takes every match at the bus, even one out of service.
  // OPEN LINE with three buses looks among three-winding transformers, hence
  // no_such_transformer_3w for bus 5. SET and INCREASE bind the bus itself, not the loads or
  // generators on it.
  const Case cases[] = {
      {"OPEN LINE FROM BUS 2 TO BUS 1", {{"branch#0"}, {}}},
      {"OPEN LINE FROM BUS 2 TO BUS 3 CKT 1", {{"branch#1"}, {}}},  // no line: the transformer 3-2
      {"OPEN LINE FROM BUS 3 TO BUS 1", {{"branch#2!"}, {}}},
      {"OPEN LINE FROM BUS 1 TO BUS 2 CKT 2", {{}, {"no_such_branch"}}},
      // Circuits are unique per unordered winding triple, as the RAW writer writes them: 1, then 2.
      {"OPEN THREEWINDING AT BUS 2 TO BUS 1 TO BUS 3", {{"transformer_3w#0"}, {}}},
      {"OPEN THREEWINDING AT BUS 3 TO BUS 2 TO BUS 1 CKT 2", {{"transformer_3w#1"}, {}}},
      {"OPEN THREEWINDING AT BUS 4 TO BUS 2 TO BUS 1", {{"transformer_3w#2"}, {}}},
      {"OPEN LINE FROM BUS 1 TO BUS 2 TO BUS 5", {{}, {"no_such_transformer_3w"}}},
      {"REMOVE MACHINE 2 FROM BUS 1", {{"generator#1"}, {}}},
      {"ADD MACHINE 1 TO BUS 1", {{"generator#0"}, {}}},
      {"REMOVE MACHINE 3 FROM BUS 1", {{}, {"no_such_machine"}}},
      {"REMOVE SHUNT FROM BUS 3", {{"shunt#0", "shunt#2", "shunt#3!"}, {}}},
      {"REMOVE SHUNT S FROM BUS 3", {{"shunt#2"}, {}}},
      {"REMOVE SHUNT T FROM BUS 3", {{}, {"no_such_shunt"}}},
      {"REMOVE SWSHUNT FROM BUS 3", {{"shunt#1"}, {}}},
      {"REMOVE SWSHUNT FROM BUS 2", {{}, {"no_such_shunt"}}},
      {"REMOVE LOAD FROM BUS 2", {{"load#0", "load#1"}, {}}},
      {"REMOVE LOAD 1 FROM BUS 2", {{"load#1"}, {}}},
      {"REMOVE LOAD FROM BUS 1", {{}, {"no_such_load"}}},
      {"DISCONNECT BUS 4", {{"bus#3!"}, {}}},
      {"SET BUS 2 LOAD TO 5 MW", {{"bus#1"}, {}}},
      {"INCREASE BUS 3 GENERATION BY 5 MW", {{"bus#2"}, {}}},
      {"DISCONNECT BUS 9", {{}, {"no_such_bus"}}},
      {"SWING THE BUS", {{}, {"unrecognized"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    auto read = read_contingencies("CONTINGENCY C\n" + c.statement + "\nEND\n");
    ASSERT_TRUE(read.ok());
    const ContingencyResolution resolution = resolve_contingencies(read.value().set, index);
    ASSERT_EQ(resolution.cases.size(), 1u);
    EXPECT_EQ(outcome_of(resolution.cases[0]), c.outcome);
    // Each row holds a single statement in a single case, so the counts below can only be 0 or 1.
    const bool resolved = c.outcome.reasons.empty();
    EXPECT_EQ(resolution.resolved_cases, resolved ? 1u : 0u);
    EXPECT_EQ(resolution.unresolved_cases, resolved ? 0u : 1u);
    EXPECT_EQ(resolution.unrecognized_statements, c.outcome.reasons == std::vector<std::string>{"unrecognized"} ? 1u : 0u);
  }
}

TEST(ContingencyResolution, CasesCountsAndIdentities) {
  const ContingencyElementIndex index = index_contingency_elements(resolve_network());
  auto read = read_contingencies(
      "CONTINGENCY ALL\nOPEN LINE FROM 1 TO 2\nREMOVE MACHINE 2 FROM 1\nEND\n"
      "CONTINGENCY EMPTY\nEND\n"
      "CONTINGENCY MIXED\nOPEN LINE FROM 1 TO 2\nDISCONNECT BUS 99\nFOO\nBAR\nEND\n");
  ASSERT_TRUE(read.ok());
  const ContingencyResolution resolution = resolve_contingencies(read.value().set, index);
  // Counts go by case, not by action. EMPTY has nothing left unresolved and counts as resolved
  // beside ALL, while MIXED counts once as unresolved despite three failures.
  EXPECT_EQ(resolution.resolved_cases, 2u);
  EXPECT_EQ(resolution.unresolved_cases, 1u);
  EXPECT_EQ(resolution.unrecognized_statements, 2u);
  const CaseResolution& all = resolution.cases[0];
  ASSERT_EQ(all.components.size(), 2u);
  EXPECT_EQ(all.components[0].id, std::string{"L12"});
  EXPECT_EQ(all.components[1].id, std::nullopt);        // an empty uid
  EXPECT_TRUE(resolution.cases[1].components.empty() && resolution.cases[1].unresolved.empty());
  const CaseResolution& mixed = resolution.cases[2];
  // A failing action does not undo the others in its case: the branch stays bound next to the
  // three reasons.
  EXPECT_EQ(outcome_of(mixed), (Outcome{{"branch#0"}, {"no_such_bus", "unrecognized", "unrecognized"}}));
  EXPECT_EQ(write_contingency_action(mixed.unresolved[0].action), "DISCONNECT BUS     99");
}

TEST(ContingencyResolution, SeveralMatchesOfOneBranchAreAmbiguous) {
  // The index never keys two branches alike; an index built by hand exercises the rule.
  ContingencyElementIndex index = index_contingency_elements(resolve_network());
  // Row 0 already sits under this key, so adding row 2 gives two candidates. The action must then
  // bind neither instead of taking the first.
  index.branches[{1, 2, BranchSection::line, "1"}].push_back(2);
  auto read = read_contingencies("CONTINGENCY C\nOPEN LINE FROM 1 TO 2\nEND\n");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(outcome_of(resolve_contingencies(read.value().set, index).cases[0]),
            (Outcome{{}, {"ambiguous_branch"}}));
}

}  // namespace
}  // namespace kelvane::tx
