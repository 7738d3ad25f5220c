// The stored multiconductor network: its members, every element record, both readers and the writers.
#include "facade/stored/dto/multiconductor_network.h"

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

// The fourteen members that must be present, again without braces so that more can be appended.
// Here the bus needs id, terminals, grounded and extras, because this reader turns each element
// into a typed record and a bus with just an id would be refused before the member under test is
// reached.
#define REQUIRED_MEMBERS                                                                                         \
  R"("base_frequency":50,"buses":[{"id":"b1","terminals":["1"],"grounded":[],"extras":{}}],"linecodes":[],)"      \
  R"("lines":[],"switches":[],"transformers":[],"loads":[],"generators":[],"shunts":[],"sources":[],"untyped":[],)" \
  R"("commands":[["new","line.l1"]],"options":[],"extras":{})"

// A network whose one member list holds `element` (the other lists empty), as a document text.
std::string multiconductor_network_with(std::string_view member, std::string_view element) {
  // The twelve lists that must be present in an object. ibrs, control_profiles and capacitors are
  // not among them since they may be absent; naming one of those as the member leaves all twelve
  // empty lists in place and adds the thirteenth.
  constexpr std::string_view k_lists[] = {"buses",  "linecodes", "lines",   "switches", "transformers",
                                          "loads",  "generators", "shunts", "sources",  "untyped",
                                          "commands", "options"};
  // base_frequency and extras are the two required members that are not lists. With them and the
  // twelve lists in the text, no missing network member can hide the error of the element being
  // tested.
  std::string text = R"({"base_frequency":50,"extras":{})";
  for (std::string_view list : k_lists) {
    // The chosen list is skipped here because it is written below; writing it twice would give a
    // duplicate field error in place of the expected one.
    if (list != member) text.append(",\"").append(list).append("\":[]");
  }
  // The element is pasted in as raw JSON text. For "buses" and 7 the document ends in
  // ,"buses":[7]}, so an element that is itself wrong in type reaches the record reader unchanged.
  text.append(",\"").append(member).append("\":[").append(element).append("]}");
  return text;
}

std::string multiconductor_network_read_fixture(std::string_view name) {
  // Binary mode keeps line ends as they are in the file, which the byte-for-byte comparison needs
  // on platforms that translate them.
  std::ifstream file(std::string(KELVANE_TEST_DATA_DIR) + "/stored/" + std::string(name), std::ios::binary);
  std::stringstream content;
  // If the file could not be opened nothing is copied and the function returns an empty string, so
  // a caller sees a missing fixture as empty content.
  content << file.rdbuf();
  return content.str();
}

// The record read from text, or "error: {message}"; "ok" on success.
std::string read_status(std::string_view text) {
  json::Reader reader(text);
  json::Result<dist::MulticonductorNetworkTables> tables = read_multiconductor_network_text(reader);
  // The position is left out by taking message(), which lets one expected string serve for this
  // road and the held one.
  if (!tables.ok()) return "error: " + tables.error().message();
  return "ok";
}

// The same over a held value; the held reader's messages carry no position.
std::string read_status_held(std::string_view text) {
  // The held road has two stages: the text is first parsed to a value tree, then the record is
  // read from the tree's root. The tree must outlive the read, so it stays in a local variable
  // until the function returns.
  json::Result<json::ValueTree> tree = json::parse_value_tree(text);
  // Text that is not valid JSON fails at this stage, before any record rule applies.
  if (!tree.ok()) return "error: " + tree.error().message();
  json::Result<dist::MulticonductorNetworkTables> tables = read_multiconductor_network_buffered(tree->root());
  if (!tables.ok()) {
    // Checked on every failed held read, so each refusal in the element table also proves that
    // text() adds nothing to message(). EXPECT is used because the ASSERT macros of GoogleTest
    // return without a value and cannot stand in a function that returns a string.
    EXPECT_EQ(tables.error().text(), tables.error().message()) << "a held read has no position";
    return "error: " + tables.error().message();
  }
  return "ok";
}

