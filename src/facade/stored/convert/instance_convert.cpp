// Stored records of the problem instances and the runtime instances rebuilt from them.
#include "facade/stored/convert/instance_convert.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "facade/lib/text_utilities.h"
#include "facade/stored/convert/envelope_convert.h"
#include "facade/stored/convert/operating_point_convert.h"
#include "tx/network/uids.h"

namespace kelvane::facade {
namespace {

// Takes a copy and assigns the uids there, because the instance being encoded is const and must
// keep its network as it was. Encoders build the record around the returned network and bind the
// initial point against that same object, so both carry one set of identities.
tx::BalancedNetwork instance_stored_network(const tx::BalancedNetwork& network) {
  tx::BalancedNetwork share = network;
  tx::assign_missing_uids(share);
  return share;
}

// The stored form of an initial point: its quantities bound to the identities of the network the
// instance is stored with.
core::Result<std::optional<stored::StoredOperatingPointAssignment>> stored_initial_point(
    const std::optional<prob::BalancedOperatingPoint>& point, const tx::BalancedNetwork& network) {
  // An absent point is a success holding an empty optional, not an error, so an instance without
  // an initial point is still encoded.
  if (!point) return std::optional<stored::StoredOperatingPointAssignment>{};
  KEL_ASSIGN_OR_RETURN(stored::QuantityCollection quantities, encode_balanced_operating_point(*point));
  // The quantities are first encoded from the point itself and only then bound to the network of
  // the record. Callers therefore pass the network returned by instance_stored_network, with its
  // missing uids filled in, and not the one inside the runtime instance.
  KEL_TRY(rebind_balanced_quantity_identities(network, quantities));
  return std::optional<stored::StoredOperatingPointAssignment>(stored::StoredOperatingPointAssignment{std::move(quantities)});
}

}  // namespace

// Keeps the terms in order, duplicates included; an objective without terms becomes an empty list.
// The choice is two-way: whatever is not network_generator_cost is written as
// active_power_dispatch_cost, so a further runtime term needs its own branch here and in
// runtime_objective.
stored::Objective stored_objective(const prob::Objective& objective) {
  stored::Objective out;
  out.terms.reserve(objective.terms.size());
  for (prob::ObjectiveTerm term : objective.terms) {
    out.terms.push_back(stored::ObjectiveTerm{term == prob::ObjectiveTerm::network_generator_cost
                                                  ? stored::ObjectiveTermKind::network_generator_cost
                                                  : stored::ObjectiveTermKind::active_power_dispatch_cost});
  }
  return out;
}

// Identities are written only for the `only` choice. With `all` or `none` the output list stays
// empty even if the runtime selection still holds identities, so those do not survive a round
// trip. The order and duplicates of an `only` list are kept.
stored::ConstraintSelection stored_selection(const prob::ConstraintSelection& selection) {
  stored::ConstraintSelection out;
  switch (selection.select) {
    case prob::ConstraintSelect::all:
      out.select = stored::ConstraintSelect::all;
      break;
    case prob::ConstraintSelect::none:
      out.select = stored::ConstraintSelect::none;
      break;
    case prob::ConstraintSelect::only:
      out.select = stored::ConstraintSelect::only;
      out.identities.reserve(selection.identities.size());
      for (const core::ComponentId& id : selection.identities) out.identities.push_back(id.to_string());
      break;
  }
  return out;
}

namespace {

// Positional initialisation: the order of the four selections must match the field order of the
// stored struct. All four have the same type, so a swapped pair would compile and store the wrong
// limits.
stored::ActiveConstraints stored_constraints(const prob::ActiveConstraints& constraints) {
  return stored::ActiveConstraints{
      stored_selection(constraints.generator_capability), stored_selection(constraints.voltage_bounds),
      stored_selection(constraints.thermal_limits), stored_selection(constraints.angle_bounds)};
}

// Maps each alternative of the runtime variant to the stored alternative of the same name and
// copies its values unchanged; runtime_specification is the inverse. The pairs are positional
// doubles, so their order has to agree with the target struct.
stored::AcBusSpecification stored_specification(const prob::AcBusSpecification& specification) {
  return std::visit(
      [](const auto& kind) -> stored::AcBusSpecification {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, prob::PqSpecification>) {
          return stored::PqSpecification{kind.p, kind.q};
        } else if constexpr (std::is_same_v<Kind, prob::PvSpecification>) {
          return stored::PvSpecification{kind.p, kind.vm};
        } else if constexpr (std::is_same_v<Kind, prob::ReferenceSpecification>) {
          return stored::ReferenceSpecification{kind.vm, kind.va};
        } else {
          // The last branch accepts only the isolated kind, so adding an alternative to the
          // variant stops compilation here instead of silently storing the bus as isolated.
          static_assert(std::is_same_v<Kind, prob::IsolatedSpecification>);
          return stored::IsolatedSpecification{};
        }
      },
      specification);
}

// Same positional rule as the balanced overload, with three selections in the order of the stored
// multiconductor struct.
stored::MulticonductorActiveConstraints stored_constraints(const prob::MulticonductorActiveConstraints& constraints) {
  return stored::MulticonductorActiveConstraints{stored_selection(constraints.terminal_voltage_bounds),
                                                 stored_selection(constraints.conductor_limits),
                                                 stored_selection(constraints.generator_capability)};
}

// Unlike the balanced overload this takes no network and rebinds nothing: the multiconductor
// network is stored unchanged, so the identities the encoder writes are kept as they are.
core::Result<std::optional<stored::StoredOperatingPointAssignment>> stored_initial_point(
    const std::optional<prob::MulticonductorOperatingPoint>& point) {
  if (!point) return std::optional<stored::StoredOperatingPointAssignment>{};
  KEL_ASSIGN_OR_RETURN(stored::QuantityCollection quantities, encode_multiconductor_operating_point(*point));
  return std::optional<stored::StoredOperatingPointAssignment>(stored::StoredOperatingPointAssignment{std::move(quantities)});
}

// Runs one encoder and wraps its body under the given kind. Only Kind is named at the call;
// Instance and Body are deduced from the encoder's signature, so a body that does not belong to
// Kind depends on the caller pairing them correctly. The encoder must return a core::Result, which
// is why the AC SCUC case is wrapped by hand in runtime_instance_to_stored.
template <stored::StoredValueKind Kind, class Instance, class Body>
core::Result<stored::StoredValue> stored_instance(const Instance& instance,
                                                  core::Result<Body> (*encode)(const Instance&)) {
  KEL_ASSIGN_OR_RETURN(Body body, encode(instance));
  return stored::StoredValue::of<Kind>(std::move(body));
}

// ---- Stored to runtime ----

template <class T>
core::Result<T> rebuilt_instance_result(core::Result<T> result) {
  // Only a builder's refusal passes through module_validation_error. Errors from the formula, the
  // selections and the initial point are returned by the decoders without this step, since they
  // already have the form a reader expects.
  if (!result.ok()) return module_validation_error(std::move(result).error());
  return result;
}

// Inverse of stored_objective with the same two-way choice. It cannot fail, so the decoders assign
// its result directly.
prob::Objective runtime_objective(const stored::Objective& objective) {
  prob::Objective out;
  out.terms.reserve(objective.terms.size());
  for (const stored::ObjectiveTerm& term : objective.terms) {
    out.terms.push_back(term.term == stored::ObjectiveTermKind::network_generator_cost
                            ? prob::ObjectiveTerm::network_generator_cost
                            : prob::ObjectiveTerm::active_power_dispatch_cost);
  }
  return out;
}

// A stored identity "{component type}/{local id}", split at its first "/".
core::Result<core::ComponentId> runtime_identity(std::string& text) {
  // Only the first slash separates the parts, so a local id may contain more of them: `bus/a/b`
  // gives the type `bus` and the local id `a/b`.
  const std::size_t slash = text.find('/');
  if (slash != std::string::npos) {
    core::Result<core::ComponentId> id = core::new_component_id(text.substr(0, slash), text.substr(slash + 1));
    // A refusal by new_component_id is dropped on purpose of a single message: a missing slash and
    // an unacceptable part both fall through to the error below, which quotes the whole text.
    if (id.ok()) return id;
  }
  return core::new_error(k_read_module_invalid, "constraint selection identity `" + text +
                                                    "` is not of the form `{component type}/{local id}`");
}

// The stored identities are parsed only for `only`; with `all` or `none` they are ignored, so a
// malformed one there causes no error. An `only` list may be empty and then selects nothing by
// name. The first identity that fails to parse ends the conversion, and the partly filled
// selection is discarded.
core::Result<prob::ConstraintSelection> runtime_selection(stored::ConstraintSelection& selection) {
  prob::ConstraintSelection out;
  switch (selection.select) {
    case stored::ConstraintSelect::all:
      out.select = prob::ConstraintSelect::all;
      break;
    case stored::ConstraintSelect::none:
      out.select = prob::ConstraintSelect::none;
      break;
    case stored::ConstraintSelect::only:
      out.select = prob::ConstraintSelect::only;
      out.identities.reserve(selection.identities.size());
      for (std::string& identity : selection.identities) {
        KEL_ASSIGN_OR_RETURN(core::ComponentId id, runtime_identity(identity));
        out.identities.push_back(std::move(id));
      }
      break;
  }
  return out;
}

core::Result<prob::ActiveConstraints> runtime_constraints(stored::ActiveConstraints& constraints) {
  prob::ActiveConstraints out;
  // The macro assigns into the existing member and leaves the function on the first error. The
  // order of these lines thus decides which error is reported when several selections hold a bad
  // identity.
  KEL_ASSIGN_OR_RETURN(out.generator_capability, runtime_selection(constraints.generator_capability));
  KEL_ASSIGN_OR_RETURN(out.voltage_bounds, runtime_selection(constraints.voltage_bounds));
  KEL_ASSIGN_OR_RETURN(out.thermal_limits, runtime_selection(constraints.thermal_limits));
  KEL_ASSIGN_OR_RETURN(out.angle_bounds, runtime_selection(constraints.angle_bounds));
  return out;
}

// Overload for the multiconductor limits, with the same rule: the first failing selection, in the
// order below, supplies the error.
core::Result<prob::MulticonductorActiveConstraints> runtime_constraints(
    stored::MulticonductorActiveConstraints& constraints) {
  prob::MulticonductorActiveConstraints out;
  KEL_ASSIGN_OR_RETURN(out.terminal_voltage_bounds, runtime_selection(constraints.terminal_voltage_bounds));
  KEL_ASSIGN_OR_RETURN(out.conductor_limits, runtime_selection(constraints.conductor_limits));
  KEL_ASSIGN_OR_RETURN(out.generator_capability, runtime_selection(constraints.generator_capability));
  return out;
}

// Inverse of stored_specification: values are copied without checks here, since
// check_ac_pf_specifications receives the whole list together with the network afterwards.
prob::AcBusSpecification runtime_specification(const stored::AcBusSpecification& specification) {
  return std::visit(
      [](const auto& kind) -> prob::AcBusSpecification {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, stored::PqSpecification>) {
          return prob::PqSpecification{kind.p, kind.q};
        } else if constexpr (std::is_same_v<Kind, stored::PvSpecification>) {
          return prob::PvSpecification{kind.p, kind.vm};
        } else if constexpr (std::is_same_v<Kind, stored::ReferenceSpecification>) {
          return prob::ReferenceSpecification{kind.vm, kind.va};
        } else {
          // As in the encoding direction, a new stored alternative fails to compile here until it
          // gets its own branch.
          static_assert(std::is_same_v<Kind, stored::IsolatedSpecification>);
          return prob::IsolatedSpecification{};
        }
      },
      specification);
}

