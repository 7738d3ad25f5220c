/*
 * Checks the helpers that turn an incoming number into a stored operating value: unit scaling,
 * range checks, finding a terminal's position and writing at that position. The helpers return
 * results, so success cases dereference them and compare exactly, while failures are compared by
 * diagnostic code and message. The label passed as text becomes the subject of the message, which
 * is why the cases vary it.
 */
#include "prob/update/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/non_finite.h"
#include "support/test_support.h"

namespace kelvane::prob {
namespace {

using kelvane::testing::k_nan;
using kelvane::testing::k_inf;

ComponentId load_id() { return *core::new_component_id("load", "L7"); }

TEST(UpdateValues, ScalingAndDomains) {
  EXPECT_EQ(*scale_physical_value(150.0, unit_factor(UnitScale::balanced, ActivePowerUnit::megawatts), "active power"),
            150.0);
  EXPECT_EQ(*scale_physical_value(150'000'000.0, unit_factor(UnitScale::balanced, ActivePowerUnit::watts), "x"), 150.0);
  // EXPECT_EQ compares doubles exactly, so the expected value is written as the same product; the
  // literal 0.00015 might differ in the last bit.
  EXPECT_EQ(*scale_physical_value(150.0, unit_factor(UnitScale::balanced, ActivePowerUnit::watts), "x"), 150.0 * 1e-6);
  EXPECT_EQ(*scale_physical_value(2.5, unit_factor(UnitScale::multiconductor, ReactivePowerUnit::megavars), "x"),
            2'500'000.0);
  EXPECT_EQ(*scale_physical_value(1e303, unit_factor(UnitScale::balanced, ApparentPowerUnit::megavolt_amperes), "x"),
            1e303);
  struct Row {
    const char* name;
    core::Result<double> result;
    const char* message;
  };
  const double mega_mc = unit_factor(UnitScale::multiconductor, ActivePowerUnit::megawatts);
  // The input and the scaled value must both be finite. In the overflow row 1e303 * 1e6 would be
  // 1e309, above the largest double of about 1.8e308, so it becomes infinite and gets the same
  // message as a NaN input.
  const Row rows[] = {
      {"NaN", scale_physical_value(k_nan, 1.0, "active power"), "active power must be finite"},
      {"-inf", scale_physical_value(-k_inf, 1e-6, "reactive power"), "reactive power must be finite"},
      {"overflow after scaling", scale_physical_value(1e303, mega_mc, "active power"), "active power must be finite"},
      {"tap zero", require_positive(0.0, "transformer tap ratio"), "transformer tap ratio must be greater than zero"},
      {"tap negative", require_positive(-1.0, "transformer tap ratio"),
       "transformer tap ratio must be greater than zero"},
      {"minus zero", require_positive(-0.0, "t"), "t must be greater than zero"},
      {"voltage NaN", require_positive(k_nan, "generator voltage magnitude"),
       "generator voltage magnitude must be finite"},
      {"rating negative", require_nonnegative(-1.0, "apparent power rating"),
       "apparent power rating must be nonnegative"},
      {"rating inf", require_nonnegative(k_inf, "apparent power rating"), "apparent power rating must be finite"},
      {"shift NaN", require_finite(k_nan, "transformer phase shift"), "transformer phase shift must be finite"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.result.ok());
    EXPECT_EQ(kelvane::testing::first_code(row.result.error()), "VALIDATE.UPDATE.VALUE_INVALID");
    EXPECT_EQ(kelvane::testing::first_message(row.result.error()), row.message);
  }
  // Minus zero equals zero, so the nonnegative check accepts it and keeps its sign, while
  // require_positive refuses it above.
  EXPECT_TRUE(std::signbit(*require_nonnegative(-0.0, "x")));
  // The largest case that still fits: 1e302 * 1e6 = 1e308.
  EXPECT_EQ(*scale_physical_value(1e302, mega_mc, "active power"), 1e308);
}

TEST(UpdateValues, Terminals) {
  const std::vector<std::string> four{"1", "2", "3", "4"};
  const std::vector<std::string> repeated{"1", "1"};
  const std::vector<std::string> two{"1", "2"};
  // Four names are declared but only three values exist, so "3" resolves to index 2 and "4", at
  // index 3, has no value to address.
  EXPECT_EQ(*resolve_value_terminal(four, 3, "3", load_id(), "active power"), 2u);
  ASSERT_ERROR("VALIDATE.UPDATE.TERMINAL_UNKNOWN", "load/L7 has no terminal `4`",
               resolve_value_terminal(four, 3, "4", load_id(), "active power"));
  ASSERT_ERROR("VALIDATE.UPDATE.TERMINAL_UNKNOWN", "load/L7 repeats terminal `1`",
               resolve_value_terminal(repeated, 2, "1", load_id(), "active power"));
  // The shape is checked before the name: even the undeclared "9" reports the mismatch.
  for (const char* terminal : {"1", "2", "9"}) {
    ASSERT_ERROR("BUILD.OPERATING_POINT.SHAPE_MISMATCH", "load/L7 has 3 active power values for 2 declared terminals",
                 resolve_value_terminal(two, 3, terminal, load_id(), "active power"));
  }
  std::vector<double> values{0.0, k_nan};
  // The returned flag tells whether the stored value changed. NaN over NaN counts as unchanged
  // although NaN != NaN, and -0.0 over 0.0 counts as changed although the two compare equal.
  EXPECT_FALSE(*replace_terminal_value(values, 2, 1, k_nan, load_id(), "active power"));
  EXPECT_TRUE(*replace_terminal_value(values, 2, 0, -0.0, load_id(), "active power"));
  EXPECT_TRUE(std::signbit(values[0]));
  ASSERT_ERROR("BUILD.OPERATING_POINT.SHAPE_MISMATCH", "load/L7 has 2 reactive power values for 3 terminals",
               replace_terminal_value(values, 3, 0, 5.0, load_id(), "reactive power"));
  // The refused write of 5.0 left slot 0 at -0.0.
  EXPECT_TRUE(std::signbit(values[0]));
}

}  // namespace
}  // namespace kelvane::prob
