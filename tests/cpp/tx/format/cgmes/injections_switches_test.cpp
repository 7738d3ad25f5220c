// Switching devices of a CGMES set between two buses: positions, ratings, class order and the
// devices the topology already expresses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tx/format/cgmes/read/switches.h"
#include "tx/format/cgmes/support/injection_fixture.h"

namespace kelvane::tx::cgmes_test {
namespace {

// A device of that class with terminals on the two nodes (a node left empty gives a terminal on no
// node; "-" gives no second terminal).
std::string device(std::string_view class_name, std::string_view id, std::string_view from, std::string_view to,
                   std::string_view properties = "") {
  // The first terminal carries no sequence number, and its id is the device id plus "_1", so
  // device ids within one body must differ.
  std::string text = core::str_cat(object(class_name, id, properties), terminal(core::str_cat(id, "_1"), id, from));
  // Only the exact text "-" drops the second terminal; an empty node still writes one, which is
  // how the fuse below gets two terminals but only one node.
  if (to != "-") {
    text += terminal(core::str_cat(id, "_2"), id, to, literal("ACDCTerminal.sequenceNumber", "2"));
  }
  return text;
}

// Builds a whole record for comparison by value, so any field not set here is expected to keep its
// default. Pass the current only where the device has Switch.ratedCurrent, as with 630 for lbs.
Switch expected_switch(std::uint64_t from, std::uint64_t to, bool closed, std::string uid,
                       std::optional<double> current = std::nullopt) {
  Switch record;
  record.from = from;
  record.to = to;
  record.closed = closed;
  record.current_rating = current;
  record.uid = std::move(uid);
  return record;
}

TEST(CgmesSwitches, DevicesBetweenTwoBuses) {
  auto open = [](std::string_view value) { return literal("Switch.open", value); };
  auto normal_open = [](std::string_view value) { return literal("Switch.normalOpen", value); };
  // The Disconnector is written before the Breaker on purpose, since the expected list starts with
  // b1. The states cover each source: b1 has open false against normalOpen true and ends closed,
  // d1 has only normalOpen true and ends open, lbs uses "1" for true, and j has neither and counts
  // as closed.
  const std::string body = core::str_cat(
      device("Disconnector", "d1", "n2", "n3", normal_open("true")),
      device("Breaker", "b1", "n1", "n2", core::str_cat(open("false"), normal_open("true"))),
      device("Breaker", "b_inside", "n1", "n1"), device("GroundDisconnector", "gd", "n1", "-"),
      device("Fuse", "fu", "n1", ""),
      device("LoadBreakSwitch", "lbs", "n3", "n1", core::str_cat(open("1"), literal("Switch.ratedCurrent", "630"))),
      device("Jumper", "j", "n1", "n3"),
      device("DisconnectingCircuitBreaker", "dcb", "n2", "n2", open("true")));
  auto fixture = three_bus_fixture(body);
  const CaseResult<std::vector<Switch>> switches = map_switches(fixture->context());
  ASSERT_TRUE(switches.ok()) << failure_text(switches);
  // Order matters in this comparison, as do the ends: lbs runs from n3 to n1 and must stay 3 to 1.
  // The one-terminal gd and the fuse with a terminal on no node give no record.
  EXPECT_EQ(switches.value(),
            (std::vector<Switch>{expected_switch(1, 2, true, "b1"), expected_switch(2, 3, false, "d1"),
                                 expected_switch(3, 1, false, "lbs", 630), expected_switch(1, 3, true, "j")}));
  // The two counted devices are b_inside on n1 and dcb on n2; dcb counts although it is open. As
  // the whole list is compared, gd and fu must be dropped without a message.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{
                "2 switch(es) internal to one topological node are represented by the topology itself"}));
}

TEST(CgmesSwitches, CalculatedBuses) {
  // ConnectivityNodes c1 and c2 of one voltage level; without TopologicalNodes each is a bus.
  const std::string body = core::str_cat(
      object("BaseVoltage", "bv", literal("BaseVoltage.nominalVoltage", "20")),
      object("VoltageLevel", "vl", reference("VoltageLevel.BaseVoltage", "bv")),
      object("ConnectivityNode", "c1", reference("ConnectivityNode.ConnectivityNodeContainer", "vl")),
      object("ConnectivityNode", "c2", reference("ConnectivityNode.ConnectivityNodeContainer", "vl")),
      object("Disconnector", "d", literal("Switch.open", "true")),
      object("Terminal", "d_1", core::str_cat(reference("Terminal.ConductingEquipment", "d"),
                                              reference("Terminal.ConnectivityNode", "c1"))),
      object("Terminal", "d_2", core::str_cat(reference("Terminal.ConductingEquipment", "d"),
                                              reference("Terminal.ConnectivityNode", "c2"),
                                              literal("ACDCTerminal.sequenceNumber", "2"))),
      object("Breaker", "b"),
      object("Terminal", "b_1", core::str_cat(reference("Terminal.ConductingEquipment", "b"),
                                              reference("Terminal.ConnectivityNode", "c2"))),
      object("Terminal", "b_2", core::str_cat(reference("Terminal.ConductingEquipment", "b"),
                                              reference("Terminal.ConnectivityNode", "c2"))));
  // The disconnector is open across c1 and c2, so it must survive as a record from bus 1 to bus 2,
  // while the breaker has both ends on c2 and is only counted.
  auto fixture = assembly_fixture(body);
  // Stops here if the buses came from elsewhere, because the bus numbers and the message wording
  // below hold for calculated buses only.
  ASSERT_TRUE(fixture->calculated);
  const CaseResult<std::vector<Switch>> switches = map_switches(fixture->context());
  ASSERT_TRUE(switches.ok()) << failure_text(switches);
  EXPECT_EQ(switches.value(), (std::vector<Switch>{expected_switch(1, 2, false, "d")}));
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{
                "1 switch(es) internal to one calculated bus are represented by the topology itself"}));
}

TEST(CgmesSwitches, InternalDevicesAreNotRead) {
  // A device inside one bus is only counted: its values stay unread.
  auto fixture = three_bus_fixture(device("Breaker", "b", "n1", "n1", literal("Switch.ratedCurrent", "100")));
  ASSERT_TRUE(map_switches(fixture->context()).ok());
  // The mapping has to run first, as consumption is recorded in the store while values are read.
  EXPECT_FALSE(consumed(fixture->store, "b", "Switch.ratedCurrent"));
}

}  // namespace
}  // namespace kelvane::tx::cgmes_test
