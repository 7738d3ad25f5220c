// The canonical GeoJSON layer writer.
#include "tx/geo/writer.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/writer.h"
#include "core/version.h"

namespace kelvane::tx {
namespace {

using core::json::TextWriter;

// Coordinates and canvas sizes both go through here, so the document has one number style.
void geojson_number(TextWriter& writer, double value) { writer.styled_float_value(value, core::json::FloatStyle::geojson); }

// An absent value writes neither key nor null, while a present but empty string is still written.
void optional_text(TextWriter& writer, std::string_view name, const std::optional<std::string>& value) {
  if (!value) return;
  writer.key(name);
  writer.string_value(*value);
}

void point(TextWriter& writer, const GeoPoint& at) {
  writer.begin_array(2);
  geojson_number(writer, at[0]);
  geojson_number(writer, at[1]);
  writer.end_array();
}

// Members are written in ascending name order, here and in the other objects of the document, so a
// new member belongs at its alphabetical place. A canvas is written for a diagram space alone, and
// a crs for a geographic or projected one; values held by another kind of space are left out.
void write_space(TextWriter& writer, const CoordinateSpace& space, std::optional<CoordinateSource> kind) {
  writer.begin_object();
  if (space.kind == CoordinateSpaceKind::diagram && space.canvas) {
    const Canvas& canvas = *space.canvas;
    writer.key("canvas");
    writer.begin_object();
    if (canvas.height) {
      writer.key("height");
      geojson_number(writer, *canvas.height);
    }
    optional_text(writer, "units", canvas.units);
    if (canvas.width) {
      writer.key("width");
      geojson_number(writer, *canvas.width);
    }
    writer.end_object();
  }
  if (space.kind == CoordinateSpaceKind::geographic || space.kind == CoordinateSpaceKind::projected) {
    optional_text(writer, "crs", space.crs);
  }
  writer.key("kelvane_version");
  writer.string_value(core::k_release_version);
  if (kind) {
    writer.key("kind");
    writer.string_value(coordinate_source_text(*kind));
  }
  writer.key("space");
  writer.string_value(coordinate_space_text(space));
  writer.end_object();
}

// The key's index is not written, so a feature identified by its index alone loses that identity
// in the text.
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
  // The enum value indexes the token table, so the order of GeoTarget and that of the tokens must
  // change together.
  writer.string_value(k_geo_target_tokens[static_cast<std::size_t>(feature.target)]);
  optional_text(writer, "to", feature.to);
  optional_text(writer, "uid", feature.key.uid);
  writer.end_object();

