// Reference phasors of the LinDist3Flow linearisation.
#include "prob/lindist/reference.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/validation/text.h"
#include "prob/lindist/codes.h"
#include "prob/lindist/reach.h"
#include "prob/prob_error.h"

namespace kelvane::prob {
namespace {

using core::str_cat;

constexpr std::string_view k_magnitude_column = "terminal_voltage_magnitude";
constexpr std::string_view k_angle_column = "terminal_voltage_angle";

core::Error reference_error(std::string message) {
  return prob_error(k_lindist3flow_reference_invalid, std::move(message));
}

struct Phasor {
  double magnitude = 0;
  double angle = 0;
};

// The magnitude must be strictly positive, while the angle may be any finite number, zero
// included. NaN and infinity fail in either place.
bool valid_phasor(double magnitude, double angle) {
  return std::isfinite(magnitude) && magnitude > 0 && std::isfinite(angle);
}

}  // namespace

// Gives one voltage per node, in the order of `nodes`, and fails at the first node that lacks a
// usable value, so a partial reference is never returned.
core::Result<CoefficientReference> reference_from_initial_point(const McAcOpfInstance& base,
                                                                std::span<const ConductorNode> nodes) {
  if (!base.initial_point) return reference_error("the explicit reference policy requires a voltage initial point");
  const MulticonductorOperatingPoint& point = *base.initial_point;
  // A point without a table yields null columns, which end in the same error as a table that lacks
  // one of them.
  const QuantityColumn* magnitudes = point.table ? point.table->column(k_magnitude_column) : nullptr;
  const QuantityColumn* angles = point.table ? point.table->column(k_angle_column) : nullptr;
  if (magnitudes == nullptr || angles == nullptr) {
    return reference_error("the initial point must contain both terminal voltage magnitude and angle columns");
  }
  CoefficientReference reference;
  reference.reference_provenance = ReferenceProvenance::initial_point;
  reference.reference_voltages.reserve(nodes.size());
  for (const ConductorNode& node : nodes) {
    // Columns are searched by "bus/terminal": bus "b1" with terminal "2" is looked up as "b1/2".
    // The point's own row picks the operating state.
    const std::string identity = str_cat(node.bus, "/", node.terminal);
    const std::optional<double> magnitude = quantity_value_of(*magnitudes, point.row, identity);
    if (!magnitude) return reference_error(str_cat("the initial point has no voltage magnitude for `", identity, "`"));
    const std::optional<double> angle = quantity_value_of(*angles, point.row, identity);
    if (!angle) return reference_error(str_cat("the initial point has no voltage angle for `", identity, "`"));
    if (!valid_phasor(*magnitude, *angle)) {
      return reference_error(str_cat("the initial point voltage for `", identity, "` is zero or non-finite"));
    }
    reference.reference_voltages.push_back(ReferenceVoltage{node, *magnitude, *angle});
  }
  return reference;
}

// Seeds the source terminals with their stated phasors, then spreads these over the conductor
// graph from each root. Phasors are held by node index, so the result follows the order of
// topology.nodes, and a node still empty at the end makes the call fail.
core::Result<CoefficientReference> propagate_source_reference(const dist::MulticonductorNetwork& network,
                                                              const ConductorTopology& topology) {
  // 1.
  const TerminalIndex keys(topology.nodes);
  const GroundedTerminals grounded(*network);
  std::vector<std::optional<Phasor>> phasors(topology.nodes.size());
  // 2.
  for (const dist::VoltageSource& source : network->sources) {
    // The loop below indexes all three lists with one counter, so their lengths must agree first.
    if (source.v_magnitude.size() != source.terminal_map.size() || source.v_angle.size() != source.terminal_map.size()) {
      return reference_error(str_cat("voltage source `", source.name, "` values do not align with its terminal map"));
    }
    for (std::size_t j = 0; j < source.terminal_map.size(); ++j) {
      const std::string& label = source.terminal_map[j];
      // This skip must precede the lookup and the phasor test: a grounded terminal may then be
      // missing from the nodes or state a zero magnitude without causing an error.
      if (grounded.contains(source.bus, label)) continue;  // the reference conductor holds no phasor
      const std::optional<std::size_t> node = keys.node(source.bus, label);
      if (!node) {
        return reference_error(
            str_cat("voltage source `", source.name, "` names unknown terminal `", source.bus, "/", label, "`"));
      }
      if (!valid_phasor(source.v_magnitude[j], source.v_angle[j])) {
        return reference_error(str_cat("voltage source `", source.name, "` terminal `", label, "` is zero or non-finite"));
      }
      phasors[*node] = Phasor{source.v_magnitude[j], source.v_angle[j]};
    }
  }
  // 3. Adjacency in row order, by the node indices the topology keeps for its rows.
  // Compressed lists: node n's neighbours are neighbours[offsets[n] .. offsets[n + 1]).
  std::vector<std::size_t> offsets(topology.nodes.size() + 1, 0);
  // Counts each node's degree one slot to the right, so that the running sum turns counts into
  // start positions. For three nodes with rows (0,1) and (1,2), the counts {0, 1, 2, 1} become
  // offsets {0, 1, 3, 4}.
  for (const auto& [parent, child] : topology.conductor_nodes) {
    ++offsets[parent + 1];
    ++offsets[child + 1];
  }
  for (std::size_t n = 0; n < topology.nodes.size(); ++n) offsets[n + 1] += offsets[n];
  std::vector<std::size_t> neighbours(offsets.back());
  // A separate write cursor per node, because advancing `offsets` itself would destroy the ranges
  // the walk needs.
  std::vector<std::size_t> filled(offsets.begin(), offsets.end() - 1);
  for (const auto& [parent, child] : topology.conductor_nodes) {
    // Each row is entered from both ends, so a walk can cross it in either direction whichever end
    // is the parent. In the example above the list becomes {1, 0, 2, 1}, and node 1 owns positions
    // 1 and 2, that is nodes 0 and 2.
    neighbours[filled[parent]++] = child;
    neighbours[filled[child]++] = parent;
  }
  // 4. One walk per root; the visit marks of a walk are its own (a walk's number).
  std::vector<std::size_t> visited_by(topology.nodes.size(), 0);
  std::vector<std::size_t> stack;
  for (std::size_t r = 0; r < topology.roots.size(); ++r) {
    const ConductorNode& root = topology.roots[r];
    // The stored index is preferred; a root beyond the end of root_nodes is looked up by name
    // instead.
    const std::optional<std::size_t> start =
        r < topology.root_nodes.size() ? std::optional<std::size_t>(topology.root_nodes[r]) : keys.node(root.bus, root.terminal);
    if (!start) return reference_error(str_cat("source root `", root.bus, "/", root.terminal, "` has no phasor"));
    // Numbering starts at 1 because 0 in `visited_by` means not yet visited. A fresh number per
    // root saves clearing the marks between walks.
    const std::size_t walk = r + 1;
    visited_by[*start] = walk;
    stack.assign(1, *start);
    while (!stack.empty()) {
      const std::size_t node = stack.back();
      stack.pop_back();
      // Only the starting node can fail here, since every other node on the stack was given a
      // phasor before it was pushed.
      if (!phasors[node]) {
        return reference_error(str_cat("source root `", root.bus, "/", root.terminal, "` has no phasor"));
      }
      for (std::size_t k = offsets[node]; k < offsets[node + 1]; ++k) {
        const std::size_t next = neighbours[k];
        if (visited_by[next] == walk) continue;
        // Marked when pushed, not when popped, so a node with several neighbours enters the stack
        // once per walk and loops end.
        visited_by[next] = walk;
        // The phasor is copied unchanged, with no voltage drop or angle shift along the conductor.
        // A source at magnitude 240 and angle 0 thus gives 240 and 0 to the nodes its walk
        // reaches.
        phasors[next] = phasors[node];
        stack.push_back(next);
      }
    }
  }
  // 5-6.
  KEL_ASSIGN_OR_RETURN(std::vector<ReachedNode<Phasor>> reached,
                       require_reached_nodes<Phasor>(topology.nodes, std::span<const std::optional<Phasor>>(phasors)));
  CoefficientReference reference;
  reference.reference_provenance = ReferenceProvenance::source_propagated;
  reference.reference_voltages.reserve(reached.size());
  // The loop takes a non-const reference so the bus and terminal strings can be moved out;
  // `reached` is not read afterwards.
  for (ReachedNode<Phasor>& node : reached) {
    reference.reference_voltages.push_back(
        ReferenceVoltage{ConductorNode{std::move(node.bus), std::move(node.terminal)}, node.reach.magnitude,
                         node.reach.angle});
  }
  return reference;
}

}  // namespace kelvane::prob
