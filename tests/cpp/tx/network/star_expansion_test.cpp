#include "tx/network/star_expansion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::star_expansion_tests {
namespace {

using fixtures::bus;

BalancedNetwork star_expansion_expand(const BalancedNetwork& network) {
  auto result = expand_three_winding_stars(network);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.value().has_value());
  return *result.value();
}

TEST(StarExpansion, NothingWithoutThreeWindingTransformers) {
  const BalancedNetwork network = fixtures::network_of({1, 2}, {{1, 2}});
  auto result = expand_three_winding_stars(network);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value().has_value());
}

TEST(StarExpansion, StarBusesAboveTheLargestNumberInTransformerOrder) {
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
  transformers_3w_mut(network).push_back(fixtures::transformer(1, 3, 5, false));
  transformers_3w_mut(network).push_back(fixtures::transformer(3, 5, 1));
  const BalancedNetwork before = network;

  const BalancedNetwork expanded = star_expansion_expand(network);

  ASSERT_EQ(expanded->buses.size(), 5u);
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
  const char* uids[] = {"T7/winding:1", "T7/winding:2", "T7/winding:3",
                        "transformers_3w:2/winding:1", "transformers_3w:2/winding:2", "transformers_3w:2/winding:3"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(expanded->branches[i].uid, std::optional<std::string>{uids[i]});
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
  t.z = {Impedance{0.5, 1.0, 100.0}, Impedance{0.25, 0.5, 50.0}, Impedance{0.75, 1.5, 10.0}};
  transformers_3w_mut(network).push_back(t);
  Transformer3W u = fixtures::transformer(1, 2, 3);
  u.z = {Impedance{0.013, 0.117, 0}, Impedance{0.0071, 0.2903, 0}, Impedance{0.0317, 0.061, 0}};
  transformers_3w_mut(network).push_back(u);
  const BalancedNetwork expanded = star_expansion_expand(network);

  // The stated example: legs (0.5, 1.0), (0, 0), (0.25, 0.5).
  EXPECT_EQ(expanded->branches[0].r, 0.5);
  EXPECT_EQ(expanded->branches[0].x, 1.0);
  EXPECT_EQ(expanded->branches[1].r, 0.0);
  EXPECT_EQ(expanded->branches[1].x, 0.0);
  EXPECT_EQ(expanded->branches[2].r, 0.25);
  EXPECT_EQ(expanded->branches[2].x, 0.5);

  // Star legs reproduce each pair impedance (z holds the pairs 1-2, 2-3, 3-1).
  const Branch* legs = &expanded->branches[3];
  const auto pair = [&](int i, int j) { return std::pair{legs[i].r + legs[j].r, legs[i].x + legs[j].x}; };
  const std::pair<int, int> pairs[] = {{0, 1}, {1, 2}, {2, 0}};
  for (int k = 0; k < 3; ++k) {
    const auto [r, x] = pair(pairs[k].first, pairs[k].second);
    EXPECT_NEAR(r, u.z[k].r, 1e-15);
    EXPECT_NEAR(x, u.z[k].x, 1e-15);
  }
}

TEST(StarExpansion, MagnetisingShunts) {
  struct Case {
    double mag_g;
    double mag_b;
    SourceFormat format;
    std::optional<std::pair<double, double>> shunt;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0.0, 0.0, SourceFormat::matpower, std::nullopt},
      {0.25, 0.0, SourceFormat::matpower, std::pair{25.0, 0.0}},
      {0.25, -0.5, SourceFormat::normalized, std::pair{0.25, -0.5}},
  };
  for (const Case& c : cases) {
    BalancedNetwork network = fixtures::network_of({1, 2, 3});
    network.body_mut().source_format = c.format;
    Transformer3W t = fixtures::transformer(1, 2, 3);
    t.mag_g = c.mag_g;
    t.mag_b = c.mag_b;
    transformers_3w_mut(network).push_back(t);
    const BalancedNetwork expanded = star_expansion_expand(network);
    if (!c.shunt) {
      EXPECT_TRUE(expanded->shunts.empty());
      EXPECT_TRUE(expanded->shunts.shares_with(network->shunts));
      continue;
    }
    ASSERT_EQ(expanded->shunts.size(), 1u);
    EXPECT_EQ(expanded->shunts[0].bus, 4u);
    EXPECT_EQ(expanded->shunts[0].g, c.shunt->first);
    EXPECT_EQ(expanded->shunts[0].b, c.shunt->second);
    EXPECT_TRUE(expanded->shunts[0].in_service);
    EXPECT_FALSE(expanded->shunts[0].uid.has_value());
  }
  BalancedNetwork with_nan = fixtures::network_of({1, 2, 3});
  Transformer3W t = fixtures::transformer(1, 2, 3);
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
    transformers_3w_mut(network).push_back(fixtures::transformer(1, 2, 3, false));
    const BalancedNetwork expanded = star_expansion_expand(network);
    ASSERT_EQ(expanded->branches.size(), 3u) << stat;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(expanded->branches[k].in_service, k != open) << stat << " winding " << k + 1;
    // Its magnetising and star bus stay with the two windings that carry power.
    EXPECT_EQ(expanded->buses.size(), 4u);
    // The mark readers of other formats write is the one read here.
    EXPECT_EQ(open_winding(t), open < 0 ? std::nullopt : std::optional<std::size_t>(open)) << stat;
    if (open >= 0) {
      EXPECT_EQ(std::to_string(open_winding_status(static_cast<std::size_t>(open))), stat);
    }
  }
}