// The initial point over the built instance's network (its identities already completed).
core::Result<std::optional<prob::BalancedOperatingPoint>> runtime_initial_point(
    const std::optional<stored::StoredOperatingPointAssignment>& point, const tx::BalancedNetwork& network) {
  // No stored point gives an empty optional as a success, which is then assigned over the
  // instance's initial point.
  if (!point) return std::optional<prob::BalancedOperatingPoint>{};
  KEL_ASSIGN_OR_RETURN(prob::BalancedOperatingPoint runtime, decode_balanced_operating_point(network, point->quantities));
  return std::optional<prob::BalancedOperatingPoint>(std::move(runtime));
}

// Multiconductor counterpart; the decoder checks the stored identities against this network, so it
// has to be the network the built instance holds.
core::Result<std::optional<prob::MulticonductorOperatingPoint>> runtime_initial_point(
    const std::optional<stored::StoredOperatingPointAssignment>& point, const dist::MulticonductorNetwork& network) {
  if (!point) return std::optional<prob::MulticonductorOperatingPoint>{};
  KEL_ASSIGN_OR_RETURN(prob::MulticonductorOperatingPoint runtime,
                       decode_multiconductor_operating_point(network, point->quantities));
  return std::optional<prob::MulticonductorOperatingPoint>(std::move(runtime));
}

