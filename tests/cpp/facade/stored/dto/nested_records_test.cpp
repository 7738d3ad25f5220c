// Records nested in the balanced network's element records, each read over JSON text and over a
// held value and written back: one table of cases per record. A case gives the text in, the road(s)
// it is read on, and the compact text written back or the refusal's message.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/collection_records.h"
#include "facade/stored/dto/set_records.h"
#include "facade/stored/dto/solution_records.h"

namespace kelvane::facade {
namespace {

// Picks the reader or readers a case runs through. `both` is for input on which the two readers
// must agree to the letter; `text` and `held` are for input where the outcome depends on the
// reader, so such input often appears twice in a table, once per road, with a different expected
// string.
enum class Road { both, text, held };

// A plain aggregate of views over string literals, so the tables can be `constexpr` and nothing is
// copied. The literals live for the whole program, which keeps the views valid; a case built from
// a temporary `std::string` would dangle.
struct Case {
  Road road;
  std::string_view input;
  // The empty shorthand fits only input that already has the written form: compact, fields in
  // written order, floats with a decimal part. `{"participate":true}` qualifies, but `{"width":1}`
  // does not, because it comes back as `{"width":1.0}`. An empty output cannot be asked for.
  std::string_view expected;  // empty: the input itself
};

// The value read from `text` by `Codec` and written back compactly, or "error: {message}".
template <class T, class Codec = DefaultCodec<T>>
std::string nested_records_rewrite(std::string_view text, bool held) {
  // Shared by both roads and written to only after a read has succeeded. Each refusal returns its
  // own string first, so a half-written record never mixes with an error message.
  core::json::TextWriter writer(core::json::Layout::compact);
  // The branches cannot be merged into one, because the two sources are different types and each
  // has its own set-up and checks. What they share is `Codec`, whose `read` has to accept either
  // source; that is what lets one table compare the two roads.
  if (held) {
    // The held road first turns the text into a tree and then reads the record from its root. The
    // tree is a local of this branch, so it outlives the reader, the read and the write below.
    core::json::Result<core::json::ValueTree> tree = core::json::parse_value_tree(text);
    // A failure to parse gets the same "error: " prefix as a refusal by the codec, so an expected
    // message does not show which of the two steps produced it.
    if (!tree.ok()) return "error: " + tree.error().message();
    core::json::HeldReader source(tree->root());
    core::json::Result<T> value = Codec::read(source);
    if (!value.ok()) return "error: " + value.error().message();
    Codec::write(writer, *value);
  } else {
    core::json::Reader source(text);
    core::json::Result<T> value = Codec::read(source);
    if (!value.ok()) return "error: " + value.error().message();
    // Checked after the record itself has been read, so a record that read well can still be
    // refused for how its text ends. The check comes before the write, which keeps a refused input
    // from returning any output.
    core::json::Status finished = source.finish();
    if (!finished.ok()) return "error: " + finished.error().message();
    Codec::write(writer, *value);
  }
  return writer.take();
}

// `T` appears only in the template argument, so callers must name the record; it selects
// `DefaultCodec<T>` for every row. `EXPECT_EQ` does not stop the loop, so one run reports all
// failing rows of a table.
template <class T>
void check_table(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const std::string_view expected = c.expected.empty() ? c.input : c.expected;
    // Both conditions exclude the opposite road instead of naming their own, so `Road::both`
    // passes the two of them and yields two separate checks against the same expected string.
    if (c.road != Road::held) {
      // The row is printed with the failure because all rows share this source line; without the
      // input and the road a failure could not be traced back to its case.
      EXPECT_EQ(nested_records_rewrite<T>(c.input, false), expected) << "text road, input: " << c.input;
    }
    if (c.road != Road::text) {
      EXPECT_EQ(nested_records_rewrite<T>(c.input, true), expected) << "held road, input: " << c.input;
    }
  }
}

// The refusal for null in a required float, shared by several tables and already carrying the
// "error: " prefix. An optional float takes null as absent instead: in the HvdcConverter table
// `"loss_factor_percent":null` gives this message, while `"voltage_setpoint_kv":null` is accepted
// and left out of the output.
constexpr std::string_view k_null_float =
    "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\"";

// A macro and not a constant, because the cases are built by joining adjacent string literals at
// compile time, which a `string_view` cannot take part in. The text is already in written form, so
// it serves in both input and expected strings.
#define EQUIPMENT R"({"component_type":"bus","local_id":"7"})"

// Covers the two ways a record can be given: as an object, where keys may come in any order and
// unknown ones such as `note` are skipped, and as an array, where position decides the field.
// Either way it is written back as an object with `equipment` first.
TEST(NestedRecords, TerminalReference) {
  // The bounds of u8 are probed from both sides: 0 and 255 come back unchanged, 256 and -1 are an
  // invalid value, and 1.5 is an invalid type because it is no integer at all. `{}` lacks both
  // fields but names `equipment`, the first in written order. An array that is too short reads the
  // same on both roads; one that is too long gives "trailing characters" over text and a count
  // over a held value.
  static constexpr Case cases[] = {
      {Road::both, R"({"terminal":1,"equipment":)" EQUIPMENT "}", R"({"equipment":)" EQUIPMENT R"(,"terminal":1})"},
      {Road::both, R"({"equipment":)" EQUIPMENT R"(,"terminal":0})", ""},
      {Road::both, R"({"equipment":)" EQUIPMENT R"(,"terminal":255})", ""},
      {Road::both, R"({"equipment":)" EQUIPMENT R"(,"terminal":256})", "error: invalid value: integer `256`, expected u8"},
      {Road::both, R"({"equipment":)" EQUIPMENT R"(,"terminal":-1})", "error: invalid value: integer `-1`, expected u8"},
      {Road::both, R"({"equipment":)" EQUIPMENT R"(,"terminal":1.5})",
       "error: invalid type: floating point `1.5`, expected u8"},
      {Road::both, R"({"equipment":)" EQUIPMENT "}", "error: missing field `terminal`"},
      {Road::both, "{}", "error: missing field `equipment`"},
      {Road::both, R"({"equipment":)" EQUIPMENT R"(,"equipment":)" EQUIPMENT "}", "error: duplicate field `equipment`"},
      {Road::both, R"({"note":[1,2],"equipment":)" EQUIPMENT R"(,"terminal":3})", R"({"equipment":)" EQUIPMENT R"(,"terminal":3})"},
      {Road::both, "[" EQUIPMENT ",2]", R"({"equipment":)" EQUIPMENT R"(,"terminal":2})"},
      {Road::both, "[]", "error: invalid length 0, expected struct TerminalReference with 2 elements"},
      {Road::both, "[" EQUIPMENT "]", "error: invalid length 1, expected struct TerminalReference with 2 elements"},
      {Road::text, "[" EQUIPMENT ",2,3]", "error: trailing characters"},
      {Road::held, "[" EQUIPMENT ",2,3]", "error: invalid length 3, expected 2 elements in sequence"},
      {Road::both, R"("bus")", "error: invalid type: string \"bus\", expected struct TerminalReference"},
      {Road::held, "null", "error: invalid type: null, expected struct TerminalReference"},
  };
  check_table<tx::TerminalReference>(cases);
}

// Four required floats. The first row gives them in reverse order as integers and expects them in
// written order with a decimal part, so `4` for `b_to` ends up last as `4.0`.
TEST(NestedRecords, BranchCharging) {
  // Some rows are wrong in two ways and so pin which refusal wins. `{"b_fr":1,"b_fr":2}` also
  // lacks three fields, yet the duplicate is reported; `{"g_fr":true}` lacks three as well, yet
  // the type is. Missing fields are named only once the object has been read through without
  // another refusal.
  static constexpr Case cases[] = {
      {Road::both, R"({"b_to":4,"g_to":3,"b_fr":2,"g_fr":1})", R"({"g_fr":1.0,"b_fr":2.0,"g_to":3.0,"b_to":4.0})"},
      {Road::both, R"({"g_fr":1,"b_fr":2,"g_to":3})", "error: missing field `b_to`"},
      {Road::both, R"({"b_fr":1,"b_fr":2})", "error: duplicate field `b_fr`"},
      {Road::both, R"({"g_fr":1,"b_fr":2,"g_to":3,"b_to":4,"note":{"a":[1]}})", R"({"g_fr":1.0,"b_fr":2.0,"g_to":3.0,"b_to":4.0})"},
      {Road::both, "[1,2,3,4]", R"({"g_fr":1.0,"b_fr":2.0,"g_to":3.0,"b_to":4.0})"},
      {Road::text, "[1,2,3,4,5]", "error: trailing characters"},
      {Road::held, "[1,2,3,4,5]", "error: invalid length 5, expected 4 elements in sequence"},
      {Road::both, "[1,2]", "error: invalid length 2, expected struct BranchCharging with 4 elements"},
      {Road::both, "true", "error: invalid type: boolean `true`, expected struct BranchCharging"},
      {Road::both, R"({"g_fr":true})", "error: invalid type: boolean `true`, expected f64"},
  };
  check_table<tx::BranchCharging>(cases);
}

// Null is refused even when the three fields before it are good, while the string "NaN" is a valid
// float. It is accepted by position as well as by key, and it is written back as a string because
// JSON has no number for it.
TEST(NestedRecords, BranchSolution) {
  static constexpr Case cases[] = {
      {Road::both, "{}", "error: missing field `pf`"},
      {Road::both, R"({"pf":1,"qf":2,"pt":3,"qt":null})", k_null_float},
      {Road::both, "[1,2,3]", "error: invalid length 3, expected struct BranchSolution with 4 elements"},
      {Road::both, R"([1,2,3,"NaN"])", R"({"pf":1.0,"qf":2.0,"pt":3.0,"qt":"NaN"})"},
  };
  check_table<tx::BranchSolution>(cases);
}

// The names for non-finite values must match exactly: "Infinity" is kept as a string, but the
// shorter "inf" is refused with the list of accepted spellings.
TEST(NestedRecords, BranchCurrentRatings) {
  static constexpr Case cases[] = {
      {Road::both, R"({"c_rating_a":1,"c_rating_b":"Infinity","c_rating_c":3})",
       R"({"c_rating_a":1.0,"c_rating_b":"Infinity","c_rating_c":3.0})"},
      {Road::both, R"({"c_rating_a":1,"c_rating_b":"inf","c_rating_c":3})",
       "error: invalid value: string \"inf\", expected a number or one of \"Infinity\", \"-Infinity\", \"NaN\""},
      {Road::both, "[1,2,3]", R"({"c_rating_a":1.0,"c_rating_b":2.0,"c_rating_c":3.0})"},
      {Road::both, "[1,2]", "error: invalid length 2, expected struct BranchCurrentRatings with 3 elements"},
  };
  check_table<tx::BranchCurrentRatings>(cases);
}

// The six required numbers of the record, with no comma at either end, so a case must supply the
// one before it. It cannot double as output, because `mva_base` goes in as `100` and comes back as
// `100.0`.
#define TC_LIMITS R"("tap_min":0.9,"tap_max":1.1,"band_min":0.98,"band_max":1.02,"ntp":33,"mva_base":100)"
// Builds the written form for input that used `TC_LIMITS`. The arguments must be string literals.
// `mode` is put between quotes, while `bus` is pasted bare so that it can be `null` or `4`. `rest`
// lands just before `tap_min` and would have to end with its own comma; an empty literal leaves
// nothing there.
#define TC_OUT(mode, bus, rest)                                                                                       \
  R"({"mode":")" mode R"(","enabled":true,"controlled_bus":)" bus R"(,"controlled_bus_on_winding_side":false,)" rest \
  R"("tap_min":0.9,"tap_max":1.1,"band_min":0.98,"band_max":1.02,"ntp":33,"mva_base":100.0})"

// Shows three treatments of a field that is not given. `controlled_bus` is written as null,
// `controlled_bus_on_winding_side` becomes false, and `regulating_terminal` and
// `winding_connection_angle` are left out. Absent and null are not the same for the boolean:
// leaving out the key is fine, but an explicit null is refused. `mode` may be a string or a map
// with a single key and a null payload; the held road also takes `{}` as that payload.
TEST(NestedRecords, TransformerControl) {
  // The length in a short-array message is the index of the first element that could not be filled
  // in, not the count given. `["voltage",true,null]` has three elements but reports 5: indexes 3
  // and 4 fall back to their defaults, and index 5, `tap_min`, is required. `["voltage",true]`
  // reports 2, because `controlled_bus` needs its place in an array although its key may be left
  // out of an object. Eleven elements are enough, since the twelfth is optional.
  static constexpr Case cases[] = {
      {Road::both, R"({"mode":"voltage","enabled":true,)" TC_LIMITS "}", TC_OUT("voltage", "null", "")},
      {Road::both, R"({"mode":"fixed","enabled":true,"controlled_bus":4,)" TC_LIMITS "}", TC_OUT("fixed", "4", "")},
      {Road::both, R"({"mode":"voltage","enabled":true,"tap_min":0.9,"tap_max":1.1,"band_min":0.98,"band_max":1.02,"mva_base":100})",
       "error: missing field `ntp`"},
      {Road::both, R"({"enabled":true,"tap_min":0.9})", "error: missing field `mode`"},
      {Road::both, R"({"mode":"voltage","enabled":true,"controlled_bus_on_winding_side":null,)" TC_LIMITS "}",
       "error: invalid type: null, expected a boolean"},
      {Road::both, R"({"mode":"voltage","enabled":true,"controlled_bus":null,)" TC_LIMITS "}", TC_OUT("voltage", "null", "")},
      {Road::both, R"({"mode":"voltage","enabled":true,"controlled_bus":-1,)" TC_LIMITS "}",
       "error: invalid value: integer `-1`, expected usize"},
      {Road::both, R"({"mode":"Voltage","enabled":true,)" TC_LIMITS "}",
       "error: unknown variant `Voltage`, expected one of `fixed`, `voltage`, `reactive_flow`, `active_flow`, "
       "`dc_line_quantity`, `asymmetric_active_flow`"},
      {Road::both, R"({"mode":{"active_flow":null},"enabled":true,)" TC_LIMITS "}", TC_OUT("active_flow", "null", "")},
      {Road::held, R"({"mode":{"active_flow":{}},"enabled":true,)" TC_LIMITS "}", TC_OUT("active_flow", "null", "")},
      {Road::both, R"({"mode":{"active_flow":0},"enabled":true,)" TC_LIMITS "}",
       "error: invalid type: integer `0`, expected unit"},
      {Road::text, R"({"mode":1,"enabled":true,)" TC_LIMITS "}", "error: expected value"},
      {Road::held, R"({"mode":1,"enabled":true,)" TC_LIMITS "}", "error: invalid type: integer `1`, expected string or map"},
      {Road::held, R"({"mode":{},"enabled":true,)" TC_LIMITS "}", "error: invalid value: map, expected map with a single key"},
      {Road::held, R"({"mode":{"fixed":null,"voltage":null},"enabled":true,)" TC_LIMITS "}",
       "error: invalid value: map, expected map with a single key"},
      {Road::both, R"({"mode":"voltage","enabled":true,"ntp":4294967296,"tap_min":0.9})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {Road::both, R"({"mode":"voltage","enabled":true,"tap_min":0.9,"tap_max":1.1,"band_min":0.98,"band_max":"NaN","ntp":33,"mva_base":100})",
       R"({"mode":"voltage","enabled":true,"controlled_bus":null,"controlled_bus_on_winding_side":false,"tap_min":0.9,"tap_max":1.1,"band_min":0.98,"band_max":"NaN","ntp":33,"mva_base":100.0})"},
      {Road::both, R"(["voltage",true,2,true,{"equipment":)" EQUIPMENT R"(,"terminal":1},0.9,1.1,0.98,1.02,33,100,30])",
       R"({"mode":"voltage","enabled":true,"controlled_bus":2,"controlled_bus_on_winding_side":true,"regulating_terminal":{"equipment":)" EQUIPMENT
       R"(,"terminal":1},"tap_min":0.9,"tap_max":1.1,"band_min":0.98,"band_max":1.02,"ntp":33,"mva_base":100.0,"winding_connection_angle":30.0})"},
      {Road::both, R"(["voltage",true,null,false,null,0.9,1.1,0.98,1.02,33,100])", TC_OUT("voltage", "null", "")},
      {Road::both, R"(["voltage",true,null])", "error: invalid length 5, expected struct TransformerControl with 12 elements"},
      {Road::both, R"(["voltage",true])", "error: invalid length 2, expected struct TransformerControl with 12 elements"},
      {Road::text, R"(["voltage",true,null,false,null,0.9,1.1,0.98,1.02,33,100,null,1])", "error: trailing characters"},
      {Road::held, R"(["voltage",true,null,false,null,0.9,1.1,0.98,1.02,33,100,null,1])",
       "error: invalid length 13, expected 12 elements in sequence"},
      {Road::both, "7", "error: invalid type: integer `7`, expected struct TransformerControl"},
  };
  check_table<tx::TransformerControl>(cases);
}

// The first two fields in written order, without braces or a comma at the end, so the same text
// opens both the input and the expected output. Rows that vary `kind` or leave out `component`
// spell the text out instead.
#define CONVERTER_HEAD R"("component":{"component_type":"Converter","local_id":"C1"},"kind":"lcc")"

// Optional fields given as null or not at all vanish from the output; they are not written as
// null. `kind` also accepts the map form `{"lcc":null}` but is written as a plain string, and its
// names are case sensitive, so `LCC` is refused.
TEST(NestedRecords, HvdcConverter) {
  // The array form nests: `["Converter","C1"]` fills `component`, and `[["Gen","G"],1]` fills a
  // terminal whose equipment is itself an array. Three elements are enough because the five after
  // them are optional, whereas two stop at index 2, the required `loss_factor_percent`. The row
  // with `x` shows that an unknown value is skipped whole, however deep, so the repeated `kind`
  // after it is still noticed.
  static constexpr Case cases[] = {
      {Road::both, "{" CONVERTER_HEAD R"(,"loss_factor_percent":1})", "{" CONVERTER_HEAD R"(,"loss_factor_percent":1.0})"},
      {Road::both, R"({"component":{"component_type":"Converter","local_id":"C1"},"kind":{"lcc":null},"loss_factor_percent":1})",
       "{" CONVERTER_HEAD R"(,"loss_factor_percent":1.0})"},
      {Road::both, R"({"component":{"component_type":"Converter","local_id":"C1"},"kind":"LCC","loss_factor_percent":1})",
       "error: unknown variant `LCC`, expected `vsc` or `lcc`"},
      {Road::text, R"({"component":{"component_type":"Converter","local_id":"C1"},"kind":null,"loss_factor_percent":1})",
       "error: expected value"},
      {Road::held, R"({"component":{"component_type":"Converter","local_id":"C1"},"kind":null,"loss_factor_percent":1})",
       "error: invalid type: null, expected string or map"},
      {Road::both, "{" CONVERTER_HEAD R"(,"loss_factor_percent":null})", k_null_float},
      {Road::both, "{" CONVERTER_HEAD R"(,"loss_factor_percent":"NaN","voltage_setpoint_kv":null})",
       "{" CONVERTER_HEAD R"(,"loss_factor_percent":"NaN"})"},
      {Road::both, "{" CONVERTER_HEAD R"(,"loss_factor_percent":1,"x":[1,{"y":[]}],"kind":"vsc"})", "error: duplicate field `kind`"},
      {Road::both, R"({"loss_factor_percent":1})", "error: missing field `component`"},
      {Road::both, R"([["Converter","C1"],"lcc",1])", "{" CONVERTER_HEAD R"(,"loss_factor_percent":1.0})"},
      {Road::both, R"([["Converter","C1"],"lcc"])", "error: invalid length 2, expected struct HvdcConverter with 8 elements"},
      {Road::both, R"([["Converter","C1"],"vsc",1,true,400,-20,0.9,[["Gen","G"],1]])",
       R"({"component":{"component_type":"Converter","local_id":"C1"},"kind":"vsc","loss_factor_percent":1.0,"voltage_regulator_on":true,)"
       R"("voltage_setpoint_kv":400.0,"reactive_power_setpoint_mvar":-20.0,"power_factor":0.9,"regulating_terminal":{"equipment":{"component_type":"Gen","local_id":"G"},"terminal":1}})"},
      {Road::text, R"([["Converter","C1"],"vsc",1,null,null,null,null,null,0])", "error: trailing characters"},
      {Road::held, R"([["Converter","C1"],"vsc",1,null,null,null,null,null,0])",
       "error: invalid length 9, expected 8 elements in sequence"},
      {Road::both, R"("C1")", "error: invalid type: string \"C1\", expected struct HvdcConverter"},
  };
  check_table<tx::HvdcConverter>(cases);
}

// One required boolean and four optional floats that disappear when absent. Null and "NaN" differ
// here: `"droop_percent":null` drops the field, while `"droop_percent":"NaN"` is a value and is
// kept. The boolean takes no number in its place, so `1` is refused.
TEST(NestedRecords, ActivePowerControl) {
  // In `[true,null,0.5]` the null holds the place of `droop_percent`, so 0.5 lands on
  // `participation_factor`, and the missing tail counts as absent. The row with a minimum of 80
  // and a maximum of 20 comes back unchanged: reading does not compare the two limits with each
  // other.
  static constexpr Case cases[] = {
      {Road::both, R"({"participate":true})", ""},
      {Road::both, R"({"participate":true,"droop_percent":null})", R"({"participate":true})"},
      {Road::both, R"({"participate":false,"droop_percent":"NaN","maximum_target_active_power_mw":50})",
       R"({"participate":false,"droop_percent":"NaN","maximum_target_active_power_mw":50.0})"},
      {Road::both, R"({"droop_percent":4})", "error: missing field `participate`"},
      {Road::both, R"({"participate":true,"participate":true})", "error: duplicate field `participate`"},
      {Road::both, R"({"participate":true,"other":{"a":[1,[2]]}})", R"({"participate":true})"},
      {Road::both, "[true]", R"({"participate":true})"},
      {Road::both, "[true,null,0.5]", R"({"participate":true,"participation_factor":0.5})"},
      {Road::both, "[]", "error: invalid length 0, expected struct ActivePowerControl with 5 elements"},
      {Road::text, "[true,null,null,null,null,null]", "error: trailing characters"},
      {Road::held, "[true,null,null,null,null,null]", "error: invalid length 6, expected 5 elements in sequence"},
      {Road::both, R"({"participate":true,"minimum_target_active_power_mw":80,"maximum_target_active_power_mw":20})",
       R"({"participate":true,"minimum_target_active_power_mw":80.0,"maximum_target_active_power_mw":20.0})"},
      {Road::both, R"({"participate":1})", "error: invalid type: integer `1`, expected a boolean"},
      {Road::both, R"("yes")", "error: invalid type: string \"yes\", expected struct ActivePowerControl"},
  };
  check_table<tx::ActivePowerControl>(cases);
}

// Fields are read one by one and not checked against each other. `ncost` 3 with two coefficients
// is kept as given, and so is `model` 7; anything that relies on the two agreeing has to check it
// after the read.
TEST(NestedRecords, GenCost) {
  // Integers are judged by how they are written as well as by their value: `"ncost":3.0` is
  // refused as a floating point although it is whole, while a float field accepts `0` and writes
  // `0.0`. The elements of `coeffs` follow the rules of a required float, so "Infinity" passes and
  // null does not. The row without `model` also lacks `coeffs`, and the one earlier in written
  // order is named.
  static constexpr Case cases[] = {
      {Road::both, R"({"coeffs":[0.1,20,0],"ncost":3,"shutdown":0,"startup":0,"model":2})",
       R"({"model":2,"startup":0.0,"shutdown":0.0,"ncost":3,"coeffs":[0.1,20.0,0.0]})"},
      {Road::both, R"({"model":7,"startup":0,"shutdown":0,"ncost":3,"coeffs":[1,2]})",
       R"({"model":7,"startup":0.0,"shutdown":0.0,"ncost":3,"coeffs":[1.0,2.0]})"},
      {Road::both, R"({"model":2,"startup":0,"shutdown":0,"ncost":0,"coeffs":[]})",
       R"({"model":2,"startup":0.0,"shutdown":0.0,"ncost":0,"coeffs":[]})"},
      {Road::both, R"({"model":2,"startup":0,"shutdown":0,"ncost":1,"coeffs":["Infinity"]})",
       R"({"model":2,"startup":0.0,"shutdown":0.0,"ncost":1,"coeffs":["Infinity"]})"},
      {Road::both, R"({"model":2,"startup":0,"shutdown":0,"ncost":1,"coeffs":[null]})", k_null_float},
      {Road::both, R"({"model":256})", "error: invalid value: integer `256`, expected u8"},
      {Road::both, R"({"model":-1})", "error: invalid value: integer `-1`, expected u8"},
      {Road::both, R"({"model":2.5})", "error: invalid type: floating point `2.5`, expected u8"},
      {Road::both, R"({"ncost":-1})", "error: invalid value: integer `-1`, expected usize"},
      {Road::both, R"({"ncost":3.0})", "error: invalid type: floating point `3.0`, expected usize"},
      {Road::both, R"({"coeffs":{}})", "error: invalid type: map, expected a sequence"},
      {Road::both, R"({"startup":0,"shutdown":0,"ncost":0})", "error: missing field `model`"},
      {Road::both, R"({"model":2,"startup":0,"shutdown":0,"ncost":0,"coeffs":[],"note":[[{}]]})",
       R"({"model":2,"startup":0.0,"shutdown":0.0,"ncost":0,"coeffs":[]})"},
      {Road::both, "[2,0,0,1,[5]]", R"({"model":2,"startup":0.0,"shutdown":0.0,"ncost":1,"coeffs":[5.0]})"},
      {Road::both, "[2,0,0,1]", "error: invalid length 4, expected struct GenCost with 5 elements"},
      {Road::both, "false", "error: invalid type: boolean `false`, expected struct GenCost"},
  };
  check_table<tx::GenCost>(cases);
}

// Only the first three fields, so `{` `SSC_HEAD` `}` is an incomplete record and the refusal names
// `rmpct`, the next required field. `control_bus`, which lies between them, may be left out.
#define SSC_HEAD R"("mode":"discrete","vhigh":1.05,"vlow":0.95)"
// `middle` is the bare value of `control_bus` and `blocks` the whole array, brackets included. The
// head values and `rmpct` are fixed, so this fits only rows that use `SSC_HEAD` or the same
// numbers with `rmpct` 100; others write out their result.
#define SSC_OUT(middle, blocks) \
  R"({"mode":"discrete","vhigh":1.05,"vlow":0.95,"control_bus":)" middle R"(,"rmpct":100.0,"blocks":)" blocks "}"

// Besides the record's own fields this exercises a list of nested records. Blocks in one list may
// mix the array and object forms, and both come back as objects. A refusal inside a block becomes
// the refusal of the whole record, with the same message and no mention of which block it was.
TEST(NestedRecords, SwitchedShuntControl) {
  // The array form has seven places, the fifth being an optional field that is left out of the
  // output when null. `["discrete",1.05,0.95,7]` therefore reports 5: index 4 may be absent, index
  // 5 is `rmpct`. With three elements it reports 3, the place of `control_bus`. For `steps`,
  // 4294967295 is the last value accepted and 4294967296 is refused. A `vhigh` of 0.9 below a
  // `vlow` of 1.1 is kept as given.
  static constexpr Case cases[] = {
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[]})", SSC_OUT("null", "[]")},
      {Road::both, R"({"mode":"Locked"})", "error: unknown variant `Locked`, expected one of `locked`, `continuous`, `discrete`"},
      {Road::both, R"({"mode":{"locked":null},"vhigh":1,"vlow":1,"rmpct":1,"blocks":[]})",
       R"({"mode":"locked","vhigh":1.0,"vlow":1.0,"control_bus":null,"rmpct":1.0,"blocks":[]})"},
      {Road::text, R"({"mode":0})", "error: expected value"},
      {Road::held, R"({"mode":0})", "error: invalid type: integer `0`, expected string or map"},
      {Road::both, "{" SSC_HEAD "}", "error: missing field `rmpct`"},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":null})", "error: invalid type: null, expected a sequence"},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[{"steps":4294967296,"g":0,"b":1}]})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[{"steps":-1,"g":0,"b":1}]})",
       "error: invalid value: integer `-1`, expected u32"},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[[2,0,5],{"b":1,"g":0,"steps":1}]})",
       SSC_OUT("null", R"([{"steps":2,"g":0.0,"b":5.0},{"steps":1,"g":0.0,"b":1.0}])")},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[[2,0]]})", "error: invalid length 2, expected struct ShuntBlock with 3 elements"},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[{"steps":4294967295,"g":0,"b":1.5}]})",
       SSC_OUT("null", R"([{"steps":4294967295,"g":0.0,"b":1.5}])")},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[{"steps":2.0,"g":0,"b":0}]})",
       "error: invalid type: floating point `2.0`, expected u32"},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[{"g":0,"b":0}]})", "error: missing field `steps`"},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[{"steps":1,"b":0}]})", "error: missing field `g`"},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[{"steps":1,"g":0,"g":0,"b":0}]})", "error: duplicate field `g`"},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[{"steps":1,"g":"NaN","b":"-Infinity","note":"x"}]})",
       SSC_OUT("null", R"([{"steps":1,"g":"NaN","b":"-Infinity"}])")},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[{"steps":1,"g":null,"b":0}]})", k_null_float},
      {Road::text, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[[3,0.0,25.0,1]]})", "error: trailing characters"},
      {Road::held, "{" SSC_HEAD R"(,"rmpct":100,"blocks":[[3,0.0,25.0,1]]})",
       "error: invalid length 4, expected 3 elements in sequence"},
      {Road::both, "{" SSC_HEAD R"(,"rmpct":100,"blocks":["x"]})", "error: invalid type: string \"x\", expected struct ShuntBlock"},
      {Road::both, R"({"mode":"discrete","vhigh":0.9,"vlow":1.1,"control_bus":3,"rmpct":100,"blocks":[]})",
       R"({"mode":"discrete","vhigh":0.9,"vlow":1.1,"control_bus":3,"rmpct":100.0,"blocks":[]})"},
      {Road::both, "{" SSC_HEAD R"(,"control_bus":2.5})", "error: invalid type: floating point `2.5`, expected usize"},
      {Road::both, R"(["discrete",1.05,0.95,null,null,100,[]])", SSC_OUT("null", "[]")},
      {Road::both, R"(["discrete",1.05,0.95,7])", "error: invalid length 5, expected struct SwitchedShuntControl with 7 elements"},
      {Road::both, R"(["discrete",1.05,0.95])", "error: invalid length 3, expected struct SwitchedShuntControl with 7 elements"},
      {Road::text, R"(["discrete",1.05,0.95,null,null,100,[],1])", "error: trailing characters"},
      {Road::both, "1", "error: invalid type: integer `1`, expected struct SwitchedShuntControl"},
  };
  check_table<tx::SwitchedShuntControl>(cases);
}

