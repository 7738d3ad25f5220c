/*
 * Converts single records by copying the input, rescaling chosen fields of the copy and returning
 * it, so the caller's record is left alone. Small helpers handle what several records share:
 * optional numbers, optional bus references, transformer controls and generator costs. Cost
 * conversion runs in both directions and relies on `integer_power` for polynomial terms. The
 * functions hold no state and do not check the base.
 */
#include "tx/normalize/per_unit.h"

#include <algorithm>

namespace kelvane::tx {
namespace {

// An absent value stays absent and does not become zero.
void divide(std::optional<double>& value, double base) {
  if (value) *value /= base;
}

// Clearing the reference prevents a kept element from pointing at a bus that was left out of the
// network.
void keep_if_kept(std::optional<std::uint64_t>& bus, const BusSet& kept_buses) {
  if (bus && !kept_buses.contains(*bus)) bus.reset();
}

// `control` is a branch's (boxed) or a winding's optional control.
template <class OptionalControl>
void control_to_per_unit(OptionalControl& control, double base, const BusSet& kept_buses) {
  if (!control) return;
  keep_if_kept(control->controlled_bus, kept_buses);
  // The mode decides the units of the band and the taps. With base 100, a flow band limit of 50
  // becomes 0.5; in the active-flow modes the taps are angles too, so -30 degrees becomes about
  // -0.5236. The modes listed last keep both as they are.
  switch (control->mode) {
    case TransformerControlMode::reactive_flow:
      control->band_min /= base;
      control->band_max /= base;
      break;
    case TransformerControlMode::active_flow:
    case TransformerControlMode::asymmetric_active_flow:
      control->tap_min *= k_degrees_to_radians;
      control->tap_max *= k_degrees_to_radians;
      control->band_min /= base;
      control->band_max /= base;
      break;
    case TransformerControlMode::fixed:
    case TransformerControlMode::voltage:
    case TransformerControlMode::dc_line_quantity:
      break;
  }
  // Stands outside the switch because the connection angle is in degrees whatever the mode.
  if (control->winding_connection_angle) *control->winding_connection_angle *= k_degrees_to_radians;
}

void cost_to_per_unit(std::optional<GenCost>& cost, double base) {
  if (cost) cost->coeffs = gen_cost_to_per_unit(*cost, base);
}

}  // namespace

double integer_power(double base, std::int64_t exponent) {
  const bool reciprocal = exponent < 0;
  // Adding one before negating keeps the smallest 64-bit exponent from overflowing: for -3 this
  // gives -(-2) + 1 = 3.
  std::uint64_t remaining = reciprocal ? static_cast<std::uint64_t>(-(exponent + 1)) + 1 : static_cast<std::uint64_t>(exponent);
  double result = 1.0;
  // Each round uses one bit of the exponent. For 100 to the power 3, the result goes to 100, the
  // base to 10,000, and the result to 1,000,000. Exponent 0 leaves at once with 1.0, and the break
  // comes before a squaring that nothing would use.
  while (true) {
    if (remaining & 1) result *= base;
    remaining /= 2;
    if (remaining == 0) break;
    base *= base;
  }
  return reciprocal ? 1.0 / result : result;
}

Bus bus_to_per_unit(const Bus& bus) {
  Bus converted = bus;
  converted.va *= k_degrees_to_radians;
  return converted;
}

Load load_to_per_unit(const Load& load, double base) {
  Load converted = load;
  converted.p /= base;
  converted.q /= base;
  if (converted.voltage_model) {
    // The shares inside the load model are powers in their own right and must be scaled along with
    // `p` and `q`, or the two would disagree. A model of another kind is copied as it is.
    if (auto* zip = std::get_if<ZipLoadModel>(&*converted.voltage_model)) {
      zip->p_constant_power /= base;
      zip->q_constant_power /= base;
      zip->p_constant_current /= base;
      zip->q_constant_current /= base;
      zip->p_constant_impedance /= base;
      zip->q_constant_impedance /= base;
    } else if (auto* exponential = std::get_if<ExponentialLoadModel>(&*converted.voltage_model)) {
      exponential->p /= base;
      exponential->q /= base;
    }
  }
  return converted;
}

Shunt shunt_to_per_unit(const Shunt& shunt, double base, const BusSet& kept_buses) {
  Shunt converted = shunt;
  converted.g /= base;
  converted.b /= base;
  if (converted.control) {
    keep_if_kept(converted.control->control_bus, kept_buses);
    // Blocks carry the same units as the shunt's own `g` and `b`, so they take the same division.
    for (ShuntBlock& block : converted.control->blocks) {
      block.g /= base;
      block.b /= base;
    }
  }
  return converted;
}

StaticVarCompensator static_var_compensator_to_per_unit(const StaticVarCompensator& svc, double base) {
  StaticVarCompensator converted = svc;
  converted.p /= base;
  converted.q /= base;
  return converted;
}

Branch branch_to_per_unit(const Branch& branch, double base, const BusSet& kept_buses) {
  Branch converted = branch;
  converted.rate_a /= base;
  converted.rate_b /= base;
  converted.rate_c /= base;
  for (BranchRatingSet& rating : converted.rating_sets) rating.rate_mva /= base;
  // A zero tap is the usual way to mark a line without a transformer; 1.0 gives the same meaning
  // to formulas that divide by the tap.
  if (converted.tap == 0.0) converted.tap = 1.0;
  converted.shift *= k_degrees_to_radians;
  converted.angmin *= k_degrees_to_radians;
  converted.angmax *= k_degrees_to_radians;
  // A stored solution holds branch flows, which have to stay on the same scale as the ratings
  // above.
  if (converted.solution) {
    converted.solution->pf /= base;
    converted.solution->qf /= base;
    converted.solution->pt /= base;
    converted.solution->qt /= base;
  }
  control_to_per_unit(converted.control, base, kept_buses);
  return converted;
}

Switch switch_to_per_unit(const Switch& element, double base) {
  Switch converted = element;
  divide(converted.thermal_rating, base);
  divide(converted.pf, base);
  divide(converted.qf, base);
  divide(converted.pt, base);
  divide(converted.qt, base);
  return converted;
}

Generator generator_to_per_unit(const Generator& generator, double base, const BusSet& kept_buses) {
  Generator converted = generator;
  converted.pg /= base;
  converted.qg /= base;
  converted.pmax /= base;
  converted.pmin /= base;
  converted.qmax /= base;
  converted.qmin /= base;
  divide(converted.caps.ramp_agc, base);
  divide(converted.caps.ramp_10, base);
  divide(converted.caps.ramp_30, base);
  divide(converted.caps.ramp_q, base);
  // The generator itself survives when the bus it regulates does not; only the reference is
  // cleared.
  keep_if_kept(converted.regulated_bus, kept_buses);
  cost_to_per_unit(converted.cost, base);
  return converted;
}

Storage storage_to_per_unit(const Storage& storage, double base) {
  Storage converted = storage;
  // The pointers refer to `converted`, not to the input, so the loop rescales the copy in place.
  for (double* value : {&converted.energy, &converted.energy_rating, &converted.charge_rating,
                        &converted.discharge_rating, &converted.thermal_rating, &converted.qmin, &converted.qmax,
                        &converted.p_loss, &converted.q_loss}) {
    *value /= base;
  }
  return converted;
}

Hvdc hvdc_to_per_unit(const Hvdc& hvdc, double base) {
  Hvdc converted = hvdc;
  for (double* value : {&converted.pf, &converted.pt, &converted.qf, &converted.qt, &converted.qminf, &converted.qmaxf,
                        &converted.qmint, &converted.qmaxt, &converted.loss0}) {
    *value /= base;
  }
  cost_to_per_unit(converted.cost, base);
  return converted;
}

Transformer3W transformer_3w_to_per_unit(const Transformer3W& transformer, double base, const BusSet& kept_buses) {
  Transformer3W converted = transformer;
  for (Winding& winding : converted.windings) {
    winding.shift *= k_degrees_to_radians;
    winding.rate_a /= base;
    winding.rate_b /= base;
    winding.rate_c /= base;
    control_to_per_unit(winding.control, base, kept_buses);
  }
  converted.star_va *= k_degrees_to_radians;
  return converted;
}

std::vector<double> gen_cost_to_per_unit(const GenCost& cost, double base) {
  const std::vector<double>& coeffs = cost.coeffs;
  if (cost.model == 2) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(coeffs.size(), cost.ncost));
    std::vector<double> converted(coeffs.begin(), coeffs.begin() + static_cast<std::ptrdiff_t>(n));
    // Coefficients run from the highest power down. With base 100, {0.02, 20, 100} becomes {200,
    // 2000, 100}: the cost at 1.0 per unit is 2300, the same as at 100 MW before. `n - 1 - k`
    // cannot wrap, because the body runs only for k below n.
    for (std::size_t k = 0; k < n; ++k) converted[k] *= integer_power(base, static_cast<std::int64_t>(n - 1 - k));
    return converted;
  }
  if (cost.model == 1) {
    // 2 * ncost without overflow: a count beyond half the list keeps the whole list.
    const std::size_t n = cost.ncost >= (coeffs.size() + 1) / 2 ? coeffs.size() : static_cast<std::size_t>(2 * cost.ncost);
    std::vector<double> converted(coeffs.begin(), coeffs.begin() + static_cast<std::ptrdiff_t>(n));
    // Values alternate between power and cost, and only the powers change. With ncost 2 and base
    // 100, {0, 0, 100, 2500} becomes {0, 0, 1, 2500}.
    for (std::size_t k = 0; k < n; k += 2) converted[k] /= base;
    return converted;
  }
  return coeffs;
}

std::vector<double> gen_cost_from_per_unit(const std::vector<double>& coeffs, std::uint8_t model, double base) {
  std::vector<double> converted = coeffs;
  const std::size_t n = converted.size();
  // There is no count to limit the list here, so its length alone sets the powers: {200, 2000,
  // 100} at base 100 returns to {0.02, 20, 100}. Values cut off by the forward conversion do not
  // come back.
  if (model == 1) {
    for (std::size_t k = 0; k < n; k += 2) converted[k] *= base;
  } else if (model == 2) {
    for (std::size_t k = 0; k < n; ++k) converted[k] /= integer_power(base, static_cast<std::int64_t>(n - 1 - k));
  }
  return converted;
}

}  // namespace kelvane::tx
