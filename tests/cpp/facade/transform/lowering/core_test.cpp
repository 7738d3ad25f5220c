// The lowering core and its element passes, run through the whole pass.
#include "facade/transform/lowering/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/json/reader.h"
#include "facade/transform/lowering/elements.h"
#include "facade/transform/lowering/lowering_fixtures.h"
#include "facade/transform/lowering/module.h"

namespace kelvane::facade::lowering {
namespace {

namespace fx = fixtures;
using dist::WindingConnection;

// Sends small edited feeders through run_lowering_pass and checks the balanced network, the
// history notes and the diagnostics that come out. A test starts from a two-bus feeder, changes
// the fields it is about, and calls one of two helpers: one expects a result, the other a refusal.
// Line ratings are the exception and are checked by calling their function directly. Expected
// per-unit values are worked out from the source voltage and the power base, so a change to either
// base moves many of them.
const double k_base = 7200.0 * std::sqrt(3.0);

// A refusal becomes an exception carrying the last finding's message, which ends the test with a
// reason and spares the callers a variant check.
LoweringResult lowered(const dist::MulticonductorNetworkTables& network, double base_mva = 100.0) {
  auto pass = run_lowering_pass(network, base_mva);
  if (auto* refusal = std::get_if<LoweringRefusal>(&pass)) {
    throw std::runtime_error("refused: " + (refusal->diagnostics.empty() ? "" : refusal->diagnostics.back().message));
  }
  return std::get<LoweringResult>(std::move(pass));
}

// The counterpart for inputs that must be refused. If the pass succeeds, it records a failure and
// returns a refusal without diagnostics, which the caller's own check then stops on.
LoweringRefusal refused(const dist::MulticonductorNetworkTables& network) {
  auto pass = run_lowering_pass(network, 100.0);
  if (auto* refusal = std::get_if<LoweringRefusal>(&pass)) return std::move(*refusal);
  ADD_FAILURE() << "lowered";
  return {};
}

TEST(RunLoweringCore, LineBranchBasesAndBuses) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  // With 0.0003 ohm per metre this makes 0.4828 ohm in total.
  network.lines[0].length = 1609.34;
  network.linecodes[0].x_series = fx::diagonal(3, 0.0);
  network.buses[1].v_min = 11000;
  network.buses[1].v_max = 13500;
  const LoweringResult result = lowered(network);
  const auto& buses = result.network->buses;
  ASSERT_EQ(buses.size(), 2u);
  EXPECT_EQ(buses[0].kind, tx::BusKind::ref);
  EXPECT_NEAR(buses[0].vm, 1.0, 1e-15);
  EXPECT_NEAR(buses[0].va, 0.0, 1e-12);
  // The base is the line-to-line voltage of the 7200 V source phases: 7200 * sqrt 3 = 12470.77 V,
  // or 12.47 kV.
  EXPECT_NEAR(buses[0].base_kv, k_base / 1000.0, 1e-12);
  EXPECT_EQ(buses[1].kind, tx::BusKind::pq);
  // Bounds are divided by the same line-to-line base: 11000 / 12470.77 is about 0.882.
  EXPECT_NEAR(buses[1].vmin, 11000 / k_base, 1e-15);
  EXPECT_NEAR(buses[1].vmax, 13500 / k_base, 1e-15);
  EXPECT_EQ(buses[1].name, "b1");
  const auto& branch = result.network->branches[0];
  // 155.52e6 / 100e6 = 1.5552 ohm, so the branch resistance is 0.4828 / 1.5552, about 0.3104 per
  // unit.
  const double z_base = k_base * k_base / 100e6;
  EXPECT_NEAR(branch.r, 0.0003 * 1609.34 / z_base, 1e-12);
  // Zero stands for a line without any rating, and the loss notes say that it was defaulted.
  EXPECT_EQ(branch.rate_a, 0.0);
  EXPECT_EQ(result.network->name, "lowered-multiconductor");
  // The source gives src its voltage and the edits above give b1 its bounds, so a default is noted
  // only for what either bus still lacks.
  EXPECT_EQ(result.entry.losses,
            (std::vector<std::string>{"bus src voltage bounds defaulted to 0.9/1.1 p.u.",
                                      "bus b1 voltage magnitude and angle defaulted to 1.0 p.u. and 0 degrees",
                                      "line l1 thermal rating defaulted to 0 MVA"}));
  EXPECT_EQ(result.diagnostics.size(), 0u);  // a diagonal matrix has no sequence coupling
}

TEST(LineRatingMva, RulesInOrder) {
  const dist::DistLineCode code = fx::linecode("lc");
  const std::vector<std::size_t> active{0, 1, 2};
  const auto rating = [&](std::optional<dist::FloatList> s_max, std::optional<dist::FloatList> i_max) {
    dist::DistLine line = fx::line("l", "a", "b");
    line.s_max = std::move(s_max);
    line.i_max = std::move(i_max);
    return line_rating_mva(line, code, active, 1000.0);
  };
  // Power limits come first and are summed over the phases: three times 3e6 VA is 9 MVA.
  EXPECT_EQ(rating(dist::FloatList{3e6, 3e6, 3e6}, std::nullopt), 9.0);
  // One NaN makes the whole power list unusable, and with no current limits to fall back on there
  // is no rating at all.
  EXPECT_EQ(rating(dist::FloatList{3e6, NAN, 3e6}, std::nullopt), std::nullopt);
  // Zero is a real limit and decides the result, unlike the negative and NaN entries below, which
  // are skipped.
  EXPECT_EQ(rating(std::nullopt, dist::FloatList{400, 300, 0}), 0.0);
  // The unusable power list gives way to the current limits. Only 400 A counts, and sqrt 3 * 1000
  // V * 400 A is 0.6928 MVA.
  EXPECT_DOUBLE_EQ(*rating(dist::FloatList{3e6, NAN, 3e6}, dist::FloatList{400, -1, NAN}),
                   1.7320508075688772 * 1000.0 * 400 / 1e6);
}

TEST(RunLoweringCore, TransformerTapShiftAndIslandBase) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  // No source stands on this bus, so its voltage base has to come from the transformer winding:
  // 0.48 kV.
  network.buses.push_back(fx::bus("lv"));
  network.transformers = {fx::transformer("t1", fx::winding("b1", WindingConnection::delta, 12470, 5e5),
                                          fx::winding("lv", WindingConnection::wye, 480, 7.5e5))};
  // Set to show that a neutral grounding impedance is dropped with a note and does not enter the
  // branch.
  network.transformers[0].windings[0].r_neutral = 1.0;
  // Only the first reactance belongs to a two-winding branch; the second ends up in the loss
  // notes.
  network.transformers[0].xsc_pct = {6.0, 7.0};
  LoweringResult result = lowered(network);
  // The transformer's branch comes after that of the feeder's line, hence the last index.
  const tx::Branch& branch = result.network->branches[result.network->branches.size() - 1];
  // Ratio of the two windings' voltages, with each taken over its own bus base: 12470 / 12470.77
  // over 1, or about 0.99994.
  const double tap = (12470 / k_base) / (480 / 480.0);
  EXPECT_DOUBLE_EQ(branch.tap, tap);
  // Delta on the high side and wye on the low side shift by 30 degrees, positive because the from
  // side is the high one.
  EXPECT_EQ(branch.shift, 30.0);
  // The series impedance sits behind the ratio, on the low winding's voltage over its bus base.
  const double k = (480 / 480.0) * (480 / 480.0) * 100e6 / 5e5;
  // Both windings' resistances stand on the first winding's rating, as OpenDSS takes them.
  EXPECT_DOUBLE_EQ(branch.r, (1.0 + 1.0) / 100 * k);
  // The factor k is 100e6 / 5e5 = 200, so 6 percent becomes 12 per unit and the two 1 percent
  // resistances become 4.
  EXPECT_DOUBLE_EQ(branch.x, 0.06 * k);
  // The rating, too, is that of the first winding, 5e5 VA, and not the larger second one.
  EXPECT_EQ(branch.rate_a, 0.5);
  EXPECT_EQ(result.network->buses[2].base_kv, 0.48);
  EXPECT_EQ(result.entry.assumptions[4],
            "transformer t1 lowered as a balanced branch with tap " + fixed_decimals(tap, 6) +
                " and the ANSI 30 degree connection shift (high voltage side leads)");
  EXPECT_EQ(result.entry.assumptions[5],
            "transformer t1: both windings' resistances and the reactance are taken on the first winding's 500.000 "
            "kVA rating, as OpenDSS takes them (the second winding is rated 750.000 kVA)");
  EXPECT_EQ(result.entry.losses[result.entry.losses.size() - 2], "transformer t1 neutral grounding impedance dropped");
  EXPECT_EQ(result.entry.losses.back(), "transformer t1 extra short circuit reactances dropped");

