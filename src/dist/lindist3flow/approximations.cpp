// Capacitor susceptances and ZIP approximations of load voltage models.
#include "dist/lindist3flow/approximations.h"

#include <cmath>
#include <numbers>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/validation/text.h"
#include "dist/convert/json_format_routines.h"

namespace kelvane::dist {
namespace {

// Computes capacitor susceptance matrices and replaces load voltage models by ZIP models without a
// current share. With w the squared ratio of voltage to nominal, the replacements are first-order
// expansions around w = 1, so power and its slope match the source model there.
// linearize_load_voltage_model picks the case by model type, brings fractions or exponents to one
// value per phase, and has zip_of assemble the result. A ZIP model whose current shares all lie
// within the tolerance is left alone.
bool has_current_share(const FloatList& values) {
  for (double value : values) {
    if (std::fabs(value) > k_zip_current_tolerance) return true;  // a NaN share counts as none
  }
  return false;
}

ZipModel zip_of(FloatList v_nom, std::size_t n_p, std::size_t n_q, const FloatList& alpha_z, const FloatList& alpha_p,
                const FloatList& beta_z, const FloatList& beta_p) {
  // The fields run impedance, current, power, first for active and then for reactive power; both
  // current lists are zeros of matching length.
  return ZipModel{std::move(v_nom), alpha_z, FloatList(n_p, 0.0), alpha_p, beta_z, FloatList(n_q, 0.0), beta_p};
}

}  // namespace

// Returns nothing when n does not suit the configuration. v_nom is a divisor in each accepted
// case, so it must be nonzero.
std::optional<FloatMatrix> capacitor_susceptance(DistConfiguration configuration, std::size_t n, double q_rated,
                                                 double v_nom) {
  FloatMatrix b(n, FloatList(n, 0.0));
  switch (configuration) {
    case DistConfiguration::wye:
      // Also keeps n - 1 below from wrapping around.
      if (n == 0) return std::nullopt;
      if (n == 1) {
        b[0][0] = q_rated / (v_nom * v_nom);
        return b;
      }
      {
        const double phase_voltage = v_nom / std::numbers::sqrt3;
        // The last index is the common point, and the rating is split evenly over the other n - 1.
        // For n = 4, q_rated 300 and a phase voltage of 10, each branch gets 100 / 100 = 1.
        const double y = (q_rated / static_cast<double>(n - 1)) / (phase_voltage * phase_voltage);
        for (std::size_t k = 0; k + 1 < n; ++k) stamp_series_admittance(b, k, n - 1, y);
      }
      return b;
    case DistConfiguration::delta:
      if (n != 3) return std::nullopt;
      {
        // Each of the three branches carries a third of the rating at the full v_nom: q_rated 300
        // at 10 gives 300 / (100 * 3) = 1.
        const double y = q_rated / (v_nom * v_nom * 3.0);
        stamp_series_admittance(b, 0, 1, y);
        stamp_series_admittance(b, 1, 2, y);
        stamp_series_admittance(b, 2, 0, y);
      }
      return b;
    case DistConfiguration::single_phase:
      if (n != 2) return std::nullopt;
      stamp_series_admittance(b, 0, 1, q_rated / (v_nom * v_nom));
      return b;
  }
  return std::nullopt;
}

// One value is repeated n times and a list of length n is copied; any other length returns a
// message and leaves `out` untouched.
std::optional<std::string> broadcast_phase_values(const FloatList& values, std::size_t n, std::string_view label,
                                                  FloatList& out) {
  if (values.size() == 1) {
    out.assign(n, values.front());
    return std::nullopt;
  }
  if (values.size() == n) {
    out = values;
    return std::nullopt;
  }
  return core::str_cat(label, " has length ", values.size(), ", expected 1 or ", n);
}

std::optional<std::string> split_zip_current_fraction(const FloatList& z, const FloatList& i, const FloatList& p,
                                                      std::size_t n, FloatList& z_out, FloatList& p_out) {
  FloatList impedance;
  FloatList current;
  FloatList power;
  if (auto failure = broadcast_phase_values(z, n, "ZIP impedance fraction", impedance)) return failure;
  if (auto failure = broadcast_phase_values(i, n, "ZIP current fraction", current)) return failure;
  if (auto failure = broadcast_phase_values(p, n, "ZIP power fraction", power)) return failure;
  z_out.resize(n);
  p_out.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Half of the current share goes to each side, which keeps the sum of the fractions: z 0.2, i
    // 0.4, p 0.4 becomes z 0.4, p 0.6.
    z_out[k] = impedance[k] + 0.5 * current[k];
    p_out[k] = power[k] + 0.5 * current[k];
  }
  return std::nullopt;
}

