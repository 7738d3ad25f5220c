/*
 * Runs the neutral reduction on small networks and compares the reduced tables, the JSON report
 * kept in the extras, the findings and the refusal messages. A test edits plain tables, turns them
 * into a network with share, and reads the result through outcome_of or failure_of, depending on
 * whether it expects success. Expected impedances come from a separate complex-number calculation,
 * so they do not lean on the code under test. Several tests also look at the input network
 * afterwards, since a reduction must leave its caller's data alone.
 */
#include "dist/kron/neutral_kron.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "dist/support/networks.h"
#include "support/non_finite.h"

namespace kelvane::dist::kron_neutral_kron_tests {
namespace {

using testing::compact;
using testing::four_wire_pair;
using testing::share;

using kelvane::testing::k_inf;

// Records the error text before std::get throws on the wrong alternative, so the log shows why the
// reduction refused. The returned reference points into the argument, so callers keep the variant
// in a named local for as long as they use the outcome.
const KronReductionOutcome& outcome_of(const std::variant<KronReductionOutcome, DistError>& result) {
  if (const auto* error = std::get_if<DistError>(&result)) ADD_FAILURE() << display_dist_error(*error);
  return std::get<KronReductionOutcome>(result);
}

// Success maps to a fixed marker, so one string comparison covers both results. The error kind is
// checked here once on behalf of the tests that compare messages.
std::string failure_of(const std::variant<KronReductionOutcome, DistError>& result) {
  const auto* error = std::get_if<DistError>(&result);
  if (error == nullptr) return "(reduced)";
  EXPECT_EQ(error->kind, DistErrorKind::kron_reduction);
  return display_dist_error(*error);
}

// The marker is not valid JSON, so a missing member cannot be mistaken for any report value.
std::string report_text(const MulticonductorNetwork& network) {
  std::optional<core::json::Value> report = network->extras.find(k_neutral_kron_key);
  return report ? compact(*report) : std::string("(none)");
}

TEST(NeutralKronReduce, NetworkWithoutNeutralComesBackShared) {
  MulticonductorNetworkTables tables;
  // Bus b has four terminals, yet x is neither grounded nor named by an override, so the count of
  // terminals alone must not make it a neutral.
  tables.buses = {testing::bus("a"), testing::bus("b", {"1", "2", "3", "x"})};
  const MulticonductorNetwork input = share(tables);
  auto result = neutral_kron_reduce(input);
  const KronReductionOutcome& outcome = outcome_of(result);
  // With nothing to eliminate the outcome holds the same record as the input, not an equal copy,
  // and no report member is added.
  EXPECT_TRUE(outcome.network.shares_record_with(input));
  EXPECT_EQ(outcome.report, KronReductionReport{});
  EXPECT_TRUE(outcome.findings.empty());
  EXPECT_EQ(report_text(outcome.network), "(none)");
}

TEST(NeutralKronReduce, GroundedNeutralOfAFourWireBus) {
  MulticonductorNetworkTables tables;
  tables.buses = {testing::four_wire_bus("b7")};
  // Two untyped objects lead to a single warning that carries their count, which is why two
  // findings are expected below and not three.
  tables.untyped = {UntypedObject{"LoadShape", "ls1", {}}, UntypedObject{"RegControl", "r1", {}}};
  const MulticonductorNetwork input = share(tables);
  auto result = neutral_kron_reduce(input);
  const KronReductionOutcome& outcome = outcome_of(result);
  EXPECT_EQ(outcome.network->buses[0].terminals, (StringList{"1", "2", "3"}));
  EXPECT_TRUE(outcome.network->buses[0].grounded.empty());
  ASSERT_EQ(outcome.findings.size(), 2u);
  const core::Diagnostic& finding = outcome.findings[0];
  EXPECT_EQ(finding.code(), "TRANSFORM.DIST.NEUTRAL_KRON_REDUCED");
  EXPECT_EQ(finding.severity, core::Severity::Remark);
  EXPECT_EQ(finding.message, "bus `b7` neutral terminal `4` was eliminated");
  EXPECT_EQ(finding.target, "/buses/b7/terminals");
  // The detail is a JSON value, so its text includes the quotes of the string.
  EXPECT_EQ(finding.details.at("neutral_terminal").json_text(), "\"4\"");
  EXPECT_EQ(outcome.findings[1].code(), "TRANSFORM.DIST.KRON_UNTYPED_RETAINED");
  EXPECT_EQ(outcome.findings[1].severity, core::Severity::Warning);
  EXPECT_EQ(outcome.findings[1].message, "2 untyped source object(s) were retained unchanged");
  EXPECT_FALSE(outcome.findings[1].target);
  // The source position counts from zero: terminal 4 is the last of 1, 2, 3, 4 and so sits at 3.
  // Without lines there is no impedance to reduce, and the recoveries stay empty.
  EXPECT_EQ(report_text(outcome.network),
            R"({"actions":[{"action":"removed_neutral_terminal","component":"bus/b7","details":{"terminal":"4"}}],)"
            R"("buses":[{"bus":"b7","grounding":"perfect","neutral_terminal":"4","source_position":3}],)"
            R"("method":"explicit_neutral_schur_complement","recoveries":[]})");
  // The caller's network is the one it was.
  EXPECT_EQ(input->buses[0].terminals.size(), 4u);
  EXPECT_EQ(report_text(input), "(none)");
  EXPECT_EQ(outcome.network->untyped, tables.untyped);
}

TEST(NeutralKronReduce, ForcedGroundAndOverrides) {
  MulticonductorNetworkTables tables;
  // Bus b7 has a recognisable neutral but no grounding, while Feeder grounds x, a name that is
  // taken as the neutral only through an override.
  tables.buses = {testing::bus("b7", {"1", "2", "3", "4"}), testing::bus("Feeder", {"a", "b", "c", "x"}, {"x"})};
  NeutralKronOptions options;
  EXPECT_EQ(failure_of(neutral_kron_reduce(share(tables), options)),
            "neutral Kron reduction failed: bus `b7` neutral terminal `4` is not perfectly grounded; set "
            "allow_forced_ideal_ground only when idealizing it is intended");
  // The permission affects b7 alone. Feeder is declared grounded at x, so its elimination is still
  // reported as perfect.
  options.allow_forced_ideal_ground = true;
  // The override finds its bus regardless of case, and the report keeps the bus's own spelling,
  // Feeder.
  options.neutral_overrides = {{"FEEDER", "x"}};
  auto result = neutral_kron_reduce(share(tables), options);
  const KronReductionOutcome& outcome = outcome_of(result);
  ASSERT_EQ(outcome.report.buses.size(), 2u);
  EXPECT_EQ(outcome.report.buses[0].grounding, NeutralGrounding::forced_ideal);
  // A forced ground raises a warning with its own code, where a declared ground gives only a
  // remark.
  EXPECT_EQ(outcome.findings[0].code(), "TRANSFORM.DIST.NEUTRAL_KRON_FORCED_GROUND");
  EXPECT_EQ(outcome.findings[0].severity, core::Severity::Warning);
  EXPECT_EQ(outcome.report.buses[1], (NeutralElimination{"Feeder", "x", 3, NeutralGrounding::perfect}));
  EXPECT_EQ(outcome.network->buses[1].terminals, (StringList{"a", "b", "c"}));

  // The override must match exactly one terminal of the bus, and 9 matches none, so the run stops
  // instead of falling back to terminal 4.
  options.neutral_overrides = {{"b7", "9"}};
  EXPECT_EQ(failure_of(neutral_kron_reduce(share(tables), options)),
            "neutral Kron reduction failed: bus `b7` neutral override `9` does not name exactly one declared terminal");
  // The first override is valid here, which leaves the unknown bus as the only cause of the
  // refusal. A mistyped bus name is an error and is not skipped.
  options.neutral_overrides = {{"b7", "4"}, {"feeder9", "n"}};
  EXPECT_EQ(failure_of(neutral_kron_reduce(share(tables), options)),
            "neutral Kron reduction failed: neutral override names unknown bus `feeder9`");
}

// An independent Schur complement of the neutral position p, and the recovery coefficients.
struct Reference {
  // Rows, columns and the entries of k follow the retained positions in ascending order. With p =
  // 3 they are 0, 1 and 2.
  std::vector<std::vector<std::complex<double>>> reduced;
  std::vector<std::complex<double>> k;
};
// Holding the neutral at zero voltage drop gives 0 = sum of z(p,a) I(a) + z(p,p) I(p). Hence I(p)
// is the sum of k(a) I(a) with k(a) = -z(p,a) / z(p,p), and putting that back into the phase rows
// leaves z(a,b) - z(a,p) z(p,b) / z(p,p). The caller must pass a nonzero z(p,p).
Reference schur(const FloatMatrix& r, const FloatMatrix& x, std::size_t p) {
  const std::size_t n = r.size();
  const auto z = [&](std::size_t i, std::size_t j) { return std::complex<double>(r[i][j], x[i][j]); };
  Reference out;
  for (std::size_t a = 0; a < n; ++a) {
    if (a == p) continue;
    // The coefficient uses row p, not column p. The two agree for symmetric matrices only.
    out.k.push_back(-z(p, a) / z(p, p));
    std::vector<std::complex<double>> row;
    for (std::size_t b = 0; b < n; ++b) {
      if (b != p) row.push_back(z(a, b) - z(a, p) * z(p, b) / z(p, p));
    }
    out.reduced.push_back(row);
  }
  return out;
}

TEST(NeutralKronReduce, LinecodeReducedInPlaceIsTheSchurComplement) {
  MulticonductorNetworkTables tables = four_wire_pair();
  // This reference stays bound to the local tables, not to the reduced network, so the expected
  // values further down are still computed from the four by four matrices.
  DistLineCode& code = tables.linecodes[0];
  // The phases differ from each other, so a result with swapped rows or columns would not pass.
  code.r_series = {{0.31, 0.09, 0.08, 0.095}, {0.09, 0.32, 0.085, 0.1}, {0.08, 0.085, 0.3, 0.09}, {0.095, 0.1, 0.09, 0.5}};
  code.x_series = {{0.8, 0.35, 0.3, 0.33}, {0.35, 0.79, 0.32, 0.34}, {0.3, 0.32, 0.81, 0.31}, {0.33, 0.34, 0.31, 0.9}};
  code.b_from = testing::uniform(4, 3e-6, -1e-6);
  // The neutral entry has to be infinite, because a finite current limit on the neutral makes the
  // reduction refuse. The finite neutral entry of s_max below is simply dropped.
  code.i_max = FloatList{400, 400, 400, k_inf};
  code.s_max = FloatList{1, 2, 3, 4};
  auto result = neutral_kron_reduce(share(tables));
  const KronReductionOutcome& outcome = outcome_of(result);
  // One line uses this linecode, so it is replaced under its own name and no second linecode
  // appears.
  ASSERT_EQ(outcome.network->linecodes.size(), 1u);
  const DistLineCode& reduced = outcome.network->linecodes[0];
  EXPECT_EQ(reduced.name, "lc4");
  EXPECT_EQ(reduced.n_conductors, 3u);
  EXPECT_EQ(reduced.source, "kron_reduction");
  EXPECT_EQ(reduced.i_max, (FloatList{400, 400, 400}));
  EXPECT_EQ(reduced.s_max, (FloatList{1, 2, 3}));
  EXPECT_EQ(reduced.b_from, testing::uniform(3, 3e-6, -1e-6));  // rows and columns deleted, no complement
  // Position 3 is where the line maps its neutral, and it indexes the series matrices directly.
  const Reference expected = schur(code.r_series, code.x_series, 3);
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = 0; b < 3; ++b) {
      EXPECT_NEAR(reduced.r_series[a][b], expected.reduced[a][b].real(), 1e-14);
      EXPECT_NEAR(reduced.x_series[a][b], expected.reduced[a][b].imag(), 1e-14);
    }
  }
  ASSERT_EQ(outcome.report.recoveries.size(), 1u);
  // The recovery records what is needed to compute the eliminated neutral current later: the
  // coefficients, the positions they belong to, and the linecode before and after.
  const NeutralCurrentRecovery& recovery = outcome.report.recoveries[0];
  EXPECT_EQ(recovery.linecode, "lc4");
  EXPECT_EQ(recovery.source_linecode, "lc4");
  EXPECT_EQ(recovery.eliminated_position, 3u);
  EXPECT_EQ(recovery.retained_positions, (std::vector<std::uint64_t>{0, 1, 2}));
  for (std::size_t a = 0; a < 3; ++a) {
    EXPECT_NEAR(recovery.k_re[a], expected.k[a].real(), 1e-15);
    EXPECT_NEAR(recovery.k_im[a], expected.k[a].imag(), 1e-15);
  }
  // Both maps lose the neutral at the same position, so that conductor k still means the same
  // phase at each end and in the three by three matrices.
  EXPECT_EQ(outcome.network->lines[0].terminal_map_from, (StringList{"1", "2", "3"}));
  EXPECT_EQ(outcome.network->lines[0].terminal_map_to, (StringList{"1", "2", "3"}));
}

