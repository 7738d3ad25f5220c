// The pandapower JSON reader: wrapper and network values, bus references, the element tables and
// the findings for what the network does not carry.
#include "tx/format/pandapower/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "pandapower_test_support.h"

namespace kelvane::tx::pandapower_reader_tests {
namespace {

using pandapower_test::frame;
using pandapower_test::network;
using pandapower_test::read;
using pandapower_test::two_buses;
using Members = std::vector<std::pair<std::string, std::string>>;

// Runs whole pandapower networks through the JSON reader and checks the resulting balanced network
// tables, the refusal that ends a read and the findings for data left behind. Each test builds its
// document from DataFrame fragments with the support helpers, reads it and compares the values
// with formulas worked out by hand. Element rows refer to buses by pandas index and the tables use
// that index plus one as the id, so bus 0 becomes id 1. Findings are compared as complete lists in
// most tests, which means that a new or reordered finding fails them too.
const std::string k_error = "pandapower JSON read error: ";

TEST(PandapowerReader, WrapperAndNetworkValueRefusals) {
  const std::string bus = two_buses().second;
  // A missing `_class` is refused in the same words as a wrong one. When `_object` is text, the
  // position in the message counts within that inner text, hence column 1 for a lone brace. Values
  // are quoted as stored, so 0.0 is not shortened to 0. A bus row is named by its index label, but
  // by its position when the label itself is what cannot be used.
  const std::pair<std::string, std::string> cases[] = {
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[]", "top level is not a JSON object"},
      {R"({"_class":"pandapowerNetX","_object":{}})", "top level `_class` is not `pandapowerNet`"},
      {R"({"_object":{}})", "top level `_class` is not `pandapowerNet`"},
      {R"({"_class":"pandapowerNet"})", "missing `_object` network map"},
      {R"({"_class":"pandapowerNet","_object":"{"})", "top level `_object`: EOF while parsing an object at line 1 column 1"},
      {R"({"_class":"pandapowerNet","_object":"[]"})", "top level `_object` string is not a network map"},
      {R"({"_class":"pandapowerNet","_object":3})", "top level `_object` is not a network map"},
      {network({{"sn_mva", "0"}, {"bus", bus}}), "`sn_mva` is not a positive number (`0`)"},
      {network({{"sn_mva", "-5"}, {"bus", bus}}), "`sn_mva` is not a positive number (`-5`)"},
      {network({{"sn_mva", "true"}, {"bus", bus}}), "`sn_mva` is not a positive number (`true`)"},
      {network({{"sn_mva", "null"}, {"bus", bus}}), "`sn_mva` is not a positive number (`null`)"},
      {network({{"sn_mva", R"("abc")"}, {"bus", bus}}), "`sn_mva` is not a positive number (`abc`)"},
      {network({{"f_hz", "0.0"}, {"bus", bus}}), "`f_hz` is not a positive number (`0.0`)"},
      {network({}), "missing `bus` table"},
      {network({{"bus", frame(R"(["vn_kv"])", "[[110],[110]]", "[5,5]")}}), "`bus` table: duplicate index 5"},
      {network({{"bus", frame(R"(["vn_kv"])", "[[110]]", "[-1]")}}),
       "`bus` row at position 0: index `-1` is not a non-negative integer in the id range 0..2^63"},
      {network({{"bus", frame(R"(["vn_kv"])", R"([["x"]])", "[4]")}}),
       "`bus` row 4: required column `vn_kv` is missing or not numeric"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(read(text).error(), k_error + message) << text;
  }
}

TEST(PandapowerReader, NetworkValuesAndBuses) {
  // The three rows vary how one value can be stated: numbers as text or as numbers, a GeoJSON
  // point as text or as an object, and index 5.0 beside the integers 0 and 7.
  const std::string buses = frame(R"(["name","vn_kv","zone","in_service","geo","max_vm_pu","extra"])",
                                  R"([["a","110",2.0,true,"{\"type\":\"Point\",\"coordinates\":[5.5,50.0]}",1.05,null],
                                      ["",20.0,"+3",false,{"type":"Point","coordinates":[5.5,50.0]},null,7],
                                      ["c",20.0,-2,1,{"type":"point","coordinates":[1,2]},null,null]])",
                                  "[0,5.0,7]");
  const pandapower_test::Read as_object = read(network({{"sn_mva", R"("100")"}, {"name", R"("grid")"}, {"bus", buses}}));
  ASSERT_TRUE(as_object.ok()) << as_object.error();
  const BalancedNetworkTables& tables = as_object.tables();
  EXPECT_EQ(tables.name, "grid");
  EXPECT_EQ(tables.base_mva, 100.0);
  // The network gives no `f_hz`, so the frequency falls back to 50; a stated value of 0.0 is
  // refused instead.
  EXPECT_EQ(tables.base_frequency, 50.0);
  EXPECT_EQ(tables.source_format, SourceFormat::pandapower_json);
  ASSERT_EQ(tables.buses.size(), 3u);
  const std::vector<Bus>& bus = tables.buses.get();
  EXPECT_EQ(bus[0].id, 1u);
  // Index 5.0 is taken as 5, and adding one gives id 6.
  EXPECT_EQ(bus[1].id, 6u);
  EXPECT_EQ(bus[2].id, 8u);
  EXPECT_EQ(bus[0].base_kv, 110.0);
  EXPECT_EQ(bus[0].zone, 1u);  // 2.0 is no index
  // "+3" is a valid index text, while 2.0 and -2 in the other rows are not and leave the zone at
  // 1.
  EXPECT_EQ(bus[1].zone, 3u);
  EXPECT_EQ(bus[2].zone, 1u);
  EXPECT_EQ(bus[0].vmax, 1.05);
  // A null limit falls back to 1.1.
  EXPECT_EQ(bus[1].vmax, 1.1);
  EXPECT_EQ(bus[0].name, "a");
  // The empty text is read as no name.
  EXPECT_FALSE(bus[1].name.has_value());
  EXPECT_EQ(bus[1].kind, BusKind::isolated);
  ASSERT_TRUE(bus[0].location && bus[1].location);
  // The coordinates are the same whether the point was stated as JSON text or as an object.
  EXPECT_EQ(*bus[0].location, *bus[1].location);
  EXPECT_FALSE(bus[2].location);
  // The value 7 in `extra` is what remains for this bus; a null there adds nothing.
  EXPECT_EQ(bus[1].extras.size(), 1u);
  ASSERT_TRUE(tables.geo.has_value());
  EXPECT_EQ(tables.geo->space.kind, CoordinateSpaceKind::geographic);
  // The lower-case point is no location, and is counted with the bus columns dropped.
  EXPECT_EQ(as_object.findings,
            std::vector<std::string>{"READ.PANDAPOWER.FIELD_DROPPED `bus`: 1 column(s) with no canonical home "
                                     "dropped: `geo` (1 rows)"});

  // The map given as text reads alike; a fallback name when the map has none; far points are unknown.
  std::string inner_quoted;
  core::json::append_json_string(inner_quoted, pandapower_test::network_map({{"bus", buses}}));
  const pandapower_test::Read from_text =
      read(std::string{R"({"_class":"pandapowerNet","_object":)"} + inner_quoted + "}", "stem");
  ASSERT_TRUE(from_text.ok()) << from_text.error();
  EXPECT_EQ(from_text.tables().name, "stem");
  // The two documents differ in `sn_mva` and in the form of the map, but the comparison is between
  // reads that both omit `sn_mva`, so the buses must be equal.
  EXPECT_EQ(from_text.tables().buses.get(), read(network({{"bus", buses}})).tables().buses.get());
  EXPECT_EQ(read(network({{"bus", buses}})).tables().name, "case");

  // A longitude of 500 cannot be geographic, so the coordinates are still read but their space is
  // unknown.
  const pandapower_test::Read far = read(network(
      {{"bus", frame(R"(["vn_kv","geo"])", R"([[1,{"type":"Point","coordinates":[500,10]}]])", "[0]")}}));
  ASSERT_TRUE(far.ok());
  EXPECT_EQ(far.tables().geo->space.kind, CoordinateSpaceKind::unknown);
}

TEST(PandapowerReader, BusReferences) {
  const std::string buses = frame(R"(["vn_kv"])", "[[10],[10]]", "[0,7]");
  // The buses have the indexes 0 and 7. A reference is read more freely than a row label's
  // cell_index(): 7.0 and a text with blanks around it are accepted, 7.5 is not.
  // 9223372036854775808 is 2^63, the first value past the range. An empty message means that the
  // row is read.
  const std::pair<std::string, std::string> cases[] = {
      {R"(" 7 ")", ""},
      {"7.0", ""},
      {"7", ""},
      {"7.5", "`load` row 0: bus reference `bus` is not an integer (`7.5`)"},
      {R"("abc")", "`load` row 0: bus reference `bus` is not an integer (`abc`)"},
      {"true", "`load` row 0: bus reference `bus` is not an integer (`true`)"},
      {"-1", "`load` row 0: bus reference `bus` is negative (-1)"},
      {R"("-1")", "`load` row 0: bus reference `bus` is negative (-1)"},
      {"9223372036854775808", "`load` row 0: bus reference `bus` is outside the id range 0..2^63 (9223372036854775808)"},
      {"null", "`load` row 0: missing bus reference `bus`"},
      {"3", "`load` row 0: bus reference `bus` points to unknown bus 3"},
  };
  for (const auto& [cell, message] : cases) {
    const pandapower_test::Read result =
        read(network({{"bus", buses}, {"load", frame(R"(["bus","p_mw"])", "[[" + cell + ",1.0]]", "[0]")}}));
    if (message.empty()) {
      ASSERT_TRUE(result.ok()) << cell << result.error();
      // Each accepted spelling names bus index 7, whose id is 8.
      EXPECT_EQ(result.tables().loads.get()[0].bus, 8u) << cell;
    } else {
      EXPECT_EQ(result.error(), k_error + message) << cell;
    }
  }
  // A row too short to reach the column is a malformed table (pandas would not read it either).
  EXPECT_EQ(read(network({{"bus", buses}, {"load", frame(R"(["p_mw","bus"])", "[[1.0]]", "[0]")}})).error(),
            k_error + "`load` table: row 0 has 1 cell(s) for 2 column(s)");
}

TEST(PandapowerReader, GeneratorsSetBusKinds) {
  const std::string buses = frame(R"(["vn_kv","in_service"])", "[[10,true],[10,true],[10,false],[10,true]]", "[0,1,2,3]");
  // Bus 1 gets two generators, the first a slack and the second not, and bus 2 is out of service,
  // so the outcome depends on both row order and bus state.
  const std::string gens = frame(R"(["bus","p_mw","scaling","slack","vm_pu","controllable"])",
                                 "[[0,10,0.5,true,1.02,true],[1,5,1,true,1.0,true],[1,5,1,false,1.0,true],"
                                 "[2,5,1,true,1.0,true],[3,1,1,false,1.0,true]]",
                                 "[0,1,2,3,4]");
  const std::string ext_grid = frame(R"(["bus","vm_pu","va_degree","sn_mva"])", "[[3,1.01,-12.5,250.0]]", "[9]");
  const std::string sgen = frame(R"(["bus","p_mw","q_mvar","scaling"])", "[[0,4,2,0.5]]", "[0]");
  // The labels 4.0 and 4 name the same generator, which makes this a table with two results for
  // one element.
  const std::string res_gen = frame(R"(["p_mw","q_mvar"])", "[[1,7],[2,8]]", "[4.0,4]");
  const std::string res_ext = frame(R"(["p_mw","q_mvar"])", "[[30,-3]]", "[9]");
  const pandapower_test::Read result = read(network({{"bus", buses}, {"gen", gens}, {"ext_grid", ext_grid},
                                                     {"sgen", sgen}, {"res_gen", res_gen}, {"res_ext_grid", res_ext}}));
  ASSERT_TRUE(result.ok()) << result.error();
  const std::vector<Bus>& bus = result.tables().buses.get();
  EXPECT_EQ(bus[0].kind, BusKind::ref);       // slack gen
  EXPECT_EQ(bus[1].kind, BusKind::pv);        // the later gen without slack decides
  EXPECT_EQ(bus[2].kind, BusKind::isolated);  // out of service stays isolated
  EXPECT_EQ(bus[3].kind, BusKind::ref);       // the ext_grid wins over a PV gen
  EXPECT_EQ(bus[3].va, -12.5);                // the slack's angle
  EXPECT_EQ(bus[0].va, 0.0);
  const std::vector<Generator>& gen = result.tables().generators.get();
  // The generator table holds the five `gen` rows, then the `ext_grid` and then the `sgen`, so
  // positions 5 and 6 below are the last two.
  ASSERT_EQ(gen.size(), 7u);
  // Scaling applies to the stated power: 10 * 0.5 = 5.
  EXPECT_EQ(gen[0].pg, 5.0);
  // No power limit stated: none read, as pandapower's OPF reads the row.
  EXPECT_EQ(gen[0].pmax, std::numeric_limits<double>::infinity());
  EXPECT_EQ(gen[0].pmin, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(gen[0].vg, 1.02);
  EXPECT_EQ(gen[0].qmax, std::numeric_limits<double>::infinity());
  EXPECT_EQ(gen[4].qg, 8.0);  // the later result row of index 4
  // An external grid states no power of its own here, so its output comes from the result row with
  // the same index, 9.
  EXPECT_EQ(gen[5].pg, 30.0);
  EXPECT_EQ(gen[5].qg, -3.0);
  EXPECT_EQ(gen[5].pmin, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(gen[5].mbase, 250.0);
  // The static generator is scaled in both parts, 4 * 0.5 = 2 and 2 * 0.5 = 1, and does not
  // regulate voltage.
  EXPECT_EQ(gen[6].pg, 2.0);
  EXPECT_EQ(gen[6].qg, 1.0);
  EXPECT_FALSE(gen[6].voltage_regulation_on);
  // `controllable` is kept as stated; the sgen states none, so pandapower's OPF holds it at its power.
  EXPECT_EQ(gen[0].controllable, std::optional<bool>(true));
  EXPECT_EQ(gen[5].controllable, std::nullopt);
  EXPECT_EQ(gen[6].controllable, std::nullopt);
  // With no `controllable` stated, the lower and upper limits are both set to the scaled power,
  // which leaves an optimization no room to move it.
  EXPECT_EQ(std::pair(gen[6].pmin, gen[6].pmax), std::pair(2.0, 2.0));
  EXPECT_EQ(std::pair(gen[6].qmin, gen[6].qmax), std::pair(1.0, 1.0));
  EXPECT_TRUE(result.findings.empty());
}

TEST(PandapowerReader, LineFormulas) {
  const std::string buses = frame(R"(["vn_kv"])", "[[110],[110]]", "[0,1]");
  const std::string lines = frame(
      R"(["name","std_type","from_bus","to_bus","length_km","r_ohm_per_km","x_ohm_per_km","c_nf_per_km","g_us_per_km","max_i_ka","parallel","df","custom","max_loading_percent"])",
      R"([["l1","t",0,1,2.0,0.1,0.4,10.0,1.0,0.5,2,1.0,"k",100],["l2",null,0,1,1.0,0.1,0.4,0.0,0.0,99999,0,1.0,null,100],
          ["l3",null,0,1,1.0,0.1,0.4,0.0,0.0,0.5,2,1.0,null,null]])",
      "[0,1,2]");
  // The frequency is set to 60 so that charging computed with the fallback of 50 would not match.
  const pandapower_test::Read result =
      read(network({{"sn_mva", "100"}, {"f_hz", "60"}, {"bus", buses}, {"line", lines}}));
  ASSERT_TRUE(result.ok()) << result.error();
  const std::vector<Branch>& branch = result.tables().branches.get();
  // The impedance base is the voltage squared over the power base: 110^2 / 100 = 121 ohm.
  const double zb = 110.0 * 110.0 / 100.0;
  // Series impedance grows with length and is divided by the number of parallel lines: 2 * 0.1 /
  // 121 / 2 is about 0.000826.
  EXPECT_DOUBLE_EQ(branch[0].r, 2.0 * 0.1 / zb / 2);
  EXPECT_DOUBLE_EQ(branch[0].x, 2.0 * 0.4 / zb / 2);
  // Charging is multiplied by the number of parallel lines, where the series impedance was divided
  // by it. The capacitance is in nanofarads, so with 2 * pi * 60 the total comes to about
  // 0.001825, half of it at each end.
  const double b = 2.0 * 10.0e-9 * 2 * std::numbers::pi * 60 * zb * 2;
  EXPECT_DOUBLE_EQ(branch[0].b, b);
  EXPECT_DOUBLE_EQ(branch[0].charging->b_to, b / 2);
  EXPECT_DOUBLE_EQ(branch[0].charging->g_fr, 2.0 * 1e-6 * zb * 2 / 2);
  // Three-phase rating: sqrt(3) * 110 kV * 0.5 kA for two parallel lines is about 190.5 MVA at 100
  // percent loading.
  EXPECT_DOUBLE_EQ(branch[0].rate_a, 110 * 0.5 * std::sqrt(3.0) * 2);
  EXPECT_FALSE(branch[0].name.has_value());
  // The line's own rating and loading limit are kept as stated, beside the limit they give.
  EXPECT_EQ(core::json::to_json_text(branch[0].extras.object(), core::json::Layout::compact),
            R"({"custom":"k","max_i_ka":0.5,"max_loading_percent":100,"parallel":2})");
  // A current limit of 99999 stands for no limit and gives rate 0, not a very large rating.
  EXPECT_EQ(branch[1].rate_a, 0.0);
  EXPECT_DOUBLE_EQ(branch[1].r, 0.1 / zb);  // parallel 0 counts as 1
  // The three entries are the current rating, the loading limit and `parallel`; the null in
  // `custom` adds none.
  EXPECT_EQ(branch[1].extras.size(), 3u);
  // Without a loading limit pandapower's OPF does not limit the line: unrated, its own rating kept.
  EXPECT_EQ(branch[2].rate_a, 0.0);
  EXPECT_EQ(branch[2].extras.size(), 2u);
  EXPECT_EQ(branch[2].extras.find("max_i_ka")->as_number().as_double(), 0.5);
  EXPECT_EQ(branch[2].extras.find("parallel")->as_number().as_double(), 2.0);
  // The row counts cover cells with a value, so `std_type`, null in two of the lines, is reported
  // for one row.
  EXPECT_EQ(result.findings, std::vector<std::string>{"READ.PANDAPOWER.FIELD_DROPPED `line`: 3 column(s) with no "
                                                      "canonical home dropped: `name` (3 rows), `std_type` (1 rows), "
                                                      "`df` (3 rows)"});
}

// pandapower's T model of a transformer (the leakage impedance in two halves about the magnetising
// admittance) as a two-port, its middle node eliminated, against the branch's own two-port (its
// series admittance and terminal admittances, the tap left aside).
void expect_same_two_port(const Branch& branch, std::complex<double> leakage, std::complex<double> magnetising) {
  // Each arm of the T has half the leakage impedance and so twice its admittance.
  const std::complex<double> half = 2.0 / leakage;
  // The middle node joins both arms and the magnetising admittance. Removing it leaves y -
  // y^2/middle on the diagonal and -y^2/middle between the terminals, the four entries below.
  const std::complex<double> middle = half + half + magnetising;
  const std::complex<double> t_model[4] = {half - half * half / middle, -half * half / middle,
                                           -half * half / middle, half - half * half / middle};
  // A fatal assertion returns from this helper alone; the calling test carries on with its next
  // check.
  ASSERT_TRUE(branch.charging.has_value());
  const std::complex<double> series = 1.0 / std::complex<double>{branch.r, branch.x};
  // The diagonal entries use the from and to shunts separately, so an uneven split cannot hide
  // behind a correct sum.
  const std::complex<double> pi_model[4] = {series + std::complex<double>{branch.charging->g_fr, branch.charging->b_fr},
                                            -series, -series,
                                            series + std::complex<double>{branch.charging->g_to, branch.charging->b_to}};
  for (int k = 0; k < 4; ++k) {
    // Both parts are measured against the magnitude of the whole entry, because a real part that
    // is small beside the imaginary one cannot keep its own relative precision.
    EXPECT_NEAR(pi_model[k].real(), t_model[k].real(), 1e-12 * std::abs(t_model[k])) << k;
    EXPECT_NEAR(pi_model[k].imag(), t_model[k].imag(), 1e-12 * std::abs(t_model[k])) << k;
  }
}

TEST(PandapowerReader, TransformerLoadingLimits) {
  // pandapower limits a transformer at max_loading_percent of sn_mva (times parallel); 0 is no
  // limit, and so is no stated value, which keeps sn_mva and parallel as the element's rating.
  const std::string buses = frame(R"(["vn_kv"])", "[[110],[20]]", "[0,1]");
  const std::string columns = R"(["hv_bus","lv_bus","sn_mva","vn_hv_kv","vn_lv_kv","vk_percent","parallel","max_loading_percent"])";
  const std::string rows = R"([[0,1,40,110,20,10,1,100],[0,1,40,110,20,10,2,80],[0,1,40,110,20,10,1,0],
                              [0,1,40,110,20,10,1,null]])";
  const pandapower_test::Read result =
      read(network({{"sn_mva", "100"}, {"bus", buses}, {"trafo", frame(columns, rows, "[0,1,2,3]")}}));
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<double> rates;
  for (const Branch& branch : result.tables().branches.get()) rates.push_back(branch.rate_a);
  // The rate is sn_mva * parallel * percent / 100: 40 for the first row and 40 * 2 * 0.8 = 64 for
  // the second. A limit of 0 and a null limit both leave the branch unrated.
  EXPECT_EQ(rates, (std::vector<double>{40.0, 64.0, 0.0, 0.0}));
  const std::vector<Branch>& branches = result.tables().branches.get();
  // Each keeps its own rating and loading limit as stated; an empty loading cell is not kept.
  EXPECT_EQ(core::json::to_json_text(branches[1].extras.object(), core::json::Layout::compact),
            R"({"max_loading_percent":80,"parallel":2,"sn_mva":40})");
  // The third row still has three entries, since a stated limit of 0 is kept although it gives no
  // rating.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(branches[i].extras.size(), 3u) << i;
  EXPECT_EQ(branches[3].extras.size(), 2u);
  EXPECT_EQ(branches[3].extras.find("sn_mva")->as_number().as_double(), 40.0);
  EXPECT_EQ(result.findings, std::vector<std::string>{});
}

