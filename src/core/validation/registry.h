// The explicit list of registered diagnostic entries, and the rules every entry must follow.
//
// There is no self-registration. Each area of the library exposes its entries as a constant
// table of pointers, next to the code that declares them:
//
//   inline constexpr std::array<const DiagnosticInfo*, 2> k_matpower_diagnostics{
//       &k_read_matpower_value_defaulted, &k_parse_matpower_malformed};
//
// and each package lists its areas in one function `<package>_diagnostic_areas()` returning
// `std::span<const DiagnosticArea>`; `core_diagnostic_areas()` below is the core's. Packages stand
// in floors and include only downward, so the list of every area lives in the topmost package
// that links them all; that list concatenates the package functions, and one test there walks it
// with `check_diagnostic_registry`. A new area: add its table to its package's function; a new
// package: add its function to the topmost list.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic_info.h"

namespace kelvane::core {

// One area's entries (an area is a component that declares entries, e.g. "core.source").
struct DiagnosticArea {
  std::string_view name;
  std::span<const DiagnosticInfo* const> entries;
};

// The core runtime's areas: "core.validation", "core.source", "core.output".
std::span<const DiagnosticArea> core_diagnostic_areas() noexcept;

// Checks every entry of the given areas against the registry rules and returns one line per
// violation (empty when all hold):
// - the code follows the code grammar and has at most 255 bytes; its family (first segment) is
//   one of READ, PARSE, BUILD, VALIDATE, CANONICALIZE, TRANSFORM, EMIT, REQUEST, BIND;
// - the summary is one non-empty line without a final period;
// - an entry with a category has severity Error, except EMIT entries of category Output,
//   which may be warnings; REQUEST entries have category Request; each family carries only the
//   categories it is known for; no entry defaults to severity Note;
// - a retired entry names its release;
// - a code declared in several places has the same severity, category, summary and status.
std::vector<std::string> check_diagnostic_registry(std::span<const DiagnosticArea> areas);

}  // namespace kelvane::core
