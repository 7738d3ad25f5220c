// AC line segments and series compensators as branches: per-unit impedances on the bus base,
// charging, skipped equipment, in-service states and ratings.
#include "tx/format/cgmes/read/branches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "tx/format/cgmes/support/assembly_fixture.h"
#include "tx/format/cgmes/support/branch_objects.h"

namespace kelvane::tx::cgmes_branches_tests {
namespace {

using namespace cgmes_test;

// One line segment to build and read back. An empty optional means the property is left out of the
// document altogether, which is a different input from a stated zero.
struct LineCase {
  std::string label;
  std::optional<double> r, x, bch, gch;  // ohm, ohm, S, S
  // Every case gives both ends the same voltage, so one impedance base, taken from from_kv, holds
  // for the whole branch.
  double from_kv = 110.0;
  double to_kv = 110.0;
};

// An unset value yields an empty string, which adds nothing when concatenated, so the object is
// written without that property.
std::string cgmes_stated(std::string_view property, const std::optional<double>& value) {
  return value ? literal(property, *value) : std::string();
}

// Each case is written as CGMES objects, mapped, and compared with per-unit values worked out here
// from the same ohms and siemens. The last case states no electrical property at all and must
// still give a branch, with zero impedance and no finding.
TEST(CgmesLineSegments, ImpedancesArePerUnitOnTheBusBase) {
  const LineCase cases[] = {
      {"series and susceptance", 1.21, 12.1, 0.0001, std::nullopt, 110.0, 110.0},
      {"with conductance", 1.21, 12.1, 0.0001, 0.0001, 110.0, 110.0},
      {"nothing stated", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 400.0, 400.0},
  };
  for (const LineCase& line : cases) {
    SCOPED_TRACE(line.label);
    // The second terminal comes first in load order: orientation follows sequence numbers.
    const std::string body = core::str_cat(
        topological_node("n1", line.from_kv), topological_node("n2", line.to_kv),
        object("ACLineSegment", "l",
               core::str_cat(cgmes_stated("ACLineSegment.r", line.r), cgmes_stated("ACLineSegment.x", line.x),
                             cgmes_stated("ACLineSegment.bch", line.bch), cgmes_stated("ACLineSegment.gch", line.gch))),
        terminal("t2", "l", "n2", literal("ACDCTerminal.sequenceNumber", "2")),
        terminal("t1", "l", "n1", literal("ACDCTerminal.sequenceNumber", "1")));
    // The fixture is built anew for each case, so the check for empty findings at the end of the
    // loop sees only this case's entries.
    auto fixture = assembly_fixture(body);
    CaseResult<BranchMapping> mapped = map_line_segments(fixture->context(), CgmesRelease::Cim100);
    // ASSERT leaves the test on failure, so value() below is not reached when mapping returned an
    // error.
    ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
    ASSERT_EQ(mapped.value().branches.size(), 1u);
    const Branch& branch = mapped.value().branches[0];
    // Ohms per unit at a 100 MVA base: 110 kV gives 110 * 110 / 100 = 121 ohm, so 1.21 ohm reads
    // as 0.01 and 12.1 ohm as 0.1. Admittances multiply by the base instead: 0.0001 S reads as
    // 0.0121.
    const double zbase = line.from_kv * line.from_kv / 100.0;
    // Buses are numbered from 1, here n1 and then n2.
    EXPECT_EQ(branch.from, 1u);
    EXPECT_EQ(branch.to, 2u);
    EXPECT_DOUBLE_EQ(branch.r, line.r.value_or(0.0) / zbase);
    EXPECT_DOUBLE_EQ(branch.x, line.x.value_or(0.0) / zbase);
    EXPECT_DOUBLE_EQ(branch.b, line.bch.value_or(0.0) * zbase);
    // With equal base voltages, the per-end charging is present only when a conductance is stated;
    // otherwise b alone carries the susceptance. Half of each total goes to each end: 0.0121 in
    // all becomes 0.00605 per side.
    if (line.gch) {
      ASSERT_TRUE(branch.charging.has_value());
      const double g = *line.gch * zbase;
      const double b = line.bch.value_or(0.0) * zbase;
      EXPECT_DOUBLE_EQ(branch.charging->g_fr, g / 2);
      EXPECT_DOUBLE_EQ(branch.charging->b_fr, b / 2);
      EXPECT_DOUBLE_EQ(branch.charging->g_to, g / 2);
      EXPECT_DOUBLE_EQ(branch.charging->b_to, b / 2);
    } else {
      EXPECT_FALSE(branch.charging.has_value());
    }
    EXPECT_EQ(branch.tap, 0.0);
    EXPECT_EQ(branch.shift, 0.0);
    EXPECT_EQ(branch.rate_a, 0.0);
    EXPECT_TRUE(branch.in_service);
    EXPECT_EQ(branch.uid, "l");
    EXPECT_FALSE(branch.name.has_value());
    EXPECT_EQ(branch.angmin, -360.0);
    EXPECT_EQ(branch.angmax, 360.0);
    EXPECT_TRUE(fixture->findings.entries.empty());
  }
}

// The compensator is written before the line, yet the line comes out first: segments are mapped
// ahead of compensators, whatever the document order. The line also has both terminals on n2, so a
// branch from a bus to itself is kept.
TEST(CgmesLineSegments, SeriesCompensatorsFollowLinesWithoutSusceptance) {
  const std::string body = core::str_cat(
      topological_node("n1", 220.0), topological_node("n2", 220.0),
      object("SeriesCompensator", "c",
             core::str_cat(literal("SeriesCompensator.r", "4.84"), literal("SeriesCompensator.x", "-48.4"),
                           literal("Equipment.inService", "false"))),
      terminal("tc1", "c", "n1"), terminal("tc2", "c", "n2"),
      object("ACLineSegment", "l", literal("ACLineSegment.bch", "0.001")), terminal("tl1", "l", "n2"),
      terminal("tl2", "l", "n2", literal("ACDCTerminal.connected", "false")));
  auto fixture = assembly_fixture(body);
  CaseResult<BranchMapping> mapped = map_line_segments(fixture->context(), CgmesRelease::Cim100);
  ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
  const std::vector<Branch>& branches = mapped.value().branches;
  ASSERT_EQ(branches.size(), 2u);
  EXPECT_EQ(branches[0].uid, "l");
  EXPECT_EQ(branches[0].from, 2u);
  EXPECT_EQ(branches[0].to, 2u);
  // A terminal stated disconnected, no status stated: in service with that end open.
  EXPECT_TRUE(branches[0].in_service);
  ASSERT_EQ(mapped.value().open_ends.size(), 1u);
  // This is a zero-based index into branches, unlike the bus numbers, which start at 1.
  EXPECT_EQ(mapped.value().open_ends[0].branch, 0u);
  EXPECT_TRUE(mapped.value().open_ends[0].to_end);
  EXPECT_EQ(mapped.value().open_ends[0].terminal, "tl2");
  const Branch& compensator = branches[1];
  // 484 ohm at 220 kV, so r is 0.01 and x is -0.1. The negative reactance of a series capacitor
  // must keep its sign.
  const double zbase = 220.0 * 220.0 / 100.0;
  EXPECT_EQ(compensator.uid, "c");
  EXPECT_DOUBLE_EQ(compensator.r, 4.84 / zbase);
  EXPECT_DOUBLE_EQ(compensator.x, -48.4 / zbase);
  EXPECT_EQ(compensator.b, 0.0);
  EXPECT_FALSE(compensator.charging.has_value());
  // Here the equipment itself states inService as false, which takes the whole branch out, whereas
  // the open terminal above leaves its line in service.
  EXPECT_FALSE(compensator.in_service);
  EXPECT_TRUE(mapped.value().transformers_3w.empty());
}

// A branch needs two terminals that resolve to known nodes, but the nodes need not differ: "kept"
// has both on n1 and is mapped. The others have a single terminal or one that refers to an
// undefined node, and each is skipped with a finding while mapping as a whole succeeds.
TEST(CgmesLineSegments, EquipmentOffTwoNodesIsSkippedWithANote) {
  const std::string body = core::str_cat(
      topological_node("n1", 110.0),
      object("ACLineSegment", "one", literal("IdentifiedObject.name", "One end")), terminal("o1", "one", "n1"),
      // The far terminal lies on a boundary node whose document was not supplied.
      object("ACLineSegment", "boundary"), terminal("b1", "boundary", "n1"), terminal("b2", "boundary", "tn_boundary"),
      object("SeriesCompensator", "sc", literal("IdentifiedObject.name", "SC")), terminal("s1", "sc", "n1"),
      object("ACLineSegment", "kept"), terminal("k1", "kept", "n1"), terminal("k2", "kept", "n1"));
  auto fixture = assembly_fixture(body);
  CaseResult<BranchMapping> mapped = map_line_segments(fixture->context(), CgmesRelease::Cim100);
  ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
  ASSERT_EQ(mapped.value().branches.size(), 1u);
  EXPECT_EQ(mapped.value().branches[0].uid, "kept");
  // The order is part of the check: lines first, then compensators. A message uses the name when
  // one is stated and the identifier otherwise, as for "boundary", and only lines get the hint
  // about the boundary set.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{
                "ACLineSegment One end: terminals do not land on two topological nodes (boundary line without its "
                "boundary set?); skipped",
                "ACLineSegment boundary: terminals do not land on two topological nodes (boundary line without its "
                "boundary set?); skipped",
                "SeriesCompensator SC: terminals do not land on two topological nodes; skipped"}));
  for (const CgmesFinding& finding : fixture->findings.entries) {
    // Codes are compared by address, so the finding must point at this very constant.
    EXPECT_EQ(finding.code, &k_read_cgmes_record_unmapped);
  }
}

