// The UCTE-DEF writer: node codes, order codes, fields, regulation, findings and the round trip.
#include "tx/format/ucte/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "tx/format/ucte/codes.h"
#include "tx/format/ucte/reader.h"
#include "tx/support/case_reads.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

// Result of one successful export, with the findings already rendered as text so that tests can
// compare whole messages. An empty `text` means that emit() recorded a failure.
struct Written {
  std::string text;
  std::vector<std::string> findings;
  // Counts on every line ending in a line feed. The last one closes its line and adds no empty
  // entry.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t feed = text.find('\n', start);
      out.push_back(text.substr(start, feed - start));
      start = feed + 1;
    }
    return out;
  }
  // The record lines after a key line, up to the next key line.
  std::vector<std::string> block(std::string_view key) const {
    // Any line starting with ## closes the current block, so nodes are found under their country
    // key such as ##ZAL and not under ##N. Blocks that share a key are joined, and a key that does
    // not occur gives an empty list.
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : lines()) {
      if (line.starts_with("##")) {
        inside = line == key;
        continue;
      }
      if (inside) out.push_back(line);
    }
    return out;
  }
};

// A failed export is a non-fatal test failure here, and the caller goes on with an empty result.
// Tests that index into a block therefore assert its size first.
Written emit(const BalancedNetwork& network) {
  CaseResult<CaseText> written = emit_ucte(network);
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : display_case_error(written.error()));
  if (!written.ok()) return {};
  return Written{written.value().text, case_reads::finding_lines(written.value().diagnostics)};
}

// Gives the error text of an export that should fail. An empty string means it succeeded, so
// comparing with a message also proves the failure.
std::string emit_error(const BalancedNetwork& network) {
  CaseResult<CaseText> written = emit_ucte(network);
  return written.ok() ? std::string{} : display_case_error(written.error());
}

Extras ucte_extras_of(std::string_view json) {
  auto tree = core::json::parse_value_tree(json, core::json::ObjectOrder::sorted);
  EXPECT_TRUE(tree.ok());
  return Extras{std::move(tree).value()};
}

Bus bus(std::uint64_t id, double kv, BusKind kind = BusKind::pq) {
  Bus record = fixtures::bus(id, kind);
  record.base_kv = kv;
  return record;
}

BalancedNetwork ucte_network_of(std::vector<Bus> buses) {
  BalancedNetwork network = new_balanced_network("net");
  buses_mut(network) = std::move(buses);
  return network;
}

// Columns count from 1 and both ends are included, so 27 to 32 is substr(26, 6). A line that ends
// before `first` gives an empty string, and one that ends before `last` gives what it has.
std::string columns(const std::string& line, std::size_t first, std::size_t last) {
  return line.size() < first ? std::string{} : line.substr(first - 1, last - first + 1);
}

TEST(UcteWriter, EmptyNetworkAndComment) {
  BalancedNetwork network = new_balanced_network("a\r\nb");
  const Written empty = emit(network);
  // The carriage return and the line feed each become one space, hence two spaces between a and b.
  // Without that the name would break the comment into a second line. The four block keys are
  // written even with no records under them.
  EXPECT_EQ(empty.text, "##C 2007.05.01\nkelvane export: a  b\n##N\n##L\n##T\n##R\n");
  EXPECT_TRUE(empty.findings.empty());
  network.body_mut().name = "";
  // Any base other than 100 MVA has to be reported, because the text has no place for it. The
  // default base above gives no finding.
  network.body_mut().base_mva = 50;
  const Written based = emit(network);
  EXPECT_EQ(based.lines()[1], "kelvane export: ");
  EXPECT_EQ(based.findings, std::vector<std::string>{"EMIT.UCTE.VALUE_SUBSTITUTED system base 50 MVA not written: "
                                                     "UCTE-DEF states physical units, so a re-read uses 100 MVA"});
}

