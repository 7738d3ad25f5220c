// The IEEE CDF reader: records to the network, section structure, findings with their card spans.
#include "tx/format/ieee_cdf/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tx/format/matpower/matpower_test_support.h"

namespace kelvane::tx::ieee_cdf_reader_tests {
namespace {

using matpower_testing::fixture;
using matpower_testing::k_byte_order_mark;

// After `read_text` exactly one of `network` and `error` is set, so a test must check `network`
// before it dereferences either. The findings are kept in both cases, because a failed read
// reports its findings too.
struct CdfRead {
  FindingCollector collector;
  std::optional<BalancedNetwork> network;
  std::optional<std::string> error;

  std::vector<std::string> findings() const { return core::diagnostic_lines(collector.findings); }
};

// Without `name` the reader picks the network's name itself. The context refers to the collector
// inside the result, so findings made during the call are there when the result is returned.
// `/input` is the source name that the span checks expect.
CdfRead read_text(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  CdfRead read;
  CdfReadContext context{read.collector, std::string{"/input"}, 0};
  auto network = read_ieee_cdf(text, name, context);
  if (network.ok()) {
    read.network = std::move(network).value();
  } else {
    read.error = display_case_error(network.error());
  }
  return read;
}

// The text of line `number` (from 1) without its line end.
std::string_view ieee_cdf_line_of(std::string_view text, std::uint64_t number) {
  std::size_t start = 0;
  for (std::uint64_t i = 1; i < number; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Every finding that names a line carries exactly that card's bytes as its span.
void expect_card_spans(std::string_view text, const FindingCollector& collector) {
  // The message text decides which rule applies. A finding about the whole case, such as a count
  // of defaulted buses, has no single card and must have no span. The assertion below leaves only
  // this helper, so the calling test goes on after a failure.
  for (const core::Diagnostic& finding : collector.findings) {
    if (!finding.message.starts_with("line ")) {
      EXPECT_TRUE(finding.spans.empty()) << finding.message;
      continue;
    }
    const std::uint64_t number = std::stoull(finding.message.substr(5));
    ASSERT_EQ(finding.spans.size(), 1u) << finding.message;
    const core::SourceSpan& span = finding.spans.front();
    EXPECT_EQ(span.source().text(), "/input");
    // Span offsets count from the start of the whole text, including a byte order mark. The mark
    // is not part of the first card, though, so it is taken off the expected line while the span
    // has to begin behind it.
    const std::string_view sliced = text.substr(span.byte_start(), span.byte_end() - span.byte_start());
    std::string_view expected = ieee_cdf_line_of(text, number);
    if (number == 1 && expected.starts_with(k_byte_order_mark)) expected.remove_prefix(k_byte_order_mark.size());
    if (span.byte_start() == text.size()) expected = {};  // a section still open at the end of the text
    EXPECT_EQ(sliced, expected) << finding.message;
  }
}

TEST(CdfReader, ReadsEverySectionOfTheFixture) {
  const std::string text = fixture("ieee_cdf", "case_sections.txt");
  const CdfRead read = read_text(text);
  // The message is evaluated only when the assertion fails, which is when `error` holds a value.
  ASSERT_TRUE(read.network) << *read.error;
  const BalancedNetworkTables& n = read.network->tables();
  EXPECT_EQ(n.name, "Mini Test Case");
  EXPECT_EQ(n.base_mva, 100.0);
  EXPECT_EQ(n.base_frequency, 60.0);
  EXPECT_EQ(n.case_metadata.case_date, "1993-08-19");
  EXPECT_EQ(n.source_format, SourceFormat::ieee_cdf);

  // The four buses tie in with the tally of 3 buses without voltage limits: only the third states
  // its own, 1.05 and 0.95. The others show the assumed 1.1 and 0.9.
  const std::vector<Bus>& buses = n.buses.get();
  ASSERT_EQ(buses.size(), 4u);
  EXPECT_EQ(buses[0].kind, BusKind::ref);
  EXPECT_EQ(buses[0].name, "Bus 1     HV");
  EXPECT_EQ(buses[0].vm, 1.06);
  EXPECT_EQ(buses[0].base_kv, 132.0);
  EXPECT_EQ(buses[0].vmax, 1.1);
  EXPECT_EQ(buses[1].kind, BusKind::pv);
  EXPECT_EQ(buses[1].va, -4.98);
  EXPECT_EQ(buses[2].kind, BusKind::pq);
  EXPECT_EQ(buses[2].vmax, 1.05);  // type 1 with limits
  EXPECT_EQ(buses[2].vmin, 0.95);
  EXPECT_EQ(buses[2].area, 2u);
  EXPECT_EQ(buses[3].area, 0u);  // area 0 stays 0
  EXPECT_EQ(buses[3].zone, 1u);  // no zone: 1
  EXPECT_EQ(buses[3].vmin, 0.9);

  const std::vector<Load>& loads = n.loads.get();
  // Three loads for four buses: the first belongs to bus 2, so bus 1 gets no entry at all rather
  // than a load of zero.
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0].bus, 2u);
  EXPECT_EQ(loads[0].p, 21.7);
  EXPECT_EQ(loads[2].q, -3.9);
  const std::vector<Shunt>& shunts = n.shunts.get();
  ASSERT_EQ(shunts.size(), 2u);
  // The expected value is written as the same product the conversion makes, so both sides round
  // alike and exact equality holds.
  EXPECT_EQ(shunts[0].b, 0.19 * 100.0);  // per unit on the base, scaled to MVAr
  EXPECT_EQ(shunts[1].g, 0.05 * 100.0);

  const std::vector<Generator>& generators = n.generators.get();
  // Generators are made from bus records. The reference bus, the voltage-controlled bus and the
  // type 1 bus each give one here, and the active power limits and machine base are filled in
  // because the format has no columns for them.
  ASSERT_EQ(generators.size(), 3u);
  EXPECT_EQ(generators[0].pg, 232.4);
  EXPECT_EQ(generators[0].vg, 1.06);
  EXPECT_EQ(generators[0].pmax, 9999.0);
  EXPECT_EQ(generators[0].mbase, 100.0);
  EXPECT_TRUE(generators[0].voltage_regulation_on);
  EXPECT_EQ(generators[1].qmax, 50.0);
  EXPECT_EQ(generators[1].qmin, -40.0);
  // Bus 4 is declared, so the remote regulation is kept. The third generator names bus 9, which is
  // not declared, and loses the reference with a finding instead of failing the read.
  EXPECT_EQ(generators[1].regulated_bus, 4u);
  EXPECT_EQ(generators[2].bus, 3u);  // type 1: a generator even without output
  EXPECT_EQ(generators[2].qmax, 0.0);
  EXPECT_EQ(generators[2].vg, 1.01);  // no desired voltage: the final voltage
  EXPECT_FALSE(generators[2].voltage_regulation_on);
  EXPECT_EQ(generators[2].regulated_bus, std::nullopt);  // bus 9 is not declared

  const std::vector<Branch>& branches = n.branches.get();
  ASSERT_EQ(branches.size(), 5u);
  // A tap of 0.0 is kept on the first branch, a line, while the next one is a transformer without
  // a stated ratio and gets 1.0. That one replacement is the single transformer in the turns ratio
  // tally.
  EXPECT_EQ(branches[0].rate_c, 120.0);
  EXPECT_EQ(branches[0].tap, 0.0);
  EXPECT_TRUE(branches[0].extras.empty());
  EXPECT_EQ(branches[0].angmin, -360.0);
  EXPECT_EQ(branches[1].tap, 1.0);  // type 1 without ratio
  // A second circuit has no field of its own on the branch, so its number is kept among the
  // extras. The first branch has no extras, which shows that the entry is not written for each
  // branch.
  ASSERT_TRUE(branches[1].extras.find("ieee_cdf_circuit"));
  EXPECT_EQ(branches[1].extras.find("ieee_cdf_circuit")->as_number().u64, 2u);
  EXPECT_FALSE(branches[1].control);
  // A control block exists only for regulating transformers, so its presence is asserted before it
  // is dereferenced; the fixed tap branch before it has none.
  ASSERT_TRUE(branches[2].control);
  const TransformerControl& voltage = *branches[2].control;
  EXPECT_EQ(voltage.mode, TransformerControlMode::voltage);
  EXPECT_TRUE(voltage.enabled);
  EXPECT_EQ(voltage.controlled_bus, 3u);
  EXPECT_EQ(voltage.tap_min, 0.9);
  EXPECT_EQ(voltage.tap_max, 1.1);
  EXPECT_EQ(voltage.band_min, 0.95);
  EXPECT_EQ(voltage.band_max, 1.05);
  EXPECT_EQ(voltage.ntp, 33u);
  EXPECT_EQ(voltage.mva_base, 100.0);
  EXPECT_EQ(branches[2].tap, 0.978);
  // For active flow control the tap limits are phase angles in degrees, hence the range from -180
  // to 180, and the branch's own angle goes to `shift`.
  const TransformerControl& active = *branches[3].control;
  EXPECT_EQ(active.mode, TransformerControlMode::active_flow);
  EXPECT_EQ(active.controlled_bus, 4u);  // side 2: the Z bus
  EXPECT_EQ(active.tap_min, -180.0);
  EXPECT_EQ(active.tap_max, 180.0);
  EXPECT_EQ(active.band_min, 0.9);
  EXPECT_EQ(active.ntp, 33u);
  EXPECT_EQ(branches[3].shift, -3.0);
  const TransformerControl& reactive = *branches[4].control;
  EXPECT_EQ(reactive.mode, TransformerControlMode::reactive_flow);
  EXPECT_EQ(reactive.controlled_bus, std::nullopt);  // control bus 7 is not declared
  EXPECT_EQ(reactive.ntp, 3u);
  EXPECT_EQ(reactive.band_min, -10.5);  // limits one column to the left
  EXPECT_EQ(reactive.band_max, 10.5);

  const std::vector<Area>& areas = n.areas.get();
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].name, "North Area");
  EXPECT_EQ(areas[0].slack_bus, 1u);
  EXPECT_EQ(areas[0].net_interchange, 10.0);
  EXPECT_EQ(areas[0].tolerance, 999.99);
  EXPECT_EQ(areas[1].name, "SOUTHA");  // the code when there is no name
  EXPECT_EQ(areas[1].slack_bus, std::nullopt);
  EXPECT_EQ(areas[1].net_interchange, 0.0);

