/*
 * Tests both directions of the solution format: read_solution_document_text turns JSON text into a
 * SolutionDocument, and write_goc3_solution_text turns one into indented text. The decoding tests
 * assemble documents from section texts through document(), so a row can spoil one section and
 * leave the others empty but valid. Refusals are checked by wording and by the position attached
 * to them. The last test links the two directions by writing, reading back and writing again.
 */
#include "prob/goc3/solution_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::prob {
namespace {

// A document whose sections hold the given texts (empty arrays elsewhere).
std::string document(const std::string& bus = "[]", const std::string& shunt = "[]",
                     const std::string& device = "[]", const std::string& line = "[]",
                     const std::string& transformer = "[]", const std::string& dc = "[]") {
  // The parts are pasted in as raw JSON without any checks, which lets a caller pass broken
  // sections. Sections left at their default still appear, because the decoder refuses a document
  // that lacks one.
  return R"({"time_series_output": {"bus": )" + bus + R"(, "shunt": )" + shunt +
         R"(, "simple_dispatchable_device": )" + device + R"(, "ac_line": )" + line +
         R"(, "two_winding_transformer": )" + transformer + R"(, "dc_line": )" + dc + "}}";
}

// A complete device record. Its lists differ in length (three, none, one), which the decoder
// accepts, so agreement between them is not tested at this level.
const std::string k_solution_document_device = R"({"uid": "g1", "on_status": [1, 0, 1], "p_on": [1, 2.5, 3],
  "q": [], "p_reg_res_up": [], "p_reg_res_down": [], "p_syn_res": [], "p_nsyn_res": [],
  "p_ramp_res_up_online": [], "p_ramp_res_down_online": [], "p_ramp_res_up_offline": [],
  "p_ramp_res_down_offline": [], "q_res_up": [], "q_res_down": [0.5]})";

TEST(Goc3SolutionDocument, DecodesRecordsInEitherForm) {
  const std::string text = document(
      R"([{"va": [0.1], "\u0075id": "b1", "vm": [1, 2]}, ["b2", [1.5], [-0.5]]])",
      R"([{"uid": "s1", "step": [-1, 0, 3]}])", "[" + k_solution_document_device + "]",
      R"([{"uid": "l1", "on_status": [0, 1]}])", R"([{"uid": "t1", "tm": [1.0], "ta": [0.0], "on_status": [1]}])",
      R"([{"uid": "", "pdc_fr": [1], "qdc_fr": [2], "qdc_to": [3]}])");
  const auto decoded = read_solution_document_text(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  const TimeSeriesOutput& out = decoded.value().time_series_output;
  ASSERT_EQ(out.bus.size(), 2u);
  EXPECT_EQ(out.bus[0].uid, "b1");
  // The text holds the integers 1 and 2; lists of floating point values accept them and convert.
  EXPECT_EQ(out.bus[0].vm, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(out.bus[0].va, (std::vector<double>{0.1}));
  EXPECT_EQ(out.bus[1].uid, "b2");
  // The second bus is positional: uid, then vm, then va. So [-0.5], the third element, has to land
  // in va.
  EXPECT_EQ(out.bus[1].va, (std::vector<double>{-0.5}));
  EXPECT_EQ(out.shunt[0].step, (std::vector<std::int64_t>{-1, 0, 3}));
  EXPECT_EQ(out.simple_dispatchable_device[0].on_status, (Goc3StatusList{1, 0, 1}));
  EXPECT_EQ(out.simple_dispatchable_device[0].p_on, (std::vector<double>{1.0, 2.5, 3.0}));
  EXPECT_EQ(out.simple_dispatchable_device[0].q_res_down, (std::vector<double>{0.5}));
  EXPECT_EQ(out.ac_line[0].on_status, (Goc3StatusList{0, 1}));
  EXPECT_EQ(out.two_winding_transformer[0].tm, (std::vector<double>{1.0}));
  EXPECT_EQ(out.dc_line[0].uid, "");
  EXPECT_EQ(out.dc_line[0].qdc_to, (std::vector<double>{3.0}));

  // The outer document can be positional as well: the single element of the array stands for
  // time_series_output.
  const auto empty = read_solution_document_text(R"([{"bus": [], "shunt": [], "simple_dispatchable_device": [],
      "ac_line": [], "two_winding_transformer": [], "dc_line": []}])");
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_TRUE(empty.value().time_series_output.bus.empty());
}

