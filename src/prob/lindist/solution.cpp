// LinDist3Flow solution values and their limit checks.
#include "prob/lindist/solution.h"

#include <algorithm>
#include <cmath>

#include "core/validation/text.h"
#include "prob/lindist/codes.h"
#include "prob/operating/mod.h"
#include "prob/prob_error.h"

namespace kelvane::prob {
namespace {

using core::str_cat;

// An instance without a topology is read as one with no nodes and no conductors, so the length
// checks then accept only empty voltage and line vectors. The static object lets both cases return
// a reference.
const ConductorTopology& topology_of(const LinDist3FlowOpfInstance& instance) {
  static const ConductorTopology k_empty;
  return instance.assessment.topology ? *instance.assessment.topology : k_empty;
}

const dist::MulticonductorNetworkTables& prepared_network(const LinDist3FlowOpfInstance& instance) {
  return *instance.prepared_base.network;
}

core::Result<void> check_lindist_length(std::string_view label, std::size_t length, std::size_t expected) {
  if (length == expected) return {};
  return prob_error(k_build_solution_shape_mismatch, str_cat(label, " carries ", length, " values; expected ", expected));
}

core::Error limit_error(std::string message) { return prob_error(k_build_solution_limit_check_invalid, std::move(message)); }

core::Error duplicate_lindist_identity(std::string_view kind, std::string_view identity) {
  return prob_error(k_build_operating_point_identity_unknown, str_cat("duplicate ", kind, " identity `", identity, "`"));
}

// The ratio needs a nonzero limit; resolve_line_limits admits only finite values above zero. A
// value of 120 against 100 gives 1.2 and is overloaded, while exactly 100 gives 1.0 and is not.
// The trailing false sets `constraint_enforced`.
LinDist3FlowLimitCheck limit_check(const std::string& line, std::uint64_t conductor, LinDist3FlowLimitKind kind,
                                   double value, double limit) {
  const double ratio = value / limit;
  return LinDist3FlowLimitCheck{line, conductor, kind, value, limit, ratio, ratio > 1.0, false};
}

}  // namespace

// Compares the lengths first and builds the axes last, so that each (offset, width) block handed
// back lies inside the vectors it indexes. The first mismatch ends the check.
core::Result<LinDist3FlowSolutionAxes> check_lindist3flow_values(const LinDist3FlowOpfInstance& instance,
                                                                 const LinDist3FlowOpfValues& values) {
  const ConductorTopology& topology = topology_of(instance);
  const dist::MulticonductorNetworkTables& network = prepared_network(instance);
  std::size_t generator_width = 0;
  // The widths must be summed the way build_lindist3flow_axes advances its offsets, or blocks and
  // vectors drift apart. Generators with 3 and 1 entries in `p_nom` expect 4 values.
  for (const dist::DistGenerator& generator : network.generators) generator_width += generator.p_nom.size();
  std::size_t source_width = 0;
  for (const dist::VoltageSource& source : network.sources) source_width += source.terminal_map.size();
  KEL_TRY(check_lindist_length("terminal squared voltage", values.terminal_voltage_magnitude_squared.size(),
                               topology.nodes.size()));
  KEL_TRY(check_lindist_length("line active power", values.line_active_power.size(), topology.conductors.size()));
  KEL_TRY(check_lindist_length("line reactive power", values.line_reactive_power.size(), topology.conductors.size()));
  KEL_TRY(check_lindist_length("generator active power", values.generator_active_power.size(), generator_width));
  KEL_TRY(check_lindist_length("generator reactive power", values.generator_reactive_power.size(), generator_width));
  KEL_TRY(check_lindist_length("source active power", values.source_active_power.size(), source_width));
  KEL_TRY(check_lindist_length("source reactive power", values.source_reactive_power.size(), source_width));
  return build_lindist3flow_axes(instance);
}

core::Result<LinDist3FlowSolutionAxes> build_lindist3flow_axes(const LinDist3FlowOpfInstance& instance) {
  const ConductorTopology& topology = topology_of(instance);
  const dist::MulticonductorNetworkTables& network = prepared_network(instance);
  LinDist3FlowSolutionAxes axes;
  for (std::size_t row = 0; row < topology.nodes.size(); ++row) {
    const ConductorNode& node = topology.nodes[row];
    // Only the bus is folded: `B1/a` and `b1/a` collide, while `b1/a` and `b1/A` are two
    // terminals.
    if (!axes.terminals.emplace(std::pair(core::ascii_lower(node.bus), node.terminal), row).second) {
      return duplicate_lindist_identity("terminal", str_cat(node.bus, "/", node.terminal));
    }
  }
  for (std::size_t row = 0; row < topology.conductors.size(); ++row) {
    const ConductorRow& conductor = topology.conductors[row];
    // Line names are compared as written. Two lines of one name collide at the first conductor
    // position they share.
    if (!axes.line_conductors.emplace(std::pair(conductor.line, conductor.conductor_position), row).second) {
      return duplicate_lindist_identity("line conductor", conductor.line);
    }
  }
  // Blocks lie end to end in network order: widths 3, 1 and 3 give (0, 3), (3, 1) and (4, 3).
  std::size_t offset = 0;
  for (const dist::DistGenerator& generator : network.generators) {
    const std::size_t width = generator.p_nom.size();
    if (!axes.generators.emplace(generator.name, std::pair(offset, width)).second) {
      return duplicate_lindist_identity("generator", generator.name);
    }
    offset += width;
  }
  // Source values have vectors of their own, so their offsets start again at zero.
  offset = 0;
  for (const dist::VoltageSource& source : network.sources) {
    const std::size_t width = source.terminal_map.size();
    if (!axes.voltage_sources.emplace(source.name, std::pair(offset, width)).second) {
      return duplicate_lindist_identity("voltage source", source.name);
    }
    offset += width;
  }
  return axes;
}

// A list on the line replaces the code's list whole: entries are not merged, and a bad line list
// fails instead of falling back. An empty list still counts as present and fails unless `expected`
// is 0.
core::Result<std::vector<std::optional<double>>> resolve_line_limits(const std::optional<dist::FloatList>& line_limits,
                                                                    const std::optional<dist::FloatList>& code_limits,
                                                                    std::size_t expected, std::string_view label) {
  const dist::FloatList* list = line_limits ? &*line_limits : (code_limits ? &*code_limits : nullptr);
  std::vector<std::optional<double>> limits(expected);
  if (list == nullptr) return limits;
  if (list->size() != expected) {
    return limit_error(str_cat(label, " has ", list->size(), " entries, expected ", expected));
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    const double value = (*list)[i];
    // The negated test also catches NaN. Neither infinity nor zero can stand for "no limit"; only
    // an absent list does.
    if (!(std::isfinite(value) && value > 0)) return limit_error(str_cat(label, " entry ", i, " must be finite and positive"));
    limits[i] = value;
  }
  return limits;
}

// Sorts the topology rows by line, then takes one line's rows at a time, resolves its limits and
// compares each conductor with them. The first inconsistency returns an error and drops the checks
// gathered so far.
core::Result<std::vector<LinDist3FlowLimitCheck>> compute_lindist3flow_limit_checks(
    const LinDist3FlowOpfInstance& instance, const LinDist3FlowOpfValues& values) {
  const ConductorTopology& topology = topology_of(instance);
  const dist::MulticonductorNetworkTables& network = prepared_network(instance);
  // 1.
  if (values.line_active_power.size() != topology.conductors.size() ||
      values.line_reactive_power.size() != topology.conductors.size() ||
      values.terminal_voltage_magnitude_squared.size() != topology.nodes.size()) {
    // Topology row numbers index these three vectors directly further down, so the sizes must
    // agree before anything is read.
    return limit_error("fixed-dispatch values do not match the topology node/conductor axes");
  }
  // 2.
  std::map<std::pair<std::string, std::string>, std::size_t> node_axis;
  for (std::size_t row = 0; row < topology.nodes.size(); ++row) {
    node_axis.emplace(std::pair(core::ascii_lower(topology.nodes[row].bus), topology.nodes[row].terminal), row);
  }
  std::map<std::string, std::size_t, std::less<>> codes;  // first line code of each folded name
  for (std::size_t c = 0; c < network.linecodes.size(); ++c) codes.emplace(core::ascii_lower(network.linecodes[c].name), c);
  // 3. Rows by line position, conductors ascending within a line.
  std::vector<std::size_t> order(topology.conductors.size());
  // Row indices are sorted rather than the rows, because the value vectors stay in topology order
  // and are read through the index.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ConductorRow& row_a = topology.conductors[a];
    const ConductorRow& row_b = topology.conductors[b];
    if (row_a.source_line_row != row_b.source_line_row) return row_a.source_line_row < row_b.source_line_row;
    return row_a.conductor_position < row_b.conductor_position;
  });

  std::vector<LinDist3FlowLimitCheck> checks;
  // The current through an end terminal: S over the root of its squared voltage.
  auto end_current = [&](const dist::DistLine& line, const ConductorNode& end, double s) -> core::Result<double> {
    auto found = node_axis.find(std::pair(core::ascii_lower(end.bus), end.terminal));
    if (found == node_axis.end()) {
      return limit_error(str_cat("line `", line.name, "` endpoint `", end.bus, "/", end.terminal,
                                 "` is absent from the node axis"));
    }
    const double w = values.terminal_voltage_magnitude_squared[found->second];
    // A zero here would divide by zero and a negative value has no real root; NaN fails the
    // comparison as well.
    if (!(std::isfinite(w) && w > 0)) {
      return limit_error(str_cat("line `", line.name, "` endpoint `", end.bus, "/", end.terminal,
                                 "` has nonpositive or non-finite squared voltage"));
    }
    // With s = 24000 and w = 5760000 the root is 2400 and the current is 10.
    return s / std::sqrt(w);
  };

  // The loop has no step of its own: `begin = end` at the bottom moves to the next line. `end`
  // advances at least once, since the row at `begin` matches its own position.
  for (std::size_t begin = 0; begin < order.size();) {
    const std::uint64_t position = topology.conductors[order[begin]].source_line_row;
    std::size_t end = begin;
    while (end < order.size() && topology.conductors[order[end]].source_line_row == position) ++end;
    // 4.
    if (position >= network.lines.size()) return limit_error(str_cat("topology names missing line row ", position));
    const dist::DistLine& line = network.lines[position];
    auto code = codes.find(core::ascii_lower(line.linecode));
    // The code is required even when the line carries both limit lists itself.
    if (code == codes.end()) {
      return limit_error(str_cat("line `", line.name, "` names missing linecode `", line.linecode, "`"));
    }
    const dist::DistLineCode& linecode = network.linecodes[code->second];
    const std::size_t count = end - begin;
    KEL_ASSIGN_OR_RETURN(std::vector<std::optional<double>> current_limits,
                         resolve_line_limits(line.i_max, linecode.i_max, count,
                                             str_cat("line `", line.name, "` current limit")));
    KEL_ASSIGN_OR_RETURN(std::vector<std::optional<double>> power_limits,
                         resolve_line_limits(line.s_max, linecode.s_max, count,
                                             str_cat("line `", line.name, "` apparent-power limit")));
    // 5.
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t row_index = order[k];
      const ConductorRow& row = topology.conductors[row_index];
      const std::uint64_t conductor = row.conductor_position;
      // Positions index the limit vectors directly. Rows at positions 0 and 2 give a count of 2,
      // so position 2 is refused rather than read past the end.
      if (conductor >= count) {
        return limit_error(str_cat("line `", line.name, "` conductor ", conductor, " has no limit entry"));
      }
      const double p = values.line_active_power[row_index];
      const double q = values.line_reactive_power[row_index];
      // Tested before the limits are looked up, so non-finite power fails even a conductor that
      // has no limit.
      if (!std::isfinite(p) || !std::isfinite(q)) {
        return limit_error(str_cat("line `", line.name, "` conductor ", conductor, " has non-finite power"));
      }
      // The signs of p and q drop out, so the direction of flow does not matter: 3000 and -4000
      // give 5000.
      const double s = std::hypot(p, q);
      if (const std::optional<double> limit = power_limits[conductor]) {
        checks.push_back(limit_check(line.name, conductor, LinDist3FlowLimitKind::line_apparent_power, s, *limit));
      }
      if (const std::optional<double> limit = current_limits[conductor]) {
        // Parent and child follow the orientation away from the source, whereas the two current
        // kinds name the line's own ends. A reversed row has its written from end at the child.
        const ConductorNode& from_end = row.reversed ? row.child : row.parent;
        const ConductorNode& to_end = row.reversed ? row.parent : row.child;
        // End voltages are read only under a current limit, so a zero voltage on a conductor
        // without one does not fail the call.
        KEL_ASSIGN_OR_RETURN(double from_current, end_current(line, from_end, s));
        checks.push_back(
            limit_check(line.name, conductor, LinDist3FlowLimitKind::line_current_from, from_current, *limit));
        KEL_ASSIGN_OR_RETURN(double to_current, end_current(line, to_end, s));
        checks.push_back(limit_check(line.name, conductor, LinDist3FlowLimitKind::line_current_to, to_current, *limit));
      }
    }
    begin = end;
  }
  return checks;
}

