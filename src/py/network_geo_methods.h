// The geographic layer methods of both network handles: the canonical GeoJSON layer of the
// network's own coordinates, and a copy of the network with a sidecar's coordinates placed on it.
#pragma once

#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

ObjectRef balanced_to_geo_layer_json(PyObject* self);
ObjectRef balanced_apply_geo_layer(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef multiconductor_to_geo_layer_json(PyObject* self);
ObjectRef multiconductor_apply_geo_layer(PyObject* self, PyObject* args, PyObject* kwargs);

inline constexpr const char* k_to_geo_layer_json_doc =
    "to_geo_layer_json($self)\n--\n\nTransform this network's coordinates to the canonical GeoJSON layer.";
inline constexpr const char* k_balanced_apply_geo_layer_doc =
    "apply_geo_layer($self, text, name_hint=None)\n--\n\n"
    "Apply a geographic sidecar (any form `parse_geo` accepts) and return\n"
    "`(placed_network, report)`; this network is unchanged, matching\n"
    "`to_normalized` and the distribution equivalent. The placed copy drops\n"
    "the retained source text, so a same-format write re-serializes.";
inline constexpr const char* k_multiconductor_apply_geo_layer_doc =
    "apply_geo_layer($self, text, name_hint=None)\n--\n\n"
    "Apply a geographic sidecar (any form `parse_geo` accepts) and return\n"
    "`(placed_network, report)`; this network is unchanged. The placed copy\n"
    "drops the retained source text, so a same-format write re-serializes.";

}  // namespace kelvane::py