  EXPECT_EQ(read.findings(),
            (std::vector<std::string>{
                "READ.IEEE_CDF.RETAINED_SOURCE_ONLY: line 1: title card originator `UW ARCHIVE`, year `1962`, season "
                "`W` survive in the retained source only",
                "READ.IEEE_CDF.RECORD_TRUNCATED: line 21: record has no interchange export in columns 21-28; read as "
                "zero",
                "READ.IEEE_CDF.SOURCE_MALFORMED: line 5: remote controlled bus 9 is not declared; the generator at bus "
                "3 regulates its own bus",
                "READ.IEEE_CDF.SOURCE_MALFORMED: line 13: control bus 7 is not declared; transformer 3-4 regulates its "
                "own terminal",
                "READ.IEEE_CDF.SOURCE_MALFORMED: line 21: interchange slack bus 9 of area 2 is not declared; the area "
                "has no slack bus",
                "READ.IEEE_CDF.VALUE_DEFAULTED: 3 bus(es) state no voltage limits; vmax 1.1 and vmin 0.9 p.u. assumed",
                "READ.IEEE_CDF.VALUE_DEFAULTED: 3 generator(s): the format states no active power limits or machine "
                "base; pmin 0 MW, pmax 9999 MW, and mbase equal to the 100 MVA system base assumed",
                "READ.IEEE_CDF.VALUE_DEFAULTED: 1 transformer(s) of type 1 through 4 state no turns ratio; unity ratio "
                "assumed",
                "READ.IEEE_CDF.VALUE_DEFAULTED: 1 regulating transformer(s) state no tap limits; the PSS/E default "
                "control block values assumed",
                "READ.IEEE_CDF.VALUE_DEFAULTED: 1 regulating transformer(s) state no controlled quantity band; the "
                "PSS/E default control block values assumed",
                "READ.IEEE_CDF.VALUE_DEFAULTED: 1 regulating transformer(s) state no step size; the PSS/E default "
                "control block values assumed",
                "READ.IEEE_CDF.RETAINED_SOURCE_ONLY: 1 unregulated (type 0) bus(es) state MVAr or voltage limits, which "
                "survive in the retained source only",
                "READ.IEEE_CDF.RETAINED_SOURCE_ONLY: branch area, loss zone, and sequence columns of 5 branch(es) "
                "survive in the retained source only",
                "READ.IEEE_CDF.RETAINED_SOURCE_ONLY: 1 loss zone name(s) survive in the retained source only; each bus "
                "keeps its zone number",
                "READ.IEEE_CDF.RETAINED_SOURCE_ONLY: alternate swing bus names and area codes of 1 area(s) survive in "
                "the retained source only",
                "READ.IEEE_CDF.RETAINED_SOURCE_ONLY: 1 tie line record(s) survive in the retained source only; the "
                "balanced model has no metered tie line table",
            }));
  expect_card_spans(text, read.collector);
  // A name passed by the caller wins over the one on the title card.
  EXPECT_EQ(read_text(text, "given").network->tables().name, "given");
}