core::Result<LinDist3FlowPfSolution> build_lindist3flow_pf_solution(std::shared_ptr<const LinDist3FlowPfInstance> instance,
                                                                    Termination termination, LinDist3FlowOpfValues values) {
  // The axes and checks must be computed before the moves below, which leave `instance` null and
  // `values` emptied.
  KEL_ASSIGN_OR_RETURN(LinDist3FlowSolutionAxes axes, check_lindist3flow_values(instance->formulation, values));
  std::vector<LinDist3FlowLimitCheck> checks;
  // A solve that did not converge may leave voltages or powers that the limit checks refuse;
  // skipping them still lets the solution be built. An empty list therefore does not show that no
  // line is overloaded.
  if (termination == Termination::converged) {
    KEL_ASSIGN_OR_RETURN(checks, compute_lindist3flow_limit_checks(instance->formulation, values));
  }
  LinDist3FlowPfSolution solution;
  solution.instance = std::move(instance);
  solution.termination = termination;
  solution.values = std::move(values);
  solution.limit_checks = std::move(checks);
  solution.axes = std::move(axes);
  return solution;
}

core::Result<LinDist3FlowOpfSolution> build_lindist3flow_opf_solution(
    std::shared_ptr<const LinDist3FlowOpfInstance> instance, Termination termination, LinDist3FlowOpfValues values,
    double objective) {
  // Shapes and identities are checked here, while the objective is stored as given and no limit
  // checks are made. `*instance` has to be read before the pointer is moved away.
  KEL_ASSIGN_OR_RETURN(LinDist3FlowSolutionAxes axes, check_lindist3flow_values(*instance, values));
  LinDist3FlowOpfSolution solution;
  solution.instance = std::move(instance);
  solution.termination = termination;
  solution.values = std::move(values);
  solution.objective = objective;
  solution.axes = std::move(axes);
  return solution;
}

}  // namespace kelvane::prob
