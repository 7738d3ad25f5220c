// Copy-on-write holders of the network's element lists.
#include "tx/network/shared_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "tx/network/records.h"

namespace kelvane::tx {
namespace {

// Copying a holder copies no elements. The first write through one holder gives it a list of its
// own, so the other never sees the change.
TEST(SharedList, CopiesShareUntilTheFirstWrite) {
  SharedList<int> original{1, 2, 3};
  SharedList<int> copy = original;
  EXPECT_TRUE(copy.shares_with(original));
  // Equal addresses show that both holders read the very same vector, which equal contents alone
  // would not prove.
  EXPECT_EQ(&copy.get(), &original.get());

  copy.push_back(4);
  EXPECT_FALSE(copy.shares_with(original));
  EXPECT_EQ(original.size(), 3u);
  EXPECT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[3], 4);
}

// With no other holder to protect, a write must not copy: the data address is the same before and
// after the edit.
TEST(SharedList, TheOnlyOwnerWritesInPlace) {
  SharedList<int> list{1};
  const int* before = list.get().data();
  list.edit()[0] = 7;
  EXPECT_EQ(list.get().data(), before);
  EXPECT_EQ(list[0], 7);
}

TEST(SharedList, AnEmptyHolderReadsAsEmptyAndWritesIntoItsOwnList) {
  // Two holders that were never filled must not be tied together through a common empty list:
  // writing to one has to leave the other empty.
  SharedList<std::string> first;
  SharedList<std::string> second;
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(first.begin(), first.end());
  first.push_back("a");
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(first.size(), 1u);
}

TEST(SharedList, EqualityComparesContents) {
  // Lists a and b are built separately and share nothing, so their equality has to come from the
  // elements.
  SharedList<int> a{1, 2};
  SharedList<int> b{1, 2};
  SharedList<int> c{2};
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
}

// Each element equals its position, so a misplaced element shows up as a wrong value.
std::vector<int> numbers(std::size_t n) {
  std::vector<int> values(n);
  std::iota(values.begin(), values.end(), 0);
  return values;
}

// Reads through the iterators, so comparing with it also exercises iteration over a list that
// consists of several pieces.
std::vector<int> contents(const SharedList<int>& list) { return std::vector<int>(list.begin(), list.end()); }

// Positions whose element is one and the same object in both lists.
std::size_t shared_positions(const SharedList<int>& a, const SharedList<int>& b) {
  std::size_t shared = 0;
  // Walks the length of a and indexes b with the same positions, so b must be at least as long as
  // a. Addresses are compared, not values: two equal copies count as not shared.
  for (std::size_t i = 0; i < a.size(); ++i) shared += &a[i] == &b[i] ? 1 : 0;
  return shared;
}

constexpr std::size_t k_chunk = SharedList<int>::chunk_size;
// Fails at compile time if the iterator loses an operation that random access requires.
static_assert(std::random_access_iterator<SharedList<int>::const_iterator>);

TEST(SharedList, AnElementWriteThroughACopyLeavesTheOtherHolderUnchanged) {
  // The original is const, so every change below can only be made through the copy.
  const SharedList<int> original(numbers(1000));
  SharedList<int> copy = original;
  copy.edit_at(500) = -1;
  copy.edit_at(3) = -3;

  EXPECT_EQ(contents(original), numbers(1000));
  std::vector<int> expected = numbers(1000);
  expected[500] = -1;
  expected[3] = -3;
  EXPECT_EQ(contents(copy), expected);
  EXPECT_EQ(copy[500], -1);
  EXPECT_EQ(copy[3], -3);
  EXPECT_EQ(copy.size(), 1000u);
  EXPECT_FALSE(copy == original);
}

TEST(SharedList, AnElementWriteCopiesOnlyTheChunkAroundIt) {
  const SharedList<int> original(numbers(1000));
  SharedList<int> copy = original;
  copy.edit_at(500) = -1;
  // Only the chunk that contains position 500 now has its own storage; the other 1000 - k_chunk
  // elements are still the original objects.
  EXPECT_EQ(shared_positions(copy, original), 1000 - k_chunk);
  // A second write into the same chunk copies nothing more; one into another chunk one chunk more.
  copy.edit_at(501) = -2;
  EXPECT_EQ(shared_positions(copy, original), 1000 - k_chunk);
  copy.edit_at(999) = -3;
  // Position 999 lies in the last chunk, which is not full and holds 1000 % k_chunk elements, so
  // the shared count falls by that remainder rather than by a whole chunk.
  EXPECT_EQ(shared_positions(copy, original), 1000 - k_chunk - 1000 % k_chunk);
}

TEST(SharedList, CopiesOfAPartlyPrivateListShareItsChunksUntilTheyWrite) {
  const SharedList<int> original(numbers(300));
  SharedList<int> first = original;
  first.edit_at(10) = -10;
  // Copied after first already has a private chunk. The new holder shares that chunk as well, so
  // all 300 positions coincide until it writes.
  SharedList<int> second = first;
  EXPECT_TRUE(second.shares_with(first));
  EXPECT_EQ(shared_positions(second, first), 300u);

  second.edit_at(10) = -20;
  second.edit_at(200) = -200;
  EXPECT_EQ(first[10], -10);
  EXPECT_EQ(first[200], 200);
  EXPECT_EQ(second[10], -20);
  EXPECT_EQ(original[10], 10);
  // Positions 10 and 200 lie in different chunks, so second has copied two. Against the original
  // the count is the same, because the positions where second differs are again those two chunks.
  EXPECT_EQ(shared_positions(second, first), 300 - 2 * k_chunk);
  EXPECT_EQ(shared_positions(second, original), 300 - 2 * k_chunk);
}

TEST(SharedList, TheOnlyOwnerChangesElementsInPlace) {
  SharedList<int> list(numbers(100));
  const int* before = &list[40];
  list.edit_at(40) = 7;
  EXPECT_EQ(&list[40], before);
  EXPECT_EQ(list[40], 7);
}

TEST(SharedList, IterationOverPiecesIsRandomAccess) {
  const SharedList<int> original(numbers(257));
  SharedList<int> copy = original;
  // Writing at the start, the middle and the last element splits the list into private and shared
  // pieces, so the iterators below have to cross their borders.
  copy.edit_at(0) = -1;
  copy.edit_at(128) = -2;
  copy.edit_at(256) = -3;
  const std::vector<int> expected = contents(copy);
  ASSERT_EQ(expected.size(), 257u);
  EXPECT_EQ(std::count(copy.begin(), copy.end(), -2), 1);
  EXPECT_EQ(copy.end() - copy.begin(), 257);
  EXPECT_EQ(*(copy.begin() + 128), -2);
  EXPECT_EQ(*(copy.end() - 1), -3);
  EXPECT_EQ(copy.begin()[129], 129);
  auto it = copy.end();
  // The test and the decrement share one expression, so the unsigned index runs from 256 down to 0
  // and stops without wrapping.
  for (std::size_t i = 257; i-- > 0;) EXPECT_EQ(*--it, expected[i]);
  EXPECT_EQ(std::find(copy.begin(), copy.end(), 130) - copy.begin(), 130);
  // get() must yield the elements as one vector even though the list is in pieces at this point.
  EXPECT_EQ(copy.get(), expected);
}

TEST(SharedList, WholeListWritesJoinThePiecesIntoOnePrivateList) {
  const SharedList<int> original(numbers(200));
  SharedList<int> copy = original;
  copy.edit_at(50) = -1;
  // Appending needs the list as a whole, so the earlier element write must survive while the
  // pieces are joined.
  copy.push_back(200);
  EXPECT_EQ(copy.size(), 201u);
  EXPECT_EQ(copy[50], -1);
  EXPECT_EQ(copy[200], 200);
  // The original goes first because it is the shorter: its 200 positions all exist in the copy,
  // which has 201.
  EXPECT_EQ(shared_positions(original, copy), 0u);
  EXPECT_EQ(contents(original), numbers(200));
}

TEST(SharedList, ScatteredWritesOverMostOfAListEndInOnePrivateList) {
  const SharedList<int> original(numbers(4096));
  SharedList<int> copy = original;
  std::vector<int> expected = numbers(4096);
  // The stride is one more than two chunks, so the writes skip chunks and land one place further
  // into a chunk each time. Whatever the list does about its storage along the way, the contents
  // must match a plain vector given the same writes.
  for (std::size_t i = 0; i < 4096; i += 2 * k_chunk + 1) {
    copy.edit_at(i) = -1;
    expected[i] = -1;
  }
  EXPECT_EQ(contents(copy), expected);
  EXPECT_EQ(contents(original), numbers(4096));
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

  // Writing to the uid set separates that set alone; the bus list, a different holder, stays
  // shared.
  copy.generated_uids.edit().insert("bus:2");
  EXPECT_EQ(network.generated_uids->size(), 1u);
  EXPECT_EQ(copy.generated_uids->size(), 2u);
  EXPECT_TRUE(copy.buses.shares_with(network.buses));
}

}  // namespace
}  // namespace kelvane::tx
