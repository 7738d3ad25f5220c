// The .raw record readers: buses, loads, fixed shunts, generators, areas, branches, switching
// devices, transformers, switched shunts, two-terminal DC lines, and the control references settled
// after the read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tx/format/psse/connectivity.h"
#include "tx/format/psse/psse_test_support.h"

namespace kelvane::tx {
namespace {

using psse_testing::case_text;
using psse_testing::read_raw;

// Gives no value for a missing key, a non-number or a floating-point number. A comparison with an
// integer therefore also checks that the extra was stored as an integer: a stored 5.0 would not
// match 5.
std::optional<std::int64_t> extra_int(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  const auto number = value->as_number();
  if (number.kind == core::json::NumberKind::f64) return std::nullopt;
  // Integers may be stored unsigned or signed, so the matching member has to be read; the cast
  // keeps its value up to 2^63 - 1.
  return number.kind == core::json::NumberKind::u64 ? static_cast<std::int64_t>(number.u64) : number.i64;
}

std::optional<double> extra_real(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_number() || value->as_number().kind != core::json::NumberKind::f64) return std::nullopt;
  return value->as_number().f64;
}

std::optional<std::string> extra_string(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  // Returns a copy, so the result does not depend on the looked-up value staying alive.
  return std::string{value->as_string()};
}

// Reads a case of the revision that must succeed.
BalancedNetwork network_of(int revision, const std::string& body, psse_testing::Read* keep = nullptr) {
  // The body goes through case_text, so tests can jump between sections with one `BEGIN`
  // terminator and leave out the empty sections in between.
  auto read = read_raw(case_text(revision, body));
  // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one. The error text is printed on failure.
  EXPECT_TRUE(read.network) << read.error_text();
  if (!read.network) return BalancedNetwork{};
  // The copy must be taken before the read is moved into `keep`, since the move may empty it. The
  // caller can then use both the network and the findings.
  BalancedNetwork network = *read.network;
  if (keep != nullptr) *keep = std::move(read);
  return network;
}

std::string failure_of(int revision, const std::string& body) {
  const auto read = read_raw(case_text(revision, body));
  // If the read unexpectedly succeeds, this fails and error_text returns an empty string, so the
  // caller's comparison fails as well.
  EXPECT_TRUE(read.error);
  return read.error_text();
}

// ---- Buses ----

TEST(PsseReaderRecords, BusDefaultsAndLimits) {
  // Bus 7 has nothing but its number and shows every default; bus 8 states all thirteen fields.
  const auto network = network_of(33, "7\n8, 'EIGHT', 230.0, 2, 3, 4, 7, 1.02, -5.0, 1.05, 0.95, 1.05, 0.9\n");
  const Bus& plain = network->buses[0];
  EXPECT_EQ(plain.id, 7u);
  EXPECT_EQ(plain.kind, BusKind::pq);
  EXPECT_EQ(plain.vm, 1.0);
  EXPECT_EQ(plain.va, 0.0);
  EXPECT_EQ(plain.base_kv, 0.0);
  EXPECT_EQ(plain.area, 0u);
  EXPECT_EQ(plain.zone, 0u);
  EXPECT_EQ(plain.vmax, 1.1);
  EXPECT_EQ(plain.vmin, 0.9);
  EXPECT_FALSE(plain.name);
  EXPECT_TRUE(plain.extras.empty());
  const Bus& full = network->buses[1];
  EXPECT_EQ(full.name, "EIGHT");
  EXPECT_EQ(full.kind, BusKind::pv);
  EXPECT_EQ(full.area, 3u);
  EXPECT_EQ(full.zone, 4u);
  // The owner has no field of its own in the bus and is kept as an extra. Bus 7 states none and
  // keeps its extras empty.
  EXPECT_EQ(extra_int(full.extras, "psse_owner"), 7);
  EXPECT_EQ(full.vmax, 1.05);
  EXPECT_EQ(full.vmin, 0.95);
  EXPECT_FALSE(full.evhi);  // equal to vmax
  // The emergency limits are stored just where they differ from the normal ones: 0.9 against 0.95
  // is kept, while the upper limit 1.05 repeats vmax.
  EXPECT_EQ(full.evlo, 0.9);
  // Revision 32 reads no voltage limits.
  const auto v32 = network_of(32, "8, 'EIGHT', 230.0, 2, 3, 4, 1, 1.02, -5.0, 1.05, 0.95, 1.05, 0.9\n");
  // The record states 1.05 and 0.95, but those fields lie past the revision 32 layout, so the
  // defaults stand.
  EXPECT_EQ(v32->buses[0].vmax, 1.1);
  EXPECT_FALSE(v32->buses[0].evlo);
}

TEST(PsseReaderRecords, BusTypesAndIdentifiers) {
  // Type codes outside the known ones, here 5 and -1, fall back to a PQ bus. The code 3.9 is cut
  // to 3 and gives a reference bus; rounding would make it 4, an isolated one.
  const auto network = network_of(33, "1, '', 0, 5\n2, '', 0, -1\n3, '', 0, 3.9\n4, '', 0, 4\n");
  EXPECT_EQ(network->buses[0].kind, BusKind::pq);
  EXPECT_EQ(network->buses[1].kind, BusKind::pq);
  EXPECT_EQ(network->buses[2].kind, BusKind::ref);
  EXPECT_EQ(network->buses[3].kind, BusKind::isolated);
  // A line holding just a comment is still a record in the bus data, and it fails for want of an
  // id.
  EXPECT_EQ(failure_of(33, "/ only a comment\n"), "PSS/E .raw read error: bus record missing numeric id (field I)");
  EXPECT_EQ(failure_of(33, "x1, 'A'\n"), "PSS/E .raw read error: bus record missing numeric id (field I)");
  // Here the field is a number, so the complaint is its range rather than a missing id. Infinity
  // ends the same way.
  EXPECT_EQ(failure_of(33, "-1, 'A'\n"),
            "PSS/E .raw read error: `bus field I` value -1.0 is outside the id range 0..2^63");
  EXPECT_EQ(failure_of(33, "inf\n"), "PSS/E .raw read error: `bus field I` value inf is outside the id range 0..2^63");
}

// ---- Loads and fixed shunts ----

TEST(PsseReaderRecords, LoadComponentsAndVoltageModels) {
  psse_testing::Read read;
  // The bus lies in area 2 and zone 3, which the loads are compared with. The first load repeats
  // both and the last one states area 1. The four records differ in which of IP, SCALE, LOADTYPE
  // and INTRPT departs from its default.
  const auto network = network_of(35,
                                  "1, '', 0, 1, 2, 3\n0 / BEGIN LOAD DATA\n"
                                  "1, '1', 1, 2, 3, 0.0, 0.0, 5.0\n"
                                  "1, '2', 1, 0, 0, 10.0, 2.0, 0, 0, 0, 0, 1, 0\n"
                                  "1, 'X', 0, 1, 1, 1.0, 1.0, 0, 0, 0, 0, 1, 1, 0, 0.0, 0.0, 0, 3\n"
                                  "1, 'Y', 1, 1, 1, 1.0, 1.0, 0, 0, 0, 0, 1, 1, 1, 0.0, 0.0, 0, 'ABC'\n",
                                  &read);
  const auto& loads = network->loads;
  ASSERT_EQ(loads.size(), 4u);
  // Only IP: ZIP with all six components kept; the area and zone of the bus are not kept.
  const auto* zip = std::get_if<ZipLoadModel>(&*loads[0].voltage_model);
  ASSERT_NE(zip, nullptr);
  // The stated total is the demand at nominal voltage, so a load with PL 0.0 and IP 5.0 has p =
  // 5.0.
  EXPECT_EQ(loads[0].p, 5.0);
  EXPECT_EQ(zip->p_constant_current, 5.0);
  EXPECT_EQ(extra_real(loads[0].extras, "psse_ip"), 5.0);
  // Zero components are kept too once any current or admittance part is present, so the record's
  // split can be reproduced in full.
  EXPECT_EQ(extra_real(loads[0].extras, "psse_pl"), 0.0);
  EXPECT_FALSE(loads[0].extras.find("psse_area"));
  // The id `1` is the default and is not stored. The second load's id is `2` and appears in its
  // extras.
  EXPECT_FALSE(loads[0].extras.find("id"));
  // SCALE 0: ZIP with the scaling, no component extras.
  zip = std::get_if<ZipLoadModel>(&*loads[1].voltage_model);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->scaling, 0.0);
  EXPECT_EQ(extra_int(loads[1].extras, "psse_scal"), 0);
  // A ZIP model chosen for its scaling alone has a constant-power split that p and q already
  // state, so no component extras are needed.
  EXPECT_FALSE(loads[1].extras.find("psse_pl"));
  EXPECT_EQ(extra_string(loads[1].extras, "id"), "2");
  // LOADTYPE 3: ZIP with the load type, kept as text as well.
  zip = std::get_if<ZipLoadModel>(&*loads[2].voltage_model);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->load_type, 3);
  EXPECT_EQ(extra_string(loads[2].extras, "psse_loadtype"), "3");
  EXPECT_FALSE(loads[2].in_service);
  // LOADTYPE ABC: constant power, kept as text; INTRPT is retained with a remark.
  EXPECT_TRUE(std::holds_alternative<ConstantPowerLoadModel>(*loads[3].voltage_model));
  // A load type that is not a number has no place in the typed model, so the text in the extras is
  // its sole trace.
  EXPECT_EQ(extra_string(loads[3].extras, "psse_loadtype"), "ABC");
  EXPECT_EQ(extra_int(loads[3].extras, "psse_intrpt"), 1);
  EXPECT_EQ(extra_int(loads[3].extras, "psse_area"), 1);  // the bus is in area 2
  // One finding, because INTRPT is nonzero in load Y alone.
  EXPECT_EQ(read.messages("READ.PSSE.RETAINED_SOURCE_ONLY"),
            std::vector<std::string>{"PSS/E load at bus 1 id \"Y\": interruptible/DG/flag fields are retained in extras"});
}

