// Enumerations of BMOPF inverter records and geographic metadata.
#include "dist/bmopf/variants.h"

#include "core/json/held_reader.h"
#include "core/json/record.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// Turns the names of BMOPF enumerations into positions in token lists. The readers for single
// enumerations each pass their own token list to read_variant_value, which matches the name first
// and checks the payload second. unexpected_json supplies the wording for a payload that should
// not be there. No state is kept between calls, and failures come back in the returned Result.
core::json::Unexpected unexpected_json(core::json::Value value) {
  core::json::HeldReader held(value);
  core::json::Result<core::json::Unexpected> found = held.read_unexpected();
  // A failed description falls back to the map wording, so building an error message cannot itself
  // fail.
  return found.ok() ? *found : core::json::Unexpected::map();
}

core::json::Result<std::size_t> read_variant_value(std::string_view name, std::optional<core::json::Value> payload,
                                                   std::span<const std::string_view> names) {
  core::json::Result<std::size_t> index = core::json::match_variant(name, names);
  // An unknown name wins over a bad payload: "VAR" with a payload of 5 is reported as an unknown
  // variant, and the payload is not looked at.
  if (!index.ok()) return index;
  // An absent payload and an explicit JSON null count the same; even an empty object or false is
  // refused.
  if (payload && !payload->is_null()) {
    return core::json::invalid_type(unexpected_json(*payload), core::json::Expected(core::json::k_expect_unit));
  }
  return index;
}

// The result is an index into k_ibr_topology_tokens, so reordering that list changes what callers
// receive.
core::json::Result<std::size_t> read_ibr_topology_value(std::string_view name, VariantPayload payload) {
  return read_variant_value(name, payload, k_ibr_topology_tokens);
}
core::json::Result<std::size_t> read_prime_mover_value(std::string_view name, VariantPayload payload) {
  return read_variant_value(name, payload, k_prime_mover_tokens);
}
core::json::Result<std::size_t> read_voltage_aggregation_value(std::string_view name, VariantPayload payload) {
  return read_variant_value(name, payload, k_voltage_aggregation_tokens);
}
core::json::Result<std::size_t> read_voltage_reference_value(std::string_view name, VariantPayload payload) {
  return read_variant_value(name, payload, k_voltage_reference_tokens);
}
core::json::Result<std::size_t> read_q_unit_value(std::string_view name, VariantPayload payload) {
  return read_variant_value(name, payload, k_volt_var_q_unit_tokens);
}
core::json::Result<std::size_t> read_q_ref_value(std::string_view name, VariantPayload payload) {
  return read_variant_value(name, payload, k_volt_var_q_ref_tokens);
}
core::json::Result<std::size_t> read_p_unit_value(std::string_view name, VariantPayload payload) {
  return read_variant_value(name, payload, k_volt_watt_p_unit_tokens);
}
core::json::Result<std::size_t> read_p_ref_value(std::string_view name, VariantPayload payload) {
  return read_variant_value(name, payload, k_volt_watt_p_ref_tokens);
}
core::json::Result<std::size_t> read_dist_coordinate_source_value(std::string_view name, VariantPayload payload) {
  return read_variant_value(name, payload, core::k_coordinate_source_tokens);
}
// Matches the tag alone; there is no payload to check here, unlike the readers above.
core::json::Result<std::size_t> match_dist_coordinate_space_tag(std::string_view name) {
  return core::json::match_variant(name, core::k_coordinate_space_tokens);
}

}  // namespace kelvane::dist
