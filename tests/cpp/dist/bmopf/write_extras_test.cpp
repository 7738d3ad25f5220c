// The BMOPF writer: inverter tables, the extras member per schema version, and retained untyped
// objects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dist/bmopf/write_support.h"
#include "support/non_finite.h"

namespace kelvane::dist::testing {
namespace {

using kelvane::testing::k_nan;
using kelvane::testing::k_inf;

// Checks how the BMOPF writer treats inverter tables, control profiles, extras and objects held
// only as untyped text. Each test fills one network by hand and passes it to write_bmopf twice,
// first for schema 0.2.0 and then with `false` for the older one. The same network serves both
// writes, so differences between `v2` and `v1` come from the schema choice alone. Finding messages
// are mostly compared as whole lists, so their order and repeats count as much as their wording.
DistIbr ibr(std::string name) {
  DistIbr out;
  out.name = std::move(name);
  out.bus = "b";
  out.terminal_map = {"1", "2", "3"};
  out.topology = DistIbrTopology::three_leg;
  out.prime_mover = DistPrimeMover::battery;
  out.s_max = {};
  return out;
}

// Property values are source text, as in `{"v_nom", "12.47"}`; a property with std::nullopt for
// its name is loose text that belongs to no field.
UntypedObject untyped(std::string cls, std::string name, std::vector<UntypedProperty> props) {
  return UntypedObject{std::move(cls), std::move(name), std::move(props)};
}

TEST(BmopfWriteInverters, TablesPerVersion) {
  MulticonductorNetworkTables network;
  DistIbr plain = ibr("plain");
  DistIbr full = ibr("full");
  // A list that is set but empty is still written, as `[]`. `plain` never sets i_max, and its
  // record has no such key.
  full.i_max = FloatList{};
  full.p_avail = k_inf;
  // Replacement works on single elements: -1 survives between the two NaNs, and each NaN draws its
  // own finding, which is why the same q_min message is expected twice.
  full.q_min = FloatList{k_nan, -1, k_nan};
  full.control_profile = "vv";
  full.voltage_aggregation = DistVoltageAggregation::average;
  // Keys match with their letter case: `dc_bus` is placed and keeps its inner null, while `DC_BUS`
  // is refused. The refused keys are reported sorted, capitals first, and not in the order given
  // here.
  full.extras = extras_of(R"({"zeta": 1, "dc_bus": {"a": null}, "DC_BUS": 2, "alpha": 3, "cost": [1]})");
  network.ibrs = {plain, full};
  DistControlProfile profile;
  profile.name = "vv";
  profile.power_factor = PowerFactorControl{k_nan};
  // None of these curve values reach the output. The profile's extras hold an object that is also
  // named `volt_var`, and the record shows that object alone.
  VoltVarControl curve;
  curve.breakpoints = {1.1, 1.0, 0.95, 0.9};
  curve.q_limits = {-1, 0, 1};
  curve.q_ref = VoltVarQRef::var_available;
  curve.p_min_for_q = 0.1;
  profile.volt_var = curve;
  profile.volt_watt = VoltWattControl{DistVoltageReference::pg_averaged, {1.0}, {1.0}, VoltWattPUnit::w,
                                      VoltWattPRef::s_max};
  profile.extras = extras_of(R"({"volt_var": {"custom": true}, "note": "x"})");
  network.control_profiles = {profile};
  const WrittenBmopf v2 = write_bmopf(network);
  // An inverter with only the basic fields has no keys for the unset ones, but s_max appears
  // although its list is empty.
  EXPECT_EQ(v2.at("/ibr/plain"), R"({"bus":"b","prime_mover":"BATTERY","s_max":[],"terminal_map":["1","2","3"],)"
                                 R"("topology":"THREE_LEG"})");
  EXPECT_EQ(v2.at("/ibr/full/i_max"), "[]");
  EXPECT_EQ(v2.at("/ibr/full/p_avail"), "0.0");
  EXPECT_EQ(v2.at("/ibr/full/q_min"), "[0.0,-1.0,0.0]");
  EXPECT_EQ(v2.at("/ibr/full/dc_bus"), R"({"a":null})");
  EXPECT_EQ(v2.at("/ibr/full/energy_cost_rate"), "[1]");  // 0.2.0 names the cost so
  EXPECT_EQ(v2.at("/ibr/full/voltage_aggregation"), R"("AVERAGE")");
  // A NaN power factor becomes 0.0 and the `pf` key stays, so the control itself is not lost.
  EXPECT_EQ(v2.at("/control_profile/vv"),
            R"({"power_factor":{"pf":0.0},"volt_var":{"custom":true},"volt_watt":{"breakpoints":[1.0],)"
            R"("p_limits":[1.0],"p_ref":"S_MAX","p_unit":"W","voltage_reference":"PG_AVERAGED"}})");
  // Profiles are written before resources: their findings come first.
  EXPECT_EQ(v2.messages("EMIT.BMOPF.VALUE_DEFAULTED"),
            (std::vector<std::string>{"power factor: nonfinite value emitted as 0", "ibr p_avail: nonfinite value emitted as 0",
                                      "ibr q_min: nonfinite value emitted as 0", "ibr q_min: nonfinite value emitted as 0"}));
  EXPECT_EQ(v2.messages("EMIT.BMOPF.FIELD_DROPPED"),
            (std::vector<std::string>{
                "control_profile vv: extra `note` is not an object; dropped from the output",
                "ibr full: extra `DC_BUS` has no place in the BMOPF schema; dropped from the output",
                "ibr full: extra `alpha` has no place in the BMOPF schema; dropped from the output",
                "ibr full: extra `zeta` has no place in the BMOPF schema; dropped from the output"}));
  EXPECT_EQ(v2.at("/extras"), "<absent>");

  // The older schema has no place for inverters or control profiles at the top level. Both move
  // under `extras`, where the cost keeps its source name `cost` and is not renamed.
  const WrittenBmopf v1 = write_bmopf(network, false);
  EXPECT_EQ(v1.at("/ibr"), "<absent>");
  EXPECT_EQ(v1.at("/extras/ibr/full/cost"), "[1]");
  EXPECT_EQ(v1.at("/extras/control_profile/vv/volt_watt/p_ref"), R"("S_MAX")");
}

TEST(BmopfWriteExtras, SourceExtrasAndRetainedObjects) {
  MulticonductorNetworkTables network;
  // `geojson` and `custom` pass through with whatever JSON type they have. `capacitor` is an
  // array, but c9 needs a table of that name, so the array gives way and the exchange is reported.
  network.extras = extras_of(R"({"bmopf_extras": {"capacitor": [], "geojson": 1, "custom": {"k": 2}}})");
  // This typed inverter shares its name with the untyped `ibr` entry below, which sets up a
  // collision on one key.
  network.ibrs = {ibr("pv")};
  network.untyped = {
      untyped("dc_bus", "d1", {{"v_nom", "12.47"}, {"x", "abc"}}),
      untyped("capacitor", "c9", {{std::nullopt, R"({"bus": "b"})"}}),
      untyped("time_series", "bad", {{std::nullopt, "not json"}}),
      untyped("dc_load", "mixed", {{"p", "1"}, {std::nullopt, "loose"}}),
      untyped("ibr", "pv", {{"bus", "\"other\""}}),
      untyped("autotrans", "at1", {}),
      untyped("regcontrol", "rc1", {}),
      untyped("loadshape", "ls1", {}),
      untyped("Transformer.single_phase", "t9", {{"a", "1"}}),
      untyped("transformer.single_phase", "t8", {{"a", "1"}}),
  };
  const WrittenBmopf v2 = write_bmopf(network);
  // Text that parses as JSON keeps its type, so 12.47 comes out as a number. `abc` does not parse
  // and is written as a string.
  EXPECT_EQ(v2.at("/dc_bus/d1"), R"({"v_nom":12.47,"x":"abc"})");
  // A nameless property whose text is a JSON object supplies the fields of the record itself.
  EXPECT_EQ(v2.at("/extras/capacitor"), R"({"c9":{"bus":"b"}})");
  EXPECT_EQ(v2.at("/extras/custom"), R"({"k":2})");
  EXPECT_EQ(v2.at("/extras/geojson"), "1");
  EXPECT_EQ(v2.at("/dc_load/mixed"), R"({"p":1})");
  // The untyped record replaces the typed one whole: no terminal map, topology or other field from
  // ibr() is merged in.
  EXPECT_EQ(v2.at("/ibr/pv"), R"({"bus":"other"})");
  // The class name splits at its dot into nested tables. Letter case matters here too: t8 is
  // placed, while t9, spelled with a capital T, is dropped.
  EXPECT_EQ(v2.at("/transformer/single_phase/t8"), R"({"a":1})");
  EXPECT_EQ(v2.at("/time_series"), "<absent>");
  EXPECT_EQ(v2.messages("EMIT.BMOPF.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "extras `capacitor`: the source value is not a table; replaced by the top-level `capacitor` objects",
                "ibr pv: the source `ibr` carried an entry of the same name; the top-level object replaced it"}));
  // The unplaced objects are reported last, with their codes.
  const std::vector<std::string> codes = v2.codes();
  // These four belong to at1, rc1, ls1 and t9, in input order. c9 and `bad` also draw
  // RECORD_DROPPED, but earlier in the list.
  EXPECT_EQ(std::vector<std::string>(codes.end() - 4, codes.end()),
            (std::vector<std::string>{"EMIT.BMOPF.AUTOTRANSFORMER_DROPPED", "EMIT.BMOPF.REGCONTROL_DROPPED",
                                      "EMIT.BMOPF.RECORD_DROPPED", "EMIT.BMOPF.RECORD_DROPPED"}));
  EXPECT_EQ(v2.messages("EMIT.BMOPF.RECORD_DROPPED"),
            (std::vector<std::string>{
                "capacitor c9: class is not represented in BMOPF; kept in `extras.capacitor`, outside the network the "
                "document holds",
                "time_series bad: the untyped BMOPF object carries no field this writer can place; dropped from the output",
                "loadshape ls1: class is not represented in BMOPF; dropped from the output",
                "Transformer.single_phase t9: class is not represented in BMOPF; dropped from the output"}));
  EXPECT_EQ(v2.messages("EMIT.BMOPF.FIELD_DROPPED"),
            std::vector<std::string>{"dc_load mixed: the value `loose` has no field name; dropped from the output, the "
                                     "named fields beside it are kept"});