// The file's YQ is signed as a susceptance, positive when it supplies reactive power, while the
// network counts q as demand. The sign is therefore turned for this one component.
TEST(PsseReaderRecords, ConstantAdmittanceReactivePartIsSignedAsASusceptance) {
  // YQ -100 is an inductive part drawing 100 Mvar at 1 pu; YQ 40 a capacitive one giving 40.
  const auto network = network_of(33,
                                  "1, '', 0, 1, 1, 1\n0 / BEGIN LOAD DATA\n"
                                  "1, '1', 1, 1, 1, 10.0, 5.0, 2.0, 3.0, 4.0, -100.0, 1, 1\n"
                                  "1, '2', 1, 1, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 40.0, 1, 1\n");
  const auto& loads = network->loads;
  ASSERT_EQ(loads.size(), 2u);
  // The parts add up at 1 pu: 10 + 2 + 4 = 16 for p, and 5 + 3 + 100 = 108 for q, with YQ -100
  // counted as +100.
  EXPECT_EQ(loads[0].p, 16.0);
  EXPECT_EQ(loads[0].q, 108.0);
  const auto* zip = std::get_if<ZipLoadModel>(&*loads[0].voltage_model);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->q_constant_power, 5.0);
  EXPECT_EQ(zip->q_constant_current, 3.0);
  EXPECT_EQ(zip->q_constant_impedance, 100.0);
  EXPECT_EQ(zip->p_constant_impedance, 4.0);
  // The extras keep the record's fields as written.
  EXPECT_EQ(extra_real(loads[0].extras, "psse_yq"), -100.0);
  EXPECT_EQ(loads[1].q, -40.0);
  zip = std::get_if<ZipLoadModel>(&*loads[1].voltage_model);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->q_constant_impedance, -40.0);
  // A sign turn applied to more than YQ would make this -0.0, which compares equal to 0.0, so the
  // sign bit is checked.
  EXPECT_FALSE(std::signbit(zip->q_constant_power));
}

// The load states area 1 and its bus area 2, so the load's own area has to be stored. A writer
// going by the bus alone would lose it.
TEST(PsseReaderRecords, LoadAreaBeforeItsBusAndRevision32) {
  // A load in another area than its bus keeps its area; revision 32 reads no INTRPT.
  const auto network = network_of(32, "1, '', 0, 1, 2, 1\n0 / BEGIN LOAD DATA\n"
                                      "1, '1', 1, 1, 1, 1.0, 0.0, 0, 0, 0, 0, 1, 1, 1\n");
  EXPECT_EQ(extra_int(network->loads[0].extras, "psse_area"), 1);
  // The record does hold a fourteenth field with the value 1, where later revisions have INTRPT,
  // but the revision 32 layout ends at SCALE.
  EXPECT_FALSE(network->loads[0].extras.find("psse_intrpt"));
}

TEST(PsseReaderRecords, FixedShuntIdentifiers) {
  // The second record quotes its id with blanks on both sides and stops after the conductance, so
  // it tests trimming and a missing susceptance.
  const auto network = network_of(33, "1\n0 / BEGIN FIXED SHUNT DATA\n1, '1', 1, 0.0, 19.0\n1, ' 2 ', 0, 1.5\n");
  const auto& shunts = network->shunts;
  // The default id `1` leaves no trace, as with loads.
  EXPECT_TRUE(shunts[0].extras.empty());
  EXPECT_EQ(shunts[0].b, 19.0);
  EXPECT_EQ(extra_string(shunts[1].extras, "id"), "2");
  EXPECT_FALSE(shunts[1].in_service);
  EXPECT_EQ(shunts[1].g, 1.5);
  EXPECT_FALSE(shunts[1].control);
}

// ---- Generators ----

