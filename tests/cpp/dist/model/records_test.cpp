// The records' layout: what a large network pays per element, and the shared voltage model that
// keeps a load small while reading as the variant it holds.
#include "dist/model/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvane::dist {
namespace {

// One model of every kind, and some that differ from them in one list only.
std::vector<DistLoadVoltageModel> sample_models() {
  return {
      ConstantPowerModel{},
      ConstantPowerModel{{230.0}},
      ConstantCurrentModel{{230.0}},
      ConstantImpedanceModel{{2401.0, 2401.0, 2401.0}},
      ZipModel{{240.0}, {0.2}, {0.3}, {0.5}, {0.1}, {0.2}, {0.7}},
      ZipModel{{240.0}, {0.2}, {0.3}, {0.5}, {0.1}, {0.2}, {0.75}},
      ExponentialModel{{7200.0}, {1.5}, {2.0}},
      ExponentialModel{{7200.0}, {}, {2.0}},
  };
}

// An absent model costs a pointer, and a load is its members laid end to end with the model held
// apart: a whole load takes less room than the variant did inline.
TEST(DistRecordLayout, LoadsHoldTheirVoltageModelApart) {
  EXPECT_EQ(sizeof(SharedVoltageModel), sizeof(void*));
  EXPECT_EQ(sizeof(DistLoad), 2 * sizeof(std::string) + sizeof(TerminalList) + sizeof(std::uint64_t) +
                                  2 * sizeof(FloatList) + sizeof(SharedVoltageModel) + sizeof(Extras));
  EXPECT_LT(sizeof(DistLoad), sizeof(DistLoadVoltageModel));
}

// The holder answers as the variant it was given, whichever way it was given, and compares as the
// variants do (a NaN voltage makes a model unequal to itself, shared or not).
TEST(SharedVoltageModel, ReadsAsTheVariantItHolds) {
  const SharedVoltageModel unset;
  EXPECT_EQ(unset.get(), DistLoadVoltageModel{});
  EXPECT_EQ(unset.index(), 0u);
  EXPECT_TRUE(std::get<ConstantPowerModel>(*unset).v_nom.empty());
  for (const DistLoadVoltageModel& model : sample_models()) {
    const std::size_t kind = model.index();
    const SharedVoltageModel made(model);
    SharedVoltageModel assigned;
    assigned = model;
    SharedVoltageModel moved_in;
    moved_in = DistLoadVoltageModel(model);
    const SharedVoltageModel* const holders[] = {&made, &assigned, &moved_in};
    for (const SharedVoltageModel* held : holders) {
      EXPECT_EQ(held->index(), kind);
      EXPECT_EQ(held->get(), model) << kind;
      EXPECT_TRUE(*held == model) << kind;
      const DistLoadVoltageModel& as_variant = *held;
      EXPECT_EQ(&as_variant, &held->get());
      EXPECT_EQ(held->operator->(), &held->get());
      EXPECT_EQ(*held == unset, model == DistLoadVoltageModel{}) << kind;
    }
    for (const DistLoadVoltageModel& other : sample_models()) {
      EXPECT_EQ(SharedVoltageModel(model) == SharedVoltageModel(other), model == other) << kind;
    }
  }
  const DistLoadVoltageModel unknown_voltage = ConstantPowerModel{{std::numeric_limits<double>::quiet_NaN()}};
  const SharedVoltageModel unknown(unknown_voltage);
  const SharedVoltageModel copy = unknown;
  ASSERT_TRUE(copy.shares_with(unknown));
  EXPECT_FALSE(unknown_voltage == unknown_voltage);
  EXPECT_FALSE(copy == unknown);
}

// A copy shares the model; a change through either holder leaves the other as it was.
TEST(SharedVoltageModel, CopiesShareUntilOneChanges) {
  struct Case {
    const char* change;
    void (*apply)(SharedVoltageModel&);
    DistLoadVoltageModel changed;
  };
  const Case cases[] = {
      {"edit a list", [](SharedVoltageModel& held) { std::get<ZipModel>(held.edit()).beta_p[0] = 0.9; },
       ZipModel{{240.0}, {0.2}, {0.3}, {0.5}, {0.1}, {0.2}, {0.9}}},
      {"edit the kind", [](SharedVoltageModel& held) { held.edit() = ConstantCurrentModel{{240.0}}; },
       ConstantCurrentModel{{240.0}}},
      {"assign", [](SharedVoltageModel& held) { held = ExponentialModel{{1.0}, {2.0}, {3.0}}; },
       ExponentialModel{{1.0}, {2.0}, {3.0}}},
      {"assign an unset holder", [](SharedVoltageModel& held) { held = SharedVoltageModel{}; },
       ConstantPowerModel{}},
  };
  const DistLoadVoltageModel given = ZipModel{{240.0}, {0.2}, {0.3}, {0.5}, {0.1}, {0.2}, {0.7}};
  for (const Case& c : cases) {
    const SharedVoltageModel original(given);
    SharedVoltageModel copy = original;
    EXPECT_TRUE(copy.shares_with(original)) << c.change;
    c.apply(copy);
    EXPECT_EQ(copy.get(), c.changed) << c.change;
    EXPECT_EQ(original.get(), given) << c.change;
    EXPECT_FALSE(copy.shares_with(original)) << c.change;
    SharedVoltageModel alone(given);
    c.apply(alone);
    EXPECT_EQ(alone.get(), c.changed) << c.change;
  }
  // An unset holder edited gets a model of its own, the default one.
  SharedVoltageModel unset;
  EXPECT_EQ(unset.edit(), DistLoadVoltageModel{});
  std::get<ConstantPowerModel>(unset.edit()).v_nom.push_back(120.0);
  EXPECT_EQ(unset.get(), DistLoadVoltageModel(ConstantPowerModel{{120.0}}));
  EXPECT_EQ(SharedVoltageModel{}.get(), DistLoadVoltageModel{});
}

// Loads compare, copy and default by value, their voltage model included.
TEST(SharedVoltageModel, LoadsCompareByTheirModel) {
  DistLoad a;
  DistLoad b;
  EXPECT_EQ(a, b);
  a.voltage_model = ZipModel{{240.0}, {}, {}, {}, {}, {}, {}};
  EXPECT_NE(a, b);
  b.voltage_model = ZipModel{{240.0}, {}, {}, {}, {}, {}, {}};
  EXPECT_EQ(a, b);
  DistLoad c = b;
  EXPECT_TRUE(c.voltage_model.shares_with(b.voltage_model));
  std::get<ZipModel>(c.voltage_model.edit()).v_nom[0] = 120.0;
  EXPECT_NE(c, b);
  EXPECT_EQ(std::get<ZipModel>(b.voltage_model.get()).v_nom, FloatList{240.0});
  DistLoad moved = std::move(c);
  EXPECT_EQ(std::get<ZipModel>(moved.voltage_model.get()).v_nom, FloatList{120.0});
}

}  // namespace
}  // namespace kelvane::dist
