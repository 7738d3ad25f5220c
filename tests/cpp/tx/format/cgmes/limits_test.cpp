// Operational limits: branch ratings by limit kind, operational limit groups with their permanent
// and temporary limits, and voltage limits narrowing the voltage levels.
#include "tx/format/cgmes/read/limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/regulating_controls.h"
#include "tx/format/cgmes/support/assembly_fixture.h"
#include "tx/format/cgmes/support/branch_objects.h"

namespace kelvane::tx::cgmes_limits_tests {
namespace {

using namespace cgmes_test;

CgmesRelease release_of(bool cim16) { return cim16 ? CgmesRelease::Cim16 : CgmesRelease::Cim100; }

// A 400 kV line `l` with terminals t1 and t2, and the usual limit types.
std::string rated_line(bool cim16) {
  // The three sets differ in their target: `s1` and `s2` each hang on one terminal, `s3` on the
  // line itself, so a test picks the set id to choose the path by which a limit reaches `l`. The
  // temporary types differ in duration: 60 s, 900 s, and none for plain `tatl`. `literal_kind`
  // states its kind with a literal instead of through `limit_type`.
  return core::str_cat(
      topological_node("n1", 400.0), topological_node("n2", 400.0), object("ACLineSegment", "l"),
      terminal("t1", "l", "n1"), terminal("t2", "l", "n2"), limit_type("patl", "patl", cim16),
      limit_type("tatl60", "tatl", cim16, literal("OperationalLimitType.acceptableDuration", "60")),
      limit_type("tatl900", "tatl", cim16, literal("OperationalLimitType.acceptableDuration", "900")),
      limit_type("tatl", "tatl", cim16), limit_type("tc", "tc", cim16), limit_type("tct", "tct", cim16),
      limit_type("high", "highVoltage", cim16), limit_type("low", "lowVoltage", cim16),
      object("OperationalLimitType", "literal_kind",
             literal(cim16 ? "entsoe:OperationalLimitType.limitType" : "eu:OperationalLimitType.kind", "patl")),
      limit_set("s1", "OperationalLimitSet.Terminal", "t1"), limit_set("s2", "OperationalLimitSet.Terminal", "t2"),
      limit_set("s3", "OperationalLimitSet.Equipment", "l"));
}

struct RatingCase {
  std::string label;
  std::string limits;  // written with `{v}` for the release's value property
  // A rate of 0 means that no limit gave that rating.
  double rate_a, rate_b, rate_c;
};

std::string with_value_property(std::string text, bool cim16) {
  const std::string_view property = cim16 ? "value" : "normalValue";
  // The search resumes at the text just inserted, not after it; this ends because neither property
  // name contains `{v}`. Text without the mark comes back unchanged.
  for (std::size_t at = text.find("{v}"); at != std::string::npos; at = text.find("{v}", at)) {
    text.replace(at, 3, property);
  }
  return text;
}

TEST(CgmesBranchRatings, LimitKindsChooseTheRating) {
  // A current limit in amperes becomes three-phase apparent power at the 400 kV passed in: 400 *
  // sqrt(3) * 1000 A / 1000 is about 692.8 MVA.
  const double current_mva = 400.0 * std::sqrt(3.0) * 1000.0 / 1000.0;
  // Permanent limits feed `rate_a`, temporary ones of 900 s or no duration `rate_b`, and those of
  // 60 s or the tripping kinds `rate_c`. Several limits for one rating keep the smallest, so 500
  // and 400 give 400, and 510 and 520 give 510. The last row is the exception: the missing value
  // counts as 0 and displaces 300, then 350 replaces that 0 because zero stands for no rating yet.
  // Another set order or load order would change that answer.
  const RatingCase cases[] = {
      {"current limit", limit("CurrentLimit", "i", "s1", "patl", "{v}", 1000.0), current_mva, 0, 0},
      {"smallest of two terminals",
       limit("ApparentPowerLimit", "a1", "s1", "patl", "{v}", 500.0) +
           limit("ApparentPowerLimit", "a2", "s2", "patl", "{v}", 400.0),
       400, 0, 0},
      {"active power on the equipment", limit("ActivePowerLimit", "p", "s3", "patl", "{v}", 300.0), 300, 0, 0},
      {"short temporary", limit("ApparentPowerLimit", "a", "s1", "tatl60", "{v}", 500.0), 0, 0, 500},
      {"long temporary", limit("ApparentPowerLimit", "a", "s1", "tatl900", "{v}", 500.0), 0, 500, 0},
      {"temporary without duration", limit("ApparentPowerLimit", "a", "s1", "tatl", "{v}", 500.0), 0, 500, 0},
      {"tripping", limit("ApparentPowerLimit", "a", "s1", "tc", "{v}", 510.0) +
                       limit("ApparentPowerLimit", "b", "s2", "tct", "{v}", 520.0),
       0, 0, 510},
      {"voltage limits only", limit("VoltageLimit", "vh", "s1", "high", "{v}", 420.0) +
                                  limit("VoltageLimit", "vl", "s1", "low", "{v}", 380.0),
       0, 0, 0},
      {"kind as a literal", limit("ApparentPowerLimit", "a", "s1", "literal_kind", "{v}", 500.0), 0, 0, 0},
      // Sets in identity order, limits in load order: 300, then a limit without value (0), then 350.
      {"limit without value",
       limit("ApparentPowerLimit", "a1", "s1", "patl", "{v}", 300.0) +
           object("ApparentPowerLimit", "a2",
                  reference("OperationalLimit.OperationalLimitSet", "s1") +
                      reference("OperationalLimit.OperationalLimitType", "patl")) +
           limit("ApparentPowerLimit", "a3", "s2", "patl", "{v}", 350.0),
       350, 0, 0},
  };
  for (const bool cim16 : {true, false}) {
    for (const RatingCase& c : cases) {
      SCOPED_TRACE(core::str_cat(c.label, cim16 ? " (2.4.15)" : " (3.0)"));
      // Fixture and ratings are made afresh for each case, so that no limit or rating carries over
      // into the next.
      auto fixture = assembly_fixture(rated_line(cim16) + with_value_property(c.limits, cim16), cim16);
      BranchRatings ratings;
      CaseResult<void> applied =
          equipment_branch_ratings(fixture->context(), "l", 400.0, release_of(cim16), ratings);
      ASSERT_TRUE(applied.ok()) << display_case_error(applied.error());
      EXPECT_DOUBLE_EQ(ratings.rate_a, c.rate_a);
      EXPECT_DOUBLE_EQ(ratings.rate_b, c.rate_b);
      EXPECT_DOUBLE_EQ(ratings.rate_c, c.rate_c);
      // Even the literal kind and the limit without value pass without a note; the branch ratings
      // take them in silence.
      EXPECT_TRUE(fixture->findings.entries.empty());
    }
  }
}

// The limit is written with `value`, the property name that the 2.4.15 cases use, so the limit
// itself is readable and the 0 comes from the kind alone.
TEST(CgmesBranchRatings, OtherReleaseKindPropertyIsNotRead) {
  // A 3.0 kind property read as a 2.4.15 set names no kind.
  auto fixture = assembly_fixture(
      core::str_cat(rated_line(false), limit("ApparentPowerLimit", "a", "s1", "patl", "value", 500.0)));
  BranchRatings ratings;
  ASSERT_TRUE(equipment_branch_ratings(fixture->context(), "l", 400.0, CgmesRelease::Cim16, ratings).ok());
  EXPECT_EQ(ratings.rate_a, 0.0);
}

// ---- Limit groups ----

std::vector<OperationalLimitGroup> read_groups(AssemblyFixture& fixture, CgmesRelease release) {
  CaseResult<std::vector<OperationalLimitGroup>> groups =
      read_limit_groups(fixture.context(), release, fixture.findings);
  if (!groups.ok()) {
    // The fatal `ASSERT_` macros need a void function, so a failed read is recorded here and an
    // empty list returned, and the caller's size check then stops the test before it indexes a
    // group.
    ADD_FAILURE() << display_case_error(groups.error());
    return {};
  }
  return std::move(groups).value();
}

TEST(CgmesLimitGroups, EquipmentSetGivesOneGroupPerTerminal) {
  for (const bool cim16 : {true, false}) {
    SCOPED_TRACE(cim16 ? "2.4.15" : "3.0");
    const std::string_view value = cim16 ? "value" : "normalValue";
    // All three limits sit in `s3`, the set on the line, so each must appear on both sides. The
    // `infinite` type adds an explicit infinite duration to a permanent kind; the two agree, so no
    // note is due.
    const std::string body = core::str_cat(
        rated_line(cim16),
        limit_type("infinite", "patl", cim16, literal("OperationalLimitType.isInfiniteDuration", "true")),
        limit("CurrentLimit", "i", "s3", "infinite", value, 1000.0, literal("IdentifiedObject.name", "PATL")),
        limit("CurrentLimit", "i_short", "s3", "tatl60", value, 1200.0,
              core::str_cat(literal("IdentifiedObject.name", "TATL"), literal("IdentifiedObject.isFictitious", "true"))),
        limit("ActivePowerLimit", "p", "s3", "tatl900", value, 800.0));
    auto fixture = assembly_fixture(body, cim16);
    const std::vector<OperationalLimitGroup> groups = read_groups(*fixture, release_of(cim16));
    ASSERT_EQ(groups.size(), 2u);
    for (std::size_t side = 1; side <= 2; ++side) {
      // Sides count from 1 and the list from 0; the groups of one set come in terminal order.
      const OperationalLimitGroup& group = groups[side - 1];
      // The group takes the identity of its set, so both groups share it and only `terminal` tells
      // them apart.
      EXPECT_EQ(group.id, "s3");
      EXPECT_EQ(group.equipment.to_string(), "branch/l");
      EXPECT_EQ(group.terminal, side);
      EXPECT_FALSE(group.selected);
      EXPECT_TRUE(group.properties.empty());
      ASSERT_TRUE(group.current_limits.has_value());
      EXPECT_EQ(group.current_limits->permanent_limit, 1000.0);
      EXPECT_EQ(group.current_limits->permanent_limit_name, "PATL");
      // The 60 s come from the limit type, the name and the fictitious flag from the limit itself.
      EXPECT_EQ(group.current_limits->temporary_limits,
                (std::vector<TemporaryLimit>{TemporaryLimit{"TATL", 1200.0, 60, true}}));
      ASSERT_TRUE(group.active_power_limits.has_value());
      // A set with only temporary limits leaves the permanent one unset, not 0. Limit `p` is given
      // no name here and comes out as `p`.
      EXPECT_EQ(group.active_power_limits->permanent_limit, std::nullopt);
      EXPECT_EQ(group.active_power_limits->temporary_limits,
                (std::vector<TemporaryLimit>{TemporaryLimit{"p", 800.0, 900, false}}));
      EXPECT_FALSE(group.apparent_power_limits.has_value());
    }
    EXPECT_TRUE(fixture->findings.entries.empty());
  }
}

TEST(CgmesLimitGroups, IrregularLimitsAreRetainedWithNotesOrLeftOut) {
  // Three permanent currents meet in `s3`: 900 is taken first, 800 replaces it, and 850 loses to
  // 800. The last has kind `tatl` but an infinite duration, and the duration decides, so it counts
  // as permanent. Durations must come out as whole seconds from 0 up: 59.6 becomes 60, -5 becomes
  // 0, and an absent one becomes 0 without a note.
  const std::string body = core::str_cat(
      rated_line(false),
      limit_type("stated_permanent", "tatl", false, literal("OperationalLimitType.isInfiniteDuration", "true")),
      limit_type("rounded", "tatl", false, literal("OperationalLimitType.acceptableDuration", "59.6")),
      limit_type("negative", "tatl", false, literal("OperationalLimitType.acceptableDuration", "-5")),
      limit("CurrentLimit", "c900", "s3", "patl", "normalValue", 900.0),
      limit("CurrentLimit", "c800", "s3", "patl", "normalValue", 800.0),
      limit("CurrentLimit", "c850", "s3", "stated_permanent", "normalValue", 850.0),
      limit("CurrentLimit", "tl1", "s3", "rounded", "normalValue", 1000.0),
      limit("CurrentLimit", "tl2", "s3", "negative", "normalValue", 1100.0),
      limit("CurrentLimit", "tl3", "s3", "tatl", "normalValue", 1200.0),
      object("CurrentLimit", "untyped",
             core::str_cat(reference("OperationalLimit.OperationalLimitSet", "s3"),
                           literal("CurrentLimit.normalValue", "10"))),
      limit("CurrentLimit", "zero", "s3", "patl", "normalValue", 0.0),
      // Falls back on the value when the normal value is absent.
      limit("ApparentPowerLimit", "a", "s3", "patl", "value", 70.0),
      // Only voltage limits: no group; no target: a note.
      limit_set("voltage_only", "OperationalLimitSet.Terminal", "t1"),
      limit("VoltageLimit", "v", "voltage_only", "high", "normalValue", 420.0),
      object("OperationalLimitSet", "loose"), limit("CurrentLimit", "lost", "loose", "patl", "normalValue", 5.0),
      // An equipment without terminals gets one side-1 group.
      object("ACLineSegment", "bare"), limit_set("on_bare", "OperationalLimitSet.Equipment", "bare"),
      limit("ActivePowerLimit", "pb", "on_bare", "patl", "normalValue", 12.0));
  auto fixture = assembly_fixture(body);
  const std::vector<OperationalLimitGroup> groups = read_groups(*fixture, CgmesRelease::Cim100);
  // Two groups come from `s3`, one per terminal, and one from `on_bare`. The sets `voltage_only`
  // and `loose` give none.
  ASSERT_EQ(groups.size(), 3u);
  const OperationalLimitGroup& group = groups[0];
  ASSERT_TRUE(group.current_limits.has_value());
  EXPECT_EQ(group.current_limits->permanent_limit, 800.0);
  EXPECT_EQ(group.current_limits->permanent_limit_name, "c800");
  // Temporary limits keep load order and are not merged, even when two share a duration of 0.
  EXPECT_EQ(group.current_limits->temporary_limits,
            (std::vector<TemporaryLimit>{{"tl1", 1000.0, 60, false}, {"tl2", 1100.0, 0, false}, {"tl3", 1200.0, 0, false}}));
  EXPECT_EQ(group.apparent_power_limits->permanent_limit, 70.0);
  EXPECT_EQ(groups[1].current_limits, group.current_limits);
  EXPECT_EQ(groups[1].terminal, 2);
  EXPECT_EQ(groups[2].equipment.to_string(), "branch/bare");
  EXPECT_EQ(groups[2].terminal, 1);
  EXPECT_EQ(groups[2].active_power_limits->permanent_limit, 12.0);
  // Notes follow the load order of sets and limits, and each is given once although `s3` yields
  // two groups. The message on several permanent limits comes twice: for 800 against 900, and for
  // 850 against 800. `zero` is dropped before that comparison, so it adds no third. For `loose`
  // the set is reported, not its limit `lost`.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{
                "OperationalLimitSet `s3` contains several permanent CurrentLimit values; the smallest is retained",
                "CurrentLimit `c850` uses OperationalLimitType kind `tatl`; Kelvane retains it as a permanent limit "
                "and fresh CGMES emits kind `patl`",
                "OperationalLimitSet `s3` contains several permanent CurrentLimit values; the smallest is retained",
                "CurrentLimit `tl1` uses OperationalLimitType.acceptableDuration=59.6 seconds; Kelvane rounds it to 60 "
                "whole seconds and fresh CGMES emits the rounded value",
                "CurrentLimit `tl2` uses OperationalLimitType.acceptableDuration=-5 seconds, which cannot be "
                "represented as a nonnegative whole-second duration; Kelvane retains the limit with 0 seconds and "
                "fresh CGMES emits 0",
                "CurrentLimit `untyped` has no OperationalLimitType and was not retained",
                "CurrentLimit `zero` has a missing, nonfinite, or nonpositive value and was not retained",
                "OperationalLimitSet `loose` has neither a Terminal nor Equipment target"}));
}

