// Module transforms that turn a multiconductor network module into a LinDist3Flow power-flow or
// OPF instance module, recording their build options in the history entry.
#pragma once

#include "core/error.h"
#include "core/json/value.h"
#include "core/validation/diagnostic_info.h"
#include "facade/lib/module_value.h"
#include "prob/instance/lindist3flow_options.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_transform_lindist3flow_options_serialize_failed{
    "TRANSFORM.LINDIST3FLOW.OPTIONS_SERIALIZE_FAILED", core::Severity::Error, core::ErrorCategory::Output,
    "serializing LinDist3Flow options for transform history failed", core::CodeStatus::active()};

// The options as a JSON object: `reference_policy`, `require_neutral_provenance`, `unsupported`.
core::json::ValueTree lindist3flow_options_json(const prob::LinDist3FlowBuildOptions& options);

// Each transform reads `module` and never changes it:
// - a module already holding the target kind comes back as a whole copy, unchanged;
// - a multiconductor network module becomes a new module holding the instance built from the
//   network's default OPF base under the options, its envelope derived as the instance
//   transforms derive it, with one transform history entry whose parameters are the options;
// - any other kind: REQUEST.MODULE.WRONG_MODEL_KIND "{name} requires
//   kelvane.MulticonductorNetwork; the module contains {type}".
// The history entry is made before anything is built; a builder's error is returned unchanged.
core::Result<GeneralModule> to_lindist3flow_pf_instance(const GeneralModule& module,
                                                        const prob::LinDist3FlowBuildOptions& options);
core::Result<GeneralModule> to_lindist3flow_opf_instance(const GeneralModule& module,
                                                         const prob::LinDist3FlowBuildOptions& options);

}  // namespace kelvane::facade