TEST(CdfReader, StructureFindingsCarryTheirCardSpans) {
  const std::string plain = fixture("ieee_cdf", "structure_findings.txt");
  const std::vector<std::string> expected{
      "READ.IEEE_CDF.RETAINED_SOURCE_ONLY: line 1: title card originator `X` survive in the retained source only",
      "READ.IEEE_CDF.SOURCE_MALFORMED: line 3: record outside a section is ignored",
      "READ.IEEE_CDF.SOURCE_MALFORMED: line 4: terminator `-99` outside a section is ignored",
      "READ.IEEE_CDF.RECORD_TRUNCATED: line 6: record has no area number in columns 19-20; read as 1",
      "READ.IEEE_CDF.RECORD_TRUNCATED: line 6: record has no final voltage in columns 28-33; read as zero",
      "READ.IEEE_CDF.VALUE_SUBSTITUTED: line 7: bus 2 type 7 is outside 0 through 3; read as type 0 (PQ)",
      "READ.IEEE_CDF.SOURCE_MALFORMED: line 8: bus data section is not closed by `-999`",
      "READ.IEEE_CDF.SOURCE_MALFORMED: line 5: bus data header declares 3 item(s); 2 record(s) follow",
      "READ.IEEE_CDF.VALUE_SUBSTITUTED: line 9: branch 1-2 type 7 is outside 0 through 4; read as a line when the "
      "turns ratio is zero and as a fixed tap transformer otherwise",
      "READ.IEEE_CDF.SOURCE_MALFORMED: line 9: branch 1-2 states zero series impedance, which the format forbids; "
      "the matrix builders reject the branch",
      "READ.IEEE_CDF.VALUE_SUBSTITUTED: line 9: branch 1-2 side 5 is outside 0 through 2; read as 0 (the controlled "
      "bus is one of the terminals)",
      "READ.IEEE_CDF.SOURCE_MALFORMED: line 10: branch data section ends with `-9` rather than `-999`",
      "READ.IEEE_CDF.RECORD_TRUNCATED: line 12: record has no loss zone number in columns 1-3; read as no zone",
      "READ.IEEE_CDF.SOURCE_MALFORMED: line 13: loss zone section is not closed by `-99`",
      "READ.IEEE_CDF.SOURCE_MALFORMED: line 15: text after END OF DATA is ignored",
      "READ.IEEE_CDF.VALUE_DEFAULTED: 2 bus(es) state no voltage limits; vmax 1.1 and vmin 0.9 p.u. assumed",
      "READ.IEEE_CDF.VALUE_DEFAULTED: 1 generator(s): the format states no active power limits or machine base; pmin "
      "0 MW, pmax 9999 MW, and mbase equal to the 50 MVA system base assumed",
      "READ.IEEE_CDF.RETAINED_SOURCE_ONLY: branch area, loss zone, and sequence columns of 1 branch(es) survive in "
      "the retained source only",
      "READ.IEEE_CDF.RETAINED_SOURCE_ONLY: 1 loss zone name(s) survive in the retained source only; each bus keeps "
      "its zone number",
  };
  // The same findings with and without a byte order mark; each span slices its card.
  for (const std::string& text : {plain, std::string{k_byte_order_mark} + plain, [&] {
         // With two bytes for each line end, every card after the first starts further into the
         // text, by one byte for each line before it. Messages and line numbers must not change,
         // but the spans must move and leave out the carriage return.
         std::string crlf;
         for (char c : plain) crlf += c == '\n' ? std::string{"\r\n"} : std::string(1, c);
         return crlf;
       }()}) {
    const CdfRead read = read_text(text);
    ASSERT_TRUE(read.network) << *read.error;
    // One list serves all three texts, so neither the mark nor the line ends may affect a message
    // or a line number.
    EXPECT_EQ(read.findings(), expected);
    expect_card_spans(text, read.collector);
    EXPECT_EQ(read.network->tables().name, "case");
    EXPECT_EQ(read.network->tables().case_metadata.case_date, "2069-01-05");
    // The base of 50 from the title card is also the machine base named in the generator finding,
    // so the two have to agree.
    EXPECT_EQ(read.network->tables().base_mva, 50.0);
    // The type 7 branch states a zero ratio, so it is read as a line and its tap stays 0 instead
    // of being replaced by 1.
    EXPECT_EQ(read.network->tables().branches.get()[0].tap, 0.0);
  }
}

