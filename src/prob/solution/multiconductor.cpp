// Length checks, terminal index and terminal lookups of multiconductor solutions.
#include "prob/solution/multiconductor.h"

#include <string>
#include <utility>

#include "core/validation/text.h"
#include "prob/prob_error.h"

namespace kelvane::prob {
namespace {

// The length of the terminal axis. It must walk the buses the way index_terminal_identities does,
// because a column accepted against this count is later read at the rows that index hands out. A
// bus without terminals adds nothing.
std::size_t terminal_count(const dist::MulticonductorNetwork& network) {
  std::size_t count = 0;
  for (const dist::DistBus& bus : network->buses) count += bus.terminals.size();
  return count;
}

// Counts map entries, not sources: two sources with maps of 3 and 1 entries need an injection
// column of 4 values.
std::size_t source_phase_count(const dist::MulticonductorNetwork& network) {
  std::size_t count = 0;
  for (const dist::VoltageSource& source : network->sources) count += source.terminal_map.size();
  return count;
}

// Same rule for generators, so a generator with three map entries takes three dispatch values, and
// a network without generators expects an empty column.
std::size_t generator_phase_count(const dist::MulticonductorNetwork& network) {
  std::size_t count = 0;
  for (const dist::DistGenerator& generator : network->generators) count += generator.terminal_map.size();
  return count;
}

// Only the length is compared; the values themselves, including NaN or infinity, pass through
// unexamined.
core::Result<void> check_column_length(std::string_view label, const Column& column, std::size_t expected) {
  if (column.size() == expected) return {};
  return prob_error(k_build_solution_shape_mismatch,
                    core::str_cat(label, " carries ", column.size(), " values; the instance resolves ", expected,
                                  " terminals"));
}

// The length checks both kinds share.
core::Result<void> check_common(const dist::MulticonductorNetwork& network,
                                                 const Column& terminal_voltage_magnitude,
                                                 const Column& terminal_voltage_angle,
                                                 const Column& source_active_injection) {
  // Counted once and used for both voltage columns, since each call walks every bus.
  const std::size_t terminals = terminal_count(network);
  KEL_TRY(check_column_length("terminal voltage magnitudes", terminal_voltage_magnitude, terminals));
  KEL_TRY(check_column_length("terminal voltage angles", terminal_voltage_angle, terminals));
  KEL_TRY(check_column_length("source active injections", source_active_injection, source_phase_count(network)));
  return {};
}

// The member pointer picks which optional column is filled, so one body serves both solution kinds
// and both quantities. The solution is taken by value: on failure this copy is dropped, and a
// caller that passed a copy still has its own unchanged. The instance must be non-null, as its
// network supplies the expected length.
template <class Solution>
core::Result<Solution> with_terminal_column(Solution solution, Column column, std::optional<Column> Solution::*member,
                                            std::string_view label) {
  // Has to come before the move below, which would leave the column without its size.
  KEL_TRY(check_column_length(label, column, terminal_count(solution.instance->network)));
  solution.*member = std::move(column);
  return solution;
}

}  // namespace

core::Result<McAcPfSolution> build_mc_ac_pf_solution(std::shared_ptr<const McAcPfInstance> instance,
                                                     Termination termination, Column terminal_voltage_magnitude,
                                                     Column terminal_voltage_angle, Column source_active_injection) {
  // Reads through the instance straight away, so a null pointer is a caller's fault and is not
  // reported as an error.
  KEL_TRY(check_common(instance->network, terminal_voltage_magnitude, terminal_voltage_angle,
                       source_active_injection));
  // Built while `instance` still holds the pointer; moving it into the solution first would leave
  // null here. The index keys are owned strings, not views into the network.
  KEL_ASSIGN_OR_RETURN(TerminalIdentityIndex index, index_terminal_identities(instance->network));
  McAcPfSolution solution;
  solution.instance = std::move(instance);
  solution.termination = termination;
  solution.terminal_index = std::move(index);
  solution.terminal_voltage_magnitude = std::move(terminal_voltage_magnitude);
  solution.terminal_voltage_angle = std::move(terminal_voltage_angle);
  solution.source_active_injection = std::move(source_active_injection);
  return solution;
}

core::Result<McAcOpfSolution> build_mc_ac_opf_solution(std::shared_ptr<const McAcOpfInstance> instance,
                                                       Termination termination, Column terminal_voltage_magnitude,
                                                       Column terminal_voltage_angle, Column source_active_injection,
                                                       Column generator_active_power, double objective) {
  KEL_TRY(check_common(instance->network, terminal_voltage_magnitude, terminal_voltage_angle,
                       source_active_injection));
  // Runs after the shared checks, so when both a voltage column and the dispatch have wrong
  // lengths, the voltage column is the one reported.
  KEL_TRY(check_column_length("per phase generator dispatch", generator_active_power,
                              generator_phase_count(instance->network)));
  KEL_ASSIGN_OR_RETURN(TerminalIdentityIndex index, index_terminal_identities(instance->network));
  McAcOpfSolution solution;
  solution.instance = std::move(instance);
  solution.termination = termination;
  solution.terminal_index = std::move(index);
  solution.terminal_voltage_magnitude = std::move(terminal_voltage_magnitude);
  solution.terminal_voltage_angle = std::move(terminal_voltage_angle);
  solution.source_active_injection = std::move(source_active_injection);
  solution.generator_active_power = std::move(generator_active_power);
  // Stored as given, whatever the termination says.
  solution.objective = objective;
  return solution;
}

core::Result<McAcPfSolution> with_terminal_current_magnitude(McAcPfSolution solution, Column column) {
  return with_terminal_column(std::move(solution), std::move(column), &McAcPfSolution::terminal_current_magnitude,
                              "terminal current magnitudes");
}
core::Result<McAcOpfSolution> with_terminal_current_magnitude(McAcOpfSolution solution, Column column) {
  return with_terminal_column(std::move(solution), std::move(column), &McAcOpfSolution::terminal_current_magnitude,
                              "terminal current magnitudes");
}
core::Result<McAcPfSolution> with_terminal_active_power(McAcPfSolution solution, Column column) {
  return with_terminal_column(std::move(solution), std::move(column), &McAcPfSolution::terminal_active_power,
                              "terminal active powers");
}
core::Result<McAcOpfSolution> with_terminal_active_power(McAcOpfSolution solution, Column column) {
  return with_terminal_column(std::move(solution), std::move(column), &McAcOpfSolution::terminal_active_power,
                              "terminal active powers");
}

// Rows run on across buses instead of restarting: bus `a` with terminals 1 and 2, then bus `b`
// with terminal 1, gives (a,1) row 0, (a,2) row 1 and (b,1) row 2.
core::Result<TerminalIdentityIndex> index_terminal_identities(const dist::MulticonductorNetwork& network) {
  TerminalIdentityIndex index;
  std::size_t row = 0;
  for (const dist::DistBus& bus : network->buses) {
    for (const std::string& terminal : bus.terminals) {
      // emplace leaves an existing key untouched and reports false, which is how a repeat is
      // noticed.
      if (!index.emplace(std::make_pair(bus.id, terminal), row).second) {
        return prob_error(k_build_operating_point_identity_unknown,
                          core::str_cat("bus `", bus.id, "`: duplicate terminal identity `", terminal, "`"));
      }
      // Reached only after a successful insert, so on success the index size equals terminal_count
      // for the same network.
      ++row;
    }
  }
  return index;
}

std::optional<std::size_t> lookup_terminal_row(const TerminalIdentityIndex& index, std::string_view bus,
                                               std::string_view terminal) {
  // The key is a pair of views; the map's transparent comparator accepts it, so no strings are
  // built for the search. Bus comes first, as in the stored keys.
  const auto found = index.find(std::make_pair(bus, terminal));
  if (found == index.end()) return std::nullopt;
  return found->second;
}

std::optional<double> terminal_quantity_value(const QuantityTable& table, std::size_t row, std::string_view quantity,
                                              std::string_view bus, std::string_view terminal) {
  // Returns before the row is used, so a table without columns gives none for any row number.
  if (table.columns.empty()) return std::nullopt;
  // The terminal is chosen by its joined identity, for example `b1/2` for bus `b1` and terminal
  // `2`; `row` is a row of the quantity table, not a position from lookup_terminal_row.
  return quantity_value(table, row, quantity, core::str_cat(bus, "/", terminal));
}

}  // namespace kelvane::prob
