// Tests of loads, shunts, capacitors, generators and inverter-based resources in the script, and
// of the bus-node notation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/writer.h"
#include "dist/dss/untyped.h"
#include "dist/dss/write/references.h"
#include "dist/dss/write/sections.h"
#include "dist/dss/write/values.h"
#include "dist/dss/write/write_support.h"
#include "dist/support/networks.h"

namespace kelvane::dist::write_injections_tests {
namespace {

using testing::extras_of;
using testing::finding_lines;
using testing::script_lines;

// Ratio of line-to-line to phase voltage in a balanced three-phase system. The tests use it to
// turn 12470 V into a phase voltage of about 7199.56 V and back into a kv text.
constexpr double k_sqrt3 = 1.7320508075688772;

// Builds a load with zero reactive power on bus "b". The length of p matters as much as its
// values: one entry per phase lets the writer split the load, a single entry is a total.
DistLoad load_on(StringList terminals, FloatList p, DistConfiguration configuration = DistConfiguration::wye) {
  DistLoad load = testing::load("ld", "b", std::move(terminals));
  load.configuration = configuration;
  // Sized from p before the next line moves p away; in the other order q_nom would take its length
  // from a moved-from list.
  load.q_nom = FloatList(p.size(), 0.0);
  load.p_nom = std::move(p);
  // The nominal voltage list is empty, so the kv of the written line has to come from the bus
  // voltage estimate that the test puts in the state.
  load.voltage_model = ConstantPowerModel{{}};
  return load;
}

// A position is counted on the bus, not in the list passed in: `a` comes first in the argument but
// second on the bus, so it becomes node 2. The bus is stored as "B" and asked for as "b", so the
// lookup must ignore case.
TEST(DssBusNodes, GroundedNumericAndPositionalTerminals) {
  MulticonductorNetworkTables network;
  network.buses = {testing::bus("B", {"x", "a", "N"}, {"N"})};
  DssWriterState state = testing::prepared_state(network);
  // With no terminals the name stands alone, without a trailing dot.
  EXPECT_EQ(format_bus_nodes(state, "b", {}), "b");
  // `N` is grounded on the bus and becomes node 0. `+07` reads as a number and keeps its spelling.
  // 4294967296 is 2^32, one more than 32 unsigned bits hold, so it is treated like a name and gets
  // a position, 4, although the bus lists three terminals.
  EXPECT_EQ(format_bus_nodes(state, "b", {"a", "N", "+07", "4294967296"}), "b.2.0.+07.4");
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{
                "EMIT.DSS.VALUE_SUBSTITUTED: bus b: terminal `a` is not a dss node number; emitted as node 2, its "
                "position on the bus",
                "EMIT.DSS.VALUE_SUBSTITUTED: bus b: terminal `4294967296` is not a dss node number; emitted as node 4, "
                "its position on the bus"}));
}

// Checks when a load stays one Load line and when it becomes one line per phase, named with the
// suffixes _1, _2, _3. A split loses nothing, so it brings no finding; folding unequal or
// mismatched powers into one total does.
TEST(DssLoads, PlansSplitWhereOneLoadCannotHoldThePowers) {
  struct Case {
    StringList terminals;
    // Terminals named here are written as node 0. In the row without a grounded neutral, terminal
    // 4 keeps its number and still serves as the return of each piece.
    StringList grounded;
    // Watts, while the script is in kW, so 10000 is expected as kw=10.
    FloatList p;
    DistConfiguration configuration;
    std::vector<std::string> lines;
    std::vector<std::string> findings;
  };
  const std::vector<Case> cases{
      {{"1", "2", "3", "N"}, {"N"}, {10000, 10000, 10000}, DistConfiguration::wye,
       {"New Load.ld bus1=b.1.2.3.0 phases=3 conn=wye kv=12.47 kw=30 kvar=0"}, {}},
      {{"1", "2", "3", "N"}, {"N"}, {10000, 20000, 30000}, DistConfiguration::wye,
       {"New Load.ld_1 bus1=b.1.0 phases=1 conn=wye kv=12.47 kw=10 kvar=0",
        "New Load.ld_2 bus1=b.2.0 phases=1 conn=wye kv=12.47 kw=20 kvar=0",
        "New Load.ld_3 bus1=b.3.0 phases=1 conn=wye kv=12.47 kw=30 kvar=0"},
       {}},
      {{"N", "1", "2", "3"}, {"N"}, {10000, 10000, 10000}, DistConfiguration::wye,
       {"New Load.ld_1 bus1=b.1.0 phases=1 conn=wye kv=12.47 kw=10 kvar=0",
        "New Load.ld_2 bus1=b.2.0 phases=1 conn=wye kv=12.47 kw=10 kvar=0",
        "New Load.ld_3 bus1=b.3.0 phases=1 conn=wye kv=12.47 kw=10 kvar=0"},
       {}},
      {{"N", "1", "2", "3"}, {"N"}, {30000}, DistConfiguration::wye,
       {"New Load.ld bus1=b.0.1.2.3 phases=3 conn=wye kv=12.47 kw=30 kvar=0"},
       {"EMIT.DSS.VALUE_COLLAPSED: load ld: one power value over a terminal map with 3 phase conductors; emitted one "
        "Load carrying the total"}},
      {{"1", "2", "3"}, {}, {10000, 20000, 30000}, DistConfiguration::delta,
       {"New Load.ld bus1=b.1.2.3 phases=3 conn=delta kv=12.47 kw=60 kvar=0"},
       {"EMIT.DSS.VALUE_COLLAPSED: load ld: per phase power on a delta load has no dss expression; emitted one "
        "balanced Load carrying the total",
        "EMIT.DSS.VALUE_DEFAULTED: load ld: a delta terminal map with 3 conductors is 2 or 3 phase and no phases "
        "record disambiguates; emitted phases=3"}},
      {{"1", "2", "3", "4"}, {}, {1000, 2000, 3000}, DistConfiguration::wye,
       {"New Load.ld_1 bus1=b.1.4 phases=1 conn=wye kv=12.47 kw=1 kvar=0",
        "New Load.ld_2 bus1=b.2.4 phases=1 conn=wye kv=12.47 kw=2 kvar=0",
        "New Load.ld_3 bus1=b.3.4 phases=1 conn=wye kv=12.47 kw=3 kvar=0"},
       {}},
      {{"1", "N", "2", "3"}, {"N"}, {1000, 2000}, DistConfiguration::wye,
       {"New Load.ld bus1=b.1.0.2.3 phases=3 conn=wye kv=12.47 kw=3 kvar=0"},
       {"EMIT.DSS.VALUE_COLLAPSED: load ld: per phase power over 2 phases over a terminal map with 3 phase conductors; "
        "emitted one Load carrying the total"}},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables network;
    network.buses = {testing::bus("b", c.terminals, c.grounded)};
    network.loads = {load_on(c.terminals, c.p, c.configuration)};
    DssWriterState state = testing::prepared_state(network);
    // The estimate is a phase-to-ground value in volts, about 7199.56, keyed by bus name. Without
    // a nominal voltage on the load it is the source of every kv below.
    state.bus_voltage_estimates["b"] = 12470 / k_sqrt3;
    emit_dss_loads(state, network.loads);
    std::vector<std::string> lines = c.lines;
    // The load section closes with a blank line, which script_lines returns as a last, empty
    // entry.
    lines.push_back("");
    // The voltage estimate gives the kV of every line but the single-phase pieces.
    for (std::string& line : lines) {
      // A single-phase wye piece sees the phase voltage, so its kv is about 7.2 instead of the
      // 12.47 that the table shows for readability. The 8 is the length of the text "kv=12.47".
      if (line.find("phases=1 conn=wye") != std::string::npos) {
        line.replace(line.find("kv=12.47"), 8, "kv=" + dss_number(12470 / k_sqrt3 / 1000));
      } else if (!line.empty()) {
        // The product is left unsimplified on purpose: in floating point, multiplying by the root
        // after dividing by it need not give exactly 12470, and the comparison is between texts.
        line.replace(line.find("kv=12.47"), 8, "kv=" + dss_number(k_sqrt3 * (12470 / k_sqrt3) / 1000));
      }
    }
    EXPECT_EQ(script_lines(state.script), lines);
    EXPECT_EQ(finding_lines(state), c.findings);
  }
}

