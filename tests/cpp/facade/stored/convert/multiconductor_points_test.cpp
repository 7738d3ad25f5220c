// Multiconductor operating points between their runtime values, their stored records and module
// documents: the point codec, and series and scenario sets over one base network.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "facade/lib/scenario_set.h"
#include "facade/lib/value_builders.h"
#include "facade/stored/convert/envelope_convert.h"
#include "facade/stored/convert/operating_point_convert.h"
#include "facade/stored/document/module_document.h"
#include "prob/support/multiconductor_fixtures.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

namespace mx = prob::mc_fixtures;
using MulticonductorPointsStoredKind = stored::StoredValueKind;
using Mc = dist::MulticonductorNetwork;

// Every refusal in these tests carries this code, whether it comes from encoding or decoding; the
// message tells the cases apart.
constexpr std::string_view k_multiconductor_points_invalid = "READ.MODULE.INVALID";
// Used both as the expected result of `type_name` and, further down, as a false label on a set
// that holds networks.
constexpr std::string_view k_point_type = "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>";
constexpr std::string_view k_series_type = "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>";

// The two lengths are not compared, so a test can build a quantity with too few values, such as
// two identities and one number.
stored::StoredQuantity quantity(std::vector<std::string> identities, std::vector<double> values) {
  return stored::StoredQuantity{std::move(identities), std::move(values)};
}

// Looks up one quantity in the point's table, at the point's own row, and copies it into a vector
// that can be compared with `EXPECT_EQ`. A missing quantity records a failure with its name and
// gives an empty vector, so the absent view is never dereferenced.
std::vector<double> row_of(const prob::MulticonductorOperatingPoint& point, std::string_view name) {
  std::optional<prob::QuantityRowView> view = prob::quantity_row_view(*point.table, name, point.row);
  EXPECT_TRUE(view.has_value()) << name;
  if (!view) return {};
  return {view->values.begin(), view->values.end()};
}

// Decodes a map of quantities, encodes it again, and then takes the same point through the general
// dispatchers. Both routes must give the same map and keep the caller's network record.
TEST(MulticonductorPointCodec, DecodesOverTheNetworkAsHandedInAndEncodesBack) {
  const Mc network = mx::feeder();
  stored::QuantityCollection quantities;
  // Identities must appear in the order in which the network resolves them, because decoding
  // compares them position by position. The last value is -0.0 to show that a numeric quantity
  // keeps its sign.
  quantities.emplace("load_active_power", quantity({"ld1/1", "ld1/2", "ld1/3", "ld2/1"}, {1.0, 2.0, 3.0, -0.0}));
  // The same -0.0 in an on/off quantity is accepted as open, but its sign is lost because the
  // value is turned into a boolean.
  quantities.emplace("switch_closed", quantity({"sw1"}, {-0.0}));
  quantities.emplace("terminal_voltage_magnitude",
                     quantity({"s/1", "s/2", "s/3", "s/4", "b/1", "b/2", "b/3", "c/1"}, {1, 1, 1, 0, 0.98, 0.97, 0.99, 1}));
  // A quantity with no elements is still present in the map, and it has to come back as an empty
  // entry when the point is encoded.
  quantities.emplace("capacitor_steps", quantity({}, {}));
  ASSERT_OK_AND_ASSIGN(prob::MulticonductorOperatingPoint point,
                       decode_multiconductor_operating_point(network, quantities));
  // The point must hold the very record it was given, not an equal copy of it.
  EXPECT_TRUE(point.network.shares_record_with(network));
  EXPECT_EQ(point.row, 0u);
  EXPECT_EQ(point.table->rows, 1u);
  // This comparison cannot see the sign, since 0.0 == -0.0; the `signbit` check on the next line
  // does that.
  EXPECT_EQ(row_of(point, "load_active_power"), (std::vector<double>{1.0, 2.0, 3.0, 0.0}));
  EXPECT_TRUE(std::signbit(row_of(point, "load_active_power")[3]));  // numeric values unchanged
  EXPECT_FALSE(std::signbit(row_of(point, "switch_closed")[0]));     // -0.0 reads as open, stored 0.0

  ASSERT_OK_AND_ASSIGN(stored::QuantityCollection encoded, encode_multiconductor_operating_point(point));
  // What should come back is the input with one change: the switch is stored as 0.0 where the
  // input had -0.0.
  stored::QuantityCollection expected = quantities;
  expected.at("switch_closed").values = {0.0};
  EXPECT_EQ(encoded, expected);

  // Through the dispatchers: kind 8 and its stored kind, and back.
  const ModuleValue value(point);
  // Pins the number itself, so reordering the enumerators of the kind would fail here even if
  // every name still matched.
  EXPECT_EQ(static_cast<int>(value.kind()), 8);
  EXPECT_EQ(type_name(value), k_point_type);
  ASSERT_OK_AND_ASSIGN(stored::StoredValue stored_value, runtime_to_stored_value(value));
  EXPECT_EQ(stored_value.kind, MulticonductorPointsStoredKind::multiconductor_operating_point);
  const auto* body = stored_value.get_if<stored::StoredOperatingPoint<Mc>>();
  ASSERT_NE(body, nullptr);
  // Storing the point does not copy its network either: the stored body refers to the same record.
  EXPECT_TRUE(body->network.shares_record_with(network));
  EXPECT_EQ(body->quantities, expected);
  // `body` points into `stored_value`, so it must not be read after this move.
  ASSERT_OK_AND_ASSIGN(ModuleValue back, stored_to_runtime_value(std::move(stored_value)));
  EXPECT_EQ(back.kind(), ModuleValueKind::multiconductor_operating_point);
  EXPECT_EQ(row_of(*back.get_if<prob::MulticonductorOperatingPoint>(), "terminal_voltage_magnitude"),
            row_of(point, "terminal_voltage_magnitude"));
}