  // With the low winding now on the from side, the same connection must give the opposite sign.
  std::swap(network.transformers[0].windings[0], network.transformers[0].windings[1]);
  result = lowered(network);
  EXPECT_EQ(result.network->branches[result.network->branches.size() - 1].shift, -30.0);
}

TEST(RunLoweringCore, LoadsShuntsGeneratorsAndCapacitors) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  dist::DistLoad zip;
  zip.name = "ld";
  // Spelled unlike the bus "b1" on purpose, since bus names match without regard to case.
  zip.bus = "B1";
  zip.p_nom = {1e4, 2e4, 3e4};
  // Two entries against three in p_nom: the balanced load takes the sum of what is there, 2e3 var.
  zip.q_nom = {1e3, 1e3};
  zip.voltage_model = dist::ZipModel{};
  network.loads = {zip};
  dist::DistShunt shunt;
  shunt.name = "sh";
  shunt.bus = "b1";
  // A single phase, which leads to the division by three below.
  shunt.terminal_map = {"1"};
  shunt.g = {{0.001}};
  shunt.b = {{0.0}};
  network.shunts = {shunt};
  dist::DistGenerator generator;
  generator.name = "g";
  generator.bus = "b1";
  generator.p_nom = {1e5, 1e5, 1e5};
  generator.q_nom = {0, 0, 0};
  generator.cost = dist::FloatList{1.0};
  network.generators = {generator};
  dist::DistCapacitor capacitor;
  capacitor.name = "c";
  capacitor.bus = "b1";
  network.capacitors = {capacitor};
  // A base of 10 MVA shows which results depend on it: the generator's mbase does, the loads in MW
  // do not.
  const LoweringResult result = lowered(network, 10.0);
  const auto& body = *result.network;
  ASSERT_EQ(body.loads.size(), 1u);
  // 1e4 + 2e4 + 3e4 W is 0.06 MW.
  EXPECT_DOUBLE_EQ(body.loads[0].p, 0.06);
  EXPECT_DOUBLE_EQ(body.loads[0].q, 0.002);
  EXPECT_FALSE(body.loads[0].voltage_model);
  ASSERT_EQ(body.shunts.size(), 1u);
  // Missing phases count as zero in the average: 0.001 / 3 S times 155.52e6 V² is 0.05184 MW at
  // nominal voltage.
  EXPECT_DOUBLE_EQ(body.shunts[0].g, 0.001 / 3.0 * k_base * k_base / 1e6);
  EXPECT_EQ(body.shunts[0].b, 0.0);
  ASSERT_EQ(body.generators.size(), 1u);
  // Without bounds of its own the generator is fixed at its set point, 3e5 W or 0.3 MW, with a
  // loss note for each of the four defaulted bounds.
  EXPECT_EQ(body.generators[0].pmin, 0.3);
  EXPECT_EQ(body.generators[0].qmax, 0.0);
  EXPECT_EQ(body.generators[0].mbase, 10.0);
  EXPECT_EQ(body.generators[0].vg, 1.0);
  // A generator turns a bus without a source from pq into pv.
  EXPECT_EQ(body.buses[1].kind, tx::BusKind::pv);
  EXPECT_EQ(result.entry.losses,
            (std::vector<std::string>{"bus src voltage bounds defaulted to 0.9/1.1 p.u.",
                                      "bus b1 voltage magnitude and angle defaulted to 1.0 p.u. and 0 degrees",
                                      "bus b1 voltage bounds defaulted to 0.9/1.1 p.u.",
                                      "line l1 thermal rating defaulted to 0 MVA",
                                      "load ld voltage model dropped; balanced load is constant power",
                                      "generator g p_min defaulted to pg", "generator g p_max defaulted to pg",
                                      "generator g q_min defaulted to qg", "generator g q_max defaulted to qg",
                                      "generator g scalar distribution cost dropped",
                                      "capacitor c dropped: a rated bank has no balanced shunt equivalent"}));
  EXPECT_EQ(result.entry.assumptions.back(),
            "approximation: shunt sh has 1 active terminal(s); diagonal admittance projected with missing phases as "
            "zero");
  // Both remarks must exist before they are indexed. The one about the load comes before the one
  // about the capacitor, and the target gives the element's position in its table.
  ASSERT_EQ(result.diagnostics.size(), 2u);
  EXPECT_EQ(result.diagnostics[0].code(), "TRANSFORM.MULTI_TO_BALANCED.DROPPED_LOAD_VOLTAGE_MODEL");
  EXPECT_EQ(result.diagnostics[0].target, "/loads/0/voltage_model");
  EXPECT_EQ(result.diagnostics[1].code(), "TRANSFORM.MULTI_TO_BALANCED.ELEMENT_LEFT_OUT");
  EXPECT_EQ(result.diagnostics[1].message,
            "capacitor c at bus b1 has no balanced record and is left out of the lowered network, its reactive power "
            "with it");
  EXPECT_EQ(result.diagnostics[1].target, "/capacitors/0");
}