// Shows which source wins when the typed voltage model and the properties retained from a read
// disagree. Each case is the same load of 1000 W and 300 var on one phase, so just the end of the
// line differs.
TEST(DssLoads, VoltageModelsRetainedPropertiesAndWindow) {
  struct Case {
    DistLoadVoltageModel model;
    // JSON of the retained properties. Numbers may appear as JSON numbers or as strings, and both
    // forms are covered.
    std::string extras;
    // Lowest and highest per-unit voltage that the state applies to loads. An infinite upper bound
    // cannot be written, so vmaxpu is then left out and reported.
    std::optional<std::pair<double, double>> window;
    // What follows the common start of the line, with its leading blank.
    std::string tail;
    std::vector<std::string> findings;
  };
  const FloatList none;
  // The typed model outranks a retained number: constant current beside a retained model 4 gives
  // model=5, and exponents 0.8 and 2.5 replace the retained 1 and 2. Retained values fill what the
  // type cannot hold: the seventh zipv entry comes from the old list, or is 0 when that has six. A
  // nominal voltage of 0 falls back to the retained kv. For the window, a retained vmaxpu of 1.2
  // beats the upper bound 1.1, while vminpu, not retained, takes 0.9.
  const std::vector<Case> cases{
      {ConstantPowerModel{{230}}, R"({"model": 4, "pf": 0.95})", std::nullopt, " kv=0.23 kw=1 pf=0.95 model=4", {}},
      {ConstantCurrentModel{{230}}, R"({"model": 4, "pf": "0.95"})", std::nullopt, " kv=0.23 kw=1 kvar=0.3 model=5", {}},
      {ConstantImpedanceModel{{230, 230, 231}}, "{}", std::nullopt, " kv=0.23 kw=1 kvar=0.3 model=2",
       {"EMIT.DSS.VALUE_COLLAPSED: load ld: nonuniform nominal voltage array has no OpenDSS scalar kv; emitted the "
        "first value"}},
      // OpenDSS refuses model=8 without zipv: a ZIP model lacking a coefficient is a constant-power load.
      {ZipModel{{230}, {0.2}, {0.3}, {0.5}, {0.1}, {0.2}, {}}, R"({"model": 8})", std::nullopt,
       " kv=0.23 kw=1 kvar=0.3",
       {"EMIT.DSS.VALUE_SUBSTITUTED: load ld: ZIP voltage model has no coefficients, and OpenDSS refuses model=8 "
        "without zipv; emitted constant power"}},
      // A distribution document keeps the seven zipv values as numbers.
      {ZipModel{{230}, {0.2}, {0.3}, {0.5}, {0.1}, {0.2}, {0.7}}, R"({"zipv": [1, 2, 3, 4, 5, 6, 0.75]})",
       std::nullopt, " kv=0.23 kw=1 kvar=0.3 model=8 zipv=(0.2, 0.3, 0.5, 0.1, 0.2, 0.7, 0.75)", {}},
      {ZipModel{{230}, {0.2}, {0.3}, {0.5}, {0.1}, {0.2}, {0.7}}, R"({"zipv": "1 2 3 4 5 6 0.8"})", std::nullopt,
       " kv=0.23 kw=1 kvar=0.3 model=8 zipv=(0.2, 0.3, 0.5, 0.1, 0.2, 0.7, 0.8)", {}},
      {ZipModel{{230}, {0.2}, {0.3}, {0.5}, {0.1}, {0.2}, {0.7}}, R"({"zipv": "1 2 3 4 5 6"})", std::nullopt,
       " kv=0.23 kw=1 kvar=0.3 model=8 zipv=(0.2, 0.3, 0.5, 0.1, 0.2, 0.7, 0)", {}},
      // Models 3 and 7 keep their number while the coefficients are theirs; other ones are a ZIP load.
      {ZipModel{{230}, {0}, {0}, {1}, {1}, {0}, {0}}, R"({"model": 3})", std::nullopt,
       " kv=0.23 kw=1 kvar=0.3 model=3", {}},
      {ZipModel{{230}, {0}, {0}, {1}, {1}, {0}, {0}}, R"({"model": 7, "zipv": "1 2 3 4 5 6 0.8"})", std::nullopt,
       " kv=0.23 kw=1 kvar=0.3 model=7", {}},
      {ZipModel{{230}, {0.2}, {0}, {0.8}, {1}, {0}, {0}}, R"({"model": 3})", std::nullopt,
       " kv=0.23 kw=1 kvar=0.3 model=8 zipv=(0.2, 0, 0.8, 1, 0, 0, 0)", {}},
      {ZipModel{{230}, {0}, {0}, {1}, {1}, {0}, {0}}, "{}", std::nullopt,
       " kv=0.23 kw=1 kvar=0.3 model=8 zipv=(0, 0, 1, 1, 0, 0, 0)", {}},
      {ExponentialModel{{230}, {0.8}, {2.5}}, R"({"model": 4, "cvrwatts": 1, "cvrvars": 2})", std::nullopt,
       " kv=0.23 kw=1 kvar=0.3 model=4 cvrwatts=0.8 cvrvars=2.5", {}},
      {ExponentialModel{{230}, {}, {}}, R"({"model": 4})", std::nullopt, " kv=0.23 kw=1 kvar=0.3",
       {"EMIT.DSS.VALUE_SUBSTITUTED: load ld: exponential voltage model has no exponents; emitted constant power"}},
      {ConstantPowerModel{{0}}, R"({"kv": "0.4"})", std::nullopt, " kv=0.4 kw=1 kvar=0.3", {}},
      {ConstantPowerModel{{230}}, R"({"vmaxpu": 1.2})", std::pair{0.9, 1.1}, " kv=0.23 kw=1 kvar=0.3 vmaxpu=1.2 vminpu=0.9",
       {}},
      {ConstantPowerModel{{230}}, "{}", std::pair{0.9, std::numeric_limits<double>::infinity()},
       " kv=0.23 kw=1 kvar=0.3 vminpu=0.9",
       {"EMIT.DSS.EXTRAS_DROPPED: load ld: extra `vmaxpu` is not a dss property; dropped from the output"}},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables network;
    network.buses = {testing::bus("b", {"1", "N"}, {"N"})};
    // One phase and a grounded neutral give bus1=b.1.0, which keeps the load on one line whatever
    // its voltage model.
    DistLoad load = testing::load("ld", "b", {"1", "N"});
    load.p_nom = {1000};
    load.q_nom = {300};
    load.voltage_model = c.model;
    load.extras = extras_of(c.extras);
    network.loads = {load};
    DssWriterState state = testing::prepared_state(network);
    // The window belongs to the writer state, not to the load, so it must be set before the loads
    // are emitted.
    state.load_voltage_window = c.window;
    emit_dss_loads(state, network.loads);
    EXPECT_EQ(script_lines(state.script).front(), "New Load.ld bus1=b.1.0 phases=1 conn=wye" + c.tail);
    EXPECT_EQ(finding_lines(state), c.findings);
  }
  // An empty load list still writes the section's closing newline.
  DssWriterState empty;
  emit_dss_loads(empty, {});
  EXPECT_EQ(empty.script, "\n");
}

