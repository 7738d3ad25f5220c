// The UCTE-DEF reader: the text of one exchange file into a balanced network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// How the bytes of a file become UTF-8 text: valid UTF-8 is read as it is; other bytes are files
// written a byte per character (ISO 8859-1 in practice), each byte read as one character of
// windows-1252 (the web's meaning of "ISO-8859-1", `core::DecodedText`), with one
// READ.UCTE.VALUE_SUBSTITUTED "text is not valid UTF-8 ({what is wrong, where}); read as ISO 8859-1"
// spanning the first bad byte; the spans of the read's findings point into the bytes.
// Reads the bytes of a UCTE-DEF file (revision 2003.09.01 or 2007.05.01) into a network whose
// `source_format` is `ucte`, named `case_name` ("ucte" without one), `base_mva` 100 and
// `base_frequency` 50. Nodes become buses (bus id = position of first definition), areas (one per
// country letter), loads and generators; ##L records become lines or, with a busbar coupler status,
// switches; ##T records become transformer branches whose `from` end is the node 2 winding, with
// the ##R regulation merged in. What the model has no member for stays in `extras` under "ucte_"
// keys or is reported (READ.UCTE) as kept in the retained source only.
//
// Fails with `FormatRead` "UCTE-DEF .uct" "line {n}: {detail}" on the first key line, block order,
// field or node reference that cannot be read, or "empty file: expected a ##C comment block".
// Findings are appended as they arise, each with the byte range of its record while the collector
// has a source cursor, and stay when the read fails.
CaseResult<BalancedNetwork> read_ucte(std::string_view bytes, std::optional<std::string_view> case_name,
                                      FindingCollector& findings);

}  // namespace kelvane::tx
