// The stored readers of the balanced network and the small shared readers, one table of cases per
// reading rule or record family. Each case is read over JSON text and, where the record has one,
// over a held value. A '^' in the input marks where a failure over text must be reported: the
// position just past the marked byte's predecessor, that is line and column of the byte before the
// mark (removed before reading). Held values carry no positions, so the held road compares the
// message only. An expected text starting with '=' names another input whose reading over text
// must give the same written value.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/collection_records.h"
#include "facade/stored/dto/detailed_connectivity_tables.h"
#include "facade/stored/dto/envelope_records.h"
#include "facade/stored/dto/reactive_limits.h"
#include "facade/stored/dto/reactive_limits_tables.h"
#include "facade/stored/dto/set_records.h"
#include "facade/stored/dto/solution_records.h"

namespace kelvane::facade {
namespace {

namespace json = core::json;

// Gives an error the one spelling that the whole comparison rests on: the prefix "error: ", the
// message, then " @line:column" when the error carries a position. run() recognises failures by
// that prefix and unmark() builds the same suffix, so a change to the format here has to be made
// in both of them too.
std::string describe(const json::Error& error) {
  std::string out = "error: " + error.message();
  // An error from a held value has no position, so its text ends with the message. run() counts on
  // this when it cuts the suffix from the expected text for the held road.
  if (error.has_position()) {
    out += " @" + std::to_string(error.position().line) + ":" + std::to_string(error.position().column);
  }
  return out;
}

// The input without its mark, and the mark's position as the reader reports positions: the line
// (one more than the line feeds before the mark) and the bytes from the line's start to the mark.
struct Marked {
  std::string text;
  std::string position;  // " @L:C", or empty without a mark
};

// Splits a case's input into the JSON to read and the position a failure should carry. For
// {"bus":null^} the mark sits at index 11 on the first line, so the text is {"bus":null} and the
// position is " @1:11". Where three line feeds and then two blanks and a colon come before the
// mark, the result is " @4:3".
Marked unmark(std::string_view input) {
  Marked out;
  // Just the first '^' counts as the mark. A second one would stay in the text and be read as part
  // of the JSON, so an input can hold one mark at most and cannot carry a '^' of its own ahead of
  // it.
  const std::size_t mark = input.find('^');
  if (mark == std::string_view::npos) {
    // Without a mark the position stays empty, so an expected error gets no suffix. A text failure
    // that does carry a position would then not match, which is why the rows that expect a failure
    // over text have a mark.
    out.text = std::string(input);
    return out;
  }
  out.text = std::string(input.substr(0, mark)) + std::string(input.substr(mark + 1));
  std::size_t line = 1;
  std::size_t line_start = 0;
  // The scan runs over the marked input, but it stops before the mark, where the indexes are the
  // same in the text without it. line_start follows the latest line feed, so a mark right after a
  // line feed would give column 0, and a mark after the first byte of a line gives column 1.
  for (std::size_t i = 0; i < mark; ++i) {
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  out.position = " @" + std::to_string(line) + ":" + std::to_string(mark - line_start);
  return out;
}

// Reads the text straight through the codec and returns either the written value in compact form
// or the described error, so that one string comparison covers both outcomes. The codec reads a
// single value; finish() is then asked about the rest of the text, and its failure replaces a
// value that was read without trouble. Nothing is written until both steps have succeeded.
template <class Codec>
std::string text_road(std::string_view text) {
  json::Reader reader(text);
  auto value = Codec::read(reader);
  if (!value.ok()) return describe(value.error());
  json::Status finished = reader.finish();
  if (!finished.ok()) return describe(finished.error());
  json::TextWriter writer(json::Layout::compact);
  Codec::write(writer, *value);
  return writer.take();
}

// Parses the text into a value tree first and then lets the same codec read from the tree. The
// tree is a local that outlives the held reader and the value. Nothing like finish() is called on
// the held reader: an array with too many elements is reported by the codec's own read instead, as
// in "invalid length 8, expected 7 elements in sequence".
template <class Codec>
std::string held_road(std::string_view text) {
  json::Result<json::ValueTree> tree = json::parse_value_tree(text);
  // The prefix differs from "error: " on purpose of comparison: text that is not JSON ends here,
  // before the codec is reached, and this outcome cannot equal an expected text that starts with
  // "error: ". Rows about malformed JSON therefore leave the held road out.
  if (!tree.ok()) return "unparsed: " + tree.error().message();
  json::HeldReader held(tree->root());
  auto value = Codec::read(held);
  if (!value.ok()) return describe(value.error());
  json::TextWriter writer(json::Layout::compact);
  Codec::write(writer, *value);
  return writer.take();
}

using ReaderRulesRoad = std::string (*)(std::string_view);

// One row of a table. The rows are filled by position, so the order of the members is part of the
// format: the two roads come first because BOTH and TEXT expand to exactly those two. The views do
// not own their characters; the tables here point them at string literals, which last for the
// whole run.
struct ReaderRulesCase {
  ReaderRulesRoad text;
  ReaderRulesRoad held;                   // nullptr: the text road only
  std::string_view input;
  std::string_view expected;   // over text; "=..." the reading of another input
  // The default lets a row stop after its expected text. An empty text stands for "derive it", so
  // a row cannot use this member to ask for an empty outcome.
  std::string_view held_expected = {};  // empty: the text road's outcome without its position
};

// Expands to two initialisers, the text road and the held road for one codec, so a row begins with
// a single word. The codec must be a name without a comma, because the preprocessor would split
// something like a template with two arguments. The aliases in this file provide such names.
#define BOTH(Codec) text_road<Codec>, held_road<Codec>
// Fills the held road with nullptr, which run() skips. Malformed JSON needs this, since it never
// gets as far as a held value. A few well-formed inputs use it too, such as an enumeration given
// as an empty object, and those rows say nothing about the held reading.
#define TEXT(Codec) text_road<Codec>, nullptr

// Checks the rows in order, the text road first and then the held one. A mismatch is reported with
// the input, mark included, and the loop goes on to the next row, so one run shows the failures of
// a whole table. The exception is a broken reference input, which ends the table. The function
// returns void because ASSERT_EQ needs that.
void run(const ReaderRulesCase* begin, const ReaderRulesCase* end) {
  for (const ReaderRulesCase* c = begin; c != end; ++c) {
    const Marked marked = unmark(c->input);
    std::string expected(c->expected);
    // A leading '=' replaces the expected text by what its remainder reads to. For the load row
    // [1,2.5,0.5,null,true,null,{}] the reference is LOAD, which is written as LOAD_OUT, so both
    // roads of the array form must give LOAD_OUT. The reference does not pass through unmark(), so
    // it must not contain a mark.
    if (!expected.empty() && expected[0] == '=') {
      expected = c->text(std::string_view(expected).substr(1));
      // Without this check two inputs that fail with the same message would count as equal
      // readings. Searching with rfind from position 0 can match at the very start alone, so it is
      // a prefix test; a written value that merely contains "error:" further on is not taken for a
      // failure.
      ASSERT_EQ(expected.rfind("error:", 0), std::string::npos) << "reference input fails: " << expected;
    } else if (expected.rfind("error:", 0) == 0) {
      // The row gives just the message and the mark supplies the place. For {"bus":1,"p":null^}
      // the suffix is " @1:17", as seventeen bytes come before the mark. A mark in a row that
      // expects a value is removed from the input and has no other effect.
      expected += marked.position;
    }
    EXPECT_EQ(c->text(marked.text), expected) << "text: " << c->input;
    if (c->held == nullptr) continue;
    std::string held_expected(c->held_expected);
    // With no held text in the row, the held road must agree with the text road. An error loses
    // its position first: "error: duplicate field `p` @4:3" becomes "error: duplicate field `p`".
    // Searching for the last " @" keeps an earlier one inside the message. A written value is
    // compared whole, even if it holds those two characters, because the cut applies to errors
    // only.
    if (held_expected.empty()) {
      held_expected = expected;
      const std::size_t at = held_expected.rfind(" @");
      if (held_expected.rfind("error:", 0) == 0 && at != std::string::npos) held_expected.resize(at);
    }
    // The held road gets the same unmarked text as the text road, so a difference between the two
    // comes from the reading and not from the input. A held text given in the row is compared as
    // it stands and so is written without a position.
    EXPECT_EQ(c->held(marked.text), held_expected) << "held: " << c->input;
  }
}

// Takes the length of a table from its type, so a test passes the array alone and adding a row
// needs no count to be updated. It hands the two ends to the pointer form above.
template <std::size_t N>
void run(const ReaderRulesCase (&cases)[N]) {
  run(cases, cases + N);
}

using BusCodec = RecordCodec<tx::Bus>;
using AreaCodec = RecordCodec<tx::Area>;
using LoadCodec = RecordCodec<tx::Load>;
using LoadList = DefaultCodec<tx::SharedList<tx::Load>>;
using BranchCodec = RecordCodec<tx::Branch>;
using BranchList = DefaultCodec<tx::SharedList<tx::Branch>>;
using HvdcList = DefaultCodec<tx::SharedList<tx::Hvdc>>;
using ShuntCodec = RecordCodec<tx::Shunt>;
using SwitchCodec = RecordCodec<tx::Switch>;
using StorageCodec = RecordCodec<tx::Storage>;
using GeneratorCodec = RecordCodec<tx::Generator>;
using GeneratorList = DefaultCodec<tx::SharedList<tx::Generator>>;
using Transformer3WCodec = RecordCodec<tx::Transformer3W>;
using WindingCodec = RecordCodec<tx::Winding>;
using SvcCodec = RecordCodec<tx::StaticVarCompensator>;
using LocationCodec = RecordCodec<tx::Location>;

// Joined to "error: " by the compiler, as neighbouring string literals are. This is the wording
// for floats in the network records and text coordinates. Dispatch values and the float triple
// refuse null with another message, "expected a JSON number or ...", so the two must not be
// swapped between tables.
#define FLOAT_NULL "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""

// ---- Text record reading rules ----

#define LOAD R"({"bus":1,"p":2.5,"q":0.5,"in_service":true,"extras":{}})"
// What the writer makes of LOAD. An absent voltage_model is written as null while an absent uid is
// left out, so a reading that kept a needless uid, or lost the null, would show up as a different
// text.
#define LOAD_OUT R"({"bus":1,"p":2.5,"q":0.5,"voltage_model":null,"in_service":true,"extras":{}})"

// The marks show when a reader gives up. A wrong value is reported after its last byte, or just
// after the opening bracket when it is a list or an object. A duplicate is reported after the
// colon, before its value is read. A missing member is reported after the closing brace, since
// until then it might still come; a blank or line feed after the brace does not move the position.
TEST(ReaderRules, ListsAndRecords) {
  // The array form takes the members in the order bus, p, q, voltage_model, in_service, uid,
  // extras. That is seven places, and in the array the optional ones are held open with null. The
  // same order decides which of several missing members is named.
  static const ReaderRulesCase cases[] = {
      // Lists.
      {BOTH(LoadList), "[]", "[]"},
      {BOTH(LoadList), " [ " LOAD " , " LOAD " ] ", "[" LOAD_OUT "," LOAD_OUT "]"},
      {TEXT(LoadList), "[" LOAD ",]^", "error: trailing comma"},
      {TEXT(LoadList), "[" LOAD " {^}", "error: expected `,` or `]`"},
      {TEXT(LoadList), "[" LOAD "^", "error: EOF while parsing a list"},
      {TEXT(LoadList), "[" LOAD ",^", "error: EOF while parsing a value"},
      {BOTH(LoadList), "null^", "error: invalid type: null, expected a sequence"},
      {BOTH(LoadList), "[5^]", "error: invalid type: integer `5`, expected struct Load"},
      // Unknown members are skipped whatever they hold, and never reach extras.
      {BOTH(LoadCodec), R"({"bus":1,"p":2.5,"q":0.5,"in_service":true,"zone":{"a":[1,{"b":null}]},"extras":{},"x":"y"})",
       LOAD_OUT},
      // Names match exactly: "Bus" is unknown, so `bus` is missing.
      {BOTH(LoadCodec), R"({"Bus":1,"p":2.5,"q":0.5,"in_service":true,"extras":{}}^)", "error: missing field `bus`"},
      {BOTH(LoadCodec), R"({"bus":1,"bus" :^ 1})", "error: duplicate field `bus`"},
      {BOTH(LoadCodec), "{\"p\":1,\n\"extras\":{},\n  \"p\"\n  :^2}", "error: duplicate field `p`"},
      // Several missing: the first in member order.
      {BOTH(LoadCodec), R"({"bus":1,"p":2.5,"in_service":true}^)", "error: missing field `q`"},
      {BOTH(LoadCodec), "{\"bus\":1,\"p\":2.5,\"q\":0.5,\"in_service\":true}^\n", "error: missing field `extras`"},
      // Null: absent for an optional member, refused for required ones.
      {BOTH(LoadCodec), R"({"bus":1,"p":2.5,"q":0.5,"voltage_model":null,"uid":null,"in_service":true,"extras":{}})",
       LOAD_OUT},
      {BOTH(LoadCodec), R"({"bus":1,"p":null^})", "error: " FLOAT_NULL},
      {BOTH(LoadCodec), R"({"bus":null^})", "error: invalid type: null, expected usize"},
      {BOTH(LoadCodec), R"({"bus":-1^})", "error: invalid value: integer `-1`, expected usize"},
      {BOTH(LoadCodec), R"({"bus":1.0^})", "error: invalid type: floating point `1.0`, expected usize"},
      {BOTH(LoadCodec), R"({"bus":1e2^})", "error: invalid type: floating point `100.0`, expected usize"},
      {BOTH(LoadCodec), R"({"bus":18446744073709551615,"p":"Infinity","q":"-Infinity","in_service":true,"extras":{}})",
       R"({"bus":18446744073709551615,"p":"Infinity","q":"-Infinity","voltage_model":null,"in_service":true,"extras":{}})"},
      {BOTH(LoadCodec), R"({"bus":1,"p":"NaN","q":0,"in_service":true,"extras":{}})",
       R"({"bus":1,"p":"NaN","q":0.0,"voltage_model":null,"in_service":true,"extras":{}})"},
      {BOTH(LoadCodec), R"({"bus":1,"p":"nan"^})",
       R"(error: invalid value: string "nan", expected a number or one of "Infinity", "-Infinity", "NaN")"},
      {BOTH(LoadCodec), R"({"bus":1,"p":true^})", R"(error: invalid type: boolean `true`, expected f64)"},
      {BOTH(LoadCodec), R"({"bus":1,"p":1,"q":1,"in_service":"yes"^})",
       R"(error: invalid type: string "yes", expected a boolean)"},
      {BOTH(LoadCodec), R"({"bus":1,"p":1,"q":1,"in_service":true,"uid":7^})",
       R"(error: invalid type: integer `7`, expected a string)"},
      // The array form reads as the object form; one element too many is refused.
      {BOTH(LoadCodec), R"([1,2.5,0.5,null,true,null,{}])", "=" LOAD},
      {BOTH(LoadCodec), R"([1,2.5,0.5,null,true,null,{},5^])", "error: trailing characters",
       "error: invalid length 8, expected 7 elements in sequence"},
      {TEXT(LoadCodec), R"([1,2.5,0.5,null,true,null,{},]^)", "error: trailing comma"},
      {TEXT(LoadCodec), R"([1,2.5,0.5,null,true,null,{}^)", "error: EOF while parsing a list"},
      {BOTH(LoadCodec), R"("load"^)", R"(error: invalid type: string "load", expected struct Load)"},
      // Syntax inside a record.
      {TEXT(LoadCodec), R"({"bus" 1^})", "error: expected `:`"},
      {TEXT(LoadCodec), R"({"bus":1 "^p":1})", "error: expected `,` or `}`"},
      {TEXT(LoadCodec), R"({"bus":1,}^)", "error: trailing comma"},
      {TEXT(LoadCodec), R"({b^us:1})", "error: key must be a string"},
      {TEXT(LoadCodec), R"({"bus":1^)", "error: EOF while parsing an object"},
      {TEXT(LoadCodec), R"({"bus":1,^)", "error: EOF while parsing a value"},
      // Extras: a repeated name keeps its last value.
      {BOTH(LoadCodec), R"({"bus":1,"p":2.5,"q":0.5,"in_service":true,"extras":{"k":1,"k":2}})",
       R"({"bus":1,"p":2.5,"q":0.5,"voltage_model":null,"in_service":true,"extras":{"k":2}})"},
  };
  // The row with eight elements shows the two roads parting. Over text the reader has its seven
  // elements and stops at the extra 5, giving "error: trailing characters @1:30". The held list
  // has a known length, so that road gives "error: invalid length 8, expected 7 elements in
  // sequence". Both are spelled out in the row, because neither can be derived from the other.
  run(cases);
}

// These inputs are built at run time, so they call text_road directly instead of going through a
// table. The failing one is compared by its beginning, which leaves its position out of the test.
TEST(ReaderRules, NestingBudget) {
  // 127 open levels read; the 128th fails, wherever in a record it opens.
  const auto nested = [](int depth) {
    // Builds a list inside a list to the given depth, the innermost one empty: a depth of 3 gives
    // [[[]]].
    std::string value(static_cast<std::size_t>(depth), '[');
    value += std::string(static_cast<std::size_t>(depth), ']');
    return value;
  };
  // The list and the load hold two levels; extras' value the rest.
  const std::string fits = "[{\"bus\":1,\"p\":1,\"q\":1,\"in_service\":true,\"extras\":{\"a\":" + nested(124) + "}}]";
  // The list, the load and the extras object take one level apiece and the nested value 124, which
  // makes 127. The comparison looks at the start of the output, enough to tell a written list from
  // an error.
  EXPECT_EQ(text_road<LoadList>(fits).rfind("[{\"bus\":1", 0), 0u);
  // One level more than before: 1 + 1 + 1 + 125 = 128, the first depth that is refused. Changing
  // the record's own nesting would shift both numbers, so the two inputs have to be adjusted
  // together.
  const std::string deep = "[{\"bus\":1,\"p\":1,\"q\":1,\"in_service\":true,\"extras\":{\"a\":" + nested(125) + "}}]";
  EXPECT_EQ(text_road<LoadList>(deep).rfind("error: recursion limit exceeded", 0), 0u);
  // A skipped member nests without limit.
  const std::string skipped = "[{\"deep\":" + nested(400) + ",\"bus\":1,\"p\":1,\"q\":1,\"in_service\":true,\"extras\":{}}]";
  // The member with 400 levels comes first in the record, so the test also shows that reading
  // picks up at the right place after the skip. The full text is compared, which proves that
  // nothing of the skipped member was kept.
  EXPECT_EQ(text_road<LoadList>(skipped),
            R"([{"bus":1,"p":1.0,"q":1.0,"voltage_model":null,"in_service":true,"extras":{}}])");
}

// ---- Buses and areas ----

#define BUS_HEAD R"("id":1,"kind":"PQ","vm":1,"va":0,"base_kv":138,"vmax":1.1,"vmin":0.9)"
// The bus members are cut in two where evhi and evlo belong, so that a row can put those two in
// between, or leave a part away. Neither half has a brace or a comma at its ends; the row supplies
// them.
#define BUS_TAIL R"("area":1,"zone":1)"
#define BUS "{" BUS_HEAD "," BUS_TAIL R"(,"extras":{}})"
// The same bus as BUS in array form, with fifteen places. The nulls hold the places of evhi and
// evlo in the middle and of name, uid and location before extras. Dropping the last element leaves
// fourteen and is refused, as extras has to be there.
#define BUS_ROW R"([1,"PQ",1,0,138,1.1,0.9,null,null,1,1,null,null,null,{}])"

// Kind names are matched by case, so "pq" and "Ref" are unknown. The bus without kind also lacks
// zone, and kind is the one named because it comes first in member order. A location array may end
// after y, leaving kind absent, but not after x. An area array may stop after name, which is its
// fifth element, yet must hold it even as null: four elements are refused though uid and area_type
// may be missing.
TEST(ReaderRules, BusesAndAreas) {
  static const ReaderRulesCase cases[] = {
      {BOTH(BusCodec), "{" BUS_HEAD R"(,"evhi":null,"evlo":null,)" BUS_TAIL R"(,"name":null,"uid":null,"location":null,"extras":{}})",
       "=" BUS},
      {BOTH(BusCodec), BUS_ROW, "=" BUS},
      {BOTH(BusCodec), R"([1,"PQ",1,0,138,1.1,0.9,null,null,1,1,null,null,null]^)",
       "error: invalid length 14, expected struct Bus with 15 elements"},
      {BOTH(BusCodec), R"([]^)", "error: invalid length 0, expected struct Bus with 15 elements"},
      {BOTH(BusCodec), R"({"id":1,"kind":"PQ","vm":1,"va":0,"base_kv":138,"vmax":1.1,"vmin":0.9,"extras":{}}^)",
       "error: missing field `area`"},
      {BOTH(BusCodec), R"({"id":1,"vm":1,"va":0,"base_kv":138,"vmax":1.1,"vmin":0.9,"area":1,"extras":{}}^)",
       "error: missing field `kind`"},
      {BOTH(BusCodec), "{" BUS_HEAD "," BUS_TAIL "}^", "error: missing field `extras`"},
      {BOTH(BusCodec), R"({"id":1,"kind":"pq"^})", "error: unknown variant `pq`, expected one of `PQ`, `PV`, `REF`, `ISOLATED`"},
      {BOTH(BusCodec), R"({"id":1,"kind":"Ref"^})", "error: unknown variant `Ref`, expected one of `PQ`, `PV`, `REF`, `ISOLATED`"},
      {BOTH(BusCodec), R"({"id":1,"kind":"PQ","vm":"NaN","va":0,"base_kv":138,"vmax":1.1,"vmin":0.9,)" BUS_TAIL R"(,"extras":{}})",
       R"({"id":1,"kind":"PQ","vm":"NaN","va":0.0,"base_kv":138.0,"vmax":1.1,"vmin":0.9,"evhi":null,"evlo":null,"area":1,"zone":1,"name":null,"extras":{}})"},
      {BOTH(BusCodec), R"({"id":1,"kind":"PQ","vm":null^})", "error: " FLOAT_NULL},
      // Locations: x and y are stored floats; kind is an optional coordinate source.
      {BOTH(LocationCodec), R"({"x":1.5,"y":2})", R"({"x":1.5,"y":2.0})"},
      {BOTH(LocationCodec), R"([1.5,2])", R"({"x":1.5,"y":2.0})"},
      {BOTH(LocationCodec), R"([1.5,2,null])", R"({"x":1.5,"y":2.0})"},
      {BOTH(LocationCodec), R"({"x":"-Infinity","y":"NaN","kind":{"manual":null}})",
       R"({"x":"-Infinity","y":"NaN","kind":"manual"})"},
      {BOTH(LocationCodec), R"({"x":1.5}^)", "error: missing field `y`"},
      {BOTH(LocationCodec), R"([1.5]^)", "error: invalid length 1, expected struct Location with 3 elements"},
      {BOTH(LocationCodec), R"({"x":null^,"y":1})", "error: " FLOAT_NULL},
      {BOTH(LocationCodec), R"({"x":"east"^,"y":1})",
       R"(error: invalid value: string "east", expected a number or one of "Infinity", "-Infinity", "NaN")"},
      {BOTH(LocationCodec), R"({"x":1,"y":1,"kind":"Manual"^})",
       "error: unknown variant `Manual`, expected one of `source`, `synthetic`, `manual`, `derived`"},
      {BOTH(LocationCodec), R"({"x":1,"y":1,"z":[3],"kind":"derived"})", R"({"x":1.0,"y":1.0,"kind":"derived"})"},
      // Areas.
      {BOTH(AreaCodec), R"([3,null,0.0,10.0,null])", R"({"number":3,"slack_bus":null,"net_interchange":0.0,"tolerance":10.0,"name":null})"},
      {BOTH(AreaCodec), R"([3,null,0.0,10.0]^)", "error: invalid length 4, expected struct Area with 7 elements"},
      {BOTH(AreaCodec), R"({"tolerance":1}^)", "error: missing field `number`"},
      {BOTH(AreaCodec), R"({"number":3,"net_interchange":0,"tolerance":1,"extras":{"a":1}})",
       R"({"number":3,"slack_bus":null,"net_interchange":0.0,"tolerance":1.0,"name":null})"},
      {BOTH(AreaCodec), R"({"number":3,"slack_bus":2,"net_interchange":0,"tolerance":1,"name":"A","uid":"u","area_type":"t"})",
       R"(=[3,2,0,1,"A","u","t"])"},
      {BOTH(AreaCodec), R"(5^)", "error: invalid type: integer `5`, expected struct Area"},
  };
  // In the area row whose expected text is an array after '=', the array is the reference and the
  // object is the input. Both must lead to the same written area, which ties the order of the
  // array to the names of the members.
  run(cases);
}

// ---- Branches ----

#define BRANCH_REQUIRED \
  R"("from":1,"to":2,"r":0.01,"x":0.1,"b":0.02,"rate_a":100,"rate_b":0,"rate_c":0,"tap":1,"shift":0,"in_service":true,"angmin":-1,"angmax":1)"
// The smallest branch that reads: the thirteen members above and extras. Other rows compare
// against its reading to show that a null, or an unknown member, leaves the branch unchanged.
#define BRANCH "{" BRANCH_REQUIRED R"(,"extras":{}})"
// The first part of a written branch, ending just before tap so that a row can state its own tap
// value. A charging or current_ratings that was left out appears as null and a missing rating_sets
// as an empty list, whereas a missing name is not written.
#define BRANCH_OUT_HEAD R"("from":1,"to":2,"r":0.01,"x":0.1,"b":0.02,"charging":null,"rate_a":100.0,"rate_b":0.0,"rate_c":0.0,"rating_sets":[],"current_ratings":null,)"
// The written members between tap and the end. It stops before extras, where a row may add a
// route. An absent route is left out, while an empty one is written as [], so the two stay
// distinct after reading and writing.
#define BRANCH_OUT_MIDDLE R"("shift":0.0,"in_service":true,"angmin":-1.0,"angmax":1.0,"control":null,"solution":null,)"

// Many inputs here are far from complete, and that is sound because reading stops at the first
// failure. {"tap":null^} lacks from and to, but the null is met before the closing brace, where
// missing members would be looked for. In the same way a nested record reports its own missing
// member after its own brace, ahead of the branch around it. A null rating_sets is refused even
// though leaving it out is allowed.
TEST(ReaderRules, Branches) {
  static const ReaderRulesCase cases[] = {
      // Only the fourteen required members: no name, charging, ratings, control, solution, uid or route.
      {BOTH(BranchCodec), BRANCH, "{" BRANCH_OUT_HEAD R"("tap":1.0,)" BRANCH_OUT_MIDDLE R"("extras":{}})"},
      {BOTH(BranchCodec),
       "{" BRANCH_REQUIRED R"(,"charging":null,"current_ratings":null,"control":null,"solution":null,"uid":null,"route":null,"name":null,"extras":{}})",
       "=" BRANCH},
      {BOTH(BranchCodec), R"([null,1,2,0.01,0.1,0.02,null,100,0,0,[],null,1,0,true,-1,1,null,null,null,null,{}])", "=" BRANCH},
      {BOTH(BranchCodec), R"([null,1,2,0.01,0.1,0.02,null,100,0,0,[],null,1,0,true,-1,1,null,null,null,null]^)",
       "error: invalid length 21, expected struct Branch with 22 elements"},
      // `name` defaults, so an empty array misses `from`.
      {BOTH(BranchCodec), "[]^", "error: invalid length 1, expected struct Branch with 22 elements"},
      {BOTH(BranchCodec), R"({"charging":{"g_fr":0,"b_fr":0,"g_to":0}^})", "error: missing field `b_to`"},
      {BOTH(BranchCodec), R"({"charging":[0,0,0]^})", "error: invalid length 3, expected struct BranchCharging with 4 elements"},
      {BOTH(BranchCodec), R"({"in_service":1^})", "error: invalid type: integer `1`, expected a boolean"},
      {BOTH(BranchCodec), R"({"tap":null^})", "error: " FLOAT_NULL},
      {BOTH(BranchCodec), R"({"from":1,"to":2,"r":0.01,"x":0.1,"b":0.02,"rate_a":100,"rate_b":0,"rate_c":0,"tap":"Infinity","shift":0,"in_service":true,"angmin":-1,"angmax":1,"route":[],"extras":{}})",
       "{" BRANCH_OUT_HEAD R"("tap":"Infinity",)" BRANCH_OUT_MIDDLE R"("route":[],"extras":{}})"},
      {BOTH(BranchCodec), R"({"route":[{"x":1,"y":2},{"x":3}^]})", "error: missing field `y`"},
      {BOTH(BranchCodec), R"({"route":[null^]})", "error: invalid type: null, expected struct Location"},
      // No `circuit` member: it is skipped like any unknown member.
      {BOTH(BranchCodec), "{" BRANCH_REQUIRED R"(,"circuit":"1","extras":{}})", "=" BRANCH},
      {BOTH(BranchCodec), R"({"rating_sets":null^})", "error: invalid type: null, expected a sequence"},
      {BOTH(BranchCodec), R"({"rating_sets":[{"name":"A"}^]})", "error: missing field `rate_mva`"},
      {BOTH(BranchCodec), R"({"rating_sets":[["A"]^]})", "error: invalid length 1, expected struct BranchRatingSet with 2 elements"},
      {BOTH(BranchCodec), R"({"current_ratings":[1,2]^})",
       "error: invalid length 2, expected struct BranchCurrentRatings with 3 elements"},
      {BOTH(BranchCodec), R"({"solution":{"pf":1,"qf":1,"pt":1}^})", "error: missing field `qt`"},
      {BOTH(BranchCodec), R"({"control":{"enabled":true}^})", "error: missing field `mode`"},
      {BOTH(BranchCodec), R"({"solution":{"pf":1,"pf":^1}})", "error: duplicate field `pf`"},
      // Lists: empty, and a failure in the third element.
      {BOTH(BranchList), "[]", "[]"},
      {BOTH(BranchList), "[" BRANCH "," BRANCH R"(,{"from":1}^])", "error: missing field `to`"},
      {BOTH(HvdcList), "[]", "[]"},
      {BOTH(HvdcList), "[[1,2]^]", "error: invalid length 2, expected struct Hvdc with 25 elements"},
      {BOTH(HvdcList), "[true^]", "error: invalid type: boolean `true`, expected struct Hvdc"},
  };
  // In the list whose third element is {"from":1}, two branches have already been read when the
  // third fails. The outcome is the error alone, without the elements before it, and its position
  // is that of the third element's closing brace.
  run(cases);
}

// ---- Three-winding transformers and static var compensators ----

#define WINDING R"({"bus":1,"tap":1,"shift":0,"nominal_kv":138,"rate_a":0,"rate_b":0,"rate_c":0})"
// Seven elements, in the order of the members of WINDING. The eighth place belongs to control and
// may be left off or given as null; both read as the same winding.
#define WINDING_ROW "[1,1,0,138,0,0,0]"
#define IMPEDANCE R"({"r":0,"x":0.1,"base_mva":100})"
#define T3W_TAIL R"("star_vm":1,"star_va":0,"mag_g":0,"mag_b":0,"in_service":true)"
// Everything in a transformer except its opening brace, so that a row can put members such as a
// null name and uid in front. The closing brace is included, so nothing can be added after it. T3W
// below is this body with the brace in place.
#define T3W_BODY "\"windings\":[" WINDING "," WINDING "," WINDING "],\"z\":[" IMPEDANCE "," IMPEDANCE "," IMPEDANCE "]," T3W_TAIL ",\"extras\":{}}"
#define T3W "{" T3W_BODY
// The leading members of a compensator, up to the one before regulation_mode. Rows add their own
// mode and then drop a later member to see it reported.
#define SVC_HEAD R"("bus":1,"b_min_siemens":-1,"b_max_siemens":1,"voltage_setpoint_kv":135,"reactive_power_setpoint_mvar":0)"
#define SVC "{" SVC_HEAD R"(,"regulation_mode":"voltage","regulating":true,"p":0,"q":0,"in_service":true,"extras":{}})"

// windings and z must hold exactly three elements. Two give "invalid length 2" on both roads. With
// four, the text road stops at the first byte of the fourth element without reading it, so what it
// contains does not matter, while the held road reports the length 4. A null mode also differs:
// text finds no string or brace and says "expected value", while the held road can name the null
// it was given.
TEST(ReaderRules, TransformersAndCompensators) {
  static const ReaderRulesCase cases[] = {
      {BOTH(Transformer3WCodec), "{\"name\":null,\"uid\":null," T3W_BODY, "=" T3W},
      {BOTH(Transformer3WCodec), "[[" WINDING_ROW "," WINDING_ROW "," WINDING_ROW "],[[0,0.1,100],[0,0.1,100],[0,0.1,100]]," "1,0,0,0,true,null,null,{}]", "=" T3W},
      {BOTH(Transformer3WCodec), "[[" WINDING_ROW "," WINDING_ROW "," WINDING_ROW "],[[0,0.1,100],[0,0.1,100],[0,0.1,100]]," "1,0,0,0,true,null,null]^",
       "error: invalid length 9, expected struct Transformer3W with 10 elements"},
      {BOTH(Transformer3WCodec), "{\"windings\":[" WINDING "," WINDING "]^}", "error: invalid length 2, expected an array of length 3"},
      {BOTH(Transformer3WCodec), "{\"windings\":[" WINDING "," WINDING "," WINDING ",{^}]}", "error: trailing characters",
       "error: invalid length 4, expected 3 elements in sequence"},
      {TEXT(Transformer3WCodec), "{\"windings\":[" WINDING "," WINDING "," WINDING ",]^}", "error: trailing comma"},
      {BOTH(Transformer3WCodec), R"({"windings":null^})", "error: invalid type: null, expected an array of length 3"},
      {BOTH(Transformer3WCodec), R"({"z":{^}})", "error: invalid type: map, expected an array of length 3", "error: invalid type: map, expected an array of length 3"},
      {BOTH(Transformer3WCodec), "{\"windings\":[" WINDING "," WINDING "," WINDING "]," T3W_TAIL "}^", "error: missing field `z`"},
      {BOTH(Transformer3WCodec), R"({"z":[[0,0.1]^]})", "error: invalid length 2, expected struct Impedance with 3 elements"},
      // A winding without control: left out, null, or an array of seven.
      {BOTH(WindingCodec), WINDING_ROW, "=" WINDING},
      {BOTH(WindingCodec), "[1,1,0,138,0,0,0,null]", "=" WINDING},
      {BOTH(WindingCodec), "[1,1,0,138,0,0]^", "error: invalid length 6, expected struct Winding with 8 elements"},
      {BOTH(SvcCodec), SVC,
       R"({"bus":1,"b_min_siemens":-1.0,"b_max_siemens":1.0,"voltage_setpoint_kv":135.0,"reactive_power_setpoint_mvar":0.0,"regulation_mode":"voltage","regulating":true,"p":0.0,"q":0.0,"in_service":true,"extras":{}})"},
      {BOTH(SvcCodec), "{" SVC_HEAD R"(,"regulation_mode":"reactive_power","regulating":true,"regulating_terminal":null,"uid":null,"p":0,"q":0,"in_service":true,"extras":{}})",
       R"({"bus":1,"b_min_siemens":-1.0,"b_max_siemens":1.0,"voltage_setpoint_kv":135.0,"reactive_power_setpoint_mvar":0.0,"regulation_mode":"reactive_power","regulating":true,"p":0.0,"q":0.0,"in_service":true,"extras":{}})"},
      {BOTH(SvcCodec), R"({"regulation_mode":"Voltage"^})", "error: unknown variant `Voltage`, expected `voltage` or `reactive_power`"},
      {BOTH(SvcCodec), R"({"regulation_mode":n^ull})", "error: expected value", "error: invalid type: null, expected string or map"},
      {BOTH(SvcCodec), "{" SVC_HEAD R"(,"regulation_mode":"voltage","q":0,"in_service":true,"extras":{}}^)", "error: missing field `regulating`"},
      {BOTH(SvcCodec), "{" SVC_HEAD R"(,"regulation_mode":"voltage","regulating":true,"q":0,"in_service":true,"extras":{}}^)",
       "error: missing field `p`"},
      {BOTH(SvcCodec), R"([1,-1,1,135,0,"voltage",true,null,0,0,true,null]^)",
       "error: invalid length 12, expected struct StaticVarCompensator with 13 elements"},
      {BOTH(SvcCodec), R"({"regulating_terminal":{"equipment":["Generator","G1"],"terminal":256^}})",
       "error: invalid value: integer `256`, expected u8"},
  };
  // The row with terminal 256 reaches through a nested record: equipment is read from an array
  // first, and then the number is refused for being past 255, the largest value of a u8. The error
  // is the same as if the terminal had been read on its own.
  run(cases);
}

// ---- Loads, shunts, switches, storage ----

#define SHUNT R"({"bus":1,"g":0,"b":0.1,"in_service":true,"extras":{}})"
// The shortest switch that reads. In array form it takes eleven places, seven of them nulls
// between closed and extras.
#define SWITCH R"({"from":3,"to":7,"closed":true,"extras":{}})"
// The argument must itself be a string literal, because it is joined to its neighbours: "null" for
// the JSON null, and "\"Infinity\"" with its inner quotes for the JSON string. The output shows
// the other five measurements as null and leaves the absent uid out.
#define SWITCH_OUT(rating) \
  R"({"from":3,"to":7,"closed":true,"thermal_rating":)" rating R"(,"current_rating":null,"pf":null,"qf":null,"pt":null,"qt":null,"extras":{}})"
// Ends before discharge_efficiency, which the rows write themselves. That gives them a place to
// add optional members in front of the tail, or to do without the tail and so lose thermal_rating.
#define STORAGE_HEAD \
  R"("bus":1,"ps":0,"qs":0,"energy":1,"energy_rating":2,"charge_rating":1,"discharge_rating":1,"charge_efficiency":0.9)"
#define STORAGE_TAIL R"("thermal_rating":3,"qmin":-1,"qmax":1,"r":0,"x":0,"p_loss":0,"q_loss":0,"in_service":true,"extras":{})"
#define STORAGE "{" STORAGE_HEAD R"(,"discharge_efficiency":0.9,)" STORAGE_TAIL "}"

// The length in an error is the index of the first needed element that is missing, not the count
// given. In [1,2.5,0.5] the fourth place, voltage_model, may be absent, so the reader moves past
// it and stops at in_service, reporting 4. A switch of three elements reports 10, as the seven
// after closed may be absent and extras may not. A storage of ten reports 11, and one of eighteen
// reports 20.
TEST(ReaderRules, LoadsShuntsSwitchesStorage) {
  static const ReaderRulesCase cases[] = {
      {BOTH(LoadCodec), "[1,2.5,0.5]^", "error: invalid length 4, expected struct Load with 7 elements"},
      {BOTH(LoadCodec), "[1,2.5,0.5,null,true,null]^", "error: invalid length 6, expected struct Load with 7 elements"},
      {BOTH(LoadCodec), "[1,2.5]^", "error: invalid length 2, expected struct Load with 7 elements"},
      {BOTH(ShuntCodec), SHUNT, R"({"bus":1,"g":0.0,"b":0.1,"in_service":true,"control":null,"extras":{}})"},
      {BOTH(ShuntCodec), "[1,0,0.1,true,null,null,null,{}]", "=" SHUNT},
      {BOTH(ShuntCodec), "[1,0,0.1,true,null,null,null]^", "error: invalid length 7, expected struct Shunt with 8 elements"},
      {BOTH(ShuntCodec), "[1,0,0.1]^", "error: invalid length 3, expected struct Shunt with 8 elements"},
      {BOTH(ShuntCodec), R"({"bus":1,"g":0,"b":0.1,"in_service":true,"section_count":4294967295,"control":null,"extras":{}})",
       R"({"bus":1,"g":0.0,"b":0.1,"in_service":true,"section_count":4294967295,"control":null,"extras":{}})"},
      {BOTH(ShuntCodec), R"({"section_count":4294967296^})", "error: invalid value: integer `4294967296`, expected u32"},
      {BOTH(ShuntCodec), R"({"section_count":-1^})", "error: invalid value: integer `-1`, expected u32"},
      {BOTH(ShuntCodec), R"({"section_count":2.5^})", "error: invalid type: floating point `2.5`, expected u32"},
      {BOTH(ShuntCodec), R"({"control":{"vhigh":1,"vlow":0.9,"rmpct":100,"blocks":[]}^})", "error: missing field `mode`"},
      {BOTH(ShuntCodec), R"({"bus":1,"g":0,"b":0.1,"extras":{}}^)", "error: missing field `in_service`"},
      {BOTH(ShuntCodec), R"(7^)", "error: invalid type: integer `7`, expected struct Shunt"},
      {BOTH(SwitchCodec), SWITCH, SWITCH_OUT("null")},
      {BOTH(SwitchCodec), R"({"from":3,"to":7,"closed":true,"thermal_rating":null,"extras":{}})", SWITCH_OUT("null")},
      {BOTH(SwitchCodec), R"({"from":3,"to":7,"closed":true,"thermal_rating":"Infinity","extras":{}})", SWITCH_OUT("\"Infinity\"")},
      {BOTH(SwitchCodec), R"({"from":3,"extras":{}}^)", "error: missing field `to`"},
      {BOTH(SwitchCodec), "[3,7,true,null,null,null,null,null,null,null,{}]", "=" SWITCH},
      {BOTH(SwitchCodec), "[3,7,true]^", "error: invalid length 10, expected struct Switch with 11 elements"},
      {BOTH(SwitchCodec), "[3,7]^", "error: invalid length 2, expected struct Switch with 11 elements"},
      {BOTH(SwitchCodec), R"({"pf":"inf"^})",
       R"(error: invalid value: string "inf", expected a number or one of "Infinity", "-Infinity", "NaN")"},
      {BOTH(SwitchCodec), R"([]^)", "error: invalid length 0, expected struct Switch with 11 elements"},
      {BOTH(StorageCodec), "{" STORAGE_HEAD R"(,"discharge_efficiency":0.9,"current_rating":null,"active_power_control":null,"uid":null,)" STORAGE_TAIL "}",
       "=" STORAGE},
      {BOTH(StorageCodec), R"({"bus":1,"ps":0,"qs":0,"energy":1,"charge_rating":1,"extras":{}}^)", "error: missing field `energy_rating`"},
      {BOTH(StorageCodec), "{" STORAGE_HEAD R"(,"discharge_efficiency":0.9,"current_rating":5,"qmin":-1,"qmax":1,"r":0,"x":0,"p_loss":0,"q_loss":0,"in_service":true,"extras":{}}^)",
       "error: missing field `thermal_rating`"},
      {BOTH(StorageCodec), R"({"charge_efficiency":null^})", "error: " FLOAT_NULL},
      {BOTH(StorageCodec), "[1,0,0,1,2,1,1,0.9,0.9,3,null,-1,1,0,0,0,0,true,null,null,{}]", "=" STORAGE},
      {BOTH(StorageCodec), "[1,0,0,1,2,1,1,0.9,0.9,3,null,-1,1,0,0,0,0,true,null,null]^",
       "error: invalid length 20, expected struct Storage with 21 elements"},
      {BOTH(StorageCodec), "[1,0,0,1,2,1,1,0.9,0.9,3]^", "error: invalid length 11, expected struct Storage with 21 elements"},
      {BOTH(StorageCodec), "[1,0,0,1,2,1,1,0.9,0.9,3,null,-1,1,0,0,0,0,true]^",
       "error: invalid length 20, expected struct Storage with 21 elements"},
      {BOTH(StorageCodec), R"({"active_power_control":{"droop_percent":4}^})", "error: missing field `participate`"},
  };
  // section_count is tried at both sides of its upper limit: 4294967295 is read and written back,
  // and 4294967296 is refused as not fitting a u32. A negative number is an invalid value, while
  // 2.5 is an invalid type, since a floating point number is not taken for an integer at all.
  run(cases);
}

// ---- Generators ----

#define GEN_REQUIRED R"("bus":1,"pg":1,"qg":0,"pmax":2,"pmin":0,"qmax":1,"qmin":-1,"vg":1,"mbase":100,"in_service":true)"
// A generator with nothing optional. Unlike the other network records in these tests it has no
// extras, so an extras member given to it is skipped as unknown.
#define GEN "{" GEN_REQUIRED "}"
// The written start of GEN. It records the defaults that reading fills in: an energy source left
// out becomes "other" and a cost left out becomes null.
#define GEN_OUT_HEAD \
  R"({"bus":1,"energy_source":"other","pg":1.0,"qg":0.0,"pmax":2.0,"pmin":0.0,"qmax":1.0,"qmin":-1.0,"vg":1.0,"mbase":100.0,"in_service":true,"cost":null,)"
// Both arguments are string literals joined into the output. A comma inside a literal does not
// split the arguments, so caps with two members can be passed as one raw string.
#define GEN_OUT(caps, regulation) GEN_OUT_HEAD R"("caps":)" caps R"(,"voltage_regulation_on":)" regulation R"(,"regulated_bus":null})"
// Twelve elements, ending with the null cost. The object form may omit cost, but the array form
// may not: with eleven elements the reading is refused. The seven places after cost can be left
// off.
#define GEN_ROW "[1,\"other\",1,0,2,0,1,-1,1,100,true,null]"

// Repetition is treated in two ways: a second pg is refused, while a second pc1 inside caps
// replaces the first, so 1 then 2 is written as 2.0. Unknown names in caps are dropped, but their
// values must still read as floats, so {"other":null} fails. A null caps reads as an empty one,
// whereas a null voltage_regulation_on is refused even though leaving it out gives true.
TEST(ReaderRules, Generators) {
  static const ReaderRulesCase cases[] = {
      {BOTH(GeneratorList), "[]", "[]"},
      {BOTH(GeneratorCodec), GEN, GEN_OUT("{}", "true")},
      {BOTH(GeneratorCodec), "{" GEN_REQUIRED R"(,"voltage_regulation_on":false})", GEN_OUT("{}", "false")},
      {BOTH(GeneratorCodec), R"({"voltage_regulation_on":null^})", "error: invalid type: null, expected a boolean"},
      {BOTH(GeneratorCodec), R"({"energy_source":"Hydro"^})",
       "error: unknown variant `Hydro`, expected one of `hydro`, `nuclear`, `wind`, `thermal`, `solar`, `other`"},
      {BOTH(GeneratorCodec), R"({"energy_source":{"wind":null},)" GEN_REQUIRED "}",
       R"({"bus":1,"energy_source":"wind","pg":1.0,"qg":0.0,"pmax":2.0,"pmin":0.0,"qmax":1.0,"qmin":-1.0,"vg":1.0,"mbase":100.0,"in_service":true,"cost":null,"caps":{},"voltage_regulation_on":true,"regulated_bus":null})"},
      {BOTH(GeneratorCodec), R"({"energy_source":7^})", "error: expected value", "error: invalid type: integer `7`, expected string or map"},
      {BOTH(GeneratorCodec), R"({"energy_source":n^ull})", "error: expected value", "error: invalid type: null, expected string or map"},
      {BOTH(GeneratorCodec), "{" GEN_REQUIRED R"(,"caps":null})", "=" GEN},
      {BOTH(GeneratorCodec), "{" GEN_REQUIRED R"(,"caps":{}})", "=" GEN},
      {BOTH(GeneratorCodec), "{" GEN_REQUIRED R"(,"caps":{"pc1":1,"pc1":2}})", GEN_OUT(R"({"pc1":2.0})", "true")},
      {BOTH(GeneratorCodec), "{" GEN_REQUIRED R"(,"caps":{"PC1":1,"extra":2}})", "=" GEN},
      {BOTH(GeneratorCodec), "{" GEN_REQUIRED R"(,"caps":{"ramp_q":"NaN","apf":0.5}})", GEN_OUT(R"({"ramp_q":"NaN","apf":0.5})", "true")},
      {BOTH(GeneratorCodec), R"({"caps":{"pc1":null^}})", "error: " FLOAT_NULL},
      {BOTH(GeneratorCodec), R"({"caps":{"other":null^}})", "error: " FLOAT_NULL},
      {BOTH(GeneratorCodec), R"({"caps":[^]})", "error: invalid type: sequence, expected a map"},
      // Not members of a generator: skipped.
      {BOTH(GeneratorCodec), "{" GEN_REQUIRED R"(,"extras":{"a":1},"country":"X","name":"G"})", "=" GEN},
      {BOTH(GeneratorCodec), R"({"pg":1,"pg":^1})", "error: duplicate field `pg`"},
      {BOTH(GeneratorCodec), R"({"bus":1,"pg":1,"qg":0,"pmax":2,"pmin":0,"qmax":1,"qmin":-1,"vg":1,"in_service":true}^)",
       "error: missing field `mbase`"},
      {BOTH(GeneratorCodec), R"({"pg":1}^)", "error: missing field `bus`"},
      {BOTH(GeneratorCodec), GEN_ROW, "=" GEN},
      {BOTH(GeneratorCodec), "[1,\"other\",1,0,2,0,1,-1,1,100,true,null,null,true,null,null,null,null]", "=" GEN},
      {BOTH(GeneratorCodec), "[1,\"other\",1,0,2,0,1,-1,1,100,true]^", "error: invalid length 11, expected struct Generator with 19 elements"},
      {BOTH(GeneratorCodec), "[1]^", "error: invalid length 2, expected struct Generator with 19 elements"},
      {BOTH(GeneratorCodec), "[]^", "error: invalid length 0, expected struct Generator with 19 elements"},
      {BOTH(GeneratorCodec), "[1,\"other\",1,0,2,0,1,-1,1,100,true,null,null,true,null,null,null,null,false]",
       "=" "{" GEN_REQUIRED R"(,"controllable":false})"},
      {BOTH(GeneratorCodec), "[1,\"other\",1,0,2,0,1,-1,1,100,true,null,null,true,null,null,null,null,null,5^]",
       "error: trailing characters", "error: invalid length 20, expected 19 elements in sequence"},
      {BOTH(GeneratorCodec), R"({"bus":4294967296,"pg":1,"qg":0,"pmax":2,"pmin":0,"qmax":1,"qmin":-1,"vg":1,"mbase":100,"in_service":true})",
       R"({"bus":4294967296,"energy_source":"other","pg":1.0,"qg":0.0,"pmax":2.0,"pmin":0.0,"qmax":1.0,"qmin":-1.0,"vg":1.0,"mbase":100.0,"in_service":true,"cost":null,"caps":{},"voltage_regulation_on":true,"regulated_bus":null})"},
      {BOTH(GeneratorCodec), R"({"bus":-4^})", "error: invalid value: integer `-4`, expected usize"},
      {BOTH(GeneratorCodec), R"({"bus":1.0^})", "error: invalid type: floating point `1.0`, expected usize"},
      {BOTH(GeneratorList), "[null^]", "error: invalid type: null, expected struct Generator"},
      {BOTH(GeneratorCodec), R"({"cost":{"model":2,"startup":0,"shutdown":0,"ncost":3}^})", "error: missing field `coeffs`"},
      {BOTH(GeneratorCodec), R"({"cost":{"model":256^}})", "error: invalid value: integer `256`, expected u8"},
  };
  // A bus of 4294967296 is one more than a u32 can hold and has to come back unchanged, so the
  // number must not pass through a narrower type on the way. The array [1] reports length 2
  // because energy_source, the second place, has a default and pg, the third, has none.
  run(cases);
}

// ---- Case metadata, DC terminals, topology endpoints ----

using CaseMetadataCodec = RecordCodec<tx::CaseMetadata>;
using DcTerminalCodec = RecordCodec<tx::DcTerminal>;
using EndpointCodec = RecordCodec<tx::TopologyEndpoint>;
// A complete component, used as one value inside the endpoint rows. Since it is written exactly as
// it is read, the same macro serves in the input and in the expected text.
#define COMPONENT R"({"component_type":"bus_breaker_bus","local_id":"B1"})"

// Case metadata and DC terminals have no required member, so {} and [] both read and are written
// as {}. A false is still a value: connected stays in the output when it is false and goes when it
// is null. A null also counts as having been given, so case_date after a null case_date is a
// duplicate. The limits of forecast_distance are tried one step outside an i32 on either side.
TEST(ReaderRules, SmallSharedRecords) {
  static const ReaderRulesCase cases[] = {
      {BOTH(CaseMetadataCodec), "{}", "{}"},
      {BOTH(CaseMetadataCodec), "[]", "{}"},
      {BOTH(CaseMetadataCodec), R"({"case_date":null,"forecast_distance":null,"source_model_format":null,"minimum_validation_level":null})", "{}"},
      {BOTH(CaseMetadataCodec), R"({"case_date":"2024-01-01","source":"x"})", R"({"case_date":"2024-01-01"})"},
      {BOTH(CaseMetadataCodec), R"(["d",-3])", R"({"case_date":"d","forecast_distance":-3})"},
      {BOTH(CaseMetadataCodec), R"({"forecast_distance":2147483648^})", "error: invalid value: integer `2147483648`, expected i32"},
      {BOTH(CaseMetadataCodec), R"({"forecast_distance":-2147483649^})", "error: invalid value: integer `-2147483649`, expected i32"},
      {BOTH(CaseMetadataCodec), R"({"forecast_distance":1.5^})", "error: invalid type: floating point `1.5`, expected i32"},
      {BOTH(CaseMetadataCodec), R"({"case_date":5^})", "error: invalid type: integer `5`, expected a string"},
      {BOTH(CaseMetadataCodec), R"({"case_date":null,"case_date":^"x"})", "error: duplicate field `case_date`"},
      {BOTH(CaseMetadataCodec), R"(null^)", "error: invalid type: null, expected struct CaseMetadata"},
      {BOTH(CaseMetadataCodec), R"(["a","b"^])", R"(error: invalid type: string "b", expected i32)"},
      {BOTH(DcTerminalCodec), "{}", "{}"},
      {BOTH(DcTerminalCodec), "[]", "{}"},
      {BOTH(DcTerminalCodec),
       R"({"component":null,"sequence_number":null,"dc_node":null,"dc_topological_node":null,"polarity":null,"connected":null,"active_power_mw":null,"current_a":null})",
       "{}"},
      {BOTH(DcTerminalCodec), R"({"polarity":"middle","connected":false,"active_power_mw":"-Infinity"})",
       R"({"polarity":"middle","connected":false,"active_power_mw":"-Infinity"})"},
      {BOTH(DcTerminalCodec), R"({"polarity":"Middle"^})", "error: unknown variant `Middle`, expected one of `positive`, `middle`, `negative`"},
      {BOTH(DcTerminalCodec), R"({"sequence_number":-1^})", "error: invalid value: integer `-1`, expected u32"},
      {BOTH(DcTerminalCodec), R"({"sequence_number":4294967296^})", "error: invalid value: integer `4294967296`, expected u32"},
      {BOTH(DcTerminalCodec), R"({"connected":"yes"^})", R"(error: invalid type: string "yes", expected a boolean)"},
      {BOTH(DcTerminalCodec), R"("t"^)", R"(error: invalid type: string "t", expected struct DcTerminal)"},
      // The endpoint: adjacently tagged; the component reads the same before or after its kind.
      {BOTH(EndpointCodec), R"({"kind":"bus","component":)" COMPONENT "}", R"({"kind":"bus","component":)" COMPONENT "}"},
      {BOTH(EndpointCodec), R"({"component":)" COMPONENT R"(,"kind":"bus"})", R"(={"kind":"bus","component":)" COMPONENT "}"},
      {BOTH(EndpointCodec), R"({"kind":"node","note":[1,{}],"component":)" COMPONENT "}", R"({"kind":"node","component":)" COMPONENT "}"},
      {BOTH(EndpointCodec), R"({"kind":{"node":null},"component":)" COMPONENT "}", R"({"kind":"node","component":)" COMPONENT "}"},
      {BOTH(EndpointCodec), R"(["bus",["bus_breaker_bus","B1"]])", R"({"kind":"bus","component":)" COMPONENT "}"},
      {BOTH(EndpointCodec), R"({"kind":"bus","kind":^"node"})", "error: duplicate field `kind`"},
      {BOTH(EndpointCodec), R"({"kind":"busbar"^})", "error: unknown variant `busbar`, expected `bus` or `node`"},
      {BOTH(EndpointCodec), R"({"kind":5^})", "error: invalid type: integer `5`, expected variant identifier"},
      {BOTH(EndpointCodec), R"({"component":)" COMPONENT "}^", "error: missing field `kind`"},
      {BOTH(EndpointCodec), R"({"kind":"bus"}^)", "error: missing field `component`"},
      {BOTH(EndpointCodec), "[]^", "error: invalid length 0, expected adjacently tagged enum TopologyEndpoint"},
      {BOTH(EndpointCodec), R"(["bus"]^)", "error: invalid length 1, expected adjacently tagged enum TopologyEndpoint"},
      {BOTH(EndpointCodec), "null^", "error: invalid type: null, expected adjacently tagged enum TopologyEndpoint"},
  };
  // When the component comes before its kind, it has been met before the reader knows what it
  // belongs to. The row uses '=' with the usual order as its reference, so the order of the two
  // members must not change the result. The array form is by position and puts the kind first.
  run(cases);
}

// ---- Enumerations and tags ----

using EnergySourceCodec = DefaultCodec<tx::EnergySource>;
using SourceFormatCodec = DefaultCodec<tx::SourceFormat>;
using TapChangerKindCodec = DefaultCodec<tx::TapChangerKind>;
using SwitchKindCodec = DefaultCodec<tx::TopologySwitchKind>;
using BusKindCodec = DefaultCodec<tx::BusKind>;
using ModelCodec = DefaultCodec<tx::LoadVoltageModel>;

// A variant is given by its exact name, or by an object whose single member has that name and
// holds null. Nothing is trimmed or folded, so "Wind" and "wind " with a blank are unknown. In the
// object form the name is judged after the colon, where the mark for "breeze" stands. A second
// member fails after the comma. The wording of the choices changes with their number: two are
// joined by "or", more are listed after "one of".
TEST(ReaderRules, Enumerations) {
  static const ReaderRulesCase cases[] = {
      {BOTH(EnergySourceCodec), R"("wind")", R"("wind")"},
      {BOTH(EnergySourceCodec), R"({"wind":null})", R"("wind")"},
      {BOTH(EnergySourceCodec), R"( { "wind" : null } )", R"("wind")"},
      {BOTH(EnergySourceCodec), R"("Wind"^)", "error: unknown variant `Wind`, expected one of `hydro`, `nuclear`, `wind`, `thermal`, `solar`, `other`"},
      {BOTH(EnergySourceCodec), R"("wind "^)", "error: unknown variant `wind `, expected one of `hydro`, `nuclear`, `wind`, `thermal`, `solar`, `other`"},
      {BOTH(EnergySourceCodec), R"(n^ull)", "error: expected value", "error: invalid type: null, expected string or map"},
      {BOTH(EnergySourceCodec), R"(2^)", "error: expected value", "error: invalid type: integer `2`, expected string or map"},
      {BOTH(EnergySourceCodec), R"({"wind":0^})", "error: invalid type: integer `0`, expected unit"},
      {TEXT(EnergySourceCodec), R"({"wind":null,^"solar":null})", "error: expected value"},
      {TEXT(EnergySourceCodec), R"({}^)", "error: expected value"},
      {TEXT(EnergySourceCodec), R"({5^:null})", "error: key must be a string"},
      {BOTH(EnergySourceCodec), R"({"breeze":^null})", "error: unknown variant `breeze`, expected one of `hydro`, `nuclear`, `wind`, `thermal`, `solar`, `other`"},
      {BOTH(SourceFormatCodec), R"("brask-json")", R"("brask-json")"},
      {BOTH(SourceFormatCodec), R"("brask_json"^)",
       "error: unknown variant `brask_json`, expected one of `matpower`, `powermodels-json`, `egret-json`, `psse`, `psse-rawx`, "
       "`powerworld`, `pandapower-json`, `pslf`, `powerworld-pwb`, `in-memory`, `normalized`, `gridfm`, `pypsa-csv`, "
       "`goc3-json`, `brask-json`, `opfdata-json`, `xiidm`, `jiidm`, `cgmes`, `ucte`, `ieee-cdf`"},
      {BOTH(TapChangerKindCodec), R"("phase")", R"("phase")"},
      {BOTH(TapChangerKindCodec), R"("Ratio"^)", "error: unknown variant `Ratio`, expected `ratio` or `phase`"},
      {TEXT(TapChangerKindCodec), R"(n^ull)", "error: expected value"},
      {TEXT(TapChangerKindCodec), R"([^"ratio"])", "error: expected value"},
      {BOTH(SwitchKindCodec), R"("load_break_switch")", R"("load_break_switch")"},
      {BOTH(SwitchKindCodec), R"("load-break-switch"^)",
       "error: unknown variant `load-break-switch`, expected one of `breaker`, `disconnector`, `load_break_switch`"},
      {BOTH(BusKindCodec), R"({"REF":null})", R"("REF")"},
      {BOTH(BusKindCodec), R"("ISOLATED")", R"("ISOLATED")"},
      {BOTH(BusKindCodec), R"("pq"^)", "error: unknown variant `pq`, expected one of `PQ`, `PV`, `REF`, `ISOLATED`"},
      // The load voltage model's tag is a string only over text.
      {BOTH(ModelCodec), R"({"kind":{^"zip":null}})", "error: invalid type: map, expected variant identifier"},
      {BOTH(ModelCodec), R"({"kind":"Zip"^})", "error: unknown variant `Zip`, expected one of `constant_power`, `zip`, `exponential`"},
  };
  // The load voltage model is the exception to the object form: its kind must be a plain string
  // over text, and an object there fails right after its brace. BusKind, by contrast, takes
  // {"REF":null} as "REF".
  run(cases);
}

// ---- Extras, properties, generated uids, identity texts ----

using PropertiesCodec = DefaultCodec<tx::PropertyMap>;
using UidsCodec = DefaultCodec<tx::SharedValue<tx::UidSet>>;
using ComponentCodec = DefaultCodec<tx::ComponentId>;

TEST(ReaderRules, MapsSetsAndIdentities) {
  static const ReaderRulesCase cases[] = {
      {BOTH(ExtrasCodec), R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {BOTH(ExtrasCodec), R"({"k":1,"k":"second"})", R"({"k":"second"})"},
      {BOTH(ExtrasCodec), R"({"o":{"z":1,"y":2}})", R"({"o":{"y":2,"z":1}})"},
      {BOTH(ExtrasCodec), R"({"u":1,"i":-1,"f":1.5,"n":"NaN","B":true})", R"({"B":true,"f":1.5,"i":-1,"n":"NaN","u":1})"},
      {BOTH(ExtrasCodec), R"({})", R"({})"},
      {BOTH(ExtrasCodec), R"(null^)", "error: invalid type: null, expected a map"},
      {BOTH(ExtrasCodec), R"([^])", "error: invalid type: sequence, expected a map"},
      {BOTH(PropertiesCodec), R"({"b":"5","a":"x","b":"6"})", R"({"a":"x","b":"6"})"},
      {BOTH(PropertiesCodec), R"({"a":5^})", "error: invalid type: integer `5`, expected a string"},
      {BOTH(PropertiesCodec), R"(null^)", "error: invalid type: null, expected a map"},
      {BOTH(UidsCodec), R"(["b","a","b"])", R"(["a","b"])"},
      {BOTH(UidsCodec), R"([])", R"([])"},
      {BOTH(UidsCodec), R"(null^)", "error: invalid type: null, expected a sequence"},
      {BOTH(UidsCodec), R"(["a",1^])", "error: invalid type: integer `1`, expected a string"},
      {BOTH(ComponentCodec), R"({"component_type":"\u0041c","local_id":"x"})", R"({"component_type":"Ac","local_id":"x"})"},
      {BOTH(ComponentCodec), R"(["Bus","7"])", R"({"component_type":"Bus","local_id":"7"})"},
      {BOTH(ComponentCodec), R"({"component_type":5^})", "error: invalid type: integer `5`, expected a string"},
  };
  // A null is refused for the extras, the properties and the uids alike when they are read on
  // their own. Where an optional member may be null, it is the record around it that allows this.
  run(cases);
}

// ---- Internally tagged unions ----

using JoinCodec = DefaultCodec<stored::JoinName>;
// Six numbers in the order the array form expects after its tag: p before q for power, then for
// current, then for impedance. The array row ["zip",1,0.5,0,0,0,0] is compared with this object,
// so the two must be changed together.
#define ZIP_VALUES R"("p_constant_power":1,"q_constant_power":0.5,"p_constant_current":0,"q_constant_current":0,"p_constant_impedance":0,"q_constant_impedance":0)"

// In the array form the tag is the first element and is not counted, so ["named"] reports length 0
// and ["anonymous",1] reports length 1. In the object form the tag may come last, with the other
// members kept until it is known. A variant without members ignores surplus ones in an object but
// refuses them in an array: constant_power accepts a v_nom member and rejects a second element.
TEST(ReaderRules, InternallyTaggedUnions) {
  static const ReaderRulesCase cases[] = {
      {BOTH(JoinCodec), R"({"kind":"anonymous","x":1,"y":[{}]})", R"({"kind":"anonymous"})"},
      {BOTH(JoinCodec), R"(["anonymous"])", R"({"kind":"anonymous"})"},
      {BOTH(JoinCodec), R"(["anonymous",1]^)", "error: invalid length 1, expected 0 elements in sequence"},
      {BOTH(JoinCodec), R"({"kind":"named","name":"North"})", R"({"kind":"named","name":"North"})"},
      {BOTH(JoinCodec), R"({"name":"North","other":5,"kind":"named"})", R"({"kind":"named","name":"North"})"},
      {BOTH(JoinCodec), R"(["named","North"])", R"({"kind":"named","name":"North"})"},
      {BOTH(JoinCodec), R"({"kind":"named"}^)", "error: missing field `name`"},
      {BOTH(JoinCodec), R"(["named"]^)", "error: invalid length 0, expected struct variant JoinName::Named with 1 element"},
      {BOTH(JoinCodec), R"(["named","a","b"]^)", "error: invalid length 2, expected 1 element in sequence"},
      {BOTH(JoinCodec), R"({}^)", "error: missing field `kind`"},
      {BOTH(JoinCodec), R"([]^)", "error: missing field `kind`"},
      {BOTH(JoinCodec), R"({"kind":"named","kind":^"named","name":"a"})", "error: duplicate field `kind`"},
      {BOTH(JoinCodec), R"({"name":"a","kind":"other"^,"x":[1,2,3]})", "error: unknown variant `other`, expected `anonymous` or `named`"},
      {BOTH(JoinCodec), R"({"kind":{^"named":null},"name":"a"})", "error: invalid type: map, expected variant identifier"},
      {BOTH(JoinCodec), R"("North"^)", R"(error: invalid type: string "North", expected internally tagged enum JoinName)"},
      // Held values may name the variant by its position; text may not.
      {BOTH(JoinCodec), R"([1^,"North"])", "error: invalid type: integer `1`, expected variant identifier",
       R"({"kind":"named","name":"North"})"},
      {TEXT(JoinCodec), R"({"kind":"named","name":[1,[2,[3,{"a":nul}^]]]})", "error: expected ident"},
      {BOTH(ModelCodec), R"({"kind":"zip",)" ZIP_VALUES "}",
       R"({"kind":"zip","p_constant_power":1.0,"q_constant_power":0.5,"p_constant_current":0.0,"q_constant_current":0.0,"p_constant_impedance":0.0,"q_constant_impedance":0.0,"v_nom":null,"load_type":null,"scaling":null})"},
      {BOTH(ModelCodec), R"({)" ZIP_VALUES R"(,"kind":"zip"})", R"(={"kind":"zip",)" ZIP_VALUES "}"},
      {BOTH(ModelCodec), R"(["zip",1,0.5,0,0,0,0])", R"(={"kind":"zip",)" ZIP_VALUES "}"},
      {BOTH(ModelCodec), R"({"kind":"constant_power","v_nom":1})", R"({"kind":"constant_power"})"},
      {BOTH(ModelCodec), R"(["constant_power",1]^)", "error: invalid length 1, expected 0 elements in sequence"},
      {BOTH(ModelCodec), R"({"kind":"zip","p_constant_power":1}^)", "error: missing field `q_constant_power`"},
      {BOTH(ModelCodec), R"({"v_nom":1}^)", "error: missing field `kind`"},
      {BOTH(ModelCodec), R"(null^)", "error: invalid type: null, expected internally tagged enum LoadVoltageModel"},
  };
  // An unknown kind is refused at once, with the position after the tag and the members behind it
  // unread. The positions that held values may use start from 0, so 1 stands for "named". In the
  // row with the broken null deep inside a list, the error points just past the brace that stood
  // where the last letter was expected.
  run(cases);
}

// ---- Reactive limits ----

struct ReactiveLimitsCodec {
  // Gives the reactive limits functions the shape the two roads expect, with the overload chosen
  // by the type of the reader. Both kinds of limits come through this call, as the min_max and the
  // capability_curve rows show.
  static json::Result<tx::ReactiveLimits> read(json::Reader& reader) { return read_reactive_capability_curve_text(reader); }
  // The buffered reading works on a held value and not on a reader, so take() hands over what the
  // reader holds. Its result has the same type as the text reading, which lets one write function
  // serve both roads.
  static json::Result<tx::ReactiveLimits> read(json::HeldReader& held) {
    return read_reactive_capability_curve_buffered(held.take());
  }
  // Writing is shared by the two roads, so a difference in their outputs comes from how the limits
  // were read.
  static void write(json::Writer& writer, const tx::ReactiveLimits& limits) { write_reactive_limits(writer, limits); }
};

#define MIN_MAX R"({"minimum_reactive_power_mvar":-1,"maximum_reactive_power_mvar":1})"
// The written form has kind first and then limits, whatever order they were read in. The argument
// is a string literal for the properties, which appear as {} even when the input had none.
#define MIN_MAX_OUT(properties) \
  R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":-1.0,"maximum_reactive_power_mvar":1.0,"properties":)" properties "}}"
// The expected curve has an empty properties map of its own, apart from the one in every point,
// and the argument supplies the list of points. With "[]" it is the output for a curve without
// points, which is accepted.
#define CURVE_OUT(points) R"({"kind":"capability_curve","limits":{"curve_style":"constant_y_value","properties":{},"points":)" points "}}"

// Limits that come before their kind are kept and read once the kind is known. A null inside them
// is therefore reported after the kind, not at the null itself as it is when the kind comes first.
// The curve's array form is style, properties, points, so a list in second place is refused as not
// being a map, and an array of the style alone reports length 2 because properties may be absent
// and points may not.
TEST(ReaderRules, ReactiveLimits) {
  static const ReaderRulesCase cases[] = {
      {BOTH(ReactiveLimitsCodec), R"({"kind":"min_max","limits":)" MIN_MAX "}", MIN_MAX_OUT("{}")},
      {BOTH(ReactiveLimitsCodec), R"({"limits":)" MIN_MAX R"(,"kind":"min_max"})", MIN_MAX_OUT("{}")},
      {BOTH(ReactiveLimitsCodec), R"({"kind":{"min_max":null},"limits":[-1,1,{"a":"b"}]})", MIN_MAX_OUT(R"({"a":"b"})")},
      {BOTH(ReactiveLimitsCodec), R"(["min_max",[-1,1]])", MIN_MAX_OUT("{}")},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":-1}^})",
       "error: missing field `maximum_reactive_power_mvar`"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":null^}})", "error: " FLOAT_NULL},
      // Limits before their kind read stored floats too.
      {BOTH(ReactiveLimitsCodec), R"({"limits":{"minimum_reactive_power_mvar":"-Infinity","maximum_reactive_power_mvar":"NaN"},"kind":"min_max"})",
       R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":"-Infinity","maximum_reactive_power_mvar":"NaN","properties":{}}})"},
      {BOTH(ReactiveLimitsCodec), R"({"limits":{"minimum_reactive_power_mvar":null},"kind":"min_max"^})", "error: " FLOAT_NULL},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"min_max","limits":[-1]^})",
       "error: invalid length 1, expected struct MinMaxReactiveLimits with 3 elements"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"min_max","limits":null^})", "error: invalid type: null, expected struct MinMaxReactiveLimits"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"capability_curve","limits":{"curve_style":"constant_y_value","points":[]}})", CURVE_OUT("[]")},
      {BOTH(ReactiveLimitsCodec),
       R"({"kind":"capability_curve","limits":{"curve_style":"constant_y_value","points":[[0,-1,1],{"active_power_mw":5,"minimum_reactive_power_mvar":-2,"maximum_reactive_power_mvar":-3}],"x":{}}})",
       CURVE_OUT(R"([{"active_power_mw":0.0,"minimum_reactive_power_mvar":-1.0,"maximum_reactive_power_mvar":1.0,"properties":{}},{"active_power_mw":5.0,"minimum_reactive_power_mvar":-2.0,"maximum_reactive_power_mvar":-3.0,"properties":{}}])")},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"capability_curve","limits":{"curve_style":"constant_y_value"}^})", "error: missing field `points`"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"capability_curve","limits":{"properties":{}}^})", "error: missing field `curve_style`"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"capability_curve","limits":["constant_y_value",[^]]})", "error: invalid type: sequence, expected a map"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"capability_curve","limits":["constant_y_value"]^})",
       "error: invalid length 2, expected struct ReactiveCapabilityCurve with 3 elements"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"capability_curve","limits":{"curve_style":"Constant_Y_Value"^}})",
       "error: unknown variant `Constant_Y_Value`, expected `constant_y_value` or `straight_line_y_values`"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"capability_curve","limits":{"curve_style":n^ull}})", "error: expected value",
       "error: invalid type: null, expected string or map"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"Capability_Curve"^})",
       "error: unknown variant `Capability_Curve`, expected `min_max` or `capability_curve`"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"min_max","kind":^"min_max"})", "error: duplicate field `kind`"},
      {BOTH(ReactiveLimitsCodec), R"({"kind":"min_max"}^)", "error: missing field `limits`"},
  };
  // Reading does not compare the two bounds: the second point of the curve has a minimum of -2 and
  // a maximum of -3 and is written back with both unchanged. Code that needs ordered bounds cannot
  // count on the reader for it.
  run(cases);
}

