// The UCTE-DEF reader: the text of one exchange file into a balanced network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The text of a file as UTF-8: a view of the bytes when they are UTF-8 already, or a decoded copy.
struct UcteText {
  std::string decoded;
  std::string_view text;
};

// The one point where the bytes of a file become UTF-8 text. Bytes that are not valid UTF-8 are
// refused with `FormatRead` "UCTE-DEF .uct" "text is not valid UTF-8 ({what is wrong, where})".
// The result refers to `bytes` (or to its own copy) and must not outlive them.
CaseResult<UcteText> ucte_text_from_bytes(std::string_view bytes, FindingCollector& findings);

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
