// The two roads of the JIIDM reader: a document read while it streams gives the network, findings or
// refusal of the road through its value tree; a document of another shape, or one that is refused,
// is left to the tree with the finding collector untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "support/data_dirs.h"
#include "tx/format/xiidm/jiidm_writer.h"
#include "tx/format/xiidm/reader.h"
#include "xiidm_test_support.h"

namespace kelvane::tx::jiidm_reader_roads_tests {
namespace {

struct Outcome {
  bool ok = false;
  std::optional<BalancedNetwork> network;
  std::string error;
  std::vector<std::string> findings;
};

Outcome outcome_of(CaseResult<BalancedNetwork> read, const FindingCollector& collector) {
  Outcome out;
  out.ok = read.ok();
  if (read.ok()) {
    out.network.emplace(std::move(read).value());
  } else {
    out.error = display_case_error(read.error());
  }
  out.findings = case_reads::finding_lines(collector.findings);
  return out;
}

void expect_same(const Outcome& a, const Outcome& b, const std::string& label) {
  EXPECT_EQ(a.ok, b.ok) << label << ": " << a.error << " / " << b.error;
  EXPECT_EQ(a.error, b.error) << label;
  EXPECT_EQ(a.findings, b.findings) << label;
  if (a.network && b.network) {
    EXPECT_TRUE(*a.network == *b.network) << label << ": the networks differ";
  }
}

// Reads the text by both roads and by `read_jiidm`: the three agree, the streamed road takes the
// text or leaves it as `streams` says, and leaving it records nothing.
Outcome expect_roads_agree(const std::string& text, bool streams, const std::string& label) {
  FindingCollector tree_collector;
  const Outcome tree = outcome_of(read_jiidm_through_tree(text, tree_collector), tree_collector);
  FindingCollector public_collector;
  const Outcome read = outcome_of(read_jiidm(text, public_collector), public_collector);
  expect_same(read, tree, label + " (read_jiidm)");
  FindingCollector streamed_collector;
  streamed_collector.source_cursor = SourceCursor{"doc.jiidm", 7, std::nullopt};
  std::optional<CaseResult<BalancedNetwork>> streamed = read_jiidm_streamed(text, streamed_collector);
  EXPECT_EQ(streamed.has_value(), streams) << label;
  if (streamed) {
    expect_same(outcome_of(std::move(*streamed), streamed_collector), tree, label + " (streamed)");
  } else {
    EXPECT_TRUE(streamed_collector.findings.empty()) << label;
    EXPECT_TRUE(streamed_collector.source_cursor.has_value() &&
                streamed_collector.source_cursor->source_name == "doc.jiidm" &&
                streamed_collector.source_cursor->base_offset == 7u)
        << label;
  }
  return tree;
}

const std::string k_head =
    R"({"version": "1.17", "id": "n", "caseDate": "2026-01-01T00:00:00Z", "forecastDistance": 0, )"
    R"("sourceFormat": "t", "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS", )";

// A document with one substation S (`substation` members first), a bus-breaker voltage level VL
// with bus B and `body` members after its topology, and `tail` members after the substations.
std::string document(const std::string& body = "", const std::string& tail = "", const std::string& substation = "",
                     const std::string& head = k_head) {
  return head + R"("substations": [{"id": "S", )" + substation +
         R"("voltageLevels": [{"id": "VL", "nominalV": 400, "topologyKind": "BUS_BREAKER", )"
         R"("busBreakerTopology": {"buses": [{"id": "B", "v": 401.5}]})" +
         body + "}]}]" + tail + "}";
}

const std::string k_load =
    R"(, "loads": [{"id": "L", "loadType": "UNDEFINED", "p0": 10.5, "q0": 1.0E-1, "bus": "B", "connectableBus": "B"}])";

struct Case {
  const char* label;
  std::string text;
  bool streams;
  bool ok;
};

class JiidmRoads : public ::testing::TestWithParam<Case> {};

TEST_P(JiidmRoads, AgreeWithTheTree) {
  const Outcome tree = expect_roads_agree(GetParam().text, GetParam().streams, GetParam().label);
  EXPECT_EQ(tree.ok, GetParam().ok) << tree.error;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "`" << from << "` is not in the text";
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

const std::string k_fixture = xiidm_test::fixture("bus_breaker.jiidm");

// The fixture with a first extension the walk does not read (a position of G1) whose `feeder` is
// `feeder`, written as given.
std::string with_unread_feeder(const std::string& feeder) {
  return replaced(k_fixture, "\"extensions\" : [ {",
                  "\"extensions\" : [ {\"id\" : \"G1\", \"position\" : {\"feeder\" : " + feeder + "}}, {");
}

const Case k_cases[] = {
    // The writers' shape.
    {"fixture", k_fixture, true, true},
    {"load", document(k_load), true, true},
    {"escaped_names_and_texts",
     replaced(replaced(document(k_load), R"("id": "L")", R"("\u0069d": "L\u00e9\"q")"), R"("p0")", R"("p\u0030")"),
     true, true},
    {"aliases_and_escaped_content",
     document(R"(, "loads": [{"id": "L", "p0": 1, "q0": 0, "bus": "B", "connectableBus": "B", "aliases": [)"
              R"({"type": "code", "content": "a \u0026 b\n"}, {"content": "plain"}]}])"),
     true, true},
    {"repeated_members_small",
     document(R"(, "loads": [{"id": "L", "p0": 1, "q0": 0, "p0": 2.5, "bus": "B", "p\u0030": 3.25, "connectableBus": "B"}])"), true,
     true},
    {"repeated_members_many",
     [] {
       std::string members;
       for (int i = 0; i < 40; ++i) members += "\"u" + std::to_string(i % 7) + "\": " + std::to_string(i) + ", ";
       return document(R"(, "loads": [{"id": "L", )" + members + R"("p0": 1, "q0": 0, "bus": "B", "connectableBus": "B", "p0": 4}])");
     }(),
     true, true},
    // Loads whose members come and go from one to the next: one lacks a member the one before had,
    // one lacks two, one repeats a member in the place of another, one has a member the others have
    // not at its end, one has two members swapped. Each is read with its own members.
    {"loads_of_varying_members",
     document(R"(, "loads": [)"
              R"({"id": "L1", "name": "a", "loadType": "UNDEFINED", "p0": 1, "q0": 0, "bus": "B", "connectableBus": "B"}, )"
              R"({"id": "L2", "loadType": "UNDEFINED", "p0": 2, "q0": 0, "bus": "B", "connectableBus": "B"}, )"
              R"({"id": "L3", "name": "c", "loadType": "UNDEFINED", "p0": 3, "q0": 0, "bus": "B", "connectableBus": "B"}, )"
              R"({"id": "L4", "p0": 4, "q0": 0, "bus": "B", "connectableBus": "B"}, )"
              R"({"id": "L5", "loadType": "UNDEFINED", "loadType": "FICTITIOUS", "p0": 5, "q0": 0.5, "bus": "B", )"
              R"("connectableBus": "B"}, )"
              R"({"id": "L6", "loadType": "UNDEFINED", "p0": 6, "q0": 0, "bus": "B", "connectableBus": "B", "name": "f"}, )"
              R"({"id": "L7", "name": "g", "loadType": "UNDEFINED", "q0": 7, "p0": 0, "bus": "B", "connectableBus": "B"}, )"
              R"({"id": "L8", "loadType": "UNDEFINED", "p0": 8, "q0": 0, "bus": "B", "connectableBus": "B"}])"),
     true, true},
    // Loads that repeat members at the places the load before repeated them (a repeated member taken
    // through the guess the last load left): the last text of each is read.
    {"loads_repeating_members_alike",
     document(R"(, "loads": [)"
              R"({"id": "L1", "name": "a", "loadType": "UNDEFINED", "p0": 1, "q0": 0, "p0": 1.5, "bus": "B", "connectableBus": "B"}, )"
              R"({"id": "L2", "name": "b", "loadType": "UNDEFINED", "p0": 2, "q0": 0, "p0": 2.5, "bus": "B", "connectableBus": "B"}, )"
              R"({"id": "L3", "name": "c", "loadType": "UNDEFINED", "p0": 3, "q0": 0, "p0": 3.5, "bus": "B", "connectableBus": "B", )"
              R"("name": "d"}, )"
              R"({"id": "L4", "name": "e", "loadType": "UNDEFINED", "p0": 4, "q0": 0, "p0": 4.5, "bus": "B", "connectableBus": "B", )"
              R"("name": "f"}])"),
     true, true},
    {"scalar_lists",
     document("", "", R"("geographicalTags": ["a", "b,c", "d\"e", 1.50, true, null, 7], )"), true, true},
    // Items quoted for a line break or a carriage return, alone and among numbers.
    {"scalar_lists_with_line_breaks",
     document("", "", R"("geographicalTags": ["a\rb", 12, "c\nd", -0.5, "e"], "fictitious": false, )"), true, true},
    {"scalar_list_of_one_line_break", document("", "", R"("geographicalTags": ["a\nb"], )"), true, true},
    {"null_members_and_empty_lists",
     document(R"(, "loads": [], "generators": [], "name": null)", R"(, "lines": [], "hvdcLines": null)"), true, true},
    {"properties_at_the_substation",
     document("", "", R"("properties": [{"name": "a", "value": "x"}, {"name": "b", "value": 0.10}], )"), true, true},
    {"content_member_that_is_not_a_string",
     document(R"(, "loads": [{"id": "L", "p0": 1, "q0": 0, "bus": "B", "connectableBus": "B", "aliases": [{"content": 5}]}])"),
     false, false},
    {"equipment_level",
     replaced(document(), "STEADY_STATE_HYPOTHESIS", "EQUIPMENT"), true, true},
    {"older_version",
     replaced(document(), "\"1.17\"", "\"1.5\""), true, true},
    {"unknown_version",
     replaced(document(), "\"1.17\"", "\"7.2\""), false, false},
    {"repeated_root_members",
     replaced(document(), R"("id": "n", )", R"("id": "n", "version": "1.0", "extensionVersions": 3, "minimumValidationLevel": "EQUIPMENT", )"),
     true, true},
    // Other shapes: read through the tree.
    {"attribute_after_a_child", document(k_load + R"(, "lowVoltageLimit": 380)"), false, true},
    {"content_after_a_child",
     document(R"(, "loads": [{"id": "L", "p0": 1, "q0": 0, "bus": "B", "connectableBus": "B", "aliases": [{"properties": [], )"
              R"("minMaxReactiveLimits": {"minQ": 1}, "content": "late"}]}])"),
     false, false},
    {"list_of_scalars_after_a_child", document(k_load, "", R"("properties": [{"name": "a", "value": "b"}], "geographicalTags": ["a"], )"),
     false, true},
    {"no_version", replaced(document(), R"({"version": "1.17", )", "{"), false, false},
    {"version_last",
     [] {
       std::string text = replaced(document(), R"({"version": "1.17", )", "{");
       return text.insert(text.size() - 1, R"(, "version": "1.17")");
     }(),
     false, true},
    // Extensions whose namespaces differ, each read by its version: activePowerControl (its name
    // written with an escape), position (kept unread) and slackTerminal after them.
    {"extensions_read_by_their_versions",
     replaced(replaced(k_fixture, "\"version\" : \"1.5\"\n  } ],",
                       R"("version" : "1.5"}, {"extensionName" : "activePowerControl", "version" : "1.1"} ],)"),
              "\"extensions\" : [ {",
              R"("extensions" : [ {"id" : "G1", "activePowerContr\u006fl" : {"participate" : true, "droop" : 4.0}}, )"
              R"({"id" : "G1", "position" : {"feeder" : {"name" : "G1", "order" : 1}}}, {)"),
     true, true},
    // Extensions of more names than are looked for before the namespaces' map, each met again after
    // the others, the first of them as long as the slack terminal's name, which comes last: each
    // keeps the namespace of its own name (the slack terminal is read as such).
    {"extensions_of_many_names",
     [] {
       std::string extensions = R"({"id" : "G1", "slackTerminaX" : {"id" : "G1"}}, )";
       for (int round = 0; round < 2; ++round) {
         for (int k = 0; k < 10; ++k) {
           const int name = round == 0 ? k : 9 - k;
           extensions += R"({"id" : "G1", "extension)" + std::to_string(name) + R"(" : {"value" : )" +
                         std::to_string(round) + "}}, ";
         }
       }
       return replaced(k_fixture, "\"extensions\" : [ {", "\"extensions\" : [ " + extensions + "{");
     }(),
     true, true},
    // Extensions the walk does not read, their elements holding objects, lists of scalars and of
    // objects, literals, numbers, texts and nothing at all: each is noted by its name, as the tree's
    // replay notes it.
    {"unread_extensions_of_the_writers_shape",
     replaced(k_fixture, "\"extensions\" : [ {",
              "\"extensions\" : [ {\n    \"id\" : \"G1\",\n    \"position\" : {\n      \"feeder\" : {\n"
              "        \"name\" : \"G1\",\n        \"order\" : 10,\n        \"direction\" : \"TOP\"\n      }\n    }\n"
              "  }, "
              R"({"id" : "G1", "position" : {"empty" : "", "feeder1" : {"name" : "a b", "order" : -2.5, "x" : null}, )"
              R"("busbarSections" : [ {"id" : "BB", "index" : [1, "2", null], "none" : []}, {"on" : true, "off" : false} ], )"
              R"("nested" : [{"in" : [{"deep" : [1]}, {}]}]}}, )"
              R"({"id" : "VL1", "busbarSectionPosition" : {"busbarIndex" : 1, "sectionIndex" : 2}}, )"
              R"({"id" : "VL1", "busbarSectionPosition" : {}}, {)"),
     true, true},
    // Other forms there: escapes, exponents, integers past the reader's.
    {"unread_extensions_of_other_forms",
     with_unread_feeder(R"({"name" : "a\u00e9\"b", "order" : 1E3, "big" : 123456789012345678901234567890})"), true,
     true},
    // A member after a child there leaves the document to the tree, as it does elsewhere.
    {"unread_extension_member_after_a_child",
     replaced(k_fixture, "\"extensions\" : [ {",
              R"("extensions" : [ {"id" : "G1", "position" : {"feeder" : {"order" : 1}, "after" : 2}}, {)"),
     false, true},
    // What the tree refuses in an extension the walk does not read is refused as the tree refuses it.
    {"unread_extension_trailing_comma", with_unread_feeder(R"({"name" : "G1", "order" : 1,})"), false, false},
    {"unread_extension_leading_zero", with_unread_feeder(R"({"order" : 01})"), false, false},
    {"unread_extension_missing_colon", with_unread_feeder(R"({"order" 1})"), false, false},
    {"unread_extension_bad_literal", with_unread_feeder("[tru]"), false, false},
    {"unread_extension_mixed_list", with_unread_feeder(R"([{"order" : 1}, 2])"), false, false},
    {"unread_extension_list_of_lists", with_unread_feeder("[[1]]"), false, false},
    {"unread_extension_too_deep", with_unread_feeder(std::string(140, '[') + std::string(140, ']')), false, false},
    {"extension_versions_last",
     [] {
       std::string text = document();
       return text.insert(text.size() - 1, R"(, "extensionVersions": [{"extensionName": "slackTerminal", "version": "1.4"}])");
     }(),
     false, true},
    {"level_after_the_substations",
     [] {
       std::string text = replaced(document(), R"("minimumValidationLevel": "STEADY_STATE_HYPOTHESIS", )", "");
       return text.insert(text.size() - 1, R"(, "minimumValidationLevel": "EQUIPMENT")");
     }(),
     false, true},
    // Refusals: the tree's, in its order.
    {"not_json", "{\"version\": \"1.17\", ", false, false},
    {"not_an_object", "[1, 2]", false, false},
    {"empty_object", "{}", false, false},
    {"version_not_a_string", replaced(document(), "\"1.17\"", "1.17"), false, false},
    {"extension_versions_entry_not_an_object",
     replaced(document(), R"("id": "n", )", R"("extensionVersions": [1], "id": "n", )"), false, false},
    {"extension_versions_entry_without_version",
     replaced(document(), R"("id": "n", )", R"("extensionVersions": [{"extensionName": "x", "version": 2}], "id": "n", )"),
     false, false},
    {"objects_mixed_with_scalars", document(R"(, "loads": [{"id": "L"}, 1])"), false, false},
    {"scalars_mixed_with_objects", document(R"(, "loads": [1, {"id": "L"}])"), false, false},
    {"nested_lists", document(R"(, "loads": [[{"id": "L"}]])"), false, false},
    // Refused when the document is finished, which both roads do alike.
    {"walk_refusal", document(R"(, "loads": [{"id": "L", "p0": "many", "q0": 0, "bus": "B", "connectableBus": "B"}])"), true,
     false},
    {"walk_refusal_before_a_json_one",
     document(R"(, "loads": [{"id": "L", "p0": "many", "q0": 0, "bus": "B", "connectableBus": "B"}])") + " x", false, false},
    {"finding", document(k_load, "", R"("odd": 2, )"), true, true},
    {"finding_then_a_refusal",
     document(R"(, "loads": [{"id": "L", "p0": 1, "q0": 0, "odd": 2, "bus": "B", "connectableBus": "B"}, {"id": "M", "p0": "x"}])"),
     true, false},
    {"trailing_characters", document() + " {}", false, false},
    {"nesting_beyond_the_limit",
     document(", \"loads\": [{\"id\": \"L\", \"p0\": 1, \"bus\": \"B\", \"connectableBus\": \"B\", \"extra\": " +
              std::string(130, '[') + std::string(130, ']') + "}]"),
     false, false},
    {"unpaired_surrogate", replaced(document(), R"("id": "n")", R"("id": "\ud800")"), false, false},
    {"number_out_of_range", replaced(document(), "401.5", "1e400"), false, false},
    // Numbers that look like positional decimals at their start: the streamed road takes none of them
    // short of the whole number the reader reads, and the refused ones go to the tree.
    {"number_with_a_leading_zero", replaced(document(), "401.5", "0401.5"), false, false},
    {"number_negative_with_a_leading_zero", replaced(document(), "401.5", "-01.5"), false, false},
    {"number_point_without_a_fraction", replaced(document(), "401.5", "401."), false, false},
    {"number_fraction_then_an_empty_exponent", replaced(document(), "401.5", "401.5e"), false, false},
    {"number_fraction_then_a_second_point", replaced(document(), "401.5", "401.5.5"), false, false},
    {"number_minus_alone", replaced(document(), "401.5", "-"), false, false},
    {"number_fraction_then_an_exponent", replaced(document(), "401.5", "401.5E-0"), true, true},
    {"number_fraction_with_a_trailing_zero", replaced(document(), "401.5", "401.50"), true, true},
    // Strings of plain ASCII are taken by the streamed road as the reader takes them; others are
    // the reader's, and the refused ones go to the tree.
    {"string_with_a_two_byte_character", replaced(document(), R"({"id": "S", )", "{\"id\": \"S\xc3\xa9\", "), true, true},
    {"string_with_a_raw_tab", replaced(document(), R"({"id": "S", )", "{\"id\": \"S\tT\", "), false, false},
    {"string_with_a_stray_byte", replaced(document(), R"({"id": "S", )", "{\"id\": \"S\xff\", "), false, false},
    {"string_with_an_escaped_quote", replaced(document(), R"({"id": "S", )", R"({"id": "S\"T", )"), true, true},
    // The same past the first sixteen bytes of a string, which are looked at together.
    {"string_longer_than_sixteen_bytes",
     replaced(document(), R"({"id": "S", )", R"({"id": "S0123456789abcdefghijklmnopqrstuvwxyz", )"), true, true},
    {"string_closed_at_its_seventeenth_byte", replaced(document(), R"({"id": "S", )", R"({"id": "S0123456789abcde", )"), true,
     true},
    {"string_with_an_escape_at_its_sixteenth_byte",
     replaced(document(), R"({"id": "S", )", R"({"id": "S0123456789abcd\"T", )"), true, true},
    {"string_with_an_escape_at_its_seventeenth_byte",
     replaced(document(), R"({"id": "S", )", R"({"id": "S0123456789abcde\u0054", )"), true, true},
    {"string_with_a_two_byte_character_past_sixteen_bytes",
     replaced(document(), R"({"id": "S", )", "{\"id\": \"S0123456789abcdefghij\xc3\xa9\", "), true, true},
    {"string_with_a_raw_tab_past_sixteen_bytes",
     replaced(document(), R"({"id": "S", )", "{\"id\": \"S0123456789abcdefghij\tT\", "), false, false},
    {"string_with_a_stray_byte_past_sixteen_bytes",
     replaced(document(), R"({"id": "S", )", "{\"id\": \"S0123456789abcdefghij\xff\", "), false, false},
    {"long_string_not_closed",
     [] {
       const std::string text = replaced(document(), R"({"id": "S", )", R"({"id": "S0123456789abcdefghijklmnopqrstuvwxyz", )");
       return text.substr(0, text.find(R"("id": "S0)") + 40);
     }(),
     false, false},
    {"string_not_closed",
     [] {
       const std::string text = document();
       return text.substr(0, text.find(R"("id": "S")") + 8);
     }(),
     false, false},
    // Members as the writers space them and otherwise: blanks of every kind and length around the
    // separators, names of other bytes, and faults between members, which the tree refuses.
    {"members_indented_past_sixteen_blanks",
     replaced(replaced(document(k_load), R"("id": "L", )", "\"id\" : \"L\",\n                                    \"loadType\"\t:\r\n \"UNDEFINED\", \"x\":\"y\",\n"),
              R"("loadType": "UNDEFINED", )", ""),
     true, true},
    {"blanks_before_the_closing_braces",
     replaced(document(k_load), R"("connectableBus": "B"}])", "\"connectableBus\": \"B\"\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t  \r}\n]"),
     true, true},
    {"colons_spaced_as_the_writers_and_wider",
     replaced(replaced(document(k_load), R"("p0": 10.5, )", "\"p0\" :  10.5, "), R"("q0": 1.0E-1, )", "\"q0\" : \n1.0E-1, "), true,
     true},
    {"text_ending_after_a_spaced_colon",
     [] {
       const std::string text = replaced(document(k_load), R"("p0": 10.5, )", R"("p0" : 10.5, )");
       return text.substr(0, text.find(R"("p0" :)") + 7);
     }(),
     false, false},
    {"members_on_lines_of_their_own",
     [] {
       std::string text = document(k_load);
       const std::size_t from = text.find(R"({"id": "L")");
       for (std::size_t at = text.find(", \"", from); at != std::string::npos && at < text.find('}', from);
            at = text.find(", \"", at)) {
         text.replace(at, 2, ",\n        ");
       }
       return replaced(text, R"("p0": 10.5)", R"("p0" : 10.5)");
     }(),
     true, true},
    {"writers_colon_then_a_blank", replaced(document(k_load), R"("p0": 10.5, )", "\"p0\" : \t10.5, "), true, true},
    {"writers_colon_then_a_line_feed", replaced(document(k_load), R"("p0": 10.5, )", "\"p0\" : \n10.5, "), true, true},
    {"comma_and_indentation_before_the_closing_brace",
     replaced(document(k_load), R"("connectableBus": "B"})", "\"connectableBus\": \"B\",\n        }"), false, false},
    {"two_commas_across_a_line_feed", replaced(document(k_load), R"("p0": 10.5, )", "\"p0\": 10.5,\n        , "), false, false},
    {"comma_and_a_line_feed_before_the_first_member",
     replaced(document(k_load), R"({"id": "L", )", "{,\n        \"id\": \"L\", "), false, false},
    {"text_ending_after_a_comma_and_a_line_feed",
     [] {
       const std::string text = replaced(document(k_load), R"("p0": 10.5, )", "\"p0\": 10.5,\n        ");
       return text.substr(0, text.find(R"("p0":)") + 12);
     }(),
     false, false},
    {"text_ending_in_the_indentation_after_a_comma",
     [] {
       const std::string text = replaced(document(k_load), R"("p0": 10.5, )", "\"p0\": 10.5,\n        ");
       return text.substr(0, text.find(R"("p0":)") + 16);
     }(),
     false, false},
    // Bytes no value begins with, after the writers' colon and after a plain one.
    {"colon_before_a_plus", replaced(document(k_load), R"("p0": 10.5, )", R"("p0" : +10.5, )"), false, false},
    {"colon_before_a_point", replaced(document(k_load), R"("p0": 10.5, )", R"("p0": .5, )"), false, false},
    {"colon_before_a_two_byte_character", replaced(document(k_load), R"("p0": 10.5, )", "\"p0\" : \xc3\xa9, "), false, false},
    {"colon_before_a_closing_brace", replaced(document(k_load), R"("connectableBus": "B"})", R"("connectableBus" : })"), false,
     false},
    {"colon_before_a_nul", replaced(document(k_load), R"("p0": 10.5, )", std::string("\"p0\" : \0, ", 10)), false, false},
    {"literal_members", document("", "", R"("odd": true, "odder": false, )"), true, true},
    {"literal_cut_short", document("", "", R"("odd": tru, )"), false, false},
    {"literal_run_on", document("", "", R"("odd": falsey, )"), false, false},
    {"text_ending_in_a_literal",
     [] {
       const std::string text = document("", "", R"("odd": false, )");
       return text.substr(0, text.find(R"("odd": )") + 11);
     }(),
     false, false},
    {"empty_object_member", document(k_load, "", R"("odd": 2, "unknownChild": { }, )"), true, true},
    {"name_with_a_two_byte_character", document(R"(, "loads": [{"id": "L", "p0": 1, "q0": 0, "bus": "B", "connectableBus": "B", "\u00e9t\u00e9": 1, )"
              "\"\xc3\xa9\": 2}]"),
     true, true},
    {"name_with_a_raw_tab", document(R"(, "loads": [{"id": "L", "p0": 1, "q0": 0, "bus": "B", "connectableBus": "B", )" "\"a\tb\": 1}]"), false,
     false},
    {"member_without_a_comma", replaced(document(k_load), R"("p0": 10.5, )", R"("p0": 10.5 )"), false, false},
    {"member_after_two_commas", replaced(document(k_load), R"("p0": 10.5, )", R"("p0": 10.5,, )"), false, false},
    {"comma_before_the_first_member", replaced(document(k_load), R"({"id": "L", )", R"({, "id": "L", )"), false, false},
    {"comma_before_the_closing_brace", replaced(document(k_load), R"("connectableBus": "B"})", R"("connectableBus": "B", })"), false,
     false},
    {"name_without_a_colon", replaced(document(k_load), R"("p0": 10.5, )", R"("p0" 10.5, )"), false, false},
    {"name_with_two_colons", replaced(document(k_load), R"("p0": 10.5, )", R"("p0":: 10.5, )"), false, false},
    {"name_that_is_not_a_string", replaced(document(k_load), R"("p0": 10.5, )", R"(p0: 10.5, )"), false, false},
    {"colon_without_a_value", replaced(document(k_load), R"("p0": 10.5, )", R"("p0": , )"), false, false},
    {"colon_before_a_word", replaced(document(k_load), R"("p0": 10.5, )", R"("p0": ten, )"), false, false},
    {"text_ending_after_a_colon",
     [] {
       const std::string text = document(k_load);
       return text.substr(0, text.find(R"("p0":)") + 6);
     }(),
     false, false},
    {"text_ending_after_a_comma",
     [] {
       const std::string text = document(k_load);
       return text.substr(0, text.find(R"("p0":)") - 1);
     }(),
     false, false},
    {"text_ending_in_a_name",
     [] {
       const std::string text = document(k_load);
       return text.substr(0, text.find(R"("p0":)") + 2);
     }(),
     false, false},
    // Lists as the writers space them and otherwise.
    {"list_items_on_their_own_lines",
     document(",\n \"loads\" : [ {\"id\": \"L\", \"p0\": 1, \"q0\": 0, \"bus\": \"B\", \"connectableBus\": \"B\"}\r\n ,\t"
              "{\"id\": \"M\", \"p0\": 2, \"q0\": 0, \"bus\": \"B\", \"connectableBus\": \"B\"}\n                    ]",
              ", \"lines\": [\n\n                      ]"),
     true, true},
    {"list_with_a_trailing_comma", replaced(document(k_load), R"("connectableBus": "B"}])", R"("connectableBus": "B"},])"), false,
     false},
    {"list_items_without_a_comma",
     replaced(document(k_load), R"("connectableBus": "B"}])", R"("connectableBus": "B"} {"id": "M"}])"), false, false},
    {"list_not_closed",
     [] {
       const std::string text = document(k_load);
       return text.substr(0, text.find(R"("connectableBus": "B"})") + 21);
     }(),
     false, false},
    {"members_after_mixed_blanks",
     replaced(replaced(document(k_load), R"(, "p0")", ",\n" + std::string(20, ' ') + "\t \"p0\""), R"(, "q0")",
              ",\r\n\n" + std::string(17, ' ') + "\"q0\""),
     true, true},
    // Siblings whose members differ from the first's at the same places: other names of the same
    // length, longer and shorter ones, an escaped name, and a quote escaped where an earlier
    // sibling's name ended, followed by what follows a name.
    {"siblings_with_other_members",
     document(R"(, "loads": [{"id": "L", "loadType": "UNDEFINED", "p0": 1, "q0": 0, "bus": "B", "connectableBus": "B"}, )"
              R"({"id": "L2", "name": "a", "q0": 0, "p0": 2, "connectableBus": "B", "bus": "B"}, )"
              R"({"id": "L3", "loadType": "UNDEFINED", "p0": 3, "q0": 1, "b\u0075s": "B", "connectableBus": "B"}, )"
              R"({"idx": "x", "id": "L4", "p0": 4, "q0": 0, "bus": "B", "connectableBus": "B"}, )"
              R"({"id": "L5", "p\" : ": 1, "p0": 5, "q0": 0, "bus": "B", "connectableBus": "B"}])"),
     true, true},
    // Exponents of faulty syntax are refused by the tree.
    {"exponent_without_digits", replaced(document(k_load), "1.0E-1", "1.0E-"), false, false},
    {"exponent_after_a_point_without_a_fraction", replaced(document(k_load), "1.0E-1", "1.E5"), false, false},
    {"exponent_after_a_leading_zero", replaced(document(k_load), "1.0E-1", "01.5E2"), false, false},
    {"exponent_after_a_sign_alone", replaced(document(k_load), "1.0E-1", "-E5"), false, false},
    {"exponent_with_a_doubled_sign", replaced(document(k_load), "1.0E-1", "1.5E+-2"), false, false},
    {"exponent_beyond_the_doubles", replaced(document(k_load), "1.0E-1", "1.5E400"), false, false},
    {"exponent_with_a_digit_after_three", replaced(document(k_load), "1.0E-1", "1.5E-0005x"), false, false},
    // An exponent number close to the end of the text, its digits copied one by one.
    {"exponent_near_the_end_of_the_text",
     document(R"(, "loads": [{"id": "L", "loadType": "UNDEFINED", "bus": "B", "connectableBus": "B", "p0": 1, "q0": -2.5E-5}])"),
     true, true},
    {"exponent_at_the_end_of_the_text",
     [] {
       const std::string text = document(k_load);
       return text.substr(0, text.find("1.0E-1") + 6);
     }(),
     false, false},
    {"number_at_the_end_of_the_text",
     [] {
       const std::string text = document();
       return text.substr(0, text.find("401.5") + 5);
     }(),
     false, false},
};

INSTANTIATE_TEST_SUITE_P(Documents, JiidmRoads, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// The text laid out as indenting writers lay it out: a line break and the indentation of the level
// after every opening bracket and comma and before every closing bracket, `colon` between a name
// and its value; with `object_lists`, an object that opens a list or follows another object's comma
// stays on the line, after one space ("[ {", "}, {"). Blanks outside strings are dropped, everything
// else kept as it stands.
std::string laid_out(const std::string& text, const std::string& line_break, const std::string& indentation,
                     const std::string& colon, bool object_lists = false) {
  std::string out;
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  const auto new_line = [&] {
    out += line_break;
    for (std::size_t i = 0; i < depth; ++i) out += indentation;
  };
  // Whether the next byte past blanks after `i` opens an object, and the last one before it closes one.
  const auto object_follows = [&](std::size_t i) {
    const std::size_t next = text.find_first_not_of(" \n\t\r", i + 1);
    return object_lists && next != std::string::npos && text[next] == '{';
  };
  const auto object_precedes = [&](std::size_t i) {
    const std::size_t last = i == 0 ? std::string::npos : text.find_last_not_of(" \n\t\r", i - 1);
    return last != std::string::npos && text[last] == '}';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; out += c; break;
      case ' ': case '\n': case '\t': case '\r': break;
      case '[':
        out += c;
        ++depth;
        if (object_follows(i)) {
          out += ' ';
        } else {
          new_line();
        }
        break;
      case '{': out += c; ++depth; new_line(); break;
      case '}': case ']': depth = depth == 0 ? 0 : depth - 1; new_line(); out += c; break;
      case ',':
        out += c;
        if (object_follows(i) && object_precedes(i)) {
          out += ' ';
        } else {
          new_line();
        }
        break;
      case ':': out += colon; break;
      default: out += c;
    }
  }
  return out;
}

// Every document laid out by the writers' rules (two spaces a level, " : "), and by layouts close to
// them (tabs, carriage returns, other colons, deep indentation), reads by both roads alike.
TEST(JiidmRoadsLayouts, EveryDocumentLaidOutAgreesWithTheTree) {
  struct Layout {
    const char* label;
    const char* line_break;
    const char* indentation;
    const char* colon;
    bool object_lists;
  };
  const Layout layouts[] = {{"writers", "\n", "  ", " : ", true},
                            {"lists_over_lines", "\n", "  ", " : ", false},
                            {"deep", "\n", "         ", " : ", true},
                            {"tabs", "\n", "\t", " : ", true},
                            {"carriage_returns", "\r\n", "  ", " : ", true},
                            {"tight_colon", "\n", "  ", ":", true},
                            {"colon_then_a_line", "\n", "  ", " :\n", true},
                            {"spaced_colon", "\n", "  ", "  :  ", false}};
  for (const Layout& layout : layouts) {
    for (const Case& c : k_cases) {
      const std::string text =
          laid_out(c.text, layout.line_break, layout.indentation, layout.colon, layout.object_lists);
      const Outcome tree = expect_roads_agree(text, c.streams, std::string(c.label) + " laid out " + layout.label);
      EXPECT_EQ(tree.ok, c.ok) << c.label << " laid out " << layout.label << ": " << tree.error;
    }
  }
}

// A finding recorded before the document turns out to need the tree is not kept twice.
TEST(JiidmRoadsFindings, ALateAttributeAfterAFindingLeavesOneFinding) {
  const std::string text = replaced(document(k_load + R"(, "lowVoltageLimit": 380)"), "\"1.17\"", "\"1.5\"");
  const Outcome tree = expect_roads_agree(text, false, "late attribute");
  ASSERT_TRUE(tree.ok) << tree.error;
  std::size_t compatibility = 0;
  for (const std::string& line : tree.findings) compatibility += line.starts_with("READ.XIIDM.VERSION_COMPATIBILITY") ? 1 : 0;
  EXPECT_EQ(compatibility, 1u) << ::testing::PrintToString(tree.findings);
}

// Numbers of every written form, taken as attribute texts (property values keep them as they are):
// the streamed road's texts are those of the stored float text of the tree's doubles.
TEST(JiidmRoadsNumbers, EveryWrittenFormGivesTheStoredText) {
  std::vector<std::string> numbers = {"0.0",     "-0.0",    "0",      "-0",        "5.0",     "10.0",    "100.5",
                                      "0.5",     "0.50",    "1.10",   "0.00001",   "0.000012", "0.000001", "1.0E-5",
                                      "1e-7",    "4.04E2",  "404.00", "1E+2",      "123456789012345.6",
                                      "12345678901234.5",   "999999999999999.0",   "1000000000000000.0",
                                      "10000000000000000.0", "0.30000000000000004", "0.1234567890123456",
                                      "18446744073709551616", "-9223372036854775809", "-12", "1.7976931348623157e308",
                                      "5e-324", "2.2250738585072014E-308", "0.000000000000000000001",
                                      "1e-307", "9.99999999999999e307", "1e308", "1e-308", "2.5e-310", "0e5",
                                      "-0E-400", "123456789012345e-20", "1E5", "12345678901234.50", "1.5e+0003",
                                      "1200", "999999999999999999", "-999999999999999999", "1000000000000000000",
                                      "9223372036854775808", "-9223372036854775808", "18446744073709551615", "7E0",
                                      "-7e0",
                                      // Bounds of the texts taken as written: trailing zeros, leading
                                      // zeros of the fraction, fifteen and sixteen significant digits.
                                      "0.10", "0.000010", "-0.00001", "0.0001", "0.000012345678901234",
                                      "0.0000123456789012345", "0.00000123", "123456789012345.0", "12345678901234.0",
                                      "0.123456789012345", "-0.100000000000001", "-0.1000000000000001",
                                      // Exponents after digits that tell the stored text, and past
                                      // them: trailing zeros, fifteen and sixteen digits, exponents
                                      // of up to three digits and more, the bounds of the doubles.
                                      "2.911E-5", "-9.177E-5", "1.50E-5", "10E-6", "100E-7", "1.0E-7", "12.5E-7",
                                      "1E-6", "3E15", "3E16", "-3.25e+16", "1.5E+2", "9.99999999999999E-5",
                                      "1.23456789012345E-5", "1.234567890123456E-5", "1234567890123456E-20",
                                      "1E-307", "1E-308", "1E307", "1E308", "9.9E307", "1.5E-0005",
                                      "1.5E-999", "7.25E000", "4E-5"};
  std::mt19937_64 random(78);
  std::uniform_real_distribution<double> magnitude(-12.0, 17.0);
  for (int i = 0; i < 3000; ++i) {
    const double value = std::pow(10.0, magnitude(random)) * (i % 3 == 0 ? -1 : 1);
    char text[64];
    const char* formats[] = {"%.1f", "%.3f", "%.6f", "%.15g", "%.17g", "%.4e", "%.9E", "%.12f"};
    std::snprintf(text, sizeof text, formats[i % 8], value);
    std::string written = text;
    if (written.find_first_of(".eE") == std::string::npos) written += ".0";
    numbers.push_back(written);
  }
  std::string properties;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) properties += ", ";
    properties += R"({"name": "n)" + std::to_string(i) + R"(", "value": )" + numbers[i] + "}";
  }
  const std::string text = document("", "", R"("properties": [)" + properties + "], ");
  const Outcome tree = expect_roads_agree(text, true, "numbers");
  ASSERT_TRUE(tree.ok) << tree.error;
  // The same numbers as members of objects laid out by the writers' rules.
  const Outcome laid = expect_roads_agree(laid_out(text, "\n", "  ", " : ", true), true, "numbers laid out");
  ASSERT_TRUE(laid.ok) << laid.error;
  // The same numbers as the items of a list of scalars, which the substation keeps as its tags, on
  // one line and laid out; and each alone, a list of one item.
  std::string items;
  for (std::size_t i = 0; i < numbers.size(); ++i) items += (i > 0 ? ", " : "") + numbers[i];
  const std::string listed = document("", "", R"("geographicalTags": [)" + items + "], ");
  for (const std::string& form : {listed, laid_out(listed, "\n", "  ", " : ", true)}) {
    const Outcome tags = expect_roads_agree(form, true, "numbers listed");
    ASSERT_TRUE(tags.ok) << tags.error;
  }
  for (std::size_t i = 0; i < numbers.size(); i += 37) {
    const Outcome tag = expect_roads_agree(document("", "", R"("geographicalTags": [ )" + numbers[i] + " ], "), true,
                                           "number listed alone " + numbers[i]);
    ASSERT_TRUE(tag.ok) << tag.error;
  }
}

// The writer's documents of the fixtures and of the public files stream, and read as through the tree.
TEST(JiidmRoadsWriter, TheWritersDocumentsStream) {
  std::vector<std::filesystem::path> inputs;
  for (const auto& folder : {std::filesystem::path(KELVANE_TEST_DATA_DIR) / "xiidm",
                             std::filesystem::path(KELVANE_PUBLIC_DATA_DIR) / "xiidm"}) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".xiidm") inputs.push_back(entry.path());
    }
  }
  ASSERT_GE(inputs.size(), 5u);
  for (const std::filesystem::path& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string xml = bytes.str();
    FindingCollector collector;
    CaseResult<BalancedNetwork> network = read_xiidm_xml(xml, collector);
    if (!network.ok()) continue;
    CaseResult<CaseText> json = emit_jiidm(network.value());
    ASSERT_TRUE(json.ok()) << path << ": " << display_case_error(json.error());
    const Outcome tree = expect_roads_agree(json.value().text, true, path.filename().string());
    EXPECT_TRUE(tree.ok) << path << ": " << tree.error;
  }
}

}  // namespace
}  // namespace kelvane::tx::jiidm_reader_roads_tests