  writer.key("type");
  writer.string_value("Feature");
  writer.end_object();
}

// About the length of a feature in the document (its indentation, member names, points and
// texts), so that a large document is written into one buffer rather than regrown.
constexpr std::size_t k_document_bytes = 512;
// These figures size a buffer and do not limit the output; a change to them leaves the text the
// same.
constexpr std::size_t k_feature_bytes = 200;
constexpr std::size_t k_point_bytes = 80;
constexpr std::size_t k_text_bytes = 24;
constexpr std::size_t k_number_text_bytes = k_text_bytes + 20;

// An absent text costs nothing because optional_text writes nothing for it. A present one adds 24
// for its surroundings, so "12" counts as 26.
std::size_t text_bytes(const std::optional<std::string>& text) { return text ? text->size() + k_text_bytes : 0; }

// A layer with one point whose only text is the id "12" comes to 512 + 200 + 80 + 26 = 818.
std::size_t estimated_text_bytes(const GeoLayer& layer) {
  std::size_t bytes = k_document_bytes;
  for (const GeoFeature& feature : layer.features) {
    const auto* line = std::get_if<std::vector<GeoPoint>>(&feature.geometry);
    bytes += k_feature_bytes + k_point_bytes * (line != nullptr ? line->size() : 1) + text_bytes(feature.key.uid) +
             text_bytes(feature.key.id) + text_bytes(feature.key.name) + text_bytes(feature.from) +
             text_bytes(feature.to);
  }
  return bytes;
}

// The document around the features that `write_features` writes (`count` of them).
template <class WriteFeatures>
std::string write_document(const CoordinateSpace& space, std::optional<CoordinateSource> kind, std::size_t count,
                           std::size_t estimated_bytes, const WriteFeatures& write_features) {
  TextWriter writer(core::json::Layout::indented, estimated_bytes);
  writer.begin_object();
  writer.key("features");
  // The count is given before any feature is written, so the callback has to write exactly that
  // many elements.
  writer.begin_array(count);
  write_features(writer);
  writer.end_array();
  writer.key("kelvane_geo");
  write_space(writer, space, kind);
  writer.key("type");
  writer.string_value("FeatureCollection");
  writer.end_object();
  return writer.take();
}

// The number of located buses and routed branches, and about the length of their document (see
// the constants above).
struct NetworkTextSize {
  std::size_t features = 0;
  std::size_t bytes = k_document_bytes;
};

// The tests for location and route must stay the same as those in for_each_located, because the
// count found here is announced for the array that the other function fills.
NetworkTextSize network_text_size(const BalancedNetworkTables& tables) {
  NetworkTextSize size;
  for (const Bus& bus : tables.buses) {
    if (!bus.location) continue;
    ++size.features;
    // The two number allowances cover the bus id and the uid, which may have to be made from the
    // position. A bus with neither uid nor name adds 200 + 80 + 2 * 44 = 368.
    size.bytes += k_feature_bytes + k_point_bytes + (bus.uid ? bus.uid->size() : 0) + 2 * k_number_text_bytes +
                  text_bytes(bus.name);
  }
  for (const Branch& branch : tables.branches) {
    if (!branch.route) continue;
    ++size.features;
    // Three allowances, for the uid and the two end buses. A route of three points without a uid
    // adds 200 + 240 + 132 = 572.
    size.bytes += k_feature_bytes + k_point_bytes * branch.route->size() + (branch.uid ? branch.uid->size() : 0) +
                  3 * k_number_text_bytes;
  }
  return size;
}

// The element key written over `out` (its storage reused).
void assign_element_key(std::optional<std::string>& out, const std::optional<std::string>& uid, std::string_view list,
                        std::size_t position) {
  // Assigning into the held string keeps its capacity from one element to the next.
  std::string& text = out ? *out : out.emplace();
  if (uid) {
    text.assign(*uid);
  } else {
    // The position counts the whole table, including elements without a location or route, so the
    // key does not shift when another element gains or loses one.
    element_key_into(text, uid, list, position);
  }
}

// The feature of a located bus, over `out` (its storage reused).
void fill_bus_feature(const Bus& bus, std::size_t position, GeoFeature& out) {
  // The same feature object is filled again and again, so each member must be set or reset here;
  // one left out would carry over from the element before. The caller has already checked that the
  // bus has a location.
  out.target = GeoTarget::bus;
  assign_element_key(out.key.uid, bus.uid, "buses", position);
  out.key.id = std::to_string(bus.id);
  out.key.name = bus.name;
  out.key.index.reset();
  out.geometry = GeoPoint{bus.location->x, bus.location->y};
  out.from.reset();
  out.to.reset();
  out.kind = bus.location->kind;
}

// The feature of a routed branch, over `out` (its storage reused).
void fill_branch_feature(const Branch& branch, std::size_t position, GeoFeature& out) {
  out.target = GeoTarget::branch;
  assign_element_key(out.key.uid, branch.uid, "branches", position);
  out.key.id.reset();
  out.key.name.reset();
  out.key.index.reset();
  auto* points = std::get_if<std::vector<GeoPoint>>(&out.geometry);
  // The first branch after a bus finds a point in the geometry and replaces it with a new vector.
  // Later branches find that vector, and clear() keeps its capacity.
  if (points == nullptr) points = &out.geometry.emplace<std::vector<GeoPoint>>();
  points->clear();
  points->reserve(branch.route->size());
  for (const Location& at : *branch.route) points->push_back(GeoPoint{at.x, at.y});
  out.from = std::to_string(branch.from);
  out.to = std::to_string(branch.to);
  // Without this reset a branch would be written with the kind of the last bus.
  out.kind.reset();
}

// The located buses and routed branches of a network in list order.
template <class Visit>
void for_each_located(const BalancedNetworkTables& tables, const Visit& visit) {
  // One feature serves the whole walk. A visitor sees it only until the next element overwrites
  // it, so one that keeps features has to copy them.
  GeoFeature feature;
  for (std::size_t i = 0; i < tables.buses.size(); ++i) {
    if (!tables.buses[i].location) continue;
    fill_bus_feature(tables.buses[i], i, feature);
    visit(feature);
  }
  for (std::size_t i = 0; i < tables.branches.size(); ++i) {
    if (!tables.branches[i].route) continue;
    fill_branch_feature(tables.branches[i], i, feature);
    visit(feature);
  }
}

CoordinateSpace network_space(const BalancedNetworkTables& tables) {
  // A network without geo data still gets a space member, written from the default
  // CoordinateSpace.
  return tables.geo ? tables.geo->space : CoordinateSpace{};
}

std::optional<CoordinateSource> network_kind(const BalancedNetworkTables& tables) {
  return tables.geo ? tables.geo->kind : std::nullopt;
}

}  // namespace

