// Conversions of the ten solution kinds between their runtime values and stored records, and the
// placement of a solution's per-element values on the rows of its network.
//
// Stored to runtime: the instance is rebuilt by its own decoder (instance_convert.h,
// lindist3flow_convert.h), then the solution by the builder of its kind, which ties every list to
// the instance's tables; the optional members are attached after it. A builder's refusal comes as
// READ.MODULE.INVALID "{code}: {message}"; the conversion's own refusals are READ.MODULE.INVALID:
// - DC and AC OPF: one of the two branch limit multiplier lists without the other, "branch from and
//   to thermal limit multipliers must appear together" (after the builder and the marginals);
// - LinDist3Flow power flow: a check whose ratio, overload flag or enforcement disagrees with its
//   own value and limit (|value / limit - loading_ratio| > 1e-10, `overloaded` != ratio > 1,
//   `constraint_enforced` true; a NaN ratio passes the numeric tests), "stored LinDist3Flow limit
//   check has inconsistent ratio, overload flag, or enforcement state"; then a list that differs
//   from the checks the values and the instance's ratings give (NaN equal to NaN), "stored
//   LinDist3Flow limit checks do not match the converged values and retained ratings".
//
// Runtime to stored: the per-bus, per-branch and per-generator lists of the balanced kinds and the
// per-terminal lists of the multiconductor kinds are placed on the rows of the instance's network
// (below); every other list is copied in the solution's own order. Every list is bounded as the
// readers bound it: more than 4,194,304 values is EMIT.MODULE.RECORD_CAP "a stored record would
// carry {n} operating point values; Kelvane IR reads at most 4194304", more than 65,536
// three-winding terminal records "a stored record would carry {n} three winding transformer
// terminal powers; Kelvane IR reads at most 65536" (or "... terminal active powers ..."); all
// before a byte is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "facade/lib/module_value.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade {

// ---- Placement ----
//
// One value per row of the class, in row order: the value the index maps the row's identity to,
// or the canonical quiet NaN when it maps none. An absent index gives NaN everywhere. An index
// entry whose identity names no row is refused, so that nothing is lost without a word:
// READ.MODULE.INVALID "the solution holds a {class} value for `{identity}`, which names no {class}
// of its network" ({class} "bus", "branch", "generator" or "terminal"; a terminal shown as
// "{bus}/{terminal}"). An index position past the value list is refused the same way ("the
// solution places its {class} value for `{identity}` at position {p} of {n} values"). The result
// is bounded as above.

using BusIndex = std::map<std::uint64_t, std::size_t>;
using IdentityIndex = std::map<std::string, std::size_t, std::less<>>;

// Rows: the buses in table order, by bus id.
core::Result<std::vector<double>> place_by_bus(const tx::BalancedNetwork& network, const BusIndex* index,
                                               const std::vector<double>& values);
// Rows: the branches (generators) in table order, each by its uid or "branches:{row}"
// ("generators:{row}").
core::Result<std::vector<double>> place_by_branch(const tx::BalancedNetwork& network, const IdentityIndex* index,
                                                  const std::vector<double>& values);
core::Result<std::vector<double>> place_by_generator(const tx::BalancedNetwork& network, const IdentityIndex* index,
                                                     const std::vector<double>& values);
// Rows: every bus's terminals, buses in table order. Nothing (the member is left out) when not one
// terminal has a value, an absent index included.
core::Result<std::optional<std::vector<double>>> place_by_terminal(const dist::MulticonductorNetwork& network,
                                                                   const prob::TerminalIdentityIndex* index,
                                                                   const std::vector<double>& values);

// ---- Whole values ----

// The stored value of a solution value; nothing when the value is not a solution.
std::optional<core::Result<stored::StoredValue>> runtime_solution_to_stored(const ModuleValue& value);

// The runtime value of a stored solution value (its body consumed); nothing when the value holds
// no solution.
std::optional<core::Result<ModuleValue>> stored_solution_to_runtime(stored::StoredValue& value);

}  // namespace kelvane::facade
