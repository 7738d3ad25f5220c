// Lowering a multiconductor module to a balanced module, and the readiness of a module for it.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "core/error.h"
#include "core/validation/registry.h"
#include "facade/lib/module_value.h"
#include "facade/transform/lowering/core.h"
#include "facade/transform/lowering/plan.h"

namespace kelvane::facade::lowering {

inline constexpr core::DiagnosticInfo k_wrong_model_kind{
    "TRANSFORM.MULTI_TO_BALANCED.WRONG_MODEL_KIND", core::Severity::Error, core::ErrorCategory::Request,
    "the module does not carry a multiconductor payload to lower", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_record_cap{
    "TRANSFORM.MULTI_TO_BALANCED.RECORD_CAP", core::Severity::Error, core::ErrorCategory::Request,
    "the lowered module's records would exceed a module maximum", core::CodeStatus::active()};

// The plan, and when it holds no error the context and the core, over the network (only read).
std::variant<LoweringResult, LoweringRefusal> run_lowering_pass(const dist::MulticonductorNetworkTables& network,
                                                                double base_mva);

// The new balanced module, or the refusal; the input module is never changed. A value that is not
// a multiconductor network is refused with WRONG_MODEL_KIND "the module carries a {type} value; the
// balanced lowering takes a multiconductor network"; a pass whose findings do not fit the module's
// diagnostics, or a module already holding 65,536 history entries, with RECORD_CAP. The new module
// keeps the producer, sources, history and extensions, drops the retained source, the source map,
// the value-as-read mark and every diagnostic target, appends the pass's findings without targets
// and one history entry ("multiconductor-to-balanced", "-2", ... as `choose_history_id` picks).
std::variant<GeneralModule, LoweringRefusal> lower_module_to_balanced(const GeneralModule& module, double base_mva);

// The plan of the module's multiconductor value; for any other value the Request error
// WRONG_MODEL_KIND with the message above.
core::Result<LoweringPlan> assess_lowering_readiness(const GeneralModule& module, double base_mva);

// The readiness report as compact JSON: "approximations", "assumptions", "base_mva" (null when not
// finite), "convention", "diagnostics" (objects "code", "message", "severity", "target"), "ready".
std::string lowering_readiness_json(const LoweringPlan& plan);

// The registry area of the lowering's codes.
std::span<const core::DiagnosticArea> lowering_diagnostic_areas() noexcept;

}  // namespace kelvane::facade::lowering
