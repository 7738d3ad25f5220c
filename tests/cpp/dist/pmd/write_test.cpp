// The PowerModelsDistribution ENGINEERING writer.
#include "dist/pmd/write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "dist/convert/writer_tables.h"
#include "dist/pmd/linecodes.h"
#include "support/non_finite.h"

namespace kelvane::dist {
namespace {

using kelvane::testing::k_nan;
using kelvane::testing::k_inf;

// Holds everything one emission yields, so a test can query the document and the findings after
// the writer's context is gone. The terminal map lives here because the context holds a pointer to
// it.
struct Written {
  core::json::ValueTree document;
  std::vector<core::Diagnostic> findings;
  std::map<std::string, std::int64_t> terminal_ids;

  // Looks up a JSON pointer and returns the value as compact JSON text. Strings therefore come
  // back with their quotes, and numbers keep the spelling the writer chose, so "9" and "9.0"
  // differ. A missing member gives "<absent>", which keeps it apart from a member written as null.
  std::string at(std::string_view pointer) const {
    const std::optional<core::json::Value> value = document.root().at_pointer(pointer);
    return value ? core::json::to_json_text(*value, core::json::Layout::compact) : std::string("<absent>");
  }
  // Filters by diagnostic code and keeps the order in which findings were recorded, so comparing
  // against a literal vector also pins that order and any repeats.
  std::vector<std::string> messages(std::string_view code) const {
    std::vector<std::string> out;
    for (const auto& f : findings) {
      if (f.code() == code) out.push_back(f.message);
    }
    return out;
  }
};

// Runs the number map and the emitter as one step. The map has to be built from the same network
// first, since the context needs it during emission.
Written write(const MulticonductorNetworkTables& network) {
  Written out;
  out.terminal_ids = terminal_number_map(network);
  PmdWriteContext context;
  // The context borrows the map, so it has to stay alive until emission has finished.
  context.terminal_ids = &out.terminal_ids;
  out.document = emit_pmd_json(context, network);
  // Taken after emission because the emitter records its findings in the context.
  out.findings = std::move(context.findings);
  return out;
}

// Builds the extras of a record from a JSON literal. The parsed tree is copied through a builder
// with sorted object order, so a fixture need not list its keys in order. The literal has to be
// valid JSON, because the parse result is unwrapped without a check.
Extras extras(std::string_view json) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  const core::json::ValueTree parsed = core::json::parse_value_tree(json).value();
  builder.value(parsed.root());
  return Extras(builder.finish());
}

// Covers the document frame: the members an empty network still gets, then how name, base
// frequency and voltage bases are derived once a source is present.
TEST(PmdWriteFrame, EmptyNetworkAndSettings) {
  MulticonductorNetworkTables network;
  const Written empty = write(network);
  // Comparing the whole text pins member order and defaults as well as values. `bus` and
  // `voltage_source` appear even when empty, while the other tables are left out.
  EXPECT_EQ(core::json::to_json_text(empty.document.root(), core::json::Layout::compact),
            R"({"bus":{},"conductor_ids":[1,2,3,4],"data_model":"ENGINEERING","files":[],"name":"",)"
            R"("settings":{"base_frequency":60.0,"power_scale_factor":1000.0,"sbase_default":100000.0,)"
            R"("vbases_default":{},"voltage_scale_factor":1000.0},"voltage_source":{}})");
  network.name = "Feeder_A";
  // JSON has no NaN, so a non-finite frequency is expected as null.
  network.base_frequency = k_nan;
  VoltageSource source;
  source.name = "s";
  source.bus = "SB";
  source.v_magnitude = {2400.0, 2400.0, 2400.0};
  // `basemva` is given as text on purpose: it still has to be read as a number, and 10 becomes 10
  // * 1000 = 10000.0 in `sbase_default`.
  source.extras = extras(R"({"basekv": 4.16, "basemva": "10"})");
  network.sources.push_back(source);
  const Written named = write(network);
  EXPECT_EQ(named.at("/name"), R"("feeder_a")");
  EXPECT_EQ(named.at("/settings/base_frequency"), "null");
  EXPECT_EQ(named.at("/settings/sbase_default"), "10000.0");
  // `basekv` is line to line, and the stored base is line to neutral: 4.16 / sqrt(3) is about
  // 2.402. The key is the source's bus name in lower case.
  EXPECT_EQ(std::stod(named.at("/settings/vbases_default/sb")), 4.16 / std::sqrt(3.0));
  // Without `basekv` the base comes from the source magnitude divided by its per-unit setting:
  // 2400 V is 2.4 kV, and 2.4 / 1.05 is about 2.286.
  network.sources[0].extras = extras(R"({"pu": 1.05})");
  EXPECT_EQ(std::stod(write(network).at("/settings/vbases_default/sb")), 2.4 / 1.05);
  // Settings kept as a non-object would not read back; generated settings are written.
  network.extras = extras(R"({"pmd_settings": "x", "pmd_files": {"a": 1}})");
  // The two kept extras fare differently: the text under `pmd_settings` is replaced with one
  // finding, while the object under `pmd_files` is written through unchanged.
  const Written replaced = write(network);
  EXPECT_EQ(replaced.at("/settings/power_scale_factor"), "1000.0");
  EXPECT_EQ(replaced.at("/files"), R"({"a":1})");
  EXPECT_EQ(replaced.messages("EMIT.PMD.VALUE_SUBSTITUTED").size(), 1u);
}

// Covers the two numberings a document needs: the `conductor_ids` list, which runs from 1 to at
// least 4 and at most 64, and the integers that stand for terminal names.
TEST(PmdWriteFrame, ConductorIdsAndTerminalIds) {
  MulticonductorNetworkTables network;
  network.buses.emplace_back();
  network.buses[0].id = "a";
  network.buses[0].terminals = {"1", "2", "3"};
  // Three terminals still give four ids, which shows the lower limit of the list.
  EXPECT_EQ(write(network).at("/conductor_ids"), "[1,2,3,4]");
  network.buses[0].terminals = {"65"};
  // One terminal named 65 is enough to reach the upper limit. The list stops at 64 and the finding
  // names the terminal that went past it.
  const Written wide = write(network);
  EXPECT_EQ(wide.document.root().at_pointer("/conductor_ids")->size(), 64u);
  EXPECT_EQ(wide.messages("EMIT.PMD.VALUE_CLAMPED"),
            (std::vector<std::string>{
                "terminal 65 exceeds the supported maximum conductor id of 64; conductor_ids enumerated to 64"}));
  // Signs and leading zeros are accepted as numbers: "+3" is 3, "-1" is -1 and "007" is 7. The
  // name `n` has no number, so it gets 1, which none of the others uses.
  network.buses[0].terminals = {"+3", "-1", "007", "n"};
  const Written mixed = write(network);
  EXPECT_EQ(mixed.at("/bus/a/terminals"), "[3,-1,7,1]");
  EXPECT_EQ(mixed.messages("EMIT.PMD.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{"bus a: terminal `n` is not numeric; emitted as 1"}));
}

// Covers per-terminal voltage bounds, coordinates, dropped volt bounds and two bus names that
// differ in case alone.
TEST(PmdWriteTables, Buses) {
  MulticonductorNetworkTables network;
  DistBus first;
  first.id = "B1";
  first.terminals = {"1", "2", "3", "4"};
  first.grounded = {"4"};
  first.v_min = 2280.0;
  // Two entries for four terminals: the bound list is filled up with null, giving
  // [2.52,2.52,null,null] in kV.
  first.v_max_phase = FloatList{2520.0, 2520.0};
  first.vpos_max = 1.0;
  first.vn_max = 2.0;
  // The kept lower bounds supply what the scalar `v_min` does not cover. The three ungrounded
  // terminals take 2280 V as 2.28, and the grounded fourth keeps 0.1. `x` becomes `lon`, and
  // without a `y` there is no `lat`.
  first.extras = extras(R"({"pmd_vm_lb": [0.0, 0.0, 0.0, 0.1], "x": -122.4})");
  network.buses.push_back(first);
  DistBus second;
  second.id = "b1";
  second.terminals = {"1"};
  // The last member is left unset, so the coordinates count as undeclared. They are reported
  // instead of being written as longitude and latitude.
  second.location = DistLocation{1.0, 2.0, std::nullopt};
  network.buses.push_back(second);
  const Written doc = write(network);
  EXPECT_EQ(doc.at("/bus/b1/vm_lb"), "[2.28,2.28,2.28,0.1]");
  EXPECT_EQ(doc.at("/bus/b1/vm_ub"), "[2.52,2.52,null,null]");
  // One grounding resistance per grounded terminal, not per terminal: the bus has four terminals
  // and one of them is grounded.
  EXPECT_EQ(doc.at("/bus/b1/rg"), "[0.0]");
  EXPECT_EQ(doc.at("/bus/b1/lon"), "-122.4");
  EXPECT_EQ(doc.at("/bus/b1/lat"), "<absent>");
  // A second name with the same lower-case key keeps its element under a suffixed key.
  EXPECT_EQ(doc.at("/bus/b1_2/terminals"), "[1]");
  EXPECT_EQ(doc.messages("EMIT.PMD.FIELD_DROPPED"),
            (std::vector<std::string>{"bus B1: `vpos_max` volt bounds have no ENGINEERING field; dropped",
                                      "bus B1: `vn_max` volt bounds have no ENGINEERING field; dropped",
                                      "bus b1: non-geographic or undeclared location is not emitted to PMD lon/lat"}));
  // The key clash is reported once for the table, after the fact, with the original key and the
  // suffixed one.
  EXPECT_EQ(doc.messages("EMIT.PMD.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "bus: 1 name shares its lower-case key with an earlier element; written with a suffix (b1 as b1_2)"}));
}

// Covers matrix layout and unit conversion in linecodes, the choice between a linecode reference
// and inline matrices on a line, and default, kept and oversized switch matrices.
TEST(PmdWriteTables, LinecodesLinesAndSwitches) {
  MulticonductorNetworkTables network;
  DistLineCode lc;
  lc.name = "LC1";
  lc.n_conductors = 2;
  // The two off-diagonal entries differ so that the layout shows. The rows {1,3} and {2,4} are
  // expected as [[1.0,2.0],[3.0,4.0]], so the document lists the matrix column by column.
  lc.r_series = {{1, 3}, {2, 4}};
  lc.x_series = lc.g_from = lc.g_to = lc.b_to = {{0, 0}, {0, 0}};
  // A susceptance in siemens chosen to give a round result: the writer divides by 2 * pi *
  // frequency * 1e-9, so at the default 60 Hz this entry comes out as 10.
  lc.b_from = {{2 * M_PI * 60 * 1e-9 * 10, 0}, {0, 0}};
  // An infinite rating means no limit and is written as null, not as a large number.
  lc.i_max = FloatList{400, k_inf};
  lc.source = "geometry";
  lc.extras = extras(R"({"units": "km", "normamps": 1})");
  network.linecodes.push_back(lc);
  DistLineCode inl;
  inl.name = "inl";
  inl.r_series = {{5}};
  inl.i_max = FloatList{7};
  network.linecodes.push_back(inl);
  // Captures the network by reference and appends to it, so each call adds one line in the order
  // the document and findings are checked.
  const auto line = [&](std::string name, std::string from, std::string to, std::string linecode, double length,
                        std::string_view kept) {
    DistLine out;
    out.name = std::move(name);
    out.bus_from = std::move(from);
    out.bus_to = std::move(to);
    out.linecode = std::move(linecode);
    out.length = length;
    out.extras = extras(kept);
    network.lines.push_back(out);
  };
  // A NaN length has to survive as null. Of the two extras, `normamps` is reported while `units`
  // passes without a finding here, although the same key on the linecode is reported.
  line("Feeder.L1", "SourceBus", "B2", "LC1", k_nan, R"({"units": "m", "normamps": 3})");
  // The inline mark moves the linecode's matrices and ratings onto the line itself. The line then
  // has no `linecode` member, and `inl` does not appear in the linecode table either.
  line("L2", "", "", "inl", 5.0, R"({"pmd_inline": true})");
  // Marked inline, but no linecode called `gone` exists. There are no matrices to copy, so the
  // reference is written as it stands.
  line("L3", "", "", "gone", 0.0, R"({"pmd_inline": true})");
  const auto add_switch = [&](std::string name, StringList from, bool open, std::string_view kept) {
    DistSwitch out;
    out.name = std::move(name);
    out.terminal_map_from = std::move(from);
    out.open = open;
    out.extras = extras(kept);
    network.switches.push_back(out);
  };
  // Without kept matrices the switch gets a small diagonal resistance, sized by its terminals:
  // three terminals give a 3 by 3 matrix with 1e-7 on the diagonal.
  add_switch("S1", {"1", "2", "3"}, false, "{}");
  // Shares its lower-case key with S1, so it lands under `s1_2`. Its kept matrix is written
  // verbatim, hence the integer 9 and not 9.0.
  add_switch("s1", {}, true, R"({"pmd_rs": [[9]]})");
  // Seventy terminals go past the limit of 64. The matrices are cut to 64, while the connection
  // list keeps all 70 entries.
  StringList many;
  for (int i = 1; i <= 70; ++i) many.push_back(std::to_string(i));
  add_switch("wide", many, false, "{}");
  const Written doc = write(network);
  EXPECT_EQ(doc.at("/linecode/lc1/rs"), "[[1.0,2.0],[3.0,4.0]]");
  // Compared with a tolerance because the conversion multiplies and divides by factors that are
  // not exact in binary.
  EXPECT_NEAR(std::stod(doc.at("/linecode/lc1/b_fr/0/0")), 10.0, 1e-9);
  EXPECT_EQ(doc.at("/linecode/lc1/cm_ub"), "[400.0,null]");
  EXPECT_EQ(doc.at("/linecode/inl"), "<absent>");
  EXPECT_EQ(doc.at("/line/feeder.l1/f_bus"), R"("sourcebus")");
  EXPECT_EQ(doc.at("/line/feeder.l1/linecode"), R"("lc1")");
  EXPECT_EQ(doc.at("/line/feeder.l1/length"), "null");
  EXPECT_EQ(doc.at("/line/feeder.l1/source_id"), R"("line.feeder.l1")");
  EXPECT_EQ(doc.at("/line/l2/rs"), "[[5.0]]");
  EXPECT_EQ(doc.at("/line/l2/cm_ub"), "[7.0]");
  EXPECT_EQ(doc.at("/line/l2/linecode"), "<absent>");
  EXPECT_EQ(doc.at("/line/l3/linecode"), R"("gone")");
  EXPECT_EQ(doc.at("/switch/s1/rs"), "[[1e-7,0.0,0.0],[0.0,1e-7,0.0],[0.0,0.0,1e-7]]");
  EXPECT_EQ(doc.at("/switch/s1/state"), R"("CLOSED")");
  EXPECT_EQ(doc.at("/switch/s1_2/rs"), "[[9]]");
  EXPECT_EQ(doc.at("/switch/s1_2/state"), R"("OPEN")");
  EXPECT_EQ(doc.document.root().at_pointer("/switch/wide/rs")->size(), 64u);
  EXPECT_EQ(doc.document.root().at_pointer("/switch/wide/f_connections")->size(), 70u);
  EXPECT_EQ(doc.messages("EMIT.PMD.FIELD_DROPPED"),
            (std::vector<std::string>{"linecode LC1: matrix provenance `source` has no ENGINEERING field; dropped",
                                      "line Feeder.L1: `normamps` has no ENGINEERING field; dropped from the output"}));
  // Linecode extras are collected into one finding for the table, with the keys in alphabetical
  // order, unlike line extras, which are reported per line.
  EXPECT_EQ(doc.messages("EMIT.PMD.EXTRAS_DROPPED"),
            (std::vector<std::string>{"linecode: extras normamps, units have no ENGINEERING field; dropped from the output"}));
  EXPECT_EQ(doc.messages("EMIT.PMD.VALUE_CLAMPED"),
            (std::vector<std::string>{
                "switch wide: 70 conductors exceed the supported maximum of 64; matrices emitted at 64"}));
}

// Covers winding conversion, the delta-wye terminal rotation, and the order of precedence between
// the sources for no-load loss and magnetising current.
TEST(PmdWriteTables, Transformers) {
  MulticonductorNetworkTables network;
  DistTransformer dy;
  dy.name = "Reg1";
  dy.xsc_pct = {6.0};
  dy.phases = 3;
  // `%noloadloss` and `%imag` become the fractions 0.002 and 0.02. `%loadloss` is passed over
  // without a finding, while `xhl` is reported.
  dy.extras = extras(R"({"%noloadloss": 0.2, "%imag": 2.0, "%loadloss": 1, "xhl": 3})");
  dy.windings.resize(2);
  dy.windings[0].bus = "H";
  dy.windings[0].terminal_map = {"1", "2", "3"};
  dy.windings[0].conn = WindingConnection::delta;
  dy.windings[0].v_ref = 12470.0;
  dy.windings[1].bus = "L";
  dy.windings[1].terminal_map = {"1", "2", "3", "4"};
  dy.windings[1].v_ref = 4160.0;
  for (DistWinding& winding : dy.windings) {
    winding.s_rating = 500000.0;
    winding.r_pct = 0.5;
  }
  dy.windings[1].tap = 1.025;
  network.transformers.push_back(dy);
  // A transformer with no windings has to come out with empty lists and a zero `sm_ub`, so the
  // writer may not assume that a first winding exists.
  network.transformers.emplace_back();
  network.transformers.back().name = "empty";
  network.transformers.back().phases = 1;
  const Written doc = write(network);
  // The wye side's phases are rotated from 1,2,3 to 2,3,1 with the neutral 4 kept last, and its
  // polarity is -1. The two belong together: changing one without the other alters the phase
  // shift.
  EXPECT_EQ(doc.at("/transformer/reg1/connections"), "[[1,2,3],[2,3,1,4]]");
  EXPECT_EQ(doc.at("/transformer/reg1/polarity"), "[1,-1]");
  EXPECT_EQ(doc.at("/transformer/reg1/configuration"), R"(["DELTA","WYE"])");
  EXPECT_EQ(doc.at("/transformer/reg1/sm_nom"), "[500.0,500.0]");
  EXPECT_EQ(doc.at("/transformer/reg1/vm_nom"), "[12.47,4.16]");
  EXPECT_EQ(doc.at("/transformer/reg1/rw"), "[0.005,0.005]");
  EXPECT_EQ(doc.at("/transformer/reg1/xsc"), "[0.06]");
  // The limit is 1.5 times the 500 kVA rating.
  EXPECT_EQ(doc.at("/transformer/reg1/sm_ub"), "750.0");
  // Taps are written per phase, so the single tap of 1.025 is repeated three times.
  EXPECT_EQ(doc.at("/transformer/reg1/tm_set"), "[[1.0,1.0,1.0],[1.025,1.025,1.025]]");
  // The default tap step is 1/32 = 0.03125.
  EXPECT_EQ(doc.at("/transformer/reg1/tm_step/1"), "[0.03125,0.03125,0.03125]");
  EXPECT_EQ(doc.at("/transformer/reg1/noloadloss"), "0.002");
  EXPECT_EQ(doc.at("/transformer/reg1/cmag"), "0.02");
  EXPECT_EQ(doc.at("/transformer/reg1/source_id"), R"("transformer.reg1")");
  EXPECT_EQ(doc.at("/transformer/empty/bus"), "[]");
  EXPECT_EQ(doc.at("/transformer/empty/sm_ub"), "0.0");
  EXPECT_EQ(doc.messages("EMIT.PMD.FIELD_DROPPED"),
            (std::vector<std::string>{"transformer Reg1: `xhl` has no ENGINEERING field; dropped from the output"}));
  // A kept polarity of [1, 1] switches off the rotation, so the wye side is back to 1,2,3,4.
  network.transformers[0].extras = extras(R"({"pmd_polarity": [1, 1]})");
  const Written kept = write(network);
  EXPECT_EQ(kept.at("/transformer/reg1/connections"), "[[1,2,3],[1,2,3,4]]");
  EXPECT_EQ(kept.at("/transformer/reg1/polarity"), "[1,1]");
  // A no-load shunt kept from a BMOPF document wins over the percentages: with V the second
  // winding's line-to-neutral voltage times its tap and S the first winding's rating,
  // m = V^2 * 100 * phases / S; the loss is m * g and the magnetising current m * (-b), in percent.
  network.transformers[0].extras =
      extras(R"({"%noloadloss": 0.2, "%imag": 2.0, "no_load_shunt": {"winding": 2, "g": 1e-5, "b": -4e-5}})");
  // Worked through, v is about 2461.8 V and m about 3636.3. The loss is 3636.3 * 1e-5 = 0.0364
  // percent, written as about 0.000364, far from the 0.002 that `%noloadloss` would give.
  const double v = 4160.0 * 1.025 / std::sqrt(3.0);
  const double m = v * v * 100.0 * 3.0 / 500000.0;
  const Written shunt = write(network);
  EXPECT_NEAR(std::stod(shunt.at("/transformer/reg1/noloadloss")), m * 1e-5 / 100.0, 1e-15);
  EXPECT_NEAR(std::stod(shunt.at("/transformer/reg1/cmag")), m * 4e-5 / 100.0, 1e-15);
  // The shunt counts as used, and the percentages it overrides are not reported as dropped.
  EXPECT_TRUE(shunt.messages("EMIT.PMD.FIELD_DROPPED").empty());
  // A shunt on the first winding gives no pair: the percentages stand and the extra is reported.
  network.transformers[0].extras = extras(R"({"%noloadloss": 0.2, "no_load_shunt": {"winding": 1, "g": 0, "b": 0}})");
  const Written first = write(network);
  EXPECT_EQ(first.at("/transformer/reg1/noloadloss"), "0.002");
  EXPECT_EQ(first.messages("EMIT.PMD.FIELD_DROPPED").size(), 1u);
}

// Covers the configuration of single-phase elements, the spelling of nominal voltages, the
// difference between unset and empty limits, and non-numeric terminals. The bus is `B` while the
// loads name `b`, so the names differ in case.
TEST(PmdWriteTables, LoadsAndGenerators) {
  MulticonductorNetworkTables network;
  DistBus bus;
  bus.id = "B";
  bus.terminals = {"1", "2", "n"};
  bus.grounded = {"n"};
  network.buses.push_back(bus);
  const auto load = [&](std::string name, StringList terminals, DistConfiguration configuration, FloatList p_nom,
                        DistLoadVoltageModel model, std::string_view kept) {
    DistLoad out;
    out.name = std::move(name);
    out.bus = "b";
    out.terminal_map = std::move(terminals);
    out.configuration = configuration;
    out.p_nom = std::move(p_nom);
    out.voltage_model = std::move(model);
    out.extras = extras(kept);
    network.loads.push_back(out);
  };
  // Its second terminal is the grounded `n`, so the load is written as WYE. The NaN in the second
  // power entry becomes null.
  load("L1", {"1", "n"}, DistConfiguration::single_phase, {1000.0, k_nan}, ConstantPowerModel{{240.0}},
       R"({"kv": 0.24, "pf": 1, "pmd_status": "DISABLED", "other": 1})");
  // Both terminals are ungrounded phases, so the single-phase load is written as DELTA. Two model
  // voltages give a list for `vm_nom`, where the loads with one give a plain number.
  load("l1", {"1", "2"}, DistConfiguration::single_phase, {}, ExponentialModel{{240.0, 240.0}, {1.0}, {2.0}}, "{}");
  // The model voltage and the kept `kv` disagree on purpose: 230 V wins and is written as 0.23,
  // not 0.24.
  load("x", {}, DistConfiguration::wye, {}, ConstantImpedanceModel{{230.0}}, R"({"kv": 0.24})");
  DistGenerator generator;
  generator.name = "G";
  generator.bus = "B";
  generator.configuration = DistConfiguration::single_phase;
  generator.p_nom = {1000.0};
  generator.p_min = FloatList{0.0};
  // An empty list is not the same as an unset one. `q_max` is written as [], while `p_max`, left
  // unset, has no member at all.
  generator.q_max = FloatList{};
  // Three fields without a counterpart in the output; each has its own finding.
  generator.cost = generator.s_max = generator.i_max = FloatList{1.0};
  generator.extras = extras(R"({"kv": 1, "bmopf_subtype": "x", "y": 2})");
  network.generators.push_back(generator);
  const Written doc = write(network);
  EXPECT_EQ(doc.at("/load/l1/configuration"), R"("WYE")");
  EXPECT_EQ(doc.at("/load/l1/pd_nom"), "[1.0,null]");
  EXPECT_EQ(doc.at("/load/l1/vm_nom"), "0.24");
  EXPECT_EQ(doc.at("/load/l1/status"), R"("DISABLED")");
  EXPECT_EQ(doc.at("/load/l1_2/configuration"), R"("DELTA")");
  EXPECT_EQ(doc.at("/load/l1_2/model"), R"("EXPONENTIAL")");
  EXPECT_EQ(doc.at("/load/l1_2/pd_exp"), "1.0");
  EXPECT_EQ(doc.at("/load/l1_2/qd_exp"), "2.0");
  EXPECT_EQ(doc.at("/load/l1_2/vm_nom"), "[0.24,0.24]");
  EXPECT_EQ(doc.at("/load/x/vm_nom"), "0.23");
  EXPECT_EQ(doc.at("/load/x/model"), R"("IMPEDANCE")");
  EXPECT_EQ(doc.at("/generator/g/configuration"), R"("WYE")");
  EXPECT_EQ(doc.at("/generator/g/pg_lb"), "[0.0]");
  EXPECT_EQ(doc.at("/generator/g/pg_ub"), "<absent>");
  EXPECT_EQ(doc.at("/generator/g/qg_ub"), "[]");
  EXPECT_EQ(doc.at("/generator/g/control_mode"), R"("FREQUENCYDROOP")");
  EXPECT_EQ(doc.messages("EMIT.PMD.FIELD_DROPPED"),
            (std::vector<std::string>{"load L1: `other` has no ENGINEERING field; dropped from the output",
                                      "generator G: generation cost has no ENGINEERING field; dropped",
                                      "generator G: `s_max` has no ENGINEERING generator mapping yet; dropped",
                                      "generator G: `i_max` has no ENGINEERING generator mapping yet; dropped",
                                      "generator G: `y` has no ENGINEERING field; dropped from the output"}));
  // The bus message appears twice because `n` occurs in both its terminal list and its grounded
  // list. The substitute is 3, the first number after the 1 and 2 in use.
  EXPECT_EQ(doc.messages("EMIT.PMD.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "bus B: terminal `n` is not numeric; emitted as 3",
                "bus B: terminal `n` is not numeric; emitted as 3",
                "load L1: terminal `n` is not numeric; emitted as 3",
                "load: 1 name shares its lower-case key with an earlier element; written with a suffix (l1 as l1_2)"}));
}

// Covers the seven-entry `zipv` list: three coefficients for active power, three for reactive
// power, then the cut-off voltage, which comes from the extras because the model has no place for
// it.
TEST(PmdWriteTables, ZipLoadsKeepTheirCoefficientsAndCutOff) {
  MulticonductorNetworkTables network;
  const auto load = [&](std::string name, ZipModel model, std::string_view kept) {
    DistLoad out;
    out.name = std::move(name);
    out.bus = "b";
    out.terminal_map = {"1", "2", "3", "4"};
    out.configuration = DistConfiguration::wye;
    out.p_nom = {1000.0, 1000.0, 1000.0};
    out.voltage_model = std::move(model);
    out.extras = extras(kept);
    network.loads.push_back(out);
  };
  const FloatList v{7200.0, 7200.0, 7200.0};
  // The first six kept values differ from the model's so the source of each entry shows: the model
  // supplies those, and the kept list supplies the seventh, 0.8. Here that list is text, in the
  // next load an array.
  load("text", ZipModel{v, {0.3}, {0.3}, {0.4}, {0.2}, {0.3}, {0.5}}, R"({"model": 8, "zipv": "[1 2 3 4 5 6 0.8]"})");
  load("listed", ZipModel{v, {0.1}, {0.2}, {0.7}, {0}, {0}, {1}}, R"({"zipv": [1, 2, 3, 4, 5, 6, 0.6]})");
  // The first coefficient differs between phases, but the list has room for one value, so 0.1 is
  // written with a finding. With no kept list the cut-off is 0.0.
  load("uneven", ZipModel{v, {0.1, 0.2}, {0.2}, {0.7}, {0}, {0}, {1}}, "{}");
  // No coefficients at all means there is nothing to write, and that passes without a finding. The
  // next load has some but not all, which is reported, along with its unused kept `zipv`.
  load("bare", ZipModel{v, {}, {}, {}, {}, {}, {}}, R"({"model": 8})");
  load("partial", ZipModel{v, {0.1}, {}, {}, {}, {}, {}}, R"({"zipv": "1 2"})");
  const Written doc = write(network);
  EXPECT_EQ(doc.at("/load/text/model"), R"("ZIPV")");
  EXPECT_EQ(doc.at("/load/text/zipv"), "[0.3,0.3,0.4,0.2,0.3,0.5,0.8]");
  EXPECT_EQ(doc.at("/load/listed/zipv"), "[0.1,0.2,0.7,0.0,0.0,1.0,0.6]");
  EXPECT_EQ(doc.at("/load/uneven/zipv"), "[0.1,0.2,0.7,0.0,0.0,1.0,0.0]");
  EXPECT_EQ(doc.at("/load/bare/zipv"), "<absent>");
  EXPECT_EQ(doc.at("/load/partial/zipv"), "<absent>");
  EXPECT_EQ(doc.messages("EMIT.PMD.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{"load uneven: ZIP coefficients differ between phases; zipv holds the first "
                                      "phase's"}));
  EXPECT_EQ(doc.messages("EMIT.PMD.FIELD_DROPPED"),
            (std::vector<std::string>{"load partial: ZIP coefficients are incomplete; no zipv written",
                                      "load partial: `zipv` has no ENGINEERING field; dropped from the output"}));
}

// Covers how a kept OpenDSS model number refines the output. The number counts when the voltage
// model agrees with it; otherwise the voltage model alone decides.
TEST(PmdWriteTables, OpenDssLoadModelsBeyondTheVoltageModel) {
  MulticonductorNetworkTables network;
  const auto load = [&](std::string name, DistLoadVoltageModel model, std::string_view kept) {
    DistLoad out;
    out.name = std::move(name);
    out.bus = "b";
    out.terminal_map = {"1", "2", "3", "4"};
    out.configuration = DistConfiguration::wye;
    out.p_nom = {1000.0, 1000.0, 1000.0};
    out.voltage_model = std::move(model);
    out.extras = extras(kept);
    network.loads.push_back(out);
  };
  const FloatList v{7200.0, 7200.0, 7200.0};
  const FloatList zero{0, 0, 0};
  const FloatList one{1, 1, 1};
  // Constant active power and quadratic reactive power. Models 3 and 7 share this shape, so the
  // kept number is what tells them apart.
  const ZipModel quadratic_q{v, zero, zero, one, one, zero, zero};
  // Model 3 can be stated exactly with exponents 0 and 2, so it is written as EXPONENTIAL, without
  // `zipv` and without a finding.
  load("m3", quadratic_q, R"({"model": 3})");
  load("m7", quadratic_q, R"({"model": 7})");
  load("m7b", quadratic_q, R"({"model": 7})");
  load("m6", ConstantPowerModel{v}, R"({"model": 6})");
  // A kept number the voltage model does not agree with says nothing more.
  load("m3z", ZipModel{v, one, zero, zero, one, zero, zero}, R"({"model": 3})");
  // Constant impedance contradicts model 6, so the load is written as IMPEDANCE and the model 6
  // finding does not name it.
  load("m6z", ConstantImpedanceModel{v}, R"({"model": 6})");
  load("uneven", ExponentialModel{v, {0.5, 0.6, 0.5}, {2, 2, 2}}, R"({"model": 4})");
  const Written doc = write(network);
  EXPECT_EQ(doc.at("/load/m3/model"), R"("EXPONENTIAL")");
  EXPECT_EQ(doc.at("/load/m3/pd_exp"), "0.0");
  EXPECT_EQ(doc.at("/load/m3/qd_exp"), "2.0");
  EXPECT_EQ(doc.at("/load/m3/zipv"), "<absent>");
  EXPECT_EQ(doc.at("/load/m7/model"), R"("ZIPV")");
  EXPECT_EQ(doc.at("/load/m7/zipv"), "[0.0,0.0,1.0,1.0,0.0,0.0,0.0]");
  EXPECT_EQ(doc.at("/load/m6/model"), R"("POWER")");
  EXPECT_EQ(doc.at("/load/m3z/model"), R"("ZIPV")");
  EXPECT_EQ(doc.at("/load/m6z/model"), R"("IMPEDANCE")");
  EXPECT_EQ(doc.at("/load/uneven/pd_exp"), "0.5");
  // The finding for a single load comes first, although that load was added last. The findings per
  // model number follow in ascending order, with m7 and m7b joined into one.
  EXPECT_EQ(doc.messages("EMIT.PMD.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "load uneven: load exponents differ between phases; pd_exp and qd_exp hold the first phase's",
                "load m6: OpenDSS load model 6 (constant P, fixed Q) has no ENGINEERING form; written as POWER "
                "(constant P and Q), which OpenDSS solves otherwise outside vminpu..vmaxpu",
                "loads m7, m7b: OpenDSS load model 7 (constant P, Q through a fixed reactance) has no ENGINEERING "
                "form; written as ZIPV (constant P, quadratic Q), which OpenDSS solves otherwise below vminpu"}));
}

// Covers the susceptance matrices built from capacitor nameplates, the banks that have to be
// refused, and plain shunts.
TEST(PmdWriteTables, ShuntsAndCapacitors) {
  MulticonductorNetworkTables network;
  const auto capacitor = [](std::string name, StringList terminals, DistConfiguration configuration, double q,
                            double v) {
    DistCapacitor out;
    out.name = std::move(name);
    out.terminal_map = std::move(terminals);
    out.configuration = configuration;
    out.q_rated = q;
    out.v_nom = v;
    return out;
  };
  network.capacitors.push_back(capacitor("wye3", {"1", "2", "3"}, DistConfiguration::wye, 300000.0, 12470.0));
  network.capacitors.push_back(capacitor("delta3", {"1", "2", "3"}, DistConfiguration::delta, 300000.0, 12470.0));
  // A nominal voltage of zero cannot be divided by, so the bank is dropped with a finding.
  network.capacitors.push_back(capacitor("bad", {"1", "2"}, DistConfiguration::wye, 1.0, 0.0));
  network.capacitors.push_back(capacitor("sp", {"1", "2", "3"}, DistConfiguration::single_phase, 1.0, 1.0));
  DistShunt shunt;
  shunt.name = "sh";
  // The first row is short. The result is again listed by column, and the missing entry is filled
  // with zero: [[1.0,2.0],[0.0,3.0]].
  shunt.g = {{1.0}, {2.0, 3.0}};
  shunt.extras = extras(R"({"conn": "LL"})");
  network.shunts.push_back(shunt);
  const Written doc = write(network);
  // In a wye bank the last terminal is the neutral, so three terminals mean two phases of 150000
  // var each, at 12470 / sqrt(3) volts.
  const double y = 150000.0 / std::pow(12470.0 / 1.7320508075688772, 2);
  // The first index after `bs` is the column and the second the row.
  const auto entry = [&](std::string_view name, int c, int r) {
    return std::stod(doc.at("/shunt/" + std::string(name) + "/bs/" + std::to_string(c) + "/" + std::to_string(r)));
  };
  EXPECT_NEAR(entry("wye3", 0, 0), y, 1e-15);
  // The neutral's diagonal entry sums both phases, hence 2 * y, and each phase couples to it with
  // -y. The phases do not couple with each other.
  EXPECT_NEAR(entry("wye3", 2, 2), 2 * y, 1e-15);
  EXPECT_NEAR(entry("wye3", 2, 0), -y, 1e-15);
  EXPECT_EQ(entry("wye3", 1, 0), 0.0);
  // A delta bank splits 300000 var over three terminal pairs at the full 12470 V. Each terminal
  // belongs to two pairs, which gives the factor 2.
  EXPECT_NEAR(entry("delta3", 0, 0), 2 * 100000.0 / (12470.0 * 12470.0), 1e-15);
  EXPECT_EQ(doc.at("/shunt/sh/gs"), "[[1.0,2.0],[0.0,3.0]]");
  EXPECT_EQ(doc.at("/shunt/sh/configuration"), R"("DELTA")");
  EXPECT_EQ(doc.at("/shunt/sh/source_id"), R"("capacitor.sh")");
  EXPECT_EQ(doc.messages("EMIT.PMD.RECORD_DROPPED"),
            (std::vector<std::string>{"capacitor bad: nameplate q_rated or v_nom is missing or nonpositive; dropped",
                                      "capacitor sp: single phase bank maps 3 terminals; dropped"}));
  MulticonductorNetworkTables none;
  // One terminal in a wye bank is taken as the neutral, which leaves no phase. As the sole record
  // it also shows that a shunt table with nothing in it is left out.
  none.capacitors.push_back(capacitor("w1", {"1"}, DistConfiguration::wye, 1.0, 1.0));
  const Written dropped = write(none);
  EXPECT_EQ(dropped.at("/shunt"), "<absent>");
  EXPECT_EQ(dropped.messages("EMIT.PMD.RECORD_DROPPED"),
            (std::vector<std::string>{"capacitor w1: wye bank maps no phase terminal; dropped"}));
}

// Covers the impedance matrices of a source in three cases: derived from default short-circuit
// levels, ideal, and kept from the extras.
TEST(PmdWriteTables, VoltageSourceImpedance) {
  MulticonductorNetworkTables network;
  const auto source = [&](std::string name, StringList terminals, FloatList magnitudes, FloatList angles,
                          std::string_view kept) {
    VoltageSource out;
    out.name = std::move(name);
    out.bus = "sb";
    out.terminal_map = std::move(terminals);
    out.v_magnitude = std::move(magnitudes);
    out.v_angle = std::move(angles);
    out.extras = extras(kept);
    network.sources.push_back(out);
  };
  // The second angle is 2 * pi / 3 in radians and is expected as 120 degrees.
  source("src", {"1", "2", "3", "4"}, {7200.0, 7200.0, 7200.0, 0.0}, {0.0, 2.0943951023931953, 0.0, 0.0}, "{}");
  // With no terminals the matrices are empty, and the finding says that an ideal source was
  // written.
  source("ideal", {}, {0.0, 7200.0}, {}, "{}");
  // Kept `rs` and `xs` are written as they are, even as text, and rule out the derivation.
  // `mvasc1` passes without a finding; the unknown `q` is reported.
  source("kept", {}, {}, {}, R"({"rs": "a", "xs": 1, "mvasc1": 5, "q": 1})");
  const Written doc = write(network);
  // The sequence impedances from the short-circuit defaults, computed independently here.
  const double kv = 7.2 * std::sqrt(3.0), f = std::sqrt(3.0);
  // The positive-sequence impedance follows from 2000 MVA three phase and an X/R ratio of 4:
  // 155.52 / 2000 is about 0.0778 ohm. `i1` is the current for 2100 MVA single phase.
  const double i1 = 1000.0 * 2100.0 / (kv * f), z1 = kv * kv / 2000.0;
  const double x1 = z1 / std::sqrt(1.0 + 1.0 / 16.0), r1 = x1 / 4.0;
  const double k = std::pow(kv * 3000.0 / f / i1, 2);
  // With x0 = 3 * r0, the condition that |2 * z1 + z0| equals three times the phase voltage over
  // `i1` becomes a quadratic in r0. Its positive root is about 0.0211.
  const double a = 10.0, b = 4.0 * (r1 + 3.0 * x1), c = 4.0 * (r1 * r1 + x1 * x1) - k;
  const double r0 = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a), x0 = 3.0 * r0;
  const auto entry = [&](std::string_view member, int i, int j) {
    return std::stod(doc.at("/voltage_source/src/" + std::string(member) + "/" + std::to_string(i) + "/" + std::to_string(j)));
  };
  // Self entries are (2 * z1 + z0) / 3 and mutual entries (z0 - z1) / 3. The fourth terminal is
  // treated like the others, so the matrix is 4 by 4.
  EXPECT_NEAR(entry("rs", 0, 0), (2 * r1 + r0) / 3, 1e-12);
  EXPECT_NEAR(entry("rs", 3, 1), (r0 - r1) / 3, 1e-12);
  EXPECT_NEAR(entry("xs", 2, 2), (2 * x1 + x0) / 3, 1e-12);
  EXPECT_NEAR(entry("xs", 0, 3), (x0 - x1) / 3, 1e-12);
  // A fixed number beside the formula, so an error shared by the formula here and the writer would
  // still show.
  EXPECT_NEAR(entry("rs", 0, 0), 0.0196132, 1e-6);
  EXPECT_NEAR(std::stod(doc.at("/voltage_source/src/va/1")), 120.0, 1e-12);
  EXPECT_EQ(doc.at("/voltage_source/src/vm"), "[7.2,7.2,7.2,0.0]");
  EXPECT_EQ(doc.at("/voltage_source/ideal/rs"), "[]");
  EXPECT_EQ(doc.at("/voltage_source/kept/rs"), R"("a")");
  EXPECT_EQ(doc.messages("EMIT.PMD.VALUE_DEFAULTED"),
            (std::vector<std::string>{"voltage source ideal: no short circuit data; emitted an ideal source (zero rs/xs)"}));
  EXPECT_EQ(doc.messages("EMIT.PMD.FIELD_DROPPED"),
            (std::vector<std::string>{"voltage source kept: `q` has no ENGINEERING field; dropped from the output"}));
}

// Goes through the public entry point instead of the emitter, since the text layout and the final
// line feed are settled there. The untyped record shows that findings come out with the text.
TEST(PmdWriteFrame, DispatchTextEndsWithOneLineFeed) {
  MulticonductorNetworkTables network;
  network.untyped.emplace_back();
  network.untyped.back().class_name = "foo";
  network.untyped.back().name = "a";
  const DistWriteOptions options;
  DistWriterInput input{network, DistFormat::pmd_json, options, {}, {}, {}, {}};
  const core::Result<DistWriterOutput> output = write_pmd_case(input);
  // Stops the test on failure, because the lines below read the result's value.
  ASSERT_TRUE(output.ok());
  EXPECT_TRUE(output.value().text.starts_with("{\n  \"bus\": {},"));
  EXPECT_TRUE(output.value().text.ends_with("}\n") && !output.value().text.ends_with("\n\n"));
  ASSERT_EQ(output.value().findings.size(), 1u);
  EXPECT_EQ(output.value().findings[0].message, "foo a: class is not converted to ENGINEERING; dropped from the output");
}

// No ENGINEERING table holds inverter-based resources or their controls: one finding per kind
// names how many were left out and the first of them, and nothing of them is written.
TEST(PmdWriteFrame, InverterResourcesAreReportedOncePerKind) {
  MulticonductorNetworkTables network;
  for (std::string_view name : {"PV1", "pv2", "bat"}) {
    network.ibrs.emplace_back();
    network.ibrs.back().name = std::string(name);
    network.ibrs.back().bus = "b";
    network.ibrs.back().terminal_map = {"1", "2", "3"};
  }
  network.control_profiles.emplace_back();
  network.control_profiles.back().name = "IC1";
  const Written doc = write(network);
  EXPECT_EQ(doc.messages("EMIT.PMD.RECORD_DROPPED"),
            (std::vector<std::string>{
                "ibr PV1: inverter-based resources have no ENGINEERING table; 3 resources dropped from the output "
                "(PV1 first)",
                "control_profile IC1: inverter control profiles have no ENGINEERING table; 1 profile dropped from the "
                "output (IC1 first)"}));
  EXPECT_EQ(doc.findings.size(), 2u);
  const Written empty = write(MulticonductorNetworkTables{});
  // Comparing with an empty network's document proves that neither the resources nor the bus they
  // name left a trace.
  EXPECT_EQ(core::json::to_json_text(doc.document.root(), core::json::Layout::compact),
            core::json::to_json_text(empty.document.root(), core::json::Layout::compact));
  // One remaining resource checks the singular wording, and that no finding appears for a kind
  // with no records.
  network.control_profiles.clear();
  network.ibrs.resize(1);
  EXPECT_EQ(write(network).messages("EMIT.PMD.RECORD_DROPPED"),
            std::vector<std::string>{"ibr PV1: inverter-based resources have no ENGINEERING table; 1 resource dropped "
                                     "from the output (PV1 first)"});
}

// Checks the inverse of the reader's scaling. A plain division can miss the stated number by the
// last digit, so the comparison is exact.
TEST(PmdDocumentNumber, GivesBackTheNumberTheDocumentStated) {
  // The reader multiplies a stated number by its factor; the writer's number is the stated one.
  constexpr double degrees = 0.017453292519943295;
  // The values cover both factors, degrees to radians and thousands, with negative, very small and
  // full-precision numbers among them.
  const std::pair<double, double> stated[] = {
      {120.0, degrees}, {-120.0, degrees}, {0.1, degrees}, {359.9, degrees}, {-0.005, degrees},
      {12.345678901234567, degrees}, {7.2, 1000.0}, {12.47, 1000.0}, {0.24, 1000.0}, {1e-7, 1000.0}, {-3.3, 1000.0}};
  for (const auto& [number, factor] : stated) {
    EXPECT_EQ(pmd_document_number(number * factor, factor), number) << number;
  }
  // Zero and non-finite values stay as they are.
  EXPECT_EQ(pmd_document_number(0.0, degrees), 0.0);
  EXPECT_EQ(pmd_document_number(k_inf, 1000.0), k_inf);
  // NaN does not compare equal to itself, so it needs its own check.
  EXPECT_TRUE(std::isnan(pmd_document_number(k_nan, degrees)));
}

}  // namespace
}  // namespace kelvane::dist
