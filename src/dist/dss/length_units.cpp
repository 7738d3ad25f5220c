// Length unit table.
#include "dist/dss/length_units.h"

#include <array>
#include <utility>

#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Turns a unit word into metres per unit by looking up its first two letters, in lower case, in a
// small table; a lone "m" is handled apart.
constexpr std::array<std::pair<std::string_view, double>, 8> k_units{{{"mi", 1609.344},
                                                                     {"kf", 304.8},
                                                                     {"km", 1000.0},
                                                                     {"me", 1.0},
                                                                     {"ft", 0.3048},
                                                                     {"in", 0.0254},
                                                                     {"cm", 0.01},
                                                                     {"mm", 0.001}}};

}  // namespace

std::optional<double> length_unit_factor(std::string_view unit) noexcept {
  // Handled before the table, whose comparison needs a second letter; "M" counts as "m".
  if (unit.size() == 1) {
    if (core::ascii_lower(unit[0]) == 'm') return 1.0;
    return std::nullopt;
  }
  // An empty text stops here, which keeps the two index reads below in range.
  if (unit.size() < 2) return std::nullopt;
  // Every line and line code names its units: the two letters are compared in line.
  const char first = core::ascii_lower(unit[0]);
  const char second = core::ascii_lower(unit[1]);
  // "KFT" folds to 'k' and 'f' and gives 304.8, so 2 kft are 609.6 m.
  for (const auto& [name, factor] : k_units) {
    if (name[0] == first && name[1] == second) return factor;
  }
  // "none" ends here, so the caller must choose what a missing factor means.
  return std::nullopt;
}

}  // namespace kelvane::dist