TEST(PsseReaderRecords, GeneratorFieldsAndRetainedProperties) {
  // The first record states nearly every field, the second stops after the power and shows the
  // defaults, and the third is out of service. The ids are `2`, `1` and `A`, so the first two
  // share bus 1 out of numeric order.
  const std::string gens =
      "0 / BEGIN GENERATOR DATA\n"
      "1, '2', 10.0, 1.0, 5.0, -5.0, 1.02, 2, 50.0, 0.0, 0.2, 0, 0, 1.025, 1, 90.0, 20.0, 2.0, 3, 0.5\n"
      "1, '1', 5.0\n"
      "2, 'A', 1.0, 0, 0, 0, 1.0, 0, 100.0, 0, 1, 0, 0, 1, 0\n";
  const auto network = network_of(33, "1\n2\n" + gens);
  const auto& generators = network->generators;
  ASSERT_EQ(generators.size(), 3u);
  EXPECT_EQ(generators[0].pg, 10.0);
  EXPECT_EQ(generators[0].qmax, 5.0);
  EXPECT_EQ(generators[0].qmin, -5.0);
  EXPECT_EQ(generators[0].vg, 1.02);
  EXPECT_EQ(generators[0].regulated_bus, 2u);
  // Field 9 is the machine base. The generator that leaves it out gets 100, the system base that
  // case_text writes into the header.
  EXPECT_EQ(generators[0].mbase, 50.0);
  EXPECT_EQ(generators[0].pmax, 20.0);
  EXPECT_EQ(generators[0].pmin, 2.0);
  EXPECT_TRUE(generators[0].in_service);
  EXPECT_FALSE(generators[2].in_service);
  EXPECT_EQ(generators[1].mbase, 100.0);
  // The retained values are looked up by uid, not by index, so the lookups below mean nothing
  // unless the reader has given each generator one.
  for (const Generator& generator : generators) ASSERT_TRUE(generator.uid);
  // Wraps the lookup so that each check names just a generator's place in the file and a key. The
  // values come back as text, which is why numbers are compared as strings below.
  const auto retained = [&](std::size_t index, std::string_view key) {
    return find_retained_extra(network, "generator", generators[index].uid, key);
  };
  // The id implied for a generator is the first free number at its bus. For the first record that
  // is 1, so the written `2` differs and must be kept.
  EXPECT_EQ(retained(0, "psse_eqid"), "2");
  EXPECT_EQ(retained(0, "psse_zx"), "0.2");
  EXPECT_EQ(retained(0, "psse_gtap"), "1.025");
  // The record says 90.0 and the retained text is "90": the number is stored in its shortest form,
  // not as it was typed.
  EXPECT_EQ(retained(0, "psse_rmpct"), "90");
  EXPECT_EQ(retained(0, "psse_o1"), "3");
  EXPECT_EQ(retained(0, "psse_f1"), "0.5");
  // ZR was written as 0.0, its default, so nothing is retained even though the field was present.
  EXPECT_FALSE(retained(0, "psse_zr"));
  EXPECT_FALSE(retained(1, "psse_eqid"));  // "1" is the first free number after "2"
  EXPECT_EQ(retained(2, "psse_eqid"), "A");
}

TEST(PsseReaderRecords, GeneratorNodeReferencesByRevision) {
  // The ninth field decides this test. Revision 35 puts NREG there, a node number, while revision
  // 34 has no NREG and reads the same position as MBASE.
  const std::string record = "1, '1', 10.0, 0, 0, 0, 1.0, 0, 3e9, 0, 1\n";
  // 3e9 is above 2147483647, the largest i32 value, and the read fails instead of wrapping it to
  // another node number.
  EXPECT_EQ(failure_of(35, "1\n0 / BEGIN GENERATOR DATA\n" + record),
            "PSS/E .raw read error: generator NREG is outside the i32 range");
  const auto v34 = network_of(34, "1\n0 / BEGIN GENERATOR DATA\n" + record);
  // The same record is valid here, with 3e9 as an ordinary floating-point base.
  EXPECT_EQ(v34->generators[0].mbase, 3e9);
  // Without detailed connectivity every node reference is reported.
  psse_testing::Read read;
  // Just the findings matter, so the returned network is dropped and the read is taken through
  // `keep`.
  network_of(35, "1\n0 / BEGIN GENERATOR DATA\n1, '1', 10.0, 0, 0, 0, 1.0, 0, 4\n", &read);
  // IREG is 0 in this record, so the regulated bus named in the message is the generator's own.
  EXPECT_EQ(read.messages("READ.PSSE.REFERENCE_DROPPED"),
            std::vector<std::string>{
                "PSS/E generator at bus 1: node 4 at regulated bus 1 has no detailed connectivity terminal"});
}

// ---- Areas ----

TEST(PsseReaderRecords, Areas) {
  // A swing bus of 0 and a name of blanks both mean "not given", so they become empty optionals
  // rather than bus 0 or an empty name.
  const auto network = network_of(33, "1\n0 / BEGIN AREA DATA\n1, 0, 100.0, 10.0, '   '\n2, 1, -5.0, 1.0, 'NORTH'\n");
  const auto& areas = network->areas;
  EXPECT_FALSE(areas[0].slack_bus);
  EXPECT_FALSE(areas[0].name);
  EXPECT_EQ(areas[0].net_interchange, 100.0);
  // The record has no field for this value; the reader sets it for the areas it makes.
  EXPECT_EQ(areas[0].area_type, "ControlArea");
  EXPECT_EQ(areas[1].slack_bus, 1u);
  EXPECT_EQ(areas[1].name, "NORTH");
}

// ---- Branches and switching devices ----

TEST(PsseReaderRecords, BranchChargingCircuitsAndLayouts) {
  // A revision 34 file may hold records in the older layout, and the field count tells them apart:
  // the first has 16 fields, the second 24. With the wrong layout, the rating 100 in the seventh
  // field would be taken as the name.
  const auto network = network_of(34,
                                  "1\n2\n0 / BEGIN BRANCH DATA\n"
                                  "1, 2, '1', 0.01, 0.1, 0.2, 100, 110, 120, 0.001, 0.01, 0.002, 0.0, 0, 2, 3.5\n"
                                  "1, 2, 'A', 0.01, 0.1, 0.0, 'LINE A', 100, 110, 120, 1e-17, -10, 0, 0, 0, 0, 0, 0, "
                                  "0, 0, 0, 0, 0, 1\n");
  const Branch& line = network->branches[0];  // 16 fields: the revision 33 layout
  // The line charging is split evenly, and each end then adds its own shunt. With B = 0.2 the
  // halves are 0.1, so the from end has 0.01 + 0.1 = 0.11 and the to end 0.1.
  const double half = 0.2 / 2.0;
  ASSERT_TRUE(line.charging);
  EXPECT_EQ(line.charging->g_fr, 0.001);
  EXPECT_EQ(line.charging->b_fr, 0.01 + half);
  EXPECT_EQ(line.charging->g_to, 0.002);
  EXPECT_EQ(line.charging->b_to, 0.0 + half);
  // The total is the sum of both ends, about 0.21. The expected value is added up in this grouping
  // because EXPECT_EQ compares exactly and floating-point sums depend on their order.
  EXPECT_EQ(line.b, (0.01 + half) + (half + 0.0));
  EXPECT_FALSE(line.in_service);
  EXPECT_EQ(line.rate_c, 120.0);
  // A line that is not a transformer gets tap 0.0 and a lower angle limit of -360, neither of
  // which comes from the record.
  EXPECT_EQ(line.tap, 0.0);
  EXPECT_EQ(line.angmin, -360.0);
  EXPECT_FALSE(line.name);
  EXPECT_FALSE(line.extras.find("id"));
  EXPECT_EQ(extra_int(line.extras, "psse_met"), 2);
  EXPECT_EQ(extra_real(line.extras, "psse_len"), 3.5);
  const Branch& named = network->branches[1];  // 24 fields: the revision 34 layout
  EXPECT_EQ(named.name, "LINE A");
  EXPECT_EQ(extra_string(named.extras, "id"), "A");
  // Ratings past the third become named sets if they are not zero. RATE4 is 1e-17 and counts as
  // zero, while RATE5 is -10 and is kept with its sign.
  ASSERT_EQ(named.rating_sets.size(), 1u);
  EXPECT_EQ(named.rating_sets[0].name, "RATE5");
  EXPECT_EQ(named.rating_sets[0].rate_mva, -10.0);
  EXPECT_TRUE(named.in_service);
}