TEST(MulticonductorNetwork, RequiredMembersDefaultsAndAbsentValues) {
  // The extra base_mva member belongs to no table entry and must be passed over without an error.
  json::Reader reader("{" REQUIRED_MEMBERS R"(,"base_mva":100})");
  json::Result<dist::MulticonductorNetworkTables> tables = read_multiconductor_network_text(reader);
  ASSERT_TRUE(tables.ok()) << tables.error().text();
  EXPECT_EQ(tables->base_frequency, 50.0);
  // These three are optional, so their absence leaves them empty; the three lists checked after
  // them fall back to empty lists instead.
  EXPECT_FALSE(tables->name.has_value());
  EXPECT_FALSE(tables->geo.has_value());
  EXPECT_FALSE(tables->source_format.has_value());
  EXPECT_TRUE(tables->ibrs.empty());
  EXPECT_TRUE(tables->control_profiles.empty());
  EXPECT_TRUE(tables->capacitors.empty());
  ASSERT_EQ(tables->buses.size(), 1u);
  EXPECT_EQ(tables->buses[0].id, "b1");
  ASSERT_EQ(tables->commands.size(), 1u);
  // Each command is a two-element array that is read into a pair, the first string into first and
  // the second into second.
  EXPECT_EQ(tables->commands[0].first, "new");
  EXPECT_EQ(tables->commands[0].second, "line.l1");
}

TEST(MulticonductorNetwork, NamedValues) {
  // All three members that are optional and single-valued are given here; the source format comes
  // as a one-member object with a null value, which must mean the same as the string "pmd-json".
  json::Reader reader("{" REQUIRED_MEMBERS
                      R"(,"name":"feeder","geo":{"space":"unknown"},"source_format":{"pmd-json":null}})");
  json::Result<dist::MulticonductorNetworkTables> tables = read_multiconductor_network_text(reader);
  ASSERT_TRUE(tables.ok()) << tables.error().text();
  EXPECT_EQ(tables->name, "feeder");
  ASSERT_TRUE(tables->geo.has_value());
  EXPECT_EQ(tables->source_format, dist::DistFormat::pmd_json);
}

TEST(MulticonductorNetwork, Refusals) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Rules at the level of the network object. A wrong value or a duplicate is reported as it is
  // met, while absent members are reported after the object has been read and in table order. So
  // {"extras":null} gives the type error although base_frequency is also absent, and {} names
  // base_frequency because the earlier member, name, is optional. The array form must hold all
  // twenty positions here, and null is accepted at those of geo and source_format.
  const Case cases[] = {
      {"{}", "error: missing field `base_frequency`"},
      {"{" REQUIRED_MEMBERS R"(,"name":null,"geo":null,"source_format":null})", "ok"},
      {"{" REQUIRED_MEMBERS R"(,"ibrs":null})", "error: invalid type: null, expected a sequence"},
      {"{" REQUIRED_MEMBERS R"(,"lines":[])", "error: duplicate field `lines`"},
      {R"({"base_frequency":50,"linecodes":[],"lines":[],"switches":[],"transformers":[],"loads":[],"generators":[],"shunts":[],"sources":[],"untyped":[],"commands":[],"options":[]})",
       "error: missing field `buses`"},
      {R"({"base_frequency":50,"buses":[],"linecodes":[],"lines":[],"switches":[],"transformers":[],"loads":[],"generators":[],"shunts":[],"sources":[],"untyped":[],"commands":[],"options":[]})",
       "error: missing field `extras`"},
      {"{" REQUIRED_MEMBERS R"(,"source_format":"DSS"})",
       "error: unknown variant `DSS`, expected one of `dss`, `bmopf-json`, `pmd-json`"},
      {R"({"commands":[["new"]]})", "error: invalid length 1, expected a tuple of size 2"},
      {R"({"commands":[[]]})", "error: invalid length 0, expected a tuple of size 2"},
      {R"({"options":[["a",1]]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"base_frequency":null})",
       "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
      {R"({"extras":null})", "error: invalid type: null, expected a map"},
      {R"({"buses":{}})", "error: invalid type: map, expected a sequence"},
      {"[]", "error: invalid length 0, expected struct MulticonductorNetworkTables with 20 elements"},
      {R"(["f",50,null,[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],null,{}])", "ok"},
      {"7", "error: invalid type: integer `7`, expected struct MulticonductorNetworkTables"},
  };
  for (const Case& c : cases) {
    // The input is added to the failure output, since the line number is the same for every case.
    EXPECT_EQ(read_status(c.input), c.expected) << c.input;
  }
}

