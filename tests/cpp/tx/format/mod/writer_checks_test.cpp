/*
 * Checks the helpers that writers share before and while they emit text: cleaning fields, wording
 * notes on dropped data, and choosing substitutes for values a format cannot hold. Helpers that
 * report something append to a FindingCollector supplied by the caller, so the tests pass in a new
 * collector and compare the codes and messages left in it. Others return a derived value, or
 * change a network in place, and are checked directly. Much of the expected text depends on the
 * emit vocabulary of the target family, which supplies the code, and on the format name passed
 * beside it.
 */
#include "tx/format/mod/writer_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/reader.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

// Keeps the order of the findings, so comparing the list also checks how many there are.
std::vector<std::string> writer_checks_messages(const FindingCollector& findings) {
  std::vector<std::string> out;
  for (const core::Diagnostic& finding : findings.findings) out.push_back(finding.message);
  return out;
}

TEST(SanitizeTextField, ReplacesLineBreaksAndDelimitersOnly) {
  // Replacement is one character for one: the quote after "BUS " becomes a second space, and the
  // "'/" before the 1 becomes two.
  EXPECT_EQ(sanitize_text_field("BUS 'A'/1", "'/", ' '), "BUS  A  1");
  // An empty optional means nothing had to change, so a caller can tell a cleaned text from an
  // untouched one and must fall back to its own input.
  EXPECT_FALSE(sanitize_text_field("BUS A", "'/", ' ').has_value());
  // Line breaks are replaced even when the delimiter set is empty, and CR and LF count as two
  // characters.
  EXPECT_EQ(sanitize_text_field("a\r\nb", "", ' '), "a  b");
  // A space is replaced here only because it is in the delimiter set; the first test keeps the
  // space in "BUS A".
  EXPECT_EQ(sanitize_text_field("x\"y:z w", "\": \t/", '_'), "x_y_z_w");
  // Multi-byte characters are left alone.
  EXPECT_EQ(sanitize_text_field("Zürich/1", "/", ' '), "Zürich 1");
}

TEST(WarnDroppedAreaFields, WordsTheNoteByTarget) {
  const EmitVocabulary& pm = emit_vocabulary(EmitFamily::powermodels);
  BalancedNetwork network = fixtures::network_of({1});
  {
    Area area;
    area.slack_bus = 1;
    area.name = "north";
    areas_mut(network).push_back(area);
    FindingCollector findings;
    // The flag tells whether the target's bus rows carry the area number. With true the note lists
    // just the lost attributes; with false, as in the call below, it reports the whole record as
    // dropped.
    warn_dropped_area_fields(pm, "PowerModels JSON", true, network, findings);
    ASSERT_EQ(findings.findings.size(), 1u);
    EXPECT_EQ(findings.findings[0].code(), "EMIT.POWERMODELS.AREAS_DROPPED");
    EXPECT_EQ(findings.findings[0].message,
              "the area record states name, swing bus: PowerModels JSON bus rows carry the area number, but "
              "PowerModels JSON has no record for the area's attributes");
    FindingCollector dropped;
    warn_dropped_area_fields(emit_vocabulary(EmitFamily::pandapower), "pandapower JSON", false, network, dropped);
    EXPECT_EQ(writer_checks_messages(dropped), std::vector<std::string>{
                                     "1 area record dropped: pandapower JSON writes neither an area table nor a bus "
                                     "area number"});
  }
  BalancedNetwork three = fixtures::network_of({1});
  // A tolerance of 0.0 counts as not stated, which is why the note speaks of 2 of 3 records.
  for (double tolerance : {0.5, 0.0, 2.0}) {
    Area area;
    area.tolerance = tolerance;
    areas_mut(three).push_back(area);
  }
  FindingCollector findings;
  warn_dropped_area_fields(emit_vocabulary(EmitFamily::pslf), "PSLF .epc", true, three, findings);
  EXPECT_EQ(writer_checks_messages(findings), std::vector<std::string>{
                                    "2 of 3 area records state interchange tolerance: PSLF .epc bus rows carry the "
                                    "area number, but PSLF .epc has no record for the area's attributes"});
  // Areas that state nothing give no note.
  FindingCollector quiet;
  warn_dropped_area_fields(pm, "PowerModels JSON", true, fixtures::network_of({1}), quiet);
  EXPECT_TRUE(quiet.findings.empty());
}

