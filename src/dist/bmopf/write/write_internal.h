// What the table writers of the BMOPF document share: the finding codes, the number guard, matrix
// flattening, the extras tally and the unique keys of a table.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/validation/diagnostic_info.h"
#include "dist/bmopf/write/document.h"

namespace kelvane::dist {

// EMIT.BMOPF.FIELD_DROPPED is the dispatch's entry (k_emit_bmopf_field_dropped).
inline constexpr core::DiagnosticInfo k_emit_bmopf_record_dropped{
    "EMIT.BMOPF.RECORD_DROPPED", core::Severity::Warning, std::nullopt,
    "an object the emitted BMOPF document does not reference was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_value_defaulted{
    "EMIT.BMOPF.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a value the BMOPF schema requires was synthesized", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_value_substituted{
    "EMIT.BMOPF.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a stated value was replaced by one the BMOPF schema can hold", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_value_clamped{
    "EMIT.BMOPF.VALUE_CLAMPED", core::Severity::Warning, std::nullopt,
    "a matrix dimension beyond the supported maximum was clamped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_bus_location_dropped{
    "EMIT.BMOPF.BUS_LOCATION_DROPPED", core::Severity::Warning, std::nullopt,
    "a bus location the BMOPF schema cannot state was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_retained_source_only{
    "EMIT.BMOPF.RETAINED_SOURCE_ONLY", core::Severity::Warning, std::nullopt,
    "a field with no schema slot was written under extras", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_source_count{
    "EMIT.BMOPF.SOURCE_COUNT", core::Severity::Warning, std::nullopt,
    "the BMOPF formulation expects exactly one voltage source", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_autotransformer_dropped{
    "EMIT.BMOPF.AUTOTRANSFORMER_DROPPED", core::Severity::Warning, std::nullopt,
    "an autotransformer the BMOPF schema cannot state was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_regcontrol_dropped{
    "EMIT.BMOPF.REGCONTROL_DROPPED", core::Severity::Warning, std::nullopt,
    "a regulator control the BMOPF schema cannot state was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_missing_xsc{
    "EMIT.BMOPF.TRANSFORMER_MISSING_XSC", core::Severity::Warning, std::nullopt,
    "a transformer states no short circuit reactance for BMOPF to carry", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_unsupported{
    "EMIT.BMOPF.TRANSFORMER_UNSUPPORTED", core::Severity::Warning, std::nullopt,
    "a transformer shape the BMOPF schema has no subtype for", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_connection_lossy{
    "EMIT.BMOPF.TRANSFORMER_CONNECTION_LOSSY", core::Severity::Warning, std::nullopt,
    "a transformer connection reads back differently through BMOPF", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_windings_clamped{
    "EMIT.BMOPF.TRANSFORMER_WINDINGS_CLAMPED", core::Severity::Warning, std::nullopt,
    "a transformer's winding count was clamped to what BMOPF carries", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_open_delta_merged{
    "EMIT.BMOPF.TRANSFORMER_OPEN_DELTA_MERGED", core::Severity::Warning, std::nullopt,
    "two regulator legs merged into one open_delta_regulator object", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_wye_wye_decomposed{
    "EMIT.BMOPF.TRANSFORMER_WYE_WYE_DECOMPOSED", core::Severity::Warning, std::nullopt,
    "a wye-wye transformer was decomposed into BMOPF pairs", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_center_tap_tap_collapsed{
    "EMIT.BMOPF.TRANSFORMER_CENTER_TAP_TAP_COLLAPSED", core::Severity::Warning, std::nullopt,
    "a centre tap transformer's per leg taps were collapsed to one", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_center_tap_rating_collapsed{
    "EMIT.BMOPF.TRANSFORMER_CENTER_TAP_RATING_COLLAPSED", core::Severity::Warning, std::nullopt,
    "a centre tap transformer's per leg ratings were collapsed to one", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_center_tap_leakage_unrepresentable{
    "EMIT.BMOPF.TRANSFORMER_CENTER_TAP_LEAKAGE_UNREPRESENTABLE", core::Severity::Warning, std::nullopt,
    "a centre tap transformer's leakage split has no BMOPF spelling", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_center_tap_neutral_collapsed{
    "EMIT.BMOPF.TRANSFORMER_CENTER_TAP_NEUTRAL_COLLAPSED", core::Severity::Warning, std::nullopt,
    "a centre tap transformer's neutral was collapsed to one BMOPF winding", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_tap_dropped{
    "EMIT.BMOPF.TRANSFORMER_TAP_DROPPED", core::Severity::Warning, std::nullopt,
    "a transformer tap the BMOPF schema cannot state was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_per_phase_tap_collapsed{
    "EMIT.BMOPF.TRANSFORMER_PER_PHASE_TAP_COLLAPSED", core::Severity::Warning, std::nullopt,
    "a transformer's per phase taps were collapsed to one BMOPF tap", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_neutral_dropped{
    "EMIT.BMOPF.TRANSFORMER_NEUTRAL_DROPPED", core::Severity::Warning, std::nullopt,
    "a transformer neutral the BMOPF schema cannot state was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_extra_dropped{
    "EMIT.BMOPF.TRANSFORMER_EXTRA_DROPPED", core::Severity::Warning, std::nullopt,
    "a transformer passthrough extra with no BMOPF slot was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_bmopf_transformer_no_load_shunt_unconvertible{
    "EMIT.BMOPF.TRANSFORMER_NO_LOAD_SHUNT_UNCONVERTIBLE", core::Severity::Warning, std::nullopt,
    "a transformer no load shunt could not be converted to the BMOPF form", core::CodeStatus::active()};

// ---- Findings ----

// A finding without target or details, at the writer's position.
void push_bare_finding(BmopfWriter& writer, const core::DiagnosticInfo& entry, std::string message);

// A number inside a finding message: shortest digits, positional, 1 for 1.0, inf and NaN.
std::string message_number(double value);

// ---- Numbers, matrices, the extras tally ----

// The value when finite; otherwise 0.0 with EMIT.BMOPF.VALUE_DEFAULTED "{label}: nonfinite value
// emitted as 0".
BmopfJson finite_number_value(BmopfWriter& writer, double value, std::string_view label);
// Every entry through `finite_number_value` with the one label.
BmopfJson finite_number_array(BmopfWriter& writer, const FloatList& values, std::string_view label);
// A stated limit: nothing, with EMIT.BMOPF.FIELD_DROPPED, when an entry is not finite (an unbounded
// phase has no BMOPF spelling); otherwise the array.
std::optional<BmopfJson> emit_limit_vector(BmopfWriter& writer, const FloatList& values, std::string_view label);
// Entry (r, c) of the matrix as the member "{key}_{r}_{c}", counted from 1.
void emit_matrix_entries(BmopfWriter& writer, BmopfJsonObject& element, std::string_view key, const FloatMatrix& matrix,
                         std::string_view name);
// As above; an empty matrix as an n by n zero matrix (n clamped to 64 with EMIT.BMOPF.VALUE_CLAMPED).
void emit_square_matrix(BmopfWriter& writer, BmopfJsonObject& element, std::string_view key, const FloatMatrix& matrix,
                        std::size_t n, std::string_view name);
// Lists the label under every extras key other than "conn", "bmopf_subtype" and `carried` (a key
// whose value the element's typed members state).
void register_dropped_extras(BmopfWriter& writer, const Extras& extras, std::string_view label,
                             std::string_view carried = {});

// ---- Unique keys ----

// Inserts the element under its name, or, when another element of the table holds that name (for
// ASCII-case-blind tables: the name in any letter case), under the name followed by "_" repeated
// until free, with EMIT.BMOPF.VALUE_SUBSTITUTED "{table} {name}: another element has this name;
// written as `{key}`". Returns the key used. A case-blind table passes `folded_keys`, the ASCII
// lower-case forms of the keys it holds, which the insertion keeps up to date.
std::string insert_unique(BmopfWriter& writer, BmopfJsonObject& table, std::string_view table_word, const std::string& name,
                          BmopfJson element, std::set<std::string, std::less<>>* folded_keys = nullptr);

// The bus table key for a bus reference (`BmopfTableKeys::key_for` of the bus table).
std::string bmopf_bus_key(const BmopfWriter& writer, std::string_view bus);

// ---- Table writers, in assembly order ----

void emit_bmopf_terminal_conventions(BmopfWriter& writer, const MulticonductorNetworkTables& network,
                                     BmopfJsonObject& document);
void emit_bmopf_buses(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document);
// The phase terminals of an element's terminal map under the document's conventions.
std::size_t bmopf_phase_count(const BmopfWriter& writer, const TerminalList& terminal_map);
// A one-phase element's per-phase values as the phase count of its terminal map asks: one value
// over `phases` terminals is spread, split evenly (`split`, for powers) or repeated; any other
// list is kept.
FloatList per_phase_terminal(const FloatList& values, std::size_t phases, bool split);
void emit_bmopf_branch_tables(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document);
void emit_bmopf_element_tables(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document);
void emit_bmopf_capacitors(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document);
// The transformer subtype tables (schema-version adjusted); what 0.1.0 lacks goes to the writer's
// `transformer_extras`.
BmopfJsonObject emit_bmopf_transformers(BmopfWriter& writer, const MulticonductorNetworkTables& network);
void emit_bmopf_control_profiles(BmopfWriter& writer, const MulticonductorNetworkTables& network,
                                 BmopfJsonObject& target);
void emit_bmopf_ibrs(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& target);
// The extras object, from the network's `bmopf_extras` when it is an object.
BmopfJsonObject start_bmopf_extras(const MulticonductorNetworkTables& network);
// Steps over the extras object after the inverter tables: slots of retained classes, placement of
// retained untyped objects, the transformer extension and the per-version cost adjustments.
void finish_bmopf_extras(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document,
                         BmopfJsonObject& extras);
// The findings for retained untyped objects of classes no step places.
void report_unplaced_untyped(BmopfWriter& writer, const std::vector<UntypedObject>& untyped);

}  // namespace kelvane::dist
