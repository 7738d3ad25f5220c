// A large JIIDM document streamed in pieces on several threads: the network, findings and refusals
// of the stream in one, or nothing at all (the collector untouched) when the pieces cannot stand
// for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_dirs.h"
#include "tx/format/xiidm/findings.h"
#include "tx/format/xiidm/jiidm_writer.h"
#include "xiidm_test_support.h"

namespace kelvane::tx::jiidm_pieces_tests {
namespace {

using xiidm_test::Outcome;
using xiidm_test::outcome_of;

// Small pieces: the documents here are far below the size read in pieces by default.
constexpr std::size_t k_piece_bytes = 256;

const SourceCursor k_cursor{"doc.jiidm", 5, std::pair<std::uint64_t, std::uint64_t>{1, 2}};

// Whether the pieces took the document.
struct Agreed {
  bool taken = false;
  bool streamed = false;  // whether the stream in one took it
  Outcome whole;          // the stream in one (or the tree where the stream gives up)
};

// Streams `text` in one and in pieces. Where the pieces do not take it, the collector holds what it
// held before; where the stream in one does not, neither do the pieces.
Agreed expect_pieces_agree(const std::string& text, const std::string& label, std::size_t most_pieces = 4) {
  FindingCollector whole_collector{k_cursor, {}};
  std::optional<CaseResult<BalancedNetwork>> streamed = read_jiidm_streamed(text, whole_collector);
  Agreed agreed;
  agreed.streamed = streamed.has_value();
  agreed.whole = streamed ? outcome_of(std::move(*streamed), whole_collector)
                          : outcome_of(read_jiidm_through_tree(text, whole_collector), whole_collector);
  FindingCollector collector{k_cursor, {}};
  collector.findings.push_back(core::new_diagnostic(k_read_xiidm_field_unmapped, "earlier"));
  std::optional<CaseResult<BalancedNetwork>> pieces =
      read_jiidm_streamed_in_pieces(text, collector, k_piece_bytes, most_pieces);
  EXPECT_TRUE(collector.source_cursor && collector.source_cursor->source_name == "doc.jiidm" &&
              collector.source_cursor->current_span == k_cursor.current_span)
      << label;
  if (!pieces) {
    EXPECT_EQ(collector.findings.size(), 1u) << label;
    return agreed;
  }
  agreed.taken = true;
  EXPECT_TRUE(agreed.streamed) << label << ": the pieces took what the stream in one leaves to the tree";
  collector.findings.erase(collector.findings.begin());
  const Outcome read = outcome_of(std::move(*pieces), collector);
  EXPECT_EQ(read.ok, agreed.whole.ok) << label << ": " << read.error << " / " << agreed.whole.error;
  EXPECT_EQ(read.error, agreed.whole.error) << label;
  EXPECT_EQ(read.findings, agreed.whole.findings) << label;
  if (read.network && agreed.whole.network) {
    EXPECT_TRUE(*read.network == *agreed.whole.network) << label << ": the networks differ";
  }
  return agreed;
}

// `text` with every line but the first indented by `by` more spaces.
std::string indented(const std::string& text, std::size_t by) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\n') out.append(by, ' ');
  }
  return out;
}

