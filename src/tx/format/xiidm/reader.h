// The IIDM readers: XIIDM (XML) and JIIDM (JSON) documents into a balanced network.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Reads one XIIDM document of at most 64 MiB: document type and entity declarations refused,
// UTF-8 or a declared WHATWG single-byte encoding, at most 256 nested elements. Refusals are
// `FormatRead` "XIIDM XML"; a walk refusal at an element ends with " (element `{}` `{}` at byte {})".
CaseResult<BalancedNetwork> read_xiidm_xml(std::string_view bytes, FindingCollector& findings);

// Reads one JIIDM document (the JSON form) through the same walk: "JIIDM JSON exceeds the {} byte
// input limit", "malformed JIIDM JSON: {}", "JIIDM document is not a JSON object", "JIIDM document
// has no string `version`", the `extensionVersions` refusals, then those of the walk. The network's
// `source_format` is "jiidm"; refusals carry the label "JIIDM JSON".
CaseResult<BalancedNetwork> read_jiidm(std::string_view text, FindingCollector& findings);

// The two roads of `read_jiidm`. The streamed one replays the document while it reads it, holding
// no value tree, when every object gives its scalars before its objects and lists of objects and
// the root its `version` and `extensionVersions` before those (the writers' shape); for any other
// document, and for one the JSON reader or the walk refuses, it gives nothing and leaves the
// collector as it found it. The road through the document's value tree reads every document, giving every refusal
// in its order; where the streamed road gives a network, both give the same network and findings.
std::optional<CaseResult<BalancedNetwork>> read_jiidm_streamed(std::string_view text, FindingCollector& findings);
CaseResult<BalancedNetwork> read_jiidm_through_tree(std::string_view text, FindingCollector& findings);

}  // namespace kelvane::tx
