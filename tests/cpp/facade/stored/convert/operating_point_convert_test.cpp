/*
 * Checks how balanced operating points turn into stored quantities and back, from single helpers
 * up to whole series. A stored quantity is a name with identities and values; the first tests take
 * the identity, on/off and size checks one at a time, and the later ones go through decoding,
 * encoding and rebinding. Decoding binds a point to a network, encoding writes the identities the
 * point holds, and rebinding replaces them with those of the network stored beside it. Series add
 * the rule that all points have the same base network, which is kept once.
 */
#include "facade/stored/convert/operating_point_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "facade/lib/value_builders.h"
#include "facade/stored/convert/envelope_convert.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

// Expected for every refusal here except the cap on the number of values, which has a code of its
// own.
constexpr std::string_view k_operating_point_convert_invalid = "READ.MODULE.INVALID";

// Buses 1, 2 and 30; two loads, the second without a uid.
tx::BalancedNetwork operating_point_convert_three_buses() {
  tx::BalancedNetwork network = tx::new_balanced_network("three");
  // The numbers have a gap on purpose: the third bus is 30, so its number cannot be mistaken for
  // its position. Every bus also has a uid, which shows that the number is preferred to it.
  for (std::uint64_t id : {1u, 2u, 30u}) {
    tx::Bus bus;
    bus.id = id;
    bus.uid = "bus-uid-" + std::to_string(id);
    tx::buses_mut(network).push_back(bus);
  }
  tx::Load named;
  named.bus = 2;
  named.uid = "L";
  tx::Load anonymous;
  anonymous.bus = 30;
  // The order matters: the load without a uid is second, at position 1 counted from 0, and so gets
  // the identity `loads:1`.
  tx::loads_mut(network).push_back(named);
  tx::loads_mut(network).push_back(anonymous);
  return network;
}

// Does not compare the two lengths, so tests can use it to build quantities of the wrong shape.
stored::StoredQuantity operating_point_convert_quantity(std::vector<std::string> identities, std::vector<double> values) {
  return stored::StoredQuantity{std::move(identities), std::move(values)};
}

// A bus is identified by its number even if it has a uid. A load uses its uid and falls back to
// the collection name and its position.
TEST(BalancedQuantityIdentities, BusesByNumberOthersByUidOrPosition) {
  const tx::BalancedNetwork network = operating_point_convert_three_buses();
  ASSERT_OK_AND_ASSIGN(std::vector<std::string> buses, balanced_quantity_identities(network, "bus_voltage_angle"));
  EXPECT_EQ(buses, (std::vector<std::string>{"1", "2", "30"}));
  ASSERT_OK_AND_ASSIGN(std::vector<std::string> loads, balanced_quantity_identities(network, "load_active_power"));
  EXPECT_EQ(loads, (std::vector<std::string>{"L", "loads:1"}));
  ASSERT_ERROR(k_operating_point_convert_invalid, "`foo` is not a balanced operating point quantity",
               balanced_quantity_identities(network, "foo"));
}

// The count is compared first, so a list that is too short is reported as such even when all its
// entries are right. In the last case positions 1 and 2 both differ, and only position 1 is named.
TEST(CheckQuantityIdentities, CountThenFirstDifferingPosition) {
  const std::vector<std::string> resolved{"1", "2", "30"};
  EXPECT_TRUE(check_quantity_identities("q", resolved, resolved).ok());
  ASSERT_ERROR(k_operating_point_convert_invalid, "quantity `q` states 2 identities; the network resolves 3",
               check_quantity_identities("q", {"1", "2"}, resolved));
  ASSERT_ERROR(k_operating_point_convert_invalid, "quantity `q` identity 1 is `30`; the network resolves `2` at that position",
               check_quantity_identities("q", {"1", "30", "2"}, resolved));
}