TEST(UcteWriter, NodeRecords) {
  Bus pq = bus(1, 380);
  pq.vm = 1.02;
  Bus pv = bus(2, 380, BusKind::pv);
  // Deliberately far from the generator's 1.05 set below, to show which of the two is written for
  // a regulated bus.
  pv.vm = 0.5;
  Bus limited = bus(3, 380);
  Bus idle = bus(4, 380);
  Bus rated = bus(5, 220);
  rated.extras = ucte_extras_of(R"({"ucte_xr_ratio":12.5,"ucte_node_status":1,"ucte_geographical_name":"Nord"})");
  BalancedNetwork network = ucte_network_of({pq, pv, limited, idle, rated});
  Generator regulating = fixtures::generator(2);
  regulating.vg = 1.05;
  Generator dispatched = fixtures::generator(3);
  dispatched.pg = 100;
  dispatched.qg = 5;
  dispatched.pmin = 10;
  // Below the dispatch of 100, so the limit has to be widened. The Q range of -50 to 50 already
  // holds the dispatch of 5.
  dispatched.pmax = 80;
  dispatched.qmin = -50;
  dispatched.qmax = 50;
  dispatched.energy_source = EnergySource::wind;
  Generator zero = dispatched;
  zero.bus = 4;
  zero.pg = 0;
  zero.qg = 0;
  zero.energy_source = EnergySource::hydro;
  Generator out = fixtures::generator(4, 10, false);
  out.energy_source = EnergySource::nuclear;
  // Order matters: `out` stands before `zero`, and both sit on bus 4, where the energy source of
  // the first one is expected.
  generators_mut(network) = {out, regulating, dispatched, zero};
  const Written written = emit(network);
  const std::vector<std::string> nodes = written.block("##ZAL");
  ASSERT_EQ(nodes.size(), 5u);
  // The code is country letter A, the id 1 as 00001, level digit 1 for 380 kV and busbar 1. The
  // voltage is 1.02 * 380 = 387.60 kV.
  EXPECT_EQ(nodes[0], "A0000111              0 0 387.60 0.00000 0.00000 0.00000 0.00000");
  // The generator's set point wins over the bus voltage: 1.05 * 380 = 399.00, where `vm` would
  // have given 190.
  EXPECT_EQ(columns(nodes[1], 27, 32), "399.00");
  EXPECT_EQ(columns(nodes[1], 25, 25), "2");
  // Generation is written with its sign turned, so pmin 10 becomes -10.000 and qmin -50 becomes
  // 50.0000. The upper P limit was 80 and reads -100.00 because it was widened to the dispatch.
  EXPECT_EQ(columns(nodes[2], 50, 96), "-100.00 -5.0000 -10.000 -100.00 50.0000 -50.000");
  EXPECT_EQ(columns(nodes[2], 128, 128), "W");
  // A dispatch of 0 lies outside 10 to 80 too, but it widens nothing: the limit stays -10.000, and
  // the finding below counts bus 3 alone.
  EXPECT_EQ(columns(nodes[3], 50, 72), "-0.0000 -0.0000 -10.000");
  EXPECT_EQ(columns(nodes[3], 128, 128), "N");  // the first generator of the bus, out of service or not
  // The X/R ratio is the last stated field: the record ends at column 126.
  const std::string& last = nodes[4];
  EXPECT_EQ(last.size(), 126u);
  EXPECT_EQ(last.substr(0, 26), "A0000521 Nord         1 0 ");
  EXPECT_EQ(columns(last, 120, 126), "12.5000");
  EXPECT_EQ(written.findings[0],
            "EMIT.UCTE.VALUE_SUBSTITUTED 1 bus generation limit set(s) did not contain the dispatch and were widened "
            "before UCTE emission, matching UCTE consistency rules: bus 3 limits P [-10, -80] and Q [50, -50] became P "
            "[-10, -100] and Q [50, -50] in the UCTE generation sign convention");
  EXPECT_NE(std::find(written.findings.begin(), written.findings.end(),
                      "EMIT.UCTE.RECORD_DROPPED 1 out of service generator(s) dropped: a UCTE node record has no "
                      "generator status"),
            written.findings.end());
}

