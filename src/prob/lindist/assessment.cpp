// Strict LinDist3Flow slice checks.
#include "prob/lindist/assessment.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "core/validation/text.h"
#include "dist/model/terminal_roles.h"
#include "prob/goc3/decode_error.h"
#include "prob/lindist/codes.h"

namespace kelvane::prob {
namespace {

using core::str_cat;
using dist::FloatList;
using dist::FloatMatrix;

// Judges whether a prepared multiconductor OPF fits the strict LinDist3Flow model, collecting what
// it finds instead of stopping at the first problem. Small predicates test list lengths,
// finiteness and signs, and the `check_*` functions turn their verdicts into diagnostics.
// `assess_strict_slice` runs these checks in a fixed order into one `Findings`, then builds the
// conductor topology and, only if that succeeds, a coefficient reference on it. The error flag is
// derived last, from the complete list.
bool all_finite(const FloatList& values) {
  for (double value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// An empty list passes, so callers test the length as well. Zero, negative, infinite and NaN
// entries fail.
bool all_positive(const FloatList& values) {
  for (double value : values) {
    if (!(std::isfinite(value) && value > 0)) return false;
  }
  return true;
}

// One entry, or one per channel.
bool one_or_n(const FloatList& values, std::size_t n) { return values.size() == 1 || values.size() == n; }

// How many labels of a terminal map the device's bus lists as grounded.
std::size_t grounded_count(const GroundedTerminals& grounded, std::string_view bus, const dist::StringList& map) {
  std::size_t count = 0;
  // Counted per map entry: a grounded label listed twice gives 2, which no longer meets the
  // `grounded == 1` case of a wye connection.
  for (const std::string& label : map) count += grounded.contains(bus, label) ? 1 : 0;
  return count;
}

// The channel count of a load or generator fits its terminals and connection. A wye device may
// end on one grounded terminal beyond its channels: its star point is the reference conductor.
bool connection_fits(dist::DistConfiguration configuration, std::size_t terminals, std::size_t channels,
                     std::size_t grounded) {
  switch (configuration) {
    case dist::DistConfiguration::wye:
      // Four terminals with three channels fit when exactly one terminal is grounded, since 3 + 1
      // == 4. With no grounded terminal the same device is refused, and four channels would be
      // needed.
      return channels == terminals || (grounded == 1 && channels + 1 == terminals);
    case dist::DistConfiguration::delta:
      // One channel across two terminals, or a closed delta of three channels on three terminals.
      // Grounding plays no part here.
      return (terminals == 2 && channels == 1) || (terminals == 3 && channels == 3);
    case dist::DistConfiguration::single_phase:
      // One channel between two terminals fits whether or not either of them is grounded, unlike
      // the wye case.
      return channels == terminals || (terminals == 2 && channels == 1);
  }
  return false;
}

// Checks dimensions and values only; whether the strict model can carry the kind is decided by
// `load_model_in_slice`. Kinds other than constant impedance and ZIP pass unexamined.
bool voltage_model_valid(const dist::DistLoadVoltageModel& model, std::size_t n) {
  if (const auto* impedance = std::get_if<dist::ConstantImpedanceModel>(&model)) {
    return one_or_n(impedance->v_nom, n) && all_positive(impedance->v_nom);
  }
  if (const auto* zip = std::get_if<dist::ZipModel>(&model)) {
    if (!(one_or_n(zip->v_nom, n) && all_positive(zip->v_nom))) return false;
    for (const FloatList* list : {&zip->alpha_z, &zip->alpha_i, &zip->alpha_p, &zip->beta_z, &zip->beta_i, &zip->beta_p}) {
      // The shares need only be finite: zero and negative values pass, and their sum is not
      // tested.
      if (!(one_or_n(*list, n) && all_finite(*list))) return false;
    }
  }
  return true;
}

// The length of `p_nom` sets the channel count that the other lists are measured against.
// Requiring `n >= 1` refuses a load with no channels, which the finiteness tests would let through
// because they accept empty lists.
bool load_valid(const dist::DistLoad& load, const GroundedTerminals& grounded) {
  const std::size_t n = load.p_nom.size();
  return n >= 1 && load.q_nom.size() == n && all_finite(load.p_nom) && all_finite(load.q_nom) &&
         connection_fits(load.configuration, load.terminal_map.size(), n,
                         grounded_count(grounded, load.bus, load.terminal_map)) &&
         voltage_model_valid(load.voltage_model, n);
}

// Both absent, or both n finite entries with lower ≤ upper channel by channel.
bool paired_bounds_valid(const std::optional<FloatList>& lower, const std::optional<FloatList>& upper, std::size_t n) {
  if (!lower && !upper) return true;
  if (!lower || !upper || lower->size() != n || upper->size() != n) return false;
  // Tested before the comparison because a NaN makes `>` false and would slip past it. Infinite
  // limits fail as well, so an unbounded device is expressed by leaving out both lists.
  if (!all_finite(*lower) || !all_finite(*upper)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if ((*lower)[i] > (*upper)[i]) return false;
  }
  return true;
}

// An absent rating is valid. A present one needs an entry per channel, so a single value does not
// stand for three channels, and a rating of zero is refused.
bool rating_valid(const std::optional<FloatList>& rating, std::size_t n) {
  return !rating || (rating->size() == n && all_positive(*rating));
}

// Follows the same channel rule as `load_valid`, then tests the optional limits. A cost may be a
// single value for all channels and may be negative; a missing cost passes here and is reported by
// `check_objective` when the objective uses it.
bool generator_valid(const dist::DistGenerator& generator, const GroundedTerminals& grounded) {
  const std::size_t n = generator.p_nom.size();
  return n >= 1 && generator.q_nom.size() == n && all_finite(generator.p_nom) && all_finite(generator.q_nom) &&
         connection_fits(generator.configuration, generator.terminal_map.size(), n,
                         grounded_count(grounded, generator.bus, generator.terminal_map)) &&
         paired_bounds_valid(generator.p_min, generator.p_max, n) &&
         paired_bounds_valid(generator.q_min, generator.q_max, n) && rating_valid(generator.s_max, n) &&
         rating_valid(generator.i_max, n) &&
         (!generator.cost || (one_or_n(*generator.cost, n) && all_finite(*generator.cost)));
}

// Tests the length of each row separately, because the rows are independent lists and a matrix
// with n rows may still be ragged.
bool square_finite(const FloatMatrix& matrix, std::size_t n) {
  if (matrix.size() != n) return false;
  for (const FloatList& row : matrix) {
    if (row.size() != n || !all_finite(row)) return false;
  }
  return true;
}

// The terminal count fixes the size: a shunt on three terminals needs both `g` and `b` as finite
// 3x3 matrices.
bool shunt_valid(const dist::DistShunt& shunt) {
  const std::size_t n = shunt.terminal_map.size();
  return n >= 1 && square_finite(shunt.g, n) && square_finite(shunt.b, n);
}

// Every magnitude finite and above zero, except that a grounded terminal (the source's reference
// conductor) holds 0.
bool source_valid(const dist::VoltageSource& source, const GroundedTerminals& grounded) {
  const std::size_t n = source.terminal_map.size();
  if (n < 1 || source.v_magnitude.size() != n || source.v_angle.size() != n) return false;
  for (std::size_t j = 0; j < n; ++j) {
    const double magnitude = source.v_magnitude[j];
    if (std::isfinite(magnitude) && magnitude > 0) continue;
    // Reached by zero, negative, infinite and NaN magnitudes; only an exact zero on a grounded
    // terminal gets past. Magnitudes {230, 230, 230, 0} are therefore accepted if the fourth
    // terminal is grounded and refused if it is not.
    if (!(magnitude == 0.0 && grounded.contains(source.bus, source.terminal_map[j]))) return false;
  }
  if (!all_finite(source.v_angle)) return false;
  return !source.energy_cost_rate || (one_or_n(*source.energy_cost_rate, n) && all_finite(*source.energy_cost_rate));
}

// Some entry is non-zero or NaN.
bool any_nonzero(const FloatMatrix& matrix) {
  // An empty matrix gives false, so a line code that leaves a shunt matrix empty counts as having
  // no admittance there.
  for (const FloatList& row : matrix) {
    for (double value : row) {
      if (!(value == 0.0)) return true;
    }
  }
  return false;
}

// No current share: every entry at most the 64-bit epsilon in magnitude (a NaN fails).
bool current_share_negligible(const FloatList& values) {
  for (double value : values) {
    // Negated because any comparison with NaN is false. The limit is about 2.2e-16, so a share of
    // 1e-17 counts as none while 1e-12 does not.
    if (!(std::fabs(value) <= std::numeric_limits<double>::epsilon())) return false;
  }
  return true;
}

// A ZIP load stays in the slice only if its current shares vanish for both active and reactive
// power. Shares of 0.4 impedance, 0 current and 0.6 power pass; moving 0.1 to current takes the
// load out.
bool load_model_in_slice(const dist::DistLoadVoltageModel& model) {
  return std::visit(
      [](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        // `kind` is a const reference, so its type has to be decayed first or none of these
        // comparisons would match.
        if constexpr (std::is_same_v<Kind, dist::ConstantPowerModel> ||
                      std::is_same_v<Kind, dist::ConstantImpedanceModel>) {
          return true;
        } else if constexpr (std::is_same_v<Kind, dist::ZipModel>) {
          return current_share_negligible(kind.alpha_i) && current_share_negligible(kind.beta_i);
        } else {
          // Any other alternative of the variant ends here, so a newly added load model is refused
          // until it gets its own branch.
          return false;
        }
      },
      model);
}

// Sorts preparation steps into lowered, approximated and omitted. The switch has no default, which
// lets a compiler warn when a new kind is not handled; the final return covers values outside the
// enumerators.
const core::DiagnosticInfo& action_entry(PreparationActionKind kind) {
  switch (kind) {
    case PreparationActionKind::neutral_kron_reduced:
    case PreparationActionKind::open_switch_omitted:
    case PreparationActionKind::closed_switch_lowered:
    case PreparationActionKind::line_shunt_lowered:
    case PreparationActionKind::capacitor_lowered:
      return k_lindist3flow_component_lowered;
    case PreparationActionKind::load_approximated:
    case PreparationActionKind::ibr_approximated:
    case PreparationActionKind::static_control_frozen:
      return k_lindist3flow_component_approximated;
    case PreparationActionKind::untyped_object_omitted:
    case PreparationActionKind::initial_point_omitted:
      return k_lindist3flow_component_omitted;
  }
  return k_lindist3flow_component_omitted;
}

// Keeps diagnostics in the order the checks raise them. `add` makes one from a registry entry and
// `append` takes a finished one. `take` moves the list out, so it is called once, after the last
// check.
class Findings {
 public:
  void add(const core::DiagnosticInfo& entry, std::string message, std::optional<std::string_view> target = {}) {
    findings_.push_back(diagnostic_with_target(entry, std::move(message), target));
  }
  void append(core::Diagnostic diagnostic) { findings_.push_back(std::move(diagnostic)); }
  std::vector<core::Diagnostic> take() { return std::move(findings_); }

 private:
  std::vector<core::Diagnostic> findings_;
};

void check_actions(Findings& findings, std::span<const PreparationAction> actions) {
  for (const PreparationAction& action : actions) {
    std::string message = str_cat("`", action.source, "` was prepared by ", preparation_action_display_name(action.kind));
    if (action.target) message += str_cat(" as `", *action.target, "`");
    // The target is the name of the source element, not a path with an index as in the device
    // checks.
    findings.add(action_entry(action.kind), std::move(message), action.source);
  }
}

void check_objective(Findings& findings, const McAcOpfInstance& base) {
  const dist::MulticonductorNetworkTables& network = *base.network;
  const std::vector<ObjectiveTerm>& terms = base.objective.terms;
  // No terms means a pure feasibility problem. Costs are not used then, so missing ones are not
  // reported.
  if (terms.empty()) return;
  if (terms.size() == 1 && terms.front() == ObjectiveTerm::active_power_dispatch_cost) {
    for (std::size_t i = 0; i < network.generators.size(); ++i) {
      if (network.generators[i].cost) continue;
      findings.add(k_lindist3flow_cost_missing,
                   str_cat("generator `", network.generators[i].name,
                           "` has no active-power dispatch cost; its coefficient is zero"),
                   str_cat("/generators/", i, "/cost"));
    }
    for (std::size_t i = 0; i < network.sources.size(); ++i) {
      if (network.sources[i].energy_cost_rate) continue;
      findings.add(k_lindist3flow_cost_missing,
                   str_cat("voltage source `", network.sources[i].name,
                           "` has no energy cost rate; its coefficient is zero"),
                   str_cat("/sources/", i, "/energy_cost_rate"));
    }
    // Ends the accepted case; falling through would also report the objective as unsupported.
    return;
  }
  // Reached by a single term of another kind or by two or more terms. The dispatch-cost term
  // listed twice is refused too, since only the count and the first entry are looked at.
  findings.add(k_lindist3flow_objective_unsupported,
               str_cat("the strict LinDist3Flow slice accepts feasibility or exactly one active-power dispatch-cost "
                       "term, but received ",
                       terms.size(), " term(s)"));
}

// Each invalid device yields one finding, however many of its conditions fail. The target uses the
// zero-based position in the network's list, so the third load is `/loads/2`.
void check_devices(Findings& findings, const dist::MulticonductorNetworkTables& network) {
  const GroundedTerminals grounded(network);
  for (std::size_t i = 0; i < network.loads.size(); ++i) {
    if (load_valid(network.loads[i], grounded)) continue;
    findings.add(k_lindist3flow_device_invalid,
                 str_cat("load `", network.loads[i].name,
                         "` has invalid channel, connection, nominal-power, or voltage-model dimensions"),
                 str_cat("/loads/", i));
  }
  for (std::size_t i = 0; i < network.generators.size(); ++i) {
    if (generator_valid(network.generators[i], grounded)) continue;
    findings.add(k_lindist3flow_device_invalid,
                 str_cat("generator `", network.generators[i].name,
                         "` has invalid channel, connection, paired-bound, rating, or cost dimensions"),
                 str_cat("/generators/", i));
  }
  for (std::size_t i = 0; i < network.shunts.size(); ++i) {
    if (shunt_valid(network.shunts[i])) continue;
    const std::size_t n = network.shunts[i].terminal_map.size();
    findings.add(k_lindist3flow_device_invalid,
                 str_cat("shunt `", network.shunts[i].name, "` admittance matrices are not finite ", n, "x", n,
                         " arrays"),
                 str_cat("/shunts/", i));
  }
  for (std::size_t i = 0; i < network.sources.size(); ++i) {
    if (source_valid(network.sources[i], grounded)) continue;
    findings.add(k_lindist3flow_device_invalid,
                 str_cat("voltage source `", network.sources[i].name,
                         "` has invalid terminal, phasor, or cost dimensions"),
                 str_cat("/sources/", i));
  }
}

void check_neutrals(Findings& findings, const dist::MulticonductorNetworkTables& network,
                    const LinDist3FlowBuildOptions& options) {
  const std::optional<core::json::Value> conventions = network.extras.find(k_terminal_conventions_key);
  for (std::size_t i = 0; i < network.buses.size(); ++i) {
    const dist::DistBus& bus = network.buses[i];
    // A grounded terminal is the reference conductor, not an explicit neutral to reduce.
    const std::vector<std::size_t> phases = dist::phase_terminal_positions(bus.terminals, conventions);
    std::size_t counted = phases.size();
    // Walks terminals and phase positions together; `p` advances only on a match, so `phases` has
    // to be in ascending order. With terminals {1, 2, 3, n} and phases {0, 1, 2}, `counted` starts
    // at 3. A grounded `n` raises it to 4, which equals the terminal count and passes; an
    // ungrounded `n` leaves 3 and is reported.
    for (std::size_t t = 0, p = 0; t < bus.terminals.size(); ++t) {
      const bool phase = p < phases.size() && phases[p] == t;
      if (phase) ++p;
      else if (is_grounded_terminal(bus, bus.terminals[t])) ++counted;
    }
    if (counted == bus.terminals.size()) continue;
    findings.add(k_lindist3flow_explicit_neutral,
                 str_cat("bus `", bus.id, "` still declares an explicit neutral conductor; apply neutral_kron_reduce first"),
                 str_cat("/buses/", i, "/terminals"));
  }
  // Only the presence of the key is tested, not its content. The finding concerns the whole
  // network and therefore has no target.
  if (options.require_neutral_provenance && !network.extras.find(k_neutral_kron_key)) {
    findings.add(k_lindist3flow_explicit_neutral, "the instance requires neutral-Kron provenance but the network carries none");
  }
}

void check_line_shunts(Findings& findings, const dist::MulticonductorNetworkTables& network) {
  if (network.linecodes.empty()) return;
  std::map<std::string, std::size_t, std::less<>> codes;  // first code of each folded name
  for (std::size_t c = 0; c < network.linecodes.size(); ++c) codes.emplace(core::ascii_lower(network.linecodes[c].name), c);
  for (std::size_t i = 0; i < network.lines.size(); ++i) {
    auto found = codes.find(core::ascii_lower(network.lines[i].linecode));
    // A line whose code name is not found is passed over without a finding from this check.
    if (found == codes.end()) continue;
    const dist::DistLineCode& code = network.linecodes[found->second];
    // One non-zero entry in any of the four matrices is enough. The finding belongs to the line,
    // so a code shared by three lines is reported three times.
    if (!(any_nonzero(code.g_from) || any_nonzero(code.b_from) || any_nonzero(code.g_to) || any_nonzero(code.b_to))) {
      continue;
    }
    findings.add(k_lindist3flow_unsupported_component,
                 str_cat("line `", network.lines[i].name,
                         "` has pi shunt admittance; endpoint-shunt lowering is not implemented yet"),
                 str_cat("/lines/", i, "/linecode"));
  }
}

void check_components(Findings& findings, const dist::MulticonductorNetworkTables& network) {
  for (std::size_t i = 0; i < network.loads.size(); ++i) {
    if (load_model_in_slice(network.loads[i].voltage_model)) continue;
    findings.add(k_lindist3flow_unsupported_component,
                 str_cat("load `", network.loads[i].name,
                         "` needs a current/exponential approximation outside the strict model"),
                 str_cat("/loads/", i, "/voltage_model"));
  }
  // These classes are reported once per class with a count, not once per element: four switches
  // and no transformers give a single finding that says 4.
  const std::pair<std::size_t, std::string_view> classes[] = {
      {network.switches.size(), "switch"},   {network.transformers.size(), "transformer"},
      {network.capacitors.size(), "capacitor"}, {network.ibrs.size(), "IBR"},
      {network.untyped.size(), "untyped object"}};
  for (const auto& [count, word] : classes) {
    if (count == 0) continue;
    findings.add(k_lindist3flow_unsupported_component,
                 str_cat("the initial strict LinDist3Flow slice does not yet compile ", count, " ", word, " record(s)"));
  }
}

}  // namespace

// Runs every check even after an earlier one has found errors, so one call reports them together.
// The findings keep this order: actions, objective, devices, neutrals, line shunts, components,
// topology, reference.
LinDist3FlowAssessment assess_strict_slice(const McAcOpfInstance& prepared_base,
                                           const LinDist3FlowBuildOptions& options,
                                           std::span<const PreparationAction> actions) {
  const dist::MulticonductorNetworkTables& network = *prepared_base.network;
  LinDist3FlowAssessment assessment;
  Findings findings;
  check_actions(findings, actions);
  check_objective(findings, prepared_base);
  check_devices(findings, network);
  check_neutrals(findings, network, options);
  check_line_shunts(findings, network);
  check_components(findings, network);

  // Topology, then the coefficient reference on it.
  std::variant<ConductorTopology, std::string> topology = build_conductor_topology(prepared_base.network);
  // Without a topology there are no nodes to place a reference on, so that step is skipped and the
  // topology, roots, islands and reference are left unset in the result.
  if (auto* failure = std::get_if<std::string>(&topology)) {
    findings.add(k_lindist3flow_topology_invalid, std::move(*failure));
  } else {
    ConductorTopology& built = std::get<ConductorTopology>(topology);
    if (built.meshed) {
      findings.add(k_lindist3flow_mesh_approximation,
                   "the retained conductor graph contains a cycle or parallel connection; the model keeps every line "
                   "but adds no angle, loop-consistency, circulating-flow, or radialisation constraint");
    }
    // The explicit policy takes the initial point even when there is none, leaving that case to
    // `reference_from_initial_point`. Automatic selection takes the point if present and otherwise
    // propagates from the source; the source policy ignores a point that exists.
    const bool from_point = options.reference_policy == ReferencePolicy::explicit_reference ||
                            (options.reference_policy == ReferencePolicy::auto_select &&
                             prepared_base.initial_point.has_value());
    core::Result<CoefficientReference> reference = from_point
                                                       ? reference_from_initial_point(prepared_base, built.nodes)
                                                       : propagate_source_reference(prepared_base.network, built);
    if (reference.ok()) {
      assessment.coefficient_reference = std::move(reference).value();
      assessment.reference_provenance = assessment.coefficient_reference->reference_provenance;
    } else {
      // A failed reference does not end the assessment: its diagnostics join the findings, and the
      // topology is still stored below.
      for (core::Diagnostic& diagnostic : reference.error().diagnostics()) findings.append(std::move(diagnostic));
    }
    // Roots and islands are copied before `built` is moved into the result, since the move may
    // leave them empty.
    assessment.roots = built.roots;
    assessment.islands = built.islands;
    assessment.topology = std::move(built);
  }

  assessment.findings = findings.take();
  // Has to come after all checks, so that errors carried over from a failed reference count too.
  // Findings of other severities leave the flag untouched.
  for (const core::Diagnostic& finding : assessment.findings) {
    if (finding.severity == core::Severity::Error) assessment.has_errors = true;
  }
  assessment.neutral_kron_provenance = network.extras.find(k_neutral_kron_key).has_value();
  assessment.prepared = !actions.empty();
  return assessment;
}

}  // namespace kelvane::prob
