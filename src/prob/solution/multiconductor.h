// Solutions of multiconductor AC power-flow and OPF instances: the solved columns over the
// network's terminal, source-phase and generator-phase axes, their length checks, and values by
// terminal identity.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "prob/instance/multiconductor.h"
#include "prob/operating/mod.h"
#include "prob/solution/balanced.h"

namespace kelvane::prob {

// The row of every terminal: (bus id, terminal name) to its position on the terminal axis (bus by
// bus in network order, each bus's terminals in order).
struct TerminalKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const std::string_view a_bus = a.first, b_bus = b.first;
    if (a_bus != b_bus) return a_bus < b_bus;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};
using TerminalIdentityIndex = std::map<std::pair<std::string, std::string>, std::size_t, TerminalKeyLess>;

struct McAcPfSolution {
  std::shared_ptr<const McAcPfInstance> instance;
  Termination termination = Termination::not_reported;
  Residuals residuals;
  std::optional<std::string> producer;
  TerminalIdentityIndex terminal_index;
  Column terminal_voltage_magnitude;
  Column terminal_voltage_angle;
  std::optional<Column> terminal_current_magnitude;
  std::optional<Column> terminal_active_power;
  Column source_active_injection;  // one per source phase
};

struct McAcOpfSolution {
  std::shared_ptr<const McAcOpfInstance> instance;
  Termination termination = Termination::not_reported;
  Residuals residuals;
  std::optional<std::string> producer;
  TerminalIdentityIndex terminal_index;
  Column terminal_voltage_magnitude;
  Column terminal_voltage_angle;
  std::optional<Column> terminal_current_magnitude;
  std::optional<Column> terminal_active_power;
  Column source_active_injection;  // one per source phase
  Column generator_active_power;   // one per generator phase
  double objective = 0;
};

// Column lengths are checked in order, terminal voltage magnitudes and angles against the terminal
// count, the source injections against the source phases (the `terminal_map` entries of every
// voltage source) and, for the OPF, the dispatch against the generator phases:
// BUILD.SOLUTION.SHAPE_MISMATCH "{label} carries {n} values; the instance resolves {m} terminals"
// (the wording says terminals on every axis). Then the terminal index is built
// (`index_terminal_identities`). Residuals, producer and the optional columns start absent.
core::Result<McAcPfSolution> build_mc_ac_pf_solution(std::shared_ptr<const McAcPfInstance> instance,
                                                     Termination termination, Column terminal_voltage_magnitude,
                                                     Column terminal_voltage_angle, Column source_active_injection);
core::Result<McAcOpfSolution> build_mc_ac_opf_solution(std::shared_ptr<const McAcOpfInstance> instance,
                                                       Termination termination, Column terminal_voltage_magnitude,
                                                       Column terminal_voltage_angle, Column source_active_injection,
                                                       Column generator_active_power, double objective);

// The solution with the column set (replacing an earlier one), one value per terminal ("terminal
// current magnitudes", "terminal active powers" in the length message).
core::Result<McAcPfSolution> with_terminal_current_magnitude(McAcPfSolution solution, Column column);
core::Result<McAcOpfSolution> with_terminal_current_magnitude(McAcOpfSolution solution, Column column);
core::Result<McAcPfSolution> with_terminal_active_power(McAcPfSolution solution, Column column);
core::Result<McAcOpfSolution> with_terminal_active_power(McAcOpfSolution solution, Column column);

// The terminal index of the network. A bus listing one terminal twice fails with
// BUILD.OPERATING_POINT.IDENTITY_UNKNOWN "bus `{bus id}`: duplicate terminal identity
// `{terminal}`"; terminals of different buses may share names (two buses of one id share one key
// space and so collide like a repeated terminal).
core::Result<TerminalIdentityIndex> index_terminal_identities(const dist::MulticonductorNetwork& network);

// The terminal's row, or none.
std::optional<std::size_t> lookup_terminal_row(const TerminalIdentityIndex& index, std::string_view bus,
                                               std::string_view terminal);

// The value the named quantity holds at the row for the terminal "{bus}/{terminal}", or none when
// the table holds no quantity at all, has no such quantity or its layout no such identity. A row at
// or past the rows of a table holding quantities is a caller's fault (throws std::out_of_range).
std::optional<double> terminal_quantity_value(const QuantityTable& table, std::size_t row, std::string_view quantity,
                                              std::string_view bus, std::string_view terminal);

}  // namespace kelvane::prob