TEST(UcteWriter, NodeCodes) {
  struct Case {
    double kv;
    char digit;
    bool off_level;
    bool no_kv;
  };
  // The digit is that of the nearest level by plain distance in kV. 615 is 115 from 500 and 135
  // from 750, so it gets 9; 440 is 60 from both 380 and 500, and the tie goes to 380. A level that
  // is not met exactly is noted, even 26.9 against 27. Zero and negative voltages fall back to
  // digit 1 and are noted as having no kV instead of as off level.
  const Case cases[] = {{440, '1', true, false},  {615, '9', true, false}, {345, '8', true, false},
                        {27, '7', false, false},  {26.9, '7', true, false}, {800, '0', true, false},
                        {-5, '1', false, true},   {0, '1', false, true},    {220, '2', false, false}};
  for (const Case& c : cases) {
    UcteWriteNotes notes;
    const auto codes = assign_ucte_node_codes({bus(5, c.kv)}, {}, notes);
    ASSERT_TRUE(codes.ok());
    EXPECT_EQ(codes.value()[0].text[6], c.digit) << c.kv;
    EXPECT_EQ(notes.off_level.size(), c.off_level ? 1u : 0u) << c.kv;
    EXPECT_EQ(notes.no_kv.size(), c.no_kv ? 1u : 0u) << c.kv;
  }
  struct Country {
    std::uint64_t area;
    std::optional<std::string> name;
    char country;
  };
  // An area name decides the letter before the number does, and its case is ignored: "fr" gives F
  // whatever 12 stands for. Without a name the number is looked up, so 1 gives A and 2 gives O,
  // while 0 and 37 end at A.
  const Country countries[] = {{12, "fr", 'F'}, {1, std::nullopt, 'A'}, {2, std::nullopt, 'O'},
                               {37, std::nullopt, 'A'}, {0, std::nullopt, 'A'}, {3, "XX", 'X'}};
  for (const Country& c : countries) {
    Bus record = bus(1, 380);
    record.area = c.area;
    Area area;
    area.number = c.area;
    area.name = c.name;
    UcteWriteNotes notes;
    EXPECT_EQ(assign_ucte_node_codes({record}, {area}, notes).value()[0].text[0], c.country) << c.area;
  }
  // Shared by the calls that follow, and notes pile up in it, so its lists are compared before any
  // later call adds to them.
  UcteWriteNotes notes;
  Bus first = bus(5, 220);
  first.name = "DABCDE21";
  // Has the same name as `first`. A valid code is kept for the first bus that claims it, and the
  // second gets one generated from its id.
  Bus second = first;
  second.id = 6;
  Bus off = bus(7, 230);
  // The name is kept although 230 kV is not the 220 kV that its level digit 2 stands for. The
  // mismatch is only noted.
  off.name = "DABCDF21";
  // This is 36^5 - 1, the largest id that fits five base 36 characters, and it comes out as ZZZZZ.
  Bus spot = bus(60'466'175, 380);
  const auto codes = assign_ucte_node_codes({first, second, off, spot}, {}, notes);
  ASSERT_TRUE(codes.ok());
  EXPECT_EQ(codes.value()[1].text, "A0000621");
  EXPECT_EQ(codes.value()[3].text, "AZZZZZ11");
  // Only buses whose code was generated are listed; 5 and 7 kept their names.
  EXPECT_EQ(notes.node_codes, (std::vector<std::string>{"bus 6 -> \"A0000621\"", "bus 60466175 -> \"AZZZZZ11\""}));
  EXPECT_EQ(notes.off_level, std::vector<std::string>{"bus 7 (230 kV under level 2 = 220 kV)"});
  // One more needs a sixth character, so the export fails instead of cutting the id short.
  spot.id = 60'466'176;
  EXPECT_EQ(display_case_error(assign_ucte_node_codes({spot}, {}, notes).error()),
            "UCTE-DEF .uct emission failed: bus id 60466176 exceeds the 36^5 ids a five character geographical spot "
            "can name");
  // A kept code takes the busbar character a generated code would have had.
  Bus kept = bus(1, 380);
  kept.name = "D0000511";
  Bus generated = bus(5, 380);
  generated.area = 4;
  Area germany;
  germany.number = 4;
  germany.name = "DE";
  // Bus 5 would get D0000511, but `kept` holds that code, so the last character moves on to 2.
  EXPECT_EQ(assign_ucte_node_codes({kept, generated}, {germany}, notes).value()[1].text, "D0000512");
  std::vector<Bus> crowded;
  // Takes all 35 busbar characters for the spot and level that bus 5 needs. The character 0 is
  // left free and still does not rescue it, so it is not a candidate.
  for (const char busbar : std::string_view{"123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
    Bus taken = bus(100 + crowded.size(), 380);
    taken.name = std::string{"A0000511"}.substr(0, 7) + busbar;
    crowded.push_back(taken);
  }
  crowded.push_back(bus(5, 380));
  EXPECT_EQ(display_case_error(assign_ucte_node_codes(crowded, {}, notes).error()),
            "UCTE-DEF .uct emission failed: bus 5 has no free UCTE node code");
}

TEST(UcteWriter, FieldsClampBlankAndCleanNames) {
  UcteWriteNotes notes;
  FixedColumnLine line;
  // The bounds count from 0 and the end is excluded: 33 to 40 is seven characters. A sign uses one
  // of them, so the smallest value is -999999 while the largest is 9999999.
  put_ucte_real_field(line, notes, 33, 40, 12345678, "active load");
  put_ucte_real_field(line, notes, 41, 48, -1234567, "reactive load");
  // Placed after fields further right, so the order of the calls does not matter. A value that is
  // not a number leaves its field blank and is counted apart from the clamps.
  put_ucte_real_field(line, notes, 26, 32, std::nan(""), "voltage reference");
  EXPECT_EQ(std::move(line).finish(), std::string(33, ' ') + "9999999 -999999");
  FixedColumnLine integers;
  put_ucte_integer_field(integers, notes, 45, 51, 2'500'000, "current limit");
  // Right-aligned in three characters, which adds one blank to the two between the fields.
  put_ucte_integer_field(integers, notes, 53, 56, -3, "angle regulation tap position");
  EXPECT_EQ(std::move(integers).finish(), std::string(45, ' ') + "999999   -3");
  EXPECT_EQ(notes.clamps, (std::vector<std::string>{"active load 12345678 clamped to 9999999",
                                                    "reactive load -1234567 clamped to -999999",
                                                    "current limit 2500000 clamped to 999999"}));
  EXPECT_EQ(notes.non_finite, 1u);
  struct Case {
    std::string_view name;
    std::string_view written;
    std::size_t shortened;
    std::size_t line_breaks;
  };
  // The limit of 12 counts characters and not bytes: "Mönchberg-Sü" takes 14 bytes in UTF-8.
  // Blanks and line breaks at the end are trimmed before anything is counted, so "AB\n" reports no
  // line break, whereas the one inside "A\nB " becomes a space and is counted.
  const Case names[] = {{"North Sea Link 1", "North Sea Li", 1, 0}, {"A\nB ", "A B", 0, 1}, {"AB\n", "AB", 0, 0},
                        {"Mönchberg-Süd 2", "Mönchberg-Sü", 1, 0}};
  for (const Case& c : names) {
    UcteWriteNotes counted;
    FixedColumnLine named;
    put_ucte_text_field(named, counted, 0, c.name);
    EXPECT_EQ(std::move(named).finish(), c.written);
    EXPECT_EQ(counted.names_shortened, c.shortened);
    EXPECT_EQ(counted.names_with_line_breaks, c.line_breaks);
  }
}

TEST(UcteWriter, LinesTransformersAndOrderCodes) {
  BalancedNetwork network = ucte_network_of({bus(1, 380), bus(2, 380), bus(3, 220)});
  Branch line = fixtures::branch(1, 2);
  line.b = 0.02;
  line.rate_a = 1000;
  line.name = "North Sea Link 1";
  Branch second = fixtures::branch(1, 2);
  // `second` and `third` both ask for order code 7 between the same nodes, and only one of them
  // can have it.
  second.extras = ucte_extras_of(R"({"ucte_order_code":"7"})");
  Branch third = fixtures::branch(1, 2);
  third.extras = ucte_extras_of(R"({"ucte_order_code":"7"})");
  Branch unlabeled = fixtures::branch(1, 3);
  unlabeled.rate_a = 1000;
  Branch tapped = fixtures::branch(1, 3);
  tapped.tap = 1.05;
  Branch self = fixtures::branch(2, 2);
  Branch dangling = fixtures::branch(2, 9);
  branches_mut(network) = {line, second, third, unlabeled, tapped, self, dangling};
  const Written written = emit(network);
  const std::vector<std::string> lines = written.block("##L");
  ASSERT_EQ(lines.size(), 3u);
  // The base impedance is 380^2 / 100 = 1444 ohm, so 14.440 ohm is 0.01 per unit. The susceptance
  // is 0.02 / 1444 S = 13.85042 microsiemens, and 1000 MVA at 380 kV is 1000 / (sqrt(3) * 0.38) =
  // 1519 A.
  EXPECT_EQ(lines[0], "A0000111 A0000211 1 0 14.440 144.40 13.85042   1519 North Sea Li");
  EXPECT_EQ(columns(lines[1], 19, 19), "7");
  // Code 7 is taken by the line before and 1 by the first line, so the first free code is 2.
  EXPECT_EQ(columns(lines[2], 19, 19), "2");
  const std::vector<std::string> transformers = written.block("##T");
  ASSERT_EQ(transformers.size(), 2u);
  // Node 1 is the `to` end; impedances on its 220 kV base.
  EXPECT_EQ(transformers[0], "A0000321 A0000111 1 0 220.0 380.0       4.8400 48.400 0.000000 0.0000   2624");
  // The tap goes into the second rated voltage: 380 * 1.05 = 399.0.
  EXPECT_EQ(columns(transformers[1], 23, 33), "220.0 399.0");
  const std::vector<std::string> expected = {
      "EMIT.UCTE.VALUE_SUBSTITUTED 3 bus name(s) are not UCTE node codes; each was given <country letter of the "
      "area's ISO name, else the area number's UCTE country in ISO order><bus id in base 36, five characters><voltage "
      "level digit><busbar 1, bumped on collision>: bus 1 -> \"A0000111\", bus 2 -> \"A0000211\", bus 3 -> "
      "\"A0000321\"",
      "EMIT.UCTE.VALUE_TRUNCATED 1 name(s) shortened to the 12 characters a UCTE name field holds",
      "EMIT.UCTE.ELEMENT_RELABELED 1 line(s) join two voltage levels or bases and were written as transformers with "
      "nominal rated voltages",
      "EMIT.UCTE.RECORD_DROPPED 1 branch(es) join a bus to itself; dropped",
      "EMIT.UCTE.RECORD_DROPPED 1 branch(es) or switch(es) name a bus the network does not hold; dropped",
  };
  // Compares the full list, so the order of the findings and the absence of others are checked as
  // well. `tapped` is not among the relabeled lines, since its tap already makes it a transformer.
  EXPECT_EQ(written.findings, expected);
}

TEST(UcteWriter, DerivedRegulation) {
  struct Case {
    double tap;
    double shift;
    std::optional<TransformerControl> control;
    std::string regulation;  // columns 21 on of the ##R record
    bool between;
  };
  TransformerControl voltage;
  voltage.mode = TransformerControlMode::voltage;
  // 33 positions over 0.9 to 1.1 make 32 steps of 0.00625, which is 0.625 % a step and 16 on
  // either side of the middle.
  voltage.ntp = 33;
  voltage.tap_min = 0.9;
  voltage.tap_max = 1.1;
  voltage.band_min = 1.0;
  voltage.band_max = 1.02;
  TransformerControl enabled = voltage;
  enabled.enabled = true;
  // 1.0125 lies exactly two steps above 1. 1.013 lies 2.08 steps above, so it is written as
  // position 2 and reported. The target voltage appears only when the control is enabled: the
  // middle of the band, 1.01, times 380 is 383.8. A shift of 10 degrees becomes one symmetrical
  // step of 2 * tan(5 degrees) = 17.50 % at 90 degrees, and the sign of the shift goes into the
  // position.
  const Case cases[] = {
      {1.0125, 0, voltage, "0.625 16   2", false},
      {1.013, 0, voltage, "0.625 16   2", true},
      {1.0125, 0, enabled, "0.625 16   2 383.8", false},
      {0, 10, std::nullopt, "                   17.50 90.00  1   1       SYMM", false},
      {0, -10, std::nullopt, "                   17.50 90.00  1  -1       SYMM", false},
  };
  for (const Case& c : cases) {
    BalancedNetwork network = ucte_network_of({bus(1, 380), bus(2, 380)});
    Branch branch = fixtures::branch(1, 2);
    branch.tap = c.tap;
    branch.shift = c.shift;
    if (c.control) branch.control = *c.control;
    branches_mut(network) = {branch};
    const Written written = emit(network);
    // Must stop the test if it fails, because the next line indexes the block.
    ASSERT_EQ(written.block("##R").size(), 1u);
    EXPECT_EQ(written.block("##R")[0].substr(20), c.regulation) << c.tap;
    const bool counted = std::find(written.findings.begin(), written.findings.end(),
                                   "EMIT.UCTE.VALUE_COLLAPSED 1 transformer tap ratio(s) sit between the positions of "
                                   "their tap range and were written at the nearest position") != written.findings.end();
    EXPECT_EQ(counted, c.between) << c.tap;
    // U2 carries the tap over the ratio at the written positions: 1 for the shift alone.
    if (c.shift != 0) {
      EXPECT_EQ(columns(written.block("##T")[0], 29, 33), "380.0");
    }
  }
  // A complete retained phase regulation is written as it is, without an angle part for the shift.
  BalancedNetwork network = ucte_network_of({bus(1, 380), bus(2, 220)});
  Branch branch = fixtures::branch(1, 2);
  branch.shift = 5;
  // Equals the retained position, 3 steps of 1.25 %, so nothing is left over for the rated
  // voltage, which stays 380.0 below.
  branch.tap = 1.0375;
  branch.extras = ucte_extras_of(R"({"ucte_phase_regulation":{"du":1.25,"n":16,"np":3,"u":null},"ucte_rated_voltage_1":220.0})");
  branches_mut(network) = {branch};
  const Written retained = emit(network);
  EXPECT_EQ(retained.block("##R"), std::vector<std::string>{"A0000221 A0000111 1 1.250 16   3"});
  EXPECT_EQ(columns(retained.block("##T")[0], 23, 33), "220.0 380.0");
}

TEST(UcteWriter, SpecialDescriptionsCarryNoLineBreaks) {
  BalancedNetwork network = ucte_network_of({bus(1, 380), bus(2, 220)});
  Branch branch = fixtures::branch(1, 2);
  branch.tap = 1.0;
  // The \n inside the raw strings is a JSON escape, so the parser turns it into a real line feed.
  // The last element is a number, to reach the branch for values that are not text.
  branch.extras = ucte_extras_of(
      R"({"ucte_special_description":["DXXXXX11 DYYYYY21 9 kept text","short","x\n##N\n##ZDE\nDEVIL111 0 0",)"
      R"("DXXXXX11 DYYYYY21 9 x\n##N\n##ZDE\nDEVIL111 0 0",7]})");
  branches_mut(network) = {branch};
  const Written written = emit(network);
  // The first 19 characters of each text, two node codes and an order code, are replaced by those
  // of the written transformer, and the rest is kept. "short" has no rest, so only the key
  // remains. In the third text the 19 characters swallow all the line breaks and leave "1 0 0",
  // which joins the order code to read 11. In the fourth the breaks come later and become spaces.
  EXPECT_EQ(written.block("##TT"), (std::vector<std::string>{"A0000221 A0000111 1 kept text", "A0000221 A0000111 1",
                                                             "A0000221 A0000111 11 0 0", "A0000221 A0000111 1 x ##N ##ZDE DEVIL111 0 0"}));
  std::size_t node_blocks = 0;
  // A line feed let through would have started a second node block here.
  for (const std::string& line : written.lines()) node_blocks += line == "##N" ? 1 : 0;
  EXPECT_EQ(node_blocks, 1u);
  // The count is one per text and not one per line break; the third text adds nothing, as its
  // breaks were in the replaced part.
  EXPECT_NE(std::find(written.findings.begin(), written.findings.end(),
                      "EMIT.UCTE.VALUE_SUBSTITUTED 1 name(s) contained a line break that was replaced with a space"),
            written.findings.end());
  EXPECT_EQ(written.findings.back(), "EMIT.UCTE.FIELD_DROPPED 1 special description element(s) are not text; dropped");
}

TEST(UcteWriter, CouplersDroppedRecordsAndExtras) {
  BalancedNetwork network = ucte_network_of({bus(1, 380), bus(2, 380), bus(3, 220)});
  Switch open;
  open.from = 1;
  open.to = 2;
  open.closed = false;
  open.thermal_rating = 1000;
  Switch across = open;
  across.to = 3;
  Switch dangling = open;
  dangling.to = 8;
  switches_mut(network) = {open, across, dangling};
  shunts_mut(network) = {fixtures::shunt(1), fixtures::shunt(2)};
  hvdc_mut(network) = {Hvdc{}};
  std::vector<Bus>& buses = buses_mut(network);
  // `ucte_node_status` has a column in the node record, so it must not turn up among the dropped
  // fields; `psse_owner` must.
  for (Bus& record : buses) record.extras = ucte_extras_of(R"({"psse_owner":1,"ucte_node_status":0})");
  Load load = fixtures::load(1, 5, 1);
  load.extras = ucte_extras_of(R"({"psse_baslod":0})");
  loads_mut(network) = {load};
  const Written written = emit(network);
  // An open coupler has status 7 and zero impedance. Its rating of 1000 is converted at 380 kV
  // like that of a line, giving 1519 A.
  EXPECT_EQ(written.block("##L"), std::vector<std::string>{"A0000111 A0000211 1 7 0.0000 0.0000 0.000000   1519"});
  // Only the last five findings matter here; the substituted node codes are reported before them.
  const std::vector<std::string> tail(written.findings.end() - 5, written.findings.end());
  const std::vector<std::string> expected = {
      "EMIT.UCTE.RECORD_DROPPED 1 switch(es) join two voltage levels or one bus to itself; a UCTE busbar coupler joins "
      "two nodes of one level, so they were dropped",
      "EMIT.UCTE.RECORD_DROPPED 1 branch(es) or switch(es) name a bus the network does not hold; dropped",
      "EMIT.UCTE.RECORD_DROPPED 2 shunt(s) dropped: UCTE-DEF has no shunt record",
      "EMIT.UCTE.RECORD_DROPPED 1 HVDC link(s) dropped: UCTE-DEF has no DC record",
      "EMIT.UCTE.EXTRAS_DROPPED 4 element(s) state field(s) `psse_baslod`, `psse_owner` that no UCTE-DEF record "
      "holds; dropped",
  };
  // Four elements are three buses and one load. The field names are merged over all of them and
  // sorted.
  EXPECT_EQ(tail, expected);
  BalancedNetwork many = ucte_network_of({bus(1, 380)});
  // Eight fields exceed the six that the message names, so the other two are only counted.
  buses_mut(many)[0].extras = ucte_extras_of(R"({"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1})");
  EXPECT_EQ(emit(many).findings.back(), "EMIT.UCTE.EXTRAS_DROPPED 1 element(s) state field(s) `a`, `b`, `c`, `d`, "
                                        "`e`, `f` and 2 more that no UCTE-DEF record holds; dropped");
}

// A bus joined to many others, by parallel lines in both directions and in no order: each ordered
// pair of nodes hands out its own order codes, the first free one each time, however many pairs
// one node has.
TEST(UcteWriter, OrderCodesOfABusWithManyNeighbours) {
  std::vector<Bus> buses;
  for (std::uint64_t id = 1; id <= 14; ++id) buses.push_back(bus(id, 380));
  BalancedNetwork network = ucte_network_of(std::move(buses));
  std::vector<Branch> branches;
  for (int round = 0; round < 3; ++round) {
    for (std::uint64_t step = 0; step < 13; ++step) {
      // 5 and 13 share no factor, so each round reaches every bus from 2 to 14 once, and `round`
      // shifts where it starts.
      const std::uint64_t other = 2 + (step * 5 + static_cast<std::uint64_t>(round) * 3) % 13;
      branches.push_back(fixtures::branch(1, other));
      // Adds some lines in the opposite direction. In round 0, step 0 adds both 1 to 2 and 2 to 1,
      // and each gets the first code.
      if ((step + static_cast<std::uint64_t>(round)) % 4 == 0) branches.push_back(fixtures::branch(other, 1));
    }
  }
  // Brings the pair 1 to 14 to seven lines, three from the rounds and four here, well past the
  // others.
  for (int repeat = 0; repeat < 4; ++repeat) branches.push_back(fixtures::branch(1, 14));
  branches_mut(network) = branches;
  // The k-th line of an ordered pair takes the k-th order code.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seen;
  std::vector<std::string> expected;
  for (const Branch& branch : branches) {
    // A pair not seen before starts at 0, and the increment after the read moves it on to its next
    // code.
    expected.emplace_back(1, k_ucte_order_codes[seen[{branch.from, branch.to}]++]);
  }
  const std::vector<std::string> lines = emit(network).block("##L");
  ASSERT_EQ(lines.size(), branches.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(columns(lines[i], 19, 19), expected[i]) << "line " << i;
}

TEST(UcteWriter, FailuresReturnNothing) {
  BalancedNetwork network = ucte_network_of({bus(1, 380), bus(2, 380)});
  // More parallel lines than there are order codes for one ordered pair, so the export has to fail
  // as a whole instead of repeating a code.
  std::vector<Branch> branches(40, fixtures::branch(1, 2));
  branches_mut(network) = branches;
  EXPECT_EQ(emit_error(network), "UCTE-DEF .uct emission failed: no free order code for a line from bus 1 to bus 2");
  branches.assign(40, fixtures::branch(1, 2));
  // A tap of 1.0 changes no voltage but still makes the branch a transformer, which leads to the
  // other message.
  for (Branch& branch : branches) branch.tap = 1.0;
  branches_mut(network) = branches;
  EXPECT_EQ(emit_error(network),
            "UCTE-DEF .uct emission failed: no free order code for a transformer from bus 1 to bus 2");
  // The branches have to go first, or their failure would be reported instead of the coupler's.
  branches_mut(network).clear();
  Switch coupler;
  coupler.from = 1;
  coupler.to = 2;
  switches_mut(network) = std::vector<Switch>(40, coupler);
  EXPECT_EQ(emit_error(network),
            "UCTE-DEF .uct emission failed: no free order code for a busbar coupler from bus 1 to bus 2");
}

TEST(UcteWriter, FixtureRoundTrip) {
  for (const std::string_view name : {"two_country_2003.uct", "two_country_2007.uct"}) {
    FindingCollector first_findings;
    const std::string source = case_reads::fixture_text("ucte", name);
    const BalancedNetwork first = read_ucte(source, "case", first_findings).value();
    // The findings are not compared; only the text is used from here on.
    const Written written = emit(first);
    FindingCollector second_findings;
    const BalancedNetwork second = read_ucte(written.text, "case", second_findings).value();
    EXPECT_EQ(first->buses, second->buses) << name;
    EXPECT_EQ(first->loads, second->loads) << name;
    EXPECT_EQ(first->generators, second->generators) << name;
    EXPECT_EQ(first->switches, second->switches) << name;
    EXPECT_EQ(first->areas, second->areas) << name;
    ASSERT_EQ(first->branches.size(), second->branches.size());
    for (std::size_t i = 0; i < first->branches.size(); ++i) {
      const Branch& a = first->branches[i];
      const Branch& b = second->branches[i];
      // Extras must match exactly, since they hold what the network model has no field of its own
      // for.
      EXPECT_EQ(a.extras, b.extras) << i;
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.in_service, b.in_service);
      for (const auto& [x, y] : {std::pair{a.r, b.r}, {a.x, b.x}, {a.b, b.b}, {a.tap, b.tap}, {a.shift, b.shift},
                                 {a.rate_a, b.rate_a}}) {
        // Values pass from per unit to physical units and back, so they may differ in the last
        // digits. The tolerance is relative above 1 and absolute below it, which keeps zeros
        // comparable.
        EXPECT_NEAR(x, y, 1e-12 * std::max(1.0, std::fabs(x))) << name << " branch " << i;
      }
      EXPECT_EQ(a.control.has_value(), b.control.has_value());
    }
    // A second export must repeat the first byte for byte, so values do not drift however often a
    // case is read and written.
    EXPECT_EQ(emit(second).text, written.text) << name;
  }
}

}  // namespace
}  // namespace kelvane::tx
