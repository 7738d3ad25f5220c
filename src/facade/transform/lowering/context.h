// The lowering context: the pass's parameters, its provenance notes and findings, the merging of
// buses joined by closed switches and the balanced bus numbers; and the history entry built from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic.h"
#include "dist/model/records.h"
#include "facade/lib/history.h"
#include "facade/transform/lowering/plan.h"

namespace kelvane::facade::lowering {

inline constexpr std::string_view k_lowering_history_id = "multiconductor-to-balanced";
inline constexpr std::string_view k_lowering_history_name = "to_balanced";
inline constexpr std::string_view k_multiconductor_network_type = "kelvane.MulticonductorNetwork";
inline constexpr std::string_view k_balanced_network_type = "kelvane.BalancedNetwork";

// Every by-name map of the context is keyed by the folded bus `id`; of equal folded names the last
// bus wins, so the maps are per-position lists reached through one folded index.
struct LoweringContext {
  double base_mva = 0;
  HistoryParameters parameters;
  std::vector<std::string> assumptions;
  std::vector<std::string> approximations;
  std::vector<std::string> losses;
  std::vector<core::Diagnostic> diagnostics;
  // Folded bus `id` to bus position (the last of equal names).
  FoldedNameIndex buses;
  // Per bus position: the position its folded `id` is kept under in `buses`, found once.
  std::vector<std::size_t> bus_keys;
  // Per bus position: the first bus position of its merge group, and the group's balanced number.
  std::vector<std::size_t> merge_roots;
  std::vector<std::uint64_t> bus_numbers;
  // Merged bus `id` (as written) to the surviving bus `id` (as written), byte-ordered.
  std::map<std::string, std::string, std::less<>> merged_buses;
  std::vector<std::string> removed_switches;
  GroundedNames grounded;
  // Per bus position: the voltage base in volts, filled by the core.
  std::vector<std::optional<double>> bus_bases;
};

LoweringContext build_lowering_context(const dist::MulticonductorNetworkTables& network, double base_mva,
                                       LoweringPlan plan);

// Joins the sets of positions i and j: both roots found with path halving, the larger root made to
// point at the smaller. A position past the list is an internal failure (throws std::logic_error).
void union_buses(std::vector<std::size_t>& parents, std::size_t i, std::size_t j);
// The root of position i, halving the path on the way; the same internal failure past the list.
std::size_t find_bus_root(std::vector<std::size_t>& parents, std::size_t i);

// The balanced number of the bus with that name, or nothing.
std::optional<std::uint64_t> lookup_bus_number(const LoweringContext& context, std::string_view name);
// The voltage base in volts of the bus with that name. A name without a base is an internal failure
// ("every declared bus was based"): the core bases every bus before any element is lowered.
double bus_voltage_base(const LoweringContext& context, std::string_view name);
// The same for the position a folded name is kept under in the context's index.
double bus_voltage_base_at(const LoweringContext& context, std::size_t position);

// At most 256 notes, each made a valid history text; past 256 the first 255 and
// "{dropped} more {label} elided".
std::vector<std::string> cap_history_notes(const std::vector<std::string>& notes, std::string_view label);

// The lowering's history entry: kind transform, name "to_balanced", the two type names, the
// parameters, the assumption notes (assumptions, "approximation: " notes, merged buses, removed
// switches) and the loss notes, each list capped.
HistoryEntry build_lowering_history_entry(std::string_view id, const LoweringContext& context);

}  // namespace kelvane::facade::lowering
