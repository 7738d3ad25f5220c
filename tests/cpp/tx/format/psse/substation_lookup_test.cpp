// The bus number index of the node-breaker reader and writer, and the busbar-section test that
// keeps a section's own terminal out of the dropped-terminal count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/format/psse/substation.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

// Number 7 occurs at positions 2 and 5 and the later bus replaces the earlier, so six buses give
// five entries. The largest 64-bit value is among them because it sorts last only when keys are
// compared unsigned at full width; read as signed it would be -1 and come first.
TEST(OrderedBusIndex, KeepsTheLastBusOfANumberInAscendingOrder) {
  std::vector<Bus> buses;
  for (const std::uint64_t id : std::vector<std::uint64_t>{30, 4, 7, 18446744073709551615u, 2, 7}) buses.push_back(fixtures::bus(id));
  const OrderedBusIndex index = build_ordered_bus_index(buses);
  ASSERT_EQ(index.size(), 5u);
  // Addresses are compared, not contents: the index points into `buses`, so the vector must
  // outlive it and must not reallocate while it is in use.
  EXPECT_EQ(index.at(7), &buses[5]);
  EXPECT_EQ(index.at(30), &buses[0]);
  std::vector<std::uint64_t> order;
  for (const auto& [id, bus] : index) {
    EXPECT_EQ(bus->id, id);
    order.push_back(id);
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 4, 7, 30, 18446744073709551615u}));
  EXPECT_TRUE(build_ordered_bus_index({}).empty());
}

PsseComponent component(std::string type, std::string id) { return PsseComponent{std::move(type), std::move(id)}; }

// The equipment is bb1 in every record made here, so the "not a section" case differs from "own
// node" only in the component passed beside the terminal.
PsseTerminalRecord terminal_at(std::uint8_t number, std::optional<PsseComponent> node) {
  PsseTerminalRecord terminal;
  terminal.equipment = component("busbar_section", "bb1");
  terminal.terminal = number;
  terminal.node = std::move(node);
  return terminal;
}

TEST(BusbarSectionAtNode, NeedsOneTerminalNumberedOneOnTheSectionsNode) {
  const PsseComponent bb1 = component("busbar_section", "bb1");
  const PsseComponent n1 = component("connectivity_node", "n1");
  const PsseComponent n2 = component("connectivity_node", "n2");
  // The first section of bb1 stands on n2, a later one on n1: any matching section counts.
  const std::vector<PsseBusbarRecord> sections{
      {bb1, component("voltage_level", "vl"), n2},
      {component("busbar_section", "bb2"), component("voltage_level", "vl"), n1},
      {bb1, component("voltage_level", "vl"), n1},
      {component("busbar_section", "bb3"), component("voltage_level", "vl"), n1}};
  struct Case {
    std::string label;
    PsseComponent equipment;
    PsseTerminalRecord terminal;
    std::size_t count;
    std::size_t from;
    bool expected;
    // On a match this is one past the matching section: from 0, entry 0 is bb1 on n2, entry 1 is
    // bb2, entry 2 matches, giving 3. Every false result leaves 4, the size of `sections`, even
    // where the count or terminal number alone rules a match out.
    std::size_t position_after;
  };
  const std::vector<Case> cases = {
      {"own node", bb1, terminal_at(1, n1), 1, 0, true, 3},
      {"other node only", bb1, terminal_at(1, component("connectivity_node", "n9")), 1, 0, false, 4},
      {"two terminal records", bb1, terminal_at(1, n1), 2, 0, false, 4},
      {"terminal numbered 2", bb1, terminal_at(2, n1), 1, 0, false, 4},
      {"no node", bb1, terminal_at(1, std::nullopt), 1, 0, false, 4},
      {"not a section", component("load", "bb1"), terminal_at(1, n1), 1, 0, false, 4},
      {"search starts past the match", bb1, terminal_at(1, n1), 1, 3, false, 4},
      {"search starts at the match", bb1, terminal_at(1, n1), 1, 2, true, 3},
  };
  for (const Case& c : cases) {
    // The call moves its position argument, so each case starts from its own copy.
    std::size_t position = c.from;
    EXPECT_EQ(is_busbar_section_at_node(sections, position, c.equipment, c.terminal, c.count), c.expected) << c.label;
    EXPECT_EQ(position, c.position_after) << c.label;
  }
  // With no sections the end is 0, so the position stays put.
  std::size_t position = 0;
  EXPECT_FALSE(is_busbar_section_at_node({}, position, bb1, terminal_at(1, n1), 1));
  EXPECT_EQ(position, 0u);
}

}  // namespace
}  // namespace kelvane::tx
