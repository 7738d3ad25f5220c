// The typed value of a module document: a type tag and its body, `{"type": tag, "data": body}`.
//
// Every one of the value kinds has its fixed tag, listed in `k_stored_value_tags` in kind order
// (also the order in which a reader lists the accepted tags). This build carries the body of the
// balanced network; a value with another known tag is read through (its body checked as JSON and
// dropped) and marked as not available, so that the module document reader can refuse it with its
// own code once the envelope has been read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "dist/model/network.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade::stored {

namespace json = core::json;

// The value kinds in their fixed order.
enum class StoredValueKind : std::uint8_t {
  balanced_network,
  multiconductor_network,
  geo_layer,
  contingency_set,
  subsystem_set,
  monitored_set,
  balanced_operating_point,
  multiconductor_operating_point,
  balanced_time_series,
  multiconductor_time_series,
  balanced_operating_point_time_series,
  multiconductor_operating_point_time_series,
  balanced_scenario_set,
  multiconductor_scenario_set,
  balanced_operating_point_scenario_set,
  multiconductor_operating_point_scenario_set,
  balanced_time_series_scenario_set,
  multiconductor_time_series_scenario_set,
  balanced_operating_point_time_series_scenario_set,
  multiconductor_operating_point_time_series_scenario_set,
  dc_pf_instance,
  ac_pf_instance,
  dc_opf_instance,
  ac_opf_instance,
  mc_ac_pf_instance,
  mc_ac_opf_instance,
  lindist3flow_pf_instance,
  lindist3flow_opf_instance,
  ac_scuc_instance,
  dc_pf_solution,
  ac_pf_solution,
  dc_opf_solution,
  ac_opf_solution,
  socwr_opf_solution,
  mc_ac_pf_solution,
  mc_ac_opf_solution,
  lindist3flow_pf_solution,
  lindist3flow_opf_solution,
  ac_scuc_solution,
};

inline constexpr std::size_t k_stored_value_kind_count = 39;

// The type tags, indexed by kind.
inline constexpr std::array<std::string_view, k_stored_value_kind_count> k_stored_value_tags = {
    "kelvane.BalancedNetwork",
    "kelvane.MulticonductorNetwork",
    "kelvane.GeoLayer",
    "kelvane.ContingencySet",
    "kelvane.SubsystemSet",
    "kelvane.MonitoredSet",
    "kelvane.OperatingPoint<kelvane.BalancedNetwork>",
    "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>",
    "kelvane.TimeSeries<kelvane.BalancedNetwork>",
    "kelvane.TimeSeries<kelvane.MulticonductorNetwork>",
    "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>",
    "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>",
    "kelvane.ScenarioSet<kelvane.BalancedNetwork>",
    "kelvane.ScenarioSet<kelvane.MulticonductorNetwork>",
    "kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.BalancedNetwork>>",
    "kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>",
    "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>",
    "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.MulticonductorNetwork>>",
    "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>>",
    "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>>",
    "kelvane.DcPfInstance",
    "kelvane.AcPfInstance",
    "kelvane.DcOpfInstance",
    "kelvane.AcOpfInstance",
    "kelvane.McAcPfInstance",
    "kelvane.McAcOpfInstance",
    "kelvane.LinDist3FlowPfInstance",
    "kelvane.LinDist3FlowOpfInstance",
    "kelvane.AcScucInstance",
    "kelvane.DcPfSolution",
    "kelvane.AcPfSolution",
    "kelvane.DcOpfSolution",
    "kelvane.AcOpfSolution",
    "kelvane.SocwrOpfSolution",
    "kelvane.McAcPfSolution",
    "kelvane.McAcOpfSolution",
    "kelvane.LinDist3FlowPfSolution",
    "kelvane.LinDist3FlowOpfSolution",
    "kelvane.AcScucSolution",
};

std::string_view stored_value_tag(StoredValueKind kind) noexcept;
// The kind of a tag (exact, case-sensitive), or nothing.
std::optional<StoredValueKind> find_stored_value_kind(std::string_view tag) noexcept;

// A typed value. The body is the shared network for the balanced and multiconductor network kinds; for a kind whose
// body this build does not carry it is empty (only read documents hold such values).
struct StoredValue {
  StoredValueKind kind = StoredValueKind::balanced_network;
  std::variant<std::monostate, tx::BalancedNetwork, dist::MulticonductorNetwork> body;

  static StoredValue balanced(tx::BalancedNetwork network) {
    return StoredValue{StoredValueKind::balanced_network, std::move(network)};
  }
  static StoredValue multiconductor(dist::MulticonductorNetwork network) {
    return StoredValue{StoredValueKind::multiconductor_network, std::move(network)};
  }
  // Whether the body is held (false: a kind not available in this build).
  bool has_body() const noexcept { return body.index() != 0; }
  const tx::BalancedNetwork* balanced_network() const noexcept { return std::get_if<tx::BalancedNetwork>(&body); }
  const dist::MulticonductorNetwork* multiconductor_network() const noexcept {
    return std::get_if<dist::MulticonductorNetwork>(&body);
  }
};

// "adjacently tagged enum StoredValue": the expectation of a value that is no object or array.
inline constexpr std::string_view k_expect_stored_value = "adjacently tagged enum StoredValue";

// Reads a typed value at the reader: an object with `type` and `data` in either order (with `data`
// first the body is held and read once the tag is known), or the array [tag, body]. Refusals:
// another JSON kind (invalid type, "adjacently tagged enum StoredValue"); a member other than the
// two (invalid value, expected "type" or "data"); a repeated member ("duplicate field `x`"); a
// missing one ("missing field `type`", then `data`); an unknown tag ("unknown variant `x`, expected
// one of" the tags in kind order); a short array (invalid length); the body's own refusals.
json::Result<StoredValue> read_stored_value_text(json::Reader& reader);

// Writes the typed value as one object: `type` then `data`, into any writer (the indented text of
// module documents, compact text, or a value tree). Precondition: `value.has_body()`.
void write_stored_value(json::Writer& writer, const StoredValue& value);

// The value tree {"type": tag, "data": body} with the members and omissions of the text form; the
// module document checks resolve targets in it. Precondition: `value.has_body()`.
json::ValueTree write_stored_value_value(const StoredValue& value);

}  // namespace kelvane::facade::stored
