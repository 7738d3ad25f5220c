/*
 * Checks that a walk over a network's bus numbers reaches each field that holds one, in a fixed
 * order, and that the scope decides whether the buses' own ids and the detailed connectivity take
 * part. One fixture gives each field a number of its own, so a list of visited numbers tells which
 * fields were reached. The const walk collects such lists, and the mutable walk is judged by
 * collecting again after it has changed the numbers. Copies of a network share their tables, so
 * the tests also check which tables a mutable walk may detach from the source.
 */
#include "tx/network/bus_references.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx::bus_references_tests {
namespace {

// Every bus-number field of every record kind set to its own number, in the order of the walk:
// bus ids 1 and 2, then 10 .. 29 for the references, then 40 .. 43 for the details.
BalancedNetwork every_field() {
  BalancedNetwork network = fixtures::network_of({1, 2});
  loads_mut(network).push_back(fixtures::load(10));
  Shunt shunt = fixtures::shunt(11);
  shunt.control = SwitchedShuntControl{};
  shunt.control->control_bus = 12;
  shunts_mut(network).push_back(shunt);
  StaticVarCompensator svc;
  svc.bus = 13;
  static_var_compensators_mut(network).push_back(svc);
  Branch branch = fixtures::branch(14, 15);
  branch.control = TransformerControl{};
  branch.control->controlled_bus = 16;
  branches_mut(network).push_back(branch);
  Switch item;
  item.from = 17;
  item.to = 18;
  switches_mut(network).push_back(item);
  Generator generator = fixtures::generator(19);
  generator.regulated_bus = 20;
  generators_mut(network).push_back(generator);
  Storage unit;
  unit.bus = 21;
  storage_mut(network).push_back(unit);
  Hvdc link;
  link.from = 22;
  link.to = 23;
  hvdc_mut(network).push_back(link);
  // The windings stand at 24, 26 and 27 to leave room for the controls: the walk goes winding by
  // winding, the bus first and then the controlled bus, which gives 24, 25, 26, 27, 28. The middle
  // winding has no control and so adds only its bus.
  Transformer3W transformer = fixtures::transformer(24, 26, 27);
  transformer.windings[0].control = TransformerControl{};
  transformer.windings[0].control->controlled_bus = 25;
  transformer.windings[2].control = TransformerControl{};
  transformer.windings[2].control->controlled_bus = 28;
  transformers_3w_mut(network).push_back(transformer);
  Area area;
  area.slack_bus = 29;
  areas_mut(network).push_back(area);
  DetailedConnectivity detail;
  const ComponentId level_id = core::new_component_id("voltage_level", "VL").value();
  VoltageLevel level{.component = level_id};
  level.buses = {40};
  detail.voltage_levels.push_back(level);
  detail.bus_breaker_buses.push_back(BusBreakerBus{.component = core::new_component_id("bus", "B").value(),
                                                   .voltage_level = level_id, .calculated_bus = 41});
  detail.calculated_buses.push_back(CalculatedBus{.voltage_level = level_id, .calculated_bus = 42});
  detail.connectivity_nodes.push_back(ConnectivityNode{.component = core::new_component_id("node", "N").value(),
                                                       .voltage_level = level_id, .node_number = std::nullopt,
                                                       .calculated_bus = 43});
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detail));
  return network;
}

// Both ends are included: numbers(40, 43) gives 40, 41, 42, 43. A first above last gives an empty
// list.
std::vector<std::uint64_t> numbers(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> all;
  for (std::uint64_t n = first; n <= last; ++n) all.push_back(n);
  return all;
}

// Numbers are kept in the order of the visits, repeats included, so comparing the result shows a
// field that was missed, visited twice or visited out of turn.
std::vector<std::uint64_t> seen(const BalancedNetwork& network, BusReferenceScope scope) {
  std::vector<std::uint64_t> found;
  for_each_bus_reference(network.tables(), scope, [&](std::uint64_t bus) { found.push_back(bus); });
  return found;
}

TEST(ForEachBusReference, VisitsEveryBusFieldOnceInScope) {
  const BalancedNetwork network = every_field();
  struct Case {
    const char* label;
    BusReferenceScope scope;
    std::vector<std::uint64_t> expected;
  };
  std::vector<std::uint64_t> with_ids = {1, 2};
  for (std::uint64_t n : numbers(10, 29)) with_ids.push_back(n);
  std::vector<std::uint64_t> everything = with_ids;
  for (std::uint64_t n : numbers(40, 43)) everything.push_back(n);
  std::vector<std::uint64_t> with_detail = numbers(10, 29);
  for (std::uint64_t n : numbers(40, 43)) with_detail.push_back(n);
  // The two flags work independently: an empty scope yields just the 20 references 10 to 29,
  // bus_numbers puts the ids 1 and 2 in front of them, and detail puts 40 to 43 behind.
  const Case cases[] = {
      {"references", {}, numbers(10, 29)},
      {"and bus numbers", {.bus_numbers = true}, with_ids},
      {"and details", {.detail = true}, with_detail},
      {"everything", {.bus_numbers = true, .detail = true}, everything},
  };
  for (const Case& c : cases) EXPECT_EQ(seen(network, c.scope), c.expected) << c.label;
}

TEST(ForEachBusReference, TheMutableWalkMovesWhatTheConstWalkSees) {
  const BalancedNetwork source = every_field();
  BalancedNetwork moved = source;
  // A field visited once goes from 10 to 110; one visited twice would end at 210 and fail the
  // comparison below.
  for_each_bus_reference(moved, BusReferenceScope{.bus_numbers = true, .detail = true},
                         [](std::uint64_t& bus) { bus += 100; });
  std::vector<std::uint64_t> expected = seen(source, {.bus_numbers = true, .detail = true});
  for (std::uint64_t& n : expected) n += 100;
  EXPECT_EQ(seen(moved, {.bus_numbers = true, .detail = true}), expected);
  // The network copied from is left as it was.
  EXPECT_EQ(source->loads[0].bus, 10u);
  EXPECT_EQ(source->detailed_connectivity->get().connectivity_nodes[0].calculated_bus, std::optional<std::uint64_t>{43});
}

TEST(ForEachBusReference, EmptyListsAndUnaskedTablesStayShared) {
  const BalancedNetwork source = fixtures::network_of({1, 2}, {{1, 2}});
  BalancedNetwork moved = source;
  // The branch holds references, so its table has to part from the source before it is written.
  // The empty load list gives nothing to write and the buses' ids are outside this scope, so both
  // must go on sharing their storage.
  for_each_bus_reference(moved, BusReferenceScope{}, [](std::uint64_t& bus) { bus += 1; });
  EXPECT_EQ(moved->branches[0].from, 2u);
  EXPECT_EQ(source->branches[0].from, 1u);
  EXPECT_TRUE(moved->loads.shares_with(source->loads));
  EXPECT_TRUE(moved->buses.shares_with(source->buses));

  const BalancedNetwork detailed = every_field();
  BalancedNetwork records_only = detailed;
  for_each_bus_reference(records_only, BusReferenceScope{}, [](std::uint64_t& bus) { bus += 1; });
  EXPECT_TRUE(records_only->detailed_connectivity->shares_with(*detailed->detailed_connectivity));
  EXPECT_TRUE(records_only->buses.shares_with(detailed->buses));
  // The slack bus went from 29 to 30 in the copy alone, which proves that this walk did write and
  // that the sharing above is not the result of an idle walk.
  EXPECT_FALSE(records_only->areas.shares_with(detailed->areas));
}

}  // namespace
}  // namespace kelvane::tx::bus_references_tests
