// Node-breaker substations: the SUBSTATION DATA block read into the detailed connectivity, node
// references resolved against it, the substation tables built from it and the block written.
#include "tx/format/psse/substation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/validation/text.h"
#include "tx/format/psse/connectivity.h"
#include "tx/format/psse/psse_test_support.h"

namespace kelvane::tx::psse_substation_tests {
namespace {

using psse_testing::case_text;
using psse_testing::lines_of;
using psse_testing::messages;
using psse_testing::read_raw;

// Fails the test but does not stop it when the network holds no detailed connectivity: gtest's
// ASSERT macros need a void function, so the check is an EXPECT and an empty record set goes back.
// A caller's ASSERT on a count then ends the test before anything is indexed.
PsseConnectivity connectivity_of(const BalancedNetwork& network) {
  EXPECT_TRUE(network->detailed_connectivity);
  if (!network->detailed_connectivity) return {};
  return parse_psse_connectivity(network->detailed_connectivity->get());
}

// Scans the records in order and returns the first one matching both type and local id. The
// pointer leads into the connectivity passed in, so that object has to stay alive and its metadata
// vector unchanged while the result is in use. An identity with no record gives nullptr.
const PsseMetadataRecord* metadata(const PsseConnectivity& connectivity, std::string_view type,
                                   std::string_view local_id) {
  for (const auto& record : connectivity.component_metadata) {
    if (record.component.type == type && record.component.local_id == local_id) return &record;
  }
  return nullptr;
}

TEST(PsseSubstations, TheBlockBecomesDetailedConnectivity) {
  // The read result is kept in a named variable because the network reference below points into
  // it. The assertion that follows has to come before the dereference, and prints the read error
  // when no network was made.
  const auto read = read_raw(psse_testing::psse_fixture("node_breaker_rev35.raw"));
  ASSERT_TRUE(read.network) << read.error_text();
  const BalancedNetwork& network = *read.network;
  const PsseConnectivity dc = connectivity_of(network);
  ASSERT_EQ(dc.substations.size(), 2u);
  EXPECT_EQ(dc.substations[0].component, (PsseComponent{"substation", "1"}));
  // Voltage levels per substation and base voltage, in identity order, with the bus limits.
  ASSERT_EQ(dc.voltage_levels.size(), 2u);
  // A voltage level's id joins the substation number and the base voltage: 230 kV in substation 1
  // gives "1/230", and 13.8 kV in substation 2 gives "2/13.8". Buses 101 and 102 share substation
  // and base voltage, so they share one level.
  EXPECT_EQ(dc.voltage_levels[0].component.local_id, "1/230");
  EXPECT_EQ(dc.voltage_levels[0].buses, (std::vector<std::uint64_t>{101, 102}));
  // The limits are held in kV, not per unit: 0.9 and 1.1 of a 230 kV base are 207 and 253 kV.
  EXPECT_DOUBLE_EQ(*dc.voltage_levels[0].low_voltage_limit_kv, 230.0 * 0.9);
  EXPECT_DOUBLE_EQ(*dc.voltage_levels[0].high_voltage_limit_kv, 230.0 * 1.1);
  EXPECT_EQ(dc.voltage_levels[1].component.local_id, "2/13.8");
  ASSERT_EQ(dc.connectivity_nodes.size(), 9u);
  // Node ids join substation and node number, so index 4 holds node 5 of substation 1. The node
  // keeps two separate numbers: the bus it is calculated on (102) and its own number inside the
  // substation (5).
  EXPECT_EQ(dc.connectivity_nodes[4].component.local_id, "1/5");
  EXPECT_EQ(dc.connectivity_nodes[4].calculated_bus, 102u);
  EXPECT_EQ(dc.connectivity_nodes[4].node_number, 5);
  // Switches: type 2 is a breaker, status 0 is open.
  ASSERT_EQ(dc.switches.size(), 7u);
  // A switch id is built from the substation, its two nodes and the device id: "1/1-2/1" is device
  // 1 between nodes 1 and 2 of substation 1. The device id keeps parallel devices between the same
  // two nodes apart.
  EXPECT_EQ(dc.switches[0].component.local_id, "1/1-2/1");
  EXPECT_EQ(dc.switches[0].kind, PsseSwitchKind::breaker);
  EXPECT_EQ(dc.switches[3].kind, PsseSwitchKind::disconnector);
  EXPECT_TRUE(dc.switches[3].open);
  // Terminals of typed equipment, numbered by the position of their bus among the equipment's
  // buses, then busbar sections on the nodes no equipment stands on.
  ASSERT_EQ(dc.terminals.size(), 9u);
  // The first two terminals are the two ends of one branch, numbered 1 and 2. The reference is
  // used again further down to find the branch's metadata, so dc must not be changed in between.
  const auto& line_at_101 = dc.terminals[0];
  EXPECT_EQ(line_at_101.equipment.type, "branch");
  EXPECT_EQ(line_at_101.terminal, 1);
  EXPECT_EQ(dc.terminals[1].equipment, line_at_101.equipment);
  EXPECT_EQ(dc.terminals[1].terminal, 2);
  EXPECT_EQ(dc.terminals[3].equipment.type, "transformer");
  EXPECT_EQ(dc.terminals[3].terminal, 1);
  EXPECT_EQ(dc.terminals[4].terminal, 2);
  ASSERT_EQ(dc.busbar_sections.size(), 3u);
  EXPECT_EQ(dc.busbar_sections[0].component, (PsseComponent{"busbar_section", "1/1"}));
  // Of the nine terminals, three belong to busbar sections, and these come last. The equipment
  // therefore fills indexes 0 to 5, and index 6 is the terminal of the first busbar section.
  EXPECT_EQ(dc.terminals[6].equipment, dc.busbar_sections[0].component);
  // Names and PSS/E values in the metadata.
  const auto* station = metadata(dc, "substation", "1");
  ASSERT_NE(station, nullptr);
  EXPECT_EQ(station->name, "STATION A");
  EXPECT_EQ(station->properties.at("psse_lati"), "45.5");
  EXPECT_EQ(station->properties.at("psse_isub"), "1");
  const auto* node = metadata(dc, "connectivity_node", "1/1");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->name, "BB1");
  EXPECT_EQ(node->properties.at("psse_vm"), "1.02");
  EXPECT_EQ(node->properties.at("psse_stat"), "1");
  // The busbar section has no name of its own in the source; it takes the name of the node it
  // stands on, BB1.
  EXPECT_EQ(metadata(dc, "busbar_section", "1/1")->name, "BB1");
  const auto* breaker = metadata(dc, "switch", "1/1-2/1");
  ASSERT_NE(breaker, nullptr);
  EXPECT_EQ(breaker->name, "Sw-Tie");
  EXPECT_EQ(breaker->properties.at("psse_swdid"), "1");
  EXPECT_EQ(breaker->properties.at("psse_xpu"), "0");
  const auto* line = metadata(dc, line_at_101.equipment.type, line_at_101.equipment.local_id);
  ASSERT_NE(line, nullptr);
  // The type code and bus fields of the terminal row are kept as text under the equipment's
  // identity, which lets the writer state the same row again. A bus that the row does not use is
  // kept as "0".
  EXPECT_EQ(line->properties.at("psse_type"), "B");
  EXPECT_EQ(line->properties.at("psse_bus_1"), "0");
  EXPECT_EQ(line->properties.at("psse_bus_3"), "102");
  // The generator's retained fields share its metadata record with its terminal's keys.
  const auto* generator = metadata(dc, "generator", *network->generators[0].uid);
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(generator->properties.at("psse_zx"), "0.25");
  EXPECT_EQ(generator->properties.at("psse_type"), "M");
  // Metadata is ordered by identity.
  EXPECT_TRUE(std::is_sorted(dc.component_metadata.begin(), dc.component_metadata.end(),
                             [](const auto& a, const auto& b) { return a.component < b.component; }));
}

TEST(PsseSubstations, NodeReferencesResolveToTerminals) {
  const auto read = read_raw(psse_testing::psse_fixture("node_breaker_rev35.raw"));
  ASSERT_TRUE(read.network) << read.error_text();
  const BalancedNetwork& network = *read.network;
  // The transformer controls bus 201 at node 2: the transformer's own terminal there.
  const auto& control = network->branches[1].control;
  // Both the control and its terminal are optional, so both are asserted before the terminal is
  // read.
  ASSERT_TRUE(control && control->regulating_terminal);
  EXPECT_EQ(control->regulating_terminal->equipment.component_type(), "transformer");
  // Terminal numbers start at 1, so 2 is the transformer's second end, the one on bus 201.
  EXPECT_EQ(control->regulating_terminal->terminal, 2);
  // The generator regulates its own bus at node 3.
  const auto& terminal = network->generators[0].regulating_terminal;
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->equipment.component_type(), "generator");
  // A node reference that finds no terminal would be dropped with this finding; an empty list
  // shows that both references were resolved.
  EXPECT_TRUE(read.messages("READ.PSSE.REFERENCE_DROPPED").empty());
  // The RAWX re-read leaves node references alone.
  const auto reread = read_raw(psse_testing::psse_fixture("node_breaker_rev35.raw"), true);
  ASSERT_TRUE(reread.network);
  EXPECT_FALSE((*reread.network)->generators[0].regulating_terminal);
}

