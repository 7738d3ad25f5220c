// Records of geographic sidecars to located features.
#include "tx/geo/record_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/validation/text.h"
#include "tx/format/egret/coordinate_source.h"
#include "tx/format/mod/text_cells.h"
#include "tx/geo/diagnostics.h"

namespace kelvane::tx {
namespace {

using Aliases = std::span<const std::string_view>;

// The alias lists hold names in the form normalize_geo_key returns, lower-case ASCII letters and
// digits alone, so "From Bus" is listed as "frombus". A spelling with a capital, space or
// underscore would never equal a normalised name.
constexpr std::array<std::string_view, 1> k_uid{"uid"};
// "id" stands here and in k_generic_id: beside a coordinate pair it keys a bus, and
// build_route_feature decides whether it may also key a branch.
constexpr std::array<std::string_view, 6> k_bus_key{"busi", "bus", "busid", "busnumber", "number", "id"};
constexpr std::array<std::string_view, 2> k_name{"name", "busname"};
constexpr std::array<std::string_view, 4> k_x{"lon", "lng", "longitude", "x"};
constexpr std::array<std::string_view, 3> k_y{"lat", "latitude", "y"};
constexpr std::array<std::string_view, 3> k_route{"path", "geometry", "coordinates"};
constexpr std::array<std::string_view, 4> k_from_x{"lon1", "lng1", "fromlon", "fromlng"};
constexpr std::array<std::string_view, 2> k_from_y{"lat1", "fromlat"};
constexpr std::array<std::string_view, 4> k_to_x{"lon2", "lng2", "tolon", "tolng"};
constexpr std::array<std::string_view, 2> k_to_y{"lat2", "tolat"};
constexpr std::array<std::string_view, 4> k_from_bus{"fbus", "from", "frombus", "busfrom"};
constexpr std::array<std::string_view, 4> k_to_bus{"tbus", "to", "tobus", "busto"};
constexpr std::array<std::string_view, 4> k_branch_id{"branch", "branchid", "branchnumber", "catsid"};
constexpr std::array<std::string_view, 1> k_generic_id{"id"};
constexpr std::array<std::string_view, 2> k_element_kind{"kind", "target"};
// Shares the name "kind" with k_element_kind. A value such as "branch" says what the record is and
// matches no provenance, while "synthetic" does the reverse.
constexpr std::array<std::string_view, 1> k_provenance{"kind"};

// is_geo_header_name searches this list, so a new alias list has to be added here too or a header
// using just its names is not recognised. The array size must follow: too small does not compile,
// and too large leaves empty spans that match nothing. Names that occur in two lists do no harm.
constexpr std::array<Aliases, 16> k_all_aliases{k_uid,    k_bus_key, k_name,   k_x,        k_y,         k_route,
                                                k_from_x, k_from_y,  k_to_x,   k_to_y,     k_from_bus,  k_to_bus,
                                                k_branch_id, k_generic_id, k_element_kind, k_provenance};

bool is_quote(char c) noexcept { return c == '\'' || c == '"'; }

// A missing field and a value that is no coordinate both come back as nullopt, so callers treat
// them alike.
std::optional<double> first_coordinate(const FieldRecord& record, Aliases aliases) {
  const std::optional<core::json::Value> value = find_alias_value(record, aliases);
  if (!value) return std::nullopt;
  return parse_coordinate_value(*value);
}

}  // namespace

void record_reader_note(GeoReadState& state, std::string message) {
  // The truncation note is pushed in the same call as the 16th note, which takes the list to 17.
  // This test then holds for the rest of the read, so the truncation note cannot be added twice.
  if (state.notes.size() >= k_geo_note_budget) return;
  core::Diagnostic note = core::new_diagnostic(k_read_geo_source_malformed, std::move(message));
  // Comparing messages is enough because the notes added here before the truncation note share one
  // code. A repeat uses up none of the budget.
  const bool repeated = std::any_of(state.notes.begin(), state.notes.end(),
                                    [&](const core::Diagnostic& held) { return held.message == note.message; });
  if (repeated) return;
  state.notes.push_back(std::move(note));
  if (state.notes.size() == k_geo_note_budget) {
    state.notes.push_back(core::new_diagnostic(k_read_geo_notes_truncated, "further reader notes suppressed"));
  }
}

std::string normalize_geo_key(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const char lower = core::ascii_lower(c);
    // Bytes outside ASCII fail both ranges and are dropped as well. A name without an ASCII letter
    // or digit becomes empty, which equals no alias.
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) out.push_back(lower);
  }
  return out;
}

bool is_geo_header_name(std::string_view normalized) {
  return std::any_of(k_all_aliases.begin(), k_all_aliases.end(), [&](Aliases aliases) {
    return std::find(aliases.begin(), aliases.end(), normalized) != aliases.end();
  });
}

std::optional<double> parse_coordinate_value(core::json::Value value) {
  std::optional<double> out;
  if (value.is_number()) {
    out = value.as_number().as_double();
  } else if (value.is_string()) {
    // White space goes first, so that the quotes are at the ends when they are stripped: " '-97.5'
    // " becomes -97.5. Text of nothing but quotes reaches the number parser empty.
    std::string_view text = trim_white_space(value.as_string());
    while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
    out = parse_number_cell(text);
  }
  // Checked after both branches, so an infinity or NaN is refused whether it came from a JSON
  // number or from text.
  if (out && !std::isfinite(*out)) return std::nullopt;
  return out;
}

