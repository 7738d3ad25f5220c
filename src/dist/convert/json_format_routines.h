// Routines the PowerModelsDistribution and BMOPF readers and writers share.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/json/writer.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// Appends at most one problem: "{label}: `{member}` reference is empty or missing" for an empty
// reference, "{label}: references undefined bus `{reference}`" for one whose ASCII-lower-cased form
// is not among `bus_ids` (themselves lower-cased).
void check_bus_reference(std::vector<std::string>& problems, const std::set<std::string, std::less<>>& bus_ids,
                         std::string_view label, std::string_view member, std::string_view reference);

// The default tap-changer members of a transformer: w (windings) arrays of p (phases) entries.
// tm_set repeats each winding's tap; tm_fix is true; tm_lb 0.9, tm_ub 1.1, tm_step 0.03125. The
// caller bounds p (the output front door refuses a phase count its windings cannot carry).
std::vector<std::vector<double>> default_tm_set(const DistTransformer& transformer, std::size_t p);
std::vector<std::vector<bool>> default_tm_fix(std::size_t w, std::size_t p);
std::vector<std::vector<double>> default_tm_lb(std::size_t w, std::size_t p);
std::vector<std::vector<double>> default_tm_ub(std::size_t w, std::size_t p);
std::vector<std::vector<double>> default_tm_step(std::size_t w, std::size_t p);

// Adds y at (i, i) and (j, j) and subtracts it at (i, j) and (j, i); indices outside the matrix
// change nothing.
void stamp_series_admittance(FloatMatrix& matrix, std::size_t i, std::size_t j, double y);

// The single-phase piece k of a winding for a bank of single-phase units: terminals k and the
// last, wye, v_ref / d, s_rating / 3, the neutral impedances for k = 0 only. Nothing when k is not
// below the winding's terminal count.
std::optional<DistWinding> winding_phase_piece(const DistWinding& winding, std::size_t k, double d);

// In network order, the classes of untyped objects the BMOPF writer turns back into top-level
// tables: for schema 0.1.0 "ibr", "dc_bus", "dc_load", "dc_branch", "dc_source", "capacitor",
// "time_series", "dc_grounding", "control_profile"; for 0.2.0 only "capacitor".
std::vector<std::string> retained_bmopf_table_classes(const MulticonductorNetworkTables& network, bool schema_0_2_0);

// The members a PowerModelsDistribution reader keeps as an element's extras: every member of the
// object in key order except "name" and the consumed ones (exact names), each value copied.
std::vector<std::pair<std::string, core::json::ValueTree>> unconsumed_pmd_members(
    core::json::Value object, std::span<const std::string_view> consumed);

// For each listed name the object has, in list order: the name and a copy of its value.
std::vector<std::pair<std::string, core::json::ValueTree>> present_listed_members(
    core::json::Value object, std::span<const std::string_view> names);

// A finite number as a float, anything else as null.
void write_number_or_null(core::json::Writer& writer, double value);

// The "vm_nom" of a PowerModelsDistribution load from its extras "kv" and its nominal voltages
// (volts): a copy of "kv" when the voltages agree with it (one number, a numeric text, or an
// array of one or of as many numbers), else the voltages in kV (one number, or an array; a
// non-finite value null); nothing when there is neither.
std::optional<core::json::ValueTree> pmd_load_vm_nom(const DistLoad& load, const FloatList& nominal_volts);
// The same value written as the member `key` (the bare value when `key` is empty), without a tree
// of its own; false, nothing written, when there is none.
bool write_pmd_load_vm_nom(core::json::Writer& writer, std::string_view key, const DistLoad& load,
                           const FloatList& nominal_volts);

// A tap-changer member ("tm_set", "tm_fix", "tm_lb", "tm_ub", "tm_step") of a transformer: a copy of
// its extras "pmd_{member}" when present, else the default of w windings by p phases (a
// non-finite tap null). The caller bounds p.
core::json::ValueTree pmd_tap_changer_member(const DistTransformer& transformer, std::string_view member, std::size_t p);

}  // namespace kelvane::dist
