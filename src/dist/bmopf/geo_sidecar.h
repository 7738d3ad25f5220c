// The GeoJSON member a BMOPF document keeps under `extras.geojson`: bus locations and line routes
// as features, and the coordinate space under "kelvane_geo".
//
//   std::optional<core::json::ValueTree> member = write_bmopf_geo_sidecar(*network);
//   std::variant<DistGeoMeta, std::string> geo = read_bmopf_geo_sidecar(meta, geojson);
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/json/value.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// The FeatureCollection of the network's located buses (finite x and y) and routed lines (at
// least two points, every coordinate finite), buses first, each kind in the byte order of its ids'
// JSON texts, with "kelvane_geo" describing `geo` and a top-level "crs" when the space states one
// other than "EPSG:4326". Nothing when no bus and no line qualifies.
std::optional<core::json::ValueTree> write_bmopf_geo_sidecar(const MulticonductorNetworkTables& network);

// The coordinate space of a document's geometries: the "kelvane_geo" member of `geojson` when it
// has one; else the "crs" of `meta`, else of `geojson`, else "EPSG:4326" (WGS84, EPSG:4326,
// OGC:CRS84 and the CRS84 URN in any ASCII case are geographic, other texts projected; the
// coordinate source is `source`). Pass null for an absent member. An unusable statement gives the
// error text ("invalid kelvane_geo metadata: {description}" or "invalid geometry coordinate
// reference system").
std::variant<DistGeoMeta, std::string> read_bmopf_geo_sidecar(core::json::Value meta, core::json::Value geojson);

}  // namespace kelvane::dist
