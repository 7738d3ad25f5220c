// Stored records of the solutions, the runtime solutions rebuilt from them, and the placement of
// solution values on network rows.
#include "facade/stored/convert/solution_convert.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "core/validation/text.h"
#include "facade/lib/text_utilities.h"
#include "facade/stored/convert/collection_convert.h"
#include "facade/stored/convert/instance_convert.h"
#include "facade/stored/convert/lindist3flow_convert.h"
#include "facade/stored/convert/operating_point_convert.h"

namespace kelvane::facade {
namespace {

using StoredMcAcPfSolution = stored::McAcPfSolution<dist::MulticonductorNetwork>;
using StoredMcAcOpfSolution = stored::McAcOpfSolution<dist::MulticonductorNetwork>;
using StoredLinDist3FlowPfSolution = stored::LinDist3FlowPfSolution<dist::MulticonductorNetwork>;
using StoredLinDist3FlowOpfSolution = stored::LinDist3FlowOpfSolution<dist::MulticonductorNetwork>;

// Marks a network row for which a solution holds no value. Zero would not do, since it is a valid
// flow or injection. NaN does not compare equal to itself, so a reader has to test with
// `std::isnan`.
constexpr double k_missing = std::numeric_limits<double>::quiet_NaN();

// ---- Placement ----

core::Error unmatched_identity(std::string_view element_class, std::string_view identity) {
  // Raised by `place_rows` when an index entry has no row in the network. The element class fills
  // two places in the message, so it has to read well in both.
  return core::new_error(k_read_module_invalid,
                         core::str_cat("the solution holds a ", element_class, " value for `", identity,
                                       "`, which names no ", element_class, " of its network"));
}

core::Error position_past_values(std::string_view element_class, std::string_view identity, std::size_t position,
                                 std::size_t count) {
  // Positions count from zero, so the first one out of range equals the count: with 5 values, an
  // entry at 5 is reported as position 5 of 5 values.
  return core::new_error(k_read_module_invalid,
                         core::str_cat("the solution places its ", element_class, " value for `", identity,
                                       "` at position ", position, " of ", count, " values"));
}

// Rows `keys` (one key per row) looked up in `index`. `show` renders a key for a message.
template <class Key, class Index, class Show>
core::Result<std::vector<double>> place_rows(std::string_view element_class, const std::vector<Key>& keys,
                                             const Index* index, const std::vector<double>& values, Show show,
                                             bool* found_any) {
  // The row count is checked before a vector of that size is allocated, and also when there is no
  // index.
  KEL_TRY(check_stored_collection_bound(keys.size()));
  // Starts with NaN in every row; the loop overwrites the rows that the index names. With keys 1,
  // 2, 3, an index of 1 at position 1 and 3 at position 0, and values 10, 20, the result is 20,
  // NaN, 10.
  std::vector<double> out(keys.size(), k_missing);
  // Without an index nothing can be matched, so the result is all NaN and `found_any` is not
  // written. A caller must therefore initialise its flag.
  if (index == nullptr) return out;
  std::size_t matched = 0;
  for (std::size_t row = 0; row < keys.size(); ++row) {
    const auto found = index->find(keys[row]);
    // A row the index does not name is no error: it stays NaN. The opposite case, an index entry
    // without a row, is refused below.
    if (found == index->end()) continue;
    // The position comes from the index and is not tied to the length of this list, so it is
    // checked before `values` is read.
    if (found->second >= values.size()) {
      return position_past_values(element_class, show(keys[row]), found->second, values.size());
    }
    out[row] = values[found->second];
    ++matched;
  }
  // Written before the check for unmatched entries, so the flag can be set even when the call then
  // fails.
  if (found_any != nullptr) *found_any = matched > 0;
  // Equal counts are the normal case and skip building the set. With a key of 9 added to the
  // example above, 2 matches stand against 3 entries and the search reports 9. Repeated row keys
  // can also make the counts differ; then the loop may find nothing to report and the placed
  // values are returned.
  if (matched != index->size()) {
    // Some entry names no row: find the first, in the index's order.
    const std::set<Key, typename Index::key_compare> rows(keys.begin(), keys.end());
    // `rows` is ordered by the comparison of the index itself, so membership here agrees with
    // `index->find` above.
    for (const auto& entry : *index) {
      if (!rows.contains(entry.first)) return unmatched_identity(element_class, show(entry.first));
    }
  }
  return out;
}

// Bus ids in row order. Position in this list is position in the placed result, so the order must
// stay that of `network->buses`.
std::vector<std::uint64_t> bus_keys(const tx::BalancedNetwork& network) {
  std::vector<std::uint64_t> keys;
  keys.reserve(network->buses.size());
  for (const tx::Bus& bus : network->buses) keys.push_back(bus.id);
  return keys;
}

using TerminalKey = std::pair<std::string, std::string>;

// One key per terminal, bus by bus and in terminal order within the bus. Buses `a` with terminals
// 1, 2 and `b` with terminal 1 give a/1, a/2, b/1, and the stored terminal lists follow that
// order. A bus without terminals adds no row.
std::vector<TerminalKey> terminal_keys(const dist::MulticonductorNetwork& network) {
  std::vector<TerminalKey> keys;
  for (const dist::DistBus& bus : network->buses) {
    for (const std::string& terminal : bus.terminals) keys.emplace_back(bus.id, terminal);
  }
  return keys;
}

// The `show_` functions turn a key into text for the error messages of `place_rows`; they take no
// part in the matching.
std::string show_text(const std::string& key) { return key; }
std::string show_bus(std::uint64_t key) { return std::to_string(key); }
// Joins bus and terminal with a slash for display. Lookups use the pair, so a slash inside a name
// cannot make two keys equal.
std::string show_terminal(const TerminalKey& key) { return key.first + "/" + key.second; }

// Binds `place_rows` to the terminals of a network. Callers that need no flag pass null for
// `found_any`; `place_by_terminal` uses it to decide whether the list is present.
core::Result<std::vector<double>> place_terminals(const dist::MulticonductorNetwork& network,
                                                  const prob::TerminalIdentityIndex* index,
                                                  const std::vector<double>& values, bool* found_any) {
  return place_rows("terminal", terminal_keys(network), index, values, &show_terminal, found_any);
}

}  // namespace

// Matches by bus id, not by position, so values listed in another order than the network's buses
// still land on their own rows.
core::Result<std::vector<double>> place_by_bus(const tx::BalancedNetwork& network, const BusIndex* index,
                                               const std::vector<double>& values) {
  return place_rows("bus", bus_keys(network), index, values, &show_bus, nullptr);
}

// Takes its row labels from `branch_identity_labels`, so the index has to be keyed by the same
// labels. Values end up in the order in which that function lists the branches.
core::Result<std::vector<double>> place_by_branch(const tx::BalancedNetwork& network, const IdentityIndex* index,
                                                  const std::vector<double>& values) {
  return place_rows("branch", prob::branch_identity_labels(network), index, values, &show_text, nullptr);
}

// Same placement for generators, keyed by `generator_identity_labels`. A generator that the index
// does not name gets NaN.
core::Result<std::vector<double>> place_by_generator(const tx::BalancedNetwork& network, const IdentityIndex* index,
                                                     const std::vector<double>& values) {
  return place_rows("generator", prob::generator_identity_labels(network), index, values, &show_text, nullptr);
}

// Returns no list when nothing was matched, instead of a list of NaN. A non-empty index with no
// matching row has already failed inside `place_rows`, so the empty result means a null or empty
// index.
core::Result<std::optional<std::vector<double>>> place_by_terminal(const dist::MulticonductorNetwork& network,
                                                                   const prob::TerminalIdentityIndex* index,
                                                                   const std::vector<double>& values) {
  // Has to start as false, because `place_rows` leaves the flag alone when the index is null.
  bool found_any = false;
  KEL_ASSIGN_OR_RETURN(std::vector<double> placed, place_terminals(network, index, values, &found_any));
  if (!found_any) return std::optional<std::vector<double>>{};
  return std::optional<std::vector<double>>(std::move(placed));
}

namespace {

// ---- Shared pieces ----

template <class T>
core::Result<T> rebuilt(core::Result<T> result) {
  // Gives a failure from a runtime builder the form of a module validation error, so that a
  // document with unusable values is reported as such. A success passes through unchanged.
  if (!result.ok()) return module_validation_error(std::move(result).error());
  return result;
}

prob::Termination runtime_termination(stored::Termination termination) {
  // The enumerator crosses by its number, so `prob::Termination` and `stored::TerminationKind`
  // must give each outcome the same value. Adding or reordering a member in one of them alone
  // would change the meaning of stored documents.
  return static_cast<prob::Termination>(termination.kind);
}
stored::Termination stored_termination(prob::Termination termination) {
  // Inverse cast, bound by the same agreement between the two enums.
  return stored::Termination{static_cast<stored::TerminationKind>(termination)};
}
prob::Residuals runtime_residuals(const stored::Residuals& residuals) {
  // Filled by position: active mismatch first, reactive second. `stored_residuals` uses the same
  // order.
  return prob::Residuals{residuals.max_active_power_mismatch, residuals.max_reactive_power_mismatch};
}
stored::Residuals stored_residuals(const prob::Residuals& residuals) {
  return stored::Residuals{residuals.max_active_power_mismatch, residuals.max_reactive_power_mismatch};
}

// The head of a runtime solution from its stored record (the builders leave both absent).
template <class Runtime, class Stored>
void take_head(Runtime& solution, Stored& stored) {
  // Runs after the builder, since the solution must exist first, and before the optional lists are
  // attached, since those calls consume it. The termination is not set here: it is an argument of
  // the builder.
  solution.residuals = runtime_residuals(stored.residuals);
  solution.producer = std::move(stored.producer);
}

// Takes the residuals as an argument of their own because the LinDist3Flow solutions hold them as
// an optional and pass a default in their place when absent. The producer is copied, since the
// runtime solution stays in use.
template <class Stored, class Runtime>
void give_head(Stored& stored, const Runtime& solution, const prob::Residuals& residuals) {
  stored.termination = stored_termination(solution.termination);
  stored.residuals = stored_residuals(residuals);
  stored.producer = solution.producer;
}

// Copies a list that is already in its final order, passing it through the value count check. Used
// where no identity index places the values.
core::Result<std::vector<double>> bounded(const std::vector<double>& values) {
  return check_operating_point_value_count(values);
}

// Keeps an absent list absent, so that it is not confused with a present but empty one.
core::Result<std::optional<std::vector<double>>> bounded(const std::optional<std::vector<double>>& values) {
  if (!values) return std::optional<std::vector<double>>{};
  // Calls the overload above: `*values` is a plain vector, and an exact match wins over a
  // conversion to an optional.
  KEL_ASSIGN_OR_RETURN(std::vector<double> copy, bounded(*values));
  return std::optional<std::vector<double>>(std::move(copy));
}

core::Result<void> check_terminal_record_count(std::size_t count, std::string_view noun) {
  // The limit itself is allowed; one record more is refused. Checking on the way out keeps this
  // program from writing a document that its own reader would turn down.
  if (count <= stored::k_max_terminal_powers) return {};
  return core::new_error(k_emit_module_record_cap,
                         core::str_cat("a stored record would carry ", count, " ", noun, "; Kelvane IR reads at most ",
                                       stored::k_max_terminal_powers));
}

// Works in both directions and for both record shapes. It makes no count check, so the encoders go
// through `stored_terminal_records`, while the decoders call it directly.
template <class To, class From>
std::vector<To> terminal_records(const std::vector<From>& records) {
  std::vector<To> out;
  out.reserve(records.size());
  for (const From& record : records) {
    To converted;
    converted.p_mw = record.p_mw;
    // Reactive power is copied when the source record has it. The active-only records lack the
    // member and the test is false at compile time. A source with `q_mvar` needs a target that has
    // it too, or this line does not compile.
    if constexpr (requires { record.q_mvar; }) converted.q_mvar = record.q_mvar;
    out.push_back(converted);
  }
  return out;
}

template <class To, class From>
core::Result<std::vector<To>> stored_terminal_records(const std::vector<From>& records, std::string_view noun) {
  // Counts before converting, so an oversized list is refused without being copied.
  KEL_TRY(check_terminal_record_count(records.size(), noun));
  return terminal_records<To>(records);
}

core::Result<std::vector<stored::ThreeWindingTransformerTerminalPower>> stored_terminal_powers(
    const std::vector<prob::ThreeWindingTransformerTerminalPower>& records) {
  // The noun names the stored list in the error text, so the full and the active-only records each
  // pass their own.
  return stored_terminal_records<stored::ThreeWindingTransformerTerminalPower>(records, stored::k_terminal_powers_noun);
}
core::Result<std::vector<stored::ThreeWindingTransformerTerminalActivePower>> stored_terminal_active_powers(
    const std::vector<prob::ThreeWindingTransformerTerminalActivePower>& records) {
  // The active-only counterpart, used for the DC solutions.
  return stored_terminal_records<stored::ThreeWindingTransformerTerminalActivePower>(
      records, stored::k_terminal_active_powers_noun);
}

core::Error unpaired_multipliers() {
  // Returned by `attach_branch_multipliers` when one end's list is present and the other's is
  // missing.
  return core::new_error(k_read_module_invalid, "branch from and to thermal limit multipliers must appear together");
}

// ---- Balanced power flow and OPF ----

// A power flow's generator dispatch, when stored.
template <class Solution>
core::Result<Solution> attach_dispatch(Solution solution, std::optional<stored::GeneratorDispatch>& dispatch) {
  // An absent dispatch is valid and leaves the solution as built.
  if (!dispatch) return solution;
  // The runtime record is filled by position, with active power first and reactive second. The
  // builder's verdict goes through `rebuilt` like that of the main build.
  return rebuilt(prob::with_generator_dispatch(
      std::move(solution), prob::GeneratorDispatch{std::move(dispatch->p_mw), std::move(dispatch->q_mvar)}));
}

// Works in a fixed order: instance, base solution, head, optional dispatch. The instance comes
// first because the solution holds a shared pointer to it, and a failure there ends the decoding
// before the values are looked at.
core::Result<prob::DcPfSolution> decode_dc_pf_solution(stored::DcPfSolution stored) {
  KEL_ASSIGN_OR_RETURN(prob::DcPfInstance instance, decode_dc_pf_instance(std::move(stored.instance)));
  // The lists are positional arguments of the same type, so a swapped pair would compile. The
  // order is angle, injection, flow at the from end, flow at the to end.
  KEL_ASSIGN_OR_RETURN(
      prob::DcPfSolution solution,
      rebuilt(prob::build_dc_pf_solution(
          std::make_shared<const prob::DcPfInstance>(std::move(instance)), runtime_termination(stored.termination),
          std::move(stored.bus_voltage_angle), std::move(stored.bus_active_injection),
          std::move(stored.branch_from_active_flow), std::move(stored.branch_to_active_flow),
          terminal_records<prob::ThreeWindingTransformerTerminalActivePower>(
              stored.three_winding_transformer_terminal_active_powers))));
  take_head(solution, stored);
  // `stored` has been moved from member by member, but the dispatch has not been touched yet and
  // is still whole here.
  return attach_dispatch(std::move(solution), stored.generator_dispatch);
}

// Follows the DC decoder, with magnitudes, reactive injections and reactive flows added. Active
// and reactive lists alternate in the builder's arguments, first for the from end and then for the
// to end.
core::Result<prob::AcPfSolution> decode_ac_pf_solution(stored::AcPfSolution stored) {
  KEL_ASSIGN_OR_RETURN(prob::AcPfInstance instance, decode_ac_pf_instance(std::move(stored.instance)));
  KEL_ASSIGN_OR_RETURN(
      prob::AcPfSolution solution,
      rebuilt(prob::build_ac_pf_solution(
          std::make_shared<const prob::AcPfInstance>(std::move(instance)), runtime_termination(stored.termination),
          std::move(stored.bus_voltage_magnitude), std::move(stored.bus_voltage_angle),
          std::move(stored.bus_active_injection), std::move(stored.bus_reactive_injection),
          std::move(stored.branch_from_active_flow), std::move(stored.branch_from_reactive_flow),
          std::move(stored.branch_to_active_flow), std::move(stored.branch_to_reactive_flow),
          terminal_records<prob::ThreeWindingTransformerTerminalPower>(
              stored.three_winding_transformer_terminal_powers))));
  take_head(solution, stored);
  return attach_dispatch(std::move(solution), stored.generator_dispatch);
}

// The marginals, then the pairing of the two multiplier lists, then the multipliers.
template <class Solution, class Stored>
core::Result<Solution> attach_branch_multipliers(Solution solution, Stored& stored) {
  // Compares presence, not content: both lists or neither is accepted, and one alone is refused.
  // After this test a look at the from list is enough to know about both.
  if (stored.branch_from_limit_multiplier.has_value() != stored.branch_to_limit_multiplier.has_value()) {
    return unpaired_multipliers();
  }
  if (!stored.branch_from_limit_multiplier) return solution;
  return rebuilt(prob::with_branch_limit_multipliers(std::move(solution),
                                                     std::move(*stored.branch_from_limit_multiplier),
                                                     std::move(*stored.branch_to_limit_multiplier)));
}

// Builds the solution from its required lists and then attaches what is optional: the marginal
// first, the multipliers last. A marginal that fails is therefore reported before an unpaired
// multiplier.
core::Result<prob::DcOpfSolution> decode_dc_opf_solution(stored::DcOpfSolution stored) {
  KEL_ASSIGN_OR_RETURN(prob::DcOpfInstance instance, decode_dc_opf_instance(std::move(stored.instance)));
  KEL_ASSIGN_OR_RETURN(
      prob::DcOpfSolution solution,
      rebuilt(prob::build_dc_opf_solution(
          std::make_shared<const prob::DcOpfInstance>(std::move(instance)), runtime_termination(stored.termination),
          std::move(stored.bus_voltage_angle), std::move(stored.bus_active_injection),
          std::move(stored.branch_from_active_flow), std::move(stored.branch_to_active_flow),
          std::move(stored.generator_active_power), stored.objective,
          terminal_records<prob::ThreeWindingTransformerTerminalActivePower>(
              stored.three_winding_transformer_terminal_active_powers))));
  take_head(solution, stored);
  if (stored.bus_active_power_marginal) {
    // The call consumes `solution` and the result is assigned back to it. On failure the function
    // returns, so the emptied object is not used.
    KEL_ASSIGN_OR_RETURN(solution, rebuilt(prob::with_bus_active_power_marginal(
                                       std::move(solution), std::move(*stored.bus_active_power_marginal))));
  }
  // Last step, because it takes the solution by value. It also returns the solution as it is when
  // neither multiplier list was stored.
  return attach_branch_multipliers(std::move(solution), stored);
}

// Differs from the DC version in the reactive lists and in a second marginal. Each marginal is
// tested on its own, so a document may hold one without the other.
core::Result<prob::AcOpfSolution> decode_ac_opf_solution(stored::AcOpfSolution stored) {
  KEL_ASSIGN_OR_RETURN(prob::AcOpfInstance instance, decode_ac_opf_instance(std::move(stored.instance)));
  KEL_ASSIGN_OR_RETURN(
      prob::AcOpfSolution solution,
      rebuilt(prob::build_ac_opf_solution(
          std::make_shared<const prob::AcOpfInstance>(std::move(instance)), runtime_termination(stored.termination),
          std::move(stored.bus_voltage_magnitude), std::move(stored.bus_voltage_angle),
          std::move(stored.bus_active_injection), std::move(stored.bus_reactive_injection),
          std::move(stored.branch_from_active_flow), std::move(stored.branch_from_reactive_flow),
          std::move(stored.branch_to_active_flow), std::move(stored.branch_to_reactive_flow),
          std::move(stored.generator_active_power), std::move(stored.generator_reactive_power), stored.objective,
          terminal_records<prob::ThreeWindingTransformerTerminalPower>(
              stored.three_winding_transformer_terminal_powers))));
  take_head(solution, stored);
  if (stored.bus_active_power_marginal) {
    KEL_ASSIGN_OR_RETURN(solution, rebuilt(prob::with_bus_active_power_marginal(
                                       std::move(solution), std::move(*stored.bus_active_power_marginal))));
  }
  if (stored.bus_reactive_power_marginal) {
    KEL_ASSIGN_OR_RETURN(solution, rebuilt(prob::with_bus_reactive_power_marginal(
                                       std::move(solution), std::move(*stored.bus_reactive_power_marginal))));
  }
  return attach_branch_multipliers(std::move(solution), stored);
}

// Uses the AC OPF instance, as its encoder does; what sets this kind apart is its own set of
// values and duals and a lower bound in place of an objective.
core::Result<prob::SocwrOpfSolution> decode_socwr_opf_solution(stored::SocwrOpfSolution stored) {
  KEL_ASSIGN_OR_RETURN(prob::AcOpfInstance instance, decode_ac_opf_instance(std::move(stored.instance)));
  stored::SocwrOpfValues& values = stored.values;
  // Filled by position from many lists of the same type, so this order must follow the declaration
  // of `prob::SocwrOpfValues`. The compiler would accept two of them swapped.
  prob::SocwrOpfValues runtime_values{std::move(values.bus_voltage_magnitude_squared),
                                      std::move(values.branch_voltage_product_real),
                                      std::move(values.branch_voltage_product_imaginary),
                                      std::move(values.generator_active_power),
                                      std::move(values.generator_reactive_power),
                                      std::move(values.branch_from_active_power),
                                      std::move(values.branch_from_reactive_power),
                                      std::move(values.branch_to_active_power),
                                      std::move(values.branch_to_reactive_power),
                                      terminal_records<prob::ThreeWindingTransformerTerminalPower>(
                                          values.three_winding_transformer_terminal_powers)};
  KEL_ASSIGN_OR_RETURN(prob::SocwrOpfSolution solution,
                       rebuilt(prob::build_socwr_opf_solution(
                           std::make_shared<const prob::AcOpfInstance>(std::move(instance)),
                           runtime_termination(stored.termination), std::move(runtime_values),
                           stored.objective_lower_bound)));
  take_head(solution, stored);
  // The duals go to the builder in a single call, whether or not they hold anything; presence is
  // not tested here as it is in the other OPF decoders.
  stored::SocwrOpfDuals& duals = stored.duals;
  return rebuilt(prob::with_socwr_duals(
      std::move(solution),
      prob::SocwrOpfDuals{std::move(duals.bus_active_power_marginal), std::move(duals.bus_reactive_power_marginal),
                          std::move(duals.branch_from_thermal_limit_multiplier),
                          std::move(duals.branch_to_thermal_limit_multiplier)}));
}

// The bus and branch lists every balanced kind of the kind's family holds, placed on the network's
// rows; the AC family adds magnitudes, reactive injections and reactive flows.
template <bool Ac, class Stored, class Runtime>
core::Result<void> place_state_lists(Stored& out, const Runtime& solution) {
  // The network of the solution's own instance sets the row order, the same network that the
  // encoder has just written into the record. Lists and rows therefore line up for a reader
  // without the identity index being stored.
  const tx::BalancedNetwork& network = solution.instance->network;
  const BusIndex* buses = &solution.identity_index.buses;
  const IdentityIndex* branches = &solution.identity_index.branches;
  // The member exists for the AC kinds alone, and `if constexpr` keeps the line from being
  // compiled for the DC ones. Choosing the wrong flag at a call fails to compile rather than
  // losing a list.
  if constexpr (Ac) {
    KEL_ASSIGN_OR_RETURN(out.bus_voltage_magnitude, place_by_bus(network, buses, solution.bus_voltage_magnitude));
  }
  KEL_ASSIGN_OR_RETURN(out.bus_voltage_angle, place_by_bus(network, buses, solution.bus_voltage_angle));
  KEL_ASSIGN_OR_RETURN(out.bus_active_injection, place_by_bus(network, buses, solution.bus_active_injection));
  if constexpr (Ac) {
    KEL_ASSIGN_OR_RETURN(out.bus_reactive_injection, place_by_bus(network, buses, solution.bus_reactive_injection));
  }
  KEL_ASSIGN_OR_RETURN(out.branch_from_active_flow, place_by_branch(network, branches, solution.branch_from_active_flow));
  if constexpr (Ac) {
    KEL_ASSIGN_OR_RETURN(out.branch_from_reactive_flow,
                         place_by_branch(network, branches, solution.branch_from_reactive_flow));
  }
  KEL_ASSIGN_OR_RETURN(out.branch_to_active_flow, place_by_branch(network, branches, solution.branch_to_active_flow));
  if constexpr (Ac) {
    KEL_ASSIGN_OR_RETURN(out.branch_to_reactive_flow,
                         place_by_branch(network, branches, solution.branch_to_reactive_flow));
    // The terminal records have no identity index: they are copied in their own order, subject to
    // the count limit. The DC branch below stores the active-only records under a different
    // member.
    KEL_ASSIGN_OR_RETURN(out.three_winding_transformer_terminal_powers,
                         stored_terminal_powers(solution.three_winding_transformer_terminal_powers));
  } else {
    KEL_ASSIGN_OR_RETURN(out.three_winding_transformer_terminal_active_powers,
                         stored_terminal_active_powers(solution.three_winding_transformer_terminal_active_powers));
  }
  return {};
}

// A power flow's generator dispatch, copied in generator order.
core::Result<std::optional<stored::GeneratorDispatch>> stored_dispatch(
    const std::optional<prob::GeneratorDispatch>& dispatch) {
  // No dispatch in, none out. When there is one, `active` becomes `p_mw` and `reactive` becomes
  // `q_mvar`, the reverse of `attach_dispatch`.
  if (!dispatch) return std::optional<stored::GeneratorDispatch>{};
  stored::GeneratorDispatch out;
  KEL_ASSIGN_OR_RETURN(out.p_mw, bounded(dispatch->active));
  KEL_ASSIGN_OR_RETURN(out.q_mvar, bounded(dispatch->reactive));
  return std::optional<stored::GeneratorDispatch>(std::move(out));
}

// An OPF's dispatch by generator identity, its objective, and its optional lists copied.
template <bool Ac, class Stored, class Runtime>
core::Result<void> place_opf_lists(Stored& out, const Runtime& solution) {
  // Generator values are looked up by identity and may leave NaN rows. The marginals and
  // multipliers are copied as they stand, without being realigned, so their order in the runtime
  // solution is the order in the document.
  const tx::BalancedNetwork& network = solution.instance->network;
  const IdentityIndex* generators = &solution.identity_index.generators;
  KEL_ASSIGN_OR_RETURN(out.generator_active_power,
                       place_by_generator(network, generators, solution.generator_active_power));
  if constexpr (Ac) {
    KEL_ASSIGN_OR_RETURN(out.generator_reactive_power,
                         place_by_generator(network, generators, solution.generator_reactive_power));
    KEL_ASSIGN_OR_RETURN(out.bus_reactive_power_marginal, bounded(solution.bus_reactive_power_marginal));
  }
  // The objective is a plain assignment with no check, so whatever the solution holds is stored.
  out.objective = solution.objective;
  KEL_ASSIGN_OR_RETURN(out.bus_active_power_marginal, bounded(solution.bus_active_power_marginal));
  KEL_ASSIGN_OR_RETURN(out.branch_from_limit_multiplier, bounded(solution.branch_from_limit_multiplier));
  KEL_ASSIGN_OR_RETURN(out.branch_to_limit_multiplier, bounded(solution.branch_to_limit_multiplier));
  return {};
}

// Each step can end the encoding with its error, and `out` is then dropped, so no half-filled
// record leaves the function. The remaining balanced encoders follow the same sequence of
// instance, head, state lists and extras.
core::Result<stored::DcPfSolution> encode_dc_pf_solution(const prob::DcPfSolution& solution) {
  stored::DcPfSolution out;
  KEL_ASSIGN_OR_RETURN(out.instance, encode_dc_pf_instance(*solution.instance));
  give_head(out, solution, solution.residuals);
  KEL_TRY(place_state_lists<false>(out, solution));
  KEL_ASSIGN_OR_RETURN(out.generator_dispatch, stored_dispatch(solution.generator_dispatch));
  return out;
}

// Takes the AC path of `place_state_lists`, so the reactive lists and the full terminal powers are
// stored as well.
core::Result<stored::AcPfSolution> encode_ac_pf_solution(const prob::AcPfSolution& solution) {
  stored::AcPfSolution out;
  KEL_ASSIGN_OR_RETURN(out.instance, encode_ac_pf_instance(*solution.instance));
  give_head(out, solution, solution.residuals);
  KEL_TRY(place_state_lists<true>(out, solution));
  KEL_ASSIGN_OR_RETURN(out.generator_dispatch, stored_dispatch(solution.generator_dispatch));
  return out;
}

// Adds the OPF lists after the state lists; the false flag on both calls must match the DC record,
// which has no reactive members.
core::Result<stored::DcOpfSolution> encode_dc_opf_solution(const prob::DcOpfSolution& solution) {
  stored::DcOpfSolution out;
  KEL_ASSIGN_OR_RETURN(out.instance, encode_dc_opf_instance(*solution.instance));
  give_head(out, solution, solution.residuals);
  KEL_TRY(place_state_lists<false>(out, solution));
  KEL_TRY(place_opf_lists<false>(out, solution));
  return out;
}

// The true flag brings in the reactive dispatch and the reactive marginal on top of the state
// lists.
core::Result<stored::AcOpfSolution> encode_ac_opf_solution(const prob::AcOpfSolution& solution) {
  stored::AcOpfSolution out;
  KEL_ASSIGN_OR_RETURN(out.instance, encode_ac_opf_instance(*solution.instance));
  give_head(out, solution, solution.residuals);
  KEL_TRY(place_state_lists<true>(out, solution));
  KEL_TRY(place_opf_lists<true>(out, solution));
  return out;
}

// Values are copied in the order the solution holds them and not placed through an identity index,
// unlike the other balanced kinds. Whoever builds the runtime solution therefore settles the row
// order.
core::Result<stored::SocwrOpfSolution> encode_socwr_opf_solution(const prob::SocwrOpfSolution& solution) {
  stored::SocwrOpfSolution out;
  KEL_ASSIGN_OR_RETURN(out.instance, encode_ac_opf_instance(*solution.instance));
  give_head(out, solution, solution.residuals);
  const prob::SocwrOpfValues& values = solution.values;
  stored::SocwrOpfValues& stored_values = out.values;
  KEL_ASSIGN_OR_RETURN(stored_values.bus_voltage_magnitude_squared, bounded(values.bus_voltage_magnitude_squared));
  KEL_ASSIGN_OR_RETURN(stored_values.branch_voltage_product_real, bounded(values.branch_voltage_product_real));
  KEL_ASSIGN_OR_RETURN(stored_values.branch_voltage_product_imaginary, bounded(values.branch_voltage_product_imaginary));
  KEL_ASSIGN_OR_RETURN(stored_values.generator_active_power, bounded(values.generator_active_power));
  KEL_ASSIGN_OR_RETURN(stored_values.generator_reactive_power, bounded(values.generator_reactive_power));
  KEL_ASSIGN_OR_RETURN(stored_values.branch_from_active_power, bounded(values.branch_from_active_power));
  KEL_ASSIGN_OR_RETURN(stored_values.branch_from_reactive_power, bounded(values.branch_from_reactive_power));
  KEL_ASSIGN_OR_RETURN(stored_values.branch_to_active_power, bounded(values.branch_to_active_power));
  KEL_ASSIGN_OR_RETURN(stored_values.branch_to_reactive_power, bounded(values.branch_to_reactive_power));
  KEL_ASSIGN_OR_RETURN(stored_values.three_winding_transformer_terminal_powers,
                       stored_terminal_powers(values.three_winding_transformer_terminal_powers));
  // The same `bounded` call serves a plain and an optional list, so an absent dual, where the
  // member is optional, is stored as absent.
  const prob::SocwrOpfDuals& duals = solution.duals;
  KEL_ASSIGN_OR_RETURN(out.duals.bus_active_power_marginal, bounded(duals.bus_active_power_marginal));
  KEL_ASSIGN_OR_RETURN(out.duals.bus_reactive_power_marginal, bounded(duals.bus_reactive_power_marginal));
  KEL_ASSIGN_OR_RETURN(out.duals.branch_from_thermal_limit_multiplier,
                       bounded(duals.branch_from_thermal_limit_multiplier));
  KEL_ASSIGN_OR_RETURN(out.duals.branch_to_thermal_limit_multiplier, bounded(duals.branch_to_thermal_limit_multiplier));
  out.objective_lower_bound = solution.objective_lower_bound;
  return out;
}

// ---- Multiconductor ----

template <class Runtime>
core::Result<Runtime> attach_terminal_lists(Runtime solution, std::optional<std::vector<double>>& current,
                                            std::optional<std::vector<double>>& power) {
  // Current and power are independent: either may be present without the other. Each attach call
  // consumes the solution and hands it back, which is why the result is assigned to the same
  // variable.
  if (current) {
    KEL_ASSIGN_OR_RETURN(solution, rebuilt(prob::with_terminal_current_magnitude(std::move(solution),
                                                                                 std::move(*current))));
  }
  if (power) {
    KEL_ASSIGN_OR_RETURN(solution, rebuilt(prob::with_terminal_active_power(std::move(solution), std::move(*power))));
  }
  return solution;
}

// Magnitude and angle are given per terminal, and the source injections follow as a list of their
// own. The optional current and power lists are attached once the head is in place.
core::Result<prob::McAcPfSolution> decode_mc_ac_pf_solution(StoredMcAcPfSolution stored) {
  KEL_ASSIGN_OR_RETURN(prob::McAcPfInstance instance, decode_mc_ac_pf_instance(std::move(stored.instance)));
  KEL_ASSIGN_OR_RETURN(prob::McAcPfSolution solution,
                       rebuilt(prob::build_mc_ac_pf_solution(
                           std::make_shared<const prob::McAcPfInstance>(std::move(instance)),
                           runtime_termination(stored.termination), std::move(stored.terminal_voltage_magnitude),
                           std::move(stored.terminal_voltage_angle), std::move(stored.source_active_injection))));
  take_head(solution, stored);
  return attach_terminal_lists(std::move(solution), stored.terminal_current_magnitude, stored.terminal_active_power);
}

// Extends the power flow case with generator output and an objective; the optional terminal lists
// are handled by the same helper.
core::Result<prob::McAcOpfSolution> decode_mc_ac_opf_solution(StoredMcAcOpfSolution stored) {
  KEL_ASSIGN_OR_RETURN(prob::McAcOpfInstance instance, decode_mc_ac_opf_instance(std::move(stored.instance)));
  KEL_ASSIGN_OR_RETURN(prob::McAcOpfSolution solution,
                       rebuilt(prob::build_mc_ac_opf_solution(
                           std::make_shared<const prob::McAcOpfInstance>(std::move(instance)),
                           runtime_termination(stored.termination), std::move(stored.terminal_voltage_magnitude),
                           std::move(stored.terminal_voltage_angle), std::move(stored.source_active_injection),
                           std::move(stored.generator_active_power), stored.objective)));
  take_head(solution, stored);
  return attach_terminal_lists(std::move(solution), stored.terminal_current_magnitude, stored.terminal_active_power);
}

// The per-terminal lists of a multiconductor solution placed on its network's terminals.
template <class Stored, class Runtime>
core::Result<void> place_terminal_lists(Stored& out, const Runtime& solution) {
  // Rows are the terminals of the instance's network in the order given by `terminal_keys`.
  const dist::MulticonductorNetwork& network = solution.instance->network;
  const prob::TerminalIdentityIndex* index = &solution.terminal_index;
  // Voltages are required lists, so they go through `place_terminals` and are stored even if every
  // row is NaN. The flag for matches is not needed, hence the null.
  KEL_ASSIGN_OR_RETURN(out.terminal_voltage_magnitude,
                       place_terminals(network, index, solution.terminal_voltage_magnitude, nullptr));
  KEL_ASSIGN_OR_RETURN(out.terminal_voltage_angle,
                       place_terminals(network, index, solution.terminal_voltage_angle, nullptr));
  // An optional list is placed if the solution has it, and may still come out absent:
  // `place_by_terminal` gives no list when the index is empty.
  if (solution.terminal_current_magnitude) {
    KEL_ASSIGN_OR_RETURN(out.terminal_current_magnitude,
                         place_by_terminal(network, index, *solution.terminal_current_magnitude));
  }
  if (solution.terminal_active_power) {
    KEL_ASSIGN_OR_RETURN(out.terminal_active_power, place_by_terminal(network, index, *solution.terminal_active_power));
  }
  // Source injections are not indexed by terminal, so they are copied in their own order.
  KEL_ASSIGN_OR_RETURN(out.source_active_injection, bounded(solution.source_active_injection));
  return {};
}

// The generic terminal helper fills all lists of this kind, since a power flow has no generator
// output or objective to add.
core::Result<StoredMcAcPfSolution> encode_mc_ac_pf_solution(const prob::McAcPfSolution& solution) {
  StoredMcAcPfSolution out;
  KEL_ASSIGN_OR_RETURN(out.instance, encode_mc_ac_pf_instance(*solution.instance));
  give_head(out, solution, solution.residuals);
  KEL_TRY(place_terminal_lists(out, solution));
  return out;
}

// Generator output is copied in the solution's order, not placed by identity as in the balanced
// OPF.
core::Result<StoredMcAcOpfSolution> encode_mc_ac_opf_solution(const prob::McAcOpfSolution& solution) {
  StoredMcAcOpfSolution out;
  KEL_ASSIGN_OR_RETURN(out.instance, encode_mc_ac_opf_instance(*solution.instance));
  give_head(out, solution, solution.residuals);
  KEL_TRY(place_terminal_lists(out, solution));
  KEL_ASSIGN_OR_RETURN(out.generator_active_power, bounded(solution.generator_active_power));
  out.objective = solution.objective;
  return out;
}

// ---- LinDist3Flow ----

prob::LinDist3FlowOpfValues runtime_values(stored::LinDist3FlowOpfValues& values) {
  // Read the columns row by row: the initialisers follow the member order of the runtime record,
  // from squared voltages and line flows to generators and sources. The stored lists are emptied
  // by the moves.
  return prob::LinDist3FlowOpfValues{
      std::move(values.terminal_voltage_magnitude_squared), std::move(values.line_active_power),
      std::move(values.line_reactive_power),                std::move(values.generator_active_power),
      std::move(values.generator_reactive_power),           std::move(values.source_active_power),
      std::move(values.source_reactive_power)};
}

// Copies with a count check per list and stops at the first that fails. Members are assigned by
// name here, so their order does not matter as it does in `runtime_values`.
core::Result<stored::LinDist3FlowOpfValues> stored_values(const prob::LinDist3FlowOpfValues& values) {
  stored::LinDist3FlowOpfValues out;
  KEL_ASSIGN_OR_RETURN(out.terminal_voltage_magnitude_squared, bounded(values.terminal_voltage_magnitude_squared));
  KEL_ASSIGN_OR_RETURN(out.line_active_power, bounded(values.line_active_power));
  KEL_ASSIGN_OR_RETURN(out.line_reactive_power, bounded(values.line_reactive_power));
  KEL_ASSIGN_OR_RETURN(out.generator_active_power, bounded(values.generator_active_power));
  KEL_ASSIGN_OR_RETURN(out.generator_reactive_power, bounded(values.generator_reactive_power));
  KEL_ASSIGN_OR_RETURN(out.source_active_power, bounded(values.source_active_power));
  KEL_ASSIGN_OR_RETURN(out.source_reactive_power, bounded(values.source_reactive_power));
  return out;
}

prob::LinDist3FlowLimitCheck runtime_check(stored::LinDist3FlowLimitCheck& check) {
  // Positional like its inverse `stored_check`. The kind crosses as a number, so the two limit
  // kind enums must keep equal values. The line name is moved, the rest copied.
  return prob::LinDist3FlowLimitCheck{std::move(check.line),
                                      check.conductor,
                                      static_cast<prob::LinDist3FlowLimitKind>(check.kind),
                                      check.value,
                                      check.limit,
                                      check.loading_ratio,
                                      check.overloaded,
                                      check.constraint_enforced};
}

stored::LinDist3FlowLimitCheck stored_check(const prob::LinDist3FlowLimitCheck& check) {
  // The loading ratio and overload flag are stored although they follow from value and limit; the
  // decoder recomputes both and compares them.
  return stored::LinDist3FlowLimitCheck{check.line,       check.conductor,     static_cast<stored::LimitCheckKind>(check.kind),
                                        check.value,      check.limit,         check.loading_ratio,
                                        check.overloaded, check.constraint_enforced};
}

// A check agrees with its own value and limit: the ratio within 1e-10 (a NaN ratio or difference
// passes), the overload flag equal to ratio > 1, not enforced.
bool consistent(const prob::LinDist3FlowLimitCheck& check) {
  // With value 120 and limit 100 the ratio is 1.2: a stored ratio of 1.2 with the flag set passes,
  // and the same ratio with the flag clear is refused.
  const double ratio = check.value / check.limit;
  if (std::fabs(ratio - check.loading_ratio) > 1e-10) return false;
  // The comparison is strict, so a line loaded exactly to its limit does not count as overloaded.
  // With a NaN ratio the comparison is false, and the flag must be clear.
  if (check.overloaded != (ratio > 1.0)) return false;
  // A power flow check reports a loading and does not constrain the solution, so a record marked
  // as enforced is refused.
  return !check.constraint_enforced;
}

// Treats two NaN values as equal, which `==` does not. Otherwise a check holding NaN could not
// match its own recomputed copy. There is no tolerance for other values.
bool same_float(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Demands exact equality of the numbers, unlike `consistent`, which allows a small difference in
// the ratio. Both sides are meant to come from the same values and ratings.
bool same_check(const prob::LinDist3FlowLimitCheck& a, const prob::LinDist3FlowLimitCheck& b) {
  return a.line == b.line && a.conductor == b.conductor && a.kind == b.kind && same_float(a.value, b.value) &&
         same_float(a.limit, b.limit) && same_float(a.loading_ratio, b.loading_ratio) &&
         a.overloaded == b.overloaded && a.constraint_enforced == b.constraint_enforced;
}

// Checks the stored limit checks twice: first each on its own, before the instance is decoded,
// then the whole list against the checks that the builder derives from the values. A document
// whose checks contradict its values is refused, not corrected.
core::Result<prob::LinDist3FlowPfSolution> decode_lindist3flow_pf_solution(StoredLinDist3FlowPfSolution stored) {
  std::vector<prob::LinDist3FlowLimitCheck> checks;
  checks.reserve(stored.limit_checks.size());
  for (stored::LinDist3FlowLimitCheck& check : stored.limit_checks) {
    checks.push_back(runtime_check(check));
    // Tests the converted copy, because `runtime_check` has already moved the line name out of the
    // stored one.
    if (!consistent(checks.back())) {
      return core::new_error(k_read_module_invalid,
                             "stored LinDist3Flow limit check has inconsistent ratio, overload flag, or enforcement "
                             "state");
    }
  }
  KEL_ASSIGN_OR_RETURN(prob::LinDist3FlowPfInstance instance, decode_lindist3flow_pf_instance(std::move(stored.instance)));
  KEL_ASSIGN_OR_RETURN(prob::LinDist3FlowPfSolution solution,
                       rebuilt(prob::build_lindist3flow_pf_solution(
                           std::make_shared<const prob::LinDist3FlowPfInstance>(std::move(instance)),
                           runtime_termination(stored.termination), runtime_values(stored.values))));
  // The sizes are compared first and the `&&` stops there if they differ. `std::equal` with three
  // iterators reads as many elements from the second list as the first one has, so an unequal
  // length would run past the end. The order of the checks counts as well.
  const bool match = checks.size() == solution.limit_checks.size() &&
                     std::equal(checks.begin(), checks.end(), solution.limit_checks.begin(), &same_check);
  if (!match) {
    return core::new_error(k_read_module_invalid,
                           "stored LinDist3Flow limit checks do not match the converged values and retained ratings");
  }
  // Assigned after the match, so this replaces the derived checks with equal ones. Moving it above
  // the comparison would make the comparison pass for any document.
  solution.limit_checks = std::move(checks);
  solution.residuals = runtime_residuals(stored.residuals);
  solution.producer = std::move(stored.producer);
  return solution;
}

// Has no limit checks to verify, so the decoded instance and values go straight to the builder,
// with the objective as an extra argument.
core::Result<prob::LinDist3FlowOpfSolution> decode_lindist3flow_opf_solution(StoredLinDist3FlowOpfSolution stored) {
  KEL_ASSIGN_OR_RETURN(prob::LinDist3FlowOpfInstance instance,
                       decode_lindist3flow_opf_instance(std::move(stored.instance)));
  KEL_ASSIGN_OR_RETURN(prob::LinDist3FlowOpfSolution solution,
                       rebuilt(prob::build_lindist3flow_opf_solution(
                           std::make_shared<const prob::LinDist3FlowOpfInstance>(std::move(instance)),
                           runtime_termination(stored.termination), runtime_values(stored.values), stored.objective)));
  solution.residuals = runtime_residuals(stored.residuals);
  solution.producer = std::move(stored.producer);
  return solution;
}

core::Result<StoredLinDist3FlowPfSolution> encode_lindist3flow_pf_solution(const prob::LinDist3FlowPfSolution& solution) {
  StoredLinDist3FlowPfSolution out;
  KEL_ASSIGN_OR_RETURN(out.instance, encode_lindist3flow_pf_instance(*solution.instance));
  // Absent residuals are written as a default `Residuals`. After a round trip the solution
  // therefore has residuals present, even where the original had none.
  give_head(out, solution, solution.residuals.value_or(prob::Residuals{}));
  KEL_ASSIGN_OR_RETURN(out.values, stored_values(solution.values));
  out.limit_checks.reserve(solution.limit_checks.size());
  // The checks keep their order, which the decoder relies on when it compares them one by one with
  // the derived list.
  for (const prob::LinDist3FlowLimitCheck& check : solution.limit_checks) out.limit_checks.push_back(stored_check(check));
  return out;
}

core::Result<StoredLinDist3FlowOpfSolution> encode_lindist3flow_opf_solution(
    const prob::LinDist3FlowOpfSolution& solution) {
  StoredLinDist3FlowOpfSolution out;
  KEL_ASSIGN_OR_RETURN(out.instance, encode_lindist3flow_opf_instance(*solution.instance));
  // Fills in default residuals when there are none, as the power flow encoder does.
  give_head(out, solution, solution.residuals.value_or(prob::Residuals{}));
  KEL_ASSIGN_OR_RETURN(out.values, stored_values(solution.values));
  out.objective = solution.objective;
  return out;
}

// ---- AC SCUC ----

core::Result<prob::AcScucSolution> decode_ac_scuc_solution(stored::AcScucSolution stored) {
  // Network and device outputs are passed to the builder as stored, without conversion, so their
  // types serve both the document and the runtime solution.
  KEL_ASSIGN_OR_RETURN(prob::AcScucInstance instance, decode_ac_scuc_instance(std::move(stored.instance)));
  KEL_ASSIGN_OR_RETURN(prob::AcScucSolution solution,
                       rebuilt(prob::build_ac_scuc_solution(
                           std::make_shared<const prob::AcScucInstance>(std::move(instance)),
                           runtime_termination(stored.termination), std::move(stored.network_outputs),
                           std::move(stored.device_outputs), stored.objective)));
  take_head(solution, stored);
  return solution;
}

core::Result<stored::AcScucSolution> encode_ac_scuc_solution(const prob::AcScucSolution& solution) {
  stored::AcScucSolution out;
  // Plain assignment, because this instance encoder returns the record itself and not a result
  // that could fail. As a consequence, no step of this function returns an error.
  out.instance = encode_ac_scuc_instance(*solution.instance);
  give_head(out, solution, solution.residuals);
  out.network_outputs = solution.network_outputs;
  out.device_outputs = solution.device_outputs;
  out.objective = solution.objective;
  return out;
}

// ---- Dispatch ----

template <class Stored, class Runtime>
std::optional<core::Result<ModuleValue>> decoded_value(stored::StoredBody& body,
                                                       core::Result<Runtime> (*decode)(Stored)) {
  // Looks for the record type that the decoder takes; the type is deduced from the function
  // pointer. No match returns an empty optional, which tells the caller to try the next decoder.
  Stored* record = std::get_if<Stored>(&body);
  if (record == nullptr) return std::nullopt;
  // The record is moved out of the body, so the stored value is spent from here on, even when
  // decoding fails.
  core::Result<Runtime> solution = decode(std::move(*record));
  // An error is returned inside an engaged optional. The caller then stops and reports it, instead
  // of taking the value for something other than a solution.
  if (!solution.ok()) return core::Result<ModuleValue>(std::move(solution).error());
  return core::Result<ModuleValue>(ModuleValue(std::move(solution).value()));
}

// `Kind` is written out at the call, while the runtime and stored types are deduced from the
// encoder. The kind must belong to the body type that the encoder returns.
template <stored::StoredValueKind Kind, class Runtime, class Body>
std::optional<core::Result<stored::StoredValue>> encoded_value(const ModuleValue& value,
                                                               core::Result<Body> (*encode)(const Runtime&)) {
  // Works on a pointer into the module value, so nothing is copied before the encoder runs and the
  // value is left unchanged.
  const Runtime* solution = value.get_if<Runtime>();
  if (solution == nullptr) return std::nullopt;
  core::Result<Body> body = encode(*solution);
  if (!body.ok()) return core::Result<stored::StoredValue>(std::move(body).error());
  return core::Result<stored::StoredValue>(stored::StoredValue::of<Kind>(std::move(body).value()));
}

}  // namespace

// Tries the solution types one after another. An engaged result ends the search, whether it holds
// a record or an error; the empty optional at the end means that the value is none of these
// solutions. A new solution kind needs a line here and one in `stored_solution_to_runtime`.
std::optional<core::Result<stored::StoredValue>> runtime_solution_to_stored(const ModuleValue& value) {
  using stored::StoredValueKind;
  if (auto out = encoded_value<StoredValueKind::dc_pf_solution>(value, &encode_dc_pf_solution)) return out;
  if (auto out = encoded_value<StoredValueKind::ac_pf_solution>(value, &encode_ac_pf_solution)) return out;
  if (auto out = encoded_value<StoredValueKind::dc_opf_solution>(value, &encode_dc_opf_solution)) return out;
  if (auto out = encoded_value<StoredValueKind::ac_opf_solution>(value, &encode_ac_opf_solution)) return out;
  if (auto out = encoded_value<StoredValueKind::socwr_opf_solution>(value, &encode_socwr_opf_solution)) return out;
  if (auto out = encoded_value<StoredValueKind::mc_ac_pf_solution>(value, &encode_mc_ac_pf_solution)) return out;
  if (auto out = encoded_value<StoredValueKind::mc_ac_opf_solution>(value, &encode_mc_ac_opf_solution)) return out;
  if (auto out = encoded_value<StoredValueKind::lindist3flow_pf_solution>(value, &encode_lindist3flow_pf_solution)) {
    return out;
  }
  if (auto out = encoded_value<StoredValueKind::lindist3flow_opf_solution>(value, &encode_lindist3flow_opf_solution)) {
    return out;
  }
  if (auto out = encoded_value<StoredValueKind::ac_scuc_solution>(value, &encode_ac_scuc_solution)) return out;
  return std::nullopt;
}

// Chooses by the type of the record in the body; the kind tag is not consulted. The argument is
// mutable because the matching record is moved out, whereas a value that matches no line is
// returned to the caller untouched.
std::optional<core::Result<ModuleValue>> stored_solution_to_runtime(stored::StoredValue& value) {
  if (auto decoded = decoded_value(value.body, &decode_dc_pf_solution)) return decoded;
  if (auto decoded = decoded_value(value.body, &decode_ac_pf_solution)) return decoded;
  if (auto decoded = decoded_value(value.body, &decode_dc_opf_solution)) return decoded;
  if (auto decoded = decoded_value(value.body, &decode_ac_opf_solution)) return decoded;
  if (auto decoded = decoded_value(value.body, &decode_socwr_opf_solution)) return decoded;
  if (auto decoded = decoded_value(value.body, &decode_mc_ac_pf_solution)) return decoded;
  if (auto decoded = decoded_value(value.body, &decode_mc_ac_opf_solution)) return decoded;
  if (auto decoded = decoded_value(value.body, &decode_lindist3flow_pf_solution)) return decoded;
  if (auto decoded = decoded_value(value.body, &decode_lindist3flow_opf_solution)) return decoded;
  if (auto decoded = decoded_value(value.body, &decode_ac_scuc_solution)) return decoded;
  return std::nullopt;
}

}  // namespace kelvane::facade
