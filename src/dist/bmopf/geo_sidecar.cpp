// The GeoJSON member of BMOPF documents.
#include "dist/bmopf/geo_sidecar.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/json/error.h"
#include "core/json/writer.h"
#include "dist/bmopf/variants.h"

namespace kelvane::dist {
namespace {

using core::json::Value;
namespace json = core::json;

// Writes the located buses and routed lines of a network as a GeoJSON feature collection, and
// reads back which coordinate space such a collection uses. The writer picks the drawable records,
// sorts them by a text key, emits one feature for each and then adds a "kelvane_geo" member that
// holds the space, its reference system or canvas, and the source kind. The reader takes that
// member when it is there and otherwise derives the space from a plain "crs" statement. This
// constant ties the two together: the writer leaves it out of the top-level "crs", and the reader
// assumes it when no statement is found.
constexpr std::string_view k_wgs84 = "EPSG:4326";

// JSON has no form for NaN or infinity, so the writer filters with this before any point reaches
// `write_position`.
bool finite_point(const DistLocation& point) { return std::isfinite(point.x) && std::isfinite(point.y); }

// The order is x then y, and callers pass only points that were already found finite.
void write_position(json::TreeBuilder& builder, const DistLocation& point) {
  builder.begin_array(2);
  builder.float_value(point.x);
  builder.float_value(point.y);
  builder.end_array();
}

// The kind leads the key, so every bus sorts before every line; ids then compare as text, which
// puts "b10" ahead of "b2".
std::string sort_text(std::string_view kind, std::string_view id) {
  std::string out;
  json::append_json_string(out, kind);
  out += ':';
  json::append_json_string(out, id);
  return out;
}

// An absent value writes no member at all, while a non-finite one writes null, which
// `canvas_number` reads back as absent.
void write_canvas_number(json::TreeBuilder& builder, std::string_view key, const std::optional<double>& value) {
  if (!value) return;
  builder.key(key);
  if (std::isfinite(*value)) {
    builder.float_value(*value);
  } else {
    builder.null_value();
  }
}

// ---- Reading "kelvane_geo" ----

json::Result<std::optional<double>> canvas_number(Value value) {
  if (value.is_null()) return std::optional<double>();
  if (value.is_number()) return std::optional<double>(value.as_number().as_double());
  return json::invalid_type(unexpected_json(value), json::Expected(json::k_expect_f64));
}

// A null counts the same as a member left out; any other type than a string is an error.
json::Result<std::optional<std::string>> canvas_units(Value value) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(std::string(value.as_string()));
  return json::invalid_type(unexpected_json(value), json::Expected(json::k_expect_string));
}

// Accepts two shapes: an object with named members, or an array in the order width, height, units.
// {"width": 800, "units": "px"} and [800, null, "px"] give the same canvas.
json::Result<core::Canvas> read_canvas(Value value) {
  core::Canvas canvas;
  if (value.is_object()) {
    // Tracks the three known names only, so a repeated "width" is refused while unknown members
    // are skipped, repeated or not.
    bool seen[3] = {false, false, false};
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string_view name = value.member_name(i);
      const int slot = name == "width" ? 0 : name == "height" ? 1 : name == "units" ? 2 : -1;
      if (slot < 0) continue;
      if (seen[slot]) return json::duplicate_field(name);
      seen[slot] = true;
      if (slot == 2) {
        json::Result<std::optional<std::string>> units = canvas_units(value.member_value(i));
        if (!units.ok()) return std::move(units).error();
        canvas.units = std::move(*units);
      } else {
        json::Result<std::optional<double>> number = canvas_number(value.member_value(i));
        if (!number.ok()) return std::move(number).error();
        (slot == 0 ? canvas.width : canvas.height) = *number;
      }
    }
    return canvas;
  }
  if (value.is_array()) {
    // A shorter array is accepted and leaves the rest unset: [800] gives a width alone and [] an
    // empty canvas.
    if (value.size() > 3) return json::invalid_length(value.size(), json::Expected::elements_in_sequence(3));
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i == 2) {
        json::Result<std::optional<std::string>> units = canvas_units(value.element(i));
        if (!units.ok()) return std::move(units).error();
        canvas.units = std::move(*units);
      } else {
        json::Result<std::optional<double>> number = canvas_number(value.element(i));
        if (!number.ok()) return std::move(number).error();
        (i == 0 ? canvas.width : canvas.height) = *number;
      }
    }
    return canvas;
  }
  return json::invalid_type(unexpected_json(value), json::Expected::structure("DistCanvas"));
}