TEST(Goc3SolutionDocument, RefusalsNameWhatStoppedDecoding) {
  struct Case {
    std::string text;
    std::string message;  // without the position suffix
  };
  // Reading stops at the first fault in text order: in the fourth row the empty time_series_output
  // is reported and the later extra key is not reached. Positional records must fit exactly: two
  // elements are an invalid length, four are trailing characters. A status is checked for type
  // first and range second, so 1.0 and true fail as non-integers while 2 and -1 get the message
  // about 0 or 1. 1e400 is beyond the range of a double and is refused, not turned into infinity.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value"},
      {"5", "invalid type: integer `5`, expected struct SolutionDocument"},
      {"[]", "invalid length 0, expected struct SolutionDocument with 1 element"},
      {R"({"time_series_output": [], "extra": 1})", "invalid length 0, expected struct TimeSeriesOutput with 6 elements"},
      {document().substr(0, document().size() - 1) + R"(, "extra": 1})",
       "unknown field `extra`, expected `time_series_output`"},
      {R"({"time_series_output": {"storage": []}})",
       "unknown field `storage`, expected one of `bus`, `shunt`, `simple_dispatchable_device`, `ac_line`, "
       "`two_winding_transformer`, `dc_line`"},
      {R"({"time_series_output": {"bus": [], "shunt": [], "simple_dispatchable_device": [], "ac_line": [],
          "two_winding_transformer": []}})",
       "missing field `dc_line`"},
      {document(R"([{"uid": "b", "vm": []}])"), "missing field `va`"},
      {document(R"([{"uid": "b", "vm": [], "vm": []}])"), "duplicate field `vm`"},
      {document("[]", R"([{"uid": "s", "steps": []}])"), "unknown field `steps`, expected `uid` or `step`"},
      {document(R"([{"uid": "b", "vm": null, "va": []}])"), "invalid type: null, expected a sequence"},
      {document(R"([{"uid": "b", "vm": [null], "va": []}])"), "invalid type: null, expected f64"},
      {document(R"([{"uid": "b", "vm": ["NaN"], "va": []}])"), "invalid type: string \"NaN\", expected f64"},
      {document(R"([{"uid": "b", "vm": [1e400], "va": []}])"), "number out of range"},
      {document(R"([{"uid": 7, "vm": [], "va": []}])"), "invalid type: integer `7`, expected a string"},
      {document("[]", R"([{"uid": "s", "step": [1.5]}])"), "invalid type: floating point `1.5`, expected i64"},
      {document("[]", R"([{"uid": "s", "step": [9223372036854775808]}])"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {document("[]", "[]", "[]", R"([{"uid": "l", "on_status": [2]}])"), "status must be the integer 0 or 1, found 2"},
      {document("[]", "[]", "[]", R"([{"uid": "l", "on_status": [-1]}])"),
       "status must be the integer 0 or 1, found -1"},
      {document("[]", "[]", "[]", R"([{"uid": "l", "on_status": [1.0]}])"),
       "invalid type: floating point `1.0`, expected i64"},
      {document("[]", "[]", "[]", R"([{"uid": "l", "on_status": [true]}])"),
       "invalid type: boolean `true`, expected i64"},
      {document(R"([["b", []]])"), "invalid length 2, expected struct BusOutput with 3 elements"},
      {document(R"([["b", [], [], []]])"), "trailing characters"},
      {document(R"([7])"), "invalid type: integer `7`, expected struct BusOutput"},
      {document() + " x", "trailing characters"},
  };
  for (const Case& c : cases) {
    const auto decoded = read_solution_document_text(c.text);
    // Fatal, because error() is read next and there is no error to read on a decoded document.
    ASSERT_FALSE(decoded.ok()) << c.text;
    const std::string text = decoded.error().text();
    // Compares just the start of the text, as the table leaves out the position; the next check
    // makes sure that a position is there at all.
    EXPECT_EQ(text.substr(0, c.message.size()), c.message) << text;
    EXPECT_NE(text.find(" at line "), std::string::npos) << text;
  }
}

TEST(Goc3SolutionDocument, ErrorPositionPointsAtTheRepeatedKey) {
  const auto decoded = read_solution_document_text("{\"time_series_output\": {\n  \"bus\": [],\n  \"bus\": []}}");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().text(), "duplicate field `bus` at line 3 column 8");
}

TEST(Goc3SolutionText, WritesTheIndentedLayout) {
  // Empty lists stay on one line as [], and the text ends at the closing brace without a line
  // break.
  EXPECT_EQ(write_goc3_solution_text(SolutionDocument{}),
            "{\n  \"time_series_output\": {\n    \"bus\": [],\n    \"shunt\": [],\n"
            "    \"simple_dispatchable_device\": [],\n    \"ac_line\": [],\n"
            "    \"two_winding_transformer\": [],\n    \"dc_line\": []\n  }\n}");

  SolutionDocument document;
  document.time_series_output.bus.push_back(
      BusOutput{"q\"\t\x01\xc3\xa9", {0.1, 1.0, 1e-5, 1e-6, 1e15, 1e16, -2.5e-300, -0.0}, {}});
  document.time_series_output.shunt.push_back(ShuntOutput{"s", {-3}});
  document.time_series_output.ac_line.push_back(AcLineOutput{"l", {1, 0}});
  const std::string text = write_goc3_solution_text(document);
  // Whole floating point values keep a .0, as in 1.0 and -0.0, which sets them apart from the
  // integer lists checked below.
  EXPECT_NE(text.find("      {\n        \"uid\": \"q\\\"\\t\\u0001\xc3\xa9\",\n        \"vm\": [\n          0.1,\n"
                      "          1.0,\n          0.00001,\n          1e-6,\n          1000000000000000.0,\n"
                      "          1e+16,\n          -2.5e-300,\n          -0.0\n        ],\n        \"va\": []\n      }"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"step\": [\n          -3\n        ]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"on_status\": [\n          1,\n          0\n        ]"), std::string::npos) << text;

  // What is written decodes to the same records.
  const auto decoded = read_solution_document_text(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  // Exact equality is intended: the digits written must be enough to restore the same double, down
  // to -2.5e-300.
  EXPECT_EQ(decoded.value().time_series_output.bus[0].vm, document.time_series_output.bus[0].vm);
  EXPECT_EQ(decoded.value().time_series_output.bus[0].uid, document.time_series_output.bus[0].uid);
  // Catches what the comparison of values cannot: -0.0 equals 0.0, so a lost sign would show up
  // only in the text written the second time.
  EXPECT_EQ(write_goc3_solution_text(decoded.value()), text);
}

}  // namespace
}  // namespace kelvane::prob
