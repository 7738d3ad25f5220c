/*
 * Turns a `CaseError` into its texts and into the system's `core::Error`. The kind, which is the
 * index of the alternative held in the variant, drives two lookups: the kind's name and its
 * registered diagnostic entry. Two visitors over the same variant build the user-facing message
 * and the developer rendering. Conversion to `core::Error` joins these pieces: the entry fixes the
 * code, the display text becomes the message, and the same text is stored again as the cause. The
 * functions share only constant tables and keep no state between calls.
 */
#include "tx/collect/case_error.h"

#include <array>
#include <utility>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"

namespace kelvane::tx {
namespace {

using core::str_cat;

// Indexed by the numeric value of `CaseErrorKind`, so the order here must follow the enum, which
// in turn must follow the alternatives of `CaseError::Value`. For example, an `UnknownBus` error
// has variant index 5 and finds the sixth name. The compiler doesn't notice swapped names, and a
// size raised without a new name leaves an empty view at the end.
constexpr std::array<std::string_view, 26> k_collect_kind_names{
    "MissingField",         "ShortRow",
    "BadFloat",             "BadId",
    "UnbalancedBrackets",   "UnknownBus",
    "ZeroImpedance",        "NonFiniteSusceptance",
    "DegenerateTap",        "MissingGenCost",
    "NonFiniteGenCost",     "InvalidGenCostPatch",
    "GenCostCountMismatch", "DcLineCostCountMismatch",
    "NoReferenceBus",       "ReferenceBusCount",
    "InvalidBaseMva",       "InvalidNormalizeOption",
    "UngroundedComponent",  "Io",
    "UnlocatedElements",    "FormatRead",
    "Emit",                 "UnknownFormat",
    "WriteUnsupported",     "ExpressionTooDeep"};

// Merges a set of lambdas into one callable by inheriting from each of them; the using-declaration
// puts their call operators into one overload set, from which `std::visit` picks by the
// alternative's type. The visitors below have no catch-all lambda, so a new alternative in
// `CaseError::Value` fails to compile until both handle it.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Deduces the base types from the lambdas in the braces, since closure types have no names that
// could be written as template arguments.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Debug text of a string member: quoted, with quotes and backslashes escaped.
std::string quoted_case_text(std::string_view text) {
  // The text a"b\c comes out as "a\"b\\c". Only these two characters are escaped; a newline or
  // other control character passes through as it is.
  std::string out = "\"";
  for (char c : text) {
    // Comparing single bytes is enough for UTF-8 too, because the bytes of a multi-byte character
    // never equal a quote or a backslash.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// " (line {n})" after a row number when the row's line is known, else nothing.
std::string row_line_text(std::uint64_t line) {
  // Lines count from 1, which leaves 0 free to mean "not known".
  if (line == 0) return {};
  return str_cat(" (line ", line, ")");
}

}  // namespace

// Looks the name up by position without a range check, so the kind must be a declared enumerator.
// The view refers to a string literal and stays valid for the whole run.
std::string_view case_error_kind_name(CaseErrorKind kind) noexcept {
  return k_collect_kind_names[static_cast<std::size_t>(kind)];
}

// Maps each kind to its registered entry. The reference is to a constant at namespace scope, so
// callers may keep it. The switch has no default label, which lets compilers that check enum
// switches point out a new kind without a case.
const core::DiagnosticInfo& case_error_entry(CaseErrorKind kind) noexcept {
  switch (kind) {
    // These six kinds share one code, so after conversion to `core::Error` only the message tells
    // them apart.
    case CaseErrorKind::MissingField:
    case CaseErrorKind::ShortRow:
    case CaseErrorKind::BadFloat:
    case CaseErrorKind::BadId:
    case CaseErrorKind::UnbalancedBrackets:
    case CaseErrorKind::ExpressionTooDeep:
      return k_parse_matpower_malformed;
    case CaseErrorKind::UnknownBus:
      return k_build_index_unknown_bus;
    case CaseErrorKind::ZeroImpedance:
      return k_build_branch_zero_impedance;
    case CaseErrorKind::NonFiniteSusceptance:
      return k_build_branch_not_a_number;
    case CaseErrorKind::DegenerateTap:
      return k_build_branch_degenerate_tap;
    case CaseErrorKind::MissingGenCost:
      return k_validate_gen_cost_missing;
    case CaseErrorKind::NonFiniteGenCost:
      return k_validate_gen_cost_not_a_number;
    case CaseErrorKind::InvalidGenCostPatch:
      return k_validate_gen_cost_patch_invalid;
    case CaseErrorKind::GenCostCountMismatch:
      return k_validate_gen_cost_count_mismatch;
    case CaseErrorKind::DcLineCostCountMismatch:
      return k_validate_dc_line_cost_count_mismatch;
    case CaseErrorKind::NoReferenceBus:
      return k_canonicalize_normalize_no_reference_bus;
    case CaseErrorKind::ReferenceBusCount:
      return k_build_index_reference_bus_count;
    case CaseErrorKind::InvalidBaseMva:
      return k_canonicalize_normalize_invalid_base_mva;
    case CaseErrorKind::InvalidNormalizeOption:
      return k_canonicalize_normalize_invalid_option;
    case CaseErrorKind::UngroundedComponent:
      return k_build_index_ungrounded_component;
    case CaseErrorKind::Io:
      return k_read_io_failed;
    case CaseErrorKind::UnlocatedElements:
      return k_build_geo_unlocated_elements;
    // Kept apart from the MATPOWER group above: this kind carries its own format label and maps to
    // the general source entry.
    case CaseErrorKind::FormatRead:
      return k_parse_source_malformed;
    case CaseErrorKind::Emit:
      return k_emit_format_required_value_missing;
    case CaseErrorKind::UnknownFormat:
      return k_request_format_unknown;
    case CaseErrorKind::WriteUnsupported:
      return k_request_format_write_unsupported;
  }
  // An enum object can hold a value outside its enumerators; this return keeps such a value from
  // running off the end of the function.
  return k_parse_source_malformed;  // unreachable: every kind is handled above
}

// Picks one template by the alternative held and fills in its members. Labels held as views are
// copied into the result, which therefore doesn't depend on them afterwards. An `Io` error
// contributes its own text unchanged, with no prefix.
std::string display_case_error(const CaseError& error) {
  using E = CaseError;
  return std::visit(
      Overloaded{
          [](const E::MissingField& e) { return str_cat("missing required MATPOWER field `", e.field, "`"); },
          [](const E::ShortRow& e) {
            return str_cat("malformed MATPOWER `", e.field, "` row ", e.row, row_line_text(e.line),
                           ": expected at least ", e.expected, " columns, got ", e.got);
          },
          [](const E::BadFloat& e) {
            // The offending value is inserted as read, between backticks and without escaping,
            // unlike in the debug text.
            return str_cat("could not parse `", e.field, "` row ", e.row, row_line_text(e.line), " value `", e.value,
                           "` as f64");
          },
          [](const E::BadId& e) {
            return str_cat("malformed MATPOWER `", e.field, "` row ", e.row, row_line_text(e.line), ": ", e.message);
          },
          [](const E::UnbalancedBrackets& e) {
            return str_cat("unbalanced brackets in MATPOWER `", e.matrix, "` matrix");
          },
          [](const E::UnknownBus& e) {
            return str_cat("element references unknown bus id ", e.bus_id, " (in-service index ",
                           e.element_index, ")");
          },
          [](const E::ZeroImpedance& e) {
            return str_cat("branch row ", e.row,
                           " has a zero matrix denominator under the selected build options");
          },
          [](const E::NonFiniteSusceptance& e) {
            // The kind stores only the row, so the message has to name each possible cause.
            return str_cat("branch row ", e.row,
                           " has a non-finite susceptance (r or x is NaN or Inf, or the four "
                           "terminal admittances overflow)");
          },
          [](const E::DegenerateTap& e) {
            // The message form has no exponent, so a tap of 1e-7 reads 0.0000001.
            return str_cat("branch row ", e.row, " has a tap ratio of ", message_float(e.tap),
                           " too small to divide by");
          },
          [](const E::MissingGenCost& e) { return str_cat("generator ", e.gen_index, " has no cost data"); },
          [](const E::NonFiniteGenCost& e) {
            return str_cat("default generator cost field `", e.field, "` is not finite: ",
                           message_float(e.value));
          },
          [](const E::InvalidGenCostPatch& e) {
            return str_cat("invalid generator cost patch row ", e.row, ": ", e.reason);
          },
          [](const E::GenCostCountMismatch& e) {
            // With 5 generators and 7 cost rows the message offers 5 or 10 as valid counts: one
            // row per generator, or a second block for reactive power.
            return str_cat("`gen` has ", e.gens, " rows but `gencost` has ", e.gencost, "; expected ",
                           e.gens, " (active only) or ", e.gens * 2, " (active + reactive)");
          },
          [](const E::DcLineCostCountMismatch& e) {
            return str_cat("`dcline` has ", e.dclines, " rows but `dclinecost` has ", e.dclinecost,
                           "; expected one cost row per dcline");
          },
          [](const E::NoReferenceBus&) {
            // Built explicitly as a `std::string`, because `std::visit` needs the same return type
            // from every lambda and a bare literal would yield `const char*`.
            return std::string{
                "cannot establish a reference bus: a reference bus must host an in-service "
                "generator, and this case has none"};
          },
          [](const E::ReferenceBusCount& e) {
            return str_cat("expected exactly one reference (slack) bus, found ", e.found);
          },
          [](const E::InvalidBaseMva& e) {
            return str_cat("base MVA must be a positive, finite number, got ", message_float(e.base));
          },
          [](const E::InvalidNormalizeOption& e) {
            return str_cat("invalid normalize option `", e.field, "`: ", message_float(e.value));
          },
          [](const E::UngroundedComponent& e) {
            return str_cat(e.components,
                           " connected component(s) have no reference (slack) bus to ground; DC "
                           "sensitivities need at least one reference per island");
          },
          [](const E::Io& e) { return e.error.text; },
          [](const E::UnlocatedElements& e) {
            // Both counts are printed, even when one of them is 0.
            return str_cat("geo apply left ", e.buses, " bus(es) with no location and ", e.branches,
                           " branch(es) with no route");
          },
          [](const E::FormatRead& e) { return str_cat(e.format, " read error: ", e.message); },
          [](const E::Emit& e) { return str_cat(e.format, " emission failed: ", e.message); },
          [](const E::UnknownFormat& e) { return str_cat("unknown or unsupported case format: ", e.name); },
          [](const E::WriteUnsupported& e) { return str_cat(e.format, " is a read only format with no writer"); },
          [](const E::ExpressionTooDeep& e) {
            // The limit comes from the error itself, so the text follows whatever bound the
            // raising code applied.
            return str_cat("malformed MATPOWER `", e.field, "` row ", e.row, row_line_text(e.line),
                           ": an expression nests deeper than ", e.limit, " levels");
          },
      },
      error.value());
}

// Prints the kind's name followed by its members. Not every member appears: the source line of the
// row-based kinds is left out, and `Io` shows its text but not its operating-system error number.
// The lambdas capture by reference, which is fine because `std::visit` calls them before this
// function returns.
std::string debug_case_error(const CaseError& error) {
  using E = CaseError;
  const std::string_view name = case_error_kind_name(error.kind());
  // Floats use the same form as in the display text, so a value reads alike in both.
  auto f = [](double value) { return message_float(value); };
  return std::visit(
      Overloaded{
          [&](const E::MissingField& e) { return str_cat(name, "(", quoted_case_text(e.field), ")"); },
          [&](const E::ShortRow& e) {
            // The short row from the display example renders as `ShortRow { field: "bus", row: 2,
            // expected: 13, got: 10 }`.
            return str_cat(name, " { field: ", quoted_case_text(e.field), ", row: ", e.row, ", expected: ",
                           e.expected, ", got: ", e.got, " }");
          },
          [&](const E::BadFloat& e) {
            return str_cat(name, " { field: ", quoted_case_text(e.field), ", row: ", e.row, ", value: ",
                           quoted_case_text(e.value), " }");
          },
          [&](const E::BadId& e) {
            return str_cat(name, " { field: ", quoted_case_text(e.field), ", row: ", e.row, ", message: ",
                           quoted_case_text(e.message), " }");
          },
          [&](const E::UnbalancedBrackets& e) { return str_cat(name, "(", quoted_case_text(e.matrix), ")"); },
          [&](const E::UnknownBus& e) {
            return str_cat(name, " { bus_id: BusId(", e.bus_id, "), element_index: ", e.element_index, " }");
          },
          [&](const E::ZeroImpedance& e) { return str_cat(name, " { row: ", e.row, " }"); },
          [&](const E::NonFiniteSusceptance& e) { return str_cat(name, " { row: ", e.row, " }"); },
          [&](const E::DegenerateTap& e) {
            return str_cat(name, " { row: ", e.row, ", tap: ", f(e.tap), " }");
          },
          [&](const E::MissingGenCost& e) { return str_cat(name, " { gen_index: ", e.gen_index, " }"); },
          [&](const E::NonFiniteGenCost& e) {
            return str_cat(name, " { field: ", quoted_case_text(e.field), ", value: ", f(e.value), " }");
          },
          [&](const E::InvalidGenCostPatch& e) {
            return str_cat(name, " { row: ", e.row, ", reason: ", quoted_case_text(e.reason), " }");
          },
          [&](const E::GenCostCountMismatch& e) {
            return str_cat(name, " { gens: ", e.gens, ", gencost: ", e.gencost, " }");
          },
          [&](const E::DcLineCostCountMismatch& e) {
            return str_cat(name, " { dclines: ", e.dclines, ", dclinecost: ", e.dclinecost, " }");
          },
          [&](const E::NoReferenceBus&) { return std::string{name}; },
          [&](const E::ReferenceBusCount& e) { return str_cat(name, " { found: ", e.found, " }"); },
          [&](const E::InvalidBaseMva& e) { return str_cat(name, " { base: ", f(e.base), " }"); },
          [&](const E::InvalidNormalizeOption& e) {
            return str_cat(name, " { field: ", quoted_case_text(e.field), ", value: ", f(e.value), " }");
          },
          [&](const E::UngroundedComponent& e) {
            return str_cat(name, " { components: ", e.components, " }");
          },
          [&](const E::Io& e) { return str_cat(name, "(", quoted_case_text(e.error.text), ")"); },
          [&](const E::UnlocatedElements& e) {
            return str_cat(name, " { buses: ", e.buses, ", branches: ", e.branches, " }");
          },
          [&](const E::FormatRead& e) {
            return str_cat(name, " { format: ", quoted_case_text(e.format), ", message: ", quoted_case_text(e.message), " }");
          },
          [&](const E::Emit& e) {
            return str_cat(name, " { format: ", quoted_case_text(e.format), ", message: ", quoted_case_text(e.message), " }");
          },
          [&](const E::UnknownFormat& e) { return str_cat(name, "(", quoted_case_text(e.name), ")"); },
          [&](const E::WriteUnsupported& e) { return str_cat(name, " { format: ", quoted_case_text(e.format), " }"); },
          [&](const E::ExpressionTooDeep& e) {
            return str_cat(name, " { field: ", quoted_case_text(e.field), ", row: ", e.row, ", limit: ", e.limit, " }");
          },
      },
      error.value());
}

// Takes the error by value and hands it back with the cause attached, so the caller must use the
// returned object. The cause receives rendered text, not the `CaseError`, which may be destroyed
// afterwards.
core::Error with_case_cause(core::Error error, const CaseError& case_error) {
  core::ErrorCause cause;
  cause.text = display_case_error(case_error);
  // Only `Io` carries an operating-system error number; for other kinds the cause keeps its
  // default `os_error`.
  if (const auto* io = case_error.get_if<CaseError::Io>()) cause.os_error = io->error.os_error;
  return core::attach_error_cause(std::move(error), std::move(cause));
}

// Renders the message, selects the entry by kind, then attaches the cause. The display text is
// thus rendered twice, once for the message and once for the cause.
core::Error case_error_to_error(CaseError error) {
  std::string message = display_case_error(error);
  core::Error converted = core::new_error(case_error_entry(error.kind()), std::move(message));
  // `error` was only read so far, never moved from, so its members are still intact for this
  // second rendering.
  return with_case_cause(std::move(converted), error);
}

}  // namespace kelvane::tx
