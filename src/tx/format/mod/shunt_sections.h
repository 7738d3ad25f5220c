// The sections of a switched shunt as the section-based formats (IIDM, CGMES) write them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tx/network/records.h"

namespace kelvane::tx {

// Consecutive sections of one admittance each (per section, in the shunt's own units).
struct ShuntSectionRun {
  std::uint64_t steps = 0;
  double g = 0;
  double b = 0;
};

// A shunt's blocks as runs: consecutive blocks of one per-step admittance are one run, and blocks
// without steps add none.
struct ShuntSections {
  std::vector<ShuntSectionRun> runs;
  std::uint64_t total = 0;        // sections in all
  std::size_t empty_blocks = 0;   // blocks without steps, left out
  bool linear() const noexcept { return runs.size() == 1; }
};

ShuntSections shunt_sections(std::span<const ShuntBlock> blocks);

// A non-linear model states each section as a record of its own; past this many the write of one
// shunt would grow with a count that costs the source one number.
inline constexpr std::uint64_t k_max_nonlinear_shunt_sections = 10'000;
// The most sections a model can state: a section count is a 32-bit signed integer in IIDM and in
// pypowsybl's CGMES import.
inline constexpr std::uint64_t k_max_shunt_sections = 2'147'483'647;

// Whether the sections can be written section by section (or as one linear model).
inline bool shunt_sections_writable(const ShuntSections& sections) noexcept {
  return sections.total > 0 && sections.total <= k_max_shunt_sections &&
         (sections.linear() || sections.total <= k_max_nonlinear_shunt_sections);
}

// The section count (0 to the total) whose admittance (the sum of its sections) is closest to
// (g, b) in |dg| + |db|, the first of equally close ones, and that distance.
struct ClosestShuntSection {
  std::uint64_t count = 0;
  double distance = 0;
};
ClosestShuntSection closest_shunt_section(const ShuntSections& sections, double g, double b);

}  // namespace kelvane::tx