std::vector<GeoPoint> parse_route_points(core::json::Value array) {
  std::vector<GeoPoint> points;
  points.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    const core::json::Value position = array.element(i);
    // One bad position discards the whole route, since leaving it out would join its neighbours by
    // a line the source never gave. [[1,2],[3]] gives no points. Elements past the second, such as
    // an altitude, are ignored.
    if (!position.is_array() || position.size() < 2) return {};
    const std::optional<double> x = parse_coordinate_value(position.element(0));
    const std::optional<double> y = parse_coordinate_value(position.element(1));
    if (!x || !y) return {};
    points.push_back(GeoPoint{*x, *y});
  }
  return points;
}

ElementKey read_point_key(const FieldRecord& record) {
  return ElementKey{format_element_key(record, k_uid), format_element_key(record, k_bus_key),
                    format_element_key(record, k_name), std::nullopt};
}

std::optional<CoordinateSource> read_coordinate_source(core::json::Value value) {
  if (value.is_string()) {
    auto matched = match_coordinate_source(value.as_string());
    if (matched.ok()) return matched.value();
    return std::nullopt;
  }
  // The member's value goes to the matcher along with its name, so the name alone does not settle
  // the match. An object with two or more members is refused even if one of them would match.
  if (value.is_object() && value.size() == 1) {
    auto matched = match_coordinate_source(value.member_name(0), value.member_value(0));
    if (matched.ok()) return matched.value();
  }
  return std::nullopt;
}

void build_route_feature(const FieldRecord& record, std::vector<GeoPoint> points, GeoReadState& state) {
  std::optional<std::string> from = format_element_key(record, k_from_bus);
  std::optional<std::string> to = format_element_key(record, k_to_bus);
  std::optional<std::string> id = format_element_key(record, k_branch_id);
  // A branch alias wins over the plain "id". Without one, "id": "L12" is accepted as it stands,
  // but "id": "12" is kept only if the kind or target is "branch" or "line", compared without
  // regard to case.
  if (!id) {
    std::optional<std::string> generic = format_element_key(record, k_generic_id);
    if (generic && parse_unsigned_decimal(*generic)) {
      // A numeric id names a branch only when the record says it is one; otherwise it is a bus's.
      const std::optional<std::string> element = format_element_key(record, k_element_kind);
      const bool branch = element && (ascii_case_equal(*element, "branch") || ascii_case_equal(*element, "line"));
      if (!branch) generic.reset();
    }
    id = std::move(generic);
  }
  std::optional<std::string> uid = format_element_key(record, k_uid);
  std::optional<std::uint64_t> index;
  // The index is a fallback for a record without a uid: id "12" gives index 12. It must be
  // computed before id is moved into the key below.
  if (id && !uid) index = parse_unsigned_decimal(*id);
  std::optional<std::string> name = format_element_key(record, k_name);
  // One identifier is enough, or else both endpoints together; a lone "from" or "to" does not tell
  // which branch is meant.
  if (!uid && !id && !name && (!from || !to)) {
    record_reader_note(state, "skipped a branch route with no id, uid, name, or endpoint pair");
    return;
  }
  std::optional<CoordinateSource> kind;
  if (const auto value = find_alias_value(record, k_provenance)) kind = read_coordinate_source(*value);
  state.features.push_back(GeoFeature{GeoTarget::branch,
                                      ElementKey{std::move(uid), std::move(id), std::move(name), index},
                                      GeoGeometry{std::move(points)}, std::move(from), std::move(to), kind});
}

bool extract_record_features(const FieldRecord& record, GeoReadState& state) {
  bool spoke = false;  // a feature appended or a note on the record's route
  // The bus and route parts are independent, so a record with lon, lat and a path can append a bus
  // and then a branch. The key may be moved into the bus feature because build_route_feature reads
  // its own from the record.
  ElementKey key = read_point_key(record);
  if (key.uid || key.id || key.name) {
    const std::optional<double> x = first_coordinate(record, k_x);
    const std::optional<double> y = first_coordinate(record, k_y);
    if (x && y) {
      state.features.push_back(
          GeoFeature{GeoTarget::bus, std::move(key), GeoGeometry{GeoPoint{*x, *y}}, std::nullopt, std::nullopt, {}});
      spoke = true;
    }
  }
  const std::optional<core::json::Value> route = find_alias_value(record, k_route);
  // An array here is final: if it yields fewer than two points, the endpoint columns are not
  // tried. They serve records with no route field or one that is not an array, such as text.
  if (route && route->is_array()) {
    std::vector<GeoPoint> points = parse_route_points(*route);
    if (points.size() >= 2) {
      build_route_feature(record, std::move(points), state);
      spoke = true;
    }
  } else {
    const std::optional<double> from_x = first_coordinate(record, k_from_x);
    const std::optional<double> from_y = first_coordinate(record, k_from_y);
    const std::optional<double> to_x = first_coordinate(record, k_to_x);
    const std::optional<double> to_y = first_coordinate(record, k_to_y);
    // All four values are needed. They make a straight route of two points, which meets the
    // minimum build_route_feature expects.
    if (from_x && from_y && to_x && to_y) {
      build_route_feature(record, {GeoPoint{*from_x, *from_y}, GeoPoint{*to_x, *to_y}}, state);
      spoke = true;
    }
  }
  return spoke;
}

}  // namespace kelvane::tx
