// The list of every registered diagnostic area of the library, for the registry walk.
#include "facade/registry/diagnostic_registry.h"

#include <array>
#include <vector>

#include "dist/collect/bmopf_geometry.h"
#include "dist/collect/dist_error.h"
#include "dist/convert/distribution_case.h"
#include "dist/bmopf/finish_read.h"
#include "dist/bmopf/read/values.h"
#include "dist/bmopf/write/document.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/write/frame.h"
#include "dist/pmd/conventions.h"
#include "dist/shared/multiconductor_values.h"
#include "dist/kron/neutral_kron.h"
#include "facade/collect/read_routes.h"
#include "facade/registry/diagnostics.h"
#include "facade/stored/document/module_document.h"
#include "facade/lib/text_utilities.h"
#include "facade/transform/instances.h"
#include "facade/transform/lowering/module.h"
#include "facade/write/emit.h"
#include "matrix/diagnostic_areas.h"
#include "prob/diagnostic_areas.h"
#include "prob/formats/pypsa.h"
#include "tx/collect/diagnostic_areas.h"

namespace kelvane::facade {
namespace {

// Table of the "prob.formats" area named in `collect_areas`. It lives as long as the process, so
// an area may refer to it without owning it.
constexpr std::array<const core::DiagnosticInfo*, 1> k_problem_format_entries{
    &prob::k_build_operating_point_shape_mismatch};

// Joins the areas in a fixed order, package by package. Nothing is sorted and repeated names are
// not merged, so an area that is added twice appears twice in the walk.
std::vector<core::DiagnosticArea> collect_areas() {
  std::vector<core::DiagnosticArea> areas;
  // For packages that publish a ready list of named areas; the area records are copied to the end
  // of the vector.
  const auto append = [&areas](std::span<const core::DiagnosticArea> more) {
    areas.insert(areas.end(), more.begin(), more.end());
  };
  append(core::core_diagnostic_areas());
  append(tx::tx_diagnostic_areas());
  append(dist::dist_convert_diagnostic_areas());
  // Used where a package offers one table of entries and no area list: the area name is given
  // here, so it must be kept distinct from the names in the appended lists by hand.
  areas.push_back({"dist.collect", dist::dist_error_diagnostics()});
  areas.push_back({"dist.bmopf", dist::bmopf_reading_diagnostics()});
  areas.push_back({"dist.shared", dist::k_multiconductor_value_diagnostics});
  areas.push_back({"dist.pmd", dist::k_pmd_diagnostics});
  areas.push_back({"dist.bmopf.finish", dist::k_finish_read_diagnostics});
  areas.push_back({"dist.bmopf.read", dist::k_bmopf_read_diagnostics});
  areas.push_back({"dist.bmopf.write", dist::bmopf_write_diagnostics()});
  areas.push_back({"dist.kron", dist::neutral_kron_diagnostics()});
  append(dist::dss_diagnostic_areas());
  append(dist::dss_write_diagnostic_areas());
  append(matrix::matrix_diagnostic_areas());
  areas.push_back({"prob.formats", k_problem_format_entries});
  append(prob::prob_diagnostic_areas());
  append(facade_diagnostic_areas());
  append(read_route_diagnostic_areas());
  append(write_diagnostic_areas());
  append(transform_diagnostic_areas());
  append(lowering::lowering_diagnostic_areas());
  areas.push_back({"facade.text", k_text_utility_diagnostics});
  areas.push_back({"facade.module_document", k_module_document_diagnostics});
  return areas;
}

}  // namespace

// The first call builds the list and later calls return the same one; the language guarantees a
// single initialization even when several threads call at once. Since the function is noexcept,
// running out of memory during that first call ends the process.
std::span<const core::DiagnosticArea> all_diagnostic_areas() noexcept {
  // Never destroyed: a read may still be running while the process exits.
  static const std::vector<core::DiagnosticArea>& areas = *new std::vector<core::DiagnosticArea>(collect_areas());
  // The vector is not changed after it is built, so the returned span stays valid for the rest of
  // the process.
  return areas;
}

}  // namespace kelvane::facade
