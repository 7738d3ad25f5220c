/*
 * Tests the replacement of each 3-winding transformer by an equivalent of two-winding branches,
 * normally three legs that meet at an added star bus. The input network is left as it is, and the
 * expansion returns an optional copy that stays empty when there is nothing to expand. The cases
 * follow bus numbering, leg impedances, legs of zero impedance, magnetising shunts, open windings
 * and base voltage. Later ones look at the view used by writers, which picks higher star numbers
 * and counts what was expanded or dropped for its messages.
 */
#include "tx/network/star_expansion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::star_expansion_tests {
namespace {

using fixtures::bus;

// For networks that hold at least one 3-winding transformer, since it unwraps the optional. It
// uses EXPECT because the ASSERT macros work only in functions returning void.
BalancedNetwork star_expansion_expand(const BalancedNetwork& network) {
  auto result = expand_three_winding_stars(network);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.value().has_value());
  return *result.value();
}

// Success with an empty optional means there was nothing to expand, which lets a caller go on
// using its own network without a copy.
TEST(StarExpansion, NothingWithoutThreeWindingTransformers) {
  const BalancedNetwork network = fixtures::network_of({1, 2}, {{1, 2}});
  auto result = expand_three_winding_stars(network);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value().has_value());
}

TEST(StarExpansion, StarBusesAboveTheLargestNumberInTransformerOrder) {
  // The largest number, 5, is not the last in the list, so star numbers must come from the
  // maximum: the first star is 6.
  BalancedNetwork network = fixtures::network_of({1, 5, 3});
  Transformer3W t1 = fixtures::transformer(1, 5, 3);
  t1.uid = "T7";
  t1.name = "first";
  t1.star_vm = 1.02;
  t1.star_va = -3.0;
  t1.windings[0].nominal_kv = 345.0;
  t1.windings[1].tap = 1.05;
  t1.windings[1].shift = 2.0;
  t1.windings[2].rate_a = 150.0;
  t1.windings[2].control = TransformerControl{};
  transformers_3w_mut(network).push_back(t1);
  // Out of service, so it takes neither a star bus nor branches nor a number. The transformer
  // after it gets bus 7, not 8.
  transformers_3w_mut(network).push_back(fixtures::transformer(1, 3, 5, false));
  transformers_3w_mut(network).push_back(fixtures::transformer(3, 5, 1));
  // Kept to prove afterwards that the expansion wrote only to its own copy.
  const BalancedNetwork before = network;

  const BalancedNetwork expanded = star_expansion_expand(network);

  ASSERT_EQ(expanded->buses.size(), 5u);
  // Star buses are appended after the three existing ones, so the first star is at index 3. It
  // takes voltage, name and uid from the transformer, and its base voltage from the first
  // winding's 345 kV.
  const Bus& star = expanded->buses[3];
  EXPECT_EQ(star.id, 6u);
  EXPECT_EQ(expanded->buses[4].id, 7u);
  EXPECT_EQ(star.kind, BusKind::pq);
  EXPECT_EQ(star.vm, 1.02);
  EXPECT_EQ(star.va, -3.0);
  EXPECT_EQ(star.base_kv, 345.0);
  EXPECT_EQ(star.vmax, 1.1);
  EXPECT_EQ(star.vmin, 0.9);
  EXPECT_EQ(star.area, 0u);
  EXPECT_EQ(star.zone, 0u);
  EXPECT_EQ(star.name, std::optional<std::string>{"first"});
  EXPECT_EQ(star.uid, std::optional<std::string>{"T7"});

  ASSERT_EQ(expanded->branches.size(), 6u);
  // A transformer without a uid is named by its position in the list. The last one is number 2
  // because the out-of-service one still counts for the position, though not for the star number.
  const char* uids[] = {"T7/winding:1", "T7/winding:2", "T7/winding:3",
                        "transformers_3w:2/winding:1", "transformers_3w:2/winding:2", "transformers_3w:2/winding:3"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(expanded->branches[i].uid, std::optional<std::string>{uids[i]});
  // Each leg runs from its winding's bus to the star, and that winding's ratio, shift, rating and
  // control go with it.
  const Branch& second = expanded->branches[1];
  EXPECT_EQ(second.from, 5u);
  EXPECT_EQ(second.to, 6u);
  EXPECT_EQ(second.tap, 1.05);
  EXPECT_EQ(second.shift, 2.0);
  EXPECT_EQ(second.angmin, -360.0);
  EXPECT_EQ(second.angmax, 360.0);
  EXPECT_EQ(second.b, 0.0);
  EXPECT_TRUE(second.in_service);
  EXPECT_FALSE(second.control.has_value());
  EXPECT_EQ(expanded->branches[2].rate_a, 150.0);
  EXPECT_TRUE(expanded->branches[2].control.has_value());
  // The second expanded transformer starts at branch 3, since the first one took three legs.
  EXPECT_EQ(expanded->branches[3].from, 3u);
  EXPECT_EQ(expanded->branches[3].to, 7u);

  // Every transformer leaves the copy, the out-of-service one without a trace.
  EXPECT_TRUE(expanded->transformers_3w.empty());
  // The network passed in is unchanged, and untouched lists stay shared.
  EXPECT_TRUE(network == before);
  EXPECT_EQ(network->transformers_3w.size(), 3u);
  EXPECT_EQ(network->buses.size(), 3u);
  EXPECT_TRUE(expanded->loads.shares_with(network->loads));
  EXPECT_TRUE(expanded->shunts.shares_with(network->shunts));
}

TEST(StarExpansion, LegImpedancesAddUpToThePairImpedances) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  Transformer3W t = fixtures::transformer(1, 2, 3);
  // Leg 1 is (z12 + z31 - z23) / 2, here (0.5 + 0.75 - 0.25) / 2 = 0.5 for r and (1.0 + 1.5 - 0.5)
  // / 2 = 1.0 for x. Leg 2 is (0.5 + 0.25 - 0.75) / 2 = 0, and exactly so, as all these values are
  // exact in binary.
  t.z = {Impedance{0.5, 1.0, 100.0}, Impedance{0.25, 0.5, 50.0}, Impedance{0.75, 1.5, 10.0}};
  transformers_3w_mut(network).push_back(t);
  Transformer3W u = fixtures::transformer(1, 2, 3);
  // No leg vanishes here, but some values are negative: leg 1 has x = (0.117 + 0.061 - 0.2903) / 2
  // = -0.05615. A negative leg is a valid result and must not be mistaken for a zero one.
  u.z = {Impedance{0.013, 0.117, 0}, Impedance{0.0071, 0.2903, 0}, Impedance{0.0317, 0.061, 0}};
  transformers_3w_mut(network).push_back(u);
  const BalancedNetwork expanded = star_expansion_expand(network);

  // Legs (0.5, 1.0), (0, 0), (0.25, 0.5): the zero leg puts the star point at bus 2, so the first
  // transformer takes no star bus and two branches, from buses 1 and 3 to bus 2.
  ASSERT_EQ(expanded->buses.size(), 4u);
  ASSERT_EQ(expanded->branches.size(), 5u);
  EXPECT_EQ(expanded->branches[0].from, 1u);
  EXPECT_EQ(expanded->branches[0].to, 2u);
  EXPECT_EQ(expanded->branches[0].r, 0.5);
  EXPECT_EQ(expanded->branches[0].x, 1.0);
  EXPECT_EQ(expanded->branches[1].from, 3u);
  EXPECT_EQ(expanded->branches[1].to, 2u);
  EXPECT_EQ(expanded->branches[1].r, 0.25);
  EXPECT_EQ(expanded->branches[1].x, 0.5);

  // Star legs reproduce each pair impedance (z holds the pairs 1-2, 2-3, 3-1).
  EXPECT_EQ(expanded->buses[3].id, 4u);
  // The first transformer took only two branches, so the three legs of the second start at index
  // 2.
  const Branch* legs = &expanded->branches[2];
  const auto pair = [&](int i, int j) { return std::pair{legs[i].r + legs[j].r, legs[i].x + legs[j].x}; };
  // Listed in the order of z, so that pair k is compared with u.z[k].
  const std::pair<int, int> pairs[] = {{0, 1}, {1, 2}, {2, 0}};
  for (int k = 0; k < 3; ++k) {
    const auto [r, x] = pair(pairs[k].first, pairs[k].second);
    EXPECT_NEAR(r, u.z[k].r, 1e-15);
    EXPECT_NEAR(x, u.z[k].x, 1e-15);
  }
}

