// Placing one GeoJSON feature of a BMOPF document on the network it describes, and the tolerant
// reading of an optional enumerated BMOPF member.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "dist/collect/dist_error.h"
#include "dist/model/network.h"

namespace kelvane::dist {

inline constexpr core::DiagnosticInfo k_read_bmopf_retained_source_only{
    "READ.BMOPF.RETAINED_SOURCE_ONLY", core::Severity::Warning, std::nullopt,
    "a BMOPF field outside the schema survives in extras or untyped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_source_malformed{
    "READ.BMOPF.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a BMOPF value is not the shape its key declares", core::CodeStatus::active()};

// The two entries above (area "dist.bmopf").
std::span<const core::DiagnosticInfo* const> bmopf_reading_diagnostics() noexcept;

// What the BMOPF reader places features with: whether geographic bounds apply, the name indexes of
// lines and buses (name to position), the network being filled, its findings and whether any
// feature was applied.
struct GeometryContext {
  bool geographic_bounds = false;
  std::map<std::string, std::size_t> line_index;
  std::map<std::string, std::size_t> bus_index;
  MulticonductorNetwork* network = nullptr;
  SpanContext span;
  std::vector<core::Diagnostic>* findings = nullptr;
  bool applied = false;
};

// A "line" with a "LineString" of at least two finite [x, y] positions becomes that line's route;
// a "bus" with a "Point" becomes its location (coordinate source "source"; within |x| ≤ 180 and
// |y| ≤ 90 when geographic bounds apply). Anything else raises READ.BMOPF.RETAINED_SOURCE_ONLY
// "{kind} {name}: geometry is invalid or names no matching element; retained without assigning
// coordinates" and leaves the network as it was.
bool apply_bmopf_geometry(GeometryContext& context, std::string_view kind, std::string_view name,
                          core::json::Value geometry);

// An optional enumerated member: absent gives nothing; a string naming a value, or a one-member
// object whose name names it and whose value is null, gives the value's position; anything else
// (null included) raises READ.BMOPF.SOURCE_MALFORMED "{member}: {description}; field ignored" and
// gives nothing.
std::optional<std::size_t> read_optional_bmopf_enum(std::string_view member, std::optional<core::json::Value> value,
                                                    std::span<const std::string_view> names, const SpanContext& span,
                                                    std::vector<core::Diagnostic>& findings);

}  // namespace kelvane::dist
