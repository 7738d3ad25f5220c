// The detailed connectivity container and its records: both readers and the three writers.
#include "facade/stored/dto/detailed_connectivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/stored/dto/detailed_connectivity_tables.h"
#include "facade/stored/dto/lookup.h"

namespace kelvane::facade {
namespace {

namespace json = core::json;

// Compact text of the container with its empty lists left out, so cases show only what they hold.
std::string without_empty_lists(std::string text) {
  // The search goes by text and not by depth, and takes out at most one empty list for each
  // container member. Nested lists such as `"buses":[]` and `"aliases":[]` stay in the expected
  // texts because their names are not among the container's members.
  for (std::string_view name : tx::k_detailed_connectivity_members) {
    const std::string member = "\"" + std::string(name) + "\":[]";
    // The order of the three forms matters: a list goes together with one neighbouring comma, and
    // the bare form is left for a list that stands alone. Tried first, the bare form would match
    // every time and leave a stray comma, so `{"a":[],"b":[1]}` would become `{,"b":[1]}` instead
    // of `{"b":[1]}`. For a last member the first form is not found and the second takes the comma
    // before it.
    for (const std::string& form : {member + ",", "," + member, member}) {
      if (const std::size_t at = text.find(form); at != std::string::npos) {
        text.erase(at, form.size());
        break;
      }
    }
  }
  // A container with nothing in it comes down to `{}`, which is what the cases expect for inputs
  // such as `[]`.
  return text;
}

// Reads straight from text and gives one string for either outcome, so a case needs only one
// expected value. The error part uses `message()`, which carries no position; the position is in
// `text()`, and with it the result could not equal that of the held reader.
std::string from_text(std::string_view text) {
  json::Result<tx::DetailedConnectivity> read = read_detailed_connectivity_text(text);
  if (!read.ok()) return "error: " + read.error().message();
  return without_empty_lists(write_detailed_connectivity_compact(*read));
}

// Takes the same text through a parsed value tree before the records are read, and returns strings
// in the same shape as `from_text`. Both functions must keep the same "error: " prefix and the
// same writer, or the cases could not share one expected text.
std::string from_held(std::string_view text) {
  json::Result<json::ValueTree> tree = json::parse_value_tree(text);
  // A text that does not parse gets its own prefix, so a malformed case cannot pass as an expected
  // "error: ..." from the record reader.
  if (!tree.ok()) return "syntax: " + tree.error().message();
  json::Result<tx::DetailedConnectivity> read = read_detailed_connectivity_buffered(tree->root());
  if (!read.ok()) return "error: " + read.error().message();
  return without_empty_lists(write_detailed_connectivity_compact(*read));
}

// Builds the JSON of a component id by joining adjacent literals, so both arguments must be string
// literals and not variables. `ID("bus", "1")` gives `{"component_type":"bus","local_id":"1"}`.
// The joining happens at compile time, which lets the pieces stand inside the constexpr table.
#define ID(type, local) R"({"component_type":")" type R"(","local_id":")" local R"("})"
// Two members without braces or outer commas; the place of use adds what it needs around them.
#define TERMINAL_PAIR R"("dc_terminal1":{},"dc_terminal2":{})"

// Both members are views. The table fills them from string literals, which live as long as the
// program, so nothing dangles; a view of a temporary string would.
struct DetailedConnectivityCase {
  // JSON text given unchanged to both readers.
  std::string_view input;
  std::string_view expected;  // compact output without empty lists, or "error: {message}"
};

// Rules the rows pin down: records may come as maps or as positional lists. Names match by case,
// so `Terminals` is skipped as unknown, while a known name given twice is an error. A null
// optional reads as absent. A bad value is reported before missing members, so kind `Breaker` wins
// over the absent endpoints. Of several missing members the first in stored order is named. A
// positional list may stop once the required elements are there: four of 39 are enough for a line
// commutated converter, three are not. Repeated property keys keep the last value, and keys are
// written in byte order.
constexpr DetailedConnectivityCase k_cases[] = {
    // The container.
    {"{}", "{}"},
    {"[]", "{}"},
    {R"({"Terminals":[1],"x":{"a":[[{}]]}})", "{}"},
    {R"({"terminals":[],"terminals":[]})", "error: duplicate field `terminals`"},
    {R"({"switches":null})", "error: invalid type: null, expected a sequence"},
    {R"({"switches":{}})", "error: invalid type: map, expected a sequence"},
    {"true", "error: invalid type: boolean `true`, expected struct DetailedConnectivity"},
    {R"([[],[],[{"component":)" ID("s", "1") R"(,"parent":)" ID("n", "N") R"(,"case_metadata":{}}]])",
     R"({"subnetworks":[{"component":)" ID("s", "1") R"(,"parent":)" ID("n", "N") R"(,"case_metadata":{},"components":[]}]})"},
    // Omitted fields and component metadata.
    {R"({"omitted_fields":[{"field":"shunt_conductance_per_section","component":)" ID("shunt", "S") "}]}",
     R"({"omitted_fields":[{"component":)" ID("shunt", "S") R"(,"field":"shunt_conductance_per_section"}]})"},
    {R"({"omitted_fields":[{"component":)" ID("load", "L") R"(,"field":"Active_power"}]})",
     "error: unknown variant `Active_power`, expected one of `active_power`, `reactive_power`, `voltage_setpoint`, "
     "`rated_apparent_power`, `shunt_conductance_per_section`"},
    {R"({"component_metadata":[{"component":)" ID("bus", "1") R"(,"name":null,"zzz":[1]}]})",
     R"({"component_metadata":[{"component":)" ID("bus", "1") R"(,"aliases":[],"external_identifiers":[],"properties":{},"fictitious":false}]})"},
    {R"({"component_metadata":[{"component":)" ID("bus", "1") R"(,"properties":{"b":"1","B":"2","a":"3","b":"4"},"aliases":[{"value":"x"}]}]})",
     R"({"component_metadata":[{"component":)" ID("bus", "1") R"(,"aliases":[{"value":"x"}],"external_identifiers":[],"properties":{"B":"2","a":"3","b":"4"},"fictitious":false}]})"},
    {R"({"component_metadata":[{"component":)" ID("bus", "1") R"(,"aliases":[],"aliases":[]}]})",
     "error: duplicate field `aliases`"},
    // An empty name is a name; one longer than a text held in place comes back whole.
    {R"({"component_metadata":[{"component":)" ID("bus", "1") R"(,"name":""}]})",
     R"({"component_metadata":[{"component":)" ID("bus", "1") R"(,"name":"","aliases":[],"external_identifiers":[],"properties":{},"fictitious":false}]})"},
    {R"({"component_metadata":[{"component":)" ID("bus", "1") R"(,"name":"forty bytes of a switch name, \u00e9 and \u00e9."}]})",
     R"({"component_metadata":[{"component":)" ID("bus", "1") R"(,"name":"forty bytes of a switch name, é and é.","aliases":[],"external_identifiers":[],"properties":{},"fictitious":false}]})"},
    // Substations, voltage levels and topology buses.
    {R"({"voltage_levels":[{"topology_kind":{"node_breaker":null},"nominal_kv":"NaN","component":)" ID("voltage_level", "V") R"(,"low_voltage_limit_kv":null}]})",
     R"({"voltage_levels":[{"component":)" ID("voltage_level", "V") R"(,"nominal_kv":"NaN","topology_kind":"node_breaker","buses":[]}]})"},
    {R"({"voltage_levels":[{"component":)" ID("voltage_level", "V") R"(,"nominal_kv":null,"topology_kind":"bus_breaker"}]})",
     "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
    {R"({"voltage_levels":[{"component":)" ID("voltage_level", "V") R"(,"nominal_kv":1,"topology_kind":"NODE_BREAKER"}]})",
     "error: unknown variant `NODE_BREAKER`, expected `bus_breaker` or `node_breaker`"},
    {R"({"calculated_buses":[{"voltage_level":)" ID("voltage_level", "V") R"(,"calculated_bus":18446744073709551615,"nodes":[]}]})",
     R"({"calculated_buses":[{"voltage_level":)" ID("voltage_level", "V") R"(,"calculated_bus":18446744073709551615,"nodes":[]}]})"},
    {R"({"calculated_buses":[{"voltage_level":)" ID("voltage_level", "V") R"(,"calculated_bus":1}]})",
     "error: missing field `nodes`"},
    {R"({"connectivity_nodes":[{"component":)" ID("connectivity_node", "N") R"(,"voltage_level":)" ID("voltage_level", "V") R"(,"node_number":-5}]})",
     R"({"connectivity_nodes":[{"component":)" ID("connectivity_node", "N") R"(,"voltage_level":)" ID("voltage_level", "V") R"(,"node_number":-5}]})"},
    {R"({"junctions":[{}]})", "error: missing field `component`"},
    // Terminals and switches.
    {R"({"terminals":[{"equipment":)" ID("load", "L") R"(,"terminal":1,"voltage_level":)" ID("voltage_level", "V") R"(,"connected":true,"active_power_mw":"-Infinity"}]})",
     R"({"terminals":[{"equipment":)" ID("load", "L") R"(,"terminal":1,"voltage_level":)" ID("voltage_level", "V") R"(,"connected":true,"active_power_mw":"-Infinity"}]})"},
    {R"({"terminals":[{"equipment":)" ID("load", "L") R"(,"terminal":256,"voltage_level":)" ID("voltage_level", "V") R"(,"connected":true}]})",
     "error: invalid value: integer `256`, expected u8"},
    {R"({"switches":[{"component":)" ID("switch", "W") R"(,"voltage_level":)" ID("voltage_level", "V") R"(,"kind":"load_break_switch","endpoint1":{"component":)" ID("connectivity_node", "1") R"(,"kind":"node"},"endpoint2":["node",)" ID("connectivity_node", "2") R"(],"open":false}]})",
     R"({"switches":[{"component":)" ID("switch", "W") R"(,"voltage_level":)" ID("voltage_level", "V") R"(,"kind":"load_break_switch","endpoint1":{"kind":"node","component":)" ID("connectivity_node", "1") R"(},"endpoint2":{"kind":"node","component":)" ID("connectivity_node", "2") R"(},"open":false,"retained":false}]})"},
    {R"({"switches":[{"component":)" ID("switch", "W") R"(,"voltage_level":)" ID("voltage_level", "V") R"(,"kind":"Breaker"}]})",
     "error: unknown variant `Breaker`, expected one of `breaker`, `disconnector`, `load_break_switch`"},
    // Limits and tap changers.
    {R"({"operational_limit_groups":[[)" ID("line", "L") R"(,2,"g"]]})",
     R"({"operational_limit_groups":[{"equipment":)" ID("line", "L") R"(,"terminal":2,"id":"g","properties":{},"selected":false}]})"},
    {R"({"operational_limit_groups":[[)" ID("line", "L") R"(,2]]})",
     "error: invalid length 2, expected struct OperationalLimitGroup with 8 elements"},
    {R"({"operational_limit_groups":[{"equipment":)" ID("line", "L") R"(,"terminal":1,"id":"g","current_limits":{},"active_power_limits":null}]})",
     R"({"operational_limit_groups":[{"equipment":)" ID("line", "L") R"(,"terminal":1,"id":"g","properties":{},"selected":false,"current_limits":{"temporary_limits":[]}}]})"},
    {R"({"tap_changers":[{"transformer":)" ID("branch", "T") R"(,"winding":1,"kind":"ratio","low_tap_position":-5,"load_tap_changing_capabilities":true,"regulating":false}]})",
     "error: missing field `steps`"},
    {R"({"tap_changers":[{"kind":"ratio"}]})", "error: missing field `transformer`"},
    {R"({"tap_changers":[{"transformer":)" ID("branch", "T") R"(,"winding":1,"kind":"phase","low_tap_position":-5,"load_tap_changing_capabilities":true,"regulating":true,"regulation_mode":"current","steps":[[0,"NaN",0,0,0,0,0]]}]})",
     R"({"tap_changers":[{"transformer":)" ID("branch", "T") R"(,"winding":1,"kind":"phase","low_tap_position":-5,"load_tap_changing_capabilities":true,"regulating":true,"regulation_mode":"current","steps":[{"position":0,"rho":"NaN","alpha_degrees":0.0,"resistance_deviation_percent":0.0,"reactance_deviation_percent":0.0,"conductance_deviation_percent":0.0,"susceptance_deviation_percent":0.0}]}]})"},
    // Reactive limits, boundary lines and tie lines.
    {R"({"equipment_reactive_limits":[{"equipment":)" ID("generator", "G") R"(,"limits":{"limits":{"minimum_reactive_power_mvar":-1,"maximum_reactive_power_mvar":1},"kind":"min_max"}}]})",
     R"({"equipment_reactive_limits":[{"equipment":)" ID("generator", "G") R"(,"limits":{"kind":"min_max","limits":{"minimum_reactive_power_mvar":-1.0,"maximum_reactive_power_mvar":1.0,"properties":{}}}}]})"},
    {R"({"boundary_lines":[{"component":)" ID("dangling_line", "D") R"(,"voltage_level":)" ID("voltage_level", "V") R"(,"active_power_setpoint_mw":1,"reactive_power_setpoint_mvar":0,"resistance_ohm":0,"reactance_ohm":0,"conductance_siemens":0,"susceptance_siemens":0,"generation":{"voltage_regulation_on":false}}]})",
     R"({"boundary_lines":[{"component":)" ID("dangling_line", "D") R"(,"voltage_level":)" ID("voltage_level", "V") R"(,"active_power_setpoint_mw":1.0,"reactive_power_setpoint_mvar":0.0,"resistance_ohm":0.0,"reactance_ohm":0.0,"conductance_siemens":0.0,"susceptance_siemens":0.0,"generation":{"voltage_regulation_on":false}}]})"},
    {R"({"tie_lines":[[)" ID("tie_line", "T") "," ID("dangling_line", "1") "," ID("dangling_line", "2") "]]}",
     R"({"tie_lines":[{"component":)" ID("tie_line", "T") R"(,"boundary_line1":)" ID("dangling_line", "1") R"(,"boundary_line2":)" ID("dangling_line", "2") "}]}"},
    {R"({"tie_lines":[[)" ID("tie_line", "T") "," ID("dangling_line", "1") "]]}",
     "error: invalid length 2, expected struct TieLine with 4 elements"},
    // DC side.
    {R"({"dc_grounds":[{"component":)" ID("dc_ground", "G") R"(,"dc_terminal":{"voltage_kv":1}}]})",
     R"({"dc_grounds":[{"component":)" ID("dc_ground", "G") R"(,"dc_terminal":{}}]})"},
    {R"({"dc_switches":[{"component":)" ID("dc_switch", "S") "," TERMINAL_PAIR "}]}", "error: missing field `kind`"},
    {R"({"dc_switches":[{)" TERMINAL_PAIR "}]}", "error: missing field `component`"},
    {R"({"dc_nodes":[{"component":)" ID("dc_node", "N") R"(,"voltage_kv":1.5}]})",
     R"({"dc_nodes":[{"component":)" ID("dc_node", "N") R"(,"voltage_kv":1.5}]})"},
    {R"({"dc_lines":[{"component":)" ID("dc_line", "L") R"(,"dc_terminal1":{"sequence_number":4294967296},"dc_terminal2":{}}]})",
     "error: invalid value: integer `4294967296`, expected u32"},
    // Converter stations.
    {R"({"voltage_source_converters":[{"dc_terminal2":{},"control_mode":{"dc_voltage":null},"component":)" ID("vsc", "C") R"(,"dc_terminal1":{},"q_share":"NaN","number_of_valves":12}]})",
     R"({"voltage_source_converters":[{"component":)" ID("vsc", "C") R"(,"dc_terminal1":{},"dc_terminal2":{},"number_of_valves":12,"control_mode":"dc_voltage","q_share":"NaN"}]})"},
    {R"({"voltage_source_converters":[{"component":)" ID("vsc", "C") R"(,"number_of_valves":12.0}]})",
     "error: invalid type: floating point `12.0`, expected u32"},
    {R"({"voltage_source_converters":[{"component":)" ID("vsc", "C") "}]}", "error: missing field `dc_terminal1`"},
    {R"({"voltage_source_converters":[{"component":)" ID("vsc", "C") R"(,"dc_converter_unit":null,"dc_converter_unit":null}]})",
     "error: duplicate field `dc_converter_unit`"},
    {R"({"line_commutated_converters":[[)" ID("lcc", "C") R"(,null,{},{}]]})",
     R"({"line_commutated_converters":[{"component":)" ID("lcc", "C") R"(,"dc_terminal1":{},"dc_terminal2":{}}]})"},
    {R"({"line_commutated_converters":[[)" ID("lcc", "C") R"(,null,{}]]})",
     "error: invalid length 3, expected struct LineCommutatedConverter with 39 elements"},
    {R"({"line_commutated_converters":[{"component":)" ID("lcc", "C") "," TERMINAL_PAIR R"(,"operating_mode":"Inverter"}]})",
     "error: unknown variant `Inverter`, expected `rectifier` or `inverter`"},
    {R"({"line_commutated_converters":[{"component":)" ID("lcc", "C") "," TERMINAL_PAIR R"(,"reactive_model":{"calculated_power_factor":null},"droop":1,"control_mode":"active_power_at_pcc_and_dc_voltage_droop_pilot"}]})",
     R"({"line_commutated_converters":[{"component":)" ID("lcc", "C") "," TERMINAL_PAIR R"(,"control_mode":"active_power_at_pcc_and_dc_voltage_droop_pilot","reactive_model":"calculated_power_factor"}]})"},
};

// Inputs whose two readers word their errors differently cannot go in the table, since each row
// has a single expected text; they have tests of their own below.
TEST(DetailedConnectivityRecords, BothReadersAgreeAndTheWriterRestoresStoredOrder) {
  for (const DetailedConnectivityCase& c : k_cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // input tells which row failed, as the rows have no names.
    EXPECT_EQ(from_text(c.input), c.expected) << "input: " << c.input;
    EXPECT_EQ(from_held(c.input), c.expected) << "held input: " << c.input;
  }
}

// Records whose names are absent, empty, or too long to be held in place read back equal from the
// compact text, over text and held.
TEST(DetailedConnectivityRecords, NamesOfEveryKindReadBackEqual) {
  tx::DetailedConnectivity connectivity;
  // The order fixes the indices used below: 0 keeps no name, 1 gets the empty one, 2 the long one.
  for (const char* local : {"absent", "empty", "long"}) {
    // Only the component is given, so `name` keeps its default, which the last checks show to be
    // no value at all.
    connectivity.component_metadata.push_back(tx::ComponentMetadata{core::new_component_id("bus", local).value()});
  }
  connectivity.component_metadata[1].name = "";
  connectivity.component_metadata[2].name = std::string(40, 'n');
  // Both readers get this same text, so a failure in only one half of the test points at that
  // reader and not at the writer.
  const std::string compact = write_detailed_connectivity_compact(connectivity);
  json::Result<tx::DetailedConnectivity> text = read_detailed_connectivity_text(compact);
  // This must stop the test, because the next line dereferences the result, which holds no
  // container after a failed read.
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(text->component_metadata, connectivity.component_metadata);
  json::Result<json::ValueTree> tree = json::parse_value_tree(compact);
  ASSERT_TRUE(tree.ok());
  json::Result<tx::DetailedConnectivity> held = read_detailed_connectivity_buffered(tree->root());
  ASSERT_TRUE(held.ok()) << held.error().message();
  EXPECT_EQ(held->component_metadata, connectivity.component_metadata);
  // The three kinds are also checked one by one, so that a mix-up of an absent name with an empty
  // one shows directly and does not depend on how whole records compare.
  EXPECT_FALSE(held->component_metadata[0].name.has_value());
  EXPECT_EQ(held->component_metadata[1].name, "");
  EXPECT_EQ(held->component_metadata[2].name, std::string(40, 'n'));
}

// A null enumeration: over text "expected value" (no word starts there), held an invalid type.
TEST(DetailedConnectivityRecords, NullEnumerationDiffersOnlyInItsError) {
  // The null stands where an enumeration word is required. It is not treated as an absent optional
  // member, so both readers must refuse it.
  const std::string input =
      R"({"dc_converter_units":[{"component":)" ID("dc_converter_unit", "U") R"(,"operation_mode":null}]})";
  EXPECT_EQ(from_text(input), "error: expected value");
  EXPECT_EQ(from_held(input), "error: invalid type: null, expected string or map");
}

// The container has 28 member lists, so a positional input with 29 is one too long. Each reader
// notices this at a different point, hence the two messages.
TEST(DetailedConnectivityRecords, SurplusPositionalListsDifferOnlyInTheirError) {
  std::string lists = "[";
  // Each list but the first brings its own comma, giving `[[],[],...]` with 29 empty lists.
  for (int i = 0; i < 29; ++i) lists += i == 0 ? "[]" : ",[]";
  lists += "]";
  // The text reader finds the surplus only when, after the 28th list, the input goes on instead of
  // closing. It has not counted the rest, so its message has no length.
  EXPECT_EQ(from_text(lists), "error: trailing characters");
  // The held reader has the whole array before it and can name the full length, 29.
  EXPECT_EQ(from_held(lists), "error: invalid length 29, expected 28 elements in sequence");
  // An error inside the first 28 lists is reported before the surplus.
  std::string broken = lists;
  // The first `,[]` belongs to the second list, so that element becomes a map while the array
  // still has 29 elements. The replacement is as long as what it replaces, and the other lists
  // stay as they were.
  broken.replace(broken.find(",[]"), 3, ",{}");
  EXPECT_EQ(from_held(broken), "error: invalid type: map, expected a sequence");
}

// Lines and columns count from 1. In the second line two spaces fill columns 1 and 2,
// `"junctions"` takes 3 to 13, then come the colon, a space, `[` at 16, `{` at 17 and `}` at 18. A
// missing member is thus reported at the brace that closes the record, the first point where it is
// known to be missing.
TEST(DetailedConnectivityRecords, TextErrorsCarryThePosition) {
  json::Result<tx::DetailedConnectivity> read = read_detailed_connectivity_text("{\n  \"junctions\": [{}]\n}");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), "missing field `component` at line 2 column 18");
}

TEST(DetailedConnectivityWriters, ThreeFormsCarryTheSameMembers) {
  // The values are picked for the writer's special cases: property keys out of order, a newline
  // and a quote inside a string, a control character, and a float small enough to be written with
  // an exponent. In the raw literal, `\n` is a backslash and a letter, which the JSON reader turns
  // into a newline.
  const std::string input = R"({"component_metadata":[{"component":)" ID("bus", "1") R"(,"properties":{"b":"x\n\"","a":"\u001f"}}],"tap_changers":[{"transformer":)" ID("branch", "T") R"(,"winding":2,"kind":"ratio","low_tap_position":0,"voltage_step_increment_percent":0.000001,"load_tap_changing_capabilities":false,"regulating":false,"steps":[]}]})";
  json::Result<tx::DetailedConnectivity> read = read_detailed_connectivity_text(input);
  ASSERT_TRUE(read.ok()) << read.error().message();
  const std::string compact = write_detailed_connectivity_compact(*read);
  const std::string pretty = write_detailed_connectivity_pretty(*read);
  // Keys come out sorted, `a` before `b`, although the input has them the other way round, and the
  // escapes are written again as they were read.
  EXPECT_NE(compact.find(R"("properties":{"a":"\u001f","b":"x\n\""})"), std::string::npos) << compact;
  // 0.000001 is written in its short exponent form, `1e-6`.
  EXPECT_NE(compact.find(R"("voltage_step_increment_percent":1e-6)"), std::string::npos) << compact;
  // The indented text is the compact text with white space outside strings.
  std::string squeezed;
  // Tracks whether the loop is between quotes. Spaces there are part of a value and must be kept;
  // outside they are layout.
  bool in_string = false;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    const char ch = pretty[i];
    if (in_string) {
      squeezed += ch;
      // Copies the escaped character together with its backslash, so the quote in `\"` does not
      // end the string early. The extra step stays within the text because in well-formed JSON a
      // backslash inside a string is followed by at least one character.
      if (ch == '\\') squeezed += pretty[++i];
      if (ch == '"') in_string = false;
    } else if (ch == '"') {
      in_string = true;
      // Only spaces and newlines are dropped further down. Any other layout character, a tab for
      // example, would stay and make the comparison fail.
      squeezed += ch;
    } else if (ch != ' ' && ch != '\n') {
      squeezed += ch;
    }
  }
  EXPECT_EQ(squeezed, compact);
  // The 25 characters are the brace, the newline, two spaces of indent, the 16 of
  // `"omitted_fields"`, the colon and space, `[]` and the comma. They show that the text starts
  // with the first member in stored order and keeps an empty list on one line.
  EXPECT_EQ(pretty.substr(0, 25), "{\n  \"omitted_fields\": [],");

  // The value tree keeps members by name; it holds the same values.
  const json::ValueTree tree = write_detailed_connectivity_value(*read);
  ASSERT_TRUE(tree.root().is_object());
  // Sorted by name, the tree starts with `boundary_lines`, where the text starts with
  // `omitted_fields`. Index 27 below is the last of the 28 members.
  EXPECT_EQ(tree.root().member_name(0), "boundary_lines");
  EXPECT_EQ(tree.root().member_name(27), "voltage_source_converters");
  const json::Value changer = tree.root().find("tap_changers")->element(0);
  // Nested records are sorted as well: `kind` comes first here, while the stored order of a tap
  // changer starts with `transformer`.
  EXPECT_EQ(changer.member_name(0), "kind");
  // Parsed with sorted members to match the order of the written tree. In the order of the compact
  // text, the two texts compared below would differ even with equal values.
  json::Result<json::ValueTree> reparsed = json::parse_value_tree(compact, json::ObjectOrder::sorted);
  ASSERT_TRUE(reparsed.ok());
  EXPECT_EQ(json::to_json_text(tree.root(), json::Layout::compact),
            json::to_json_text(reparsed->root(), json::Layout::compact));
}

