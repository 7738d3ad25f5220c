// Per-unit conversion of the balanced network's element records, and of generator costs.
//
// Powers, energies, ratings and ramp rates (MW, MVAr, MVA, MWh) are divided by the network's base
// MVA; angles are multiplied by pi/180; an optional bus reference keeps its number when the bus is
// in the kept set and becomes absent otherwise. Everything else is copied unchanged; non-finite
// values go through the same arithmetic. `base` is finite and positive (normalisation checks it).
#pragma once

#include <cstdint>
#include <vector>

#include "tx/network/identity_hash.h"
#include "tx/network/records.h"

namespace kelvane::tx {

inline constexpr double k_degrees_to_radians = 0.017453292519943295;

Bus bus_to_per_unit(const Bus& bus);
Load load_to_per_unit(const Load& load, double base);
Shunt shunt_to_per_unit(const Shunt& shunt, double base, const BusSet& kept_buses);
StaticVarCompensator static_var_compensator_to_per_unit(const StaticVarCompensator& svc, double base);
// `tap` exactly zero (either sign) becomes 1.0.
Branch branch_to_per_unit(const Branch& branch, double base, const BusSet& kept_buses);
Switch switch_to_per_unit(const Switch& element, double base);
Generator generator_to_per_unit(const Generator& generator, double base, const BusSet& kept_buses);
Storage storage_to_per_unit(const Storage& storage, double base);
// `pmin` and `pmax` stay as stated.
Hvdc hvdc_to_per_unit(const Hvdc& hvdc, double base);
// Winding taps keep their value, zero included.
Transformer3W transformer_3w_to_per_unit(const Transformer3W& transformer, double base, const BusSet& kept_buses);

// The cost's coefficients in per-unit terms. Polynomial (model 2): the first min(length, ncost)
// coefficients, coefficient k multiplied by base^(n-1-k). Piecewise linear (model 1): the first
// min(length, 2 * ncost) values, breakpoint powers (even positions) divided by base. Any other
// model: a plain copy.
std::vector<double> gen_cost_to_per_unit(const GenCost& cost, double base);

// The reverse, over the whole given list: model 1 multiplies even positions by base, model 2
// divides value k by base^(n-1-k) (n the list length), any other model copies.
std::vector<double> gen_cost_from_per_unit(const std::vector<double>& coeffs, std::uint8_t model, double base);

// base raised to an integer power by binary exponentiation (a negative power gives the reciprocal).
double integer_power(double base, std::int64_t exponent);

}  // namespace kelvane::tx