TEST(PandapowerReader, TransformerTaps) {
  const std::string buses = frame(R"(["vn_kv"])", "[[110],[20]]", "[0,1]");
  const std::string columns =
      R"(["hv_bus","lv_bus","sn_mva","vn_hv_kv","vn_lv_kv","vk_percent","vkr_percent","pfe_kw","i0_percent","shift_degree","tap_side","tap_neutral","tap_pos","tap_step_percent","tap_step_degree","tap_changer_type","tap_dependency_table"])";
  // The rows differ in tap side, position, step and changer type, while the rating and the
  // impedance data stay the same, so differences between the branches come from the tap data and
  // the fixed shift.
  const std::string rows =
      R"([[0,1,40,110,20,10,0.5,20,0.1,0,"hv",0,0,1.5,0,"Ratio",false],
          [0,1,40,110,20,10,0.5,20,0.1,0,"LV",0,2,1.5,0,"ratio",false],
          [0,1,40,110,20,10,0.5,20,0.1,30,"hv",0,2,0,5,"Ideal",false],
          [0,1,40,110,20,10,0.5,20,0.1,30,"hv",0,2,1.5,0,"Tabular",false],
          [0,1,40,110,20,10,0.5,20,0.1,0,"hv",0,2,1.5,0,null,false],
          [0,1,40,110,20,10,0.5,20,0.1,0,"hv",0,2,1.5,0,"ratio",true]])";
  const pandapower_test::Read result =
      read(network({{"sn_mva", "100"}, {"bus", buses}, {"trafo", frame(columns, rows, "[0,1,2,3,4,5]")}}));
  ASSERT_TRUE(result.ok()) << result.error();
  const std::vector<Branch>& branch = result.tables().branches.get();
  // At its neutral position a tap changer does nothing, even though the step is 1.5 percent.
  EXPECT_DOUBLE_EQ(branch[0].tap, 1.0);
  EXPECT_DOUBLE_EQ(branch[0].shift, 0.0);
  // The percentages refer to the transformer's 40 MVA and are moved to the network base of 100: 10
  // percent gives |z| = 0.25 and 0.5 percent gives r = 0.0125. The reactance is what remains at
  // right angles, about 0.2497.
  const double z = 10 * 100.0 / (40 * 100);
  const double r = 0.5 * 100.0 / (40 * 100);
  const std::complex<double> leakage{r, std::sqrt(z * z - r * r)};
  // Iron losses are given in kilowatts: 20 kW is 0.02 MW, or 0.0002 on the base of 100.
  const double g = 20 * 0.001 / 100;
  // The no-load current gives an admittance of 0.1 percent of 40/100, or 0.0004. Taking out the
  // loss part leaves about 0.000346, negative because a magnetising branch is inductive.
  const std::complex<double> magnetising{g, -std::sqrt(std::pow(0.1 * 40 / 100 / 100, 2) - g * g)};
  expect_same_two_port(branch[0], leakage, magnetising);
  // No loading limit: unrated, its sn_mva kept as the element's rating.
  EXPECT_EQ(branch[0].rate_a, 0.0);
  EXPECT_EQ(branch[0].extras.find("sn_mva")->as_number().as_double(), 40.0);
  EXPECT_LT(branch[0].charging->b_fr, 0.0);
  EXPECT_DOUBLE_EQ(branch[0].charging->b_fr, branch[0].charging->b_to);  // the winding split in halves
  EXPECT_DOUBLE_EQ(branch[0].b, branch[0].charging->b_fr + branch[0].charging->b_to);
  // An lv-side ratio tap: t_lv = 1.03 divides the tap and refers the impedance and the magnetising
  // admittance to the tapped winding.
  EXPECT_DOUBLE_EQ(branch[1].tap, 1.0 / 1.03);
  // The leakage is multiplied by 1.03^2 = 1.0609 and the magnetising admittance divided by it, so
  // the two must be scaled in opposite directions.
  expect_same_two_port(branch[1], leakage * 1.03 * 1.03, magnetising / (1.03 * 1.03));
  // An ideal phase shifter adds its steps to the fixed shift, 30 + 2 * 5 = 40 degrees, and leaves
  // the ratio alone.
  EXPECT_DOUBLE_EQ(branch[2].shift, 40.0);
  EXPECT_DOUBLE_EQ(branch[2].tap, 1.0);
  // The changer named "Tabular" keeps the fixed 30 degrees and ignores the two steps of 1.5
  // percent.
  EXPECT_DOUBLE_EQ(branch[3].shift, 30.0);
  EXPECT_DOUBLE_EQ(branch[3].tap, 1.0);
  EXPECT_DOUBLE_EQ(branch[4].tap, 1.0);  // no changer type: no tap
  EXPECT_DOUBLE_EQ(branch[5].tap, 1.0);
  // A tabular tap with no tap table to take its step from is read without it, an error.
  EXPECT_EQ(result.findings,
            (std::vector<std::string>{
                "READ.PANDAPOWER.FIELD_DROPPED `trafo`: 2 row(s) have a tabular or unrecognized tap changer; those "
                "taps were ignored",
                "READ.PANDAPOWER.VALUE_UNSUPPORTED `trafo`: 1 transformer(s) in service (index 5) read without their "
                "tap changer: a tabular tap whose step `trafo_characteristic_table` does not state in full (voltage "
                "ratio, angle and short-circuit voltages at the tap position)"}));

  // Without a changer type column the phase-shifter flag decides.
  const std::string shifter = frame(R"(["hv_bus","lv_bus","vk_percent","tap_pos","tap_step_degree","tap_phase_shifter"])",
                                    "[[0,1,10,-1,5,true]]", "[0]");
  const pandapower_test::Read shifted = read(network({{"bus", buses}, {"trafo", shifter}}));
  ASSERT_TRUE(shifted.ok());
  // One step below neutral at 5 degrees a step gives -5. The table has no `tap_neutral` column, so
  // the neutral position counts as 0.
  EXPECT_DOUBLE_EQ(shifted.tables().branches.get()[0].shift, -5.0);
}