// Each case shows one refusal of decoding, and the last two show which one wins when several
// things are wrong.
TEST(MulticonductorPointCodec, DecodeRefusalsComeInNameOrderBeforeTheBuilder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, stored::StoredQuantity>> quantities;
    std::string message;
  };
  // These identities match the network in order and number, so the cases that use them can only
  // fail on their values.
  const std::vector<std::string> generator{"g1/1", "g1/2"};
  // The pairs sit in a vector so that a case can list them out of order. In "first name in order",
  // `transformer_tap` is listed first and `load_reactive_power` has a wrong identity, yet
  // `bus_voltage_angle` is reported because it sorts first. In "builder after names", the
  // generator quantity sorts first but is only short of values, 1 where 1 point by 2 elements
  // needs 2. That is the builder's error, so the switch value 2 is reported before it.
  const Case cases[] = {
      {"balanced name", {{"bus_voltage_magnitude", quantity({}, {})}},
       "`bus_voltage_magnitude` is not a multiconductor operating point quantity"},
      {"reordered identities", {{"generator_active_power", quantity({"g1/2", "g1/1"}, {1, 2})}},
       "quantity `generator_active_power` identity 0 is `g1/2`; the network resolves `g1/1` at that position"},
      {"identity count", {{"switch_closed", quantity({}, {})}},
       "quantity `switch_closed` states 0 identities; the network resolves 1"},
      {"half a switch", {{"switch_closed", quantity({"sw1"}, {0.5})}},
       "boolean operating point quantity `switch_closed` contains 0.5; expected 0 or 1"},
      {"NaN switch", {{"switch_closed", quantity({"sw1"}, {std::nan("")})}},
       "boolean operating point quantity `switch_closed` contains NaN; expected 0 or 1"},
      {"short values", {{"generator_active_power", quantity(generator, {1})}},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH: generator_active_power: 1 values supplied; 1 points by 2 elements "
       "needs 2"},
      // Names are checked in name order, and every name before the builder sees any values.
      {"first name in order",
       {{"transformer_tap", quantity({}, {})}, {"load_reactive_power", quantity({"x"}, {1})},
        {"bus_voltage_angle", quantity({}, {})}},
       "`bus_voltage_angle` is not a multiconductor operating point quantity"},
      {"builder after names",
       {{"generator_active_power", quantity(generator, {1})}, {"switch_closed", quantity({"sw1"}, {2})}},
       "boolean operating point quantity `switch_closed` contains 2; expected 0 or 1"},
  };
  const Mc network = mx::feeder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From here on the order in which a case lists its pairs has no meaning; the expected messages
    // depend on the names alone.
    stored::QuantityCollection quantities(c.quantities.begin(), c.quantities.end());
    ASSERT_ERROR(k_multiconductor_points_invalid, c.message, decode_multiconductor_operating_point(network, quantities));
  }
}

