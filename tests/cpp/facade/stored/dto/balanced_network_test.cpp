// The whole network record: reading its members and defaults, and its three writers.
#include "facade/stored/dto/balanced_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace kelvane::facade {
namespace {

namespace json = core::json;

// The seven lists that the accepted named inputs supply; with `hvdc` taken out, the network is
// refused as missing that field. Other lists, such as `areas` and `switches`, may be absent and
// come back as []. The fragment has no comma at either end, so its user writes the commas around
// it.
#define REQUIRED_LISTS R"("buses":[],"loads":[],"shunts":[],"branches":[],"generators":[],"storage":[],"hvdc":[])"
// A readable network body without its braces, so a row can append members after it and then close
// the object. `base_mva` is given as the integer 100 to show that it is written back as the
// floating value 100.0.
#define MINIMAL R"("name":"case","base_mva":100,)" REQUIRED_LISTS R"(,"source_format":"matpower")"
// For networks where nothing follows `case_metadata` before `buses`; `head` is where `geo` is
// written. The `space` of a geo member decides which detail survives: diagram keeps `canvas` and
// drops `crs`, geographic keeps `crs` and drops `canvas`, and unknown drops `crs`. A null geo is
// treated as absent. The source format is passed with its own quotes.
#define DEFAULTS_OUT(head, source_format) NETWORK_OUT(head, "", source_format)
// Nine empty lists, ending in a comma so that `junctions` can follow directly. With that one and
// the eighteen in DETAIL_AFTER_JUNCTIONS they make up the 28 lists, split here so that a row can
// fill `junctions` alone.
#define DETAIL_BEFORE_JUNCTIONS R"("omitted_fields":[],"component_metadata":[],"subnetworks":[],"substations":[],"voltage_levels":[],"bus_breaker_buses":[],"calculated_buses":[],"connectivity_nodes":[],"busbar_sections":[],)"
#define DETAIL_AFTER_JUNCTIONS R"("terminals":[],"switches":[],"internal_connections":[],"operational_limit_groups":[],"tap_changers":[],"equipment_reactive_limits":[],"boundary_lines":[],"tie_lines":[],"dc_converter_units":[],"dc_topological_nodes":[],"dc_nodes":[],"dc_grounds":[],"dc_busbars":[],"dc_lines":[],"dc_series_devices":[],"dc_switches":[],"voltage_source_converters":[],"line_commutated_converters":[])"
// The members in the order they are written, whatever order the input used. Both slots bring their
// own trailing comma, or an empty literal when nothing is written there. `after_metadata` takes
// `detailed_connectivity` or `generated_uids`; the latter is sorted and loses repeats, so
// ["b","a","b"] becomes ["a","b"], and an empty list is left out altogether. Rows that change a
// fixed member, such as `base_frequency` or `solver`, must spell out the whole output instead.
#define NETWORK_OUT(head, after_metadata, source_format)                                                        \
  R"({"name":"case","base_mva":100.0,"base_frequency":60.0,)" head R"("case_metadata":{},)" after_metadata       \
  R"("buses":[],"loads":[],"shunts":[],"static_var_compensators":[],"branches":[],"switches":[],"generators":[],)" \
  R"("storage":[],"hvdc":[],"transformers_3w":[],"areas":[],"solver":null,"source_format":)" source_format "}"

// The network read from text and written back compact, or "error: {message}".
std::string balanced_network_rewrite(std::string_view text) {
  json::Result<tx::BalancedNetworkTables> network = read_balanced_network_tables_text(text);
  // `message()` leaves out the line and column that `text()` adds, so rows need no change when
  // their input's layout does. The prefix lets one string comparison serve both accepted and
  // refused rows.
  if (!network.ok()) return "error: " + network.error().message();
  return write_balanced_network_compact(*network);
}

struct NetworkCase {
  std::string_view input;
  std::string_view expected;
};

// An array is read by member position, and the length in a refusal is the zero-based position of
// the first required element not given, not the number of elements present. `["case",100]` holds
// two; base_frequency, geo, case_metadata, detailed_connectivity and generated_uids then take
// defaults, and `buses` at position 7 is required, so the message says 7. A twenty-first element
// is refused as trailing characters. Arrays may also stand for `case_metadata` and
// `detailed_connectivity`, but not for `geo`.
constexpr NetworkCase k_network_cases[] = {
    {"{" MINIMAL "}", DEFAULTS_OUT("", "\"matpower\"")},
    {"{" MINIMAL R"(,"unknown_member":[1,{"a":2}]})", DEFAULTS_OUT("", "\"matpower\"")},
    {R"({"name":"case","base_mva":100,"buses":[],"loads":[],"shunts":[],"branches":[],"generators":[],"storage":[],"source_format":"matpower"})",
     "error: missing field `hvdc`"},
    {R"({"base_mva":100})", "error: missing field `name`"},
    {"{" MINIMAL R"(,"areas":[],"areas":[]})", "error: duplicate field `areas`"},
    {"{" MINIMAL R"(,"generated_uids":["b","a","b"]})", NETWORK_OUT("", R"("generated_uids":["a","b"],)", "\"matpower\"")},
    // Ascending as written, with a repeat, and out of order only at the end.
    {"{" MINIMAL R"(,"generated_uids":["a","b","c"]})", NETWORK_OUT("", R"("generated_uids":["a","b","c"],)", "\"matpower\"")},
    {"{" MINIMAL R"(,"generated_uids":["a","a","b"]})", NETWORK_OUT("", R"("generated_uids":["a","b"],)", "\"matpower\"")},
    {"{" MINIMAL R"(,"generated_uids":["a","c","b"]})", NETWORK_OUT("", R"("generated_uids":["a","b","c"],)", "\"matpower\"")},
    {"{" MINIMAL R"(,"generated_uids":["a",7]})", "error: invalid type: integer `7`, expected a string"},
    {"{" MINIMAL R"(,"generated_uids":[]})", DEFAULTS_OUT("", "\"matpower\"")},
    {"{" MINIMAL R"(,"generated_uids":null})", "error: invalid type: null, expected a sequence"},
    {"{" MINIMAL R"(,"case_metadata":null})", "error: invalid type: null, expected struct CaseMetadata"},
    {"{" MINIMAL R"(,"case_metadata":{}})", DEFAULTS_OUT("", "\"matpower\"")},
    {"{" MINIMAL R"(,"case_metadata":[]})", DEFAULTS_OUT("", "\"matpower\"")},
    {"{" MINIMAL R"(,"case_metadata":["2024-01-01T00:00:00Z",-5]})",
     R"({"name":"case","base_mva":100.0,"base_frequency":60.0,"case_metadata":{"case_date":"2024-01-01T00:00:00Z","forecast_distance":-5},)"
     R"("buses":[],"loads":[],"shunts":[],"static_var_compensators":[],"branches":[],"switches":[],"generators":[],)"
     R"("storage":[],"hvdc":[],"transformers_3w":[],"areas":[],"solver":null,"source_format":"matpower"})"},
    {"{" MINIMAL R"(,"case_metadata":{"minimum_validation_level":"EQUIPMENT","source_model_format":"CGMES"}})",
     R"({"name":"case","base_mva":100.0,"base_frequency":60.0,"case_metadata":{"source_model_format":"CGMES","minimum_validation_level":"EQUIPMENT"},)"
     R"("buses":[],"loads":[],"shunts":[],"static_var_compensators":[],"branches":[],"switches":[],"generators":[],)"
     R"("storage":[],"hvdc":[],"transformers_3w":[],"areas":[],"solver":null,"source_format":"matpower"})"},
    {R"({"name":"case","base_mva":100,)" REQUIRED_LISTS R"(,"source_format":"brask-json"})", DEFAULTS_OUT("", "\"brask-json\"")},
    {R"({"name":"case","base_mva":100,)" REQUIRED_LISTS R"(,"source_format":{"psse":null}})", DEFAULTS_OUT("", "\"psse\"")},
    {R"({"name":"case","base_mva":100,)" REQUIRED_LISTS R"(,"source_format":"MATPOWER"})",
     "error: unknown variant `MATPOWER`, expected one of `matpower`, `powermodels-json`, `egret-json`, `psse`, "
     "`psse-rawx`, `powerworld`, `pandapower-json`, `pslf`, `powerworld-pwb`, `in-memory`, `normalized`, `gridfm`, "
     "`pypsa-csv`, `goc3-json`, `brask-json`, `opfdata-json`, `xiidm`, `jiidm`, `cgmes`, `ucte`, `ieee-cdf`"},
    {R"({"name":"case","base_mva":100,)" REQUIRED_LISTS R"(,"source_format":"in_memory"})",
     "error: unknown variant `in_memory`, expected one of `matpower`, `powermodels-json`, `egret-json`, `psse`, "
     "`psse-rawx`, `powerworld`, `pandapower-json`, `pslf`, `powerworld-pwb`, `in-memory`, `normalized`, `gridfm`, "
     "`pypsa-csv`, `goc3-json`, `brask-json`, `opfdata-json`, `xiidm`, `jiidm`, `cgmes`, `ucte`, `ieee-cdf`"},
    {"{" MINIMAL R"(,"geo":{"space":"diagram"}})", DEFAULTS_OUT(R"("geo":{"space":"diagram"},)", "\"matpower\"")},
    {"{" MINIMAL R"(,"geo":{"space":"diagram","canvas":{}}})",
     DEFAULTS_OUT(R"("geo":{"space":"diagram","canvas":{}},)", "\"matpower\"")},
    {"{" MINIMAL R"(,"geo":{"kind":"manual","canvas":{"units":"px","width":"Infinity","height":600},"space":"diagram","crs":"x"}})",
     DEFAULTS_OUT(R"("geo":{"space":"diagram","canvas":{"width":"Infinity","height":600.0,"units":"px"},"kind":"manual"},)", "\"matpower\"")},
    {"{" MINIMAL R"(,"geo":{"space":"geographic","crs":"EPSG:4326","canvas":{}}})",
     DEFAULTS_OUT(R"("geo":{"space":"geographic","crs":"EPSG:4326"},)", "\"matpower\"")},
    {"{" MINIMAL R"(,"geo":{"space":"projected","crs":null}})", DEFAULTS_OUT(R"("geo":{"space":"projected"},)", "\"matpower\"")},
    {"{" MINIMAL R"(,"geo":null})", DEFAULTS_OUT("", "\"matpower\"")},
    {"{" MINIMAL R"(,"geo":{"kind":"source"}})", "error: missing field `space`"},
    {"{" MINIMAL R"(,"geo":{"space":"crs"}})",
     "error: unknown variant `crs`, expected one of `geographic`, `projected`, `diagram`, `unknown`"},
    {"{" MINIMAL R"(,"geo":{"space":"unknown","space":"unknown"}})", "error: duplicate field `space`"},
    {"{" MINIMAL R"(,"geo":["unknown"]})", "error: invalid type: sequence, expected struct GeoMeta"},
    // A tag by position is taken on the held road only (see BalancedNetworkHeld).
    {"{" MINIMAL R"(,"geo":{"crs":"EPSG:3857","space":1}})", "error: invalid type: integer `1`, expected variant identifier"},
    {"{" MINIMAL R"(,"geo":{"space":"diagram","canvas":null}})", DEFAULTS_OUT(R"("geo":{"space":"diagram"},)", "\"matpower\"")},
    {"{" MINIMAL R"(,"geo":{"space":"diagram","canvas":{"width":1,"width":2}}})", "error: duplicate field `width`"},
    {"{" MINIMAL R"(,"geo":{"space":"unknown","kind":null,"crs":"x"}})", DEFAULTS_OUT(R"("geo":{"space":"unknown"},)", "\"matpower\"")},
    {R"({"name":"case","base_mva":"Infinity",)" REQUIRED_LISTS R"(,"source_format":"normalized"})",
     R"({"name":"case","base_mva":"Infinity","base_frequency":60.0,"case_metadata":{},)"
     R"("buses":[],"loads":[],"shunts":[],"static_var_compensators":[],"branches":[],"switches":[],"generators":[],)"
     R"("storage":[],"hvdc":[],"transformers_3w":[],"areas":[],"solver":null,"source_format":"normalized"})"},
    {"{" MINIMAL R"(,"base_frequency":50})",
     R"({"name":"case","base_mva":100.0,"base_frequency":50.0,"case_metadata":{},)"
     R"("buses":[],"loads":[],"shunts":[],"static_var_compensators":[],"branches":[],"switches":[],"generators":[],)"
     R"("storage":[],"hvdc":[],"transformers_3w":[],"areas":[],"solver":null,"source_format":"matpower"})"},
    {"{" MINIMAL R"(,"solver":{}})",
     R"({"name":"case","base_mva":100.0,"base_frequency":60.0,"case_metadata":{},)"
     R"("buses":[],"loads":[],"shunts":[],"static_var_compensators":[],"branches":[],"switches":[],"generators":[],)"
     R"("storage":[],"hvdc":[],"transformers_3w":[],"areas":[],"solver":{"newton_tolerance":null,"max_iterations":null,)"
     R"("zero_impedance_threshold":null,"adjust_taps":null,"adjust_area_interchange":null,"adjust_phase_shift":null,)"
     R"("adjust_dc_taps":null,"adjust_switched_shunt":null},"source_format":"matpower"})"},
    {"{" MINIMAL R"(,"solver":null})", DEFAULTS_OUT("", "\"matpower\"")},
    // Detailed connectivity: object or positional form, unknown members skipped, all 28 lists written.
    {"{" MINIMAL R"(,"detailed_connectivity":{"x":[{"b":1}],"junctions":[{"component":{"component_type":"junction","local_id":"J"}}]}})",
     NETWORK_OUT("", "\"detailed_connectivity\":{" DETAIL_BEFORE_JUNCTIONS
                 R"("junctions":[{"component":{"component_type":"junction","local_id":"J"}}],)" DETAIL_AFTER_JUNCTIONS "},",
                 "\"matpower\"")},
    {"{" MINIMAL R"(,"detailed_connectivity":[[],[]]})",
     NETWORK_OUT("", "\"detailed_connectivity\":{" DETAIL_BEFORE_JUNCTIONS "\"junctions\":[]," DETAIL_AFTER_JUNCTIONS "},",
                 "\"matpower\"")},
    {"{" MINIMAL R"(,"detailed_connectivity":{"terminals":[],"terminals":[]}})", "error: duplicate field `terminals`"},
    {"{" MINIMAL R"(,"detailed_connectivity":null})", DEFAULTS_OUT("", "\"matpower\"")},
    {"{" MINIMAL R"(,"detailed_connectivity":7})", "error: invalid type: integer `7`, expected struct DetailedConnectivity"},
    {R"(["case",100])", "error: invalid length 7, expected struct BalancedNetworkTables with 20 elements"},
    {R"(["case",100,50,null,{},null,[],[],[],[],[],[],[],[],[],[],[],[],null,"pslf"])",
     R"({"name":"case","base_mva":100.0,"base_frequency":50.0,"case_metadata":{},)"
     R"("buses":[],"loads":[],"shunts":[],"static_var_compensators":[],"branches":[],"switches":[],"generators":[],)"
     R"("storage":[],"hvdc":[],"transformers_3w":[],"areas":[],"solver":null,"source_format":"pslf"})"},
    {R"(["case",100,50,null,{},null,[],[],[],[],[],[],[],[],[],[],[],[],null,"pslf",1])", "error: trailing characters"},
    {"\"case\"", "error: invalid type: string \"case\", expected struct BalancedNetworkTables"},
    {"{" MINIMAL "} x", "error: trailing characters"},
};

TEST(BalancedNetworkText, ReadsDefaultsRequiredMembersAndTokens) {
  for (const NetworkCase& c : k_network_cases) {
    // A non-fatal check, so one bad row does not hide those after it; the printed input is what
    // identifies the row.
    EXPECT_EQ(balanced_network_rewrite(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(BalancedNetworkText, ErrorsCarryTheReadersPosition) {
  json::Result<tx::BalancedNetworkTables> missing = read_balanced_network_tables_text("{\n  \"name\": \"x\"\n}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "missing field `base_mva` at line 3 column 1");

  // Column 33 is the `4` of `-4`, the last character of the refused number. This network lacks
  // `base_mva` too, but the bad value stops the reader before the object ends, so the missing
  // member is not reported.
  json::Result<tx::BalancedNetworkTables> bad_bus =
      read_balanced_network_tables_text("{\"name\": \"x\", \"buses\": [{\"id\": -4}]}");
  ASSERT_FALSE(bad_bus.ok());
  EXPECT_EQ(bad_bus.error().text(), "invalid value: integer `-4`, expected usize at line 1 column 33");
}

// A network holding one record of each kind, in its indented form.
std::string read_fixture(const char* name) {
  // KELVANE_TEST_DATA_DIR has to be defined as a string by the build. Binary mode keeps line
  // endings untranslated, which the byte-for-byte comparison depends on.
  std::ifstream file(std::string(KELVANE_TEST_DATA_DIR) + "/stored/" + name, std::ios::binary);
  std::stringstream content;
  // If the file could not be opened, nothing is inserted and the result is an empty string, not an
  // error; hence the emptiness check in the round-trip test.
  content << file.rdbuf();
  return content.str();
}

TEST(BalancedNetworkText, TheIndentedFormIsWrittenBackByteForByte) {
  const std::string fixture = read_fixture("balanced_network.json");
  ASSERT_FALSE(fixture.empty());
  json::Result<tx::BalancedNetworkTables> network = read_balanced_network_tables_text(fixture);
  // The streamed `error()` is evaluated only if the assertion fails, so it is not called on a
  // successful result.
  ASSERT_TRUE(network.ok()) << network.error().text();
  std::string written = write_balanced_network_pretty(*network);
  // The fixture file ends with a line feed; the writer writes none.
  EXPECT_EQ(written + "\n", fixture);

  EXPECT_EQ(network->buses.size(), 2u);
  // NaN compares unequal to itself, so an equality check could not pass here. The bytes hold such
  // values as strings; these checks show that they became real floating values in memory.
  EXPECT_TRUE(std::isnan(network->buses[1].vm));
  EXPECT_EQ(network->branches[0].rating_sets[0].rate_mva, HUGE_VAL);
  EXPECT_EQ(network->generated_uids->size(), 2u);
}

// Empty lists and objects stay on one line even in the indented layout. `solver` is written as
// null when absent, whereas `geo`, `detailed_connectivity` and `generated_uids` do not appear at
// all.
TEST(BalancedNetworkText, MinimalNetworkIndented) {
  json::Result<tx::BalancedNetworkTables> network = read_balanced_network_tables_text("{" MINIMAL "}");
  ASSERT_TRUE(network.ok());
  EXPECT_EQ(write_balanced_network_pretty(*network),
            "{\n"
            "  \"name\": \"case\",\n"
            "  \"base_mva\": 100.0,\n"
            "  \"base_frequency\": 60.0,\n"
            "  \"case_metadata\": {},\n"
            "  \"buses\": [],\n"
            "  \"loads\": [],\n"
            "  \"shunts\": [],\n"
            "  \"static_var_compensators\": [],\n"
            "  \"branches\": [],\n"
            "  \"switches\": [],\n"
            "  \"generators\": [],\n"
            "  \"storage\": [],\n"
            "  \"hvdc\": [],\n"
            "  \"transformers_3w\": [],\n"
            "  \"areas\": [],\n"
            "  \"solver\": null,\n"
            "  \"source_format\": \"matpower\"\n"
            "}");
}

TEST(BalancedNetworkHeld, ReadsTheSameNetworkAsTheTextReader) {
  const std::string fixture = read_fixture("balanced_network.json");
  json::Result<json::ValueTree> tree = json::parse_value_tree(fixture);
  ASSERT_TRUE(tree.ok());
  // The held road starts from an already parsed tree instead of text. Both roads must agree on
  // content, which is shown by getting the same fixture bytes back.
  json::Result<tx::BalancedNetworkTables> network = read_balanced_network_tables_buffered(tree->root());
  ASSERT_TRUE(network.ok()) << network.error().text();
  EXPECT_EQ(write_balanced_network_pretty(*network) + "\n", fixture);
}

// The geo member's coordinate space over a held value: its tag may also be a variant position.
TEST(BalancedNetworkHeld, FlattenedSpaceTakesATagByPosition) {
  // Positions follow the order of the names in the refusal text: 0 geographic, 1 projected, 2
  // diagram, 3 unknown. So 1 selects projected and keeps `crs`, 2 selects diagram and keeps
  // `canvas`, and 4 is one past the end. Tags given by name still work under the same rules.
  const NetworkCase cases[] = {
      {"{" MINIMAL R"(,"geo":{"crs":"EPSG:3857","space":1}})",
       DEFAULTS_OUT(R"("geo":{"space":"projected","crs":"EPSG:3857"},)", "\"matpower\"")},
      {"{" MINIMAL R"(,"geo":{"space":2,"canvas":{"height":"-Infinity"}}})",
       DEFAULTS_OUT(R"("geo":{"space":"diagram","canvas":{"height":"-Infinity"}},)", "\"matpower\"")},
      {"{" MINIMAL R"(,"geo":{"space":4}})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"{" MINIMAL R"(,"geo":{"space":"crs"}})",
       "error: unknown variant `crs`, expected one of `geographic`, `projected`, `diagram`, `unknown`"},
  };
  for (const NetworkCase& c : cases) {
    json::Result<json::ValueTree> tree = json::parse_value_tree(c.input);
    ASSERT_TRUE(tree.ok());
    json::Result<tx::BalancedNetworkTables> network = read_balanced_network_tables_buffered(tree->root());
    // The same folding of result and refusal into one string as balanced_network_rewrite does, but
    // through the held reader.
    const std::string written = network.ok() ? write_balanced_network_compact(*network) : "error: " + network.error().message();
    EXPECT_EQ(written, c.expected) << "input: " << c.input;
  }
}

TEST(BalancedNetworkWriters, CompactAndValueTreeFollowTheIndentedForm) {
  const std::string fixture = read_fixture("balanced_network.json");
  json::Result<tx::BalancedNetworkTables> network = read_balanced_network_tables_text(fixture);
  ASSERT_TRUE(network.ok());

  // The compact text is the indented text without its layout.
  json::Result<json::ValueTree> from_pretty = json::parse_value_tree(write_balanced_network_pretty(*network));
  ASSERT_TRUE(from_pretty.ok());
  // Parsing without an order argument keeps members as written, so this comparison also checks
  // that both writers use the same member order.
  EXPECT_EQ(write_balanced_network_compact(*network), json::to_json_text(from_pretty->root(), json::Layout::compact));

  // The value tree holds the same members, sorted by name.
  json::ValueTree tree = write_balanced_network_value(*network);
  // The fixture is in record order, with `base_mva` before `base_frequency`; the value writer
  // sorts them the other way round. Without the sorted parse the two texts would differ in order
  // alone.
  json::Result<json::ValueTree> sorted = json::parse_value_tree(fixture, json::ObjectOrder::sorted);
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(json::to_json_text(tree.root(), json::Layout::compact),
            json::to_json_text(sorted->root(), json::Layout::compact));
  ASSERT_TRUE(tree.root().find("base_mva").has_value());
  // A whole number in the network must still be held as a floating value in the tree, not as an
  // integer.
  EXPECT_EQ(tree.root().find("base_mva")->as_number().kind, json::NumberKind::f64);
}

// One member alone: the same subtree the whole value holds, or nothing where the network leaves the
// member out.
TEST(BalancedNetworkWriters, MemberValueIsTheWholeValuesMember) {
  const std::string fixture = read_fixture("balanced_network.json");
  json::Result<tx::BalancedNetworkTables> network = read_balanced_network_tables_text(fixture);
  ASSERT_TRUE(network.ok());
  const json::ValueTree whole = write_balanced_network_value(*network);
  // Twenty is the full member count, so the fixture has to contain the optional members too. If it
  // lost one, the loop below would quietly skip it.
  ASSERT_EQ(whole.root().size(), 20u);
  for (std::size_t i = 0; i < whole.root().size(); ++i) {
    const std::string name{whole.root().member_name(i)};
    const json::ValueTree alone = write_balanced_network_member_value(*network, name);
    // The member comes back wrapped in an object under its own name, not as a bare value.
    ASSERT_EQ(alone.root().size(), 1u) << name;
    EXPECT_EQ(alone.root().member_name(0), name);
    EXPECT_TRUE(alone.root().member_value(0) == whole.root().member_value(i)) << name;
  }

  // With nothing set, the three optional members give an empty object, and so does an unknown
  // name: a caller cannot tell the two apart from the result.
  tx::BalancedNetworkTables bare;
  for (std::string_view left_out : {"geo", "detailed_connectivity", "generated_uids", "no_such_member", ""}) {
    EXPECT_EQ(json::to_json_text(write_balanced_network_member_value(bare, left_out).root(), json::Layout::compact),
              "{}")
        << left_out;
  }
  // `solver` is a member that is written even when unset, so it gives an explicit null, just as an
  // unset list gives [].
  EXPECT_EQ(json::to_json_text(write_balanced_network_member_value(bare, "solver").root(), json::Layout::compact),
            R"({"solver":null})");
  EXPECT_EQ(json::to_json_text(write_balanced_network_member_value(bare, "storage").root(), json::Layout::compact),
            R"({"storage":[]})");
}

TEST(BalancedNetworkTopLevel, UnknownMembersAreIgnoredOnBothRoads) {
  constexpr std::string_view base =
      R"({"name":"n","base_mva":100,"buses":[],"loads":[],"shunts":[],"branches":[],"generators":[],)"
      R"("storage":[],"hvdc":[],"source_format":"matpower")";
  // Names other than the twenty, letter case included, and the multiconductor names are skipped,
  // whatever their values hold.
  const std::string plain = std::string(base) + "}";
  // `Name` and `BASE_MVA` differ from real members by case alone. Had they been matched, they
  // would count as duplicates or change the values, and the output would no longer equal that of
  // the plain network.
  const std::string extra = std::string(base) +
                            R"(,"Name":"other","BASE_MVA":1,"linecodes":[1],"transformers":{"a":[{"b":null}]},"":0})";
  json::Result<tx::BalancedNetworkTables> expected = read_balanced_network_tables_text(plain);
  ASSERT_TRUE(expected.ok());
  const std::string written = write_balanced_network_compact(*expected);
  json::Result<tx::BalancedNetworkTables> text = read_balanced_network_tables_text(extra);
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(write_balanced_network_compact(*text), written);
  json::Result<json::ValueTree> tree = json::parse_value_tree(extra);
  ASSERT_TRUE(tree.ok());
  json::Result<tx::BalancedNetworkTables> held = read_balanced_network_tables_buffered(tree->root());
  ASSERT_TRUE(held.ok()) << held.error().text();
  EXPECT_EQ(write_balanced_network_compact(*held), written);
}

TEST(BalancedNetworkHeld, BranchList) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  // An empty row reports length 1 because a branch's name, at position 0, may be absent while
  // `from` at position 1 may not. A surplus element is counted on the held road: 23 values against
  // 22, where the text reader says trailing characters. Bad values are reported before missing
  // members, so `{"from":-1}` names the integer and not the absent fields.
  const Case cases[] = {
      {R"({"a":1})", "invalid type: map, expected a sequence"},
      {R"(["x"])", "invalid type: string \"x\", expected struct Branch"},
      {"[[]]", "invalid length 1, expected struct Branch with 22 elements"},
      {"[[null,1,2,0.01,0.1,0.02,null,100,110,120,[],null,1,0,true,-30,30,null,null,null,null,{},5]]",
       "invalid length 23, expected 22 elements in sequence"},
      {R"([{"from":1,"to":2,"r":0,"x":0,"b":0,"rate_a":0,"rate_b":0,"rate_c":0,"tap":1,"shift":0,"in_service":1}])",
       "invalid type: integer `1`, expected a boolean"},
      {R"([{"from":-1}])", "invalid value: integer `-1`, expected usize"},
      {R"([{"r":null}])", "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
  };
  for (const Case& c : cases) {
    json::Result<json::ValueTree> tree = json::parse_value_tree(c.input);
    ASSERT_TRUE(tree.ok());
    json::Result<std::vector<tx::Branch>> branches = read_branch_list_buffered(tree->root());
    ASSERT_FALSE(branches.ok()) << c.input;
    EXPECT_EQ(branches.error().message(), c.message) << c.input;
  }
  // Named and positional rows may be mixed in one list. The second row has exactly 22 elements,
  // with `from` at position 1 and `in_service` at position 14.
  json::Result<json::ValueTree> tree = json::parse_value_tree(
      R"([{"from":1,"to":2,"r":0,"x":0,"b":0,"rate_a":0,"rate_b":0,"rate_c":0,"tap":1,"shift":0,"in_service":true,"angmin":-360,"angmax":360,"extras":{}},)"
      R"([null,3,4,0.01,0.1,0.02,null,100,110,120,[],null,1,0,false,-30,30,null,null,null,null,{}]])");
  ASSERT_TRUE(tree.ok());
  json::Result<std::vector<tx::Branch>> branches = read_branch_list_buffered(tree->root());
  ASSERT_TRUE(branches.ok()) << branches.error().message();
  // Fatal, because the lines below index the second branch.
  ASSERT_EQ(branches->size(), 2u);
  EXPECT_EQ((*branches)[1].from, 3u);
  EXPECT_FALSE((*branches)[1].in_service);
}

TEST(NestedReaders, SharedValues) {
  // By position, the component type comes first and the local identity second.
  json::Reader id_reader(R"(["Generator","G1"])");
  json::Result<tx::ComponentId> id = read_component_id_text(id_reader);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->component_type(), "Generator");
  EXPECT_EQ(id->local_id(), "G1");

  json::Reader missing(R"({"local_id":"G1"})");
  EXPECT_EQ(read_component_id_text(missing).error().message(), "missing field `component_type`");

  // Null is a successful read of an empty optional, so there are two layers to check: whether
  // reading worked, and whether a model is present.
  json::Reader null_model("null");
  json::Result<std::optional<tx::LoadVoltageModel>> model = read_load_voltage_model_text(null_model);
  ASSERT_TRUE(model.ok());
  EXPECT_FALSE(model->has_value());

  json::Reader caps_reader(R"({"apf":0.5})");
  json::Result<tx::GeneratorCaps> caps = read_generator_caps_text(caps_reader);
  ASSERT_TRUE(caps.ok());
  EXPECT_EQ(caps->apf, 0.5);

  json::Reader point_reader(R"({"x":"NaN","y":1})");
  json::Result<tx::Location> point = read_geo_point_text(point_reader);
  ASSERT_TRUE(point.ok());
  EXPECT_TRUE(std::isnan(point->x));

  // Null and unknown text are both refused for a coordinate, each with its own message; only the
  // named non-finite strings stand in for a number.
  json::Reader null_point(R"({"x":null,"y":1})");
  EXPECT_EQ(read_geo_point_text(null_point).error().message(),
            "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\"");
  json::Reader text_point(R"({"x":1,"y":"north"})");
  EXPECT_EQ(read_geo_point_text(text_point).error().message(),
            "invalid value: string \"north\", expected a number or one of \"Infinity\", \"-Infinity\", \"NaN\"");

  // A variant without data may be given as an object with one null entry as well as a plain
  // string. The hyphenated name maps to the enumerator with an underscore.
  json::Reader format_reader(R"({"ieee-cdf":null})");
  json::Result<tx::SourceFormat> format = read_source_format_text(format_reader);
  ASSERT_TRUE(format.ok());
  EXPECT_EQ(*format, tx::SourceFormat::ieee_cdf);
}

}  // namespace
}  // namespace kelvane::facade

#undef REQUIRED_LISTS
#undef MINIMAL
#undef DEFAULTS_OUT
#undef DETAIL_BEFORE_JUNCTIONS
#undef DETAIL_AFTER_JUNCTIONS
#undef NETWORK_OUT