TEST(PsseReaderRecords, SwitchingDevices) {
  // The first record has two bus numbers and shows the defaults: circuit 1, closed, no rating and
  // no extras. The second states every field through the name.
  const auto network = network_of(35,
                                  "1\n2\n0 / BEGIN SYSTEM SWITCHING DEVICE DATA\n1, 2\n"
                                  "1, 2, 'BK', 0.0001, 50.0, 60.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 'SW A'\n");
  const auto& switches = network->switches;
  EXPECT_EQ(switches[0].uid, "1-2-1");
  EXPECT_TRUE(switches[0].closed);
  EXPECT_FALSE(switches[0].thermal_rating);
  EXPECT_TRUE(switches[0].extras.empty());
  EXPECT_EQ(switches[1].uid, "1-2-BK");
  // STATUS is the field after the twelve ratings, so it is 0 here. The two ones behind it are
  // other fields and do not close the switch.
  EXPECT_FALSE(switches[1].closed);
  // The first rating becomes the typed limit; the second has no typed field and goes to the
  // extras.
  EXPECT_EQ(switches[1].thermal_rating, 50.0);
  EXPECT_EQ(extra_string(switches[1].extras, "psse_ckt"), "BK");
  EXPECT_EQ(extra_real(switches[1].extras, "psse_xpu"), 0.0001);
  EXPECT_EQ(extra_real(switches[1].extras, "psse_rate2"), 60.0);
  EXPECT_EQ(extra_int(switches[1].extras, "psse_stype"), 2);
  EXPECT_EQ(extra_string(switches[1].extras, "psse_name"), "SW A");
}

// ---- Transformers ----

// A two-winding record on buses 1 (138 kV) and 2 (69 kV); `line1_tail` follows "1, 2, 0, '1'".
std::string two_winding(std::string_view line1_tail, std::string_view line2, std::string_view line3,
                        std::string_view line4 = "1.0") {
  // `line1_tail` must begin with a comma or be empty, because it is joined directly to the circuit
  // id. The default `line4` gives winding 2 a ratio of one, and no terminator follows the record.
  return "1, '', 138.0\n2, '', 69.0\n0 / BEGIN TRANSFORMER DATA\n1, 2, 0, '1'" + std::string{line1_tail} + "\n" +
         std::string{line2} + "\n" + std::string{line3} + "\n" + std::string{line4} + "\n";
}

// CW, CZ and CM select a formula, so they have to be whole numbers. `1.0` passes because its value
// is integral; `1.5` fails the read rather than being cut to 1.
TEST(PsseReaderRecords, TransformerCodeWordsAreIntegral) {
  const auto network = network_of(33, two_winding(", 1.0", "0.0, 0.1", "1.05"));
  EXPECT_EQ(network->branches[0].tap, 1.05);
  // Counting from zero, field 4 is CW, the first field of the tail.
  EXPECT_EQ(failure_of(33, two_winding(", 1.5", "0.0, 0.1", "1.0")),
            "PSS/E .raw read error: field 4 \"1.5\" is not a finite number");
}

TEST(PsseReaderRecords, TransformerWindingRatios) {
  // CW = 2: WINDV in kV, unstated WINDV is the bus base (ratio 1).
  auto network = network_of(33, two_winding(", 2", "0.0, 0.1", "''", "''"));
  EXPECT_EQ(network->branches[0].tap, 1.0);
  // 144.9 / 138 and 72.45 / 69 are both 1.05, so the tap, which is winding 1's ratio over winding
  // 2's, comes to 1.
  network = network_of(33, two_winding(", 2", "0.0, 0.1", "144.9", "72.45"));
  EXPECT_DOUBLE_EQ(network->branches[0].tap, (144.9 / 138.0) / (72.45 / 69.0));
  // CW = 3: WINDV times the nominal voltage (or the bus base) over the bus base.
  network = network_of(33, two_winding(", 3", "0.0, 0.1", "1.05, 0"));
  EXPECT_DOUBLE_EQ(network->branches[0].tap, 1.05);
  // 1.05 of 130 kV is 136.5 kV, and over the 138 kV base that gives about 0.989. In the case
  // before, the nominal voltage is 0 and the bus base takes its place, leaving 1.05.
  network = network_of(33, two_winding(", 3", "0.0, 0.1", "1.05, 130"));
  EXPECT_DOUBLE_EQ(network->branches[0].tap, 1.05 * 130.0 / 138.0);
  // The impedance stands between the two winding ratios: at the branch's to end it is referred
  // through the winding 2 ratio, here 72.45 kV on a 69 kV bus (CW = 2) and 0.98 of 70 kV (CW = 3).
  network = network_of(33, two_winding(", 2", "0.01, 0.1", "144.9", "72.45"));
  // Referring an impedance through a ratio squares it: 0.01 becomes 0.01 * 1.05 * 1.05 = 0.011025,
  // and the reactance grows by the same factor.
  EXPECT_DOUBLE_EQ(network->branches[0].r, 0.01 * (72.45 / 69.0) * (72.45 / 69.0));
  EXPECT_DOUBLE_EQ(network->branches[0].x, 0.1 * (72.45 / 69.0) * (72.45 / 69.0));
  network = network_of(33, two_winding(", 3, 2", "0.01, 0.1, 50.0", "1.0, 140", "0.98, 70"));
  // 0.98 of 70 kV is 68.6 kV on a 69 kV bus, about 0.994. The reactance below takes two
  // conversions: 100 / 50 from the winding's MVA base to the system's, then this ratio squared.
  const double t2 = 0.98 * 70.0 / 69.0;
  EXPECT_DOUBLE_EQ(network->branches[0].tap, (140.0 / 138.0) / t2);
  EXPECT_DOUBLE_EQ(network->branches[0].x, 0.1 * 100.0 / 50.0 * t2 * t2);
  // A zero winding 2 ratio leaves winding 1's.
  psse_testing::Read read;
  network = network_of(33, two_winding("", "0.0, 0.1", "1.05", "0.0"), &read);
  // The tap is a quotient with winding 2 below the line, so a zero there cannot be used as it
  // stands.
  EXPECT_EQ(network->branches[0].tap, 1.05);
  EXPECT_EQ(read.messages("READ.PSSE.VALUE_SUBSTITUTED"),
            std::vector<std::string>{
                "PSS/E transformer 1-2-0 id \"1\": winding 2 ratio is zero; used winding 1 ratio as the branch tap"});
  // CW = 2 on buses without a base voltage: read as per unit, one finding per quantity.
  read = {};
  // Without a base voltage the kV values cannot be divided into ratios. COD 1 is set so that the
  // tap limits RMA and RMI need the same conversion and show up in the findings too.
  network = network_of(33,
                       "1, '', 0.0\n2, '', 0.0\n0 / BEGIN TRANSFORMER DATA\n1, 2, 0, '1', 2\n0.0, 0.1\n"
                       "1.05, 0, 0, 0, 0, 0, 1, 2, 1.1, 0.9\n1.0\n",
                       &read);
  EXPECT_EQ(network->branches[0].tap, 1.05);
  const auto notes = read.messages("READ.PSSE.VALUE_SUBSTITUTED");
  ASSERT_EQ(notes.size(), 4u);  // winding 1, winding 2, RMA, RMI
  EXPECT_EQ(notes[0],
            "PSS/E transformer 1-2-0 id \"1\" winding 1: CW=2 needs a positive bus base kV for bus 1; read WINDV as a "
            "p.u. tap ratio");
  EXPECT_EQ(notes[3],
            "PSS/E transformer 1-2-0 id \"1\" winding 1: CW=2 needs a positive bus base kV for bus 1; read RMI as a "
            "p.u. tap ratio");
  read = {};
  network_of(33, two_winding(", 5", "0.0, 0.1", "1.0"), &read);
  // A single unsupported CW raises two findings, since the code governs more than one quantity of
  // the record.
  EXPECT_EQ(read.messages("READ.PSSE.VALUE_UNSUPPORTED").size(), 2u);
}