TEST(StarExpansion, AZeroLegPutsTheStarPointAtItsWindingBus) {
  // X31 = X12 + X23 leaves winding 2's leg a round-off of the others: the star point is bus 2, whose
  // ratio 1.05 at 4 degrees the other legs take on (tap t_i / t, shift s_i - s, impedance times t^2),
  // and the magnetising shunt sits at winding 1's bus divided by its own ratio squared, behind
  // which it stands, as for any star. The transformer after it takes the first star number.
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  Transformer3W t = fixtures::transformer(1, 2, 3);
  t.z = {Impedance{0.01, 0.1, 100.0}, Impedance{0.02, 0.2, 100.0}, Impedance{0.03, 0.3, 100.0}};
  t.windings[0].tap = 0.98;
  t.windings[1].tap = 1.05;
  t.windings[1].shift = 4.0;
  t.windings[2].shift = -3.0;
  t.windings[2].control = TransformerControl{};
  t.windings[2].control->tap_min = 0.9;
  t.windings[2].control->tap_max = 1.1;
  t.mag_b = -0.01;
  // Makes sure the example does what it is for: 0.1 + 0.2 - 0.3 is not exactly zero in doubles.
  // The leg is therefore recognised by its small size, and a comparison with 0.0 would miss it.
  ASSERT_NE(std::hypot(((t.z[0].r + t.z[1].r) - t.z[2].r) * 0.5, ((t.z[0].x + t.z[1].x) - t.z[2].x) * 0.5), 0.0);
  // Windings count from 0 here, so 1 means winding 2.
  EXPECT_EQ(zero_leg_winding(t), std::optional<std::size_t>{1});
  transformers_3w_mut(network).push_back(t);
  transformers_3w_mut(network).push_back(fixtures::transformer(1, 2, 3));
  const BalancedNetwork expanded = star_expansion_expand(network);

  // Two transformers add only one bus, because the first uses bus 2 as its star point. The second
  // then gets number 4, with no gap left.
  ASSERT_EQ(expanded->buses.size(), 4u);
  EXPECT_EQ(expanded->buses[3].id, 4u);
  ASSERT_EQ(expanded->branches.size(), 5u);
  const Branch& first = expanded->branches[0];
  const Branch& third = expanded->branches[1];
  // The uids keep the winding numbers 1 and 3, so a branch can still be traced to its winding
  // although the one between them is gone.
  EXPECT_EQ(first.uid, std::optional<std::string>{"transformers_3w:0/winding:1"});
  EXPECT_EQ(third.uid, std::optional<std::string>{"transformers_3w:0/winding:3"});
  EXPECT_EQ(std::pair(first.from, first.to), std::pair(std::uint64_t{1}, std::uint64_t{2}));
  EXPECT_EQ(std::pair(third.from, third.to), std::pair(std::uint64_t{3}, std::uint64_t{2}));
  // Before scaling, the legs are (0.01, 0.1) and (0.02, 0.2). Times 1.05^2 = 1.1025, the first
  // leg's x becomes 0.11025.
  EXPECT_DOUBLE_EQ(first.r, 0.01 * 1.05 * 1.05);
  EXPECT_DOUBLE_EQ(first.x, 0.1 * 1.05 * 1.05);
  EXPECT_DOUBLE_EQ(third.x, 0.2 * 1.05 * 1.05);
  EXPECT_DOUBLE_EQ(first.tap, 0.98 / 1.05);
  EXPECT_DOUBLE_EQ(third.tap, 1.0 / 1.05);
  // Winding 1 has no shift of its own, so 0 - 4 = -4; winding 3 has -3, so -3 - 4 = -7.
  EXPECT_EQ(first.shift, -4.0);
  EXPECT_EQ(third.shift, -7.0);
  ASSERT_TRUE(third.control.has_value());
  // The control's ratio limits are divided by 1.05 just as the ratio is. Left alone, they would
  // bound a ratio measured on another scale.
  EXPECT_DOUBLE_EQ(third.control->tap_max, 1.1 / 1.05);
  ASSERT_EQ(expanded->shunts.size(), 1u);
  EXPECT_EQ(expanded->shunts[0].bus, 1u);
  // The admittance of -0.01 becomes -1.0 on the network's power base, then is divided by winding
  // 1's own 0.98^2 = 0.9604, giving about -1.041. The 1.05 of bus 2 plays no part in it.
  EXPECT_DOUBLE_EQ(expanded->shunts[0].b, -1.0 / (0.98 * 0.98));

  // Open, the zero leg's winding leaves the star its own bus; that leg's branch is out of service and zero.
  Transformer3W open = t;
  auto tree = core::json::parse_value_tree("{\"psse_stat\":2}", core::json::ObjectOrder::sorted);
  ASSERT_TRUE(tree.ok());
  // The status is read from the transformer's extras, where 2 marks winding 2 as open. An open
  // winding cannot lend its bus as the star point, so no zero-leg winding is reported.
  open.extras = Extras{std::move(tree).value()};
  EXPECT_EQ(zero_leg_winding(open), std::nullopt);
  BalancedNetwork opened = fixtures::network_of({1, 2, 3});
  transformers_3w_mut(opened).push_back(open);
  const BalancedNetwork apart = star_expansion_expand(opened);
  ASSERT_EQ(apart->buses.size(), 4u);
  ASSERT_EQ(apart->branches.size(), 3u);
  EXPECT_FALSE(apart->branches[1].in_service);
  EXPECT_EQ(std::pair(apart->branches[1].r, apart->branches[1].x), std::pair(0.0, 0.0));

  // Two zero legs (a pair impedance of zero): the second joins its bus to the first's with no impedance.
  Transformer3W two = fixtures::transformer(1, 2, 3);
  // With z12 = 0 and the other two pairs equal, legs 1 and 2 both come to 0 and leg 3 to (0.02,
  // 0.2). The first zero leg decides, so bus 1 becomes the star point and no bus is added.
  two.z = {Impedance{0.0, 0.0, 100.0}, Impedance{0.02, 0.2, 100.0}, Impedance{0.02, 0.2, 100.0}};
  BalancedNetwork paired = fixtures::network_of({1, 2, 3});
  transformers_3w_mut(paired).push_back(two);
  const BalancedNetwork joined = star_expansion_expand(paired);
  ASSERT_EQ(joined->buses.size(), 3u);
  ASSERT_EQ(joined->branches.size(), 2u);
  // Winding 2's leg stays as a branch from bus 2 to bus 1 with zero impedance; dropping it would
  // cut bus 2 off from the other windings.
  EXPECT_EQ(std::pair(joined->branches[0].from, joined->branches[0].to), std::pair(std::uint64_t{2}, std::uint64_t{1}));
  EXPECT_EQ(std::pair(joined->branches[0].r, joined->branches[0].x), std::pair(0.0, 0.0));
  EXPECT_DOUBLE_EQ(joined->branches[1].x, 0.2);

  auto view = star_write_view(network);
  ASSERT_TRUE(view.ok());
  // The joined transformer is counted among the stars as well: 2 expanded, 1 of them without a
  // star bus.
  EXPECT_EQ(view.value().stars, 2u);
  EXPECT_EQ(view.value().joined, 1u);
  const std::optional<std::string> message = star_written_message(2, "X", 1);
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->find("; 1 of them with a star leg of zero impedance"), std::string::npos);
}