TEST(WarnDroppedRatingSets, OneNotePerSet) {
  std::vector<Branch> branches{fixtures::branch(1, 2), fixtures::branch(3, 7)};
  // The sets go on the second branch alone. Notes name a branch by its position counted from one,
  // so index 1 appears as "branch 2", followed by its end buses 3 and 7.
  branches[1].rating_sets.push_back({"RATE4", 250.5});
  branches[1].rating_sets.push_back({"RATE5", 300});
  FindingCollector findings;
  warn_dropped_rating_sets(emit_vocabulary(EmitFamily::matpower), "MATPOWER .m", branches, findings);
  EXPECT_EQ(writer_checks_messages(findings),
            (std::vector<std::string>{"branch 2 (3 to 7) rating set RATE4=250.5 MVA dropped: MATPOWER .m has no field "
                                      "for branch rating sets beyond rate_a, rate_b, and rate_c",
                                      "branch 2 (3 to 7) rating set RATE5=300 MVA dropped: MATPOWER .m has no field "
                                      "for branch rating sets beyond rate_a, rate_b, and rate_c"}));
  EXPECT_EQ(findings.findings[0].code(), "EMIT.MATPOWER.RATING_SET_DROPPED");
}

TEST(SerializeCaseJson, NamesNullMembersOnceAtAnyDepth) {
  // max_q_mvar is null in two places, once inside an array, and must be named once. The bare null
  // in the array has no member name and adds nothing to the list.
  const auto tree = core::json::parse_value_tree(
      R"({"gen": {"data": [{"max_q_mvar": null}, null]}, "sgen": {"max_q_mvar": null}, "bus": {"vn_kv": null}})");
  ASSERT_TRUE(tree.ok());
  FindingCollector findings;
  // A finding recorded earlier must survive and stay first, so the note on null members is
  // expected at index 1.
  record_finding(findings, emit_entry(EmitFamily::pandapower, EmitSlot::field_dropped), "earlier");
  const CaseText text = serialize_case_json(emit_vocabulary(EmitFamily::pandapower), tree->root(), std::move(findings));
  ASSERT_EQ(text.diagnostics.size(), 2u);
  EXPECT_EQ(text.diagnostics[1].message, "non-finite numeric values written as JSON null in field(s): max_q_mvar, vn_kv");
  EXPECT_EQ(text.diagnostics[1].code(), "EMIT.PANDAPOWER.NOT_A_NUMBER");
  EXPECT_TRUE(text.canonical);
  // The first 12 characters show an indent of two spaces and "gen" still in first place, as in the
  // source.
  EXPECT_EQ(text.text.substr(0, 12), "{\n  \"gen\": {");
}

TEST(JoinIdsForWarning, PreviewsTheFirstFive) {
  std::vector<Bus> buses;
  for (std::uint64_t id = 1; id <= 7; ++id) buses.push_back(fixtures::bus(id));
  const auto joined = join_ids_for_warning(buses);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->first, 7u);
  // The count covers all seven buses while the preview stops after five ids and marks the rest
  // with dots.
  EXPECT_EQ(joined->second, "1, 2, 3, 4, 5, ...");
  buses.resize(2);
  buses[0].base_kv = 138;
  // NaN is listed like an unset base voltage, while 138 is not, so bus 2 alone remains.
  buses[1].base_kv = std::nan("");
  EXPECT_EQ(join_ids_for_warning(buses)->second, "2");
  buses[1].base_kv = 1;
  // When no bus qualifies the result is empty, so a caller has to test it before reading the
  // count.
  EXPECT_FALSE(join_ids_for_warning(buses).has_value());
}

TEST(InfiniteLimits, CountedAndReplacedOnAPrivateCopy) {
  BalancedNetwork network = fixtures::network_of({1});
  Generator generator = fixtures::generator(1);
  generator.qmax = std::numeric_limits<double>::infinity();
  // NaN is not infinite: of the three values set here, the count takes in qmax and the link's
  // qminf and gives 2.
  generator.qmin = std::nan("");
  generators_mut(network).push_back(generator);
  Hvdc link;
  link.qminf = -std::numeric_limits<double>::infinity();
  hvdc_mut(network).push_back(link);
  EXPECT_EQ(count_infinite_limits(network), 2u);

  // The copy is taken before the replacement, so a write into storage shared by both networks
  // would show up in the last check.
  const BalancedNetwork shared = network;
  replace_infinite_limits(network);
  // An infinite limit becomes the largest finite double with its sign kept; the NaN beside it
  // stays.
  EXPECT_EQ(network->generators[0].qmax, 1.7976931348623157e308);
  EXPECT_TRUE(std::isnan(network->generators[0].qmin));
  EXPECT_EQ(network->hvdc[0].qminf, -1.7976931348623157e308);
  EXPECT_EQ(count_infinite_limits(network), 0u);
  EXPECT_EQ(count_infinite_limits(shared), 2u);  // the other holder keeps its values
}