TEST(RunLoweringCore, GeneratorSetPointsOnTheBusBase) {
  struct Case {
    // Set points arrive as untyped JSON, where a number may be written as text or as a number; the
    // table uses both.
    const char* extras;
    dist::DistConfiguration configuration;
    double vg;
    // True when the lowering must leave a loss note about the set point.
    bool noted;
  };
  // The set point is vpu times kv over the bus base: 1.02 * 11000 / 12470.77 is about 0.8997. Text
  // that is no number at all ("1.1x") falls back to 1.0 silently, while a number that is not
  // positive ("-1") falls back with a note.
  const Case cases[] = {
      {"{}", dist::DistConfiguration::wye, 1.0, false},
      {R"({"vpu":"1.05"})", dist::DistConfiguration::wye, 1.05, false},
      {R"({"vpu":1.02,"kv":11})", dist::DistConfiguration::wye, 1.02 * 11000 / k_base, false},
      // One phase to neutral: its kv is across its terminals; between two phases, line to line.
      {R"({"kv":"7.2","phases":"1"})", dist::DistConfiguration::wye, 1.0, false},
      {R"({"kv":"7.2"})", dist::DistConfiguration::single_phase, 1.0, false},
      {R"({"kv":"12.47","phases":"1"})", dist::DistConfiguration::delta, 12470 / k_base, false},
      {R"({"vpu":"1.1x"})", dist::DistConfiguration::wye, 1.0, false},
      {R"({"vpu":"-1","kv":"12.47"})", dist::DistConfiguration::wye, 1.0, true},
      // OpenDSS regulates with model 3 only.
      {R"({"vpu":"1.05","kv":"13.8","model":"3"})", dist::DistConfiguration::wye, 1.05 * 13800 / k_base, false},
      {R"({"vpu":"1.05","kv":"13.8","model":"1"})", dist::DistConfiguration::wye, 1.0, false},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the same assertions serve the whole table.
    SCOPED_TRACE(c.extras);
    dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
    dist::DistGenerator generator;
    generator.name = "g";
    generator.bus = "b1";
    generator.configuration = c.configuration;
    generator.p_nom = {1e5, 1e5, 1e5};
    generator.q_nom = {0, 0, 0};
    auto tree = core::json::parse_value_tree(c.extras, core::json::ObjectOrder::sorted);
    ASSERT_TRUE(tree.ok());
    generator.extras = core::Extras{std::move(tree).value()};
    network.generators = {generator};
    const LoweringResult result = lowered(network);
    ASSERT_EQ(result.network->generators.size(), 1u);
    EXPECT_NEAR(result.network->generators[0].vg, c.vg, 1e-12);
    const std::string note = "generator g voltage set point is not a positive number; the bus voltage is kept";
    // Counting, where a search would do less, also catches a note that was written twice.
    EXPECT_EQ(std::count(result.entry.losses.begin(), result.entry.losses.end(), note), c.noted ? 1 : 0);
    // At the source's own bus the source holds the voltage.
    network.generators[0].bus = "src";
    EXPECT_EQ(lowered(network).network->generators[0].vg, 1.0);
  }
}

