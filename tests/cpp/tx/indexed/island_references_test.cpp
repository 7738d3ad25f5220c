/*
 * Checks that assign_island_references marks a reference bus in islands that have usable
 * generation but no reference yet, and that it reports its choices. The tests build small networks
 * and call the function, which changes bus kinds in place; they then read the returned records,
 * the network's own buses through reference_buses, or both. The records hold table positions, so
 * island_reference_note can word them later with the names the tables have by then. A table of
 * edits covers what joins buses into islands and which generators count, and a further test varies
 * the bus numbering.
 */
#include "tx/indexed/island_references.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/json/reader.h"
#include "tx/network/star_expansion.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::island_references_tests {
namespace {

// Collects the reference buses in table order, whether they were just assigned or set beforehand.
std::vector<std::uint64_t> reference_buses(const BalancedNetwork& network) {
  std::vector<std::uint64_t> buses;
  for (const Bus& bus : network->buses) {
    if (bus.kind == BusKind::ref) buses.push_back(bus.id);
  }
  return buses;
}

TEST(IslandReferences, EachIslandTakesTheBusOfItsLargestGenerator) {
  // Islands {10, 20} and {30, 40}, joined only by an HVDC link.
  BalancedNetwork network = fixtures::network_of({10, 20, 30, 40}, {{10, 20}, {30, 40}});
  Hvdc link;
  link.from = 20;
  link.to = 30;
  hvdc_mut(network).push_back(link);
  // Island {10, 20} takes generator position 2, with 300 at bus 20, over the 100 at bus 10. In
  // {30, 40}, positions 3 and 4 tie at 300 and the earlier one wins, which gives bus 30.
  generators_mut(network) = {fixtures::generator(40, 50), fixtures::generator(10, 100), fixtures::generator(20, 300),
                             fixtures::generator(30, 300), fixtures::generator(40, 300)};
  const std::vector<IslandReference> islands = assign_island_references(network);
  // A fatal check, because the lines below index both records.
  ASSERT_EQ(islands.size(), 2u);
  // In order of their generators; the first of a tie.
  EXPECT_EQ((std::vector{islands[0].bus, islands[1].bus}), (std::vector<std::uint64_t>{20, 30}));
  EXPECT_EQ((std::vector{islands[0].generator, islands[1].generator}), (std::vector<std::size_t>{2, 3}));
  // The island is named by its first bus in the table, 10, which need not be the chosen bus, 20.
  EXPECT_EQ(islands[0].first_bus, 10u);
  EXPECT_EQ(islands[1].first_bus, 30u);
  EXPECT_EQ(islands[1].bus_count, 2u);
  EXPECT_EQ(islands[1].bus_position, 2u);
  EXPECT_EQ(reference_buses(network), (std::vector<std::uint64_t>{20, 30}));
  // The generator at position 3 has no uid yet, so the note falls back to a label counted from
  // one, `generators:4`.
  EXPECT_EQ(island_reference_note(network.tables(), islands[1]),
            "the island of bus 30 (2 bus(es)) has no reference bus; bus 30, at generator `generators:4` with the "
            "largest maximum active power there, is its calculation reference");
  // Named bus and generator, after a lead-in; each name alone.
  generators_mut(network)[3].uid = "G-30";
  // The same record now gives a different text, because names are looked up in the tables passed
  // with the call. The lead-in goes in front unchanged.
  EXPECT_EQ(island_reference_note(network.tables(), islands[1], "lead: "),
            "lead: the island of bus 30 (2 bus(es)) has no reference bus; bus 30, at generator `G-30` with the "
            "largest maximum active power there, is its calculation reference");
  bus_at_mut(network, 2).uid = "B30";
  EXPECT_EQ(island_reference_note(network.tables(), islands[1]),
            "the island of bus 30 (2 bus(es)) has no reference bus; bus 30 (`B30`), at generator `G-30` with the "
            "largest maximum active power there, is its calculation reference");
  generators_mut(network)[3].uid.reset();
  EXPECT_EQ(island_reference_note(network.tables(), islands[1], "lead: "),
            "lead: the island of bus 30 (2 bus(es)) has no reference bus; bus 30 (`B30`), at generator `generators:4` "
            "with the largest maximum active power there, is its calculation reference");
}

Switch joining(std::uint64_t from, std::uint64_t to, bool closed = true) {
  Switch item;
  item.from = from;
  item.to = to;
  item.closed = closed;
  return item;
}

// The edit is a plain function pointer, so the lambdas in the table cannot capture anything. The
// references are the expected buses in table order.
struct Case {
  const char* name;
  void (*edit)(BalancedNetwork&);
  std::vector<std::uint64_t> references;
};

// Buses 1 to 4; generators of 100 MW at bus 1 and 200 MW at bus 3; bus 2 joins bus 1 by a branch,
// bus 3 and 4 stand alone unless the case joins them.
const Case k_cases[] = {
    {"apart", [](BalancedNetwork&) {}, {1, 3}},
    {"closed switch joins", [](BalancedNetwork& n) { switches_mut(n).push_back(joining(2, 3)); }, {3}},
    {"open switch does not",
     [](BalancedNetwork& n) { switches_mut(n).push_back(joining(2, 3, false)); }, {1, 3}},
    {"branch out of service does not",
     [](BalancedNetwork& n) { branches_mut(n).push_back(fixtures::branch(2, 3, false)); }, {1, 3}},
    {"three-winding transformer joins",
     [](BalancedNetwork& n) { transformers_3w_mut(n).push_back(fixtures::transformer(1, 3, 4)); }, {3}},
    {"through its open winding it does not",
     [](BalancedNetwork& n) {
       Transformer3W transformer = fixtures::transformer(1, 4, 3);
       // The winding status is carried in the extras under psse_stat. With it, buses 1 and 3 stay
       // in different islands and both generators' buses become references; a transformer with its
       // windings closed would join them and leave bus 3 alone as reference.
       transformer.extras =
           core::Extras(core::json::parse_value_tree("{\"psse_stat\":4}", core::json::ObjectOrder::sorted).value());
       transformers_3w_mut(n).push_back(std::move(transformer));
     },
     {1, 3}},
    {"an island keeps its reference",
     [](BalancedNetwork& n) {
       // The switch puts buses 1, 2 and 3 into one island. Bus 2 is already its reference, so
       // neither generator's bus is marked, although bus 2 has no generator itself.
       switches_mut(n).push_back(joining(2, 3));
       buses_mut(n)[1].kind = BusKind::ref;
     },
     {2}},
    {"generator out of service",
     [](BalancedNetwork& n) { generators_mut(n)[0].in_service = false; }, {3}},
    {"generator at an isolated bus",
     [](BalancedNetwork& n) { buses_mut(n)[2].kind = BusKind::isolated; }, {1}},
    {"a regulating generator goes first",
     [](BalancedNetwork& n) {
       // Both generators have to share an island for regulation to decide between them: the 200 MW
       // unit at bus 3 does not regulate, so the 100 MW unit at bus 1 is chosen despite its size.
       switches_mut(n).push_back(joining(2, 3));
       generators_mut(n)[1].voltage_regulation_on = false;
     },
     {1}},
};

class IslandReferenceCases : public ::testing::TestWithParam<Case> {};

TEST_P(IslandReferenceCases, References) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3, 4}, {{1, 2}});
  generators_mut(network) = {fixtures::generator(1, 100), fixtures::generator(3, 200)};
  // The edit runs after the generators are set, since some edits reach into the generator list by
  // position.
  GetParam().edit(network);
  assign_island_references(network);
  EXPECT_EQ(reference_buses(network), GetParam().references);
}

