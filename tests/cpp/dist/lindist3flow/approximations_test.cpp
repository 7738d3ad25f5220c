/*
 * Checks the numeric helpers behind the preparation: capacitor ratings turned into susceptance
 * matrices, single values spread over phases, and load voltage models rewritten as ZIP models
 * linear in squared voltage. Expected numbers are derived from circuit formulas or from the
 * expansion at nominal voltage. The broadcast and linearize functions return a message on failure
 * and nothing on success, so EXPECT_FALSE on their result means that they worked.
 */
#include "dist/lindist3flow/approximations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>

namespace kelvane::dist {
namespace {

// The tolerance is 1e-9 absolute for entries up to 1 and relative above that, which suits
// susceptances in the thousands. The inner loop runs to the row count, so the expected matrix must
// be square.
void lindist3flow_expect_matrix_near(const FloatMatrix& actual, const FloatMatrix& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(actual[i].size(), expected[i].size());
    for (std::size_t j = 0; j < expected.size(); ++j) {
      EXPECT_NEAR(actual[i][j], expected[i][j], 1e-9 * std::max(1.0, std::fabs(expected[i][j]))) << i << "," << j;
    }
  }
}

TEST(CapacitorSusceptance, ConfigurationsAndTerminalCounts) {
  // Wye of four terminals: three phase-to-star branches of y = (q / 3) / (v / sqrt 3)^2.
  const double y = (300.0 / 3.0) / std::pow(0.4 / std::sqrt(3.0), 2);
  EXPECT_NEAR(y, 1875.0, 1e-9);
  // The fourth terminal is the star point. It joins the three branches, so its diagonal is 3y =
  // 5625 and each row sums to zero.
  lindist3flow_expect_matrix_near(*capacitor_susceptance(DistConfiguration::wye, 4, 300.0, 0.4),
                     {{y, 0, 0, -y}, {0, y, 0, -y}, {0, 0, y, -y}, {-y, -y, -y, 3 * y}});
  // With one terminal the whole rating sits in a single branch at the full voltage: 300 / 0.16 =
  // 1875.
  lindist3flow_expect_matrix_near(*capacitor_susceptance(DistConfiguration::wye, 1, 300.0, 0.4), {{300.0 / 0.16}});
  // Each of the three delta branches carries a third of the rating at line voltage, 100 / 0.16 =
  // 625. A terminal touches two branches, hence 2d = 1250 on the diagonal.
  const double d = 300.0 / (3.0 * 0.16);
  lindist3flow_expect_matrix_near(*capacitor_susceptance(DistConfiguration::delta, 3, 300.0, 0.4),
                     {{2 * d, -d, -d}, {-d, 2 * d, -d}, {-d, -d, 2 * d}});
  const double s = 300.0 / 0.16;
  lindist3flow_expect_matrix_near(*capacitor_susceptance(DistConfiguration::single_phase, 2, 300.0, 0.4), {{s, -s}, {-s, s}});
  // Terminal counts that do not fit the configuration give an empty result, which the caller has
  // to test before dereferencing.
  EXPECT_FALSE(capacitor_susceptance(DistConfiguration::delta, 4, 300.0, 0.4));
  EXPECT_FALSE(capacitor_susceptance(DistConfiguration::single_phase, 3, 300.0, 0.4));
  EXPECT_FALSE(capacitor_susceptance(DistConfiguration::wye, 0, 300.0, 0.4));
}

TEST(BroadcastPhaseValues, OneValueOrOnePerPhase) {
  FloatList out;
  EXPECT_FALSE(broadcast_phase_values({2.0}, 3, "x", out));
  EXPECT_EQ(out, (FloatList{2, 2, 2}));
  // One value over zero phases is valid and empties the output, including what the previous call
  // left there.
  EXPECT_FALSE(broadcast_phase_values({2.0}, 0, "x", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(broadcast_phase_values({1, 2, 3}, 3, "x", out));
  EXPECT_EQ(out, (FloatList{1, 2, 3}));
  EXPECT_EQ(broadcast_phase_values({1, 2}, 3, "active exponent", out), "active exponent has length 2, expected 1 or 3");
  EXPECT_EQ(broadcast_phase_values({}, 3, "x", out), "x has length 0, expected 1 or 3");
}

DistLoad load_of(DistLoadVoltageModel model, std::size_t n_p, std::size_t n_q) {
  DistLoad load;
  load.name = "ld";
  // The two lengths set the phase counts separately, so the active and reactive fractions of one
  // load may differ in length.
  load.p_nom = FloatList(n_p, 1000.0);
  load.q_nom = FloatList(n_q, 100.0);
  load.voltage_model = std::move(model);
  return load;
}

// Expected fractions: the first-order expansion in w = (V / v_nom)^2 of (V / v_nom)^gamma at w = 1
// is (1 - gamma / 2) + (gamma / 2) w, so the impedance share is gamma / 2 and the power share the rest.
struct ZipCase {
  const char* name;
  DistLoadVoltageModel model;
  std::size_t n_p;
  std::size_t n_q;
  std::optional<ZipModel> expected;  // nothing: left unchanged
};

TEST(LinearizeLoadVoltageModel, ZipFractions) {
  // A current share has exponent 1, so half of it moves to impedance and half to power: 0.2, 0.4,
  // 0.4 becomes 0.4, 0, 0.6. For the exponent 1.2 the shares are 0.6 and 0.4. Current shares of
  // 1e-17 count as zero in either sign, 1e-15 does not, and a NaN share leaves the model alone.
  const ZipCase cases[] = {
      {"constant power", ConstantPowerModel{{230}}, 3, 3, std::nullopt},
      {"constant impedance", ConstantImpedanceModel{{230}}, 3, 3, std::nullopt},
      {"constant current", ConstantCurrentModel{{230}}, 3, 1,
       ZipModel{{230}, {0.5, 0.5, 0.5}, {0, 0, 0}, {0.5, 0.5, 0.5}, {0.5}, {0}, {0.5}}},
      {"exponential", ExponentialModel{{230}, {2}, {1.2}}, 3, 3,
       ZipModel{{230}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0.6, 0.6, 0.6}, {0, 0, 0}, {0.4, 0.4, 0.4}}},
      {"zip with a current share", ZipModel{{230}, {0.2}, {0.4}, {0.4}, {0.5}, {0}, {0.5}}, 3, 3,
       ZipModel{{230}, {0.4, 0.4, 0.4}, {0, 0, 0}, {0.6, 0.6, 0.6}, {0.5, 0.5, 0.5}, {0, 0, 0}, {0.5, 0.5, 0.5}}},
      {"zip with a reactive current share", ZipModel{{230}, {1}, {0}, {0}, {0}, {1}, {0}}, 1, 1,
       ZipModel{{230}, {1}, {0}, {0}, {0.5}, {0}, {0.5}}},
      {"zip within the tolerance", ZipModel{{230}, {0.5}, {1e-17}, {0.5}, {0.5}, {-1e-17}, {0.5}}, 3, 3, std::nullopt},
      {"zip just beyond the tolerance", ZipModel{{230}, {0.5}, {1e-15}, {0.5}, {0.5}, {0}, {0.5}}, 1, 1,
       ZipModel{{230}, {0.5 + 0.5e-15}, {0}, {0.5 + 0.5e-15}, {0.5}, {0}, {0.5}}},
      {"zip with a NaN share", ZipModel{{230}, {0.5}, {std::nan("")}, {0.5}, {0.5}, {0}, {0.5}}, 1, 1, std::nullopt},
  };
  for (const ZipCase& c : cases) {
    const DistLoad load = load_of(c.model, c.n_p, c.n_q);
    DistLoadVoltageModel model;
    // The flag starts as true, so the unchanged cases pass only if the function itself sets it to
    // false.
    bool rewritten = true;
    EXPECT_FALSE(linearize_load_voltage_model(load, model, rewritten)) << c.name;
    EXPECT_EQ(rewritten, c.expected.has_value()) << c.name;
    // Without a rewrite the output model carries no meaning for this test, so it is not read.
    if (!c.expected) continue;
    const ZipModel& zip = std::get<ZipModel>(model);
    const ZipModel& expected = *c.expected;
    EXPECT_EQ(zip.v_nom, expected.v_nom) << c.name;
    const std::pair<const FloatList*, const FloatList*> lists[] = {
        {&zip.alpha_z, &expected.alpha_z}, {&zip.alpha_i, &expected.alpha_i}, {&zip.alpha_p, &expected.alpha_p},
        {&zip.beta_z, &expected.beta_z},   {&zip.beta_i, &expected.beta_i},   {&zip.beta_p, &expected.beta_p}};
    for (const auto& [actual, wanted] : lists) {
      ASSERT_EQ(actual->size(), wanted->size()) << c.name;
      for (std::size_t k = 0; k < wanted->size(); ++k) EXPECT_NEAR((*actual)[k], (*wanted)[k], 1e-15) << c.name;
    }
  }
}

TEST(LinearizeLoadVoltageModel, BroadcastMessages) {
  // Some ZIP rows have more than one list of the wrong length. The message names the first one in
  // the order impedance, current, power.
  const std::pair<DistLoadVoltageModel, const char*> cases[] = {
      {ExponentialModel{{230}, {2, 2}, {1}}, "active exponent has length 2, expected 1 or 3"},
      {ExponentialModel{{230}, {2}, {1, 1}}, "reactive exponent has length 2, expected 1 or 3"},
      {ZipModel{{230}, {0.2, 0.2}, {0.4}, {0.4, 0.4}, {1}, {0}, {0}}, "ZIP impedance fraction has length 2, expected 1 or 3"},
      {ZipModel{{230}, {0.2}, {0.4, 0.4}, {0.4, 0.4}, {1}, {0}, {0}}, "ZIP current fraction has length 2, expected 1 or 3"},
      {ZipModel{{230}, {0.2}, {0.4}, {0.4, 0.4}, {1}, {0}, {0}}, "ZIP power fraction has length 2, expected 1 or 3"},
  };
  for (const auto& [model, message] : cases) {
    DistLoadVoltageModel out;
    bool rewritten = false;
    EXPECT_EQ(linearize_load_voltage_model(load_of(model, 3, 3), out, rewritten), message);
  }
}

}  // namespace
}  // namespace kelvane::dist