TEST(PandapowerReader, LoadsShuntsStorageAndDcLines) {
  const std::string buses = frame(R"(["vn_kv"])", "[[20],[20]]", "[0,1]");
  const std::string loads =
      frame(R"(["bus","p_mw","q_mvar","const_z_percent","const_i_percent","const_z_p_percent","scaling","name"])",
            R"([[0,10,4,100,0,null,1.0,"x"],[0,10,4,50,0,null,0.5,null],[1,1,1,0,0,0,1.0,null]])", "[0,1,2]");
  const std::string shunts = frame(R"(["bus","q_mvar","p_mw","vn_kv","step"])", "[[0,-2,0.5,10,2]]", "[0]");
  const std::string storage = frame(R"(["bus","p_mw","max_e_mwh","min_e_mwh","soc_percent","min_p_mw"])",
                                    "[[1,-3,10,2,50,-4]]", "[0]");
  const std::string dcline = frame(R"(["from_bus","to_bus","p_mw","loss_mw","loss_percent"])", "[[0,1,100,1,2]]", "[0]");
  const pandapower_test::Read result = read(network(
      {{"bus", buses}, {"load", loads}, {"shunt", shunts}, {"storage", storage}, {"dcline", dcline}}));
  ASSERT_TRUE(result.ok()) << result.error();
  const std::vector<Load>& load = result.tables().loads.get();
  // The null `const_z_p_percent` cell counts as present: zp = 0, while zq falls back to 100.
  const auto& full_z = std::get<ZipLoadModel>(*load[0].voltage_model);
  EXPECT_EQ(full_z.p_constant_impedance, 0.0);
  EXPECT_EQ(full_z.p_constant_power, 10.0);
  EXPECT_EQ(full_z.q_constant_impedance, 4.0);
  EXPECT_EQ(full_z.q_constant_power, 0.0);
  const auto& half = std::get<ZipLoadModel>(*load[1].voltage_model);
  // Scaling is applied to the power first: 10 * 0.5 = 5.
  EXPECT_EQ(load[1].p, 5.0);
  EXPECT_EQ(half.p_constant_impedance, 0.0);  // the null specific cell counts as 0
  // With no specific column for reactive power, the general 50 percent applies to the scaled
  // value: 4 * 0.5 * 0.5 = 1.
  EXPECT_EQ(half.q_constant_impedance, 1.0);
  EXPECT_EQ(half.scaling, 0.5);
  // Shares of zero throughout mean plain constant power, so no voltage model is attached.
  EXPECT_FALSE(load[2].voltage_model);
  // The same load without the specific column: the general 100 percent now reaches active power as
  // well, which shows that the column's presence made the difference above.
  const pandapower_test::Read general = read(network(
      {{"bus", buses}, {"load", frame(R"(["bus","p_mw","q_mvar","const_z_percent"])", "[[0,10,4,100]]", "[0]")}}));
  ASSERT_TRUE(general.ok());
  const auto& all_z = std::get<ZipLoadModel>(*general.tables().loads.get()[0].voltage_model);
  EXPECT_EQ(all_z.p_constant_impedance, 10.0);
  EXPECT_EQ(all_z.p_constant_power, 0.0);
  EXPECT_EQ(all_z.q_constant_impedance, 4.0);
  const Shunt& shunt = result.tables().shunts.get()[0];
  // The shunt is rated at 10 kV on a 20 kV bus, so its power grows by (20/10)^2 = 4 and again by
  // its 2 steps: 0.5 * 2 * 4 = 4.
  EXPECT_DOUBLE_EQ(shunt.g, 0.5 * 2 * 4);
  // The sign turns, since a negative `q_mvar` is power supplied to the bus: -2 becomes a
  // susceptance of +16.
  EXPECT_DOUBLE_EQ(shunt.b, 2 * 2 * 4);
  const Storage& unit = result.tables().storage.get()[0];
  // The state of charge covers the range between the two energy limits, 2 + 0.5 * (10 - 2) = 6;
  // half of the maximum alone would be 5.
  EXPECT_EQ(unit.energy, 6.0);
  // No upper power limit is stated, so the charge rating is the size of `p_mw`, 3. The discharge
  // rating comes from the size of `min_p_mw`, 4, and the thermal rating matches the larger of the
  // two.
  EXPECT_EQ(unit.charge_rating, 3.0);
  EXPECT_EQ(unit.discharge_rating, 4.0);
  EXPECT_EQ(unit.thermal_rating, 4.0);
  const Hvdc& link = result.tables().hvdc.get()[0];
  // The receiving end gets the sent power less the fixed loss and 2 percent of 100, which is 97.
  // The percentage is held as the fraction 0.02.
  EXPECT_EQ(link.pt, 100.0 - 1 - 2);
  EXPECT_EQ(link.loss1, 0.02);
  EXPECT_EQ(result.findings, std::vector<std::string>{"READ.PANDAPOWER.FIELD_DROPPED `load`: 1 column(s) with no "
                                                      "canonical home dropped: `name` (1 rows)"});
}

