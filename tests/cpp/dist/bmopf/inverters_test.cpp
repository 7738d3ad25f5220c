// The inverter-based resource and control profile tables of BMOPF documents.
#include "dist/bmopf/read/inverters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "read_support.h"

namespace kelvane::dist::bmopf_inverters_tests {
namespace {

using test::extra_text;
using test::read_bmopf;

// Inverter and control profile tables are read from short documents, and the tests compare the
// fields, the extras and the findings. `read_members` wraps the given members in an object whose
// `$schema` names version 0.1.0, so the schema is identified and does not add an absence finding.
// Across the tests, an unusable value costs at most its own field or control, and the record
// around it survives.
test::BmopfRead read_members(const std::string& members) {
  return read_bmopf(R"({"meta": {"$schema": "x/0.1.0/"}, )" + members + "}");
}

// INV1 holds odd values, INV2 empty or mistyped ones, and INV3 the accepted enumeration forms.
// None of them counts as malformed, as the last check shows.
TEST(BmopfIbr, MembersDefaultsAndExtras) {
  const test::BmopfRead read = read_members(R"("ibr": {
      "INV1": {"bus": 12, "terminal_map": ["1", "n"], "s_max": [1, "x", null], "p_avail": [2.5, 3], "i_max": [10],
               "control_profile": "", "name": "label", "comment": {"a": 1}},
      "INV2": {"bus": "b", "p_avail": [], "control_profile": 12, "p_min": [0], "q_max": [1]},
      "INV3": {"p_avail": "5", "topology": {"THREE_LEG": null}, "prime_mover": "DSTATCOM",
               "voltage_aggregation": "PER_PHASE"}})");
  ASSERT_EQ(read->ibrs.size(), 3u);
  const DistIbr& first = read->ibrs[0];
  EXPECT_EQ(first.name, "INV1");
  // The number 12 is not taken as a bus name and leaves the field empty.
  EXPECT_EQ(first.bus, "");
  EXPECT_EQ(first.topology, DistIbrTopology::single_phase);
  EXPECT_EQ(first.prime_mover, DistPrimeMover::generic);
  ASSERT_EQ(first.s_max.size(), 3u);
  EXPECT_EQ(first.s_max[0], 1.0);
  // Entries that are not numbers become NaN and are not removed, so the later entries of the list
  // keep their positions.
  EXPECT_TRUE(std::isnan(first.s_max[1]) && std::isnan(first.s_max[2]));
  // `p_avail` is a single value, so the first entry of `[2.5, 3]` is used.
  EXPECT_EQ(first.p_avail, 2.5);
  EXPECT_EQ(first.i_max, (FloatList{10}));
  // An empty string is kept as a stated profile name, unlike the number 12 of INV2, which leaves
  // the field unset.
  EXPECT_EQ(first.control_profile, "");
  // The record's name is its key in the table; a `name` member inside it is kept as an extra.
  EXPECT_EQ(extra_text(first.extras, "name"), R"("label")");
  EXPECT_EQ(extra_text(first.extras, "comment"), R"({"a":1})");
  const DistIbr& second = read->ibrs[1];
  EXPECT_TRUE(second.s_max.empty());
  EXPECT_FALSE(second.i_max.has_value());
  // An empty list has no first entry, so the value is unset. The text `"5"` of INV3 is present but
  // not a number and gives NaN.
  EXPECT_FALSE(second.p_avail.has_value());
  EXPECT_FALSE(second.control_profile.has_value());
  EXPECT_EQ(second.p_min, (FloatList{0}));
  EXPECT_FALSE(second.q_min.has_value());
  const DistIbr& third = read->ibrs[2];
  EXPECT_TRUE(std::isnan(*third.p_avail));
  EXPECT_EQ(third.topology, DistIbrTopology::three_leg);
  EXPECT_EQ(third.prime_mover, DistPrimeMover::dstatcom);
  EXPECT_EQ(third.voltage_aggregation, DistVoltageAggregation::per_phase);
  EXPECT_TRUE(read.messages("READ.BMOPF.SOURCE_MALFORMED").empty());
}

// An unusable enumeration leaves the field at the value it has when absent: single phase, generic,
// or unset for the aggregation.
TEST(BmopfIbr, UnusableEnumerationsAreReportedAndDefaulted) {
  const test::BmopfRead read = read_members(R"("ibr": {
      "A": {"topology": "3PH", "prime_mover": {"PV": 1}, "voltage_aggregation": 3},
      "B": {"topology": {"THREE_LEG": null, "FOUR_LEG": null}, "voltage_aggregation": "AVG",
            "prime_mover": 0.5}})");
  EXPECT_EQ(read->ibrs[0].topology, DistIbrTopology::single_phase);
  EXPECT_EQ(read->ibrs[0].prime_mover, DistPrimeMover::generic);
  EXPECT_FALSE(read->ibrs[0].voltage_aggregation.has_value());
  // Findings follow a fixed field order, not the document's: B states `voltage_aggregation` before
  // `prime_mover`, yet it is reported after it. For A, `PV` is a known name, so its payload 1 is
  // what gets reported.
  EXPECT_EQ(read.messages("READ.BMOPF.SOURCE_MALFORMED"),
            (std::vector<std::string>{
                "ibr A topology: unknown variant `3PH`, expected one of `SINGLE_PHASE`, `THREE_LEG`, `FOUR_LEG`; field "
                "ignored",
                "ibr A prime_mover: invalid type: integer `1`, expected unit; field ignored",
                "ibr A voltage_aggregation: invalid type: integer `3`, expected string or map; field ignored",
                "ibr B topology: invalid value: map, expected map with a single key; field ignored",
                "ibr B prime_mover: invalid type: floating point `0.5`, expected string or map; field ignored",
                "ibr B voltage_aggregation: unknown variant `AVG`, expected `PER_PHASE` or `AVERAGE`; field ignored",
            }));
}