  // dc_bus and dc_load are top-level tables in 0.2.0 only. Here they move under `extras`, and each
  // draws a RECORD_DROPPED finding that the first write did not have.
  const WrittenBmopf v1 = write_bmopf(network, false);
  EXPECT_EQ(v1.at("/dc_bus"), "<absent>");
  EXPECT_EQ(v1.at("/extras/dc_bus/d1/v_nom"), "12.47");
  EXPECT_EQ(v1.at("/extras/ibr/pv"), R"({"bus":"other"})");
  // What the older schema keeps under `extras` is named, but for the inverter tables read back
  // from there.
  const std::vector<std::string> dropped = v1.messages("EMIT.BMOPF.RECORD_DROPPED");
  EXPECT_EQ(dropped,
            (std::vector<std::string>{
                "dc_bus d1: class is not represented in BMOPF; kept in `extras.dc_bus`, outside the network the "
                "document holds",
                "capacitor c9: class is not represented in BMOPF; kept in `extras.capacitor`, outside the network the "
                "document holds",
                "time_series bad: the untyped BMOPF object carries no field this writer can place; dropped from the output",
                "dc_load mixed: class is not represented in BMOPF; kept in `extras.dc_load`, outside the network the "
                "document holds",
                "loadshape ls1: class is not represented in BMOPF; dropped from the output",
                "Transformer.single_phase t9: class is not represented in BMOPF; dropped from the output"}));
}

}  // namespace
}  // namespace kelvane::dist::testing
