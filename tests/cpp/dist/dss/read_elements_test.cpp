// Tests of the typed OpenDSS reader: loads, values that do not evaluate, capacitors and reactors,
// switch controls, generators and PV systems with their inverter controls.
#include "dist/dss/read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/float_text.h"
#include "core/json/reader.h"
#include "core/source/source.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "read_support.h"

namespace kelvane::dist {
namespace {
using test::dss_read_json;
using test::extras_of;
using test::k_pi;
using test::messages;
using test::read;
}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// The reference points into the result passed in, so it lives only as long as that result. Calling
// this on a temporary works inside one full expression; to keep the load longer, copy it, as the
// power factor check further down does. The count check is not fatal: with two loads the test
// fails but goes on with the first, and with none the at() call throws.
const DistLoad& only_load(const DssReadResult& result) {
  EXPECT_EQ(result.network.tables().loads.size(), 1u);
  return result.network.tables().loads.at(0);
}

TEST(DssReadLoadsTest, DefaultLoad) {
  const DssReadResult result = read("New Load.L1");
  const DistLoad& load = only_load(result);
  const double pf = 0.88;
  // The square root is the tangent of the power factor's angle, the ratio of reactive to active
  // power. For 0.88 it is sqrt(1 / 0.7744 - 1) = 0.53974, so the default 10 kW brings 5.3974 kvar.
  const double kvar = std::sqrt(1 / (pf * pf) - 1) * 10;
  EXPECT_EQ(load.configuration, DistConfiguration::wye);
  EXPECT_EQ(load.bus, "");
  // A wye load of three phases has four conductors, the neutral being terminal 4, while its power
  // lists hold one entry for each phase. Terminal count and phase count therefore differ here.
  EXPECT_EQ(load.terminal_map, (StringList{"1", "2", "3", "4"}));
  ASSERT_EQ(load.p_nom.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(load.p_nom[k], 10000.0 / 3, 1e-9);
    EXPECT_NEAR(load.q_nom[k], kvar * 1000 / 3, 1e-9);
  }
  EXPECT_NEAR(kvar, 5.397428, 1e-6);
  const auto* model = std::get_if<ConstantPowerModel>(&load.voltage_model.get());
  ASSERT_NE(model, nullptr);
  // This is an exact comparison, not a near one: the reader has to form the phase voltage with the
  // same operations, 12470 / sqrt(3), about 7199.56 V. Reordering that arithmetic in the reader
  // can fail this line by one rounding step.
  EXPECT_EQ(model->v_nom, FloatList(3, 12470 / std::sqrt(3.0)));
  // Defaulted properties are keyed by lower-case class, a dot and the name as written, and the
  // order of the list is part of the check. kw is reported here but is missing from the extras
  // below, because the nominal powers already carry it.
  EXPECT_EQ(result.network.tables().defaulted_properties.at("load.L1"),
            (std::vector<std::string>{"phases", "kv", "kw", "pf"}));
  EXPECT_EQ(load.extras, extras_of(R"({"kv": 12.47, "pf": 0.88, "phases": 3})"));

  const DssReadResult at_bus = read("New Load.L1 bus1=675");
  EXPECT_NEAR(only_load(at_bus).p_nom[0], 3333.33, 0.01);
}

// Properties act in the order written, as each one changes a state that later ones start from.
// With kvar=100 kw=200 the later kw works the reactive power out again at 0.88, giving 107.9 kvar,
// while kw=200 kvar=100 keeps the 100. Sorting properties or reading them from a map would break
// these cases.
TEST(DssReadLoadsTest, PowerReplay) {
  struct Case {
    std::string_view script;
    double kw;
    double kvar;
    // True where a power factor is expected to be carried along with the load. It is false where a
    // kvar value decided the reactive power, so that a stale power factor is not kept beside it.
    bool pf_in_extras;
  };
  // A continuation line closes a statement, and the power factor then follows the powers held. In
  // the fifth case kvar=30 on 100 kW leaves a ratio of 0.3, so the next kw=50 gives 15 kvar.
  // Without an allocation factor, xfkva=50 uses 0.5 at the power factor in force when it is read:
  // 50 * 0.5 * 0.88 = 22 kW, even though pf=0.9 follows and then sets the kvar. The last case
  // keeps the 5.397 kvar of the default 10 kW.
  const std::vector<Case> cases{
      {"New Load.L kw=200 kvar=100", 200, 100, false},
      {"New Load.L kvar=100 kw=200", 200, std::sqrt(1 / (0.88 * 0.88) - 1) * 200, true},
      {"New Load.L kvar=30 pf=0.9", 10, 30, false},
      {"New Load.L kw=100 pf=-0.9", 100, -std::sqrt(1 / 0.81 - 1) * 100, true},
      {"New Load.L kw=100 pf=0.9\n~ kvar=30\n~ kw=50", 50, 15, true},
      {"New Load.L kw=(50 2 *) kvar=fifty", 100, std::sqrt(1 / (0.88 * 0.88) - 1) * 100, true},
      // The connected kVA and its allocation factor size the load at the power factor in force.
      {"New Load.L xfkva=50 pf=0.9\nLoad.L.allocationfactor=0.3", 13.5, std::sqrt(1 / 0.81 - 1) * 13.5, true},
      {"New Load.L xfkva=50 pf=0.9", 22, std::sqrt(1 / 0.81 - 1) * 22, true},
      {"New Load.L xfkva=50 kw=20", 20, std::sqrt(1 / (0.88 * 0.88) - 1) * 20, true},
      // An allocated load keeps its reactive power through a statement that gives no power factor.
      {"New Load.L kw=20 kvar=5 allocationfactor=0.5", 20, 5, false},
      {"New Load.L kw=20 allocationfactor=0.5", 20, std::sqrt(1 / (0.88 * 0.88) - 1) * 10, false},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const DistLoad& load = only_load(result);
    // Each script leaves the phase count at its default of three, so one phase's watts times 3 /
    // 1000 is the whole load in kilowatts.
    EXPECT_NEAR(load.p_nom[0] * 3 / 1000, c.kw, 1e-9) << c.script;
    EXPECT_NEAR(load.q_nom[0] * 3 / 1000, c.kvar, 1e-9) << c.script;
    EXPECT_EQ(load.extras.find("pf").has_value(), c.pf_in_extras) << c.script;
  }
  const DssReadResult given = read("New Load.L kvar=30 pf=0.9");
  // A written power factor is not listed as defaulted even though the written kvar decides the
  // reactive power. The list tells what the script left out, not what ended up unused.
  EXPECT_EQ(given.network.tables().defaulted_properties.at("load.L"), (std::vector<std::string>{"phases", "kv", "kw"}));
  // kw 200 and kvar 100: the power factor follows them.
  const DssReadResult both = read("New Load.L kw=200 kvar=100 model=2");
  EXPECT_EQ(only_load(both).extras, extras_of(R"({"kv": 12.47, "model": 2, "phases": 3})"));
}

// A value that does not evaluate to a finite number is reported once per object and property,
// its written text kept in the extras, and never stored as NaN or infinity.
TEST(DssReadValuesTest, ValuesThatDoNotEvaluate) {
  struct Case {
    std::string script;
    std::string message;
    std::string property;
    // The text kept is the last one written, while the message names the first one that failed.
    // For kw=abc followed by kw=abd the finding quotes abc and the extras hold abd, with one
    // finding for both.
    std::string text;
  };
  // One phase keeps the whole load in a single list entry, so the 10 kW default shows up undivided
  // as 10000 W in the check after the loop.
  const std::string load = "New Load.L bus1=a phases=1 ";
  // Two wordings are expected. Text that cannot be read as a number does not evaluate; an
  // expression that computes to NaN or infinity, such as the root of -1 or 1 divided by 0, mostly
  // gets the longer form about a finite number, but the kvar of a capacitor or reactor gets the
  // short one. Expressions are quoted without their brackets. The value named as kept is the one
  // in force before the bad text: the default, or an earlier good value such as the 5 in kw=5
  // kw=(-1 sqrt).
  const std::vector<Case> cases{
      {load + "kw=1O0", "load L: `kw` value `1O0` does not evaluate; 10 kept", "kw", "1O0"},
      {load + "kw=abc", "load L: `kw` value `abc` does not evaluate; 10 kept", "kw", "abc"},
      {load + "kw=nan", "load L: `kw` value `nan` does not evaluate; 10 kept", "kw", "nan"},
      {load + "kw=1e999999", "load L: `kw` value `1e999999` does not evaluate; 10 kept", "kw", "1e999999"},
      {load + "kv=4.16x", "load L: `kv` value `4.16x` does not evaluate; 12.47 kept", "kv", "4.16x"},
      {load + "pf=0.9.5", "load L: `pf` value `0.9.5` does not evaluate; 0.88 kept", "pf", "0.9.5"},
      // A power factor of 0 or above 1 in magnitude gives no finite reactive power.
      {load + "pf=0", "load L: `pf` value `0` is not a power factor (0 < |pf| <= 1); 0.88 kept", "pf", "0"},
      {load + "pf=1.5", "load L: `pf` value `1.5` is not a power factor (0 < |pf| <= 1); 0.88 kept", "pf", "1.5"},
      {load + "kw=5 pf=0.9 pf=-2",
       "load L: `pf` value `-2` is not a power factor (0 < |pf| <= 1); 0.9 kept", "pf", "-2"},
      {"New Generator.G bus1=b pf=1.01",
       "generator G: `pf` value `1.01` is not a power factor (0 < |pf| <= 1); 0.88 kept", "pf", "1.01"},
      {load + "kw=5 kw=(-1 sqrt)", "load L: `kw` value `-1 sqrt` does not evaluate to a finite number; 5 kept", "kw",
       "-1 sqrt"},
      {load + "kvar={1 0 /}", "load L: `kvar` value `1 0 /` does not evaluate to a finite number; 0 kept", "kvar",
       "1 0 /"},
      {load + "kw=abc\n~ kw=abd", "load L: `kw` value `abc` does not evaluate; 10 kept", "kw", "abd"},
      {"New Line.a bus1=s bus2=b length=(0 0 /)",
       "line a: `length` value `0 0 /` does not evaluate to a finite number; 1 kept", "length", "0 0 /"},
      {"New Line.a bus1=s bus2=b r1=x", "line a: `r1` value `x` does not evaluate; 0.058 kept", "r1", "x"},
      {"New Capacitor.C bus1=b kvar=(1 0 /)",
       "capacitor C: `kvar` value `1 0 /` does not evaluate; 1200 kept", "kvar", "1 0 /"},
      {"New Reactor.R bus1=b kvar=(1 0 /)",
       "reactor R: `kvar` value `1 0 /` does not evaluate; 100 kept", "kvar", "1 0 /"},
      {"New Generator.G bus1=b kw=lots", "generator G: `kw` value `lots` does not evaluate; 1000 kept", "kw", "lots"},
      {"New Vsource.S basekv=(-1 sqrt)",
       "vsource S: `basekv` value `-1 sqrt` does not evaluate to a finite number; 115 kept", "basekv", "-1 sqrt"},
      {"New Load.L model=eight", "load L: `model` value `eight` does not evaluate; 1 kept", "model", "eight"},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    // Comparing the whole list also proves that no second finding is raised, for example for a
    // reactive power that depends on the value that failed.
    EXPECT_EQ(messages(result), (std::vector<std::string>{"READ.DSS.VALUE_DEFAULTED: " + c.message})) << c.script;
    const auto& network = result.network.tables();
    const Extras* extras = nullptr;
    std::vector<double> numbers;
    // Each script creates an object of one class, so the first table that is not empty tells which
    // object to look at. The extras pointer refers into this iteration's result and must not be
    // used after it.
    if (!network.loads.empty()) {
      extras = &network.loads[0].extras;
      numbers = network.loads[0].p_nom;
      // The reactive powers are gathered too, since a bad power factor would show up there and not
      // in the active power.
      numbers.insert(numbers.end(), network.loads[0].q_nom.begin(), network.loads[0].q_nom.end());
    } else if (!network.lines.empty()) {
      extras = &network.lines[0].extras;
      numbers.push_back(network.lines[0].length);
      // A line's impedance is stored in a line code rather than in the line itself, so the finite
      // check for r1 has to read the code's matrix.
      for (const auto& row : network.linecodes.back().r_series) numbers.insert(numbers.end(), row.begin(), row.end());
    } else if (!network.shunts.empty()) {
      extras = &network.shunts[0].extras;
      for (const auto& row : network.shunts[0].b) numbers.insert(numbers.end(), row.begin(), row.end());
    } else if (!network.generators.empty()) {
      extras = &network.generators[0].extras;
      numbers = network.generators[0].p_nom;
    } else {
      extras = &network.sources[0].extras;
      numbers = network.sources[0].v_magnitude;
    }
    // This check has to be fatal, because the next line dereferences what find returns.
    ASSERT_TRUE(extras->find(c.property)) << c.script;
    EXPECT_EQ(extras->find(c.property)->as_string(), c.text) << c.script;
    for (double number : numbers) EXPECT_TRUE(std::isfinite(number)) << c.script;
  }
  // The value kept is the one the message names.
  EXPECT_EQ(only_load(read(load + "kw=1O0")).p_nom, FloatList{10000.0});
  // The power factor kept drives the reactive power: 5 kW at 0.9 lagging.
  const DistLoad kept = only_load(read(load + "kw=5 pf=0.9 pf=-2"));
  // The ratio at 0.9 is 0.48432, so 5 kW gives about 2421.6 var. Falling back to the default 0.88
  // instead would give about 2698.7 var, so this tells the last good value from the default.
  EXPECT_NEAR(kept.q_nom.at(0), 5000.0 * std::sqrt(1.0 / 0.81 - 1.0), 1e-9);
  EXPECT_EQ(read("New Line.a bus1=s bus2=b length=(0 0 /)").network.tables().lines[0].length, 1.0);
}

// The findings of a read fit in one module: the raw parse stops below the module's ceiling, and
// what the typed read adds past it is counted in one closing note.
TEST(DssReadValuesTest, FindingsFitInTheModule) {
  // Checked at compile time: the findings the raw parse may retain, plus one more, still leave at
  // least one free place in the module. Raising the parse limit without the module's limit stops
  // the build here.
  static_assert(k_max_retained_findings + 1 < core::k_max_module_diagnostics);
  RawScript script = parse_dss_case("New Load.L1 kw=abc\nNew Load.L2 kw=abc\nNew Load.L3 kw=abc\n", "/input",
                                    std::nullopt);
  // The raw parse does not evaluate kw, so abc raises nothing yet. That is needed for the count
  // below, where the three findings have to come from the typed read.
  ASSERT_TRUE(script.findings.empty());
  const core::Diagnostic earlier = core::new_diagnostic(k_read_dss_property_unknown, "earlier");
  // Filling up to two below the ceiling leaves two places for three findings. The first load's
  // finding takes one and the closing note takes the last, so the findings of the second and third
  // loads are the 2 reported as dropped: 262142 + 1 + 1 = 262144.
  script.findings.assign(core::k_max_module_diagnostics - 2, earlier);
  const DssReadResult result = read_dss(script);
  ASSERT_EQ(result.findings.size(), core::k_max_module_diagnostics);
  EXPECT_EQ(result.findings[core::k_max_module_diagnostics - 2].message,
            "load L1: `kw` value `abc` does not evaluate; 10 kept");
  EXPECT_EQ(result.findings.back().code(), "READ.DSS.VALUE_CLAMPED");
  EXPECT_EQ(result.findings.back().message,
            "the read's findings reached the supported maximum of 262144; 2 further findings were dropped");
  // Only findings are dropped at the ceiling; the loads they were about are still read.
  EXPECT_EQ(result.network.tables().loads.size(), 3u);
}

TEST(DssReadValuesTest, BusNodesThatAreNotNodeNumbers) {
  // The four texts cover a letter, a negative number, a number past the 32-bit signed range and an
  // empty part between two dots. Each gives one finding and the load is still read.
  for (std::string_view bus : {"a.1.2.x", "a.-1", "a.3000000000", "a.1..2"}) {
    const DssReadResult result = read(std::string{"New Load.L bus1="} + std::string{bus});
    EXPECT_EQ(messages(result),
              (std::vector<std::string>{"PARSE.DSS.SOURCE_MALFORMED: load L: bus `" + std::string{bus} +
                                        "` names a node that is not a node number; that conductor is read as ground"}))
        << bus;
  }
  const DssReadResult transformer = read("New Transformer.T buses=[a.1.2.3 b.1.q.3]");
  // Only the first finding is compared, so the test does not depend on what else the reader may
  // say about this bare transformer.
  EXPECT_EQ(messages(transformer).front(),
            "PARSE.DSS.SOURCE_MALFORMED: transformer T: bus `b.1.q.3` names a node that is not a node number; that "
            "conductor is read as ground");
  // Node 0 is the ordinary way to write ground, so it must not be mistaken for a malformed node
  // even though a malformed one is read as ground too.
  EXPECT_TRUE(read("New Load.L bus1=a.1.2.0").findings.empty());
}

TEST(DssReadLoadsTest, ConnectionsAndModels) {
  // With one phase the configuration is single_phase even when delta is asked for. The load stands
  // between nodes 1 and 2, and its nominal voltage is the written 0.24 kV undivided.
  const DssReadResult single = read("New Load.L phases=1 conn=delta kv=0.24 bus1=b.1.2");
  EXPECT_EQ(only_load(single).configuration, DistConfiguration::single_phase);
  EXPECT_EQ(only_load(single).terminal_map, (StringList{"1", "2"}));
  EXPECT_EQ(std::get<ConstantPowerModel>(only_load(single).voltage_model.get()).v_nom, FloatList{240.0});

  // LL is another spelling of delta. A delta has three conductors and no neutral, its nominal
  // voltage is the full 4160 V between phases, and the bus gains no grounded terminal from it.
  const DssReadResult delta = read("New Load.L conn=LL kv=4.16 bus1=b model=5");
  EXPECT_EQ(only_load(delta).configuration, DistConfiguration::delta);
  EXPECT_EQ(only_load(delta).terminal_map, (StringList{"1", "2", "3"}));
  EXPECT_EQ(std::get<ConstantCurrentModel>(only_load(delta).voltage_model.get()).v_nom, FloatList(3, 4160.0));
  EXPECT_TRUE(delta.network.tables().buses[0].grounded.empty());

  // The first three coefficients are the impedance, current and power shares of the active power
  // and the next three those of the reactive power; hence 0.2 comes first in alpha_z and 0.7, the
  // sixth number, is beta_p. Each is repeated for both phases. With two phases in wye the 4.16 kV
  // counts as line to line, so the nominal voltage is divided by sqrt(3).
  const DssReadResult zip = read("New Load.L phases=2 model=8 zipv=(0.2 0.3 0.5 0.1 0.2 0.7 0.9) kv=(2.08 2 *)");
  const auto& coefficients = std::get<ZipModel>(only_load(zip).voltage_model.get());
  EXPECT_EQ(coefficients.alpha_z, (FloatList{0.2, 0.2}));
  EXPECT_EQ(coefficients.beta_p, (FloatList{0.7, 0.7}));
  EXPECT_NEAR(coefficients.v_nom[0], 4160 / std::sqrt(3.0), 1e-9);
  EXPECT_EQ(only_load(zip).extras.find("zipv")->as_string(), "0.2 0.3 0.5 0.1 0.2 0.7 0.9");
  // The exact comparison holds because doubling a binary floating-point number does not round, so
  // 2.08 * 2 is the very double that 4.16 parses to.
  EXPECT_EQ(only_load(zip).extras.find("kv")->as_number().as_double(), 4.16);
  EXPECT_EQ(only_load(zip).extras.find("model")->as_number().u64, 8u);

  const DssReadResult bare_zip = read("New Load.L model=8 kv=4.16");
  EXPECT_TRUE(std::get<ZipModel>(only_load(bare_zip).voltage_model.get()).alpha_z.empty());
  // A plain written number stays in the extras as its text, whereas the expression above was
  // stored as the number it evaluates to. Code that reads kv from the extras must accept both
  // kinds.
  EXPECT_EQ(only_load(bare_zip).extras.find("kv")->as_string(), "4.16");
  EXPECT_EQ(messages(bare_zip), (std::vector<std::string>{
                                    "READ.DSS.VALUE_DEFAULTED: load L: model=8 without zipv has no ZIP coefficients "
                                    "(OpenDSS refuses to solve it); the voltage model has none"}));
  // Models 3 and 7 are ZIP models of constant P and impedance Q; model 4 the CVR exponents.
  for (const char* script : {"New Load.L model=3", "New Load.L model=7"}) {
    const DssReadResult result = read(script);
    const ZipModel& quadratic = std::get<ZipModel>(only_load(result).voltage_model.get());
    EXPECT_EQ(quadratic.alpha_p, (FloatList{1, 1, 1})) << script;
    EXPECT_EQ(quadratic.beta_z, (FloatList{1, 1, 1})) << script;
    EXPECT_EQ(quadratic.alpha_z, (FloatList{0, 0, 0})) << script;
  }
  const DssReadResult cvr = read("New Load.L model=4 cvrwatts=0.8");
  const auto& exponents = std::get<ExponentialModel>(only_load(cvr).voltage_model.get());
  // The written exponent goes to the active power and 2 is the default for the reactive power.
  // cvrwatts leaves the extras because the model now holds it, and keeping both would let the two
  // disagree.
  EXPECT_EQ(exponents.gamma_p, (FloatList{0.8, 0.8, 0.8}));
  EXPECT_EQ(exponents.gamma_q, (FloatList{2, 2, 2}));
  EXPECT_FALSE(only_load(cvr).extras.find("cvrwatts"));
  // A model number without a typed form of its own falls back to constant power.
  const DssReadResult other = read("New Load.L model=6");
  EXPECT_TRUE(std::holds_alternative<ConstantPowerModel>(only_load(other).voltage_model.get()));
  // A load of zero phases stays in the table with empty power lists. Reactors and PV systems with
  // phases=0 are kept untyped instead, as other tests here show.
  const DssReadResult none = read("New Load.L phases=0");
  EXPECT_TRUE(only_load(none).p_nom.empty());
}

// Loads of one kind at one voltage hold a single model between them; any other stays apart.
TEST(DssReadLoadsTest, LoadsOfOneModelShareIt) {
  // What may be shared depends on model kind, voltage and phase count, not on power: a, b and e
  // draw 10, 20 and 30 kW. The written model=1 of b is the default, so it must count as the same
  // kind. Load c differs by its model, and d by its voltage and single phase.
  const DssReadResult result = read(
      "New Load.a bus1=x kv=4.16 kw=10\n"
      "New Load.b bus1=y kv=4.16 kw=20 model=1\n"
      "New Load.c bus1=z kv=4.16 kw=10 model=2\n"
      "New Load.d bus1=x kv=2.4 kw=10 phases=1\n"
      "New Load.e bus1=y kv=4.16 kw=30\n");
  const std::vector<DistLoad>& loads = result.network.tables().loads;
  ASSERT_EQ(loads.size(), 5u);
  EXPECT_TRUE(loads[0].voltage_model.shares_with(loads[1].voltage_model));
  EXPECT_TRUE(loads[0].voltage_model.shares_with(loads[4].voltage_model));
  EXPECT_FALSE(loads[0].voltage_model.shares_with(loads[2].voltage_model));
  EXPECT_FALSE(loads[0].voltage_model.shares_with(loads[3].voltage_model));
  const double wye = 4160.0 / std::sqrt(3.0);
  // Sharing alone would also hold if all three pointed at a wrong model, so the values are checked
  // as well: three phases at 4160 / sqrt(3), about 2401.8 V.
  for (const std::size_t k : {0u, 1u, 4u}) {
    const FloatList& v_nom = std::get<ConstantPowerModel>(loads[k].voltage_model.get()).v_nom;
    ASSERT_EQ(v_nom.size(), 3u) << k;
    for (const double v : v_nom) EXPECT_NEAR(v, wye, 1e-9) << k;
  }
  EXPECT_EQ(std::get<ConstantImpedanceModel>(loads[2].voltage_model.get()).v_nom.size(), 3u);
  EXPECT_EQ(std::get<ConstantPowerModel>(loads[3].voltage_model.get()).v_nom, FloatList{2400.0});
}

// Loads read after other reads on the same thread read as on a thread of their own: what a read
// keeps of the loads it read (their extras) serves a later read only where it holds the same, with
// script variables, quoted expressions and values alike in text but not in value among the cases.
TEST(DssReadLoadsTest, LoadsReadAfterOtherReadsReadAsOnAThreadOfTheirOwn) {
  // The order matters, because each script is read on a thread that has already read those before
  // it. The scripts with @v use the same text, "@v 1 *", for 2 and then 3, so anything remembered
  // by text alone would return the wrong kV. The two with @p evaluate to 2.6 and 3.4, both nearest
  // to 3 phases, so remembering by the rounded count would mix them up too. Others vary only
  // spelling, such as 2.4 and 2.40.
  const std::vector<std::string> scripts{
      "New Load.a bus1=x phases=1 kv=2.4 kw=10 kvar=5\nNew Load.b bus1=y conn=delta kv=4.16 kw=3 pf=0.9",
      "Var @v=2\nNew Load.a bus1=x phases=1 kv=\"@v 1 *\" kw=10 kvar=5",
      "Var @v=3\nNew Load.a bus1=x phases=1 kv=\"@v 1 *\" kw=10 kvar=5",
      "New Load.a bus1=x phases=1 kv=\"2 1 *\" kw=10 kvar=5\nNew Load.c bus1=z phases=1 kv=2.4 kw=10 kvar=5",
      "New Load.a bus1=x phases=1 kv=2.40 kw=10 kvar=5 model=2\nNew Load.b bus1=y conn=Delta kv=4.16 kw=3 pf=0.9",
      "New Load.b bus1=y conn=delta kv=4.16 kw=3 pf=0.95\nNew Load.d bus1=y conn=delta kv=4.16 kw=3",
      "Var @v=2\nNew Load.a bus1=x phases=1 kv=\"@v 1 *\" kw=10 kvar=5",
      "Var @p=2.6\nNew Load.e bus1=w phases=\"@p 1 *\" kv=4.16 kw=10",
      "Var @p=3.4\nNew Load.e bus1=w phases=\"@p 1 *\" kv=4.16 kw=10",
      "New Load.a bus1=x phases=1 kv=2.4 kw=10 kvar=5\nNew Load.b bus1=y conn=delta kv=4.16 kw=3 pf=0.9",
  };
  for (const std::string& script : scripts) {
    const DssReadResult here = read(script);
    std::optional<DssReadResult> apart;
    // A new thread starts without anything earlier reads left behind on this one. Joining in the
    // same statement makes the result complete before it is used and keeps the captured locals
    // alive while the thread runs. An exception thrown inside would end the whole process, not
    // just fail the test.
    std::thread{[&] { apart.emplace(read(script)); }}.join();
    const std::vector<DistLoad>& loads_here = here.network.tables().loads;
    const std::vector<DistLoad>& loads_apart = apart->network.tables().loads;
    ASSERT_EQ(loads_here.size(), loads_apart.size()) << script;
    for (std::size_t i = 0; i < loads_here.size(); ++i) {
      EXPECT_EQ(loads_here[i].extras, loads_apart[i].extras) << script << " load " << i;
      // The models are compared with == and not with shares_with, since two separate reads need
      // not hold the same model object.
      EXPECT_EQ(loads_here[i].voltage_model, loads_apart[i].voltage_model) << script << " load " << i;
    }
    EXPECT_EQ(messages(here), messages(*apart)) << script;
  }
  // Scripts alike but for their variables give different extras.
  EXPECT_NE(read(scripts[1]).network.tables().loads.at(0).extras, read(scripts[2]).network.tables().loads.at(0).extras);
  // These two loads have phase values that round alike but were written as different numbers, and
  // the extras must still tell them apart.
  EXPECT_NE(read(scripts[7]).network.tables().loads.at(0).extras, read(scripts[8]).network.tables().loads.at(0).extras);
}

// A load read among many others (whose extras, models and numbers it may share) reads as it does alone:
// loads that differ in one written value each, in an order that sets alike loads near each other.
TEST(DssReadLoadsTest, ALoadReadsAsItDoesAlone) {
  const std::vector<std::string> conns{"", "conn=delta", "conn=Delta", "conn=wye", "conn=LL"};
  const std::vector<std::string> kvs{"", "kv=4.16", "kv=\"4.16\"", "kv=(2.08 2 *)", "kv=2.4", "kv=high"};
  const std::vector<std::string> phase_counts{"", "phases=3", "phases=1", "phases=(1 2 +)", "phases=2"};
  const std::vector<std::string> models{"", "model=1", "model=2", "model=5", "model=8", "model=4"};
  // The last entry runs over a continuation line, which is why the powers are put at the end of
  // each load: a property placed after them would fall into the second statement and be replayed
  // at another point.
  const std::vector<std::string> powers{"kw=10",       "kw=10 kvar=5", "kw=10 pf=0.9", "pf=0.95",
                                        "kvar=3 kw=7", "kw=(5 2 *)",   "pf=1.5",       "kw=10\n~ pf=0.8"};
  // The repeated empty strings weight the draw, so that three redraws in five add nothing and long
  // runs of plainly alike loads remain.
  const std::vector<std::string> others{"", "", "", "vminpu=0.9", "kvar=lots"};
  std::vector<std::string> loads;
  std::uint64_t state = 12345;
  // All slots start at index 0, so each property begins with the first entry of its list until its
  // first redraw. A further property needs a larger array here, as the slot number is not checked.
  std::array<std::size_t, 6> last{};
  // Each value most often the one of the load before: runs of alike loads, as a feeder has them.
  const auto pick = [&](std::size_t slot, const std::vector<std::string>& choices) -> const std::string& {
    // A linear congruential step in unsigned arithmetic, where wrapping modulo 2^64 is well
    // defined. The fixed starting state lets a failure be repeated.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Two bits give a one in four chance of a redraw, and separate higher bits choose the entry,
    // so the choice is not tied to the decision to redraw. High bits are used because the low bits
    // of such a generator repeat after short cycles.
    if ((state >> 33) % 4 == 0) last[slot] = (state >> 40) % choices.size();
    return choices[last[slot]];
  };
  for (std::size_t i = 0; i < 400; ++i) {
    // Each on a bus of its own, so that no other load changes its bus's terminals.
    loads.push_back(core::str_cat("New Load.l", i, " bus1=b", i, " ", pick(0, conns), " ", pick(1, kvs), " ",
                                  pick(2, phase_counts), " ", pick(3, models), " ", pick(4, others), " ",
                                  pick(5, powers), "\n"));
  }
  std::string script;
  for (const std::string& load : loads) script += load;
  const DssReadResult together = read(script);
  const std::vector<DistLoad>& read_together = together.network.tables().loads;
  ASSERT_EQ(read_together.size(), loads.size());
  std::vector<std::string> alone_findings;
  // Load i of the joint read is compared with script i read alone, which relies on the table
  // keeping script order. Findings are collected in the same order.
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const DssReadResult alone = read(loads[i]);
    const DistLoad& expected = only_load(alone);
    const DistLoad& actual = read_together[i];
    EXPECT_EQ(actual.extras, expected.extras) << loads[i];
    EXPECT_EQ(actual.voltage_model, expected.voltage_model) << loads[i];
    EXPECT_EQ(actual.p_nom, expected.p_nom) << loads[i];
    EXPECT_EQ(actual.q_nom, expected.q_nom) << loads[i];
    EXPECT_EQ(actual.configuration, expected.configuration) << loads[i];
    EXPECT_EQ(actual.terminal_map, expected.terminal_map) << loads[i];
    // messages returns a fresh vector that the loop keeps alive, so its strings can be moved out
    // instead of copied.
    for (std::string& finding : messages(alone)) alone_findings.push_back(std::move(finding));
  }
  // Equality of the full lists means that loads read together neither merge, lose nor reorder
  // findings: two loads with the same bad value must each report it under their own name.
  EXPECT_EQ(messages(together), alone_findings);
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

FloatMatrix diagonal(std::size_t n, double value) {
  FloatMatrix matrix(n, FloatList(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) matrix[i][i] = value;
  return matrix;
}

// The tolerance is relative for entries above 1 in magnitude and an absolute 1e-12 below that, so
// zeros can be compared too. The fatal size checks protect the indexing, but they leave only this
// helper, and the calling test goes on.
void expect_matrix_near(const FloatMatrix& actual, const FloatMatrix& expected, std::string_view what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(actual[i].size(), expected[i].size()) << what;
    for (std::size_t j = 0; j < expected[i].size(); ++j) {
      EXPECT_NEAR(actual[i][j], expected[i][j], 1e-12 * std::max(1.0, std::abs(expected[i][j]))) << what;
    }
  }
}

TEST(DssReadShuntsTest, CapacitorsAndKvarReactors) {
  const double wye_volts = 12470 / std::sqrt(3.0);
  // Each phase takes a third of the rating at phase voltage: 200e3 / 7199.56^2, about 0.00386 S. A
  // reactor of the same rating has the same size with a negative sign, as R1 shows.
  const double y600 = 600e3 / 3 / (wye_volts * wye_volts);
  const DssReadResult result = read(
      "New Capacitor.C1 bus1=b kvar=600 kv=12.47\nNew Reactor.R1 bus1=b kvar=600 kv=12.47\n"
      "New Capacitor.D1 bus1=d conn=delta kvar=900 kv=12.47\nNew Capacitor.Def\n"
      "New Capacitor.G bus1=g bus2=G.0.0.0\nNew Capacitor.S bus1=g bus2=h\n");
  // Five of the six objects become shunts. Capacitor G names its own bus in another letter case
  // with all nodes 0, which is just a grounded wye, while S leads to a different bus and is a
  // series capacitor.
  const auto& shunts = result.network.tables().shunts;
  ASSERT_EQ(shunts.size(), 5u);
  EXPECT_EQ(shunts[0].name, "C1");
  EXPECT_EQ(shunts[0].terminal_map, (StringList{"1", "2", "3"}));
  expect_matrix_near(shunts[0].b, diagonal(3, y600), "C1");
  EXPECT_EQ(shunts[0].g, diagonal(3, 0.0));
  EXPECT_EQ(shunts[0].extras, extras_of(R"({"kv": "12.47", "kvar": 600.0, "phases": 3})"));
  // Capacitors come first, whatever the script order.
  EXPECT_EQ(shunts[4].name, "R1");
  expect_matrix_near(shunts[4].b, diagonal(3, -y600), "R1");

  // A delta branch sees the full line voltage, so its admittance is 300e3 / 12470^2, about 0.00193
  // S. Each phase touches two branches, giving twice that on the diagonal and minus one branch
  // between phases; every row sums to zero because nothing goes to ground.
  const double y_branch = 900e3 / 3 / (12470.0 * 12470.0);
  expect_matrix_near(shunts[1].b,
                     {{2 * y_branch, -y_branch, -y_branch}, {-y_branch, 2 * y_branch, -y_branch},
                      {-y_branch, -y_branch, 2 * y_branch}},
                     "D1");
  EXPECT_EQ(shunts[1].extras.find("conn")->as_string(), "delta");

  EXPECT_EQ(shunts[2].name, "Def");
  const double y1200 = 1200e3 / 3 / (wye_volts * wye_volts);
  expect_matrix_near(shunts[2].b, diagonal(3, y1200), "Def");
  EXPECT_EQ(result.network.tables().defaulted_properties.at("capacitor.Def"),
            (std::vector<std::string>{"phases", "kvar", "kv"}));
  EXPECT_EQ(shunts[3].name, "G");
  ASSERT_EQ(result.network.tables().untyped.size(), 1u);
  EXPECT_EQ(result.network.tables().untyped[0].name, "S");
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.OBJECT_UNTYPED: capacitor S: series capacitors (bus2) are not typed yet; "
                                  "kept untyped"}));
}

