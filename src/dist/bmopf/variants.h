// Enumerations of BMOPF inverter records and of geographic metadata read from their JSON form
// (a name and an optional payload), and the description of an unexpected JSON value.
//
//   read_ibr_topology_value("THREE_LEG", std::nullopt)   // 1
//   read_p_unit_value("VAR", std::nullopt)               // "unknown variant `VAR`, expected `VA_FRACTION` or `W`"
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"

namespace kelvane::dist {

// What a JSON value is, worded as the JSON readers' messages word it.
core::json::Unexpected unexpected_json(core::json::Value value);

// The position of `name` among `names` (exact bytes) when the payload is absent or null; otherwise
// "unknown variant `{name}`, expected {list}" or, for a known name with another payload,
// "invalid type: {payload}, expected unit".
core::json::Result<std::size_t> read_variant_value(std::string_view name, std::optional<core::json::Value> payload,
                                                   std::span<const std::string_view> names);

using VariantPayload = std::optional<core::json::Value>;
core::json::Result<std::size_t> read_ibr_topology_value(std::string_view name, VariantPayload payload);
core::json::Result<std::size_t> read_prime_mover_value(std::string_view name, VariantPayload payload);
core::json::Result<std::size_t> read_voltage_aggregation_value(std::string_view name, VariantPayload payload);
core::json::Result<std::size_t> read_voltage_reference_value(std::string_view name, VariantPayload payload);
core::json::Result<std::size_t> read_q_unit_value(std::string_view name, VariantPayload payload);
core::json::Result<std::size_t> read_q_ref_value(std::string_view name, VariantPayload payload);
core::json::Result<std::size_t> read_p_unit_value(std::string_view name, VariantPayload payload);
core::json::Result<std::size_t> read_p_ref_value(std::string_view name, VariantPayload payload);
// "source" 0, "synthetic" 1, "manual" 2, "derived" 3.
core::json::Result<std::size_t> read_dist_coordinate_source_value(std::string_view name, VariantPayload payload);
// "geographic" 0, "projected" 1, "diagram" 2, "unknown" 3.
core::json::Result<std::size_t> match_dist_coordinate_space_tag(std::string_view name);

}  // namespace kelvane::dist