// Decodes in a fixed order, kind, space, then the one detail the space calls for, and returns the
// first failure; a bad "kind" is therefore reported even when "space" is missing too.
json::Result<DistGeoMeta> decode_geo_meta(Value value) {
  if (!value.is_object()) return json::invalid_type(unexpected_json(value), json::Expected::structure("DistGeoMeta"));
  DistGeoMeta meta;
  const std::optional<Value> kind = value.find("kind");
  if (kind && !kind->is_null()) {
    // A starting value only: every branch below assigns `index` before it is tested.
    json::Result<std::size_t> index = std::size_t{0};
    if (kind->is_string()) {
      index = read_dist_coordinate_source_value(kind->as_string(), std::nullopt);
    } else if (kind->is_object() && kind->size() == 1) {
      // The single-member object form names the variant by its key and hands the member's value
      // along for the value reader to judge.
      index = read_dist_coordinate_source_value(kind->member_name(0), kind->member_value(0));
    } else if (kind->is_object()) {
      index = json::invalid_value(json::Unexpected::map(), json::Expected("map with a single key"));
    } else {
      index = json::invalid_type(unexpected_json(*kind), json::Expected("string or map"));
    }
    if (!index.ok()) return std::move(index).error();
    // The cast relies on the reader's index following the order of the enumerators; the same holds
    // for `tag` below.
    meta.kind = static_cast<CoordinateSource>(*index);
  }
  const std::optional<Value> space = value.find("space");
  // Unlike "kind", this member is required, and an explicit null falls through to the type error
  // rather than counting as absent.
  if (!space) return json::missing_field("space");
  std::size_t tag = 0;
  if (space->is_string()) {
    json::Result<std::size_t> index = match_dist_coordinate_space_tag(space->as_string());
    if (!index.ok()) return std::move(index).error();
    tag = *index;
  } else if (space->is_number() && space->as_number().kind == json::NumberKind::u64) {
    // The space may also be given by its position, 0 to 3; 4 or more is refused here, before the
    // cast to the enumeration.
    if (space->as_number().u64 > 3) {
      return json::invalid_value(unexpected_json(*space), json::Expected(json::Expected::Form::variant_index, {}, 4));
    }
    tag = static_cast<std::size_t>(space->as_number().u64);
  } else {
    return json::invalid_type(unexpected_json(*space), json::Expected(json::k_expect_variant_identifier));
  }
  meta.space.kind = static_cast<core::CoordinateSpaceKind>(tag);
  // "crs" is looked at for these two kinds alone and "canvas" for a diagram alone, so a malformed
  // member that does not belong to the space is ignored.
  if (meta.space.kind == core::CoordinateSpaceKind::geographic || meta.space.kind == core::CoordinateSpaceKind::projected) {
    const std::optional<Value> crs = value.find("crs");
    if (crs && !crs->is_null()) {
      if (!crs->is_string()) return json::invalid_type(unexpected_json(*crs), json::Expected(json::k_expect_string));
      meta.space.crs = std::string(crs->as_string());
    }
  } else if (meta.space.kind == core::CoordinateSpaceKind::diagram) {
    const std::optional<Value> canvas = value.find("canvas");
    if (canvas && !canvas->is_null()) {
      json::Result<core::Canvas> read = read_canvas(*canvas);
      if (!read.ok()) return std::move(read).error();
      meta.space.canvas = std::move(*read);
    }
  }
  return meta;
}

