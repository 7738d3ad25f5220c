// Stored form of reactive limits: {"kind": "min_max" | "capability_curve", "limits": {...}}.
//
// Readers accept the object (members in any order; `limits` met before `kind` is held and read
// once the kind is known) and the two-element array [kind, limits]. The limits are read by their
// records' tables on both roads, so their floats follow the stored float convention wherever
// `limits` stands. Values are not checked against each other.
#pragma once

#include <cstddef>
#include <vector>

#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "tx/network/reactive_limits.h"

namespace kelvane::facade {

// One ReactiveLimits value from JSON text or from a held value.
core::json::Result<tx::ReactiveLimits> read_reactive_capability_curve_text(core::json::Reader& reader);
core::json::Result<tx::ReactiveLimits> read_reactive_capability_curve_buffered(core::json::Value value);

// The limits of an already known variant (0 min_max, 1 capability_curve) from a held `limits`
// value that came before its `kind`.
core::json::Result<tx::ReactiveLimits> read_adjacent_reactive_limits_buffered(std::size_t variant,
                                                                               core::json::Value limits);
// The points of a curve from a held `points` value.
core::json::Result<std::vector<tx::ReactiveCapabilityCurvePoint>> read_capability_curve_points_buffered(
    core::json::Value points);

// Writes {"kind": ..., "limits": {...}} with `kind` first.
void write_reactive_limits(core::json::Writer& writer, const tx::ReactiveLimits& limits);

}  // namespace kelvane::facade