// Tries one record type. The outer optional tells whether the body holds that type, and the inner
// result whether decoding worked; an empty optional therefore means "try the next type", while a
// decoding error is a final answer. Stored and Runtime are deduced from the decoder passed in.
template <class Stored, class Runtime>
std::optional<core::Result<ModuleValue>> decoded_instance_value(stored::StoredBody& body,
                                                                core::Result<Runtime> (*decode)(Stored)) {
  Stored* record = std::get_if<Stored>(&body);
  if (record == nullptr) return std::nullopt;
  // The record is moved out of the body, so the body is spent from here on, even when decoding
  // then fails. It must not be decoded a second time.
  core::Result<Runtime> instance = decode(std::move(*record));
  if (!instance.ok()) return core::Result<ModuleValue>(std::move(instance).error());
  return core::Result<ModuleValue>(ModuleValue(std::move(instance).value()));
}

}  // namespace

// The order matters: the point is bound to the completed network while that is still intact, and
// the network is moved into the record last. The approximation is stored by its name, which
// parse_branch_susceptance_formula looks up again on reading.
core::Result<stored::DcPfInstance> encode_dc_pf_instance(const prob::DcPfInstance& instance) {
  tx::BalancedNetwork network = instance_stored_network(instance.network);
  KEL_ASSIGN_OR_RETURN(auto point, stored_initial_point(instance.initial_point, network));
  return stored::DcPfInstance{std::move(network), std::string{prob::dc_approximation_name(instance.approximation)},
                              std::move(point)};
}

