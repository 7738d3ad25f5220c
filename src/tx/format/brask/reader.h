// The Brask JSON reader: one Brask case document to a balanced network.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Reads a Brask JSON document of schema "0.1.0" (parsed once into a value tree; a member given
// twice keeps its last value). Checks the header (`format`, `schema_version`, `meta.producer`,
// `meta.profile`), then maps buses (and their shunts), fixed shunts, generators and storage units,
// loads, branches and HVDC links onto the network, angles turned from radians into degrees. The
// network is named after `network.name`, else `case_name`, else "case"; `source_format` is
// "brask-json" and the reference check has the last word.
//
// Findings, warnings without span, appended before any element is read:
// READ.BRASK.RETAINED_SOURCE_ONLY for dispatch and solution profile data, for network sections,
// for load, branch, generator and HVDC link members the network has no place for (one count per
// element kind), and once per object kind and member name for members the format does not define
// that carry data; READ.BRASK.FIELD_DROPPED once per member name given more than once in one object.
//
// Failures are `FormatRead` "Brask JSON": the JSON reader's error with " at line {L} column {C}",
// the header and member refusals (each naming the member, never an element index), and the
// reference check's message. Nothing is returned on failure; findings recorded before it stay.
CaseResult<BalancedNetwork> read_brask_json(std::string_view text, std::optional<std::string_view> case_name,
                                            FindingCollector& context);

}  // namespace kelvane::tx