// ---- Closed records: dispatch, digest, duration ----

using DispatchCodec = stored::StrictRecordCodec<stored::GeneratorDispatch>;
using DigestCodec = stored::StrictRecordCodec<stored::Digest>;
using DurationCodec = stored::StrictRecordCodec<tx::Duration>;

// These records refuse unknown members, where the network records skip them. The refusal comes
// after the colon, before the value is read, so its content makes no difference. The array form is
// accepted here as well, and too many elements part the two roads in the usual way. A duration's
// secs runs to 18446744073709551615, the largest u64, while nanos must fit a u32; they are written
// secs first even when read the other way round.
TEST(ReaderRules, ClosedRecords) {
  static const ReaderRulesCase cases[] = {
      {BOTH(DispatchCodec), R"({"p_mw":[],"q_mvar":[]})", R"({"p_mw":[],"q_mvar":[]})"},
      {BOTH(DispatchCodec), R"([[1,"NaN"],["Infinity","-Infinity"]])", R"({"p_mw":[1.0,"NaN"],"q_mvar":["Infinity","-Infinity"]})"},
      {BOTH(DispatchCodec), R"({"p_mw":[],"q_mvar":[],"qg":^[]})", "error: unknown field `qg`, expected `p_mw` or `q_mvar`"},
      {BOTH(DispatchCodec), R"({"p_mw":[]}^)", "error: missing field `q_mvar`"},
      {BOTH(DispatchCodec), R"([[]]^)", "error: invalid length 1, expected struct GeneratorDispatch with 2 elements"},
      {BOTH(DispatchCodec), R"([[],[],[^]])", "error: trailing characters", "error: invalid length 3, expected 2 elements in sequence"},
      {BOTH(DispatchCodec), R"({"p_mw":[1,null^]})", R"(error: invalid type: null, expected a JSON number or "Infinity", "-Infinity", or "NaN")"},
      {BOTH(DispatchCodec), R"({"p_mw":"x"^})", R"(error: invalid type: string "x", expected a sequence of at most 4194304 operating point values)"},
      {BOTH(DispatchCodec), R"(5^)", "error: invalid type: integer `5`, expected struct GeneratorDispatch"},
      {BOTH(DigestCodec), R"({"algorithm":"sha256","value":""})", R"({"algorithm":"sha256","value":""})"},
      {BOTH(DigestCodec), R"([{"sha256":null},"ab"])", R"({"algorithm":"sha256","value":"ab"})"},
      {BOTH(DigestCodec), R"({"algorithm":"md5"^})", "error: unknown variant `md5`, expected `sha256`"},
      {BOTH(DigestCodec), R"({"value":"x","size":^1})", "error: unknown field `size`, expected `algorithm` or `value`"},
      {BOTH(DigestCodec), R"(["sha256"]^)", "error: invalid length 1, expected struct Digest with 2 elements"},
      {BOTH(DurationCodec), R"([1,2])", R"({"secs":1,"nanos":2})"},
      {BOTH(DurationCodec), R"({"nanos":2,"secs":18446744073709551615})", R"({"secs":18446744073709551615,"nanos":2})"},
      {BOTH(DurationCodec), R"([1]^)", "error: invalid length 1, expected struct Duration with 2 elements"},
      {BOTH(DurationCodec), R"({"secs":1,"nanos":4294967296^})", "error: invalid value: integer `4294967296`, expected u32"},
      {BOTH(DurationCodec), R"({"secs":-1^})", "error: invalid value: integer `-1`, expected u64"},
      {BOTH(DurationCodec), R"({"secs":1.5^})", "error: invalid type: floating point `1.5`, expected u64"},
      {BOTH(DurationCodec), R"({"secs":1,"millis":^2})", "error: unknown field `millis`, expected `secs` or `nanos`"},
      {BOTH(DurationCodec), R"(true^)", "error: invalid type: boolean `true`, expected struct Duration"},
  };
  run(cases);
}

