// The neutral reduction and the LinDist3Flow preparation over the stored networks of
// tests/data/lindist, read and written through the network's stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/writer.h"
#include "dist/kron/neutral_kron.h"
#include "dist/lindist3flow/preparation.h"
#include "facade/stored/dto/multiconductor_network.h"

namespace kelvane::facade {
namespace {

// Runs neutral_kron_reduce and prepare_lindist3flow on networks read from stored JSON and checks
// the resulting tables, the reported steps and the error texts. A test loads the tables here,
// wraps them in a MulticonductorNetwork, calls one transform and takes either the outcome or the
// DistError out of the returned variant. The loaded tables stay in the test as the reference, so
// expected numbers are mostly computed from the stored values. Comparing the compact text of the
// input before and after a call shows that the transform left its argument alone. Tests share no
// state, so an edit made to one fixture cannot reach another test.
dist::MulticonductorNetworkTables fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(KELVANE_TEST_DATA_DIR) / "lindist" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto read = read_multiconductor_network_text(text.str());
  if (!read.ok()) ADD_FAILURE() << name << ": " << read.error().message();
  return std::move(read).value();
}

// Extras hold untyped JSON, so comparing them as compact text checks a whole value against one
// literal.
std::string lindist3flow_fixtures_compact(core::json::Value value) { return core::json::to_json_text(value, core::json::Layout::compact); }

// Searches linearly for an exact name and returns the first match. The reference points into the
// network passed in, which must outlive it. A miss records a failure without stopping the test and
// falls back to the first code, so the list must not be empty.
const dist::DistLineCode& linecode(const dist::MulticonductorNetworkTables& network, std::string_view name) {
  for (const dist::DistLineCode& code : network.linecodes) {
    if (code.name == name) return code;
  }
  ADD_FAILURE() << "no linecode " << name;
  return network.linecodes.front();
}

// The Schur complement of the last conductor and its recovery coefficients, from the stored matrices.
void expect_reduced(const dist::DistLineCode& source, const dist::DistLineCode& reduced,
                    const dist::NeutralCurrentRecovery& recovery) {
  // The neutral is the fourth conductor of the stored matrices, after the three phases, so the
  // source must be at least 4 by 4.
  const std::size_t p = 3;
  // Resistance and reactance have to be joined first, because the reduction multiplies and divides
  // complex numbers. With z(a,p) = z(p,b) = 0.1j and z(p,p) = 0.5j the correction is -0.01 / 0.5j
  // = 0.02j, which reducing the two matrices separately would not give in general.
  const auto z = [&](std::size_t i, std::size_t j) {
    return std::complex<double>(source.r_series[i][j], source.x_series[i][j]);
  };
  for (std::size_t a = 0; a < 3; ++a) {
    // A neutral grounded at both ends has no voltage drop, so its current is the sum of k times
    // the phase currents. With a mutual impedance of 0.1 and a self impedance of 0.4, k is -0.25:
    // the neutral returns a quarter of that phase's current.
    const std::complex<double> k = -z(p, a) / z(p, p);
    EXPECT_NEAR(recovery.k_re[a], k.real(), 1e-15);
    EXPECT_NEAR(recovery.k_im[a], k.imag(), 1e-15);
    for (std::size_t b = 0; b < 3; ++b) {
      // Putting that neutral current back into the phase equations leaves this 3 by 3 matrix.
      const std::complex<double> expected = z(a, b) - z(a, p) * z(p, b) / z(p, p);
      EXPECT_NEAR(reduced.r_series[a][b], expected.real(), 1e-14);
      EXPECT_NEAR(reduced.x_series[a][b], expected.imag(), 1e-14);
    }
  }
}

TEST(FourWireFixture, ReducesEveryNeutral) {
  const dist::MulticonductorNetworkTables tables = fixture("fourwire.json");
  const dist::MulticonductorNetwork input(tables);
  // Taken before the call, so that a change made through shared tables would show up in the later
  // comparison.
  const std::string before = write_multiconductor_network_compact(*input);
  auto result = dist::neutral_kron_reduce(input);
  // The std::get below throws on the wrong alternative, so this has to stop the test. The streamed
  // error text is evaluated only on failure, when the variant does hold a DistError.
  ASSERT_TRUE(std::holds_alternative<dist::KronReductionOutcome>(result))
      << dist::display_dist_error(std::get<dist::DistError>(result));
  const dist::KronReductionOutcome& outcome = std::get<dist::KronReductionOutcome>(result);
  const dist::MulticonductorNetworkTables& reduced = *outcome.network;
  EXPECT_EQ(write_multiconductor_network_compact(*input), before);

  // lc4 serves neutral lines only and is reduced in place; lc4s also serves l4, which has no neutral.
  ASSERT_EQ(reduced.linecodes.size(), 3u);
  EXPECT_EQ(reduced.linecodes[0].name, "lc4");
  EXPECT_EQ(reduced.linecodes[0].i_max, (dist::FloatList{400, 400, 400}));
  // The shared code must stay as it was, since l4 still refers to it. The reduced version is
  // appended under a new name, and the line at index 2 is pointed at that copy.
  EXPECT_EQ(reduced.linecodes[1], tables.linecodes[1]);
  EXPECT_EQ(reduced.linecodes[2].name, "lc4s__kron_4");
  EXPECT_EQ(reduced.lines[2].linecode, "lc4s__kron_4");
  EXPECT_EQ(reduced.lines[3].linecode, "lc4s");
  ASSERT_EQ(outcome.report.recoveries.size(), 2u);
  // Recoveries follow the order of the reduced codes: index 0 belongs to lc4 and index 1 to the
  // copy of lc4s. The expected values come from the unreduced matrices in the loaded tables.
  expect_reduced(tables.linecodes[0], linecode(reduced, "lc4"), outcome.report.recoveries[0]);
  expect_reduced(tables.linecodes[1], linecode(reduced, "lc4s__kron_4"), outcome.report.recoveries[1]);

  // Bus 4 calls its neutral terminal "4" and the others use "n", so the pairs show that the
  // terminal comes from the network and not from a fixed name.
  std::vector<std::string> eliminated;
  for (const dist::NeutralElimination& bus : outcome.report.buses) eliminated.push_back(bus.bus + "/" + bus.neutral_terminal);
  EXPECT_EQ(eliminated, (std::vector<std::string>{"1/n", "2/n", "3/n", "4/4"}));
  // Order counts here as well: the shunt and the transformer's grounding impedance are reported
  // ahead of the terminals of the buses.
  std::vector<std::string> actions;
  for (const dist::KronAction& action : outcome.report.actions) actions.push_back(action.action + " " + action.component);
  EXPECT_EQ(actions, (std::vector<std::string>{
                         "removed_neutral_only_shunt shunt/sh3", "removed_neutral_grounding_impedance transformer/t1/winding/1",
                         "removed_neutral_terminal bus/1", "removed_neutral_terminal bus/2",
                         "removed_neutral_terminal bus/3", "removed_neutral_terminal bus/4"}));
  EXPECT_EQ(reduced.switches[0].terminal_map_from, (dist::StringList{"1", "2", "3"}));
  // The limits are trimmed together with the terminal map, so both lists keep one entry per
  // remaining phase.
  EXPECT_EQ(reduced.switches[0].i_max, (dist::FloatList{600, 600, 600}));
  ASSERT_EQ(reduced.shunts.size(), 1u);
  EXPECT_EQ(reduced.shunts[0].b, (dist::FloatMatrix{{0.002}}));
  EXPECT_EQ(reduced.buses[0].v_min_phase, (dist::FloatList{207, 207, 207}));
  EXPECT_EQ(reduced.buses[0].v_max_phase, (dist::FloatList{253, 253, 253}));
  // The neutral list is emptied because no such terminal is left, while the earth terminal keeps
  // its entry.
  EXPECT_EQ(lindist3flow_fixtures_compact(*reduced.extras.find("bmopf_terminal_conventions")), R"({"earth":["g"],"neutral":[]})");
  ASSERT_EQ(outcome.findings.size(), 5u);
  EXPECT_EQ(outcome.findings[4].code(), "TRANSFORM.DIST.KRON_UNTYPED_RETAINED");

  // The written network shows the report's members in byte order, and reads back.
  const std::string written = write_multiconductor_network_compact(reduced);
  // The report travels inside the network's own stored form, under this key.
  const std::size_t at = written.find(R"("kelvane_neutral_kron":{"actions":[)");
  ASSERT_NE(at, std::string::npos);
  // Both searches start at the report, so an earlier "buses" member of the network itself cannot
  // be matched by mistake.
  EXPECT_LT(written.find(R"(],"buses":[)", at), written.find(R"(],"method":"explicit_neutral_schur_complement","recoveries":[)", at));
  auto back = read_multiconductor_network_text(written);
  ASSERT_TRUE(back.ok());
  // Writing, reading and writing again must give the same text, which shows that the reader keeps
  // what the writer put out.
  EXPECT_EQ(write_multiconductor_network_compact(back.value()), written);
}

TEST(FourWireFixture, GroundingAndOverrideRefusals) {
  dist::MulticonductorNetworkTables ungrounded = fixture("fourwire.json");
  // Index 1 is the bus named `2`. The reduction takes the neutral to be at ground voltage, so
  // without this grounding it refuses unless the caller opts in.
  ungrounded.buses[1].grounded.clear();
  auto refused = dist::neutral_kron_reduce(dist::MulticonductorNetwork(ungrounded));
  ASSERT_TRUE(std::holds_alternative<dist::DistError>(refused));
  EXPECT_EQ(dist::display_dist_error(std::get<dist::DistError>(refused)),
            "neutral Kron reduction failed: bus `2` neutral terminal `n` is not perfectly grounded; set "
            "allow_forced_ideal_ground only when idealizing it is intended");
  dist::NeutralKronOptions options;
  // An override pairs a bus with its neutral terminal. One that names no existing bus is an error
  // and is not silently ignored.
  options.neutral_overrides = {{"9", "n"}};
  auto unknown = dist::neutral_kron_reduce(dist::MulticonductorNetwork(fixture("fourwire.json")), options);
  ASSERT_TRUE(std::holds_alternative<dist::DistError>(unknown));
  EXPECT_EQ(dist::display_dist_error(std::get<dist::DistError>(unknown)),
            "neutral Kron reduction failed: neutral override names unknown bus `9`");
}

TEST(PrepareFixture, LowerKeepsLoadsIbrsAndUntypedObjects) {
  const dist::MulticonductorNetworkTables tables = fixture("prepare.json");
  const dist::MulticonductorNetwork input(tables);
  const std::string before = write_multiconductor_network_compact(*input);
  auto result = dist::prepare_lindist3flow(input, dist::PreparationPolicy::lower);
  ASSERT_TRUE(std::holds_alternative<dist::PreparationOutcome>(result))
      << dist::display_dist_error(std::get<dist::DistError>(result));
  const dist::PreparationOutcome& outcome = std::get<dist::PreparationOutcome>(result);
  std::vector<std::string> actions;
  for (const dist::PreparationAction& action : outcome.report.actions) {
    // An omitted open switch has no target, so "-" keeps the three-part form of the string.
    actions.push_back(std::string(dist::preparation_action_kind_name(action.kind)) + " " + action.source + " " +
                      action.target.value_or("-"));
  }
  // The sequence is part of the check: the capacitor becomes a shunt before the neutral reduction,
  // the switches follow, and line l2 gets one shunt for its from end and one for its to end.
  EXPECT_EQ(actions, (std::vector<std::string>{"capacitor_lowered capacitor.C1 shunt.__l3f-capacitor-C1",
                                               "neutral_kron_reduced network network",
                                               "open_switch_omitted switch.sw_open -",
                                               "closed_switch_lowered switch.sw1 line.__l3f-switch-sw1",
                                               "line_shunt_lowered line.l2 shunt.__l3f-line-l2-from-shunt",
                                               "line_shunt_lowered line.l2 shunt.__l3f-line-l2-to-shunt"}));
  const dist::MulticonductorNetworkTables& prepared = *outcome.network;
  EXPECT_EQ(prepared.loads, tables.loads);
  EXPECT_EQ(prepared.ibrs, tables.ibrs);
  EXPECT_EQ(prepared.untyped, tables.untyped);
  EXPECT_EQ(prepared.control_profiles, tables.control_profiles);
  // The capacitor's susceptances, star point reduced away: y = (q / 3) / (v / sqrt 3)^2 per phase.
  const double y = (300.0 / 3.0) / ((400.0 / std::sqrt(3.0)) * (400.0 / std::sqrt(3.0)));
  // In numbers: 400 / sqrt 3 is 230.94 V, its square is 53333.3, and 100 / 53333.3 gives 0.001875
  // S.
  EXPECT_NEAR(prepared.shunts[0].b[0][0], y, 1e-15);
  // A grounded star point leaves the phases uncoupled. A floating one would give -y / 3 here, or
  // -0.000625, and 2y / 3 on the diagonal.
  EXPECT_EQ(prepared.shunts[0].b[0][1], 0.0);
  // The value is so small that a tolerance of 1e-15 would be loose; 1e-21 is about two steps of a
  // double at this size.
  EXPECT_NEAR(prepared.shunts[1].b[2][2], 2.5e-6, 1e-21);
  EXPECT_EQ(write_multiconductor_network_compact(*input), before);
}

TEST(PrepareFixture, ApproximateRewritesLoadsAndIbrs) {
  const dist::MulticonductorNetworkTables tables = fixture("prepare.json");
  auto result = dist::prepare_lindist3flow(dist::MulticonductorNetwork(tables), dist::PreparationPolicy::approximate);
  ASSERT_TRUE(std::holds_alternative<dist::PreparationOutcome>(result))
      << dist::display_dist_error(std::get<dist::DistError>(result));
  const dist::PreparationOutcome& outcome = std::get<dist::PreparationOutcome>(result);
  const dist::MulticonductorNetworkTables& prepared = *outcome.network;
  // (V / v_nom)^g is expanded to first order in w = (V / v_nom)^2: (1 - g / 2) + (g / 2) w; V / v_nom
  // itself has g = 1, and a zip current share splits half and half.
  const auto zip = [&](std::size_t load) {
    return std::get<dist::ZipModel>(prepared.loads[load].voltage_model.get());
  };
  const dist::ZipModel current = zip(0);
  // At V / v_nom = 0.9 this gives 0.5 + 0.5 * 0.81 = 0.905 against the exact 0.9.
  EXPECT_EQ(current.alpha_z, (dist::FloatList{0.5, 0.5, 0.5}));
  EXPECT_EQ(current.alpha_p, (dist::FloatList{0.5, 0.5, 0.5}));
  EXPECT_EQ(current.beta_i, (dist::FloatList{0, 0, 0}));
  const auto& exponential = std::get<dist::ExponentialModel>(tables.loads[1].voltage_model.get());
  const double gamma_p = exponential.gamma_p[0];
  const double gamma_q = exponential.gamma_q[0];
  // The first source exponent is expected on all three phases. For g = 1.5 the shares are 0.75 and
  // 0.25, and at 0.9 of nominal voltage they give 0.8575 against an exact 0.8538.
  EXPECT_EQ(zip(1).alpha_z, dist::FloatList(3, gamma_p / 2));
  EXPECT_EQ(zip(1).alpha_p, dist::FloatList(3, 1 - gamma_p / 2));
  EXPECT_NEAR(zip(1).beta_z[2], gamma_q / 2, 1e-15);
  EXPECT_NEAR(zip(1).beta_p[2], 1 - gamma_q / 2, 1e-15);
  const auto& original = std::get<dist::ZipModel>(tables.loads[2].voltage_model.get());
  // Halving the current share keeps the sum of the shares: 0.3, 0.4 and 0.3 for z, i and p become
  // 0.5, 0 and 0.5.
  EXPECT_NEAR(zip(2).alpha_z[1], original.alpha_z[0] + original.alpha_i[0] / 2, 1e-15);
  EXPECT_NEAR(zip(2).alpha_p[1], original.alpha_p[0] + original.alpha_i[0] / 2, 1e-15);
  EXPECT_NEAR(zip(2).beta_z[0], original.beta_z[0] + original.beta_i[0] / 2, 1e-15);
  EXPECT_EQ(zip(2).alpha_i, (dist::FloatList{0, 0, 0}));
  // pv1: the available power shared by rating.
  ASSERT_EQ(prepared.generators.size(), 1u);
  const dist::DistGenerator& generator = prepared.generators[0];
  EXPECT_EQ(generator.name, "__l3f-ibr-pv1");
  const dist::DistIbr& pv = tables.ibrs[0];
  for (std::size_t k = 0; k < 3; ++k) {
    // With 9000 W available and ratings of 2000, 3000 and 5000 VA, the phases get 1800, 2700 and
    // 4500 W.
    EXPECT_DOUBLE_EQ(generator.p_nom[k], *pv.p_avail * pv.s_max[k] / (pv.s_max[0] + pv.s_max[1] + pv.s_max[2]));
  }
  // The available power is the upper bound and zero the lower, so the generator may be curtailed
  // but not raised.
  EXPECT_EQ(generator.p_max, generator.p_nom);
  EXPECT_EQ(generator.p_min, (dist::FloatList{0, 0, 0}));
  // The inverter now exists as a generator, and keeping its old record too would count its power
  // twice.
  EXPECT_TRUE(prepared.ibrs.empty());
  EXPECT_TRUE(prepared.control_profiles.empty());
  ASSERT_EQ(prepared.untyped.size(), 1u);
  EXPECT_EQ(prepared.untyped[0].class_name, "LoadShape");
}

TEST(PrepareFixture, AFailedPreparationLeavesTheInputBytes) {
  dist::MulticonductorNetworkTables tables = fixture("prepare.json");
  tables.ibrs[0].prime_mover = dist::DistPrimeMover::battery;
  tables.ibrs[0].name = "bat1";
  const dist::MulticonductorNetwork input(tables);
  const std::string before = write_multiconductor_network_compact(*input);
  // The approximate policy is needed to reach this refusal, because the lower policy keeps
  // inverters as they are and does not turn them into generators.
  auto result = dist::prepare_lindist3flow(input, dist::PreparationPolicy::approximate);
  ASSERT_TRUE(std::holds_alternative<dist::DistError>(result));
  EXPECT_EQ(dist::display_dist_error(std::get<dist::DistError>(result)),
            "LinDist3Flow preparation failed: IBR `bat1` supplies only one side of its active-power bounds");
  // A refusal must not leave a half-rewritten input behind.
  EXPECT_EQ(write_multiconductor_network_compact(*input), before);
}

}  // namespace
}  // namespace kelvane::facade