TEST(RunLoweringCore, InvertersAreLeftOutAndNamed) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  dist::DistIbr ibr;
  ibr.name = "pv";
  ibr.bus = "b1";
  ibr.terminal_map = {"1", "2", "3"};
  ibr.s_max = {1e4, 1e4, 1e4};
  network.ibrs = {ibr};
  // The list already holds its own copy, so the variable can be changed and used again for the
  // second inverter with the same terminals and ratings.
  ibr.name = "st";
  ibr.prime_mover = dist::DistPrimeMover::battery;
  network.ibrs.push_back(ibr);
  const LoweringResult result = lowered(network);
  // No generator is made up in the inverter's place; its injection is missing from the result,
  // which is why the diagnostics name it.
  EXPECT_TRUE(result.network->generators.empty());
  ASSERT_EQ(result.diagnostics.size(), 2u);
  EXPECT_EQ(result.diagnostics[1].code(), "TRANSFORM.MULTI_TO_BALANCED.ELEMENT_LEFT_OUT");
  EXPECT_EQ(result.diagnostics[1].message,
            "ibr st (BATTERY) at bus b1 has no balanced record and is left out of the lowered network, its injection "
            "with it");
  EXPECT_EQ(result.diagnostics[0].target, "/ibrs/0");
  EXPECT_EQ(result.diagnostics[1].target, "/ibrs/1");
  EXPECT_EQ(result.entry.losses.back(), "ibr st (BATTERY) dropped: an inverter has no balanced record");
}