TEST(PsseReaderRecords, TransformerImpedanceAndMagnetizingConversions) {
  // With CZ = 2 the impedance is given on the winding base of 50 MVA. On the system base of 100
  // MVA it doubles, to r = 0.02 and x = 0.2.
  auto network = network_of(33, two_winding(", 1, 2", "0.01, 0.1, 50.0", "1.0"));
  EXPECT_DOUBLE_EQ(network->branches[0].r, 0.01 * 100.0 / 50.0);
  EXPECT_DOUBLE_EQ(network->branches[0].x, 0.1 * 100.0 / 50.0);
  network = network_of(33, two_winding(", 1, 3", "100000, 0.1, 100.0", "1.0"));
  // With CZ = 3 the first value is a loss in watts: 100000 W is 0.1 MW, over 100 MVA gives r =
  // 0.001. The second value is the impedance magnitude, so x is the other side of the triangle,
  // sqrt(0.01 - 0.000001), about 0.099995.
  const double rw = 100000.0 / 1e6 / 100.0;
  EXPECT_DOUBLE_EQ(network->branches[0].r, rw);
  EXPECT_DOUBLE_EQ(network->branches[0].x, std::sqrt(0.1 * 0.1 - rw * rw));
  // The magnitude 0.0001 is smaller than r = 0.001, so the root would be of a negative number. The
  // reactance becomes zero but keeps the sign written in the file.
  network = network_of(33, two_winding(", 1, 3", "100000, -0.0001, 100.0", "1.0"));
  EXPECT_EQ(network->branches[0].x, 0.0);
  // -0.0 == 0.0 holds, so the check above cannot see the sign and the sign bit is tested
  // separately.
  EXPECT_TRUE(std::signbit(network->branches[0].x));
  psse_testing::Read read;
  network = network_of(33, two_winding(", 1, 2", "0.01, 0.1, 0", "1.0"), &read);
  // A zero base cannot be divided by, so the value stays 0.01 and the finding says how it was
  // read.
  EXPECT_EQ(network->branches[0].r, 0.01);
  EXPECT_EQ(read.messages("READ.PSSE.VALUE_SUBSTITUTED"),
            std::vector<std::string>{"PSS/E transformer 1-2-0 id \"1\" pair 1-2: CZ=2 impedance has invalid SBASE 0; "
                                     "read as system-base p.u."});
  // CM = 2: no-load loss in W and exciting current on the winding base.
  network = network_of(33, two_winding(", 1, 1, 2, 50000, 0.01", "0.0, 0.1, 100.0", "1.0, 138.0"));
  // 50000 W over 100 MVA gives g = 0.0005. The exciting current 0.01 is the magnitude of the
  // admittance, so b is about -0.00999, negative because a magnetizing branch draws reactive
  // power.
  const double g = 50000.0 / (100.0 * 1e6);
  ASSERT_TRUE(network->branches[0].charging);
  EXPECT_DOUBLE_EQ(network->branches[0].charging->g_fr, g);
  EXPECT_DOUBLE_EQ(network->branches[0].b, -std::sqrt(0.01 * 0.01 - g * g));
  // The whole magnetizing susceptance stands at the from end, unlike line charging, which is
  // halved between the ends.
  EXPECT_EQ(network->branches[0].charging->b_fr, network->branches[0].b);
  read = {};
  // The loss now gives g = 0.05, more than the magnitude 0.001 allows, so b is set to zero and the
  // substitution is reported.
  network = network_of(33, two_winding(", 1, 1, 2, 5000000, 0.001", "0.0, 0.1, 100.0", "1.0, 138.0"), &read);
  EXPECT_EQ(network->branches[0].b, 0.0);
  EXPECT_EQ(network->branches[0].charging->b_fr, 0.0);
  EXPECT_EQ(read.messages("READ.PSSE.VALUE_SUBSTITUTED").size(), 1u);
}

