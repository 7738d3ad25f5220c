// Stored JSON form of the multiconductor network: its readers (JSON text, held values) and its
// writers (indented text of module documents, compact text, value trees).
//
// Failures are JSON-layer errors (`core::json::Error`: the message, and over text the position);
// the module document reader turns them into the library's error. Readers check no value ranges,
// no agreement between members and no references between records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "dist/model/records.h"

namespace kelvane::facade {

// Reads a network at the reader: an object (members by exact name, unknown ones skipped, each
// member at most once; `ibrs`, `control_profiles` and `capacitors` empty when missing; `name`,
// `geo` and `source_format` absent when missing or null; the others required) or a positional
// array of the 20 values. Every element record follows the same rules.
core::json::Result<dist::MulticonductorNetworkTables> read_multiconductor_network_text(core::json::Reader& reader);
// The same over a whole text holding only the network (blanks around it allowed).
core::json::Result<dist::MulticonductorNetworkTables> read_multiconductor_network_text(std::string_view text);
// The same over a held value (same documents, same messages, no positions); `depth`: the arrays
// and objects open around the value in its document, for the nesting limit.
core::json::Result<dist::MulticonductorNetworkTables> read_multiconductor_network_buffered(core::json::Value value,
                                                                                         std::size_t depth = 0);

// Writes the network as one object where the writer expects a value; members in stored order,
// each element record by its own rules. `defaulted_properties` is never written.
void write_multiconductor_network(core::json::Writer& writer, const dist::MulticonductorNetworkTables& network);
// The network alone as indented text (two spaces per level), compact text, or a value tree whose
// objects list their members in ascending byte order (the form behind the Python rows).
std::string write_multiconductor_network_pretty(const dist::MulticonductorNetworkTables& network);
std::string write_multiconductor_network_compact(const dist::MulticonductorNetworkTables& network);
core::json::ValueTree multiconductor_network_to_value(const dist::MulticonductorNetworkTables& network);

// A coordinate source given by name in a value tree, with the value that came with it when the
// name was the one member of an object (which must then be null).
core::json::Result<core::CoordinateSource> read_coordinate_source_value(std::string_view name,
                                                                        std::optional<core::json::Value> value);

}  // namespace kelvane::facade