core::Result<stored::AcPfInstance> encode_ac_pf_instance(const prob::AcPfInstance& instance) {
  tx::BalancedNetwork network = instance_stored_network(instance.network);
  KEL_ASSIGN_OR_RETURN(auto point, stored_initial_point(instance.initial_point, network));
  std::vector<stored::AcBusSpecification> specifications;
  // One stored specification is written for each runtime one, in the same order. The list carries
  // no bus identities, so position is the only thing that ties an entry to its bus.
  specifications.reserve(instance.specifications.size());
  for (const prob::AcBusSpecification& specification : instance.specifications) {
    specifications.push_back(stored_specification(specification));
  }
  return stored::AcPfInstance{std::move(network), std::move(specifications), std::move(point)};
}

// Combines the steps of the DC power flow with the objective and constraint selections. Only the
// initial point can fail; the remaining parts are plain conversions.
core::Result<stored::DcOpfInstance> encode_dc_opf_instance(const prob::DcOpfInstance& instance) {
  tx::BalancedNetwork network = instance_stored_network(instance.network);
  KEL_ASSIGN_OR_RETURN(auto point, stored_initial_point(instance.initial_point, network));
  return stored::DcOpfInstance{std::move(network),
                               std::string{prob::dc_approximation_name(instance.approximation)},
                               stored_objective(instance.objective), stored_constraints(instance.constraints),
                               std::move(point)};
}

// Same sequence as the DC optimal power flow, but the record has no approximation name.
core::Result<stored::AcOpfInstance> encode_ac_opf_instance(const prob::AcOpfInstance& instance) {
  tx::BalancedNetwork network = instance_stored_network(instance.network);
  KEL_ASSIGN_OR_RETURN(auto point, stored_initial_point(instance.initial_point, network));
  return stored::AcOpfInstance{std::move(network), stored_objective(instance.objective),
                               stored_constraints(instance.constraints), std::move(point)};
}

// The network is copied straight from the instance without assigning uids, so the only possible
// failure is the encoding of the initial point.
core::Result<StoredMcAcPfInstance> encode_mc_ac_pf_instance(const prob::McAcPfInstance& instance) {
  KEL_ASSIGN_OR_RETURN(auto point, stored_initial_point(instance.initial_point));
  return StoredMcAcPfInstance{instance.network, std::move(point)};
}

// The call to stored_constraints picks the multiconductor overload by argument type; the objective
// uses the same conversion as the balanced instances.
core::Result<StoredMcAcOpfInstance> encode_mc_ac_opf_instance(const prob::McAcOpfInstance& instance) {
  KEL_ASSIGN_OR_RETURN(auto point, stored_initial_point(instance.initial_point));
  return StoredMcAcOpfInstance{instance.network, stored_objective(instance.objective),
                               stored_constraints(instance.constraints), std::move(point)};
}

// Returns the record itself and not a core::Result, as neither completing the network copy nor
// copying the inputs reports an error.
stored::AcScucInstance encode_ac_scuc_instance(const prob::AcScucInstance& instance) {
  return stored::AcScucInstance{instance_stored_network(instance.network), instance.inputs};
}

