// Branches written between buses of different base voltages and fixed phase shifters: the ohms and
// siemens the set states, and the branch the CGMES reader gets back from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <complex>
#include <string>
#include <vector>

#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/write/written.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::write_branches_tests {
namespace {

using cgmes_written::emit;
using cgmes_written::Written;
using Admittances = std::array<std::complex<double>, 4>;  // y11, y12, y21, y22

// The two-port admittances of a branch record in siemens, its per-unit values taken on the two ends'
// bases (a ratio of 0 is 1).
Admittances physical(const Branch& branch, double kv_from, double kv_to, double base_mva) {
  const std::complex<double> ys = 1.0 / std::complex<double>{branch.r, branch.x};
  const std::complex<double> tap =
      std::polar(branch.tap == 0.0 ? 1.0 : branch.tap, branch.shift * 3.14159265358979323846 / 180.0);
  std::complex<double> y_fr{0.0, branch.b / 2};
  std::complex<double> y_to = y_fr;
  if (branch.charging) {
    y_fr = {branch.charging->g_fr, branch.charging->b_fr};
    y_to = {branch.charging->g_to, branch.charging->b_to};
  }
  return {(ys + y_fr) / std::norm(tap) * base_mva / (kv_from * kv_from), -ys / std::conj(tap) * base_mva / (kv_from * kv_to),
          -ys / tap * base_mva / (kv_from * kv_to), (ys + y_to) * base_mva / (kv_to * kv_to)};
}

// The per-unit branch of a line of the given ohms and siemens (charging split evenly), on `base_mva`
// and the two ends' bases: its admittance matrix scaled, the series part as r and x and the rest of
// each end's self admittance as that end's charging.
Branch cgmes_write_line_of(double r, double x, double gch, double bch, double kv_from, double kv_to, double base_mva) {
  const std::complex<double> ys = 1.0 / std::complex<double>{r, x};
  const std::complex<double> half{gch / 2, bch / 2};
  const std::complex<double> y11 = (ys + half) * kv_from * kv_from / base_mva;
  const std::complex<double> y12 = -ys * kv_from * kv_to / base_mva;
  const std::complex<double> y22 = (ys + half) * kv_to * kv_to / base_mva;
  Branch branch = fixtures::branch(1, 2);
  const std::complex<double> z = -1.0 / y12;
  branch.r = z.real();
  branch.x = z.imag();
  branch.charging = BranchCharging{(y11 + y12).real(), (y11 + y12).imag(), (y22 + y12).real(), (y22 + y12).imag()};
  branch.b = branch.charging->b_fr + branch.charging->b_to;
  return branch;
}

BalancedNetwork two_levels(const Branch& line, double kv_from, double kv_to, double base_mva) {
  BalancedNetwork network = fixtures::network_of({1, 2});
  buses_mut(network)[0].base_kv = kv_from;
  buses_mut(network)[0].kind = BusKind::ref;
  buses_mut(network)[1].base_kv = kv_to;
  network.body_mut().base_mva = base_mva;
  network.body_mut().case_metadata.case_date = "2024-03-01T12:00:00Z";
  branches_mut(network).push_back(line);
  return network;
}

double stated(const std::string& text, const std::string& property) {
  const std::string open = "<cim:" + property + ">";
  const std::size_t at = text.find(open);
  if (at == std::string::npos) return 0.0;
  double value = 0;
  std::from_chars(text.data() + at + open.size(), text.data() + text.size(), value);
  return value;
}

// The one branch of the set read back, with the shunts the read finds at its to bus.
struct ReadBranch {
  Branch branch;
  std::vector<Shunt> shunts_at_to;
};

ReadBranch cgmes_write_read_back_with_shunts(const Written& written) {
  CgmesProfileSet set;
  for (const CgmesArtifact& artifact : written.artifacts) {
    set.push_back(CgmesProfileDocument{artifact.name, artifact.content});
  }
  ReaderContext context;
  CaseResult<BalancedNetwork> read = read_cgmes_profile_set(std::move(set), "case", context);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : display_case_error(read.error()));
  if (!read.ok() || read.value()->branches.size() != 1) return ReadBranch{};
  ReadBranch out{read.value()->branches[0], {}};
  for (const Shunt& shunt : read.value()->shunts) {
    if (shunt.bus == out.branch.to) out.shunts_at_to.push_back(shunt);
  }
  return out;
}