TEST(CgmesLimitGroups, TerminalSetTargetsTheTerminalsEquipmentAndSide) {
  auto fixture = assembly_fixture(
      core::str_cat(rated_line(false), limit("CurrentLimit", "i", "s2", "patl", "normalValue", 1000.0)));
  const std::vector<OperationalLimitGroup> groups = read_groups(*fixture, CgmesRelease::Cim100);
  // The expected side and equipment come from the reader's own terminal lookup instead of fixed
  // values, so the test holds the two to the same answer, whichever it is.
  CaseResult<std::optional<TerminalReference>> target = terminal_reference(fixture->store, "t2");
  ASSERT_TRUE(target.ok());
  if (!target.value()) {
    EXPECT_TRUE(groups.empty());  // a terminal that names no equipment is no target
    return;
  }
  // A set on a terminal gives one group, for that terminal's side only, unlike a set on the
  // equipment.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].equipment, target.value()->equipment);
  EXPECT_EQ(groups[0].terminal, target.value()->terminal);
  EXPECT_EQ(groups[0].current_limits->permanent_limit, 1000.0);
}

TEST(CgmesLimitGroups, FailureKeepsItsNotesBack) {
  // A limit set whose equipment reference normalises to an empty identity cannot be named.
  const std::string body = core::str_cat(
      rated_line(false), object("OperationalLimitSet", "loose"),
      object("OperationalLimitSet", "nameless", reference("OperationalLimitSet.Equipment", "#_")));
  // `loose` has no target, the condition that gives a note when a read succeeds. `nameless`
  // follows it and makes the whole read fail.
  auto fixture = assembly_fixture(body);
  CaseResult<std::vector<OperationalLimitGroup>> groups =
      read_limit_groups(fixture->context(), CgmesRelease::Cim100, fixture->findings);
  ASSERT_FALSE(groups.ok());
  EXPECT_EQ(display_case_error(groups.error()),
            "CGMES read error: VALIDATE.COMPONENT.INVALID_ID: a component type and local identity must both be "
            "nonempty and bounded");
  // Notes are handed over only with a result, so a caller that sees a failure finds its findings
  // as they were.
  EXPECT_TRUE(fixture->findings.entries.empty());
}