// A machine stated twice is the later record, its node reference included: the earlier one's goes
// with it, and the substation terminal still names the one machine.
TEST(PsseSubstations, AMachineStatedAgainIsTheLaterRecordWithItsNodeReference) {
  // The two records below differ in active power (80 or 70), in the node number after the
  // regulated bus (3 or 0) and in the last value (0.25 or 0.30). These differences show which of
  // the two records survived.
  const std::string text = psse_testing::psse_fixture("node_breaker_rev35.raw");
  const std::string with_node = "  201,'1 ',    80.000,    10.000,    60.000,   -30.000,1.03000,     0,     3,   100.000, 0.00000, 0.25000";
  const std::string without = "  201,'1 ',    70.000,    10.000,    60.000,   -30.000,1.03000,     0,     0,   100.000, 0.00000, 0.30000";
  const std::size_t at = text.find(with_node);
  ASSERT_NE(at, std::string::npos);
  // The remainder of the machine's line, its newline included; the final + 1 takes in the newline.
  // With the match at 100, a match length of 10 and the newline at 130, the count is 130 - 100 -
  // 10 + 1 = 21, which covers positions 110 to 130.
  const std::string rest = text.substr(at + with_node.size(), text.find('\n', at) - at - with_node.size() + 1);
  // Both orders are tried, so that a reader which always kept the record with the node, or always
  // the first record, would fail one of them. The expected zx is the number written back as text,
  // which turns 0.30000 into "0.3".
  const struct {
    std::string first;
    std::string again;
    double pg;
    std::string zx;
    bool terminal;
  } cases[] = {{with_node, without, 70.0, "0.3", false}, {without, with_node, 80.0, "0.25", true}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.again);
    std::string edited = text;
    // The whole original line is replaced by two complete records, each ending in the same tail
    // and newline. The offset stays right for the second case because every pass edits a fresh
    // copy of the fixture.
    edited.replace(at, with_node.size() + rest.size(), item.first + rest + item.again + rest);
    const auto read = read_raw(edited);
    ASSERT_TRUE(read.network) << read.error_text();
    const BalancedNetwork& network = *read.network;
    ASSERT_EQ(network->generators.size(), 1u);
    EXPECT_EQ(network->generators[0].pg, item.pg);
    // Regulation at a node comes from the later record alone: when that record states node 0 there
    // is no regulating terminal, even though the earlier one named node 3.
    EXPECT_EQ(network->generators[0].regulating_terminal.has_value(), item.terminal);
    EXPECT_TRUE(read.messages("READ.PSSE.REFERENCE_DROPPED").empty());
    // The fixture's load stands behind an open breaker, which the second finding names.
    EXPECT_EQ(read.messages("READ.PSSE.VALUE_SUBSTITUTED"),
              (std::vector<std::string>{"PSS/E GENERATOR DATA states 1 machine(s) again, each later record replacing "
                                        "the earlier one: \"1\" at bus 201 at line 17 (first at line 16)",
                                        "1 PSS/E element(s) stated in service stand on substation nodes that open "
                                        "switching devices cut off from every bus; read out of service: `load/bus-102`"}));
    const PsseConnectivity dc = connectivity_of(network);
    const auto* generator = metadata(dc, "generator", *network->generators[0].uid);
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->properties.at("psse_zx"), item.zx);
    EXPECT_EQ(generator->properties.at("psse_type"), "M");
  }
}

TEST(PsseSubstations, BlockFailures) {
  // Only buses 101 and 102 exist in these cases, so a node on bus 999 has nothing to stand on.
  const std::string buses = "101, '', 230.0\n102, '', 230.0\n";
  const std::string start = "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n";
  // A lone 0 ends one part of a substation: nodes, then switching devices, then terminals. In "1,
  // 'S'\n0\n0\n0\n1, 'T'" the three zeros end all three parts, so the last line opens a second
  // substation numbered 1. After a single 0 the same line is a switching device, whose second node
  // 'T' is not a number.
  const struct {
    std::string block;
    std::string error;
  } cases[] = {
      {"7.0, 'S'\n", "PSS/E RAWX 35 read error: PSS/E substation record has no integer IS value"},
      {"'', 'S'\n", "PSS/E RAWX 35 read error: PSS/E substation record has no integer IS value"},
      // The parts follow one another in their fixed order, whatever a terminator's comment says.
      {"1, 'S'\n0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n0 / END OF SUBSTATION NODE DATA\n1, 2, '1'\n",
       "PSS/E RAWX 35 read error: PSS/E substation terminal has 3 fields; expected 4, 5, or 6"},
      {"1, 'S'\n1, 'N', 101\n0 / END OF SUBSTATION NODE DATA\n0 / END OF SUBSTATION SWITCHING DEVICE DATA\n"
       "101, 1, 'L'\n",
       "PSS/E RAWX 35 read error: PSS/E substation terminal has 3 fields; expected 4, 5, or 6"},
      {"1, 'S'\n1, 'N', 999\n", "PSS/E RAWX 35 read error: RAWX node refers to unknown bus 999"},
      {"1, 'S'\n0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n1, 'T'\n",
       "PSS/E RAWX 35 read error: internal PSS/E field `jnode` is not numeric"},
      {"1, 'S'\n0\n0\n0\n1, 'T'\n", "PSS/E RAWX 35 read error: RAWX substation 1 is repeated"},
      {"1, 'S'\n1, 'N', 101\n1, 'N', 101\n", "PSS/E RAWX 35 read error: RAWX substation 1 repeats node 1"},
      {"1, 'S'\n1, 'N', 101\n0 / END OF SUBSTATION NODE DATA\n1, 2, '1'\n",
       "PSS/E RAWX 35 read error: RAWX switch refers to unknown node 1/2"},
      {"1, 'S'\n1, 'N', 101\n0 / END OF SUBSTATION NODE DATA\n0 / END OF SUBSTATION SWITCHING DEVICE DATA\n"
       "'', 1, 'L', '1'\n",
       "PSS/E RAWX 35 read error: RAWX subterm.ibus is absent from its equipment buses"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.block);
    const auto read = read_raw(case_text(35, buses + start + item.block + "0 / END OF SUBSTATION DATA\n"));
    // These faults fail the whole read instead of adding a finding, and the full error text is
    // compared, including the prefix the reader puts in front.
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error_text(), item.error);
  }
}