TEST(StarExpansion, FormatsWithSwitchesWriteAnUntappedZeroLegAsAClosedSwitch) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  Transformer3W t = fixtures::transformer(1, 2, 3);
  t.uid = "T";
  t.z = {Impedance{0.01, 0.1, 100.0}, Impedance{0.02, 0.2, 100.0}, Impedance{0.03, 0.3, 100.0}};
  // The zero leg's rating, which has to reach the switch that takes the leg's place.
  t.windings[1].rate_a = 80.0;
  transformers_3w_mut(network).push_back(t);
  // Differs from the first only in uid and in the shift of winding 2, so the shift alone accounts
  // for the different treatment.
  Transformer3W shifted = t;
  shifted.uid = "S";
  shifted.windings[1].shift = 30.0;
  transformers_3w_mut(network).push_back(shifted);
  auto result = expand_three_winding_stars(network, StarNumbers::above_buses, StarZeroLegs::switched);
  ASSERT_TRUE(result.ok());
  const BalancedNetwork& expanded = *result.value();

  // The untapped one keeps its star bus, joined to bus 2 by a closed switch; the shifted one, whose
  // shift a switch cannot carry, is joined to bus 2 with no star bus.
  ASSERT_EQ(expanded->buses.size(), 4u);
  EXPECT_EQ(expanded->buses[3].uid, std::optional<std::string>{"T"});
  ASSERT_EQ(expanded->switches.size(), 1u);
  const Switch& joint = expanded->switches[0];
  // The switch runs from the winding's bus to the star, the same direction a leg branch has.
  EXPECT_EQ(std::pair(joint.from, joint.to), std::pair(std::uint64_t{2}, std::uint64_t{4}));
  EXPECT_TRUE(joint.closed);
  EXPECT_EQ(joint.thermal_rating, std::optional<double>{80.0});
  // The switch takes the uid the leg branch would have had, and the branches keep "winding:1" and
  // "winding:3", so no uid occurs twice.
  EXPECT_EQ(joint.uid, std::optional<std::string>{"T/winding:2"});
  ASSERT_EQ(expanded->branches.size(), 4u);
  EXPECT_EQ(expanded->branches[0].uid, std::optional<std::string>{"T/winding:1"});
  EXPECT_EQ(expanded->branches[1].uid, std::optional<std::string>{"T/winding:3"});
  EXPECT_EQ(expanded->branches[1].to, 4u);
  // Branches 2 and 3 belong to the shifted transformer. Its legs end at bus 2 itself, and since
  // the first winding has no shift, its leg takes 0 - 30 = -30.
  EXPECT_EQ(expanded->branches[2].to, 2u);
  EXPECT_EQ(expanded->branches[2].shift, -30.0);

  auto view = star_write_view(network, StarZeroLegs::switched);
  ASSERT_TRUE(view.ok());
  // The two counts are kept apart: a leg written as a switch is not also counted as joined.
  EXPECT_EQ(std::pair(view.value().joined, view.value().switched), std::pair(std::size_t{1}, std::size_t{1}));
}

