#include "tx/network/boxed_container.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {
namespace {

using AliasList = std::vector<ComponentAlias>;

// A boxed list reads as the list it replaces after every way of filling, copying, moving and
// clearing it; a copy is a list of its own.
TEST(BoxedContainer, ListFollowsTheVector) {
  BoxedContainer<AliasList> boxed;
  AliasList plain;
  const auto same = [&](const char* step) {
    EXPECT_EQ(boxed.empty(), plain.empty()) << step;
    EXPECT_EQ(boxed.size(), plain.size()) << step;
    EXPECT_EQ(boxed.value(), plain) << step;
    EXPECT_TRUE(boxed == plain) << step;
    const AliasList& viewed = boxed;
    EXPECT_EQ(viewed, plain) << step;
    std::size_t walked = 0;
    for (const ComponentAlias& alias : boxed) {
      ASSERT_LT(walked, plain.size()) << step;
      EXPECT_EQ(alias, plain[walked]) << step;
      ++walked;
    }
    EXPECT_EQ(walked, plain.size()) << step;
  };
  same("default");
  boxed.push_back(ComponentAlias{"a", "code"});
  plain.push_back(ComponentAlias{"a", "code"});
  same("pushed");
  boxed.emplace_back(ComponentAlias{"b", std::nullopt});
  plain.emplace_back(ComponentAlias{"b", std::nullopt});
  same("emplaced");
  boxed[1].value = "c";
  plain[1].value = "c";
  same("changed through []");
  for (ComponentAlias& alias : boxed) alias.alias_type = "kind";
  for (ComponentAlias& alias : plain) alias.alias_type = "kind";
  same("changed while walked");
  EXPECT_EQ(boxed.front(), plain.front());
  EXPECT_EQ(boxed.back(), plain.back());
  BoxedContainer<AliasList> copy = boxed;
  copy.mutable_value().clear();
  same("a copy emptied apart");
  EXPECT_FALSE(copy == boxed);
  EXPECT_TRUE(copy == BoxedContainer<AliasList>{});
  boxed = std::move(copy);
  plain.clear();
  same("moved in");
  boxed = AliasList{ComponentAlias{"d", std::nullopt}};
  plain = AliasList{ComponentAlias{"d", std::nullopt}};
  same("assigned a list");
  boxed.clear();
  plain.clear();
  same("cleared");
  boxed = {ComponentAlias{"e", "x"}, ComponentAlias{"f", std::nullopt}};
  plain = {ComponentAlias{"e", "x"}, ComponentAlias{"f", std::nullopt}};
  same("assigned from braces");
}

// A boxed map finds, inserts and replaces like the map it replaces.
TEST(BoxedContainer, MapFollowsTheMap) {
  BoxedContainer<PropertyMap> boxed;
  PropertyMap plain;
  const auto same = [&](const char* step) {
    EXPECT_EQ(boxed.size(), plain.size()) << step;
    EXPECT_EQ(boxed.value(), plain) << step;
    for (const char* key : {"k1", "k2", "missing"}) {
      EXPECT_EQ(boxed.contains(key), plain.contains(key)) << step << " " << key;
      EXPECT_EQ(boxed.count(key), plain.count(key)) << step << " " << key;
      EXPECT_EQ(boxed.find(key) == boxed.end(), plain.find(key) == plain.end()) << step << " " << key;
      const BoxedContainer<PropertyMap>& viewed = boxed;
      EXPECT_EQ(viewed.find(key) == viewed.end(), plain.find(key) == plain.end()) << step << " " << key;
      EXPECT_EQ(boxed.find(key) == viewed.end(), plain.find(key) == plain.end()) << step << " " << key;
    }
  };
  same("default");
  EXPECT_EQ(boxed.emplace("k1", "v1").second, plain.emplace("k1", "v1").second);
  same("emplaced");
  EXPECT_EQ(boxed.emplace("k1", "other").second, plain.emplace("k1", "other").second);
  same("a repeated key kept");
  boxed.insert_or_assign("k1", "v2");
  plain.insert_or_assign("k1", "v2");
  boxed.try_emplace("k2", "v3");
  plain.try_emplace("k2", "v3");
  same("replaced and added");
  EXPECT_EQ(boxed.find("k1")->second, "v2");
  const PropertyMap taken = boxed;
  EXPECT_EQ(taken, plain);
  boxed = PropertyMap{};
  plain.clear();
  same("assigned an empty map");
}

// An empty box is one pointer, so the metadata every component carries stays small while its
// rarely stated lists are empty.
TEST(BoxedContainer, EmptyBoxTakesAPointer) {
  EXPECT_EQ(sizeof(BoxedContainer<AliasList>), sizeof(void*));
  EXPECT_EQ(sizeof(BoxedContainer<PropertyMap>), sizeof(void*));
  EXPECT_LT(sizeof(ComponentMetadata),
            sizeof(ComponentId) + sizeof(std::optional<std::string>) + sizeof(OptionalComponentId) +
                sizeof(AliasList) + sizeof(std::vector<ExternalIdentifier>) + sizeof(PropertyMap));
}

// The records a large case holds by the ten thousand keep their rarely stated identities apart: the
// metadata's equipment container and a terminal's own identity take a pointer each, and a
// terminal's connection flag shares the word of its terminal number.
TEST(BoxedContainer, ManyRecordsHoldRareIdentitiesApart) {
  EXPECT_EQ(sizeof(ComponentMetadata), sizeof(ComponentId) + sizeof(core::OptionalText) + 5 * sizeof(void*));
  EXPECT_EQ(sizeof(Terminal),
            5 * sizeof(ComponentId) + sizeof(void*) + sizeof(std::uint64_t) + 2 * sizeof(std::optional<double>));
}

}  // namespace
}  // namespace kelvane::tx