TEST(PsseSubstations, NodeZeroIsANodeWhereTheRecordIsANodeOrDeviceRecord) {
  // A first field of 0 can open a record or end a part. "0, 'N0', 101" and "0, 1, '1', 'A', 2, 1"
  // are records about node 0, while "0, / END OF ..." still ends the part although a comma follows
  // the zero.
  const std::string text = case_text(
      35, "101, '', 230.0\n"
          "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n"
          "1, 'S'\n0, 'N0', 101\n1, 'N1', 101\n2, 'N2', 101\n"
          "0, / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n"
          "0, 1, '1', 'A', 2, 1\n2, 0, '1', 'B', 3, 0\n"
          "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION TERMINAL DATA\n"
          "0 / END OF SUBSTATION TERMINAL DATA\n0 / END OF SUBSTATION DATA\n");
  const auto read = read_raw(text);
  ASSERT_TRUE(read.network) << read.error_text();
  const PsseConnectivity dc = connectivity_of(*read.network);
  std::vector<std::string> nodes;
  for (const auto& node : dc.connectivity_nodes) nodes.push_back(node.component.local_id);
  EXPECT_EQ(nodes, (std::vector<std::string>{"1/0", "1/1", "1/2"}));
  // Number 0 is a real node number here, not a sign that the number is missing.
  EXPECT_EQ(dc.connectivity_nodes[0].node_number, 0);
  ASSERT_EQ(dc.switches.size(), 2u);
  EXPECT_EQ(dc.switches[0].endpoint1.component.local_id, "1/0");
  EXPECT_EQ(dc.switches[0].endpoint2.component.local_id, "1/1");
  // The last field of a device record is its status: 1 on the first device reads as closed, 0 on
  // the second reads as open.
  EXPECT_FALSE(dc.switches[0].open);
  EXPECT_EQ(dc.switches[1].endpoint2.component.local_id, "1/0");
  EXPECT_TRUE(dc.switches[1].open);
}

TEST(PsseSubstations, ACutBlockAndAnOpenQuoteAreReported) {
  const std::string text = psse_testing::psse_fixture("node_breaker_rev35.raw");
  // Cut after the first substation's terminals: the main sections read without a finding, the
  // block reader reports where the text ended (line 61), and the second substation is not there.
  const std::size_t cut = text.find("\t2,\t'STATION B'");
  ASSERT_NE(cut, std::string::npos);
  // Substr leaves out the second substation's header and everything after it, so the text stops
  // without the end of the section and without the final Q record.
  const auto read = read_raw(text.substr(0, cut));
  ASSERT_TRUE(read.network) << read.error_text();
  EXPECT_EQ(read.messages("READ.PSSE.SOURCE_TRUNCATED"),
            std::vector<std::string>{"PSS/E text ends at line 61 inside SUBSTATION DATA, with neither the section's "
                                     "terminator nor the final Q record after it; the case may have been cut short"});
  // The finding has to carry Error severity even though a network was still built, because a cut
  // case can look complete to a caller who checks only that the read succeeded.
  for (const auto& finding : read.context.findings) {
    if (finding.code() == "READ.PSSE.SOURCE_TRUNCATED") {
      EXPECT_EQ(finding.severity, core::Severity::Error);
    }
  }
  // The substation read before the cut is kept; the uncut fixture gives two.
  EXPECT_EQ(connectivity_of(*read.network).substations.size(), 1u);
  // The whole fixture reports nothing of the kind.
  EXPECT_TRUE(read_raw(text).messages("READ.PSSE.SOURCE_TRUNCATED").empty());
  EXPECT_TRUE(read_raw(text).messages("READ.PSSE.SOURCE_MALFORMED").empty());

  // A switching device name whose quote is never closed runs to the end of its line.
  std::string opened = text;
  const std::size_t name = opened.find("'Sw-Load',");
  ASSERT_NE(name, std::string::npos);
  // Offset 8 is the closing quote of 'Sw-Load': the opening quote is at 0 and the seven letters
  // and signs take 1 to 7. Erasing one character there leaves the comma and the rest of the line
  // inside the open field.
  opened.erase(name + 8, 1);
  const auto quoted = read_raw(opened);
  // An open quote is a finding and not a read error, so the network must still be there.
  ASSERT_TRUE(quoted.network) << quoted.error_text();
  EXPECT_EQ(quoted.messages("READ.PSSE.SOURCE_MALFORMED"),
            std::vector<std::string>{"PSS/E SUBSTATION SWITCHING DEVICE DATA record at line 54 opens a quoted field that is "
                                     "never closed; the field runs to the end of the line"});
}

TEST(PsseSubstations, TerminalsOfUnknownEquipmentAreKeptAsEquipment) {
  // The terminal row names a load '1' at bus 12, but the case has no load record. Its type code is
  // in lower case on purpose: the key expected below has it as a capital L.
  const std::string text = case_text(34, "12, '', 13.8\n0 / BEGIN SUBSTATION DATA\n"
                                         "7, 'STATION A', 45.5, -93.2, 0.1\n1, 'NODE 1', 12, 1, 1.02, -3.5\n"
                                         "0 / END OF SUBSTATION NODE DATA\n0 / END OF SUBSTATION SWITCHING DEVICE DATA\n"
                                         "12, 1, 'l', '1'\n0 / END OF SUBSTATION TERMINAL DATA\n"
                                         "0 / END OF SUBSTATION DATA\n");
  const auto read = read_raw(text);
  ASSERT_TRUE(read.network) << read.error_text();
  EXPECT_EQ(read.messages("READ.PSSE.RETAINED_SOURCE_ONLY"),
            std::vector<std::string>{"PSS/E RAWX terminal refers to equipment `L.0.0.12.1` outside the typed balanced "
                                     "calculation view"});
  const PsseConnectivity dc = connectivity_of(*read.network);
  ASSERT_EQ(dc.terminals.size(), 1u);
  // The stand-alone identity joins the type code, two unused bus places, the bus of the row and
  // the equipment id, giving L.0.0.12.1. Its component type is the general "equipment" because no
  // typed element matches.
  EXPECT_EQ(dc.terminals[0].equipment, (PsseComponent{"equipment", "L.0.0.12.1"}));
  EXPECT_EQ(dc.connectivity_nodes[0].component.local_id, "7/1");
  EXPECT_EQ(dc.voltage_levels[0].component.local_id, "7/13.8");
  // Busbar sections are made only for nodes without equipment. The unknown load still occupies the
  // only node, so none is made.
  EXPECT_TRUE(dc.busbar_sections.empty());
}