TEST(StarExpansion, MagnetisingShunts) {
  // The admittance stands behind winding 1's ratio t, on that winding's side of its leg: winding
  // 1's bus sees it over t^2. With winding 1 open (STAT 4) it hangs from the star.
  struct Case {
    double mag_g;
    double mag_b;
    SourceFormat format;
    double tap1;
    bool winding1_open;
    // The bus expected to carry the shunt; 0 only fills the field in the row that expects none.
    std::uint64_t bus;
    std::optional<std::pair<double, double>> shunt;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the MATPOWER rows 0.25 becomes 25, while the normalized row keeps 0.25 as it is. A ratio of
  // 0.5 divides by 0.25, so 25 becomes 100 and -50 becomes -200. A stored ratio of 0 acts as 1.
  // With winding 1 open, the shunt moves to star bus 4 and is not divided by the ratio.
  const Case cases[] = {
      {0.0, 0.0, SourceFormat::matpower, 1.0, false, 0, std::nullopt},
      {0.25, 0.0, SourceFormat::matpower, 1.0, false, 1, std::pair{25.0, 0.0}},
      {0.25, -0.5, SourceFormat::normalized, 1.0, false, 1, std::pair{0.25, -0.5}},
      {0.25, -0.5, SourceFormat::matpower, 0.5, false, 1, std::pair{100.0, -200.0}},
      {0.25, -0.5, SourceFormat::matpower, 0.0, false, 1, std::pair{25.0, -50.0}},
      {0.25, -0.5, SourceFormat::matpower, 0.5, true, 4, std::pair{25.0, -50.0}},
  };
  for (const Case& c : cases) {
    BalancedNetwork network = fixtures::network_of({1, 2, 3});
    network.body_mut().source_format = c.format;
    Transformer3W t = fixtures::transformer(1, 2, 3);
    t.mag_g = c.mag_g;
    t.mag_b = c.mag_b;
    t.windings[0].tap = c.tap1;
    if (c.winding1_open) {
      auto tree = core::json::parse_value_tree("{\"psse_stat\":4}", core::json::ObjectOrder::sorted);
      ASSERT_TRUE(tree.ok());
      t.extras = Extras{std::move(tree).value()};
    }
    transformers_3w_mut(network).push_back(t);
    const BalancedNetwork expanded = star_expansion_expand(network);
    if (!c.shunt) {
      EXPECT_TRUE(expanded->shunts.empty());
      // Still sharing the list shows that it was never opened for writing, not merely that nothing
      // was added.
      EXPECT_TRUE(expanded->shunts.shares_with(network->shunts));
      continue;
    }
    ASSERT_EQ(expanded->shunts.size(), 1u);
    EXPECT_EQ(expanded->shunts[0].bus, c.bus);
    // Exact comparison works because the inputs are binary fractions, so neither the scaling nor
    // the division rounds.
    EXPECT_EQ(expanded->shunts[0].g, c.shunt->first);
    EXPECT_EQ(expanded->shunts[0].b, c.shunt->second);
    EXPECT_TRUE(expanded->shunts[0].in_service);
    EXPECT_FALSE(expanded->shunts[0].uid.has_value());
  }
  BalancedNetwork with_nan = fixtures::network_of({1, 2, 3});
  Transformer3W t = fixtures::transformer(1, 2, 3);
  // NaN is not equal to zero, so the shunt is still written. Treating it as absent would hide a
  // bad value from later steps.
  t.mag_b = nan;
  transformers_3w_mut(with_nan).push_back(t);
  EXPECT_EQ(star_expansion_expand(with_nan)->shunts.size(), 1u);
}

TEST(StarExpansion, AWindingThePsseStatusStatesOpenLeavesItsBranchOutOfService) {
  // STAT 2 and 3 open windings 2 and 3, STAT 4 winding 1; other values, and a float, open none.
  const std::pair<std::string_view, int> cases[] = {{"2", 1}, {"3", 2}, {"4", 0}, {"1", -1}, {"5", -1}, {"2.0", -1},
                                                   {"\"2\"", -1}};
  for (const auto& [stat, open] : cases) {
    BalancedNetwork network = fixtures::network_of({1, 2, 3});
    Transformer3W t = fixtures::transformer(1, 2, 3);
    auto tree = core::json::parse_value_tree(std::string{"{\"psse_stat\":"} + std::string{stat} + "}",
                                             core::json::ObjectOrder::sorted);
    ASSERT_TRUE(tree.ok());
    t.extras = Extras{std::move(tree).value()};
    transformers_3w_mut(network).push_back(t);
    // Adds nothing to the result, so the count of three branches below belongs to the first
    // transformer alone.
    transformers_3w_mut(network).push_back(fixtures::transformer(1, 2, 3, false));
    const BalancedNetwork expanded = star_expansion_expand(network);
    ASSERT_EQ(expanded->branches.size(), 3u) << stat;
    // An open winding keeps its branch and only its in_service flag is cleared, so the three
    // branches stay in winding order.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(expanded->branches[k].in_service, k != open) << stat << " winding " << k + 1;
    // Its magnetising and star bus stay with the two windings that carry power.
    EXPECT_EQ(expanded->buses.size(), 4u);
    // The mark readers of other formats write is the one read here.
    EXPECT_EQ(open_winding(t), open < 0 ? std::nullopt : std::optional<std::size_t>(open)) << stat;
    if (open >= 0) {
      // Checks the way back from winding to status: windings 0, 1 and 2 give 4, 2 and 3. Winding
      // 1's status is the highest, so the mapping is not a plain offset.
      EXPECT_EQ(std::to_string(open_winding_status(static_cast<std::size_t>(open))), stat);
    }
  }
}

TEST(StarExpansion, EdgeNumbering) {
  // With no buses the largest number counts as 0 and the first star gets 1, even though the
  // transformer's own windings name buses 1 to 3. This numbering looks at the bus list only.
  BalancedNetwork no_buses = new_balanced_network("none");
  transformers_3w_mut(no_buses).push_back(fixtures::transformer(1, 2, 3));
  EXPECT_EQ(star_expansion_expand(no_buses)->buses[0].id, 1u);

  BalancedNetwork all_out = fixtures::network_of({1, 2, 3});
  transformers_3w_mut(all_out).push_back(fixtures::transformer(1, 2, 3, false));
  // The transformer list still has to be emptied, so an expanded copy is returned although no bus
  // or branch is added.
  const BalancedNetwork expanded = star_expansion_expand(all_out);
  EXPECT_EQ(expanded->buses.size(), 3u);
  EXPECT_TRUE(expanded->branches.empty());
  EXPECT_TRUE(expanded->transformers_3w.empty());

  // No number exists above the largest uint64. The expansion must return an error here, since
  // adding one would wrap to 0.
  BalancedNetwork full = fixtures::network_of({std::numeric_limits<std::uint64_t>::max()});
  transformers_3w_mut(full).push_back(fixtures::transformer(1, 2, 3));
  auto result = expand_three_winding_stars(full);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().get_if<CaseError::FormatRead>()->message, "bus id space exhausted for star expansion");

  // Exactly one number is left. The out-of-service transformer needs none, so one in service still
  // fits, and the second in service makes the expansion fail.
  BalancedNetwork almost = fixtures::network_of({std::numeric_limits<std::uint64_t>::max() - 1});
  transformers_3w_mut(almost).push_back(fixtures::transformer(1, 2, 3));
  transformers_3w_mut(almost).push_back(fixtures::transformer(1, 2, 3, false));
  EXPECT_TRUE(expand_three_winding_stars(almost).ok());
  transformers_3w_mut(almost).push_back(fixtures::transformer(1, 2, 3));
  EXPECT_FALSE(expand_three_winding_stars(almost).ok());
}

