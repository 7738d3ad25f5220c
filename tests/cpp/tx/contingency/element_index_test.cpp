/*
 * Builds networks in memory, indexes them with index_contingency_elements, and checks the
 * identifier each element gets and the positions the lookups return. An identifier is stated
 * either as the "id" member of a component's extras or as a retained "psse_eqid" record, stored on
 * the network under the component's type and uid. Both must be in place before the network is
 * indexed. Expected results are positions in the network's own vectors, and free numbers are given
 * out in vector order, so reordering a fixture changes both.
 */
#include "tx/contingency/element_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/writer.h"
#include "tx/format/psse/connectivity.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

using Positions = std::vector<std::size_t>;

// Extras holding the member "id" with the text (a JSON string).
Extras id_extras(const std::string& id) {
  // The text goes in as given, so blanks, slashes and apostrophes reach the index and the tests
  // can check what it makes of them.
  core::json::TreeBuilder builder;
  builder.begin_object();
  builder.key("id");
  builder.string_value(id);
  builder.end_object();
  return Extras{builder.finish()};
}

// Retained "psse_eqid" values of components, as the PSS/E reader keeps them.
void retain_eqids(BalancedNetwork& network, const std::vector<std::tuple<std::string, std::string, std::string>>& ids) {
  PsseConnectivity connectivity;
  for (const auto& [type, local_id, eqid] : ids) {
    PsseMetadataRecord record;
    // Type and uid together pick the component the id belongs to; a matching uid under another
    // type names nothing.
    record.component = PsseComponent{type, local_id};
    record.properties["psse_eqid"] = eqid;
    connectivity.component_metadata.push_back(std::move(record));
  }
  // A failed store is reported but does not stop the test, so wrong identifiers further down can
  // be its after-effect.
  EXPECT_TRUE(store_psse_connectivity(network, connectivity).ok());
}

// The uid ties a generator to its retained record; the bus sets the scope in which its identifier
// must be unique.
Generator generator_with_uid(BusId bus, const std::string& uid) {
  Generator record = fixtures::generator(bus);
  record.uid = uid;
  return record;
}

TEST(ContingencyElementIndex, MachineIdentifiersFollowTheWriterRule) {
  BalancedNetwork network = new_balanced_network("g");
  auto& generators = generators_mut(network);
  generators.push_back(generator_with_uid(10, "a"));  // unnamed
  generators.push_back(generator_with_uid(10, "b"));  // states 1, taken: gets 2
  generators.push_back(generator_with_uid(11, "c"));  // states 1 at another bus: keeps it
  generators.push_back(generator_with_uid(12, "d"));  // states an empty id: counts as none
  generators.push_back(generator_with_uid(13, "e"));  // states 'A' between apostrophes
  generators.push_back(generator_with_uid(13, "f"));  // unnamed at 13
  // The record for f is of type load, so generator f stays unnamed and gets 1; were the type
  // ignored, it would get Z.
  retain_eqids(network, {{"generator", "b", "1"}, {"generator", "c", "1"}, {"generator", "d", ""},
                         {"generator", "e", "'A'"}, {"load", "f", "Z"}});
  const auto index = index_contingency_elements(network);
  // Apostrophes become blanks instead of being dropped, which is why e is kept as A with a blank
  // on either side.
  EXPECT_EQ(index.machine_ids, (std::vector<std::string>{"1", "2", "1", "1", " A ", "1"}));
  EXPECT_EQ(find_machine(index, 10, "2"), 1u);
  EXPECT_EQ(find_machine(index, 11, " 1 "), 2u);
  // Outer blanks do not count in a lookup, whether they are in the index or in the argument: A
  // finds the entry kept with blanks around it, as " 1 " finds 1 at bus 11.
  EXPECT_EQ(find_machine(index, 13, "A"), 4u);
  EXPECT_EQ(find_machine(index, 13, "a"), std::nullopt);  // identifiers are case-sensitive
  EXPECT_EQ(find_machine(index, 14, "1"), std::nullopt);

  // In the opposite order the stating generator keeps 1.
  BalancedNetwork reversed = new_balanced_network("r");
  generators_mut(reversed).push_back(generator_with_uid(10, "b"));
  generators_mut(reversed).push_back(generator_with_uid(10, "a"));
  retain_eqids(reversed, {{"generator", "b", "1"}});
  EXPECT_EQ(index_contingency_elements(reversed).machine_ids, (std::vector<std::string>{"1", "2"}));
}