// A capacitor of several steps is the sum of the steps in, its steps kept as OpenDSS lists them;
// where OpenDSS would solve it otherwise (it builds every step from the first step's kvar), a
// finding gives both totals.
TEST(DssReadShuntsTest, CapacitorStepsReplayedInWrittenOrder) {
  struct Case {
    std::string_view properties;
    // The sum of the steps in service, which the shunt's susceptance must match. It can be less
    // than the steps listed in the extras: states=[0 1] on 100 and 200 kvar gives 200.
    double kvar_in;
    std::string extras;
    // Empty also where the engine's rule happens to give the same total. Three steps rated 100,
    // 200 and 0 sum to 300, and three times the first step is 300 as well, so no finding is due;
    // 900, 0 and 0 would become 2700 against 900 and is reported.
    std::string_view engine;  // the kvar OpenDSS solves with, when it differs
  };
  // The step count in force when kvar is read decides how many numbers count. In kvar=[100 200]
  // numsteps=2 there is still one step, so only 100 is taken, and the later numsteps splits it
  // into 50 and 50. Written the other way round, both numbers are kept as steps.
  const std::vector<Case> cases{
      {"numsteps=2 kvar=[100 200]", 300, R"({"kvar": "100 200", "numsteps": 2, "states": "1 1"})", "200"},
      {"numsteps=2 kvar=[100 200] states=[0 1]", 200, R"({"kvar": "100 200", "numsteps": 2, "states": "0 1"})",
       "100"},
      {"numsteps=3 kvar=[100 200]", 300, R"({"kvar": "100 200 0", "numsteps": 3, "states": "1 1 1"})", ""},
      {"kvar=600 numsteps=3", 600, R"({"kvar": "200 200 200", "numsteps": 3, "states": "1 1 1"})", ""},
      {"kvar=[100 200] numsteps=2", 100, R"({"kvar": "50 50", "numsteps": 2, "states": "1 1"})", ""},
      {"numsteps=2 kvar=[100 200] states=[0]", 0, R"({"kvar": "100 200", "numsteps": 2, "states": "0 0"})", ""},
      {"numsteps=3 kvar=[100 200 400]\n~ numsteps=2", 300, R"({"kvar": "100 200", "numsteps": 2, "states": "1 1"})",
       "200"},
      {"numsteps=3 kvar=900", 900, R"({"kvar": "900 0 0", "numsteps": 3, "states": "1 1 1"})", "2700"},
      {"kvar=[100 200]", 100, R"({"kvar": 100.0})", ""},
  };
  const double wye_volts = 12470 / std::sqrt(3.0);
  for (const Case& c : cases) {
    const DssReadResult result = read(core::str_cat("New Capacitor.C bus1=b kv=12.47 ", c.properties));
    const auto& shunts = result.network.tables().shunts;
    ASSERT_EQ(shunts.size(), 1u) << c.properties;
    expect_matrix_near(shunts[0].b, diagonal(3, c.kvar_in * 1e3 / 3 / (wye_volts * wye_volts)), c.properties);
    // substr(1) drops the opening brace of the case's JSON, so that its members can follow the two
    // common ones inside a single object.
    const std::string expected = core::str_cat(R"({"kv": "12.47", "phases": 3, )", c.extras.substr(1));
    EXPECT_EQ(shunts[0].extras, extras_of(expected)) << c.properties;
    std::vector<std::string> findings;
    if (!c.engine.empty()) {
      // The step rating quoted in the finding is read off the script text. This works only while
      // the scripts that expect a finding start their kvar with [100 or use 900; a new case with
      // another first step needs a change here.
      const std::string_view first = c.properties.find("[100") != std::string_view::npos ? "100" : "900";
      findings.push_back(core::str_cat("READ.DSS.VALUE_UNSUPPORTED: capacitor C: OpenDSS gives every step the first "
                                       "step's ", first, " kvar (", c.engine, " kvar in service); read as the steps' "
                                       "own ratings (", core::json::float_text(c.kvar_in, core::json::FloatStyle::plain),
                                       " kvar)"));
    }
    EXPECT_EQ(messages(result), findings) << c.properties;
  }
}

