// The matrix package's areas, gathered once.
#include "matrix/diagnostic_areas.h"

#include <vector>

#include "matrix/dc_operators/dc_operators.h"
#include "matrix/io/gridfm/export.h"
#include "matrix/matrix/matrix_error.h"

namespace kelvane::matrix {
namespace {

std::vector<core::DiagnosticArea> collect_areas() {
  std::vector<core::DiagnosticArea> areas;
  for (auto list : {matrix_error_diagnostic_areas(), dc_operator_diagnostic_areas(), gridfm_export_diagnostic_areas()}) {
    areas.insert(areas.end(), list.begin(), list.end());
  }
  return areas;
}

}  // namespace

std::span<const core::DiagnosticArea> matrix_diagnostic_areas() noexcept {
  // Never destroyed: a read may still be running while the process exits.
  static const std::vector<core::DiagnosticArea>& areas = *new std::vector<core::DiagnosticArea>(collect_areas());
  return areas;
}

}  // namespace kelvane::matrix