TEST(NeutralKronReduce, SymmetricImpedanceGivesEqualRecoveryCoefficients) {
  MulticonductorNetworkTables tables = four_wire_pair();
  auto result = neutral_kron_reduce(share(tables));
  const KronReductionOutcome& outcome = outcome_of(result);
  // The neutral couples equally to the three phases, so one value serves for all of them: -(0.05 +
  // 0.15i) / (0.2 + 0.4i) = -0.35 - 0.05i.
  const std::complex<double> k = -std::complex<double>(0.05, 0.15) / std::complex<double>(0.2, 0.4);
  for (std::size_t a = 0; a < 3; ++a) {
    EXPECT_NEAR(outcome.report.recoveries[0].k_re[a], k.real(), 1e-15);
    EXPECT_NEAR(outcome.report.recoveries[0].k_im[a], k.imag(), 1e-15);
  }
}

TEST(NeutralKronReduce, SharedLinecodeGetsANewNameForItsNeutralLines) {
  MulticonductorNetworkTables tables = four_wire_pair();
  // A second four-conductor line between buses without a neutral shares the linecode.
  tables.buses.push_back(testing::bus("c", {"1", "2", "3", "5"}));
  // Terminal 5 is not taken as a neutral, so l2 keeps four conductors and still needs the
  // unreduced matrices.
  tables.buses.push_back(testing::bus("d", {"1", "2", "3", "5"}));
  // The line spells the linecode in capitals and must still find lc4. Its spelling is left as it
  // was, since l2 itself is not changed.
  tables.lines.push_back(testing::line("l2", "c", "d", {"1", "2", "3", "5"}, "LC4"));
  // This copy is made before the first run, so the second run differs only by the linecode added
  // to it below.
  MulticonductorNetworkTables named = tables;
  auto result = neutral_kron_reduce(share(tables));
  const KronReductionOutcome& outcome = outcome_of(result);
  ASSERT_EQ(outcome.network->linecodes.size(), 2u);
  // The original must stay intact for l2. Reducing it in place would leave that line with four
  // terminals and three conductors.
  EXPECT_EQ(outcome.network->linecodes[0], tables.linecodes[0]);
  EXPECT_EQ(outcome.network->linecodes[1].name, "lc4__kron_4");
  EXPECT_EQ(outcome.network->linecodes[1].n_conductors, 3u);
  EXPECT_EQ(outcome.network->lines[0].linecode, "lc4__kron_4");
  EXPECT_EQ(outcome.network->lines[1].linecode, "LC4");
  EXPECT_EQ(outcome.report.recoveries[0].linecode, "lc4__kron_4");
  EXPECT_EQ(outcome.report.recoveries[0].source_linecode, "lc4");

  // The name that the reduction would choose is already taken, though in capitals. Names are
  // compared without case, so the new linecode gets a further suffix, and it is appended at index
  // 2 after the two existing ones.
  named.linecodes.push_back(testing::linecode("LC4__KRON_4", 2));
  auto renamed = neutral_kron_reduce(share(named));
  EXPECT_EQ(outcome_of(renamed).network->linecodes[2].name, "lc4__kron_4_2");
}

