// Scenario sets: named scenarios, each with one value and optionally a probability, checked so
// that ids are unique and probabilities are given for all or none and sum to one.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/validation/envelope_checks.h"
#include "facade/lib/identifiers.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_validate_scenario_allocation_refused{
    "VALIDATE.SCENARIO.ALLOCATION_REFUSED", core::Severity::Error, core::ErrorCategory::Data,
    "memory for scenario identity validation could not be reserved", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_scenario_duplicate_id{
    "VALIDATE.SCENARIO.DUPLICATE_ID", core::Severity::Error, core::ErrorCategory::Data,
    "a scenario set repeats a case-sensitive scenario identity", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_scenario_missing_probability{
    "VALIDATE.SCENARIO.MISSING_PROBABILITY", core::Severity::Error, core::ErrorCategory::Data,
    "a scenario set supplies probabilities for only some entries", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_scenario_invalid_probability{
    "VALIDATE.SCENARIO.INVALID_PROBABILITY", core::Severity::Error, core::ErrorCategory::Data,
    "a scenario probability is negative or nonfinite", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_scenario_probability_sum{
    "VALIDATE.SCENARIO.PROBABILITY_SUM", core::Severity::Error, core::ErrorCategory::Data,
    "scenario probabilities do not sum to one within the required tolerance", core::CodeStatus::active()};

// How far the stated probabilities may sum from one, either side.
inline constexpr double k_scenario_probability_tolerance = 1e-12;

// One scenario: its optional probability, its id and its value.
template <class Value>
struct ScenarioEntry {
  std::optional<double> probability;
  ScenarioId id;
  Value value;
};

// Scenario id to the position of its entry; keyed with the per-process hash key.
using ScenarioIndex = std::unordered_map<std::string, std::size_t, core::SeededHash, std::equal_to<>>;

// A checked scenario set: the entries in the caller's order and the index built while checking,
// both shared and immutable. Lookups by id go through the index, never a scan.
template <class Value>
struct ScenarioSet {
  std::shared_ptr<const std::vector<ScenarioEntry<Value>>> entries;
  std::shared_ptr<const ScenarioIndex> scenario_id_index;

  std::size_t size() const noexcept { return entries ? entries->size() : 0; }
  // The entry of that id, or nullptr.
  const ScenarioEntry<Value>* find(std::string_view id) const {
    if (!scenario_id_index) return nullptr;
    auto found = scenario_id_index->find(id);
    return found == scenario_id_index->end() ? nullptr : &(*entries)[found->second];
  }
};

namespace scenario_internal {
// VALIDATE.SCENARIO.ALLOCATION_REFUSED "cannot reserve identity validation for {n} scenarios",
// with the allocation failure as cause.
core::Result<void> reserve_index(ScenarioIndex& index, std::size_t count);
// VALIDATE.SCENARIO.DUPLICATE_ID "duplicate scenario ID `{}`" when the id is already indexed.
core::Result<void> index_id(ScenarioIndex& index, const ScenarioId& id, std::size_t position);
// VALIDATE.SCENARIO.MISSING_PROBABILITY "scenario `{}` has no probability".
core::Error missing_probability(const ScenarioId& id);
// VALIDATE.SCENARIO.INVALID_PROBABILITY "scenario `{}` probability must be finite and
// nonnegative; found {}" unless finite and not below zero (negative zero counts as zero).
core::Result<void> check_probability(const ScenarioId& id, double probability);
// VALIDATE.SCENARIO.PROBABILITY_SUM "scenario probabilities must sum to one; found {}" unless the
// sum is finite and within 1e-12 of one.
core::Result<void> check_probability_sum(double sum);
}  // namespace scenario_internal

// Checks the entries (consumed) in this order and builds the set: index reserved for the count;
// ids unique (the repeat named at its second occurrence); probabilities stated for none (valid,
// the empty list included) or for all (else the first entry without one is named); each stated
// probability finite and non-negative; their compensated (Kahan) sum, in list order, within 1e-12
// of one. All failures are Data errors.
template <class Value>
core::Result<ScenarioSet<Value>> check_scenario_probabilities(std::vector<ScenarioEntry<Value>> entries) {
  auto index = std::make_shared<ScenarioIndex>();
  KEL_TRY(scenario_internal::reserve_index(*index, entries.size()));
  std::size_t stated = 0;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    KEL_TRY(scenario_internal::index_id(*index, entries[position].id, position));
    if (entries[position].probability) ++stated;
  }
  if (stated != 0 && stated != entries.size()) {
    for (const ScenarioEntry<Value>& entry : entries) {
      if (!entry.probability) return scenario_internal::missing_probability(entry.id);
    }
  }
  if (stated != 0) {
    for (const ScenarioEntry<Value>& entry : entries) {
      KEL_TRY(scenario_internal::check_probability(entry.id, *entry.probability));
    }
    double sum = 0.0;
    double compensation = 0.0;
    for (const ScenarioEntry<Value>& entry : entries) {
      const double y = *entry.probability - compensation;
      const double t = sum + y;
      compensation = (t - sum) - y;
      sum = t;
    }
    KEL_TRY(scenario_internal::check_probability_sum(sum));
  }
  return ScenarioSet<Value>{std::make_shared<const std::vector<ScenarioEntry<Value>>>(std::move(entries)),
                            std::move(index)};
}

}  // namespace kelvane::facade