// Compares written texts because float equality cannot tell these cases apart: `0.0 == -0.0` is
// true, and a NaN is unequal even to itself. The text keeps the sign of zero and writes NaN as a
// fixed string, so a copy gives the same text and a changed sign does not.
TEST(DetailedConnectivityWriters, NegativeZeroAndOrderMakeDifferentCompactTexts) {
  tx::DetailedConnectivity a;
  const tx::ComponentId v = core::new_component_id("voltage_level", "V").value();
  const tx::ComponentId w = core::new_component_id("voltage_level", "W").value();
  a.voltage_levels.push_back(tx::VoltageLevel{.component = v, .nominal_kv = 0.0});
  a.voltage_levels.push_back(tx::VoltageLevel{.component = w, .nominal_kv = std::nan("")});
  tx::DetailedConnectivity b = a;
  b.voltage_levels[0].nominal_kv = -0.0;
  // Holds the same two voltage levels as `a`, swapped; the order within a list is part of the
  // text.
  tx::DetailedConnectivity c = a;
  std::swap(c.voltage_levels[0], c.voltage_levels[1]);
  const std::string text = write_detailed_connectivity_compact(a);
  EXPECT_EQ(text, write_detailed_connectivity_compact(tx::DetailedConnectivity(a)));
  EXPECT_NE(text, write_detailed_connectivity_compact(b));
  EXPECT_NE(text, write_detailed_connectivity_compact(c));
  EXPECT_NE(text.find(R"("nominal_kv":"NaN")"), std::string::npos);
}