// Reading is strict: anything other than zero or one is refused. Encoding is not, and stores a
// value such as 0.25 as 1.
TEST(BooleanQuantityValue, ZeroEitherSignAndOneOnly) {
  struct Case {
    double value;
    const char* message;
  };
  // The texts also fix how numbers appear in the message: 2.0 is printed as `2`, and an infinity
  // keeps its sign.
  const Case refused[] = {{0.5, "0.5"}, {2.0, "2"}, {std::nan(""), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}};
  ASSERT_OK_AND_ASSIGN(bool off, boolean_quantity_value("switch_closed", -0.0));
  EXPECT_FALSE(off);
  ASSERT_OK_AND_ASSIGN(bool on, boolean_quantity_value("switch_closed", 1.0));
  EXPECT_TRUE(on);
  for (const Case& c : refused) {
    ASSERT_ERROR(k_operating_point_convert_invalid,
                 std::string("boolean operating point quantity `switch_closed` contains ") + c.message +
                     "; expected 0 or 1",
                 boolean_quantity_value("switch_closed", c.value));
  }
}

// The limit is 4 x 1024 x 1024 = 4,194,304 values. That number is still accepted, and one more is
// refused.
TEST(OperatingPointValueCount, CapAtFourMebiValues) {
  EXPECT_TRUE(check_stored_collection_bound(4'194'304).ok());
  ASSERT_ERROR("EMIT.MODULE.RECORD_CAP",
               "a stored record would carry 4194305 operating point values; Kelvane IR reads at most 4194304",
               check_stored_collection_bound(4'194'305));
  // Within the limit the vector is handed back unchanged, so the check can wrap an expression that
  // produces values.
  ASSERT_OK_AND_ASSIGN(std::vector<double> kept, check_operating_point_value_count({1.0, 2.0}));
  EXPECT_EQ(kept, (std::vector<double>{1.0, 2.0}));
}

// Storing a point may change its identities, because the stored network gives a uid to elements
// that had none. The map must then follow that network, and reading and writing it again must
// change nothing.
TEST(BalancedOperatingPointCodec, DecodesEncodesAndRebindsToTheStoredNetwork) {
  const tx::BalancedNetwork network = operating_point_convert_three_buses();
  stored::QuantityCollection quantities;
  quantities.emplace("bus_voltage_magnitude", operating_point_convert_quantity({"1", "2", "30"}, {1.0, 0.99, 1.02}));
  quantities.emplace("load_active_power", operating_point_convert_quantity({"L", "loads:1"}, {3.0, -0.0}));
  // The network has no generators, so an empty list is the right one; it still counts among the
  // three quantities expected after encoding.
  quantities.emplace("generator_in_service", operating_point_convert_quantity({}, {}));
  ASSERT_OK_AND_ASSIGN(prob::BalancedOperatingPoint point, decode_balanced_operating_point(network, quantities));
  // Returns the network and the quantities together, because the identities are valid only for the
  // network stored with them, not for the one the point was decoded over.
  ASSERT_OK_AND_ASSIGN(stored::StoredOperatingPoint<tx::BalancedNetwork> stored,
                       encode_stored_balanced_operating_point(point));
  // The anonymous load now has a uid in the stored network, and the stored identity is that uid.
  const std::optional<std::string>& uid = stored.network.tables().loads[1].uid;
  ASSERT_TRUE(uid.has_value());
  EXPECT_EQ(stored.quantities.at("load_active_power").identities, (std::vector<std::string>{"L", *uid}));
  // Buses go by number, so the new uid does not affect them.
  EXPECT_EQ(stored.quantities.at("bus_voltage_magnitude"), quantities.at("bus_voltage_magnitude"));
  EXPECT_TRUE(std::signbit(stored.quantities.at("load_active_power").values[1]));  // values are carried unchanged
  EXPECT_EQ(stored.quantities.size(), 3u);

  // Read again over the stored network: the same map.
  ASSERT_OK_AND_ASSIGN(prob::BalancedOperatingPoint again,
                       decode_balanced_operating_point(stored.network, stored.quantities));
  // Encoding and rebinding are separate steps, and rebinding edits the map in place. Every load
  // has a uid by now, so the same identities must result.
  ASSERT_OK_AND_ASSIGN(stored::QuantityCollection rewritten, encode_balanced_operating_point(again));
  ASSERT_TRUE(rebind_balanced_quantity_identities(stored.network, rewritten).ok());
  EXPECT_EQ(rewritten, stored.quantities);
}