// Names are compared without regard to case and the first copy wins. `inv1` is dropped although it
// stands at the top level like INV1, and it gets the same message as the copy under `extras`. INV2
// is new and is added after the top-level records.
TEST(BmopfIbr, TopLevelCopyWinsOverExtrasAndCaseTwins) {
  const test::BmopfRead read = read_members(R"("ibr": {"INV1": {"bus": "top"}, "inv1": {"bus": "twin"}},
      "extras": {"ibr": {"Inv1": {"bus": "extras"}, "INV2": {"bus": "new"}}})");
  ASSERT_EQ(read->ibrs.size(), 2u);
  EXPECT_EQ(read->ibrs[0].bus, "top");
  EXPECT_EQ(read->ibrs[1].name, "INV2");
  EXPECT_EQ(read.messages("READ.BMOPF.RECORD_DROPPED"),
            (std::vector<std::string>{
                "ibr inv1: the document declares this name at the top level and under `extras`; the second copy is "
                "dropped",
                "ibr Inv1: the document declares this name at the top level and under `extras`; the second copy is "
                "dropped"}));
}

TEST(BmopfControlProfiles, SettingsAndTheirUnreadMembers) {
  const test::BmopfRead read = read_members(R"("control_profile": {
      "cp1": {"power_factor": {"pf": 0.95, "mode": "fixed"}, "comment": "c",
              "volt_var": {"voltage_reference": "PP_AVERAGED", "breakpoints": [0.9, 1.1], "q_limits": [0.4, -0.4],
                           "q_unit": "var", "q_ref": "VAR_AVAILABLE", "p_min_for_q": [0.1], "extra": 1},
              "volt_watt": {"voltage_reference": "PP_AVERAGE", "p_unit": "W", "p_ref": "S_MAX"}},
      "cp2": {"power_factor": {"pf": []}, "volt_var": {}, "volt_watt": "no"},
      "cp3": {"power_factor": {"pf": null}, "volt_var": "no"},
      "cp4": {"power_factor": 0.9}},
      "extras": {"control_profile": {"CP1": {}, "cp5": {}}})");
  // Four profiles come from the top level and cp5 from `extras`, where CP1 is dropped as a second
  // copy of cp1.
  ASSERT_EQ(read->control_profiles.size(), 5u);
  const DistControlProfile& cp1 = read->control_profiles[0];
  EXPECT_EQ(cp1.power_factor, (PowerFactorControl{0.95}));
  ASSERT_TRUE(cp1.volt_var.has_value());
  EXPECT_EQ(cp1.volt_var->voltage_reference, DistVoltageReference::pp_averaged);
  EXPECT_EQ(cp1.volt_var->breakpoints, (FloatList{0.9, 1.1}));
  EXPECT_EQ(cp1.volt_var->q_limits, (FloatList{0.4, -0.4}));
  // The lower-case `var` is not a known unit; it unsets this field alone, and the rest of the
  // curve is kept.
  EXPECT_FALSE(cp1.volt_var->q_unit.has_value());
  EXPECT_EQ(cp1.volt_var->q_ref, VoltVarQRef::var_available);
  // Given as a list, the value is its first entry.
  EXPECT_EQ(cp1.volt_var->p_min_for_q, 0.1);
  ASSERT_TRUE(cp1.volt_watt.has_value());
  EXPECT_FALSE(cp1.volt_watt->voltage_reference.has_value());
  EXPECT_EQ(cp1.volt_watt->p_unit, VoltWattPUnit::w);
  EXPECT_EQ(cp1.volt_watt->p_ref, VoltWattPRef::s_max);
  EXPECT_EQ(extra_text(cp1.extras, "comment"), R"("c")");
  const DistControlProfile& cp2 = read->control_profiles[1];
  // An empty `pf` list means no power factor control, whereas a null `pf`, as in cp3, gives a
  // control holding NaN.
  EXPECT_FALSE(cp2.power_factor.has_value());
  // An empty object still counts as a stated curve with no breakpoints, while a string in its
  // place gives no curve.
  ASSERT_TRUE(cp2.volt_var.has_value());
  EXPECT_TRUE(cp2.volt_var->breakpoints.empty());
  EXPECT_FALSE(cp2.volt_watt.has_value());
  EXPECT_TRUE(std::isnan(read->control_profiles[2].power_factor->pf));
  EXPECT_FALSE(read->control_profiles[2].volt_var.has_value());
  EXPECT_FALSE(read->control_profiles[3].power_factor.has_value());
  EXPECT_EQ(read->control_profiles[4].name, "cp5");
  EXPECT_EQ(read.messages("READ.BMOPF.SOURCE_MALFORMED"),
            (std::vector<std::string>{
                "control_profile cp1 volt_var q_unit: unknown variant `var`, expected `VA_FRACTION` or `VAR`; field "
                "ignored",
                "control_profile cp1 volt_watt voltage_reference: unknown variant `PP_AVERAGE`, expected one of "
                "`PN_PER_PHASE`, `PP_PER_PHASE`, `PP_AVERAGED`, `PG_AVERAGED`, `PN_AVERAGED`, `PG_PER_PHASE`; field "
                "ignored"}));
  // Unread members inside a control have no extras to go to, unlike `comment` on the profile
  // itself. They are gathered into one finding for the table, with their count and paths.
  EXPECT_EQ(read.messages("READ.BMOPF.FIELD_DROPPED"),
            (std::vector<std::string>{"control_profile: 2 member(s) of power_factor, volt_var or volt_watt have no "
                                      "field and were dropped: cp1.power_factor.mode, cp1.volt_var.extra"}));
  EXPECT_EQ(read.messages("READ.BMOPF.RECORD_DROPPED"),
            (std::vector<std::string>{"control_profile CP1: the document declares this name at the top level and "
                                      "under `extras`; the second copy is dropped"}));
}

}  // namespace
}  // namespace kelvane::dist::bmopf_inverters_tests
