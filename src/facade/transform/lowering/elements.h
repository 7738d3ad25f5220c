// Element lowering: lines and two-winding transformers to branches, loads, shunts and generators
// to their balanced records, capacitors and inverters dropped; each converted to MW, MVAr, MVA and per unit, with
// notes and findings for what the balanced record cannot carry.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic.h"
#include "dist/model/records.h"
#include "facade/transform/lowering/context.h"
#include "facade/transform/lowering/plan.h"
#include "facade/transform/lowering/sequence.h"
#include "tx/network/records.h"

namespace kelvane::facade::lowering {

inline constexpr core::DiagnosticInfo k_phase_map_mismatch{
    "TRANSFORM.MULTI_TO_BALANCED.PHASE_MAP_MISMATCH", core::Severity::Error, std::nullopt,
    "the two ends of an element do not agree on their phase map", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_nonfinite_line_length{
    "TRANSFORM.MULTI_TO_BALANCED.NONFINITE_LINE_LENGTH", core::Severity::Error, std::nullopt,
    "a line length is not finite, so its impedance is undefined", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_sequence_coupling_dropped{
    "TRANSFORM.MULTI_TO_BALANCED.SEQUENCE_COUPLING_DROPPED", core::Severity::Remark, std::nullopt,
    "sequence coupling has no balanced spelling and was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_dropped_load_voltage_model{
    "TRANSFORM.MULTI_TO_BALANCED.DROPPED_LOAD_VOLTAGE_MODEL", core::Severity::Warning, std::nullopt,
    "a load voltage model has no balanced spelling and was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_element_left_out{
    "TRANSFORM.MULTI_TO_BALANCED.ELEMENT_LEFT_OUT", core::Severity::Warning, std::nullopt,
    "an element has no balanced record and was left out of the lowered network", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_load_multiplier_left_out{
    "TRANSFORM.MULTI_TO_BALANCED.LOAD_MULTIPLIER_LEFT_OUT", core::Severity::Warning, std::nullopt,
    "the source's load multiplier scales its solve's loads; the balanced loads are the stated ones",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_invalid_shunt_matrix{
    "TRANSFORM.MULTI_TO_BALANCED.INVALID_SHUNT_MATRIX", core::Severity::Error, std::nullopt,
    "a shunt matrix cannot be reduced to a balanced admittance", core::CodeStatus::active()};

// What an element pass gives: a record, nothing (the element was skipped, its finding already in
// the context), or the refusal of the whole lowering (its finding last in the context).
template <class Record>
struct Lowered {
  std::optional<Record> record;
  bool refused = false;
};

// The network and the lookups the element passes share (built once per pass).
struct LoweringInputs {
  const dist::MulticonductorNetworkTables& network;
  const NameLookup& lookup;
};

Lowered<tx::Branch> lower_line(LoweringContext& context, const LoweringInputs& inputs, const dist::DistLine& line,
                               std::size_t position);
std::optional<tx::Branch> lower_transformer(LoweringContext& context, const LoweringInputs& inputs,
                                            const dist::DistTransformer& transformer);
std::vector<tx::Load> lower_loads(LoweringContext& context, const LoweringInputs& inputs);
Lowered<tx::Shunt> lower_shunt(LoweringContext& context, const LoweringInputs& inputs, const dist::DistShunt& shunt,
                               std::size_t position);
// `buses` are the lowered buses: a generator's `vg` is the `vm` of the bus of its number.
std::vector<tx::Generator> lower_generators(LoweringContext& context, const LoweringInputs& inputs,
                                            const std::vector<tx::Bus>& buses);
// One loss note and one ELEMENT_LEFT_OUT warning per capacitor; no record.
void drop_capacitors(LoweringContext& context, const dist::MulticonductorNetworkTables& network);
// The same per inverter-based resource.
void drop_inverters(LoweringContext& context, const dist::MulticonductorNetworkTables& network);

// Z012[1][1]; a coupling norm (root of the squared moduli of the six off-diagonal entries) above
// 1e-9 adds one approximation and one SEQUENCE_COUPLING_DROPPED remark.
Complex keep_positive_sequence(LoweringContext& context, std::size_t line_position, std::string_view linecode_name,
                               std::string_view label, const ComplexMatrix& sequence);

// The line rating in MVA from the line's or the linecode's `s_max` or `i_max` at the active
// positions; nothing when no rule gives one.
std::optional<double> line_rating_mva(const dist::DistLine& line, const dist::DistLineCode& linecode,
                                      const std::vector<std::size_t>& active, double base_volts);

// Adds UNKNOWN_BUS "{kind} {name} references unknown bus {bus}" with target "/{kind}s/{position}/{member}".
void report_unknown_bus(LoweringContext& context, std::string_view kind, std::string_view name, std::string_view bus,
                        std::size_t position, std::string_view member);

// A float with fixed decimals ("1.000000"); NaN and the infinities as "NaN", "inf", "-inf".
std::string fixed_decimals(double value, int decimals);

}  // namespace kelvane::facade::lowering
