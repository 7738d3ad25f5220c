// The strict LinDist3Flow slice: what of a prepared multiconductor OPF base the formulation can
// carry, every departure reported as a finding, with the conductor topology and the coefficient
// reference it produces.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/validation/diagnostic.h"
#include "dist/lindist3flow/preparation.h"
#include "prob/instance/lindist3flow_options.h"
#include "prob/instance/multiconductor.h"
#include "prob/lindist/reference.h"
#include "prob/lindist/topology.h"

namespace kelvane::prob {

// The preparation's records, under the names the builders use.
using dist::k_preparation_report_key;
using dist::PreparationAction;
using dist::preparation_action_display_name;
using dist::preparation_action_kind_name;
using dist::PreparationActionKind;
using dist::PreparationOutcome;
using dist::PreparationReport;

// Network extras keys the slice looks up.
inline constexpr std::string_view k_terminal_conventions_key = "bmopf_terminal_conventions";
inline constexpr std::string_view k_neutral_kron_key = "kelvane_neutral_kron";

struct LinDist3FlowAssessment {
  std::vector<core::Diagnostic> findings;  // in the order the checks raise them
  std::vector<ConductorNode> roots;        // copies of the topology's; empty without one
  std::vector<std::vector<std::size_t>> islands;
  bool has_errors = false;
  bool neutral_kron_provenance = false;
  bool prepared = false;  // the action list handed in was not empty
  std::optional<ReferenceProvenance> reference_provenance;
  std::optional<ConductorTopology> topology;
  std::optional<CoefficientReference> coefficient_reference;
};

// Runs every check in order (preparation actions, objective, device data, explicit neutrals,
// neutral provenance, line shunts, load models, components outside the slice, topology,
// coefficient reference) and never fails: each problem is a finding. Targets locate elements in
// the network's stored form ("/loads/{i}", "/generators/{i}/cost", ...).
LinDist3FlowAssessment assess_strict_slice(const McAcOpfInstance& prepared_base,
                                           const LinDist3FlowBuildOptions& options,
                                           std::span<const PreparationAction> actions);

}  // namespace kelvane::prob
