// The write-time generator cost policy.
#include "tx/format/mod/gen_cost_policy.h"

#include <cmath>
#include <set>
#include <string>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"

namespace kelvane::tx {
namespace {

CaseError invalid_row(std::uint64_t row, std::string reason) {
  return CaseError{CaseError::InvalidGenCostPatch{row, std::move(reason)}};
}

}  // namespace

// Rows take effect one by one, so after a failure the earlier rows stay applied to the network. A
// caller that needs all or nothing works on a copy, as `apply_gen_cost_policy` does.
CaseResult<GenCostPatchCounts> apply_gen_cost_patch(BalancedNetwork& network, const std::vector<GenCostPatchRow>& rows,
                                                    const GenCostMode& mode) {
  GenCostPatchCounts counts;
  std::set<std::uint64_t> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const GenCostPatchRow& row = rows[i];
    // Messages count rows from 1 while gen_index counts from 0: the first row may well patch
    // generator 0 and is still reported as row 1.
    const std::uint64_t number = i + 1;
    // The insert both tests and records the index, so a repeated index is reported as a duplicate
    // before its bus or costs are looked at.
    if (!seen.insert(row.gen_index).second) {
      return invalid_row(number, core::str_cat("duplicate gen_index ", row.gen_index));
    }
    const std::size_t generator_count = network->generators.size();
    if (row.gen_index >= generator_count) {
      return invalid_row(number, core::str_cat("gen_index ", row.gen_index, " out of range for ", generator_count,
                                               " generator(s)"));
    }
    // The range check above makes this access valid. Comparing buses catches a table whose
    // positions do not match this network's generator order.
    const std::uint64_t generator_bus = network->generators[static_cast<std::size_t>(row.gen_index)].bus;
    if (generator_bus != row.bus) {
      return invalid_row(number, core::str_cat("bus mismatch for gen_index ", row.gen_index, ": table has ", row.bus,
                                               ", network has ", generator_bus));
    }
    if (!std::isfinite(row.cost.startup)) {
      return invalid_row(number, core::str_cat("`startup` is not finite: ", message_float(row.cost.startup)));
    }
    if (!std::isfinite(row.cost.shutdown)) {
      return invalid_row(number, core::str_cat("`shutdown` is not finite: ", message_float(row.cost.shutdown)));
    }
    for (std::size_t k = 0; k < row.cost.coeffs.size(); ++k) {
      if (!std::isfinite(row.cost.coeffs[k])) {
        return invalid_row(number,
                           core::str_cat("cost coefficient ", k, " is not finite: ", message_float(row.cost.coeffs[k])));
      }
    }
    // Written only after all the row's checks, so a failing row changes nothing itself. Mutable
    // access is requested here rather than earlier, which spares a shared network a copy when no
    // row gets this far.
    generators_mut(network)[static_cast<std::size_t>(row.gen_index)].cost = row.cost;
    ++counts.rows_applied;
  }
  // The mode runs after the rows, so a cost supplied by the table satisfies the requirement.
  // Generators out of service may lack one.
  if (std::holds_alternative<RequireGenCosts>(mode)) {
    const auto& generators = network->generators;
    for (std::size_t i = 0; i < generators.size(); ++i) {
      if (generators[i].in_service && !generators[i].cost) return CaseError{CaseError::MissingGenCost{i}};
    }
  } else if (const FillGenCosts* fill = std::get_if<FillGenCosts>(&mode)) {
    // The array order decides which field is reported when several are not finite. The check runs
    // even if no generator lacks a cost, so a bad default is refused for any network.
    const std::pair<std::string_view, double> fields[] = {
        {"c2", fill->c2}, {"c1", fill->c1}, {"c0", fill->c0}, {"startup", fill->startup}, {"shutdown", fill->shutdown}};
    for (const auto& [field, value] : fields) {
      if (!std::isfinite(value)) return CaseError{CaseError::NonFiniteGenCost{field, value}};
    }
    // A read-only scan comes first because mutable access would copy a shared network even when
    // there is nothing to fill.
    bool any_missing = false;
    for (const Generator& generator : network->generators) any_missing = any_missing || !generator.cost;
    if (any_missing) {
      // Unlike the require mode, this also covers generators out of service.
      for (Generator& generator : generators_mut(network)) {
        if (generator.cost) continue;
        // Three coefficients match the count of 3, ordered from the highest power down to the
        // constant.
        generator.cost = GenCost{2, fill->startup, fill->shutdown, 3, {fill->c2, fill->c1, fill->c0}};
        ++counts.costs_synthesized;
      }
    }
  }
  // No generator enters both counts: with two costless generators and a row for one of them, fill
  // mode gives 1 applied and 1 synthesized.
  return counts;
}

CaseResult<std::pair<BalancedNetwork, std::vector<core::Diagnostic>>> apply_gen_cost_policy(
    const BalancedNetwork& network, const GenCostPolicy& policy) {
  BalancedNetwork patched = network;
  CaseResult<GenCostPatchCounts> counts = apply_gen_cost_patch(patched, policy.rows, policy.mode);
  // The partly patched copy is dropped here, so its earlier rows never reach the caller.
  if (!counts.ok()) return std::move(counts).error();
  std::vector<core::Diagnostic> notes;
  if (counts.value().rows_applied > 0) {
    notes.push_back(core::new_diagnostic(
        k_transform_gen_cost_policy_applied,
        core::str_cat("generator cost patch applied to ", counts.value().rows_applied, " generator(s)")));
  }
  if (counts.value().costs_synthesized > 0) {
    // This get cannot throw: the count is raised only in the fill branch, so a nonzero count means
    // the policy holds that mode.
    const FillGenCosts& fill = std::get<FillGenCosts>(policy.mode);
    notes.push_back(core::new_diagnostic(
        k_transform_gen_cost_policy_applied,
        core::str_cat("generator cost synthesized for ", counts.value().costs_synthesized,
                      " generator(s): model 2, ncost 3, coeffs [", message_float(fill.c2), ", ",
                      message_float(fill.c1), ", ", message_float(fill.c0), "], startup ",
                      message_float(fill.startup), ", shutdown ", message_float(fill.shutdown))));
  }
  return std::pair{std::move(patched), std::move(notes)};
}

}  // namespace kelvane::tx
