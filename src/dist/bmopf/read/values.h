// The value readers of the BMOPF reader: the read's context and findings, objects walked in name
// order, matrices stated entry by entry ("R_series_2_1"), members kept in extras, number and string
// lists, the configuration enumeration and the document-wide check of numeric members.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "dist/collect/bmopf_geometry.h"
#include "dist/collect/dist_error.h"
#include "dist/model/network.h"
#include "dist/pmd/conventions.h"

namespace kelvane::dist {

// ---- Findings of the reader (READ.BMOPF.RETAINED_SOURCE_ONLY and SOURCE_MALFORMED are shared with
// the geometry placement) ----
inline constexpr core::DiagnosticInfo k_read_bmopf_schema_absent{
    "READ.BMOPF.SCHEMA_ABSENT", core::Severity::Warning, std::nullopt,
    "a BMOPF document states no schema, so its version is unknown", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_schema_unknown{
    "READ.BMOPF.SCHEMA_UNKNOWN", core::Severity::Warning, std::nullopt,
    "a BMOPF document states a schema naming no known version", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_schema_mismatch{
    "READ.BMOPF.SCHEMA_MISMATCH", core::Severity::Error, std::nullopt,
    "the schema URI and explicit schema version disagree", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_semantic_invalid{
    "READ.BMOPF.SEMANTIC_INVALID", core::Severity::Error, std::nullopt,
    "the BMOPF document has inconsistent dimensions, references, or bounds", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_field_not_a_number{
    "READ.BMOPF.FIELD_NOT_A_NUMBER", core::Severity::Error, std::nullopt,
    "a BMOPF field the schema types as a number holds something else", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_value_unsupported{
    "READ.BMOPF.VALUE_UNSUPPORTED", core::Severity::Warning, std::nullopt,
    "a BMOPF enumeration value outside the schema was read as the nearest one", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_value_defaulted{
    "READ.BMOPF.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a BMOPF value the model needs was absent or unusable and was defaulted", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_value_inferred{
    "READ.BMOPF.VALUE_INFERRED", core::Severity::Warning, std::nullopt,
    "a BMOPF structure the schema does not name was reconstructed", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_field_dropped{
    "READ.BMOPF.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a BMOPF field with no canonical home was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_record_dropped{
    "READ.BMOPF.RECORD_DROPPED", core::Severity::Warning, std::nullopt,
    "a BMOPF object or winding beyond the modeled set was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_bmopf_transformer_open_delta_split{
    "READ.BMOPF.TRANSFORMER_OPEN_DELTA_SPLIT", core::Severity::Warning, std::nullopt,
    "one open_delta_regulator object reads as its two regulating legs, the second under a synthesized name",
    core::CodeStatus::active()};

// The entries above (area "dist.bmopf.read").
inline constexpr std::array<const core::DiagnosticInfo*, 11> k_bmopf_read_diagnostics{
    &k_read_bmopf_schema_absent,     &k_read_bmopf_schema_unknown,   &k_read_bmopf_schema_mismatch,
    &k_read_bmopf_semantic_invalid,  &k_read_bmopf_field_not_a_number, &k_read_bmopf_value_unsupported,
    &k_read_bmopf_value_defaulted,   &k_read_bmopf_value_inferred,   &k_read_bmopf_field_dropped,
    &k_read_bmopf_record_dropped,    &k_read_bmopf_transformer_open_delta_split};

// An object's members in ascending byte order of their names, the last of a repeated name holding.
using BmopfObject = PmdObject;
using core::json::Value;
using OptionalValue = std::optional<core::json::Value>;

// Members outside the schema met while one table is walked, reported together when its walk ends:
// how many, the one message while there is only one, and per member name the elements stating it.
struct BmopfOutsideMembers {
  std::uint64_t count = 0;
  std::string only;
  std::map<std::string, std::uint64_t, std::less<>> elements;
};

// The state of one read: the network being filled, the findings in the order raised, the (absent)
// source position, whether the document stated its base frequency, and the members outside the
// schema of the table being walked.
struct BmopfReadContext {
  MulticonductorNetwork network;
  std::vector<core::Diagnostic> findings;
  SpanContext span;
  bool frequency_from_document = false;
  BmopfOutsideMembers outside;

  MulticonductorNetworkTables& tables() { return network_make_mut(network); }
  void add(const core::DiagnosticInfo& entry, std::string message);
};

// ---- Member readings ----

// A JSON number as a double; anything else NaN.
double number_or_nan(Value value) noexcept;
// A string copied; absent or any other kind the empty text.
std::string string_or_empty(OptionalValue value);
// A string copied (the empty one included); absent or any other kind nothing.
std::optional<std::string> optional_string(OptionalValue value);
// An array as one double per element (NaN for a non-number); absent or any other kind nothing.
std::optional<FloatList> number_list(OptionalValue value);
// As above, nothing being the empty list.
FloatList number_list_or_empty(OptionalValue value);
// A one-phase element's list stated once per phase terminal, taken back as one value: the sum
// (`sum`, for powers) or the largest entry; a list of at most one entry is kept.
void fold_one_phase_list(std::optional<FloatList>& values, bool sum);
// A number; the first element of a non-empty array (NaN unless a number); nothing for an empty
// array or an absent member; NaN for any other kind.
std::optional<double> scalar_number(OptionalValue value);
// A number; absent or any other kind (an array included) NaN.
double plain_number(OptionalValue value) noexcept;
// The strings of an array, any other element the empty text; anything but an array the empty list.
StringList read_string_list(OptionalValue value);
// The string elements of an array, others skipped; anything but an array the empty list.
StringList string_items(OptionalValue value);

// The value written as compact JSON, object members in name order.
std::string compact_json(Value value);
// A number as messages write it (240, 0.5, NaN).
std::string plain_number_text(double value);
// The first three names joined by ", " (", ..." after them when there are more).
std::string first_names(const std::vector<std::string>& names);

// ---- Matrices ----

inline constexpr std::size_t k_bmopf_max_matrix_index = 64;
inline constexpr std::array<std::string_view, 6> k_linecode_matrix_prefixes = {"R_series", "X_series", "G_from",
                                                                               "G_to",     "B_from",   "B_to"};

// (row, column), both 1 to 64, of a member named "{prefix}_{row}_{column}" with decimal indices
// (one optional "+", leading zeros allowed); nothing for any other name.
std::optional<std::pair<std::size_t, std::size_t>> parse_matrix_member_name(std::string_view name,
                                                                             std::string_view prefix) noexcept;
// The square matrix the element states under the prefix (a non-number entry NaN), each stated entry
// mirrored where its transpose is unstated; nothing when no entry is stated.
std::optional<FloatMatrix> read_bmopf_matrix(const BmopfObject& element, std::string_view prefix);
// The matrix padded with zeros to n×n; one of n rows or more unchanged.
FloatMatrix pad_square_matrix(FloatMatrix matrix, std::size_t n);

struct LinecodeMatrices {
  FloatMatrix r_series, x_series, g_from, b_from, g_to, b_to;
  std::size_t dimension = 0;
  bool sizes_disagree = false;
};
// The six line-code matrices, padded to the largest stated dimension.
LinecodeMatrices read_linecode_matrices(const BmopfObject& element);

// ---- Extras, aliases, uniform lists, configuration ----

// The element's members outside `known` that are no matrix member of `prefixes`, each copied into
// the extras and noted in the context's `outside` for `report_outside_members`.
ExtrasDraft retain_bmopf_extras(const BmopfObject& element, std::span<const std::string_view> known,
                                std::string_view label, BmopfReadContext& context,
                                std::span<const std::string_view> prefixes = {});

// The member `name`, else the member `alias`, else nothing.
OptionalValue member_or_alias(const BmopfObject& object, std::string_view name, std::string_view alias);

// One number when a non-empty array's elements all read as the same double bit for bit.
std::optional<double> uniform_number_array(OptionalValue value);
// The elements of an array that is not uniform; nothing otherwise.
std::optional<FloatList> per_terminal_numbers(OptionalValue value);

// WYE, DELTA or SINGLE_PHASE in any ASCII case; another string WYE with one
// READ.BMOPF.VALUE_UNSUPPORTED; absent or not a string WYE.
DistConfiguration read_bmopf_configuration(OptionalValue value, std::string_view label, BmopfReadContext& context);

// ---- Walks ----

// One READ.BMOPF.RECORD_DROPPED "{table}: {n} element(s) are not objects and were dropped: {names}"
// (the first three names) when `dropped` is not empty.
void report_dropped_elements(BmopfReadContext& context, std::string_view table, const std::vector<std::string>& dropped);

// One READ.BMOPF.RETAINED_SOURCE_ONLY for the members outside the schema noted since the last
// report, however many: a single one as "{label}: `{member}` is outside the schema; kept in
// extras", more as "{table} members `{name}` ({n} element(s)), ... ({k} names, {count} members in
// all) are outside the schema; kept in extras" (the first five names in byte order). Clears the
// notes.
void report_outside_members(BmopfReadContext& context, std::string_view table);

// Calls `read(name, element)` for each member of the table whose value is an object, in name
// order; then reports the members outside the schema the elements held (`report_outside_members`)
// and, together, the members that are not objects (`report_dropped_elements`).
template <class Read>
void walk_bmopf_elements(BmopfReadContext& context, std::string_view table, Value table_value, Read&& read) {
  const BmopfObject members(table_value);
  std::vector<std::string> dropped;
  BmopfObject element;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Value value = members.value(i);
    if (!value.is_object()) {
      dropped.emplace_back(members.name(i));
      continue;
    }
    element.assign(value);
    read(members.name(i), element);
  }
  report_outside_members(context, table);
  report_dropped_elements(context, table, dropped);
}

// One READ.BMOPF.FIELD_NOT_A_NUMBER per member the schema types as a number that holds anything but
// a number or an array of numbers, below `object` (whose path is `path`), "extras" left out.
void report_non_numeric_fields(Value object, std::string_view path, BmopfReadContext& context);

// One READ.BMOPF.FIELD_DROPPED per member name an object of the document repeats, at every depth.
void report_repeated_members(Value object, std::string_view path, BmopfReadContext& context);

}  // namespace kelvane::dist