// Tests the limit of a dispatch list from both sides, with 4194304 values accepted and one more
// refused. The inputs have several million bytes, so they are built in memory, and q_mvar is left
// empty so that p_mw alone reaches the limit.
TEST(ReaderRules, DispatchListBound) {
  std::string at_bound = "{\"q_mvar\":[],\"p_mw\":[0";
  // The list already holds one 0, so counting starts at 1 and adds 4194303 more, which brings it
  // to exactly 4194304.
  for (int i = 1; i < 4194304; ++i) at_bound += ",0";
  // The copy has to be taken before the brackets are closed on the next line, since the extra
  // value goes at the end of the still open list.
  const std::string over = at_bound + ",0]}";
  at_bound += "]}";
  // Reads directly instead of through text_road, because the check needs the number of values and
  // not their written text.
  json::Reader reader(at_bound);
  json::Result<stored::GeneratorDispatch> read = DispatchCodec::read(reader);
  // Stops the test on a failure, since the next line looks into the value, which would not be
  // there.
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->p_mw.size(), 4194304u);
  // The expected text ends with " @", so the message must end there and a position must follow.
  // The position itself is not compared.
  EXPECT_EQ(text_road<DispatchCodec>(over).rfind("error: a stored record carries more than 4194304 operating point values @", 0), 0u);
}

