// The pandapower JSON reader: one pandapower network document to a balanced network.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Reads a `pandapowerNet` wrapper whose `_object` (a map, or the JSON text of one) holds the
// network's tables as split DataFrames. Engineering quantities become per-unit branch values on
// `sn_mva` (default 1.0) and `f_hz` (default 50.0); bus numbers are the bus indexes plus one. The
// network is named after `name`, else the fallback name, else "case"; `source_format` is
// "pandapower-json" and the reference check has the last word.
//
// Findings, warnings without category: READ.PANDAPOWER.FIELD_DROPPED, once per table, naming the
// columns the network does not carry that hold a value (with a bus `geo` that is no GeoJSON point),
// and for reactive, bad or shadowed cost rows, ignored tap changers and map members that are not
// tables; READ.PANDAPOWER.TABLE_UNSUPPORTED for tables with rows that are not mapped (a malformed
// one with its error's text) and cost rows of other elements. Error: READ.PANDAPOWER.ELEMENT_DROPPED
// for elements in service that the value cannot hold (an impedance that differs by direction, a
// three-winding transformer without an equivalent star, a switch naming no element end, a table
// of elements this reader does not map).
//
// Impedances, wards, extended wards, motors, three-winding transformers and switches read as
// pandapower's power flow builds them (see elements.cpp and switches.cpp): the buses this adds (a
// star point, an extended ward's own bus, the far side of an open switch at an element's end) are
// numbered after the source's buses.
//
// A transformer with `tap_dependent_impedance` (pandapower 2.x) takes `vk_percent` and `vkr_percent`
// from its characteristics at `tap_pos`, as pandapower does; one FIELD_DROPPED finding names the
// transformers whose characteristic this reader cannot evaluate there, read at their stated values.
// Python's bare `NaN`, `Infinity` and `-Infinity` read as null (pandas' missing value).
//
// Failures are `FormatRead` "pandapower JSON": malformed JSON (" at line {L} column {C}"), a network
// saved by pandapower 1.x (named as such, with what to do), a wrong wrapper, a bad `sn_mva` or `f_hz`, a missing `bus` table, a repeated bus index, a malformed table
// that is read, bad row indexes, bus references and `vn_kv` cells, bad or repeated cost targets,
// and the reference check's message.
CaseResult<BalancedNetwork> read_pandapower_json(std::string_view text, std::optional<std::string_view> case_name,
                                                 FindingCollector& context);

}  // namespace kelvane::tx
