// The assembly of a large document: the same network, metadata order and refusals as a small
// document of the same shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "xiidm_test_support.h"

namespace kelvane::tx::xiidm_large_assembly_tests {
namespace {

// A substation with one bus-breaker level, its bus, a load and a generator.
std::string substation(int i) {
  const std::string n = std::to_string(i);
  return "  <iidm:substation id=\"S" + n + "\">\n"
         "    <iidm:voltageLevel id=\"VL" + n + "\" nominalV=\"400.0\" topologyKind=\"BUS_BREAKER\">\n"
         "      <iidm:busBreakerTopology><iidm:bus id=\"B" + n + "\"/></iidm:busBreakerTopology>\n"
         "      <iidm:load id=\"L" + n + "\" loadType=\"UNDEFINED\" p0=\"1.0\" q0=\"0.5\" bus=\"B" + n +
         "\" connectableBus=\"B" + n + "\"/>\n"
         "      <iidm:generator id=\"G" + n + "\" energySource=\"OTHER\" minP=\"0.0\" maxP=\"100.0\" "
         "voltageRegulatorOn=\"false\" targetP=\"1.0\" targetQ=\"0.0\" bus=\"B" + n + "\" connectableBus=\"B" + n +
         "\">\n"
         "        <iidm:minMaxReactiveLimits minQ=\"-10.0\" maxQ=\"10.0\"/>\n"
         "      </iidm:generator>\n"
         "    </iidm:voltageLevel>\n"
         "  </iidm:substation>\n";
}

std::string line(int i, int j, std::string_view duration) {
  const std::string a = std::to_string(i), b = std::to_string(j);
  return "  <iidm:line id=\"LN" + a + "_" + b +
         "\" r=\"1.0\" x=\"10.0\" g1=\"0.0\" b1=\"0.0\" g2=\"0.0\" b2=\"0.0\" voltageLevelId1=\"VL" + a +
         "\" bus1=\"B" + a + "\" connectableBus1=\"B" + a + "\" voltageLevelId2=\"VL" + b + "\" bus2=\"B" + b +
         "\" connectableBus2=\"B" + b + "\">\n"
         "    <iidm:operationalLimitsGroup1 id=\"DEFAULT\">\n"
         "      <iidm:currentLimits permanentLimit=\"1000.0\">\n"
         "        <iidm:temporaryLimit name=\"20'\" acceptableDuration=\"" + std::string(duration) +
         "\" value=\"1200.0\"/>\n"
         "      </iidm:currentLimits>\n"
         "    </iidm:operationalLimitsGroup1>\n"
         "  </iidm:line>\n";
}

// A ring of `count` substations; the line leaving substation `refused_at` states a negative
// duration, which the detail refuses after the metadata records' sort began.
std::string ring(int count, int refused_at = -1) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<iidm:network xmlns:iidm=\"http://www.powsybl.org/schema/iidm/1_17\" id=\"ring\" "
      "caseDate=\"2026-01-15T10:00:00.000Z\" forecastDistance=\"0\" sourceFormat=\"test\" "
      "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">\n";
  for (int i = 0; i < count; ++i) text += substation(i);
  for (int i = 0; i < count; ++i) text += line(i, (i + 1) % count, i == refused_at ? "-5" : "1200");
  return text + "</iidm:network>\n";
}

// A ring of `count` node-breaker substations, each with a load behind a breaker and a line to the
// next; `edit` may change the texts of substation `i` and of the line leaving it.
template <class Edit>
std::string node_breaker_ring(int count, Edit edit) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<iidm:network xmlns:iidm=\"http://www.powsybl.org/schema/iidm/1_17\" id=\"ring\" "
      "caseDate=\"2026-01-15T10:00:00.000Z\" forecastDistance=\"0\" sourceFormat=\"test\" "
      "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">\n";
  std::string lines;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i), next = std::to_string((i + 1) % count);
    std::string load_node = "1", line_node = "0";
    edit(i, load_node, line_node);
    text += "  <iidm:substation id=\"S" + n + "\">\n"
            "    <iidm:voltageLevel id=\"VL" + n + "\" nominalV=\"400.0\" topologyKind=\"NODE_BREAKER\">\n"
            "      <iidm:nodeBreakerTopology>\n"
            "        <iidm:busbarSection id=\"BBS" + n + "\" node=\"0\"/>\n"
            "        <iidm:switch id=\"SW" + n + "\" kind=\"BREAKER\" retained=\"false\" open=\"false\" "
            "node1=\"0\" node2=\"1\"/>\n"
            "      </iidm:nodeBreakerTopology>\n"
            "      <iidm:load id=\"L" + n + "\" loadType=\"UNDEFINED\" p0=\"1.0\" q0=\"0.5\" node=\"" + load_node +
            "\"/>\n"
            "    </iidm:voltageLevel>\n"
            "  </iidm:substation>\n";
    lines += "  <iidm:line id=\"LN" + n + "\" r=\"1.0\" x=\"10.0\" g1=\"0.0\" b1=\"0.0\" g2=\"0.0\" b2=\"0.0\" "
             "voltageLevelId1=\"VL" + n + "\" node1=\"0\" voltageLevelId2=\"VL" + next + "\" node2=\"" + line_node +
             "\"/>\n";
  }
  return text + lines + "</iidm:network>\n";
}