TEST(PsseSubstations, EquipmentOpenSwitchesCutOffReadsOutOfService) {
  // Bus 2 is one substation: a bus bar on node 1, the line to bus 1 behind a breaker on node 2, the
  // load behind a breaker on node 3 (or on node 2 beside the line). Equipment on nodes an open
  // switch leaves without a bus bar, and without a branch end and another terminal, carries nothing.
  const struct {
    // The four integers are written into the case text as device status, node number and load
    // status. The two flags state which element must be switched off by the reader, not whether it
    // ends up out of service: the idle load has load_out false because its own record already
    // turned it off.
    const char* name;
    int line_breaker, load_breaker, load_node, load_status;
    bool line_out, load_out;
  } cases[] = {
      {"all closed", 1, 1, 3, 1, false, false},
      {"line breaker open", 0, 1, 3, 1, true, false},
      {"load breaker open", 1, 0, 3, 1, false, true},
      {"both open", 0, 0, 3, 1, true, true},
      {"load beside the line, their breaker open", 0, 1, 2, 1, false, false},
      {"an idle load cut off", 1, 0, 3, 0, false, false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // The only substation covers bus 2, so the generator on bus 1 is outside the switching and
    // must stay in service in every case. With load_node 2 the load shares the line's node and no
    // terminal refers to node 3.
    const std::string body = core::str_cat(
        "1, '', 230.0, 3\n2, '', 230.0\n0 / END OF BUS DATA, BEGIN LOAD DATA\n2, '1', ", item.load_status,
        ", 1, 1, 10.0, 2.0\n0 / END OF LOAD DATA, BEGIN GENERATOR DATA\n1, '1', 10.0, 2.0\n"
        "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA\n1, 2, '1', 0.01, 0.1, 0.0\n"
        "0 / END OF BRANCH DATA, BEGIN SUBSTATION DATA\n1, 'S'\n1, 'BB', 2\n2, 'LN', 2\n3, 'LD', 2\n"
        "0 / END OF SUBSTATION NODE DATA\n1, 2, '1', 'Sw-Line', 2, ", item.line_breaker, "\n1, 3, '1', 'Sw-Load', 2, ",
        item.load_breaker, "\n0 / END OF SUBSTATION SWITCHING DEVICE DATA\n2, 2, 'B', 1, '1'\n2, ", item.load_node,
        ", 'L', '1'\n0 / END OF SUBSTATION TERMINAL DATA\n0 / END OF SUBSTATION DATA\n");
    const auto read = read_raw(case_text(35, body));
    ASSERT_TRUE(read.network) << read.error_text();
    const BalancedNetwork& network = *read.network;
    ASSERT_EQ(network->branches.size(), 1u);
    ASSERT_EQ(network->loads.size(), 1u);
    EXPECT_EQ(network->branches[0].in_service, !item.line_out);
    // The load runs only if its record says so and no open device cuts it off. With status 0 it is
    // out of service either way, and no finding may claim that the reader changed it.
    EXPECT_EQ(network->loads[0].in_service, item.load_status == 1 && !item.load_out);
    EXPECT_TRUE(network->generators[0].in_service);
    // The expected finding is built from the uids the reader assigned, with the branch before the
    // load. With both devices open it starts with "2 PSS/E element(s)" and lists both, separated
    // by a comma.
    std::vector<std::string> named;
    if (item.line_out) named.push_back(core::str_cat("`branch/", *network->branches[0].uid, "`"));
    if (item.load_out) named.push_back(core::str_cat("`load/", *network->loads[0].uid, "`"));
    std::vector<std::string> expected;
    // With nothing switched off the expected list stays empty, so the comparison below also checks
    // that no finding is made. The case where load and line share a node relies on this: they are
    // cut off from the bus bar but still connected to each other.
    if (!named.empty()) {
      std::string list = named[0];
      for (std::size_t i = 1; i < named.size(); ++i) list += core::str_cat(", ", named[i]);
      expected.push_back(core::str_cat(named.size(), " PSS/E element(s) stated in service stand on substation nodes ",
                                       "that open switching devices cut off from every bus; read out of service: ",
                                       list));
    }
    EXPECT_EQ(read.messages("READ.PSSE.VALUE_SUBSTITUTED"), expected);
  }
}

TEST(PsseSubstations, DcLineTerminalsNameTheConverterBusAlone) {
  // PSS/E names a two-terminal DC line at each converter's node by that converter's bus and the
  // line's name; a row that also states the other bus resolves the same way. A name no DC line
  // has, or a bus no converter of the named line stands at, stays outside the typed view.
  const std::string body =
      "101, '', 230.0\n102, '', 230.0\n103, '', 230.0\n"
      "0 / END OF BUS DATA, BEGIN TWO-TERMINAL DC DATA\n"
      "'LINK', 1, 5.0, 100.0, 400.0, 300.0, 0.0, 0.1, 'I', 0.0, 0, 0.0\n"
      "101, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, 1, 0.0\n"
      "102, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, 1, 0.0\n"
      "0 / END OF TWO-TERMINAL DC DATA, BEGIN SUBSTATION DATA\n"
      "1, 'S'\n1, 'R', 101\n2, 'I', 102\n3, 'X', 103\n4, 'Y', 101\n"
      "0 / END OF SUBSTATION NODE DATA\n0 / END OF SUBSTATION SWITCHING DEVICE DATA\n"
      "102, 2, 'D', 'LINK'\n101, 1, 'd', 'LINK'\n103, 3, 'D', 'LINK'\n101, 4, 'D', 'OTHER'\n"
      "0 / END OF SUBSTATION TERMINAL DATA\n0 / END OF SUBSTATION DATA\n";
  // The second pass runs the same case with one terminal row that also states the other
  // converter's bus; all expectations are the same for both forms.
  for (const bool both_buses : {false, true}) {
    std::string text = body;
    // The text replaced, "102, 2, 'D', 'LINK'", is exactly 19 characters long. Any change to that
    // row in the body has to be made in the search text and in this length too.
    if (both_buses) text.replace(text.find("102, 2, 'D', 'LINK'"), 19, "102, 2, 'D', 101, 'LINK'");
    SCOPED_TRACE(text);
    const auto read = read_raw(case_text(35, text));
    ASSERT_TRUE(read.network) << read.error_text();
    EXPECT_EQ(read.messages("READ.PSSE.RETAINED_SOURCE_ONLY"),
              (std::vector<std::string>{
                  "PSS/E RAWX terminal refers to equipment `D.0.0.103.LINK` outside the typed balanced calculation "
                  "view",
                  "PSS/E RAWX terminal refers to equipment `D.0.0.101.OTHER` outside the typed balanced calculation "
                  "view"}));
    const PsseConnectivity dc = connectivity_of(*read.network);
    // The link is identified by the uid of the DC line that was read, so terminals kept as unknown
    // equipment do not match in the loop below.
    const PsseComponent link{"hvdc", *(*read.network)->hvdc[0].uid};
    std::vector<std::pair<std::uint8_t, std::string>> ends;
    for (const auto& terminal : dc.terminals) {
      // Pairs are collected in the order of the terminal rows. The row for bus 102 comes first in
      // the block, so end 2 is expected ahead of end 1: the number follows the converter, not the
      // position of the row.
      if (terminal.equipment == link) ends.emplace_back(terminal.terminal, terminal.node->local_id);
    }
    // Numbered by the converter's end: 1 at the rectifier bus, 2 at the inverter bus.
    EXPECT_EQ(ends, (std::vector<std::pair<std::uint8_t, std::string>>{{2, "1/2"}, {1, "1/1"}}));
    // The link's PSS/E identity as the rows state it, so that a write gives them back in their form.
    const auto* record = metadata(dc, "hvdc", link.local_id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->properties.at("psse_type"), "D");
    EXPECT_EQ(record->properties.at("psse_eqid"), "LINK");
    EXPECT_EQ(record->properties.at("psse_bus_2"), "0");
    EXPECT_EQ(record->properties.at("psse_bus_3"), "101");
  }
}

// ---- Writing ----

// A detailed connectivity: substations with nodes on buses, switches and terminals.
struct Builder {
  // Tests also append to this directly for records the helpers do not cover, such as switches,
  // busbar sections or a second voltage level. It stays usable after network(), so a test can
  // change it and build again.
  PsseConnectivity dc;
  void substation(std::string local, std::optional<std::string> name = std::nullopt,
                  PsseProperties properties = {}) {
    // A substation comes with one voltage level of 138 kV whose id is the local id plus "/138", so
    // "1" owns "1/138". The node and terminal helpers form the same id from the substation name
    // they are given, so that name has to match one added here.
    dc.substations.push_back(PsseSubstationRecord{{"substation", local}, std::nullopt, std::nullopt, {}});
    PsseVoltageLevelRecord level;
    level.component = {"voltage_level", local + "/138"};
    level.substation = PsseComponent{"substation", local};
    level.nominal_kv = 138.0;
    dc.voltage_levels.push_back(std::move(level));
    // A metadata record is added only when there is something to put in it, which lets tests cover
    // a substation with no name or properties at all.
    if (name || !properties.empty()) meta({"substation", local}, std::move(name), std::move(properties));
  }
  // A missing number leaves the choice to the table builder. Neither the bus nor the substation is
  // checked here, and one test relies on that to place a node on a bus that does not exist.
  void node(std::string substation, std::string local, std::optional<std::int32_t> number, std::uint64_t bus,
            std::optional<std::string> name = std::nullopt) {
    dc.connectivity_nodes.push_back(
        PsseNodeRecord{{"connectivity_node", local}, {"voltage_level", substation + "/138"}, number, bus});
    if (name) meta({"connectivity_node", local}, std::move(name), {});
  }
  // The number is the end of the equipment, starting at 1. The node is given by its local id
  // alone, while the substation is used only to name the voltage level.
  void terminal(PsseComponent equipment, std::uint8_t number, std::string substation, std::string node) {
    PsseTerminalRecord record;
    record.equipment = std::move(equipment);
    record.terminal = number;
    record.voltage_level = {"voltage_level", substation + "/138"};
    record.node = PsseComponent{"connectivity_node", node};
    dc.terminals.push_back(std::move(record));
  }
  // Always appends and never looks for an existing record, so a component that already got a name
  // through substation() or node() would end up with a second one.
  void meta(PsseComponent component, std::optional<std::string> name, PsseProperties properties) {
    PsseMetadataRecord record;
    record.component = std::move(component);
    record.name = std::move(name);
    record.properties = std::move(properties);
    dc.component_metadata.push_back(std::move(record));
  }
  BalancedNetwork network() {
    BalancedNetwork result = new_balanced_network("case");
    // Nodes in these tests stand on buses 10, 20 and 30. The shared voltage of 1.01 is what node
    // rows show when no property states a voltage of their own.
    for (std::uint64_t id : {10u, 20u, 30u}) {
      Bus bus;
      bus.id = id;
      bus.vm = 1.01;
      buses_mut(result).push_back(bus);
    }
    // Each call stores the current records in a new network, so networks built earlier do not
    // change when the builder does.
    EXPECT_TRUE(store_psse_connectivity(result, dc).ok());
    return result;
  }
};

std::vector<std::string> substation_block(const std::string& text) {
  std::vector<std::string> out;
  // Stays false if the opening line is not found, in which case the result is empty. Tests use
  // that to show that no block was written.
  bool inside = false;
  for (const auto& line : lines_of(text)) {
    // The order of the three steps keeps both section markers out of the result: the end marker
    // leaves the loop before it can be added, and the opening marker is seen only after the push.
    // Whole lines are compared, so "0 / END OF SUBSTATION NODE DATA..." does not end the block
    // early.
    if (line == "0 / END OF SUBSTATION DATA") break;
    if (inside) out.push_back(line);
    if (line == "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA") inside = true;
  }
  return out;
}

TEST(PsseSubstations, BlocksAreWrittenPerSubstation) {
  Builder builder;
  builder.substation("1", "ONE");
  // Added without a name, so its record is written with its number as the name: "2, '2', ...". An
  // unnamed node is written with an empty name instead.
  builder.substation("2");
  // Records go in out of order, substation 2 before 1 and the load before the branch, to show that
  // the writer groups them by substation and sorts the terminals. The quote in this name cannot
  // stand inside a quoted field and becomes a space: 'N 2'.
  builder.node("2", "2/1", 1, 20, "N'2");
  builder.node("1", "1/1", 1, 10, "A/B");
  builder.node("1", "1/2", 2, 10);
  builder.terminal({"load", "l1"}, 1, "1", "1/2");
  builder.terminal({"branch", "b1"}, 1, "1", "1/1");
  builder.terminal({"branch", "b1"}, 2, "2", "2/1");
  // The stated psse_eqid is written as the branch's id, '7'. The load has no such property, so its
  // local id l1 is used.
  builder.meta({"branch", "b1"}, std::nullopt, {{"psse_eqid", "7"}});
  // Each branch end names the bus of the other end: the row at bus 10 states 20, and the one at
  // bus 20 states 10.
  const auto written = write_psse_raw(builder.network(), 35, true);
  EXPECT_EQ(substation_block(written.text),
            (std::vector<std::string>{
                "1, 'ONE', 0.0, 0.0, 0.0",
                "1, 'A/B', 10, 1, 1.01, 0.0",
                "2, '', 10, 1, 1.01, 0.0",
                "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA",
                "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL DATA",
                "10, 1, 'B', 20, '7'",
                "10, 2, 'L', 'l1'",
                "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA",
                "2, '2', 0.0, 0.0, 0.0",
                "1, 'N 2', 20, 1, 1.01, 0.0",
                "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA",
                "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL DATA",
                "20, 1, 'B', 10, '7'",
                "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA"}));
  EXPECT_EQ(messages(written.findings, "EMIT.PSSE.VALUE_SUBSTITUTED"),
            std::vector<std::string>{"1 quoted PSS/E substation field(s) (`sub.name`, `subnode.name`, "
                                     "`subswd.swdid`/`name`, or `subterm.type`/`eqid`) contained a quote or line "
                                     "break; replaced with spaces"});
  // Revision 33 drops the block with a note; without standalone nothing is built.
  const auto v33 = write_psse_raw(builder.network(), 33, true);
  EXPECT_EQ(messages(v33.findings, "EMIT.PSSE.RECORD_DROPPED"),
            std::vector<std::string>{
                "detailed substation connectivity dropped: PSS/E revision 33 has no substation data block"});
  // With the last argument false the connectivity is left out silently: no rows and no finding
  // either.
  EXPECT_TRUE(substation_block(write_psse_raw(builder.network(), 35, false).text).empty());
  EXPECT_TRUE(write_psse_raw(builder.network(), 35, false).findings.empty());
}

TEST(PsseSubstations, NumbersOfSubstationsAndNodes) {
  Builder builder;
  // The middle local id is not a number, so it takes the lowest positive number still free. As 7
  // and 3 are used, x becomes 1, and the rows keep the order in which the substations were added.
  for (std::string local : {"7", "x", "3"}) builder.substation(local);
  builder.node("7", "a", 2, 10);
  builder.node("7", "b", 5, 10);
  // Nodes c, d and e have no number and fill the gaps around the stated 2 and 5, which gives 1, 3
  // and 4.
  builder.node("7", "c", std::nullopt, 10);
  builder.node("7", "d", std::nullopt, 20);
  builder.node("7", "e", std::nullopt, 30);
  PsseSubstationTables tables;
  FindingCollector findings;
  ASSERT_TRUE(build_psse_substations(tables, builder.network(), {}, findings).ok());
  ASSERT_TRUE(tables.sub);
  std::vector<std::int64_t> substations;
  // Columns are read by position here: the substation number is column 0 of sub, and the node
  // number is column 1 of subnode. std::get throws if the cell does not hold an integer.
  for (const auto& row : tables.sub->rows) substations.push_back(std::get<std::int64_t>(row[0]));
  EXPECT_EQ(substations, (std::vector<std::int64_t>{7, 1, 3}));
  std::vector<std::int64_t> nodes;
  for (const auto& row : tables.subnode->rows) nodes.push_back(std::get<std::int64_t>(row[1]));
  EXPECT_EQ(nodes, (std::vector<std::int64_t>{2, 5, 1, 3, 4}));
  // Stated numbers that repeat fail.
  Builder repeated;
  // The property takes the place of the local id as the source of the number. Two substations
  // stating 4 is an error and not a reason to renumber, unlike repeated node numbers, which are
  // changed with a finding.
  repeated.substation("a", std::nullopt, {{"psse_isub", "4"}});
  repeated.substation("b", std::nullopt, {{"psse_isub", "4"}});
  repeated.node("a", "a/1", 1, 10);
  FindingCollector more;
  const auto failed = build_psse_substations(tables, repeated.network(), {}, more);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(display_case_error(failed.error()),
            "PSS/E RAWX 35 read error: detailed connectivity repeats PSS/E substation number 4");
}

TEST(PsseSubstations, TerminalsWithoutATypeCodeAreCountedUnlessABusbarSectionsOwn) {
  Builder builder;
  builder.substation("1");
  builder.node("1", "n1", 1, 10);
  builder.node("1", "n2", 2, 10);
  // Both sections have n1 as their own node. The difference lies in the terminals below: a
  // terminal on the section's own node adds nothing the node does not already say, while one on n2
  // states a connection the tables cannot hold.
  builder.dc.busbar_sections.push_back({{"busbar_section", "own"}, {"voltage_level", "1/138"}, {"connectivity_node", "n1"}});
  builder.dc.busbar_sections.push_back({{"busbar_section", "off"}, {"voltage_level", "1/138"}, {"connectivity_node", "n1"}});
  builder.terminal({"busbar_section", "own"}, 1, "1", "n1");  // on its own node: not dropped
  builder.terminal({"busbar_section", "off"}, 1, "1", "n2");  // on another node: 1 dropped
  builder.terminal({"ground", "g"}, 1, "1", "n2");            // no type code: 1 dropped
  PsseSubstationTables tables;
  FindingCollector findings;
  ASSERT_TRUE(build_psse_substations(tables, builder.network(), {}, findings).ok());
  EXPECT_EQ(messages(findings.findings, "EMIT.PSSE.RECORD_DROPPED"),
            std::vector<std::string>{"2 detailed terminal record(s) dropped: their equipment type has no PSS/E RAWX "
                                     "`subterm.type` code"});
}

TEST(PsseSubstations, BuildFailuresDropTheBlockWithANote) {
  Builder builder;
  builder.substation("1");
  builder.node("1", "1/1", 1, 99);  // no such bus
  // The case is still written; only the substation block is left out, and the reason the build
  // failed becomes the text of the finding.
  const auto written = write_psse_raw(builder.network(), 34, true);
  EXPECT_TRUE(substation_block(written.text).empty());
  EXPECT_EQ(messages(written.findings, "EMIT.PSSE.FIELD_DROPPED"),
            std::vector<std::string>{"detailed connectivity dropped from PSS/E revision 34 output: connectivity node "
                                     "connectivity_node/1/1 refers to unknown calculated bus 99"});
  // Substations without nodes: one finding and no table.
  Builder bare;
  // The count of 2 in the expected message is this substation plus the voltage level the builder
  // adds with it.
  bare.substation("1");
  const auto empty = write_psse_raw(bare.network(), 35, true);
  EXPECT_EQ(messages(empty.findings, "EMIT.PSSE.RECORD_DROPPED"),
            std::vector<std::string>{"2 detailed substation, voltage level, busbar, switch, or terminal record(s) "
                                     "dropped: PSS/E RAWX substation tables require connectivity nodes"});
}

// ---- Building the tables: edge cases ----

struct Built {
  PsseSubstationTables tables;
  FindingCollector findings;
  // Says whether the tables can be used. Tests for a successful build check it before reading a
  // column; tests for a failed one read its error.
  CaseResult<void> result;
  std::vector<std::string> messages(std::string_view code) const {
    return psse_testing::messages(findings.findings, code);
  }
};

Built build(const BalancedNetwork& network, const PsseWrittenIdentities& identities = {}) {
  // The result starts out empty and is filled by the next line, because the build writes its
  // tables and findings into members of this same object. A failed build is returned like any
  // other, so the caller decides what was expected.
  Built built{{}, {}, {}};
  built.result = build_psse_substations(built.tables, network, identities, built.findings);
  return built;
}

// The cells of `field` in every row, as their JSON text.
std::vector<std::string> psse_column(const std::optional<RawxTable>& table, std::string_view field) {
  std::vector<std::string> out;
  // A missing table gives an empty column, so a comparison with expected rows fails with a
  // readable message and nothing is dereferenced.
  if (!table) return out;
  for (const auto& row : table->rows) {
    const RawxCell* cell = table->cell(row, field);
    // "-" stands for a field the row has no cell for, which keeps it apart from a cell holding
    // null. Values are JSON text, so strings keep their quotes: the name B appears as "\"B\"".
    out.push_back(cell == nullptr ? "-" : rawx_cell_json_text(*cell));
  }
  return out;
}

// Makes a switch in voltage level 1/138, so it fits a builder that has a substation "1". Both ends
// are nodes unless b_is_bus is set.
PsseSwitchRecord switch_of(std::string local, PsseSwitchKind kind, std::string a, std::string b, bool open = false,
                           bool b_is_bus = false) {
  PsseSwitchRecord record;
  record.component = {"switch", std::move(local)};
  record.voltage_level = {"voltage_level", "1/138"};
  record.kind = kind;
  record.endpoint1 = {true, {"connectivity_node", std::move(a)}};
  // The flag and the component type have to agree: true with "connectivity_node", false with
  // "bus".
  record.endpoint2 = {!b_is_bus, {b_is_bus ? "bus" : "connectivity_node", std::move(b)}};
  record.open = open;
  return record;
}

TEST(PsseSubstations, NodesOfOneSubstationAreNumberedOnceAndJoinedOnOneBus) {
  // Substation 1 holds two voltage levels that both number a node 0; node d, a busbar section alone
  // on bus 30 behind an open disconnector, is joined to the bus its group's equipment stands on.
  Builder builder;
  builder.substation("1");
  PsseVoltageLevelRecord low;
  low.component = {"voltage_level", "1/69"};
  low.substation = PsseComponent{"substation", "1"};
  low.nominal_kv = 69.0;
  builder.dc.voltage_levels.push_back(low);
  builder.node("1", "a", 0, 10);
  builder.node("1", "b", 1, 10);
  // Added by hand because node() would place it in the 138 kV level. Numbers are unique per
  // substation and not per level, so its 0 clashes with node a; 0, 1, 2 and 4 are taken, so it
  // becomes 3.
  builder.dc.connectivity_nodes.push_back(PsseNodeRecord{{"connectivity_node", "c"}, low.component, 0, 20});
  builder.node("1", "d", 2, 30);
  builder.node("1", "e", 4, 30);
  builder.dc.switches.push_back(switch_of("ab", PsseSwitchKind::breaker, "a", "b"));
  builder.dc.switches.push_back(switch_of("bd", PsseSwitchKind::disconnector, "b", "d", true));
  builder.dc.switches.push_back(switch_of("de", PsseSwitchKind::breaker, "d", "e", true));
  // A busbar section does not count as equipment that ties a node to its bus, whereas the
  // generator on a and the load on e do.
  builder.terminal({"busbar_section", "bd"}, 1, "1", "d");
  builder.terminal({"generator", "g"}, 1, "1", "a");
  builder.terminal({"load", "l"}, 1, "1", "e");
  const Built built = build(builder.network());
  ASSERT_TRUE(built.result.ok()) << display_case_error(built.result.error());
  EXPECT_EQ(psse_column(built.tables.subnode, "inode"), (std::vector<std::string>{"0", "1", "3", "2", "4"}));
  // e holds equipment on bus 30, so its group has equipment on two buses and nothing moves there.
  EXPECT_EQ(psse_column(built.tables.subnode, "ibus"), (std::vector<std::string>{"10", "10", "20", "30", "30"}));
  EXPECT_EQ(built.messages("EMIT.PSSE.VALUE_SUBSTITUTED"),
            std::vector<std::string>{"1 connectivity node(s) renumbered: another node of their PSS/E substation "
                                     "states the same node number: connectivity_node/c (node 0 of substation 1)"});
  // Without the load on e, d and e hold no equipment and are written on bus 10.
  builder.dc.terminals.pop_back();
  const Built joined = build(builder.network());
  ASSERT_TRUE(joined.result.ok());
  EXPECT_EQ(psse_column(joined.tables.subnode, "ibus"), (std::vector<std::string>{"10", "10", "20", "10", "10"}));
  // The renumbering of node c is still reported, so the finding about moved nodes is taken from
  // the end of the list.
  EXPECT_EQ(joined.messages("EMIT.PSSE.VALUE_SUBSTITUTED").back(),
            "2 connectivity node(s) with no equipment, parted from their substation's bus by open switching devices, "
            "written on that bus, which the open devices part again: connectivity_node/d (bus 30 written 10), "
            "connectivity_node/e (bus 30 written 10)");
}

TEST(PsseSubstationTables, NoDetailedConnectivityGivesNothing) {
  const Built built = build(new_balanced_network("case"));
  ASSERT_TRUE(built.result.ok());
  // The tables are absent altogether, not present with zero rows.
  EXPECT_FALSE(built.tables.sub || built.tables.subnode || built.tables.subswd || built.tables.subterm);
  EXPECT_TRUE(built.findings.findings.empty());
}

TEST(PsseSubstationTables, SubstationNumbersFromPropertiesAndLocalIds) {
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> substations;  // local id, psse_isub
    std::vector<std::string> numbers;
  };
  // Usable numbers are reserved first, so x yields 1 to a later substation and becomes 2. A
  // property of "0" or "-4" is a number but not a valid one, and a free number is given although
  // the local ids are 5 and 6. Text such as "abc" is ignored and local id 5 is used. " 3" with its
  // leading space is not read as a number, while "+9" is.
  const std::vector<Case> cases = {
      {{{"x", std::nullopt}, {"1", std::nullopt}}, {"2", "1"}},
      {{{"5", "0"}, {"6", "-4"}}, {"1", "2"}},
      {{{"5", "abc"}, {"x", " 3"}}, {"5", "1"}},
      {{{"x", "+9"}}, {"9"}},
  };
  for (const Case& item : cases) {
    Builder builder;
    for (const auto& [local, isub] : item.substations) {
      PsseProperties properties;
      // The property is added only when the case has one, since an absent property and an unusable
      // one are different inputs.
      if (isub) properties.emplace("psse_isub", *isub);
      builder.substation(local, std::nullopt, properties);
      builder.node(local, local + "/n", std::nullopt, 10);
    }
    const Built built = build(builder.network());
    ASSERT_TRUE(built.result.ok()) << display_case_error(built.result.error());
    EXPECT_EQ(psse_column(built.tables.sub, "isub"), item.numbers);
  }
}