// ---- Voltage limits ----

struct VoltageLevelCase {
  std::string id;
  // An unset side is left out of the XML and left unset in the record; it does not mean 0.
  std::optional<double> low, high;
};

// Voltage levels vl1 ... with their own limits, each holding a ConnectivityNode `cn_{id}` with
// a terminal `t_{id}` of a load `ec_{id}`, and a voltage-limit set `s_{id}` on that terminal.
std::string voltage_levels(std::span<const VoltageLevelCase> levels) {
  std::string body = limit_type("high", "highVoltage", false) + limit_type("low", "lowVoltage", false) +
                     limit_type("patl", "patl", false);
  for (const VoltageLevelCase& level : levels) {
    std::string own;
    if (level.low) own += literal("VoltageLevel.lowVoltageLimit", *level.low);
    if (level.high) own += literal("VoltageLevel.highVoltageLimit", *level.high);
    // A limit reaches its level in steps: set `s_`, terminal `t_`, node `cn_`, then the level. The
    // load only gives the terminal some equipment to belong to; it names no container, so the
    // level cannot be found through it.
    body += core::str_cat(object("VoltageLevel", level.id, own),
                          object("ConnectivityNode", "cn_" + level.id,
                                 reference("ConnectivityNode.ConnectivityNodeContainer", level.id)),
                          object("EnergyConsumer", "ec_" + level.id),
                          object("Terminal", "t_" + level.id,
                                 reference("Terminal.ConductingEquipment", "ec_" + level.id) +
                                     reference("Terminal.ConnectivityNode", "cn_" + level.id)),
                          limit_set("s_" + level.id, "OperationalLimitSet.Terminal", "t_" + level.id));
  }
  return body;
}

