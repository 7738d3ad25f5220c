// The PowerModels JSON reader: one PowerModels network document to a balanced network.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Reads a PowerModels document (an object, or an array of its members in the order baseMVA,
// per_unit, multinetwork, name, bus, load, shunt, branch, switch, gen, storage, dcline) in one pass,
// its tables straight from the text. With `per_unit` true, powers are scaled by `baseMVA` and angles
// turned from radians into degrees. Each table is ordered stably by its rows' `index` and mapped
// onto the network's records; unknown row members stay in the record's `extras` (a generator takes
// its capability values from them). The network is named after the document's `name`, else
// `case_name`, else "case"; `source_format` is "powermodels-json" and the reference check has the
// last word.
//
// Findings, warnings without category: READ.POWERMODELS.RECORD_DROPPED for `multinetwork` true;
// READ.POWERMODELS.FIELD_DROPPED for branch taps discarded without `transformer: true`, for
// top-level members the snapshot has no place for, for tables not given as objects, for generator
// and DC line members the network does not carry, and for members of a type their field does not
// take (the field keeps its default). Each is raised once per kind.
//
// Failures are `FormatRead` "PowerModels JSON": the JSON reader's errors with " at line {L} column
// {C}" (malformed text, a wrong top-level kind, a repeated member, a row that is not an object,
// nesting beyond the reader's limit), "missing, nonpositive, or non-finite numeric `baseMVA`",
// "bus record missing integer `bus_i`", and the reference check's message. Findings recorded before
// a failure stay in the context; a JSON failure leaves its byte as the cursor's current span.
CaseResult<BalancedNetwork> read_powermodels_json(std::string_view text, std::optional<std::string_view> case_name,
                                                  FindingCollector& context);

}  // namespace kelvane::tx