// The record rules, on both reading roads: one table, the text road adding the position.
struct ElementCase {
  // The list that receives the element; it must be a member name of the network, as unknown
  // members would be skipped and the case would read as "ok".
  std::string_view member;
  // One list element as JSON text, in object or array form.
  std::string_view element;
  std::string_view expected;  // "ok" or the message without position
  std::string_view held_expected = {};  // where the held road words it otherwise
};

// In the array form the number in "invalid length" is the position of the first member that cannot
// be filled, not the number of values given. A switch with six values may go without i_max at
// position 6, but extras at 7 is required, so the message says 7, the same as for seven values.
// Likewise a source with five values skips energy_cost_rate at 5 and stops at 6. Too many values
// are worded differently by the two roads for a switch, but alike for a voltage model. A missing
// member is named only after duplicates and wrong types.
const ElementCase k_element_cases[] = {
    // Switches: the worked forms of the reading rules.
    {"switches", R"(["s","a","b",["1"],["1"],false,null,{}])", "ok"},
    {"switches", R"(["s","a","b",["1"],["1"],false,null])",
     "invalid length 7, expected struct DistSwitch with 8 elements"},
    {"switches", R"(["s","a","b",["1"],["1"],false])", "invalid length 7, expected struct DistSwitch with 8 elements"},
    {"switches", R"(["s","a","b",["1"],["1"],false,null,{},1])", "trailing characters",
     "invalid length 9, expected 8 elements in sequence"},
    {"switches", R"({"name":"s","open":true,"open":true})", "duplicate field `open`"},
    {"switches", R"({"name":"s","bus_to":"b","terminal_map_from":[],"terminal_map_to":[],"open":true})",
     "missing field `bus_from`"},
    {"switches", R"({"Name":"s","bus_from":"a","bus_to":"b","terminal_map_from":[],"terminal_map_to":[],"open":true,"extras":{}})",
     "missing field `name`"},
    {"switches", R"({"name":"s","bus_from":"a","bus_to":"b","terminal_map_from":[],"terminal_map_to":[],"open":1,"extras":{}})",
     "invalid type: integer `1`, expected a boolean"},
    {"switches", R"({"name":"s","bus_from":"a","bus_to":"b","terminal_map_from":[],"terminal_map_to":[],"open":true,"i_max":[null],"extras":{}})",
     "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
    {"switches", "null", "invalid type: null, expected struct DistSwitch"},
    // Counts: 0 is a count, 3.0 and -3 are not.
    {"linecodes", R"(["lc",0,[],[],[],[],[],[],null,null,null,{}])", "ok"},
    {"linecodes", R"(["lc",3.0,[],[],[],[],[],[],null,null,null,{}])",
     "invalid type: floating point `3.0`, expected usize"},
    {"linecodes", R"(["lc",-3,[],[],[],[],[],[],null,null,null,{}])", "invalid value: integer `-3`, expected usize"},
    {"linecodes", R"(["lc",3,[],[],[],[],[],[],null,null,null])",
     "invalid length 11, expected struct DistLineCode with 12 elements"},
    // Enumerations: unknown variants, and what is neither a string nor an object.
    {"transformers", R"({"name":"t","windings":[{"bus":"b","terminal_map":[],"conn":"Wye","v_ref":1,"s_rating":1,"r_pct":1,"tap":1}],"xsc_pct":[],"phases":1,"extras":{}})",
     "unknown variant `Wye`, expected `wye` or `delta`"},
    {"transformers", R"({"name":"t","windings":[{"bus":"b","terminal_map":[],"conn":null,"v_ref":1,"s_rating":1,"r_pct":1,"tap":1}],"xsc_pct":[],"phases":1,"extras":{}})",
     "expected value", "invalid type: null, expected string or map"},
    {"transformers", R"({"name":"t","windings":[["b",[],"wye",1,1,1]],"xsc_pct":[],"phases":1,"extras":{}})",
     "invalid length 6, expected struct DistWinding with 9 elements"},
    {"transformers", R"(["t",[],[],3])", "invalid length 4, expected struct DistTransformer with 6 elements"},
    {"ibrs", R"({"name":"i","bus":"b","terminal_map":[],"topology":"single_phase","prime_mover":"PV","s_max":[],"extras":{}})",
     "unknown variant `single_phase`, expected one of `SINGLE_PHASE`, `THREE_LEG`, `FOUR_LEG`"},
    {"ibrs", R"({"name":"i","bus":"b","terminal_map":[],"topology":"THREE_LEG","prime_mover":"PV","s_max":null,"extras":{}})",
     "invalid type: null, expected a sequence"},
    {"ibrs", R"({"name":"i","bus":"b","terminal_map":[],"topology":"THREE_LEG","prime_mover":"PV","extras":{}})",
     "missing field `s_max`"},
    {"ibrs", R"({"name":"i","bus":"b","terminal_map":[],"topology":"THREE_LEG","prime_mover":"PV","s_max":[],"voltage_aggregation":"MEAN","extras":{}})",
     "unknown variant `MEAN`, expected `PER_PHASE` or `AVERAGE`"},
    {"loads", R"({"name":"l","bus":"b","terminal_map":[],"configuration":"WYE","p_nom":[],"q_nom":[],"voltage_model":{"model":"zip"},"extras":{}})",
     "unknown variant `WYE`, expected one of `wye`, `delta`, `single_phase`"},
    // Load voltage models.
    {"loads", R"(["l","b",["1"],"wye",[1000.0],[0.0],["constant_power",[230.0]],{}])", "ok"},
    // The model lists are plain floats (as the balanced load models'): what the writer gives for
    // non-finite values reads back, null and other strings are refused.
    {"loads", R"(["l","b",["1","2"],"wye",[1.0,1.0],[0.0,0.0],["constant_current",["NaN","-Infinity"]],{}])", "ok"},
    {"loads", R"(["l","b",["1"],"wye",[1.0],[0.0],{"model":"zip","v_nom":[null],"alpha_z":[],"alpha_i":[],)"
              R"("alpha_p":[],"beta_z":[],"beta_i":[],"beta_p":[]},{}])",
     "invalid type: null, expected f64"},
    {"loads", R"(["l","b",["1"],"wye",[1.0],[0.0],["exponential",[1.0],["x"],[2.0]],{}])",
     "invalid type: string \"x\", expected f64"},
    {"loads", R"(["l","b",["1"],"wye",[1000.0],[0.0],["constant_power",[230.0]]])",
     "invalid length 7, expected struct DistLoad with 8 elements"},
    {"loads", R"(["l","b",[],"wye",[],[],["exponential",[1.0],[1.0]],{}])",
     "invalid length 2, expected struct variant DistLoadVoltageModel::Exponential with 3 elements"},
    {"loads", R"(["l","b",[],"wye",[],[],["exponential",[1.0],[1.0],[2.0],[3.0]],{}])",
     "invalid length 4, expected 3 elements in sequence"},
    {"loads", R"(["l","b",[],"wye",[],[],["constant_current",[1.0],[1.0]],{}])",
     "invalid length 2, expected 1 element in sequence"},
    {"loads", R"(["l","b",[],"wye",[],[],[],{}])", "missing field `model`"},
    {"loads", R"(["l","b",[],"wye",[],[],null,{}])",
     "invalid type: null, expected internally tagged enum DistLoadVoltageModel"},
    {"loads", R"(["l","b",[],"wye",[],[],{"model":"ZIP"},{}])",
     "unknown variant `ZIP`, expected one of `constant_power`, `constant_current`, `constant_impedance`, `zip`, `exponential`"},
    {"loads", R"(["l","b",[],"wye",[],[],{"v_nom":[],"alpha_z":[],"alpha_i":[],"alpha_p":[],"beta_z":[],"beta_i":[],"model":"zip"},{}])",
     "missing field `beta_p`"},
    {"loads", R"(["l","b",[],"wye",[],[],{"model":"zip","model":"zip"},{}])", "duplicate field `model`"},
    // Control profiles and their curves.
    {"control_profiles", R"(["cp1",null,null,null,{}])", "ok"},
    {"control_profiles", R"(["cp1",null])", "invalid length 2, expected struct DistControlProfile with 5 elements"},
    {"control_profiles", R"({"name":"cp","power_factor":{},"extras":{}})", "missing field `pf`"},
    {"control_profiles", R"({"name":"cp","power_factor":[],"extras":{}})",
     "invalid length 0, expected struct PowerFactorControl with 1 element"},
    {"control_profiles", R"({"name":"cp","power_factor":0.95,"extras":{}})",
     "invalid type: floating point `0.95`, expected struct PowerFactorControl"},
    {"control_profiles", R"({"name":"cp","volt_var":[null,[0.9,1.1],[0.44,-0.44],null,null,null],"extras":{}})",
     "invalid length 6, expected struct VoltVarControl with 7 elements"},
    // Sources, shunts, untyped objects, buses and lines.
    {"sources", R"(["s1","b1",["1"],[1.0],[0.0],null])", "invalid length 6, expected struct VoltageSource with 7 elements"},
    {"sources", R"(["s1","b1",["1"],[1.0],[0.0]])", "invalid length 6, expected struct VoltageSource with 7 elements"},
    {"shunts", R"(["sh1","b1",["1"],[[0.0]],[[0.01]]])", "invalid length 5, expected struct DistShunt with 6 elements"},
    {"untyped", R"(["reactor","r1"])", "invalid length 2, expected struct UntypedObject with 3 elements"},
    {"untyped", R"({"class":"reactor","name":"r","props":[["kv",12.47]]})",
     "invalid type: floating point `12.47`, expected a string"},
    {"untyped", R"({"name":"r"})", "missing field `class`"},
    {"buses", R"(["b",[],[],null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
     "invalid length 17, expected struct DistBus with 18 elements"},
    {"buses", R"(["b",[],[],null,null])", "invalid length 7, expected struct DistBus with 18 elements"},
    {"buses", R"({"id":"b","terminals":[],"grounded":[],"v_min":"nan","extras":{}})",
     "invalid value: string \"nan\", expected a number or one of \"Infinity\", \"-Infinity\", \"NaN\""},
    {"buses", R"({"id":"b","terminals":[],"grounded":[],"location":{"x":1},"extras":{}})", "missing field `y`"},
    {"buses", R"({"id":"b","terminals":[],"grounded":[],"location":[1],"extras":{}})",
     "invalid length 1, expected struct DistLocation with 3 elements"},
    {"buses", R"({"id":"b","terminals":[],"grounded":[],"location":{"x":1,"y":2,"kind":"Manual"},"extras":{}})",
     "unknown variant `Manual`, expected one of `source`, `synthetic`, `manual`, `derived`"},
    {"buses", "7", "invalid type: integer `7`, expected struct DistBus"},
    {"lines", R"(["l1","b1","b2",["1"],["1"],"lc1",0.5,null,null,null])",
     "invalid length 10, expected struct DistLine with 11 elements"},
    {"lines", R"(["l1","b1","b2",["1"],["1"],"lc1"])", "invalid length 6, expected struct DistLine with 11 elements"},
};

TEST(MulticonductorRecords, ErrorFormsOnBothRoads) {
  // Every case runs on both roads, so a change in one reader that drifts from the other shows up
  // here.
  for (const ElementCase& c : k_element_cases) {
    const std::string document = multiconductor_network_with(c.member, c.element);
    // Turns a table entry into the form the read_status functions return: "ok" stays as it is, and
    // a message gets the "error: " prefix.
    const auto status = [](std::string_view message) {
      return message == "ok" ? std::string("ok") : "error: " + std::string(message);
    };
    EXPECT_EQ(read_status(document), status(c.expected)) << document;
    // An empty held_expected means both roads use the same words. For a null winding connection
    // they differ: the text road says "expected value" and the held road "invalid type: null,
    // expected string or map".
    EXPECT_EQ(read_status_held(document), status(c.held_expected.empty() ? c.expected : c.held_expected)) << document;
  }
}

TEST(MulticonductorRecords, TextRoadErrorsCarryTheirPosition) {
  const std::string document = multiconductor_network_with("switches", "{\"name\":\"s\",\n\"open\":true,\"open\":true}");
  json::Reader reader(document);
  json::Result<dist::MulticonductorNetworkTables> tables = read_multiconductor_network_text(reader);
  ASSERT_FALSE(tables.ok());
  // rfind with start 0 matches only at the beginning, so this is a prefix test. The line is pinned
  // but the column is left open.
  EXPECT_EQ(tables.error().text().rfind("duplicate field `open` at line 2 column ", 0), 0u) << tables.error().text();
}

TEST(MulticonductorRecords, HeldRoadTakesAVoltageModelTagByIndex) {
  // The tag 4 counts the variants from zero: constant_power 0, constant_current 1,
  // constant_impedance 2, zip 3, exponential 4. The three lists that follow are therefore v_nom,
  // gamma_p and gamma_q.
  const std::string document = multiconductor_network_with("loads", R"(["l","b",[],"wye",[],[],[4,[1.0],[1.0],[2.0]],{}])");
  EXPECT_EQ(read_status_held(document), "ok");
  // The text road takes a variant by name only, so the same document is refused there. This is a
  // difference in what is accepted, not just in wording, which is why it is not a row of the
  // shared table.
  EXPECT_EQ(read_status(document), "error: invalid type: integer `4`, expected variant identifier");
  // With five variants, 5 is the first index out of range; the error is raised for the tag
  // although the list after it is also too short for some variants.
  EXPECT_EQ(read_status_held(multiconductor_network_with("loads", R"(["l","b",[],"wye",[],[],[5,[1.0]],{}])")),
            "error: invalid value: integer `5`, expected variant index 0 <= i < 5");
}

TEST(MulticonductorNetworkText, TheIndentedFormIsWrittenBackByteForByte) {
  const std::string fixture = multiconductor_network_read_fixture("multiconductor_network.json");
  // Stops with a clear failure when the fixture could not be read, before an empty text is handed
  // to the reader.
  ASSERT_FALSE(fixture.empty());
  json::Result<dist::MulticonductorNetworkTables> network = read_multiconductor_network_text(fixture);
  ASSERT_TRUE(network.ok()) << network.error().text();
  // The writer ends without a line break while the file has one, so it is added before comparing.
  // The fixture must stay in the writer's own layout and member order; an edit that is equal as
  // JSON but spaced differently would fail here.
  EXPECT_EQ(write_multiconductor_network_pretty(*network) + "\n", fixture);

  // The held road reads the same network.
  json::Result<json::ValueTree> tree = json::parse_value_tree(fixture);
  ASSERT_TRUE(tree.ok());
  json::Result<dist::MulticonductorNetworkTables> held = read_multiconductor_network_buffered(tree->root());
  ASSERT_TRUE(held.ok()) << held.error().text();
  // Equal output from both roads shows that they fill the same stored values, without needing a
  // comparison operator on the record types.
  EXPECT_EQ(write_multiconductor_network_pretty(*held) + "\n", fixture);

  // NaN is unequal to itself, so EXPECT_EQ could not check it. This line and the next confirm that
  // non-finite values arrive as real floating point values and not as none.
  EXPECT_TRUE(std::isnan(*network->buses[0].v_max));
  EXPECT_EQ(network->linecodes[0].i_max->front(), HUGE_VAL);
  // A property name is optional: the second property of the first untyped object has no name, and
  // this must stay distinct from an empty one.
  EXPECT_FALSE(network->untyped[0].props[1].name.has_value());
  EXPECT_EQ(network->loads.size(), 5u);
}

TEST(MulticonductorNetworkText, AlternativeFormsAreWrittenInTheirPlainForm) {
  // Enumerations as one-member objects, positional records, a tag after the members and an unknown
  // member: all read, and are written back as plain objects and strings.
  const std::string document = multiconductor_network_with(
      "loads",
      R"(["l","b",["1"],{"delta":null},[1.0],[2.0],{"v_nom":[230.0],"model":"constant_power","x":[[1]]},{"b":1,"a":2,"b":3}])");
  // The voltage model has its tag after v_nom, so the reader cannot depend on the tag coming first
  // in order to pick the variant.
  json::Result<dist::MulticonductorNetworkTables> network = read_multiconductor_network_text(document);
  ASSERT_TRUE(network.ok()) << network.error().text();
  const std::string compact = write_multiconductor_network_compact(*network);
  // Only the loads list is compared, by substring. The unknown member x is gone, the tag is
  // written first, and the object {"delta":null} has become "delta". The free-form extras follow
  // other rules than records: {"b":1,"a":2,"b":3} is accepted, the last b wins and the names come
  // out sorted, giving {"a":2,"b":3}.
  EXPECT_NE(compact.find(R"("loads":[{"name":"l","bus":"b","terminal_map":["1"],"configuration":"delta","p_nom":[1.0],)"
                         R"("q_nom":[2.0],"voltage_model":{"model":"constant_power","v_nom":[230.0]},"extras":{"a":2,"b":3}}])"),
            std::string::npos)
      << compact;
}

TEST(MulticonductorNetworkWriters, OmissionRulesAndFloatForms) {
  dist::MulticonductorNetworkTables network;
  // Chosen large enough to need an exponent: it is written as 1e+16, with a plus sign, while the
  // line length below comes out as 1e-6.
  network.base_frequency = 1e16;
  // The bus and the line leave their optional members unset, to show two ways of writing none. The
  // six voltage limits of the bus are written as null, while the line's route, i_max and s_max are
  // left out.
  dist::DistBus bus;
  bus.id = "b";
  network.buses.push_back(bus);
  dist::DistLine line;
  line.name = "l";
  line.length = 1e-6;
  network.lines.push_back(line);
  // At the network level name and source_format are written as null, whereas geo and the empty
  // ibrs, control_profiles and capacitors lists are left out. Empty lists that are required in an
  // object, such as switches, are still written as [], because the reader would refuse a text
  // without them.
  EXPECT_EQ(write_multiconductor_network_compact(network),
            R"({"name":null,"base_frequency":1e+16,"buses":[{"id":"b","terminals":[],"grounded":[],"v_min":null,)"
            R"("v_max":null,"vpn_min":null,"vpn_max":null,"vpp_min":null,"vpp_max":null,"extras":{}}],"linecodes":[],)"
            R"("lines":[{"name":"l","bus_from":"","bus_to":"","terminal_map_from":[],"terminal_map_to":[],"linecode":"",)"
            R"("length":1e-6,"extras":{}}],"switches":[],"transformers":[],"loads":[],"generators":[],"shunts":[],)"
            R"("sources":[],"untyped":[],"commands":[],"options":[],"source_format":null,"extras":{}})");
}

TEST(MulticonductorNetworkWriters, DefaultedPropertiesAreNeverStored) {
  dist::MulticonductorNetworkTables network;
  // The map is filled so that the test would notice if it were written; an empty one could be left
  // out for that reason alone.
  network.defaulted_properties["line.l1"] = {"length"};
  const std::string text = write_multiconductor_network_compact(network);
  // The search covers the whole text and is valid because nothing else in this network contains
  // the word.
  EXPECT_EQ(text.find("defaulted"), std::string::npos);
  json::Result<dist::MulticonductorNetworkTables> back = read_multiconductor_network_text(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  // Information about which properties were defaulted is thus lost in a round trip: the network
  // read back has an empty map even though the source had an entry for line.l1.
  EXPECT_TRUE(back->defaulted_properties.empty());
}

TEST(MulticonductorNetworkWriters, TheValueTreeSortsEveryObject) {
  const std::string fixture = multiconductor_network_read_fixture("multiconductor_network.json");
  json::Result<dist::MulticonductorNetworkTables> network = read_multiconductor_network_text(fixture);
  ASSERT_TRUE(network.ok());
  // Goes from the records to a value tree directly, without passing through text.
  json::ValueTree tree = multiconductor_network_to_value(*network);
  const json::Value bus = tree.root().find("buses")->element(0);
  ASSERT_TRUE(bus.is_object());
  // The text writer begins a bus with id, following the table order; the tree orders members by
  // name, so extras, grounded and id come first here. Code that reads the tree by index depends on
  // this order.
  EXPECT_EQ(bus.member_name(0), "extras");
  EXPECT_EQ(bus.member_name(1), "grounded");
  EXPECT_EQ(bus.member_name(2), "id");
  // Same members and values as the stored text.
  json::Result<json::ValueTree> stored = json::parse_value_tree(fixture);
  ASSERT_TRUE(stored.ok());
  // Member order counts in the compared text, so the fixture is parsed with sorted objects to
  // match the tree. Compact layout on both sides takes the fixture's indentation out of the
  // comparison, and nested objects are covered as well as the buses checked above.
  EXPECT_EQ(json::to_json_text(tree.root(), json::Layout::compact),
            json::to_json_text(json::parse_value_tree(fixture, json::ObjectOrder::sorted)->root(), json::Layout::compact));
}

TEST(MulticonductorNetwork, CoordinateSourceFromAValueTree) {
  // nullopt means the variant came as a bare string with no value attached.
  json::Result<core::CoordinateSource> manual = read_coordinate_source_value("manual", std::nullopt);
  ASSERT_TRUE(manual.ok());
  EXPECT_EQ(*manual, core::CoordinateSource::manual);

  json::Result<json::ValueTree> null_tree = json::parse_value_tree("null");
  ASSERT_TRUE(null_tree.ok());
  // A null value attached to the variant is the same as none, as in {"derived":null}.
  EXPECT_EQ(*read_coordinate_source_value("derived", null_tree->root()), core::CoordinateSource::derived);

  json::Result<json::ValueTree> one = json::parse_value_tree("1");
  ASSERT_TRUE(one.ok());
  // "source" is a known name, so the refusal here comes from the attached 1 alone: these variants
  // carry no data.
  EXPECT_EQ(read_coordinate_source_value("source", one->root()).error().message(),
            "invalid type: integer `1`, expected unit variant");
  // The match is exact in case, and the message lists the accepted names in their fixed order.
  EXPECT_EQ(read_coordinate_source_value("Manual", std::nullopt).error().message(),
            "unknown variant `Manual`, expected one of `source`, `synthetic`, `manual`, `derived`");
}

}  // namespace
}  // namespace kelvane::facade

#undef REQUIRED_MEMBERS
