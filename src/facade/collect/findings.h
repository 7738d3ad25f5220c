// Findings of a read route that builds its value itself, with the span context of the buffer
// being read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/validation/diagnostic.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_read_gridfm_value_defaulted{
    "READ.GRIDFM.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a manifest value the reader needs was absent and was defaulted", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_gridfm_field_dropped{
    "READ.GRIDFM.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a GridFM manifest member was not read", core::CodeStatus::active()};

// The findings of one route, in order, and, while a buffer is read, where findings lie: the
// buffer's source id, a byte range within the text read and the text's offset in the buffer.
struct RouteFindings {
  std::optional<core::FindingLocator> span_context;
  std::vector<core::Diagnostic> findings;
};

// Records that the GridFM dataset route defaulted a manifest value: a warning with the folded
// message and, with a span context, the span (start + base .. end + base) on the buffer's source.
// A reversed range costs the finding its span, never the finding. Never fails.
void push_gridfm_default_finding(RouteFindings& collector, std::string message);
// The same for a manifest member that was not read (READ.GRIDFM.FIELD_DROPPED).
void push_gridfm_dropped_finding(RouteFindings& collector, std::string message);

}  // namespace kelvane::facade
