// The CGMES network assembly: buses of both modes, SvVoltage observations, angle reference and PV
// buses, base frequency and name, the reports on base voltages and subordinate objects, boundary
// nodes nothing uses, and nodes a TopologicalNode joins across the voltage levels of a substation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/identity/uuid.h"
#include "tx/format/cgmes/read/assembly.h"
#include "tx/format/cgmes/read/buses.h"
#include "tx/format/cgmes/read/calculated_buses.h"
#include "tx/format/cgmes/support/assembly_fixture.h"

namespace kelvane::tx {
namespace {

using cgmes_test::assembly_fixture;
using cgmes_test::rdf_document;

// The voltage is passed as text, so a test can state exactly "0", "-1.5" or "110.00000001" without
// any number formatting in between. Other records refer to the result by its id with a leading
// `#`.
std::string base_voltage(std::string_view id, std::string_view kv) {
  return core::str_cat("<cim:BaseVoltage rdf:ID='", id, "'><cim:BaseVoltage.nominalVoltage>", kv,
                       "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>");
}

// `more` is placed inside the element after the base voltage reference, which is how callers add a
// name or a container. A node without a base voltage cannot be built here; tests that need one
// write the element out.
std::string topological_node(std::string_view id, std::string_view base, std::string_view more = "") {
  return core::str_cat("<cim:TopologicalNode rdf:ID='", id, "'><cim:TopologicalNode.BaseVoltage rdf:resource='#",
                       base, "'/>", more, "</cim:TopologicalNode>");
}

// `values` holds complete property elements and may be empty. The record then observes a node but
// states neither magnitude nor angle, a case VoltageAuthorityNotes depends on.
std::string sv_voltage(std::string_view id, std::string_view node, std::string_view values) {
  return core::str_cat("<cim:SvVoltage rdf:ID='", id, "'><cim:SvVoltage.TopologicalNode rdf:resource='#", node, "'/>",
                       values, "</cim:SvVoltage>");
}

// `node_property` is `TopologicalNode` or `ConnectivityNode` and decides which kind of node the
// terminal refers to. The calculated bus tests need the second, because buses are then derived
// from ConnectivityNodes.
std::string assembly_terminal(std::string_view id, std::string_view equipment, std::string_view node_property,
                     std::string_view node) {
  return core::str_cat("<cim:Terminal rdf:ID='", id, "'><cim:Terminal.ConductingEquipment rdf:resource='#", equipment,
                       "'/><cim:Terminal.", node_property, " rdf:resource='#", node, "'/></cim:Terminal>");
}

// An empty name or container leaves the whole property out instead of writing an empty one. A node
// without a container is a failure case of its own, and a node without a name falls back to its
// id.
std::string assembly_connectivity_node(std::string_view id, std::string_view container, std::string_view name = "") {
  return core::str_cat("<cim:ConnectivityNode rdf:ID='", id, "'>",
                       name.empty() ? std::string() : core::str_cat("<cim:IdentifiedObject.name>", name,
                                                                    "</cim:IdentifiedObject.name>"),
                       container.empty() ? std::string()
                                         : core::str_cat("<cim:ConnectivityNode.ConnectivityNodeContainer rdf:resource='#",
                                                         container, "'/>"),
                       "</cim:ConnectivityNode>");
}

// With an empty `base` the level has no nominal voltage of its own, so the voltage of a bus in it
// has to come from the equipment attached to its nodes.
std::string assembly_voltage_level(std::string_view id, std::string_view base) {
  return core::str_cat("<cim:VoltageLevel rdf:ID='", id, "'>",
                       base.empty() ? std::string()
                                    : core::str_cat("<cim:VoltageLevel.BaseVoltage rdf:resource='#", base, "'/>"),
                       "</cim:VoltageLevel>");
}

// A breaker between two ConnectivityNodes, with extra properties.
std::string breaker(std::string_view id, std::string_view node1, std::string_view node2, std::string_view more = "") {
  // The terminals get the ids `<id>_1` and `<id>_2`. The `rdf:about` elements add a sequence
  // number to the records that `rdf:ID` has just defined, and the substation test uses the same
  // ids to attach a TopologicalNode to both terminals.
  return core::str_cat("<cim:Breaker rdf:ID='", id, "'>", more, "</cim:Breaker>",
                       assembly_terminal(core::str_cat(id, "_1"), id, "ConnectivityNode", node1),
                       "<cim:Terminal rdf:about='#", id, "_1'><cim:ACDCTerminal.sequenceNumber>1"
                       "</cim:ACDCTerminal.sequenceNumber></cim:Terminal>",
                       assembly_terminal(core::str_cat(id, "_2"), id, "ConnectivityNode", node2),
                       "<cim:Terminal rdf:about='#", id, "_2'><cim:ACDCTerminal.sequenceNumber>2"
                       "</cim:ACDCTerminal.sequenceNumber></cim:Terminal>");
}

// Keeps the report order, which tests depend on when they take the first or last message or
// compare the whole list.
std::vector<std::string> assembly_messages(const CgmesFindings& findings) {
  std::vector<std::string> texts;
  for (const CgmesFinding& finding : findings.entries) texts.push_back(finding.message);
  return texts;
}

// Matches the start of a message and not any part of it. An expected text may therefore stop
// early, but it has to include the leading count, as in `2 SvVoltage record(s)`.
bool has_message(const CgmesFindings& findings, std::string_view start) {
  for (const CgmesFinding& finding : findings.entries) {
    if (finding.message.starts_with(start)) return true;
  }
  return false;
}

// Assembly reports its findings through an output parameter, so they are kept next to the result
// for the tests to check both.
struct Assembled {
  CaseResult<BalancedNetwork> network;
  CgmesFindings findings;
};

// Runs the whole assembly with a fixed release and case date; the fixture determines whether buses
// come from TopologicalNodes or are calculated. The fixture is gone when this returns, so tests
// that need its store build one themselves.
Assembled assemble(const std::vector<std::string>& documents, std::optional<std::string> name = std::nullopt,
                   std::optional<std::string> case_name = std::nullopt) {
  auto fixture = assembly_fixture(documents);
  CgmesFindings findings;
  CaseResult<BalancedNetwork> network = assemble_cgmes_network(
      fixture->store, CgmesRelease::Cim100, fixture->calculated, name, std::string("2026-01-01T00:00:00Z"), case_name,
      findings);
  return Assembled{std::move(network), std::move(findings)};
}

// Wraps a single body in an RDF document. Building the vector explicitly selects the overload
// above.
Assembled assemble(std::string_view body, std::optional<std::string> name = std::nullopt,
                   std::optional<std::string> case_name = std::nullopt) {
  return assemble(std::vector<std::string>{rdf_document(body)}, std::move(name), std::move(case_name));
}

// Gives the plain word `network` on success, so a comparison with an expected error fails readably
// when the assembly unexpectedly succeeds. It also supplies the text for assertions that expect
// success.
std::string failure(const Assembled& assembled) {
  return assembled.network.ok() ? std::string("network") : display_case_error(assembled.network.error());
}

TEST(CgmesAssembly, TopologicalNodesMakeBusesWithTheirObservedVoltages) {
  // `n1` is observed twice with the same 231 kV, which is no conflict. `n2` states an angle
  // without a magnitude, and `n3` is not observed at all.
  const std::string body = core::str_cat(
      base_voltage("bv220", "220"), base_voltage("bv110", "110"),
      topological_node("n1", "bv220", "<cim:IdentifiedObject.name>North</cim:IdentifiedObject.name>"),
      topological_node("n2", "bv110"), topological_node("n3", "bv110"),
      sv_voltage("s1", "n1", "<cim:SvVoltage.v>231</cim:SvVoltage.v>"),
      sv_voltage("s1b", "n1", "<cim:SvVoltage.v>231</cim:SvVoltage.v>"),
      sv_voltage("s2", "n2", "<cim:SvVoltage.angle>-3.5</cim:SvVoltage.angle>"),
      "<cim:BaseFrequency rdf:ID='f'><cim:BaseFrequency.frequency>60</cim:BaseFrequency.frequency></cim:BaseFrequency>");
  const Assembled assembled = assemble(body, std::string("Model"));
  ASSERT_TRUE(assembled.network.ok()) << failure(assembled);
  const BalancedNetworkTables& net = *assembled.network.value();
  EXPECT_EQ(net.name, "Model");
  EXPECT_EQ(net.base_frequency, 60.0);
  EXPECT_EQ(net.case_metadata.case_date, "2026-01-01T00:00:00Z");
  EXPECT_EQ(net.source_format, SourceFormat::cgmes);
  ASSERT_EQ(net.buses.size(), 3u);
  const std::vector<Bus>& buses = net.buses.get();
  // Buses are numbered from 1 in document order, so index 0 holds bus 1.
  EXPECT_EQ(buses[0].id, 1u);
  EXPECT_EQ(buses[0].name, "North");
  // A node without a name takes its id as the bus name.
  EXPECT_EQ(buses[1].name, "n2");
  EXPECT_EQ(buses[2].uid, "n3");
  // Observed magnitudes are in kV and become per unit of the node's nominal voltage: 231 / 220 =
  // 1.05. The missing angle stays at 0.
  EXPECT_DOUBLE_EQ(buses[0].vm, 231.0 / 220.0);
  EXPECT_DOUBLE_EQ(buses[0].va, 0.0);
  // The missing magnitude stays at 1.0 per unit, while the angle is taken over unchanged in
  // degrees.
  EXPECT_DOUBLE_EQ(buses[1].vm, 1.0);
  EXPECT_DOUBLE_EQ(buses[1].va, -3.5);
  EXPECT_EQ(buses[2].base_kv, 110.0);
  EXPECT_TRUE(net.detailed_connectivity.has_value());
  EXPECT_FALSE(has_message(assembled.findings, "no BaseFrequency record"));
}

// A bus needs a positive nominal voltage and observations that agree. These faults end the
// assembly with an error that names the node; they are not reduced to findings.
TEST(CgmesAssembly, BusAndVoltageFailures) {
  const std::string nodes = core::str_cat(base_voltage("bv", "110"), topological_node("n", "bv"));
  struct Case {
    std::string body;
    std::string message;
  };
  // The rows separate a missing base voltage reference, a base voltage without a value, and a
  // value that is zero or negative. In the last row both observations give 110 kV but only one
  // gives an angle, which still conflicts: a missing value does not count as agreement.
  const Case cases[] = {
      {"<cim:TopologicalNode rdf:ID='n'/>", "TopologicalNode `n` has no TopologicalNode.BaseVoltage reference"},
      {core::str_cat("<cim:BaseVoltage rdf:ID='bv'/>", topological_node("n", "bv")),
       "TopologicalNode `n` references BaseVoltage `bv` without BaseVoltage.nominalVoltage"},
      {core::str_cat(base_voltage("bv", "0"), topological_node("n", "bv")),
       "TopologicalNode `n` references BaseVoltage `bv` with nonpositive nominal voltage 0 kV"},
      {core::str_cat(base_voltage("bv", "-1.5"), topological_node("n", "bv")),
       "TopologicalNode `n` references BaseVoltage `bv` with nonpositive nominal voltage -1.5 kV"},
      {core::str_cat(nodes, sv_voltage("a", "n", "<cim:SvVoltage.v>110</cim:SvVoltage.v>"),
                     sv_voltage("b", "n", "<cim:SvVoltage.v>111</cim:SvVoltage.v>")),
       "TopologicalNode `n` has conflicting SvVoltage observations"},
      {core::str_cat(nodes, sv_voltage("a", "n", "<cim:SvVoltage.v>110</cim:SvVoltage.v>"),
                     sv_voltage("b", "n", "<cim:SvVoltage.v>110</cim:SvVoltage.v><cim:SvVoltage.angle>1</cim:SvVoltage.angle>")),
       "TopologicalNode `n` has conflicting SvVoltage observations"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Assembled assembled = assemble(c.body);
    EXPECT_EQ(failure(assembled), core::str_cat("CGMES read error: ", c.message));
  }
  // A set without TopologicalNode and ConnectivityNode records has no buses.
  CgmesObjectStore store;
  CgmesFindings findings;
  // Calculated mode is requested here on an empty store, and the error still names both node
  // classes, since either of them could have supplied buses.
  const CaseResult<BalancedNetwork> empty =
      assemble_cgmes_network(store, CgmesRelease::Cim16, true, std::nullopt, std::nullopt, std::nullopt, findings);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(display_case_error(empty.error()),
            "CGMES read error: the set defines no TopologicalNode and no ConnectivityNode records, so it has no buses");
}

TEST(CgmesAssembly, VoltageObservationsWithoutABusAreCounted) {
  // Topological-node mode: an SvVoltage that names an object without a bus is noted once, with the count.
  const std::string body = core::str_cat(base_voltage("bv", "110"), topological_node("n", "bv"),
                                         sv_voltage("s1", "bv", "<cim:SvVoltage.v>110</cim:SvVoltage.v>"),
                                         sv_voltage("s2", "n", "<cim:SvVoltage.v>99</cim:SvVoltage.v>"),
                                         sv_voltage("s3", "bv", "<cim:SvVoltage.v>110</cim:SvVoltage.v>"));
  // `s1` and `s3` point at `bv`, which exists in the set but is a BaseVoltage and so has no bus.
  // The finding counts both and quotes the first.
  const Assembled topological = assemble(body);
  ASSERT_TRUE(topological.network.ok()) << failure(topological);
  // The valid observation between the two stray ones still applies: 99 / 110 = 0.9.
  EXPECT_DOUBLE_EQ(topological.network.value()->buses.get()[0].vm, 0.9);
  EXPECT_TRUE(has_message(topological.findings,
                          "2 SvVoltage record(s) observe a node that made no bus (first SvVoltage `s1` for `bv`); "
                          "their voltage observations were not mapped"));

  // Calculated mode: observations of TopologicalNodes the set does not define are counted, no bus changes.
  const std::string calculated =
      core::str_cat(base_voltage("bv", "63"), assembly_voltage_level("vl", "bv"), assembly_connectivity_node("c", "vl"),
                    sv_voltage("a", "tn1", "<cim:SvVoltage.v>60</cim:SvVoltage.v>"),
                    sv_voltage("b", "tn2", "<cim:SvVoltage.v>61</cim:SvVoltage.v>"),
                    sv_voltage("c2", "tn3", "<cim:SvVoltage.angle>2</cim:SvVoltage.angle>"));
  // This set has ConnectivityNodes and no TopologicalNode, so its bus is calculated and nothing
  // links `tn1` to `tn3` with it.
  const Assembled assembled = assemble(calculated);
  ASSERT_TRUE(assembled.network.ok()) << failure(assembled);
  // Taking over the first observation would have given 60 / 63, about 0.95; the bus has to keep
  // its default of 1.0.
  EXPECT_DOUBLE_EQ(assembled.network.value()->buses.get()[0].vm, 1.0);
  EXPECT_TRUE(has_message(assembled.findings,
                          "3 SvVoltage record(s) observe TopologicalNode identities the set does not define; the "
                          "calculated buses keep their default voltage because no TP data ties those observations "
                          "to ConnectivityNodes"));
}

TEST(CgmesAssembly, NameFrequencyAndSubordinateObjects) {
  const std::string nodes = core::str_cat(base_voltage("bv", "110"), topological_node("n", "bv"));
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> case_name;
    std::string expected;
  };
  // An empty name counts as no name. The order of choice is the explicit name, then the case name,
  // then the fixed text `cgmes case`.
  const Case cases[] = {{std::string(""), std::string("case"), "case"},
                        {std::nullopt, std::nullopt, "cgmes case"},
                        {std::string("Grid"), std::string("case"), "Grid"}};
  for (const Case& c : cases) {
    const Assembled assembled = assemble(nodes, c.name, c.case_name);
    ASSERT_TRUE(assembled.network.ok());
    EXPECT_EQ(assembled.network.value()->name, c.expected);
  }
  // A BaseFrequency without a frequency counts as none.
  for (const std::string& frequency : {std::string(), std::string("<cim:BaseFrequency rdf:ID='f'/>")}) {
    const Assembled assembled = assemble(core::str_cat(nodes, frequency));
    ASSERT_TRUE(assembled.network.ok());
    EXPECT_EQ(assembled.network.value()->base_frequency, 50.0);
    EXPECT_TRUE(has_message(assembled.findings, "no BaseFrequency record; assuming 50 Hz"));
  }

  std::string limits;
  // Seven limits exceed the five ids a finding lists, so the message must end its list with `and 2
  // more`. The single tap changer table covers the singular wording and a list that is not cut.
  for (int i = 1; i <= 7; ++i) limits += core::str_cat("<cim:CurrentLimit rdf:ID='l", i, "'/>");
  const std::string subordinate =
      core::str_cat(nodes, limits, "<cim:RatioTapChangerTable rdf:ID='table'/>");
  const Assembled foreign = assemble(subordinate);
  ASSERT_TRUE(foreign.network.ok());
  EXPECT_TRUE(has_message(foreign.findings,
                          "1 RatioTapChangerTable identity [`table`] is the mRID of an object subordinate to an element"));
  EXPECT_TRUE(has_message(foreign.findings,
                          "7 CurrentLimit identities [`l1`, `l2`, `l3`, `l4`, `l5`] and 2 more are the mRID of an "
                          "object subordinate to an element, and the balanced calculation view identifies elements "
                          "and not their subordinate objects; the electrical values and relationships are retained, "
                          "and fresh CGMES assigns deterministic subordinate mRIDs"));
  // A set written by this library alone is not told about its own subordinate mRIDs.
  const std::string own = core::str_cat(
      "<md:FullModel rdf:about='urn:uuid:m'><md:Model.modelingAuthoritySet>https://kelvane.org/cgmes"
      "</md:Model.modelingAuthoritySet></md:FullModel>",
      subordinate);
  const Assembled written = assemble(own);
  ASSERT_TRUE(written.network.ok());
  // The objects are the same as before and only the model header is new, so the authority set in
  // that header is what silences the finding.
  EXPECT_FALSE(has_message(written.findings, "7 CurrentLimit"));
}

// Objects of classes the network does not map are reported; those that state values of their own
// (a PetersenCoil's impedance) have those values listed, never called valueless.
TEST(CgmesAssembly, UnmappedClassesAndTheirValues) {
  // Both coils state `r`, but only `s1` states `xGroundNominal`, so the value findings have to
  // count per property and not per object. The region states no value at all and belongs in the
  // other kind of finding.
  const Assembled assembled = assemble(core::str_cat(
      base_voltage("bv", "110"), topological_node("n", "bv"), "<cim:GeographicalRegion rdf:ID='region'/>",
      "<cim:PetersenCoil rdf:ID='s1'><cim:IdentifiedObject.name>S1</cim:IdentifiedObject.name>"
      "<cim:PetersenCoil.r>-5</cim:PetersenCoil.r>"
      "<cim:PetersenCoil.xGroundNominal>5</cim:PetersenCoil.xGroundNominal></cim:PetersenCoil>"
      "<cim:PetersenCoil rdf:ID='s2'><cim:PetersenCoil.r>-7</cim:PetersenCoil.r>"
      "<cim:Equipment.EquipmentContainer rdf:resource='#region'/></cim:PetersenCoil>"));
  ASSERT_TRUE(assembled.network.ok()) << failure(assembled);
  EXPECT_TRUE(has_message(assembled.findings,
                          "1 GeographicalRegion object(s) state no electrical value and no container the balanced "
                          "calculation view holds; their identity metadata is retained and nothing else"));
  EXPECT_TRUE(has_message(assembled.findings,
                          "2 PetersenCoil object(s) have no representation in the balanced calculation view; their "
                          "identity metadata is retained and the values they state are not (listed below)"));
  EXPECT_TRUE(has_message(assembled.findings,
                          "2 PetersenCoil object(s) state 2 `PetersenCoil.r` value(s) that no field of the "
                          "balanced calculation view holds (objects: [`s1`, `s2`]); fresh CGMES output omits this "
                          "field"));
  // Two coils exist, yet the count here is 1, because objects that do not state the property are
  // left out.
  EXPECT_TRUE(has_message(assembled.findings, "1 PetersenCoil object(s) state 1 `PetersenCoil.xGroundNominal`"));
  // A class must not appear in both kinds of finding: the coils state values, so they may not be
  // reported as valueless too.
  EXPECT_FALSE(has_message(assembled.findings, "2 PetersenCoil object(s) state no electrical value"));
}

// The reference bus comes from the first island whose reference node has a bus, then from the
// machines' candidate, and otherwise there is none. Buses with a regulating generator in service
// become PV unless they are the reference.
TEST(CgmesAssembly, AngleReferenceAndPvBuses) {
  const std::string nodes = core::str_cat(base_voltage("bv", "110"), topological_node("n1", "bv"),
                                          topological_node("n2", "bv"), topological_node("n3", "bv"));
  const auto island = [](std::string_view id, std::string_view node) {
    return core::str_cat("<cim:TopologicalIsland rdf:ID='", id,
                         "'><cim:TopologicalIsland.AngleRefTopologicalNode rdf:resource='#", node,
                         "'/></cim:TopologicalIsland>");
  };
  struct Case {
    std::string islands;
    // A bus number counted from 1, like `Generator::bus`, and not an index into the bus list.
    std::optional<std::uint64_t> candidate;
    std::vector<BusKind> kinds;
  };
  using enum BusKind;
  // The generators are the same for all rows, so bus 2 would be PV in each. In the first row
  // candidate 2 loses to the island that names `n3`, and bus 2 stays PV; in the second it becomes
  // the reference, which outranks PV.
  const Case cases[] = {
      // The first island's reference node has no bus: the next island decides.
      {core::str_cat(island("i1", "bv"), island("i2", "n3"), island("i3", "n1")), 2, {pq, pv, ref}},
      // No island: the machines' candidate.
      {"", 2, {pq, ref, pq}},
      // Neither: no REF bus (and a note).
      {"", std::nullopt, {pq, pv, pq}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.islands);
    auto fixture = assembly_fixture(core::str_cat(nodes, c.islands));
    // The function changes bus kinds in place, so each row works on its own copy of the buses from
    // a new fixture.
    std::vector<Bus> buses = fixture->buses;
    Generator in_service;
    in_service.bus = 2;
    Generator out_of_service;
    // This machine sits on bus 1, which has to stay PQ in the rows where no island names it,
    // because the machine is out of service.
    out_of_service.bus = 1;
    out_of_service.in_service = false;
    // Only a generator in service that regulates makes its bus PV.
    Generator not_regulating;
    not_regulating.bus = 3;
    not_regulating.voltage_regulation_on = false;
    // Bus 2 gets two regulating machines, and the second must not change the outcome.
    const std::vector<Generator> generators{in_service, out_of_service, in_service, not_regulating};
    // Called directly and not through `assemble`, because the candidate and the generators have to
    // be chosen freely here.
    set_reference_and_pv_buses(fixture->context(), c.candidate, generators, buses);
    std::vector<BusKind> kinds;
    for (const Bus& bus : buses) kinds.push_back(bus.kind);
    EXPECT_EQ(kinds, c.kinds);
    // Compares two truth values: the note has to appear when no bus is the reference and must be
    // absent when one is.
    EXPECT_EQ(has_message(fixture->findings, "no angle reference in the set (no TopologicalIsland, reference "
                                             "priority, or external injection); matrix consumers will report the "
                                             "missing slack"),
              std::find(c.kinds.begin(), c.kinds.end(), ref) == c.kinds.end());
  }
}

// Four lines cover the outcomes for a stated base voltage: `near` differs by too little to matter,
// `far` contradicts one of its ends, `blank` refers to a voltage without a value, and `loose` has
// no terminals to compare with.
TEST(CgmesAssembly, BaseVoltageReports) {
  // Equipment stating 110 kV against its terminals' buses.
  const std::string body = core::str_cat(
      base_voltage("a", "110"), base_voltage("b", "110.00000001"), base_voltage("c", "220"),
      "<cim:BaseVoltage rdf:ID='none'/>", topological_node("n110", "a"), topological_node("n110b", "b"),
      topological_node("n220", "c"),
      "<cim:ACLineSegment rdf:ID='near'><cim:ConductingEquipment.BaseVoltage rdf:resource='#a'/></cim:ACLineSegment>",
      assembly_terminal("near1", "near", "TopologicalNode", "n110"), assembly_terminal("near2", "near", "TopologicalNode", "n110b"),
      "<cim:ACLineSegment rdf:ID='far'><cim:ConductingEquipment.BaseVoltage rdf:resource='#a'/></cim:ACLineSegment>",
      assembly_terminal("far1", "far", "TopologicalNode", "n220"), assembly_terminal("far2", "far", "TopologicalNode", "n110"),
      "<cim:ACLineSegment rdf:ID='blank'><cim:ConductingEquipment.BaseVoltage rdf:resource='#none'/></cim:ACLineSegment>",
      "<cim:ACLineSegment rdf:ID='loose'><cim:ConductingEquipment.BaseVoltage rdf:resource='#a'/></cim:ACLineSegment>");
  std::string shared;
  // Seven identities for 400 kV again exceed the five a finding lists.
  for (int i = 1; i <= 7; ++i) shared += base_voltage(core::str_cat("v", i), "400");
  // No node or equipment refers to this 0 kV record, so the assembly has to succeed. The same
  // value is an error once a TopologicalNode uses it, as BusAndVoltageFailures shows.
  shared += base_voltage("zero", "0");
  const Assembled assembled = assemble(core::str_cat(body, shared));
  ASSERT_TRUE(assembled.network.ok()) << failure(assembled);
  const std::vector<std::string> found = assembly_messages(assembled.findings);
  // Counts messages that contain the text anywhere, whereas `has_message` looks at the start. That
  // suits the checks below, where the leading number or the rest of the message is left open.
  const auto count = [&](std::string_view part) {
    return std::count_if(found.begin(), found.end(),
                         [&](const std::string& m) { return m.find(part) != std::string::npos; });
  };
  // The buses of `near` are at 110 and 110.00000001 kV, and a difference that small is no
  // contradiction.
  EXPECT_EQ(count("ACLineSegment `near` states"), 0);
  // The first terminal of `far` is at 220 kV and the second at 110 kV, yet the message lists the
  // values in ascending order.
  EXPECT_TRUE(has_message(assembled.findings,
                          "ACLineSegment `far` states `ConductingEquipment.BaseVoltage` 110 kV, but its connected "
                          "voltage level value(s) are [110.0, 220.0] kV; Kelvane uses the connected voltage levels "
                          "and fresh CGMES writes their base voltages"));
  EXPECT_TRUE(has_message(assembled.findings,
                          "ACLineSegment `blank` property `ConductingEquipment.BaseVoltage` references BaseVoltage "
                          "`none` without a nominal voltage"));
  EXPECT_TRUE(has_message(assembled.findings,
                          "ACLineSegment `loose` states `ConductingEquipment.BaseVoltage` `a` (110 kV), but none of "
                          "its terminals resolve to a voltage level; fresh CGMES cannot reproduce this field"));
  EXPECT_TRUE(has_message(assembled.findings,
                          "7 distinct BaseVoltage identities [`v1`, `v2`, `v3`, `v4`, `v5`] and 2 more all declare "
                          "400 kV; Kelvane uses one source neutral voltage value and fresh CGMES emits one "
                          "deterministic BaseVoltage identity for that voltage"));
  EXPECT_EQ(count("2 distinct BaseVoltage"), 0);  // 110 and 110.00000001 are different values
  // Only the 400 kV group may be reported; base voltages that have their value to themselves are
  // not duplicates.
  EXPECT_EQ(count("distinct BaseVoltage"), 1);
}

// Splits one grid over four documents with different authorities, so the observations belong to
// another authority than the nodes they describe. This yields notes and must not stop the voltages
// from being applied.
TEST(CgmesAssembly, VoltageAuthorityNotes) {
  // The authority name also serves as the model id, which keeps the four headers apart.
  const auto document = [](std::string_view authority, std::string_view body) {
    return rdf_document(core::str_cat("<md:FullModel rdf:about='urn:uuid:", authority,
                                      "'><md:Model.modelingAuthoritySet>", authority,
                                      "</md:Model.modelingAuthoritySet></md:FullModel>", body));
  };
  // `xn` lies in a Line and is therefore a boundary node, while `in` lies in a voltage level. The
  // two cases have different messages.
  const std::string grid = core::str_cat(
      base_voltage("bv", "400"), "<cim:Line rdf:ID='boundary'/>", assembly_voltage_level("vl", "bv"),
      topological_node("xn", "bv", "<cim:TopologicalNode.ConnectivityNodeContainer rdf:resource='#boundary'/>"),
      topological_node("in", "bv", "<cim:TopologicalNode.ConnectivityNodeContainer rdf:resource='#vl'/>"));
  // `west` reaches both nodes and `east` only `xn`, so `xn` is the one shared by equipment of two
  // authorities.
  const std::string west = core::str_cat("<cim:ACLineSegment rdf:ID='w'/>",
                                         assembly_terminal("wt", "w", "TopologicalNode", "xn"),
                                         assembly_terminal("wi", "w", "TopologicalNode", "in"));
  const std::string east = core::str_cat("<cim:ACLineSegment rdf:ID='e'/>",
                                         assembly_terminal("et", "e", "TopologicalNode", "xn"));
  // `sx` states no value at all, which its message mentions; `si` states 401 kV, which has to
  // reach the bus.
  const std::string state = core::str_cat(sv_voltage("sx", "xn", ""),
                                          sv_voltage("si", "in", "<cim:SvVoltage.v>401</cim:SvVoltage.v>"));
  const Assembled assembled =
      assemble({document("grid", grid), document("west", west), document("east", east), document("sv", state)});
  ASSERT_TRUE(assembled.network.ok()) << failure(assembled);
  EXPECT_TRUE(has_message(assembled.findings,
                          "SvVoltage `sx` for boundary TopologicalNode `xn` belongs to modelingAuthoritySet `sv` and "
                          "supplies no voltage or angle value; the node is shared by conducting equipment from "
                          "modelingAuthoritySets [`east`, `west`]. Kelvane maps the shared node to one boundary bus"));
  EXPECT_TRUE(has_message(assembled.findings,
                          "SvVoltage `si` for TopologicalNode `in` belongs to modelingAuthoritySet `sv`, while the "
                          "node's ConnectivityNodeContainer belongs to `grid`; the raw v/angle observation is "
                          "retained"));
  // The observation was applied all the same.
  EXPECT_DOUBLE_EQ(assembled.network.value()->buses.get()[1].vm, 401.0 / 400.0);

  // The single-node lookups the detailed connectivity uses.
  auto fixture = assembly_fixture({document("grid", grid), document("sv", state)});
  // The lookup returns the raw 401 kV, not a per-unit value, and leaves the angle empty because
  // the record does not state one.
  EXPECT_EQ(sv_voltage_of_node(fixture->store, "in").value(), (std::pair{std::optional(401.0), std::optional<double>()}));
  // A voltage level has no observation. That is a successful result with two empty values, not an
  // error.
  EXPECT_EQ(sv_voltage_of_node(fixture->store, "vl").value(), (std::pair{std::optional<double>(), std::optional<double>()}));
  // The tuple holds the SvVoltage id, then the authority of that observation, then the authority
  // of the node's container.
  EXPECT_EQ(find_sv_voltage_authority_mismatch(fixture->store, "in"),
            (std::tuple{std::string("si"), std::string("sv"), std::string("grid")}));
  EXPECT_EQ(find_sv_voltage_authority_mismatch(fixture->store, "vl"), std::nullopt);
}

// ---- Calculated buses ----

struct Calculated {
  CaseResult<CalculatedTopology> topology;
  CgmesFindings findings;
  // Kept with the result because `bus_of` needs the store to turn a node id into a position.
  std::unique_ptr<cgmes_test::AssemblyFixture> fixture;

