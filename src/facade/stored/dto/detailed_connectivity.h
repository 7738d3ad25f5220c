// Stored JSON form of a network's detailed connectivity: its readers and writers.
//
// The container is an object of 28 lists in stored order (every list always written, `[]` when
// empty) or, on reading only, the positional array of those lists. Readers check the JSON shape
// and kinds of every record and nothing else: references between records and uniqueness are the
// network's reference check. Failures are JSON-layer errors, positioned over text.
#pragma once

#include <string>

#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::facade {

// The container at the reader: an object (members in any order, unknown ones skipped, each at most
// once, missing ones empty) or an array of at most 28 lists; anything else fails with "invalid
// type: ..., expected struct DetailedConnectivity".
core::json::Result<tx::DetailedConnectivity> read_detailed_connectivity_text(core::json::Reader& reader);
// The same over a whole text holding only the container (blanks around it allowed).
core::json::Result<tx::DetailedConnectivity> read_detailed_connectivity_text(std::string_view text);
// The same over a held value; surplus positional elements fail with "invalid length n, expected
// struct DetailedConnectivity with 28 elements" once the first 28 have been read.
core::json::Result<tx::DetailedConnectivity> read_detailed_connectivity_buffered(core::json::Value value);

// Writes the container as one object where the writer expects a value: indented text, compact
// text or a value tree (whose objects keep their members by name).
void write_detailed_connectivity(core::json::Writer& writer, const tx::DetailedConnectivity& connectivity);
std::string write_detailed_connectivity_pretty(const tx::DetailedConnectivity& connectivity);
std::string write_detailed_connectivity_compact(const tx::DetailedConnectivity& connectivity);
core::json::ValueTree write_detailed_connectivity_value(const tx::DetailedConnectivity& connectivity);
// The same value tree under the plain float convention: a NaN or infinite float is null instead of
// the strings "NaN", "Infinity", "-Infinity"; everything else is as above.
core::json::ValueTree write_detailed_connectivity_plain_value(const tx::DetailedConnectivity& connectivity);

}  // namespace kelvane::facade
