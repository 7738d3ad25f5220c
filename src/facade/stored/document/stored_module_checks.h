// Cross-record checks of a stored module, run on both roads of the module document: on the
// envelope the writer has assembled (before a byte is written) and on a document that has been read
// (before it is converted).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "facade/stored/dto/envelope_records.h"
#include "facade/stored/dto/stored_module.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {

// The checks in their order; the result is the text of the first failure, or nothing:
// 1. the value by kind: a balanced network through `check_balanced_network_records`, then every
//    kind through `stored::check_stored_value_contents`;
// 2. when the source map is not empty or a diagnostic has a target, the value tree is built;
// 3. sources: "source id cannot be empty", "duplicate source id `{id}`", "source name cannot be
//    empty", "invalid SHA-256 `{value}`";
// 4. diagnostics: "diagnostic id cannot be empty", "duplicate diagnostic id `{id}`", the target
//    (pointer rules below), the spans (span rules below);
// 5. related ids: "diagnostic `{id}` refers to unknown diagnostic `{related}`";
// 6. source-map entries: target, spans, then "source map relation `{Relation}` requires at least
//    one span" (the relation by its debug name) for an entry with no span whose relation is not
//    defaulted, synthetic or transformed;
// 7. history: "history id cannot be empty", "duplicate history id `{id}`", "history operation name
//    cannot be empty";
// 8. extension keys (ascending): nonempty, not starting with ".", holding a ".", else "extension
//    key `{key}` is not namespaced".
// The caller reports a failure as READ.MODULE.INVALID with the text as message.
std::optional<std::string> check_stored_module_consistency(const stored::StoredModule& module);

// The records of a balanced network that no case writer could write so that it reads back: a
// generator or HVDC link cost whose coefficient list is not as long as its `ncost` states (twice
// `ncost` for model 1, piecewise linear; `ncost` for every other model): "{element} {i} cost lists
// {k} coefficient(s) but states ncost {n} for model {m} (...)", element "generator" or "HVDC link",
// positions from 0. The first failure is returned.
std::optional<std::string> check_balanced_network_records(const tx::BalancedNetwork& network);

// Each span: its source among the recorded ids ("unknown source id `{source}`"), not reversed
// ("source span {start}..{end} is reversed"), ending within the source ("source span end {end}
// exceeds source length {length}").
std::optional<std::string> check_stored_spans(const std::vector<stored::SourceSpan>& spans,
                                              const std::map<std::string_view, std::uint64_t>& source_lengths);

// An absent target passes; a nonempty one must be an RFC 6901 pointer ("`{target}` is not an RFC
// 6901 pointer"); with a tree, "/data" followed by the target must resolve in it ("`{target}` does
// not identify a field in value.data").
std::optional<std::string> check_stored_pointer(const std::optional<std::string>& target,
                                                const core::json::ValueTree* tree);

}  // namespace kelvane::facade
