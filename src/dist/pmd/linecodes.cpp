// Line impedances of PowerModelsDistribution documents.
#include "dist/pmd/linecodes.h"

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "core/validation/text.h"
#include "dist/convert/json_format_routines.h"
#include "dist/dss/values.h"

namespace kelvane::dist {
namespace {

// The order is fixed by read_pmd_linecodes, which takes slots 0 to 5 as series resistance, series
// reactance, the two conductances and the two susceptances. Moving a name here without changing
// those indices puts its values in another field.
constexpr std::array<std::string_view, 6> k_matrix_members = {"rs", "xs", "g_fr", "g_to", "b_fr", "b_to"};

// Nanofarads per unit length to siemens at the frequency.
double susceptance_factor(double frequency) { return frequency * (2.0 * std::numbers::pi) * 1e-9; }

// Fits a matrix to n by n: entries inside both bounds are copied, the rest stay 0.0, and an absent
// matrix becomes all zeros. For n = 2, [[5]] becomes [[5, 0], [0, 0]].
FloatMatrix square(const std::optional<FloatMatrix>& matrix, std::size_t n) {
  FloatMatrix out(n, FloatList(n, 0.0));
  if (!matrix) return out;
  for (std::size_t i = 0; i < matrix->size() && i < n; ++i) {
    for (std::size_t j = 0; j < (*matrix)[i].size() && j < n; ++j) out[i][j] = (*matrix)[i][j];
  }
  return out;
}

}  // namespace

std::optional<FloatMatrix> read_pmd_matrix(std::string_view member, std::optional<core::json::Value> value,
                                           std::string_view label, PmdReadContext& context) {
  if (!value) return std::nullopt;
  if (!value->is_array()) {
    context.add(k_read_pmd_source_malformed,
                core::str_cat(label, ": `", member, "` is not an array of columns; dropped"));
    return std::nullopt;
  }
  // The number of columns alone sets the dimension. It is checked before the n by n allocation, so
  // a huge array costs nothing but a finding. An empty array passes and yields a present matrix of
  // size 0, unlike an absent member.
  const std::size_t n = value->size();
  if (n > k_pmd_max_dimension) {
    context.add(k_read_pmd_value_clamped, core::str_cat(member, ": matrix dimension ", n,
                                                        " exceeds the supported maximum of ", k_pmd_max_dimension,
                                                        "; dropped"));
    return std::nullopt;
  }
  FloatMatrix matrix(n, FloatList(n, 0.0));
  for (std::size_t d = 0; d < n; ++d) {
    const core::json::Value column = value->element(d);
    if (!column.is_array()) {
      context.add(k_read_pmd_source_malformed,
                  core::str_cat(label, ": `", member, "` column ", d, " is not an array; kept as zeros"));
      continue;
    }
    const std::size_t rows = std::min(column.size(), n);
    // The document nests by column while FloatMatrix is indexed by row first, so [[1, 2], [3, 4]]
    // is stored as rows [1, 3] and [2, 4]. Entries past row n are ignored, and a short column
    // leaves its remaining rows at zero.
    for (std::size_t i = 0; i < rows; ++i) matrix[i][d] = pmd_bound_value(member, column.element(i));
  }
  return matrix;
}

DistLineCode read_pmd_linecodes(const std::string& name, const PmdObject& object, double frequency,
                                ExtrasDraft& extras, PmdReadContext& context) {
  const std::string label = "linecode " + name;
  std::array<std::optional<FloatMatrix>, 6> matrices;
  for (std::size_t k = 0; k < k_matrix_members.size(); ++k) {
    matrices[k] = read_pmd_matrix(k_matrix_members[k], object.find(k_matrix_members[k]), label, context);
  }
  std::size_t n = 0;
  for (const auto& matrix : matrices) {
    if (matrix) n = std::max(n, matrix->size());
  }
  // Absent matrices do not count as a disagreement: a 3x3 `rs` alone gives five silent zero
  // matrices, while a 3x3 `rs` with a 2x2 `xs` raises the finding.
  const bool disagree =
      std::any_of(matrices.begin(), matrices.end(), [&](const auto& matrix) { return matrix && matrix->size() < n; });
  if (disagree) {
    context.add(k_read_pmd_value_defaulted, core::str_cat("linecode ", name,
                                                          ": matrix sizes disagree; smaller ones padded with zeros to ",
                                                          n, "x", n));
  }
  DistLineCode linecode;
  linecode.name = name;
  linecode.n_conductors = n;
  linecode.r_series = square(matrices[0], n);
  linecode.x_series = square(matrices[1], n);
  linecode.g_from = square(matrices[2], n);
  linecode.g_to = square(matrices[3], n);
  // At 60 Hz the factor is about 3.77e-7, so 10 nF becomes about 3.77e-6 S. A wrong frequency
  // therefore scales every susceptance of the linecode.
  const double factor = susceptance_factor(frequency);
  linecode.b_from = scale_matrix(square(matrices[4], n), factor);
  linecode.b_to = scale_matrix(square(matrices[5], n), factor);
  for (const auto& [member, limit] : {std::pair{"cm_ub", &linecode.i_max}, std::pair{"sm_ub", &linecode.s_max}}) {
    if (std::optional<core::json::Value> array = pmd_array_member(object, member, context)) {
      *limit = pmd_scaled_entries(*array, member, 1.0);
    }
  }
  // The values before scaling are kept so that write_pmd_linecode_matrices can repeat them without
  // a round trip through siemens. The draft holds handles, so the document has to stay alive until
  // the extras are finished.
  if (std::optional<core::json::Value> b_fr = object.find("b_fr")) extras.set("pmd_b_fr", *b_fr);
  if (std::optional<core::json::Value> b_to = object.find("b_to")) extras.set("pmd_b_to", *b_to);
  return linecode;
}

double pmd_document_number(double value, double factor) {
  const double quotient = value / factor;
  // Zero and non-finite quotients have no shorter decimal to look for, and are returned as they
  // are.
  if (!std::isfinite(quotient) || quotient == 0.0) return quotient;
  std::array<char, 64> text{};
  // Tries ever longer spellings and stops at the first that works. For 120 degrees the quotient is
  // 119.99999999999999: one digit gives 100, which fails, and two give 120, which multiplies back
  // to the stored radians. Seventeen significant digits identify any double, so going further
  // would add nothing.
  for (int digits = 1; digits <= 17; ++digits) {
    const std::to_chars_result written =
        std::to_chars(text.data(), text.data() + text.size(), quotient, std::chars_format::general, digits);
    double candidate = 0.0;
    const std::from_chars_result parsed = std::from_chars(text.data(), written.ptr, candidate);
    // The comparison is exact on purpose: the reader multiplied by this factor, so the candidate
    // must reproduce the stored value bit for bit when read again.
    if (parsed.ec == std::errc{} && candidate * factor == value) return candidate;
  }
  return quotient;
}

void write_pmd_float_list(core::json::Writer& writer, const FloatList& values, double divisor) {
  writer.begin_array(values.size());
  for (double value : values) write_number_or_null(writer, divisor == 1.0 ? value : pmd_document_number(value, divisor));
  writer.end_array();
}

void write_pmd_matrix(core::json::Writer& writer, const FloatMatrix& matrix, std::size_t n) {
  writer.begin_array(n);
  // Columns form the outer array and rows the inner one, undoing the transposition of
  // read_pmd_matrix.
  for (std::size_t c = 0; c < n; ++c) {
    writer.begin_array(n);
    for (std::size_t r = 0; r < n; ++r) {
      const bool present = r < matrix.size() && c < matrix[r].size();
      write_number_or_null(writer, present ? matrix[r][c] : 0.0);
    }
    writer.end_array();
  }
  writer.end_array();
}

void write_pmd_linecode_matrices(core::json::Writer& writer, const DistLineCode& linecode, double frequency) {
  const std::pair<std::string_view, const FloatMatrix*> plain[] = {
      {"rs", &linecode.r_series}, {"xs", &linecode.x_series}, {"g_fr", &linecode.g_from}, {"g_to", &linecode.g_to}};
  for (const auto& [member, matrix] : plain) {
    writer.key(member);
    write_pmd_matrix(writer, *matrix, matrix->size());
  }
  const std::optional<core::json::Value> b_fr = linecode.extras.find("pmd_b_fr");
  const std::optional<core::json::Value> b_to = linecode.extras.find("pmd_b_to");
  // The replay is all or nothing. With just one of the two kept, both members are computed from
  // the stored siemens, so the pair comes from one source. A replay ignores `frequency` and the
  // linecode's own susceptances, so changing those has no effect on the output while both extras
  // remain.
  if (b_fr && b_to) {
    writer.key("b_fr");
    writer.value(*b_fr);
    writer.key("b_to");
    writer.value(*b_to);
    return;
  }
  const double factor = 1.0 / susceptance_factor(frequency);
  for (const auto& [member, matrix] : {std::pair{"b_fr", &linecode.b_from}, std::pair{"b_to", &linecode.b_to}}) {
    const FloatMatrix scaled = scale_matrix(*matrix, factor);
    writer.key(member);
    write_pmd_matrix(writer, scaled, scaled.size());
  }
}

}  // namespace kelvane::dist