Branch cgmes_write_read_back(const Written& written) { return cgmes_write_read_back_with_shunts(written).branch; }

// The admittances a read-back branch and the shunts at its to bus give between the two buses.
Admittances physical_with_shunts(const ReadBranch& back, double kv_from, double kv_to) {
  Admittances y = physical(back.branch, kv_from, kv_to, 100.0);
  for (const Shunt& shunt : back.shunts_at_to) y[3] += std::complex<double>{shunt.g, shunt.b} / (kv_to * kv_to);
  return y;
}

void expect_near(const Admittances& ours, const Admittances& expected, const std::vector<std::size_t>& entries) {
  double largest = 0;
  for (const auto& value : expected) largest = std::max(largest, std::abs(value));
  for (const std::size_t k : entries) EXPECT_LE(std::abs(ours[k] - expected[k]), 1e-9 * largest) << "entry " << k;
}

struct LevelsCase {
  const char* name;
  double kv_from;
  double kv_to;
  double base_mva;
  double gch;
};

class CgmesLineBetweenLevels : public ::testing::TestWithParam<LevelsCase> {};

// A branch between two base voltages is a two-winding transformer whose ends are rated at the
// buses' base voltages: the series impedance and the from-end charging on end 1, the to-end
// charging a shunt compensator at the to end, and the reader's branch and shunt give the source's
// four admittances on its bus bases.
TEST_P(CgmesLineBetweenLevels, WrittenAsTransformerWithBothAdmittancesKept) {
  const LevelsCase& c = GetParam();
  const Branch line = cgmes_write_line_of(2.0, 30.0, c.gch, 2e-4, c.kv_from, c.kv_to, c.base_mva);
  const Written written = emit(two_levels(line, c.kv_from, c.kv_to, c.base_mva));
  EXPECT_FALSE(cgmes_written::has(written.eq(), "<cim:ACLineSegment"));
  EXPECT_EQ(cgmes_written::count(written.eq(), "<cim:PowerTransformer "), 1U);
  EXPECT_EQ(cgmes_written::count(written.eq(), "<cim:PowerTransformerEnd "), 2U);
  EXPECT_FALSE(cgmes_written::has(written.eq(), "TapChanger"));
  // End 1 is rated at the from bus's base and carries the series impedance in its ohms.
  const double z1 = c.kv_from * c.kv_from / c.base_mva;
  EXPECT_NEAR(stated(written.eq(), "PowerTransformerEnd.ratedU"), c.kv_from, 1e-12);
  EXPECT_NEAR(stated(written.eq(), "PowerTransformerEnd.r"), line.r * z1, 1e-9);
  EXPECT_NEAR(stated(written.eq(), "PowerTransformerEnd.x"), line.x * z1, 1e-9);
  EXPECT_FALSE(written.has_finding("asymmetric terminal charging"));
  EXPECT_EQ(cgmes_written::count(written.eq(), "<cim:LinearShuntCompensator "), 1U);
  EXPECT_TRUE(written.has_finding("1 branch(es) charged at their to end written as PowerTransformers"));
  // The reader takes 100 MVA; the physical admittances are what both sides share.
  const ReadBranch back = cgmes_write_read_back_with_shunts(written);
  EXPECT_NEAR(back.branch.tap, 1.0, 1e-15);
  ASSERT_EQ(back.shunts_at_to.size(), 1U);
  expect_near(physical_with_shunts(back, c.kv_from, c.kv_to), physical(line, c.kv_from, c.kv_to, c.base_mva),
              {0, 1, 2, 3});
}

