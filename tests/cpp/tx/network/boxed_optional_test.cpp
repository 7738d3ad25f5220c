#include "core/records/boxed_optional.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tx/network/records.h"

namespace kelvane::tx {
namespace {

// A boxed member behaves as the standard optional it replaces: same presence, same value, after
// every way of setting, copying, moving and clearing it.
TEST(BoxedOptional, FollowsTheStandardOptional) {
  BoxedOptional<std::vector<Location>> boxed;
  std::optional<std::vector<Location>> plain;
  const auto same = [&](const char* step) {
    EXPECT_EQ(boxed.has_value(), plain.has_value()) << step;
    EXPECT_EQ(static_cast<bool>(boxed), static_cast<bool>(plain)) << step;
    if (boxed && plain) {
      EXPECT_EQ(*boxed, *plain) << step;
    }
    EXPECT_TRUE(boxed == plain) << step;
    EXPECT_EQ(std::optional<std::vector<Location>>(boxed), plain) << step;
  };
  same("default");
  const std::vector<Location> route{{1.0, 2.0, std::nullopt}, {3.0, 4.0, CoordinateSource::manual}};
  boxed = route;
  plain = route;
  same("assigned a value");
  boxed->push_back(Location{5.0, 6.0, std::nullopt});
  plain->push_back(Location{5.0, 6.0, std::nullopt});
  same("changed through ->");
  BoxedOptional<std::vector<Location>> copy = boxed;
  copy->clear();
  same("a copy changed apart");
  EXPECT_FALSE(copy == boxed);
  boxed = std::move(copy);
  plain->clear();
  same("moved in");
  boxed = std::nullopt;
  plain = std::nullopt;
  same("cleared");
  EXPECT_TRUE(boxed == std::nullopt);
  boxed.emplace(2, Location{7.0, 8.0, std::nullopt});
  plain.emplace(2, Location{7.0, 8.0, std::nullopt});
  same("emplaced");
  boxed = std::optional<std::vector<Location>>{};
  plain.reset();
  same("assigned an empty standard optional");
  EXPECT_THROW((void)boxed.value(), std::bad_optional_access);
  EXPECT_EQ(boxed.value_or(route), route);
}

// An absent member costs one pointer, however large the record it would hold; so do free extras
// that were never set.
TEST(BoxedOptional, AbsentMembersTakeAPointer) {
  EXPECT_EQ(sizeof(BoxedOptional<TransformerControl>), sizeof(void*));
  EXPECT_EQ(sizeof(BoxedOptional<LoadVoltageModel>), sizeof(void*));
  EXPECT_EQ(sizeof(Extras), sizeof(void*));
  EXPECT_TRUE(Extras{}.object().is_null());
  EXPECT_TRUE(Extras{}.tree().root().is_null());
  EXPECT_EQ(Extras{}, Extras{});
}

// Records compare, copy and default as before: a boxed member takes part in equality by value.
TEST(BoxedOptional, RecordsCompareByValue) {
  Branch a;
  Branch b;
  EXPECT_EQ(a, b);
  a.control = TransformerControl{};
  EXPECT_NE(a, b);
  b.control.emplace();
  EXPECT_EQ(a, b);
  b.control->tap_max = 1.1;
  EXPECT_NE(a, b);
  Branch c = b;
  EXPECT_EQ(c, b);
  c.control->tap_max = 1.2;
  EXPECT_EQ(b.control->tap_max, 1.1);

  Load load;
  load.voltage_model = ZipLoadModel{};
  ASSERT_TRUE(load.voltage_model.has_value());
  EXPECT_EQ(load.voltage_model->index(), 1u);
  const Load copied = load;
  load.voltage_model.reset();
  EXPECT_TRUE(copied.voltage_model.has_value());
  EXPECT_NE(copied, load);
}

}  // namespace
}  // namespace kelvane::tx
