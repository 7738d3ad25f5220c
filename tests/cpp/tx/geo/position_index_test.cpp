/*
 * Exercises the flat hash maps from keys to positions, for texts, bus numbers and bus pairs. Each
 * test inserts every key twice with different positions and checks which one survives under the
 * chosen rule for repeats, after the table has grown. Lookups of near misses and in empty maps
 * must find nothing.
 */
#include "tx/geo/position_index.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tx/geo/placement.h"

namespace kelvane::tx {
namespace {

// Enough keys to regrow a table from its first size several times, each repeated once.
constexpr std::size_t k_keys = 1000;

TEST(GeoPositionIndex, TextsKeepTheirFirstOrLastPositionThroughGrowth) {
  for (RepeatedKey repeated : {RepeatedKey::keep_first, RepeatedKey::keep_last}) {
    FlatTextPositionMap map;
    for (std::size_t i = 0; i < k_keys; ++i) map.insert("key" + std::to_string(i), i, repeated);
    // The second pass repeats each key with a position 1000 higher: "key5" holds 5 under
    // keep_first and 1005 under keep_last.
    for (std::size_t i = 0; i < k_keys; ++i) map.insert("key" + std::to_string(i), k_keys + i, repeated);
    map.insert("", 7, repeated);
    for (std::size_t i = 0; i < k_keys; ++i) {
      EXPECT_EQ(map.find("key" + std::to_string(i)), repeated == RepeatedKey::keep_first ? i : k_keys + i);
    }
    EXPECT_EQ(map.find(""), 7u);
    EXPECT_EQ(map.find("key"), std::nullopt);
    EXPECT_EQ(map.find("KEY1"), std::nullopt);
    // The explicit length keeps the trailing NUL, making a five-byte key that differs from "key1".
    EXPECT_EQ(map.find(std::string("key1\0", 5)), std::nullopt);
  }
  EXPECT_EQ(FlatTextPositionMap{}.find("x"), std::nullopt);
}

TEST(GeoPositionIndex, NumbersAndPairsKeepTheirFirstOrLastPosition) {
  FlatPositionMap<std::uint64_t, SeededBusHash> numbers;
  numbers.reserve(4);  // then grown past it
  FlatPositionMap<std::pair<std::uint64_t, std::uint64_t>, SeededBusPairHash> pairs;
  for (std::uint64_t i = 0; i < k_keys; ++i) {
    numbers.insert(i, i, RepeatedKey::keep_last);
    numbers.insert(i, k_keys + i, RepeatedKey::keep_last);
    pairs.insert({i, i + 1}, i, RepeatedKey::keep_first);
    pairs.insert({i, i + 1}, k_keys + i, RepeatedKey::keep_first);
  }
  for (std::uint64_t i = 0; i < k_keys; ++i) {
    EXPECT_EQ(numbers.find(i), k_keys + i);
    EXPECT_EQ(pairs.find({i, i + 1}), i);
  }
  EXPECT_EQ(numbers.find(k_keys), std::nullopt);
  // Pairs are ordered: {0, 1} was inserted, {1, 0} was not.
  EXPECT_EQ(pairs.find({1, 0}), std::nullopt);
  EXPECT_EQ((FlatPositionMap<std::uint64_t, SeededBusHash>{}.find(0)), std::nullopt);
}

}  // namespace
}  // namespace kelvane::tx
