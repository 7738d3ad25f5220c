// Geographic layers of multiconductor networks: the layer a network's own coordinates make, and
// placing a layer on a network. Buses and lines are named in layers by their element keys
// ("buses:{i}", "lines:{i}") and by their ASCII-folded ids and names; lines also by 1-based index
// and by their (unordered) pair of end buses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dist/model/network.h"
#include "tx/geo/layer.h"
#include "tx/network/identity_hash.h"

namespace kelvane::facade {

using FoldedKeyTable = tx::TextMap<std::size_t>;
using EndpointPair = std::pair<std::string, std::string>;

// Seeded hash of an endpoint pair.
struct EndpointPairHash {
  std::size_t operator()(const EndpointPair& pair) const noexcept;
};
using EndpointPairTable = std::unordered_map<EndpointPair, std::size_t, EndpointPairHash>;

// The layer of the network's located buses and routed lines, in the network's space.
tx::GeoLayer multiconductor_geo_layer(const dist::MulticonductorNetwork& network);

// Places the layer on the network the handle holds (copied before its first change while shared).
// Never fails; its one note is on substation features, which this model cannot join.
tx::GeoMatchReport apply_geo_layer_multiconductor(dist::MulticonductorNetwork& network, const tx::GeoLayer& layer);

// The position under the ASCII-folded text; none for an absent text or an empty table.
std::optional<std::size_t> lookup_folded_key(const FoldedKeyTable& table, const std::optional<std::string>& text);

// Both texts folded, the byte-wise smaller first.
EndpointPair make_endpoint_pair_key(std::string_view a, std::string_view b);

// The bus a feature names: uid unchanged, then folded id, then folded name.
std::optional<std::size_t> find_feature_bus(const FoldedKeyTable& buses, const tx::GeoFeature& feature);
// The line a feature names: uid, id, name as for buses, then 1-based index, then endpoint pair.
std::optional<std::size_t> find_feature_line(const FoldedKeyTable& lines, const EndpointPairTable& pairs,
                                             std::size_t line_count, const tx::GeoFeature& feature);

// Replaces the route of the line at `position` with the points, all of the given kind.
void set_line_route(dist::MulticonductorNetwork& network, std::size_t position,
                    const std::vector<tx::GeoPoint>& points, std::optional<tx::CoordinateSource> kind);

}  // namespace kelvane::facade