// Six metadata records a substation: 36,000 records in the large document.
constexpr int k_large = 6'000;
constexpr int k_small = 12;

TEST(XiidmLargeAssembly, MetadataRecordsStandInOrderOfIdentity) {
  for (const int count : {k_small, k_large}) {
    const xiidm_test::Read read = xiidm_test::read_xml(ring(count));
    ASSERT_TRUE(read.network.ok()) << count << ": " << display_case_error(read.network.error());
    const BalancedNetwork& network = read.network.value();
    ASSERT_TRUE(network.tables().detailed_connectivity) << count;
    const auto& records = network.tables().detailed_connectivity->get().component_metadata;
    // The walk met "S10" before "S2": the records were not in this order as the walk made them.
    // Six a substation, and the network's own.
    EXPECT_EQ(records.size(), static_cast<std::size_t>(6 * count + 1)) << count;
    const auto by_identity = [](const ComponentMetadata& a, const ComponentMetadata& b) {
      const std::string_view type_a = a.component.component_type(), type_b = b.component.component_type();
      return type_a != type_b ? type_a < type_b : a.component.local_id() < b.component.local_id();
    };
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(), by_identity)) << count;
    EXPECT_EQ(network.tables().buses.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(network.tables().branches.size(), static_cast<std::size_t>(count));
  }
}

// Every record the build makes names its own element: the identities it takes from the walk's
// records (substations, levels, buses, switches, equipment) are those of the elements that made
// them, in documents whose records of one type stand apart among those of others.
TEST(XiidmLargeAssembly, EachRecordTakesTheIdentityOfItsOwnElement) {
  const auto plain = [](int, std::string&, std::string&) {};
  for (const int count : {k_small, k_large}) {
    for (const bool node_breaker : {false, true}) {
      const std::string text = node_breaker ? node_breaker_ring(count, plain) : ring(count);
      const xiidm_test::Read read = xiidm_test::read_xml(text);
      ASSERT_TRUE(read.network.ok()) << count << ": " << display_case_error(read.network.error());
      ASSERT_TRUE(read.network.value().tables().detailed_connectivity) << count;
      const DetailedConnectivity& detail = read.network.value().tables().detailed_connectivity->get();
      // Each element's id, by type, to the id of the level (or substation) it stands in.
      std::map<std::pair<std::string, std::string>, std::set<std::string>> placed;
      const auto place = [&](const ComponentId& element, std::string_view container) {
        placed[{element.component_type(), std::string(element.local_id())}].insert(std::string(container));
      };
      for (const Substation& substation : detail.substations) place(substation.component, "");
      for (const VoltageLevel& level : detail.voltage_levels) {
        place(level.component, level.substation ? level.substation->local_id() : "none");
      }
      for (const BusBreakerBus& bus : detail.bus_breaker_buses) place(bus.component, bus.voltage_level.local_id());
      for (const TopologySwitch& element : detail.switches) place(element.component, element.voltage_level.local_id());
      for (const Terminal& terminal : detail.terminals) place(terminal.equipment, terminal.voltage_level.local_id());
      std::map<std::pair<std::string, std::string>, std::set<std::string>> expected;
      for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i), next = std::to_string((i + 1) % count);
        expected[{"substation", "S" + n}] = {""};
        expected[{"voltage_level", "VL" + n}] = {"S" + n};
        expected[{"load", "L" + n}] = {"VL" + n};
        if (node_breaker) {
          expected[{"switch", "SW" + n}] = {"VL" + n};
          expected[{"busbar_section", "BBS" + n}] = {"VL" + n};
          expected[{"branch", "LN" + n}] = {"VL" + n, "VL" + next};
        } else {
          expected[{"bus", "B" + n}] = {"VL" + n};
          expected[{"generator", "G" + n}] = {"VL" + n};
          expected[{"branch", "LN" + n + "_" + next}] = {"VL" + n, "VL" + next};
        }
      }
      EXPECT_EQ(placed, expected) << count << (node_breaker ? " node-breaker" : " bus-breaker");
    }
  }
}

