/*
 * Checks how shunt blocks are merged into runs of equal admittance, when the result may be
 * written, and which section count comes closest to a wanted admittance. The tests first build
 * sections from blocks and then pass them to the other functions. The closest-section search is
 * compared with a plain walk over every section on random input.
 */
#include "tx/format/mod/shunt_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kelvane::tx {
namespace {

// The least distance of a section count, found by summing every section in turn.
double closest_by_every_step(const std::vector<ShuntBlock>& blocks, double g, double b) {
  // The search starts from zero sections, whose distance is the wanted admittance itself.
  double best = std::fabs(g) + std::fabs(b);
  double sum_g = 0, sum_b = 0;
  for (const ShuntBlock& block : blocks) {
    for (std::uint32_t s = 0; s < block.steps; ++s) {
      sum_g += block.g;
      sum_b += block.b;
      best = std::min(best, std::fabs(g - sum_g) + std::fabs(b - sum_b));
    }
  }
  return best;
}

TEST(ShuntSections, BlocksOfOneAdmittanceAreOneRunAndEmptyBlocksAddNone) {
  // The empty block does not split its neighbours: 3 + 1 steps at (0, 5) form the first run and 2
  // + 2 at (0.1, -1) the second.
  const std::vector<ShuntBlock> blocks{{3, 0.0, 5.0}, {0, 0.0, 9.0}, {1, 0.0, 5.0}, {2, 0.1, -1.0}, {2, 0.1, -1.0}};
  const ShuntSections sections = shunt_sections(blocks);
  ASSERT_EQ(sections.runs.size(), 2u);
  EXPECT_EQ(sections.runs[0].steps, 4u);
  EXPECT_EQ(sections.runs[1].steps, 4u);
  EXPECT_EQ(sections.total, 8u);
  EXPECT_EQ(sections.empty_blocks, 1u);
  EXPECT_FALSE(sections.linear());
  EXPECT_TRUE(shunt_sections(std::vector<ShuntBlock>{{4'000'000'000u, 0.0, 1.0}}).linear());
}

TEST(ShuntSections, WritableWithinTheBounds) {
  EXPECT_FALSE(shunt_sections_writable(shunt_sections(std::vector<ShuntBlock>{{0, 0.0, 5.0}})));
  EXPECT_TRUE(shunt_sections_writable(shunt_sections(std::vector<ShuntBlock>{{2'147'483'647u, 0.0, 5.0}})));
  // Equal blocks merge before the check, so the total is 2^31, one more than the bound for a
  // single run.
  EXPECT_FALSE(shunt_sections_writable(shunt_sections(std::vector<ShuntBlock>{{2'147'483'647u, 0.0, 5.0}, {1, 0.0, 5.0}})));
  // With two different admittances the bound is on the total: 10,000 sections pass and 10,001 do
  // not.
  EXPECT_TRUE(shunt_sections_writable(shunt_sections(std::vector<ShuntBlock>{{9'999, 0.0, 5.0}, {1, 0.0, 3.0}})));
  EXPECT_FALSE(shunt_sections_writable(shunt_sections(std::vector<ShuntBlock>{{10'000, 0.0, 5.0}, {1, 0.0, 3.0}})));
}

// Against the sum of every section in turn, on random blocks and admittances.
TEST(ShuntSections, ClosestSectionEqualsTheStepByStepSearch) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> steps(0, 6), count(1, 4), value(-4, 4);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<ShuntBlock> blocks;
    for (int k = count(random); k > 0; --k) {
      // Step counts of 0 and negative admittances are included, so partial sums may turn back and
      // do not always grow.
      blocks.push_back(ShuntBlock{static_cast<std::uint32_t>(steps(random)), value(random) * 0.5, value(random) * 1.0});
    }
    const double g = value(random) * 0.75, b = value(random) * 2.5;
    const double distance_expected = closest_by_every_step(blocks, g, b);
    const ClosestShuntSection found = closest_shunt_section(shunt_sections(blocks), g, b);
    // Equally close counts may differ where the distances tie; the distance may not.
    EXPECT_NEAR(found.distance, distance_expected, 1e-9) << trial;
  }
  const ClosestShuntSection large =
      closest_shunt_section(shunt_sections(std::vector<ShuntBlock>{{4'000'000'000u, 0.0, 0.5}}), 0.0, 1'000'000.0);
  // 1,000,000 / 0.5 = 2,000,000 sections, out of four billion.
  EXPECT_EQ(large.count, 2'000'000u);
  EXPECT_EQ(large.distance, 0.0);
}

}  // namespace
}  // namespace kelvane::tx
