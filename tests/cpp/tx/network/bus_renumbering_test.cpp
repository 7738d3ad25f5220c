/*
 * Checks how bus numbers are read back from bus names and then put in place across a network. The
 * parsing is tested alone first; after that a small network, in which several kinds of record
 * refer to the same four buses, is renumbered and each reference is compared with the new number
 * of the bus it pointed at. Buses without a usable name are numbered too, so the result for one
 * bus can depend on the names of the others.
 */
#include "tx/network/bus_renumbering.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx::bus_renumbering_tests {
namespace {

// The text after the prefix must be a plain decimal from 1 to 9223372036854775807, with no sign,
// leading zero or trailing character. Anything else yields no number instead of a partial one: 7x
// does not read as 7.
TEST(NumberInBusName, OnlyTheDecimalNumbersTheWritersMake) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"kelvane-bus-1", 1},
      {"kelvane-bus-9533", 9533},
      {"kelvane-bus-9223372036854775807", 9223372036854775807u},
      {"kelvane-bus-9223372036854775808", std::nullopt},  // past the signed range of bus numbers
      {"kelvane-bus-99999999999999999999", std::nullopt},
      {"kelvane-bus-0", std::nullopt},
      {"kelvane-bus-07", std::nullopt},
      {"kelvane-bus-", std::nullopt},
      {"kelvane-bus-+7", std::nullopt},
      {"kelvane-bus-7x", std::nullopt},
      {"kelvane-vl-7", std::nullopt},
      {"7", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(number_in_bus_name(c.name, k_written_bus_name_prefix), c.number) << c.name;
}

// Buses 1, 2, 3, 4 named as given (empty: no uid), a branch 1-2, a load at 3, a generator at 4
// regulating bus 1, a three-winding transformer on 1, 2, 4 and detail naming each bus.
BalancedNetwork named_network(const std::vector<std::string>& names) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3, 4});
  // Names are matched to buses by position, so a list may hold four at most; a shorter one leaves
  // the remaining buses as the fixture made them.
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (!names[at].empty()) buses_mut(network)[at].uid = names[at];
  }
  branches_mut(network).push_back(fixtures::branch(1, 2));
  loads_mut(network).push_back(fixtures::load(3));
  Generator generator = fixtures::generator(4);
  generator.regulated_bus = 1;
  generators_mut(network).push_back(generator);
  transformers_3w_mut(network).push_back(fixtures::transformer(1, 2, 4));
  DetailedConnectivity detail;
  VoltageLevel level{.component = core::new_component_id("voltage_level", "VL").value()};
  level.buses = {1, 2, 3, 4};
  detail.voltage_levels.push_back(level);
  for (std::uint64_t bus = 1; bus <= 4; ++bus) {
    detail.connectivity_nodes.push_back(ConnectivityNode{
        .component = core::new_component_id("connectivity_node", std::to_string(bus)).value(),
        .voltage_level = level.component, .node_number = std::nullopt, .calculated_bus = bus});
  }
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detail));
  return network;
}

TEST(RestoreWrittenBusNumbers, NamedBusesTakeTheirNumbersAndReferencesFollow) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::uint64_t> numbers;
    std::size_t changed;
  };
  // Claims are settled first, then the remaining buses take the lowest unclaimed numbers in bus
  // order, even if their old number is free. With 3 claimed twice, the first bus gets 3, the
  // second 1, the third 2 and the fourth stays at 4, so three buses changed.
  const Case cases[] = {
      {"no written names", {"A", "", "C", "D"}, {1, 2, 3, 4}, 0},
      {"all named", {"kelvane-bus-101", "kelvane-bus-7", "kelvane-bus-9", "kelvane-bus-3"}, {101, 7, 9, 3}, 4},
      {"the others skip claimed numbers", {"kelvane-bus-2", "X", "kelvane-bus-1", ""}, {2, 3, 1, 4}, 3},
      {"a repeated claim goes to the first", {"kelvane-bus-3", "kelvane-bus-3", "", ""}, {3, 1, 2, 4}, 3},
      {"names that are not written numbers", {"kelvane-bus-03", "kelvane-bus-1x", "kelvane-bus-2", ""}, {1, 3, 2, 4}, 2},
  };
  for (const Case& c : cases) {
    BalancedNetwork network = named_network(c.names);
    EXPECT_EQ(restore_written_bus_numbers(network), c.changed) << c.label;
    std::vector<std::uint64_t> numbers;
    for (const Bus& bus : network->buses) numbers.push_back(bus.id);
    EXPECT_EQ(numbers, c.numbers) << c.label;
    // Buses keep their positions, so n[0] is the new number of the bus that was 1. The "all named"
    // row turns 3 into 9 and 4 into 3: a reference must be mapped once from its old number, or the
    // generator at 4 would end at 9.
    const auto& n = c.numbers;
    EXPECT_EQ(network->branches.get()[0].from, n[0]) << c.label;
    EXPECT_EQ(network->branches.get()[0].to, n[1]) << c.label;
    EXPECT_EQ(network->loads.get()[0].bus, n[2]) << c.label;
    EXPECT_EQ(network->generators.get()[0].bus, n[3]) << c.label;
    EXPECT_EQ(network->generators.get()[0].regulated_bus, n[0]) << c.label;
    const Transformer3W& transformer = network->transformers_3w.get()[0];
    EXPECT_EQ(transformer.windings[2].bus, n[3]) << c.label;
    const DetailedConnectivity& detail = network->detailed_connectivity->get();
    EXPECT_EQ(detail.voltage_levels[0].buses, n) << c.label;
    for (std::size_t at = 0; at < 4; ++at) EXPECT_EQ(detail.connectivity_nodes[at].calculated_bus, n[at]) << c.label;
  }
}

}  // namespace
}  // namespace kelvane::tx::bus_renumbering_tests
