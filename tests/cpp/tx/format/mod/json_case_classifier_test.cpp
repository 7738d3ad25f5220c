/*
 * Runs small JSON texts through the classifier and compares the family, and the format where there
 * is one, with a stated result. Most tests hand a table of rows to one shared loop, which compares
 * the readable form of both results. Others go below that level: they check the header record the
 * evidence is gathered in, the readers for single members, and the quick look at how an Egret
 * document begins. Another test checks that classifying an already parsed document gives the same
 * answer as classifying its text. No state is kept between tests, so they can run in any order.
 */
#include "tx/format/mod/json_case_classifier.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.h"

namespace kelvane::tx {
namespace {

using JC = JsonClassification;

// Turns a result into text so that a failed row prints words. The format token is added after a
// blank when there is one; `JC::unknown()` has none and gives plain "unknown".
std::string describe(const JsonClassification& c) {
  std::string text{json_family_text(c.family())};
  if (const auto token = c.format_token()) text += " " + std::string{*token};
  return text;
}

// The text is an owned string because several rows are joined together at run time, while the
// label only points at a string literal.
struct JsonCaseClassifierCase {
  const char* label;
  std::string text;
  JsonClassification expected;
};

// Uses `EXPECT_EQ` and not `ASSERT_EQ`, so one failing row does not hide the rows after it. The
// label and the input are printed to tell which row failed.
void expect_cases(const std::vector<JsonCaseClassifierCase>& cases) {
  for (const JsonCaseClassifierCase& c : cases) {
    EXPECT_EQ(describe(classify_json_text(c.text)), describe(c.expected)) << c.label << ": " << c.text;
  }
}

// A `std::string` and not a literal, so that `k_bom + R"(...)"` joins the two. It is three bytes
// long, a length the parsed-document test relies on when it cuts the mark off.
const std::string k_bom = "\xEF\xBB\xBF";

// The rows fix which evidence wins when a document carries several markers. The module schema
// beats power-flow members, the pandapower class beats Egret's pair, and a `caseid` inside
// `network` beats GOC3's time series. Evidence for a distribution and a transmission format
// together gives ambiguous: `linecode` beside `gen`, for instance. A document with too little
// evidence is unknown and not ambiguous, as `elements` without `system` shows.
TEST(JsonCaseClassifier, FamiliesByTheirMarkers) {
  // Neighbouring rows often differ in one member, which is the one that decides.
  // `time_series_input` with a `network` holding just `bus` is unknown; adding `ac_line` makes it
  // GOC3. `bus` beside `branch` is PowerModels, but `bus` beside `switch` is BMOPF. A null still
  // counts as a present member for Egret's pair and for the `network` of brask-json. When adding a
  // marker, add both the row that has it and the row that just misses it.
  expect_cases({
      {"module", R"({"schema":"kel-ir","version":2,"value":{}})", JC::module_document()},
      {"module beats everything", R"({"bus":[],"baseMVA":100,"schema":"kel-ir"})", JC::module_document()},
      {"pmd", R"({"data_model":"ENGINEERING","bus":{}})", JC::distribution(DistFormat::pmd_json)},
      {"bmopf line", R"({"line":{}})", JC::distribution(DistFormat::bmopf_json)},
      {"bmopf linecode", R"({"linecode":{}})", JC::distribution(DistFormat::bmopf_json)},
      {"bmopf transformer", R"({"transformer":[]})", JC::distribution(DistFormat::bmopf_json)},
      {"bmopf voltage source", R"({"voltage_source":1})", JC::distribution(DistFormat::bmopf_json)},
      {"pandapower", R"({"_class":"pandapowerNet","_object":{}})", JC::transmission(FormatAlias::pandapower_json)},
      {"pandapower beats egret", R"({"elements":{},"system":{},"_class":"pandapowerNet"})",
       JC::transmission(FormatAlias::pandapower_json)},
      {"egret with nulls", R"({"elements":null,"system":null})", JC::transmission(FormatAlias::egret_json)},
      {"egret needs both", R"({"elements":{}})", JC::unknown()},
      {"rawx", R"({"network":{"caseid":{"fields":[],"data":[]}}})", JC::transmission(FormatAlias::psse_rawx)},
      {"rawx before goc3", R"({"time_series_output":{},"network":{"caseid":1}})",
       JC::transmission(FormatAlias::psse_rawx)},
      {"goc3 solution", R"({"time_series_output":{}})", JC::transmission(FormatAlias::goc3_json)},
      {"goc3 input without device", R"({"time_series_input":{},"network":{"bus":[]}})", JC::unknown()},
      {"goc3 input with ac_line", R"({"time_series_input":{},"network":{"bus":[],"ac_line":[]}})",
       JC::transmission(FormatAlias::goc3_json)},
      {"goc3 reliability", R"({"network":{"two_winding_transformer":[]},"reliability":{}})",
       JC::transmission(FormatAlias::goc3_json)},
      {"goc3 device", R"({"network":{"simple_dispatchable_device":[]},"time_series_input":0})",
       JC::transmission(FormatAlias::goc3_json)},
      {"brask", R"({"schema_version":"1","format":"brask-json","network":[]})",
       JC::transmission(FormatAlias::brask_json)},
      {"brask null network", R"({"schema_version":1,"format":"brask-json","network":null})",
       JC::transmission(FormatAlias::brask_json)},
      {"brask needs network", R"({"schema_version":"1","format":"brask-json","grid":{}})", JC::unknown()},
      {"brask needs the format text", R"({"schema_version":"1","format":"Brask-JSON","network":{}})",
       JC::unknown()},
      {"opfdata",
       R"({"grid":{"nodes":{},"edges":{},"context":[]},"solution":{"nodes":{},"edges":{}},"metadata":{"objective":1.5}})",
       JC::transmission(FormatAlias::opfdata_json)},
      {"opfdata needs context",
       R"({"grid":{"nodes":{},"edges":{}},"solution":{"nodes":{},"edges":{}},"metadata":{"objective":1}})",
       JC::unknown()},
      {"opfdata repeated inner names do not fail",
       R"({"grid":{"nodes":1,"nodes":2,"edges":{},"context":[]},"solution":{"nodes":{},"edges":{}},"metadata":{"objective":1}})",
       JC::transmission(FormatAlias::opfdata_json)},
      {"powermodels", R"({"baseMVA":100,"bus":{},"branch":{}})", JC::transmission(FormatAlias::powermodels_json)},
      {"powermodels gencost only", R"({"gencost":[]})", JC::transmission(FormatAlias::powermodels_json)},
      {"bus beside branch", R"({"bus":{},"branch":{}})", JC::transmission(FormatAlias::powermodels_json)},
      {"bus beside switch", R"({"bus":{},"switch":{}})", JC::distribution(DistFormat::bmopf_json)},
      {"element tables only", R"({"generator":[],"shunt":[],"load":[]})",
       JC::distribution(DistFormat::bmopf_json)},
      {"pmd and powermodels", R"({"data_model":"x","baseMVA":1})", JC::ambiguous()},
      {"bmopf and powermodels", R"({"linecode":{},"gen":{}})", JC::ambiguous()},
      {"bmopf and egret", R"({"line":{},"elements":{},"system":{}})", JC::ambiguous()},
      // pandapower 1.x: the tables at the top level beside its standard types, for its reader to name.
      {"pandapower 1.x tables", R"({"bus":{},"gen":{},"line":{},"line_std_types":{},"switch":{}})",
       JC::transmission(FormatAlias::pandapower_json)},
      {"standard types beside a class", R"({"_class":"Other","line_std_types":{},"line":{},"gen":{}})",
       JC::ambiguous()},
      // ... or beside the release that saved the network's own dictionary (1.2, 1.3, 1.6.0).
      {"pandapower 1.x release", R"({"bus":{},"gen":{},"line":{},"version":"1.3.1"})",
       JC::transmission(FormatAlias::pandapower_json)},
      {"release 2 beside tables", R"({"bus":{},"gen":{},"line":{},"version":"2.14.0"})", JC::ambiguous()},
      {"release 1 without a bus table", R"({"gen":{},"line":{},"version":"1.3"})", JC::ambiguous()},
      {"empty object", "{}", JC::unknown()},
      {"unknown members", R"({"foo":1,"bar":[1,2,{"baz":null}]})", JC::unknown()},
      {"schema number ignored", R"({"schema":2})", JC::unknown()},
      {"schema other text", R"({"schema":"kel-ir2"})", JC::unknown()},
      {"escaped member name", R"({"base\u004dVA":1})", JC::transmission(FormatAlias::powermodels_json)},
      {"member names are case-sensitive", R"({"BUS":1,"Branch":2})", JC::unknown()},
  });
}

// A first member named `version` whose value is a string of digits, one point and digits settles
// the format as JIIDM before the text is read as JSON. That is why the row ending in "this is not
// JSON" still matches, and why this shortcut wins over a later `schema`. With the integer 2 the
// shortcut does not apply, so `schema` decides and the result is a module.
TEST(JsonCaseClassifier, VersionShortcut) {
  expect_cases({
      {"two byte-order marks", k_bom + k_bom + R"({"version":"1.10","network":{}})",
       JC::transmission(FormatAlias::jiidm)},
      {"anything may follow", R"({ "version" : "1.0", this is not JSON)", JC::transmission(FormatAlias::jiidm)},
      {"unicode white space", "\xC2\xA0\xE3\x80\x80{\xE2\x80\xA8\"version\"\xC2\x85:\t\"12.3\"}",
       JC::transmission(FormatAlias::jiidm)},
      {"three parts", R"({"version":"1.0.1"})", JC::unknown()},
      {"trailing point", R"({"version":"1."})", JC::unknown()},
      {"leading point", R"({"version":".5"})", JC::unknown()},
      {"no point", R"({"version":"15"})", JC::unknown()},
      {"number", R"({"version":1.0})", JC::unknown()},
      {"not the first member", R"({"id":"x","version":"1.0"})", JC::unknown()},
      {"escaped name", R"({"vers\u0069on":"1.0"})", JC::unknown()},
      {"no closing quote", R"({"version":"1.0)", JC::unknown()},
      {"shortcut before schema", R"({"version":"2.0","schema":"kel-ir"})", JC::transmission(FormatAlias::jiidm)},
      {"integer version is a module", R"({"version":2,"schema":"kel-ir"})", JC::module_document()},
      {"no-break space and no shortcut", "\xC2\xA0{\"bus\":{},\"branch\":{}}", JC::unknown()},
      {"byte-order mark then full reading", k_bom + R"({"baseMVA":100})",
       JC::transmission(FormatAlias::powermodels_json)},
  });
}

// In an array, members are known by position instead of by name. The rows show `schema` first,
// `_class` second, `elements` and `system` third and fourth, and `network` fifth. Changing the
// order of the header's members would therefore change what these arrays mean.
TEST(JsonCaseClassifier, ArrayForm) {
  // One element more than the header has positions for. The first `null` takes no comma, so the
  // loop writes 28 of them.
  std::string twenty_eight = "[";
  for (int i = 0; i < 28; ++i) twenty_eight += i == 0 ? "null" : ",null";
  twenty_eight += "]";
  // Here the first `null` is written before the loop, which adds 26 more (1 to 26) and makes 27.
  std::string twenty_seven = "[" + std::string{"null"};
  for (int i = 1; i < 27; ++i) twenty_seven += ",null";
  twenty_seven += "]";
  // With 27 nulls each position is filled, so evidence for several families meets and the result
  // is ambiguous. The 28th element has no position, which makes the whole text unreadable and so
  // unknown.
  expect_cases({
      {"egret by position", "[null, null, {}, {}]", JC::transmission(FormatAlias::egret_json)},
      {"module by position", R"(["kel-ir"])", JC::module_document()},
      {"pandapower by position", R"([null,"pandapowerNet"])", JC::transmission(FormatAlias::pandapower_json)},
      // Reaching the fifth position fills `elements` and `system`, so Egret wins over RAWX.
      {"egret before rawx by position", R"([1,2,3,4,{"caseid":[]}])", JC::transmission(FormatAlias::egret_json)},
      // Every element counts as present, `data_model` included, beside transmission evidence.
      {"twenty-seven elements", twenty_seven, JC::ambiguous()},
      {"twenty-eight elements", twenty_eight, JC::unknown()},
      {"empty array", "[]", JC::unknown()},
  });
}

// A marker found early does not survive a fault found later: `baseMVA` comes first in many of
// these rows and the result is still unknown. A repeated name is such a fault when the classifier
// recognises it, as with `bus`, but not when it is a name it passes over, as with `x`.
TEST(JsonCaseClassifier, UnreadableTextsAreUnknown) {
  // 300 opening brackets and their matching closing ones. The pair of rows using them shows that
  // depth alone is no fault in a skipped value: closed nesting is passed over, and the same
  // nesting left open makes the text unknown.
  std::string deep;
  std::string closing;
  for (int i = 0; i < 300; ++i) {
    deep += "[";
    closing += "]";
  }
  expect_cases({
      {"empty", "", JC::unknown()},
      {"only blanks", " \n\t", JC::unknown()},
      {"string", R"("baseMVA")", JC::unknown()},
      {"number", "100", JC::unknown()},
      {"trailing characters", R"({"baseMVA":100} x)", JC::unknown()},
      {"second document", R"({"baseMVA":100}{})", JC::unknown()},
      {"repeated recognised member", R"({"bus":{},"bus":{}})", JC::unknown()},
      {"repeated recognised text member", R"({"format":1,"format":"brask-json"})", JC::unknown()},
      {"repeated unrecognised member", R"({"x":1,"x":2,"baseMVA":1})",
       JC::transmission(FormatAlias::powermodels_json)},
      {"syntax error in a skipped value", R"({"baseMVA":100,"x":[1,2,}])", JC::unknown()},
      {"syntax error inside network", R"({"network":{"caseid":tru}})", JC::unknown()},
      {"trailing comma", R"({"baseMVA":100,})", JC::unknown()},
      {"unclosed", R"({"baseMVA":100)", JC::unknown()},
      {"unclosed nesting in a skipped value", R"({"baseMVA":)" + deep, JC::unknown()},
      {"deep nesting in a skipped value", R"({"baseMVA":)" + deep + closing + "}",
       JC::transmission(FormatAlias::powermodels_json)},
      {"trailing blanks are fine", "{\"baseMVA\":1}\r\n ", JC::transmission(FormatAlias::powermodels_json)},
  });
}

// A skipped value is read whole by the JSON syntax: every fault in it leaves the text unknown,
// however far into the value, and every value the syntax allows is passed over.
TEST(JsonCaseClassifier, SkippedValuesAreCheckedWhole) {
  // Puts the value under test last, after `_class` has already named pandapower. A fault in the
  // value must therefore overturn evidence that was already read, and a value passed over by
  // mistake would show up as pandapower.
  const auto pandapower = [](std::string value) {
    return R"({"_module":"pandapower.auxiliary","_class":"pandapowerNet","_object":)" + value + "}";
  };
  const JC found = JC::transmission(FormatAlias::pandapower_json);
  // The UTF-8 row splits its literal before the `d` because a C++ hex escape takes as many hex
  // digits as follow, so `\xBCd` would be read as one escape. In the last row the closing brace
  // added by the helper falls inside the unclosed string, so nothing ends the document.
  expect_cases({
      {"tables", pandapower(R"({"bus":{"_object":"{\"columns\":[\"name\"],\"data\":[[\"a\\\"b\"]]}"}})"), found},
      {"blanks everywhere", pandapower(" { \"a\" : [ 1 , -2.5e+3 , true , false , null , { } , [ ] ] } "), found},
      {"numbers", pandapower("[0,-0,0.5,1E9,1e-9,-12.25E+01,123456789012345678901234567890]"), found},
      {"escapes", pandapower(R"(["\"\\\/\b\f\n\r\t","\u00e9\uD83D\uDE00","\u0000"])"), found},
      {"UTF-8", pandapower("[\"S\xC3\xBC" "d \xE2\x98\x83 \xF0\x9F\x98\x80\"]"), found},
      {"a word of Python's", pandapower("[1,NaN,-Infinity]"), found},
      {"unknown escape", pandapower(R"(["a\qb"])"), JC::unknown()},
      {"short unicode escape", pandapower(R"(["\u00e"])"), JC::unknown()},
      {"lone trailing surrogate", pandapower(R"(["\uDE00"])"), JC::unknown()},
      {"lone leading surrogate", pandapower(R"(["\uD83Dx"])"), JC::unknown()},
      {"leading surrogate without its pair", pandapower(R"(["\uD83D\u0041"])"), JC::unknown()},
      {"control character", pandapower("[\"a\tb\"]"), JC::unknown()},
      {"broken UTF-8", pandapower("[\"\xC3(\"]"), JC::unknown()},
      {"unclosed string", pandapower(R"(["abc)"), JC::unknown()},
      {"leading zero", pandapower("[01]"), JC::unknown()},
      {"bare point", pandapower("[1.]"), JC::unknown()},
      {"bare exponent", pandapower("[1e]"), JC::unknown()},
      {"bare minus", pandapower("[-]"), JC::unknown()},
      {"plus sign", pandapower("[+1]"), JC::unknown()},
      {"broken literal", pandapower("[nul]"), JC::unknown()},
      {"trailing comma in an array", pandapower("[1,]"), JC::unknown()},
      {"trailing comma in an object", pandapower(R"({"a":1,})"), JC::unknown()},
      {"missing colon", pandapower(R"({"a" 1})"), JC::unknown()},
      {"name that is no string", pandapower("{1:1}"), JC::unknown()},
      {"mismatched bracket", pandapower("[1}"), JC::unknown()},
      {"missing separator", pandapower("[1 2]"), JC::unknown()},
      {"cut in a table text", pandapower(R"({"bus":{"_object":"{\"columns\":[\"na)"), JC::unknown()},
  });
}

// Python and Julia writers (pandapower's PowerModels converter among them) give non-finite floats as
// bare words; the PowerModels reader reads them wherever a value begins, and so does the classifier.
TEST(JsonCaseClassifier, BareNonFiniteWordsReadWhereTheyStandForValues) {
  // A bare member without enclosing braces, so that the rows can place it after `baseMVA` as well
  // as before it.
  const std::string gen_table =
      R"("gen":{"1":{"gen_bus":1,"qmax":Infinity,"qmin":-Infinity,"pg":NaN,"cost":[NaN,1.0]}})";
  // The accepted words are `NaN`, `Infinity` and `-Infinity`, spelled exactly so: `Inf` and
  // `infinity` are syntax errors. They stand for values, not for names, so `{NaN:1}` fails too. As
  // the value of `_class` such a word names no class but does not fail the text, and `baseMVA`
  // still decides.
  expect_cases({
      {"in a table row", R"({"baseMVA":100,)" + gen_table + "}", JC::transmission(FormatAlias::powermodels_json)},
      {"before the markers", "{" + gen_table + R"(,"baseMVA":100})", JC::transmission(FormatAlias::powermodels_json)},
      {"an unknown member", R"({"x":Infinity,"bus":{},"baseMVA":-Infinity})",
       JC::transmission(FormatAlias::powermodels_json)},
      {"a text member", R"({"_class":NaN,"baseMVA":1})", JC::transmission(FormatAlias::powermodels_json)},
      {"inside network", R"({"network":{"caseid":NaN,"x":[Infinity]}})", JC::transmission(FormatAlias::psse_rawx)},
      {"in the array form", "[NaN]", JC::unknown()},
      {"a word that is not one", R"({"baseMVA":100,"gen":{"1":{"qmax":Inf}}})", JC::unknown()},
      {"lower case", R"({"baseMVA":100,"gen":{"1":{"qmax":infinity}}})", JC::unknown()},
      {"a word as a member name", R"({"baseMVA":100,"gen":{NaN:1}})", JC::unknown()},
      {"a word after the document", R"({"baseMVA":100} NaN)", JC::unknown()},
  });
}

// Looks at the record behind the classification, where a value of an unexpected kind is noted as
// absent or as present without details instead of failing the read.
TEST(JsonCaseClassifier, HeaderRecordsWhatItRead) {
  const auto header = read_json_header(
      R"({"schema":null,"_class":"pandapowerNet","format":7,"network":"flat","grid":[1],)"
      R"("solution":{"edges":0,"x":1},"metadata":{},"switch":null})");
  // The lines below read through `header`, so the test has to stop here if the read failed.
  ASSERT_TRUE(header.ok()) << header.error().text();
  EXPECT_EQ(header->schema, std::nullopt);
  EXPECT_EQ(header->class_name, std::optional<std::string>{"pandapowerNet"});
  // The number 7 is not text, so `format` is recorded as absent, the same as the null `schema`.
  EXPECT_EQ(header->format, std::nullopt);
  // A `network` that is a string still counts as present: the first flag is set and the flags for
  // its inner members stay false. `grid` is treated differently below, where an array leaves no
  // record at all.
  EXPECT_EQ(header->network, (NetworkHeader{true, false, false, false, false}));
  EXPECT_EQ(header->grid, std::nullopt);
  EXPECT_EQ(header->solution, (SolutionHeader{false, true}));
  EXPECT_EQ(header->metadata, (MetadataHeader{false}));
  // Presence is what counts here, so a null `switch` sets the flag.
  EXPECT_TRUE(header->has_switch);
  EXPECT_FALSE(header->has_bus);

  // `gen` is a recognised name, so its second appearance is an error that names the field. The
  // classifier reports such a text as unknown.
  const auto duplicate = read_json_header(R"({"gen":1,"gen":2})");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().message(), "duplicate field `gen`");
}

// Each member reader must use up exactly its own value. If one stopped short or read too far, the
// next `next_element` or the checks at the end would fail, so the order of the calls follows the
// order of the array.
TEST(JsonCaseClassifier, MemberReadersLeaveTheReaderAfterTheValue) {
  core::json::Reader reader{R"(["text", 5, {"caseid":1,"caseid":2,"ac_line":[]}, {"nodes":[]}, []])"};
  ASSERT_TRUE(reader.begin_array().ok());
  bool more = false;
  ASSERT_TRUE(reader.next_element().ok());
  auto text = read_lenient_string(reader);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, std::optional<std::string>{"text"});
  ASSERT_TRUE(reader.next_element().ok());
  // The number is read past and given back as no text, not as an error.
  auto number = read_lenient_string(reader);
  ASSERT_TRUE(number.ok());
  EXPECT_EQ(*number, std::nullopt);
  ASSERT_TRUE(reader.next_element().ok());
  auto network = read_network_header(reader);
  ASSERT_TRUE(network.ok());
  // `caseid` appears twice and is accepted, unlike a repeated name at the top level. It sets one
  // flag and `ac_line` sets another.
  EXPECT_EQ(*network, (NetworkHeader{true, true, false, true, false}));
  ASSERT_TRUE(reader.next_element().ok());
  auto grid = read_grid_header(reader);
  ASSERT_TRUE(grid.ok());
  EXPECT_EQ(*grid, (GridHeader{true, false, false}));
  ASSERT_TRUE(reader.next_element().ok());
  auto metadata = read_metadata_header(reader);
  ASSERT_TRUE(metadata.ok());
  EXPECT_EQ(*metadata, std::nullopt);
  // After the last element `next_element` still succeeds but yields false, which is how the end of
  // the array is told from an error.
  auto end = reader.next_element();
  ASSERT_TRUE(end.ok());
  more = *end;
  EXPECT_FALSE(more);
  EXPECT_TRUE(reader.finish().ok());
}

TEST(JsonCaseClassifier, FamilyTextsAndFormatIdentities) {
  const auto& texts = json_family_texts();
  // Stops the test before the fixed indexes below could reach past the end. The order of the names
  // is checked as well as their number.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "transmission");
  EXPECT_EQ(texts[1], "distribution");
  EXPECT_EQ(texts[2], "module");
  EXPECT_EQ(texts[3], "ambiguous");
  EXPECT_EQ(texts[4], "unknown");
  const JC jiidm = classify_json_text(R"({"version":"1.5"})");
  EXPECT_EQ(jiidm.family(), JsonFamily::transmission);
  EXPECT_EQ(jiidm.transmission_format(), FormatAlias::jiidm);
  // Pins the number behind the enumerator, so inserting or reordering aliases ahead of it fails
  // here.
  EXPECT_EQ(static_cast<int>(*jiidm.transmission_format()), 17);
  EXPECT_EQ(jiidm.distribution_format(), std::nullopt);
  const JC pmd = classify_json_text(R"({"data_model":1})");
  EXPECT_EQ(pmd.distribution_format(), DistFormat::pmd_json);
  EXPECT_EQ(pmd.transmission_format(), std::nullopt);
  EXPECT_EQ(JC::unknown().format_token(), std::nullopt);
  EXPECT_EQ(JC::ambiguous(), JC::ambiguous());
  // Both results are in the transmission family, so equality has to take the format into account
  // too.
  EXPECT_FALSE(JC::transmission(FormatAlias::egret_json) == JC::transmission(FormatAlias::jiidm));
}

// `classify_json_document` gets the text together with its parsed tree and must give the same
// answer as reading the text alone. The rows include repeated names, the version shortcut, arrays
// and plain values, where the two ways could most easily drift apart.
TEST(JsonCaseClassifier, ParsedDocumentsClassifyAsTheirText) {
  std::string twenty_eight = "[null";
  for (int i = 1; i < 28; ++i) twenty_eight += ",null";
  twenty_eight += "]";
  const std::vector<std::string> texts = {
      R"({"schema":"kel-ir","elements":{},"system":{}})",
      R"({"elements":{"bus":{"1":{}}},"system":{"baseMVA":100}})",
      R"({"elements":{},"system":{},"_class":"pandapowerNet"})",
      R"({"line":{},"elements":{},"system":{}})",
      R"({"elements":{},"system":{},"elements":{}})",
      R"({"elements":1,"system":2,"format":1,"format":"brask-json"})",
      R"({"x":1,"x":2,"baseMVA":1})",
      R"({"network":{"caseid":1,"caseid":2},"elements":[]})",
      R"({"grid":{"nodes":1,"nodes":2,"edges":{},"context":[]},"solution":{"nodes":{},"edges":{}},"metadata":{"objective":1}})",
      R"({"version":"1.0","elements":{},"system":{}})",
      R"({"version":1.0,"elements":{},"system":{}})",
      k_bom + R"({"version":"2.5","system":{}})",
      "[null, null, {}, {}]",
      R"([null,"pandapowerNet"])",
      twenty_eight,
      "[]",
      "{}",
      R"("text")",
      "7",
      "null",
  };
  for (const std::string& text : texts) {
    // The tree is parsed from the text without its three-byte mark, while the classifier below
    // still gets the whole text, mark included.
    core::json::Result<core::json::ValueTree> tree = core::json::parse_value_tree(text.substr(text.starts_with(k_bom) ? 3 : 0));
    ASSERT_TRUE(tree.ok()) << text;
    EXPECT_EQ(describe(classify_json_document(text, tree->root())), describe(classify_json_text(text))) << text;
  }
}

// The look is decided by the first member name alone, so the rest may be broken JSON, and an `x`
// in first place gives false even when `elements` and `system` follow. It is no substitute for the
// classifier: `model_name` is enough for it, and the array form that classifies as Egret is
// refused.
TEST(JsonCaseClassifier, EgretBeginningLook) {
  EXPECT_TRUE(begins_like_egret_document(R"({"elements":{"bus":{"1":{"name":"}"}}},"system":{}})"));
  EXPECT_TRUE(begins_like_egret_document(k_bom + " {\"system\" : null, \"x\": [1, \"]\"], this is not JSON"));
  EXPECT_TRUE(begins_like_egret_document(R"({"model_name":"m"})"));
  EXPECT_FALSE(begins_like_egret_document(R"({"x":1,"elements":{},"system":{}})"));
  EXPECT_FALSE(begins_like_egret_document(R"({"Elements":{}})"));
  EXPECT_FALSE(begins_like_egret_document("[null, null, {}, {}]"));
  EXPECT_FALSE(begins_like_egret_document("{}"));
  EXPECT_FALSE(begins_like_egret_document(""));
}

}  // namespace
}  // namespace kelvane::tx