TEST(XiidmLargeAssembly, RefusalAfterTheSortBeganIsTheReadsRefusal) {
  for (const int count : {k_small, k_large}) {
    for (const int refused_at : {0, count - 1}) {
      const xiidm_test::Read read = xiidm_test::read_xml(ring(count, refused_at));
      ASSERT_FALSE(read.network.ok()) << count << " at " << refused_at;
      EXPECT_EQ(display_case_error(read.network.error()),
                "XIIDM XML read error: temporary limit `20'` has a negative acceptableDuration")
          << count << " at " << refused_at;
    }
  }
}

TEST(XiidmLargeAssembly, NodesOfManyRecordsGiveTheBusesOfFew) {
  // Ten thousand loads and lines.
  constexpr int k_many = 10'000;
  const auto plain = [](int, std::string&, std::string&) {};
  for (const int count : {k_small, k_many}) {
    const xiidm_test::Read read = xiidm_test::read_xml(node_breaker_ring(count, plain));
    ASSERT_TRUE(read.network.ok()) << count << ": " << display_case_error(read.network.error());
    const BalancedNetworkTables& tables = read.network.value().tables();
    // Each substation's busbar, breaker and load node are one bus; the lines meet at the busbars.
    ASSERT_EQ(tables.buses.size(), static_cast<std::size_t>(count)) << count;
    ASSERT_EQ(tables.loads.size(), static_cast<std::size_t>(count)) << count;
    ASSERT_EQ(tables.branches.size(), static_cast<std::size_t>(count)) << count;
    for (int i = 0; i < count; ++i) {
      const Branch& branch = tables.branches[static_cast<std::size_t>(i)];
      EXPECT_EQ(tables.loads[static_cast<std::size_t>(i)].bus, branch.from) << count << " at " << i;
      EXPECT_EQ(branch.to, tables.branches[static_cast<std::size_t>((i + 1) % count)].from) << count << " at " << i;
      EXPECT_NE(branch.from, branch.to) << count << " at " << i;
    }
  }
  // The first refusal in record order (the loads stand before the lines): a load's node early and
  // a line's far side late, the other way round, or a line's alone.
  struct Case {
    int load_at, line_at;
    std::string expected;
  };
  for (const int count : {k_small, k_many}) {
    const Case cases[] = {
        {1, count - 2, "attribute `node` is not an integer: `x`"},
        {count - 2, 1, "attribute `node` is not an integer: `x`"},
        {-1, count / 2, "attribute `node2` is not an integer: `y`"},
    };
    for (const Case& c : cases) {
      const std::string text = node_breaker_ring(count, [&](int i, std::string& load_node, std::string& line_node) {
        if (i == c.load_at) load_node = "x";
        if (i == c.line_at) line_node = "y";
      });
      const xiidm_test::Read read = xiidm_test::read_xml(text);
      ASSERT_FALSE(read.network.ok()) << count;
      EXPECT_EQ(display_case_error(read.network.error()), "XIIDM XML read error: " + c.expected)
          << count << ": " << c.load_at << " " << c.line_at;
    }
  }
}

}  // namespace
}  // namespace kelvane::tx::xiidm_large_assembly_tests