// On/off values are reduced to 0 or 1 when encoded, while a numeric column with similar values is
// left alone.
TEST(BalancedOperatingPointCodec, OnOffValuesAreStoredAsZeroOrOne) {
  prob::IdentityLayout layout;
  for (const char* identity : {"a", "b", "c", "d"}) ASSERT_TRUE(prob::push_layout_identity(layout, "q", identity).ok());
  auto table = std::make_shared<prob::QuantityTable>();
  table->rows = 1;
  // 0.25 and NaN are not equal to zero and become 1, -0.0 becomes 0, and 1.0 stays as it is.
  table->columns.emplace("branch_in_service", prob::QuantityColumn{layout, {0.25, std::nan(""), -0.0, 1.0}});
  table->columns.emplace("branch_tap_ratio", prob::QuantityColumn{layout, {0.25, 1.0, -0.0, 2.5}});
  // This network has no branches at all, yet encoding succeeds: the identities come from the
  // table's layout, and the network is not consulted for them.
  const prob::BalancedOperatingPoint point{operating_point_convert_three_buses(), table, 0};
  ASSERT_OK_AND_ASSIGN(stored::QuantityCollection stored, encode_balanced_operating_point(point));
  const std::vector<double>& flags = stored.at("branch_in_service").values;
  EXPECT_EQ(flags, (std::vector<double>{1.0, 1.0, 0.0, 1.0}));
  EXPECT_FALSE(std::signbit(flags[2]));
  EXPECT_EQ(stored.at("branch_tap_ratio").identities, layout.identities);
  EXPECT_TRUE(std::signbit(stored.at("branch_tap_ratio").values[2]));  // numeric values unchanged
}

// Decoding passes on the builder's shape error, and rebinding refuses a quantity whose size does
// not fit the network.
TEST(BalancedOperatingPointCodec, RefusalsOfDecodeAndRebind) {
  const tx::BalancedNetwork network = operating_point_convert_three_buses();
  stored::QuantityCollection wrong_flag;
  // This entry is valid, since the network has no branches. The load quantity is the one refused:
  // its identities are right, but 1 point by 2 loads needs 2 values and it has 1.
  wrong_flag.emplace("branch_in_service", operating_point_convert_quantity({}, {}));
  wrong_flag.emplace("load_reactive_power", operating_point_convert_quantity({"L", "loads:1"}, {1.0}));
  ASSERT_ERROR(k_operating_point_convert_invalid,
               "BUILD.OPERATING_POINT.SHAPE_MISMATCH: load_reactive_power: 1 values supplied; 1 points by 2 "
               "elements needs 2",
               decode_balanced_operating_point(network, wrong_flag));

  stored::QuantityCollection rebind;
  // Rebinding looks at how many identities there are, 2 against 3 buses here, because the old ones
  // are about to be replaced anyway.
  rebind.emplace("bus_voltage_angle", operating_point_convert_quantity({"a", "b"}, {0.0, 0.0}));
  ASSERT_ERROR(k_operating_point_convert_invalid, "quantity `bus_voltage_angle` has 2 identities; the network resolves 3",
               rebind_balanced_quantity_identities(network, rebind));
}

// An empty map is a valid point: it keeps its kind and type through storing and reading although
// it has no quantity to show for it.
TEST(BalancedOperatingPointCodec, PointWithoutQuantitiesRoundTripsThroughTheDispatchers) {
  ASSERT_OK_AND_ASSIGN(prob::BalancedOperatingPoint point, decode_balanced_operating_point(operating_point_convert_three_buses(), {}));
  ASSERT_OK_AND_ASSIGN(stored::StoredValue value, runtime_to_stored_value(ModuleValue(point)));
  EXPECT_EQ(value.kind, stored::StoredValueKind::balanced_operating_point);
  ASSERT_OK_AND_ASSIGN(ModuleValue back, stored_to_runtime_value(std::move(value)));
  EXPECT_EQ(type_name(back), "kelvane.OperatingPoint<kelvane.BalancedNetwork>");
  EXPECT_EQ(back.kind(), ModuleValueKind::balanced_operating_point);
}

// Gives all three buses the same magnitude, so one number is enough to recognize a point later.
prob::BalancedOperatingPoint voltage_point(const tx::BalancedNetwork& network, double vm) {
  stored::QuantityCollection quantities;
  quantities.emplace("bus_voltage_magnitude", operating_point_convert_quantity({"1", "2", "30"}, {vm, vm, vm}));
  core::Result<prob::BalancedOperatingPoint> point = decode_balanced_operating_point(network, quantities);
  EXPECT_TRUE(point.ok());
  return std::move(point).value();
}

