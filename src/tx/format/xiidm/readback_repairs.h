// Values that source readers accept but that an IIDM reader refuses (ours, or PowSyBl's): ids that
// repeat or exceed the identifier bound, reversed limit pairs, a voltage level without a nominal
// voltage or a bus-breaker level without a bus, negative limits, an impossible case date, and the
// like. The XIIDM writer mends them on its working copy before anything is written, each kind
// reported once with its count, so that what it writes reads back.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// What the writer states where the network states nothing usable, shared with the mending pass.
inline constexpr std::string_view k_xiidm_default_network_id = "network";
inline constexpr std::string_view k_xiidm_steady_state_level = "STEADY_STATE_HYPOTHESIS";
inline constexpr std::string_view k_xiidm_equipment_level = "EQUIPMENT";

// Whether a nominal voltage can be written: finite and positive.
inline bool xiidm_usable_kv(double kv) { return std::isfinite(kv) && kv > 0.0; }

// Whether the network holds a value `mend_for_readback` changes. Reads only; copies nothing.
bool needs_readback_repairs(const BalancedNetwork& network);

// Mends, on `network` (the writer's working copy), every value an IIDM reader would refuse, and
// appends one note per kind with its count. Refuses, with the reader's reason, two containers or
// DC records that one XIIDM identifier would name: the writer renames equipment, areas and
// subnetworks, never those.
CaseResult<void> mend_for_readback(BalancedNetwork& network, FindingCollector& notes);

// The `caseDate` to write for a stated one, when it differs: IIDM's readers take an ISO date-time
// with an offset (a real calendar day, years 1 to 9999, at most nine fraction digits, an offset
// within 18 hours). A day alone becomes midnight UTC, a date-time without an offset is taken as
// UTC, a bracketed zone after the offset that is no zone id is left out (the offset states the
// instant), and anything else gives way to `fallback`. None when the text is written as it is.
std::optional<std::string> readable_case_date(std::string_view text, std::string_view fallback);

}  // namespace kelvane::tx
