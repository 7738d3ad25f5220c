// The core's registry tables and the checker of the registry rules.
#include "core/validation/registry.h"

#include <array>
#include <map>

#include "core/output/artifacts.h"
#include "core/source/acquisition.h"
#include "core/source/source.h"
#include "core/validation/diagnostic.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/identifiers.h"
#include "core/validation/text.h"

namespace kelvane::core {
namespace {

// The size is written out: a ninth pointer would not compile, while a missing one would leave a
// null at the end, which `check_diagnostic_registry` reports as "null entry".
constexpr std::array<const DiagnosticInfo*, 8> k_validation_diagnostics{
    &k_request_diagnostic_invalid_code,   &k_request_diagnostic_missing_category,
    &k_request_format_invalid_id,         &k_validate_component_invalid_id,
    &k_request_record_invalid_identifier, &k_request_record_too_large,
    &k_request_record_invalid_span,       &k_request_record_allocation_refused,
};

constexpr std::array<const DiagnosticInfo*, 15> k_source_diagnostics{
    &k_read_io_open,
    &k_read_io_metadata,
    &k_read_io_read,
    &k_read_io_allocation_refused,
    &k_read_io_primary_budget,
    &k_read_io_reference_budget,
    &k_read_io_source_changed,
    &k_request_source_invalid_path,
    &k_request_source_invalid_name,
    &k_request_source_invalid_limit,
    &k_request_source_symlink_refused,
    &k_request_source_not_a_file,
    &k_request_source_directory_required,
    &k_request_source_escapes_root,
    &k_request_source_unknown_buffer,
};

constexpr std::array<const DiagnosticInfo*, 8> k_output_diagnostics{
    &k_request_output_invalid_artifact_path,
    &k_request_output_invalid_layout,
    &k_request_output_duplicate_artifact,
    &k_request_output_collision,
    &k_emit_io_staging,
    &k_emit_io_write,
    &k_emit_io_commit,
    &k_emit_io_cleanup,
};

// Each area views its table rather than copying it, so the tables need static storage. A count
// larger than the list would add an area without name or entries, over which the checker passes
// silently.
constexpr std::array<DiagnosticArea, 3> k_core_areas{
    DiagnosticArea{"core.validation", k_validation_diagnostics},
    DiagnosticArea{"core.source", k_source_diagnostics},
    DiagnosticArea{"core.output", k_output_diagnostics},
};

// Categories each family is known to carry.
bool family_allows(std::string_view family, ErrorCategory category) noexcept {
  using enum ErrorCategory;
  if (family == "READ") return category == Io || category == Parse || category == Data || category == Request;
  if (family == "PARSE") return category == Parse;
  if (family == "BUILD") return category == Data || category == Request;
  if (family == "VALIDATE" || family == "CANONICALIZE") return category == Data;
  if (family == "TRANSFORM") return category == Data || category == Request || category == Output;
  if (family == "EMIT") return category == Io || category == Output || category == Request;
  if (family == "REQUEST") return category == Request;
  // An unknown family ends here too. The checker has already reported it, so allowing its category
  // avoids a second line for the same cause.
  return true;  // BIND
}

// The match is exact and case-sensitive. A family added here but not to `family_allows` may carry
// any category.
bool is_known_family(std::string_view family) noexcept {
  for (std::string_view known :
       {"READ", "PARSE", "BUILD", "VALIDATE", "CANONICALIZE", "TRANSFORM", "EMIT", "REQUEST", "BIND"}) {
    if (family == known) return true;
  }
  return false;
}

}  // namespace

std::span<const DiagnosticArea> core_diagnostic_areas() noexcept { return k_core_areas; }

// Problems come in the order of areas and entries, and one entry can add several lines: only a
// null entry or a malformed code ends its checks early.
std::vector<std::string> check_diagnostic_registry(std::span<const DiagnosticArea> areas) {
  std::vector<std::string> problems;
  // One map serves all areas, so a code repeated in another area is found too. Its keys are views
  // of the entries' codes.
  std::map<std::string_view, const DiagnosticInfo*> first_declaration;
  for (const DiagnosticArea& area : areas) {
    for (const DiagnosticInfo* entry : area.entries) {
      // Also called for a null entry, hence the test before the code is read: "core.source:
      // (null): null entry".
      const auto report = [&](std::string_view what) {
        problems.push_back(str_cat(area.name, ": ", entry ? entry->code : "(null)", ": ", what));
      };
      if (entry == nullptr) {
        report("null entry");
        continue;
      }
      const std::string_view code = entry->code;
      // The later checks take the family from the code, so a malformed one is reported once and
      // never enters `first_declaration`.
      if (!is_stable_diagnostic_code(code) || code.size() > k_max_diagnostic_code_bytes) {
        report("code breaks the code grammar");
        continue;
      }
      const std::string_view family = code.substr(0, code.find('.'));
      if (!is_known_family(family)) report("unknown code family");
      const std::string_view summary = entry->summary;
      if (summary.empty()) report("empty summary");
      // `back()` is undefined on an empty text, so emptiness is tested again.
      if (!summary.empty() && summary.back() == '.') report("summary ends with a period");
      if (summary.find_first_of("\r\n") != std::string_view::npos) report("summary is not one line");
      if (entry->severity == Severity::Note) report("default severity note");
      if (entry->category) {
        const bool emit_output_warning =
            family == "EMIT" && *entry->category == ErrorCategory::Output && entry->severity == Severity::Warning;
        // A Note with a category is reported here as well as above, giving two lines.
        if (entry->severity != Severity::Error && !emit_output_warning) {
          report("an entry with a category must have severity error");
        }
        if (!family_allows(family, *entry->category)) report("category not carried by this family");
      } else if (family == "REQUEST") {
        // Reached only without a category; a REQUEST entry with a wrong one is caught by
        // `family_allows`.
        report("REQUEST entries need category Request");
      }
      if (!entry->status.is_active() && entry->status.since.empty()) report("retired entry names no release");
      // `emplace` keeps the first declaration, and later ones are compared with that, not with
      // each other: after A, two equal entries that differ from A give two lines.
      auto [found, inserted] = first_declaration.emplace(code, entry);
      if (!inserted && !same_entry(*found->second, *entry)) report("declared twice with different fields");
    }
  }
  return problems;
}

}  // namespace kelvane::core
