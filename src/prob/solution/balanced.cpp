// Shape, identity and multiplier checks of balanced solutions.
#include "prob/solution/balanced.h"

#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "prob/operating/mod.h"
#include "prob/prob_error.h"

namespace kelvane::prob {
namespace {

// The two message forms: the OPF and PF kinds name the instance's table, SOCWR the expectation.
enum class Wording : std::uint8_t { instance_table, expected };

// Builds power flow and optimal power flow solutions, accepting a column only when its length
// equals the row count of the network table it describes. A build function takes the row counts,
// checks the lengths, builds the index from element identity to row, and only then moves its
// arguments into the solution. The with_ functions take a finished solution, check further columns
// against the same network and return the solution with them added. The wording passed through the
// helpers selects the message text, not what is accepted. The label functions name elements by the
// rule that also makes the index keys.
struct Rows {
  std::size_t buses = 0;
  std::size_t branches = 0;
  std::size_t generators = 0;
  std::size_t transformers_3w = 0;
};

// The counts are copied out as plain numbers, so they do not depend on the instance pointer that a
// builder later moves away.
Rows rows_of(const tx::BalancedNetwork& network) {
  return Rows{network->buses.size(), network->branches.size(), network->generators.size(),
              network->transformers_3w.size()};
}

// The lengths must be equal, so a column that is too long fails as well, and an empty one passes
// only when the table is empty too. Two angles for 3 buses give: bus voltage angles carries 2
// values; the instance's table has 3 rows.
core::Result<void> check_length(std::string_view label, std::size_t length, std::size_t rows, Wording wording) {
  if (length == rows) return {};
  if (wording == Wording::expected) {
    return prob_error(k_build_solution_shape_mismatch,
                      core::str_cat(label, " carries ", length, " values; expected ", rows));
  }
  return prob_error(k_build_solution_shape_mismatch,
                    core::str_cat(label, " carries ", length, " values; the instance's table has ", rows, " rows"));
}

// One pending comparison. The label is a view, so its text must live until the checks have run, as
// the string literals used here do.
struct LengthCheck {
  std::string_view label;
  std::size_t length;
  std::size_t rows;
};

// Checks run in list order and stop at the first failure, so the order in which a builder lists
// its columns decides which error is seen when several lengths are wrong.
core::Result<void> check_lengths(std::initializer_list<LengthCheck> checks, Wording wording) {
  for (const LengthCheck& check : checks) KEL_TRY(check_length(check.label, check.length, check.rows, wording));
  return {};
}

// Both wordings carry the operating point identity code, not the shape mismatch code, so a caller
// that tells failures apart by code can separate a duplicate element in the network from a column
// of the wrong length.
core::Error duplicate_identity(std::string_view kind, std::string_view identity, Wording wording) {
  if (wording == Wording::expected) {
    return prob_error(k_build_operating_point_identity_unknown,
                      core::str_cat("duplicate ", kind, " identity `", identity, "`"));
  }
  return prob_error(k_build_operating_point_identity_unknown,
                    core::str_cat(kind, ": duplicate element identity `", identity, "`"));
}

// An element without a uid is named by its table and zero-based row: the fourth branch, if it has
// none, becomes branches:3. Such a name changes when rows are reordered, and it collides with
// another branch whose uid is that very text.
template <class Element>
std::string element_identity(const Element& element, std::string_view collection, std::size_t position) {
  return element.uid ? *element.uid : core::str_cat(collection, ":", position);
}

// Maps each identity to its table row, which is also its position in the solution columns.
// Duplicates are refused because a lookup by identity could reach only one of the rows. Three
// winding transformers get no entry, so their results are found by position.
core::Result<SolutionIdentityIndex> build_identity_index(const tx::BalancedNetwork& network, Wording wording) {
  SolutionIdentityIndex index;
  const auto& buses = network->buses;
  // An emplace on an existing key inserts nothing and returns false in second; bus ids 4, 9, 4
  // therefore fail at row 2.
  for (std::size_t row = 0; row < buses.size(); ++row) {
    if (!index.buses.emplace(buses[row].id, row).second) {
      return duplicate_identity("bus", std::to_string(buses[row].id), wording);
    }
  }
  const auto& branches = network->branches;
  for (std::size_t row = 0; row < branches.size(); ++row) {
    std::string identity = element_identity(branches[row], "branches", row);
    const auto [entry, inserted] = index.branches.emplace(std::move(identity), row);
    // The message takes the key held by the map because the local string may already have been
    // moved from, even when nothing was inserted. The entry is then the earlier branch with the
    // same identity.
    if (!inserted) return duplicate_identity("branch", entry->first, wording);
  }
  // Generators have a map of their own, so a generator and a branch may share a uid.
  const auto& generators = network->generators;
  for (std::size_t row = 0; row < generators.size(); ++row) {
    std::string identity = element_identity(generators[row], "generators", row);
    const auto [entry, inserted] = index.generators.emplace(std::move(identity), row);
    if (!inserted) return duplicate_identity("generator", entry->first, wording);
  }
  return index;
}

// The position word only shapes the message, giving for example "row 2" or "value 2" for the third
// entry; the first bad entry ends the scan.
core::Result<void> check_multipliers(std::string_view label, const Column& column, std::string_view position_word) {
  for (std::size_t row = 0; row < column.size(); ++row) {
    const double value = column[row];
    // NaN needs the finiteness test because NaN < 0.0 is false. Zero passes, but there is no
    // tolerance: a small solver residue such as -1e-12 is refused, so callers must clamp it
    // beforehand if they want it accepted.
    if (!std::isfinite(value) || value < 0.0) {
      return prob_error(k_build_solution_multiplier_invalid,
                        core::str_cat(label, " ", position_word, " ", row, " is ",
                                      core::json::float_text(value, core::json::FloatStyle::plain),
                                      "; multipliers must be finite and nonnegative"));
    }
  }
  return {};
}

// Shared by the DC and AC power flow solutions, whose build functions take no dispatch. The row
// count comes from the solution's own instance, so the solution must already hold one.
template <class Solution>
core::Result<Solution> set_generator_dispatch(Solution solution, GeneratorDispatch dispatch) {
  const std::size_t generators = solution.instance->network->generators.size();
  KEL_TRY(check_length("generator dispatch", dispatch.active.size(), generators, Wording::instance_table));
  // An empty reactive column means that no reactive dispatch is given and passes whatever the
  // generator count. With 5 generators, 0 or 5 reactive values are accepted and 3 are not; the
  // active column has no such exception.
  if (!dispatch.reactive.empty()) {
    KEL_TRY(check_length("generator reactive dispatch", dispatch.reactive.size(), generators, Wording::instance_table));
  }
  solution.generator_dispatch = std::move(dispatch);
  return solution;
}

template <class Solution>
core::Result<Solution> set_branch_limit_multipliers(Solution solution, Column from, Column to,
                                                    std::string_view from_label, std::string_view to_label) {
  const std::size_t branches = solution.instance->network->branches.size();
  // Both lengths are settled before a value is read, so a short to-side column is reported ahead
  // of a negative entry on the from side. The two columns are stored together after all four
  // checks, so a failure never yields a solution with one side set.
  KEL_TRY(check_length(from_label, from.size(), branches, Wording::instance_table));
  KEL_TRY(check_length(to_label, to.size(), branches, Wording::instance_table));
  KEL_TRY(check_multipliers(from_label, from, "row"));
  KEL_TRY(check_multipliers(to_label, to, "row"));
  solution.branch_from_limit_multiplier = std::move(from);
  solution.branch_to_limit_multiplier = std::move(to);
  return solution;
}

}  // namespace

// The instance must not be null, since the network is read through it at once. Values must already
// be in table row order: a length check cannot notice a column that was permuted.
core::Result<DcPfSolution> build_dc_pf_solution(
    std::shared_ptr<const DcPfInstance> instance, Termination termination, Column bus_voltage_angle,
    Column bus_active_injection, Column branch_from_active_flow, Column branch_to_active_flow,
    std::vector<ThreeWindingTransformerTerminalActivePower> three_winding_transformer_terminal_active_powers) {
  const Rows rows = rows_of(instance->network);
  KEL_TRY(check_lengths({{"bus voltage angles", bus_voltage_angle.size(), rows.buses},
                         {"bus active injections", bus_active_injection.size(), rows.buses},
                         {"branch from-side flows", branch_from_active_flow.size(), rows.branches},
                         {"branch to-side flows", branch_to_active_flow.size(), rows.branches},
                         {"three winding transformer terminal active powers",
                          three_winding_transformer_terminal_active_powers.size(), rows.transformers_3w}},
                        Wording::instance_table));
  // Comes after the length checks, so a wrong length is reported ahead of a duplicate identity in
  // the network.
  KEL_ASSIGN_OR_RETURN(SolutionIdentityIndex index, build_identity_index(instance->network, Wording::instance_table));
  DcPfSolution solution;
  // The pointer is moved only after the row counts and the index have read the network through it;
  // moved earlier, it would be null for those reads.
  solution.instance = std::move(instance);
  solution.termination = termination;
  solution.identity_index = std::move(index);
  solution.bus_voltage_angle = std::move(bus_voltage_angle);
  solution.bus_active_injection = std::move(bus_active_injection);
  solution.branch_from_active_flow = std::move(branch_from_active_flow);
  solution.branch_to_active_flow = std::move(branch_to_active_flow);
  solution.three_winding_transformer_terminal_active_powers = std::move(three_winding_transformer_terminal_active_powers);
  return solution;
}

// Follows the same steps as the DC power flow, with active and reactive parts as separate columns
// that are measured and named separately in errors.
core::Result<AcPfSolution> build_ac_pf_solution(
    std::shared_ptr<const AcPfInstance> instance, Termination termination, Column bus_voltage_magnitude,
    Column bus_voltage_angle, Column bus_active_injection, Column bus_reactive_injection,
    Column branch_from_active_flow, Column branch_from_reactive_flow, Column branch_to_active_flow,
    Column branch_to_reactive_flow,
    std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers) {
  // For 3 buses, 4 branches and no three winding transformer, the four bus columns need 3 values
  // each, the four branch columns 4 each, and the terminal powers must be empty.
  const Rows rows = rows_of(instance->network);
  KEL_TRY(check_lengths({{"bus voltage magnitudes", bus_voltage_magnitude.size(), rows.buses},
                         {"bus voltage angles", bus_voltage_angle.size(), rows.buses},
                         {"bus active injections", bus_active_injection.size(), rows.buses},
                         {"bus reactive injections", bus_reactive_injection.size(), rows.buses},
                         {"branch from-side active flows", branch_from_active_flow.size(), rows.branches},
                         {"branch from-side reactive flows", branch_from_reactive_flow.size(), rows.branches},
                         {"branch to-side active flows", branch_to_active_flow.size(), rows.branches},
                         {"branch to-side reactive flows", branch_to_reactive_flow.size(), rows.branches},
                         {"three winding transformer terminal powers", three_winding_transformer_terminal_powers.size(),
                          rows.transformers_3w}},
                        Wording::instance_table));
  KEL_ASSIGN_OR_RETURN(SolutionIdentityIndex index, build_identity_index(instance->network, Wording::instance_table));
  AcPfSolution solution;
  solution.instance = std::move(instance);
  solution.termination = termination;
  solution.identity_index = std::move(index);
  solution.bus_voltage_magnitude = std::move(bus_voltage_magnitude);
  solution.bus_voltage_angle = std::move(bus_voltage_angle);
  solution.bus_active_injection = std::move(bus_active_injection);
  solution.bus_reactive_injection = std::move(bus_reactive_injection);
  solution.branch_from_active_flow = std::move(branch_from_active_flow);
  solution.branch_from_reactive_flow = std::move(branch_from_reactive_flow);
  solution.branch_to_active_flow = std::move(branch_to_active_flow);
  solution.branch_to_reactive_flow = std::move(branch_to_reactive_flow);
  solution.three_winding_transformer_terminal_powers = std::move(three_winding_transformer_terminal_powers);
  return solution;
}

// Unlike the DC power flow, generator active power is a required argument here and is measured
// with the other columns. The objective is stored as given.
core::Result<DcOpfSolution> build_dc_opf_solution(
    std::shared_ptr<const DcOpfInstance> instance, Termination termination, Column bus_voltage_angle,
    Column bus_active_injection, Column branch_from_active_flow, Column branch_to_active_flow,
    Column generator_active_power, double objective,
    std::vector<ThreeWindingTransformerTerminalActivePower> three_winding_transformer_terminal_active_powers) {
  const Rows rows = rows_of(instance->network);
  KEL_TRY(check_lengths({{"bus voltage angles", bus_voltage_angle.size(), rows.buses},
                         {"bus active injections", bus_active_injection.size(), rows.buses},
                         {"branch from-side flows", branch_from_active_flow.size(), rows.branches},
                         {"branch to-side flows", branch_to_active_flow.size(), rows.branches},
                         {"generator active dispatch", generator_active_power.size(), rows.generators},
                         {"three winding transformer terminal active powers",
                          three_winding_transformer_terminal_active_powers.size(), rows.transformers_3w}},
                        Wording::instance_table));
  KEL_ASSIGN_OR_RETURN(SolutionIdentityIndex index, build_identity_index(instance->network, Wording::instance_table));
  DcOpfSolution solution;
  solution.instance = std::move(instance);
  solution.termination = termination;
  solution.identity_index = std::move(index);
  solution.bus_voltage_angle = std::move(bus_voltage_angle);
  solution.bus_active_injection = std::move(bus_active_injection);
  solution.branch_from_active_flow = std::move(branch_from_active_flow);
  solution.branch_to_active_flow = std::move(branch_to_active_flow);
  solution.generator_active_power = std::move(generator_active_power);
  solution.three_winding_transformer_terminal_active_powers = std::move(three_winding_transformer_terminal_active_powers);
  solution.objective = objective;
  return solution;
}

// Both generator columns are required: an empty reactive column fails here as soon as the network
// has a generator, whereas the dispatch added to a power flow solution may leave it out.
core::Result<AcOpfSolution> build_ac_opf_solution(
    std::shared_ptr<const AcOpfInstance> instance, Termination termination, Column bus_voltage_magnitude,
    Column bus_voltage_angle, Column bus_active_injection, Column bus_reactive_injection,
    Column branch_from_active_flow, Column branch_from_reactive_flow, Column branch_to_active_flow,
    Column branch_to_reactive_flow, Column generator_active_power, Column generator_reactive_power, double objective,
    std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers) {
  const Rows rows = rows_of(instance->network);
  KEL_TRY(check_lengths({{"bus voltage magnitudes", bus_voltage_magnitude.size(), rows.buses},
                         {"bus voltage angles", bus_voltage_angle.size(), rows.buses},
                         {"bus active injections", bus_active_injection.size(), rows.buses},
                         {"bus reactive injections", bus_reactive_injection.size(), rows.buses},
                         {"branch from-side active flows", branch_from_active_flow.size(), rows.branches},
                         {"branch from-side reactive flows", branch_from_reactive_flow.size(), rows.branches},
                         {"branch to-side active flows", branch_to_active_flow.size(), rows.branches},
                         {"branch to-side reactive flows", branch_to_reactive_flow.size(), rows.branches},
                         {"generator active dispatch", generator_active_power.size(), rows.generators},
                         {"generator reactive dispatch", generator_reactive_power.size(), rows.generators},
                         {"three winding transformer terminal powers", three_winding_transformer_terminal_powers.size(),
                          rows.transformers_3w}},
                        Wording::instance_table));
  KEL_ASSIGN_OR_RETURN(SolutionIdentityIndex index, build_identity_index(instance->network, Wording::instance_table));
  AcOpfSolution solution;
  solution.instance = std::move(instance);
  solution.termination = termination;
  solution.identity_index = std::move(index);
  solution.bus_voltage_magnitude = std::move(bus_voltage_magnitude);
  solution.bus_voltage_angle = std::move(bus_voltage_angle);
  solution.bus_active_injection = std::move(bus_active_injection);
  solution.bus_reactive_injection = std::move(bus_reactive_injection);
  solution.branch_from_active_flow = std::move(branch_from_active_flow);
  solution.branch_from_reactive_flow = std::move(branch_from_reactive_flow);
  solution.branch_to_active_flow = std::move(branch_to_active_flow);
  solution.branch_to_reactive_flow = std::move(branch_to_reactive_flow);
  solution.generator_active_power = std::move(generator_active_power);
  solution.generator_reactive_power = std::move(generator_reactive_power);
  solution.three_winding_transformer_terminal_powers = std::move(three_winding_transformer_terminal_powers);
  solution.objective = objective;
  return solution;
}

// Uses the AC OPF instance, but voltages come as one squared magnitude per bus and a real and
// imaginary product per branch. With 3 buses, 4 branches and 2 generators, that is one column of
// 3, six of 4 and two of 2. The number kept is a lower bound on the objective, in a member of its
// own.
core::Result<SocwrOpfSolution> build_socwr_opf_solution(std::shared_ptr<const AcOpfInstance> instance,
                                                        Termination termination, SocwrOpfValues values,
                                                        double objective_lower_bound) {
  const Rows rows = rows_of(instance->network);
  KEL_TRY(check_lengths(
      {{"bus voltage magnitude squared", values.bus_voltage_magnitude_squared.size(), rows.buses},
       {"branch voltage product real part", values.branch_voltage_product_real.size(), rows.branches},
       {"branch voltage product imaginary part", values.branch_voltage_product_imaginary.size(), rows.branches},
       {"generator active power", values.generator_active_power.size(), rows.generators},
       {"generator reactive power", values.generator_reactive_power.size(), rows.generators},
       {"branch from terminal active power", values.branch_from_active_power.size(), rows.branches},
       {"branch from terminal reactive power", values.branch_from_reactive_power.size(), rows.branches},
       {"branch to terminal active power", values.branch_to_active_power.size(), rows.branches},
       {"branch to terminal reactive power", values.branch_to_reactive_power.size(), rows.branches},
       {"three winding transformer terminal powers", values.three_winding_transformer_terminal_powers.size(),
        rows.transformers_3w}},
      Wording::expected));
  // The expected wording is passed on here as well, so that length and duplicate errors of this
  // kind keep one style.
  KEL_ASSIGN_OR_RETURN(SolutionIdentityIndex index, build_identity_index(instance->network, Wording::expected));
  SocwrOpfSolution solution;
  solution.instance = std::move(instance);
  solution.termination = termination;
  solution.identity_index = std::move(index);
  solution.values = std::move(values);
  solution.objective_lower_bound = objective_lower_bound;
  return solution;
}

// The solution is taken by value and handed back in the result. A caller that moves its solution
// in does not get it back on failure, so it should pass a copy if it must go on without the
// dispatch.
core::Result<DcPfSolution> with_generator_dispatch(DcPfSolution solution, GeneratorDispatch dispatch) {
  return set_generator_dispatch(std::move(solution), std::move(dispatch));
}

// Reactive dispatch stays optional here too, so an AC power flow solution can carry active
// dispatch alone.
core::Result<AcPfSolution> with_generator_dispatch(AcPfSolution solution, GeneratorDispatch dispatch) {
  return set_generator_dispatch(std::move(solution), std::move(dispatch));
}

// Marginals are checked for length only. They may be negative, unlike the limit multipliers, which
// must be nonnegative.
core::Result<DcOpfSolution> with_bus_active_power_marginal(DcOpfSolution solution, Column marginal) {
  KEL_TRY(check_length("bus active power marginals", marginal.size(), solution.instance->network->buses.size(),
                       Wording::instance_table));
  solution.bus_active_power_marginal = std::move(marginal);
  return solution;
}

core::Result<AcOpfSolution> with_bus_active_power_marginal(AcOpfSolution solution, Column marginal) {
  KEL_TRY(check_length("bus active power marginals", marginal.size(), solution.instance->network->buses.size(),
                       Wording::instance_table));
  solution.bus_active_power_marginal = std::move(marginal);
  return solution;
}

// Independent of the active marginal: either can be set alone or first, and a second call replaces
// the earlier column.
core::Result<AcOpfSolution> with_bus_reactive_power_marginal(AcOpfSolution solution, Column marginal) {
  KEL_TRY(check_length("bus reactive power marginals", marginal.size(), solution.instance->network->buses.size(),
                       Wording::instance_table));
  solution.bus_reactive_power_marginal = std::move(marginal);
  return solution;
}

core::Result<DcOpfSolution> with_branch_limit_multipliers(DcOpfSolution solution, Column from, Column to) {
  return set_branch_limit_multipliers(std::move(solution), std::move(from), std::move(to),
                                      "branch from-side thermal limit multipliers",
                                      "branch to-side thermal limit multipliers");
}

// Checks and order are those of the DC overload; only the labels differ, with "terminal" here
// where the DC text has "side".
core::Result<AcOpfSolution> with_branch_limit_multipliers(AcOpfSolution solution, Column from, Column to) {
  return set_branch_limit_multipliers(std::move(solution), std::move(from), std::move(to),
                                      "branch from-terminal thermal limit multipliers",
                                      "branch to-terminal thermal limit multipliers");
}

// Each dual is optional and measured only when present. A column that is present but empty is
// still measured, and fails if its table has rows, so an unreported dual must be left unset.
core::Result<SocwrOpfSolution> with_socwr_duals(SocwrOpfSolution solution, SocwrOpfDuals duals) {
  const Rows rows = rows_of(solution.instance->network);
  if (duals.bus_active_power_marginal) {
    KEL_TRY(check_length("bus active power marginal", duals.bus_active_power_marginal->size(), rows.buses,
                         Wording::expected));
  }
  if (duals.bus_reactive_power_marginal) {
    KEL_TRY(check_length("bus reactive power marginal", duals.bus_reactive_power_marginal->size(), rows.buses,
                         Wording::expected));
  }
  // The from side is checked completely, values included, before the to side is looked at. A
  // negative from value is therefore reported ahead of a wrong to length, the reverse of the order
  // in set_branch_limit_multipliers.
  if (duals.branch_from_thermal_limit_multiplier) {
    constexpr std::string_view label = "branch from terminal thermal limit multiplier";
    KEL_TRY(check_length(label, duals.branch_from_thermal_limit_multiplier->size(), rows.branches, Wording::expected));
    KEL_TRY(check_multipliers(label, *duals.branch_from_thermal_limit_multiplier, "value"));
  }
  if (duals.branch_to_thermal_limit_multiplier) {
    constexpr std::string_view label = "branch to terminal thermal limit multiplier";
    KEL_TRY(check_length(label, duals.branch_to_thermal_limit_multiplier->size(), rows.branches, Wording::expected));
    KEL_TRY(check_multipliers(label, *duals.branch_to_thermal_limit_multiplier, "value"));
  }
  // The duals are replaced as a whole: a column set by an earlier call is gone if the new set
  // leaves it out.
  solution.duals = std::move(duals);
  return solution;
}

// The column must hold one value per branch, in the row order of the network the index was built
// from. An unknown identity gives no value instead of zero, which could be a real result. A branch
// without a uid in row 3 is found as branches:3.
std::optional<double> solution_value_by_identity(const SolutionIdentityIndex& index, const Column& branch_column,
                                                 std::string_view branch_identity) {
  const auto found = index.branches.find(branch_identity);
  if (found == index.branches.end()) return std::nullopt;
  return branch_column.at(found->second);
}

// For the network an index was built from, the label at position r is the key that leads to row r,
// so labels can be paired with branch columns. Duplicates are not tested here; the index build
// does that.
std::vector<std::string> branch_identity_labels(const tx::BalancedNetwork& network) {
  std::vector<std::string> labels;
  const auto& branches = network->branches;
  labels.reserve(branches.size());
  for (std::size_t row = 0; row < branches.size(); ++row) labels.push_back(element_identity(branches[row], "branches", row));
  return labels;
}

// The prefix must stay the same as in build_identity_index, or labels of generators without a uid
// would no longer match the index keys.
std::vector<std::string> generator_identity_labels(const tx::BalancedNetwork& network) {
  std::vector<std::string> labels;
  const auto& generators = network->generators;
  labels.reserve(generators.size());
  for (std::size_t row = 0; row < generators.size(); ++row) {
    labels.push_back(element_identity(generators[row], "generators", row));
  }
  return labels;
}

}  // namespace kelvane::prob
