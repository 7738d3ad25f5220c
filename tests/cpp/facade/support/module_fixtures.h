// Small builders of module records shared by the facade tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "facade/lib/history.h"
#include "facade/lib/module.h"

namespace kelvane::facade {

// The insertions refuse every record that breaks a rule, so the tests assemble such records here.
struct ModuleRecordsUnchecked {
  // Appends straight to the stored list, so a source lands exactly as given, even when its id
  // repeats one already held.
  static void push_source(ModuleRecords& records, SourceDescriptor source) {
    records.envelope_.sources_.push_back(std::move(source));
  }
  static void push_diagnostic(ModuleRecords& records, core::Diagnostic diagnostic) {
    records.diagnostics_.push_back(std::move(diagnostic));
  }
  static void push_source_map_entry(ModuleRecords& records, SourceMapEntry entry) {
    records.envelope_.source_map_.push_back(std::move(entry));
  }
  // Only the history list grows here: neither the entry limit nor a repeated id is looked at,
  // unlike insert_history_entry.
  static void push_history_entry(ModuleRecords& records, HistoryEntry entry) {
    records.envelope_.history_.push_back(std::move(entry));
  }
  // The key is taken as it is and gets a default-constructed tree, since only the key matters
  // here.
  static void put_extension(ModuleRecords& records, std::string key) {
    records.envelope_.extensions_.emplace(std::move(key), core::json::ValueTree{});
  }
};

}  // namespace kelvane::facade

namespace kelvane::facade::testing {

// Diagnostics from finding() share this one code and severity, so tests tell them apart by
// message, id and spans.
inline constexpr core::DiagnosticInfo k_test_finding{"READ.TEST.VALUE_DEFAULTED", core::Severity::Warning,
                                                     std::nullopt, "a test value was defaulted",
                                                     core::CodeStatus::active()};

// value() is taken without asking ok(), so callers must pass text that new_source_id accepts. The
// same holds for the other builders below that unwrap a result.
inline SourceId source_id(std::string text) { return std::move(core::new_source_id(std::move(text))).value(); }

inline core::SourceSpan span(std::string source, std::uint64_t start, std::uint64_t end) {
  return std::move(core::new_source_span(source_id(std::move(source)), start, end)).value();
}

inline SourceDescriptor descriptor(std::string id, std::uint64_t length) {
  // Copied before `id` is moved from in the next statement; id and name therefore carry the same
  // text.
  std::string name = id;
  return SourceDescriptor{source_id(std::move(id)), std::move(name), length, std::nullopt, std::nullopt};
}

inline core::Diagnostic finding(std::string message, std::optional<std::string> id = std::nullopt,
                                std::vector<core::SourceSpan> spans = {}) {
  core::Diagnostic diagnostic = core::new_diagnostic(k_test_finding, std::move(message));
  // Without an id this step is skipped, and the diagnostic stays as new_diagnostic made it.
  if (id) diagnostic.id = std::move(core::new_diagnostic_id(std::move(*id))).value();
  diagnostic.spans = std::move(spans);
  return diagnostic;
}

inline HistoryEntry history_entry(std::string id, HistoryKind kind = HistoryKind::edit) {
  return std::move(new_history_operation(std::move(new_history_id(std::move(id))).value(), kind, "operation"))
      .value();
}

// The empty target is the pointer to the value itself, so the entry maps all of it to `spans`.
inline SourceMapEntry whole_value_entry(std::vector<core::SourceSpan> spans) {
  return std::move(new_source_map_entry("", SourceRelation::exact, std::move(spans))).value();
}

inline core::json::ValueTree text_tree(std::string_view text) {
  core::json::TreeBuilder builder;
  builder.string_value(text);
  return builder.finish();
}

}  // namespace kelvane::facade::testing
