// Small shared operations of the transmission readers and of the read and write dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/output/artifacts.h"
#include "tx/collect/case_error.h"
#include "tx/network/records.h"

namespace kelvane::tx {

class BalancedNetwork;

// The `UnknownFormat` error for a format name the transmission reader refuses. A distribution
// format name (compared ASCII lower-cased without "-" and "_": "dss"/"opendss", "pmd"/"pmdjson"/
// "engineering", "bmopf"/"bmopfjson") gets a text that starts with its token in backquotes and
// points to the library's one parse entry; any other name "{name}; accepted names: {list}".
CaseError unknown_format_error(std::string_view name);

// The list of accepted transmission format names that `unknown_format_error` quotes.
inline constexpr std::string_view k_accepted_transmission_format_names =
    "matpower/m, powermodels-json/powermodels/pm, egret-json/egret, psse/raw, psse34, psse35, "
    "psse-rawx/rawx, powerworld/aux, pandapower-json/pandapower/pp, pslf/epc, pypsa-csv/pypsa, pwb, "
    "goc3-json/goc3, brask-json/brask, opfdata-json/opfdata/gridopt, xiidm/iidm, jiidm, cgmes, "
    "ucte/uct, ieee-cdf/cdf";

// The nominal voltage and optional limits (kV) of the voltage level a bus belongs to.
struct VoltageLevelVoltages {
  double nominal_kv = 0;
  std::optional<double> low_limit_kv;
  std::optional<double> high_limit_kv;
};

// The solved state of a bus, when the source states it.
struct BusVoltageState {
  std::optional<double> voltage_kv;
  std::optional<double> angle;
};

// Appends a PQ bus numbered by the list's length after the append (1, 2, ...) and returns that
// number: `vm` = voltage / nominal and `va` = angle when both are given (else 1.0 and 0.0),
// `vmax`/`vmin` = limits / nominal when both are given (else 1.1 and 0.9), `base_kv` the nominal
// voltage, area and zone 1, `name` and `uid` the given name.
std::uint64_t push_voltage_level_bus(std::vector<Bus>& buses, const VoltageLevelVoltages& level,
                                     const BusVoltageState& state, std::optional<std::string> name);

// The artifact path made of the name, or nothing when the name breaks the artifact-path rule.
std::optional<core::ArtifactPath> artifact_path_or_none(std::string_view name);

// The artifact path "case.zip".
core::ArtifactPath case_zip_artifact_path();

// The bytes as text when they are valid UTF-8, otherwise nothing.
std::optional<std::string> utf8_text_or_none(std::span<const std::byte> bytes);
std::optional<std::string> utf8_text_or_none(std::string_view bytes);

// Gives every element of the network a uid, then keeps each listed generator identifier (the
// generator's position and the text a reader found) as the property `property` of that
// generator's component metadata, in a new detailed connectivity that replaces the network's. A
// generator uid that cannot name a component is the `FormatRead` error of `format` with that
// failure's message.
CaseResult<void> keep_generator_ids(BalancedNetwork& network, std::string_view format, std::string_view property,
                                    std::vector<std::pair<std::size_t, std::string>> ids);

}  // namespace kelvane::tx
