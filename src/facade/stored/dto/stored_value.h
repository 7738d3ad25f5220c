// The typed value of a module document: a type tag and its body, `{"type": tag, "data": body}`.
//
// Every one of the value kinds has its fixed tag, listed in `k_stored_value_tags` in kind order
// (also the order in which a reader lists the accepted tags), and its body record (`BodyOf<kind>`),
// whose member table drives the indented writer, the value tree and both readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "dist/model/network.h"
#include "facade/stored/dto/collection_records.h"
#include "facade/stored/dto/instance_records.h"
#include "facade/stored/dto/set_records.h"
#include "facade/stored/dto/solution_records.h"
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

// The body record of each kind: a kind without one does not compile.
template <StoredValueKind Kind>
struct BodyOf;
#define KELVANE_BODY_OF(Kind, Type) \
  template <>                       \
  struct BodyOf<StoredValueKind::Kind> { using type = Type; }
KELVANE_BODY_OF(balanced_network, tx::BalancedNetwork);
KELVANE_BODY_OF(multiconductor_network, dist::MulticonductorNetwork);
KELVANE_BODY_OF(geo_layer, GeoLayer);
KELVANE_BODY_OF(contingency_set, ContingencySet);
KELVANE_BODY_OF(subsystem_set, SubsystemSet);
KELVANE_BODY_OF(monitored_set, MonitoredSet);
KELVANE_BODY_OF(balanced_operating_point, StoredOperatingPoint<tx::BalancedNetwork>);
KELVANE_BODY_OF(balanced_time_series, StoredTimeSeries<tx::BalancedNetwork>);
KELVANE_BODY_OF(balanced_operating_point_time_series, StoredOperatingPointTimeSeries<tx::BalancedNetwork>);
KELVANE_BODY_OF(balanced_scenario_set, StoredScenarioSet<tx::BalancedNetwork>);
KELVANE_BODY_OF(balanced_operating_point_scenario_set, StoredOperatingPointScenarioSet<tx::BalancedNetwork>);
KELVANE_BODY_OF(balanced_time_series_scenario_set, StoredScenarioSet<StoredTimeSeries<tx::BalancedNetwork>>);
KELVANE_BODY_OF(balanced_operating_point_time_series_scenario_set,
                StoredScenarioSet<StoredOperatingPointTimeSeries<tx::BalancedNetwork>>);
