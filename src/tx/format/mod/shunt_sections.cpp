/*
 * Folds a shunt's blocks into runs of equal sections, then finds how many sections, switched in
 * from the first run on, come closest to a wanted admittance. The search relies on the folding
 * having left out blocks without steps, so each run has at least one.
 */
#include "tx/format/mod/shunt_sections.h"

#include <algorithm>
#include <cmath>

namespace kelvane::tx {

ShuntSections shunt_sections(std::span<const ShuntBlock> blocks) {
  ShuntSections out;
  for (const ShuntBlock& block : blocks) {
    if (block.steps == 0) {
      ++out.empty_blocks;
      continue;
    }
    out.total += block.steps;
    if (!out.runs.empty()) {
      ShuntSectionRun& last = out.runs.back();
      // The tolerance grows with the values, and the 1.0 keeps it above zero near zero admittance.
      // The run keeps its first block's admittance, so small differences cannot add up from block
      // to block.
      const double scale = std::fabs(block.g) + std::fabs(block.b) + std::fabs(last.g) + std::fabs(last.b) + 1.0;
      if (std::fabs(block.g - last.g) + std::fabs(block.b - last.b) <= 1e-12 * scale) {
        last.steps += block.steps;
        continue;
      }
    }
    out.runs.push_back(ShuntSectionRun{block.steps, block.g, block.b});
  }
  return out;
}

ClosestShuntSection closest_shunt_section(const ShuntSections& sections, double g, double b) {
  // Starts from no section switched in.
  ClosestShuntSection best{0, std::fabs(g) + std::fabs(b)};
  double sum_g = 0, sum_b = 0;
  std::uint64_t before = 0;
  for (const ShuntSectionRun& run : sections.runs) {
    // Within a run the distance is convex in the count: it is least at an end of the run or next
    // to where one of its two terms is zero.
    const double steps = static_cast<double>(run.steps);
    std::vector<double> candidates{1.0, steps};
    // With one run of 3 steps at b = 10 and a target of b = 24, the zero lies at 2.4. Counts 1, 2
    // and 3 miss by 14, 4 and 6, so the answer is 2.
    for (const double x : {run.g != 0.0 ? (g - sum_g) / run.g : 0.0, run.b != 0.0 ? (b - sum_b) / run.b : 0.0}) {
      if (!std::isfinite(x)) continue;
      candidates.push_back(std::floor(x));
      candidates.push_back(std::ceil(x));
    }
    std::sort(candidates.begin(), candidates.end());
    for (const double candidate : candidates) {
      const double n = std::clamp(candidate, 1.0, steps);
      const double distance = std::fabs(g - (sum_g + run.g * n)) + std::fabs(b - (sum_b + run.b * n));
      // Ascending candidates and the strict comparison keep the lowest count on a tie.
      if (distance < best.distance) best = {before + static_cast<std::uint64_t>(n), distance};
    }
    sum_g += run.g * steps;
    sum_b += run.b * steps;
    before += run.steps;
  }
  return best;
}

}  // namespace kelvane::tx
