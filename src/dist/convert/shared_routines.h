// Small routines the distribution readers, writers and transforms share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/validation/diagnostic.h"
#include "core/validation/text.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// Stores `target` on the finding when it is 1 to 8,192 bytes without a NUL byte; otherwise the
// finding gets the detail "dropped_target_bytes" (the target's length), left out when the detail
// is refused. Never fails.
void bound_diagnostic_target(core::Diagnostic& finding, std::string_view target);

// The value under exactly `key` when it is a JSON number, or a string that reads whole as a
// number, and finite; otherwise nothing.
std::optional<double> extra_is_finite_number(const Extras& extras, std::string_view key);
// The same test for one value: a finite JSON number, or a text that reads whole as a finite number.
std::optional<double> finite_number_of(core::json::Value value);

// The phase count of a voltage source, at least 1: its extras "phases" when a whole number of 0 or
// more (0 gives 1); otherwise, when `v_magnitude` pairs with `terminal_map` and ends in one exact
// zero after positive values, the positive entries; otherwise the terminals not grounded at the
// source's bus (the first bus whose id matches ignoring ASCII case).
std::uint64_t source_phase_count(const MulticonductorNetworkTables& network, const VoltageSource& source);

// The extras with the member `key` set to a copy of `value`, replacing a member of that name; the
// other members are kept, all in ascending byte order.
Extras extras_with_member(const Extras& extras, std::string_view key, core::json::Value value);

}  // namespace kelvane::dist
