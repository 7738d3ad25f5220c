// Free extras: copies share one object that outlives any of its holders, and compare by content.
#include "core/records/shared_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reader.h"

namespace kelvane::core {
namespace {

json::ValueTree json_tree(std::string_view text) {
  auto tree = json::parse_value_tree(text, json::ObjectOrder::sorted);
  EXPECT_TRUE(tree.ok());
  return std::move(tree).value();
}

TEST(SharedRecordsTest, ExtrasCopiesShareOneObjectThatOutlivesTheFirstHolder) {
  std::optional<Extras> first{Extras{json_tree(R"({"a": [1, 2.5, "x"], "units": "ft"})")}};
  const Extras copy = *first;
  Extras assigned;
  assigned = copy;
  EXPECT_EQ(&copy.tree(), &first->tree());
  EXPECT_EQ(&assigned.tree(), &first->tree());
  first.reset();
  // The object lives on with the copies, unchanged.
  EXPECT_EQ(copy.size(), 2U);
  EXPECT_EQ(copy.tree(), json_tree(R"({"a": [1, 2.5, "x"], "units": "ft"})"));
  EXPECT_EQ(assigned, copy);

  // Moves hand the object on and leave the empty object behind.
  Extras moved = std::move(assigned);
  EXPECT_TRUE(assigned.empty());  // NOLINT(bugprone-use-after-move): a moved-from Extras is empty
  EXPECT_EQ(&moved.tree(), &copy.tree());
  // Assigning over a holder lets go of what it held; a holder assigned to itself keeps it.
  moved = Extras{};
  EXPECT_TRUE(moved.empty());
  Extras self = copy;
  const Extras& alias = self;
  self = alias;
  EXPECT_EQ(&self.tree(), &copy.tree());
  EXPECT_EQ(copy.find("units")->as_string(), "ft");
}

TEST(SharedRecordsTest, ExtrasCompareByContentWhetherSharedOrNot) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const std::vector<Case> cases{
      {R"({"units": "ft"})", R"({"units": "ft"})", true},
      {R"({"units": "ft"})", R"({"units": "kft"})", false},
      {R"({"n": 1})", R"({"n": 1.0})", false},
      {R"({})", "null", true},
      {R"({"n": 1})", R"({})", false},
  };
  for (const Case& c : cases) {
    const Extras a{json_tree(c.a)};
    const Extras b{json_tree(c.b)};
    const Extras shared = a;
    EXPECT_EQ(a == b, c.equal) << c.a << " " << c.b;
    EXPECT_EQ(b == a, c.equal) << c.a << " " << c.b;
    EXPECT_TRUE(shared == a) << c.a;
  }
  // Many holders of one object, let go in any order.
  std::vector<Extras> holders(100, Extras{json_tree(R"({"k": "v"})")});
  holders.erase(holders.begin() + 10, holders.begin() + 60);
  holders.resize(3);
  for (const Extras& holder : holders) EXPECT_EQ(holder.find("k")->as_string(), "v");
}

}  // namespace
}  // namespace kelvane::core