TEST(PandapowerReader, Costs) {
  const std::string buses = frame(R"(["vn_kv"])", "[[20]]", "[0]");
  const std::string gens = frame(R"(["bus","p_mw"])", "[[0,1],[0,1]]", "[0,1]");
  // An empty text leaves its table out of the network, so one helper serves tests of either cost
  // table or both.
  const auto with_costs = [&](const std::string& poly, const std::string& pwl) {
    Members members = {{"bus", buses}, {"gen", gens}};
    if (!poly.empty()) members.emplace_back("poly_cost", poly);
    if (!pwl.empty()) members.emplace_back("pwl_cost", pwl);
    return read(network(members));
  };
  const std::string poly = frame(R"(["et","element","cp2_eur_per_mw2","cp1_eur_per_mw","cp0_eur","cq1_eur_per_mvar"])",
                                 R"([["gen",0,0.1,20,5,1],["storage",0,1,1,1,0]])", "[0,1]");
  // Active rows of several kinds are mixed with reactive ones. The curve of sgen 2 has a gap
  // between 10 and 11, that of sgen 3 runs backwards, and that of sgen 4 is text instead of an
  // array; these are the three rows reported for their points.
  const std::string pwl = frame(R"(["et","element","power_type","points"])",
                                R"([["gen",0,"p",[[0,10,2]]],["gen",1,"p",[[0,10,2],[10,20,3]]],
                                    ["gen",1,"q",[[0,1,1]]],["storage",1,"q",[]],["sgen",2,"p",[[0,10,2],[11,20,3]]],
                                    ["sgen",3,"P",[[10,0,2]]],["sgen",4,"p","[[0,1,1]]"]])",
                                "[0,1,2,3,4,5,6]");
  const pandapower_test::Read result = with_costs(poly, pwl);
  ASSERT_TRUE(result.ok()) << result.error();
  const std::vector<Generator>& gen = result.tables().generators.get();
  EXPECT_EQ(gen[0].cost->model, 2);
  // Generator 0 has a curve in both tables. The polynomial is the one kept, and its coefficients
  // run from the quadratic to the constant term.
  EXPECT_EQ(gen[0].cost->coeffs, (std::vector<double>{0.1, 20, 5}));
  EXPECT_EQ(gen[1].cost->model, 1);
  EXPECT_EQ(gen[1].cost->ncost, 3u);
  // Segments of start, end and slope become pairs of power and cost, with the cost added up from
  // 0: 10 * 2 = 20, then 20 + 10 * 3 = 50. ncost counts the 3 points, not the 6 numbers.
  EXPECT_EQ(gen[1].cost->coeffs, (std::vector<double>{0, 0, 10, 20, 20, 50}));
  EXPECT_EQ(result.findings,
            (std::vector<std::string>{
                "READ.PANDAPOWER.FIELD_DROPPED `poly_cost`: reactive cost coefficients (cq*) nonzero on 1 rows; only "
                "active power costs are read",
                "READ.PANDAPOWER.TABLE_UNSUPPORTED `poly_cost`: 1 row(s) skipped; only gen/ext_grid/sgen costs map "
                "onto kelvane generators",
                "READ.PANDAPOWER.FIELD_DROPPED `pwl_cost`: 2 reactive power row(s) skipped; only active power costs "
                "are read",
                "READ.PANDAPOWER.FIELD_DROPPED `pwl_cost`: 3 row(s) with missing, noncontiguous, or nonincreasing "
                "points skipped",
                "READ.PANDAPOWER.FIELD_DROPPED `pwl_cost`: et `Gen` element 0 also states a poly_cost; the "
                "polynomial curve is kept"}));

  // Element 4.0 is the same as 4, so the second row is a duplicate and is refused rather than
  // replacing the first.
  const std::pair<std::string, std::string> refusals[] = {
      {frame(R"(["et","element"])", R"([["sgen",4],["sgen",4.0]])", "[0,1]"),
       "`poly_cost` row 1: duplicate cost for et `sgen` element 4"},
      {frame(R"(["et","element"])", R"([["",4]])", "[0]"), "`poly_cost` row 0: required column `et` is missing"},
      {frame(R"(["et","element"])", R"([["gen",-4]])", "[0]"),
       "`poly_cost` row 0: required column `element` is missing or not a non-negative integer in the id range 0..2^63"},
  };
  for (const auto& [table, message] : refusals) EXPECT_EQ(with_costs(table, "").error(), k_error + message);
  // The row is a reactive one for storage, which would otherwise be skipped with a finding, but
  // the missing `element` column is refused first.
  EXPECT_EQ(with_costs("", frame(R"(["et","power_type"])", R"([["storage","q"]])", "[0]")).error(),
            k_error + "`pwl_cost` row 0: required column `element` is missing or not a non-negative integer in the id "
                      "range 0..2^63");
}

