// Scenario identity and probability checks.
#include "facade/lib/scenario_set.h"

#include <new>
#include <stdexcept>

#include "core/validation/text.h"
#include "facade/lib/text_utilities.h"
#include "tx/collect/number_text.h"

namespace kelvane::facade::scenario_internal {

core::Result<void> reserve_index(ScenarioIndex& index, std::size_t count) {
  // An empty set has no ids to index, so it succeeds without touching the allocator.
  if (count == 0) return {};
  try {
    index.reserve(count);
  } catch (const std::bad_alloc&) {
    // A refused reservation becomes an error value instead of ending the process.
    return scenario_identity_reserve_error(count);
  } catch (const std::length_error&) {
    return scenario_identity_reserve_error(count);
  }
  return {};
}

core::Result<void> index_id(ScenarioIndex& index, const ScenarioId& id, std::size_t position) {
  // `try_emplace` leaves an existing entry alone and reports false: for ids A, B, A the third call
  // fails at position 2 while A still maps to 0.
  if (!index.try_emplace(id.text(), position).second) {
    return core::new_error(k_validate_scenario_duplicate_id, core::str_cat("duplicate scenario ID `", id.text(), "`"));
  }
  return {};
}

core::Error missing_probability(const ScenarioId& id) {
  return core::new_error(k_validate_scenario_missing_probability,
                         core::str_cat("scenario `", id.text(), "` has no probability"));
}

core::Result<void> check_probability(const ScenarioId& id, double probability) {
  // NaN compares false with 0.0, so only the finite test catches it. A value such as 1.5 passes
  // here and is refused later by the sum, since no other entry can be negative.
  if (!std::isfinite(probability) || probability < 0.0) {
    return core::new_error(k_validate_scenario_invalid_probability,
                           core::str_cat("scenario `", id.text(), "` probability must be finite and nonnegative; found ",
                                         tx::message_float(probability)));
  }
  return {};
}

core::Result<void> check_probability_sum(double sum) {
  // Finite probabilities can still overflow: two of 1e308 sum to infinity, and a further entry
  // turns the compensated sum into NaN, which the tolerance comparison alone would let through.
  // Three entries of 0.333 sum to 0.999 and are refused.
  if (!std::isfinite(sum) || std::fabs(sum - 1.0) > k_scenario_probability_tolerance) {
    return core::new_error(k_validate_scenario_probability_sum,
                           core::str_cat("scenario probabilities must sum to one; found ", tx::message_float(sum)));
  }
  return {};
}

}  // namespace kelvane::facade::scenario_internal
