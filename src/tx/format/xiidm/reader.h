// The IIDM readers: XIIDM (XML) and JIIDM (JSON) documents into a balanced network.
#pragma once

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
// `source_format` is "jiidm"; refusals carry the label "XIIDM XML".
CaseResult<BalancedNetwork> read_jiidm(std::string_view text, FindingCollector& findings);

}  // namespace kelvane::tx
