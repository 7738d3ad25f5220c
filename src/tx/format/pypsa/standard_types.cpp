/*
 * Looks up PyPSA's standard line and transformer types by exact name and turns a type's figures
 * into electrical values. A caller finds the type first and passes it on with the length, parallel
 * count or tap position of its own element.
 */
#include "tx/format/pypsa/standard_types.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvane::tx {

std::optional<PypsaLineType> find_pypsa_line_type(std::string_view name) noexcept {
  const auto found = std::find_if(k_pypsa_line_types.begin(), k_pypsa_line_types.end(),
                                  [name](const PypsaLineType& type) { return type.name == name; });
  if (found == k_pypsa_line_types.end()) return std::nullopt;
  return *found;
}

std::optional<PypsaTransformerType> find_pypsa_transformer_type(std::string_view name) noexcept {
  const auto found = std::find_if(k_pypsa_transformer_types.begin(), k_pypsa_transformer_types.end(),
                                  [name](const PypsaTransformerType& type) { return type.name == name; });
  if (found == k_pypsa_transformer_types.end()) return std::nullopt;
  return *found;
}

// Parallel circuits divide the series impedance and multiply the shunt, so `num_parallel` must not
// be 0. "NAYY 4x50 SE" with length 2 and two in parallel gives r = 0.642 and b of about 0.000264.
PypsaTypedLine pypsa_typed_line(const PypsaLineType& type, double length, double num_parallel) noexcept {
  return PypsaTypedLine{type.r_per_length * length / num_parallel, type.x_per_length * length / num_parallel,
                        2.0 * std::numbers::pi * 1e-9 * type.f_nom * type.c_per_length * length * num_parallel};
}

PypsaTypedTransformer pypsa_typed_transformer(const PypsaTransformerType& type, double num_parallel,
                                              double tap_position) noexcept {
  const double r = type.vscr / 100.0;
  // Real only while `vsc` is at least `vscr`, as in every row of the table.
  const double x = std::sqrt(std::pow(type.vsc / 100.0, 2) - r * r);
  const double g = type.pfe / (1000.0 * type.s_nom);
  // For "0.25 MVA 10/0.4 kV" both terms are 0.0024 squared; the clamp stops a rounding remainder
  // below 0 from becoming NaN.
  const double b = -std::sqrt(std::max(std::pow(type.i0 / 100.0, 2) - g * g, 0.0));
  return PypsaTypedTransformer{r / num_parallel,
                               x / num_parallel,
                               g * num_parallel,
                               b * num_parallel,
                               type.s_nom,
                               1.0 + (tap_position - type.tap_neutral) * (type.tap_step / 100.0),
                               type.phase_shift};
}

}  // namespace kelvane::tx
