// The IEEE Common Data Format reader (the format is read only): a CDF text to a balanced network.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The label of IEEE CDF read failures ("IEEE CDF read error: ...").
inline constexpr std::string_view k_ieee_cdf_format_label = "IEEE CDF";

// Reads an IEEE CDF case: the title card (MVA base, date, case identification), then the bus,
// branch, loss zone, interchange and tie line sections, each opened by its header card and closed
// by its terminator, up to END OF DATA. A leading byte order mark is skipped. Buses come with
// their loads, shunts (per unit values scaled by the MVA base) and generators; branches of types 2
// to 4 with their transformer controls; interchange cards become areas. Remote control references
// are resolved against the declared buses after the last card.
//
// The network is named `name` when given, else by the title card's case identification, else
// "case"; `base_frequency` is 60 and `source_format` "ieee-cdf". Structure that disagrees with the
// records, missing defaults, substituted codes and fields kept only in the source are findings in
// `context` ("line {}: {}" with the card's span when the context names a source; summaries last,
// without line or span). An empty text, a title card without a positive MVA base, a malformed
// number or mandatory field, a duplicate bus and a branch to an undeclared bus fail the read with
// the "IEEE CDF" format read error; findings recorded before stay in `context`.
CaseResult<BalancedNetwork> read_ieee_cdf(std::string_view text, std::optional<std::string_view> name,
                                          CdfReadContext& context);

}  // namespace kelvane::tx
