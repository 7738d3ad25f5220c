// The shared multiconductor network holder: sharing, copy on first write, copies.
#include "dist/model/network.h"

#include <gtest/gtest.h>

namespace kelvane::dist {
namespace {

TEST(MulticonductorNetworkHolder, CopiesOnceOnTheFirstWriteOfASharedRecord) {
  MulticonductorNetwork first;
  // Kept for the whole test: the address must still match after second has been written to.
  const MulticonductorNetworkTables* original = &first.tables();
  EXPECT_EQ(&network_make_mut(first), original);  // sole holder: in place

  MulticonductorNetwork second = first;
  EXPECT_TRUE(second.shares_record_with(first));
  // Writing through second moves second to a new record, while first keeps its address and its
  // empty bus list.
  network_make_mut(second).buses.push_back(DistBus{});
  EXPECT_FALSE(second.shares_record_with(first));
  EXPECT_TRUE(first->buses.empty());
  EXPECT_EQ(&first.tables(), original);
  // Taken after the split, when second is the sole holder, so the next push must land at this same
  // address.
  const MulticonductorNetworkTables* copy = &second.tables();
  network_make_mut(second).buses.push_back(DistBus{});
  EXPECT_EQ(&second.tables(), copy);  // no second copy
  EXPECT_EQ(second->buses.size(), 2u);

  // Filled before cloning, since two empty maps would compare equal even if the clone dropped this
  // member.
  network_make_mut(first).defaulted_properties["line.l1"] = {"length"};
  const MulticonductorNetworkTables cloned = clone_network(first.tables());
  EXPECT_EQ(cloned.defaulted_properties, first->defaulted_properties);
}

TEST(MulticonductorNetworkHolder, EqualityComparesTheStoredMembers) {
  MulticonductorNetwork a;
  MulticonductorNetwork b;
  EXPECT_TRUE(a == b);
  network_make_mut(b).defaulted_properties["line.l1"] = {"length"};
  EXPECT_TRUE(a == b);  // not a stored member
  // One command in b against none in a is enough to break equality.
  network_make_mut(b).commands.emplace_back("solve", "");
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace kelvane::dist
