// Unit scaling, domain tests and terminal resolution of update values.
#include "prob/update/values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/validation/text.h"
#include "prob/operating/mod.h"
#include "prob/prob_error.h"
#include "prob/update/codes.h"

namespace kelvane::prob {
namespace {

// Scales a caller's quantity to the unit of the target's records, tests its range and finds its
// place in a per-terminal list. A physical quantity takes its multiplier from unit_factor and goes
// through scale_physical_value; the require_ functions test plain numbers. resolve_value_terminal
// gives the position that replace_terminal_value takes. Failures come back as coded errors, and
// the list is written only after its length has been tested. No state is kept between calls.
core::Error value_error(std::string_view label, std::string_view what) {
  return prob_error(k_validate_update_value_invalid, core::str_cat(label, " must be ", what));
}

}  // namespace

// 5000 watts on a balanced target become 5000 × 1e-6 = 0.005 MW; 5 megawatts on a multiconductor
// one become 5 × 1e6 = 5,000,000 W.
double unit_factor(UnitScale scale, bool mega) noexcept {
  if (scale == UnitScale::balanced) return mega ? 1.0 : 1e-6;
  return mega ? 1e6 : 1.0;
}
// Any unit other than megawatts counts as the base unit, so a new enumerator would be scaled as
// watts without an error.
double unit_factor(UnitScale scale, ActivePowerUnit unit) noexcept {
  return unit_factor(scale, unit == ActivePowerUnit::megawatts);
}
double unit_factor(UnitScale scale, ReactivePowerUnit unit) noexcept {
  return unit_factor(scale, unit == ReactivePowerUnit::megavars);
}
double unit_factor(UnitScale scale, ApparentPowerUnit unit) noexcept {
  return unit_factor(scale, unit == ApparentPowerUnit::megavolt_amperes);
}

bool bits_differ(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(b); }

core::Result<double> require_finite(double value, std::string_view label) {
  if (!std::isfinite(value)) return value_error(label, "finite");
  return value;
}

core::Result<double> scale_physical_value(double value, double factor, std::string_view label) {
  KEL_TRY(require_finite(value, label));
  // A finite input can still overflow: 1e305 × 1e6 is beyond the range of a double and becomes
  // infinity.
  return require_finite(value * factor, label);
}

core::Result<double> require_positive(double value, std::string_view label) {
  KEL_TRY(require_finite(value, label));
  if (!(value > 0.0)) return value_error(label, "greater than zero");
  return value;
}

core::Result<double> require_nonnegative(double value, std::string_view label) {
  // Must come before the sign test: NaN < 0.0 is false, so a NaN would otherwise pass as
  // nonnegative.
  KEL_TRY(require_finite(value, label));
  if (value < 0.0) return value_error(label, "nonnegative");
  return value;
}

core::Result<std::size_t> find_terminal_index(std::span<const std::string> terminals, std::size_t count,
                                              std::string_view terminal, const ComponentId& component) {
  // The clamp keeps first() within the list. With three names and a count of 2, the third name is
  // reported as absent.
  const std::span<const std::string> searched = terminals.first(std::min(count, terminals.size()));
  std::size_t at = 0;
  while (at < searched.size() && searched[at] != terminal) ++at;
  if (at == searched.size()) {
    return prob_error(k_validate_update_terminal_unknown,
                      core::str_cat(component.to_string(), " has no terminal `", terminal, "`"));
  }
  // The scan goes on after the first match because a repeated name would leave the position
  // ambiguous.
  for (std::size_t other = at + 1; other < searched.size(); ++other) {
    if (searched[other] == terminal) {
      return prob_error(k_validate_update_terminal_unknown,
                        core::str_cat(component.to_string(), " repeats terminal `", terminal, "`"));
    }
  }
  return at;
}

core::Result<std::size_t> resolve_value_terminal(std::span<const std::string> terminals, std::size_t values,
                                                 std::string_view terminal, const ComponentId& component,
                                                 std::string_view label) {
  // Tested here because the clamp in find_terminal_index would hide the surplus. Fewer values than
  // terminals are accepted.
  if (values > terminals.size()) {
    return prob_error(k_build_operating_point_shape_mismatch,
                      core::str_cat(component.to_string(), " has ", values, " ", label, " values for ",
                                    terminals.size(), " declared terminals"));
  }
  return find_terminal_index(terminals, values, terminal, component);
}

core::Result<bool> replace_terminal_value(std::vector<double>& values, std::size_t expected, std::size_t position,
                                          double value, const ComponentId& component, std::string_view label) {
  // Only the length is tested; position must already be below expected.
  if (values.size() != expected) {
    return prob_error(k_build_operating_point_shape_mismatch,
                      core::str_cat(component.to_string(), " has ", values.size(), " ", label, " values for ",
                                    expected, " terminals"));
  }
  // Compared before the old value is overwritten. Replacing 0.0 with -0.0 counts as a change.
  const bool changed = bits_differ(values[position], value);
  values[position] = value;
  return changed;
}

}  // namespace kelvane::prob
