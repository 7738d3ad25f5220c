// The conversion readiness report of a multiconductor network: every defect that blocks turning it
// into a canonical case or a problem instance, in check order. Building the report never fails and
// never changes the network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/validation/diagnostic_info.h"
#include "dist/model/records.h"

namespace kelvane::dist {

inline constexpr core::DiagnosticInfo k_build_dist_electrical_incomplete{
    "BUILD.DIST.ELECTRICAL_INCOMPLETE", core::Severity::Error, core::ErrorCategory::Data,
    "distribution equipment lacks the electrical data required for numerical use", core::CodeStatus::active()};

inline constexpr std::string_view k_readiness_frequency_invalid = "READINESS.FREQUENCY.INVALID";
inline constexpr std::string_view k_readiness_geometry_deferred = "READINESS.DSS.GEOMETRY_DEFERRED";
inline constexpr std::string_view k_readiness_source_defaulted = "READINESS.SOURCE.DEFAULTED";
inline constexpr std::string_view k_readiness_bus_duplicate = "READINESS.BUS.DUPLICATE";
inline constexpr std::string_view k_readiness_bus_terminals_empty = "READINESS.BUS.TERMINALS_EMPTY";
inline constexpr std::string_view k_readiness_linecode_duplicate = "READINESS.LINECODE.DUPLICATE";
inline constexpr std::string_view k_readiness_linecode_conductor_count_zero = "READINESS.LINECODE.CONDUCTOR_COUNT_ZERO";
inline constexpr std::string_view k_readiness_matrix_shape_mismatch = "READINESS.MATRIX.SHAPE_MISMATCH";
inline constexpr std::string_view k_readiness_matrix_nonfinite = "READINESS.MATRIX.NONFINITE";
inline constexpr std::string_view k_readiness_line_duplicate = "READINESS.LINE.DUPLICATE";
inline constexpr std::string_view k_readiness_line_terminal_unresolved = "READINESS.LINE.TERMINAL_UNRESOLVED";
inline constexpr std::string_view k_readiness_line_length_invalid = "READINESS.LINE.LENGTH_INVALID";
inline constexpr std::string_view k_readiness_line_bus_from_unresolved = "READINESS.LINE.BUS_FROM_UNRESOLVED";
inline constexpr std::string_view k_readiness_line_bus_to_unresolved = "READINESS.LINE.BUS_TO_UNRESOLVED";
inline constexpr std::string_view k_readiness_line_terminal_count_mismatch = "READINESS.LINE.TERMINAL_COUNT_MISMATCH";
inline constexpr std::string_view k_readiness_line_linecode_unresolved = "READINESS.LINE.LINECODE_UNRESOLVED";

// One defect: the element it concerns ("network" or a name), its one-line message, its code and
// whether it blocks (only READINESS.SOURCE.DEFAULTED is advisory).
struct ReadinessIssue {
  std::string element;
  std::string message;
  std::string_view code;
  bool blocking = true;
  friend bool operator==(const ReadinessIssue&, const ReadinessIssue&) = default;
};
using ReadinessReport = std::vector<ReadinessIssue>;

// The report, checks in order: base frequency; untyped OpenDSS lines with geometry properties;
// defaulted source properties; buses; line codes and their matrices; lines (duplicates, terminals,
// length, buses, geometry extras, line code). Names are compared ASCII-lower-cased for a network
// read from OpenDSS, exactly otherwise.
ReadinessReport check_conversion_readiness(const MulticonductorNetworkTables& network);

// The READINESS.GEOMETRY.DEFERRED issues of that report alone, in its order (untyped lines, then
// lines): what a canonical write refuses, without the cost of the other checks.
ReadinessReport deferred_geometry_issues(const MulticonductorNetworkTables& network);

// Nothing when no issue blocks; otherwise BUILD.DIST.ELECTRICAL_INCOMPLETE "{code} {element}:
// {message}" of the first blocking issue.
core::Result<void> require_conversion_readiness(const MulticonductorNetworkTables& network);

// Appends at most one issue: READINESS.MATRIX.SHAPE_MISMATCH "{name} must be a {n}x{n} matrix"
// unless the matrix is n by n, else READINESS.MATRIX.NONFINITE "{name} contains a non-finite value".
void check_conductor_matrix(ReadinessReport& report, const std::string& element, std::string_view name,
                            const FloatMatrix& matrix, std::uint64_t n);

}  // namespace kelvane::dist