// The table is filled by hand, because it must hold values such as 0.25 in a switch column, which
// decoding would refuse.
TEST(MulticonductorPointCodec, EncodeStoresSwitchesAsZeroOrOneAndOtherValuesUnchanged) {
  prob::IdentityLayout layout;
  // None of these identities belongs to the feeder. Encoding still succeeds and returns them,
  // which shows that it takes identities from the table's layout and does not check them against
  // the network.
  for (const char* identity : {"a", "b", "c", "d"}) ASSERT_OK(prob::push_layout_identity(layout, "q", identity));
  auto table = std::make_shared<prob::QuantityTable>();
  table->rows = 1;
  // A value is stored as 0 only if it equals zero, and as 1 otherwise: 0.25 and NaN become 1, -0.0
  // becomes 0, and 1.0 stays 1.
  table->columns.emplace("switch_closed", prob::QuantityColumn{layout, {0.25, std::nan(""), -0.0, 1.0}});
  // The same kinds of value in a numeric column must pass through untouched, including the sign of
  // -0.0 and the infinity.
  table->columns.emplace("capacitor_steps", prob::QuantityColumn{layout, {2.5, -0.0, INFINITY, 7.0}});
  const prob::MulticonductorOperatingPoint point{mx::feeder(), table, 0};
  ASSERT_OK_AND_ASSIGN(stored::QuantityCollection stored, encode_multiconductor_operating_point(point));
  EXPECT_EQ(stored.at("switch_closed").values, (std::vector<double>{1.0, 1.0, 0.0, 1.0}));
  // The vector comparison above would accept -0.0 as well, so the sign is checked separately.
  EXPECT_FALSE(std::signbit(stored.at("switch_closed").values[2]));
  EXPECT_EQ(stored.at("capacitor_steps").identities, layout.identities);
  EXPECT_EQ(stored.at("capacitor_steps").values[0], 2.5);
  EXPECT_TRUE(std::signbit(stored.at("capacitor_steps").values[1]));
  EXPECT_EQ(stored.at("capacitor_steps").values[2], INFINITY);

  // A null table means a point without quantities; it encodes to an empty map and is not an error.
  const prob::MulticonductorOperatingPoint empty{mx::feeder(), nullptr, 0};
  ASSERT_OK_AND_ASSIGN(stored::QuantityCollection none, encode_multiconductor_operating_point(empty));
  EXPECT_TRUE(none.empty());
}

// Points of one series over the feeder: generator powers per row.
prob::MulticonductorOperatingPointSeries feeder_series(const Mc& network, std::size_t rows) {
  std::vector<tx::TimePoint> points;
  std::vector<double> values;
  // Row i gets the powers 100i and 100i + 1, so a value shows which row it came from: row 2 holds
  // 200 and 201. The values are laid out row after row, two per row, and three rows give 0, 1,
  // 100, 101, 200, 201.
  for (std::size_t i = 0; i < rows; ++i) {
    points.push_back(tx::TimePoint{"t" + std::to_string(i), tx::Duration{i, 5}});
    values.push_back(100.0 * static_cast<double>(i));
    values.push_back(100.0 * static_cast<double>(i) + 1);
  }
  // The feeder has a single switch, so one boolean per row is enough, while the powers need two
  // values per row. The series is bound to the network passed in, so the caller decides whether
  // two series share a record.
  core::Result<prob::MulticonductorOperatingPointSeries> series = prob::build_multiconductor_operating_point_series(
      prob::MulticonductorOperatingPointSeriesBuilder{std::move(points), {}, network}
          .generator_active_power(std::move(values))
          .switch_closed(std::vector<bool>(rows, true)));
  EXPECT_TRUE(series.ok());
  return std::move(series).value();
}

