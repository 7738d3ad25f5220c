// Power transformers: two-winding branches and three-winding records in per unit of their rated
// voltages, with taps, shifts, ratings, in-service states and the skipped ones.
#include "tx/format/cgmes/read/transformers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tx/format/cgmes/read/branches.h"
#include "tx/format/cgmes/support/assembly_fixture.h"
#include "tx/format/cgmes/support/branch_objects.h"

namespace kelvane::tx::cgmes_transformers_tests {
namespace {

using namespace cgmes_test;

// A PowerTransformerEnd `id` of transformer `transformer` with its terminal and more content.
std::string end(std::string_view id, std::string_view transformer, std::string_view terminal_id, int number,
                std::string_view more) {
  // The end number is written as data because the mapping orders ends by it, not by where they
  // stand in the document. Anything in `more` is appended last inside the same object, so a case
  // can add ratings, impedances or shunts without a new helper.
  return object("PowerTransformerEnd", id,
                core::str_cat(reference("PowerTransformerEnd.PowerTransformer", transformer),
                              reference("TransformerEnd.Terminal", terminal_id),
                              literal("TransformerEnd.endNumber", std::to_string(number)), more));
}

// A 110/20 kV two-winding transformer `t` (ends e1 on n1, e2 on n2), ends listed as given.
std::string cgmes_two_winding(std::string_view end1_more, std::string_view end2_more, std::string_view more = "") {
  // The nodes are written in the order n1, n2, which is what the expected bus numbers 1 and 2 rely
  // on. End e2 is deliberately written before e1, so a mapping that took ends in document order
  // would swap `from` and `to` and fail. `more` lands outside the transformer as sibling objects,
  // which is how tap changers, limits and solved states are attached: they refer back to `t`, `e1`
  // or `e2` by id.
  return core::str_cat(topological_node("n1", 110.0), topological_node("n2", 20.0),
                       object("PowerTransformer", "t", literal("IdentifiedObject.name", "T1")),
                       terminal("t1", "t", "n1"), terminal("t2", "t", "n2"), end("e2", "t", "t2", 2, end2_more),
                       end("e1", "t", "t1", 1, end1_more), more);
}

// The transformers are reached through the same entry point that maps line segments and series
// compensators, so these tests cover the combined result. The release must agree with the one the
// fixture's document is written in; the ratings test changes both together.
CaseResult<BranchMapping> map(AssemblyFixture& fixture, CgmesRelease release = CgmesRelease::Cim100) {
  return map_line_segments(fixture.context(), release);
}

// Rows fill this by position, so the order of the fields matters. The last three have neutral
// defaults, and only rows with a tap changer need to state them.
struct TwoWindingCase {
  std::string label;
  std::string end1;
  std::string end2;
  std::string more;
  // These are the voltages the expected values divide by, so a row that changes an end's ratedU
  // text must change the matching number here too.
  double rated1, rated2;  // kV, after defaulting
  double r1, x1, g1, b1;  // ohm and S on end 1
  // A changer on end 1 enters as its own ratio and one on end 2 as the inverse. One step of 10 %
  // gives 1.1 on end 1 but 1/1.1 on end 2.
  double ratio = 1.0;     // product of the ratio tap changers' effects
  // The sign is that seen from end 1: one step of 5 on end 2 is expected as -5.
  double shift = 0.0;
  // This is the ratio itself, not its inverse: step -2 at 1.5 % gives 1 + (-2)(1.5)/100 = 0.97,
  // while `ratio` in the same row holds 1/0.97.
  double end2_ratio = 1.0;  // the tap changers' ratio at end 2, which refers the impedance too
};

TEST(CgmesTransformers, TwoWindingBranchesInPerUnit) {
  const std::string rated = core::str_cat(literal("PowerTransformerEnd.ratedU", "110"));
  const std::string rated20 = literal("PowerTransformerEnd.ratedU", "20");
  // All the series impedance sits on end 1. On 110 kV and 100 MVA the base is 121 ohm, so 1.21 and
  // 12.1 ohm become 0.01 and 0.1 per unit.
  const std::string series = core::str_cat(literal("PowerTransformerEnd.r", "1.21"), literal("PowerTransformerEnd.x", "12.1"));
  // Each row departs from the nominal one in a single respect or in one pairing, such as a tap on
  // end 2 together with shunts, so a failing label points at the conversion step concerned.
  const TwoWindingCase cases[] = {
      {"nominal", core::str_cat(rated, series), rated20, "", 110, 20, 1.21, 12.1, 0, 0},
      {"off-nominal rated voltage", core::str_cat(literal("PowerTransformerEnd.ratedU", "115.5"), series), rated20, "",
       115.5, 20, 1.21, 12.1, 0, 0},
      {"magnetising susceptance", core::str_cat(rated, series, literal("PowerTransformerEnd.b", "0.00005")), rated20,
       "", 110, 20, 1.21, 12.1, 0, 0.00005},
      // The impedance in per unit of ratedU2 is referred to the 20 kV base of the bus it stands at.
      {"second rated voltage off its bus base",
       core::str_cat(rated, series, literal("PowerTransformerEnd.g", "0.00001"), literal("PowerTransformerEnd.b", "0.00005")),
       literal("PowerTransformerEnd.ratedU", "22"), "", 110, 22, 1.21, 12.1, 0.00001, 0.00005},
      {"ratio tap changer on end 1 multiplies", core::str_cat(rated, series), rated20,
       object("RatioTapChanger", "rtc",
              core::str_cat(reference("RatioTapChanger.TransformerEnd", "e1"), literal("TapChanger.neutralStep", "0"),
                            literal("TapChanger.step", "1"), literal("RatioTapChanger.stepVoltageIncrement", "10"))),
       110, 20, 1.21, 12.1, 0, 0, 1.1},
      {"ratio tap changer on end 2 divides", core::str_cat(rated, series), rated20,
       object("RatioTapChanger", "rtc",
              core::str_cat(reference("RatioTapChanger.TransformerEnd", "e2"), literal("TapChanger.neutralStep", "0"),
                            literal("TapChanger.step", "1"), literal("RatioTapChanger.stepVoltageIncrement", "10"))),
       110, 20, 1.21, 12.1, 0, 0, 1.0 / 1.1, 0.0, 1.1},
      // The impedance between the ends' ratios is referred to the bus of end 2 through its whole
      // ratio: a tap changer there scales the impedance and the shunts by its square.
      {"ratio tap changer on end 2 with magnetising admittance", core::str_cat(rated, series,
       literal("PowerTransformerEnd.g", "0.00001"), literal("PowerTransformerEnd.b", "0.00005")), rated20,
       object("RatioTapChanger", "rtc",
              core::str_cat(reference("RatioTapChanger.TransformerEnd", "e2"), literal("TapChanger.neutralStep", "0"),
                            literal("TapChanger.step", "-2"), literal("RatioTapChanger.stepVoltageIncrement", "1.5"))),
       110, 20, 1.21, 12.1, 0.00001, 0.00005, 1.0 / 0.97, 0.0, 0.97},
      {"phase tap changer on end 2 negates", core::str_cat(rated, series), rated20,
       object("PhaseTapChangerLinear", "ptc",
              core::str_cat(reference("PhaseTapChanger.TransformerEnd", "e2"), literal("TapChanger.neutralStep", "0"),
                            literal("TapChanger.step", "1"), literal("PhaseTapChangerLinear.stepPhaseShiftIncrement", "5"))),
       110, 20, 1.21, 12.1, 0, 0, 1.0, -5.0},
  };
  for (const TwoWindingCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto fixture = assembly_fixture(cgmes_two_winding(c.end1, c.end2, c.more));
    CaseResult<BranchMapping> mapped = map(*fixture);
    // The assertion ends the test here on failure, because the lines below read the value, which
    // exists only when mapping succeeded.
    ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
    ASSERT_EQ(mapped.value().branches.size(), 1u);
    const Branch& branch = mapped.value().branches[0];
    // Base impedance of end 1 in ohm, kV squared over the 100 MVA system base. It uses the rated
    // voltage, not the bus voltage: with 115.5 kV it is 133.4025 ohm instead of 121.
    const double z1 = c.rated1 * c.rated1 / 100.0;
    // Factor that moves an impedance from the rated base of end 2 to its bus base. With ratedU 22
    // on a 20 kV bus it is 1.1 squared, 1.21, so x goes from 0.1 to 0.121. A tap changer on end 2
    // enters the same square.
    const double referred = (c.rated2 / 20.0 * c.end2_ratio) * (c.rated2 / 20.0 * c.end2_ratio);
    EXPECT_EQ(branch.from, 1u);  // end 1, though listed second
    EXPECT_EQ(branch.to, 2u);
    EXPECT_DOUBLE_EQ(branch.r, c.r1 / z1 * referred);
    EXPECT_DOUBLE_EQ(branch.x, c.x1 / z1 * referred);
    // Each rated voltage is first taken relative to its own bus base, then divided. 115.5 kV on
    // the 110 kV bus gives 1.05, and 22 kV on the 20 kV side gives 1/1.1.
    EXPECT_DOUBLE_EQ(branch.tap, (c.rated1 / 110.0) / (c.rated2 / 20.0) * c.ratio);
    EXPECT_DOUBLE_EQ(branch.shift, c.shift);
    // The charging record is expected only when some shunt value is non-zero; otherwise it must be
    // absent, not present with zeros.
    if (c.g1 != 0.0 || c.b1 != 0.0) {
      ASSERT_TRUE(branch.charging.has_value());
      // An admittance scales inversely to an impedance, so the base multiplies and the referral
      // factor divides. In the row with ratedU 22, b is 0.00005 × 121 / 1.21 = 0.005.
      EXPECT_DOUBLE_EQ(branch.charging->g_fr, c.g1 * z1 / referred);
      EXPECT_DOUBLE_EQ(branch.charging->b_fr, c.b1 * z1 / referred);
      // The whole magnetising admittance stands at the from end, so none of it may be split off to
      // the other side.
      EXPECT_EQ(branch.charging->g_to, 0.0);
      EXPECT_EQ(branch.charging->b_to, 0.0);
      // The plain `b` must carry the same total as the charging record, so both views of the
      // branch agree.
      EXPECT_DOUBLE_EQ(branch.b, c.b1 * z1 / referred);
    } else {
      EXPECT_FALSE(branch.charging.has_value());
      EXPECT_EQ(branch.b, 0.0);
    }
    // The identity is the object's id, not its name, which is `T1` here.
    EXPECT_EQ(branch.uid, "t");
    EXPECT_TRUE(branch.in_service);
    // The streamed message is evaluated only when the expectation fails, so indexing the first
    // entry is not reached while the list is empty.
    EXPECT_TRUE(fixture->findings.entries.empty()) << fixture->messages()[0];
  }
}

// An absent, zero or negative rated voltage must all end in the same fallback, with exactly one
// finding that quotes the text as it was written.
TEST(CgmesTransformers, MissingOrNonPositiveRatedVoltageTakesTheBusVoltage) {
  const struct {
    std::string end2;
    std::string said;
  } cases[] = {
      {"", "is absent"},
      {literal("PowerTransformerEnd.ratedU", "0"), "is `0`"},
      {literal("PowerTransformerEnd.ratedU", "-20.0"), "is `-20.0`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // Both ends carry a reactance here, so the fallback voltage of end 2 affects the result:
    // without a valid voltage its 0.4 ohm has no base to be divided by.
    auto fixture = assembly_fixture(cgmes_two_winding(
        core::str_cat(literal("PowerTransformerEnd.ratedU", "110"), literal("PowerTransformerEnd.x", "12.1")),
        core::str_cat(c.end2, literal("PowerTransformerEnd.x", "0.4"))));
    CaseResult<BranchMapping> mapped = map(*fixture);
    ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
    const Branch& branch = mapped.value().branches.at(0);
    // Each end is converted on its own voltage before the two are added: 12.1/121 + 0.4/4 = 0.1 +
    // 0.1 = 0.2. Adding the ohms first would give a different number.
    EXPECT_DOUBLE_EQ(branch.x, 12.1 / (110.0 * 110.0 / 100.0) + 0.4 / (20.0 * 20.0 / 100.0));
    // With the fallback equal to the bus base, end 2 contributes a factor of 1, so the tap stays
    // neutral.
    EXPECT_DOUBLE_EQ(branch.tap, 1.0);
    ASSERT_EQ(fixture->findings.entries.size(), 1u);
    // The code is compared by address, so the finding must point at this very code object and not
    // merely at an equal one.
    EXPECT_EQ(fixture->findings.entries[0].code, &k_read_cgmes_value_defaulted);
    EXPECT_EQ(fixture->findings.entries[0].message,
              core::str_cat("PowerTransformer `t` end `e2` PowerTransformerEnd.ratedU ", c.said,
                            "; used the connected topological node base voltage 20 kV for impedance conversion"));
  }
}

// One open end leaves the transformer in service and is reported separately. With both ends open,
// or with a solved state of out of service, the branch is simply off and no open end is listed.
TEST(CgmesTransformers, DisconnectedEndOpensThatEndOfATransformerInService) {
  struct Case {
    const char* name;
    const char* solved;                       // SvStatus.inService
    std::vector<const char*> disconnected;    // terminals stated disconnected
    bool in_service;
    // Expected in this order, since the vectors are compared whole. The flag is false for the from
    // end and true for the to end.
    std::vector<std::pair<bool, const char*>> open_ends;  // (to end, terminal)
  };
  const std::vector<Case> cases = {
      {"end 2", "true", {"t2"}, true, {{true, "t2"}}},
      {"end 1", "true", {"t1"}, true, {{false, "t1"}}},
      {"both ends", "true", {"t1", "t2"}, false, {}},
      {"out of service", "false", {"t2"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string solved = object(
        "SvStatus", "sv", core::str_cat(reference("SvStatus.ConductingEquipment", "t"), literal("SvStatus.inService", c.solved)));
    std::string body = cgmes_two_winding("", "", solved);
    for (const char* id : c.disconnected) {
      // The node has to match the one `cgmes_two_winding` gave this terminal, or the text built
      // below would not be found in the body.
      const std::string node = std::string(id) == "t1" ? "n1" : "n2";
      const std::string connected = terminal(id, "t", node);
      // The terminal is swapped by regenerating its exact text and replacing it. If the helper's
      // output ever differed from what is in the body, `find` would return `npos` and `replace`
      // would throw, so the case cannot pass unaltered unnoticed.
      body.replace(body.find(connected), connected.size(),
                   terminal(id, "t", node, literal("ACDCTerminal.connected", "false")));
    }
    auto fixture = assembly_fixture(body);
    CaseResult<BranchMapping> mapped = map(*fixture);
    ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
    EXPECT_EQ(mapped.value().branches.at(0).in_service, c.in_service);
    std::vector<std::pair<bool, std::string>> open;
    for (const OpenBranchEnd& end : mapped.value().open_ends) {
      // The index refers to the position in `branches`, where the only transformer is at 0.
      EXPECT_EQ(end.branch, 0u);
      open.emplace_back(end.to_end, std::string(end.terminal));
    }
    std::vector<std::pair<bool, std::string>> expected;
    // The ids are turned into strings so that the comparison below is by content; pairs of `const
    // char*` would compare pointers.
    for (const auto& [to_end, id] : c.open_ends) expected.emplace_back(to_end, id);
    EXPECT_EQ(open, expected);
  }
}

// Both releases must give the same ratings, although the limit value is stored under a different
// attribute name. The limits are spread over the far terminal and an end object to show that both
// places count towards one branch.
TEST(CgmesTransformers, RatingsComeFromTheTransformerAndItsEndsAtTheFirstEndVoltage) {
  for (const bool cim16 : {true, false}) {
    SCOPED_TRACE(cim16 ? "2.4.15" : "3.0");
    const std::string_view value = cim16 ? "value" : "normalValue";
    const std::string limits = core::str_cat(
        limit_type("patl", "patl", cim16), limit_type("tatl", "tatl", cim16),
        // The far-side terminal's current limit is converted with end 1's bus voltage.
        limit_set("far", "OperationalLimitSet.Terminal", "t2"), limit("CurrentLimit", "i", "far", "patl", value, 100.0),
        // Limit sets on an end count for the branch as well.
        limit_set("on_end", "OperationalLimitSet.Equipment", "e2"),
        limit("ApparentPowerLimit", "s", "on_end", "tatl", value, 45.0));
    // The flag shapes the document and the release steers the mapping, so both follow `cim16`.
    auto fixture = assembly_fixture(cgmes_two_winding("", "", limits), cim16);
    CaseResult<BranchMapping> mapped = map(*fixture, cim16 ? CgmesRelease::Cim16 : CgmesRelease::Cim100);
    ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
    const Branch& branch = mapped.value().branches.at(0);
    // 100 A at 110 kV gives about 19.05 MVA. Using the 20 kV of the terminal that carries the
    // limit would give about 3.46.
    EXPECT_DOUBLE_EQ(branch.rate_a, std::sqrt(3.0) * 110.0 * 100.0 / 1000.0);
    // An apparent power limit is already in MVA and is taken without conversion.
    EXPECT_DOUBLE_EQ(branch.rate_b, 45.0);
    // No limit feeds the third rating, which stays at 0.
    EXPECT_EQ(branch.rate_c, 0.0);
  }
}

// A 400/220/20 kV three-winding transformer `t3` with per-winding reactances of 1, 2 and 3 per unit.
std::string cgmes_three_winding(std::string_view more, bool third_terminal = true) {
  // The nodes are written as a, b, c, which the expected bus numbers 1, 2 and 3 rely on. The
  // transformer has no name, so results and messages fall back to its id.
  std::string body = core::str_cat(topological_node("a", 400.0), topological_node("b", 220.0),
                                   topological_node("c", 20.0), object("PowerTransformer", "t3"),
                                   terminal("ta", "t3", "a"), terminal("tb", "t3", "b"), terminal("tc", "t3", "c"));
  const double kv[] = {400.0, 220.0, 20.0};
  const char* names[] = {"w1", "w2", "w3"};
  const char* terminals[] = {"ta", "tb", "tc"};
  for (int k = 0; k < 3; ++k) {
    // Base impedance of each winding: 1600, 484 and 4 ohm. Multiplying the wanted per unit values
    // by it writes them in ohm, so the mapping must divide by the same winding's base to get 1, 2
    // and 3 back.
    const double z = kv[k] * kv[k] / 100.0;
    std::string content = core::str_cat(reference("PowerTransformerEnd.PowerTransformer", "t3"),
                                        literal("TransformerEnd.endNumber", std::to_string(k + 1)),
                                        literal("PowerTransformerEnd.ratedU", kv[k]),
                                        literal("PowerTransformerEnd.r", 0.01 * (k + 1) * z),
                                        literal("PowerTransformerEnd.x", (k + 1) * z));
    // Without `third_terminal` the end w3 still exists and counts as a winding, but refers to no
    // terminal. That is the skipped case below.
    if (k < 2 || third_terminal) content += reference("TransformerEnd.Terminal", terminals[k]);
    // Only winding 1 has a shunt. An admittance is divided by the base, so 0.002 per unit is
    // written as 0.002/1600 S.
    if (k == 0) content += literal("PowerTransformerEnd.b", 0.002 / z);
    body += object("PowerTransformerEnd", names[k], content);
  }
  return body + std::string(more);
}

TEST(CgmesTransformers, ThreeWindingRecordsPairTheWindingImpedances) {
  // Each winding gets a different kind of control. The changer on w3 states no neutral step and is
  // expected to count from 0. The table on w1 has its row chosen by the solved position 2, so 1.02
  // is expected and not the 0.98 of row 1.
  const std::string extras = core::str_cat(
      object("RatioTapChanger", "rtc",
             core::str_cat(reference("RatioTapChanger.TransformerEnd", "w2"), literal("TapChanger.neutralStep", "0"),
                           literal("TapChanger.step", "-2"), literal("RatioTapChanger.stepVoltageIncrement", "1.5"))),
      object("PhaseTapChangerLinear", "ptc",
             core::str_cat(reference("PhaseTapChanger.TransformerEnd", "w3"), literal("TapChanger.step", "2"),
                           literal("PhaseTapChangerLinear.stepPhaseShiftIncrement", "1.5"))),
      // Winding 1: a ratio table at the solved position and a tabular phase shifter.
      object("RatioTapChanger", "rtc_table",
             core::str_cat(reference("RatioTapChanger.TransformerEnd", "w1"),
                           reference("RatioTapChanger.RatioTapChangerTable", "ratios"))),
      object("SvTapStep", "solved",
             core::str_cat(reference("SvTapStep.TapChanger", "rtc_table"), literal("SvTapStep.position", "2"))),
      object("RatioTapChangerTable", "ratios"),
      object("RatioTapChangerTablePoint", "r1",
             core::str_cat(reference("RatioTapChangerTablePoint.RatioTapChangerTable", "ratios"),
                           literal("TapChangerTablePoint.step", "1"), literal("TapChangerTablePoint.ratio", "0.98"))),
      object("RatioTapChangerTablePoint", "r2",
             core::str_cat(reference("RatioTapChangerTablePoint.RatioTapChangerTable", "ratios"),
                           literal("TapChangerTablePoint.step", "2"), literal("TapChangerTablePoint.ratio", "1.02"))),
      object("PhaseTapChangerTabular", "ptc_table",
             core::str_cat(reference("PhaseTapChanger.TransformerEnd", "w1"), literal("TapChanger.step", "1"),
                           reference("PhaseTapChangerTabular.PhaseTapChangerTable", "angles"))),
      object("PhaseTapChangerTable", "angles"),
      object("PhaseTapChangerTablePoint", "a1",
             core::str_cat(reference("PhaseTapChangerTablePoint.PhaseTapChangerTable", "angles"),
                           literal("TapChangerTablePoint.step", "1"), literal("PhaseTapChangerTablePoint.angle", "-4.5"))),
      limit_type("patl", "patl", false), limit_set("s", "OperationalLimitSet.Terminal", "tb"),
      limit("CurrentLimit", "i", "s", "patl", "normalValue", 500.0));
  auto fixture = assembly_fixture(cgmes_three_winding(extras));
  CaseResult<BranchMapping> mapped = map(*fixture);
  ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
  // Three-winding transformers go to their own list and must not also appear as branches.
  EXPECT_TRUE(mapped.value().branches.empty());
  ASSERT_EQ(mapped.value().transformers_3w.size(), 1u);
  const Transformer3W& record = mapped.value().transformers_3w[0];
  // The record holds impedances between pairs of windings: 1 + 2 = 3, 2 + 3 = 5 and 3 + 1 = 4. The
  // last pair is winding 3 with winding 1, so the order is not sorted by size.
  const double x[] = {3.0, 5.0, 4.0};
  const double r[] = {0.03, 0.05, 0.04};
  for (int k = 0; k < 3; ++k) {
    // A tolerance is used because each value is multiplied by a base, written as text, divided
    // again and added to another.
    EXPECT_NEAR(record.z[k].x, x[k], 1e-12);
    EXPECT_NEAR(record.z[k].r, r[k], 1e-12);
    EXPECT_EQ(record.z[k].base_mva, 100.0);
  }
  EXPECT_EQ(record.windings[0].bus, 1u);
  EXPECT_EQ(record.windings[1].bus, 2u);
  EXPECT_EQ(record.windings[2].bus, 3u);
  EXPECT_EQ(record.windings[0].nominal_kv, 400.0);
  EXPECT_DOUBLE_EQ(record.windings[1].tap, 1.0 + (-2.0) * 1.5 / 100.0);
  EXPECT_DOUBLE_EQ(record.windings[2].shift, 3.0);  // first-end sense on every winding
  EXPECT_DOUBLE_EQ(record.windings[0].tap, 1.02);
  EXPECT_DOUBLE_EQ(record.windings[0].shift, -4.5);
  // Here the limit uses the winding's own 220 kV, about 190.5 MVA for 500 A, unlike a two-winding
  // branch, which uses the voltage of end 1.
  EXPECT_DOUBLE_EQ(record.windings[1].rate_a, std::sqrt(3.0) * 220.0 * 500.0 / 1000.0);
  // The limit on terminal `tb` must not spread to the other windings.
  EXPECT_EQ(record.windings[0].rate_a, 0.0);
  EXPECT_NEAR(record.mag_b, 0.002, 1e-15);
  EXPECT_EQ(record.mag_g, 0.0);
  EXPECT_EQ(record.name, "t3");
  EXPECT_EQ(record.uid, "t3");
  EXPECT_TRUE(record.in_service);
  EXPECT_TRUE(fixture->findings.entries.empty());
}

// Two kinds of skip are covered: a transformer with a usable count of ends but a missing terminal
// is named in its own message, while those with a wrong count are only summed up in one.
TEST(CgmesTransformers, UnplacedTransformersAreSkippedAndCounted) {
  std::string four_and_one;
  four_and_one += core::str_cat(topological_node("n", 20.0), object("PowerTransformer", "four"),
                                object("PowerTransformer", "one"), terminal("tn", "four", "n"));
  // The four ends may share one terminal because the count of ends alone rules this transformer
  // out.
  for (int k = 1; k <= 4; ++k) four_and_one += end(core::str_cat("f", k), "four", "tn", k, "");
  four_and_one += end("o1", "one", "tn", 1, "");
  auto fixture = assembly_fixture(core::str_cat(cgmes_three_winding("", false), four_and_one));
  CaseResult<BranchMapping> mapped = map(*fixture);
  ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
  EXPECT_TRUE(mapped.value().branches.empty());
  EXPECT_TRUE(mapped.value().transformers_3w.empty());
  // No rated-voltage note for the skipped three-winding transformer's other ends.
  EXPECT_EQ(fixture->messages(), (std::vector<std::string>{
                                     "PowerTransformer t3: winding 3 has no terminal; skipped",
                                     "2 PowerTransformer record(s) have neither two nor three windings and were skipped"}));
}

// The second terminal refers to a node id that no object defines. The transformer is then left out
// with a single message, without a note on the rated voltages that are absent here too. The
// message uses the name `T1`, since this one has a name.
TEST(CgmesTransformers, EndsOffTheirNodesSkipTheTransformer) {
  const std::string body = core::str_cat(
      topological_node("n1", 110.0), object("PowerTransformer", "t", literal("IdentifiedObject.name", "T1")),
      terminal("t1", "t", "n1"), terminal("t2", "t", "missing_node"), end("e1", "t", "t1", 1, ""),
      end("e2", "t", "t2", 2, ""));
  auto fixture = assembly_fixture(body);
  CaseResult<BranchMapping> mapped = map(*fixture);
  ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
  EXPECT_TRUE(mapped.value().branches.empty());
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{"PowerTransformer T1: ends do not land on topological nodes; skipped"}));
}

TEST(CgmesTransformers, BranchesListLinesThenCompensatorsThenTransformersByIdentity) {
  // The document order is nearly the reverse of the expected one: transformers first, `t` before
  // `a`, then the compensator, then the line. The result can therefore only come from grouping by
  // kind and sorting by id. The line and the compensator have both terminals on n1 and are still
  // expected as branches.
  const std::string body = core::str_cat(
      cgmes_two_winding("", ""), object("PowerTransformer", "a"), terminal("a1", "a", "n1"), terminal("a2", "a", "n2"),
      end("ea1", "a", "a1", 1, ""), end("ea2", "a", "a2", 2, ""), object("SeriesCompensator", "sc"),
      terminal("s1", "sc", "n1"), terminal("s2", "sc", "n1"), object("ACLineSegment", "l"), terminal("l1", "l", "n1"),
      terminal("l2", "l", "n1"));
  auto fixture = assembly_fixture(body);
  CaseResult<BranchMapping> mapped = map(*fixture);
  ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
  std::vector<std::string> uids;
  // The identity is optional; a branch without one would show up as an empty string in the
  // comparison.
  for (const Branch& branch : mapped.value().branches) uids.push_back(branch.uid.value_or(""));
  EXPECT_EQ(uids, (std::vector<std::string>{"l", "sc", "a", "t"}));
}

}  // namespace
}  // namespace kelvane::tx::cgmes_transformers_tests