INSTANTIATE_TEST_SUITE_P(Joins, IslandReferenceCases, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // GoogleTest allows just letters, digits and underscores in test names,
                           // so "three-winding transformer joins" becomes
                           // "three_winding_transformer_joins".
                           for (const char c : std::string(info.param.name)) name += c == ' ' || c == '-' ? '_' : c;
                           return name;
                         });

TEST(IslandReferences, BusesFoundByNumberInAnyOrder) {
  // Buses numbered 1 to 4 in order are placed by their numbers; in another order, or with a number
  // left out, by a map of them. Either way a branch to a bus the network lacks joins nothing.
  struct Numbering {
    std::vector<std::uint64_t> buses;
    std::vector<std::uint64_t> references;
  };
  // The rows are in order from 1, swapped at the start, with 4 left out, and starting from 0.
  // Buses 1 and 3 must be found in each.
  const Numbering numberings[] = {
      {{1, 2, 3, 4}, {1, 3}},
      {{2, 1, 3, 4}, {1, 3}},
      {{1, 2, 3, 5}, {1, 3}},
      {{0, 1, 2, 3}, {1, 3}},
  };
  for (const Numbering& numbering : numberings) {
    // If the missing bus 9 counted as a node, branches 3-9 and 9-1 would join buses 1 and 3 into
    // one island. The number 4'294'967'296 is 2^32, which would turn into 0 if cut to 32 bits.
    BalancedNetwork network = fixtures::network_of({}, {{1, 2}, {3, 9}, {9, 1}, {0, 7}, {4, 4'294'967'296}});
    for (const std::uint64_t id : numbering.buses) buses_mut(network).push_back(fixtures::bus(id));
    // The largest generator, 900 at the missing bus 9, must neither win a reference nor add an
    // island.
    generators_mut(network) = {fixtures::generator(1, 100), fixtures::generator(3, 200), fixtures::generator(9, 900)};
    const std::vector<IslandReference> islands = assign_island_references(network);
    std::vector<std::uint64_t> references = reference_buses(network);
    std::sort(references.begin(), references.end());
    EXPECT_EQ(references, numbering.references) << numbering.buses[0];
    ASSERT_EQ(islands.size(), 2u);
    EXPECT_EQ(islands[0].bus, 1u);
    // The position is a row of the bus table, not a number derived from the id: with buses {2, 1,
    // 3, 4}, bus 1 is at position 1.
    EXPECT_EQ(numbering.buses[islands[0].bus_position], 1u);
    EXPECT_EQ(numbering.buses[islands[1].bus_position], 3u);
  }
}

// An island without a generator is left without a reference and yields no record.
TEST(IslandReferences, NothingWithoutGeneration) {
  BalancedNetwork network = fixtures::network_of({1, 2}, {{1, 2}});
  EXPECT_TRUE(assign_island_references(network).empty());
  EXPECT_TRUE(reference_buses(network).empty());
}

}  // namespace
}  // namespace kelvane::tx::island_references_tests