// Capacitors given by their capacitance, a capacitance matrix, a series impedance or a tuning; the
// matrix forms OpenDSS cannot build (a delta, a series impedance) are kept untyped.
TEST(DssReadShuntsTest, CapacitorForms) {
  const double omega = 2 * k_pi * 60;
  const double phase_volts = 12470 / std::sqrt(3.0);
  // The capacitor's reactance in ohms for each phase: 7199.56^2 / 300e3, about 172.78.
  const double xc = phase_volts * phase_volts / 300e3;  // 900 kvar over three phases
  // The admittance of r + jx is (r - jx) / (r^2 + x^2). For a capacitor with a small series
  // reactance x is negative, as in 2 - 172.78, so the susceptance comes out positive.
  const auto series = [](double r, double x) {
    const double z_squared = r * r + x * x;
    return std::pair{r / z_squared, -x / z_squared};
  };
  struct Case {
    std::string_view properties;
    std::optional<std::pair<double, double>> g_and_b;  // per phase
    std::string message;
  };
  // Of kvar and cuf, the later one decides, and a cuf value applies to each step, so two steps
  // double it. harm=5 sets the series reactance that cancels the capacitor at the fifth harmonic:
  // 5 * xl = xc / 5, so xl = xc / 25, about 6.91 ohms, with a thousandth of it as resistance. A
  // later xl=2 replaces both, leaving 0.002 and 2 ohms.
  const std::vector<Case> cases{
      {"cuf=5", std::pair{0.0, omega * 5e-6}, ""},
      {"kvar=900 cuf=5 numsteps=2", std::pair{0.0, 2 * omega * 5e-6}, ""},
      {"cuf=5 kvar=900", std::pair{0.0, 1 / xc}, ""},
      {"cmatrix=[5 | 0 5 | 0 0 5]", std::pair{0.0, omega * 5e-6}, ""},
      {"kvar=900 r=1 xl=2", series(1, 2 - xc), ""},
      // A reactance on a step without resistance gives it a thousandth; a resistance after stays.
      {"kvar=900 xl=2", series(0.002, 2 - xc), ""},
      {"kvar=900 xl=2 r=0", series(0, 2 - xc), ""},
      {"kvar=900 harm=5", series(xc / 25 / 1000, xc / 25 - xc), ""},
      {"kvar=900 harm=5 xl=2", series(0.002, 2 - xc), ""},
      {"conn=delta cmatrix=[5 | 0 5 | 0 0 5]", std::nullopt,
       "capacitor C: a delta capacitor given by `cmatrix` is not typed; kept untyped"},
      {"cmatrix=[5 | 0 5 | 0 0 5] r=1", std::nullopt,
       "capacitor C: series `r`/`xl` of a capacitor given by `cmatrix` are not typed; kept untyped"},
      // OpenDSS gives a capacitance matrix tuned by `harm` no admittance; untuned by `xl=0`, the matrix's.
      {"cmatrix=[5 | 0 5 | 0 0 5] harm=5", std::nullopt,
       "capacitor C: series tuning (`harm`) of a capacitor given by `cmatrix` is not typed; kept untyped"},
      {"cmatrix=[5 | 0 5 | 0 0 5] harm=5 xl=0", std::pair{0.0, omega * 5e-6}, ""},
      // A phase count restated after conn=delta: OpenDSS builds the delta on a wye's conductors.
      {"conn=delta phases=3 kvar=900", std::nullopt,
       "capacitor C: `phases=3` restated after conn=delta makes OpenDSS build the delta on 4 conductors, its last "
       "branch to ground; this delta is not typed; kept untyped"},
  };
  for (const Case& c : cases) {
    const DssReadResult result = read(core::str_cat("New Capacitor.C bus1=b kv=12.47 ", c.properties));
    const auto& network = result.network.tables();
    if (c.g_and_b) {
      ASSERT_EQ(network.shunts.size(), 1u) << c.properties;
      expect_matrix_near(network.shunts[0].g, diagonal(3, c.g_and_b->first), c.properties);
      expect_matrix_near(network.shunts[0].b, diagonal(3, c.g_and_b->second), c.properties);
      EXPECT_TRUE(result.findings.empty()) << c.properties;
    } else {
      EXPECT_TRUE(network.shunts.empty()) << c.properties;
      EXPECT_EQ(messages(result), std::vector<std::string>{"READ.DSS.OBJECT_UNTYPED: " + c.message});
    }
  }
}

