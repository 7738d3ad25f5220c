// Conversions between a module's runtime value and envelope records and their stored records in
// the module document.
//
// Runtime to stored copies member by member; the one rule beyond copying is that every stored
// diagnostic gets an id ("d0", "d1", ... skipping the module's own ids). Stored to runtime of the
// envelope is the module document validation's work (facade/stored/document/module_document.h); here are the
// value conversions and the reference check of decoded networks.
//
// A stored value this build does not read back into a module value (the geographic layer: its
// body is read and checked first) is refused with
// READ.MODULE.UNSUPPORTED "the module document value kind `{tag}` is not available in this build".
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "facade/lib/history.h"
#include "facade/lib/module.h"
#include "facade/lib/module_value.h"
#include "facade/stored/dto/envelope_records.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_read_module_unsupported{
    "READ.MODULE.UNSUPPORTED", core::Severity::Error, core::ErrorCategory::Request,
    "the stored module names a schema or version this build does not read", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_request_record_invalid_digest{
    "REQUEST.RECORD.INVALID_DIGEST", core::Severity::Error, core::ErrorCategory::Request,
    "a source digest is not valid for its declared algorithm", core::CodeStatus::active()};

// READ.MODULE.UNSUPPORTED "the module document value kind `{tag}` is not available in this build".
core::Error unavailable_value_kind_error(std::string_view tag);

// ---- Runtime to stored ----

// The stored value of the module's value: a balanced network is stored as a further share of the
// module's network after the missing element uids are assigned (on a copy when any is missing,
// the module's network is never changed); a contingency, subsystem or monitored-element set as a
// copy; a solution with its lists placed on its network's rows (solution_convert.h).
core::Result<stored::StoredValue> runtime_to_stored_value(const ModuleValue& value);

stored::SourceDescriptor encode_source_descriptor(const SourceDescriptor& source);
stored::SourceMapEntry encode_source_map_entry(const SourceMapEntry& entry);
stored::HistoryEntry encode_history_entry(const HistoryEntry& entry);
// The module's diagnostics in order, each with its own id or a generated "d{n}" (one counter for the
// list; candidates that are ids of the module are skipped). A detail value that is not one JSON
// value (never made by the detail builders) fails with READ.MODULE.INVALID.
core::Result<std::vector<stored::Diagnostic>> encode_module_diagnostics(
    const std::vector<core::Diagnostic>& diagnostics);

stored::StoredSeverity encode_severity(core::Severity severity) noexcept;
core::Severity decode_severity(stored::StoredSeverity severity) noexcept;

// ---- Stored to runtime ----

// The runtime value of a stored value: the balanced network with its missing element uids
// assigned, an operating point, a collection, a problem instance or a solution (rebuilt by its
// builder, see instance_convert.h, lindist3flow_convert.h and solution_convert.h), or a contingency,
// subsystem or monitored-element set. Any other kind: the unavailable-kind error.
core::Result<ModuleValue> stored_to_runtime_value(stored::StoredValue value);

// Every balanced network of the value (directly, as an instance's network, or inside a time series
// or scenario set, at any depth) must pass the reference
// check; the first that does not gives READ.MODULE.INVALID "decoded network fails validation:
// {error text}".
core::Result<void> validate_decoded_networks(const ModuleValue& value);

}  // namespace kelvane::facade