TEST(PsseSubstationTables, NodeCellsFromPropertiesAndBuses) {
  Builder builder;
  builder.substation("1");
  builder.node("1", "a", 1, 10);
  builder.node("1", "b", 2, 20, "B");
  builder.node("1", "c", 3, 30);
  // A stated "null" is kept as null, while the unusable "high" on node c falls back to the bus
  // voltage of 1.01. For the status, "3.0" is a whole number and gives 3; "2.5" is not and gives
  // the default 1.
  builder.meta({"connectivity_node", "a"}, std::nullopt, {{"psse_vm", "null"}, {"psse_stat", "3.0"}});
  builder.meta({"connectivity_node", "c"}, std::nullopt, {{"psse_vm", "high"}, {"psse_stat", "2.5"}});
  const Built built = build(builder.network());
  ASSERT_TRUE(built.result.ok());
  EXPECT_EQ(psse_column(built.tables.subnode, "vm"), (std::vector<std::string>{"null", "1.01", "1.01"}));
  EXPECT_EQ(psse_column(built.tables.subnode, "name"), (std::vector<std::string>{"\"\"", "\"B\"", "\"\""}));
  EXPECT_EQ(psse_column(built.tables.subnode, "stat"), (std::vector<std::string>{"3", "1", "1"}));
  EXPECT_EQ(psse_column(built.tables.sub, "name"), std::vector<std::string>{"\"1\""});
  // A bus voltage that is not finite gives null cells where no property states one.
  BalancedNetwork network = builder.network();
  // Index 1 is bus 20, where node b stands. Node a stays null because of its property, and c still
  // takes 1.01 from bus 30.
  buses_mut(network)[1].vm = std::numeric_limits<double>::quiet_NaN();
  const Built unknown = build(network);
  ASSERT_TRUE(unknown.result.ok());
  EXPECT_EQ(psse_column(unknown.tables.subnode, "vm"), (std::vector<std::string>{"null", "null", "1.01"}));
}