// The shape of the matrices decides the element. Conductance gives a reactor with a resistance,
// positive susceptance a capacitor, negative susceptance a reactor, and a matrix whose rows sum to
// zero a delta connection or a bank with its own star point.
TEST(DssShunts, ReactorsAndCapacitors) {
  struct Case {
    FloatMatrix g;
    FloatMatrix b;
    std::string extras;
    // Empty when the record is dropped and nothing but the closing newline is written.
    std::string line;
    std::vector<std::string> findings;
  };
  // Three phases of 0.001 S at the phase voltage: 3 * 0.001 * 7199.56^2 / 1000 is about 155.5
  // kvar. The rows format this value with dss_number, so the expected text has the same digits as
  // the writer's.
  const double kvar = 3 * 0.001 * (12470 / k_sqrt3) * (12470 / k_sqrt3) / 1000;
  // A conductance of 0.01 S becomes r=100, its inverse. In the delta row each off-diagonal -0.001
  // S is a branch across 1000 V, so it carries 1 kvar and the three together give kvar=3. The
  // retained kvar=7 of the LL reactor is written as it stands, although 0.002 S at 1 kV would give
  // 2. For stepped banks the steps switched on must add up to about 155.5: 100 plus the rest does,
  // and so does 500 switched off beside a full second step, but 100 + 100 does not.
  const std::vector<Case> cases{
      {testing::zeros(3), testing::diagonal(3, 0.001), R"({"kv": 12.47})",
       "New Capacitor.sh bus1=b.1.2.3 phases=3 conn=wye kv=12.47 kvar=" + dss_number(kvar), {}},
      {testing::zeros(2), {{0.001, 0}, {0, -0.001}}, R"({"kv": 1})",
       "New Capacitor.sh bus1=b.1.2 phases=2 conn=wye kv=1 kvar=" + dss_number(2 * 0.001 * (1000 / k_sqrt3) * (1000 / k_sqrt3) / 1000),
       {"EMIT.DSS.FIELD_DROPPED: shunt sh: diagonal mixes capacitive and inductive phases; only the capacitor phases "
        "are regenerated"}},
      {{{0.01}}, {{0}}, "{}", "New Reactor.sh bus1=b.1 bus2=b.0 phases=1 r=100 x=0", {}},
      {{{0, 0.01}, {0.01, 0}}, testing::zeros(2), "{}", "",
       {"EMIT.DSS.RECORD_DROPPED: shunt sh: conductance matrix has no diagonal admittance; dropped from the output"}},
      {testing::zeros(2), testing::zeros(2), "{}", "",
       {"EMIT.DSS.RECORD_DROPPED: shunt sh: no nonzero susceptance; dropped from the output"}},
      {testing::zeros(2), {{-0.002, 0.002}, {0.002, -0.002}}, R"({"kv": 1, "kvar": 7, "conn": "LL", "like": "q"})",
       "New Reactor.sh bus1=b.1.2 phases=1 conn=delta kv=1 kvar=7 like=q", {}},
      {testing::zeros(3), {{0.002, -0.001, -0.001}, {-0.001, 0.002, -0.001}, {-0.001, -0.001, 0.002}}, R"({"kv": 1})",
       "New Capacitor.sh bus1=b.1.2.3 phases=3 conn=delta kv=1 kvar=3",
       {"EMIT.DSS.VALUE_DEFAULTED: shunt sh: a delta terminal map with 3 conductors is 2 or 3 phase and no phases "
        "record disambiguates; emitted phases=3"}},
      {testing::zeros(2), {{0.001, 0.0005}, {0.0005, 0.001}}, R"({"kv": 1, "conn": "wye"})",
       "New Capacitor.sh bus1=b.1.2 phases=2 conn=wye kv=1 kvar=" + dss_number(2 * 0.001 * (1000 / k_sqrt3) * (1000 / k_sqrt3) / 1000),
       {"EMIT.DSS.VALUE_COLLAPSED: shunt sh: off diagonal susceptance has no capacitor expression; only the diagonal "
        "is regenerated"}},
      // Steps kept from a read are written back while those in give the susceptance.
      {testing::zeros(3), testing::diagonal(3, 0.001),
       R"({"kv": 12.47, "kvar": "100 )" + dss_number(kvar - 100) + R"(", "numsteps": 2, "states": "1 1"})",
       "New Capacitor.sh bus1=b.1.2.3 phases=3 conn=wye kv=12.47 numsteps=2 kvar=(100, " + dss_number(kvar - 100) +
           ") states=(1, 1)",
       {}},
      {testing::zeros(3), testing::diagonal(3, 0.001),
       R"({"kv": 12.47, "kvar": "500 )" + dss_number(kvar) + R"(", "numsteps": 2, "states": "0 1"})",
       "New Capacitor.sh bus1=b.1.2.3 phases=3 conn=wye kv=12.47 numsteps=2 kvar=(500, " + dss_number(kvar) +
           ") states=(0, 1)",
       {}},
      {testing::zeros(3), testing::diagonal(3, 0.001), R"({"kv": 12.47, "kvar": "100 100", "numsteps": 2})",
       "New Capacitor.sh bus1=b.1.2.3 phases=3 conn=wye kv=12.47 kvar=" + dss_number(kvar),
       {"EMIT.DSS.VALUE_COLLAPSED: capacitor sh: its kept steps do not give its susceptance; written as one step"}},
      // A wye bank to its own star point, the last terminal.
      {testing::zeros(4), {{0.001, 0, 0, -0.001}, {0, 0.001, 0, -0.001}, {0, 0, 0.001, -0.001},
                           {-0.001, -0.001, -0.001, 0.003}},
       R"({"kv": 12.47})", "New Capacitor.sh bus1=b.1.2.3.4 phases=3 conn=wye kv=12.47 kvar=" + dss_number(kvar), {}},
  };
  for (const Case& c : cases) {
    const std::size_t n = std::max(c.g.size(), c.b.size());
    StringList terminals;
    // Terminals are named 1 to n, so each is already a node number and no substitution finding
    // mixes with those under test.
    for (std::size_t i = 1; i <= n; ++i) terminals.push_back(std::to_string(i));
    MulticonductorNetworkTables network;
    network.buses = {testing::bus("b", terminals)};
    network.shunts = {testing::shunt("sh", "b", terminals, c.g, c.b)};
    network.shunts[0].extras = extras_of(c.extras);
    DssWriterState state = testing::prepared_state(network);
    emit_dss_shunts(state, network.shunts);
    // A written shunt ends in two newlines, its own and the one closing the section; a dropped one
    // leaves the latter alone.
    EXPECT_EQ(state.script, c.line.empty() ? "\n" : c.line + "\n\n") << c.extras;
    EXPECT_EQ(finding_lines(state), c.findings) << c.extras;
  }
}

