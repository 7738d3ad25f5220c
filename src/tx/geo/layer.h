// Geographic layers: a coordinate space and an ordered list of located features, each naming the
// network element it locates (a bus, a branch or a substation) by identity texts and carrying a
// point or a route. Layers are read from sidecars (tx/geo/reader.h), derived from networks and
// written as the canonical GeoJSON document (tx/geo/writer.h), and placed onto copies of networks
// (tx/geo/placement.h). A layer owns all its texts and points; copies are deep.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tx/network/records.h"

namespace kelvane::tx {

// What a feature locates.
enum class GeoTarget : std::uint8_t { bus, branch, substation };
inline constexpr std::array<std::string_view, 3> k_geo_target_tokens = {"bus", "branch", "substation"};

// One coordinate pair: x (longitude or abscissa), then y (latitude or ordinate).
using GeoPoint = std::array<double, 2>;
// A point, or a line string (a list of points, possibly empty). The points of a line string carry
// no kind of their own: the feature's kind stands for all of them.
using GeoGeometry = std::variant<GeoPoint, std::vector<GeoPoint>>;
inline constexpr std::array<std::string_view, 2> k_geo_geometry_tokens = {"point", "line_string"};

// How a feature names its element. `index` is the 1-based place of a branch in the network's
// branch list (only branch placement reads it).
struct ElementKey {
  std::optional<std::string> uid;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::uint64_t> index;
  friend bool operator==(const ElementKey&, const ElementKey&) = default;
};

struct GeoFeature {
  GeoTarget target = GeoTarget::bus;
  ElementKey key;
  GeoGeometry geometry;
  // The identities of a branch's end buses (a balanced network's bus numbers as decimal text).
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<CoordinateSource> kind;
  friend bool operator==(const GeoFeature&, const GeoFeature&) = default;
};

// A new layer is in the unknown space, without kind or features.
struct GeoLayer {
  CoordinateSpace space;
  std::optional<CoordinateSource> kind;
  std::vector<GeoFeature> features;
  friend bool operator==(const GeoLayer&, const GeoLayer&) = default;
};

// What placing a layer on a network matched and left unlocated.
struct GeoMatchReport {
  std::vector<std::string> notes;
  std::uint64_t matched_buses = 0;
  std::uint64_t matched_branches = 0;
  std::uint64_t unmatched_features = 0;  // substation features included
  std::uint64_t unlocated_buses = 0;
  std::uint64_t unlocated_branches = 0;
  friend bool operator==(const GeoMatchReport&, const GeoMatchReport&) = default;
};

// The element key of a network element: its uid when it has one, else the list name, a colon and
// the element's 0-based position ("buses:3", "branches:0", "lines:2").
std::string element_key_text(const std::optional<std::string>& uid, std::string_view list, std::size_t position);
// The same key without a text of its own: the uid, or the key written over `out` (for indexes
// that key every element of a network).
std::string_view element_key_into(std::string& out, const std::optional<std::string>& uid, std::string_view list,
                                  std::size_t position);

// The text of a coordinate space's variant ("geographic", "projected", "diagram", "unknown").
constexpr std::string_view coordinate_space_text(const CoordinateSpace& space) noexcept {
  return k_coordinate_space_tokens[static_cast<std::size_t>(space.kind)];
}

// The text of a coordinate source ("source", "synthetic", "manual", "derived").
constexpr std::string_view coordinate_source_text(CoordinateSource kind) noexcept {
  return k_coordinate_source_tokens[static_cast<std::size_t>(kind)];
}

// A text of one optional "+" and one or more ASCII digits whose value fits in 64 bits ("+7",
// "0012"); none for anything else ("-7", "7.0", "+", "1e3", "", " 7").
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) noexcept;

}  // namespace kelvane::tx