// Unwraps the ID without a check, so it must be one that `new_scenario_id` accepts.
ScenarioEntry<ModuleValue> multiconductor_points_scenario(std::string id, std::optional<double> probability, ModuleValue value) {
  return ScenarioEntry<ModuleValue>{probability, std::move(new_scenario_id(std::move(id))).value(), std::move(value)};
}

// A stored series keeps its base network once, next to the entries, and the entries hold
// quantities only. Decoding has to bind every point to that one network again.
TEST(MulticonductorPointCollections, OneBaseNetworkStoredAndSharedOnTheWayBack) {
  const Mc network = mx::feeder();
  const prob::MulticonductorOperatingPointSeries points = feeder_series(network, 3);
  const TimeSeries<ModuleValue> series = new_multiconductor_operating_point_series(points);
  EXPECT_EQ(series.type_name, k_series_type);
  ASSERT_OK_AND_ASSIGN(stored::StoredValue value, runtime_to_stored_value(ModuleValue(series)));
  EXPECT_EQ(value.kind, MulticonductorPointsStoredKind::multiconductor_operating_point_time_series);
  const auto* body = value.get_if<stored::StoredOperatingPointTimeSeries<Mc>>();
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(body->network.has_value());
  // The stored network is the caller's record itself, reached through the points of the series.
  EXPECT_TRUE(body->network->shares_record_with(network));
  ASSERT_EQ(body->values.size(), 3u);
  // Index 2 is the third point, built with a duration of 2 seconds, so times are carried over
  // together with the labels.
  EXPECT_EQ(body->time_points[2].duration->secs, 2u);
  EXPECT_EQ(body->values[2].quantities.at("generator_active_power"), quantity({"g1/1", "g1/2"}, {200.0, 201.0}));

  // Takes the stored value over, so `body` is no longer valid below this line.
  ASSERT_OK_AND_ASSIGN(ModuleValue back, stored_to_runtime_value(std::move(value)));
  const auto* decoded = back.get_if<TimeSeries<ModuleValue>>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->type_name, k_series_type);
  ASSERT_EQ(decoded->size(), 3u);
  // Both pointers refer to points owned by `back`, which has to stay alive while they are used.
  const auto* first = (*decoded->values)[0].get_if<prob::MulticonductorOperatingPoint>();
  const auto* last = (*decoded->values)[2].get_if<prob::MulticonductorOperatingPoint>();
  ASSERT_TRUE(first != nullptr && last != nullptr);
  // If decoding built a network for each entry, the quantities would still match and only this
  // check would fail.
  EXPECT_TRUE(first->network.shares_record_with(last->network));
  EXPECT_EQ(row_of(*last, "generator_active_power"), (std::vector<double>{200.0, 201.0}));

  // An empty series carries no network.
  const TimeSeries<ModuleValue> empty = new_multiconductor_operating_point_series({});
  // There is no point to take a network from, so the stored field has to be optional; leaving it
  // out is allowed only while the series has no entries.
  ASSERT_OK_AND_ASSIGN(stored::StoredValue none, runtime_to_stored_value(ModuleValue(empty)));
  const auto* empty_body = none.get_if<stored::StoredOperatingPointTimeSeries<Mc>>();
  ASSERT_NE(empty_body, nullptr);
  EXPECT_FALSE(empty_body->network.has_value());
  EXPECT_TRUE(empty_body->values.empty());
}

