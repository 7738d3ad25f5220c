// The coordinate source named by a variant identifier ("source", "synthetic", "manual", "derived"),
// as Egret and the geographic records state a location's provenance.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// The kind the identifier names (exact, case-sensitive); any other text is the unknown-variant
// error. `member_value` is given when the identifier came as the one member name of an object:
// that value must be null, else the invalid-type error (expected "unit").
core::json::Result<CoordinateSource> match_coordinate_source(
    std::string_view name, std::optional<core::json::Value> member_value = std::nullopt);

}  // namespace kelvane::tx