// The objects of a list as the writers lay them out, at the indentation of the member that holds it.
std::string list(const std::string& member, const std::vector<std::string>& objects, std::size_t indentation) {
  std::string out = "\"" + member + "\" : [ ";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (i > 0) out += ", ";
    out += indented(objects[i], indentation);
  }
  return out + " ]";
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A substation S{i} with a property, a bus-breaker level VL{i} with bus B{i}, a load and a
// generator (and an unmapped object in every fourth level).
std::string substation(int i, const std::string& load_id = "") {
  const std::string n = std::to_string(i);
  const std::string bus = quoted("B" + n);
  const std::string load = "{\n  \"id\" : " + quoted(load_id.empty() ? "L" + n : load_id) +
                           ",\n  \"loadType\" : \"UNDEFINED\",\n  \"p0\" : 1" + n + ".0,\n  \"q0\" : 2.0,\n" +
                           "  \"bus\" : " + bus +
                           ",\n  \"connectableBus\" : " + bus + ",\n" +
                           list("aliases", {"{\n  \"type\" : \"code\",\n  \"content\" : \"load " + n + "\"\n}"}, 2) +
                           "\n}";
  const std::string generator = "{\n  \"id\" : " + quoted("G" + n) +
                                ",\n  \"energySource\" : \"OTHER\",\n  \"minP\" : 0.0,\n  \"maxP\" : 100.0,\n"
                                "  \"voltageRegulatorOn\" : true,\n  \"targetP\" : 10.0,\n  \"targetV\" : 401.0,\n"
                                "  \"bus\" : " + bus + ",\n  \"connectableBus\" : " + bus +
                                ",\n  \"minMaxReactiveLimits\" : {\n    \"minQ\" : -10.0,\n    \"maxQ\" : 10.0\n  }\n}";
  const std::string level = "{\n  \"id\" : " + quoted("VL" + n) +
                            ",\n  \"nominalV\" : 400.0,\n  \"topologyKind\" : \"BUS_BREAKER\",\n"
                            "  \"busBreakerTopology\" : {\n    " +
                            list("buses", {"{\n  \"id\" : " + bus + ",\n  \"v\" : 401.0,\n  \"angle\" : -" + n + ".5\n}"}, 4) +
                            "\n  },\n  " + list("loads", {load}, 2) + ",\n  " + list("generators", {generator}, 2) +
                            (i % 4 == 1 ? ",\n  \"unknownThing\" : {\n    \"id\" : \"U" + n + "\"\n  }" : "") + "\n}";
  return "{\n  \"id\" : " + quoted("S" + n) + ",\n  \"country\" : \"FR\",\n  " +
         list("properties", {"{\n  \"name\" : \"region\",\n  \"value\" : \"R" + n + "\"\n}"}, 2) + ",\n  " +
         list("voltageLevels", {level}, 2) + "\n}";
}

std::string line(int i, int j) {
  const std::string a = std::to_string(i), b = std::to_string(j);
  return "{\n  \"id\" : " + quoted("LN" + a + "_" + b) +
         ",\n  \"r\" : 1.0,\n  \"x\" : 10.0,\n  \"g1\" : 0.0,\n  \"b1\" : 1.0E-4,\n  \"g2\" : 0.0,\n  \"b2\" : 1.0E-4,\n"
         "  \"voltageLevelId1\" : " + quoted("VL" + a) + ",\n  \"bus1\" : " + quoted("B" + a) +
         ",\n  \"connectableBus1\" : " + quoted("B" + a) + ",\n  \"voltageLevelId2\" : " + quoted("VL" + b) +
         ",\n  \"bus2\" : " + quoted("B" + b) + ",\n  \"connectableBus2\" : " + quoted("B" + b) + ",\n  " +
         list("operationalLimitsGroups1",
              {"{\n  \"id\" : \"DEFAULT\",\n  \"currentLimits\" : {\n    \"permanentLimit\" : 1000.0,\n    " +
               list("temporaryLimits",
                    {"{\n  \"name\" : \"20'\",\n  \"acceptableDuration\" : 1200,\n  \"value\" : 1200.0\n}"}, 4) +
               "\n  }\n}"},
              2) +
         "\n}";
}

struct Shape {
  int substations = 12;
  std::string head;       // root members before the substations
  std::string between;    // root members between the substations and the lines
  std::string tail;       // root members after the lines
  std::string duplicate;  // an id the last substation's load takes instead of its own
  std::string substation_at_8;  // the ninth substation's text instead of its own
};

// The plain shape with `field` set to `text`.
Shape with(std::string Shape::* field, std::string text) {
  Shape shape;
  shape.*field = std::move(text);
  return shape;
}