  // The bus numbers are indexed by a node's position in the store, and 0 means that the node got
  // no bus. The node must exist in the set, since the position is dereferenced without a check.
  std::uint64_t bus_of(std::string_view node) const {
    return topology.value().maps.node_bus_numbers[*fixture->store.position_of(node)];
  }
};

// Runs the bus calculation alone, without the rest of the assembly, so its findings can be
// compared as a complete list. The fixture moves into the result instead of ending here.
Calculated calculate(std::string_view body) {
  auto fixture = assembly_fixture(body);
  CgmesFindings findings;
  CaseResult<CalculatedTopology> topology =
      calculate_buses(fixture->store, fixture->terminals, fixture->sv_status, findings);
  return Calculated{std::move(topology), std::move(findings), std::move(fixture)};
}

// Derives the expected uid independently of the code under test: a name-based namespace UUID from
// the URL, then one from `calculated-bus:` and the node ids. `joined` has to be sorted and
// separated by commas, as in `a,b`, or the result differs.
std::string calculated_uid(std::string_view joined) {
  const core::Uuid name_space = core::name_based_uuid(core::k_uuid_namespace_url, "https://kelvane.org/cgmes");
  return core::uuid_text(core::name_based_uuid(name_space, core::str_cat("calculated-bus:", joined)));
}

// A 225 kV base voltage and a level `vl` that uses it, shared by most of the calculated bus tests.
const std::string k_level = core::str_cat(base_voltage("bv", "225"), assembly_voltage_level("vl", "bv"));

// Two nodes and one breaker: either the breaker joins them into bus 1, or they stay two buses. The
// single finding has to account for whichever happened.
TEST(CgmesCalculatedBuses, SwitchPositionsJoinAndSeparateNodes) {
  struct Case {
    std::string switch_properties;
    std::string more;
    bool joined;
    std::string clause;
  };
  // Refers to the breaker `sw` by id, so the status applies to the breaker built further down.
  const std::string out_of_service_status =
      "<cim:SvStatus rdf:ID='st'><cim:SvStatus.ConductingEquipment rdf:resource='#sw'/>"
      "<cim:SvStatus.inService>false</cim:SvStatus.inService></cim:SvStatus>";
  const std::string out_clause =
      "; 1 closed switch(es) out of service (SvStatus or Equipment.inService false) separate nodes";
  // Without any property a switch is closed. `normalOpen` decides only while `open` is missing, so
  // `open` false with `normalOpen` true still joins. An SvStatus that says out of service prevails
  // over an `Equipment.inService` of true.
  const Case cases[] = {
      {"<cim:Switch.open>false</cim:Switch.open>", "", true, ""},
      {"", "", true, ""},
      {"<cim:Switch.open>true</cim:Switch.open>", "", false, ""},
      {"<cim:Switch.normalOpen>true</cim:Switch.normalOpen>", "", false, ""},
      {"<cim:Switch.open>false</cim:Switch.open><cim:Switch.normalOpen>true</cim:Switch.normalOpen>", "", true, ""},
      {"<cim:Equipment.inService>true</cim:Equipment.inService>", out_of_service_status, false, out_clause},
      {"<cim:Equipment.inService>false</cim:Equipment.inService>", "", false, out_clause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switch_properties + c.more);
    // `b` is declared before `a`, which tells document order from sorted order: bus numbers follow
    // the first, uids the second.
    const std::string body = core::str_cat(k_level, assembly_connectivity_node("b", "vl", "Node B"),
                                           assembly_connectivity_node("a", "vl", "Node A"),
                                           breaker("sw", "a", "b", c.switch_properties), c.more);
    const Calculated result = calculate(body);
    ASSERT_TRUE(result.topology.ok()) << display_case_error(result.topology.error());
    const CalculatedTopology& topology = result.topology.value();
    // Used as a number: with one join there are 2 - 1 = 1 buses, without one 2 - 0 = 2.
    const std::size_t joined = c.joined ? 1 : 0;
    ASSERT_EQ(topology.buses.size(), 2 - joined);
    EXPECT_EQ(topology.buses[0].name, "Node B");
    EXPECT_EQ(topology.buses[0].base_kv, 225.0);
    EXPECT_EQ(result.bus_of("b"), 1u);
    EXPECT_EQ(result.bus_of("a"), c.joined ? 1u : 2u);
    EXPECT_EQ(topology.buses[0].uid, calculated_uid(c.joined ? "a,b" : "b"));
    // A closed switch that is out of service also separates the nodes, but it has its own clause
    // and must not be counted as open.
    const std::size_t open = !c.joined && c.clause.empty() ? 1 : 0;
    // The comparison covers the whole list, so any second finding fails the test as well.
    EXPECT_EQ(assembly_messages(result.findings),
              (std::vector<std::string>{core::str_cat(
                  "no TopologicalNode data: ", 2 - joined, " calculated bus(es) joined 2 ConnectivityNode(s) through ",
                  joined, " closed switch(es); ", open, " open switch(es) separate nodes", c.clause,
                  "; bus identities are UUIDv5 values derived from the joined ConnectivityNode mRIDs, not source "
                  "TopologicalNode mRIDs")}));
    EXPECT_EQ(topology.calculated_buses[0].container, "vl");
    // The node list keeps document order, `b` before `a`, although the uid above is built from
    // `a,b`.
    EXPECT_EQ(topology.calculated_buses[0].nodes,
              (c.joined ? std::vector<std::string>{"b", "a"} : std::vector<std::string>{"b"}));
  }
}

// `one` has a single terminal, while `loose` has two of which the second names no node. Both must
// be counted as unresolved, and `a` and `b` have to stay separate.
TEST(CgmesCalculatedBuses, UnresolvedSwitchesJoinNothing) {
  const std::string body = core::str_cat(
      k_level, assembly_connectivity_node("a", "vl"), assembly_connectivity_node("b", "vl"),
      "<cim:Breaker rdf:ID='one'/>", assembly_terminal("one_1", "one", "ConnectivityNode", "a"),
      "<cim:Disconnector rdf:ID='loose'/>", assembly_terminal("loose_1", "loose", "ConnectivityNode", "a"),
      "<cim:Terminal rdf:ID='loose_2'><cim:Terminal.ConductingEquipment rdf:resource='#loose'/></cim:Terminal>");
  const Calculated result = calculate(body);
  ASSERT_TRUE(result.topology.ok());
  EXPECT_EQ(result.topology.value().buses.size(), 2u);
  EXPECT_NE(result.findings.entries.front().message.find(
                "; 2 switch(es) without two ConnectivityNode terminals join nothing;"),
            std::string::npos);
}

TEST(CgmesCalculatedBuses, UidsDependOnTheJoinedNodesOnly) {
  // The same two joined nodes listed in the other order, under another bus number.
  const std::string first = core::str_cat(k_level, assembly_connectivity_node("zeta", "vl"), assembly_connectivity_node("alpha", "vl"),
                                          breaker("sw", "zeta", "alpha"));
  const std::string second = core::str_cat(k_level, assembly_connectivity_node("lone", "vl"), assembly_connectivity_node("alpha", "vl"),
                                           assembly_connectivity_node("zeta", "vl"), breaker("sw", "alpha", "zeta"));
  const Calculated a = calculate(first);
  const Calculated b = calculate(second);
  ASSERT_TRUE(a.topology.ok() && b.topology.ok());
  // The set declares `zeta` first, so matching `alpha,zeta` proves that the ids are sorted before
  // they are hashed.
  EXPECT_EQ(a.topology.value().buses[0].uid, calculated_uid("alpha,zeta"));
  // `lone` comes first here and takes bus 1, so the joined nodes become bus 2 at index 1. Their
  // uid has to be the same as in the first set, since it does not contain the bus number.
  EXPECT_EQ(b.topology.value().buses[1].uid, calculated_uid("alpha,zeta"));
  EXPECT_EQ(b.topology.value().buses[0].uid, calculated_uid("lone"));
}

// Covers where a calculated bus gets its voltage when the level states none, and where it gets its
// name. A busbar section on the bus takes precedence over the node for the name.
TEST(CgmesCalculatedBuses, NominalVoltagesAndNames) {
  const std::string equipment_voltage = core::str_cat(
      base_voltage("bv63", "63"), assembly_voltage_level("bare", ""), assembly_connectivity_node("n", "bare"),
      "<cim:EnergyConsumer rdf:ID='load'><cim:ConductingEquipment.BaseVoltage rdf:resource='#bv63'/>"
      "</cim:EnergyConsumer>",
      assembly_terminal("lt", "load", "ConnectivityNode", "n"));
  // Two transformer ends share one terminal. The expected 21 kV is the rated voltage of `e1`; the
  // 20 kV base voltage of `e2` must not replace it.
  const std::string end_voltage = core::str_cat(
      base_voltage("bv20", "20"), assembly_voltage_level("bare", ""), assembly_connectivity_node("n", "bare"),
      "<cim:PowerTransformer rdf:ID='tr'/>", assembly_terminal("tt", "tr", "ConnectivityNode", "n"),
      "<cim:PowerTransformerEnd rdf:ID='e1'><cim:TransformerEnd.Terminal rdf:resource='#tt'/>"
      "<cim:PowerTransformerEnd.ratedU>21</cim:PowerTransformerEnd.ratedU></cim:PowerTransformerEnd>"
      "<cim:PowerTransformerEnd rdf:ID='e2'><cim:TransformerEnd.Terminal rdf:resource='#tt'/>"
      "<cim:TransformerEnd.BaseVoltage rdf:resource='#bv20'/></cim:PowerTransformerEnd>");
  const std::string busbar = core::str_cat(
      k_level, assembly_connectivity_node("n", "vl", "Node"), "<cim:BusbarSection rdf:ID='bb1'>"
      "<cim:IdentifiedObject.name>Bar</cim:IdentifiedObject.name></cim:BusbarSection>",
      assembly_terminal("bt", "bb1", "ConnectivityNode", "n"));
  // Without a name the busbar's id is used, and even that id comes before the node's own name
  // `Node`.
  const std::string unnamed_busbar = core::str_cat(k_level, assembly_connectivity_node("n", "vl", "Node"),
                                                   "<cim:BusbarSection rdf:ID='bb1'/>",
                                                   assembly_terminal("bt", "bb1", "ConnectivityNode", "n"));
  struct Case {
    std::string body;
    double kv;
    std::string name;
  };
  const Case cases[] = {{equipment_voltage, 63.0, "n"},
                        {end_voltage, 21.0, "n"},
                        {busbar, 225.0, "Bar"},
                        {unnamed_busbar, 225.0, "bb1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Calculated result = calculate(c.body);
    ASSERT_TRUE(result.topology.ok()) << display_case_error(result.topology.error());
    ASSERT_EQ(result.topology.value().buses.size(), 1u);
    EXPECT_EQ(result.topology.value().buses[0].base_kv, c.kv);
    EXPECT_EQ(result.topology.value().buses[0].name, c.name);
    // The map has one entry per bus and has to agree with the base voltage stored on the bus
    // itself.
    EXPECT_EQ(result.topology.value().maps.bus_nominal_kv, std::vector<double>{c.kv});
  }
}

TEST(CgmesCalculatedBuses, ContainersAndFailures) {
  // A node in a Line that no terminal references gets no bus and is the sample of its clause.
  const std::string dropped = core::str_cat(k_level, assembly_connectivity_node("kept", "vl"), "<cim:Line rdf:ID='ln'/>",
                                            assembly_connectivity_node("stray", "ln"));
  const Calculated result = calculate(dropped);
  ASSERT_TRUE(result.topology.ok());
  EXPECT_EQ(result.topology.value().buses.size(), 1u);
  // Zero marks a node without a bus, since real bus numbers start at 1.
  EXPECT_EQ(result.bus_of("stray"), 0u);
  // The count of 2 nodes still includes `stray`; the later clause is what says that it got no bus.
  EXPECT_NE(result.findings.entries.back().message.find(
                "calculated bus(es) joined 2 ConnectivityNode(s) through 0 closed switch(es); 0 open switch(es) "
                "separate nodes; 1 ConnectivityNode(s) outside any VoltageLevel that no terminal references (sample "
                "`stray`) got no bus; bus identities"),
            std::string::npos);

  // A node joined to one of another voltage level: one bus in the first container, one note.
  const std::string spanning = core::str_cat(k_level, base_voltage("bv2", "63"), assembly_voltage_level("vl2", "bv2"),
                                             assembly_connectivity_node("low", "vl2"), assembly_connectivity_node("high", "vl"),
                                             breaker("sw", "low", "high"));
  // The breaker joins a 63 kV node to a 225 kV node, and this does not fail. `low` is declared
  // first, so the bus takes its level `vl2` and its 63 kV.
  const Calculated span = calculate(spanning);
  ASSERT_TRUE(span.topology.ok());
  ASSERT_EQ(span.topology.value().buses.size(), 1u);
  EXPECT_EQ(span.topology.value().buses[0].base_kv, 63.0);
  // `high` is mapped to the bus although the bus record does not list it: the map covers all
  // joined nodes, the record those of the bus's own container.
  EXPECT_EQ(span.bus_of("high"), 1u);
  EXPECT_EQ(span.topology.value().calculated_buses[0].nodes, std::vector<std::string>{"low"});
  EXPECT_EQ(assembly_messages(span.findings).front(),
            "calculated bus 1 joins ConnectivityNodes from more than one container through closed switches; it is "
            "placed in `vl2` and the 1 node(s) from other containers (sample `high`) map to it without a calculated "
            "bus record listing them");
  EXPECT_NE(assembly_messages(span.findings).back().find("; 1 bus(es) span more than one connectivity container;"),
            std::string::npos);

  struct Case {
    std::string body;
    std::string message;
  };
  // The second row needs its terminal. Without one the node in the Line would be dropped like
  // `stray` above, and no voltage would be looked for; with one it needs a bus that neither the
  // Line nor the consumer can give a voltage.
  const Case cases[] = {
      {core::str_cat(k_level, assembly_connectivity_node("free", "")),
       "ConnectivityNode `free` has no ConnectivityNode.ConnectivityNodeContainer reference, so its calculated bus "
       "has no voltage level"},
      {core::str_cat("<cim:Line rdf:ID='ln'/>", assembly_connectivity_node("n", "ln"), "<cim:EnergyConsumer rdf:ID='c'/>",
                     assembly_terminal("t", "c", "ConnectivityNode", "n")),
       "calculated bus for ConnectivityNode `n` has no nominal voltage: its container `ln` is not a VoltageLevel with "
       "a BaseVoltage and no attached conducting equipment states a BaseVoltage"},
      {core::str_cat(base_voltage("bv", "0"), assembly_voltage_level("vl", "bv"), assembly_connectivity_node("n", "vl")),
       "calculated bus for ConnectivityNode `n` has nonpositive nominal voltage 0 kV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Calculated failed = calculate(c.body);
    ASSERT_FALSE(failed.topology.ok());
    EXPECT_EQ(display_case_error(failed.topology.error()), core::str_cat("CGMES read error: ", c.message));
  }
}

// Node `a` lies in a bay of `vl` and node `b` in `vl` itself. The bay has to be replaced by its
// level before containers are compared, or the bus would seem to span two of them.
TEST(CgmesCalculatedBuses, BayContainersStandForTheirVoltageLevel) {
  const std::string body = core::str_cat(k_level,
                                         "<cim:Bay rdf:ID='bay'><cim:Bay.VoltageLevel rdf:resource='#vl'/></cim:Bay>",
                                         assembly_connectivity_node("a", "bay"), assembly_connectivity_node("b", "vl"),
                                         breaker("sw", "a", "b"));
  const Calculated result = calculate(body);
  ASSERT_TRUE(result.topology.ok());
  ASSERT_EQ(result.topology.value().buses.size(), 1u);
  EXPECT_EQ(result.topology.value().calculated_buses[0].container, "vl");
  // Both nodes are listed because they share a container once the bay is resolved.
  EXPECT_EQ(result.topology.value().calculated_buses[0].nodes, (std::vector<std::string>{"a", "b"}));
  // The summary is the single finding; a note on joined containers would be a second one.
  EXPECT_EQ(result.findings.entries.size(), 1u);
}


// Unused nodes have to be removed before base voltages are checked, because a TopologicalNode
// without one, like `b3`, is otherwise an error that ends the assembly.
TEST(CgmesAssembly, BoundaryNodesNothingUsesAreNoBuses) {
  // Boundary nodes lie in a Line: `b1` holds a load, `b2` (with an observed voltage) and `b3` (with
  // no base voltage at all) hold nothing; node `n` holds nothing either but is no boundary node.
  const std::string body = core::str_cat(
      base_voltage("bv", "220"), "<cim:Line rdf:ID='tie'/>",
      topological_node("b1", "bv", "<cim:TopologicalNode.ConnectivityNodeContainer rdf:resource='#tie'/>"),
      topological_node("b2", "bv", "<cim:TopologicalNode.ConnectivityNodeContainer rdf:resource='#tie'/>"),
      "<cim:TopologicalNode rdf:ID='b3'><cim:TopologicalNode.ConnectivityNodeContainer rdf:resource='#tie'/>"
      "</cim:TopologicalNode>",
      topological_node("n", "bv"), "<cim:EnergyConsumer rdf:ID='ld'/>",
      assembly_terminal("t", "ld", "TopologicalNode", "b1"),
      sv_voltage("s2", "b2", "<cim:SvVoltage.v>221</cim:SvVoltage.v>"));
  const Assembled assembled = assemble(body);
  ASSERT_TRUE(assembled.network.ok()) << failure(assembled);
  const BalancedNetworkTables& net = *assembled.network.value();
  // The numbering closes up over the nodes left out, so `n` becomes bus 2.
  ASSERT_EQ(net.buses.size(), 2u);
  EXPECT_EQ(net.buses.get()[0].uid, "b1");
  EXPECT_EQ(net.buses.get()[1].uid, "n");
  std::vector<std::string> placed;
  // `n` names no container. It makes a bus of the network but gets no entry among the bus-breaker
  // buses.
  for (const BusBreakerBus& bus : net.detailed_connectivity->get().bus_breaker_buses) {
    placed.emplace_back(bus.component.local_id());
  }
  EXPECT_EQ(placed, (std::vector<std::string>{"b1"}));
  EXPECT_TRUE(has_message(assembled.findings,
                          "2 boundary TopologicalNode(s) that no terminal uses (first `b2`) are no buses of the "
                          "network and were left out"));
  // Node `b2` was left out, so its observation `s2` is treated like one for an object that has no
  // bus.
  EXPECT_TRUE(has_message(assembled.findings, "1 SvVoltage record(s) observe a node that made no bus"));
  // Neither bus has a branch: one finding names them.
  EXPECT_TRUE(has_message(assembled.findings, "2 bus(es) have no in-service branch: `b1` (bus 1), `n` (bus 2); "));
}

TEST(CgmesAssembly, NodesJoinedAcrossLevelsOfOneSubstationFollowTheirBus) {
  // TopologicalNode `x` names level `a`; its node `cb` lies in level `b` of the same substation, with
  // a load and the second end of the coupler from `ca`.
  const auto body = [](std::string_view substation_of_b) {
    // The `rdf:about` elements add a TopologicalNode reference to records the helpers have already
    // defined. Nodes and terminals thus refer to both kinds of node, and the level of `cb`
    // disagrees with that of its bus.
    return core::str_cat(
        base_voltage("bv", "110"), "<cim:Substation rdf:ID='s'/><cim:Substation rdf:ID='t'/>",
        "<cim:VoltageLevel rdf:ID='a'><cim:VoltageLevel.BaseVoltage rdf:resource='#bv'/>"
        "<cim:VoltageLevel.Substation rdf:resource='#s'/></cim:VoltageLevel>",
        "<cim:VoltageLevel rdf:ID='b'><cim:VoltageLevel.BaseVoltage rdf:resource='#bv'/>"
        "<cim:VoltageLevel.Substation rdf:resource='#",
        substation_of_b, "'/></cim:VoltageLevel>",
        topological_node("x", "bv", "<cim:TopologicalNode.ConnectivityNodeContainer rdf:resource='#a'/>"),
        assembly_connectivity_node("ca", "a"), assembly_connectivity_node("cb", "b"),
        "<cim:ConnectivityNode rdf:about='#ca'><cim:ConnectivityNode.TopologicalNode rdf:resource='#x'/>"
        "</cim:ConnectivityNode><cim:ConnectivityNode rdf:about='#cb'><cim:ConnectivityNode.TopologicalNode "
        "rdf:resource='#x'/></cim:ConnectivityNode>",
        breaker("brk", "ca", "cb"), "<cim:EnergyConsumer rdf:ID='ld'/>",
        assembly_terminal("tl", "ld", "ConnectivityNode", "cb"),
        "<cim:Terminal rdf:about='#tl'><cim:Terminal.TopologicalNode rdf:resource='#x'/></cim:Terminal>",
        "<cim:Terminal rdf:about='#brk_1'><cim:Terminal.TopologicalNode rdf:resource='#x'/></cim:Terminal>",
        "<cim:Terminal rdf:about='#brk_2'><cim:Terminal.TopologicalNode rdf:resource='#x'/></cim:Terminal>");
  };
  const Assembled assembled = assemble(body("s"));
  ASSERT_TRUE(assembled.network.ok()) << failure(assembled);
  const DetailedConnectivity& detail = assembled.network.value()->detailed_connectivity->get();
  for (const ConnectivityNode& node : detail.connectivity_nodes) {
    // `cb` is declared in `b` but has to be recorded in `a`, the level that `x` names; otherwise
    // one bus would have nodes in two levels.
    EXPECT_EQ(node.voltage_level.local_id(), "a") << node.component.local_id();
    EXPECT_EQ(node.calculated_bus, std::optional<std::uint64_t>(1));
  }
  // Terminals follow the bus too, including those of the load and of the breaker's second end,
  // which are attached to `cb`.
  for (const Terminal& terminal : detail.terminals) {
    EXPECT_EQ(terminal.voltage_level.local_id(), "a") << terminal.equipment.local_id();
  }
  ASSERT_EQ(detail.switches.size(), 1u);
  // With both ends moved to `a` the breaker has to lie there as well.
  EXPECT_EQ(detail.switches[0].voltage_level.local_id(), "a");
  ASSERT_EQ(detail.calculated_buses.size(), 1u);
  // Both nodes are listed, unlike in the spanning case of the calculated buses, where nodes of the
  // other container are left out of the record.
  EXPECT_EQ(detail.calculated_buses[0].nodes.size(), 2u);
  // Only `cb` is counted, since `ca` lies in the level of `x` already.
  EXPECT_TRUE(has_message(assembled.findings,
                          "1 ConnectivityNode(s) lie on the bus of a TopologicalNode placed in another voltage level "
                          "of their substation (first `cb` of `b` on `x` of `a`)"));
  // With `b` in another substation the node is placed in `a` all the same, under its own finding.
  const Assembled apart = assemble(body("t"));
  ASSERT_TRUE(apart.network.ok()) << failure(apart);
  // The placement is the same as within one substation, and only the wording of the finding tells
  // the two situations apart.
  for (const ConnectivityNode& node : apart.network.value()->detailed_connectivity->get().connectivity_nodes) {
    EXPECT_EQ(node.voltage_level.local_id(), "a") << node.component.local_id();
  }
  EXPECT_TRUE(has_message(apart.findings,
                          "1 ConnectivityNode(s) lie on the bus of a TopologicalNode placed in a voltage level of "
                          "another substation (first `cb` of `b` on `x` of `a`)"));
}

}  // namespace
}  // namespace kelvane::tx
