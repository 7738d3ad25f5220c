// Ratio and phase tap changers: ratios and shifts at the current position, step tables and
// projections, and the retained tap changer records.
#include "tx/format/cgmes/read/tap_changers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tx/format/cgmes/read/regulating_controls.h"
#include "tx/format/cgmes/support/assembly_fixture.h"
#include "tx/format/cgmes/support/branch_objects.h"

namespace kelvane::tx::cgmes_tap_changers_tests {
namespace {

using namespace cgmes_test;

constexpr double k_pi = 3.141592653589793;

// The expected shifts below come from std::atan and std::atan2 in radians, while the tap changer
// code reports degrees.
double degrees(double radians) { return radians * 180.0 / k_pi; }

// A transformer `t` with ends e1 (end number 1) and e2 (2) and the given tap changers.
std::string transformer_with(std::string_view tap_changers, std::string_view end1_more = "") {
  // `end1_more` goes inside e1, for a reactance or the end's own link to a tap changer.
  // `tap_changers` is appended beside the ends, so it may also carry tables, table points, solved
  // steps and controls.
  return core::str_cat(
      object("PowerTransformer", "t"),
      object("PowerTransformerEnd", "e1",
             core::str_cat(reference("PowerTransformerEnd.PowerTransformer", "t"),
                           literal("TransformerEnd.endNumber", "1"), end1_more)),
      object("PowerTransformerEnd", "e2",
             core::str_cat(reference("PowerTransformerEnd.PowerTransformer", "t"),
                           literal("TransformerEnd.endNumber", "2"))),
      tap_changers);
}

std::string ratio_tap_changer(std::string_view id, std::string_view end, std::string_view more) {
  return object("RatioTapChanger", id, core::str_cat(reference("RatioTapChanger.TransformerEnd", end), more));
}

// The link to the end is named after the base class PhaseTapChanger whatever `class_name` is,
// because CIM declares it there and the concrete classes inherit it.
std::string phase_tap_changer(std::string_view class_name, std::string_view id, std::string_view end,
                              std::string_view more) {
  return object(class_name, id, core::str_cat(reference("PhaseTapChanger.TransformerEnd", end), more));
}

std::string table_point(std::string_view class_name, std::string_view id, std::string_view table, int step,
                        std::string_view more) {
  // Cuts the five letters of "Point" off the class name to get the table's name:
  // RatioTapChangerTablePoint gives RatioTapChangerTablePoint.RatioTapChangerTable. `class_name`
  // must end in "Point", or the reference would name a property that does not exist.
  const std::string table_property = core::str_cat(class_name, ".", class_name.substr(0, class_name.size() - 5));
  return object(class_name, id,
                core::str_cat(reference(table_property, table), literal("TapChangerTablePoint.step", std::to_string(step)),
                              more));
}

// The position is passed as text, so a test can give a fractional solved position such as 3.6.
std::string solved_step(std::string_view id, std::string_view tap_changer, std::string_view position) {
  return object("SvTapStep", id,
                core::str_cat(reference("SvTapStep.TapChanger", tap_changer), literal("SvTapStep.position", position)));
}

struct RatioCase {
  std::string label;
  std::string content;  // of the tap changer
  std::string beside;   // objects beside it
  double ratio;
};

TEST(CgmesTapChangers, RatioAtTheCurrentPosition) {
  // With neutral step 0 and 1.25 % per step, the ratio is 1 + step * 1.25 / 100, so step 4 gives
  // 1.05 and step -2 gives 0.975.
  const std::string increment =
      core::str_cat(literal("TapChanger.neutralStep", "0"), literal("RatioTapChanger.stepVoltageIncrement", "1.25"));
  // Keeps the increment next to the table, so that a result shows which of the two was used and a
  // position outside the table has something to fall back on.
  const std::string with_table = core::str_cat(increment, reference("RatioTapChanger.RatioTapChangerTable", "table"));
  // Points out of step order; the one without a ratio has ratio 1.
  const std::string table = core::str_cat(
      object("RatioTapChangerTable", "table"),
      table_point("RatioTapChangerTablePoint", "p3", "table", 3, literal("TapChangerTablePoint.ratio", "1.1")),
      table_point("RatioTapChangerTablePoint", "p1", "table", 1, literal("TapChangerTablePoint.ratio", "0.9")),
      table_point("RatioTapChangerTablePoint", "p2", "table", 2, ""));
  // The position is taken from TapChanger.step, then from the solved step, then from the neutral
  // step: with 4 and -2 both present the ratio is 1.05. Position 2.4 rounds to table step 2, whose
  // point has ratio 1, whereas the increment would have given at least 1.025. Step 7 has no point,
  // so the increment applies and gives 1.0875.
  const RatioCase cases[] = {
      {"steady-state step", core::str_cat(increment, literal("TapChanger.step", "4")), "", 1.0 + 4 * 1.25 / 100},
      {"solved step", increment, solved_step("sv", "r", "-2"), 1.0 + -2 * 1.25 / 100},
      {"steady-state step over solved step", core::str_cat(increment, literal("TapChanger.step", "4")),
       solved_step("sv", "r", "-2"), 1.0 + 4 * 1.25 / 100},
      {"neutral step", increment, "", 1.0},
      {"table at a rounded position", core::str_cat(with_table, literal("TapChanger.step", "2.4")), table, 1.0},
      {"table point ratio", core::str_cat(with_table, literal("TapChanger.step", "3")), table, 1.1},
      {"outside the table", core::str_cat(with_table, literal("TapChanger.step", "7")), table, 1.0 + 7 * 1.25 / 100},
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto fixture = assembly_fixture(transformer_with(core::str_cat(ratio_tap_changer("r", "e1", c.content), c.beside)));
    // The lookup goes from the end to the tap changer's identity, and the ratio is then read by
    // that identity. A failed lookup stops the test here instead of surfacing as a wrong ratio.
    ASSERT_EQ(find_ratio_tap_changer(fixture->store, "e1"), "r");
    CaseResult<double> ratio = ratio_tap_changer_ratio(fixture->store, "r");
    ASSERT_TRUE(ratio.ok()) << display_case_error(ratio.error());
    EXPECT_DOUBLE_EQ(ratio.value(), c.ratio);
  }
}

TEST(CgmesTapChangers, PhaseShiftByClassAndEnd) {
  // Linear: 3 steps of 2 degrees give 6. Symmetrical: one step of 2 % gives 2 * atan(0.01), half
  // the voltage on either side; an angle increment wins over a voltage increment, so -2 steps of
  // 1.5 give -3. Asymmetrical: the added voltage is 0.1 in total, at 90 degrees when no angle is
  // stated, which gives about 5.71 degrees and rho 1.005. At 60 degrees part of it adds to the
  // magnitude, giving about 4.71 degrees and rho 1.054.
  const struct {
    std::string label;
    std::string tap_changer;
    double angle;
    double rho;  // of the projected step at the position, when projected
  } cases[] = {
      {"linear", phase_tap_changer("PhaseTapChangerLinear", "p", "e1",
                                   core::str_cat(literal("TapChanger.step", "3"), literal("TapChanger.neutralStep", "0"),
                                                 literal("TapChanger.highStep", "5"),
                                                 literal("PhaseTapChangerLinear.stepPhaseShiftIncrement", "2"))),
       6.0, 1.0},
      {"symmetrical from voltage increment",
       phase_tap_changer("PhaseTapChangerSymmetrical", "p", "e1",
                         core::str_cat(literal("TapChanger.step", "1"), literal("TapChanger.neutralStep", "0"),
                                       literal("TapChanger.lowStep", "-5"), literal("TapChanger.highStep", "5"),
                                       literal("PhaseTapChangerNonLinear.voltageStepIncrement", "2"))),
       degrees(2.0 * std::atan(0.01)), 1.0},
      {"symmetrical from angle increment",
       phase_tap_changer("PhaseTapChangerSymmetrical", "p", "e1",
                         core::str_cat(literal("TapChanger.step", "-2"), literal("TapChanger.lowStep", "-5"),
                                       literal("TapChanger.highStep", "5"), literal("TapChanger.neutralStep", "0"),
                                       literal("PhaseTapChangerSymmetrical.stepPhaseShiftIncrement", "1.5"),
                                       literal("PhaseTapChangerNonLinear.voltageStepIncrement", "2"))),
       -3.0, 1.0},
      {"asymmetrical at 90 degrees",
       phase_tap_changer("PhaseTapChangerAsymmetrical", "p", "e1",
                         core::str_cat(literal("TapChanger.step", "10"), literal("TapChanger.lowStep", "0"),
                                       literal("TapChanger.highStep", "20"), literal("TapChanger.neutralStep", "0"),
                                       literal("PhaseTapChangerNonLinear.voltageStepIncrement", "1"),
                                       literal("PhaseTapChangerAsymmetrical.windingConnectionAngle", "90"))),
       degrees(std::atan2(0.1, 1.0)), std::hypot(1.0, 0.1)},
      {"asymmetrical without an angle",
       phase_tap_changer("PhaseTapChangerAsymmetrical", "p", "e1",
                         core::str_cat(literal("TapChanger.step", "10"), literal("TapChanger.lowStep", "0"),
                                       literal("TapChanger.highStep", "20"), literal("TapChanger.neutralStep", "0"),
                                       literal("PhaseTapChangerNonLinear.voltageStepIncrement", "1"))),
       degrees(std::atan2(0.1, 1.0)), std::hypot(1.0, 0.1)},
      {"asymmetrical at 60 degrees",
       phase_tap_changer("PhaseTapChangerAsymmetrical", "p", "e1",
                         core::str_cat(literal("TapChanger.step", "4"), literal("TapChanger.lowStep", "-8"),
                                       literal("TapChanger.highStep", "8"), literal("TapChanger.neutralStep", "0"),
                                       literal("PhaseTapChangerNonLinear.voltageStepIncrement", "2.5"),
                                       literal("PhaseTapChangerAsymmetrical.windingConnectionAngle", "60"))),
       degrees(std::atan2(0.1 * std::sin(k_pi / 3), 1.0 + 0.1 * std::cos(k_pi / 3))),
       std::hypot(1.0 + 0.1 * std::cos(k_pi / 3), 0.1 * std::sin(k_pi / 3))},
      {"tabular", core::str_cat(phase_tap_changer("PhaseTapChangerTabular", "p", "e1",
                                                  core::str_cat(literal("TapChanger.step", "2"),
                                                                reference("PhaseTapChangerTabular.PhaseTapChangerTable",
                                                                          "table"))),
                                object("PhaseTapChangerTable", "table"),
                                table_point("PhaseTapChangerTablePoint", "a2", "table", 2,
                                            literal("PhaseTapChangerTablePoint.angle", "-7.5")),
                                table_point("PhaseTapChangerTablePoint", "a1", "table", 1,
                                            literal("PhaseTapChangerTablePoint.angle", "-2.5"))),
       -7.5, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto fixture = assembly_fixture(transformer_with(c.tap_changer));
    ASSERT_EQ(find_phase_tap_changer(fixture->store, "e1"), "p");
    // The same tap changer seen from the second end has the opposite shift, so the linear case
    // must give 6 and then -6.
    for (const bool second_end : {false, true}) {
      CaseResult<double> angle = phase_tap_changer_angle(fixture->store, fixture->findings, "p", second_end);
      ASSERT_TRUE(angle.ok()) << display_case_error(angle.error());
      EXPECT_NEAR(angle.value(), second_end ? -c.angle : c.angle, 1e-12);
    }
    // Checked before map_tap_changers, which receives the same findings list, so a note here could
    // come from the two angle calls alone.
    EXPECT_TRUE(fixture->findings.entries.empty());
    // The retained record's step at the position carries the same shift and ratio.
    CaseResult<std::vector<TapChanger>> records = map_tap_changers(fixture->store, fixture->findings);
    ASSERT_TRUE(records.ok()) << display_case_error(records.error());
    ASSERT_EQ(records.value().size(), 1u);
    const TapChanger& record = records.value()[0];
    EXPECT_EQ(record.kind, TapChangerKind::phase);
    // Looks the step up by its position, not by its index: the linear case omits lowStep, which
    // then counts as 0, and its steps run from 0 to 5. A null result means that the position has
    // no step.
    const TapChangerStep* step = find_table_step(*record.tap_position, record.steps);
    ASSERT_NE(step, nullptr);
    // The record keeps the shift as seen from the first end, so the expected angle is not negated
    // here.
    EXPECT_NEAR(step->alpha_degrees, c.angle, 1e-12);
    EXPECT_NEAR(step->rho, c.rho, 1e-12);
  }
}

// Ruling: a phase shifter whose shift cannot be found is read with zero shift and said so.
TEST(CgmesTapChangers, ZeroShiftIsNoted) {
  // The message names the tap changer by its name when it has one (PT, NL) and by its identity
  // otherwise. The table `tb` exists just as the target of a reference, and its point is still
  // found through it. The reversed range 1 to 0 is reported inside the finding and does not fail
  // the read. The unknown class has its own code, since its record is left unmapped rather than
  // approximated.
  const struct {
    std::string label;
    std::string tap_changer;
    std::string message;
    const core::DiagnosticInfo* code;
  } cases[] = {
      {"tabular without a table",
       phase_tap_changer("PhaseTapChangerTabular", "p", "e1",
                         core::str_cat(literal("IdentifiedObject.name", "PT"), literal("TapChanger.step", "1"))),
       "PhaseTapChangerTabular PT: no tap changer table; using zero shift", &k_read_cgmes_value_approximated},
      {"tabular position off the table",
       core::str_cat(phase_tap_changer("PhaseTapChangerTabular", "p", "e1",
                                       core::str_cat(literal("TapChanger.step", "7"),
                                                     reference("PhaseTapChangerTabular.PhaseTapChangerTable", "tb"))),
                     table_point("PhaseTapChangerTablePoint", "a1", "tb", 1,
                                 literal("PhaseTapChangerTablePoint.angle", "3"))),
       "PhaseTapChangerTabular p: position 7 matches no step; using zero shift", &k_read_cgmes_value_approximated},
      {"projected position out of range",
       phase_tap_changer("PhaseTapChangerSymmetrical", "p", "e1",
                         core::str_cat(literal("TapChanger.step", "12"), literal("TapChanger.lowStep", "-10"),
                                       literal("TapChanger.highStep", "10"),
                                       literal("PhaseTapChangerSymmetrical.stepPhaseShiftIncrement", "1"))),
       "PhaseTapChangerSymmetrical p: position 12 matches no step; using zero shift", &k_read_cgmes_value_approximated},
      {"steps that cannot be projected",
       phase_tap_changer("PhaseTapChangerAsymmetrical", "p", "e1",
                         core::str_cat(literal("TapChanger.step", "1"), literal("TapChanger.lowStep", "1"),
                                       literal("TapChanger.highStep", "0"),
                                       literal("PhaseTapChangerNonLinear.voltageStepIncrement", "1"))),
       "PhaseTapChangerAsymmetrical p: tap changer `p` has an invalid low/high step range; using zero shift",
       &k_read_cgmes_value_approximated},
      {"a class the projection does not know",
       core::str_cat(object("PhaseTapChangerNonLinear", "p",
                            core::str_cat(literal("IdentifiedObject.name", "NL"), literal("TapChanger.step", "1"),
                                          literal("PhaseTapChangerNonLinear.voltageStepIncrement", "1")))),
       "PhaseTapChangerNonLinear NL: phase tap changer type is not supported in the calculation projection; using zero "
       "shift",
       &k_read_cgmes_record_unmapped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The non-linear class is found only through the end's own reference.
    auto fixture = assembly_fixture(transformer_with(c.tap_changer, reference("TransformerEnd.PhaseTapChanger", "p")));
    // Asks for the second end, where a shift is negated. Zero is unaffected by that, because -0.0
    // compares equal to 0.0.
    CaseResult<double> angle = phase_tap_changer_angle(fixture->store, fixture->findings, "p", true);
    ASSERT_TRUE(angle.ok()) << display_case_error(angle.error());
    EXPECT_EQ(angle.value(), 0.0);
    // Exactly one finding is required, so the fallback may not be noted twice, and the entry read
    // below is known to exist.
    ASSERT_EQ(fixture->findings.entries.size(), 1u);
    EXPECT_EQ(fixture->findings.entries[0].message, c.message);
    // Compares addresses: a finding must point at the shared diagnostic object itself, and an
    // equal copy would not match.
    EXPECT_EQ(fixture->findings.entries[0].code, c.code);
  }
}

TEST(CgmesTapChangers, EffectsCarryTheStepsRatioAndDeviations) {
  // The four deviations have different values, so two swapped fields would show up in the
  // comparison.
  const std::string deviations =
      core::str_cat(literal("TapChangerTablePoint.r", "2"), literal("TapChangerTablePoint.x", "-6"),
                    literal("TapChangerTablePoint.g", "1"), literal("TapChangerTablePoint.b", "3"));
  // The table has a point for step 2 and nothing else. The first case hits it and the second, at
  // step 3, misses it.
  const std::string ratio_table = core::str_cat(
      object("RatioTapChangerTable", "rt"),
      table_point("RatioTapChangerTablePoint", "r2", "rt", 2,
                  core::str_cat(literal("TapChangerTablePoint.ratio", "1.05"), deviations)));
  const std::string phase_table = core::str_cat(
      object("PhaseTapChangerTable", "pt"),
      table_point("PhaseTapChangerTablePoint", "a2", "pt", 2,
                  core::str_cat(literal("TapChangerTablePoint.ratio", "0.98"),
                                literal("PhaseTapChangerTablePoint.angle", "4"), deviations)));
  const double u = 10 * 1.0 / 100;  // asymmetrical: 10 steps of 1 % at 60 degrees
  const double theta = 60 * k_pi / 180;
  // The expected effect lists ratio, angle in degrees, then the resistance, reactance, conductance
  // and susceptance deviations in percent. Off its table, the ratio tap changer falls back to 1 +
  // 3 * 1 / 100 = 1.03 with no deviations and one finding. The phase table point supplies ratio
  // 0.98 as well as 4 degrees. The projected case gives a ratio of about 1.054 and about 4.71
  // degrees.
  const struct {
    std::string label;
    std::string objects;
    bool ratio_kind;
    TapChangerEffect expected;
    std::size_t findings;
  } cases[] = {
      {"ratio table point",
       core::str_cat(ratio_tap_changer("p", "e1",
                                       core::str_cat(literal("TapChanger.step", "2"),
                                                     reference("RatioTapChanger.RatioTapChangerTable", "rt"))),
                     ratio_table),
       true, {1.05, 0, 2, -6, 1, 3}, 0},
      {"ratio table without the position",
       core::str_cat(ratio_tap_changer("p", "e1",
                                       core::str_cat(literal("TapChanger.step", "3"),
                                                     literal("RatioTapChanger.stepVoltageIncrement", "1"),
                                                     reference("RatioTapChanger.RatioTapChangerTable", "rt"))),
                     ratio_table),
       true, {1.03, 0, 0, 0, 0, 0}, 1},
      {"phase table point",
       core::str_cat(phase_tap_changer("PhaseTapChangerTabular", "p", "e1",
                                       core::str_cat(literal("TapChanger.step", "2"),
                                                     reference("PhaseTapChangerTabular.PhaseTapChangerTable", "pt"))),
                     phase_table),
       false, {0.98, 4, 2, -6, 1, 3}, 0},
      {"asymmetrical projection",
       phase_tap_changer("PhaseTapChangerAsymmetrical", "p", "e1",
                         core::str_cat(literal("TapChanger.step", "10"), literal("TapChanger.lowStep", "-10"),
                                       literal("TapChanger.highStep", "10"), literal("TapChanger.neutralStep", "0"),
                                       literal("PhaseTapChangerNonLinear.voltageStepIncrement", "1"),
                                       literal("PhaseTapChangerAsymmetrical.windingConnectionAngle", "60"))),
       false,
       {std::hypot(1 + u * std::cos(theta), u * std::sin(theta)),
        degrees(std::atan2(u * std::sin(theta), 1 + u * std::cos(theta))), 0, 0, 0, 0},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto fixture = assembly_fixture(transformer_with(c.objects));
    // Both kinds use the identity `p`, so `ratio_kind` alone selects the function. The phase
    // variant is asked for the first end, which keeps the sign of the shift.
    CaseResult<TapChangerEffect> effect = c.ratio_kind
                                              ? ratio_tap_changer_effect(fixture->store, fixture->findings, "p")
                                              : phase_tap_changer_effect(fixture->store, fixture->findings, "p", false);
    ASSERT_TRUE(effect.ok()) << display_case_error(effect.error());
    EXPECT_NEAR(effect.value().ratio, c.expected.ratio, 1e-15);
    EXPECT_NEAR(effect.value().angle_degrees, c.expected.angle_degrees, 1e-13);
    // The deviations are read from text or are zero, so they must match exactly. The ratio and the
    // angle are computed and get a small tolerance.
    EXPECT_EQ(effect.value().resistance_percent, c.expected.resistance_percent);
    EXPECT_EQ(effect.value().reactance_percent, c.expected.reactance_percent);
    EXPECT_EQ(effect.value().conductance_percent, c.expected.conductance_percent);
    EXPECT_EQ(effect.value().susceptance_percent, c.expected.susceptance_percent);
    EXPECT_EQ(fixture->findings.entries.size(), c.findings);
  }
}

TEST(CgmesTapChangers, NonLinearPhaseTapChangerIsFoundOnlyThroughItsEnd) {
  // The tap changer does name its end, yet that link is not enough for this class. The two
  // fixtures differ just in whether e1 refers back to it.
  const std::string tap_changer = object(
      "PhaseTapChangerNonLinear", "p",
      core::str_cat(reference("PhaseTapChanger.TransformerEnd", "e1"), literal("TapChanger.lowStep", "-1"),
                    literal("TapChanger.highStep", "1"), literal("PhaseTapChangerNonLinear.voltageStepIncrement", "1")));
  auto unlinked = assembly_fixture(transformer_with(tap_changer));
  EXPECT_EQ(find_phase_tap_changer(unlinked->store, "e1"), std::nullopt);
  auto linked = assembly_fixture(transformer_with(tap_changer, reference("TransformerEnd.PhaseTapChanger", "p")));
  EXPECT_EQ(find_phase_tap_changer(linked->store, "e1"), "p");
  CaseResult<std::vector<TapChanger>> records = map_tap_changers(linked->store, linked->findings);
  ASSERT_TRUE(records.ok()) << display_case_error(records.error());
  ASSERT_EQ(records.value().size(), 1u);
  const TapChanger& record = records.value()[0];
  EXPECT_EQ(record.kind, TapChangerKind::phase);
  // Low step -1 to high step 1 gives three steps. They are neutral, with ratio 1 and no shift,
  // because the projection has no formula for this class; the record is kept all the same.
  ASSERT_EQ(record.steps.size(), 3u);
  for (const TapChangerStep& step : record.steps) {
    EXPECT_EQ(step.rho, 1.0);
    EXPECT_EQ(step.alpha_degrees, 0.0);
  }
  // The increment is retained although the steps make no use of it, so the source value is not
  // lost.
  EXPECT_EQ(record.voltage_step_increment_percent, 1.0);
}

TEST(CgmesTapChangers, ProjectedStepRange) {
  // The count is high - low + 1. A missing low step counts as 0, so a high step of 3 gives four
  // steps; a missing high step equals the low step, so a low step of 4 gives one. The largest
  // accepted range has 10001 steps, from -5000 to 5000. One more is refused, as is a high step
  // below the low step.
  const struct {
    std::string steps;
    std::optional<std::size_t> count;  // none: refused
  } cases[] = {
      {core::str_cat(literal("TapChanger.lowStep", "1"), literal("TapChanger.highStep", "33")), 33},
      {literal("TapChanger.lowStep", "4"), 1},
      {literal("TapChanger.highStep", "3"), 4},
      {core::str_cat(literal("TapChanger.lowStep", "-5000"), literal("TapChanger.highStep", "5000")), 10001},
      {core::str_cat(literal("TapChanger.lowStep", "-5000"), literal("TapChanger.highStep", "5001")), std::nullopt},
      {core::str_cat(literal("TapChanger.lowStep", "1"), literal("TapChanger.highStep", "0")), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    auto fixture = assembly_fixture(transformer_with(ratio_tap_changer("r", "e1", c.steps)));
    CaseResult<std::vector<TapChanger>> records = map_tap_changers(fixture->store, fixture->findings);
    if (!c.count) {
      // A bad range fails the whole mapping with an error that names the tap changer.
      // phase_tap_changer_angle instead turns the same condition into a finding and a zero shift.
      ASSERT_FALSE(records.ok());
      EXPECT_EQ(display_case_error(records.error()),
                "CGMES read error: tap changer `r` has an invalid low/high step range");
      // A refused case has no records, so the size check below must be skipped.
      continue;
    }
    ASSERT_TRUE(records.ok()) << display_case_error(records.error());
    ASSERT_EQ(records.value().at(0).steps.size(), *c.count);
  }
}

TEST(CgmesTapChangers, ProjectedPhaseStepsVaryTheReactance) {
  // Linear steps -2..2 of 5 degrees; the end's 10 ohm grow to 20 ohm at the largest angle from
  // xStepMin 8 ohm at zero shift.
  const std::string tap_changer = phase_tap_changer(
      "PhaseTapChangerLinear", "p", "e1",
      core::str_cat(literal("TapChanger.lowStep", "-2"), literal("TapChanger.highStep", "2"),
                    literal("TapChanger.neutralStep", "0"), literal("PhaseTapChangerLinear.stepPhaseShiftIncrement", "5"),
                    literal("PhaseTapChanger.xStepMin", "8"), literal("PhaseTapChanger.xStepMax", "20")));
  // The reactance belongs to e1, the end that the tap changer sits on. The deviations are
  // percentages of its 10 ohm.
  auto fixture = assembly_fixture(transformer_with(tap_changer, literal("PowerTransformerEnd.x", "10")));
  CaseResult<std::vector<TapChangerStep>> steps =
      project_tap_changer_steps(fixture->store, "p", TapChangerKind::phase);
  ASSERT_TRUE(steps.ok()) << display_case_error(steps.error());
  ASSERT_EQ(steps.value().size(), 5u);
  // The largest shift in the range is 2 steps of 5 degrees, and the reactance reaches xStepMax
  // there.
  const double alpha_max = 10.0 * k_pi / 180.0;
  // Repeats the projection's formula independently. At position 1, s = sin(2.5) / sin(5) in
  // degrees, about 0.5005, so x is about 11.006 ohm and the deviation about 10.06 %. Squaring s
  // makes positions -1 and 1 equal.
  for (const TapChangerStep& step : steps.value()) {
    const double alpha = step.position * 5.0 * k_pi / 180.0;
    const double s = std::sin(alpha / 2) / std::sin(alpha_max / 2);
    const double x = s * s * (20.0 - 8.0) + 8.0;
    EXPECT_NEAR(step.reactance_deviation_percent, (x - 10.0) * 100.0 / 10.0, 1e-9) << step.position;
  }
  // Steps are ordered from the low step up, so index 2 is position 0. There x is 8 ohm, which is
  // 20 % below the end's 10 ohm.
  EXPECT_NEAR(steps.value()[2].reactance_deviation_percent, -20.0, 1e-12);
  // Index 4 is position 2, where x is 20 ohm, twice the end's reactance.
  EXPECT_NEAR(steps.value()[4].reactance_deviation_percent, 100.0, 1e-12);
}

TEST(CgmesTapChangers, ProjectedAsymmetricalStepsVaryTheReactance) {
  const std::string tap_changer = phase_tap_changer(
      "PhaseTapChangerAsymmetrical", "p", "e1",
      core::str_cat(literal("TapChanger.lowStep", "0"), literal("TapChanger.highStep", "4"),
                    literal("TapChanger.neutralStep", "0"), literal("PhaseTapChangerNonLinear.voltageStepIncrement", "2"),
                    literal("PhaseTapChangerAsymmetrical.windingConnectionAngle", "60"),
                    literal("PhaseTapChangerNonLinear.xMax", "15")));
  // With no xMin on the tap changer, this 10 ohm serves both as the lower bound of the curve and
  // as the base of the percentages.
  auto fixture = assembly_fixture(transformer_with(tap_changer, literal("PowerTransformerEnd.x", "10")));
  CaseResult<std::vector<TapChangerStep>> steps =
      project_tap_changer_steps(fixture->store, "p", TapChangerKind::phase);
  ASSERT_TRUE(steps.ok()) << display_case_error(steps.error());
  const double theta = k_pi / 3;
  // Gives the shift in radians after n steps of 2 % added at 60 degrees; step 4 adds 0.08 in
  // total.
  const auto angle_at = [&](int n) {
    const double u = n * 2.0 / 100.0;
    return std::atan2(u * std::sin(theta), 1 + u * std::cos(theta));
  };
  // The range starts at the neutral step 0, so its high end has the largest shift.
  const double alpha_max = angle_at(4);
  for (const TapChangerStep& step : steps.value()) {
    const double alpha = angle_at(step.position);
    // The tangents reduce to the added voltage, so m equals position / 4 here. At position 2, m is
    // 0.5, x is 0.25 * 5 + 10 = 11.25 ohm and the deviation is 12.5 %. At position 0, m is 0 and
    // the end's reactance is unchanged.
    const double m = std::tan(alpha) / std::tan(alpha_max) * (std::sin(theta) - std::tan(alpha_max) * std::cos(theta)) /
                     (std::sin(theta) - std::cos(theta) * std::tan(alpha));
    const double x = m * m * (15.0 - 10.0) + 10.0;  // no xMin: the end's reactance is the base
    EXPECT_NEAR(step.reactance_deviation_percent, (x - 10.0) * 100.0 / 10.0, 1e-9) << step.position;
  }
  // At the high step m is 1, so x is the full 15 ohm and the deviation is 50 %.
  EXPECT_NEAR(steps.value()[4].reactance_deviation_percent, 50.0, 1e-9);
}

TEST(CgmesTapChangers, RetainedRecords) {
  // The ratio tap changer on e2 is written before the phase tap changer on e1, to show that
  // records follow the ends and not the order of the tap changers. Both controls are enabled, but
  // `p` states controlEnabled false itself. The solved position 3.6 is fractional on purpose.
  const std::string body = core::str_cat(
      transformer_with(core::str_cat(
          ratio_tap_changer("r", "e2",
                            core::str_cat(literal("TapChanger.lowStep", "1"), literal("TapChanger.highStep", "5"),
                                          literal("TapChanger.normalStep", "5"), literal("TapChanger.ltcFlag", "true"),
                                          literal("RatioTapChanger.stepVoltageIncrement", "0.625"),
                                          reference("TapChanger.TapChangerControl", "control"))),
          object("TapChangerControl", "control",
                 core::str_cat(reference("RegulatingControl.mode",
                                         "http://iec.ch/TC57/CIM100#RegulatingControlModeKind.voltage"),
                               literal("RegulatingControl.enabled", "true"),
                               literal("RegulatingControl.targetValue", "21"),
                               literal("RegulatingControl.targetDeadband", "0.5"),
                               reference("RegulatingControl.Terminal", "regulated"))),
          object("Terminal", "regulated",
                 core::str_cat(reference("Terminal.ConductingEquipment", "t"),
                               literal("ACDCTerminal.sequenceNumber", "2"))),
          solved_step("sv", "r", "3.6"),
          phase_tap_changer("PhaseTapChangerLinear", "p", "e1",
                            core::str_cat(literal("TapChanger.lowStep", "-3"), literal("TapChanger.highStep", "3"),
                                          literal("TapChanger.controlEnabled", "false"),
                                          reference("TapChanger.TapChangerControl", "admittance"))),
          object("TapChangerControl", "admittance",
                 core::str_cat(reference("RegulatingControl.mode",
                                         "http://iec.ch/TC57/CIM100#RegulatingControlModeKind.admittance"),
                               literal("RegulatingControl.enabled", "true"))))),
      // A tap changer on an end of a transformer no branch is made of, and one without an end number.
      object("PowerTransformerEnd", "lonely", reference("PowerTransformerEnd.PowerTransformer", "t3")),
      ratio_tap_changer("r3", "lonely", ""));
  auto fixture = assembly_fixture(body);
  CaseResult<std::vector<TapChanger>> records = map_tap_changers(fixture->store, fixture->findings);
  ASSERT_TRUE(records.ok()) << display_case_error(records.error());
  // The third record belongs to `lonely`: a tap changer is retained even though its transformer
  // `t3` is not in the store.
  ASSERT_EQ(records.value().size(), 3u);

  const TapChanger& phase = records.value()[0];  // end e1 comes first
  EXPECT_EQ(phase.component->to_string(), "tap_changer/p");
  // The transformer is identified as a branch, the kind of component a two-winding transformer is
  // read as; the record of `t3` below gets the same kind.
  EXPECT_EQ(phase.transformer.to_string(), "branch/t");
  EXPECT_EQ(phase.winding, 1);
  EXPECT_EQ(phase.kind, TapChangerKind::phase);
  EXPECT_EQ(phase.tap_position, -3);  // no step, normal or neutral step: the low step
  EXPECT_EQ(phase.low_tap_position, -3);
  EXPECT_FALSE(phase.regulating);  // stated on the tap changer, over the control's enabled
  EXPECT_EQ(phase.regulation_mode, std::nullopt);
  // The steps from -3 to 3 include both bounds.
  EXPECT_EQ(phase.steps.size(), 7u);

  const TapChanger& ratio = records.value()[1];
  EXPECT_EQ(ratio.winding, 2);
  EXPECT_EQ(ratio.kind, TapChangerKind::ratio);
  // A record keeps the two positions apart: the solved step does not displace the normal step
  // here, and it is rounded from 3.6 to 4 in its own field.
  EXPECT_EQ(ratio.tap_position, 5);  // the normal step
  EXPECT_EQ(ratio.solved_tap_position, 4);
  EXPECT_EQ(ratio.low_tap_position, 1);
  // The record reports the neutral step as absent, although the projected steps below use the low
  // step in its place. A default needed for the calculation must not look like a value from the
  // source.
  EXPECT_EQ(ratio.neutral_tap_position, std::nullopt);
  EXPECT_EQ(ratio.normal_tap_position, 5);
  EXPECT_EQ(ratio.voltage_step_increment_percent, 0.625);
  EXPECT_TRUE(ratio.load_tap_changing_capabilities);
  EXPECT_TRUE(ratio.regulating);  // from the control's enabled
  EXPECT_EQ(ratio.regulation_mode, TapRegulationMode::voltage);
  EXPECT_EQ(ratio.regulation_value, 21.0);
  EXPECT_EQ(ratio.target_deadband, 0.5);
  // The expected reference is built by the same function as the reader offers, so this checks
  // which terminal is regulated and not how a reference is formed.
  CaseResult<std::optional<TerminalReference>> regulated = terminal_reference(fixture->store, "regulated");
  ASSERT_TRUE(regulated.ok());
  EXPECT_EQ(ratio.regulation_terminal, regulated.value());
  EXPECT_EQ(phase.regulation_terminal, std::nullopt);
  ASSERT_EQ(ratio.steps.size(), 5u);
  for (const TapChangerStep& step : ratio.steps) {
    // With the low step 1 as neutral, position 1 has ratio 1 and position 5 has 1 + 4 * 0.625 /
    // 100 = 1.025.
    EXPECT_DOUBLE_EQ(step.rho, 1.0 + (step.position - 1) * 0.625 / 100.0);  // neutral: the low step
  }

  const TapChanger& lonely = records.value()[2];
  EXPECT_EQ(lonely.transformer.to_string(), "branch/t3");
  // Without an end number the winding is 1. With no step values at all, the low and high steps are
  // both 0, which leaves one step and position 0.
  EXPECT_EQ(lonely.winding, 1);
  EXPECT_EQ(lonely.tap_position, 0);
  EXPECT_EQ(lonely.steps.size(), 1u);

  // The list is compared whole, so the unsupported mode is the one thing noted: the defaults taken
  // for `r3` and its absent transformer add no message.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{"tap changer `p` RegulatingControl.mode `admittance` has no Kelvane tap regulation "
                                      "mode; the typed control has no mode and fresh CGMES output selects the default "
                                      "for the tap changer kind"}));
  EXPECT_EQ(fixture->findings.entries[0].code, &k_read_cgmes_value_approximated);
}

TEST(CgmesTapChangers, RoundingHalvesAwayFromZeroAndSaturates) {
  // Exact halves move away from zero in both directions, where rounding to even would give 2 and
  // -2. Steps are integers while positions in the source may be fractional, as with 2.4 and 3.6
  // above.
  EXPECT_EQ(cgmes_round_i32(2.5), 3);
  EXPECT_EQ(cgmes_round_i32(-2.5), -3);
  EXPECT_EQ(cgmes_round_i32(2.4), 2);
  // 1e12 is far beyond the 32-bit maximum of 2147483647. Converting such a double directly is
  // undefined in C++, so the result is clamped to the nearest limit.
  EXPECT_EQ(cgmes_round_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(cgmes_round_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  // NaN has no nearest limit to clamp to and gives 0.
  EXPECT_EQ(cgmes_round_i32(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace kelvane::tx::cgmes_tap_changers_tests