// The plain tree is the stored tree with every non-finite float as null, at any depth; finite
// floats (negative zero too), strings and integers are untouched.
TEST(DetailedConnectivityWriters, PlainTreeNullsOnlyNonFiniteFloats) {
  // Mixes non-finite floats with lookalikes. The name `NaN` and the property
  // `"Infinity":"-Infinity"` are plain strings and must survive. The floats sit at different
  // depths: directly in a record, in a positional step, in a terminal and in a droop curve
  // segment.
  const std::string input = R"({"voltage_levels":[{"component":)" ID("voltage_level", "V") R"(,"nominal_kv":-0.0,"high_voltage_limit_kv":"-Infinity","topology_kind":"node_breaker","buses":[7]}],"component_metadata":[{"component":)" ID("bus", "1") R"(,"name":"NaN","properties":{"Infinity":"-Infinity"}}],"tap_changers":[{"transformer":)" ID("branch", "T") R"(,"winding":1,"kind":"phase","low_tap_position":-5,"load_tap_changing_capabilities":true,"regulating":false,"steps":[[0,"NaN",1.5,0,0,0,0]]}],"voltage_source_converters":[{"component":)" ID("vsc", "C") R"(,"dc_terminal1":{"active_power_mw":"Infinity"},"dc_terminal2":{},"idle_loss_mw":"Infinity","droop_curve":{"segments":[{"minimum_voltage_kv":"-Infinity","maximum_voltage_kv":2.0,"k":"NaN"}]}}]})";
  json::Result<tx::DetailedConnectivity> read = read_detailed_connectivity_text(input);
  ASSERT_TRUE(read.ok()) << read.error().message();
  const std::string stored = json::to_json_text(write_detailed_connectivity_value(*read).root(), json::Layout::compact);
  const std::string plain =
      json::to_json_text(write_detailed_connectivity_plain_value(*read).root(), json::Layout::compact);
  // Guards against a plain tree that changes nothing.
  EXPECT_NE(plain, stored);

  // Expected: the stored text with the non-finite float strings that are values of float members
  // replaced; the string member `name` and the properties keep their texts.
  std::string expected = stored;
  // Each pattern includes the member name, so the lookalike strings cannot match. Only the first
  // pair spells out its type; the list takes its element type from it and the braces that follow
  // are converted to that type.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{R"("high_voltage_limit_kv":"-Infinity")",
                                                                      R"("high_voltage_limit_kv":null)"},
                                 {R"("rho":"NaN")", R"("rho":null)"},
                                 {R"("active_power_mw":"Infinity")", R"("active_power_mw":null)"},
                                 {R"("idle_loss_mw":"Infinity")", R"("idle_loss_mw":null)"},
                                 {R"("k":"NaN")", R"("k":null)"},
                                 {R"("minimum_voltage_kv":"-Infinity")", R"("minimum_voltage_kv":null)"}}) {
    // Only the first match is replaced, which is enough because each of these name and value pairs
    // occurs once in the input. A new input that repeats one would need a loop here.
    const std::size_t at = expected.find(from);
    // Without this stop, a pattern that is not found would pass `npos` to `replace`, which throws
    // and hides which pattern was missing.
    ASSERT_NE(at, std::string::npos) << from << " in " << stored;
    expected.replace(at, from.size(), to);
  }
  EXPECT_EQ(plain, expected);
  EXPECT_NE(plain.find(R"("name":"NaN")"), std::string::npos);
  EXPECT_NE(plain.find(R"("properties":{"Infinity":"-Infinity"})"), std::string::npos);
  EXPECT_NE(plain.find(R"("nominal_kv":-0.0)"), std::string::npos) << plain;
  // The plain tree keeps its members sorted by name, like the stored one.
  EXPECT_EQ(write_detailed_connectivity_plain_value(*read).root().member_name(0), "boundary_lines");
}