// The written form of a record with nothing set: all eight keys are present with null, unlike
// ActivePowerControl, whose absent fields are left out.
#define SOLVER_NULLS                                                                                         \
  R"({"newton_tolerance":null,"max_iterations":null,"zero_impedance_threshold":null,"adjust_taps":null,)" \
  R"("adjust_area_interchange":null,"adjust_phase_shift":null,"adjust_dc_taps":null,"adjust_switched_shunt":null})"

// No key is required, so `{}` is a full record, and a misspelt key such as `adjust_tapz` is
// skipped like any unknown one: the result is all nulls and no refusal.
TEST(NestedRecords, SolverParams) {
  // What may be left out of an object may not be left out of an array: seven nulls are refused at
  // length 7, and all eight places must be there even when they hold null. `max_iterations` runs
  // up to 4294967295; -1 is out of range, and 2.5 is the wrong type.
  static constexpr Case cases[] = {
      {Road::both, "{}", SOLVER_NULLS},
      {Road::both, "[null,null,null,null,null,null,null,null]", SOLVER_NULLS},
      {Road::both, "[null,null,null,null,null,null,null]", "error: invalid length 7, expected struct SolverParams with 8 elements"},
      {Road::text, "[null,null,null,null,null,null,null,null,null]", "error: trailing characters"},
      {Road::held, "[null,null,null,null,null,null,null,null,null]", "error: invalid length 9, expected 8 elements in sequence"},
      {Road::both, R"({"max_iterations":4294967295,"newton_tolerance":"NaN"})",
       R"({"newton_tolerance":"NaN","max_iterations":4294967295,"zero_impedance_threshold":null,"adjust_taps":null,)"
       R"("adjust_area_interchange":null,"adjust_phase_shift":null,"adjust_dc_taps":null,"adjust_switched_shunt":null})"},
      {Road::both, R"({"max_iterations":-1})", "error: invalid value: integer `-1`, expected u32"},
      {Road::both, R"({"max_iterations":2.5})", "error: invalid type: floating point `2.5`, expected u32"},
      {Road::both, R"({"adjust_taps":true,"adjust_taps":true})", "error: duplicate field `adjust_taps`"},
      {Road::both, R"({"adjust_tapz":true})", SOLVER_NULLS},
      {Road::both, R"({"adjust_taps":"yes"})", "error: invalid type: string \"yes\", expected a boolean"},
      {Road::both, "1", "error: invalid type: integer `1`, expected struct SolverParams"},
  };
  check_table<tx::SolverParams>(cases);
}

