// Module record operations: insertions under the collection limits, source-map entries and the
// assembly of a module from a read.
#include "facade/lib/module.h"

#include <array>
#include <cstring>
#include <iterator>

#include "core/json/value.h"
#include "core/validation/text.h"

namespace kelvane::facade {
namespace {

// Indexed by the numeric value of SourceRelation, so the order must match the enumerators:
// converted_units is 3 and gives "converted_units". Adding or moving a relation means changing the
// enum and both tables together.
constexpr std::array<std::string_view, 9> k_relation_texts{
    "exact", "defaulted", "inferred", "converted_units", "aggregated", "split", "synthetic", "transformed",
    "retained_extra"};
constexpr std::array<std::string_view, 9> k_relation_debug_names{
    "Exact", "Defaulted", "Inferred", "ConvertedUnits", "Aggregated", "Split", "Synthetic", "Transformed",
    "RetainedExtra"};

// Used by the insertions, which have the one refused record at hand and so can name its id.
core::Error duplicate_id_error(std::string_view what, std::string_view id) {
  return core::new_error(k_request_record_duplicate_id, core::str_cat("duplicate ", what, " ID `", id, "`"));
}

// The final component of a buffer name read as a path ('/' or '\' separating), when there is one
// and it is valid UTF-8; otherwise the whole name.
std::string descriptor_name(const std::string& buffer_name) {
  // Loses one trailing component per round until a usable name is found. It views buffer_name,
  // which outlives the loop.
  std::string_view rest = buffer_name;
  while (!rest.empty()) {
    // The last separator of either kind: the last slash, then the last backslash after it, each
    // found by a search from the end over the whole run of bytes.
    std::size_t start = 0;
    if (const void* slash = ::memrchr(rest.data(), '/', rest.size())) {
      start = static_cast<std::size_t>(static_cast<const char*>(slash) - rest.data()) + 1;
    }
    // Only the bytes after the last slash are searched, so start ends up behind whichever
    // separator comes last. For "in/a\b.m" the slash sets start to 3, the backslash moves it to 5,
    // and the component is "b.m".
    if (const void* backslash = ::memrchr(rest.data() + start, '\\', rest.size() - start)) {
      start = static_cast<std::size_t>(static_cast<const char*>(backslash) - rest.data()) + 1;
    }
    // A separator that was found makes start at least 1, so 0 means there was none and nothing
    // remains further left.
    const std::size_t separator = start == 0 ? std::string_view::npos : start - 1;
    const std::string_view last = rest.substr(start);
    // An empty component (after a trailing or doubled separator) and "." are passed over:
    // "in/case.m/." is cut to "in/case.m", and the next round gives "case.m".
    if (!last.empty() && last != ".") {
      // Either case ends the search at once with the whole name; a parent component is not tried
      // in its place.
      if (last == ".." || !core::is_valid_utf8(last)) break;
      return std::string{last};
    }
    if (separator == std::string_view::npos) break;
    // The separator is cut off too, so each round works on a shorter text and the loop ends. A
    // name made only of separators, such as "/", runs empty and is returned whole.
    rest = rest.substr(0, separator);
  }
  return buffer_name;
}

}  // namespace

std::string_view source_relation_text(SourceRelation relation) noexcept {
  // The index is not checked, so the relation must be one of the declared enumerators.
  return k_relation_texts[static_cast<std::size_t>(relation)];
}

std::string_view source_relation_debug_name(SourceRelation relation) noexcept {
  return k_relation_debug_names[static_cast<std::size_t>(relation)];
}

std::optional<SourceRelation> parse_source_relation(std::string_view text) noexcept {
  // The position in the table is the enumerator's value, so a match at index 3 gives
  // converted_units. The comparison is exact: the debug name "ConvertedUnits" is not accepted.
  for (std::size_t i = 0; i < k_relation_texts.size(); ++i) {
    if (k_relation_texts[i] == text) return static_cast<SourceRelation>(i);
  }
  return std::nullopt;
}

bool source_relation_allows_no_span(SourceRelation relation) noexcept {
  return relation == SourceRelation::defaulted || relation == SourceRelation::synthetic ||
         relation == SourceRelation::transformed;
}

// The tests run in a fixed order (target, missing spans, too many spans) and the first that fails
// gives the error. Whether the spans lie in a known source is not tested here, but when the entry
// is inserted into records.
core::Result<SourceMapEntry> new_source_map_entry(std::string target, SourceRelation relation,
                                                  std::vector<core::SourceSpan> spans) {
  if (!target.empty() && !core::json::is_json_pointer(target)) {
    return core::new_error(k_request_record_invalid_pointer, "a source map target must be an RFC 6901 pointer");
  }
  if (spans.empty() && !source_relation_allows_no_span(relation)) {
    return core::new_error(core::k_request_record_invalid_span,
                           "this source relation requires at least one byte span");
  }
  // Exactly 256 spans still pass; 257 are refused.
  if (spans.size() > k_max_source_map_spans) {
    return core::new_error(core::k_request_record_too_large,
                           core::str_cat("a source map entry carries more than ", k_max_source_map_spans,
                                         " byte spans"));
  }
  return SourceMapEntry{std::move(target), relation, std::move(spans)};
}

ModuleEnvelope new_module_envelope() { return ModuleEnvelope{}; }

core::Result<void> check_spans_in_sources(const std::vector<core::SourceSpan>& spans,
                                          const ModuleEnvelope& envelope) {
  for (const core::SourceSpan& span : spans) {
    KEL_TRY(core::check_source_span(span, envelope.source_index(), envelope.sources().size()));
  }
  return {};
}

core::Result<void> ModuleRecords::insert_source(SourceDescriptor descriptor) {
  ModuleEnvelope& envelope = envelope_;
  if (envelope.sources_.size() >= k_max_module_sources) {
    return core::module_limit_error("sources", k_max_module_sources);
  }
  // The size before the append is the position the descriptor will get, so the first source is
  // indexed at 0. The index goes first because a repeated id or a failed growth must return before
  // the list changes; otherwise list and index would disagree.
  KEL_ASSIGN_OR_RETURN(const bool fresh,
                       envelope.source_index_.insert(descriptor.id, envelope.sources_.size(), descriptor.byte_length));
  if (!fresh) return duplicate_id_error("source", descriptor.id.text());
  envelope.sources_.push_back(std::move(descriptor));
  return {};
}

core::Result<void> ModuleRecords::insert_source_map_entry(SourceMapEntry entry) {
  if (envelope_.source_map_.size() >= k_max_module_source_map_entries) {
    return core::module_limit_error("source map entries", k_max_module_source_map_entries);
  }
  KEL_TRY(check_spans_in_sources(entry.spans(), envelope_));
  envelope_.source_map_.push_back(std::move(entry));
  return {};
}

// The count is a parameter because the bulk insertion checks items that are not yet in
// diagnostics_, whose size would stay 0. The id is registered last, so a diagnostic refused for
// its spans does not leave its id taken. Related ids are not looked up here;
// validate_module_records does that.
core::Result<void> ModuleRecords::admit_diagnostic(const core::Diagnostic& diagnostic, std::size_t count) {
  if (count >= k_max_module_diagnostics) {
    return core::module_limit_error("diagnostics", k_max_module_diagnostics);
  }
  if (diagnostic.id && envelope_.diagnostic_ids_.contains(diagnostic.id->text())) {
    return duplicate_id_error("diagnostic", diagnostic.id->text());
  }
  KEL_TRY(check_spans_in_sources(diagnostic.spans, envelope_));
  if (diagnostic.id) KEL_TRY(envelope_.diagnostic_ids_.insert(diagnostic.id->text()));
  return {};
}

core::Result<void> ModuleRecords::insert_diagnostic(core::Diagnostic diagnostic) {
  KEL_TRY(admit_diagnostic(diagnostic, diagnostics_.size()));
  diagnostics_.push_back(std::move(diagnostic));
  return {};
}

core::Result<void> ModuleRecords::insert_diagnostics(std::vector<core::Diagnostic> diagnostics) {
  if (!diagnostics_.empty()) {
    for (core::Diagnostic& diagnostic : diagnostics) KEL_TRY(insert_diagnostic(std::move(diagnostic)));
    return {};
  }
  // Each item is checked in place, with its index as the number of diagnostics before it. Ids of
  // earlier items are registered by then, so a repeat within the list is caught too.
  for (std::size_t admitted = 0; admitted < diagnostics.size(); ++admitted) {
    core::Result<void> checked = admit_diagnostic(diagnostics[admitted], admitted);
    if (!checked.ok()) {
      // The ids of the items before the failing one are already in the index, so those items must
      // be kept: a failure at index 2 of 5 keeps items 0 and 1. Dropping the whole list would
      // leave ids that belong to no diagnostic.
      diagnostics.erase(diagnostics.begin() + static_cast<std::ptrdiff_t>(admitted), diagnostics.end());
      diagnostics_ = std::move(diagnostics);
      return checked;
    }
  }
  diagnostics_ = std::move(diagnostics);
  return {};
}

core::Result<void> ModuleRecords::insert_history_entry(HistoryEntry entry) {
  if (envelope_.history_.size() >= k_max_module_history_entries) {
    return core::module_limit_error("history entries", k_max_module_history_entries);
  }
  if (envelope_.history_ids_.contains(entry.id.text())) {
    return duplicate_id_error("history", entry.id.text());
  }
  // The id is registered before the append, so an index that cannot grow leaves the history list
  // unchanged.
  KEL_TRY(envelope_.history_ids_.insert(entry.id.text()));
  envelope_.history_.push_back(std::move(entry));
  return {};
}

core::Result<void> ModuleRecords::insert_extension(std::string key, core::json::ValueTree value) {
  KEL_TRY(check_extension_key(key));
  // The lookup comes before the limit test, so that replacing a value still works when the map is
  // full.
  auto existing = envelope_.extensions_.find(key);
  if (existing != envelope_.extensions_.end()) {
    existing->second = std::move(value);
    return {};
  }
  if (envelope_.extensions_.size() >= k_max_module_extensions) {
    return core::new_error(core::k_request_record_too_large,
                           core::str_cat("a module carries at most ", k_max_module_extensions, " extension keys"));
  }
  envelope_.extensions_.emplace(std::move(key), std::move(value));
  return {};
}

void ModuleRecords::clear_diagnostic_targets() noexcept {
  // Ids stay as they are, so the diagnostic id index needs no change.
  for (core::Diagnostic& diagnostic : diagnostics_) diagnostic.target.reset();
}

core::Result<void> assemble_read_records_into(ModuleRecords& records, const core::Source& source,
                                              std::vector<core::Diagnostic> findings) {
  const std::vector<core::SourceBufferRef> buffers = core::acquired_buffers(source);
  std::vector<core::SourceSpan> spans;
  spans.reserve(buffers.size());
  for (const core::SourceBufferRef& buffer : buffers) {
    std::string name = descriptor_name(buffer->name());
    // Catches an empty name as well, since descriptor_name returns the whole name when no
    // component is usable. A failure from here on can leave earlier sources in the records; the
    // assembling callers then drop the records whole.
    if (!core::is_bounded_identifier(name)) {
      return core::new_error(core::k_request_record_invalid_identifier, "source name must be nonempty and bounded");
    }
    const std::uint64_t length = buffer->size();
    // Sources go in before the map entries and the findings, because the spans of both are checked
    // against the sources already present.
    KEL_TRY(records.insert_source(
        SourceDescriptor{buffer->source_id(), std::move(name), length, source.declared_format(), std::nullopt}));
    KEL_ASSIGN_OR_RETURN(core::SourceSpan span, core::new_source_span(buffer->source_id(), 0, length));
    spans.push_back(std::move(span));
  }
  // Taken before the loop, because the list may be moved away inside it and its size cannot be
  // relied on afterwards.
  const std::size_t count = spans.size();
  // Cuts the spans into runs that fit one entry: 600 buffers give the ranges 0 to 255, 256 to 511
  // and 512 to 599. No buffers give no entry, as relation aggregated may not have an empty span
  // list.
  for (std::size_t start = 0; start < count; start += k_max_source_map_spans) {
    const std::size_t end = std::min(count, start + k_max_source_map_spans);
    // A source's few buffers make one entry: the list itself goes into it.
    std::vector<core::SourceSpan> run =
        start == 0 && end == count
            ? std::move(spans)
            : std::vector<core::SourceSpan>(std::make_move_iterator(spans.begin() + static_cast<std::ptrdiff_t>(start)),
                                            std::make_move_iterator(spans.begin() + static_cast<std::ptrdiff_t>(end)));
    KEL_ASSIGN_OR_RETURN(SourceMapEntry entry, new_source_map_entry("", SourceRelation::aggregated, std::move(run)));
    KEL_TRY(records.insert_source_map_entry(std::move(entry)));
  }
  records.envelope().set_retained_source(source);
  records.envelope().set_value_as_read(true);
  return records.insert_diagnostics(std::move(findings));
}

core::Result<ModuleRecords> assemble_read_records(const core::Source& source,
                                                  std::vector<core::Diagnostic> findings) {
  ModuleRecords records;
  KEL_TRY(assemble_read_records_into(records, source, std::move(findings)));
  return records;
}

core::Result<core::Source> declare_source_format(core::Source source, std::string format_name) {
  // The name is checked first, so a bad one returns before the source is given any format.
  KEL_ASSIGN_OR_RETURN(FormatId format, new_format_id(std::move(format_name)));
  return core::with_declared_format(std::move(source), std::move(format));
}

}  // namespace kelvane::facade