// The diagonal conductance and susceptance of n phases of r + jx ohms with a conductance g beside.
std::pair<FloatMatrix, FloatMatrix> admittance(std::size_t n, double r, double x, double g = 0) {
  // For r = 1 and x = 2 this gives 0.2 S and -0.4 S. At least one of r and x must be nonzero, or
  // the division has no finite result; the parallel conductance is added after the inversion,
  // since it stands beside the branch and not in it.
  const double z_squared = r * r + x * x;
  return {diagonal(n, r / z_squared + g), diagonal(n, -x / z_squared)};
}

TEST(DssReadShuntsTest, ReactorForms) {
  struct Case {
    std::string_view script;
    // Empty means the reactor is expected to stay untyped, with exactly the one finding given in
    // message.
    std::optional<std::pair<FloatMatrix, FloatMatrix>> g_and_b;
    std::string message;
  };
  // The impedance forms that become shunts here have a second terminal on the same bus with its
  // nodes at 0, compared without regard to letter case. Without bus2, r, x and lmh stay untyped,
  // while a kvar rating is enough by itself. The default rating gives 12470^2 / 100e3 = 1555.009
  // ohms, the reactance used where only r is written.
  const std::vector<Case> cases{
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 r=1 x=2", std::pair{diagonal(3, 0.2), diagonal(3, -0.4)}, ""},
      {"New Reactor.X bus1=B1.1 bus2=B1.0 x=5", std::pair{diagonal(1, 0.0), diagonal(1, -0.2)}, ""},
      {"New Reactor.X bus1=B1 bus2=b1.0.0.0 x=2", std::pair{diagonal(3, 0.0), diagonal(3, -0.5)}, ""},
      {"New Reactor.X bus1=B1.1 bus2=B1.0 kvar=100", std::nullopt,
       "reactor X: series reactors (bus2) are not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 r=1", std::nullopt, "reactor X: impedance form (`r`) is not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 x=1", std::nullopt, "reactor X: impedance form (`x`) is not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 z1=(1 2)", std::nullopt,
       "reactor X: impedance form (`z1`) is not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 z1=(1 2) rmatrix=(1)", std::nullopt,
       "reactor X: impedance form (`rmatrix`) is not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 r=0 x=0", std::nullopt,
       "reactor X: zero impedance grounding reactor is not a typed shunt; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 r=one", std::nullopt,
       "reactor X: `r`/`x` does not evaluate to a number; kept untyped"},
      {"New Reactor.X phases=0 bus1=B1", std::nullopt,
       "reactor X: nonpositive `phases` value is not a typed shunt; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 conn=delta phases=3 r=1 x=2", std::nullopt,
       "reactor X: `phases=3` restated after conn=delta makes OpenDSS build the delta on 4 conductors, its last "
       "branch to ground; this delta is not typed; kept untyped"},
      // A resistance alone keeps the reactance of the default 100 kvar at 12.47 kV (one phase at
      // that voltage, three at its phase voltage with a third of the kvar each: the same ohms).
      {"New Reactor.X bus1=B1.1 bus2=B1.0 r=10", admittance(1, 10, 12470.0 * 12470.0 / 100e3), ""},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 r=10 kv=4.16 kvar=300",
       admittance(3, 10, 4160.0 * 4160.0 / 300e3), ""},
      // The later of a reactance and a kvar decides; a parallel resistance adds its conductance.
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 x=20 kvar=100", admittance(3, 0, 12470.0 * 12470.0 / 100e3), ""},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 kvar=100 x=20 rp=50", admittance(3, 0, 20, 0.02), ""},
      {"New Reactor.X bus1=B1 kvar=100 rp=5000", admittance(3, 0, 12470.0 * 12470.0 / 100e3, 2e-4), ""},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 lmh=10", admittance(3, 0, 2 * k_pi * 60 * 0.01), ""},
      {"New Reactor.X bus1=B1 lmh=10", std::nullopt, "reactor X: impedance form (`lmh`) is not typed yet; kept untyped"},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const auto& network = result.network.tables();
    if (c.g_and_b) {
      ASSERT_EQ(network.shunts.size(), 1u) << c.script;
      expect_matrix_near(network.shunts[0].g, c.g_and_b->first, c.script);
      expect_matrix_near(network.shunts[0].b, c.g_and_b->second, c.script);
      // The conductance and susceptance already express r and x, so neither may remain in the
      // extras as a second, possibly conflicting, statement of the same values.
      EXPECT_FALSE(network.shunts[0].extras.find("r") || network.shunts[0].extras.find("x")) << c.script;
      EXPECT_TRUE(result.findings.empty()) << c.script;
    } else {
      EXPECT_TRUE(network.shunts.empty()) << c.script;
      ASSERT_EQ(network.untyped.size(), 1u) << c.script;
      ASSERT_EQ(result.findings.size(), 1u) << c.script;
      EXPECT_EQ(result.findings[0].code(), "READ.DSS.OBJECT_UNTYPED");
      EXPECT_EQ(result.findings[0].message, c.message);
    }
  }
  const DssReadResult single = read("New Reactor.X bus1=B1.1 bus2=B1.0 x=5");
  EXPECT_EQ(single.network.tables().shunts[0].terminal_map, StringList{"1"});
  // The script writes no phase count, yet the reactor has a single terminal because its buses name
  // one node each. The count still has to be listed as defaulted.
  EXPECT_EQ(single.network.tables().defaulted_properties.at("reactor.X"), std::vector<std::string>{"phases"});
}