TEST(PsseReaderRecords, TransformerControls) {
  // COD -1: a disabled voltage control, RMA and RMI converted with CW = 2.
  auto network = network_of(33, two_winding(", 2", "0.0, 0.1", "138.0, 0, 0, 0, 0, 0, -1, -2, 151.8, 124.2, 1.05, 0.95, 17"));
  ASSERT_TRUE(network->branches[0].control);
  // This refers into the current network, so its checks must stay ahead of the next assignment to
  // `network`.
  const TransformerControl& control = *network->branches[0].control;
  EXPECT_EQ(control.mode, TransformerControlMode::voltage);
  // The sign of COD carries the enabled state and its magnitude the mode: -1 is voltage control,
  // switched off.
  EXPECT_FALSE(control.enabled);
  EXPECT_EQ(control.controlled_bus, 2u);
  // CONT is -2 in the record. The magnitude is the bus number, and the minus sign is stored as
  // this flag instead of being lost.
  EXPECT_TRUE(control.controlled_bus_on_winding_side);
  // 151.8 kV and 124.2 kV over the 138 kV base are 1.1 and 0.9. The voltage band that follows is
  // in per unit already and is taken unchanged.
  EXPECT_DOUBLE_EQ(control.tap_max, 151.8 / 138.0);
  EXPECT_DOUBLE_EQ(control.tap_min, 124.2 / 138.0);
  EXPECT_EQ(control.band_max, 1.05);
  EXPECT_EQ(control.ntp, 17u);
  EXPECT_EQ(control.mva_base, 100.0);
  // Defaults only: no control; NTP 32 alone makes a fixed one; out-of-range NTP values are clamped.
  network = network_of(33, two_winding("", "0.0, 0.1", "1.0, 0, 0, 0, 0, 0, 0, 0, 1.1, 0.9, 1.1, 0.9, 33"));
  // 33 is the default number of tap positions, so with COD 0 and default limits there is nothing
  // to keep.
  EXPECT_FALSE(network->branches[0].control);
  network = network_of(33, two_winding("", "0.0, 0.1", "1.0, 0, 0, 0, 0, 0, 0, 0, 1.1, 0.9, 1.1, 0.9, 32"));
  ASSERT_TRUE(network->branches[0].control);
  EXPECT_EQ(network->branches[0].control->mode, TransformerControlMode::fixed);
  network = network_of(33, two_winding("", "0.0, 0.1", "1.0, 0, 0, 0, 0, 0, 0, 0, 1.1, 0.9, 1.1, 0.9, -5"));
  // The count is unsigned, so -5 becomes 0. The value 1e12 is held at 4294967295, the largest
  // 32-bit count, instead of wrapping.
  EXPECT_EQ(network->branches[0].control->ntp, 0u);
  network = network_of(33, two_winding("", "0.0, 0.1", "1.0, 0, 0, 0, 0, 0, 0, 0, 1.1, 0.9, 1.1, 0.9, 1e12"));
  EXPECT_EQ(network->branches[0].control->ntp, 4294967295u);
  // An unknown COD reads as a fixed control with a finding.
  psse_testing::Read read;
  network = network_of(33, two_winding("", "0.0, 0.1", "1.0, 0, 0, 0, 0, 0, 7"), &read);
  // A control object is still made, so the rest of the winding's settings are not lost with the
  // unknown mode.
  EXPECT_EQ(network->branches[0].control->mode, TransformerControlMode::fixed);
  EXPECT_EQ(read.messages("READ.PSSE.VALUE_UNSUPPORTED"),
            std::vector<std::string>{"PSS/E transformer 1-2-0 id \"1\" winding 1: unsupported COD=7; read its "
                                     "remaining fields with fixed control"});
}

// A three-winding record on buses 1, 2 and 3; `status` is STAT.
std::string three_winding(std::string_view status, std::string_view winding2 = "1.0") {
  // The impedances run by pair, 1-2, 2-3 and 3-1, with bases 100, 200 and 300, so a mix-up of
  // pairs would show. `winding2` replaces the whole fourth line, letting a test give that winding
  // a control code.
  return "1\n2\n3\n0 / BEGIN TRANSFORMER DATA\n1, 2, 3, 'T', 1, 1, 1, 0.001, -0.01, 2, 'TX3', " + std::string{status} +
         ", 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, 'YNd1'\n"
         "0.001, 0.1, 100, 0.002, 0.2, 200, 0.003, 0.3, 300, 1.01, -2.0\n"
         "1.05, 230, 5.0, 100, 110, 120\n" +
         std::string{winding2} + "\n0.95, 13.8\n";
}

TEST(PsseReaderRecords, ThreeWindingTransformers) {
  const auto network = network_of(33, three_winding("1"));
  // A nonzero third bus puts the record in a list of its own, and no ordinary branch is made from
  // it.
  ASSERT_EQ(network->transformers_3w.size(), 1u);
  const Transformer3W& transformer = network->transformers_3w[0];
  EXPECT_EQ(transformer.windings[0].bus, 1u);
  EXPECT_EQ(transformer.windings[2].bus, 3u);
  EXPECT_EQ(transformer.windings[0].tap, 1.05);
  EXPECT_EQ(transformer.windings[0].nominal_kv, 230.0);
  EXPECT_EQ(transformer.windings[0].shift, 5.0);
  EXPECT_EQ(transformer.windings[0].rate_c, 120.0);
  EXPECT_EQ(transformer.windings[2].tap, 0.95);
  // Index 1 is the second pair on the impedance line. The three-winding record keeps each pair
  // with its own MVA base, as the next check shows.
  EXPECT_EQ(transformer.z[1].x, 0.2);
  EXPECT_EQ(transformer.z[2].base_mva, 300.0);
  EXPECT_EQ(transformer.star_vm, 1.01);
  EXPECT_EQ(transformer.star_va, -2.0);
  // MAG2 stands at the winding 1 bus, ahead of its ratio 1.05; the record holds it behind the ratio.
  EXPECT_DOUBLE_EQ(transformer.mag_b, -0.01 * 1.05 * 1.05);
  EXPECT_EQ(transformer.name, "TX3");
  EXPECT_TRUE(transformer.in_service);
  EXPECT_EQ(extra_string(transformer.extras, "id"), "T");
  EXPECT_EQ(extra_string(transformer.extras, "psse_vecgrp"), "YNd1");
  EXPECT_TRUE(network->branches.empty());
}

// STAT above 1 says that some winding is out. The network has one status for the transformer, so
// the code is kept as an extra and a finding marks the loss.
TEST(PsseReaderRecords, ThreeWindingStatusAndDcLineControl) {
  psse_testing::Read read;
  auto network = network_of(33, three_winding("2"), &read);
  EXPECT_TRUE(network->transformers_3w[0].in_service);
  EXPECT_EQ(extra_int(network->transformers_3w[0].extras, "psse_stat"), 2);
  EXPECT_EQ(read.messages("READ.PSSE.RETAINED_SOURCE_ONLY").size(), 1u);
  EXPECT_TRUE(read.messages("READ.PSSE.VALUE_UNSUPPORTED").empty());
  network = network_of(33, three_winding("0.5"));
  // 0.5 counts as zero here, the opposite of the two-winding record further down, so the two kinds
  // of record treat a fractional status differently.
  EXPECT_FALSE(network->transformers_3w[0].in_service);
  EXPECT_FALSE(network->transformers_3w[0].extras.find("psse_stat"));
  // A two-winding STAT of 0.5 is in service.
  network = network_of(33, two_winding(", 1, 1, 1, 0, 0, 2, '', 0.5", "0.0, 0.1", "1.0"));
  EXPECT_TRUE(network->branches[0].in_service);
  // The -4 sits in winding 2. The message gives the code without its sign, so disabling the
  // control does not make it acceptable.
  EXPECT_EQ(failure_of(33, three_winding("1", "1.0, 0, 0, 0, 0, 0, -4")),
            "PSS/E .raw read error: transformer 1-2-3 id \"T\" winding 2 uses COD 4 DC line quantity control, which "
            "is valid only for two winding transformers");
}