// Whether the text is empty or white space only (ASCII and the Unicode spaces in UTF-8).
bool is_blank_text(std::string_view text) {
  // `i` stays on the start of a character: each match advances it by the whole length of the space
  // it found.
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    static constexpr std::string_view k_spaces[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8",
                                                    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    bool matched = false;
    for (std::string_view space : k_spaces) {
      if (rest.starts_with(space)) {
        i += space.size();
        matched = true;
        break;
      }
    }
    // U+2000 to U+200A.
    if (!matched && rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' &&
        static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A) {
      i += 3;
      matched = true;
    }
    // The first character that is no space settles the answer; running off the end, as empty text
    // does at once, means blank.
    if (!matched) return false;
  }
  return true;
}

}  // namespace

std::optional<json::ValueTree> write_bmopf_geo_sidecar(const MulticonductorNetworkTables& network) {
  // `index` points into the buses when `bus` is set and into the lines otherwise, so sorting moves
  // these small records and not the network's own.
  struct Feature {
    std::string key;
    bool bus;
    std::size_t index;
  };
  std::vector<Feature> features;
  for (std::size_t i = 0; i < network.buses.size(); ++i) {
    const DistBus& bus = network.buses[i];
    if (bus.location && finite_point(*bus.location)) features.push_back({sort_text("bus", bus.id), true, i});
  }
  for (std::size_t i = 0; i < network.lines.size(); ++i) {
    const DistLine& line = network.lines[i];
    // One non-finite point drops the whole line, as does a route of fewer than two points, the
    // least a LineString may have.
    if (!line.route || line.route->size() < 2 || !std::all_of(line.route->begin(), line.route->end(), finite_point)) {
      continue;
    }
    features.push_back({sort_text("line", line.name), false, i});
  }
  // With nothing to draw there is no sidecar at all, so the network's metadata is not written
  // either.
  if (features.empty()) return std::nullopt;
  // Records with equal keys, such as two lines of one name, keep their table order, which makes
  // the output repeatable.
  std::stable_sort(features.begin(), features.end(), [](const Feature& a, const Feature& b) { return a.key < b.key; });

  const DistGeoMeta meta = network.geo.value_or(DistGeoMeta{});
  json::TreeBuilder builder(json::ObjectOrder::sorted);
  builder.begin_object();
  builder.key("type");
  builder.string_value("FeatureCollection");
  builder.key("features");
  builder.begin_array(features.size());
  for (const Feature& feature : features) {
    builder.begin_object();
    builder.key("type");
    builder.string_value("Feature");
    builder.key("properties");
    builder.begin_object();
    if (feature.bus) {
      builder.key("kind");
      builder.string_value("bus");
      builder.key("id");
      builder.string_value(network.buses[feature.index].id);
    } else {
      const DistLine& line = network.lines[feature.index];
      builder.key("kind");
      builder.string_value("line");
      builder.key("id");
      builder.string_value(line.name);
      builder.key("bus_from");
      builder.string_value(line.bus_from);
      builder.key("bus_to");
      builder.string_value(line.bus_to);
    }
    builder.end_object();
    builder.key("geometry");
    builder.begin_object();
    if (feature.bus) {
      builder.key("type");
      builder.string_value("Point");
      builder.key("coordinates");
      // `location` here and `route` below can be dereferenced because the collecting loops took
      // only records that have them.
      write_position(builder, *network.buses[feature.index].location);
    } else {
      builder.key("type");
      builder.string_value("LineString");
      builder.key("coordinates");
      const std::vector<DistLocation>& route = *network.lines[feature.index].route;
      builder.begin_array(route.size());
      for (const DistLocation& point : route) write_position(builder, point);
      builder.end_array();
    }
    builder.end_object();
    builder.end_object();
  }
  builder.end_array();
  // The metadata, and the reference system the space states when it is not the default one.
  builder.key("kelvane_geo");
  builder.begin_object();
  builder.key("space");
  // The token tables are indexed by the enumerator's value, so their order must match the
  // enumeration.
  builder.string_value(core::k_coordinate_space_tokens[static_cast<std::size_t>(meta.space.kind)]);
  const bool located = meta.space.kind == core::CoordinateSpaceKind::geographic ||
                       meta.space.kind == core::CoordinateSpaceKind::projected;
  // Stated here even when it equals the default, so the exact text survives in the metadata.
  if (located && meta.space.crs) {
    builder.key("crs");
    builder.string_value(*meta.space.crs);
  }
  if (meta.space.kind == core::CoordinateSpaceKind::diagram && meta.space.canvas) {
    builder.key("canvas");
    builder.begin_object();
    write_canvas_number(builder, "width", meta.space.canvas->width);
    write_canvas_number(builder, "height", meta.space.canvas->height);
    if (meta.space.canvas->units) {
      builder.key("units");
      builder.string_value(*meta.space.canvas->units);
    }
    builder.end_object();
  }
  if (meta.kind) {
    builder.key("kind");
    builder.string_value(core::k_coordinate_source_tokens[static_cast<std::size_t>(*meta.kind)]);
  }
  builder.end_object();
  std::optional<std::string> stated;
  // A geographic space without a crs counts as the default and so gets no top-level "crs";
  // "OGC:CRS84" would get one. The comparison is exact, so "epsg:4326" is written out too.
  if (meta.space.kind == core::CoordinateSpaceKind::geographic) stated = meta.space.crs.value_or(std::string(k_wgs84));
  // A projected space without a crs leaves `stated` empty, and no top-level member is written.
  if (meta.space.kind == core::CoordinateSpaceKind::projected) stated = meta.space.crs;
  if (stated && *stated != k_wgs84) {
    builder.key("crs");
    builder.string_value(*stated);
  }
  builder.end_object();
  return builder.finish();
}