// ---- Optional and integer members ----

using TerminalCodec = RecordCodec<tx::TerminalReference>;
// The equipment in its array form, the type first and then the local identity. It is written back
// as an object with named members, so inputs and outputs in this table look different.
#define EQUIPMENT R"("equipment":["Generator","G1"])"

// terminal takes 0 and 255, the ends of a u8, and refuses -1 and 256. Neither 1.0 nor "1" is
// turned into an integer. A broken null is reported at the byte that does not fit, so nulx fails
// after the x and none after its o, while text that ends after nul is reported as an early end.
// The number 3000000000 fits the u32 sequence_number but not the i32 forecast_distance.
TEST(ReaderRules, OptionalAndIntegerMembers) {
  static const ReaderRulesCase cases[] = {
      {BOTH(TerminalCodec), "{" EQUIPMENT R"(,"terminal":0})", R"({"equipment":{"component_type":"Generator","local_id":"G1"},"terminal":0})"},
      {BOTH(TerminalCodec), "{" EQUIPMENT R"(,"terminal":255})", R"({"equipment":{"component_type":"Generator","local_id":"G1"},"terminal":255})"},
      {BOTH(TerminalCodec), "{" EQUIPMENT R"(,"terminal":256^})", "error: invalid value: integer `256`, expected u8"},
      {BOTH(TerminalCodec), "{" EQUIPMENT R"(,"terminal":-1^})", "error: invalid value: integer `-1`, expected u8"},
      {BOTH(TerminalCodec), "{" EQUIPMENT R"(,"terminal":1.0^})", "error: invalid type: floating point `1.0`, expected u8"},
      {BOTH(TerminalCodec), "{" EQUIPMENT R"(,"terminal":"1"^})", R"(error: invalid type: string "1", expected u8)"},
      // The null literal of an optional member.
      {TEXT(LoadCodec), R"({"uid":nul^)", "error: EOF while parsing a value"},
      {TEXT(LoadCodec), R"({"uid":nulx^})", "error: expected ident"},
      {TEXT(LoadCodec), R"({"uid": no^ne})", "error: expected ident"},
      {BOTH(LoadCodec), R"({"bus":1,"p":2.5,"q":0.5,"uid":null,"voltage_model":null,"in_service":true,"extras":{}})", "=" LOAD},
      // Optional identities and integers of either width.
      {BOTH(DcTerminalCodec), R"({"component":null,"dc_node":["dc_node","N"]})",
       R"({"dc_node":{"component_type":"dc_node","local_id":"N"}})"},
      {BOTH(DcTerminalCodec), R"({"component":"x"^})", R"(error: invalid type: string "x", expected struct ComponentId)"},
      {BOTH(DcTerminalCodec), R"({"sequence_number":3000000000})", R"({"sequence_number":3000000000})"},
      {BOTH(CaseMetadataCodec), R"({"forecast_distance":3000000000^})", "error: invalid value: integer `3000000000`, expected i32"},
  };
  run(cases);
}