// Capacitors and generators share one state, so findings appear in the order of the calls: both
// capacitors first, then the generator.
TEST(DssCapacitorsAndGenerators, Lines) {
  MulticonductorNetworkTables network;
  // The grounded terminal comes first on the bus and in the capacitor's map. Since dss reads nodes
  // by position, the writer has to move it last, giving b.1.2.3.0.
  network.buses = {testing::bus("b", {"4", "1", "2", "3"}, {"4"})};
  // 300000 var becomes kvar=300. The nominal voltage is 0, so kv is taken from the estimate of 230
  // V: 1.732 * 230 / 1000, about 0.398.
  DistCapacitor capacitor{"c1", "b", {"4", "1", "2", "3"}, DistConfiguration::wye, 300000, 0, {}};
  // Negative zero is not a positive rating, so the record is dropped, and the finding shows it
  // with its sign as -0.
  DistCapacitor unrated{"c0", "b", {"1"}, DistConfiguration::wye, -0.0, 1000, {}};
  DistGenerator generator;
  generator.name = "g1";
  generator.bus = "b";
  generator.terminal_map = {"1", "2", "3", "4"};
  generator.p_nom = {100000, 100000, 100000};
  // Limits per phase are summed for the one line: three times 1000 var is maxkvar=3. No reactive
  // power is set, which is written as kvar=0.
  generator.q_max = FloatList{1000, 1000, 1000};
  generator.cost = FloatList{1};
  generator.s_max = FloatList{1};
  generator.extras = extras_of(R"({"kv": 0.4, "dispmode": "default"})");
  DssWriterState state = testing::prepared_state(network);
  state.bus_voltage_estimates["b"] = 230;
  emit_dss_capacitors(state, {capacitor, unrated});
  emit_dss_generators(state, {generator});
  // Unlike the load and shunt sections, these two add no closing blank line, so the expected list
  // has no empty last entry.
  EXPECT_EQ(script_lines(state.script),
            (std::vector<std::string>{
                "New Capacitor.c1 bus1=b.1.2.3.0 phases=3 conn=wye kv=" + dss_number(k_sqrt3 * 230 / 1000) + " kvar=300",
                "New Generator.g1 bus1=b.1.2.3.0 phases=3 conn=wye kv=0.4 kw=300 kvar=0 maxkvar=3 dispmode=default"}));
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{
                "EMIT.DSS.VALUE_SUBSTITUTED: capacitor c1 on bus b: grounded return `4` moved last in the node list; dss "
                "reads the list positionally and this record carries no per conductor data to keep in step",
                "EMIT.DSS.VALUE_SUBSTITUTED: capacitor c1: nominal voltage 0 is not a positive number; using the bus "
                "voltage estimate",
                "EMIT.DSS.RECORD_DROPPED: capacitor c0: rating -0 is not a positive number; dropped from the output",
                "EMIT.DSS.FIELD_DROPPED: generator g1: generation cost has no dss field; dropped",
                "EMIT.DSS.FIELD_DROPPED: generator g1: `s_max` has no dss Generator field mapping yet; dropped"}));
}

