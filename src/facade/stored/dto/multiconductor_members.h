// Reading the members of a stored multiconductor network from JSON text, its element records held.
//
// The multiconductor element records are not modelled here yet: each element list is kept as the
// JSON array it was read as (document order), for the multiconductor records' own readers to
// interpret. The members themselves (which are required, what an absent one becomes, duplicates,
// string pairs, the source format token, extras) are read in full.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "tx/network/records.h"

namespace kelvane::facade {

// The format a multiconductor network was read from.
enum class DistFormat : std::uint8_t { dss, bmopf_json, pmd_json };
inline constexpr std::array<std::string_view, 3> k_dist_format_tokens = {"dss", "bmopf-json", "pmd-json"};

// A multiconductor network record whose element lists are held as JSON arrays.
struct HeldMulticonductorNetworkTables {
  std::optional<std::string> name;
  double base_frequency = 60.0;
  std::optional<core::json::ValueTree> geo;
  core::json::ValueTree buses;
  core::json::ValueTree linecodes;
  core::json::ValueTree lines;
  core::json::ValueTree switches;
  core::json::ValueTree transformers;
  core::json::ValueTree loads;
  core::json::ValueTree generators;
  core::json::ValueTree ibrs;
  core::json::ValueTree control_profiles;
  core::json::ValueTree shunts;
  core::json::ValueTree capacitors;
  core::json::ValueTree sources;
  core::json::ValueTree untyped;
  std::vector<std::pair<std::string, std::string>> commands;
  std::vector<std::pair<std::string, std::string>> options;
  std::optional<DistFormat> source_format;
  tx::Extras extras;
};

// Reads the record at the reader: an object (members by exact name, unknown ones skipped, each at
// most once; `base_frequency`, `buses`, `linecodes`, `lines`, `switches`, `transformers`, `loads`,
// `generators`, `shunts`, `sources`, `untyped`, `commands`, `options` and `extras` required,
// checked in that order; `ibrs`, `control_profiles` and `capacitors` empty when absent; `name`,
// `geo` and `source_format` absent when missing or null) or a positional array of the 20 values.
// Every list must be a JSON array; `commands` and `options` hold arrays of exactly two strings.
core::json::Result<HeldMulticonductorNetworkTables> read_multiconductor_network_text(core::json::Reader& reader);

// A coordinate source given by name in a value tree, with the value that came with it when the
// name was the one member of an object (which must then be null).
core::json::Result<tx::CoordinateSource> read_coordinate_source_value(std::string_view name,
                                                                      std::optional<core::json::Value> value);

}  // namespace kelvane::facade