std::string write_geo_layer_json(const GeoLayer& layer) {
  return write_document(layer.space, layer.kind, layer.features.size(), estimated_text_bytes(layer),
                        [&](TextWriter& writer) {
                          for (const GeoFeature& feature : layer.features) write_feature(writer, feature);
                        });
}

std::string write_balanced_geo_layer_json(const BalancedNetwork& network) {
  const BalancedNetworkTables& tables = network.tables();
  // The tables are walked twice, once to count and size and once to write, so no GeoLayer is built
  // in between.
  const NetworkTextSize size = network_text_size(tables);
  return write_document(network_space(tables), network_kind(tables), size.features, size.bytes,
                        [&](TextWriter& writer) {
                          for_each_located(tables, [&](const GeoFeature& feature) { write_feature(writer, feature); });
                        });
}

std::size_t estimated_balanced_geo_layer_bytes(const BalancedNetwork& network) {
  // An estimate, not the exact length; a network with nothing located gives 512.
  return network_text_size(network.tables()).bytes;
}

// Joined in order, the pieces are the text write_balanced_geo_layer_json returns. Cuts fall
// between features, so a piece handed on from the loop has at least piece_bytes and may run past
// it by part of a feature. The result is false as soon as the sink has refused a piece, the last
// one included.
bool write_balanced_geo_layer_json_pieces(const BalancedNetwork& network, std::size_t piece_bytes,
                                          const std::function<bool(std::string_view)>& sink) {
  const BalancedNetworkTables& tables = network.tables();
  const NetworkTextSize size = network_text_size(tables);
  // Half a piece is added because the feature that crosses the limit is still written whole. With
  // pieces of 1000 bytes and an estimate of 50000 the room is 1500; with an estimate of 880 it is
  // 880.
  const std::size_t room = std::min(size.bytes, piece_bytes + piece_bytes / 2);
  // Each piece is written by a writer of its own placed where the document's features stand:
  // after the first, a writer opens the object and the array and writes a null element, whose text
  // is left out, so that its first feature follows a separator exactly as in the whole document.
  std::size_t skipped = 0;
  std::optional<TextWriter> writer;
  const auto open = [&](bool first) {
    writer.emplace(core::json::Layout::indented, room);
    writer->begin_object();
    writer->key("features");
    writer->begin_array(size.features);
    if (!first) writer->null_value();
    // Measured after the null, so the separator before the next feature falls in the part that is
    // handed on.
    skipped = first ? 0 : writer->text().size();
  };
  // The view points into the current writer's text, which the next open replaces, so the sink must
  // copy what it wants to keep.
  const auto hand_on = [&] { return sink(std::string_view(writer->text()).substr(skipped)); };
  open(true);
  bool handed = true;
  for_each_located(tables, [&](const GeoFeature& feature) {
    // The walk cannot be stopped from inside, so after a refusal the remaining features are passed
    // over here.
    if (!handed) return;
    write_feature(*writer, feature);
    // The opening text is subtracted, so that only bytes not yet handed on count towards the
    // piece.
    if (writer->text().size() - skipped < piece_bytes) return;
    handed = hand_on();
    // Opened even after the last feature, so the closing members below have a writer at the right
    // depth. The final piece may then hold nothing but the end of the document.
    open(false);
  });
  // Must come before the closing members, or the sink would be called again after it had refused.
  if (!handed) return false;
  writer->end_array();
  writer->key("kelvane_geo");
  write_space(*writer, network_space(tables), network_kind(tables));
  writer->key("type");
  writer->string_value("FeatureCollection");
  writer->end_object();
  return hand_on();
}

GeoLayer balanced_geo_layer(const BalancedNetwork& network) {
  const BalancedNetworkTables& tables = network.tables();
  GeoLayer layer;
  layer.space = network_space(tables);
  layer.kind = network_kind(tables);
  // Counted with the same tests as the walk, so the reserved room fits exactly and the features
  // are not moved while the list grows.
  std::size_t located = 0;
  for (const Bus& bus : tables.buses) located += bus.location ? 1 : 0;
  for (const Branch& branch : tables.branches) located += branch.route ? 1 : 0;
  layer.features.reserve(located);
  // push_back copies, as it must, because the walk reuses the feature it passes.
  for_each_located(tables, [&](const GeoFeature& feature) { layer.features.push_back(feature); });
  return layer;
}

}  // namespace kelvane::tx
