// Every code the problem layer registers, by area.
#include "prob/diagnostic_areas.h"

#include <array>

#include "prob/instance/balanced.h"
#include "prob/lindist/codes.h"
#include "prob/operating/mod.h"
#include "prob/solution/balanced.h"
#include "prob/update/codes.h"
#include "prob/update/ledger.h"

namespace kelvane::prob {
namespace {

// BUILD.OPERATING_POINT.SHAPE_MISMATCH is listed with the problem formats.
constexpr std::array<const core::DiagnosticInfo*, 1> k_operating_entries{&k_build_operating_point_identity_unknown};

// BUILD.INSTANCE.NO_GENERATORS is listed with the matrix errors.
constexpr std::array<const core::DiagnosticInfo*, 3> k_instance_entries{
    &k_build_instance_no_reference_bus, &k_build_instance_shape_mismatch, &k_build_instance_voltage_control_conflict};

// The length is written out by hand: one entry too many fails to compile, but one too few leaves a
// null pointer at the end, so change the count together with the list.
constexpr std::array<const core::DiagnosticInfo*, 9> k_update_entries{
    &k_validate_update_duplicate_field,   &k_validate_update_value_invalid,     &k_validate_update_terminal_unknown,
    &k_validate_update_field_unsupported, &k_validate_update_component_type,    &k_validate_update_stable_id_required,
    &k_validate_update_component_ambiguous, &k_validate_update_component_unknown, &k_validate_update_allocation_failed};

// The list holds addresses taken at compile time, so the codes it names must be objects with
// static storage.
constexpr std::array<const core::DiagnosticInfo*, 2> k_solution_entries{&k_build_solution_shape_mismatch,
                                                                         &k_build_solution_multiplier_invalid};

// Four of the lists are built above, while the lindist3flow list comes in through an include.
// Callers see the areas in this order.
constexpr std::array<core::DiagnosticArea, 5> k_areas{
    core::DiagnosticArea{"prob.operating", k_operating_entries},
    core::DiagnosticArea{"prob.instance", k_instance_entries},
    core::DiagnosticArea{"prob.solution", k_solution_entries},
    core::DiagnosticArea{"prob.update", k_update_entries},
    core::DiagnosticArea{"prob.lindist3flow", k_lindist3flow_entries},
};

}  // namespace

// The array is a compile-time constant, so the returned span stays valid for the whole run and the
// call allocates nothing.
std::span<const core::DiagnosticArea> prob_diagnostic_areas() noexcept { return k_areas; }

}  // namespace kelvane::prob