TEST(PandapowerReader, TablesNotMapped) {
  const std::string buses = frame(R"(["vn_kv"])", "[[20]]", "[0]");
  const pandapower_test::Read result = read(network({
      {"bus", buses},
      {"switch", frame(R"(["bus"])", "[[0],[0],[0]]", "[0,1,2]")},
      {"svc", frame(R"(["bus","in_service"])", "[[0,true],[0,false]]", "[0,1]")},
      {"motor", frame(R"(["bus"])", "[]", "[]")},
      {"res_bus", frame(R"(["vm_pu"])", "[[1],[1]]", "[0,1]")},
      {"measurement", frame(R"(["x"])", "[]", "[]")},
      {"broken", R"({"_class":"DataFrame","_object":"[1"})"},
      {"plain", R"({"a":1})"},
      {"version", R"("3.0.0")"},
      {"_private", "1"},
      {"std_types", "{}"},
      {"empty", "null"},
  }));
  ASSERT_TRUE(result.ok()) << result.error();
  // Tables without rows, the null member, `version`, `_private` and `std_types` draw no finding.
  // The three unmapped tables are reported in name order, not in the order given. `svc` is counted
  // by its rows in service, 1 of 2, while `res_bus` is counted by both of its rows.
  EXPECT_EQ(result.findings,
            (std::vector<std::string>{
                "READ.PANDAPOWER.ELEMENT_DROPPED `switch`: 3 switch(es) left out of the value (index 0, 1, 2): their "
                "`et` is not \"b\", \"l\", \"t\" or \"t3\", or their element has no end at their bus",
                "READ.PANDAPOWER.TABLE_UNSUPPORTED `broken` table ignored: `broken` table: EOF while parsing a list "
                "at line 1 column 2",
                "READ.PANDAPOWER.TABLE_UNSUPPORTED `res_bus` table ignored (2 rows): not mapped",
                "READ.PANDAPOWER.ELEMENT_DROPPED `svc` table left out of the value (1 rows in service): not mapped",
                "READ.PANDAPOWER.FIELD_DROPPED 1 network member(s) with no canonical home dropped: `plain`"}));
  // A malformed table that the reader maps ends the read.
  EXPECT_EQ(read(network({{"bus", buses}, {"switch", "[]"}})).error(),
            k_error + "`switch` table is not a DataFrame object");
}

}  // namespace
}  // namespace kelvane::tx::pandapower_reader_tests