TEST(CdfReader, ErrorFixturesFailAtTheirCard) {
  struct Case {
    std::string file;
    std::string message;
    std::uint64_t line;  // 0: no finding
  };
  // These problems stop the read, while others in the same format only give findings. A branch
  // that ends at an undeclared bus fails, for example, whereas an undeclared control bus or area
  // slack bus is dropped and the read goes on.
  const Case cases[] = {
      {"error_empty.txt", "IEEE CDF read error: the source is empty; a CDF case opens with a title card", 0},
      {"error_no_base.txt", "IEEE CDF read error: line 1: title card has no MVA base in columns 32-37", 1},
      {"error_bad_base.txt", "IEEE CDF read error: line 1: title card MVA base `-100` is not a positive number", 1},
      {"error_duplicate_bus.txt", "IEEE CDF read error: line 4: bus 1 is declared twice; the first record is at line 3",
       4},
      {"error_undeclared_bus.txt", "IEEE CDF read error: line 8: branch 1-99 references undeclared bus 99", 8},
      {"error_bad_number.txt", "IEEE CDF read error: line 3: load MW `12.3.4` in columns 41-49 is not a number", 3},
      {"error_negative_bus.txt", "IEEE CDF read error: line 6: Z bus number -5 is negative", 6},
      {"error_not_integer.txt", "IEEE CDF read error: line 3: bus type `2x` in columns 25-26 is not an integer", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string plain = fixture("ieee_cdf", c.file);
    for (const std::string& text : {plain, std::string{k_byte_order_mark} + plain}) {
      if (c.line == 0 && !text.empty()) continue;  // a byte order mark alone still makes an empty text
      const CdfRead read = read_text(text);
      ASSERT_FALSE(read.network);
      EXPECT_EQ(*read.error, c.message);
      if (c.line == 0) {
        EXPECT_TRUE(read.collector.findings.empty());
        continue;
      }
      ASSERT_FALSE(read.collector.findings.empty());
      // Findings made before the failure stay in the collector, so the error is looked for at the
      // back. Nothing may be added after it, and its message must equal the returned error without
      // the reader's prefix.
      const core::Diagnostic& last = read.collector.findings.back();
      EXPECT_EQ(last.code(), "PARSE.IEEE_CDF.MALFORMED");
      EXPECT_EQ(last.severity, core::Severity::Error);
      EXPECT_EQ("IEEE CDF read error: " + last.message, c.message);
      expect_card_spans(text, read.collector);
    }
  }
  // A title card alone that is a single line feed has no MVA base.
  EXPECT_EQ(*read_text("\n").error, "IEEE CDF read error: line 1: title card has no MVA base in columns 32-37");
  // The mark is removed before the test for emptiness, so a mark alone gives the same error as no
  // text. The loop above skips this combination.
  EXPECT_EQ(*read_text(k_byte_order_mark).error,
            "IEEE CDF read error: the source is empty; a CDF case opens with a title card");
}

TEST(CdfReader, StrayCardsAfterTheFirstOfEachKindMakeOneFinding) {
  // Eight unknown sections before the bus data: each is a record and a terminator outside a section.
  std::string text = fixture("ieee_cdf", "structure_findings.txt");
  std::string stray;
  for (int i = 0; i < 8; ++i) stray += "FOO DATA FOLLOWS 0 ITEMS\n-999\n";
  text.insert(text.find("BUS DATA"), stray);
  const CdfRead read = read_text(text);
  ASSERT_TRUE(read.network) << *read.error;
  std::vector<std::string> stray_findings;
  // The insertion moves all later cards down by 16 lines, so only the findings about stray cards
  // are compared.
  for (const std::string& finding : read.findings()) {
    if (finding.find("outside a section") != std::string::npos) stray_findings.push_back(finding);
  }
  EXPECT_EQ(stray_findings,
            (std::vector<std::string>{
                "READ.IEEE_CDF.SOURCE_MALFORMED: line 3: record outside a section is ignored",
                "READ.IEEE_CDF.SOURCE_MALFORMED: line 4: terminator `-99` outside a section is ignored",
                "READ.IEEE_CDF.SOURCE_MALFORMED: line 5: 8 more records outside a section are ignored (lines 5, 7, "
                "9, 11, 13 and 3 more)",
                "READ.IEEE_CDF.SOURCE_MALFORMED: line 6: 8 more terminators outside a section are ignored (lines 6, "
                "8, 10, 12, 14 and 3 more)"}));
  // A grouped finding begins with its first line number, so it is held to the same rule and must
  // carry that one card's span.
  expect_card_spans(text, read.collector);
}

TEST(CdfReader, TitleDatesHeadersAndColumns) {
  const std::string base = "                               100.0";
  // Two-digit years turn at 70: 69 gives 2069 and 70 gives 1970, while a four-digit year is taken
  // as written. Month 13 is refused, but the day is not compared with the length of the month, so
  // 02/31 passes. A date with only two parts gives none.
  const std::pair<std::string, std::optional<std::string>> dates[] = {
      {" 08/19/93", "1993-08-19"}, {" 01/05/69", "2069-01-05"}, {" 1/5/2069", "2069-01-05"},
      {" 13/01/93", std::nullopt}, {" 02/31/70", "1970-02-31"}, {" 1/2", std::nullopt}};
  for (const auto& [date, expected] : dates) {
    std::string title = base;
    // The date overwrites as many blanks as it has characters, so the MVA base stays in its
    // columns.
    title.replace(0, date.size(), date);
    const CdfRead read = read_text(title + "\n");
    ASSERT_TRUE(read.network) << *read.error;
    EXPECT_EQ(read.network->tables().case_metadata.case_date, expected) << date;
    // A date that cannot be read costs one finding and leaves the date empty; the case is still
    // read.
    EXPECT_EQ(read.collector.findings.size(), expected ? 0u : 1u) << date;
  }
  // An indented header is no header: inside a section it is a record and fails as one.
  const std::string bus =
      "   1 B\xC3\xBCs 1         1  1  3  1.060    0.0      1.5      0.0      0.0     0.0     0.0  1.060     0.0     "
      "0.0     0.0     0.0    0";
  // Columns 1-4 of ` BRANCH DATA FOLLOWS` are a blank and `BRA`, which is what the bus number
  // reader quotes. The bus header has no item count here, and that is accepted.
  const CdfRead indented = read_text(base + "\nBUS DATA FOLLOWS\n" + bus + "\n BRANCH DATA FOLLOWS\n-999\n");
  ASSERT_FALSE(indented.network);
  EXPECT_EQ(*indented.error, "IEEE CDF read error: line 4: bus number `BRA` in columns 1-4 is not an integer");
  // Outside a section it is a stray record; columns count characters, so the multi-byte name
  // does not shift the load column.
  const CdfRead stray = read_text(base + "\n BUS DATA FOLLOWS\nbus data follows 1 items\n" + bus + "\n-999\n");
  ASSERT_TRUE(stray.network) << *stray.error;
  EXPECT_EQ(stray.findings().front(), "READ.IEEE_CDF.SOURCE_MALFORMED: line 2: record outside a section is ignored");
  ASSERT_EQ(stray.network->tables().loads->size(), 1u);
  EXPECT_EQ(stray.network->tables().loads.get()[0].p, 1.5);
  EXPECT_EQ(stray.network->tables().buses.get()[0].name, "B\xC3\xBCs 1");
}

}  // namespace
}  // namespace kelvane::tx::ieee_cdf_reader_tests
