// Copy-on-write holders of the network's element lists.
#include "tx/network/shared_list.h"

#include <gtest/gtest.h>

#include <string>

#include "tx/network/records.h"

namespace kelvane::tx {
namespace {

TEST(SharedList, CopiesShareUntilTheFirstWrite) {
  SharedList<int> original{1, 2, 3};
  SharedList<int> copy = original;
  EXPECT_TRUE(copy.shares_with(original));
  EXPECT_EQ(&copy.get(), &original.get());

  copy.push_back(4);
  EXPECT_FALSE(copy.shares_with(original));
  EXPECT_EQ(original.size(), 3u);
  EXPECT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[3], 4);
}

TEST(SharedList, TheOnlyOwnerWritesInPlace) {
  SharedList<int> list{1};
  const int* before = list.get().data();
  list.edit()[0] = 7;
  EXPECT_EQ(list.get().data(), before);
  EXPECT_EQ(list[0], 7);
}

TEST(SharedList, AnEmptyHolderReadsAsEmptyAndWritesIntoItsOwnList) {
  SharedList<std::string> first;
  SharedList<std::string> second;
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(first.begin(), first.end());
  first.push_back("a");
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(first.size(), 1u);
}

TEST(SharedList, EqualityComparesContents) {
  SharedList<int> a{1, 2};
  SharedList<int> b{1, 2};
  SharedList<int> c{2};
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
}

TEST(SharedValue, NetworkCopiesShareTheirListsAndUidSet) {
  BalancedNetworkTables network;
  Bus bus;
  bus.id = 1;
  network.buses.push_back(bus);
  network.generated_uids.edit().insert("bus:1");
  BalancedNetworkTables copy = network;
  EXPECT_TRUE(copy.buses.shares_with(network.buses));
  EXPECT_TRUE(copy.generated_uids.shares_with(network.generated_uids));

  copy.generated_uids.edit().insert("bus:2");
  EXPECT_EQ(network.generated_uids->size(), 1u);
  EXPECT_EQ(copy.generated_uids->size(), 2u);
  EXPECT_TRUE(copy.buses.shares_with(network.buses));
}

}  // namespace
}  // namespace kelvane::tx