// The name matchers that other readers share list the members in the order of the records' tables.
template <class R>
void expect_matcher_follows_table(FieldMatch (*matcher)(std::string_view) noexcept, std::string_view record) {
  // The table of the record type is the reference, and a matcher has to return each name's index
  // in it. If two names were swapped in a matcher, both would still be recognised but with
  // exchanged numbers, so the check compares the index and not just the success.
  const auto& names = RecordLayout<R>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(matcher(names[i]), (FieldMatch{static_cast<std::uint8_t>(i), false})) << record << "." << names[i];
  }
  // An unknown name must come back marked as ignored. The index that goes with it is not checked.
  EXPECT_TRUE(matcher("not_a_member").ignored) << record;
}

TEST(DetailedConnectivityRecords, NameMatchersFollowTheTables) {
  // The record type has to be written out because all matchers have the same signature and it
  // cannot be deduced. A matcher paired with the wrong record therefore compiles and shows up only
  // when the test runs. A new shared matcher needs its own line here to be covered.
  expect_matcher_follows_table<tx::DetailedConnectivity>(&match_detailed_connectivity_field, "DetailedConnectivity");
  expect_matcher_follows_table<tx::ComponentMetadata>(&match_component_metadata_field, "ComponentMetadata");
  expect_matcher_follows_table<tx::Subnetwork>(&match_subnetwork_field, "Subnetwork");
  expect_matcher_follows_table<tx::Substation>(&match_substation_field, "Substation");
  expect_matcher_follows_table<tx::VoltageLevel>(&match_voltage_level_field, "VoltageLevel");
  expect_matcher_follows_table<tx::BusBreakerBus>(&match_bus_breaker_bus_field, "BusBreakerBus");
  expect_matcher_follows_table<tx::CalculatedBus>(&match_calculated_bus_field, "CalculatedBus");
  expect_matcher_follows_table<tx::ConnectivityNode>(&match_connectivity_node_field, "ConnectivityNode");
  expect_matcher_follows_table<tx::BusbarSection>(&match_busbar_section_field, "BusbarSection");
  expect_matcher_follows_table<tx::Terminal>(&match_terminal_field, "Terminal");
  expect_matcher_follows_table<tx::TopologySwitch>(&match_topology_switch_field, "TopologySwitch");
  expect_matcher_follows_table<tx::InternalConnection>(&match_internal_connection_field, "InternalConnection");
  expect_matcher_follows_table<tx::OperationalLimitGroup>(&match_operational_limit_group_field, "OperationalLimitGroup");
  // The matcher and the record have different names here; the pairing rests on the table of
  // `LimitSet`.
  expect_matcher_follows_table<tx::LimitSet>(&match_loading_limits_field, "LimitSet");
  expect_matcher_follows_table<tx::TemporaryLimit>(&match_temporary_limit_field, "TemporaryLimit");
  expect_matcher_follows_table<tx::TapChanger>(&match_tap_changer_field, "TapChanger");
  expect_matcher_follows_table<tx::TapChangerStep>(&match_tap_changer_step_field, "TapChangerStep");
  expect_matcher_follows_table<tx::BoundaryLine>(&match_boundary_line_field, "BoundaryLine");
  expect_matcher_follows_table<tx::BoundaryLineGeneration>(&match_boundary_line_generation_field, "BoundaryLineGeneration");
  expect_matcher_follows_table<tx::TieLine>(&match_tie_line_field, "TieLine");
  expect_matcher_follows_table<tx::DcConverterUnit>(&match_dc_converter_unit_field, "DcConverterUnit");
  expect_matcher_follows_table<tx::DcTopologicalNode>(&match_dc_topological_node_field, "DcTopologicalNode");
  expect_matcher_follows_table<tx::DcNode>(&match_dc_node_field, "DcNode");
  expect_matcher_follows_table<tx::DcTerminal>(&match_dc_terminal_field, "DcTerminal");
  expect_matcher_follows_table<tx::DcGround>(&match_dc_ground_field, "DcGround");
  expect_matcher_follows_table<tx::DcBusbar>(&match_dc_busbar_field, "DcBusbar");
  expect_matcher_follows_table<tx::DcLine>(&match_dc_line_field, "DcLine");
  expect_matcher_follows_table<tx::DcSeriesDevice>(&match_dc_series_device_field, "DcSeriesDevice");
  expect_matcher_follows_table<tx::DcSwitch>(&match_dc_switch_field, "DcSwitch");
  expect_matcher_follows_table<tx::VoltageSourceConverter>(&match_voltage_source_converter_field, "VoltageSourceConverter");
  expect_matcher_follows_table<tx::DroopCurveSegment>(&match_droop_curve_segment_field, "DroopCurveSegment");
  expect_matcher_follows_table<tx::LineCommutatedConverter>(&match_line_commutated_converter_field, "LineCommutatedConverter");
}

}  // namespace
}  // namespace kelvane::facade

#undef ID
#undef TERMINAL_PAIR