TEST(PsseSubstationTables, SwitchRowsAndTheirFindings) {
  Builder builder;
  builder.substation("1");
  builder.node("1", "a", 1, 10);
  builder.node("1", "b", 2, 10);
  builder.dc.switches.push_back(switch_of("br", PsseSwitchKind::breaker, "a", "b"));
  builder.dc.switches.push_back(switch_of("lb", PsseSwitchKind::load_break_switch, "a", "b", true));
  builder.dc.switches.push_back(switch_of("ds", PsseSwitchKind::disconnector, "b", "a"));
  // The second end is a bus and not a node, so this switch gets no row; that is why the columns
  // below have three entries for four switches.
  builder.dc.switches.push_back(switch_of("tb", PsseSwitchKind::breaker, "a", "bus1", false, true));
  // Stated properties win over what the kind and local id would give: type 7 in place of 3, id S9
  // in place of ds, and 0.25 in place of the default reactance 0.0.
  builder.meta({"switch", "ds"}, "D", {{"psse_type", "+7"}, {"psse_swdid", "S9"}, {"psse_xpu", "0.25"}});
  const Built built = build(builder.network());
  ASSERT_TRUE(built.result.ok()) << display_case_error(built.result.error());
  EXPECT_EQ(psse_column(built.tables.subswd, "type"), (std::vector<std::string>{"2", "3", "7"}));
  EXPECT_EQ(psse_column(built.tables.subswd, "stat"), (std::vector<std::string>{"1", "0", "1"}));
  EXPECT_EQ(psse_column(built.tables.subswd, "swdid"), (std::vector<std::string>{"\"br\"", "\"lb\"", "\"S9\""}));
  EXPECT_EQ(psse_column(built.tables.subswd, "inode"), (std::vector<std::string>{"1", "1", "2"}));
  EXPECT_EQ(psse_column(built.tables.subswd, "xpu"), (std::vector<std::string>{"0.0", "0.0", "0.25"}));
  EXPECT_EQ(built.messages("EMIT.PSSE.VALUE_COLLAPSED"),
            std::vector<std::string>{"1 load break switch kind(s) emitted as disconnectors: PSS/E RAWX has no distinct "
                                     "load break switch code"});
  EXPECT_EQ(built.messages("EMIT.PSSE.RECORD_DROPPED"),
            std::vector<std::string>{"1 detailed topology switch record(s) dropped: PSS/E RAWX `subswd` requires two "
                                     "connectivity node endpoints"});
}

