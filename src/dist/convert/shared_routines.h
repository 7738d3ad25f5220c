// Small routines the distribution readers, writers and transforms share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The OpenDSS load models a load's kept "model" names beyond what its voltage model says, when the
// two agree: 3 (constant active power, reactive power through the nominal impedance) and 7 (the
// same within vminpu..vmaxpu, but below vminpu its reactive power keeps that impedance while the
// active power turns impedance) on the ZIP model of constant active and impedance reactive power,
// and 6 (constant active power, fixed reactive power) on the constant power model, which OpenDSS
// solves as model 1 within vminpu..vmaxpu and as model 7 outside. 0 for every other load.
std::uint64_t dss_load_model_beyond(const DistLoad& load);

// Whether the load's kept "model", if any, names the OpenDSS model that its voltage model is (or
// one `dss_load_model_beyond` gives): a target that states the voltage model loses nothing with it.
bool dss_load_model_agrees(const DistLoad& load);

// The finding's text for loads whose OpenDSS model 6 or 7 a document states as `written` (its own
// name for the model): the loads (the first ten, and how many more), the model and what OpenDSS
// then solves otherwise.
std::string dss_load_model_lost_message(std::uint64_t model, const std::vector<std::string_view>& loads,
                                        std::string_view target, std::string_view written);

}  // namespace kelvane::dist
