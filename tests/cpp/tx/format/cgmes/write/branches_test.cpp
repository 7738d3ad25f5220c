// Lines written between buses of different base voltages: the ohms and siemens the set states, and
// the branch the CGMES reader gets back from them.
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

// The two-port admittances of an untapped branch record in siemens, its per-unit values taken on
// the two ends' bases.
Admittances physical(const Branch& branch, double kv_from, double kv_to, double base_mva) {
  const std::complex<double> ys = 1.0 / std::complex<double>{branch.r, branch.x};
  std::complex<double> y_fr{0.0, branch.b / 2};
  std::complex<double> y_to = y_fr;
  if (branch.charging) {
    y_fr = {branch.charging->g_fr, branch.charging->b_fr};
    y_to = {branch.charging->g_to, branch.charging->b_to};
  }
  return {(ys + y_fr) * base_mva / (kv_from * kv_from), -ys * base_mva / (kv_from * kv_to),
          -ys * base_mva / (kv_from * kv_to), (ys + y_to) * base_mva / (kv_to * kv_to)};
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

Branch cgmes_write_read_back(const Written& written) {
  CgmesProfileSet set;
  for (const CgmesArtifact& artifact : written.artifacts) {
    set.push_back(CgmesProfileDocument{artifact.name, artifact.content});
  }
  ReaderContext context;
  CaseResult<BalancedNetwork> read = read_cgmes_profile_set(std::move(set), "case", context);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : display_case_error(read.error()));
  if (!read.ok() || read.value()->branches.size() != 1) return Branch{};
  return read.value()->branches[0];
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

// A line of stated ohms and siemens: the set states them, and the reader's branch has the source's
// admittances on its bus bases.
TEST_P(CgmesLineBetweenLevels, OhmsOnBothBasesAndAdmittancesKept) {
  const LevelsCase& c = GetParam();
  const Branch line = cgmes_write_line_of(2.0, 30.0, c.gch, 2e-4, c.kv_from, c.kv_to, c.base_mva);
  const Written written = emit(two_levels(line, c.kv_from, c.kv_to, c.base_mva));
  EXPECT_NEAR(stated(written.eq(), "ACLineSegment.r"), 2.0, 1e-12);
  EXPECT_NEAR(stated(written.eq(), "ACLineSegment.x"), 30.0, 1e-12);
  EXPECT_NEAR(stated(written.eq(), "ACLineSegment.bch"), 2e-4, 1e-15);
  EXPECT_NEAR(stated(written.eq(), "ACLineSegment.gch"), c.gch, 1e-15);
  EXPECT_EQ(c.gch == 0.0, written.eq().find("ACLineSegment.gch") == std::string::npos);
  EXPECT_EQ(c.gch != 0.0, written.has_finding("asymmetric terminal charging"));
  // The reader takes 100 MVA; the physical admittances are what both sides share.
  const Branch back = cgmes_write_read_back(written);
  expect_near(physical(back, c.kv_from, c.kv_to, 100.0), physical(line, c.kv_from, c.kv_to, c.base_mva),
              {0, 1, 2, 3});
}

INSTANTIATE_TEST_SUITE_P(Levels, CgmesLineBetweenLevels,
                         ::testing::Values(LevelsCase{"HigherToLower", 400.0, 220.0, 100.0, 0.0},
                                           LevelsCase{"LowerToHigher", 110.0, 380.0, 100.0, 0.0},
                                           LevelsCase{"OtherSystemBase", 400.0, 110.0, 50.0, 0.0},
                                           LevelsCase{"WithConductance", 225.0, 63.0, 100.0, 1e-6}),
                         [](const auto& info) { return std::string{info.param.name}; });

// A per-unit line whose charging is split evenly on its two bases has ends that differ in siemens:
// the total is written with a finding, and the transfer admittance still comes back.
TEST(CgmesLineBetweenLevelsPlain, EvenPerUnitChargingIsFoldedAndTransferKept) {
  Branch line = fixtures::branch(1, 2);
  line.b = 0.2;
  const Written written = emit(two_levels(line, 345.0, 138.0, 100.0));
  const double impedance_base = 345.0 * 138.0 / 100.0;
  EXPECT_NEAR(stated(written.eq(), "ACLineSegment.x"), 0.1 * impedance_base, 1e-12);
  EXPECT_NEAR(stated(written.eq(), "ACLineSegment.r"), 0.01 * impedance_base, 1e-12);
  EXPECT_TRUE(written.has_finding("branch 1 (1-2): asymmetric terminal charging folded"));
  const Branch back = cgmes_write_read_back(written);
  expect_near(physical(back, 345.0, 138.0, 100.0), physical(line, 345.0, 138.0, 100.0), {1, 2});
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

}  // namespace
}  // namespace kelvane::tx::write_branches_tests