std::variant<DistGeoMeta, std::string> read_bmopf_geo_sidecar(Value meta, Value geojson) {
  if (geojson.is_object()) {
    // When present, this member decides alone: "crs" statements are not consulted, and a decoding
    // error is returned rather than falling back to them.
    if (const std::optional<Value> metadata = geojson.find("kelvane_geo")) {
      json::Result<DistGeoMeta> decoded = decode_geo_meta(*metadata);
      if (!decoded.ok()) return std::string("invalid kelvane_geo metadata: ") + decoded.error().message();
      return std::move(*decoded);
    }
  }
  std::optional<Value> statement;
  if (meta.is_object()) statement = meta.find("crs");
  // The document's own metadata goes first; a "crs" found there, even a malformed one, keeps the
  // GeoJSON statement from being used.
  if (!statement && geojson.is_object()) statement = geojson.find("crs");
  std::string text(k_wgs84);
  if (statement) {
    // Takes a plain string or the object form {"properties": {"name": "EPSG:3857"}}.
    std::optional<Value> named = statement->is_string() ? statement : statement->at_pointer("/properties/name");
    if (!named || !named->is_string()) return std::string("invalid geometry coordinate reference system");
    text = std::string(named->as_string());
  }
  // Without this test a blank name would pass below as a projected system.
  if (is_blank_text(text)) return std::string("invalid geometry coordinate reference system");
  // The folded copy serves the comparison only: "epsg:4326" is recognised as geographic, yet `crs`
  // keeps the spelling of the document.
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  DistGeoMeta out;
  const bool geographic =
      upper == "WGS84" || upper == k_wgs84 || upper == "OGC:CRS84" || upper == "URN:OGC:DEF:CRS:OGC:1.3:CRS84";
  // Any name not listed above counts as projected, so "EPSG:3857" gives a projected space with
  // that text as its crs.
  out.space.kind = geographic ? core::CoordinateSpaceKind::geographic : core::CoordinateSpaceKind::projected;
  out.space.crs = std::move(text);
  out.kind = CoordinateSource::source;
  return out;
}

}  // namespace kelvane::dist