std::vector<VoltageLevel> records_of(std::span<const VoltageLevelCase> levels) {
  // Built from the same cases as the XML and in the same order, so both agree on the starting
  // limits and a record can be checked by its index.
  std::vector<VoltageLevel> records;
  for (const VoltageLevelCase& level : levels) {
    records.push_back(VoltageLevel{.component = cgmes_component_id("voltage_level", level.id).value(),
                                   .low_voltage_limit_kv = level.low,
                                   .high_voltage_limit_kv = level.high});
  }
  return records;
}

std::string voltage_limit(std::string_view id, std::string_view set, std::string_view type, double kv) {
  return limit("VoltageLimit", id, set, type, "normalValue", kv);
}

TEST(CgmesVoltageLimits, VoltageLimitsNarrowTheirVoltageLevels) {
  // Each level isolates one outcome and is named after it; `records` and `expected` below follow
  // this order, so a new row needs its counterpart there.
  const VoltageLevelCase levels[] = {
      {"combined", 380.0, 420.0}, {"conflict", 380.0, 420.0}, {"kind", 380.0, 420.0},
      {"inverted", 420.0, 380.0}, {"pair", std::nullopt, std::nullopt}, {"only_low", std::nullopt, 420.0},
      {"untouched", 100.0, 120.0},
  };
  // `c_low2` at 385 lies between the level's own 380 and the 390 of `c_low`, so taking the last
  // low limit instead of the highest would show. `typeless` and `valueless` both belong to
  // `untouched`, whose limits must stay as they are.
  const std::string body = core::str_cat(
      voltage_levels(levels), voltage_limit("c_low", "s_combined", "low", 390.0),
      voltage_limit("c_low2", "s_combined", "low", 385.0), voltage_limit("c_high", "s_combined", "high", 430.0),
      voltage_limit("x_low", "s_conflict", "low", 430.0), voltage_limit("x_high", "s_conflict", "high", 440.0),
      voltage_limit("k", "s_kind", "patl", 400.0), voltage_limit("i_high", "s_inverted", "high", 400.0),
      voltage_limit("p_low", "s_pair", "low", 410.0), voltage_limit("p_high", "s_pair", "high", 390.0),
      voltage_limit("o_low", "s_only_low", "low", 395.0),
      // Limits that reach no voltage level.
      object("Substation", "sub"), object("ConnectivityNode", "cn_sub", reference("ConnectivityNode.ConnectivityNodeContainer", "sub")),
      object("Terminal", "t_sub", reference("Terminal.ConnectivityNode", "cn_sub")),
      limit_set("s_sub", "OperationalLimitSet.Terminal", "t_sub"), voltage_limit("in_sub", "s_sub", "high", 400.0),
      object("VoltageLimit", "setless", literal("VoltageLimit.normalValue", "400")),
      object("VoltageLimit", "typeless",
             reference("OperationalLimit.OperationalLimitSet", "s_untouched") + literal("VoltageLimit.value", "110")),
      voltage_limit("valueless", "s_untouched", "high", -1.0));
  auto fixture = assembly_fixture(body);
  std::vector<VoltageLevel> records = records_of(levels);
  CgmesFindings findings;
  // The records are changed in place, and the notes go to a separate `findings`, apart from the
  // fixture's.
  CaseResult<void> applied = apply_voltage_limits(fixture->store, CgmesRelease::Cim100, records, findings);
  ASSERT_TRUE(applied.ok()) << display_case_error(applied.error());
  // The highest low and the lowest high win. `combined`: low max(380, 390, 385) = 390, high
  // min(420, 430) = 420. `conflict`: low 430 would lie above high 420, so its limit records are
  // dropped and 380 and 420 stay. `inverted`: its own pair is void, so only the 400 from `i_high`
  // remains. `pair`: 410 above 390, with nothing to fall back on, leaves both unset. `only_low`:
  // 395 fills the gap beside the level's own 420.
  const std::pair<std::optional<double>, std::optional<double>> expected[] = {
      {390.0, 420.0}, {380.0, 420.0}, {380.0, 420.0}, {std::nullopt, 400.0},
      {std::nullopt, std::nullopt}, {395.0, 420.0}, {100.0, 120.0},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(levels[i].id);
    EXPECT_EQ(records[i].low_voltage_limit_kv, expected[i].first);
    EXPECT_EQ(records[i].high_voltage_limit_kv, expected[i].second);
  }
  std::vector<std::string> messages;
  std::vector<const core::DiagnosticInfo*> codes;
  for (const CgmesFinding& finding : findings.entries) {
    messages.push_back(finding.message);
    codes.push_back(finding.code);
  }
  // Notes on single limits come first, in load order, and then the notes on levels, in level
  // order. `inverted` gives two: one for ignoring its own pair and one for the limit then applied.
  // `kind` and `untouched` give no level note because none of their limits was usable.
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "VoltageLimit `k` has OperationalLimitType kind `patl` instead of lowVoltage or highVoltage and was not "
                "mapped",
                "VoltageLimit `in_sub` in OperationalLimitSet `s_sub` does not target equipment or a terminal in one "
                "VoltageLevel and was not mapped",
                "VoltageLimit `setless` has no OperationalLimitSet and was not mapped",
                "VoltageLimit `typeless` has no OperationalLimitType and was not mapped",
                "VoltageLimit `valueless` has no finite positive normalValue or value and was not mapped",
                "VoltageLimit records [c_low, c_low2, c_high] were combined with VoltageLevel `combined` into its most "
                "restrictive valid lowVoltageLimit/highVoltageLimit pair; fresh CGMES emission writes the resulting "
                "VoltageLevel fields rather than the individual VoltageLimit records",
                "VoltageLimit records [x_low, x_high] conflict with the valid VoltageLevel `conflict` range; the "
                "VoltageLimit records were not mapped",
                "VoltageLevel `inverted` declares lowVoltageLimit 420 kV above highVoltageLimit 380 kV; both "
                "inconsistent VoltageLevel limits were ignored",
                "VoltageLimit records [i_high] were combined with VoltageLevel `inverted` into its most restrictive "
                "valid lowVoltageLimit/highVoltageLimit pair; fresh CGMES emission writes the resulting VoltageLevel "
                "fields rather than the individual VoltageLimit records",
                "VoltageLimit records [p_low, p_high] for VoltageLevel `pair` form an inconsistent pair: low 410 kV is "
                "above high 390 kV; the pair was not mapped",
                "VoltageLimit records [o_low] were combined with VoltageLevel `only_low` into its most restrictive "
                "valid lowVoltageLimit/highVoltageLimit pair; fresh CGMES emission writes the resulting VoltageLevel "
                "fields rather than the individual VoltageLimit records"}));
  const core::DiagnosticInfo* unmapped = &k_read_cgmes_record_unmapped;
  const core::DiagnosticInfo* approximated = &k_read_cgmes_value_approximated;
  // Codes are compared by address, so each finding must point at the named object itself.
  // Approximated marks a level whose fields were altered or ignored; unmapped marks limit records
  // that were dropped.
  EXPECT_EQ(codes, (std::vector<const core::DiagnosticInfo*>{unmapped, unmapped, unmapped, unmapped, unmapped,
                                                             approximated, unmapped, approximated, approximated,
                                                             unmapped, approximated}));
}

