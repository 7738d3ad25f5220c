// Tests of the length unit table.
#include "dist/dss/length_units.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvane::dist {
namespace {

TEST(LengthUnitsTest, FirstTwoCharactersDecide) {
  // Factors are metres per unit, matched without regard to case: "miles" is decided by "mi" and
  // "meter" by "me". A lone "m" is the metre, but a lone "f" names no unit, and kft is 1000 ×
  // 0.3048 = 304.8.
  const std::vector<std::pair<std::string_view, std::optional<double>>> cases{
      {"m", 1.0},       {"M", 1.0},         {"mi", 1609.344}, {"miles", 1609.344}, {"kft", 304.8},
      {"Kft", 304.8},   {"kf", 304.8}, {"km", 1000.0},  {"meter", 1.0},
      {"ft", 0.3048},   {"FT", 0.3048}, {"in", 0.0254},     {"inch", 0.0254},
      {"cm", 0.01},     {"mm", 0.001},      {"none", std::nullopt}, {"", std::nullopt}, {"x", std::nullopt},
      {"f", std::nullopt},
  };
  for (const auto& [unit, expected] : cases) EXPECT_EQ(length_unit_factor(unit), expected) << unit;
}

}  // namespace
}  // namespace kelvane::dist
