// The reader context of the CGMES assembly: terminal order, SvStatus and SvPowerFlow observations,
// in-service states and injection powers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/support/assembly_fixture.h"

namespace kelvane::tx {
namespace {

using cgmes_test::assembly_fixture;

// Ids go in bare as rdf:ID, while `equipment` and `node` get the leading `#` that turns them into
// references. `more` is spliced in as raw XML before the closing tag, so a caller can add a
// sequence number or a connected flag, or pass an empty string to leave both out.
std::string cgmes_terminal(std::string_view id, std::string_view equipment, std::string_view node, std::string_view more) {
  return core::str_cat("<cim:Terminal rdf:ID='", id, "'><cim:Terminal.ConductingEquipment rdf:resource='#", equipment,
                       "'/><cim:Terminal.TopologicalNode rdf:resource='#", node, "'/>", more, "</cim:Terminal>");
}

// Both nodes share the one 110 kV base voltage. Their order matters: buses are numbered from 1 as
// the nodes load, so `n1` is bus 1 and `n2` is bus 2, and the bus numbers expected below rest on
// that.
constexpr std::string_view k_cgmes_nodes =
    "<cim:BaseVoltage rdf:ID='bv'><cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>"
    "<cim:TopologicalNode rdf:ID='n1'><cim:TopologicalNode.BaseVoltage rdf:resource='#bv'/></cim:TopologicalNode>"
    "<cim:TopologicalNode rdf:ID='n2'><cim:TopologicalNode.BaseVoltage rdf:resource='#bv'/></cim:TopologicalNode>";

// The terminals load as t3, t2, ta, tb and come back as ta, tb, t2, t3: those without a number
// lead in load order, then the numbered ones ascend. The number is accepted under both the
// `Terminal` and the `ACDCTerminal` property name. The DC terminal index orders differently, with
// unnumbered terminals last.
TEST(CgmesContext, TerminalsFollowSequenceNumbersThenLoadOrder) {
  const std::string body = core::str_cat(
      k_cgmes_nodes, "<cim:ACLineSegment rdf:ID='e'/>",
      cgmes_terminal("t3", "e", "n1", "<cim:Terminal.sequenceNumber>3</cim:Terminal.sequenceNumber>"),
      cgmes_terminal("t2", "e", "n2", "<cim:ACDCTerminal.sequenceNumber>2</cim:ACDCTerminal.sequenceNumber>"),
      cgmes_terminal("ta", "e", "n1", ""), cgmes_terminal("tb", "e", "n2", ""),
      "<cim:Terminal rdf:ID='loose'><cim:Terminal.TopologicalNode rdf:resource='#n2'/></cim:Terminal>");
  auto fixture = assembly_fixture(body);
  const CgmesReaderContext context = fixture->context();
  EXPECT_EQ(terminals_of(context, "e"), (std::vector<std::string_view>{"ta", "tb", "t2", "t3"}));
  // Argument 2 selects `t2`, which sits on `n2`, hence bus 2. Argument 4 matches none of the four
  // terminals and gives nullopt; a one-based position would have reached `t3` and returned bus 1.
  EXPECT_EQ(terminal_bus(context, "e", 2), 2u);
  EXPECT_EQ(terminal_bus(context, "e", 4), std::nullopt);
  // `loose` names no conducting equipment, so it is missing from the list for `e`, yet its node
  // can still be looked up by terminal id.
  EXPECT_EQ(node_of_terminal(context, "loose"), "n2");
  EXPECT_EQ(node_bus(context, "n2"), 2u);
  EXPECT_DOUBLE_EQ(bus_base_kv(context, 2), 110.0);
}

TEST(CgmesContext, InServiceStatePrefersSvStatusThenSshThenTerminals) {
  // The two SvStatus objects of `a` agree, because `false` and `0` both read as false; a repeated
  // observation is an error only when the values differ. `b` has just a disconnected terminal to
  // go by, and `c` has nothing that says it is out of service.
  const std::string body = core::str_cat(
      k_cgmes_nodes,
      "<cim:EnergyConsumer rdf:ID='a'><cim:Equipment.inService>true</cim:Equipment.inService></cim:EnergyConsumer>"
      "<cim:SvStatus rdf:ID='s'><cim:SvStatus.ConductingEquipment rdf:resource='#a'/>"
      "<cim:SvStatus.inService>false</cim:SvStatus.inService></cim:SvStatus>"
      "<cim:SvStatus rdf:ID='s2'><cim:SvStatus.ConductingEquipment rdf:resource='#a'/>"
      "<cim:SvStatus.inService>0</cim:SvStatus.inService></cim:SvStatus>"
      "<cim:EnergyConsumer rdf:ID='b'/><cim:EnergyConsumer rdf:ID='c'/>",
      cgmes_terminal("tb", "b", "n1", "<cim:ACDCTerminal.connected>false</cim:ACDCTerminal.connected>"),
      cgmes_terminal("tc", "c", "n1", ""));
  auto fixture = assembly_fixture(body);
  const CgmesReaderContext context = fixture->context();
  EXPECT_FALSE(equipment_in_service(context, "a").value());
  EXPECT_EQ(fixture->messages(), (std::vector<std::string>{
                                     "equipment `a` has SvStatus.inService=false but SSH Equipment.inService=true; "
                                     "Kelvane used the solved SvStatus value"}));
  EXPECT_FALSE(equipment_in_service(context, "b").value());
  EXPECT_TRUE(equipment_in_service(context, "c").value());
  // The count stays at one after all three queries: falling back to terminals for `b` and `c`
  // records no finding, only the contradiction on `a` does.
  EXPECT_EQ(fixture->findings.entries.size(), 1u);
}

// Unlike a contradiction between SvStatus and SSH, which is settled with a finding, these inputs
// make the status read fail. The messages show how an object is labelled: by its
// IdentifiedObject.name when it has one (`S`), otherwise by its id (`a`, `s1`).
TEST(CgmesContext, ConflictingObservationsFail) {
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"<cim:EnergyConsumer rdf:ID='a'/>"
       "<cim:SvStatus rdf:ID='s1'><cim:SvStatus.ConductingEquipment rdf:resource='#a'/>"
       "<cim:SvStatus.inService>true</cim:SvStatus.inService></cim:SvStatus>"
       "<cim:SvStatus rdf:ID='s2'><cim:SvStatus.ConductingEquipment rdf:resource='#a'/>"
       "<cim:SvStatus.inService>false</cim:SvStatus.inService></cim:SvStatus>",
       "CGMES read error: conducting equipment a has conflicting SvStatus.inService values"},
      {"<cim:SvStatus rdf:ID='s1'><cim:IdentifiedObject.name>S</cim:IdentifiedObject.name></cim:SvStatus>",
       "CGMES read error: SvStatus S has no SvStatus.ConductingEquipment reference"},
      {"<cim:EnergyConsumer rdf:ID='a'/><cim:SvStatus rdf:ID='s1'><cim:SvStatus.ConductingEquipment "
       "rdf:resource='#a'/></cim:SvStatus>",
       "CGMES read error: SvStatus s1 has no boolean SvStatus.inService value"},
  };
  for (const Case& test : cases) {
    // The document is loaded and merged step by step here, so that the result of
    // `read_sv_statuses` itself can be inspected. Load and merge are asserted first because the
    // later steps use their results.
    auto fixture = std::make_unique<cgmes_test::AssemblyFixture>();
    CaseResult<CgmesDocument> document =
        load_cgmes_document(CgmesProfileDocument{"d.xml", cgmes_test::rdf_document(test.body)});
    ASSERT_TRUE(document.ok());
    ASSERT_TRUE(merge_document_objects(fixture->store, std::move(document.value().objects), std::nullopt).ok());
    CaseResult<std::vector<std::int8_t>> statuses = read_sv_statuses(fixture->store);
    ASSERT_FALSE(statuses.ok()) << test.body;
    EXPECT_EQ(display_case_error(statuses.error()), test.message);
  }
}