// Does not compare the networks of the points, so a mixed series can be built here and is refused
// only when it is stored.
TimeSeries<ModuleValue> point_series(std::vector<prob::BalancedOperatingPoint> points) {
  std::vector<tx::TimePoint> time_points;
  for (std::size_t i = 0; i < points.size(); ++i) time_points.push_back(tx::TimePoint{"t" + std::to_string(i), {}});
  prob::BalancedOperatingPointSeries series{
      std::make_shared<const std::vector<tx::TimePoint>>(std::move(time_points)),
      std::make_shared<const std::vector<prob::BalancedOperatingPoint>>(std::move(points))};
  return new_balanced_operating_point_series(series);
}

using StoredPointSeries = stored::StoredOperatingPointTimeSeries<tx::BalancedNetwork>;

// Points that share a network and points whose networks are merely equal are stored alike, over
// one base network, and all share a single body after reading.
TEST(OperatingPointSeriesCodec, OneBaseNetworkStoredAndShared) {
  const tx::BalancedNetwork network = operating_point_convert_three_buses();
  const prob::BalancedOperatingPoint first = voltage_point(network, 1.0);
  prob::BalancedOperatingPoint second = voltage_point(network, 0.9);
  // Makes the second point share the first one's network outright, in contrast to the third, which
  // keeps the network it was decoded with.
  second.network = first.network;
  // An equal network in another body is the same base network.
  prob::BalancedOperatingPoint third = voltage_point(network, 0.8);
  ASSERT_OK_AND_ASSIGN(stored::StoredValue value, runtime_to_stored_value(ModuleValue(point_series({first, second, third}))));
  const auto* stored_series = value.get_if<StoredPointSeries>();
  ASSERT_NE(stored_series, nullptr);
  ASSERT_TRUE(stored_series->network.has_value());
  ASSERT_EQ(stored_series->values.size(), 3u);
  EXPECT_EQ(stored_series->values[2].quantities.at("bus_voltage_magnitude").values, (std::vector<double>{0.8, 0.8, 0.8}));

  ASSERT_OK_AND_ASSIGN(ModuleValue back, stored_to_runtime_value(std::move(value)));
  const auto* series = back.get_if<TimeSeries<ModuleValue>>();
  ASSERT_NE(series, nullptr);
  ASSERT_EQ(series->size(), 3u);
  // The first and the third point began with separate networks, so sharing a body now shows that
  // the stored network was used for both.
  const auto* a = (*series->values)[0].get_if<prob::BalancedOperatingPoint>();
  const auto* c = (*series->values)[2].get_if<prob::BalancedOperatingPoint>();
  ASSERT_TRUE(a != nullptr && c != nullptr);
  EXPECT_TRUE(a->network.shares_body_with(c->network));
}

TEST(OperatingPointSeriesCodec, RefusesOtherNetworksAndAMissingBaseNetwork) {
  const prob::BalancedOperatingPoint first = voltage_point(operating_point_convert_three_buses(), 1.0);
  tx::BalancedNetwork renamed = operating_point_convert_three_buses();
  // Only a voltage on the first bus changes; the bus numbers stay the same. The identities would
  // therefore still match, and the difference shows only when the contents of the networks are
  // compared.
  tx::buses_mut(renamed)[0].vm = 1.05;
  const prob::BalancedOperatingPoint other = voltage_point(renamed, 1.0);
  ASSERT_ERROR(k_operating_point_convert_invalid, "operating point collection entry 1 uses a different base network",
               runtime_to_stored_value(ModuleValue(point_series({first, other}))));

  ASSERT_OK_AND_ASSIGN(stored::StoredValue value, runtime_to_stored_value(ModuleValue(point_series({first}))));
  // Edits a copy of the stored series: the entry stays and the network is removed, a combination
  // that is allowed only for a series without entries.
  auto body = *value.get_if<StoredPointSeries>();
  body.network.reset();
  ASSERT_ERROR(k_operating_point_convert_invalid, "a nonempty operating point time series needs its base network",
               stored_to_runtime_value(
                   stored::StoredValue::of<stored::StoredValueKind::balanced_operating_point_time_series>(body)));
}

}  // namespace
}  // namespace kelvane::facade
