/*
 * Pins which JSON values each member kind accepts and the exact text the member checks give when
 * they refuse. The inputs are small literal trees from tree_of, so no problem fragment or decode
 * context is involved. Messages are compared as whole strings, so a change of wording or of which
 * member is reported first shows up here.
 */
#include "prob/goc3/member_checks.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "goc3_fixtures.h"

namespace kelvane::prob {
namespace {

using testing::failure_text;
using testing::tree_of;

TEST(Goc3MemberChecks, KindsAcceptAndRefuse) {
  struct Case {
    MemberKind kind;
    const char* value;
    bool accepted;
  };
  // The spelling of a number matters as well as its value: 2.0 is no integer and 1.0 is no binary.
  // Integers are bounded by the signed 64-bit range, so -9223372036854775808 passes and
  // 9223372036854775808, one above the maximum, does not, while a plain number may reach
  // 18446744073709551615.
  const Case cases[] = {
      {MemberKind::string, R"("")", true},
      {MemberKind::string, "1", false},
      {MemberKind::number, "18446744073709551615", true},
      {MemberKind::number, R"("1")", false},
      {MemberKind::number, "null", false},
      {MemberKind::integer, "9223372036854775808", false},
      {MemberKind::integer, "2.0", false},
      {MemberKind::integer, "-9223372036854775808", true},
      {MemberKind::integer, "0", true},
      {MemberKind::binary, "2", false},
      {MemberKind::binary, "-1", false},
      {MemberKind::binary, "1.0", false},
      {MemberKind::binary, "true", false},
      {MemberKind::binary, "1", true},
      {MemberKind::object, "[]", false},
      {MemberKind::array, R"([null, "x"])", true},
      {MemberKind::binary_array, "[0, 1, 1.0]", false},
      {MemberKind::binary_array, "[]", true},
      {MemberKind::string_array, R"(["a", 1])", false},
      {MemberKind::number_array, "[1, null]", false},
      {MemberKind::number_array, "[1, -2.5, 300]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto tree = tree_of(std::string(R"({"m": )") + c.value + "}");
    const auto checked = require_goc3_member(tree.root(), "ctx", "m", c.kind);
    EXPECT_EQ(checked.ok(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(failure_text(checked), "required `ctx.m` has the wrong JSON type or value");
    }
  }
}

TEST(Goc3MemberChecks, Messages) {
  const auto tree = tree_of(R"({"zeta": 1, "alpha": "x", "neg": -0.0, "minus": -1, "half": -0.5, "arr": []})");
  const auto root = tree.root();
  EXPECT_EQ(failure_text(require_goc3_member(root, "network.bus[b1]", "uid", MemberKind::string)),
            "missing required `network.bus[b1].uid`");
  constexpr std::array<std::string_view, 1> k_uid{"uid"};
  // `zeta` comes first in the text and is unlisted too, yet `alpha` is reported: the choice
  // follows name order, not document order.
  EXPECT_EQ(failure_text(reject_unlisted_goc3_members(root, "r", k_uid)), "`r` contains unknown field `alpha`");
  // Negative zero equals zero, so it counts as nonnegative.
  EXPECT_TRUE(require_goc3_nonnegative(root, "c", "neg").ok());
  EXPECT_EQ(failure_text(require_goc3_nonnegative(root, "c", "minus")), "`c.minus` must be nonnegative");
  EXPECT_EQ(failure_text(require_goc3_nonnegative(root, "c", "half")), "`c.half` must be nonnegative");
  EXPECT_EQ(failure_text(require_goc3_nonnegative(root, "c", "alpha")), "required `c.alpha` has the wrong JSON type or value");
  // A member of the wrong type gets the same message as an absent one here, whereas the array
  // section check below tells the two apart.
  EXPECT_EQ(failure_text(require_goc3_object_member(root, "c", "arr")), "missing required object `c.arr`");
  EXPECT_EQ(failure_text(require_goc3_object_member(root, "c", "none")), "missing required object `c.none`");
  EXPECT_EQ(failure_text(require_goc3_array_section(root, "network", "bus")), "missing required section `network.bus`");
  EXPECT_EQ(failure_text(require_goc3_array_section(root, "network", "zeta")), "required `network.zeta` is not an array");
  EXPECT_TRUE(check_goc3_optional_member(root, "c", "none", MemberKind::string).ok());
  EXPECT_EQ(failure_text(require_goc3_members(root, "c", {{"zeta", MemberKind::number}, {"alpha", MemberKind::number}})),
            "required `c.alpha` has the wrong JSON type or value");
}

}  // namespace
}  // namespace kelvane::prob
