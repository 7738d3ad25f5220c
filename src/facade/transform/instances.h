// Module transforms that turn a network module into a problem-instance module, and the
// history identifier every module transform records.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/validation/diagnostic_info.h"
#include "core/validation/registry.h"
#include "facade/lib/history.h"
#include "facade/lib/module_value.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_request_module_wrong_model_kind{
    "REQUEST.MODULE.WRONG_MODEL_KIND", core::Severity::Error, core::ErrorCategory::Request,
    "the call asks for a model family the document does not carry", core::CodeStatus::active()};

// The id a transform named `name` records: `name` when no entry holds it, else the first free
// "{name}-{n}" for n = 2, 3, ... (ids compared byte for byte).
std::string choose_history_id(std::span<const HistoryEntry> history, std::string_view name);

// Each transform reads `module` and never changes it:
// - a module that already holds the target kind comes back as a whole copy, unchanged;
// - a module of the input kind (a balanced network for the four balanced instances, a
//   multiconductor network for the two multiconductor ones) becomes a new module holding the
//   built instance (sharing the network), its envelope derived as `derive_module_envelope` does,
//   with one transform history entry (`input_type` the input's type name, `output_type` the
//   instance's);
// - any other kind: REQUEST.MODULE.WRONG_MODEL_KIND "{name} requires {input type}; the module
//   contains {type}".
// A builder's error is returned unchanged.
core::Result<GeneralModule> to_dc_pf_instance(const GeneralModule& module);
core::Result<GeneralModule> to_ac_pf_instance(const GeneralModule& module);
core::Result<GeneralModule> to_dc_opf_instance(const GeneralModule& module);
core::Result<GeneralModule> to_ac_opf_instance(const GeneralModule& module);
core::Result<GeneralModule> to_mc_ac_pf_instance(const GeneralModule& module);
core::Result<GeneralModule> to_mc_ac_opf_instance(const GeneralModule& module);

std::span<const core::DiagnosticArea> transform_diagnostic_areas() noexcept;

}  // namespace kelvane::facade
