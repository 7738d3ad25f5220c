/*
 * Tests the readers that turn single sections of a problem into records, below the level of the
 * whole-document decoder. Sections are first indexed by uid into a Goc3DecodeContext; the readers
 * then walk an index in its order and look up related records in the others. Tests on the
 * Goc3Sections fixture share one sample document, while the table tests build tiny sections inline
 * and often fill just the indexes that the reader under test needs. In the tables a null message
 * marks input that must be accepted.
 */
#include "prob/goc3/sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prob/goc3/goc3_fixtures.h"

namespace kelvane::prob {
namespace {

using testing::at;
using testing::failure_text;
using testing::tree_of;

// Renders ids with their type prefix, such as bus/B1, so that comparing the lists also catches an
// id of the right name but the wrong type.
std::vector<std::string> texts(const std::vector<core::ComponentId>& ids) {
  std::vector<std::string> out;
  for (const core::ComponentId& id : ids) out.push_back(id.to_string());
  return out;
}

// GoogleTest builds a new fixture object for each test, so the document and its context are not
// shared between tests.
class Goc3Sections : public ::testing::Test {
 protected:
  core::json::ValueTree document = tree_of(testing::read_fragment("problem_sections.json"));
  // Built from document, so it must stay declared after it: members are initialised in declaration
  // order.
  Goc3DecodeContext context = testing::context_of(document);
};

TEST(Goc3UidIndex, IndexesInOrderAndRefusesBadItems) {
  const auto items = tree_of(R"([{"uid": "b", "x": 1}, {"uid": "a"}, {"uid": "c", "x": [2]}])");
  auto index = build_section_uid_index("shunt", goc3_network_records(items.root()));
  ASSERT_TRUE(index.ok()) << failure_text(index);
  // The order list keeps the position in the document, b before a, and does not sort; the readers
  // below rely on it for the order of their output.
  EXPECT_EQ(index.value().order, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(index.value().by_uid.size(), 3u);
  // The lookup yields the item itself, so its other members can be reached: the item c holds x =
  // [2].
  EXPECT_EQ(lookup_uid(index.value(), "c").value().find("x")->element(0).as_number().u64, 2u);
  // Uids are matched with case, so C does not find c.
  EXPECT_EQ(failure_text(lookup_uid(index.value(), "C")), "unknown uid `C`");

  struct Case {
    const char* label;
    const char* items;
    const char* message;
  };
  // A uid that is a number counts as missing. In the last row the 7 stands before the second "1",
  // and the bad item is what gets reported, not the duplicate.
  const Case cases[] = {
      {"shunt", R"([{"uid": "s1"}, {"uid": "s1"}])", "duplicate shunt uid `s1`"},
      {"dc_line", R"([{"uid": "d1"}, {"name": "d2"}])", "dc_line item missing `uid`"},
      {"dc_line", R"([{"uid": 5}])", "dc_line item missing `uid`"},
      {"dc_line", R"(["d1"])", "dc_line item is not an object"},
      {"bus", R"([{"uid": "1"}, 7, {"uid": "1"}])", "bus item is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    const auto tree = tree_of(c.items);
    EXPECT_EQ(failure_text(build_section_uid_index(c.label, goc3_network_records(tree.root()))), c.message);
  }
}

TEST_F(Goc3Sections, ShuntsAndTransformerControlsFollowTheIndexOrder) {
  auto shunts = read_goc3_shunts(context);
  ASSERT_TRUE(shunts.ok()) << failure_text(shunts);
  // Fatal on purpose, as are the other size checks before indexing: going on with a shorter list
  // would read past its end.
  ASSERT_EQ(shunts.value().size(), 2u);
  const ScucShunt& first = shunts.value()[0];
  EXPECT_EQ(first.id.to_string(), "shunt/SH1");
  EXPECT_EQ(first.conductance_per_step, 0.0);
  EXPECT_EQ(first.susceptance_per_step, 0.25);
  EXPECT_EQ(first.step_min, 0);
  EXPECT_EQ(first.step_max, 2);
  EXPECT_EQ(first.initial_step, 1);
  EXPECT_EQ(shunts.value()[1].step_min, -3);
  // This is 2^53 + 1, which a double cannot hold; a detour through one would give
  // 9007199254740992.
  EXPECT_EQ(shunts.value()[1].step_max, 9007199254740993);  // kept exactly, never through a float
  EXPECT_EQ(shunts.value()[1].initial_step, -1);

  auto controls = read_goc3_transformer_controls(context);
  ASSERT_TRUE(controls.ok()) << failure_text(controls);
  ASSERT_EQ(controls.value().size(), 2u);
  EXPECT_EQ(controls.value()[0].id.to_string(), "transformer/T1");
  EXPECT_EQ(controls.value()[0].tap_ratio_min, 0.9);
  EXPECT_EQ(controls.value()[0].phase_shift_max, 0.5);
  // X is also the uid of an AC line in this document. Uids need to be unique within a section, not
  // across sections, and the contingency test below depends on that overlap.
  EXPECT_EQ(controls.value()[1].id.to_string(), "transformer/X");
}

TEST(Goc3ShuntFields, IntegersMustBeWrittenAsIntegers) {
  struct Case {
    const char* shunt;
    const char* message;
  };
  // The written form decides, not the value: 0.0 and 1e0 are whole numbers yet are refused as
  // integers, while gs accepts a plain 0 as a number. 9223372036854775808 is one more than a
  // signed 64-bit integer can hold, and it is reported as a missing field, the same as a wrong
  // type.
  const Case cases[] = {
      {R"({"uid": "s", "gs": 0, "bs": 0, "step_lb": 0.0, "step_ub": 1, "initial_status": {"step": 0}})",
       "missing integer field `step_lb`"},
      {R"({"uid": "s", "gs": 0, "bs": 0, "step_lb": 0, "step_ub": 1e0, "initial_status": {"step": 0}})",
       "missing integer field `step_ub`"},
      {R"({"uid": "s", "gs": "0", "bs": 0, "step_lb": 0, "step_ub": 1, "initial_status": {"step": 0}})",
       "missing numeric field `gs`"},
      {R"({"uid": "s", "gs": 0, "bs": 0, "step_lb": 0, "step_ub": 1, "initial_status": 0})",
       "missing object field `initial_status`"},
      {R"({"uid": "s", "gs": 0, "bs": 0, "step_lb": 0, "step_ub": 1, "initial_status": {"step": 9223372036854775808}})",
       "missing integer field `step`"},
      {R"({"uid": "s", "gs": 0, "bs": 0, "step_lb": 0, "step_ub": 1, "initial_status": {"step": 0}})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shunt);
    const auto items = tree_of(std::string("[") + c.shunt + "]");
    // Nothing but the shunt index is filled in. The accepted row shows that the reader gets by
    // with the rest of the context empty.
    Goc3DecodeContext context;
    context.shunt = testing::index_of("shunt", items.root());
    auto shunts = read_goc3_shunts(context);
    // Tested before the comparison, because the accepted row has no text to compare with.
    if (c.message == nullptr) {
      EXPECT_TRUE(shunts.ok()) << failure_text(shunts);
    } else {
      EXPECT_EQ(failure_text(shunts), c.message);
    }
  }
}

// Membership is stored on the buses, which list the zones they belong to; the reader turns this
// round and gathers the buses for a zone. Fixed fractions and costs come from the network record,
// the ramping requirements from the time series record with the same uid.
TEST_F(Goc3Sections, ReserveZonesCollectTheirBusesOnceInBusOrder) {
  auto active = read_goc3_active_reserve_zones(context);
  ASSERT_TRUE(active.ok()) << failure_text(active);
  ASSERT_EQ(active.value().size(), 1u);
  const ScucActiveReserveZone& zone = active.value()[0];
  EXPECT_EQ(zone.id.to_string(), "active_reserve_zone/Z1");
  // B3 lists the zone in a text, not an array; B2 beside a number.
  EXPECT_EQ(texts(zone.buses), (std::vector<std::string>{"bus/B1", "bus/B2"}));
  EXPECT_EQ(zone.regulation_up_requirement_fraction, 0.1);
  EXPECT_EQ(zone.nonsynchronized_requirement_fraction, 0.4);
  // One value per period, taken over in the order of the series. The two directions hold different
  // numbers, so swapping them would fail.
  EXPECT_EQ(zone.ramping_up_requirement, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(zone.ramping_down_requirement, (std::vector<double>{3.0, 4.5}));
  EXPECT_EQ(zone.regulation_up_violation_cost, 1000.0);
  EXPECT_EQ(zone.ramping_down_violation_cost, 1005.0);

  auto reactive = read_goc3_reactive_reserve_zones(context);
  ASSERT_TRUE(reactive.ok()) << failure_text(reactive);
  ASSERT_EQ(reactive.value().size(), 1u);
  EXPECT_EQ(reactive.value()[0].id.to_string(), "reactive_reserve_zone/Q1");
  // B1 also belongs to the active zone Z1: the two kinds of zone are read from separate lists, so
  // a bus can be in both.
  EXPECT_EQ(texts(reactive.value()[0].buses), (std::vector<std::string>{"bus/B1", "bus/B4"}));
  EXPECT_EQ(reactive.value()[0].reactive_down_requirement, (std::vector<double>{7.0, 8.0}));
  EXPECT_EQ(reactive.value()[0].reactive_up_violation_cost, 2000.0);

  // A zone that no bus names is no error at this level; the result is an empty list.
  auto nobody = collect_zone_buses(context, "Z9", "active_reserve_uids");
  ASSERT_TRUE(nobody.ok());
  EXPECT_TRUE(nobody.value().empty());
}

TEST(Goc3ReserveZones, SeriesMembersAreReadBetweenFractionsAndCosts) {
  struct Case {
    const char* fixed;
    const char* series;
    const char* message;
  };
  // Holds the fractions and costs that the reader asks for, so that the rows using it can fail
  // through their series record alone.
  const char* complete = R"({"uid": "Z", "REG_UP": 0, "REG_DOWN": 0, "SYN": 0, "NSYN": 0, "REG_UP_vio_cost": 0,
      "REG_DOWN_vio_cost": 0, "SYN_vio_cost": 0, "NSYN_vio_cost": 0, "RAMPING_RESERVE_UP_vio_cost": 0,
      "RAMPING_RESERVE_DOWN_vio_cost": 0})";
  // The second row lacks NSYN, the costs and both series, and NSYN is what gets reported:
  // fractions are read first. A zone uid with no series record, Z against Y, fails in the lookup.
  // Empty series are accepted, so this reader does not compare their length with the number of
  // periods.
  const Case cases[] = {
      {complete, R"({"uid": "Z", "RAMPING_RESERVE_UP": [1]})",
       "active_zonal_reserve time series `Z` missing `RAMPING_RESERVE_DOWN`"},
      {R"({"uid": "Z", "REG_UP": 0, "REG_DOWN": 0, "SYN": 0})", R"({"uid": "Z"})", "missing numeric field `NSYN`"},
      {R"({"uid": "Z", "REG_UP": 0, "REG_DOWN": 0, "SYN": 0, "NSYN": 0})",
       R"({"uid": "Z", "RAMPING_RESERVE_UP": [1], "RAMPING_RESERVE_DOWN": [1]})", "missing numeric field `REG_UP_vio_cost`"},
      {complete, R"({"uid": "Z", "RAMPING_RESERVE_UP": [1, "2"], "RAMPING_RESERVE_DOWN": []})", "expected a number"},
      {complete, R"({"uid": "Z", "RAMPING_RESERVE_UP": 1, "RAMPING_RESERVE_DOWN": []})", "expected an array of numbers"},
      {complete, R"({"uid": "Y", "RAMPING_RESERVE_UP": [], "RAMPING_RESERVE_DOWN": []})", "unknown uid `Z`"},
      {complete, R"({"uid": "Z", "RAMPING_RESERVE_UP": [], "RAMPING_RESERVE_DOWN": []})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "accepted");
    const auto fixed = tree_of(std::string("[") + c.fixed + "]");
    const auto series = tree_of(std::string("[") + c.series + "]");
    Goc3DecodeContext context;
    // Both indexes are needed: the uid comes from the fixed record and is then looked up among the
    // series.
    context.active_zonal_reserve = testing::index_of("active_zonal_reserve", fixed.root());
    context.active_zonal_reserve_series = testing::index_of("active_zonal_reserve time series", series.root());
    auto zones = read_goc3_active_reserve_zones(context);
    if (c.message == nullptr) {
      EXPECT_TRUE(zones.ok()) << failure_text(zones);
    } else {
      EXPECT_EQ(failure_text(zones), c.message);
    }
  }
  // The reactive reader needs both of its series too. The costs are given here, so the absent
  // REACT_DOWN is the reason for the refusal.
  const auto fixed = tree_of(R"([{"uid": "Q", "REACT_UP_vio_cost": 1, "REACT_DOWN_vio_cost": 2}])");
  const auto series = tree_of(R"([{"uid": "Q", "REACT_UP": [1]}])");
  Goc3DecodeContext context;
  context.reactive_zonal_reserve = testing::index_of("reactive_zonal_reserve", fixed.root());
  context.reactive_zonal_reserve_series = testing::index_of("reactive_zonal_reserve time series", series.root());
  EXPECT_EQ(failure_text(read_goc3_reactive_reserve_zones(context)),
            "reactive_zonal_reserve time series `Q` missing `REACT_DOWN`");
}

// A contingency lists bare uids, so the type of a component has to be found by searching the
// sections: a hit among the AC lines gives branch, among the transformers transformer, among the
// DC lines hvdc.
TEST_F(Goc3Sections, ContingencyComponentsTakeTheTypeOfTheFirstSectionHoldingThem) {
  auto contingencies = read_goc3_contingencies(context, at(document, "/reliability/contingency"));
  ASSERT_TRUE(contingencies.ok()) << failure_text(contingencies);
  ASSERT_EQ(contingencies.value().size(), 2u);
  EXPECT_EQ(contingencies.value()[0].id.to_string(), "contingency/K1");
  // X is both an AC line and a transformer: the AC lines are searched first.
  EXPECT_EQ(texts(contingencies.value()[0].components),
            (std::vector<std::string>{"branch/L1", "branch/X", "transformer/T1", "hvdc/D1"}));
  EXPECT_EQ(contingencies.value()[1].id.to_string(), "contingency/K2");
  // The number of components is not checked here: K1 has four and K2 none. The limit of one outage
  // shows up in the checks on the whole document, as in section_checks_test.
  EXPECT_TRUE(contingencies.value()[1].components.empty());

  struct Case {
    const char* items;
    const char* message;
  };
  // B1 exists in the sample document, but as a bus, so it is no branch. The first row has a valid
  // contingency before the 3 and still fails as a whole; no partial list is returned. The last row
  // shows that, unlike the uid index, this reader accepts a repeated contingency uid.
  const Case cases[] = {
      {R"([{"uid": "K", "components": ["L1"]}, 3])", "reliability.contingency item is not an object"},
      {R"([{"components": []}])", "missing string field `uid`"},
      {R"([{"uid": 1, "components": []}])", "missing string field `uid`"},
      {R"([{"uid": "K"}])", "contingency `K` missing `components`"},
      {R"([{"uid": "K", "components": "L1"}])", "contingency `K` `components` is not an array"},
      {R"([{"uid": "K", "components": ["L1", 2]}])", "contingency `K` contains a component identity that is not a string"},
      {R"([{"uid": "K", "components": ["L1", "B1"]}])", "contingency `K` names unknown branch `B1`"},
      {R"([{"uid": "K", "components": []}, {"uid": "K", "components": []}])", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    const auto items = tree_of(c.items);
    // Uses the fixture's context, which is how L1 resolves although the inline text holds nothing
    // but contingencies.
    auto read = read_goc3_contingencies(context, items.root());
    if (c.message == nullptr) {
      EXPECT_TRUE(read.ok()) << failure_text(read);
    } else {
      EXPECT_EQ(failure_text(read), c.message);
    }
  }
}

// Covers two readers of nested lists. Startup limits are rows of start time, end time and a count;
// costs are periods holding blocks of two numbers.
TEST(Goc3DeviceLists, StartupLimitsAndCostPeriods) {
  struct Case {
    const char* entries;
    const char* message;
  };
  // The index in the message is that of the failing row: the third case has a good row 0 and a row
  // 1 with four fields. A count of 2.0 is refused like 2.5, since it must be written as an
  // integer. 18446744073709551616 is 2^64, one beyond the unsigned 64-bit range.
  const Case limits[] = {
      {R"([[0, 1]])", "simple_dispatchable_device `G` `startups_ub[0]` has 2 fields; expected 3"},
      {R"([{"a": 1}])", "simple_dispatchable_device `G` `startups_ub[0]` is not an array"},
      {R"([[0, 1, 2], [0, 1, 2, 3]])", "simple_dispatchable_device `G` `startups_ub[1]` has 4 fields; expected 3"},
      {R"([[0, 1, -2]])", "simple_dispatchable_device `G` `startups_ub[0]` must hold two finite numbers and a nonnegative integer"},
      {R"([[0, 1, 2.5]])", "simple_dispatchable_device `G` `startups_ub[0]` must hold two finite numbers and a nonnegative integer"},
      {R"([[0, 1, 2.0]])", "simple_dispatchable_device `G` `startups_ub[0]` must hold two finite numbers and a nonnegative integer"},
      {R"([[0, 1, 18446744073709551616]])",
       "simple_dispatchable_device `G` `startups_ub[0]` must hold two finite numbers and a nonnegative integer"},
      {R"([[0, "Infinity", 1]])",
       "simple_dispatchable_device `G` `startups_ub[0]` must hold two finite numbers and a nonnegative integer"},
  };
  for (const Case& c : limits) {
    SCOPED_TRACE(c.entries);
    const auto tree = tree_of(c.entries);
    EXPECT_EQ(failure_text(read_startup_limits("G", tree.root())), c.message);
  }
  // Edges that must pass: a negative start time, a window of no length, and the largest unsigned
  // 64-bit count, 2^64 - 1, which has to arrive without rounding.
  const auto good = tree_of(R"([[-1, 2.5, 18446744073709551615], [0, 0, 0]])");
  auto read = read_startup_limits("G", good.root());
  ASSERT_TRUE(read.ok()) << failure_text(read);
  ASSERT_EQ(read.value().size(), 2u);
  EXPECT_EQ(read.value()[0].start_time, -1.0);
  EXPECT_EQ(read.value()[0].end_time, 2.5);
  EXPECT_EQ(read.value()[0].maximum_startups, 18446744073709551615u);

  // The wording tells the level of the fault: a 5 in place of a period asks for cost blocks, a 7
  // in place of a block asks for numbers. Unlike the startup messages, these carry no position.
  const Case costs[] = {
      {R"([[[1, 2, 3]]])", "expected a 2-element `[c_en, p_max]` cost block, got 3 elements"},
      {R"([[[1, 2]], 5])", "expected an array of cost blocks"},
      {R"([[[1, "2"]]])", "expected a number"},
      {R"([[7]])", "expected an array of numbers"},
  };
  for (const Case& c : costs) {
    SCOPED_TRACE(c.entries);
    const auto tree = tree_of(c.entries);
    EXPECT_EQ(failure_text(read_cost_periods(tree.root())), c.message);
  }
  const auto periods = tree_of(R"([[[10, 0.5], [20, 1]], []])");
  auto blocks = read_cost_periods(periods.root());
  ASSERT_TRUE(blocks.ok()) << failure_text(blocks);
  ASSERT_EQ(blocks.value().size(), 2u);
  ASSERT_EQ(blocks.value()[0].size(), 2u);
  // A block is written cost first, then size, so [20, 1] means a marginal cost of 20 for a block
  // of size 1; swapping the pair would fail here.
  EXPECT_EQ(blocks.value()[0][1].marginal_cost, 20.0);
  EXPECT_EQ(blocks.value()[0][1].block_size, 1.0);
  // A period without blocks keeps its place as an empty list, so that the outer index still
  // matches the period.
  EXPECT_TRUE(blocks.value()[1].empty());
}

TEST(Goc3SeriesUids, LabelsItemsByKeyOrPosition) {
  const auto items = tree_of(R"([{"uid": "a"}, {"uid": "b"}])");
  auto uids = series_item_uids("simple_dispatchable_device", items.root());
  ASSERT_TRUE(uids.ok());
  EXPECT_EQ(uids.value(), (std::vector<std::string>{"a", "b"}));

  // Without keys, an item is named by its position counted from zero, so the second item is
  // sdd[1].
  const auto not_object = tree_of(R"([{"uid": "a"}, []])");
  EXPECT_EQ(failure_text(series_item_uids("sdd", not_object.root())), "`sdd[1]` is not an object");
  const auto no_uid = tree_of(R"([{"name": "a"}])");
  EXPECT_EQ(failure_text(series_item_uids("sdd", no_uid.root())), "missing required `sdd[0].uid`");
  // When keys are passed, the key at the item's position replaces the number in the path: item 0
  // becomes sdd[first].
  const std::vector<std::string> keys = {"first"};
  const auto number_uid = tree_of(R"([{"uid": 1}])");
  EXPECT_EQ(failure_text(series_item_uids("sdd", number_uid.root(), &keys)),
            "required `sdd[first].uid` has the wrong JSON type or value");

  // These functions build their errors from the arguments alone, so the wording can be pinned
  // without a document. In the last one, 1 and 2 become cost[1][2].
  EXPECT_EQ(missing_reliability_error().text(), "missing required object `reliability`");
  EXPECT_EQ(missing_contingency_array_error().text(), "missing required array `reliability.contingency`");
  EXPECT_EQ(negative_time_periods_error().text(), "`time_series_input.general.time_periods` is negative");
  EXPECT_EQ(cost_block_not_array_error("simple_dispatchable_device[0]", 1, 2).text(),
            "`simple_dispatchable_device[0].cost[1][2]` is not an array");
}

// The filters judge items by which members they have and return uids in document order. They are
// independent of each other: loss is in the latitude list and also has a loss factor, and c5 turns
// up in all three consumer lists.
TEST(Goc3PresenceFilters, MatchByMembersAndYieldStringUids) {
  const auto fragment = tree_of(testing::read_fragment("presence_filters.json"));
  const core::json::Value buses = at(fragment, "/bus");
  const core::json::Value devices = at(fragment, "/simple_dispatchable_device");
  using Texts = std::vector<std::string>;
  EXPECT_EQ(uids_with_longitude_only(buses), (Texts{"lon", "lon3"}));
  EXPECT_EQ(uids_with_latitude_only(buses), (Texts{"lat", "loss"}));
  EXPECT_EQ(uids_with_con_loss_factor(buses), (Texts{"loss", "lon3"}));
  EXPECT_EQ(consumer_uids_with_description(devices), (Texts{"c1", "c5"}));
  EXPECT_EQ(producer_uids_with_description(devices), (Texts{"p1"}));
  EXPECT_EQ(consumer_uids_with_member(devices, "vm_setpoint"), (Texts{"c1", "c5"}));
  EXPECT_EQ(consumer_uids_with_member(devices, "nameplate_capacity"), (Texts{"c2", "c5"}));
  // Given a single bus instead of the array of buses, the filter finds nothing and reports no
  // error.
  EXPECT_TRUE(uids_with_longitude_only(at(fragment, "/bus/0")).empty());
}

}  // namespace
}  // namespace kelvane::prob
