// Formula names, zero-impedance and tap tests, and the overflow-safe series susceptance.
#include "matrix/matrix/branch_susceptance.h"

#include <algorithm>
#include <cmath>

namespace kelvane::matrix {

// Maps formula names to enum values by their place in the token table, tests for impedances and
// taps too small to divide by, and computes x / (r^2 + x^2) with a scaled path for sums that
// overflow.
std::optional<BranchSusceptanceFormula> parse_branch_susceptance_formula(std::string_view text) noexcept {
  for (std::size_t i = 0; i < k_branch_susceptance_formula_tokens.size(); ++i) {
    if (k_branch_susceptance_formula_tokens[i] == text) return static_cast<BranchSusceptanceFormula>(i);
  }
  return std::nullopt;
}

bool is_degenerate_tap(double tap) noexcept { return !std::isfinite(tap) || std::fabs(tap) < k_zero_impedance_threshold; }

double impedance_magnitude(double r, double x) noexcept { return std::hypot(r, x); }

// The test follows the formula's divisor: r = 0.1 with x = 0 is usable for the series susceptance
// but counts as zero for the reactance formulas.
bool is_zero_impedance(BranchSusceptanceFormula formula, double r, double x) noexcept {
  if (formula == BranchSusceptanceFormula::series_susceptance) {
    return impedance_magnitude(r, x) < k_zero_impedance_threshold;
  }
  return std::fabs(x) < k_zero_impedance_threshold;
}

double series_susceptance(double r, double x) noexcept {
  const double denominator = r * r + x * x;
  // With r = 0 and x = 1e200 the sum is infinite; s = 1e200 then gives xs = 1 and the result
  // 1e-200.
  if (std::isfinite(denominator)) return x / denominator;
  const double s = std::max(std::fabs(r), std::fabs(x));
  const double rs = r / s;
  const double xs = x / s;
  return xs / ((rs * rs + xs * xs) * s);
}

}  // namespace kelvane::matrix