// ---- Fixed-length arrays ----

using TripleCodec = stored::FloatTripleCodec;
using PointCodec = stored::GeoPointCodec;

// Too few elements give the same message on both roads; too many give "trailing characters" over
// text and the length when held. A comma after the last allowed element has its own message. The
// triple and the point also word a null differently. For the point, "NaN" and "-Infinity" pass on
// both roads, but the refusals differ between them, so those rows state the held message
// themselves.
TEST(ReaderRules, FixedLengthArrays) {
  static const ReaderRulesCase cases[] = {
      {BOTH(TripleCodec), "[1,2,3]", "[1.0,2.0,3.0]"},
      {BOTH(TripleCodec), R"(["NaN","Infinity","-Infinity"])", R"(["NaN","Infinity","-Infinity"])"},
      {BOTH(TripleCodec), "[1,2]^", "error: invalid length 2, expected an array of length 3"},
      {BOTH(TripleCodec), "[1,2,3,4^]", "error: trailing characters", "error: invalid length 4, expected 3 elements in sequence"},
      {TEXT(TripleCodec), "[1,2,3,]^", "error: trailing comma"},
      {BOTH(TripleCodec), "[null^,1,2]", R"(error: invalid type: null, expected a JSON number or "Infinity", "-Infinity", or "NaN")"},
      {BOTH(TripleCodec), "{^}", "error: invalid type: map, expected an array of length 3"},
      {BOTH(PointCodec), "[1.5,2]", "[1.5,2.0]"},
      {BOTH(PointCodec), R"(["NaN","-Infinity"])", R"(["NaN","-Infinity"])"},
      // Over text a coordinate is a stored float; a held one a number or a non-finite string.
      {BOTH(PointCodec), "[1.5,null^]", "error: " FLOAT_NULL, "error: invalid type: null, expected f64"},
      {BOTH(PointCodec), R"(["east"^,1])",
       R"(error: invalid value: string "east", expected a number or one of "Infinity", "-Infinity", "NaN")",
       R"(error: invalid type: string "east", expected f64)"},
      {BOTH(PointCodec), "[1]^", "error: invalid length 1, expected an array of length 2"},
      {BOTH(PointCodec), "[1,2,3^]", "error: trailing characters", "error: invalid length 3, expected 2 elements in sequence"},
  };
  // For the triple with a fourth element, the text error stands after the 4, at " @1:8", since
  // that byte shows that the list goes on. With two elements the error stands after the closing
  // bracket, at " @1:5", where the third was still awaited.
  run(cases);
}

}  // namespace
}  // namespace kelvane::facade

#undef BOTH
#undef TEXT
#undef FLOAT_NULL
#undef LOAD
#undef LOAD_OUT
#undef BUS_HEAD
#undef BUS_TAIL
#undef BUS
#undef BUS_ROW
#undef BRANCH_REQUIRED
#undef BRANCH
#undef BRANCH_OUT_HEAD
#undef BRANCH_OUT_MIDDLE
#undef WINDING
#undef WINDING_ROW
#undef IMPEDANCE
#undef T3W_TAIL
#undef T3W_BODY
#undef T3W
#undef SVC_HEAD
#undef SVC
#undef SHUNT
#undef SWITCH
#undef SWITCH_OUT
#undef STORAGE_HEAD
#undef STORAGE_TAIL
#undef STORAGE
#undef GEN_REQUIRED
#undef GEN
#undef GEN_OUT_HEAD
#undef GEN_OUT
#undef GEN_ROW
#undef COMPONENT
#undef ZIP_VALUES
#undef MIN_MAX
#undef MIN_MAX_OUT
#undef CURVE_OUT
#undef EQUIPMENT