TEST(InferBusCoordinateSpace, GeographicOnlyWithinBounds) {
  std::vector<Bus> buses{fixtures::bus(1), fixtures::bus(2)};
  // With no locations at all there is nothing to infer from, which differs from the answer
  // "unknown".
  EXPECT_FALSE(infer_bus_coordinate_space(buses).has_value());
  // Just inside the limits of 180 degrees of longitude and 90 of latitude.
  buses[0].location = Location{-179.5, -89.9, std::nullopt};
  buses[1].location = Location{0, 0, std::nullopt};
  EXPECT_EQ(infer_bus_coordinate_space(buses), CoordinateSpaceKind::geographic);
  // A second coordinate of 95 cannot be a latitude, and one such bus is enough to make the whole
  // set unknown. A NaN coordinate below has the same effect.
  buses[1].location = Location{10, 95, std::nullopt};
  EXPECT_EQ(infer_bus_coordinate_space(buses), CoordinateSpaceKind::unknown);
  buses[1].location = Location{std::nan(""), 0, std::nullopt};
  EXPECT_EQ(infer_bus_coordinate_space(buses), CoordinateSpaceKind::unknown);
}

// The element a generator regulating a bus from another one names there: a load before a shunt
// before a generator, one in service before one out of service, and only records with a uid.
TEST(RegulatingTerminalsByBus, PrefersLoadsThenShuntsThenGeneratorsInService) {
  BalancedNetworkTables network;
  std::vector<Load> loads;
  // The load at bus 1 is out of service, so the shunt there is expected instead: service status
  // ranks above the kind of element.
  loads.push_back(fixtures::load(1, 10, 0, false));
  loads.back().uid = "idle";
  loads.push_back(fixtures::load(3));  // no uid
  std::vector<Shunt> shunts{fixtures::shunt(1), fixtures::shunt(2, 0, 0, false)};
  // At bus 2 the idle shunt s2 has to give way to the running generator g2, although shunts
  // normally come before generators.
  shunts[0].uid = "s1";
  shunts[1].uid = "s2";
  std::vector<Generator> generators{fixtures::generator(2), fixtures::generator(4, 100, false)};
  generators[0].uid = "g2";
  generators[1].uid = "g4";
  network.loads = SharedList<Load>(std::move(loads));
  network.shunts = SharedList<Shunt>(std::move(shunts));
  network.generators = SharedList<Generator>(std::move(generators));
  const BusMap<TerminalReference> terminals = regulating_terminals_by_bus(network);
  const auto at = [&](std::uint64_t bus) {
    const auto found = terminals.find(bus);
    // A bus without a usable element has no entry in the map, so it is shown as "none" and not
    // dereferenced.
    return found == terminals.end() ? std::string("none") : found->second.equipment.to_string();
  };
  EXPECT_EQ(at(1), ComponentId(core::new_component_id("shunt", "s1").value()).to_string());
  EXPECT_EQ(at(2), ComponentId(core::new_component_id("generator", "g2").value()).to_string());
  EXPECT_EQ(at(3), "none");
  // An element out of service is still used when the bus has nothing better.
  EXPECT_EQ(at(4), ComponentId(core::new_component_id("generator", "g4").value()).to_string());
  EXPECT_EQ(terminals.find(1)->second.terminal, 1);
}

TEST(LocalVoltageTarget, OwnBusSolutionElseSetPoint) {
  Generator generator = fixtures::generator(1);
  generator.vg = 1.02;
  Bus bus = fixtures::bus(1);
  bus.vm = 1.05;
  const LocalVoltageTarget solved = local_voltage_target(generator, &bus, 13.8);
  // The solved 1.05 pu wins over the set point of 1.02 pu: 1.05 * 13.8 = 14.49 kV. Once vm is NaN,
  // the set point gives 1.02 * 13.8 = 14.076 kV.
  EXPECT_DOUBLE_EQ(solved.kv, 1.05 * 13.8);
  EXPECT_TRUE(solved.from_solution);
  bus.vm = std::nan("");
  const LocalVoltageTarget stated = local_voltage_target(generator, &bus, 13.8);
  EXPECT_DOUBLE_EQ(stated.kv, 1.02 * 13.8);
  EXPECT_FALSE(stated.from_solution);
  // A null bus is a permitted input and has no solution to take a voltage from.
  EXPECT_FALSE(local_voltage_target(generator, nullptr, 13.8).from_solution);
}

