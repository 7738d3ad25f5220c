// One record of a geographic sidecar (a CSV row under a header, a JSON record object, a GeoJSON
// feature's properties) turned into located features: name normalisation, the alias lists, key
// texts, coordinate values, points and routes. Also the reader's state and its note budget.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/validation/diagnostic.h"
#include "tx/format/mod/field_aliases.h"
#include "tx/geo/layer.h"

namespace kelvane::tx {

// The notes one read records at most before its one truncation note.
inline constexpr std::size_t k_geo_note_budget = 16;

// The state of one sidecar read; nothing survives the call.
struct GeoReadState {
  CoordinateSpace space;
  bool space_stated = false;
  std::vector<GeoFeature> features;
  std::optional<CoordinateSource> kind;  // the layer's own
  std::vector<core::Diagnostic> notes;
};

// Records one READ.GEO.SOURCE_MALFORMED note: dropped once 16 notes are held or when a held note has
// the same message; the 16th is followed by one READ.GEO.NOTES_TRUNCATED note.
void record_reader_note(GeoReadState& state, std::string message);

// The ASCII letters (lower-cased) and digits of the name, in order; everything else dropped
// ("Bus Number" and "bus_number" give "busnumber", "Lat (deg)" gives "latdeg").
std::string normalize_geo_key(std::string_view name);

// Whether a normalised name is one of the names the records are read by (a CSV header holds one).
bool is_geo_header_name(std::string_view normalized);

// A coordinate: a JSON number, or a string trimmed of white space and of any leading and trailing
// apostrophes and double quotes, read as decimal text. Only finite values count.
std::optional<double> parse_coordinate_value(core::json::Value value);

// The points of a JSON array of [x, y, ...] positions; empty when any element is unusable.
std::vector<GeoPoint> parse_route_points(core::json::Value array);

// The key of a point: uid, bus key and name aliases (no index).
ElementKey read_point_key(const FieldRecord& record);

// The provenance a value names: the exact string "source", "synthetic", "manual" or "derived", or
// an object whose one member is such a name with the value null; nothing otherwise.
std::optional<CoordinateSource> read_coordinate_source(core::json::Value value);

// Appends at most one bus point, then at most one branch route, of a record. False when the record
// gave neither a feature nor a note.
bool extract_record_features(const FieldRecord& record, GeoReadState& state);

// Appends the branch route of a record and an already read list of at least two points, or records
// the note on a route that names nothing.
void build_route_feature(const FieldRecord& record, std::vector<GeoPoint> points, GeoReadState& state);

}  // namespace kelvane::tx