// The same kind of record is read with fewer or more trailing fields. Fields past the older layout
// must be ignored, and in revision 35 the longer rating list must not shift the control fields.
TEST(PsseReaderRecords, TransformerRevisionLayouts) {
  // Revision 32: no CNXA, VECGRP or rating sets; revision 35: rating sets, NODE and ZCOD.
  const std::string v32 = two_winding(", 1, 1, 1, 0, 0, 2, 'N', 1, 1, 1, 0, 1, 0, 1, 0, 1, 'YN'",
                                      "0.0, 0.1", "1.0, 0, 0, 100, 0, 0, 0, 0, 1.1, 0.9, 1.1, 0.9, 33, 0, 0, 0, 30");
  const auto network = network_of(32, v32);
  // The 30 at the end stands in the CNXA position. It is ignored, and since the other control
  // fields hold defaults, no control is made.
  EXPECT_FALSE(network->branches[0].control);
  EXPECT_FALSE(network->branches[0].extras.find("psse_vecgrp"));
  const std::string v35 = two_winding(", 1, 1, 1, 0, 0, 2, 'N', 1, 1, 1, 0, 1, 0, 1, 0, 1, 'YN', 1",
                                      "0.0, 0.1", "1.0, 0, 0, 100, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
                                      "0, 0, 0, 0, 0, 0, 0, 0");
  const auto latest = network_of(35, v35);
  // The ratings start at the fourth field with 100, 0, 0, 0 and 400. The zero RATE4 makes no set,
  // so RATE5 is the only one.
  ASSERT_EQ(latest->branches[0].rating_sets.size(), 1u);
  EXPECT_EQ(latest->branches[0].rating_sets[0].name, "RATE5");
  EXPECT_EQ(extra_int(latest->branches[0].extras, "psse_zcod"), 1);
  EXPECT_EQ(extra_string(latest->branches[0].extras, "psse_vecgrp"), "YN");
}

// ---- Switched shunts ----

TEST(PsseReaderRecords, SwitchedShunts) {
  // The three records cover continuous, discrete and locked modes. The second also has data after
  // a 0, 0.0 pair, and the third stops after its mode.
  const auto network = network_of(33,
                                  "101\n0 / BEGIN SWITCHED SHUNT DATA\n"
                                  "101, 1, 0, 1, 1.05, 0.95, 0, 100.0, '', 50.0, 2, 25.0, 1, -30.0\n"
                                  "101, 3, -1, 0, 1.0, 0.9, 0, 90.0, 'RM', 0.0, 0, 5.0, 0, 0.0, 4, 10.0, 3\n"
                                  "101, 0\n");
  const auto& shunts = network->shunts;
  ASSERT_EQ(shunts.size(), 3u);
  const SwitchedShuntControl& first = *shunts[0].control;
  EXPECT_EQ(first.mode, SwitchedShuntMode::continuous);
  EXPECT_EQ(first.vhigh, 1.05);
  EXPECT_EQ(first.vlow, 0.95);
  // SWREM 0 means the shunt controls its own bus, stored as no control bus at all.
  EXPECT_FALSE(first.control_bus);
  EXPECT_EQ(shunts[0].b, 50.0);
  EXPECT_EQ(first.blocks, (std::vector<ShuntBlock>{{2, 0.0, 25.0}, {1, 0.0, -30.0}}));
  // RMPCT 100 and an empty RMIDNT are defaults, so a typical record leaves the extras empty.
  EXPECT_TRUE(shunts[0].extras.empty());
  const SwitchedShuntControl& second = *shunts[1].control;
  EXPECT_EQ(second.mode, SwitchedShuntMode::discrete);
  // The typed mode says just "discrete", so the file's code 3 is kept beside it.
  EXPECT_EQ(extra_int(shunts[1].extras, "psse_modsw"), 3);
  EXPECT_EQ(extra_int(shunts[1].extras, "psse_adjm"), -1);
  EXPECT_EQ(extra_string(shunts[1].extras, "psse_rmidnt"), "RM");
  // A pair ends the list if both its numbers are zero. The first pair, 0 steps of 5.0, is
  // therefore kept, and the 4 steps of 10.0 after the end are not read.
  EXPECT_EQ(second.blocks, (std::vector<ShuntBlock>{{0, 0.0, 5.0}}));  // the 0, 0.0 pair ends the list
  EXPECT_FALSE(shunts[1].in_service);
  EXPECT_EQ(shunts[2].control->mode, SwitchedShuntMode::locked);
}

TEST(PsseReaderRecords, SwitchedShuntsOfRevision35) {
  psse_testing::Read read;
  // Revision 35 adds an id after the bus, a node after the regulated bus and a status before each
  // block, so blocks come in threes: (0, 2, 25.0) and (1, 1, 10.0).
  const auto network = network_of(35,
                                  "101\n0 / BEGIN SWITCHED SHUNT DATA\n"
                                  "101, 'S2', 2, 0, 1, 1.05, 0.95, 0, 5, 100.0, '', 50.0, 0, 2, 25.0, 1, 1, 10.0\n",
                                  &read);
  const Shunt& shunt = network->shunts[0];
  EXPECT_EQ(extra_string(shunt.extras, "id"), "S2");
  // The first block has status 0 and is still listed, since a block has no field for being
  // switched off. The finding below tells the caller so.
  EXPECT_EQ(shunt.control->blocks, (std::vector<ShuntBlock>{{2, 0.0, 25.0}, {1, 0.0, 10.0}}));
  EXPECT_EQ(read.messages("READ.PSSE.FIELD_DROPPED"),
            std::vector<std::string>{"PSS/E switched shunt at bus 101 block 1 has S=0; block status is not "
                                     "represented and the block was retained as enabled"});
  EXPECT_EQ(read.messages("READ.PSSE.REFERENCE_DROPPED").size(), 1u);  // NREG 5 without substations
  // As with generators, 3e9 does not fit an i32 node number and the read fails.
  EXPECT_EQ(failure_of(35, "101\n0 / BEGIN SWITCHED SHUNT DATA\n101, '1', 1, 0, 1, 1.0, 1.0, 0, 3e9\n"),
            "PSS/E .raw read error: switched shunt NREG is outside the i32 range");
}

// ---- Two-terminal DC lines ----

std::string reader_records_dc_line(std::string_view line1, std::string_view rectifier = "1", std::string_view inverter = "2") {
  // The rectifier and inverter default to bare bus numbers, so their remaining fields are
  // defaults. The helper closes its own section, which keeps truncation findings out of these
  // reads.
  return "1\n2\n0 / BEGIN TWO-TERMINAL DC DATA\n" + std::string{line1} + "\n" + std::string{rectifier} + "\n" +
         std::string{inverter} + "\n0 / END OF TWO-TERMINAL DC DATA\n";
}

