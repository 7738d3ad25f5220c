// The numeric rules of the LinDist3Flow rewrites: a capacitor's nodal susceptance matrix, per-phase
// lists given with one value, and load voltage models replaced by ZIP fractions linear in the
// squared voltage magnitude at nominal voltage. Pure functions; the preparation decides when they
// apply and reports their messages as its own failures.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dist/model/records.h"

namespace kelvane::dist {

// The spacing of 64-bit floats at 1.0: a current share within it of zero counts as none.
inline constexpr double k_zip_current_tolerance = 2.220446049250313e-16;

// The n × n susceptance matrix of a capacitor of n terminals, rated `q_rated` at `v_nom`: wye for
// every n ≥ 1 (n ≥ 2: each terminal but the last to the last, the star point), delta for exactly
// 3 terminals, single phase for exactly 2. Nothing for any other combination.
std::optional<FloatMatrix> capacitor_susceptance(DistConfiguration configuration, std::size_t n, double q_rated,
                                                 double v_nom);

// One value: n copies of it; exactly n values: a copy; otherwise fails with "{label} has length
// {count}, expected 1 or {n}".
std::optional<std::string> broadcast_phase_values(const FloatList& values, std::size_t n, std::string_view label,
                                                  FloatList& out);

// z' = z + 0.5 i and p' = p + 0.5 i per phase, after broadcasting z, i and p to n phases (labels
// "ZIP impedance fraction", "ZIP current fraction", "ZIP power fraction", in that order; the first
// message is returned).
std::optional<std::string> split_zip_current_fraction(const FloatList& z, const FloatList& i, const FloatList& p,
                                                      std::size_t n, FloatList& z_out, FloatList& p_out);

// The load's voltage model as ZIP fractions linear in the squared voltage magnitude: constant
// current and exponential models always, a zip model with a current share beyond the tolerance;
// `rewritten` is false (and the model untouched) for every other model. Fails with a broadcast
// message.
std::optional<std::string> linearize_load_voltage_model(const DistLoad& load, DistLoadVoltageModel& model,
                                                        bool& rewritten);

}  // namespace kelvane::dist
