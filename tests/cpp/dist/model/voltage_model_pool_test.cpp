// The pool that shares the voltage models a reader makes: equal bits share, anything else stays
// apart, and a shared model reads exactly as the one it stands for.
#include "dist/model/voltage_model_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvane::dist {
namespace {

// Makes a NaN that can be told from others by its bits: the constant sets the exponent and the
// quiet bit, and the payload goes into the low bits. Payloads 1 and 2 are thus both NaN with
// different patterns. The bytes are copied because reading them through a pointer of another type
// is undefined.
double with_payload(std::uint64_t payload) {
  const std::uint64_t bits = 0x7ff8000000000000ull | payload;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Bits are compared because `==` calls 0.0 and -0.0 equal and a NaN unequal to itself.
std::uint64_t bits_of(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(VoltageModelPool, SharesOnlyModelsOfTheSameBits) {
  const ZipModel zip{{240.0}, {0.2}, {0.3}, {0.5}, {0.1}, {0.2}, {0.7}};
  struct Case {
    const char* name;
    DistLoadVoltageModel first;
    DistLoadVoltageModel second;
    bool shared;
  };
  // Changes one list in a copy of `zip`. The value 0.25 used below is none of the coefficients in
  // `zip`, so each such copy really differs, and a pool that skipped that list in its comparison
  // would share wrongly.
  const auto zip_with = [&](void (*change)(ZipModel&)) {
    ZipModel changed = zip;
    change(changed);
    return changed;
  };
  // The voltage 240.00000000000003 is the next double above 240.0, so a comparison with any
  // tolerance would fail that case. An empty list and a list holding 0.0 differ by count, not by a
  // value.
  const Case cases[] = {
      {"same constant power", ConstantPowerModel{{2401.0, 2401.0}}, ConstantPowerModel{{2401.0, 2401.0}}, true},
      {"same current", ConstantCurrentModel{{240.0}}, ConstantCurrentModel{{240.0}}, true},
      {"same impedance", ConstantImpedanceModel{{240.0}}, ConstantImpedanceModel{{240.0}}, true},
      {"same zip", zip, zip, true},
      {"same exponential", ExponentialModel{{1.0}, {2.0}, {3.0}}, ExponentialModel{{1.0}, {2.0}, {3.0}}, true},
      {"no voltages", ConstantPowerModel{}, ConstantPowerModel{}, true},
      {"same NaN", ConstantPowerModel{{with_payload(1)}}, ConstantPowerModel{{with_payload(1)}}, true},
      {"other kind", ConstantPowerModel{{240.0}}, ConstantCurrentModel{{240.0}}, false},
      {"current and impedance", ConstantCurrentModel{{240.0}}, ConstantImpedanceModel{{240.0}}, false},
      {"other voltage", ConstantPowerModel{{240.0}}, ConstantPowerModel{{240.00000000000003}}, false},
      {"other phase count", ConstantPowerModel{{240.0}}, ConstantPowerModel{{240.0, 240.0}}, false},
      {"empty and zero", ConstantPowerModel{}, ConstantPowerModel{{0.0}}, false},
      {"negative zero", ConstantPowerModel{{0.0}}, ConstantPowerModel{{-0.0}}, false},
      {"other NaN", ConstantPowerModel{{with_payload(1)}}, ConstantPowerModel{{with_payload(2)}}, false},
      {"zip alpha_z", zip, zip_with([](ZipModel& m) { m.alpha_z[0] = 0.25; }), false},
      {"zip alpha_i", zip, zip_with([](ZipModel& m) { m.alpha_i[0] = 0.25; }), false},
      {"zip alpha_p", zip, zip_with([](ZipModel& m) { m.alpha_p[0] = 0.25; }), false},
      {"zip beta_z", zip, zip_with([](ZipModel& m) { m.beta_z[0] = 0.25; }), false},
      {"zip beta_i", zip, zip_with([](ZipModel& m) { m.beta_i[0] = 0.25; }), false},
      {"zip beta_p", zip, zip_with([](ZipModel& m) { m.beta_p.clear(); }), false},
      {"zip voltage", zip, zip_with([](ZipModel& m) { m.v_nom[0] = 230.0; }), false},
      {"gamma_p", ExponentialModel{{1.0}, {2.0}, {3.0}}, ExponentialModel{{1.0}, {2.5}, {3.0}}, false},
      {"gamma_q", ExponentialModel{{1.0}, {2.0}, {3.0}}, ExponentialModel{{1.0}, {2.0}, {}}, false},
  };
  for (const Case& c : cases) {
    // A new pool for each case, so that the second model can be matched with nothing but the
    // first.
    VoltageModelPool pool;
    const SharedVoltageModel first = pool.share(c.first);
    const SharedVoltageModel second = pool.share(c.second);
    EXPECT_EQ(first.shares_with(second), c.shared) << c.name;
    // Each reads back bit for bit as given.
    for (const auto& [held, given] : {std::pair{&first, &c.first}, std::pair{&second, &c.second}}) {
      ASSERT_EQ(held->index(), given->index()) << c.name;
      // Each kind has a `v_nom`, so one generic visitor serves them all. The stated return type
      // hands back a reference to the model's own list; a deduced `auto` would copy it.
      const FloatList& voltages = std::visit([](const auto& m) -> const FloatList& { return m.v_nom; }, held->get());
      const FloatList& expected = std::visit([](const auto& m) -> const FloatList& { return m.v_nom; }, *given);
      ASSERT_EQ(voltages.size(), expected.size()) << c.name;
      for (std::size_t k = 0; k < voltages.size(); ++k) EXPECT_EQ(bits_of(voltages[k]), bits_of(expected[k])) << c.name;
      // A NaN is unequal to itself, so comparing whole models would fail even for a faithful copy.
      // The NaN cases hold a single voltage, so looking at the first entry is enough, and the bit
      // comparison above covers them.
      if (expected.empty() || !std::isnan(expected[0])) {
        EXPECT_EQ(held->get(), *given) << c.name;
      }
    }
  }
}

// The pool keeps the last eight models: a ninth distinct one pushes out the oldest, which is made
// again when it comes back, and every holder keeps the model it was given.
TEST(VoltageModelPool, KeepsTheLastFewModels) {
  VoltageModelPool pool;
  std::vector<SharedVoltageModel> held;
  // The voltages run from 100 to 108. The ninth model, 108, takes the place of 100 in a pool that
  // holds eight.
  for (int k = 0; k < 9; ++k) held.push_back(pool.share(ConstantPowerModel{{100.0 + k}}));
  // Starts at 1 on purpose: asking for 100 here would make it anew and push out another model
  // before that one was checked.
  for (int k = 1; k < 9; ++k) EXPECT_TRUE(pool.share(ConstantPowerModel{{100.0 + k}}).shares_with(held[k])) << k;
  const SharedVoltageModel again = pool.share(ConstantPowerModel{{100.0}});
  EXPECT_FALSE(again.shares_with(held[0]));
  // Equality goes by the model held, not by whether it is shared, so the remade model equals the
  // first one.
  EXPECT_EQ(again, held[0]);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(held[k].get(), DistLoadVoltageModel(ConstantPowerModel{{100.0 + k}})) << k;
  }
}

// A model of one voltage repeated, shared without its list made first: it shares exactly where
// `share` of the same list would, and reads as that list.
TEST(VoltageModelPool, SharesRepeatedVoltagesAsTheirList) {
  struct Case {
    const char* name;
    DistLoadVoltageModel held;
    std::size_t count;
    double volts;
    bool shared;
  };
  // With a count of 0 the voltage appears nowhere, so 2401.0 still matches the empty model. The
  // unequal entries differ in the last place, which a check of the count and the first voltage
  // would miss.
  const Case cases[] = {
      {"same list", ConstantPowerModel{{2401.0, 2401.0, 2401.0}}, 3, 2401.0, true},
      {"one phase", ConstantPowerModel{{2401.0}}, 1, 2401.0, true},
      {"no phases", ConstantPowerModel{}, 0, 2401.0, true},
      {"other count", ConstantPowerModel{{2401.0, 2401.0}}, 3, 2401.0, false},
      {"unequal entries", ConstantPowerModel{{2401.0, 2401.0, 2400.0}}, 3, 2401.0, false},
      {"negative zero", ConstantPowerModel{{0.0}}, 1, -0.0, false},
      {"same NaN", ConstantPowerModel{{with_payload(1)}}, 1, with_payload(1), true},
      {"other NaN", ConstantPowerModel{{with_payload(1)}}, 1, with_payload(2), false},
      {"other kind", ConstantCurrentModel{{2401.0}}, 1, 2401.0, false},
      {"zip of the voltage", ZipModel{{2401.0}, {}, {}, {}, {}, {}, {}}, 1, 2401.0, false},
  };
  for (const Case& c : cases) {
    VoltageModelPool pool;
    // The list goes in first, so that `share_uniform` has to find it in the pool rather than make
    // it.
    const SharedVoltageModel held = pool.share(c.held);
    const SharedVoltageModel uniform = pool.share_uniform<ConstantPowerModel>(c.count, c.volts);
    EXPECT_EQ(uniform.shares_with(held), c.shared) << c.name;
    // The kind must be right even where the pool holds the same voltage under another kind.
    // Stopping here also keeps `std::get` below from throwing.
    ASSERT_EQ(uniform.index(), DistLoadVoltageModel(ConstantPowerModel{}).index()) << c.name;
    const FloatList& voltages = std::get<ConstantPowerModel>(uniform.get()).v_nom;
    ASSERT_EQ(voltages.size(), c.count) << c.name;
    for (const double v : voltages) EXPECT_EQ(bits_of(v), bits_of(c.volts)) << c.name;
  }
  // Each kind of one voltage list is told apart, and shared with its own.
  VoltageModelPool pool;
  // Both models hold 240.0 three times, so nothing but their kind tells them apart.
  const SharedVoltageModel impedance = pool.share_uniform<ConstantImpedanceModel>(3, 240.0);
  const SharedVoltageModel current = pool.share_uniform<ConstantCurrentModel>(3, 240.0);
  EXPECT_FALSE(current.shares_with(impedance));
  // The reverse of the cases above: here the uniform model is made first, and a full list must
  // find it.
  EXPECT_TRUE(pool.share(ConstantImpedanceModel{{240.0, 240.0, 240.0}}).shares_with(impedance));
  EXPECT_TRUE(pool.share_uniform<ConstantCurrentModel>(3, 240.0).shares_with(current));
}

}  // namespace
}  // namespace kelvane::dist
