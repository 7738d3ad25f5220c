// Placing BMOPF GeoJSON features, and tolerant optional enumerations.
#include "dist/collect/bmopf_geometry.h"

#include <array>
#include <cmath>

#include "core/json/error.h"
#include "dist/bmopf/variants.h"

namespace kelvane::dist {
namespace {

// Places GeoJSON features on the buses and lines of a network, and reads optional enumeration
// members without failing the read. Both public readers turn bad input into a finding that carries
// the span, then return false or nothing so the caller can go on. Geometry passes through one
// validating step that writes to the network only after the shape, the coordinates and the element
// name have all been accepted.
constexpr std::array<const core::DiagnosticInfo*, 2> k_bmopf_reading_entries{&k_read_bmopf_retained_source_only,
                                                                             &k_read_bmopf_source_malformed};

// A finite [x, y] position, within the bounds when they apply.
std::optional<DistLocation> position_of(core::json::Value value, bool bounds) {
  // Exactly two entries are required, so a position with an altitude, such as [10, 50, 120], is
  // rejected.
  if (!value.is_array() || value.size() != 2) return std::nullopt;
  const core::json::Value x = value.element(0);
  const core::json::Value y = value.element(1);
  if (!x.is_number() || !y.is_number()) return std::nullopt;
  DistLocation location{x.as_number().as_double(), y.as_number().as_double(), CoordinateSource::source};
  if (!std::isfinite(location.x) || !std::isfinite(location.y)) return std::nullopt;
  // The limits are inclusive and apply only on request: [180, 90] passes and [181, 0] fails, while
  // with bounds off [500000, 4100000] is accepted.
  if (bounds && (std::fabs(location.x) > 180.0 || std::fabs(location.y) > 90.0)) return std::nullopt;
  return location;
}

// Pairs "line" with LineString and "bus" with Point; any other pairing returns false. It reports
// nothing itself, leaving the finding to `apply_bmopf_geometry`.
bool place(GeometryContext& context, std::string_view kind, std::string_view name, core::json::Value geometry) {
  if (!geometry.is_object()) return false;
  const std::optional<core::json::Value> type = geometry.find("type");
  const std::optional<core::json::Value> coordinates = geometry.find("coordinates");
  if (!type || !type->is_string() || !coordinates) return false;
  if (kind == "line" && type->as_string() == "LineString") {
    if (!coordinates->is_array() || coordinates->size() < 2) return false;
    std::vector<DistLocation> route;
    route.reserve(coordinates->size());
    for (std::size_t i = 0; i < coordinates->size(); ++i) {
      std::optional<DistLocation> point = position_of(coordinates->element(i), context.geographic_bounds);
      // One bad point rejects the whole route, so a line never receives a partial one.
      if (!point) return false;
      route.push_back(*point);
    }
    auto line = context.line_index.find(std::string(name));
    if (line == context.line_index.end()) return false;
    // Mutable access is requested only after the lookup succeeds. The index entry is used directly
    // as a position in `lines`, so `line_index` must match that table.
    network_make_mut(*context.network).lines[line->second].route = std::move(route);
    return true;
  }
  if (kind == "bus" && type->as_string() == "Point") {
    std::optional<DistLocation> point = position_of(*coordinates, context.geographic_bounds);
    if (!point) return false;
    auto bus = context.bus_index.find(std::string(name));
    if (bus == context.bus_index.end()) return false;
    network_make_mut(*context.network).buses[bus->second].location = *point;
    return true;
  }
  return false;
}

}  // namespace

std::span<const core::DiagnosticInfo* const> bmopf_reading_diagnostics() noexcept { return k_bmopf_reading_entries; }

bool apply_bmopf_geometry(GeometryContext& context, std::string_view kind, std::string_view name,
                          core::json::Value geometry) {
  if (place(context, kind, name, geometry)) {
    // Set on success and never cleared here, so after several calls it tells whether at least one
    // feature was placed.
    context.applied = true;
    return true;
  }
  core::Diagnostic finding = core::new_diagnostic(
      k_read_bmopf_retained_source_only, std::string(kind) + " " + std::string(name) +
                                             ": geometry is invalid or names no matching element; retained without "
                                             "assigning coordinates");
  context.findings->push_back(finding_with_span(context.span, std::move(finding)));
  return false;
}

// An absent member gives nothing silently; a present but unreadable one gives nothing plus a
// finding.
std::optional<std::size_t> read_optional_bmopf_enum(std::string_view member, std::optional<core::json::Value> value,
                                                    std::span<const std::string_view> names, const SpanContext& span,
                                                    std::vector<core::Diagnostic>& findings) {
  if (!value) return std::nullopt;
  std::string description;
  // Two spellings are accepted: "A" is a name without a payload, and {"A": 1} is the name A with
  // payload 1. An object with no keys or with two goes to the single-key message below, and a
  // number or a JSON null to the type message.
  if (value->is_string() || (value->is_object() && value->size() == 1)) {
    const bool named = value->is_string();
    core::json::Result<std::size_t> index =
        read_variant_value(named ? value->as_string() : value->member_name(0),
                           named ? std::nullopt : std::optional<core::json::Value>(value->member_value(0)), names);
    if (index.ok()) return *index;
    description = index.error().message();
  } else if (value->is_object()) {
    description = core::json::invalid_value(core::json::Unexpected::map(), core::json::Expected("map with a single key"))
                      .message();
  } else {
    description = core::json::invalid_type(unexpected_json(*value), core::json::Expected("string or map")).message();
  }
  core::Diagnostic finding =
      core::new_diagnostic(k_read_bmopf_source_malformed, std::string(member) + ": " + description + "; field ignored");
  findings.push_back(finding_with_span(span, std::move(finding)));
  return std::nullopt;
}

}  // namespace kelvane::dist
