// A large XIIDM document read in pieces on several threads: the network, findings and refusals of
// the read in one, or nothing at all (the collector untouched) when the pieces cannot stand for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_dirs.h"
#include "tx/format/xiidm/findings.h"
#include "xiidm_test_support.h"

namespace kelvane::tx::xiidm_pieces_tests {
namespace {

using xiidm_test::Outcome;
using xiidm_test::outcome_of;

// Small pieces: the documents here are far below the size read in pieces by default.
constexpr std::size_t k_piece_bytes = 256;

struct Agreed {
  bool taken = false;  // whether the pieces took the document
  Outcome whole;       // the read in one
};

// Reads `text` in one and in pieces. Where the pieces do not take it, the collector holds what it
// held before.
Agreed expect_pieces_agree(const std::string& text, const std::string& label, std::size_t most_pieces = 4) {
  FindingCollector whole_collector;
  whole_collector.source_cursor = SourceCursor{"doc.xiidm", 5, std::pair<std::uint64_t, std::uint64_t>{1, 2}};
  Outcome whole = outcome_of(read_xiidm_xml(text, whole_collector), whole_collector);
  FindingCollector collector;
  collector.source_cursor = whole_collector.source_cursor;
  collector.findings.push_back(core::new_diagnostic(k_read_xiidm_field_unmapped, "earlier"));
  std::optional<CaseResult<BalancedNetwork>> pieces =
      read_xiidm_xml_in_pieces(text, collector, k_piece_bytes, most_pieces);
  if (!pieces) {
    EXPECT_EQ(collector.findings.size(), 1u) << label;
    return Agreed{false, std::move(whole)};
  }
  collector.findings.erase(collector.findings.begin());
  const Outcome read = outcome_of(std::move(*pieces), collector);
  EXPECT_EQ(read.ok, whole.ok) << label << ": " << read.error << " / " << whole.error;
  EXPECT_EQ(read.error, whole.error) << label;
  EXPECT_EQ(read.findings, whole.findings) << label;
  if (read.network && whole.network) {
    EXPECT_TRUE(*read.network == *whole.network) << label << ": the networks differ";
  }
  return Agreed{true, std::move(whole)};
}

std::string level(int i, std::string_view extra = "") {
  const std::string n = std::to_string(i);
  return "  <iidm:substation id=\"S" + n + "\" country=\"FR\">\n"
         "    <iidm:property name=\"region\" value=\"R" + n + "\"/>\n"
         "    <iidm:voltageLevel id=\"VL" + n + "\" nominalV=\"400.0\" topologyKind=\"BUS_BREAKER\">\n"
         "      <iidm:busBreakerTopology>\n"
         "        <iidm:bus id=\"B" + n + "\" v=\"401.0\" angle=\"-" + n + ".5\"/>\n"
         "      </iidm:busBreakerTopology>\n"
         "      <iidm:load id=\"L" + n + "\" loadType=\"UNDEFINED\" p0=\"1" + n + ".0\" q0=\"2.0\" bus=\"B" + n +
         "\" connectableBus=\"B" + n + "\">\n"
         "        <iidm:alias type=\"code\">load " + n + "</iidm:alias>\n"
         "      </iidm:load>\n"
         "      <iidm:generator id=\"G" + n + "\" energySource=\"OTHER\" minP=\"0.0\" maxP=\"100.0\" "
         "voltageRegulatorOn=\"true\" targetP=\"10.0\" targetV=\"401.0\" bus=\"B" + n + "\" connectableBus=\"B" + n +
         "\">\n"
         "        <iidm:minMaxReactiveLimits minQ=\"-10.0\" maxQ=\"10.0\"/>\n"
         "      </iidm:generator>\n" + std::string(extra) +
         "    </iidm:voltageLevel>\n"
         "  </iidm:substation>\n";
}

std::string line(int i, int j, std::string_view id = "") {
  const std::string a = std::to_string(i), b = std::to_string(j);
  return "  <iidm:line id=\"" + (id.empty() ? "LN" + a + "_" + b : std::string(id)) +
         "\" r=\"1.0\" x=\"10.0\" g1=\"0.0\" b1=\"0.0001\" g2=\"0.0\" b2=\"0.0001\" voltageLevelId1=\"VL" + a +
         "\" bus1=\"B" + a + "\" connectableBus1=\"B" + a + "\" voltageLevelId2=\"VL" + b + "\" bus2=\"B" + b +
         "\" connectableBus2=\"B" + b + "\">\n"
         "    <iidm:operationalLimitsGroup1 id=\"DEFAULT\">\n"
         "      <iidm:currentLimits permanentLimit=\"1000.0\">\n"
         "        <iidm:temporaryLimit name=\"20'\" acceptableDuration=\"1200\" value=\"1200.0\"/>\n"
         "      </iidm:currentLimits>\n"
         "    </iidm:operationalLimitsGroup1>\n"
         "  </iidm:line>\n";
}

struct Shape {
  int substations = 12;
  std::string head;       // children of the root before the first substation
  std::string between;    // after the substation `between_at`
  int between_at = -1;
  std::string tail;       // after the lines
  std::string duplicate;  // an id the last substation's load takes instead of its own
};

// A shape made by `change` from the plain one.
template <class Change>
Shape shaped(Change change) {
  Shape shape;
  change(shape);
  return shape;
}

// A network of substations in a ring of lines, with unmapped elements and attributes in several
// pieces, an extension after the lines, and `shape`'s texts.
std::string network(const Shape& shape) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<iidm:network xmlns:iidm=\"http://www.powsybl.org/schema/iidm/1_17\" "
      "xmlns:slt=\"http://www.powsybl.org/schema/iidm/ext/slack_terminal/1_5\" id=\"ring\" "
      "caseDate=\"2026-01-15T10:00:00.000Z\" forecastDistance=\"0\" sourceFormat=\"test\" "
      "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">\n" + shape.head;
  for (int i = 0; i < shape.substations; ++i) {
    std::string extra;
    if (i % 4 == 1) extra = "      <iidm:unknownThing id=\"U" + std::to_string(i) + "\"/>\n";
    std::string made = level(i, extra);
    if (i == shape.substations - 1 && !shape.duplicate.empty()) {
      const std::string own = "id=\"L" + std::to_string(i) + "\"";
      made.replace(made.find(own), own.size(), "id=\"" + shape.duplicate + "\"");
    }
    text += made;
    if (i == shape.between_at) text += shape.between;
  }
  for (int i = 0; i < shape.substations; ++i) text += line(i, (i + 1) % shape.substations);
  text += "  <iidm:extension id=\"VL0\">\n    <slt:slackTerminal id=\"G0\"/>\n  </iidm:extension>\n";
  text += shape.tail;
  text += "</iidm:network>\n";
  return text;
}

TEST(XiidmPieces, PiecesGiveTheReadInOne) {
  struct Case {
    std::string label;
    Shape shape;
  };
  const std::vector<Case> cases = {
      {"plain ring", {}},
      {"network property before the substations",
       shaped([](Shape& s) { s.head = "  <iidm:property name=\"origin\" value=\"test\"/>\n"; })},
      {"a level outside substations among them", shaped([](Shape& s) {
         s.between = "  <iidm:voltageLevel id=\"VLX\" nominalV=\"225.0\" topologyKind=\"BUS_BREAKER\">\n"
                     "    <iidm:busBreakerTopology><iidm:bus id=\"BX\"/></iidm:busBreakerTopology>\n"
                     "  </iidm:voltageLevel>\n";
         s.between_at = 5;
       })},
      {"an unmapped extension after the lines", shaped([](Shape& s) {
         s.tail = "  <iidm:extension id=\"L1\">\n    <x:other xmlns:x=\"http://example.com/x\" a=\"1\"/>\n"
                  "  </iidm:extension>\n";
       })},
  };
  for (const Case& c : cases) {
    const std::string text = network(c.shape);
    for (const std::size_t most : {std::size_t{2}, std::size_t{3}, std::size_t{8}}) {
      const Agreed agreed = expect_pieces_agree(text, c.label + " in " + std::to_string(most), most);
      EXPECT_TRUE(agreed.taken) << c.label;
      EXPECT_TRUE(agreed.whole.ok) << c.label << ": " << agreed.whole.error;
      // The unmapped elements of several pieces are one finding.
      EXPECT_FALSE(agreed.whole.findings.empty()) << c.label;
    }
  }
}

TEST(XiidmPieces, WhatPiecesCannotStandForIsReadInOne) {
  struct Case {
    std::string label;
    Shape shape;
  };
  const std::string comment_cut = "  <!-- <iidm:substation id=\"C\"> -->\n";
  const std::vector<Case> cases = {
      // Each piece registers its own identifiers: a repeat across two is the read in one's refusal.
      {"an identifier of an earlier piece", shaped([](Shape& s) { s.duplicate = "L0"; })},
      {"an identifier of the head", shaped([](Shape& s) { s.duplicate = "ring"; })},
      {"malformed markup in a later piece", shaped([](Shape& s) {
         s.between = "  <iidm:substation id=\"bad\" country=\"FR\"></iidm:substatio>\n";
         s.between_at = 8;
       })},
      {"an element of another kind among the substations", shaped([](Shape& s) {
         s.between = "  <iidm:area id=\"A\" areaType=\"ControlArea\"/>\n";
         s.between_at = 7;
       })},
      {"a tie line among the substations", shaped([](Shape& s) {
         s.between = "  <iidm:tieLine id=\"T\" danglingLineId1=\"X\" danglingLineId2=\"Y\"/>\n";
         s.between_at = 6;
       })},
  };
  for (const Case& c : cases) {
    // Taken or not, the answer is the read in one's. These documents are not taken: what stops the
    // pieces lies past the first, which the caller's thread walks on from the head.
    const Agreed agreed = expect_pieces_agree(network(c.shape), c.label);
    EXPECT_FALSE(agreed.taken) << c.label;
    if (c.label.starts_with("an identifier")) {
      EXPECT_FALSE(agreed.whole.ok) << c.label;
    }
  }
  // A cut's text inside a comment: a piece that would begin there is not one.
  Shape commented;
  commented.between = comment_cut;
  commented.between_at = 2;
  expect_pieces_agree(network(commented), "a cut in a comment");
  // Lines of a subnetwork stand one level down: no piece may begin at them.
  std::string nested = network(shaped([](Shape& s) { s.substations = 3; }));
  const std::string sub =
      "  <iidm:network id=\"sub\" caseDate=\"2026-01-15T10:00:00.000Z\" forecastDistance=\"0\" sourceFormat=\"t\" "
      "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">\n" +
      level(7) + level(8) + line(7, 8) + line(8, 7, "LN8_7b") + "  </iidm:network>\n";
  nested.insert(nested.find("  <iidm:line"), sub);
  expect_pieces_agree(nested, "subnetwork");
  // Too small to cut, or no more than one piece wanted.
  EXPECT_FALSE(expect_pieces_agree(network(shaped([](Shape& s) { s.substations = 1; })), "one substation").taken);
  EXPECT_FALSE(expect_pieces_agree(network({}), "one piece", 1).taken);
}

TEST(XiidmPieces, FixturesReadInPiecesAsInOne) {
  std::size_t taken = 0;
  std::size_t read = 0;
  const std::filesystem::path data = KELVANE_TEST_DATA_DIR;
  for (const std::filesystem::path& folder : {data / "xiidm", data / "public" / "xiidm"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.path().extension() != ".xiidm") continue;
      ++read;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      taken += expect_pieces_agree(text.str(), entry.path().filename().string()).taken ? 1 : 0;
    }
  }
  EXPECT_GE(read, 15u);
  EXPECT_GE(taken, read / 2);
}

}  // namespace
}  // namespace kelvane::tx::xiidm_pieces_tests