// Linear search whose index becomes the enumerator: a match at index 1 yields the DcApproximation
// with value 1. The name table must therefore stay in the order of the enumerator values, starting
// at zero without gaps. The comparison is exact, so case or surrounding blanks make a name
// unknown.
core::Result<prob::DcApproximation> parse_branch_susceptance_formula(std::string_view text) {
  for (std::size_t i = 0; i < prob::k_dc_approximation_names.size(); ++i) {
    if (prob::k_dc_approximation_names[i] == text) return static_cast<prob::DcApproximation>(i);
  }
  return core::new_error(k_read_module_invalid, "unknown branch susceptance formula `" + std::string(text) + "`");
}

core::Result<prob::DcPfInstance> decode_dc_pf_instance(stored::DcPfInstance stored) {
  // Only the network member is moved out of the record; the approximation and the initial point
  // stay usable below. From here on the network has to be read from the instance.
  KEL_ASSIGN_OR_RETURN(prob::DcPfInstance instance, rebuilt_instance_result(prob::build_dc_pf_instance(std::move(stored.network))));
  KEL_ASSIGN_OR_RETURN(instance.approximation, parse_branch_susceptance_formula(stored.approximation));
  // Comes last because it needs the network owned by the built instance. Passing stored.network
  // here would hand over a moved-from object.
  KEL_ASSIGN_OR_RETURN(instance.initial_point, runtime_initial_point(stored.initial_point, instance.network));
  return instance;
}

// The specifications are converted before the build, unlike the settings of the other kinds,
// because check_ac_pf_specifications takes them together with the network and returns the finished
// instance. The conversion itself cannot fail, so the builder's refusal is still the first error
// that can occur.
core::Result<prob::AcPfInstance> decode_ac_pf_instance(stored::AcPfInstance stored) {
  std::vector<prob::AcBusSpecification> specifications;
  specifications.reserve(stored.specifications.size());
  for (const stored::AcBusSpecification& specification : stored.specifications) {
    specifications.push_back(runtime_specification(specification));
  }
  KEL_ASSIGN_OR_RETURN(prob::AcPfInstance instance, rebuilt_instance_result(prob::check_ac_pf_specifications(
                                                         std::move(stored.network), std::move(specifications))));
  KEL_ASSIGN_OR_RETURN(instance.initial_point, runtime_initial_point(stored.initial_point, instance.network));
  return instance;
}

core::Result<prob::DcOpfInstance> decode_dc_opf_instance(stored::DcOpfInstance stored) {
  KEL_ASSIGN_OR_RETURN(prob::DcOpfInstance instance, rebuilt_instance_result(prob::build_dc_opf_instance(std::move(stored.network))));
  KEL_ASSIGN_OR_RETURN(instance.approximation, parse_branch_susceptance_formula(stored.approximation));
  // Replaces the builder's objective as a whole. A record with no terms gives an instance with no
  // terms, not the builder's choice.
  instance.objective = runtime_objective(stored.objective);
  // The selections are replaced as a whole too. Their identities are only parsed at this step; no
  // lookup in the network takes place here.
  KEL_ASSIGN_OR_RETURN(instance.constraints, runtime_constraints(stored.constraints));
  KEL_ASSIGN_OR_RETURN(instance.initial_point, runtime_initial_point(stored.initial_point, instance.network));
  return instance;
}

// Follows the DC optimal power flow without the formula step, so a bad constraint identity is the
// first error possible after the build.
core::Result<prob::AcOpfInstance> decode_ac_opf_instance(stored::AcOpfInstance stored) {
  KEL_ASSIGN_OR_RETURN(prob::AcOpfInstance instance, rebuilt_instance_result(prob::build_ac_opf_instance(std::move(stored.network))));
  instance.objective = runtime_objective(stored.objective);
  KEL_ASSIGN_OR_RETURN(instance.constraints, runtime_constraints(stored.constraints));
  KEL_ASSIGN_OR_RETURN(instance.initial_point, runtime_initial_point(stored.initial_point, instance.network));
  return instance;
}

// The power flow has no settings of its own to restore: after the build only the initial point is
// taken from the record.
core::Result<prob::McAcPfInstance> decode_mc_ac_pf_instance(StoredMcAcPfInstance stored) {
  KEL_ASSIGN_OR_RETURN(prob::McAcPfInstance instance, rebuilt_instance_result(prob::build_mc_ac_pf_instance(std::move(stored.network))));
  KEL_ASSIGN_OR_RETURN(instance.initial_point, runtime_initial_point(stored.initial_point, instance.network));
  return instance;
}