// With 110 kV at one end and 220 kV at the other, no single impedance base fits. The series
// element is scaled by 110 * 220 / 100 = 242 ohm, and the per-end charging takes up the difference
// so that each end's own admittance stays right.
TEST(CgmesLineSegments, LinesBetweenBaseVoltagesKeepThePhysicalAdmittances) {
  using Complex = std::complex<double>;
  for (const bool conductance : {false, true}) {
    SCOPED_TRACE(conductance ? "with conductance" : "susceptance only");
    // The two ends come out far from equal. Without conductance, b_fr is about 6.002 and b_to
    // about -11.932, although the physical line has 0.0001 S at each end.
    const double r = 2.0, x = 20.0, bch = 0.0002, gch = conductance ? 0.00005 : 0.0, kv1 = 110.0, kv2 = 220.0;
    const std::string body = core::str_cat(
        topological_node("n1", kv1), topological_node("n2", kv2),
        object("ACLineSegment", "l",
               core::str_cat(literal("ACLineSegment.r", r), literal("ACLineSegment.x", x),
                             literal("ACLineSegment.bch", bch), literal("ACLineSegment.gch", gch))),
        terminal("t1", "l", "n1", literal("ACDCTerminal.sequenceNumber", "1")),
        terminal("t2", "l", "n2", literal("ACDCTerminal.sequenceNumber", "2")));
    auto fixture = assembly_fixture(body);
    CaseResult<BranchMapping> mapped = map_line_segments(fixture->context(), CgmesRelease::Cim100);
    ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
    const Branch& branch = mapped.value().branches.at(0);
    ASSERT_TRUE(branch.charging.has_value());
    // The pi model in siemens, in per unit of each end's base: y_ij * kV_i * kV_j / 100.
    const Complex series = 1.0 / Complex(r, x);
    const Complex shunt = Complex(gch, bch) / 2.0;
    const Complex y11 = (series + shunt) * kv1 * kv1 / 100.0;
    const Complex y12 = -series * kv1 * kv2 / 100.0;
    const Complex y22 = (series + shunt) * kv2 * kv2 / 100.0;
    const Complex read_series = 1.0 / Complex(branch.r, branch.x);
    const Complex read11 = read_series + Complex(branch.charging->g_fr, branch.charging->b_fr);
    const Complex read22 = read_series + Complex(branch.charging->g_to, branch.charging->b_to);
    // The tolerance is relative to the admittance's size, since both sides go through several
    // rounded complex operations and exact equality would be too strict.
    EXPECT_NEAR(std::abs(read11 - y11), 0.0, 1e-12 * std::abs(y11));
    EXPECT_NEAR(std::abs(-read_series - y12), 0.0, 1e-12 * std::abs(y12));
    EXPECT_NEAR(std::abs(read22 - y22), 0.0, 1e-12 * std::abs(y22));
    // The single b is the sum of both ends, including the part that comes from the voltage
    // difference.
    EXPECT_DOUBLE_EQ(branch.b, branch.charging->b_fr + branch.charging->b_to);
  }
}