// A reactor between two buses is a line of its impedance, each phase alone (per metre of one
// metre), marked with the class it was read from; its impedance is the same r, x, kvar and rp
// give a grounding reactor. A delta reactor stands between its first bus's phases, and the other
// impedance forms and a zero impedance stay untyped.
TEST(DssReadShuntsTest, SeriesReactors) {
  struct Case {
    std::string_view script;
    std::size_t phases;
    std::complex<double> z;  // ohms of each phase, zero: kept untyped
    std::string message;
  };
  // 1555.009 ohms, the reactance of 100 kvar at 12.47 kV. It is the same for each phase of three:
  // a third of the kvar at 1 / sqrt(3) of the voltage cancels out.
  const double kvar_ohms = 12470.0 * 12470.0 / 100e3;
  const std::vector<Case> cases{
      {"New Reactor.X bus1=B1 bus2=B2 r=1 x=2", 3, {1, 2}, ""},
      {"New Reactor.X bus1=B1 bus2=B2 x=0.5 normamps=400 emergamps=450", 3, {0, 0.5}, ""},
      {"New Reactor.X bus1=B1.2 bus2=B2.3 phases=1 x=4", 1, {0, 4}, ""},
      {"New Reactor.X bus1=B1 bus2=B2 kvar=100", 3, {0, kvar_ohms}, ""},
      {"New Reactor.X bus1=B1 bus2=B2 r=1", 3, {1, kvar_ohms}, ""},
      {"New Reactor.X bus1=B1 bus2=B2 x=20 kvar=100", 3, {0, kvar_ohms}, ""},
      // An inductance in millihenries gives the reactance at the network's frequency, when last.
      {"New Reactor.X bus1=B1 bus2=B2 r=1 lmh=10", 3, {1, 2 * k_pi * 60 * 0.01}, ""},
      {"New Reactor.X bus1=B1 bus2=B2 lmh=10 x=2", 3, {0, 2}, ""},
      {"New Reactor.X bus1=B1 bus2=B2 lmh=10 kvar=100", 3, {0, kvar_ohms}, ""},
      // The parallel resistance stands across the branch: 1 / (1 / (1 + 2j) + 1 / 100).
      {"New Reactor.X bus1=B1 bus2=B2 r=1 x=2 rp=100", 3, 1.0 / (1.0 / std::complex<double>{1, 2} + 0.01), ""},
      {"New Reactor.X bus1=B1 bus2=B2 r=0 x=0", 3, {},
       "reactor X: zero impedance series reactor is not a typed line; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B2 conn=delta kvar=100", 3, {},
       "reactor X: series reactors (bus2) are not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B2 z1=(1 2)", 3, {},
       "reactor X: impedance form (`z1`) is not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B1.1.2.0 x=2", 3, {},
       "reactor X: series reactors (bus2) are not typed yet; kept untyped"},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const auto& network = result.network.tables();
    EXPECT_TRUE(network.shunts.empty()) << c.script;
    // Zero doubles as the marker for cases that stay untyped. That is unambiguous because a zero
    // impedance is itself never typed as a line; the continue skips the line checks, which would
    // index an empty table.
    if (c.z == std::complex<double>{}) {
      EXPECT_TRUE(network.lines.empty()) << c.script;
      ASSERT_EQ(network.untyped.size(), 1u) << c.script;
      EXPECT_EQ(messages(result), std::vector<std::string>{"READ.DSS.OBJECT_UNTYPED: " + c.message}) << c.script;
      continue;
    }
    EXPECT_TRUE(network.untyped.empty()) << c.script;
    EXPECT_TRUE(result.findings.empty()) << c.script;
    ASSERT_EQ(network.lines.size(), 1u) << c.script;
    const DistLine& line = network.lines[0];
    EXPECT_EQ(line.name, "X");
    // A length of 1 metre lets the code's values per metre equal the reactor's ohms. For rp=100
    // beside 1 + 2j the inverse of 0.21 - 0.4j is expected, about 1.029 + 1.960j ohms.
    EXPECT_EQ(line.length, 1.0);
    EXPECT_EQ(line.terminal_map_from.size(), c.phases) << c.script;
    EXPECT_EQ(line.terminal_map_to.size(), c.phases) << c.script;
    // Without this mark the line could not be told from one written as a Line in the script.
    EXPECT_EQ(line.extras.find("class")->as_string(), "reactor");
    ASSERT_EQ(network.linecodes.size(), 1u);
    const DistLineCode& code = network.linecodes[0];
    EXPECT_EQ(std::string_view{line.linecode}, code.name);
    // Comparing with diagonal matrices also checks that the phases do not couple, and the two
    // checks after these look for shunt terms at the ends, of which a series branch has none.
    expect_matrix_near(code.r_series, diagonal(c.phases, c.z.real()), c.script);
    expect_matrix_near(code.x_series, diagonal(c.phases, c.z.imag()), c.script);
    expect_matrix_near(code.b_from, diagonal(c.phases, 0.0), c.script);
    expect_matrix_near(code.g_to, diagonal(c.phases, 0.0), c.script);
  }
  const DssReadResult one_phase = read("New Reactor.X bus1=B1.2 bus2=B2.3 phases=1 x=4 emergamps=450");
  const auto& network = one_phase.network.tables();
  // The two ends may use different nodes, so each end keeps its own map: phase 2 of the first bus
  // feeds phase 3 of the second.
  EXPECT_EQ(network.lines[0].terminal_map_from, StringList{"2"});
  EXPECT_EQ(network.lines[0].terminal_map_to, StringList{"3"});
  // The emergency rating becomes the current limit of the code, whereas the normal rating checked
  // below has no such place and stays in the extras as written text.
  EXPECT_EQ(network.linecodes[0].i_max, FloatList{450.0});
  const DssReadResult rated = read("New Reactor.X bus1=B1 bus2=B2 x=0.5 normamps=400");
  EXPECT_EQ(rated.network.tables().lines[0].extras.find("normamps")->as_string(), "400");
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

TEST(DssReadSwitchControlsTest, StatesAndTargets) {
  struct Case {
    std::string_view controls;
    bool open;
    std::vector<std::string> messages;
  };
  // The switch is found without regard to letter case, with or without the Line prefix. An
  // abbreviated o means open and c means closed. Where a control names something else, or nothing,
  // the switch must stay closed as the line alone leaves it.
  const std::vector<Case> cases{
      {"New SwtControl.C1 SwitchedObj=Line.SW1 Action=o", true, {}},
      {"New SwtControl.C1 SwitchedObj=sw1 action=Open", true, {}},
      {"New SwtControl.C1 SwitchedObj=LINE.sw1 normal=o", true, {}},
      {"New SwtControl.C1 SwitchedObj=Line.SW1 normal=o state=c", false, {}},
      // The normal state given after the state is carried out at the solve; one given back to
      // the state the control holds is not; a control given no state leaves another's alone.
      {"New SwtControl.C1 SwitchedObj=Line.SW1 state=c normal=o", true, {}},
      {"New SwtControl.C1 SwitchedObj=Line.SW1 normal=o\n~ normal=c", false, {}},
      {"New SwtControl.C1 SwitchedObj=Line.SW1 action=o\nNew SwtControl.C2 SwitchedObj=Line.SW1", true, {}},
      {"New SwtControl.C1 SwitchedObj=Line.L1 action=o", false,
       {"READ.DSS.REFERENCE_DROPPED: swtcontrol C1: switched object `Line.L1` is not a switch line"}},
      {"New SwtControl.C1 SwitchedObj=Transformer.SW1 action=o", false,
       {"READ.DSS.REFERENCE_DROPPED: swtcontrol C1: switched object `Transformer.SW1` is not a switch line"}},
      {"New SwtControl.C1 action=o", false, {"READ.DSS.REFERENCE_DROPPED: swtcontrol C1: no SwitchedObj; ignored"}},
  };
  for (const auto& c : cases) {
    // The line with switch=yes goes to the switches table, and L1 is an ordinary line that a
    // control must not be able to open. L1 names its line code before the code is defined, so the
    // reader has to resolve that name after the whole script is known.
    const DssReadResult result =
        read("New Line.SW1 bus1=a bus2=b switch=yes\nNew Line.L1 bus1=b bus2=c linecode=lc\nNew Linecode.lc\n" +
             std::string{c.controls});
    const auto& network = result.network.tables();
    ASSERT_EQ(network.switches.size(), 1u);
    EXPECT_EQ(network.switches[0].open, c.open) << c.controls;
    EXPECT_EQ(messages(result), c.messages) << c.controls;
    // A control whose target was dropped is not kept as an untyped object either; the finding is
    // the only trace asked for here.
    EXPECT_TRUE(network.untyped.empty()) << c.controls;
  }
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

TEST(DssReadGeneratorsTest, PowerReplayAndLimits) {
  // The size comes from the tangent of the angle and the sign from the power factor, so -0.9 gives
  // -0.4843. At 0 the tangent is a huge number with no use, which is why the last case states its
  // 25 kvar directly.
  const auto tan_of = [](double pf) { return std::copysign(std::abs(std::tan(std::acos(pf))), pf); };
  struct Case {
    std::string_view script;
    double kw;
    double kvar;
  };
  // The default of 60 kvar is a value of its own and does not follow from 0.88, which would give
  // about 540 for 1000 kW. Writing kw=500 brings the power factor into play and yields about 269.9
  // kvar.
  const std::vector<Case> cases{
      {"New Generator.G", 1000, 60},
      {"New Generator.G kw=500", 500, tan_of(0.88) * 500},
      {"New Generator.G pf=0.9 kw=100", 100, tan_of(0.9) * 100},
      {"New Generator.G kw=100 pf=0.9", 100, tan_of(0.9) * 100},
      {"New Generator.G kw=100 kvar=30", 100, 30},
      {"New Generator.G kvar=30\n~ kw=100", 100, tan_of(1000 / std::hypot(1000.0, 30.0)) * 100},
      {"New Generator.G kw=100 pf=-0.9", 100, tan_of(-0.9) * 100},
      {"New Generator.G kvar=25 pf=0", 1000, 25},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const DistGenerator& generator = result.network.tables().generators.at(0);
    EXPECT_NEAR(generator.p_nom[0] * 3 / 1000, c.kw, 1e-9) << c.script;
    EXPECT_NEAR(generator.q_nom[0] * 3 / 1000, c.kvar, 1e-9) << c.script;
  }
  // Checks the expected value itself: 30 kvar on 1000 kW is a ratio of 0.03, and the later 100 kW
  // keeps that ratio, giving 3 kvar.
  EXPECT_NEAR(tan_of(1000 / std::hypot(1000.0, 30.0)) * 100, 3.0, 1e-9);

  const DssReadResult plain = read("New Generator.G");
  const DistGenerator& generator = plain.network.tables().generators.at(0);
  EXPECT_EQ(generator.terminal_map, (StringList{"1", "2", "3", "4"}));
  // Limits that were not written stay absent rather than being set to zero or to some large
  // number, so a user of the generator must test for them before reading.
  EXPECT_FALSE(generator.q_min || generator.q_max);
  EXPECT_EQ(plain.network.tables().defaulted_properties.at("generator.G"),
            (std::vector<std::string>{"phases", "kw", "kvar", "kv"}));

  const DssReadResult limits = read("New Generator.G maxkvar=100 minkvar=lots model=3 vminpu=0.9");
  const DistGenerator& limited = limits.network.tables().generators.at(0);
  ASSERT_TRUE(limited.q_max);
  // The 100 kvar limit is for the whole generator and is shared equally, 33.3 kvar for each phase.
  // The unreadable minkvar sets no lower limit and survives only as text.
  EXPECT_NEAR((*limited.q_max)[2], 100000.0 / 3, 1e-9);
  EXPECT_FALSE(limited.q_min);
  // The model number stays a string for a generator, unlike for a load, where the extras hold it
  // as a number. maxkvar is missing because the typed limit holds it.
  EXPECT_EQ(limited.extras, extras_of(R"({"kv": 12.47, "minkvar": "lots", "model": "3", "phases": 3, "vminpu": "0.9"})"));

  const DssReadResult single = read("New Generator.G phases=1 conn=delta bus1=x.1.2");
  const DistGenerator& one = single.network.tables().generators.at(0);
  EXPECT_EQ(one.configuration, DistConfiguration::single_phase);
  EXPECT_EQ(one.terminal_map, (StringList{"1", "2"}));
  EXPECT_EQ(one.p_nom.size(), 1u);
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

TEST(DssReadInvertersTest, PvSystems) {
  const DssReadResult result = read("New PVSystem.P bus1=b");
  const DistIbr& ibr = result.network.tables().ibrs.at(0);
  EXPECT_EQ(ibr.topology, DistIbrTopology::four_leg);
  EXPECT_EQ(ibr.terminal_map, (StringList{"1", "2", "3", "4"}));
  // Ratings are split over the phases, 500 kVA / 3 each, while the available power stays a single
  // total for the whole unit. By default the reactive limits equal the apparent power in both
  // directions, and the active power cannot go below zero.
  EXPECT_EQ(ibr.s_max, FloatList(3, 500e3 / 3));
  EXPECT_EQ(ibr.p_avail, 500e3);
  EXPECT_EQ(ibr.p_max, FloatList(3, 500e3 / 3));
  EXPECT_EQ(ibr.q_min, FloatList(3, -500e3 / 3));
  EXPECT_EQ(ibr.p_min, FloatList(3, 0.0));
  EXPECT_EQ(result.network.tables().defaulted_properties.at("pvsystem.P"),
            (std::vector<std::string>{"phases", "kv", "irradiance", "pmpp"}));
  EXPECT_EQ(ibr.extras, extras_of(R"({"kv": 12.47, "phases": 3})"));

  const DssReadResult shaped = read(
      "New PVSystem.A phases=1 conn=delta\nNew PVSystem.B phases=2 conn=LL kvarmax=100 kvarmaxabs=40\n"
      "New PVSystem.C pmpp=0 %pmpp=80 pctpmpp=50 pf=-0.9 conn=wye\nNew PVSystem.D phases=0\n");
  // Four systems are written and three are typed, because D has no phases. The indexes below
  // therefore follow A, B and C.
  const auto& ibrs = shaped.network.tables().ibrs;
  ASSERT_EQ(ibrs.size(), 3u);
  EXPECT_EQ(ibrs[0].topology, DistIbrTopology::single_phase);
  EXPECT_EQ(ibrs[1].topology, DistIbrTopology::three_leg);
  EXPECT_EQ(ibrs[1].terminal_map.size(), 3u);
  // The two reactive limits are independent: kvarmax=100 over two phases gives 50 kvar upward, and
  // kvarmaxabs=40 gives 20 kvar downward, stored with a negative sign.
  EXPECT_EQ(ibrs[1].q_max, FloatList(2, 50e3));
  EXPECT_EQ(ibrs[1].q_min, FloatList(2, -20e3));
  // OpenDSS's rating of 500 kVA holds whatever the panel's Pmpp.
  EXPECT_EQ(ibrs[2].s_max, FloatList(3, 500e3 / 3));
  EXPECT_EQ(ibrs[2].extras.find("pctpmpp")->as_string(), "50");
  EXPECT_FALSE(ibrs[2].extras.find("conn"));
  // A written power factor becomes a control profile of its own, named after the system with _pf
  // added, and the system refers to it by that name.
  EXPECT_EQ(ibrs[2].control_profile, "C_pf");
  EXPECT_EQ(shaped.network.tables().control_profiles.at(0).power_factor->pf, -0.9);
  // OpenDSS has no `pctpmpp`: it is kept as written and leaves `%pmpp` the cap.
  EXPECT_EQ(messages(shaped), (std::vector<std::string>{
                                  "READ.DSS.PROPERTY_UNKNOWN: /input:3: unknown property `pctpmpp` on pvsystem; "
                                  "kept as written",
                                  "READ.DSS.VALUE_UNSUPPORTED: pvsystem C: its panel's 0 kW is below the inverter's "
                                  "cut-in or cut-out (20 % / 20 % of 500 kVA), where OpenDSS may keep the inverter "
                                  "off; read as in service with that power",
                                  "READ.DSS.OBJECT_UNTYPED: pvsystem D: nonpositive `phases` value is not typed; kept "
                                  "untyped"}));
}

// A rating that does not evaluate names the value kept, and the ratings follow it: the apparent
// power falls back to OpenDSS's 500 kVA, the reactive limit to the apparent power, both shared by
// the phases.
TEST(DssReadInvertersTest, UnusableRatingsNameTheValueKept) {
  struct Case {
    std::string script;
    std::string message;
    double s_max_per_phase;
    double q_max_per_phase;
  };
  // The pmpp values differ from the expected ratings, so a fallback to the panel's power instead
  // of 500 kVA would show. In the second case the reactive limit falls back to the 7.25 kVA that
  // was read. In the third both ratings fail: kva falls back to 500 first and the reactive limit
  // follows it, 500e3 / 2 = 250e3 for each phase.
  const std::vector<Case> cases{
      {"New PVSystem.P bus1=b pmpp=250.5 kva=lots", "pvsystem P: `kva` value `lots` does not evaluate; 500 kept",
       500e3 / 3, 500e3 / 3},
      {"New PVSystem.P bus1=b phases=1 pmpp=5 kva=7.25 kvarmax=x",
       "pvsystem P: `kvarmax` value `x` does not evaluate; 7.25 kept", 7250.0, 7250.0},
      {"New PVSystem.P bus1=b phases=2 pmpp=0.125 kva={1 0 /} kvarmax=(2 0 /)",
       "pvsystem P: `kva` value `1 0 /` does not evaluate to a finite number; 500 kept", 250e3, 250e3},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const std::vector<std::string> found = messages(result);
    ASSERT_FALSE(found.empty()) << c.script;
    // Only the first finding is compared, because the last case has a second unusable rating that
    // may be reported after it.
    EXPECT_EQ(found.front(), "READ.DSS.VALUE_DEFAULTED: " + c.message) << c.script;
    const DistIbr& ibr = result.network.tables().ibrs.at(0);
    for (const double s : ibr.s_max) EXPECT_DOUBLE_EQ(s, c.s_max_per_phase) << c.script;
    ASSERT_TRUE(ibr.q_max.has_value()) << c.script;
    for (const double q : *ibr.q_max) EXPECT_DOUBLE_EQ(q, c.q_max_per_phase) << c.script;
  }
}

TEST(DssReadInvertersTest, VoltVarAndVoltWatt) {
  // The controls come before the curves and systems they name and use other letter cases, so names
  // must be resolved once everything is read, ignoring case. The list of systems mixes commas and
  // spaces. pv2 has a power factor and is named by two controls, which tests which of the three
  // profiles it ends up with.
  const DssReadResult result = read(
      "New InvControl.IC DERList=[PVSystem.pv1, pvsystem.PV2 PVSystem.none] mode=VOLTVAR vvc_curve1=VV "
      "refreactivepower=varaval_watts monvoltagecalc=AVG %pminnovars=5\n"
      "New XYCurve.vv xarray=[0.92 0.98 1.02 1.08] yarray=[1 1 -1 -1]\n"
      "New PVSystem.pv1 bus1=a kv=12.47 %pminnovars=10\nNew PVSystem.pv2 bus1=b phases=1 kv=7.2 pf=0.95\n"
      "New XYCurve.vw xarray=[1 1.1] yarray=[1 0]\nNew XYCurve.half xarray=[1 2]\n"
      "New InvControl.W combimode=VV_VW derlist=pv2 vvc_curve1=vv voltwatt_curve=vw voltwattyaxis=pmpp\n"
      "New InvControl.N mode=voltvar vvc_curve1=missing\n");
  const auto& network = result.network.tables();
  ASSERT_EQ(network.control_profiles.size(), 3u);
  // The power factor profile comes before those of the controls and stays in the table even though
  // pv2 finally refers to another one.
  EXPECT_EQ(network.control_profiles[0].name, "pv2_pf");
  const DistControlProfile& first = network.control_profiles[1];
  ASSERT_TRUE(first.volt_var);
  // The curve's voltages are per unit of the system's rated phase voltage. For the first control
  // that is pv1's 12.47 kV over sqrt(3), so 0.92 becomes about 6623.6 V; for W it is the 7.2 kV of
  // the single-phase pv2, undivided.
  const double volts = 12470 / std::sqrt(3.0);
  const FloatList expected_breakpoints{0.92 * volts, 0.98 * volts, 1.02 * volts, 1.08 * volts};
  EXPECT_EQ(first.volt_var->breakpoints, expected_breakpoints);
  // The limits are the smallest and largest values of the curve in rising order, although the
  // curve itself falls from 1 to -1.
  EXPECT_EQ(first.volt_var->q_limits, (FloatList{-1, 1}));
  EXPECT_EQ(first.volt_var->q_ref, VoltVarQRef::var_available);
  EXPECT_EQ(first.volt_var->voltage_reference, DistVoltageReference::pg_averaged);
  // The 10 comes from pv1's own property. The 5 written on the control is not a property of that
  // class, so it only raises a finding and must not win here.
  EXPECT_EQ(first.volt_var->p_min_for_q, 10.0);
  EXPECT_FALSE(first.volt_watt);
  const DistControlProfile& second = network.control_profiles[2];
  ASSERT_TRUE(second.volt_watt && second.volt_var);
  EXPECT_EQ(second.volt_watt->p_limits, (FloatList{0, 1}));
  EXPECT_EQ(second.volt_watt->p_ref, VoltWattPRef::p_max);
  EXPECT_EQ(second.volt_watt->breakpoints, (FloatList{7200, 7200 * 1.1}));
  EXPECT_EQ(second.volt_var->voltage_reference, DistVoltageReference::pg_per_phase);
  // With no reference named, OpenDSS takes the reactive power available.
  EXPECT_EQ(second.volt_var->q_ref, VoltVarQRef::var_available);
  EXPECT_EQ(network.ibrs[0].control_profile, "IC");
  // Both controls list pv2; the later one, W, takes it over, also from the power factor profile.
  EXPECT_EQ(network.ibrs[1].control_profile, "W");
  EXPECT_FALSE(network.ibrs[0].extras.find("%pminnovars"));
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.PROPERTY_UNKNOWN: /input:1: unknown property `%pminnovars` on invcontrol; "
                                  "kept as written",
                                  "READ.DSS.OBJECT_UNTYPED: xycurve half: xarray/yarray are incomplete; kept untyped",
                                  "READ.DSS.REFERENCE_DROPPED: invcontrol IC: DER `PVSystem.none` does not match a "
                                  "typed PVSystem",
                                  "READ.DSS.OBJECT_UNTYPED: invcontrol N: control mode is not typed; kept untyped"}));

  const DssReadResult lonely = read("New XYCurve.c xarray=[1 2 3] yarray=[1 0 -1 -1 -1]\n"
                                    "New InvControl.I mode=voltvar vvc_curve1=c\n");
  // The curve has three voltages and five values, and the three points that have both are used. No
  // system is there to give a rated voltage, so the per unit numbers stand as volts and the
  // finding says so.
  const DistControlProfile& alone = lonely.network.tables().control_profiles.at(0);
  EXPECT_EQ(alone.volt_var->breakpoints, (FloatList{1, 2, 3}));
  EXPECT_EQ(alone.volt_var->q_limits, (FloatList{-1, 1}));
  EXPECT_EQ(messages(lonely), (std::vector<std::string>{
                                  "READ.DSS.VALUE_DEFAULTED: invcontrol I: no rated voltage found for vvc_curve1; "
                                  "using 1 pu as 1 V"}));

  // Letter case does not matter and a shortened name is enough. The fourth letter separates the
  // two meanings: varm selects the maximum, while var alone gives the available power, the same as
  // when nothing is named.
  for (const auto& [written, q_ref] : {std::pair{"VARMAX", VoltVarQRef::var_max},
                                       std::pair{"varm", VoltVarQRef::var_max},
                                       std::pair{"var", VoltVarQRef::var_available},
                                       std::pair{"VARAVAL", VoltVarQRef::var_available}}) {
    const DssReadResult named = read(core::str_cat("New XYCurve.c xarray=[1 2] yarray=[1 -1]\n"
                                             "New InvControl.I mode=voltvar vvc_curve1=c refreactivepower=",
                                             written, "\n"));
    EXPECT_EQ(named.network.tables().control_profiles.at(0).volt_var->q_ref, q_ref) << written;
  }
}

}  // namespace
}  // namespace kelvane::dist