core::Result<prob::McAcOpfInstance> decode_mc_ac_opf_instance(StoredMcAcOpfInstance stored) {
  KEL_ASSIGN_OR_RETURN(prob::McAcOpfInstance instance,
                       rebuilt_instance_result(prob::build_mc_ac_opf_instance(std::move(stored.network))));
  // The same runtime_objective serves balanced and multiconductor records, while
  // runtime_constraints is chosen by the type of the stored constraints.
  instance.objective = runtime_objective(stored.objective);
  KEL_ASSIGN_OR_RETURN(instance.constraints, runtime_constraints(stored.constraints));
  KEL_ASSIGN_OR_RETURN(instance.initial_point, runtime_initial_point(stored.initial_point, instance.network));
  return instance;
}

core::Result<prob::AcScucInstance> decode_ac_scuc_instance(stored::AcScucInstance stored) {
  // Works in place, since the record was passed by value and belongs to this function. It must
  // precede the move below so that the builder sees the completed network. For records made by
  // encode_ac_scuc_instance the uids were already assigned when writing.
  tx::assign_missing_uids(stored.network);
  return rebuilt_instance_result(prob::build_ac_scuc_instance(std::move(stored.network), std::move(stored.inputs)));
}

// Each condition tests the outer optional, not the result inside it, so a record that matches but
// fails to decode returns its error at once instead of falling through to "no instance". The body
// holds one alternative at a time, so the order of the attempts does not affect the outcome. A new
// instance kind needs a line here and a branch in runtime_instance_to_stored.
std::optional<core::Result<ModuleValue>> stored_instance_to_runtime(stored::StoredValue& value) {
  if (auto decoded = decoded_instance_value(value.body, &decode_dc_pf_instance)) return decoded;
  if (auto decoded = decoded_instance_value(value.body, &decode_ac_pf_instance)) return decoded;
  if (auto decoded = decoded_instance_value(value.body, &decode_dc_opf_instance)) return decoded;
  if (auto decoded = decoded_instance_value(value.body, &decode_ac_opf_instance)) return decoded;
  if (auto decoded = decoded_instance_value(value.body, &decode_mc_ac_pf_instance)) return decoded;
  if (auto decoded = decoded_instance_value(value.body, &decode_mc_ac_opf_instance)) return decoded;
  if (auto decoded = decoded_instance_value(value.body, &decode_ac_scuc_instance)) return decoded;
  return std::nullopt;
}

// The value is only read: each encoder takes a const reference and builds its record from copies,
// so the caller can keep using the instance. The kind named in each branch must match the encoder
// beside it, since that kind is what the stored value is labelled with.
std::optional<core::Result<stored::StoredValue>> runtime_instance_to_stored(const ModuleValue& value) {
  using stored::StoredValueKind;
  if (const auto* instance = value.get_if<prob::DcPfInstance>()) {
    return stored_instance<StoredValueKind::dc_pf_instance>(*instance, &encode_dc_pf_instance);
  }
  if (const auto* instance = value.get_if<prob::AcPfInstance>()) {
    return stored_instance<StoredValueKind::ac_pf_instance>(*instance, &encode_ac_pf_instance);
  }
  if (const auto* instance = value.get_if<prob::DcOpfInstance>()) {
    return stored_instance<StoredValueKind::dc_opf_instance>(*instance, &encode_dc_opf_instance);
  }
  if (const auto* instance = value.get_if<prob::AcOpfInstance>()) {
    return stored_instance<StoredValueKind::ac_opf_instance>(*instance, &encode_ac_opf_instance);
  }
  if (const auto* instance = value.get_if<prob::McAcPfInstance>()) {
    return stored_instance<StoredValueKind::mc_ac_pf_instance>(*instance, &encode_mc_ac_pf_instance);
  }
  if (const auto* instance = value.get_if<prob::McAcOpfInstance>()) {
    return stored_instance<StoredValueKind::mc_ac_opf_instance>(*instance, &encode_mc_ac_opf_instance);
  }
  if (const auto* instance = value.get_if<prob::AcScucInstance>()) {
    // encode_ac_scuc_instance does not return a core::Result and so does not fit stored_instance;
    // its body is wrapped directly and the outcome is a success.
    return core::Result<stored::StoredValue>(
        stored::StoredValue::of<StoredValueKind::ac_scuc_instance>(encode_ac_scuc_instance(*instance)));
  }
  return std::nullopt;
}

}  // namespace kelvane::facade