// A network of substations in a ring of lines in the writers' layout, with unmapped objects in
// several pieces, a slack terminal extension after the lines, and `shape`'s texts.
std::string network(const Shape& shape) {
  std::vector<std::string> substations, lines;
  for (int i = 0; i < shape.substations; ++i) {
    substations.push_back(i == shape.substations - 1 && !shape.duplicate.empty() ? substation(i, shape.duplicate)
                          : i == 8 && !shape.substation_at_8.empty()            ? shape.substation_at_8
                                                                                : substation(i));
    lines.push_back(line(i, (i + 1) % shape.substations));
  }
  return "{\n  \"version\" : \"1.17\",\n  " +
         list("extensionVersions", {"{\n  \"extensionName\" : \"slackTerminal\",\n  \"version\" : \"1.5\"\n}"}, 2) +
         ",\n  \"id\" : \"ring\",\n  \"caseDate\" : \"2026-01-15T10:00:00.000Z\",\n  \"forecastDistance\" : 0,\n"
         "  \"sourceFormat\" : \"test\",\n  \"minimumValidationLevel\" : \"STEADY_STATE_HYPOTHESIS\",\n" +
         shape.head + "  " + list("substations", substations, 2) + ",\n" + shape.between + "  " +
         list("lines", lines, 2) + ",\n" + shape.tail + "  " +
         list("extensions", {"{\n  \"id\" : \"VL0\",\n  \"slackTerminal\" : {\n    \"id\" : \"G0\"\n  }\n}"}, 2) +
         "\n}";
}

std::string root_list(const std::string& member, const std::vector<std::string>& objects) {
  return "  " + list(member, objects, 2) + ",\n";
}

const std::string k_outside_level =
    "{\n  \"id\" : \"VLX\",\n  \"nominalV\" : 225.0,\n  \"topologyKind\" : \"BUS_BREAKER\",\n"
    "  \"busBreakerTopology\" : {\n    \"buses\" : [ {\n      \"id\" : \"BX\"\n    } ]\n  }\n}";

TEST(JiidmPieces, PiecesGiveTheStreamInOne) {
  struct Case {
    std::string label;
    Shape shape;
  };
  const std::vector<Case> cases = {
      {"plain ring", {}},
      {"network properties before the substations",
       with(&Shape::head, root_list("properties", {"{\n  \"name\" : \"origin\",\n  \"value\" : \"test\"\n}"}))},
      {"levels outside substations between them and the lines",
       with(&Shape::between, root_list("voltageLevels", {k_outside_level}))},
      {"an area after the lines",
       with(&Shape::tail, root_list("areas", {"{\n  \"id\" : \"A\",\n  \"areaType\" : \"ControlArea\"\n}"}))},
  };
  for (const Case& c : cases) {
    const std::string text = network(c.shape);
    for (const std::size_t most : {std::size_t{2}, std::size_t{3}, std::size_t{8}}) {
      const std::string label = c.label + " in " + std::to_string(most);
      const Agreed agreed = expect_pieces_agree(text, label, most);
      EXPECT_TRUE(agreed.taken) << label;
      EXPECT_TRUE(agreed.whole.ok) << label << ": " << agreed.whole.error;
      // The unmapped objects of several pieces are one finding.
      EXPECT_FALSE(agreed.whole.findings.empty()) << label;
    }
  }
}