// Covers the four shapes a point can appear in: alone, in a series, in a scenario set, and in a
// series inside a scenario set. Each is written, read and written again, and the two texts must be
// identical.
TEST(MulticonductorPointCollections, ModuleDocumentsRoundTripByteForByte) {
  const Mc network = mx::feeder();
  const prob::MulticonductorOperatingPointSeries points = feeder_series(network, 2);
  const TimeSeries<ModuleValue> series = new_multiconductor_operating_point_series(points);
  std::vector<ScenarioEntry<ModuleValue>> point_entries;
  // Both points come from the same series and so share a base network, which a set of points needs
  // in order to be stored. Their probabilities add up to 0.25 + 0.75 = 1.
  point_entries.push_back(multiconductor_points_scenario("low", 0.25, ModuleValue(points.values->at(0))));
  point_entries.push_back(multiconductor_points_scenario("high", 0.75, ModuleValue(points.values->at(1))));
  ASSERT_OK_AND_ASSIGN(ScenarioSetValue<ModuleValue> point_set, build_scenario_set(std::move(point_entries)));
  std::vector<ScenarioEntry<ModuleValue>> series_entries;
  series_entries.push_back(multiconductor_points_scenario("only", std::nullopt, ModuleValue(series)));
  ASSERT_OK_AND_ASSIGN(ScenarioSetValue<ModuleValue> series_set, build_scenario_set(std::move(series_entries)));

  const struct {
    ModuleValue value;
    std::string_view type;
  } cases[] = {
      {ModuleValue(points.values->at(1)), k_point_type},
      {ModuleValue(series), k_series_type},
      {ModuleValue(point_set), "kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>"},
      {ModuleValue(series_set),
       "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type));
    EXPECT_EQ(type_name(c.value), c.type);
    ASSERT_OK_AND_ASSIGN(std::string document, write_module_document(GeneralModule{c.value}));
    // The quotation marks on both sides matter. The type of a point is also part of the longer
    // type names of series and sets, so a search without them could match the wrong type. The
    // space after the colon has to match the writer's layout.
    EXPECT_NE(document.find("\"type\": \"" + std::string(c.type) + "\""), std::string::npos);
    ASSERT_OK_AND_ASSIGN(GeneralModule read, read_module_document(document));
    EXPECT_EQ(type_name(read.value()), c.type);
    ASSERT_OK_AND_ASSIGN(std::string again, write_module_document(read));
    // Equal type names would not reveal a lost or altered value, whereas a difference in the
    // second text does.
    EXPECT_EQ(again, document);
  }
}

// The first half gives the conversion runtime collections that do not fit together; the second
// half gives it stored records that lack something or contradict themselves.
TEST(MulticonductorPointCollections, OtherNetworksAndMissingBaseNetworksAreRefused) {
  const Mc network = mx::feeder();
  dist::MulticonductorNetworkTables renamed_tables = mx::feeder_tables();
  // Only the name differs. All elements are the same, so every identity would still match, and the
  // refusal has to come from comparing the networks.
  renamed_tables.name = "other feeder";
  const Mc renamed(renamed_tables);
  const prob::MulticonductorOperatingPoint first = feeder_series(network, 1).values->front();
  // A second call to `mx::feeder()` gives a network with the same content in a record of its own.
  const prob::MulticonductorOperatingPoint equal = feeder_series(mx::feeder(), 1).values->front();
  const prob::MulticonductorOperatingPoint other = feeder_series(renamed, 1).values->front();
  // Puts the series together directly, without the builder, which takes a single network for all
  // rows. That is how points over different networks can end up in one series.
  auto series_of = [](std::vector<prob::MulticonductorOperatingPoint> points) {
    std::vector<tx::TimePoint> time_points;
    for (std::size_t i = 0; i < points.size(); ++i) time_points.push_back(tx::TimePoint{"t" + std::to_string(i), {}});
    return ModuleValue(new_multiconductor_operating_point_series(prob::MulticonductorOperatingPointSeries{
        std::make_shared<const std::vector<tx::TimePoint>>(std::move(time_points)),
        std::make_shared<const std::vector<prob::MulticonductorOperatingPoint>>(std::move(points))}));
  };
  // An equal network held in another record is the same base network.
  ASSERT_OK(runtime_to_stored_value(series_of({first, equal})));
  // Entries are counted from 0: `first` sets the base network, `equal` passes as entry 1, and
  // `other` is refused as entry 2.
  ASSERT_ERROR(k_multiconductor_points_invalid, "operating point collection entry 2 uses a different base network",
               runtime_to_stored_value(series_of({first, equal, other})));
  std::vector<ScenarioEntry<ModuleValue>> entries;
  entries.push_back(multiconductor_points_scenario("a", std::nullopt, ModuleValue(first)));
  entries.push_back(multiconductor_points_scenario("b", std::nullopt, ModuleValue(other)));
  // Building the set succeeds even though its points use different networks; the rule is applied
  // only when the set is stored.
  ASSERT_OK_AND_ASSIGN(ScenarioSetValue<ModuleValue> set, build_scenario_set(std::move(entries)));
  ASSERT_ERROR(k_multiconductor_points_invalid, "operating point collection entry 1 uses a different base network",
               runtime_to_stored_value(ModuleValue(set)));
  // A set declaring points that holds a network.
  std::vector<ScenarioEntry<ModuleValue>> networks;
  networks.push_back(multiconductor_points_scenario("n", std::nullopt, ModuleValue(network)));
  ASSERT_OK_AND_ASSIGN(ScenarioSetValue<ModuleValue> mislabelled, build_scenario_set(std::move(networks)));
  // The element type alone is changed, and that is enough: the check compares it with what the
  // entry holds.
  mislabelled.element_type = k_point_type;
  ASSERT_ERROR(k_multiconductor_points_invalid,
               "collection declares `kelvane.OperatingPoint<kelvane.MulticonductorNetwork>` elements but contains "
               "`kelvane.MulticonductorNetwork`",
               runtime_to_stored_value(ModuleValue(mislabelled)));

  // Stored entries without their network.
  ASSERT_OK_AND_ASSIGN(stored::StoredValue stored_series, runtime_to_stored_value(series_of({first})));
  // Works on a copy of the stored body so that its network can be removed while the one entry
  // stays.
  auto series_body = *stored_series.get_if<stored::StoredOperatingPointTimeSeries<Mc>>();
  series_body.network.reset();
  ASSERT_ERROR(k_multiconductor_points_invalid, "a nonempty operating point time series needs its base network",
               stored_to_runtime_value(
                   stored::StoredValue::of<MulticonductorPointsStoredKind::multiconductor_operating_point_time_series>(series_body)));
  // The same incomplete series inside a scenario set is refused with the same message, without the
  // scenario's ID.
  stored::StoredScenarioSet<stored::StoredOperatingPointTimeSeries<Mc>> nested;
  nested.scenarios.push_back({"s", std::nullopt, series_body});
  ASSERT_ERROR(k_multiconductor_points_invalid, "a nonempty operating point time series needs its base network",
               stored_to_runtime_value(
                   stored::StoredValue::of<MulticonductorPointsStoredKind::multiconductor_operating_point_time_series_scenario_set>(nested)));
  stored::StoredOperatingPointScenarioSet<Mc> scenarios;
  // The entry has no quantities, so no identity would have to be resolved, but the missing network
  // is refused all the same.
  scenarios.scenarios.push_back({"a", std::nullopt, {}});
  ASSERT_ERROR(k_multiconductor_points_invalid, "a nonempty operating point scenario set needs its base network",
               stored_to_runtime_value(
                   stored::StoredValue::of<MulticonductorPointsStoredKind::multiconductor_operating_point_scenario_set>(scenarios)));
  // With its network, the set's ids and probabilities are checked as for every scenario set.
  scenarios.network = network;
  // The network is in place now, so the repeated `a` is the only thing left to refuse.
  scenarios.scenarios.push_back({"a", std::nullopt, {}});
  ASSERT_ERROR(k_multiconductor_points_invalid, "VALIDATE.SCENARIO.DUPLICATE_ID: duplicate scenario ID `a`",
               stored_to_runtime_value(
                   stored::StoredValue::of<MulticonductorPointsStoredKind::multiconductor_operating_point_scenario_set>(scenarios)));
  // An entry's identities are checked against the set's network.
  scenarios.scenarios.pop_back();
  // One entry is left after the removal, so the IDs are unique again. The number of identities is
  // right, one for one switch, so the check gets as far as position 0 and reports the name.
  scenarios.scenarios[0].quantities.emplace("switch_closed", quantity({"sw9"}, {1}));
  ASSERT_ERROR(k_multiconductor_points_invalid, "quantity `switch_closed` identity 0 is `sw9`; the network resolves `sw1` at that position",
               stored_to_runtime_value(
                   stored::StoredValue::of<MulticonductorPointsStoredKind::multiconductor_operating_point_scenario_set>(scenarios)));
}

}  // namespace
}  // namespace kelvane::facade