// Lines and transformers share one numbering per pair of buses, whichever end comes first. The
// first three branches all state 1 between buses 1 and 2, so they become 1, 2 and 3 in vector
// order. The section plays no part in the numbering; it only decides which lookups see a branch.
TEST(ContingencyElementIndex, BranchCircuitsAreUniquePerUnorderedPairOverLinesAndTransformers) {
  BalancedNetwork network = new_balanced_network("b");
  auto& branches = branches_mut(network);
  Branch forward = fixtures::branch(1, 2);
  forward.extras = id_extras("1");
  Branch backward = fixtures::branch(2, 1);
  backward.extras = id_extras("1");
  Branch transformer = fixtures::branch(1, 2);
  transformer.tap = 1.05;
  transformer.extras = id_extras("1");
  Branch retained_transformer = fixtures::branch(3, 4);
  // NaN compares unequal to zero, so this shift alone makes the branch a transformer.
  retained_transformer.shift = std::numeric_limits<double>::quiet_NaN();
  retained_transformer.uid = "t34";
  Branch slashed = fixtures::branch(3, 4);
  slashed.tap = -0.0;  // negative zero: a line
  slashed.extras = id_extras("A/B");
  Branch blank = fixtures::branch(5, 6);
  // An id of blanks alone counts as none, so the branch is numbered 1.
  blank.extras = id_extras("  ");
  branches = {forward, backward, transformer, retained_transformer, slashed, blank};
  // The retained id is filed under transformer, not branch, and its uid leads to the fourth
  // branch.
  retain_eqids(network, {{"transformer", "t34", "T9"}});

  const auto index = index_contingency_elements(network);
  // The transformer beside the two lines of 1-2 takes the next free circuit.
  EXPECT_EQ(index.branch_circuits, (std::vector<std::string>{"1", "2", "3", "T9", "A B", "1"}));
  EXPECT_EQ(branch_section(transformer), BranchSection::transformer);
  EXPECT_EQ(branch_section(retained_transformer), BranchSection::transformer);
  EXPECT_EQ(branch_section(slashed), BranchSection::line);
  EXPECT_EQ(find_branches(index, 1, 2, "1", BranchSection::line), Positions{0});
  // Reversed ends and a padded circuit make this the same search as the one above.
  EXPECT_EQ(find_branches(index, 2, 1, " 1", BranchSection::line), Positions{0});
  EXPECT_EQ(find_branches(index, 1, 2, "2", BranchSection::line), Positions{1});
  EXPECT_EQ(find_branches(index, 1, 2, "3", BranchSection::transformer), Positions{2});
  // Circuit 1 of this pair exists, but as a line; the section has to match too.
  EXPECT_TRUE(find_branches(index, 1, 2, "1", BranchSection::transformer).empty());
  EXPECT_EQ(find_branches(index, 4, 3, "T9", BranchSection::transformer), Positions{3});
  EXPECT_EQ(find_branches(index, 3, 4, "A B", BranchSection::line), Positions{4});
  EXPECT_TRUE(find_branches(index, 3, 4, "a b", BranchSection::line).empty());
  EXPECT_TRUE(find_branches(index, 1, 3, "1", BranchSection::line).empty());
}