// A set point of 0 pu or NaN at a bus that holds its voltage is no voltage to hold: the bus's voltage
// in the solution (the regulated bus's where the target writes one), else 1.0; a PQ bus's
// generator and a usable set point are written as stated.
TEST(UsableVoltageSetPoints, SubstitutesOnlyUnusablePointsAtHeldBuses) {
  // The bus that supplies the substitute depends on both `regulated` and `at_regulated_bus`. With
  // bus 2 regulated, the flag selects 0.95 from that bus; without it, the generator's own 1.03 is
  // used. Bus 9 does not exist, so that case falls back to the own bus as well.
  struct Case {
    const char* name;
    BusKind kind;
    double vg, own_vm;
    std::optional<std::uint64_t> regulated;
    bool at_regulated_bus;
    double expected;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"zero at PV", BusKind::pv, 0.0, 1.03, std::nullopt, false, 1.03},
      {"NaN at reference", BusKind::ref, nan, 0.98, std::nullopt, false, 0.98},
      {"negative at PV", BusKind::pv, -1.0, 1.01, std::nullopt, false, 1.01},
      {"no solved voltage", BusKind::ref, 0.0, 0.0, std::nullopt, false, 1.0},
      {"regulated bus", BusKind::pv, 0.0, 1.03, 2, true, 0.95},
      {"regulation not written", BusKind::pv, 0.0, 1.03, 2, false, 1.03},
      {"missing regulated bus", BusKind::pv, 0.0, 1.03, 9, true, 1.03},
      {"PQ bus", BusKind::pq, 0.0, 1.03, std::nullopt, false, 0.0},
      {"usable", BusKind::pv, 1.04, 1.03, std::nullopt, false, 1.04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BalancedNetworkTables network;
    Bus own = fixtures::bus(1), remote = fixtures::bus(2);
    own.kind = c.kind;
    own.vm = c.own_vm;
    remote.vm = 0.95;
    // The list copies both buses, so their kind and voltage have to be set before this line.
    network.buses = SharedList<Bus>(std::vector<Bus>{own, remote});
    Generator generator = fixtures::generator(1);
    generator.vg = c.vg;
    generator.regulated_bus = c.regulated;
    network.generators = SharedList<Generator>(std::vector<Generator>{generator, fixtures::generator(2)});
    FindingCollector findings;
    const std::vector<double> points =
        usable_voltage_set_points(emit_vocabulary(EmitFamily::psse), "PSS/E", network, c.at_regulated_bus, findings);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[0], c.expected);
    // The points line up with the generator list by index, and the second generator must come
    // through unchanged.
    EXPECT_DOUBLE_EQ(points[1], fixtures::generator(2).vg);
    // The PQ bus keeps its 0.0, so expected and stated values agree there and no finding may
    // appear.
    const bool substituted = std::isnan(c.vg) || c.expected != c.vg;
    ASSERT_EQ(findings.findings.size(), substituted ? 1u : 0u);
    if (substituted) {
      EXPECT_EQ(findings.findings[0].code(), "EMIT.PSSE.VALUE_SUBSTITUTED");
    }
  }
}

TEST(UsableVoltageSetPoints, OneNoteNamesTheFirstFiveBuses) {
  BalancedNetworkTables network;
  std::vector<Bus> buses;
  std::vector<Generator> generators;
  for (std::uint64_t id = 1; id <= 6; ++id) {
    buses.push_back(fixtures::bus(id));
    buses.back().kind = BusKind::pv;
    generators.push_back(fixtures::generator(id));
    // Each of the six generators has an unusable set point at a PV bus, one more than the note
    // lists by name.
    generators.back().vg = 0.0;
  }
  network.buses = SharedList<Bus>(std::move(buses));
  network.generators = SharedList<Generator>(std::move(generators));
  FindingCollector findings;
  // The returned set points are not needed here; what counts is that six substitutions leave one
  // note and not six.
  usable_voltage_set_points(emit_vocabulary(EmitFamily::matpower), "MATPOWER .m", network, false, findings);
  EXPECT_EQ(writer_checks_messages(findings),
            std::vector<std::string>{
                "6 generator(s) at reference or PV buses state no usable voltage set point (`vg` 0); each was written "
                "with its bus's voltage in the network's solution, or 1.0 pu where it has none, as MATPOWER .m holds "
                "the bus at it: bus 1 at 1 pu, bus 2 at 1 pu, bus 3 at 1 pu, bus 4 at 1 pu, bus 5 at 1 pu, ..."});
}

}  // namespace
}  // namespace kelvane::tx