// `model` is written only when `rewritten` ends true; on failure, or when the load can stay as it
// is, it keeps its previous content. Active and reactive lists are sized separately from p_nom and
// q_nom.
std::optional<std::string> linearize_load_voltage_model(const DistLoad& load, DistLoadVoltageModel& model,
                                                        bool& rewritten) {
  const std::size_t n_p = load.p_nom.size();
  const std::size_t n_q = load.q_nom.size();
  rewritten = false;
  if (const auto* current = std::get_if<ConstantCurrentModel>(&load.voltage_model.get())) {
    // Constant current means power proportional to voltage, the square root of w, which is about
    // 0.5 + 0.5 w near w = 1: half impedance, half power.
    const FloatList half_p(n_p, 0.5);
    const FloatList half_q(n_q, 0.5);
    model = zip_of(current->v_nom, n_p, n_q, half_p, half_p, half_q, half_q);
    rewritten = true;
    return std::nullopt;
  }
  if (const auto* exponential = std::get_if<ExponentialModel>(&load.voltage_model.get())) {
    FloatList gamma_p;
    FloatList gamma_q;
    if (auto failure = broadcast_phase_values(exponential->gamma_p, n_p, "active exponent", gamma_p)) return failure;
    if (auto failure = broadcast_phase_values(exponential->gamma_q, n_q, "reactive exponent", gamma_q)) return failure;
    FloatList alpha_z(n_p);
    FloatList alpha_p(n_p);
    FloatList beta_z(n_q);
    FloatList beta_p(n_q);
    // An exponent g gives w^(g/2), about (1 - g/2) + (g/2) w. So g = 2 yields pure impedance, g =
    // 0 pure power, and g = 3 yields 1.5 and -0.5; shares outside 0 to 1 are kept, and they still
    // sum to 1.
    for (std::size_t k = 0; k < n_p; ++k) {
      alpha_z[k] = gamma_p[k] * 0.5;
      alpha_p[k] = 1.0 - gamma_p[k] * 0.5;
    }
    for (std::size_t k = 0; k < n_q; ++k) {
      beta_z[k] = gamma_q[k] * 0.5;
      beta_p[k] = 1.0 - gamma_q[k] * 0.5;
    }
    model = zip_of(exponential->v_nom, n_p, n_q, alpha_z, alpha_p, beta_z, beta_p);
    rewritten = true;
    return std::nullopt;
  }
  if (const auto* zip = std::get_if<ZipModel>(&load.voltage_model.get())) {
    // A current share on either the active or the reactive side causes both sides to be rebuilt.
    if (!has_current_share(zip->alpha_i) && !has_current_share(zip->beta_i)) return std::nullopt;
    FloatList alpha_z;
    FloatList alpha_p;
    FloatList beta_z;
    FloatList beta_p;
    if (auto failure = split_zip_current_fraction(zip->alpha_z, zip->alpha_i, zip->alpha_p, n_p, alpha_z, alpha_p)) {
      return failure;
    }
    if (auto failure = split_zip_current_fraction(zip->beta_z, zip->beta_i, zip->beta_p, n_q, beta_z, beta_p)) {
      return failure;
    }
    model = zip_of(zip->v_nom, n_p, n_q, alpha_z, alpha_p, beta_z, beta_p);
    rewritten = true;
  }
  // Other model types arrive here with `rewritten` still false.
  return std::nullopt;
}

}  // namespace kelvane::dist