// Fixed and switched shunts share one vector but are indexed apart, each by its position in that
// vector. With the two fixed ones of bus 3 at 0 and 1, the switched one is found at 2, not at 0.
TEST(ContingencyElementIndex, ShuntsLoadsAndBuses) {
  BalancedNetwork network = new_balanced_network("s");
  buses_mut(network) = {fixtures::bus(5), fixtures::bus(3), fixtures::bus(5)};
  Shunt named = fixtures::shunt(3);
  named.extras = id_extras("S1");
  Shunt switched = fixtures::shunt(3);
  // Having a control at all, even a default one, makes the shunt a switched one.
  switched.control = SwitchedShuntControl{};
  shunts_mut(network) = {fixtures::shunt(3), named, switched, fixtures::shunt(4)};
  Load named_load = fixtures::load(3);
  named_load.extras = id_extras("1");
  loads_mut(network) = {fixtures::load(3), named_load};

  const auto index = index_contingency_elements(network);
  EXPECT_EQ(bus_position(index, 5), 2u);  // the later of two buses numbered 5
  EXPECT_EQ(bus_position(index, 3), 1u);
  // A shunt stands at bus 4, but no bus record does; only bus records give a position.
  EXPECT_EQ(bus_position(index, 4), std::nullopt);
  const IdentifiedPositions* shunts = entries_at(index.fixed_shunts, 3);
  // Stops the test on null, since the pointer is dereferenced next.
  ASSERT_NE(shunts, nullptr);
  EXPECT_EQ(*shunts, (IdentifiedPositions{{"1", 0}, {"S1", 1}}));
  // No identifier selects everything at the bus, in index order; an identifier selects its matches
  // only.
  EXPECT_EQ(select_at_bus(shunts, std::nullopt), (Positions{0, 1}));
  EXPECT_EQ(select_at_bus(shunts, std::string{" S1 "}), Positions{1});
  EXPECT_TRUE(select_at_bus(shunts, std::string{"S2"}).empty());
  EXPECT_TRUE(select_at_bus(nullptr, std::nullopt).empty());
  EXPECT_EQ(switched_shunts_at(index, 3), Positions{2});
  // The shunt at bus 4 is a fixed one, so it must not show up here.
  EXPECT_TRUE(switched_shunts_at(index, 4).empty());
  // The unnamed load takes 1 first; the load stating 1 then gets 2.
  EXPECT_EQ(*entries_at(index.loads, 3), (IdentifiedPositions{{"1", 0}, {"2", 1}}));
}

TEST(ContingencyElementIndex, ThreeWindingCircuits) {
  BalancedNetwork network = new_balanced_network("t");
  Transformer3W stated = fixtures::transformer(7, 8, 9);
  stated.extras = id_extras("X'1");
  Transformer3W retained = fixtures::transformer(7, 8, 9);
  retained.uid = "r";
  transformers_3w_mut(network) = {fixtures::transformer(1, 2, 3), fixtures::transformer(2, 1, 3),
                                  fixtures::transformer(1, 2, 3), stated, retained};
  retain_eqids(network, {{"transformer", "r", ""}});
  const auto index = index_contingency_elements(network);
  // Circuits are unique per unordered winding triple, as the RAW writer writes them; an empty
  // retained id, like no id, takes the first free number.
  EXPECT_EQ(index.three_winding_circuits, (std::vector<std::string>{"1", "2", "3", "X 1", "1"}));
  // The winding buses may come in any order: 3, 2, 1 finds the transformer stored as 1, 2, 3.
  EXPECT_EQ(find_three_winding(index, 3, 2, 1, "1"), Positions{0});
  EXPECT_EQ(find_three_winding(index, 2, 3, 1, "2"), Positions{1});
  EXPECT_EQ(find_three_winding(index, 1, 2, 3, "3"), Positions{2});
  EXPECT_EQ(find_three_winding(index, 9, 8, 7, "X 1"), Positions{3});
  // The stated "X 1" does not use up the number 1, so the transformer with the empty retained id
  // gets it.
  EXPECT_EQ(find_three_winding(index, 7, 8, 9, "1"), Positions{4});
  // A blank circuit is no wildcard: two transformers join these buses, yet none is returned.
  EXPECT_TRUE(find_three_winding(index, 7, 8, 9, " ").empty());
  EXPECT_TRUE(find_three_winding(index, 1, 2, 4, "1").empty());
}

// With no entries at all, each lookup still answers, with nullopt or an empty list.
TEST(ContingencyElementIndex, EmptyNetworkFindsNothing) {
  const auto index = index_contingency_elements(new_balanced_network("empty"));
  EXPECT_TRUE(index.machine_ids.empty() && index.branch_circuits.empty() && index.three_winding_circuits.empty());
  EXPECT_TRUE(index.buses.empty() && index.branches.empty() && index.machines.empty());
  EXPECT_EQ(bus_position(index, 1), std::nullopt);
  EXPECT_TRUE(find_branches(index, 1, 2, "1", BranchSection::line).empty());
  EXPECT_EQ(find_machine(index, 1, "1"), std::nullopt);
  EXPECT_TRUE(find_three_winding(index, 1, 2, 3, "1").empty());
  EXPECT_TRUE(switched_shunts_at(index, 1).empty());
}

}  // namespace
}  // namespace kelvane::tx
