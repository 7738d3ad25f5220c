/*
 * Checks that share_equal_lists lets a target network reuse the reference's storage for lists
 * whose contents are equal. Each test prepares a pair of networks, makes the call, then uses the
 * sharing queries to see which storage is common and reads values back to see whose contents
 * remain. The target is the side that changes, and a list that differs does not stop the others
 * from being shared.
 */
#include "tx/network/list_sharing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

// Networks built with different load_p values differ only in their loads list, so a test can make
// one list unequal and keep the rest equal.
BalancedNetwork scenario(double load_p) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3}, {{1, 2}, {2, 3}});
  loads_mut(network).push_back(fixtures::load(2, load_p, 1.0));
  generators_mut(network).push_back(fixtures::generator(1));
  return network;
}

TEST(ShareEqualLists, IdenticalNetworksShareEveryList) {
  const BalancedNetwork reference = scenario(10.0);
  BalancedNetwork target = scenario(10.0);
  target.body_mut().name = "mine";
  target.body_mut().base_mva = 50.0;
  share_equal_lists(target, reference);
  EXPECT_TRUE(target->buses.shares_with(reference->buses));
  EXPECT_TRUE(target->loads.shares_with(reference->loads));
  EXPECT_TRUE(target->branches.shares_with(reference->branches));
  EXPECT_TRUE(target->areas.shares_with(reference->areas));  // empty lists are shared too
  EXPECT_TRUE(target->transformers_3w.shares_with(reference->transformers_3w));
  EXPECT_EQ(target->name, "mine");
  EXPECT_EQ(target->base_mva, 50.0);
  EXPECT_FALSE(target->generated_uids.shares_with(reference->generated_uids));

  // A later write through either side copies that list again.
  loads_mut(target)[0].p = 99.0;
  // The 99.0 went into the target's own copy of loads, so the reference keeps 10.0 and the
  // untouched buses stay shared.
  EXPECT_EQ(reference->loads[0].p, 10.0);
  EXPECT_TRUE(target->buses.shares_with(reference->buses));
}

TEST(ShareEqualLists, DecidesEachListByItself) {
  const BalancedNetwork reference = scenario(10.0);
  BalancedNetwork target = scenario(11.0);
  share_equal_lists(target, reference);
  EXPECT_FALSE(target->loads.shares_with(reference->loads));
  EXPECT_TRUE(target->buses.shares_with(reference->buses));
  EXPECT_TRUE(target->generators.shares_with(reference->generators));

  // Order is part of equality: buses 2, 1, 3 do not match 1, 2, 3.
  BalancedNetwork reordered = fixtures::network_of({2, 1, 3});
  const BalancedNetwork ordered = fixtures::network_of({1, 2, 3});
  share_equal_lists(reordered, ordered);
  EXPECT_FALSE(reordered->buses.shares_with(ordered->buses));
}

TEST(ShareEqualLists, NotANumberNeverShares_SignedZeroDoes) {
  BalancedNetwork reference = scenario(10.0);
  // NaN compares unequal even to itself, so a list holding one never matches its own exact copy.
  loads_mut(reference)[0].q = std::numeric_limits<double>::quiet_NaN();
  BalancedNetwork target = reference;
  (void)loads_mut(target);  // a private, identical copy
  share_equal_lists(target, reference);
  EXPECT_FALSE(target->loads.shares_with(reference->loads));

  // -0.0 == 0.0 holds, so these loads match; the target then reads the reference's +0.0 and loses
  // its sign bit.
  BalancedNetwork positive = scenario(0.0);
  BalancedNetwork negative = scenario(-0.0);
  share_equal_lists(negative, positive);
  ASSERT_TRUE(negative->loads.shares_with(positive->loads));
  EXPECT_FALSE(std::signbit(negative->loads[0].p));
}

TEST(ShareEqualLists, AlreadySharedCopiesNothing) {
  const BalancedNetwork reference = scenario(10.0);
  BalancedNetwork target = reference;
  // The target already sits on the reference's body, and the call must leave it there instead of
  // splitting off a private one.
  share_equal_lists(target, reference);
  EXPECT_TRUE(target.shares_body_with(reference));
}

}  // namespace
}  // namespace kelvane::tx
