// The canonical GeoJSON layer writer.
#include "tx/geo/writer.h"

#include <cstddef>
#include <string>

#include "core/json/writer.h"
#include "core/version.h"

namespace kelvane::tx {
namespace {

using core::json::TextWriter;

void number(TextWriter& writer, double value) { writer.styled_float_value(value, core::json::FloatStyle::geojson); }

void optional_text(TextWriter& writer, std::string_view name, const std::optional<std::string>& value) {
  if (!value) return;
  writer.key(name);
  writer.string_value(*value);
}

void point(TextWriter& writer, const GeoPoint& at) {
  writer.begin_array(2);
  number(writer, at[0]);
  number(writer, at[1]);
  writer.end_array();
}

void write_space(TextWriter& writer, const GeoLayer& layer) {
  const CoordinateSpace& space = layer.space;
  writer.begin_object();
  if (space.kind == CoordinateSpaceKind::diagram && space.canvas) {
    const Canvas& canvas = *space.canvas;
    writer.key("canvas");
    writer.begin_object();
    if (canvas.height) {
      writer.key("height");
      number(writer, *canvas.height);
    }
    optional_text(writer, "units", canvas.units);
    if (canvas.width) {
      writer.key("width");
      number(writer, *canvas.width);
    }
    writer.end_object();
  }
  if (space.kind == CoordinateSpaceKind::geographic || space.kind == CoordinateSpaceKind::projected) {
    optional_text(writer, "crs", space.crs);
  }
  writer.key("kelvane_version");
  writer.string_value(core::k_release_version);
  if (layer.kind) {
    writer.key("kind");
    writer.string_value(coordinate_source_text(*layer.kind));
  }
  writer.key("space");
  writer.string_value(coordinate_space_text(space));
  writer.end_object();
}

void write_feature(TextWriter& writer, const GeoFeature& feature) {
  writer.begin_object();
  writer.key("geometry");
  writer.begin_object();
  writer.key("coordinates");
  const auto* at = std::get_if<GeoPoint>(&feature.geometry);
  if (at != nullptr) {
    point(writer, *at);
  } else {
    const auto& line = std::get<std::vector<GeoPoint>>(feature.geometry);
    writer.begin_array(line.size());
    for (const GeoPoint& each : line) point(writer, each);
    writer.end_array();
  }
  writer.key("type");
  writer.string_value(at != nullptr ? "Point" : "LineString");
  writer.end_object();

  writer.key("properties");
  writer.begin_object();
  optional_text(writer, "from", feature.from);
  optional_text(writer, "id", feature.key.id);
  if (feature.kind) {
    writer.key("kind");
    writer.string_value(coordinate_source_text(*feature.kind));
  }
  optional_text(writer, "name", feature.key.name);
  writer.key("target");
  writer.string_value(k_geo_target_tokens[static_cast<std::size_t>(feature.target)]);
  optional_text(writer, "to", feature.to);
  optional_text(writer, "uid", feature.key.uid);
  writer.end_object();

  writer.key("type");
  writer.string_value("Feature");
  writer.end_object();
}

// About the length of the document (the indentation and member names of each feature, its points
// and texts), so that a large document is written into one buffer rather than regrown.
std::size_t estimated_text_bytes(const GeoLayer& layer) {
  constexpr std::size_t k_feature_bytes = 200;
  constexpr std::size_t k_point_bytes = 80;
  constexpr std::size_t k_text_bytes = 24;
  const auto length = [](const std::optional<std::string>& text) { return text ? text->size() + k_text_bytes : 0; };
  std::size_t bytes = 512;
  for (const GeoFeature& feature : layer.features) {
    const auto* line = std::get_if<std::vector<GeoPoint>>(&feature.geometry);
    bytes += k_feature_bytes + k_point_bytes * (line != nullptr ? line->size() : 1) + length(feature.key.uid) +
             length(feature.key.id) + length(feature.key.name) + length(feature.from) + length(feature.to);
  }
  return bytes;
}

}  // namespace

std::string write_geo_layer_json(const GeoLayer& layer) {
  TextWriter writer(core::json::Layout::indented, estimated_text_bytes(layer));
  writer.begin_object();
  writer.key("features");
  writer.begin_array(layer.features.size());
  for (const GeoFeature& feature : layer.features) write_feature(writer, feature);
  writer.end_array();
  writer.key("kelvane_geo");
  write_space(writer, layer);
  writer.key("type");
  writer.string_value("FeatureCollection");
  writer.end_object();
  return writer.take();
}

GeoLayer balanced_geo_layer(const BalancedNetwork& network) {
  const BalancedNetworkTables& tables = network.tables();
  GeoLayer layer;
  if (tables.geo) {
    layer.space = tables.geo->space;
    layer.kind = tables.geo->kind;
  }
  std::size_t located = 0;
  for (const Bus& bus : tables.buses) located += bus.location ? 1 : 0;
  for (const Branch& branch : tables.branches) located += branch.route ? 1 : 0;
  layer.features.reserve(located);
  for (std::size_t i = 0; i < tables.buses.size(); ++i) {
    const Bus& bus = tables.buses[i];
    if (!bus.location) continue;
    layer.features.push_back(GeoFeature{GeoTarget::bus,
                                        ElementKey{element_key_text(bus.uid, "buses", i), std::to_string(bus.id),
                                                   bus.name, std::nullopt},
                                        GeoGeometry{GeoPoint{bus.location->x, bus.location->y}}, std::nullopt,
                                        std::nullopt, bus.location->kind});
  }
  for (std::size_t i = 0; i < tables.branches.size(); ++i) {
    const Branch& branch = tables.branches[i];
    if (!branch.route) continue;
    std::vector<GeoPoint> points;
    points.reserve(branch.route->size());
    for (const Location& at : *branch.route) points.push_back(GeoPoint{at.x, at.y});
    layer.features.push_back(GeoFeature{GeoTarget::branch,
                                        ElementKey{element_key_text(branch.uid, "branches", i), std::nullopt,
                                                   std::nullopt, std::nullopt},
                                        GeoGeometry{std::move(points)}, std::to_string(branch.from),
                                        std::to_string(branch.to), std::nullopt});
  }
  return layer;
}

}  // namespace kelvane::tx