TEST(StarExpansion, EdgeNumbering) {
  BalancedNetwork no_buses = new_balanced_network("none");
  transformers_3w_mut(no_buses).push_back(fixtures::transformer(1, 2, 3));
  EXPECT_EQ(star_expansion_expand(no_buses)->buses[0].id, 1u);

  BalancedNetwork all_out = fixtures::network_of({1, 2, 3});
  transformers_3w_mut(all_out).push_back(fixtures::transformer(1, 2, 3, false));
  const BalancedNetwork expanded = star_expansion_expand(all_out);
  EXPECT_EQ(expanded->buses.size(), 3u);
  EXPECT_TRUE(expanded->branches.empty());
  EXPECT_TRUE(expanded->transformers_3w.empty());

  BalancedNetwork full = fixtures::network_of({std::numeric_limits<std::uint64_t>::max()});
  transformers_3w_mut(full).push_back(fixtures::transformer(1, 2, 3));
  auto result = expand_three_winding_stars(full);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().get_if<CaseError::FormatRead>()->message, "bus id space exhausted for star expansion");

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
  EXPECT_EQ((*above.value())->buses[3].id, 13u);

  auto view = star_write_view(network);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view.value().stars, 1u);
  EXPECT_EQ(view.value().left_out, 1u);
  const BalancedNetwork& written = view.value().network_of(network);
  EXPECT_EQ(written->buses.size(), 4u);
  EXPECT_EQ(written->buses[3].id, 13u);
  EXPECT_EQ(written->branches.size(), 3u);
  EXPECT_TRUE(written->transformers_3w.empty());
  EXPECT_EQ(network->transformers_3w.size(), 2u);

  auto none = star_write_view(fixtures::network_of({1, 2}, {{1, 2}}));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().expanded.has_value());
  EXPECT_EQ(star_written_message(0, "X"), std::nullopt);
  EXPECT_EQ(star_left_out_message(0, "X"), std::nullopt);
  EXPECT_EQ(star_left_out_message(2, "MATPOWER has no three-winding transformer record"),
            std::optional<std::string>{
                "2 3-winding transformer(s) out of service dropped (MATPOWER has no three-winding transformer record)"});
}

}  // namespace
}  // namespace kelvane::tx::star_expansion_tests