TEST(RunLoweringCore, RefusalsCarryEveryFindingSoFar) {
  const std::string prefix = "TRANSFORM.MULTI_TO_BALANCED.";
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*edit)(dist::MulticonductorNetworkTables&);
    // Expected codes without their common prefix, in the order they were found.
    std::vector<std::string> codes;
    std::string message;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {[](auto& n) { n.lines[0].length = INFINITY; },
       {"NONFINITE_LINE_LENGTH"},
       "line l1 has no finite length (inf), so its impedance cannot be scaled",
       "/lines/0/length"},
      {[](auto& n) {
         // Inserted at the front, so the bad source has index 0 in the expected target.
         n.sources.insert(n.sources.begin(), fx::source("v0", "nowhere"));
       },
       {"UNKNOWN_SOURCE_BUS"},
       "voltage source v0 references unknown bus nowhere",
       "/sources/0/bus"},
      {[](auto& n) { n.sources[0].v_angle[1] = NAN; },
       {"INVALID_PHASE_REFERENCE"},
       "voltage source vs does not carry finite three phase voltage magnitudes and angles",
       "/sources/0"},
      {[](auto& n) { n.sources[0].v_magnitude = {0, 0, 0}; },
       {"INVALID_PHASE_REFERENCE"},
       "voltage source vs produced a non-positive positive-sequence voltage base",
       "/sources/0"},
      {[](auto& n) { n.lines[0].terminal_map_to = {"2", "1", "3"}; },
       {"PHASE_MAP_MISMATCH"},
       "line l1 connects different active terminal orders and cannot be lowered transparently",
       "/lines/0"},
      {[](auto& n) {
         // An otherwise default load is enough, as only its unknown bus matters.
         n.loads.push_back(dist::DistLoad{});
         n.loads.back().name = "L7";
         n.loads.back().bus = "B9";
       },
       {"UNKNOWN_BUS"},
       "load L7 references unknown bus B9",
       "/loads/0/bus"},
      {[](auto& n) {
         n.linecodes[0] = fx::linecode("lc", 4);
         // Eliminating the neutral divides by its self impedance, and zero makes that impossible.
         n.linecodes[0].r_series[3][3] = n.linecodes[0].x_series[3][3] = 0;
         // The coupling to phase 1 stays nonzero and symmetric, so the neutral still affects that
         // phase.
         n.linecodes[0].r_series[0][3] = n.linecodes[0].r_series[3][0] = 1e-4;
         // The line and its bus must have the fourth terminal too, so that the matrix matches the
         // terminal map. This also brings the earlier finding that a reduction is required.
         n.lines[0].terminal_map_from = n.lines[0].terminal_map_to = {"1", "2", "3", "n"};
         n.buses[0] = fx::bus("src", {"1", "2", "3", "n"});
       },
       {"KRON_REDUCTION_REQUIRED", "INVALID_LINECODE_MATRIX"},
       "linecode lc series impedance cannot be lowered: neutral block is singular",
       "/lines/0/linecode"},
  };
  for (const Case& c : cases) {
    // A fresh feeder for each case, so that edits do not add up.
    dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
    c.edit(network);
    const LoweringRefusal refusal = refused(network);
    ASSERT_FALSE(refusal.diagnostics.empty()) << c.message;
    std::vector<std::string> codes;
    for (const auto& d : refusal.diagnostics) codes.push_back(std::string(d.code()).substr(prefix.size()));
    EXPECT_EQ(codes, c.codes) << c.message;
    // Where an earlier finding was collected as well, the message and target belong to the last
    // one, which stopped the pass.
    const auto& last = c.codes.size() > 1 ? refusal.diagnostics.back() : refusal.diagnostics.front();
    EXPECT_EQ(last.message, c.message);
    EXPECT_EQ(last.target, c.target);
  }
}

