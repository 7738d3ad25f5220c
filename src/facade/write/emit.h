// The emit dispatcher: one module written as output artifacts in a named target format. These are
// the library's `_emit_path` and `_emit_memory`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/output/artifacts.h"
#include "core/validation/registry.h"
#include "facade/lib/module_value.h"
#include "prob/operating/balanced.h"
#include "prob/operating/multiconductor.h"

namespace kelvane::facade {

// A path written through `emit_path` whose extension is another format's.
inline constexpr core::DiagnosticInfo k_emit_output_extension_mismatch{
    "EMIT.OUTPUT.EXTENSION_MISMATCH", core::Severity::Warning, core::ErrorCategory::Output,
    "the output path's extension names another format than the one written", core::CodeStatus::active()};

// Writes the module (a private copy, consumed) in the target format, the name exactly as the
// caller wrote it, taking the first step that applies:
// 1. "bmopf-json@{version}": the version must be "0.1.0" or "0.2.0" (else REQUEST.EMIT.UNKNOWN_FORMAT
//    on the whole name); only multiconductor values are written so (a network, a multiconductor
//    operating point's network, a multiconductor calculation's network), every other kind is
//    refused with REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE;
// 2. a directory source declared as PyPSA ("pypsa-csv" by the registry), CGMES, or the word gridfm
//    (any ASCII case), emitted to the same, is copied file by file (layout directory, fidelity
//    exact_same_format), whatever the value kind;
// 3. for values other than networks, a source that is one buffer in the target's format is copied
//    as the artifact "case" (a failure to read it is dropped);
// 4. by value kind: a balanced network through `emit_module_with_envelope`; a contingency,
//    subsystem or monitored-element set as its own side file ("contingency.con", "subsystem.sub",
//    "monitored.mon") for the target "psse-con", "psse-sub" or "psse-mon" (an exact copy of a
//    source that is one buffer declared as that side file, else the set's writer, texts its lines
//    cannot carry substituted with EMIT.PSSE.VALUE_SUBSTITUTED once per kind), refused with
//    REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE "{target} names another PSS/E contingency analysis file,
//    not {type}; write this one as `{token}`" for another side file, REQUEST.EMIT.UNKNOWN_FORMAT for
//    an unknown name, else "{target} states a grid case, not {type}; write this file as `{token}`";
//    a multiconductor operating point writes the network of `multiconductor_operating_point_network`
//    with its warning through the multiconductor network writer (never with the module's source);
//    a time series, a scenario set or a balanced operating point is refused
//    (REQUEST.EMIT.UNKNOWN_FORMAT for an unknown name,
//    else REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE); a calculation writes its network after the warning
//    EMIT.CALCULATION.DATA_OMITTED, except an AC SCUC instance to "goc3-json" (any alias), which is
//    REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE; an AC SCUC solution to "goc3-json" (any alias) is the one
//    artifact "solution.json" from the GO Challenge 3 solution writer (BUILD.SOLUTION.SHAPE_MISMATCH
//    when the solution does not fit its instance), never a copy of the source.
// The source is replayed (steps 2 and 3, and inside the network writers) only while the module
// still carries the value read from it. Nothing is written on any failure.
core::Result<core::EmittedOutput> emit_module(GeneralModule module, std::string_view target,
                                              const core::OutputTarget& output);

// `_emit_path(format, path)`: a copy of the module emitted to the path, which must not exist
// (staged beside it and committed by a rename that never replaces). A path whose extension is that
// of other formats only (".raw" for "matpower") is written all the same, with the warning
// EMIT.OUTPUT.EXTENSION_MISMATCH "`{name}` has the extension of {formats}, but holds {format}".
core::Result<core::EmittedOutput> emit_path(const GeneralModule& module, std::string_view format, std::string path);
// `_emit_memory(format)`: a copy of the module emitted in memory under the root name "case".
core::Result<core::EmittedOutput> emit_memory(const GeneralModule& module, std::string_view format);

// The network of a multiconductor operating point with the point's values written into it, on a
// copy (the point's own network is never changed), and at most one warning:
// - `load_active_power`, `load_reactive_power`, `generator_active_power`,
//   `generator_reactive_power` fill `p_nom` or `q_nom` of the loads or generators, element by
//   element and terminal by terminal, one running position over all elements (a list entry past
//   the element's terminal count keeps its value);
// - `switch_closed`: switch i is open exactly when value i equals 0 (NaN closed), for i below both
//   the switch count and the quantity's width;
// - `terminal_voltage_magnitude`, `terminal_voltage_angle`, `transformer_tap`, `capacitor_steps`
//   have no place in the network: when the point holds any, EMIT.OPERATING_POINT.DATA_OMITTED
//   "{target} cannot represent these operating point quantities in the source-neutral network
//   model: {labels}; emitted the other quantities", the labels ("terminal voltage magnitude",
//   "terminal voltage angle", "transformer tap", "capacitor steps") of those held, joined by ", ".
// A point without quantities gives its network unchanged and no warning.
struct PointNetwork {
  dist::MulticonductorNetwork network;
  std::vector<core::Diagnostic> diagnostics;
};
PointNetwork multiconductor_operating_point_network(const prob::MulticonductorOperatingPoint& point,
                                                    std::string_view target);

// The network of a balanced operating point with the point's row written into a copy (the point's
// own network is never changed); the value at position i of a quantity goes to the i-th element of
// its list as far as both reach: bus voltage magnitude and angle (radians, written in degrees as
// × 57.29577951308232); generator active and reactive power, voltage setpoint and in-service flag;
// load active and reactive power; branch in-service flag, tap ratio and phase shift; switch closed
// flag (flags: non-zero is true). A point carrying `bus_active_injection` or
// `bus_reactive_injection` adds one EMIT.OPERATING_POINT.DATA_OMITTED "{label} has no
// source-neutral field for net bus injection columns; emitted the other operating point
// quantities". Never fails.
struct BalancedPointNetwork {
  tx::BalancedNetwork network;
  std::vector<core::Diagnostic> diagnostics;
};
BalancedPointNetwork apply_operating_point(const prob::BalancedOperatingPoint& point, std::string_view label);

// The network of a DC or AC power-flow or OPF solution's instance with the solution's results
// written into a copy (only the element lists written are copied): every bus's `va` (and `vm` for
// the AC kinds) by bus number; for the AC kinds every branch's `solution` flows by identity; the
// generators' `pg` (and `qg`) from a power flow's dispatch (entry i to generator i, as far as both
// reach) or, for the OPF kinds, from the dispatch by identity. Elements without a result keep
// their values.
tx::BalancedNetwork apply_solution_to_network(const prob::DcPfSolution& solution);
tx::BalancedNetwork apply_solution_to_network(const prob::AcPfSolution& solution);
tx::BalancedNetwork apply_solution_to_network(const prob::DcOpfSolution& solution);
tx::BalancedNetwork apply_solution_to_network(const prob::AcOpfSolution& solution);

// A solution's network written by the network writers (own value false) after one warning
// EMIT.SOLUTION.DATA_OMITTED "{target} cannot represent every {type name} result; emitted the
// network values it supports, while Kelvane IR retains the complete solution".
core::Result<core::EmittedOutput> emit_balanced_solution_network(const GeneralModule& module,
                                                                 const tx::BalancedNetwork& network,
                                                                 std::string_view target,
                                                                 const core::OutputTarget& output);
core::Result<core::EmittedOutput> emit_multiconductor_solution_network(const GeneralModule& module,
                                                                       const dist::MulticonductorNetwork& network,
                                                                       std::string_view target,
                                                                       const core::OutputTarget& output);

// True exactly for the type names a time series or scenario set takes as an entry:
// "kelvane.BalancedNetwork", "kelvane.MulticonductorNetwork" and the operating points over either.
bool is_series_entry_type_name(std::string_view type_name) noexcept;

// The registry area "facade.write": the emit refusals.
std::span<const core::DiagnosticArea> write_diagnostic_areas() noexcept;

}  // namespace kelvane::facade
