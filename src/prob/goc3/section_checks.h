// The record-by-record checks of the sections of a GO Challenge 3 problem document, run before
// anything is built from it. Each returns success or the first fault as one message; records are
// labelled "{section path}[{uid}]", or by position when they carry no uid.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "core/json/value.h"
#include "prob/goc3/decode_error.h"

namespace kelvane::prob {

// The top-level object `name`, else the network reader's wording for a missing object.
Goc3Result<core::json::Value> goc3_top_object(core::json::Value document, std::string_view name);

// Buses (`vm_lb` <= `initial_status.vm` <= `vm_ub`, `vm_lb` above zero) and shunts
// (0 <= `step_lb` <= `initial_status.step` <= `step_ub`).
Goc3Result<void> validate_goc3_buses(core::json::Value document);
Goc3Result<void> validate_goc3_shunts(core::json::Value document);
// Devices (static data, initial status, reactive capability), then their time series against the
// `periods` intervals (bounds, cost blocks wide enough for `p_ub`).
Goc3Result<void> validate_goc3_devices(core::json::Value document, std::size_t periods);
// AC lines or, with `transformer`, two-winding transformers of section `section`; DC lines.
Goc3Result<void> validate_goc3_ac_branches(core::json::Value document, std::string_view section, bool transformer);
Goc3Result<void> validate_goc3_dc_lines(core::json::Value document);
// Active and reactive zones and their requirement series; then every zone a bus names exists.
Goc3Result<void> validate_goc3_zonal_reserves(core::json::Value document, std::size_t periods);
Goc3Result<void> validate_goc3_reserve_membership(core::json::Value document);
// Each contingency is the outage of exactly one AC line, transformer or DC line.
Goc3Result<void> validate_goc3_contingencies(core::json::Value document);
// Every record of the eight network sections and every contingency carries a uid no other carries:
// "component uid `{uid}` is repeated at `{first}` and `{second}`".
Goc3Result<void> require_unique_goc3_uids(core::json::Value document);

// Rows of exactly `width` finite numbers (with `count_last`, the last an unsigned integer).
Goc3Result<void> check_goc3_number_rows(core::json::Value rows, std::string_view context, std::size_t width,
                                        bool count_last);
// Rows [start, end, value] with 0 <= start <= end and a value that is a count (`count_value`) or
// not negative.
Goc3Result<void> check_goc3_time_windows(core::json::Value rows, std::string_view context, bool count_value);
// A 0/1 switch: with 1 every group member is a required number, with 0 none may be present.
Goc3Result<void> require_goc3_switched_members(core::json::Value object, std::string_view context,
                                               std::string_view switch_member,
                                               std::initializer_list<std::string_view> group);

}  // namespace kelvane::prob