TEST(StarExpansion, StarBaseVoltageFromTheFirstWindingOrItsBus) {
  // A rated voltage of 0 (PSS/E's NOMV 0) stands for the winding bus's base voltage; so does a
  // negative one. A stated one holds whatever the bus's base.
  const std::pair<double, double> cases[] = {{345.0, 345.0}, {0.0, 220.0}, {-1.0, 220.0}};
  for (const auto& [rated, base] : cases) {
    BalancedNetwork network = fixtures::network_of({1, 2, 3});
    buses_mut(network)[0].base_kv = 220.0;
    // Bus 2 has a different base, and winding 2 states no voltage, so a star that took its base
    // from the wrong winding would not come out at 220.
    buses_mut(network)[1].base_kv = 110.0;
    Transformer3W t = fixtures::transformer(1, 2, 3);
    t.windings[0].nominal_kv = rated;
    t.windings[1].nominal_kv = 0.0;
    transformers_3w_mut(network).push_back(t);
    EXPECT_EQ(star_expansion_expand(network)->buses[3].base_kv, base) << rated;
  }
  // A winding bus the network does not hold leaves the stated value.
  BalancedNetwork no_buses = new_balanced_network("none");
  transformers_3w_mut(no_buses).push_back(fixtures::transformer(1, 2, 3));
  // The winding's stated voltage is 0 and there is no bus to take a base from, so 0 remains; the
  // missing bus is not an error.
  EXPECT_EQ(star_expansion_expand(no_buses)->buses[0].base_kv, 0.0);
}