KELVANE_BODY_OF(multiconductor_time_series, StoredTimeSeries<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(multiconductor_scenario_set, StoredScenarioSet<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(multiconductor_time_series_scenario_set,
                StoredScenarioSet<StoredTimeSeries<dist::MulticonductorNetwork>>);
KELVANE_BODY_OF(multiconductor_operating_point, StoredOperatingPoint<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(multiconductor_operating_point_time_series,
                StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(multiconductor_operating_point_scenario_set,
                StoredOperatingPointScenarioSet<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(multiconductor_operating_point_time_series_scenario_set,
                StoredScenarioSet<StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>>);
KELVANE_BODY_OF(dc_pf_instance, DcPfInstance);
KELVANE_BODY_OF(ac_pf_instance, AcPfInstance);
KELVANE_BODY_OF(dc_opf_instance, DcOpfInstance);
KELVANE_BODY_OF(ac_opf_instance, AcOpfInstance);
KELVANE_BODY_OF(mc_ac_pf_instance, McAcPfInstance<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(mc_ac_opf_instance, McAcOpfInstance<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(lindist3flow_pf_instance, LinDist3FlowPfInstance<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(lindist3flow_opf_instance, LinDist3FlowOpfInstance<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(ac_scuc_instance, AcScucInstance);
KELVANE_BODY_OF(dc_pf_solution, DcPfSolution);
KELVANE_BODY_OF(ac_pf_solution, AcPfSolution);
KELVANE_BODY_OF(dc_opf_solution, DcOpfSolution);
KELVANE_BODY_OF(ac_opf_solution, AcOpfSolution);
KELVANE_BODY_OF(socwr_opf_solution, SocwrOpfSolution);
KELVANE_BODY_OF(mc_ac_pf_solution, McAcPfSolution<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(mc_ac_opf_solution, McAcOpfSolution<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(lindist3flow_pf_solution, LinDist3FlowPfSolution<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(lindist3flow_opf_solution, LinDist3FlowOpfSolution<dist::MulticonductorNetwork>);
KELVANE_BODY_OF(ac_scuc_solution, AcScucSolution);
#undef KELVANE_BODY_OF

// Every body in one variant.
using StoredBody = std::variant<tx::BalancedNetwork, dist::MulticonductorNetwork, GeoLayer, ContingencySet,
                                SubsystemSet, MonitoredSet,
                                StoredOperatingPoint<tx::BalancedNetwork>, StoredTimeSeries<tx::BalancedNetwork>,
                                StoredOperatingPointTimeSeries<tx::BalancedNetwork>,
                                StoredScenarioSet<tx::BalancedNetwork>,
                                StoredOperatingPointScenarioSet<tx::BalancedNetwork>,
                                StoredScenarioSet<StoredTimeSeries<tx::BalancedNetwork>>,
                                StoredScenarioSet<StoredOperatingPointTimeSeries<tx::BalancedNetwork>>,
                                StoredTimeSeries<dist::MulticonductorNetwork>,
                                StoredScenarioSet<dist::MulticonductorNetwork>,
                                StoredScenarioSet<StoredTimeSeries<dist::MulticonductorNetwork>>,
                                StoredOperatingPoint<dist::MulticonductorNetwork>,
                                StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>,
                                StoredOperatingPointScenarioSet<dist::MulticonductorNetwork>,
                                StoredScenarioSet<StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>>,
                                DcPfInstance,
                                AcPfInstance, DcOpfInstance, AcOpfInstance,
                                McAcPfInstance<dist::MulticonductorNetwork>,
                                McAcOpfInstance<dist::MulticonductorNetwork>,
                                LinDist3FlowPfInstance<dist::MulticonductorNetwork>,
                                LinDist3FlowOpfInstance<dist::MulticonductorNetwork>, AcScucInstance, DcPfSolution,
                                AcPfSolution, DcOpfSolution, AcOpfSolution, SocwrOpfSolution,
                                McAcPfSolution<dist::MulticonductorNetwork>,
                                McAcOpfSolution<dist::MulticonductorNetwork>,
                                LinDist3FlowPfSolution<dist::MulticonductorNetwork>,
                                LinDist3FlowOpfSolution<dist::MulticonductorNetwork>, AcScucSolution>;

// A typed value: its kind and the body record of that kind.
struct StoredValue {
  StoredValueKind kind = StoredValueKind::balanced_network;
  StoredBody body;

  static StoredValue balanced(tx::BalancedNetwork network) {
    return StoredValue{StoredValueKind::balanced_network, std::move(network)};
  }
  static StoredValue multiconductor(dist::MulticonductorNetwork network) {
    return StoredValue{StoredValueKind::multiconductor_network, std::move(network)};
  }
  // The value of that kind holding `body` (its type must be `BodyOf<Kind>::type`).
  template <StoredValueKind Kind>
  static StoredValue of(typename BodyOf<Kind>::type body) {
    return StoredValue{Kind, StoredBody(std::move(body))};
  }
  const tx::BalancedNetwork* balanced_network() const noexcept { return std::get_if<tx::BalancedNetwork>(&body); }
  const dist::MulticonductorNetwork* multiconductor_network() const noexcept {
    return std::get_if<dist::MulticonductorNetwork>(&body);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&body);
  }
};

// "adjacently tagged enum StoredValue": the expectation of a value that is no object or array.
inline constexpr std::string_view k_expect_stored_value = "adjacently tagged enum StoredValue";

// Reads a typed value at the reader: an object with `type` and `data` in either order, or the array
// [tag, body]. With `data` first the body is read once the tag is known, with the outcome of
// reading it from a held value tree (`read_stored_value_body`): its refusals at the reader's place
// past the object. Refusals:
// another JSON kind (invalid type, "adjacently tagged enum StoredValue"); a member other than the
// two (invalid value, expected "type" or "data"); a repeated member ("duplicate field `x`"); a
// missing one ("missing field `type`", then `data`); an unknown tag ("unknown variant `x`, expected
// one of" the tags in kind order); a short array (invalid length); the body's own refusals.
json::Result<StoredValue> read_stored_value_text(json::Reader& reader);

// The body of the kind read from a held value. Failures carry no position. `depth`: the arrays and
// objects open around the body in its document, for the nesting limit.
json::Result<StoredValue> read_stored_value_body(json::Value body, StoredValueKind kind, std::size_t depth = 0);

// Writes the typed value as one object: `type` then `data`, into any writer (the indented text of
// module documents, compact text, or a value tree).
void write_stored_value(json::Writer& writer, const StoredValue& value);

// The value tree {"type": tag, "data": body} with the members and omissions of the text form; the
// module document checks resolve targets in it.
json::ValueTree write_stored_value_value(const StoredValue& value);

}  // namespace kelvane::facade::stored