// The limits hang on t2 at the 220 kV node, yet the rating uses the 400 kV of the from bus. Taking
// the terminal's own voltage would give about 381 instead of 692.82.
TEST(CgmesLineSegments, CurrentLimitsRateTheLineAtItsFromBusVoltage) {
  // 2.4.15 states the limit kind as entsoe:OperationalLimitType.limitType and the value as
  // CurrentLimit.value; 3.0 as eu:OperationalLimitType.kind and CurrentLimit.normalValue.
  for (const bool cim16 : {true, false}) {
    SCOPED_TRACE(cim16 ? "2.4.15" : "3.0");
    const std::string_view value = cim16 ? "value" : "normalValue";
    const std::string body = core::str_cat(
        topological_node("n1", 400.0), topological_node("n2", 220.0), object("ACLineSegment", "l"),
        terminal("t1", "l", "n1"), terminal("t2", "l", "n2"), limit_type("patl", "patl", cim16),
        limit_type("tatl", "tatl", cim16, literal("OperationalLimitType.acceptableDuration", "600")),
        limit_set("s2", "OperationalLimitSet.Terminal", "t2"), limit("CurrentLimit", "i1", "s2", "patl", value, 1000.0),
        limit("CurrentLimit", "i2", "s2", "tatl", value, 1200.0));
    // The same flag picks the fixture's release, the property names and the release passed to the
    // mapper, so the three must change together.
    auto fixture = assembly_fixture(body, cim16);
    CaseResult<BranchMapping> mapped =
        map_line_segments(fixture->context(), cim16 ? CgmesRelease::Cim16 : CgmesRelease::Cim100);
    ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
    ASSERT_EQ(mapped.value().branches.size(), 1u);
    const Branch& branch = mapped.value().branches[0];
    // A literal figure pins the result independently of the formula repeated below: sqrt(3) * 400
    // kV * 1000 A / 1000 = 692.82 MVA.
    EXPECT_NEAR(branch.rate_a, 692.82, 0.005);
    EXPECT_DOUBLE_EQ(branch.rate_a, std::sqrt(3.0) * 400.0 * 1000.0 / 1000.0);
    // The temporary limit, with its 600 s duration, goes to the second rating, about 831.38. No
    // further limit is stated, so the third stays zero.
    EXPECT_DOUBLE_EQ(branch.rate_b, std::sqrt(3.0) * 400.0 * 1200.0 / 1000.0);
    EXPECT_EQ(branch.rate_c, 0.0);
  }
}

}  // namespace
}  // namespace kelvane::tx::cgmes_branches_tests