TEST(JiidmPieces, WhatPiecesCannotStandForIsStreamedInOne) {
  struct Case {
    std::string label;
    Shape shape;
    bool streamed;  // whether the stream in one takes it
  };
  const std::string plain = substation(8);
  const std::size_t country = plain.find("\"FR\"");
  std::string unquoted = plain;
  unquoted.replace(country, 4, "FR");
  std::string scalars_last = plain;
  scalars_last.insert(scalars_last.rfind('\n'), ",\n  \"name\" : \"late\"");
  // The substation's lines are indented by two more spaces in the document: this string holds the
  // text between two of the root's objects (a raw line feed, which the stream in one refuses too).
  std::string raw_break = plain;
  raw_break.replace(country, 4, "\"F\n}, {\nR\"");
  // Most of the document is the transformers of one substation, laid out as the root's lines: the
  // cuts that fall among them lie within the substation.
  std::string deep = plain;
  std::string transformers = ",\n  \"twoWindingsTransformers\" : [ ";
  for (int k = 0; k < 60; ++k) {
    if (k > 0) transformers += ", ";
    transformers += "{\n  \"id\" : \"T" + std::to_string(k) +
                    "\",\n  \"r\" : 1.0,\n  \"x\" : 10.0,\n  \"g\" : 0.0,\n  \"b\" : 0.0,\n  \"ratedU1\" : 400.0,\n"
                    "  \"ratedU2\" : 400.0,\n  \"voltageLevelId1\" : \"VL8\",\n  \"bus1\" : \"B8\",\n"
                    "  \"connectableBus1\" : \"B8\",\n  \"voltageLevelId2\" : \"VL8\",\n  \"bus2\" : \"B8\",\n"
                    "  \"connectableBus2\" : \"B8\"\n}";
  }
  deep.insert(deep.rfind('\n'), transformers + " ]");
  const std::vector<Case> cases = {
      // Each piece registers its own identifiers: a repeat across two is the stream in one's refusal.
      // (The walk's refusals are left to the tree.)
      {"an identifier of an earlier piece", with(&Shape::duplicate, "L0"), false},
      {"an identifier of the head", with(&Shape::duplicate, "ring"), false},
      {"malformed JSON in a later piece", with(&Shape::substation_at_8, unquoted), false},
      {"a scalar after the lists of a later substation", with(&Shape::substation_at_8, scalars_last), false},
      {"a cut's text inside a string", with(&Shape::substation_at_8, raw_break), false},
      {"a cut within a substation", with(&Shape::substation_at_8, deep), true},
      {"hvdc lines between the substations and the lines",
       with(&Shape::between, root_list("hvdcLines", {"{\n  \"id\" : \"H\",\n  \"r\" : 1.0\n}"})),
       true},
      {"a root object between the substations and the lines",
       with(&Shape::between, "  \"other\" : {\n    \"a\" : 1\n  },\n"), true},
  };
  for (const Case& c : cases) {
    const Agreed agreed = expect_pieces_agree(network(c.shape), c.label);
    EXPECT_FALSE(agreed.taken) << c.label;
    EXPECT_EQ(agreed.streamed, c.streamed) << c.label;
    if (c.label.starts_with("an identifier") || c.label.starts_with("malformed")) {
      EXPECT_FALSE(agreed.whole.ok) << c.label;
    }
  }
  // Too small to cut, no more than one piece wanted, or no layout to cut at.
  Shape one;
  one.substations = 1;
  EXPECT_FALSE(expect_pieces_agree(network(one), "one substation").taken);
  EXPECT_FALSE(expect_pieces_agree(network({}), "one piece", 1).taken);
  std::string flat = network({});
  std::erase(flat, '\n');
  EXPECT_FALSE(expect_pieces_agree(flat, "on one line").taken);
}

// The documents of the fixtures, and the writer's documents of the XIIDM fixtures.
TEST(JiidmPieces, FixturesStreamInPiecesAsInOne) {
  std::vector<std::pair<std::string, std::string>> documents;
  const std::filesystem::path data = KELVANE_TEST_DATA_DIR;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".jiidm" && extension != ".xiidm") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (extension == ".jiidm") {
      documents.emplace_back(entry.path().filename().string(), text.str());
      continue;
    }
    FindingCollector collector;
    CaseResult<BalancedNetwork> network = read_xiidm_xml(text.str(), collector);
    if (!network.ok()) continue;
    CaseResult<CaseText> json = emit_jiidm(network.value());
    ASSERT_TRUE(json.ok()) << entry.path() << ": " << display_case_error(json.error());
    documents.emplace_back(entry.path().filename().string() + " written", json.value().text);
  }
  std::size_t taken = 0;
  for (const auto& [label, text] : documents) taken += expect_pieces_agree(text, label).taken ? 1 : 0;
  EXPECT_GE(documents.size(), 20u);
  EXPECT_GE(taken, documents.size() / 4);
}

}  // namespace
}  // namespace kelvane::tx::jiidm_pieces_tests