// The six required shares, without `kind`, so a case can put the tag after them. The numbers
// already have the written form, which is why the output macro repeats them unchanged.
#define ZIP_IN \
  R"("p_constant_power":0.2,"q_constant_power":0.1,"p_constant_current":0.3,"q_constant_current":0.3,"p_constant_impedance":0.5,"q_constant_impedance":0.6)"
// `tail` carries the three optional fields as one piece, without a comma before or after it; the
// macro supplies the one before and closes the object.
#define ZIP_OUT(tail)                                                                                                  \
  R"({"kind":"zip","p_constant_power":0.2,"q_constant_power":0.1,"p_constant_current":0.3,"q_constant_current":0.3,)" \
  R"("p_constant_impedance":0.5,"q_constant_impedance":0.6,)" tail "}"
// Used both as the result of leaving the three fields out and of giving them as null, since the
// two are written alike.
#define ZIP_NULLS R"("v_nom":null,"load_type":null,"scaling":null)"

// The variant is named by `kind` inside the object and decides which fields count. The tag may
// come last, so fields met before it have to be kept until the variant is known. Fields that the
// variant does not have are ignored, as with `v_nom` for `constant_power`. In the array form the
// tag is the first element, and the rest fill the variant's fields in order.
TEST(NestedRecords, LoadVoltageModel) {
  // Lengths leave out the tag: `["constant_power",1]` is length 1 where 0 is expected. `zip`
  // accepts six values because its last three are optional, but `exponential` with two stops at
  // `v_nom`, which needs its place even if null. Surplus elements give the counted message on both
  // roads here, not "trailing characters". A held tag may also be an index, so 1 means `zip` and 3
  // is out of range, while the text road refuses a number as a tag.
  static constexpr Case cases[] = {
      {Road::both, R"({"kind":"constant_power"})", ""},
      {Road::both, R"({"kind":"constant_power","v_nom":1})", R"({"kind":"constant_power"})"},
      {Road::both, "{" ZIP_IN R"(,"kind":"zip"})", ZIP_OUT(ZIP_NULLS)},
      {Road::both, R"({"kind":"zip","p_constant_power":0.2,"q_constant_power":0.1,"p_constant_current":0.3})",
       "error: missing field `q_constant_current`"},
      {Road::both, R"({"kind":"zip","q_constant_power":0.1})", "error: missing field `p_constant_power`"},
      {Road::both, "{" ZIP_IN R"(,"kind":"zip","v_nom":null,"load_type":null,"scaling":null})", ZIP_OUT(ZIP_NULLS)},
      {Road::both, "{" ZIP_IN R"(,"kind":"zip","load_type":2.0})", "error: invalid type: floating point `2.0`, expected i32"},
      {Road::both, "{" ZIP_IN R"(,"kind":"zip","load_type":-3})", ZIP_OUT(R"("v_nom":null,"load_type":-3,"scaling":null)")},
      {Road::both, R"({"kind":"exponential","p":1,"q":0.5,"gamma_p":"NaN","gamma_q":2})",
       R"({"kind":"exponential","p":1.0,"q":0.5,"v_nom":null,"gamma_p":"NaN","gamma_q":2.0})"},
      {Road::both, R"({"kind":"ZIP"})", "error: unknown variant `ZIP`, expected one of `constant_power`, `zip`, `exponential`"},
      {Road::text, R"({"kind":1})", "error: invalid type: integer `1`, expected variant identifier"},
      {Road::held, "{" ZIP_IN R"(,"kind":1})", ZIP_OUT(ZIP_NULLS)},
      {Road::held, R"({"kind":3})", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {Road::both, R"({"kind":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
      {Road::text, R"([0])", "error: invalid type: integer `0`, expected variant identifier"},
      {Road::held, R"([0])", R"({"kind":"constant_power"})"},
      {Road::both, R"({"kind":"zip","kind":"zip"})", "error: duplicate field `kind`"},
      {Road::both, R"({"p":1})", "error: missing field `kind`"},
      {Road::both, "[]", "error: missing field `kind`"},
      {Road::both, R"(["constant_power"])", R"({"kind":"constant_power"})"},
      {Road::both, R"(["constant_power",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {Road::both, R"(["exponential",1.0,0.5,null,2.0,1.5])",
       R"({"kind":"exponential","p":1.0,"q":0.5,"v_nom":null,"gamma_p":2.0,"gamma_q":1.5})"},
      {Road::both, R"(["zip",0.2,0.1,0.3,0.3,0.5,0.6])", ZIP_OUT(ZIP_NULLS)},
      {Road::both, R"(["zip",0.2,0.1,0.3,0.3,0.5,0.6,1,2,0.5])", ZIP_OUT(R"("v_nom":1.0,"load_type":2,"scaling":0.5)")},
      {Road::both, R"(["zip",0.2,0.1,0.3,0.3,0.5,0.6,1,2,0.5,9])", "error: invalid length 10, expected 9 elements in sequence"},
      {Road::both, R"(["zip",0.2,0.1,0.3])", "error: invalid length 3, expected struct variant LoadVoltageModel::Zip with 9 elements"},
      {Road::both, R"(["exponential",1.0,0.5])",
       "error: invalid length 2, expected struct variant LoadVoltageModel::Exponential with 5 elements"},
      {Road::both, R"(["exponential",1.0,0.5,null,2.0])",
       "error: invalid length 4, expected struct variant LoadVoltageModel::Exponential with 5 elements"},
      {Road::both, R"("zip")", "error: invalid type: string \"zip\", expected internally tagged enum LoadVoltageModel"},
  };
  check_table<tx::LoadVoltageModel>(cases);
}

// Here everything is optional in both forms: `{}` and `[]` each give an empty record, and
// `[640,480]` sets width and height and leaves out `units`. A null field is dropped, but a wrong
// type is still refused.
TEST(NestedRecords, Canvas) {
  static constexpr Case cases[] = {
      {Road::both, R"({"width":800,"height":600,"units":"px"})", R"({"width":800.0,"height":600.0,"units":"px"})"},
      {Road::both, R"({"width":null})", "{}"},
      {Road::both, R"({"width":"Infinity"})", R"({"width":"Infinity"})"},
      {Road::both, "[640,480]", R"({"width":640.0,"height":480.0})"},
      {Road::both, "[]", "{}"},
      {Road::text, "[1,2,null,4]", "error: trailing characters"},
      {Road::held, "[1,2,null,4]", "error: invalid length 4, expected 3 elements in sequence"},
      {Road::both, R"({"width":1,"colour":"red"})", R"({"width":1.0})"},
      {Road::both, R"({"width":1,"width":2})", "error: duplicate field `width`"},
      {Road::both, R"({"width":true})", "error: invalid type: boolean `true`, expected f64"},
      {Road::both, R"({"units":5})", "error: invalid type: integer `5`, expected a string"},
      {Road::both, R"("big")", "error: invalid type: string \"big\", expected struct Canvas"},
  };
  check_table<tx::Canvas>(cases);
}

// This record has no array form, so `["geographic"]` is refused as a type before its element is
// considered. `space` is required; `kind` is optional, with null counting as absent, and may be
// given as a map whose payload must be null, so `{"derived":1}` fails on the payload.
TEST(NestedRecords, GeoMeta) {
  static constexpr Case cases[] = {
      {Road::both, R"({"space":"geographic"})", ""},
      {Road::both, R"({"kind":"manual","space":"geographic"})", R"({"space":"geographic","kind":"manual"})"},
      {Road::both, R"({"kind":"manual"})", "error: missing field `space`"},
      {Road::both, R"({"space":"geographic","kind":null})", R"({"space":"geographic"})"},
      {Road::both, R"({"space":"geographic","kind":"Manual"})",
       "error: unknown variant `Manual`, expected one of `source`, `synthetic`, `manual`, `derived`"},
      {Road::both, R"({"space":"geographic","kind":{"derived":null}})", R"({"space":"geographic","kind":"derived"})"},
      {Road::both, R"({"space":"geographic","kind":{"derived":1}})", "error: invalid type: integer `1`, expected unit"},
      {Road::both, R"({"space":"geographic","kind":"source","kind":"source"})", "error: duplicate field `kind`"},
      {Road::both, R"(["geographic"])", "error: invalid type: sequence, expected struct GeoMeta"},
  };
  check_table<tx::GeoMeta>(cases);
}

// The value is an enum on its own, not an object with fields, so it is written as a bare string.
// It can also be read from a map with that name as its single key, and the map form is never
// written back.
TEST(NestedRecords, HvdcConvertersMode) {
  // The name has to match as a whole, so one with its two halves swapped is unknown. For `0` the
  // text road says only that a value was expected, whereas the held road can name the type it
  // found. An empty map is refused for not having its one key, which differs from an empty map as
  // the payload of a valid key: the held road accepts that as unit.
  static constexpr Case cases[] = {
      {Road::both, R"("side1_inverter_side2_rectifier")", ""},
      {Road::both, R"("side2_inverter_side1_rectifier")",
       "error: unknown variant `side2_inverter_side1_rectifier`, expected `side1_rectifier_side2_inverter` or "
       "`side1_inverter_side2_rectifier`"},
      {Road::both, R"({"side1_rectifier_side2_inverter":null})", R"("side1_rectifier_side2_inverter")"},
      {Road::held, R"({"side1_rectifier_side2_inverter":{}})", R"("side1_rectifier_side2_inverter")"},
      {Road::both, R"({"side1_rectifier_side2_inverter":true})", "error: invalid type: boolean `true`, expected unit"},
      {Road::text, "0", "error: expected value"},
      {Road::held, "0", "error: invalid type: integer `0`, expected string or map"},
      {Road::held, "{}", "error: invalid value: map, expected map with a single key"},
  };
  check_table<tx::HvdcConvertersMode>(cases);
}

// Another tagged record, in which `name` matters only to one variant: `anonymous` drops it,
// `named` requires it. The tag itself must be a plain name, so the map form `{"named":null}` that
// ordinary enum fields accept is refused.
TEST(NestedRecords, JoinName) {
  // As a held tag, 1 selects `named` and 2 is past the end of the two variants; over text the same
  // 1 is refused. `["named"]` reports length 0, because the tag is not counted and no value
  // follows it.
  static constexpr Case cases[] = {
      {Road::both, R"({"name":"EAST","kind":"named"})", R"({"kind":"named","name":"EAST"})"},
      {Road::both, R"({"kind":"anonymous","name":"EAST"})", R"({"kind":"anonymous"})"},
      {Road::both, R"({"kind":"named"})", "error: missing field `name`"},
      {Road::both, R"({"kind":"named","name":"A","name":"B"})", "error: duplicate field `name`"},
      {Road::both, R"({"kind":"named","name":5})", "error: invalid type: integer `5`, expected a string"},
      {Road::both, R"({"kind":"Named"})", "error: unknown variant `Named`, expected `anonymous` or `named`"},
      {Road::both, R"({"kind":{"named":null}})", "error: invalid type: map, expected variant identifier"},
      {Road::held, R"({"kind":1,"name":"W"})", R"({"kind":"named","name":"W"})"},
      {Road::text, R"({"kind":1,"name":"W"})", "error: invalid type: integer `1`, expected variant identifier"},
      {Road::held, R"({"kind":2})", "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {Road::both, R"(["named","EAST"])", R"({"kind":"named","name":"EAST"})"},
      {Road::both, R"(["named"])", "error: invalid length 0, expected struct variant JoinName::Named with 1 element"},
      {Road::both, "[]", "error: missing field `kind`"},
      {Road::both, R"({"kind":"named","kind":"named","name":"A"})", "error: duplicate field `kind`"},
      {Road::both, "true", "error: invalid type: boolean `true`, expected internally tagged enum JoinName"},
  };
  check_table<stored::JoinName>(cases);
}

// Unknown keys are refused here, not skipped as in the BranchCharging table, so an added field
// such as `status` breaks reading until the record knows it. Bad floats inside the lists also have
// a message of their own: `nan` in lower case is not taken for "NaN".
TEST(NestedRecords, GeneratorDispatch) {
  // The first row has one `p_mw` value and two `q_mvar` values and is accepted, so the two lists
  // need not have equal lengths after a read. Their order in the input does not matter; `p_mw` is
  // written first.
  static constexpr Case cases[] = {
      {Road::both, R"({"q_mvar":[1,"NaN"],"p_mw":[2]})", R"({"p_mw":[2.0],"q_mvar":[1.0,"NaN"]})"},
      {Road::both, R"({"p_mw":[],"q_mvar":[]})", ""},
      {Road::both, R"({"p_mw":[],"q_mvar":[],"status":1})", "error: unknown field `status`, expected `p_mw` or `q_mvar`"},
      {Road::both, R"({"p_mw":[],"p_mw":[]})", "error: duplicate field `p_mw`"},
      {Road::both, R"({"q_mvar":[]})", "error: missing field `p_mw`"},
      {Road::both, R"({"p_mw":["nan"],"q_mvar":[]})", "error: invalid stored float `nan`"},
      {Road::both, "[[1],[2]]", R"({"p_mw":[1.0],"q_mvar":[2.0]})"},
      {Road::both, "[[1]]", "error: invalid length 1, expected struct GeneratorDispatch with 2 elements"},
      {Road::held, "[[1],[2],[3]]", "error: invalid length 3, expected 2 elements in sequence"},
      {Road::both, "1", "error: invalid type: integer `1`, expected struct GeneratorDispatch"},
  };
  check_table<stored::GeneratorDispatch>(cases);
}

// The two parts are stored as given and never carried over: 1500000000 nanos with 0 secs stays
// that way and does not become 1 second and 500000000 nanos. Unknown keys are refused.
TEST(NestedRecords, Duration) {
  // 18446744073709551615 is the largest u64 and must come back digit for digit on both roads,
  // which rules out passing it through a double. `nanos` is a u32, so 4294967295 fits and
  // 4294967296 does not. In the array form both places are required, so `[60]` is refused and does
  // not mean 60 seconds.
  static constexpr Case cases[] = {
      {Road::both, R"({"nanos":1500000000,"secs":0})", R"({"secs":0,"nanos":1500000000})"},
      {Road::both, R"({"secs":18446744073709551615,"nanos":4294967295})", ""},
      {Road::both, R"({"secs":-1,"nanos":0})", "error: invalid value: integer `-1`, expected u64"},
      {Road::both, R"({"secs":1.5,"nanos":0})", "error: invalid type: floating point `1.5`, expected u64"},
      {Road::both, R"({"secs":1,"nanos":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {Road::both, R"({"secs":1,"nanos":0,"extra":0})", "error: unknown field `extra`, expected `secs` or `nanos`"},
      {Road::both, R"({"nanos":0})", "error: missing field `secs`"},
      {Road::both, "[60,0]", R"({"secs":60,"nanos":0})"},
      {Road::both, "[60]", "error: invalid length 1, expected struct Duration with 2 elements"},
      {Road::held, "[60,0,0]", "error: invalid length 3, expected 2 elements in sequence"},
  };
  check_table<tx::Duration>(cases);
}

}  // namespace
}  // namespace kelvane::facade

#undef EQUIPMENT
#undef TC_LIMITS
#undef TC_OUT
#undef CONVERTER_HEAD
#undef SSC_HEAD
#undef SSC_OUT
#undef SOLVER_NULLS
#undef ZIP_IN
#undef ZIP_OUT
#undef ZIP_NULLS