TEST(PsseSubstationTables, OpenDevicesAcrossTwoBusesBecomeSystemDevicesAndLoopsLeave) {
  Builder builder;
  builder.substation("1");
  builder.node("1", "a", 1, 10);
  builder.node("1", "b", 2, 10);
  builder.node("1", "c", 3, 20);
  builder.node("1", "d", 4, 30);
  // Only a device that is open and has its ends on different buses moves to the network. This one
  // is open but has both ends on bus 10, and bc below joins two buses but is closed, so both stay
  // in the substation.
  builder.dc.switches.push_back(switch_of("ab", PsseSwitchKind::breaker, "a", "b", true));        // one bus
  builder.dc.switches.push_back(switch_of("ac", PsseSwitchKind::disconnector, "a", "c", true));   // across, open
  builder.dc.switches.push_back(switch_of("bc", PsseSwitchKind::breaker, "b", "c"));              // across, closed
  builder.dc.switches.push_back(switch_of("aa", PsseSwitchKind::breaker, "a", "a", true));        // a loop
  builder.dc.switches.push_back(switch_of("cd", PsseSwitchKind::disconnector, "c", "d", true));   // across, open
  builder.meta({"switch", "ac"}, "A TO C", {{"psse_swdid", "Q1"}});
  // Equipment on a, c and d: no node is written on another node's bus.
  builder.terminal({"load", "l"}, 1, "1", "a");
  builder.terminal({"load", "m"}, 1, "1", "c");
  builder.terminal({"load", "n"}, 1, "1", "d");
  BalancedNetwork network = builder.network();
  // The network already states cd between its buses, under the device's id.
  Switch stated;
  stated.from = 20;
  stated.to = 30;
  stated.closed = false;
  stated.uid = "cd";
  switches_mut(network) = {stated};
  // Changes the network in place, taking devices out of the connectivity and adding switches, and
  // returns the counts and samples that the findings are made from later.
  const PsseDeviceMoves moves = part_psse_substation_devices(network);
  EXPECT_EQ(moves.across_buses, 2u);
  EXPECT_EQ(moves.same_node, 1u);
  EXPECT_EQ(moves.across_samples.samples(), "switch/ac (bus 10 to 20), switch/cd (bus 20 to 30)");
  std::vector<std::string> left;
  for (const auto& item : connectivity_of(network).switches) left.push_back(item.component.local_id);
  EXPECT_EQ(left, (std::vector<std::string>{"ab", "bc"}));
  // Two entries: the stated cd stays at index 0 and the moved ac is appended at index 1.
  ASSERT_EQ(network->switches.size(), 2u);
  const Switch& moved = network->switches[1];
  EXPECT_EQ((std::tuple{moved.from, moved.to, moved.closed}),
            (std::tuple{std::uint64_t{10}, std::uint64_t{20}, false}));
  EXPECT_EQ(moved.uid, std::optional<std::string>{"ac"});
  // The system device keeps what the substation device was called: its psse_swdid becomes the
  // circuit id and its metadata name the device name. The type 3 is the code for a disconnector.
  EXPECT_EQ(moved.extras.find("psse_ckt")->as_string(), "Q1");
  EXPECT_EQ(moved.extras.find("psse_name")->as_string(), "A TO C");
  EXPECT_EQ(moved.extras.find("psse_stype")->as_number().as_double(), 3.0);
  // What is left is what substation records hold: a second pass moves nothing.
  const PsseDeviceMoves again = part_psse_substation_devices(network);
  EXPECT_EQ(again.across_buses + again.same_node, 0u);
  std::vector<core::Diagnostic> findings;
  note_psse_device_moves(moves, findings);
  // One finding covers the devices moved across buses and one the loop that was left out.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].code(), "EMIT.PSSE.VALUE_COLLAPSED");
  EXPECT_EQ(psse_testing::messages(findings, "EMIT.PSSE.RECORD_DROPPED"),
            std::vector<std::string>{"1 substation switching device(s) from a node to itself left out: they join "
                                     "nothing"});
}

