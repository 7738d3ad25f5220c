// Registry tables of the module envelope and the collections.
#include "facade/registry/diagnostics.h"

#include <array>

#include "core/output/artifacts.h"
#include "core/validation/diagnostic.h"
#include "core/validation/envelope_checks.h"
#include "facade/collect/findings.h"
#include "facade/lib/scenario_set.h"
#include "facade/lib/time_series.h"
#include "facade/lib/history.h"
#include "facade/lib/identifiers.h"
#include "facade/lib/module.h"

namespace kelvane::facade {
namespace {

// Entries of the "facade.module" area, some defined in the core and some in the facade. The stated
// size has to follow the list: one initializer too many does not compile, but one too few leaves a
// null pointer at the end for the registry walk to meet.
constexpr std::array<const core::DiagnosticInfo*, 12> k_module_diagnostics{
    &core::k_request_record_invalid_identifier,
    &core::k_request_record_too_large,
    &core::k_request_record_invalid_span,
    &core::k_request_record_allocation_refused,
    &core::k_request_format_invalid_id,
    &core::k_request_output_invalid_artifact_path,
    &k_validate_scenario_invalid_id,
    &k_request_record_invalid_extension,
    &k_request_record_duplicate_id,
    &k_request_record_invalid_pointer,
    &k_transform_multi_to_balanced_invalid_balanced_output,
    &core::k_request_diagnostic_missing_category,
};

// Entries of the "facade.collect" area; the same care with the stated size applies.
constexpr std::array<const core::DiagnosticInfo*, 9> k_collect_diagnostics{
    &k_validate_collection_empty,
    &k_validate_collection_element_type,
    &k_validate_scenario_allocation_refused,
    &k_validate_scenario_duplicate_id,
    &k_validate_scenario_missing_probability,
    &k_validate_scenario_invalid_probability,
    &k_validate_scenario_probability_sum,
    &k_read_gridfm_value_defaulted,
    &k_read_gridfm_field_dropped,
};

// Refers to the two tables above, so it has to stand after them.
constexpr std::array<core::DiagnosticArea, 2> k_facade_areas{
    core::DiagnosticArea{"facade.module", k_module_diagnostics},
    core::DiagnosticArea{"facade.collect", k_collect_diagnostics},
};

}  // namespace

// Returns a view of a compile-time constant: nothing is allocated, and the result is usable even
// while other static objects are still being initialized.
std::span<const core::DiagnosticArea> facade_diagnostic_areas() noexcept { return k_facade_areas; }

}  // namespace kelvane::facade