TEST(RunLoweringCore, SequenceCouplingRemarkWithItsNorm) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  // One self impedance raised by 0.0001 couples the sequences by a third of that, about 0.000033,
  // whereas equal ones give none.
  network.linecodes[0].r_series[0][0] = 0.0004;  // unequal self impedances couple the sequences
  // Both lines use the same line code, and the remark is expected once per line, not once per
  // code.
  network.lines.push_back(fx::line("l2", "src", "b1"));
  const LoweringResult result = lowered(network);
  ASSERT_EQ(result.diagnostics.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const core::Diagnostic& remark = result.diagnostics[i];
    EXPECT_EQ(remark.code(), "TRANSFORM.MULTI_TO_BALANCED.SEQUENCE_COUPLING_DROPPED");
    EXPECT_EQ(remark.severity, core::Severity::Remark);
    EXPECT_EQ(remark.message,
              "linecode lc series impedance has nonzero sequence coupling; the balanced model keeps the "
              "positive-sequence diagonal");
    EXPECT_EQ(remark.target, "/lines/" + std::to_string(i) + "/linecode");
    // Only the presence of the norm is checked, not its value.
    EXPECT_TRUE(remark.details.contains("sequence_coupling_norm"));
  }
}

TEST(RunLoweringCore, MergedBusesAndValueDomain) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  network.buses.push_back(fx::bus("B3"));
  // Written as "b3" for the bus "B3". The merged bus goes to src, the lower position, and takes no
  // number of its own.
  network.switches = {fx::closed_switch("s", "b3", "src")};
  // A second source in the reference island, at more than twice the island's base.
  network.buses.push_back(fx::bus("far"));
  network.lines.push_back(fx::line("l2", "b1", "far"));
  network.sources.push_back(fx::source("v2", "far", 30000.0));
  const LoweringResult result = lowered(network);
  const auto& buses = result.network->buses;
  ASSERT_EQ(buses.size(), 3u);
  EXPECT_EQ(buses[0].name, "src");
  EXPECT_EQ(buses[1].name, "b1");
  EXPECT_EQ(buses[2].name, "far");
  // The second source makes its bus a reference as well, although the bus lies in the same island
  // as src.
  EXPECT_EQ(buses[2].kind, tx::BusKind::ref);
  // The island keeps the 7200 V base of its first source, so 30000 V comes out as 4.1667 per unit.
  EXPECT_NEAR(buses[2].vm, 30000.0 / 7200.0, 1e-12);
  // Branch ends carry bus numbers, which start at 1, so number 3 is the bus at index 2.
  EXPECT_EQ(result.network->branches[1].to, 3u);
  EXPECT_EQ(result.merged_buses.size(), 1u);
  EXPECT_EQ(result.merged_buses.at("B3"), "src");
  // A voltage outside the value domain is reported but does not stop the lowering, so the result
  // is still returned.
  ASSERT_EQ(result.diagnostics.size(), 1u);
  EXPECT_EQ(result.diagnostics[0].code(), "TRANSFORM.MULTI_TO_BALANCED.BALANCED_VALUE_DOMAIN");
  EXPECT_EQ(result.diagnostics[0].message, "bus 3 field `vm` is outside its value domain after lowering");
  EXPECT_EQ(result.diagnostics[0].suggested_action,
            "Inspect the multiconductor source values before using the lowered model.");
}

}  // namespace
}  // namespace kelvane::facade::lowering