TEST(PsseSubstationTables, TerminalRowsTypesAndOtherBuses) {
  Builder builder;
  builder.substation("1");
  builder.node("1", "a", 1, 10);
  builder.node("1", "b", 2, 20);
  builder.node("1", "c", 3, 30);
  builder.terminal({"branch", "L1"}, 1, "1", "a");
  builder.terminal({"branch", "L1"}, 2, "1", "b");
  builder.terminal({"transformer", "T3"}, 1, "1", "a");
  builder.terminal({"transformer", "T3"}, 2, "1", "b");
  builder.terminal({"transformer", "T3"}, 3, "1", "c");
  // The other buses of a terminal follow this stated order, leaving out the terminal's own bus.
  // From 30, 10, 20 the terminal on bus 10 names 30 and 20, the one on 20 names 30 and 10, and the
  // one on 30 names 10 and 20.
  builder.meta({"transformer", "T3"}, std::nullopt, {{"psse_bus_1", "30"}, {"psse_bus_2", "10"}, {"psse_bus_3", "20"}});
  // A load has a single connection, so one with two terminals cannot be given a type code; both
  // rows are left out and counted.
  builder.terminal({"load", "two"}, 1, "1", "a");
  builder.terminal({"load", "two"}, 2, "1", "b");
  // Its only terminal is numbered 2 where a single terminal would be 1. The row is written all the
  // same, and only the number is reported as lost.
  builder.terminal({"generator", "g"}, 2, "1", "c");
  builder.terminal({"hvdc", "K"}, 2, "1", "a");
  builder.terminal({"hvdc", "K"}, 3, "1", "b");
  // The identity under which the case writer wrote an element takes priority over the local id and
  // the usual type code: L1 is written as type '2' with id '7', where a plain branch would be 'B'
  // and 'L1'.
  const Built built = build(builder.network(), {{{"branch", "L1"}, {"2", "7"}}});
  ASSERT_TRUE(built.result.ok()) << display_case_error(built.result.error());
  // Groups in equipment order: branch, generator, hvdc, (load dropped), transformer.
  EXPECT_EQ(psse_column(built.tables.subterm, "type"),
            (std::vector<std::string>{"\"2\"", "\"2\"", "\"M\"", "\"D\"", "\"D\"", "\"3\"", "\"3\"", "\"3\""}));
  EXPECT_EQ(psse_column(built.tables.subterm, "eqid"),
            (std::vector<std::string>{"\"7\"", "\"7\"", "\"g\"", "\"K\"", "\"K\"", "\"T3\"", "\"T3\"", "\"T3\""}));
  EXPECT_EQ(psse_column(built.tables.subterm, "ibus"), (std::vector<std::string>{"10", "20", "30", "10", "20", "10", "20", "30"}));
  // A DC line is named at its converter bus alone ("I, NI, 'D', NAME").
  EXPECT_EQ(psse_column(built.tables.subterm, "jbus"),
            (std::vector<std::string>{"20", "10", "null", "null", "null", "30", "30", "10"}));
  EXPECT_EQ(psse_column(built.tables.subterm, "kbus"),
            (std::vector<std::string>{"null", "null", "null", "null", "null", "20", "10", "20"}));
  EXPECT_EQ(built.messages("EMIT.PSSE.RECORD_DROPPED"),
            std::vector<std::string>{"2 detailed terminal record(s) dropped: their equipment type has no PSS/E RAWX "
                                     "`subterm.type` code"});
  // Generator 2 alone counts 1, the link's 2 and 3 count 2.
  EXPECT_EQ(built.messages("EMIT.PSSE.FIELD_DROPPED"),
            std::vector<std::string>{"3 noncanonical terminal sequence numbers dropped: PSS/E RAWX `subterm` has no "
                                     "corresponding field"});
}

TEST(PsseSubstationTables, TerminalAndIdentityFailures) {
  Builder builder;
  builder.substation("1");
  builder.node("1", "a", 1, 10);
  builder.terminal({"load", "l"}, 1, "1", "a");
  // Clears the node of the terminal just added, since the helper always sets one. A terminal
  // without a node makes the build fail; it is not skipped.
  builder.dc.terminals.back().node.reset();
  const Built built = build(builder.network());
  ASSERT_FALSE(built.result.ok());
  EXPECT_EQ(display_case_error(built.result.error()),
            "PSS/E RAWX 35 read error: RAWX equipment terminal for load/l has no known node in its declared voltage "
            "level");
  Builder plain;
  plain.substation("1");
  plain.node("1", "a", 1, 10);
  // An identity with an empty local id names no element, so the build must fail. Only the start of
  // the message is checked here.
  const Built unnamed = build(plain.network(), {{{"load", ""}, {"L", "1"}}});
  ASSERT_FALSE(unnamed.result.ok());
  EXPECT_NE(display_case_error(unnamed.result.error()).find("PSS/E RAWX 35"), std::string::npos);
}

// A transformer written by the case writer names its terminals under the branch, transformer and
// three-winding identities alike.
TEST(PsseSubstationTables, WrittenTransformersNameTheirTerminals) {
  Builder builder;
  builder.substation("1");
  builder.node("1", "a", 1, 10);
  builder.node("1", "b", 2, 20);
  builder.terminal({"branch", "T1"}, 1, "1", "a");
  builder.terminal({"branch", "T1"}, 2, "1", "b");
  BalancedNetwork network = builder.network();
  // Two branches share the uid T1: one with tap 0.0, the other with 1.05, which is written as a
  // transformer. The terminals above call their equipment a "branch", so their type code shows
  // which identity was used for them.
  for (auto [uid, tap] : {std::pair{"T1", 0.0}, std::pair{"T1", 1.05}}) {
    Branch branch;
    branch.uid = uid;
    branch.from = 10;
    branch.to = 20;
    branch.x = 0.1;
    branch.tap = tap;
    branches_mut(network).push_back(branch);
  }
  const auto written = write_psse_raw(network, 35, true);
  const auto block = substation_block(written.text);
  // Cuts the terminal rows out of the block: it starts one line after the heading of the terminal
  // part and stops before the last line, which ends that part. This works because the case has a
  // single substation, so its terminal part closes the block.
  std::vector<std::string> terminals(std::find_if(block.begin(), block.end(),
                                                  [](const std::string& line) {
                                                    return line.find("BEGIN SUBSTATION EQUIPMENT TERMINAL") !=
                                                           std::string::npos;
                                                  }) + 1,
                                     block.end() - 1);
  ASSERT_EQ(terminals.size(), 2u);
  // The type '2' shows that the terminal was written as a two-winding transformer and not as the
  // line code 'B'.
  EXPECT_NE(terminals[0].find("'2'"), std::string::npos) << terminals[0];
}

}  // namespace
}  // namespace kelvane::tx::psse_substation_tests