// The same neutral impedance passes at first and fails once an unrelated phase entry grows,
// because the limit scales with the largest entry of the matrix.
TEST(NeutralKronReduce, NearSingularThresholdFollowsTheLargestEntry) {
  MulticonductorNetworkTables tables = four_wire_pair();
  DistLineCode& code = tables.linecodes[0];
  code.r_series = testing::diagonal(4, 0.5);
  // With zero reactance the neutral self impedance is its resistance alone, so the value set below
  // is compared directly with the threshold.
  code.x_series = testing::zeros(4);
  code.r_series[3][3] = 1.5e-12;  // above 1e-12 with every entry below 1
  EXPECT_EQ(failure_of(neutral_kron_reduce(share(tables))), "(reduced)");
  code.r_series[0][0] = 2.0;  // the threshold becomes 2e-12
  EXPECT_EQ(failure_of(neutral_kron_reduce(share(tables))),
            "neutral Kron reduction failed: linecode `lc4` neutral self impedance is singular or near-singular");
}

// One network holds an element of each kind, so that a single run shows how lists, maps and
// matrices lose the same conductor. The neutral is called n at bus a and 4 at bus b, and the two
// names must be handled per bus.
TEST(NeutralKronReduce, LimitsShuntsSwitchesWindingsAndBounds) {
  MulticonductorNetworkTables tables = four_wire_pair();
  tables.buses[0].terminals = {"1", "2", "3", "n"};
  // The duplicate is deliberate: both entries have to go, or the bus would stay grounded at a
  // terminal it no longer has.
  tables.buses[0].grounded = {"n", "n"};
  tables.lines[0].terminal_map_from = {"1", "2", "3", "n"};
  tables.lines[0].i_max = FloatList{100, 100, 100, k_inf};
  tables.lines[0].s_max = FloatList{5, 5, 5, 9};
  // The three shunts cover three results. The first sits on the neutral alone and disappears, the
  // second loses its second row and column and keeps g = 1 and b = 5, and the third never touches
  // the neutral and stays equal to its input.
  tables.shunts = {testing::shunt("sh1", "a", {"n"}, {{1.0}}, {{2.0}}),
                   testing::shunt("sh2", "b", {"1", "4"}, {{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}),
                   testing::shunt("sh3", "b", {"1", "2"}, testing::zeros(2), testing::zeros(2))};
  // Each end of a switch uses its own bus's neutral name, so n at bus a pairs with 4 at bus b. The
  // first switch keeps its phase contact, while the second has only the neutral contact and is
  // removed.
  tables.switches = {testing::switch_between("sw1", "a", "b", {"1", "n"}, {"1", "4"}),
                     testing::switch_between("sw2", "a", "b", {"n"}, {"4"})};
  tables.switches[0].i_max = FloatList{200, k_inf};
  DistTransformer transformer;
  transformer.name = "t1";
  transformer.windings = {DistWinding{}, DistWinding{}};
  // The winding spells its bus in capitals, so the neutral is found only if the lookup ignores
  // case.
  transformer.windings[0].bus = "A";
  transformer.windings[0].terminal_map = {"1", "2", "3", "n"};
  // An impedance between the winding's neutral and ground has no place once the neutral terminal
  // is gone. It is cleared, and the report lists that as an action of its own.
  transformer.windings[0].r_neutral = 0.5;
  transformer.windings[1].bus = "b";
  transformer.windings[1].terminal_map = {"1", "2", "3", "4"};
  tables.transformers = {transformer};
  tables.loads = {testing::load("ld", "b", {"1", "4"})};
  DistGenerator generator;
  generator.name = "g";
  generator.bus = "b";
  // The neutral comes first here, so index 0 must be deleted from the limits: {inf, 50} becomes
  // {50} and {3, 4} becomes {4}. Cutting off the last entry would keep the wrong values.
  generator.terminal_map = {"4", "1"};
  generator.i_max = FloatList{k_inf, 50};
  generator.s_max = FloatList{3, 4};
  tables.generators = {generator};
  tables.sources[0].terminal_map = {"1", "2", "3", "n"};
  // Magnitudes, angles and costs are aligned with the terminal map, so each list must drop its
  // fourth entry together with it.
  tables.sources[0].v_magnitude = {230, 230, 230, 0};
  tables.sources[0].v_angle = {0, -2, 2, 0};
  tables.sources[0].energy_cost_rate = FloatList{1, 1, 1, 1};
  // Once the neutral is ideal ground, a phase-to-neutral bound is a phase-to-ground bound. It is
  // merged with the scalar minimum by taking the tighter value, so max(0.9, 0.95) gives 0.95 for
  // each phase.
  tables.buses[0].vpn_min = FloatList{0.9, 0.9, 0.9};
  tables.buses[0].v_min = 0.95;
  tables.buses[0].vn_max = 0.1;
  tables.buses[1].vpn_min = FloatList{0.9, 0.9, 0.9};
  // The middle entry has no usable value, so only the 1.05 from the list below applies to that
  // phase. For the other two phases min(1.1, 1.05) gives the same result.
  tables.buses[1].vpn_max = FloatList{1.1, std::numeric_limits<double>::quiet_NaN(), 1.1};
  // Four entries mean one for each terminal, and the neutral's entry is removed before the merge
  // with vpn_max.
  tables.buses[1].v_max_phase = FloatList{1.05, 1.05, 1.05, 1.05};
  // Only string entries that name an eliminated terminal are removed from the neutral list. The
  // number 4 is kept although the string "4" goes, both copies of n go, and the earth list is not
  // touched.
  tables.extras = testing::extras_of(R"({"bmopf_terminal_conventions":{"earth":["n"],"neutral":["n",4,"4","x","n"]}})");
  auto result = neutral_kron_reduce(share(tables));
  const KronReductionOutcome& outcome = outcome_of(result);
  const MulticonductorNetworkTables& reduced = *outcome.network;
  EXPECT_EQ(reduced.lines[0].i_max, (FloatList{100, 100, 100}));
  EXPECT_EQ(reduced.lines[0].s_max, (FloatList{5, 5, 5}));
  ASSERT_EQ(reduced.shunts.size(), 2u);
  EXPECT_EQ(reduced.shunts[0].terminal_map, StringList{"1"});
  EXPECT_EQ(reduced.shunts[0].g, (FloatMatrix{{1}}));
  EXPECT_EQ(reduced.shunts[0].b, (FloatMatrix{{5}}));
  // With sh1 gone the later shunts move up, so the input's index 2 is index 1 here.
  EXPECT_EQ(reduced.shunts[1], tables.shunts[2]);
  ASSERT_EQ(reduced.switches.size(), 1u);
  EXPECT_EQ(reduced.switches[0].terminal_map_from, StringList{"1"});
  EXPECT_EQ(reduced.switches[0].terminal_map_to, StringList{"1"});
  EXPECT_EQ(reduced.switches[0].i_max, FloatList{200});
  EXPECT_EQ(reduced.transformers[0].windings[0].terminal_map, (StringList{"1", "2", "3"}));
  EXPECT_FALSE(reduced.transformers[0].windings[0].r_neutral);
  EXPECT_EQ(reduced.loads[0].terminal_map, StringList{"1"});
  EXPECT_EQ(reduced.generators[0].terminal_map, StringList{"1"});
  EXPECT_EQ(reduced.generators[0].i_max, FloatList{50});
  EXPECT_EQ(reduced.generators[0].s_max, FloatList{4});
  EXPECT_EQ(reduced.sources[0].v_magnitude, (FloatList{230, 230, 230}));
  EXPECT_EQ(reduced.sources[0].v_angle, (FloatList{0, -2, 2}));
  EXPECT_EQ(reduced.sources[0].energy_cost_rate, (FloatList{1, 1, 1}));
  const DistBus& a = reduced.buses[0];
  EXPECT_EQ(a.v_min_phase, (FloatList{0.95, 0.95, 0.95}));
  EXPECT_FALSE(a.v_min);
  EXPECT_FALSE(a.vpn_min);
  EXPECT_FALSE(a.vn_max);
  EXPECT_TRUE(a.grounded.empty());
  const DistBus& b = reduced.buses[1];
  EXPECT_EQ(b.v_min_phase, (FloatList{0.9, 0.9, 0.9}));
  EXPECT_EQ(b.v_max_phase, (FloatList{1.05, 1.05, 1.05}));  // a NaN bound yields the other value
  EXPECT_FALSE(b.vpn_max);
  EXPECT_EQ(compact(*reduced.extras.find("bmopf_terminal_conventions")), R"({"earth":["n"],"neutral":[4,"x"]})");
  std::string report = report_text(outcome.network);
  // The comparison stops where the buses member starts, so it covers the actions alone. Element
  // actions come before the bus terminals, and windings are numbered from 1, so windings[0] is
  // winding/1.
  EXPECT_EQ(report.substr(0, report.find(R"(,"buses")")),
            R"({"actions":[{"action":"removed_neutral_only_shunt","component":"shunt/sh1","details":{}},)"
            R"({"action":"removed_neutral_only_switch","component":"switch/sw2","details":{}},)"
            R"({"action":"removed_neutral_grounding_impedance","component":"transformer/t1/winding/1","details":{}},)"
            R"({"action":"removed_neutral_terminal","component":"bus/a","details":{"terminal":"n"}},)"
            R"({"action":"removed_neutral_terminal","component":"bus/b","details":{"terminal":"4"}}])");
}

TEST(NeutralKronReduce, SecondRunReplacesTheReport) {
  MulticonductorNetworkTables tables = four_wire_pair();
  // The earlier member is a plain string, so the new report has to replace it whatever its type.
  // The unrelated member zeta must survive.
  tables.extras = testing::extras_of(R"({"kelvane_neutral_kron":"earlier","zeta":1})");
  auto result = neutral_kron_reduce(share(tables));
  const std::string text = compact(outcome_of(result).network->extras.object());
  EXPECT_EQ(text.find("earlier"), std::string::npos);
  // The prefix is exactly 35 characters long and ends with the colon after the actions key.
  EXPECT_EQ(text.substr(0, 35), R"({"kelvane_neutral_kron":{"actions":)");
  EXPECT_NE(text.find(R"(,"zeta":1})"), std::string::npos);
  // Nothing left to eliminate: the earlier member stays.
  auto again = neutral_kron_reduce(outcome_of(result).network);
  EXPECT_EQ(compact(outcome_of(again).network->extras.object()), text);
}

TEST(NeutralKronReduce, LongBusIdsKeepTheFindingWithoutTarget) {
  MulticonductorNetworkTables tables;
  tables.buses = {testing::four_wire_bus(std::string(8200, 'b'))};
  auto result = neutral_kron_reduce(share(tables));
  const core::Diagnostic& finding = outcome_of(result).findings.at(0);
  EXPECT_FALSE(finding.target);
  // The target would be 7 bytes for "/buses/", 8200 for the name and 10 for "/terminals", 8217 in
  // total. The finding itself is kept, and its details give the size of what was dropped.
  EXPECT_EQ(finding.details.at("dropped_target_bytes").json_text(), "8217");
}

// Each case starts from the valid four-wire pair and changes it so that one rule breaks. The
// message column leaves out the common prefix, which the loop adds.
TEST(NeutralKronReduce, Refusals) {
  struct Case {
    const char* name;
    std::function<void(MulticonductorNetworkTables&)> edit;
    const char* message;
  };
  using T = MulticonductorNetworkTables;
  const Case cases[] = {
      {"multiple candidates",
       [](T& t) {
         // Names from the earth list and from the neutral list both count as candidates, so n and
         // g compete and the reduction does not pick one for itself.
         t.buses[0].terminals = {"a", "b", "c", "n", "g"};
         t.extras = testing::extras_of(R"({"bmopf_terminal_conventions":{"earth":["g"],"neutral":["n"]}})");
       },
       "bus `a` has multiple candidate neutral terminals [\"n\", \"g\"]"},
      {"candidate declared twice", [](T& t) { t.buses[0].terminals = {"1", "2", "3", "n", "n"}; },
       "bus `a` has multiple candidate neutral terminals [\"n\", \"n\"]"},
      {"unknown linecode", [](T& t) { t.lines[0].linecode = "nowhere"; },
       "line `l1` references unknown linecode `nowhere`"},
      {"repeated neutral in a line map", [](T& t) { t.lines[0].terminal_map_from = {"1", "4", "3", "4"}; },
       "line `l1` from map repeats neutral terminal `4`"},
      {"neutral at different positions", [](T& t) { t.lines[0].terminal_map_to = {"4", "2", "3", "1"}; },
       "line `l1` maps its neutral at different conductor positions 3 and 0"},
      {"neutral at one endpoint", [](T& t) { t.lines[0].terminal_map_to = {"1", "2", "3", "1"}; },
       "line `l1` carries a neutral at only one endpoint"},
      {"neutral past the conductor count", [](T& t) { t.linecodes[0] = testing::linecode("lc4", 3); },
       "linecode `lc4` has 3 conductors but a line maps its neutral at position 3"},
      {"series matrix larger than the conductor count",
       [](T& t) {
         // Both matrices are five by five and agree with each other, but the linecode still
         // declares four conductors, and that count is what they are measured against.
         t.linecodes[0].r_series = testing::uniform(5, 0.2, 0.05);
         t.linecodes[0].x_series = testing::uniform(5, 0.4, 0.15);
       },
       "linecode `lc4` resistance is not a 4 by 4 conductor matrix"},
      {"reactance rows", [](T& t) { t.linecodes[0].x_series[2].pop_back(); },
       "linecode `lc4` reactance is not a 4 by 4 conductor matrix"},
      {"non-finite resistance", [](T& t) { t.linecodes[0].r_series[1][0] = k_inf; },
       "linecode `lc4` resistance contains a non-finite value"},
      {"near-singular neutral",
       [](T& t) {
         t.linecodes[0].r_series = testing::diagonal(4, 2.0);
         t.linecodes[0].x_series = testing::zeros(4);
         // The largest entry is 2.0, which puts the threshold at 2e-12, and 1e-13 lies below it.
         t.linecodes[0].r_series[3][3] = 1e-13;
       },
       "linecode `lc4` neutral self impedance is singular or near-singular"},
      {"only the neutral",
       [](T& t) {
         // The neutral is the only conductor, at position 0, so removing it would leave an empty
         // matrix.
         t.linecodes[0] = testing::linecode("lc4", 1);
         t.lines[0].terminal_map_from = t.lines[0].terminal_map_to = {"4"};
       },
       "linecode `lc4` has no retained conductor after eliminating its neutral"},
      {"shunt matrix of the linecode", [](T& t) { t.linecodes[0].b_to = testing::zeros(3); },
       "linecode `lc4` to susceptance is not a 4 by 4 conductor matrix"},
      {"neutral current limit", [](T& t) { t.linecodes[0].i_max = FloatList{400, 400, 400, 100}; },
       "linecode `lc4` has a neutral current limit that the reduced network cannot represent"},
      {"line neutral current limit",
       [](T& t) { t.lines[0].i_max = FloatList{400, 400, 400, std::numeric_limits<double>::quiet_NaN()}; },
       "line `l1` has a neutral current limit that the reduced network cannot represent"},
      {"load on the neutral alone", [](T& t) { t.loads = {testing::load("ld1", "b", {"4"})}; },
       "load `ld1` terminal map has no retained terminal after neutral elimination"},
      {"generator on the neutral alone",
       [](T& t) {
         t.generators = {DistGenerator{}};
         t.generators[0].name = "g1";
         // The capital letter makes the case depend on bus names being compared without case.
         t.generators[0].bus = "B";
         t.generators[0].terminal_map = {"4"};
       },
       "generator `g1` has no retained terminal after neutral elimination"},
      {"source on the neutral alone", [](T& t) { t.sources[0].terminal_map = {"4"}; },
       "voltage source `vs` has no retained terminal after neutral elimination"},
      {"IBR with a neutral leg",
       [](T& t) {
         t.ibrs = {DistIbr{}};
         t.ibrs[0].name = "pv1";
         t.ibrs[0].bus = "b";
         // A phase leg would remain here, yet the inverter is refused. Loads and generators in the
         // same position just lose the neutral terminal.
         t.ibrs[0].terminal_map = {"1", "4"};
       },
       "IBR `pv1` contains an active neutral leg; this projection cannot preserve neutral-current physics"},
      {"capacitor with a neutral",
       [](T& t) {
         t.capacitors = {DistCapacitor{}};
         t.capacitors[0].name = "c1";
         t.capacitors[0].bus = "a";
         // A capacitor that touches the neutral is refused even with three phases left, so it must
         // become a shunt before the reduction runs. Its neutral coupling can then be cut out of a
         // matrix.
         t.capacitors[0].terminal_map = {"1", "2", "3", "4"};
       },
       "capacitor `c1` contains an explicit neutral; convert it to a typed shunt before neutral reduction"},
      {"shunt matrices", [](T& t) { t.shunts = {testing::shunt("sh", "a", {"1", "4"}, {{1}}, testing::zeros(2))}; },
       "shunt `sh` conductance is not a 2 by 2 conductor matrix"},
      {"switch with a neutral at one end",
       [](T& t) { t.switches = {testing::switch_between("sw", "a", "b", {"1", "4"}, {"1", "2"})}; },
       "switch `sw` carries a neutral at only one endpoint"},
      {"switch left without a terminal at one end",
       [](T& t) { t.switches = {testing::switch_between("sw", "a", "b", {"4"}, {"1", "4"})}; },
       "switch `sw` has no retained terminal after neutral elimination"},
      {"winding on the neutral alone",
       [](T& t) {
         t.transformers = {DistTransformer{}};
         t.transformers[0].name = "t1";
         t.transformers[0].windings = {DistWinding{}};
         t.transformers[0].windings[0].bus = "a";
         t.transformers[0].windings[0].terminal_map = {"4"};
       },
       "transformer `t1` winding 1 terminal map has no retained terminal after neutral elimination"},
      {"phase bound length", [](T& t) { t.buses[0].v_min_phase = FloatList{0.9, 0.9}; },
       "bus `a` phase minimum bound has 2 entries; expected 3 phase entries or 4 terminal entries"},
      {"vpn_max length", [](T& t) { t.buses[1].vpn_max = FloatList{1.1}; },
       "bus `b` vpn_max has 1 entries; expected 3"},
      {"contradictory bounds",
       [](T& t) {
         // The phase-to-neutral minimum becomes a phase minimum, and on the second phase 1.2
         // exceeds the maximum of 1.1. The other two phases are consistent, so one bad phase is
         // enough.
         t.buses[0].vpn_min = FloatList{0.9, 1.2, 0.9};
         t.buses[0].v_max_phase = FloatList{1.1, 1.1, 1.1};
       },
       "bus `a` has contradictory voltage bounds after neutral elimination"},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables tables = four_wire_pair();
    c.edit(tables);
    const MulticonductorNetwork input = share(tables);
    EXPECT_EQ(failure_of(neutral_kron_reduce(input)), std::string("neutral Kron reduction failed: ") + c.message)
        << c.name;
    // A refused reduction must not leave a half-edited input behind, so the terminals are compared
    // with the tables that the network was built from.
    EXPECT_EQ(input->buses[0].terminals, tables.buses[0].terminals) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::dist::kron_neutral_kron_tests