// A resource of three times 20 kVA, written as kVA=60, with its rated voltage of 0.4 kV kept in
// the extras. It has no power limits and no available power; tests that need them set them
// afterwards.
DistIbr resource(DistIbrTopology topology) {
  DistIbr ibr;
  ibr.name = "pv";
  ibr.bus = "b";
  ibr.terminal_map = {"1", "2", "3", "4"};
  ibr.topology = topology;
  ibr.prime_mover = DistPrimeMover::pv;
  ibr.s_max = {20000, 20000, 20000};
  ibr.extras = extras_of(R"({"kv": 0.4})");
  return ibr;
}

// Equal lower and upper bounds for both active and reactive power leave nothing to control, so the
// resource is written as a Generator of that output. One with room to move stays a PVSystem.
TEST(DssInverters, FixedOutputBecomesAGenerator) {
  MulticonductorNetworkTables network;
  network.buses = {testing::four_wire_bus("b")};
  DistIbr fixed = resource(DistIbrTopology::four_leg);
  // Three phases of 5000 W, fixed from both sides, give kw=15.
  fixed.p_min = fixed.p_max = FloatList{5000, 5000, 5000};
  fixed.q_min = fixed.q_max = FloatList{0, 0, 0};
  DistIbr free = resource(DistIbrTopology::four_leg);
  free.name = "pv2";
  free.p_max = FloatList{5000, 5000, 5000};
  free.p_avail = 12000;
  // The magnitudes are summed, 500 + 250 var, and come out as kvarMaxAbs=0.75.
  free.q_min = FloatList{-500, -250};
  network.ibrs = {fixed, free};
  DssWriterState state = testing::prepared_state(network);
  emit_dss_ibrs(state, network);
  // The window from 0 to 2 per unit keeps the Generator at constant power over a wide range, where
  // OpenDSS would otherwise treat it as an impedance outside its narrower default. The PVSystem
  // takes Pmpp=12 from p_avail, which is below the 15 kW sum of p_max.
  EXPECT_EQ(script_lines(state.script),
            (std::vector<std::string>{
                "New Generator.pv bus1=b.1.2.3.0 phases=3 conn=wye kv=0.4 kw=15 kvar=0 model=1 vminpu=0 vmaxpu=2 "
                "maxkvar=0 minkvar=0",
                "New PVSystem.pv2 bus1=b.1.2.3.0 phases=3 conn=wye kv=0.4 kVA=60 Pmpp=12 irradiance=1 %Pmpp=100 "
                "WattPriority=No kvarMaxAbs=0.75",
                ""}));
  EXPECT_TRUE(state.findings.empty());
  // Without resources nothing is written, not even the newline that an empty load list leaves.
  DssWriterState none;
  emit_dss_ibrs(none, MulticonductorNetworkTables{});
  EXPECT_EQ(none.script, "");
}

