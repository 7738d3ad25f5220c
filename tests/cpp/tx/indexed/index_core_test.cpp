#include "tx/indexed/index_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx::indexed_index_core_tests {
namespace {

using fixtures::load;
using fixtures::shunt;

TEST(BuildIndexCore, SumsInServiceLoadsAndShuntsPerBus) {
  BalancedNetwork network = fixtures::network_of({7, 3, 7});
  loads_mut(network) = {load(3, 10.0, 2.0), load(3, 5.0, 1.0, false), load(7, 1.5, -0.5), load(99, 100.0, 100.0)};
  shunts_mut(network) = {shunt(3, 0.1, 0.2), shunt(3, 0.3, 0.4), shunt(7, 9.0, 9.0, false)};
  const IndexCore index = build_index_core(network);
  EXPECT_EQ(index.bus_positions.size(), 2u);
  EXPECT_EQ(index.position_of(7), std::optional<std::uint64_t>{2});
  EXPECT_EQ(index.position_of(3), std::optional<std::uint64_t>{1});
  EXPECT_EQ(index.position_of(99), std::nullopt);
  EXPECT_EQ(index.load_p, (std::vector<double>{0.0, 10.0, 1.5}));
  EXPECT_EQ(index.load_q, (std::vector<double>{0.0, 2.0, -0.5}));
  EXPECT_EQ(index.shunt_g, (std::vector<double>{0.0, 0.1 + 0.3, 0.0}));
  EXPECT_EQ(index.shunt_b, (std::vector<double>{0.0, 0.2 + 0.4, 0.0}));
}

TEST(BuildIndexCore, EmptyNetworkAndNotANumber) {
  BalancedNetwork empty = new_balanced_network("none");
  loads_mut(empty).push_back(load(1, 1.0));
  const IndexCore nothing = build_index_core(empty);
  EXPECT_TRUE(nothing.load_p.empty() && nothing.shunt_b.empty() && nothing.bus_positions.empty());

  BalancedNetwork network = fixtures::network_of({1});
  loads_mut(network) = {load(1, std::numeric_limits<double>::quiet_NaN()), load(1, -3.0)};
  EXPECT_TRUE(std::isnan(build_index_core(network).load_p[0]));
}

TEST(IndexedView, ExpandsThreeWindingTransformers) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  const IndexCore cached = build_index_core(network);
  auto borrowed = indexed_view_of_cached(network, cached);
  ASSERT_TRUE(borrowed.ok());
  EXPECT_EQ(&borrowed.value().network(), &network);
  EXPECT_EQ(&borrowed.value().index(), &cached);

  transformers_3w_mut(network).push_back(fixtures::transformer(1, 2, 3));
  auto owned = indexed_view_of_cached(network, cached);
  ASSERT_TRUE(owned.ok());
  EXPECT_EQ(owned.value().tables().buses.size(), 4u);
  EXPECT_EQ(owned.value().index().position_of(4), std::optional<std::uint64_t>{3});
  EXPECT_TRUE(owned.value().tables().transformers_3w.empty());

  auto direct = indexed_view(network);
  ASSERT_TRUE(direct.ok());
  IndexedView moved = std::move(direct).value();
  EXPECT_EQ(moved.tables().branches.size(), 3u);
}

}  // namespace
}  // namespace kelvane::tx::indexed_index_core_tests
