// `CaseError`, the one error type of the transmission side, and its conversion into `core::Error`.
//
// Transmission code returns a `CaseError` where it fails; at the edge of the transmission side it
// becomes a `core::Error` with exactly one error diagnostic whose registered code is fixed by the
// kind (`case_error_to_error`). Labels are fixed texts chosen by the raising code (a MATPOWER
// member name, a format label such as "UCTE-DEF .uct"): they are held as views and must have
// static storage duration. Texts are owned.
#pragma once

#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.h"
#include "core/result.h"
#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// An unsigned 64-bit bus number, the `id` of a `Bus`.
using BusId = std::uint64_t;

// The kinds in their declared order; `CaseError::kind()` gives one of these.
enum class CaseErrorKind : std::uint8_t {
  MissingField,
  ShortRow,
  BadFloat,
  BadId,
  UnbalancedBrackets,
  UnknownBus,
  ZeroImpedance,
  NonFiniteSusceptance,
  DegenerateTap,
  MissingGenCost,
  NonFiniteGenCost,
  InvalidGenCostPatch,
  GenCostCountMismatch,
  DcLineCostCountMismatch,
  NoReferenceBus,
  ReferenceBusCount,
  InvalidBaseMva,
  InvalidNormalizeOption,
  UngroundedComponent,
  Io,
  UnlocatedElements,
  FormatRead,
  Emit,
  UnknownFormat,
  WriteUnsupported,
  ExpressionTooDeep,
};

// --- Registered codes of the kinds (the MATPOWER parse kinds share the first) ---

