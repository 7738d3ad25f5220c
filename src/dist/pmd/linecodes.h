// Line impedances of PowerModelsDistribution documents: the matrix form (an array of at most 64
// columns), the linecode table and the matrices of inline line impedances, read and written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/writer.h"
#include "dist/convert/json_format_routines.h"
#include "dist/pmd/conventions.h"

namespace kelvane::dist {

// A square matrix from its columns; nothing for an absent member. Not an array: nothing and
// READ.PMD.SOURCE_MALFORMED "{label}: `{member}` is not an array of columns; dropped"; more than
// 64 columns: nothing and READ.PMD.VALUE_CLAMPED "{member}: matrix dimension {n} exceeds the
// supported maximum of 64; dropped". A column that is not an array stays zeros with
// READ.PMD.SOURCE_MALFORMED "{label}: `{member}` column {d} is not an array; kept as zeros".
std::optional<FloatMatrix> read_pmd_matrix(std::string_view member, std::optional<core::json::Value> value,
                                           std::string_view label, PmdReadContext& context);

// One linecode from a linecode-table entry or a line's inline members: the six matrices padded to
// the largest size (READ.PMD.VALUE_DEFAULTED when sizes disagree), b_fr and b_to turned from
// nanofarads into siemens at `frequency`, `cm_ub` and `sm_ub` as limits; `pmd_b_fr` and
// `pmd_b_to` set in `extras` from the members as they stand.
DistLineCode read_pmd_linecodes(const std::string& name, const PmdObject& object, double frequency,
                                ExtrasDraft& extras, PmdReadContext& context);

// The matrix as n columns of n entries: a missing entry 0.0, a non-finite one null.
void write_pmd_matrix(core::json::Writer& writer, const FloatMatrix& matrix, std::size_t n);

// Writes `rs`, `xs`, `g_fr`, `g_to`, `b_fr` and `b_to` of the linecode into the open object: the
// replayed `pmd_b_fr` and `pmd_b_to` when both are kept, else the susceptances in nanofarads at
// `frequency`.
void write_pmd_linecode_matrices(core::json::Writer& writer, const DistLineCode& linecode, double frequency);

// A list of floats as an array, non-finite entries null; a `divisor` other than 1 is the reader's
// scale factor, undone by `pmd_document_number`.
void write_pmd_float_list(core::json::Writer& writer, const FloatList& values, double divisor = 1.0);

// The number a document states for a value the reader scaled by `factor` (kilo units to base
// units, degrees to radians): the shortest decimal whose product with `factor` is the value again,
// so that a stated 120 degrees is written 120, not 119.99999999999999. A value no decimal maps back
// to exactly is written as the plain quotient.
double pmd_document_number(double value, double factor);

}  // namespace kelvane::dist
