// The canonical GeoJSON document of a layer, and the layer of a balanced network's own coordinates.
//
// The document is a FeatureCollection with one more top-level member, "kelvane_geo", carrying the
// coordinate space, the layer's kind and the library version. Every object's members are in
// ascending byte order; optional members are left out when absent; numbers are the shortest
// round-trip text (exponents without "+"), a non-finite number is null; two-space indentation and
// no newline after the closing brace.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tx/geo/layer.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The canonical GeoJSON text of a layer.
std::string write_geo_layer_json(const GeoLayer& layer);
// The canonical GeoJSON text of the network's layer (balanced_geo_layer below), written feature by
// feature without holding the layer.
std::string write_balanced_geo_layer_json(const BalancedNetwork& network);

// About the length of write_balanced_geo_layer_json's text, from the network's sizes alone.
std::size_t estimated_balanced_geo_layer_bytes(const BalancedNetwork& network);

// About the size of the pieces below that keeps a piece's buffer small next to a large document.
inline constexpr std::size_t k_geo_piece_bytes = std::size_t{1} << 20;
// The same text handed to `sink` in consecutive pieces, each ending after a feature once it holds
// at least `piece_bytes` bytes (the last one ends the document), so that every piece is whole
// UTF-8 text and only a buffer of about `piece_bytes` is held at a time. A false return from the sink
// stops the writing: the result is then false.
bool write_balanced_geo_layer_json_pieces(const BalancedNetwork& network, std::size_t piece_bytes,
                                          const std::function<bool(std::string_view)>& sink);

// The layer of a network's located buses (keyed by element key, bus number and name) and routed
// branches (keyed by element key, with the end bus numbers), in list order, in the network's space.
GeoLayer balanced_geo_layer(const BalancedNetwork& network);

}  // namespace kelvane::tx
