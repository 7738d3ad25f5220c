// Tests of the no-load shunt read back from a transformer's extras.
#include "dist/bmopf/no_load_shunt.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dist/support/networks.h"

namespace kelvane::dist {
namespace {

// A delta and wye transformer is given a `no_load_shunt` object in its extras, and
// `no_load_shunt_extra` must turn it into a pair of percentages, no-load loss and magnetising
// current, or give nothing.
DistTransformer transformer_with(std::string_view shunt) {
  DistTransformer transformer;
  transformer.phases = 3;
  transformer.windings = {DistWinding{"a", {"1", "2", "3"}, WindingConnection::delta, 11, 100, 0, 1, {}, {}},
                          DistWinding{"b", {"1", "2", "3", "4"}, WindingConnection::wye, 0.4, 50, 0, 1, {}, {}}};
  transformer.extras = testing::extras_of(std::string(R"({"no_load_shunt": )") + std::string(shunt) + "}");
  return transformer;
}

TEST(NoLoadShunt, PercentLossAndMagnetisingCurrent) {
  const auto pair = no_load_shunt_extra(transformer_with(R"({"winding": 2, "g": 0.001, "b": -0.004})"));
  ASSERT_TRUE(pair);
  // The wye winding uses its voltage divided by the root of 3, and the rating is that of the first
  // winding over three phases. The factor is 0.16 / 3 * 300 / 100 = 0.16, giving 0.00016 for g
  // and, with the sign of b turned, 0.00064.
  const double m = 0.4 / std::sqrt(3.0);
  const double f = m * m * 300 / 100;
  EXPECT_NEAR(pair->first, f * 0.001, 1e-15);
  EXPECT_NEAR(pair->second, f * 0.004, 1e-15);

  DistTransformer delta = transformer_with(R"({"winding": 2, "g": 0.5, "b": 0})");
  // A delta winding takes its voltage undivided, times the tap: 0.4 * 1.1 = 0.44. Zero phases
  // count as one, so the result is 0.1936 * 0.5 = 0.0968.
  delta.windings[1].conn = WindingConnection::delta;
  delta.windings[1].tap = 1.1;
  delta.phases = 0;
  const auto unscaled = no_load_shunt_extra(delta);
  ASSERT_TRUE(unscaled);
  EXPECT_DOUBLE_EQ(unscaled->first, (0.44 * 0.44) * 100 / 100 * 0.5);
}

TEST(NoLoadShunt, UnusableInputsGiveNothing) {
  // The winding must be the integer 2, g must not be negative, and b must not be positive.
  for (std::string_view shunt : {R"({"winding": 2.0, "g": 0.001, "b": -0.004})", R"({"winding": 1, "g": 0.001, "b": -0.004})",
                                 R"({"winding": 2, "g": 0.001, "b": 0.004})", R"({"winding": 2, "g": -0.001, "b": -0.004})",
                                 R"({"winding": 2, "g": "1", "b": -0.004})", R"({})", R"([2])"}) {
    EXPECT_FALSE(no_load_shunt_extra(transformer_with(shunt))) << shunt;
  }
  DistTransformer single = transformer_with(R"({"winding": 2, "g": 0.001, "b": -0.004})");
  // The shunt names winding 2, which is now gone.
  single.windings.pop_back();
  EXPECT_FALSE(no_load_shunt_extra(single));
  for (double rating : std::vector<double>{0.0, std::nan(""), INFINITY}) {
    DistTransformer unrated = transformer_with(R"({"winding": 2, "g": 0.001, "b": -0.004})");
    unrated.windings[0].s_rating = rating;
    EXPECT_FALSE(no_load_shunt_extra(unrated));
  }
  DistTransformer no_voltage = transformer_with(R"({"winding": 2, "g": 0.001, "b": -0.004})");
  // The rating is still valid here, so the zero voltage alone must give nothing.
  no_voltage.windings[1].v_ref = 0;
  EXPECT_FALSE(no_load_shunt_extra(no_voltage));
}

}  // namespace
}  // namespace kelvane::dist
