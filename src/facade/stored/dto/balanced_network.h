// Stored JSON form of the balanced network: its readers (JSON text, held values) and its writers.
//
// Failures are JSON-layer errors (`core::json::Error`: the message, and over text the position);
// the module document reader turns them into the library's error. Readers check neither bus
// references nor uniqueness: the network model does after the read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "tx/network/records.h"

namespace kelvane::facade {

// ---- The network record ----

// Reads a network at the reader: an object (members by name, unknown ones skipped, each member at
// most once; `name`, `base_mva`, `buses`, `loads`, `shunts`, `branches`, `generators`, `storage`,
// `hvdc` and `source_format` required, the rest defaulted) or a positional array of the 20 values.
core::json::Result<tx::BalancedNetworkTables> read_balanced_network_tables_text(core::json::Reader& reader);
// The same over a whole text holding only the network (blanks around it allowed).
core::json::Result<tx::BalancedNetworkTables> read_balanced_network_tables_text(std::string_view text);
// The same over a held value (same members, same messages, no positions); `depth`: the arrays and
// objects open around the value in its document, for the nesting limit.
core::json::Result<tx::BalancedNetworkTables> read_balanced_network_tables_buffered(core::json::Value value,
                                                                                    std::size_t depth = 0);

// Writes the network as one object where the writer expects a value: the indented form of module
// documents, the compact form or a value tree, all with one member order and one omission rule.
void write_balanced_network(core::json::Writer& writer, const tx::BalancedNetworkTables& network);
// The network alone as indented text (two spaces per level), compact text, or a value tree.
std::string write_balanced_network_pretty(const tx::BalancedNetworkTables& network);
std::string write_balanced_network_compact(const tx::BalancedNetworkTables& network);
core::json::ValueTree write_balanced_network_value(const tx::BalancedNetworkTables& network);
// The network's value tree reduced to one member: an object holding `member` written exactly as
// the whole network writes it, or an empty object when the network leaves that member out (an
// absent optional member) or its form has no member of that name. Only that member is written.
// `floats` says how the tree holds floats that are not finite.
core::json::ValueTree write_balanced_network_member_value(
    const tx::BalancedNetworkTables& network, std::string_view member,
    core::json::NonFiniteFloats floats = core::json::NonFiniteFloats::stored);

// ---- Readers of nested values other stored records share ----

// A `ComponentId` {component_type, local_id} (object or two-value array, both required; each text
// 1 to 65,536 bytes without NUL).
core::json::Result<tx::ComponentId> read_component_id_text(core::json::Reader& reader);
// A `TerminalReference` {equipment, terminal (u8)}, both required.
core::json::Result<tx::TerminalReference> read_terminal_reference_text(core::json::Reader& reader);
// A `Location` {x, y required; kind optional}.
core::json::Result<tx::Location> read_geo_point_text(core::json::Reader& reader);
core::json::Result<tx::Location> read_geo_point_buffered(core::json::Value value);
// A load's `voltage_model`: null gives none; otherwise the internally tagged model.
core::json::Result<std::optional<tx::LoadVoltageModel>> read_load_voltage_model_text(core::json::Reader& reader);
// A generator's `caps`: null gives every member absent.
core::json::Result<tx::GeneratorCaps> read_generator_caps_text(core::json::Reader& reader);
core::json::Result<tx::GeneratorCaps> read_generator_caps_buffered(core::json::Value value);
// A network's `source_format` token.
core::json::Result<tx::SourceFormat> read_source_format_text(core::json::Reader& reader);
// The `branches` list from a held value: a sequence of branch objects or positional arrays.
core::json::Result<std::vector<tx::Branch>> read_branch_list_buffered(core::json::Value value);

}  // namespace kelvane::facade
