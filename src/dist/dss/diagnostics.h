// Registered findings of the OpenDSS reader (raw parse and typed reader).
#pragma once

#include <array>
#include <optional>
#include <span>

#include "core/validation/diagnostic_info.h"
#include "core/validation/registry.h"

namespace kelvane::dist {

// Declares each OpenDSS reader finding as a compile-time record of code, severity and fixed
// message, and gathers them in one table at the end. `dss_diagnostic_areas` hands that table out
// as part of the area "dist.dss", so a finding reaches that area through its table entry and not
// by being declared. Codes beginning with PARSE concern script text that does not parse, and those
// beginning with READ concern what the reader makes of it. The messages are constant text, so they
// carry no object name or value from a particular script.
inline constexpr core::DiagnosticInfo k_parse_dss_source_malformed{
    "PARSE.DSS.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a dss command, object spec, or property assignment does not parse", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_dss_property_unknown{
    "READ.DSS.PROPERTY_UNKNOWN", core::Severity::Warning, std::nullopt,
    "a property this reader does not model is kept as written", core::CodeStatus::active()};
// A line whose linecode is not declared has a code of its own, `k_read_dss_linecode_unknown`; this
// one speaks of control and element references.
inline constexpr core::DiagnosticInfo k_read_dss_reference_dropped{
    "READ.DSS.REFERENCE_DROPPED", core::Severity::Warning, std::nullopt,
    "a control or element reference names an object the case does not declare", core::CodeStatus::active()};
// This code and the next two tell apart the ways a stated value can change: cut to a supported
// maximum, replaced by a default, or read as the nearest modeled value.
inline constexpr core::DiagnosticInfo k_read_dss_value_clamped{
    "READ.DSS.VALUE_CLAMPED", core::Severity::Warning, std::nullopt,
    "a count or dimension beyond the supported maximum was clamped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_dss_value_defaulted{
    "READ.DSS.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a value the model needs was absent or unusable and was defaulted", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_dss_value_unsupported{
    "READ.DSS.VALUE_UNSUPPORTED", core::Severity::Warning, std::nullopt,
    "a property value outside the modeled set was read as the nearest one", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_dss_retained_source_only{
    "READ.DSS.RETAINED_SOURCE_ONLY", core::Severity::Warning, std::nullopt,
    "a field survives in extras or the retained source rather than in a typed field", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_dss_object_untyped{
    "READ.DSS.OBJECT_UNTYPED", core::Severity::Warning, std::nullopt,
    "an object shape the model does not type yet is kept untyped", core::CodeStatus::active()};
// An Error where an untyped object is a Warning: the line is left without calculated conductor
// impedances.
inline constexpr core::DiagnosticInfo k_read_dss_geometry_unresolved{
    "READ.DSS.GEOMETRY_UNRESOLVED", core::Severity::Error, std::nullopt,
    "line geometry remains source data without calculated conductor impedances", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_dss_linecode_unknown{
    "READ.DSS.LINECODE_UNKNOWN", core::Severity::Warning, std::nullopt,
    "a line names a linecode the case does not declare", core::CodeStatus::active()};
// The one Remark in the table; the other findings are Warnings or Errors.
inline constexpr core::DiagnosticInfo k_read_dss_coordinate_space_unknown{
    "READ.DSS.COORDINATE_SPACE_UNKNOWN", core::Severity::Remark, std::nullopt,
    "buscoords declare no coordinate reference system", core::CodeStatus::active()};
// Raised for data files as well as for included scripts: `rebase_dss_data_files` names this code
// for a file name that leaves the containment.
inline constexpr core::DiagnosticInfo k_read_dss_include_refused{
    "READ.DSS.INCLUDE_REFUSED", core::Severity::Error, std::nullopt,
    "an include escaping the case directory or the configured include root was refused",
    core::CodeStatus::active()};
// A Warning, whereas reaching the include budget below is an Error, although the reader stops
// following includes in both cases.
inline constexpr core::DiagnosticInfo k_read_dss_include_depth_limit{
    "READ.DSS.INCLUDE_DEPTH_LIMIT", core::Severity::Warning, std::nullopt,
    "the reader stopped following includes at the nesting depth limit", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_dss_include_budget{
    "READ.DSS.INCLUDE_BUDGET", core::Severity::Error, std::nullopt,
    "the reader stopped following includes at the case's include budget", core::CodeStatus::active()};
// Also covers a data file named in a property that the case source cannot read.
inline constexpr core::DiagnosticInfo k_read_dss_include_load_failed{
    "READ.DSS.INCLUDE_LOAD_FAILED", core::Severity::Error, std::nullopt,
    "an include the case names could not be loaded", core::CodeStatus::active()};

// A script that is not UTF-8, read as windows-1252.
inline constexpr core::DiagnosticInfo k_read_dss_value_substituted{
    "READ.DSS.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a value the script states could not be used as given", core::CodeStatus::active()};

// A new finding needs its pointer here and the array size raised with it. Too many entries for the
// stated size do not compile, but a size larger than the list compiles and leaves null pointers at
// the end for whoever walks the table. The pointers stay valid throughout the program because the
// records have static storage.
inline constexpr std::array<const core::DiagnosticInfo*, 16> k_dss_diagnostics{
    &k_parse_dss_source_malformed,     &k_read_dss_property_unknown,
    &k_read_dss_reference_dropped,     &k_read_dss_value_clamped,
    &k_read_dss_value_defaulted,       &k_read_dss_value_unsupported,
    &k_read_dss_retained_source_only,  &k_read_dss_object_untyped,
    &k_read_dss_geometry_unresolved,   &k_read_dss_linecode_unknown,
    &k_read_dss_coordinate_space_unknown, &k_read_dss_include_refused,
    &k_read_dss_include_depth_limit,   &k_read_dss_include_budget,
    &k_read_dss_include_load_failed,   &k_read_dss_value_substituted};

// The OpenDSS reader's area, "dist.dss".
std::span<const core::DiagnosticArea> dss_diagnostic_areas() noexcept;

}  // namespace kelvane::dist