TEST(StarExpansion, WritersNumberStarsAboveEveryBusReference) {
  // A load at bus 9, which no bus holds, and a generator regulating bus 12: the calculations number
  // the star above the buses, the writers above every reference, so no record lands on a star bus.
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  loads_mut(network).push_back(fixtures::load(9));
  Generator generator = fixtures::generator(1);
  generator.regulated_bus = 12;
  generators_mut(network).push_back(generator);
  transformers_3w_mut(network).push_back(fixtures::transformer(1, 2, 3, false));
  transformers_3w_mut(network).push_back(fixtures::transformer(1, 2, 3));
  EXPECT_EQ(star_expansion_expand(network)->buses[3].id, 4u);
  auto above = expand_three_winding_stars(network, StarNumbers::above_every_reference);
  ASSERT_TRUE(above.ok());
  // The highest reference is the regulated bus 12, above the load's 9, so the star becomes 13.
  // Numbered from the buses alone, further stars could reach 9 or 12, and the load or the voltage
  // control would then point at one.
  EXPECT_EQ((*above.value())->buses[3].id, 13u);

  // The view numbers stars above every reference without being asked to, which is why its star is
  // also bus 13.
  auto view = star_write_view(network);
  ASSERT_TRUE(view.ok());
  // Stars counts the transformers that were expanded and left_out those out of service, so the two
  // add up to the list's length.
  EXPECT_EQ(view.value().stars, 1u);
  EXPECT_EQ(view.value().left_out, 1u);
  const BalancedNetwork& written = view.value().network_of(network);
  EXPECT_EQ(written->buses.size(), 4u);
  EXPECT_EQ(written->buses[3].id, 13u);
  EXPECT_EQ(written->branches.size(), 3u);
  EXPECT_TRUE(written->transformers_3w.empty());
  // The expansion lives in the view; the network handed in keeps both transformers.
  EXPECT_EQ(network->transformers_3w.size(), 2u);

  auto none = star_write_view(fixtures::network_of({1, 2}, {{1, 2}}));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().expanded.has_value());
  // A count of zero gives no message at all, so a writer with nothing to report stays silent.
  EXPECT_EQ(star_written_message(0, "X"), std::nullopt);
  EXPECT_EQ(star_left_out_message(0, "X"), std::nullopt);
  EXPECT_EQ(star_left_out_message(2, "MATPOWER has no three-winding transformer record"),
            std::optional<std::string>{
                "2 3-winding transformer(s) out of service dropped (MATPOWER has no three-winding transformer record)"});
}

}  // namespace
}  // namespace kelvane::tx::star_expansion_tests