INSTANTIATE_TEST_SUITE_P(Levels, CgmesLineBetweenLevels,
                         ::testing::Values(LevelsCase{"HigherToLower", 400.0, 220.0, 100.0, 0.0},
                                           LevelsCase{"LowerToHigher", 110.0, 380.0, 100.0, 0.0},
                                           LevelsCase{"OtherSystemBase", 400.0, 110.0, 50.0, 0.0},
                                           LevelsCase{"WithConductance", 225.0, 63.0, 100.0, 1e-6}),
                         [](const auto& info) { return std::string{info.param.name}; });

// A per-unit line whose charging is split evenly on its two bases, and a high-voltage to low-voltage
// reactance (154 kV to 0.4 kV): every entry of the admittance matrix comes back.
TEST(CgmesLineBetweenLevelsPlain, PerUnitChargingAndFarApartLevelsKept) {
  struct Case {
    double kv_from, kv_to, r, x, b;
  };
  for (const Case& c : {Case{345.0, 138.0, 0.01, 0.1, 0.2}, Case{154.0, 0.4, 0.0, 0.1, 0.0}}) {
    Branch line = fixtures::branch(1, 2);
    line.r = c.r;
    line.x = c.x;
    line.b = c.b;
    const Written written = emit(two_levels(line, c.kv_from, c.kv_to, 100.0));
    EXPECT_FALSE(written.has_finding("asymmetric"));
    const ReadBranch back = cgmes_write_read_back_with_shunts(written);
    EXPECT_EQ(back.shunts_at_to.size(), c.b != 0.0 ? 1U : 0U);
    expect_near(physical_with_shunts(back, c.kv_from, c.kv_to), physical(line, c.kv_from, c.kv_to, 100.0),
                {0, 1, 2, 3});
  }
}

// Lines on one level keep the from bus's base and the charging totals as they were.
TEST(CgmesLineBetweenLevelsPlain, OneLevelIsUnchanged) {
  Branch line = fixtures::branch(1, 2);
  line.b = 0.2;
  const Written written = emit(two_levels(line, 230.0, 230.0, 100.0));
  const double impedance_base = 230.0 * 230.0 / 100.0;
  EXPECT_NEAR(stated(written.eq(), "ACLineSegment.x"), 0.1 * impedance_base, 1e-12);
  EXPECT_NEAR(stated(written.eq(), "ACLineSegment.bch"), 0.2 / impedance_base, 1e-15);
  EXPECT_FALSE(written.has_finding("asymmetric"));
  const Branch back = cgmes_write_read_back(written);
  EXPECT_NEAR(back.x, 0.1, 1e-12);
  EXPECT_NEAR(back.b, 0.2, 1e-12);
}

// A fixed phase shifter with a ratio: end 1 is rated at the bus base times the ratio, and the linear
// tap changer's step reactances are on that same voltage, equal to the end's x.
TEST(CgmesFixedPhaseShifter, StepReactancesOnTheEndsRatedVoltage) {
  Branch shifter = fixtures::branch(1, 2);
  shifter.r = 0.0;
  shifter.x = 0.00975;
  shifter.tap = 0.902577;
  shifter.shift = 0.445071;
  const Written written = emit(two_levels(shifter, 380.0, 380.0, 100.0));
  const double rated1 = 380.0 * 0.902577;
  EXPECT_NEAR(stated(written.eq(), "PowerTransformerEnd.ratedU"), rated1, 1e-9);
  const double x = stated(written.eq(), "PowerTransformerEnd.x");
  EXPECT_NEAR(x, 0.00975 * rated1 * rated1 / 100.0, 1e-9);
  EXPECT_NEAR(stated(written.eq(), "PhaseTapChangerLinear.xMin"), x, 1e-12);
  EXPECT_NEAR(stated(written.eq(), "PhaseTapChangerLinear.xMax"), x, 1e-12);
  const Branch back = cgmes_write_read_back(written);
  expect_near(physical(back, 380.0, 380.0, 100.0), physical(shifter, 380.0, 380.0, 100.0), {0, 1, 2, 3});
}

}  // namespace
}  // namespace kelvane::tx::write_branches_tests
