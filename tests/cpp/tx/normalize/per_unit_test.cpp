/*
 * These tests call the per-unit conversions one record at a time, without a whole network, and
 * check which fields are divided by the base, which turn from degrees to radians and which pass
 * through unchanged. The conversions that take a BusSet also clear references to buses outside it.
 * Cost curves are checked in both directions, since gen_cost_from_per_unit has to undo
 * gen_cost_to_per_unit.
 */
#include "tx/normalize/per_unit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace kelvane::tx {
namespace {


// Only fills a record; nothing is scaled here. ncost is passed apart from the coefficients so that
// the two can disagree, and the fixed startup value lets the generator test see that it is left
// unscaled.
GenCost normalize_cost(std::uint8_t model, std::uint64_t ncost, std::vector<double> coeffs) {
  GenCost c;
  c.model = model;
  c.ncost = ncost;
  c.coeffs = std::move(coeffs);
  c.startup = 5.0;
  return c;
}

TEST(GenCostPerUnit, PolynomialAndPiecewise) {
  // Model 2 is a polynomial with the highest power first, and each coefficient is multiplied by
  // the base to its power: 0.01 * 100^2 = 100, 20 * 100 = 2000, and the constant 100 stays.
  EXPECT_EQ(gen_cost_to_per_unit(normalize_cost(2, 3, {0.01, 20, 100}), 100.0), (std::vector<double>{100, 2000, 100}));
  // ncost sets the degree: with 2, the curve is linear, 0.01 * 100 = 1 and 20 is the constant. The
  // surplus third value is dropped.
  EXPECT_EQ(gen_cost_to_per_unit(normalize_cost(2, 2, {0.01, 20, 100}), 100.0), (std::vector<double>{1, 20}));
  // Model 1 holds pairs of power and cost, and only the power is divided: 50 / 100 = 0.5, while
  // 1000 stays.
  EXPECT_EQ(gen_cost_to_per_unit(normalize_cost(1, 2, {50, 1000, 100, 2500}), 100.0), (std::vector<double>{0.5, 1000, 1, 2500}));
  EXPECT_EQ(gen_cost_to_per_unit(normalize_cost(1, 1, {50, 1000, 100, 2500}), 100.0), (std::vector<double>{0.5, 1000}));
  // Two values per point would overflow for this ncost, so the count has to be limited to the
  // values present. The unpaired last value is a power and is still scaled.
  EXPECT_EQ(gen_cost_to_per_unit(normalize_cost(1, std::numeric_limits<std::uint64_t>::max(), {50, 1000, 100}), 100.0),
            (std::vector<double>{0.5, 1000, 1}));
  // Coefficients of any other model number are returned as they are, in both directions.
  EXPECT_EQ(gen_cost_to_per_unit(normalize_cost(0, 3, {7, 8, 9}), 100.0), (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(gen_cost_from_per_unit({100, 2000, 100}, 2, 100.0), (std::vector<double>{0.01, 20, 100}));
  EXPECT_EQ(gen_cost_from_per_unit({0.5, 1000, 1, 2500}, 1, 100.0), (std::vector<double>{50, 1000, 100, 2500}));
  EXPECT_EQ(gen_cost_from_per_unit({1, 2}, 9, 100.0), (std::vector<double>{1, 2}));

  // Round trip on an awkward base: a quartic cost c_k p^k evaluated at p MW equals the per-unit
  // cost evaluated at p / base.
  const GenCost quartic = normalize_cost(2, 5, {1e-7, 3e-5, 0.002, 14.5, 210.0});
  // This base is not a power of ten and the degree is 4, so a wrong exponent on any term shows up
  // in the compared costs.
  const double base = 37.5;
  const std::vector<double> pu = gen_cost_to_per_unit(quartic, base);
  const double p = 123.0;
  double mw_cost = 0.0, pu_cost = 0.0;
  for (std::size_t k = 0; k < 5; ++k) {
    mw_cost += quartic.coeffs[k] * std::pow(p, 4 - static_cast<int>(k));
    pu_cost += pu[k] * std::pow(p / base, 4 - static_cast<int>(k));
  }
  EXPECT_NEAR(pu_cost, mw_cost, 1e-9 * mw_cost);
  const std::vector<double> back = gen_cost_from_per_unit(pu, 2, base);
  // The tolerance is relative because the coefficients run from 1e-7 to 210; one absolute bound
  // would be far too loose for the smallest.
  for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(back[k], quartic.coeffs[k], 1e-15 * std::fabs(quartic.coeffs[k]) + 1e-300);
  EXPECT_EQ(integer_power(2.0, 10), 1024.0);
  EXPECT_EQ(integer_power(2.0, -2), 0.25);
  EXPECT_EQ(integer_power(3.0, 0), 1.0);
}

TEST(RecordsPerUnit, BranchAndControls) {
  BusSet kept{1, 2};
  Branch branch;
  branch.from = 1;
  branch.to = 2;
  branch.rate_a = 250.0;
  branch.rating_sets = {BranchRatingSet{"summer", 300.0}};
  // A tap of zero, negative zero included, stands for the nominal ratio and becomes 1.
  branch.tap = -0.0;
  branch.shift = 30.0;
  branch.angmin = -60.0;
  branch.r = 0.02;
  branch.solution = BranchSolution{50.0, -10.0, -49.0, 12.0};
  TransformerControl control;
  // The mode decides the units of the control limits. For active flow the tap limits are angles
  // and turn into radians, and the band is a power: 50 / 100 = 0.5.
  control.mode = TransformerControlMode::active_flow;
  control.tap_min = -30.0;
  control.tap_max = 30.0;
  control.band_min = -50.0;
  control.band_max = 50.0;
  // Bus 9 is not in the kept set, so the reference is cleared.
  control.controlled_bus = 9;
  control.winding_connection_angle = 90.0;
  branch.control = control;
  const Branch pu = branch_to_per_unit(branch, 100.0, kept);
  EXPECT_EQ(pu.rate_a, 2.5);
  EXPECT_EQ(pu.rating_sets[0].rate_mva, 3.0);
  EXPECT_EQ(pu.tap, 1.0);
  EXPECT_DOUBLE_EQ(pu.shift, std::numbers::pi / 6);
  EXPECT_DOUBLE_EQ(pu.angmin, -std::numbers::pi / 3);
  EXPECT_EQ(pu.r, 0.02);
  EXPECT_EQ(pu.solution->pf, 0.5);
  EXPECT_EQ(pu.solution->qt, 0.12);
  EXPECT_DOUBLE_EQ(pu.control->tap_min, -std::numbers::pi / 6);
  EXPECT_DOUBLE_EQ(pu.control->tap_max, std::numbers::pi / 6);
  EXPECT_EQ(pu.control->band_min, -0.5);
  EXPECT_EQ(pu.control->band_max, 0.5);
  EXPECT_FALSE(pu.control->controlled_bus.has_value());
  EXPECT_DOUBLE_EQ(*pu.control->winding_connection_angle, std::numbers::pi / 2);

  Branch voltage = branch;
  // For voltage control neither the tap limits nor the band are angles or powers, so both stay as
  // given.
  voltage.control->mode = TransformerControlMode::voltage;
  voltage.control->controlled_bus = 2;
  voltage.tap = 0.97;
  const Branch vpu = branch_to_per_unit(voltage, 100.0, kept);
  EXPECT_EQ(vpu.control->tap_min, -30.0);
  EXPECT_EQ(vpu.control->band_max, 50.0);
  EXPECT_EQ(vpu.control->controlled_bus, std::optional<std::uint64_t>{2});
  EXPECT_EQ(vpu.tap, 0.97);

  Branch reactive = branch;
  // Reactive flow mixes the two: the band is scaled as a power, but the tap limits are ratios and
  // stay.
  reactive.control->mode = TransformerControlMode::reactive_flow;
  const Branch rpu = branch_to_per_unit(reactive, 100.0, kept);
  EXPECT_EQ(rpu.control->tap_min, -30.0);
  EXPECT_EQ(rpu.control->band_min, -0.5);
}

TEST(RecordsPerUnit, OtherRecords) {
  BusSet kept{1};
  Generator g;
  g.bus = 1;
  g.pg = 80.0;
  g.qmax = 40.0;
  g.vg = 1.02;
  g.mbase = 120.0;
  g.caps.ramp_10 = 60.0;
  // Of these two capability fields only the ramp is scaled; pc1 keeps its value of 80.
  g.caps.pc1 = 80.0;
  g.regulated_bus = 4;
  g.cost = normalize_cost(2, 2, {0.01, 20, 100});
  const Generator gpu = generator_to_per_unit(g, 100.0, kept);
  EXPECT_EQ(gpu.pg, 0.8);
  EXPECT_EQ(gpu.qmax, 0.4);
  EXPECT_EQ(gpu.vg, 1.02);
  EXPECT_EQ(gpu.mbase, 120.0);
  EXPECT_EQ(gpu.caps.ramp_10, std::optional<double>{0.6});
  EXPECT_EQ(gpu.caps.pc1, std::optional<double>{80.0});
  EXPECT_FALSE(gpu.regulated_bus.has_value());
  EXPECT_EQ(gpu.cost->coeffs, (std::vector<double>{1, 20}));
  EXPECT_EQ(gpu.cost->ncost, 2u);
  EXPECT_EQ(gpu.cost->startup, 5.0);

  Hvdc h;
  h.pmax = 500.0;
  h.pf = 300.0;
  h.loss0 = 2.0;
  h.loss1 = 0.01;
  // The flow and the constant loss are divided by the base, but pmax stays at 500 and the
  // proportional loss1 has no unit to convert.
  const Hvdc hpu = hvdc_to_per_unit(h, 100.0);
  EXPECT_EQ(hpu.pmax, 500.0);
  EXPECT_EQ(hpu.pf, 3.0);
  EXPECT_EQ(hpu.loss0, 0.02);
  EXPECT_EQ(hpu.loss1, 0.01);

  Shunt plain;
  plain.g = 10.0;
  plain.b = -20.0;
  const Shunt spu = shunt_to_per_unit(plain, 100.0, kept);
  EXPECT_EQ(spu.g, 0.1);
  EXPECT_EQ(spu.b, -0.2);
  Shunt switched = plain;
  switched.control = SwitchedShuntControl{};
  switched.control->blocks = {ShuntBlock{3, 5.0, 10.0}};
  switched.control->control_bus = 1;
  const Shunt swpu = shunt_to_per_unit(switched, 100.0, kept);
  // The first member of a block is a count and stays 3; only the two admittances are scaled.
  EXPECT_EQ(swpu.control->blocks[0], (ShuntBlock{3, 0.05, 0.1}));
  EXPECT_EQ(swpu.control->control_bus, std::optional<std::uint64_t>{1});

  Load l;
  l.p = 50.0;
  l.q = 25.0;
  ZipLoadModel zip;
  zip.p_constant_current = 10.0;
  zip.v_nom = 110.0;
  l.voltage_model = zip;
  const Load lpu = load_to_per_unit(l, 100.0);
  EXPECT_EQ(lpu.p, 0.5);
  EXPECT_EQ(std::get<ZipLoadModel>(*lpu.voltage_model).p_constant_current, 0.1);
  EXPECT_EQ(std::get<ZipLoadModel>(*lpu.voltage_model).v_nom, std::optional<double>{110.0});

  Switch s;
  s.thermal_rating = 200.0;
  s.current_rating = 1000.0;
  const Switch swit = switch_to_per_unit(s, 100.0);
  EXPECT_EQ(swit.thermal_rating, std::optional<double>{2.0});
  EXPECT_EQ(swit.current_rating, std::optional<double>{1000.0});
  // An unset optional stays unset rather than turning into 0.
  EXPECT_FALSE(swit.pf.has_value());

  Storage st;
  st.energy = 400.0;
  st.ps = 10.0;
  st.charge_efficiency = 0.9;
  const Storage stpu = storage_to_per_unit(st, 100.0);
  EXPECT_EQ(stpu.energy, 4.0);
  // Energy is scaled, but ps is passed through, so the two are on different bases after the
  // conversion.
  EXPECT_EQ(stpu.ps, 10.0);
  EXPECT_EQ(stpu.charge_efficiency, 0.9);

  Transformer3W t;
  t.windings[0].tap = 0.0;
  t.windings[1].shift = 180.0;
  t.windings[2].rate_b = 90.0;
  t.star_va = -90.0;
  t.mag_g = 0.01;
  const Transformer3W tpu = transformer_3w_to_per_unit(t, 100.0, kept);
  // Unlike the tap of a two-winding branch, a zero winding tap is not replaced by 1.
  EXPECT_EQ(tpu.windings[0].tap, 0.0);
  EXPECT_DOUBLE_EQ(tpu.windings[1].shift, std::numbers::pi);
  EXPECT_EQ(tpu.windings[2].rate_b, 0.9);
  EXPECT_DOUBLE_EQ(tpu.star_va, -std::numbers::pi / 2);
  EXPECT_EQ(tpu.mag_g, 0.01);

  Bus b;
  b.va = 45.0;
  b.vm = 1.05;
  const Bus bpu = bus_to_per_unit(b);
  EXPECT_DOUBLE_EQ(bpu.va, std::numbers::pi / 4);
  EXPECT_EQ(bpu.vm, 1.05);
  // A NaN angle is carried through, not replaced or refused.
  b.va = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(bus_to_per_unit(b).va));
}

}  // namespace
}  // namespace kelvane::tx
