// Module integrity rules.
#include "facade/lib/integrity.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"

namespace kelvane::facade {
namespace {

// Sorts the ids and reports whether two are equal; the sorted list is kept for lookups.
bool sort_and_find_repeat(std::vector<std::string_view>& ids) {
  // Sorting puts equal ids side by side, so one pass over neighbours is enough: "b", "a", "b"
  // becomes "a", "b", "b". An empty list has no repeat.
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}

core::Error duplicate_ids_error(std::string_view what) {
  return core::new_error(k_request_record_duplicate_id,
                         core::str_cat("module contains duplicate ", what, " IDs"));
}

}  // namespace

core::Result<void> validate_module_records(const ModuleRecords& records) {
  const ModuleEnvelope& envelope = records.envelope();

  // The lists hold views, not copies, so they rely on the id text inside the records staying in
  // place until the call ends.
  std::vector<std::string_view> ids;
  ids.reserve(envelope.sources().size());
  for (const SourceDescriptor& source : envelope.sources()) ids.push_back(source.id.text());
  if (sort_and_find_repeat(ids)) return duplicate_ids_error("source");

  for (const SourceMapEntry& entry : envelope.source_map()) KEL_TRY(check_spans_in_sources(entry.spans(), envelope));

  std::vector<std::string_view> diagnostic_ids;
  for (const core::Diagnostic& diagnostic : records.diagnostics()) {
    // A diagnostic without an id stays out of the list, so several of them never count as
    // duplicates.
    if (diagnostic.id) diagnostic_ids.push_back(diagnostic.id->text());
  }
  // Besides finding repeats, this leaves the list sorted, which the binary search below requires.
  if (sort_and_find_repeat(diagnostic_ids)) return duplicate_ids_error("diagnostic");

  // A second pass is needed because a related id may name a later diagnostic: if "d1" relates to
  // "d2", both ids must be collected before "d1" is checked.
  for (const core::Diagnostic& diagnostic : records.diagnostics()) {
    KEL_TRY(check_spans_in_sources(diagnostic.spans, envelope));
    for (const core::DiagnosticId& related : diagnostic.related) {
      if (!std::binary_search(diagnostic_ids.begin(), diagnostic_ids.end(), std::string_view{related.text()})) {
        return core::new_error(core::k_request_record_invalid_identifier,
                               core::str_cat("diagnostic refers to unknown diagnostic `", related.text(), "`"));
      }
    }
  }

  // The buffer is reused. Without the clear, source ids would be compared with history ids and
  // could give a false duplicate.
  ids.clear();
  ids.reserve(envelope.history().size());
  for (const HistoryEntry& entry : envelope.history()) ids.push_back(entry.id.text());
  if (sort_and_find_repeat(ids)) return duplicate_ids_error("history");

  for (const auto& [key, value] : envelope.extensions()) {
    if (!core::is_namespaced_extension_key(key)) {
      return core::new_error(k_request_record_invalid_extension,
                             "module contains an extension key that is not namespaced");
    }
  }
  return {};
}

}  // namespace kelvane::facade