// The panel a PV system states (Pmpp, irradiance, %Pmpp) is written as stated while the resource
// gives what it gave when read; once `p_max` or `p_avail` change, the panel is the power available.
TEST(DssInverters, APanelIsWrittenAsStatedWhileTheResourceGivesWhatItGave) {
  struct Case {
    // Members of a JSON object without the braces, because the loop joins them to the kv entry.
    const char* stated;
    double p_max;  // per phase, W
    double p_avail;
    const char* panel;
  };
  // The stated values are in kW and percent. With pmpp 1000, 60 % and irradiance 0.5 the cap is
  // 600 kW, which is three times 200e3 W, and the panel yields 500 kW, the lower of the two, so
  // p_avail of 500e3 matches and the statement is kept. With p_avail of 400e3 it no longer
  // matches, and Pmpp=400 at full irradiance and 100 % replaces it.
  const Case cases[] = {
      {R"("pmpp": 1000, "%pmpp": 60, "irradiance": 1)", 200e3, 600e3, " Pmpp=1000 irradiance=1 %Pmpp=60 "},
      {R"("pmpp": 1000, "%pmpp": 100, "irradiance": 0.5)", 1000e3 / 3, 500e3, " Pmpp=1000 irradiance=0.5 %Pmpp=100 "},
      {R"("pmpp": 1000, "%pmpp": 60, "irradiance": 0.5)", 200e3, 500e3, " Pmpp=1000 irradiance=0.5 %Pmpp=60 "},
      // Changed after the read: the cap, or the power available.
      {R"("pmpp": 1000, "%pmpp": 60, "irradiance": 1)", 300e3, 600e3, " Pmpp=600 irradiance=1 %Pmpp=100 "},
      {R"("pmpp": 1000, "%pmpp": 60, "irradiance": 0.5)", 200e3, 400e3, " Pmpp=400 irradiance=1 %Pmpp=100 "},
      // Nothing stated: the power available at full irradiance.
      {"", 200e3, 600e3, " Pmpp=600 irradiance=1 %Pmpp=100 "},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables network;
    network.buses = {testing::four_wire_bus("b")};
    DistIbr ibr = resource(DistIbrTopology::four_leg);
    // The comma is added just for a non-empty statement, since JSON allows none before the closing
    // brace.
    ibr.extras = extras_of(std::string("{\"kv\": 0.4") + (*c.stated ? ", " : "") + c.stated + "}");
    // A lower bound of zero under a positive upper one keeps the resource from being written as a
    // fixed Generator.
    ibr.p_min = FloatList{0, 0, 0};
    ibr.p_max = FloatList{c.p_max, c.p_max, c.p_max};
    ibr.p_avail = c.p_avail;
    network.ibrs = {ibr};
    DssWriterState state = testing::prepared_state(network);
    emit_dss_ibrs(state, network);
    const std::string line = script_lines(state.script).front();
    // The blanks around the expected text are part of the match; without the last one, %Pmpp=100
    // would also be found in %Pmpp=1000.
    EXPECT_NE(line.find(c.panel), std::string::npos) << c.stated << " / " << line;
    // Each stated once, no other priority than OpenDSS's defaults, nothing reported.
    for (const std::string property : {" pmpp=", " %pmpp=", " VarFollowInverter"}) {
      EXPECT_EQ(line.find(property), std::string::npos) << line;
    }
    // First and last occurrence coincide just when the property appears once. Irradiance is
    // spelled alike in both sources, so the search by case cannot tell them apart.
    EXPECT_EQ(line.find(" irradiance="), line.rfind(" irradiance=")) << line;
    EXPECT_EQ(finding_lines(state), std::vector<std::string>{}) << c.stated;
  }
}

TEST(DssInverters, CurvesAndControls) {
  // Breakpoints are in volts and the two limits are fractions of the rating. The second limit goes
  // with the lowest voltage, which gives Yarray=[0.44 0 0 -0.44]. The 20 is written on the
  // PVSystem as %PminNoVars, not on the control.
  VoltVarControl volt_var{DistVoltageReference::pn_per_phase, {207, 220, 240, 253}, {-0.44, 0.44}, std::nullopt,
                          std::nullopt, 20, std::nullopt};
  // Two breakpoints give two points, again with the second limit first, so {1, 0.2} is written as
  // [0.2 1]. Its reference is already averaged phase-to-ground, so it brings no substitution
  // finding of its own.
  VoltWattControl volt_watt{DistVoltageReference::pg_averaged, {240, 253}, {1, 0.2}, std::nullopt, std::nullopt};
  // Per-unit base of the curves: the phase voltage of kv=0.4, about 230.94 V. The first
  // breakpoint, 207 V, becomes about 0.896.
  const double base = 400 / k_sqrt3;
  const std::string vv_x = dss_number(207 / base) + " " + dss_number(220 / base) + " " + dss_number(240 / base) + " " +
                           dss_number(253 / base);
  struct Case {
    std::optional<VoltVarControl> vv;
    std::optional<VoltWattControl> vw;
    // When absent, the control still monitors the average, but the writer reports that per-phase
    // control was not expressed.
    std::optional<DistVoltageAggregation> aggregation;
    std::vector<std::string> lines;
    std::vector<std::string> findings;
  };
  // Three breakpoints do not complete a volt-var curve, so neither the curve nor an InvControl
  // that would refer to it is written.
  VoltVarControl short_curve = volt_var;
  short_curve.breakpoints.pop_back();
  // Limits in absolute watts have no mapping, so this control is dropped and reported.
  VoltWattControl absolute = volt_watt;
  absolute.p_unit = VoltWattPUnit::w;
  const std::string pn = "EMIT.DSS.VALUE_SUBSTITUTED: ibr pv: PN voltage control is approximated by OpenDSS "
                         "phase-to-ground InvControl";
  // A single curve is selected with mode, both together with CombiMode=VV_VW. Curves stand before
  // the InvControl because it refers to them by name.
  const std::vector<Case> cases{
      {volt_var, std::nullopt, std::nullopt,
       {"New XYcurve.vv_pv npts=4 Xarray=[" + vv_x + "] Yarray=[0.44 0 0 -0.44]",
        "New InvControl.ivc_pv DERList=[PVSystem.pv] voltage_curvex_ref=rated monVoltageCalc=AVG mode=VOLTVAR "
        "vvc_curve1=vv_pv RefReactivePower=VARMAX"},
       {pn, "EMIT.DSS.FIELD_DROPPED: ibr pv: per phase InvControl needs split PVSystems; emitted AVG monitor"}},
      {volt_var, std::nullopt, DistVoltageAggregation::average,
       {"New XYcurve.vv_pv npts=4 Xarray=[" + vv_x + "] Yarray=[0.44 0 0 -0.44]",
        "New InvControl.ivc_pv DERList=[PVSystem.pv] voltage_curvex_ref=rated monVoltageCalc=AVG mode=VOLTVAR "
        "vvc_curve1=vv_pv RefReactivePower=VARMAX"},
       {pn}},
      {short_curve, std::nullopt, std::nullopt, {},
       {pn, "EMIT.DSS.RECORD_DROPPED: ibr pv: volt_var profile is incomplete; no XYcurve emitted"}},
      {volt_var, volt_watt, DistVoltageAggregation::average,
       {"New XYcurve.vv_pv npts=4 Xarray=[" + vv_x + "] Yarray=[0.44 0 0 -0.44]",
        "New XYcurve.vw_pv npts=2 Xarray=[" + dss_number(240 / base) + " " + dss_number(253 / base) + "] Yarray=[0.2 1]",
        "New InvControl.ivc_pv DERList=[PVSystem.pv] voltage_curvex_ref=rated monVoltageCalc=AVG CombiMode=VV_VW "
        "vvc_curve1=vv_pv voltwatt_curve=vw_pv RefReactivePower=VARMAX VoltwattYAxis=KVARATINGPU"},
       {pn}},
      {std::nullopt, absolute, std::nullopt, {},
       {"EMIT.DSS.FIELD_DROPPED: ibr pv: volt_watt p_unit is absolute W; DSS export only maps VA_FRACTION"}},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables network;
    network.buses = {testing::four_wire_bus("b")};
    DistIbr ibr = resource(DistIbrTopology::four_leg);
    // The profile is stored as PROFILE1, so finding it depends on a comparison that ignores case.
    ibr.control_profile = "profile1";
    ibr.voltage_aggregation = c.aggregation;
    network.ibrs = {ibr};
    DistControlProfile profile;
    profile.name = "PROFILE1";
    profile.power_factor = PowerFactorControl{0.98};
    profile.volt_var = c.vv;
    profile.volt_watt = c.vw;
    network.control_profiles = {profile};
    DssWriterState state = testing::prepared_state(network);
    emit_dss_ibrs(state, network);
    std::vector<std::string> lines = script_lines(state.script);
    // The range begin() + 1 to end() - 1 further down needs the PVSystem line and the closing
    // blank entry; with fewer the iterators would cross, hence a fatal assertion.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("New PVSystem.pv bus1=b.1.2.3.0 phases=3 conn=wye kv=0.4 kVA=60 Pmpp=0 "));
    EXPECT_NE(lines[0].find(" pf=0.98"), std::string::npos);
    // Both sides are booleans: the property must appear exactly when the profile has a volt-var
    // part, even if its curve is incomplete.
    EXPECT_EQ(lines[0].find("%PminNoVars=20") != std::string::npos, c.vv.has_value());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), c.lines);
    EXPECT_EQ(finding_lines(state), c.findings);
  }

  // A reference to a profile that the network does not hold costs the control and brings one
  // finding.
  MulticonductorNetworkTables missing;
  DistIbr orphan = resource(DistIbrTopology::single_phase);
  orphan.control_profile = "nowhere";
  missing.ibrs = {orphan};
  DssWriterState state = testing::prepared_state(missing);
  emit_dss_ibrs(state, missing);
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{"EMIT.DSS.RECORD_DROPPED: ibr pv: control_profile `nowhere` not found; no InvControl emitted"}));
}

