// The geographic sidecar reader: a headerless bus-coordinate CSV, CSV or JSON records with aliased
// names, or a GeoJSON FeatureCollection (the canonical layer document among them), read tolerantly
// into a layer. Input it cannot use is skipped with a READ.GEO.SOURCE_MALFORMED note (at most 16
// distinct notes, then one READ.GEO.NOTES_TRUNCATED); the read fails only on malformed JSON and on
// a text that yields no feature at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/collect/case_error.h"
#include "tx/geo/layer.h"

namespace kelvane::tx {

inline constexpr std::string_view k_geo_layer_label = "geo layer";

struct GeoLayerRead {
  GeoLayer layer;
  std::vector<core::Diagnostic> notes;
};

// Reads a sidecar text (UTF-8; a leading byte-order mark is dropped). The name hint's extension
// picks CSV ("csv") or JSON ("json", "geojson"); otherwise the first byte that is not blank decides
// ('[' or '{' is JSON). Failures are `FormatRead` "geo layer": "invalid JSON: " and the parser's
// message, or "no bus coordinates or branch routes found".
CaseResult<GeoLayerRead> read_geo_layer(std::string_view text, std::optional<std::string_view> name_hint);

// One decoded substation position of a display.
struct SubstationPosition {
  std::uint32_t number = 0;
  std::string name;
  double x = 0;
  double y = 0;
};

// The layer of a display's substation positions: a diagram space whose canvas has the display's
// width and height (no units), one substation point per position keyed by its number (and its name
// when not empty), in order.
GeoLayer build_substation_layer(const std::vector<SubstationPosition>& positions, std::uint16_t canvas_width,
                                std::uint16_t canvas_height);

}  // namespace kelvane::tx