TEST(CgmesVoltageLimits, EquipmentSetsReachTheVoltageLevelThroughABay) {
  for (const bool cim16 : {true, false}) {
    SCOPED_TRACE(cim16 ? "2.4.15" : "3.0");
    // The load has no terminal here, so the only way to the level is from equipment to bay to
    // `vl`.
    const std::string body = core::str_cat(
        limit_type("low", "lowVoltage", cim16), limit_type("high", "highVoltage", cim16), object("VoltageLevel", "vl"),
        object("Bay", "bay", reference("Bay.VoltageLevel", "vl")),
        object("EnergyConsumer", "ec", reference("Equipment.EquipmentContainer", "bay")),
        limit_set("s", "OperationalLimitSet.Equipment", "ec"),
        limit("VoltageLimit", "v_low", "s", "low", cim16 ? "value" : "normalValue", 99.0),
        limit("VoltageLimit", "v_high", "s", "high", cim16 ? "value" : "normalValue", 121.0));
    auto fixture = assembly_fixture(body, cim16);
    std::vector<VoltageLevel> records = records_of(std::vector<VoltageLevelCase>{{"vl", std::nullopt, std::nullopt}});
    CgmesFindings findings;
    ASSERT_TRUE(apply_voltage_limits(fixture->store, release_of(cim16), records, findings).ok());
    EXPECT_EQ(records[0].low_voltage_limit_kv, 99.0);
    EXPECT_EQ(records[0].high_voltage_limit_kv, 121.0);
    // The two limits share one note because they are combined per level, not one by one.
    ASSERT_EQ(findings.entries.size(), 1u);
    EXPECT_EQ(findings.entries[0].code, &k_read_cgmes_value_approximated);  // the combined note
  }
}

TEST(CgmesOperationalLimits, EnumerationValueIsTheTextAfterTheLastDot) {
  EXPECT_EQ(cgmes_enumeration_value("LimitTypeKind.patl"), "patl");
  // A trailing dot does not give an empty value: the text before it is used.
  EXPECT_EQ(cgmes_enumeration_value("LimitTypeKind.patl."), "patl");
  // Text without a dot is already the value.
  EXPECT_EQ(cgmes_enumeration_value("tatl"), "tatl");
}

}  // namespace
}  // namespace kelvane::tx::cgmes_limits_tests