inline constexpr core::DiagnosticInfo k_parse_matpower_malformed{
    "PARSE.MATPOWER.MALFORMED", core::Severity::Error, core::ErrorCategory::Parse,
    "a MATPOWER matrix is missing, short, unparseable, or unbalanced", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_index_unknown_bus{
    "BUILD.INDEX.UNKNOWN_BUS", core::Severity::Error, core::ErrorCategory::Data,
    "an element references a bus id the case does not declare", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_branch_zero_impedance{
    "BUILD.BRANCH.ZERO_IMPEDANCE", core::Severity::Error, core::ErrorCategory::Data,
    "a branch has a zero matrix denominator under the selected build options",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_branch_not_a_number{
    "BUILD.BRANCH.NOT_A_NUMBER", core::Severity::Error, core::ErrorCategory::Data,
    "a branch susceptance is not finite", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_branch_degenerate_tap{
    "BUILD.BRANCH.DEGENERATE_TAP", core::Severity::Error, core::ErrorCategory::Data,
    "a branch tap ratio is too small to divide by", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_gen_cost_missing{
    "VALIDATE.GEN_COST.MISSING", core::Severity::Error, core::ErrorCategory::Data,
    "a generator carries no cost data under a policy that requires one", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_gen_cost_not_a_number{
    "VALIDATE.GEN_COST.NOT_A_NUMBER", core::Severity::Error, core::ErrorCategory::Data,
    "a default generator cost field is not finite", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_gen_cost_patch_invalid{
    "VALIDATE.GEN_COST.PATCH_INVALID", core::Severity::Error, core::ErrorCategory::Data,
    "a generator cost patch row is not usable", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_gen_cost_count_mismatch{
    "VALIDATE.GEN_COST.COUNT_MISMATCH", core::Severity::Error, core::ErrorCategory::Data,
    "the cost table has neither one row per generator nor two", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_dc_line_cost_count_mismatch{
    "VALIDATE.DC_LINE_COST.COUNT_MISMATCH", core::Severity::Error, core::ErrorCategory::Data,
    "the dcline cost table has other than one row per dcline", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_canonicalize_normalize_no_reference_bus{
    "CANONICALIZE.NORMALIZE.NO_REFERENCE_BUS", core::Severity::Error, core::ErrorCategory::Data,
    "no reference bus can be established: no bus hosts an in-service generator",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_index_reference_bus_count{
    "BUILD.INDEX.REFERENCE_BUS_COUNT", core::Severity::Error, core::ErrorCategory::Data,
    "the index needs exactly one reference bus", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_canonicalize_normalize_invalid_base_mva{
    "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA", core::Severity::Error, core::ErrorCategory::Data,
    "the case base MVA is not a positive finite number", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_canonicalize_normalize_invalid_option{
    "CANONICALIZE.NORMALIZE.INVALID_OPTION", core::Severity::Error, core::ErrorCategory::Data,
    "a normalize option is outside the range it is defined on", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_index_ungrounded_component{
    "BUILD.INDEX.UNGROUNDED_COMPONENT", core::Severity::Error, core::ErrorCategory::Data,
    "a connected component has no reference bus to ground", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_io_failed{
    "READ.IO.FAILED", core::Severity::Error, core::ErrorCategory::Io,
    "the case file could not be read", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_geo_unlocated_elements{
    "BUILD.GEO.UNLOCATED_ELEMENTS", core::Severity::Error, core::ErrorCategory::Data,
    "a geo apply left elements with no location or route", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_parse_source_malformed{
    "PARSE.SOURCE.MALFORMED", core::Severity::Error, core::ErrorCategory::Parse,
    "a format reader refused the source it was given", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_format_required_value_missing{
    "EMIT.FORMAT.REQUIRED_VALUE_MISSING", core::Severity::Error, core::ErrorCategory::Output,
    "the requested format requires a value the module does not contain", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_request_format_unknown{
    "REQUEST.FORMAT.UNKNOWN", core::Severity::Error, core::ErrorCategory::Request,
    "the named case format is not one kelvane reads", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_request_format_write_unsupported{
    "REQUEST.FORMAT.WRITE_UNSUPPORTED", core::Severity::Error, core::ErrorCategory::Request,
    "the named case format is read only and has no writer", core::CodeStatus::active()};

class CaseError {
 public:
  struct MissingField {
    std::string_view field;
  };
  // Rows count from 0 within their matrix; `line` is the line of the case text holding the row
  // (from 1), 0 when not known.
  struct ShortRow {
    std::string_view field;
    std::uint64_t row = 0;
    std::uint64_t expected = 0;
    std::uint64_t got = 0;
    std::uint64_t line = 0;
  };
  struct BadFloat {
    std::string_view field;
    std::uint64_t row = 0;
    std::string value;
    std::uint64_t line = 0;
  };
  struct BadId {
    std::string_view field;
    std::uint64_t row = 0;
    std::string message;
    std::uint64_t line = 0;
  };
  struct UnbalancedBrackets {
    std::string_view matrix;
  };
  struct UnknownBus {
    BusId bus_id = 0;
    std::uint64_t element_index = 0;
  };
  struct ZeroImpedance {
    std::uint64_t row = 0;
  };
  struct NonFiniteSusceptance {
    std::uint64_t row = 0;
  };
  struct DegenerateTap {
    std::uint64_t row = 0;
    double tap = 0.0;
  };
  struct MissingGenCost {
    std::uint64_t gen_index = 0;
  };
  struct NonFiniteGenCost {
    std::string_view field;
    double value = 0.0;
  };
  struct InvalidGenCostPatch {
    std::uint64_t row = 0;
    std::string reason;
  };
  struct GenCostCountMismatch {
    std::uint64_t gens = 0;
    std::uint64_t gencost = 0;
  };
  struct DcLineCostCountMismatch {
    std::uint64_t dclines = 0;
    std::uint64_t dclinecost = 0;
  };
  struct NoReferenceBus {};
  struct ReferenceBusCount {
    std::uint64_t found = 0;
  };
  struct InvalidBaseMva {
    double base = 0.0;
  };
  struct InvalidNormalizeOption {
    std::string_view field;
    double value = 0.0;
  };
  struct UngroundedComponent {
    std::uint64_t components = 0;
  };
  // An operating-system input/output failure with its own message.
  struct Io {
    core::ErrorCause error;
  };
  struct UnlocatedElements {
    std::uint64_t buses = 0;
    std::uint64_t branches = 0;
  };
  struct FormatRead {
    std::string_view format;
    std::string message;
  };
  struct Emit {
    std::string_view format;
    std::string message;
  };
  // The format name as the caller gave it.
  struct UnknownFormat {
    std::string name;
  };
  struct WriteUnsupported {
    std::string_view format;
  };
  // A MATPOWER value (`baseMVA`, or a matrix element) whose arithmetic nests parentheses, signs or
  // function calls deeper than `limit` levels; read no further.
  struct ExpressionTooDeep {
    std::string_view field;
    std::uint64_t row = 0;
    std::uint64_t limit = 0;
    std::uint64_t line = 0;
  };

  // Alternatives in the order of `CaseErrorKind`.
  using Value = std::variant<MissingField, ShortRow, BadFloat, BadId, UnbalancedBrackets, UnknownBus,
                             ZeroImpedance, NonFiniteSusceptance, DegenerateTap, MissingGenCost,
                             NonFiniteGenCost, InvalidGenCostPatch, GenCostCountMismatch,
                             DcLineCostCountMismatch, NoReferenceBus, ReferenceBusCount,
                             InvalidBaseMva, InvalidNormalizeOption, UngroundedComponent, Io,
                             UnlocatedElements, FormatRead, Emit, UnknownFormat, WriteUnsupported,
                             ExpressionTooDeep>;

  // Made implicitly from any kind: `return CaseError::NoReferenceBus{};`.
  template <class Kind>
    requires std::is_constructible_v<Value, Kind&&>
  CaseError(Kind kind) : value_(std::move(kind)) {}

  CaseErrorKind kind() const noexcept { return static_cast<CaseErrorKind>(value_.index()); }
  const Value& value() const noexcept { return value_; }
  // The kind's members, or nullptr when the error is of another kind.
  template <class Kind>
  const Kind* get_if() const noexcept {
    return std::get_if<Kind>(&value_);
  }
  template <class Kind>
  Kind* get_if() noexcept {
    return std::get_if<Kind>(&value_);
  }

 private:
  Value value_;
};

// A value or a CaseError, made implicitly from either; the transmission counterpart of
// `core::Result`.
template <class T>
using CaseResult = core::BasicResult<T, CaseError>;

// The registered entry of a kind.
const core::DiagnosticInfo& case_error_entry(CaseErrorKind kind) noexcept;

// The user-facing message: the kind's template with its members in place (numbers in decimal,
// floats in the message form: shortest round trip, never an exponent, "NaN", "inf", "-inf").
std::string display_case_error(const CaseError& error);

// Developer rendering: `Kind { member: value, ... }`, `Kind(value)` for a kind with one unnamed
// member, the bare name for `NoReferenceBus`; a bus id renders as `BusId(7)`.
std::string debug_case_error(const CaseError& error);

// The error as the system's `Error`: one error diagnostic of the kind's entry with the display
// text as message, and the case error kept as the underlying cause (`with_case_cause`).
core::Error case_error_to_error(CaseError error);

// Stores the case error as the error's underlying cause, replacing any earlier cause. The cause
// keeps the case error's display text (and, for `Io`, its operating-system error number).
core::Error with_case_cause(core::Error error, const CaseError& case_error);

// The names of the kinds as `debug_case_error` writes them ("MissingField", ...).
std::string_view case_error_kind_name(CaseErrorKind kind) noexcept;

}  // namespace kelvane::tx
