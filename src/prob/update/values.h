// Values of typed updates: unit scaling to the target's records, the domain tests of each field,
// and the terminal of a per-terminal value list. Every failure is one coded error; nothing is
// written unless every test passed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "prob/update/update.h"

namespace kelvane::prob {

// Which records a target holds: balanced ones in MW, Mvar and MVA, multiconductor ones in W, var
// and VA.
enum class UnitScale : std::uint8_t { balanced, multiconductor };

// The factor of a quantity's unit on a target: balanced 1e-6 for the base units and 1.0 for the
// mega units; multiconductor 1.0 and 1e6.
double unit_factor(UnitScale scale, bool mega) noexcept;
double unit_factor(UnitScale scale, ActivePowerUnit unit) noexcept;
double unit_factor(UnitScale scale, ReactivePowerUnit unit) noexcept;
double unit_factor(UnitScale scale, ApparentPowerUnit unit) noexcept;

// value × factor. A value or product that is not finite: VALIDATE.UPDATE.VALUE_INVALID "{label}
// must be finite".
core::Result<double> scale_physical_value(double value, double factor, std::string_view label);
// The value when finite ("{label} must be finite" otherwise).
core::Result<double> require_finite(double value, std::string_view label);
// The value when finite and above zero ("{label} must be greater than zero"; zeros fail).
core::Result<double> require_positive(double value, std::string_view label);
// The value when finite and not below zero ("{label} must be nonnegative"; -0.0 passes).
core::Result<double> require_nonnegative(double value, std::string_view label);

// The position of `terminal` among the first `count` names. VALIDATE.UPDATE.TERMINAL_UNKNOWN
// "{component} has no terminal `{terminal}`" when absent, "{component} repeats terminal
// `{terminal}`" when it occurs twice there.
core::Result<std::size_t> find_terminal_index(std::span<const std::string> terminals, std::size_t count,
                                              std::string_view terminal, const ComponentId& component);

// The position of `terminal` among the terminals that carry one of `values` values.
// BUILD.OPERATING_POINT.SHAPE_MISMATCH "{component} has {values} {label} values for {m} declared
// terminals" when there are more values than terminals; otherwise as `find_terminal_index` over
// the first `values` names.
core::Result<std::size_t> resolve_value_terminal(std::span<const std::string> terminals, std::size_t values,
                                                 std::string_view terminal, const ComponentId& component,
                                                 std::string_view label);

// Writes `value` at `position` and returns whether the stored bits changed.
// BUILD.OPERATING_POINT.SHAPE_MISMATCH "{component} has {length} {label} values for {expected}
// terminals" (nothing written) when the list no longer holds `expected` values.
core::Result<bool> replace_terminal_value(std::vector<double>& values, std::size_t expected, std::size_t position,
                                          double value, const ComponentId& component, std::string_view label);

// Whether two floats differ bit for bit (0.0 and -0.0 differ; a NaN equals its own bits).
bool bits_differ(double a, double b) noexcept;

}  // namespace kelvane::prob
