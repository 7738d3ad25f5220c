// The DC susceptance of a branch under the three formulas the DC operators and the sensitivities
// share, and the thresholds of the zero-impedance and degenerate-tap tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::matrix {

// Below this magnitude (2^-511) an impedance, reactance or tap counts as zero.
inline constexpr double k_zero_impedance_threshold = 0x1p-511;

enum class BranchSusceptanceFormula : std::uint8_t { series_susceptance, tap_adjusted_reactance, reactance_only };

inline constexpr std::array<std::string_view, 3> k_branch_susceptance_formula_tokens = {
    "series_susceptance", "tap_adjusted_reactance", "reactance_only"};

constexpr std::string_view formula_token(BranchSusceptanceFormula formula) noexcept {
  return k_branch_susceptance_formula_tokens[static_cast<std::size_t>(formula)];
}

// The formula named exactly (case-sensitive, nothing trimmed), or nothing.
std::optional<BranchSusceptanceFormula> parse_branch_susceptance_formula(std::string_view text) noexcept;

// The effective tap ratio: the stated one, 0 read as 1.
constexpr double effective_tap(double tap) noexcept { return tap == 0.0 ? 1.0 : tap; }

// Whether a tap (already with 0 read as 1) cannot be divided by: not finite, or below the threshold.
bool is_degenerate_tap(double tap) noexcept;

// hypot(r, x) without intermediate overflow.
double impedance_magnitude(double r, double x) noexcept;

// Whether the formula's zero-impedance test holds: hypot(r, x) below the threshold for the series
// susceptance, |x| below it for the two reactance formulas.
bool is_zero_impedance(BranchSusceptanceFormula formula, double r, double x) noexcept;

// x / (r^2 + x^2), the negated imaginary part of 1 / (r + jx); when r^2 + x^2 overflows, computed
// as (x/s) / (((r/s)^2 + (x/s)^2) * s) with s = max(|r|, |x|).
double series_susceptance(double r, double x) noexcept;

}  // namespace kelvane::matrix