TEST(CgmesContext, PowerFlowsNotePartialObservations) {
  const std::string body = core::str_cat(
      k_cgmes_nodes, "<cim:EnergyConsumer rdf:ID='a'/>", cgmes_terminal("ta", "a", "n1", ""),
      "<cim:SvPowerFlow rdf:ID='f1'><cim:SvPowerFlow.Terminal rdf:resource='#ta'/>"
      "<cim:SvPowerFlow.p>12</cim:SvPowerFlow.p></cim:SvPowerFlow>"
      "<cim:SvPowerFlow rdf:ID='f2'><cim:SvPowerFlow.Terminal rdf:resource='#ta'/>"
      "<cim:SvPowerFlow.p>5</cim:SvPowerFlow.p><cim:SvPowerFlow.q>-1.5</cim:SvPowerFlow.q></cim:SvPowerFlow>");
  auto fixture = assembly_fixture(body);
  // The messages are compared before `context()` is called, so the partial flow `f1` has already
  // been reported while the fixture was being assembled.
  EXPECT_EQ(fixture->messages(), (std::vector<std::string>{
                                     "SvPowerFlow `f1` for terminal `ta` has active power 12 MW but no reactive "
                                     "power; CGMES requires both p and q, so the partial observation was not mapped"}));
  const CgmesReaderContext context = fixture->context();
  const auto pq = read_injection_pq(context, "a", "EnergyConsumer");
  ASSERT_TRUE(pq.ok());
  // `f1` contributes nothing: its 12 MW is neither added to the 5 MW of `f2` nor treated as a
  // conflict with it.
  EXPECT_EQ(pq.value(), (std::pair{5.0, -1.5}));
  EXPECT_EQ(fixture->messages().back(),
            "EnergyConsumer `a` has no SSH p or q assignment; Kelvane used its complete SvPowerFlow terminal result "
            "p=5 MW and q=-1.5 MVAr");
}

TEST(CgmesContext, InjectionPowerFallsBackOnZero) {
  auto fixture = assembly_fixture(core::str_cat(
      k_cgmes_nodes,
      "<cim:EnergyConsumer rdf:ID='a'><cim:EnergyConsumer.q>2</cim:EnergyConsumer.q></cim:EnergyConsumer>"
      "<cim:EnergyConsumer rdf:ID='b'/>"));
  const CgmesReaderContext context = fixture->context();
  EXPECT_EQ(read_injection_pq(context, "a", "EnergyConsumer").value(), (std::pair{0.0, 2.0}));
  EXPECT_EQ(read_injection_pq(context, "b", "EnergyConsumer").value(), (std::pair{0.0, 0.0}));
  // There is one finding per consumer. `b` accounts for the second, and the first, from the
  // earlier query, covers the p that `a` leaves out while its q of 2 is kept.
  ASSERT_EQ(fixture->findings.entries.size(), 2u);
  EXPECT_EQ(fixture->findings.entries[0].code, &k_read_cgmes_value_defaulted);
  EXPECT_EQ(fixture->messages()[1],
            "EnergyConsumer `b` has neither SSH p/q assignments nor a complete SvPowerFlow terminal result; p and q "
            "were defaulted to zero");
}

}  // namespace
}  // namespace kelvane::tx