TEST(PsseReaderRecords, TwoTerminalDcSchedules) {
  auto network = network_of(33, reader_records_dc_line("'DC1', 1, 10.0, -100.0, 500.0"));
  // Refers into the current network, so the checks through it come before `network` is assigned
  // again.
  const Hvdc& inverter_side = network->hvdc[0];
  EXPECT_EQ(inverter_side.pt, 100.0);
  // A negative set value fixes the power at the inverter. 100 MW at 500 kV is 0.2 kA, the 10 ohm
  // line loses 0.2 * 0.2 * 10 = 0.4 MW, and so the rectifier sends 100.4 MW.
  EXPECT_DOUBLE_EQ(inverter_side.pf, (100.0 / 500.0) * (100.0 / 500.0) * 10.0 + 100.0);
  EXPECT_EQ(inverter_side.extras.find("psse_dc_setvl_at_inverter")->as_bool(), true);
  // `DC1` is what the first line would be called anyway, so the name is not stored.
  EXPECT_FALSE(inverter_side.extras.find("psse_dc_name"));
  EXPECT_EQ(inverter_side.pmax, inverter_side.pf);
  network = network_of(33, reader_records_dc_line("'DC1', 2, 10.0, 1000.0, 500.0"));
  // Mode 2 schedules a current: 1000 A at 500 kV is 500 MW, and the loss of 1 * 1 * 10 = 10 MW
  // leaves 490 MW at the inverter.
  EXPECT_EQ(network->hvdc[0].pf, 500.0);
  EXPECT_EQ(network->hvdc[0].pt, 490.0);
  EXPECT_EQ(extra_int(network->hvdc[0].extras, "psse_dc_mdc"), 2);
  psse_testing::Read read;
  network = network_of(33, reader_records_dc_line("'DC1', 2, 10.0, 1000.0, 0.0"), &read);
  EXPECT_EQ(network->hvdc[0].pf, 0.0);
  // The power reads as zero, but the demanded current stays in the extras, so the schedule is not
  // lost.
  EXPECT_EQ(extra_real(network->hvdc[0].extras, "psse_dc_setvl"), 1000.0);
  EXPECT_EQ(read.messages("READ.PSSE.VALUE_SUBSTITUTED"),
            std::vector<std::string>{"two-terminal DC record 1 schedules a current with no scheduled voltage; the "
                                     "demand cannot be priced into power and both ends read as zero"});
  network = network_of(33, reader_records_dc_line("'LINK', 0, 0.0, 80.0, 0.0"));
  EXPECT_FALSE(network->hvdc[0].in_service);
  // A blocked line keeps its set value as power and is marked out of service. Its resistance is 0,
  // so both ends show 80.
  EXPECT_EQ(network->hvdc[0].pf, 80.0);
  EXPECT_EQ(network->hvdc[0].pt, 80.0);
  // Mode 0 is already expressed by the status, so the code is not kept.
  EXPECT_FALSE(network->hvdc[0].extras.find("psse_dc_mdc"));
  EXPECT_EQ(extra_string(network->hvdc[0].extras, "psse_dc_name"), "LINK");
  // The control tail is kept as an empty list when line 1 stops at VSCHD.
  EXPECT_EQ(network->hvdc[0].extras.find("psse_dc_control_tail")->size(), 0u);
}

// The tail is what follows the bus number on a converter line. It is stored in the extras just
// when it differs from the defaults, so ordinary lines stay free of them.
TEST(PsseReaderRecords, TwoTerminalDcTails) {
  const std::string defaults_33 = "1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, '1', 0.0";
  // One field longer than the revision 33 list, with an extra 0 before the quoted id.
  const std::string defaults_35 = "1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, 0, '1', 0.0";
  const std::string line1 = "'DC1', 1, 0.0, 100.0, 0.0, 0.0, 0.0, 0.0, 'I', 0.0, 20, 1.0";
  // The rectifier uses the shorter list and the inverter the longer one in the same revision 33
  // case; both are recognised as defaults.
  auto network = network_of(33, reader_records_dc_line(line1, "1, " + defaults_33, "2, " + defaults_35));
  EXPECT_TRUE(network->hvdc[0].extras.empty());
  network = network_of(33, reader_records_dc_line(line1, "1, " + defaults_33, "2, 2, 15.0"));
  const auto tail = network->hvdc[0].extras.find("psse_dc_inverter_tail");
  ASSERT_TRUE(tail);
  // Two entries, as many as the record wrote after the bus number: the missing fields are not
  // filled in, and the values are stored as text.
  ASSERT_EQ(tail->size(), 2u);
  EXPECT_EQ(tail->element(0).as_string(), "2");
  EXPECT_FALSE(network->hvdc[0].extras.find("psse_dc_rectifier_tail"));
  // The same name on the second line is kept.
  network = network_of(33, "1\n2\n0 / BEGIN TWO-TERMINAL DC DATA\n" + line1 + "\n1\n2\n" + line1 + "\n1\n2\n");
  EXPECT_FALSE(network->hvdc[0].extras.find("psse_dc_name"));
  // The name that is implied for the first line is not the one implied for the second, so here it
  // must be stored.
  EXPECT_EQ(extra_string(network->hvdc[1].extras, "psse_dc_name"), "DC1");
}

// ---- Control references ----

TEST(PsseReaderRecords, PointersToUndeclaredBusesAreDropped) {
  psse_testing::Read read;
  // One case carries a dangling pointer of each kind. The first generator points at an existing
  // bus as a control, and the fixed shunt and the branch come ahead so that record numbers in the
  // messages differ from the place within a section.
  const auto network = network_of(33,
                                  "1\n2\n0 / BEGIN FIXED SHUNT DATA\n1, '1', 1, 0, 1\n"
                                  "0 / BEGIN GENERATOR DATA\n1, '1', 0, 0, 0, 0, 1.0, 2\n2, '1', 0, 0, 0, 0, 1.0, 66\n"
                                  "0 / BEGIN BRANCH DATA\n1, 2, '1', 0.0, 0.1\n"
                                  "0 / BEGIN TRANSFORMER DATA\n1, 2, 0, '1'\n0.0, 0.1\n1.0, 0, 0, 0, 0, 0, 1, -9999\n1.0\n"
                                  "0 / BEGIN AREA DATA\n1, 55\n"
                                  "0 / BEGIN SWITCHED SHUNT DATA\n1, 1, 0, 1, 1.0, 1.0, 77, 100, '', 5.0\n",
                                  &read);
  EXPECT_EQ(network->generators[0].regulated_bus, 2u);
  EXPECT_FALSE(network->generators[1].regulated_bus);
  // Index 1, because the fixed shunt of the first section occupies index 0 of the shared list.
  EXPECT_FALSE(network->shunts[1].control->control_bus);
  EXPECT_FALSE(network->branches[1].control->controlled_bus);
  // The winding side came from the minus sign in -9999. Without a bus it has no meaning, so it is
  // cleared together with the pointer.
  EXPECT_FALSE(network->branches[1].control->controlled_bus_on_winding_side);
  // The mode survives the lost pointer: the control is still a voltage control, just without a
  // bus.
  EXPECT_EQ(network->branches[1].control->mode, TransformerControlMode::voltage);
  EXPECT_FALSE(network->areas[0].slack_bus);
  // The transformer is record 2 because the plain branch shares its list, and the switched shunt
  // is record 2 for the same reason. The area comes last although its section stands before the
  // switched shunts in the file.
  EXPECT_EQ(read.messages("READ.PSSE.REFERENCE_DROPPED"),
            (std::vector<std::string>{
                "PSS/E GENERATOR DATA record 2 at bus 2: IREG references missing bus id 66; dropped remote voltage "
                "control",
                "PSS/E TRANSFORMER DATA record 2 (1-2): CONT references missing bus id 9999; dropped transformer control "
                "pointer",
                "PSS/E SWITCHED SHUNT DATA record 2 at bus 1: SWREM references missing bus id 77; dropped switched "
                "shunt control pointer",
                "PSS/E AREA DATA record 1 area 1: ISW references missing bus id 55; dropped area swing pointer"}));
}

}  // namespace
}  // namespace kelvane::tx
