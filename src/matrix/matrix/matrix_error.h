// `MatrixError`: the one failure type of the matrix builders, the DC sensitivities, the OPF and
// instance cost preparation and the GridFM export; its messages, registered codes and debug
// rendering, and its conversion into the library's `Error`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.h"
#include "core/validation/registry.h"
#include "tx/collect/case_error.h"
#include "tx/network/instance_codes.h"

namespace kelvane::matrix {

// --- Registered codes of the kinds (Transmission and Commit take the wrapped error's) ---

inline constexpr core::DiagnosticInfo k_read_matrix_io_failed{
    "READ.MATRIX.IO_FAILED", core::Severity::Error, core::ErrorCategory::Io,
    "a matrix or dataset file could not be read", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_matrix_shape_mismatch{
    "BUILD.MATRIX.SHAPE_MISMATCH", core::Severity::Error, core::ErrorCategory::Data,
    "an operand's length does not match the matrix it is used with", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_opf_objective_unsupported{
    "BUILD.OPF.OBJECTIVE_UNSUPPORTED", core::Severity::Error, core::ErrorCategory::Data,
    "the OPF preparation cannot compile the instance objective", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_ac_pf_specification_unsupported{
    "BUILD.AC_PF.SPECIFICATION_UNSUPPORTED", core::Severity::Error, core::ErrorCategory::Data,
    "the AC power flow preparation does not support a bus specification", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_multi_lindist3flow_coefficient_invalid{
    "BUILD.MULTI.LINDIST3FLOW_COEFFICIENT_INVALID", core::Severity::Error, core::ErrorCategory::Data,
    "a LinDist3Flow affine coefficient operand is invalid", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_opf_constraint_identity_unknown{
    "BUILD.OPF.CONSTRAINT_IDENTITY_UNKNOWN", core::Severity::Error, core::ErrorCategory::Data,
    "an active constraint selection names no element in its family", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_opf_element_identity_duplicate{
    "BUILD.OPF.ELEMENT_IDENTITY_DUPLICATE", core::Severity::Error, core::ErrorCategory::Data,
    "an OPF element family does not have unique stable identities", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_sensitivity_singular{
    "BUILD.SENSITIVITY.SINGULAR", core::Severity::Error, core::ErrorCategory::Data,
    "the reference grounded Laplacian is singular", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_sensitivity_invalid_option{
    "BUILD.SENSITIVITY.INVALID_OPTION", core::Severity::Error, core::ErrorCategory::Data,
    "a DC sensitivity option is outside the range it is defined on", core::CodeStatus::active()};
using tx::k_build_instance_no_generators;  // shared with the problem layer
inline constexpr core::DiagnosticInfo k_build_instance_unsupported_cost_model{
    "BUILD.INSTANCE.UNSUPPORTED_COST_MODEL", core::Severity::Error, core::ErrorCategory::Data,
    "a generator cost model the instance builder cannot state", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_instance_piecewise_cost_invalid{
    "BUILD.INSTANCE.PIECEWISE_COST_INVALID", core::Severity::Error, core::ErrorCategory::Data,
    "a piecewise linear generator cost row is malformed", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_instance_piecewise_cost_nonconvex{
    "BUILD.INSTANCE.PIECEWISE_COST_NONCONVEX", core::Severity::Error, core::ErrorCategory::Data,
    "a piecewise linear generator cost row is nonconvex", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_opf_nodal_cost_unsupported{
    "BUILD.OPF.NODAL_COST_UNSUPPORTED", core::Severity::Error, core::ErrorCategory::Request,
    "a nodal quadratic projection cannot carry the prepared generator cost", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_instance_concave_cost{
    "BUILD.INSTANCE.CONCAVE_COST", core::Severity::Error, core::ErrorCategory::Data,
    "a generator cost row states a concave curve", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_mtx_failed{"EMIT.MTX.FAILED", core::Severity::Error,
                                                        core::ErrorCategory::Output, "a matrix-market write failed",
                                                        core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_parquet_failed{"EMIT.PARQUET.FAILED", core::Severity::Error,
                                                            core::ErrorCategory::Output,
                                                            "a gridfm Parquet write failed", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_gridfm_empty_batch{
    "BUILD.GRIDFM.EMPTY_BATCH", core::Severity::Error, core::ErrorCategory::Data,
    "a gridfm scenario batch holds no snapshot", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_gridfm_scenario_id_overflow{
    "BUILD.GRIDFM.SCENARIO_ID_OVERFLOW", core::Severity::Error, core::ErrorCategory::Data,
    "numbering a gridfm snapshot overflows the scenario id", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_gridfm_normalized_snapshot{
    "BUILD.GRIDFM.NORMALIZED_SNAPSHOT", core::Severity::Error, core::ErrorCategory::Data,
    "a gridfm snapshot is normalized and the export expects raw units", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_gridfm_not_a_number{
    "BUILD.GRIDFM.NOT_A_NUMBER", core::Severity::Error, core::ErrorCategory::Data,
    "a gridfm snapshot field is not finite", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_gridfm_scenario_shape_mismatch{
    "BUILD.GRIDFM.SCENARIO_SHAPE_MISMATCH", core::Severity::Error, core::ErrorCategory::Data,
    "a gridfm snapshot does not share the batch's base element set", core::CodeStatus::active()};

// The fault of a piecewise linear generator cost row, in this order.
struct FewerThanTwoBreakpoints {
  std::size_t declared = 0;
};
struct TruncatedBreakpoints {  // `Truncated`
  std::size_t expected_values = 0;
  std::size_t got = 0;
};
struct NonFinitePoint {
  std::size_t point = 0;
};
struct NonIncreasingPower {
  std::size_t point = 0;
};
using PiecewiseCostReason = std::variant<FewerThanTwoBreakpoints, TruncatedBreakpoints, NonFinitePoint, NonIncreasingPower>;

struct ElementCounts {
  std::size_t buses = 0;
  std::size_t branches = 0;
  std::size_t gens = 0;
};

// Why a GridFM snapshot does not fit the batch the first snapshot formed, in this order.
struct CountsShape {  // `Counts`
  ElementCounts expected;
  ElementCounts got;
};
struct BusOrderShape {};        // `BusOrder`
struct BranchOrderShape {};     // `BranchOrder`
struct GeneratorOrderShape {};  // `GeneratorOrder`
struct BaseMvaShape {};         // `BaseMva`
struct DuplicateScenarioIdShape {  // `DuplicateScenarioId`
  std::int64_t scenario = 0;
  std::size_t first_index = 0;
};
using SnapshotShapeReason = std::variant<CountsShape, BusOrderShape, BranchOrderShape, GeneratorOrderShape,
                                         BaseMvaShape, DuplicateScenarioIdShape>;

class MatrixError {
 public:
  // Fixed texts (`what`, `family`, `element`, `field`) are literals chosen by the raising code.
  struct Transmission { tx::CaseError error; };
  struct Io { core::ErrorCause error; };
  struct Commit { core::Error error; };
  struct DimensionMismatch { std::size_t n = 0; std::size_t b_len = 0; };
  struct ShapeMismatch { std::string_view what; std::size_t expected = 0; std::size_t got = 0; };
  struct UnsupportedOpfObjective { std::string reason; };
  struct UnsupportedAcPfSpecification {};
  struct InvalidLinDist3FlowCoefficients { std::string reason; };
  struct UnknownConstraintIdentity { std::string_view family; std::string identity; };
  struct DuplicateElementIdentity { std::string_view family; std::string identity; };
  // The branch that makes the matrix singular (its uid, else "row {position}") and why, where one
  // is found; both empty otherwise.
  struct SingularNetwork { std::string element; std::string reason; };
  struct InvalidSensitivityOptions { std::string reason; };
  struct NoGenerators {};
  struct UnsupportedCostModel { std::size_t gen_index = 0; std::uint8_t model = 0; std::size_t ncost = 0; };
  struct InvalidPiecewiseCost { std::size_t gen_index = 0; PiecewiseCostReason reason; };
  struct NonconvexPiecewiseCost { std::size_t gen_index = 0; std::size_t segment = 0; };
  struct PiecewiseNodalCost { std::size_t gen_index = 0; };
  struct ConcaveCost { std::size_t gen_index = 0; double c2 = 0; };
  struct Mtx { std::string error; };      // the matrix-market I/O error's text
  struct Parquet { std::string error; };  // the Parquet write error's text
  struct EmptyScenarioBatch {};
  struct ScenarioIdOverflow { std::int64_t base = 0; std::size_t index = 0; };
  struct NormalizedGridfmSnapshot { std::int64_t scenario = 0; };
  struct NonFiniteGridfmValue {
    std::int64_t scenario = 0;
    std::string_view element;
    std::size_t row = 0;
    std::string_view field;
    double value = 0;
  };
  struct ScenarioShapeMismatch { std::size_t index = 0; SnapshotShapeReason reason; };

  // The 25 kinds in their fixed order.
  using Value = std::variant<Transmission, Io, Commit, DimensionMismatch, ShapeMismatch, UnsupportedOpfObjective,
                             UnsupportedAcPfSpecification, InvalidLinDist3FlowCoefficients, UnknownConstraintIdentity,
                             DuplicateElementIdentity, SingularNetwork, InvalidSensitivityOptions, NoGenerators,
                             UnsupportedCostModel, InvalidPiecewiseCost, NonconvexPiecewiseCost, PiecewiseNodalCost,
                             ConcaveCost, Mtx, Parquet, EmptyScenarioBatch, ScenarioIdOverflow,
                             NormalizedGridfmSnapshot, NonFiniteGridfmValue, ScenarioShapeMismatch>;

  template <class Kind>
    requires std::is_constructible_v<Value, Kind&&>
  MatrixError(Kind kind) : value_(std::move(kind)) {}

  const Value& value() const noexcept { return value_; }
  // The kind's name as the debug rendering writes it ("ShapeMismatch").
  std::string_view kind_name() const noexcept;

 private:
  Value value_;
};

// The user-facing message of the error (numbers in the message form: shortest round trip,
// positional, "NaN", "inf", "-inf").
std::string matrix_error_message(const MatrixError& error);
std::string piecewise_cost_reason_message(const PiecewiseCostReason& reason);
std::string snapshot_shape_reason_message(const SnapshotShapeReason& reason);

// The registered entry of the error: its kind's; for `Transmission` the wrapped case error's; for
// `Commit` the entry of the wrapped error's first diagnostic when that is registered, else
// EMIT.MTX.FAILED.
const core::DiagnosticInfo& matrix_error_entry(const MatrixError& error) noexcept;

// The error category: for `Transmission` the wrapped case error's; for `Commit` the category of the
// registered entry of the wrapped error's first error-severity diagnostic, Data when that
// diagnostic is unregistered or its entry has no category, or when there is no error-severity
// diagnostic; for every other kind its entry's.
core::ErrorCategory matrix_error_category(const MatrixError& error) noexcept;

// The library error: one error diagnostic of the entry with the message, the error itself kept as
// the cause (its debug rendering).
core::Error matrix_error_to_error(const MatrixError& error);
// Puts the branch a singular matrix's refusal names on its diagnostic: the target, the details
// `element` and `reason`, and a suggested action; nothing when no branch is named.
void name_singular_element(core::Diagnostic& diagnostic, const MatrixError::SingularNetwork& singular);

// Debug renderings: the name, then " { field: value, ... }" (each field on its own line, indented
// by four spaces and followed by "," in the alternate form), a wrapping kind as the name with the
// wrapped error's rendering in parentheses, a kind without fields as its name. Texts are quoted and
// escaped; floats in their shortest form (exponent form from 1e16, or below 1e-4 and not zero).
std::string debug_matrix_error(const MatrixError& error, bool alternate = false);
std::string debug_piecewise_cost_reason(const PiecewiseCostReason& reason, bool alternate = false);
std::string debug_snapshot_shape_reason(const SnapshotShapeReason& reason, bool alternate = false);
std::string debug_element_counts(const ElementCounts& counts, bool alternate = false);

// The registry area "matrix.errors".
std::span<const core::DiagnosticArea> matrix_error_diagnostic_areas() noexcept;

// A value or a `MatrixError`, made implicitly from either.
template <class T>
class [[nodiscard]] MatrixResult {
 public:
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, MatrixResult> &&
             !std::is_constructible_v<MatrixError, U &&>)
  MatrixResult(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  MatrixResult(MatrixError error) : storage_(std::in_place_index<1>, std::move(error)) {}
  MatrixResult(tx::CaseError error) : storage_(std::in_place_index<1>, MatrixError::Transmission{std::move(error)}) {}

  bool ok() const noexcept { return storage_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Preconditions: ok() for the value accessors, !ok() for the error accessors.
  T& value() & noexcept { return *std::get_if<0>(&storage_); }
  const T& value() const& noexcept { return *std::get_if<0>(&storage_); }
  T&& value() && noexcept { return std::move(*std::get_if<0>(&storage_)); }
  const MatrixError& error() const& noexcept { return *std::get_if<1>(&storage_); }
  MatrixError&& error() && noexcept { return std::move(*std::get_if<1>(&storage_)); }

 private:
  std::variant<T, MatrixError> storage_;
};

// Success without a value, or a `MatrixError`.
template <>
class [[nodiscard]] MatrixResult<void> {
 public:
  MatrixResult() = default;
  MatrixResult(MatrixError error) : error_(std::move(error)) {}
  MatrixResult(tx::CaseError error) : error_(MatrixError::Transmission{std::move(error)}) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const MatrixError& error() const& noexcept { return *error_; }
  MatrixError&& error() && noexcept { return std::move(*error_); }

 private:
  std::optional<MatrixError> error_;
};

}  // namespace kelvane::matrix