// A control kept as read is written back word for word, once for the two resources that share its
// profile, as long as the recorded signature still matches the network. Each later block breaks
// one condition and expects the typed form or another position.
TEST(DssInverters, AControlKeptAsReadIsWrittenOnceWithItsCurves) {
  // The last property has no name. It is a positional value and is written without a key, in
  // parentheses because it contains a blank.
  const UntypedObject control{"invcontrol", "VV", {{"mode", "VOLTVAR"}, {"vvc_curve1", "vv"}, {std::nullopt, "x y"}}};
  const UntypedObject curve{"xycurve", "vv", {{"npts", "2"}, {"xarray", "0.9 1.1"}, {"yarray", "1 -1"}}};
  // The kept objects go through JSON and back, and selecting them by class must return equal
  // objects before the writer is tried on them.
  const core::json::ValueTree kept = kept_objects_tree(std::vector<UntypedObject>{control, curve});
  ASSERT_EQ(kept_objects_of(kept.root(), "invcontrol"), std::vector<UntypedObject>{control});
  ASSERT_EQ(kept_objects_of(kept.root(), "xycurve"), std::vector<UntypedObject>{curve});

  MulticonductorNetworkTables network;
  network.buses = {testing::four_wire_bus("b")};
  DistIbr first = resource(DistIbrTopology::four_leg);
  first.control_profile = "vv";
  first.extras = extras_of(R"({"kv": 0.4, "effcurve": "eff", "p-tcurve": "pt", "wattpriority": "yes"})");
  // A copy, so both resources name the same profile and the same eff and pt curves, and differ
  // just in their names.
  DistIbr second = first;
  second.name = "pv2";
  network.ibrs = {first, second};
  DistControlProfile profile;
  profile.name = "VV";
  profile.volt_var = VoltVarControl{DistVoltageReference::pg_averaged, {207, 220, 240, 253}, {-0.44, 0.44},
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  network.control_profiles = {profile};
  // Stores the kept text with the signature of the network as it is at the call. The profile and
  // its resources must therefore be in place first, or the record would stand for another network.
  const auto kept_as_read = [&] {
    network.control_profiles[0].extras =
        extras_of("{\"dss_kept\": " + core::json::to_json_text(kept.root(), core::json::Layout::compact) +
                  ", \"dss_kept_for\": \"" + control_profile_signatures(network)[0] + "\"}");
  };
  kept_as_read();
  network.untyped = {UntypedObject{"xycurve", "eff", {{"npts", "1"}}}, UntypedObject{"xycurve", "pt", {{"npts", "1"}}}};
  DssWriterState state = testing::prepared_state(network);
  // Set before define_dss_object is called, which is given a class, a name and a place but not the
  // network that holds the object.
  state.defining_network = &network;
  define_dss_object(state, "xycurve", "eff", DssPlace::before_circuit);
  define_dss_object(state, "xycurve", "pt", DssPlace::before_circuit);
  // The order of these three calls is the order in the script: kept curves, then the resources,
  // then the controls that act on them.
  emit_dss_control_curves(state, network);
  emit_dss_ibrs(state, network);
  emit_dss_element_controls(state, network);
  const std::vector<std::string> lines = script_lines(state.script);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "New XYcurve.vv npts=2 xarray=(0.9 1.1) yarray=(1 -1)");
  // The retained properties follow in their own spelling. The retained wattpriority=yes stands in
  // place of the WattPriority=No that a resource without it receives.
  EXPECT_EQ(lines[2], "New PVSystem.pv bus1=b.1.2.3.0 phases=3 conn=wye kv=0.4 kVA=60 Pmpp=0 irradiance=1 %Pmpp=100 "
                      "effcurve=eff p-tcurve=pt wattpriority=yes");
  EXPECT_TRUE(lines[3].starts_with("New PVSystem.pv2 "));
  // The kept text has no DERList, and the line is written without one, so one control serves both
  // resources.
  EXPECT_EQ(lines[4], "New InvControl.VV mode=VOLTVAR vvc_curve1=vv (x y)");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(finding_lines(state), std::vector<std::string>{});
  // Listing no element while the network keeps a storage element, it takes that element too when
  // it is defined: it comes after the kept elements.
  {
    MulticonductorNetworkTables stored = network;
    // The copy keeps the profile and its signature, so the control still counts as unchanged and
    // just its place in the script is under test.
    stored.untyped.push_back(UntypedObject{"Storage", "s", {{"bus1", "b"}}});
    DssWriterState with_storage = testing::prepared_state(stored);
    with_storage.defining_network = &stored;
    define_dss_object(with_storage, "xycurve", "eff", DssPlace::before_circuit);
    define_dss_object(with_storage, "xycurve", "pt", DssPlace::before_circuit);
    emit_dss_control_curves(with_storage, stored);
    emit_dss_ibrs(with_storage, stored);
    // After the resources the control must not be there yet, which leaves the caller room to write
    // the storage element before it.
    EXPECT_EQ(with_storage.script.find("New InvControl.VV "), std::string::npos);
    // Marks the end of the resource section, so that the comparison below covers just what the
    // last call adds.
    const std::size_t ibrs_end = with_storage.script.size();
    emit_dss_element_controls(with_storage, stored);
    EXPECT_EQ(with_storage.script.substr(ibrs_end), "New InvControl.VV mode=VOLTVAR vvc_curve1=vv (x y)\n\n");
    EXPECT_EQ(finding_lines(with_storage), std::vector<std::string>{});
  }

  // Once the typed values or the resources the profile controls are no longer those it was read
  // with, the kept text is passed over: the typed profile is written, and that is reported.
  const auto written_from_the_value = [&](const MulticonductorNetworkTables& changed) {
    DssWriterState again = testing::prepared_state(changed);
    again.defining_network = &changed;
    define_dss_object(again, "xycurve", "eff", DssPlace::before_circuit);
    define_dss_object(again, "xycurve", "pt", DssPlace::before_circuit);
    emit_dss_control_curves(again, changed);
    emit_dss_ibrs(again, changed);
    emit_dss_element_controls(again, changed);
    EXPECT_EQ(again.script.find("New InvControl.VV "), std::string::npos);
    // The blank after the name matters: without it the typed curve vv_pv would match as well.
    EXPECT_EQ(again.script.find("New XYcurve.vv "), std::string::npos);
    EXPECT_NE(again.script.find("New InvControl.ivc_pv "), std::string::npos);
    EXPECT_EQ(finding_lines(again),
              (std::vector<std::string>{"EMIT.DSS.FIELD_DROPPED: control_profile VV: its values or resources changed "
                                        "after the read; written from its typed values, not as the InvControl read "
                                        "(what that held beyond them is dropped)"}));
    return again.script;
  };
  MulticonductorNetworkTables retuned = network;
  // The signature in the extras was copied along and still describes the old breakpoints. The new
  // first one, 200 V over 230.94 V, gives the 0.866 searched for below.
  retuned.control_profiles[0].volt_var->breakpoints = {200, 220, 240, 260};
  EXPECT_NE(written_from_the_value(retuned).find("New XYcurve.vv_pv npts=4 Xarray=[0.8660254037844386 "),
            std::string::npos);
  MulticonductorNetworkTables fewer = network;
  // The typed values stay the same but pv2 leaves the profile. The kept control lists no elements,
  // so writing it back would also reach pv2.
  fewer.ibrs[1].control_profile.reset();
  written_from_the_value(fewer);
  // Neither without the record of what the kept text stood for.
  MulticonductorNetworkTables unrecorded = network;
  // The kept text is there but the entry dss_kept_for is not, so nothing shows which values it
  // belonged to, and it is treated like a changed one.
  unrecorded.control_profiles[0].extras =
      extras_of("{\"dss_kept\": " + core::json::to_json_text(kept.root(), core::json::Layout::compact) + "}");
  written_from_the_value(unrecorded);

  // A kept entry that names another control is passed over: the typed profile is written.
  network.control_profiles[0].name = "other";
  // The network itself is changed from here on, no longer a copy, so this block has to stay last.
  // Reference and profile are renamed together to keep the lookup working, while the kept entry
  // still carries the name VV.
  network.ibrs = {first};
  network.ibrs[0].control_profile = "other";
  DssWriterState typed = testing::prepared_state(network);
  emit_dss_ibrs(typed, network);
  EXPECT_NE(typed.script.find("New InvControl.ivc_pv "), std::string::npos);
  EXPECT_EQ(typed.script.find("New InvControl.VV "), std::string::npos);
}

}  // namespace
}  // namespace kelvane::dist::write_injections_tests
