/*
 * Checks the connectivity signature, which gives each bus the lowest list position found in its
 * connected group, in bus order. One network is worked out by hand, and random ones are compared
 * with a deliberately simple second algorithm, so an error would have to occur in both to pass
 * unnoticed.
 */
#include "prob/update/connectivity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>

#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

namespace fx = tx::fixtures;

// An independent reading: repeated relaxation of the component minimum until nothing changes.
std::vector<std::uint64_t> by_relaxation(const tx::BalancedNetwork& network) {
  const auto& buses = network->buses.get();
  std::map<std::uint64_t, std::size_t> position;
  for (std::size_t i = 0; i < buses.size(); ++i) position[buses[i].id] = i;
  std::vector<std::pair<std::size_t, std::size_t>> edges;
  const auto add = [&](std::uint64_t a, std::uint64_t b) {
    // An element whose end is not a listed bus joins nothing. The count comes first because
    // operator[] would insert a missing id at position 0 and create a false edge.
    if (position.count(a) && position.count(b)) edges.emplace_back(position[a], position[b]);
  };
  for (const auto& branch : network->branches.get()) if (branch.in_service) add(branch.from, branch.to);
  for (const auto& element : network->switches.get()) if (element.closed) add(element.from, element.to);
  for (const auto& t : network->transformers_3w.get()) {
    if (!t.in_service) continue;
    add(t.windings[0].bus, t.windings[1].bus);
    add(t.windings[1].bus, t.windings[2].bus);
  }
  std::vector<std::uint64_t> label(buses.size());
  std::iota(label.begin(), label.end(), 0);
  // Labels only ever decrease, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto [a, b] : edges) {
      const std::uint64_t low = std::min(label[a], label[b]);
      if (label[a] != low || label[b] != low) {
        label[a] = label[b] = low;
        changed = true;
      }
    }
  }
  return label;
}

TEST(ConnectivitySignature, JoinsThroughLiveElementsOnly) {
  tx::BalancedNetwork network = fx::network_of({10, 20, 30, 40, 50, 60, 70});
  tx::branches_mut(network) = {fx::branch(70, 20), fx::branch(10, 30, false), fx::branch(10, 99)};
  tx::Switch open;
  open.from = 30;
  open.to = 40;
  open.closed = false;
  tx::Switch closed = open;
  closed.from = 40;
  closed.to = 50;
  closed.closed = true;
  tx::switches_mut(network) = {open, closed};
  tx::transformers_3w_mut(network) = {fx::transformer(60, 50, 30), fx::transformer(10, 20, 70, false)};
  const std::vector<std::uint64_t> signature = balanced_connectivity_signature(network);
  // Positions 1 and 6 meet through branch 70-20. Switch 40-50 and transformer 60-50-30 gather
  // positions 2 to 5 under 2. Bus 10 stays alone, as its links are out of service or lead to the
  // absent bus 99.
  EXPECT_EQ(signature, (std::vector<std::uint64_t>{0, 1, 2, 2, 2, 2, 1}));
  EXPECT_EQ(signature, by_relaxation(network));
}

TEST(ConnectivitySignature, AgreesWithRelaxationOnRandomGraphs) {
  std::srand(7);
  for (int trial = 0; trial < 20; ++trial) {
    tx::BalancedNetwork network = fx::network_of({});
    for (std::uint64_t id = 1; id <= 30; ++id) tx::buses_mut(network).push_back(fx::bus(id * 3));
    for (int k = 0; k < 25; ++k) {
      // Buses run from 3 to 90, so a draw of 93 for the first end gives a dangling branch. About a
      // quarter are out of service.
      tx::branches_mut(network).push_back(
          fx::branch(3 * (1 + std::rand() % 31), 3 * (1 + std::rand() % 30), std::rand() % 4 != 0));
    }
    EXPECT_EQ(balanced_connectivity_signature(network), by_relaxation(network));
  }
  EXPECT_TRUE(balanced_connectivity_signature(fx::network_of({})).empty());
}

}  // namespace
}  // namespace kelvane::prob
