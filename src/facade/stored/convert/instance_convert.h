// Conversions of the problem instances between their runtime values and stored records.
//
// A stored instance keeps the network (a further share, its missing element uids assigned on a
// copy when any is missing), the instance's settings and its initial point (quantities bound to
// the stored network's identities); what the builders derive from the network (the DC per-bus
// data) is never stored. The AC specifications are copied unchanged.
//
// Reading back never takes a stored instance as finished: the instance is built again from the
// stored network by the builder of its kind (the network handed on, never copied), then the stored
// choices replace the builder's (formula, objective terms, constraint selections) and the initial
// point is decoded over the built instance's network. A builder's refusal comes as
// READ.MODULE.INVALID "{code}: {message}"; the formula and initial-point refusals are already
// READ.MODULE.INVALID and come unchanged.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "facade/lib/module_value.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade {

// The stored forms of an objective and of a constraint selection (identities written
// "{component type}/{local id}").
stored::Objective stored_objective(const prob::Objective& objective);
stored::ConstraintSelection stored_selection(const prob::ConstraintSelection& selection);

core::Result<stored::DcPfInstance> encode_dc_pf_instance(const prob::DcPfInstance& instance);
core::Result<stored::AcPfInstance> encode_ac_pf_instance(const prob::AcPfInstance& instance);
core::Result<stored::DcOpfInstance> encode_dc_opf_instance(const prob::DcOpfInstance& instance);
core::Result<stored::AcOpfInstance> encode_ac_opf_instance(const prob::AcOpfInstance& instance);
// The network (a further share, missing uids assigned on a copy) and a copy of the inputs; cannot
// fail.
stored::AcScucInstance encode_ac_scuc_instance(const prob::AcScucInstance& instance);

// The stored bodies of the multiconductor instances: the network a further share, unchanged; the
// OPF's objective and constraints copied; an initial point as its quantity map. The lists the
// power-flow builder derives are not stored.
using StoredMcAcPfInstance = stored::McAcPfInstance<dist::MulticonductorNetwork>;
using StoredMcAcOpfInstance = stored::McAcOpfInstance<dist::MulticonductorNetwork>;
core::Result<StoredMcAcPfInstance> encode_mc_ac_pf_instance(const prob::McAcPfInstance& instance);
core::Result<StoredMcAcOpfInstance> encode_mc_ac_opf_instance(const prob::McAcOpfInstance& instance);

// The stored value of an instance value; nothing when the value is not an instance. An initial
// point's encoding failure is returned unchanged.
std::optional<core::Result<stored::StoredValue>> runtime_instance_to_stored(const ModuleValue& value);

// The DC branch susceptance formula of its exact stored text ("reactance_only",
// "tap_adjusted_reactance", "series_susceptance"); any other text is READ.MODULE.INVALID "unknown
// branch susceptance formula `{text}`".
core::Result<prob::DcApproximation> parse_branch_susceptance_formula(std::string_view text);

// The runtime instances of stored records (consumed). Build first (a network without a REF bus is
// refused for that before the formula is looked at), then the formula, the objective and the
// constraints, the initial point last. A constraint identity that is not "{type}/{local id}" is
// READ.MODULE.INVALID "constraint selection identity `{text}` is not of the form `{component
// type}/{local id}`".
core::Result<prob::DcPfInstance> decode_dc_pf_instance(stored::DcPfInstance stored);
core::Result<prob::AcPfInstance> decode_ac_pf_instance(stored::AcPfInstance stored);
core::Result<prob::DcOpfInstance> decode_dc_opf_instance(stored::DcOpfInstance stored);
core::Result<prob::AcOpfInstance> decode_ac_opf_instance(stored::AcOpfInstance stored);
// Built by the multiconductor builders (the readiness gate and the voltage-source anchor), then the
// OPF's objective and constraints, the initial point last.
core::Result<prob::McAcPfInstance> decode_mc_ac_pf_instance(StoredMcAcPfInstance stored);
core::Result<prob::McAcOpfInstance> decode_mc_ac_opf_instance(StoredMcAcOpfInstance stored);

// The network's missing uids assigned, then `build_ac_scuc_instance` over it and the stored inputs
// (moved, not copied); its refusal comes as READ.MODULE.INVALID "{code}: {message}".
core::Result<prob::AcScucInstance> decode_ac_scuc_instance(stored::AcScucInstance stored);

// The runtime value of a stored instance value (its body consumed); nothing when the value holds
// no instance.
std::optional<core::Result<ModuleValue>> stored_instance_to_runtime(stored::StoredValue& value);

}  // namespace kelvane::facade
