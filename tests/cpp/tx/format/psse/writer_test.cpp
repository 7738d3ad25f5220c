// The .raw writer: frame, numbers and text, every section's records, and the findings of what the
// layout cannot carry.
#include "tx/format/psse/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <tuple>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/psse/connectivity.h"
#include "tx/format/psse/psse_test_support.h"
#include "support/non_finite.h"

namespace kelvane::tx::psse_writer_tests {
namespace {

using psse_testing::lines_of;
using psse_testing::messages;
using psse_testing::section;

using kelvane::testing::k_inf;

// Builds small networks in memory, writes them as .raw text and compares records, finding messages
// and, in some tests, the network read back from that text. The helpers supply records whose
// untouched members appear as the recurring numbers in the expected lines; a test changes a few of
// them, stores the lists in the network and calls write. Records are picked by the terminator line
// in front of them, so expectations rest on its wording too. Findings are compared as whole
// messages in order, so rewording or reordering the writer's notes breaks tests here. Every test
// makes its own network.
Extras extras_of(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  // Members given as JSON texts.
  std::string text = "{";
  bool first = true;
  for (const auto& [key, json] : members) {
    if (!first) text += ",";
    first = false;
    // Keys are escaped here, but the value is spliced in as it stands, so callers must pass valid
    // JSON: "2" is a number and "\"2\"" a string, a difference several tests rely on.
    core::json::append_json_string(text, key);
    text += ":";
    text += json;
  }
  text += "}";
  auto tree = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a malformed member marks the
  // test as failed and execution goes on to value().
  EXPECT_TRUE(tree.ok());
  return Extras{std::move(tree).value()};
}

BalancedNetwork network_named(std::string name) {
  BalancedNetwork network = new_balanced_network(std::move(name));
  return network;
}

// Zone follows area, so both print the same number. Members not set here keep their defaults,
// which appear in the bus records as voltage 1.0, angle 0.0 and limits 1.1 and 0.9.
Bus psse_bus(std::uint64_t id, BusKind kind = BusKind::pq, std::uint64_t area = 1) {
  Bus record;
  record.id = id;
  record.kind = kind;
  record.area = area;
  record.zone = area;
  return record;
}

// The network with one REF bus 1 and PQ buses 2, 3.
BalancedNetwork three_buses() {
  BalancedNetwork network = network_named("case");
  buses_mut(network) = {psse_bus(1, BusKind::ref), psse_bus(2), psse_bus(3)};
  return network;
}

// Most tests write a standalone file. Passing false stands for a caller that embeds the text,
// which changes how switching devices are treated.
PsseRawText write(const BalancedNetwork& network, std::uint32_t revision, bool standalone = true) {
  return write_psse_raw(network, revision, standalone);
}

// ---- Frame ----

TEST(PsseWriterFrame, EmptyNetworkWritesEverySectionTerminator) {
  BalancedNetwork network = network_named("case9");
  // The frequency is the last number of the header. A network that leaves it alone prints 60.0, as
  // the title test shows.
  network.body_mut().base_frequency = 50.0;
  const auto v35 = write(network, 35);
  // Three lines come before the data: the header, the title and an empty line. Data therefore
  // starts at index 3 of the split lines, which the tests below count on.
  EXPECT_EQ(v35.text,
            "0, 100, 35, 0, 1, 50.0   / kelvane export: case9\n"
            "case9\n"
            "\n"
            "0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n"
            "0 / END OF BUS DATA, BEGIN LOAD DATA\n"
            "0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA\n"
            "0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA\n"
            "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA\n"
            "0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA\n"
            "0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA\n"
            "0 / END OF TRANSFORMER DATA, BEGIN AREA DATA\n"
            "0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA\n"
            "0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA\n"
            "0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA\n"
            "0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA\n"
            "0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA\n"
            "0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA\n"
            "0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA\n"
            "0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA\n"
            "0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA\n"
            "0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA\n"
            "0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA\n"
            "0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA\n"
            "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n"
            "0 / END OF SUBSTATION DATA\n"
            "Q\n");
  EXPECT_TRUE(v35.findings.empty());
  const auto v33 = write(network, 33);
  const auto lines = lines_of(v33.text);
  // Besides the revision itself, the fifth header number differs: 0 here and 1 in revision 35.
  EXPECT_EQ(lines[0], "0, 100, 33, 0, 0, 50.0   / kelvane export: case9");
  EXPECT_EQ(lines[3], "0 / END OF BUS DATA, BEGIN LOAD DATA");
  // Revision 33 stops at the induction machines. The substation terminator of revision 35 is
  // absent, and so is the system-wide one at the front.
  EXPECT_EQ(lines[lines.size() - 2], "0 / END OF INDUCTION MACHINE DATA");
  EXPECT_EQ(lines.back(), "Q");
  EXPECT_TRUE(v33.findings.empty());
}

TEST(PsseWriterFrame, SystemWideRecords) {
  BalancedNetwork network = network_named("case");
  SolverParams solver;
  // With a single option set, only the keyword record holding it is written. The GENERAL and
  // SOLVER records are left out, so the terminator follows at once.
  solver.max_iterations = 20;
  network.body_mut().solver = solver;
  auto lines = lines_of(write(network, 34).text);
  EXPECT_EQ(lines[3], "NEWTON, ITMXN=20");
  EXPECT_EQ(lines[4], "0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA");
  solver.zero_impedance_threshold = 0.0001;
  solver.newton_tolerance = 0.0001;
  // Switches print as 1 or 0. A false value is still a stated option and is written, unlike one
  // that was not set: AREAIN=0 and SWSHNT=0 appear in the SOLVER record.
  solver.adjust_taps = true;
  solver.adjust_area_interchange = false;
  solver.adjust_phase_shift = true;
  solver.adjust_dc_taps = true;
  solver.adjust_switched_shunt = false;
  network.body_mut().solver = solver;
  lines = lines_of(write(network, 35).text);
  EXPECT_EQ(lines[3], "GENERAL, THRSHZ=0.0001");
  EXPECT_EQ(lines[4], "NEWTON, TOLN=0.0001, ITMXN=20");
  EXPECT_EQ(lines[5], "SOLVER, ACTAPS=1, AREAIN=0, PHSHFT=1, DCTAPS=1, SWSHNT=0");
  // Revision 33 has no system-wide data at all; the loss is reported.
  const auto v33 = write(network, 33);
  EXPECT_EQ(lines_of(v33.text)[3], "0 / END OF BUS DATA, BEGIN LOAD DATA");
  EXPECT_EQ(messages(v33.findings, "EMIT.PSSE.FIELD_DROPPED"),
            std::vector<std::string>{"solver options dropped: PSS/E revision 33 output has no SYSTEM-WIDE data records"});
}

TEST(PsseWriterFrame, TitleKeepsSlashesAndQuotesButNoLineBreak) {
  // Carriage return and line feed each become one space, hence the two spaces in the expected
  // title. Left in place, the break would add lines to the three-line frame and move the bus data
  // from where a reader looks for it.
  BalancedNetwork network = network_named("08/25/93 O'Neil \"case\"\r\nline two");
  const auto written = write(network, 33);
  const auto lines = lines_of(written.text);
  EXPECT_EQ(lines[0], "0, 100, 33, 0, 0, 60.0   / kelvane export: 08/25/93 O'Neil \"case\"  line two");
  EXPECT_EQ(lines[1], "08/25/93 O'Neil \"case\"  line two");
  EXPECT_EQ(lines[2], "");
  // The title is written in both the header and the second line, yet it counts once.
  EXPECT_EQ(messages(written.findings, "EMIT.PSSE.VALUE_SUBSTITUTED"),
            std::vector<std::string>{"1 PSS/E case title or two-terminal DC tail text(s) contained a quote, '/' or "
                                     "line break; replaced with spaces"});
}

// ---- Buses, numbers and quoted text ----

TEST(PsseWriterBuses, RecordLayoutAndNumbers) {
  BalancedNetwork network = network_named("case");
  Bus one = psse_bus(1, BusKind::ref);
  one.name = "ONE";
  one.base_kv = 138.0;
  one.vm = 1.02;
  Bus two = psse_bus(2);
  // Names are padded to twelve characters but not cut: these fifteen are written in full, while
  // "ONE" gets nine spaces.
  two.name = "FIFTEEN CHARS..";
  // The last two columns hold the emergency limits. Where they are not set they repeat vmax and
  // vmin, so bus 2 ends in 1.2, 0.9 and bus 1 in 1.1, 0.9.
  two.evhi = 1.2;
  // The owner is replayed only from a JSON integer, and a negative one is kept. The real 2.0 of
  // bus 3 and the text "2" of bus 4 both give way to the default 1.
  two.extras = extras_of({{"psse_owner", "-5"}});
  Bus three = psse_bus(3);
  three.extras = extras_of({{"psse_owner", "2.0"}});
  Bus four = psse_bus(4);
  four.extras = extras_of({{"psse_owner", "\"2\""}});
  buses_mut(network) = {one, two, three, four};
  const auto records = section(write(network, 33).text, "");
  const auto lines = lines_of(write(network, 33).text);
  EXPECT_EQ(lines[3], "1, 'ONE         ', 138.0, 3, 1, 1, 1, 1.02, 0.0, 1.1, 0.9, 1.1, 0.9");
  EXPECT_EQ(lines[4], "2, 'FIFTEEN CHARS..', 0.0, 1, 1, 1, -5, 1.0, 0.0, 1.1, 0.9, 1.2, 0.9");
  EXPECT_EQ(lines[5], "3, '            ', 0.0, 1, 1, 1, 1, 1.0, 0.0, 1.1, 0.9, 1.1, 0.9");
  EXPECT_EQ(lines[6], "4, '            ', 0.0, 1, 1, 1, 1, 1.0, 0.0, 1.1, 0.9, 1.1, 0.9");
}

TEST(PsseWriterBuses, NonFiniteValuesAndCleanedNames) {
  BalancedNetwork network = network_named("case");
  Bus one = psse_bus(1, BusKind::ref);
  // Infinities become 1e10 with their sign, while NaN becomes 0.0. The replaced vmax is also what
  // the unset emergency limit repeats, so -10000000000.0 appears twice in the record.
  one.vm = k_inf;
  one.va = std::numeric_limits<double>::quiet_NaN();
  one.vmax = -k_inf;
  one.name = "ABCDE/GHIJK";  // eleven characters
  Bus two = psse_bus(2);
  // Numbers are written without an exponent, so 1e-7 comes out as 0.0000001.
  two.base_kv = 1e-7;
  // Negative zero keeps its sign in the text, both here and in the emergency limit that repeats
  // it.
  two.vmin = -0.0;
  // Width is counted in characters, not bytes: the two-byte letter counts once. The quote becomes
  // a space, which then merges with the padding up to twelve.
  two.name = "Bäh'";
  buses_mut(network) = {one, two};
  const auto written = write(network, 33);
  const auto lines = lines_of(written.text);
  EXPECT_EQ(lines[3],
            "1, 'ABCDE GHIJK ', 0.0, 3, 1, 1, 1, 10000000000.0, 0.0, -10000000000.0, 0.9, -10000000000.0, 0.9");
  EXPECT_EQ(lines[4], "2, 'Bäh         ', 0.0000001, 1, 1, 1, 1, 1.0, 0.0, 1.1, -0.0, 1.1, -0.0");
  // Notes are gathered over the whole network: three non-finite values make one finding, and the
  // two altered names make another that states their count.
  EXPECT_EQ(psse_testing::codes(written.findings),
            (std::vector<std::string>{"EMIT.PSSE.NOT_A_NUMBER", "EMIT.PSSE.VALUE_SUBSTITUTED"}));
  EXPECT_EQ(written.findings[0].message, "non-finite values written as ±1e10 sentinels (PSS/E has no Inf/NaN)");
  EXPECT_EQ(written.findings[1].message,
            "2 quoted PSS/E field(s) contained a quote or '/' that would corrupt a record; replaced with spaces");
  for (const auto& finding : written.findings) EXPECT_TRUE(finding.spans.empty());
}

TEST(PsseWriterBuses, NumbersTheTextCannotCarryAreRefused) {
  // Bus numbers are read back as reals below 2^63: 0 ends the bus data, and above 2^53 only numbers
  // a double holds exactly survive.
  const struct {
    std::uint64_t id;
    bool refused;
  } cases[] = {
      {0, true},
      {1, false},
      {999997, false},
      {9007199254740992ull, false},      // 2^53
      {9007199254740993ull, true},       // 2^53 + 1 reads as 2^53
      {4611686018427387904ull, false},   // 2^62
      {9223372036854775807ull, true},    // 2^63 - 1 reads as 2^63, outside the id range
      {18446744073709551615ull, true},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.id);
    BalancedNetwork network = network_named("case");
    buses_mut(network) = {psse_bus(item.id, BusKind::ref)};
    // The refusal comes from this separate check, not from write, whose result is text and
    // findings. A caller has to run the check first and stop when it fails.
    const CaseResult<void> checked = check_psse_bus_numbers(network);
    EXPECT_EQ(checked.ok(), !item.refused);
    if (!checked.ok()) {
      const std::string text = display_case_error(checked.error());
      // Just the start of the message is compared, so the reason after the colon may differ
      // between zero and numbers too large to hold.
      EXPECT_TRUE(text.starts_with(core::str_cat("PSS/E .raw emission failed: bus ", item.id, " cannot be written: ")))
          << text;
      continue;
    }
    // Numbers the check accepts must survive the trip through text and back. 2^62 does, although
    // it is above 2^53, because a power of two is exact in a double.
    const auto again = psse_testing::read_raw(write(network, 33).text);
    ASSERT_TRUE(again.network) << again.error_text();
    ASSERT_EQ((*again.network)->buses.size(), 1u);
    EXPECT_EQ((*again.network)->buses[0].id, item.id);
  }
}

TEST(PsseWriterFrame, ControlCharactersNeverReachTheText) {
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal. Built from a plain C string, the name would end
  // at the embedded NUL and the case would test nothing.
  BalancedNetwork network = network_named("case\0name"s);
  Bus one = psse_bus(1, BusKind::ref);
  one.name = "NUL\0IN"s;
  Bus two = psse_bus(2);
  two.name = "TAB\tBELL\a";
  buses_mut(network) = {one, two};
  Load load;
  load.bus = 2;
  // The NUL enters as a JSON escape and is decoded when the extras are parsed. It is written as a
  // space inside the quotes, giving 'L '.
  load.extras = extras_of({{"id", "\"L\\u0000\""}});
  loads_mut(network) = {load};
  Branch branch;
  branch.from = 1;
  branch.to = 2;
  branch.x = 0.1;
  // This name holds both kinds of unwanted character, so it is counted in each of the two notes:
  // as the fifth control-character text and as the one slash.
  branch.name = "B\x01/C";
  branches_mut(network) = {branch};
  const auto written = write(network, 35);
  for (char c : written.text) {
    // Plain char may be signed. Without the cast, bytes of 0x80 and above could be negative and
    // would pass as control characters.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7F) << "byte " << int{byte};
  }
  const auto lines = lines_of(written.text);
  EXPECT_EQ(lines[1], "case name");
  EXPECT_TRUE(lines[4].starts_with("1, 'NUL IN      ', ")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("2, 'TAB BELL    ', ")) << lines[5];
  EXPECT_TRUE(section(written.text, "0 / END OF BUS DATA")[0].starts_with("2, 'L ', "));
  // The title, two bus names, the load id and the branch name; the branch name's slash is counted
  // by the note on quotes as well.
  EXPECT_EQ(messages(written.findings, "EMIT.PSSE.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "5 PSS/E text field(s) contained control characters (such as NUL or tab); replaced with spaces",
                "1 quoted PSS/E field(s) contained a quote or '/' that would corrupt a record; replaced with spaces"}));
  const auto again = psse_testing::read_raw(written.text);
  ASSERT_TRUE(again.network) << again.error_text();
  // Reading trims the padding that writing added, so the name returns at its own length, with a
  // space where the NUL was.
  EXPECT_EQ((*again.network)->buses[0].name, "NUL IN");
}

TEST(PsseWriterFrame, RevisionOfARetainedSource) {
  // Blank lines and lines starting with @ are passed over until the header is found, and the
  // header may itself be indented.
  EXPECT_EQ(read_psse_revision("\n@! x\n 0, 100.0, 35 / c\n").value(), 35u);
  // A header that ends before its third field counts as revision 33, as a blank revision field
  // does.
  EXPECT_EQ(read_psse_revision("0, 100.0\n").value(), 33u);
  // When nothing but blank and @ lines is left, there is no header to default from, so the result
  // is an error instead of 33.
  EXPECT_EQ(display_case_error(read_psse_revision("@ only\n\n").error()), "PSS/E .raw read error: empty file");
  EXPECT_FALSE(read_psse_revision("0, 100, 31\n").ok());
}

// ---- Loads and fixed shunts ----

Load load(std::uint64_t at, double p, double q) {
  Load record;
  record.bus = at;
  record.p = p;
  record.q = q;
  return record;
}

// Arguments come in pairs of active and reactive power, in the order of the record's own columns:
// constant power, constant current, constant impedance.
ZipLoadModel psse_zip(double p_power, double q_power, double p_current, double q_current, double p_impedance,
                 double q_impedance) {
  ZipLoadModel model;
  model.p_constant_power = p_power;
  model.q_constant_power = q_power;
  model.p_constant_current = p_current;
  model.q_constant_current = q_current;
  model.p_constant_impedance = p_impedance;
  model.q_constant_impedance = q_impedance;
  return model;
}

TEST(PsseWriterLoads, RecordsByRevision) {
  BalancedNetwork network = three_buses();
  loads_mut(network) = {load(2, 90.0, 30.0)};
  EXPECT_EQ(section(write(network, 33).text, "0 / END OF BUS DATA"),
            std::vector<std::string>{"2, '1', 1, 1, 1, 90.0, 30.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0"});
  // Revision 34 appends three fields to the record of revision 33, and revision 35 adds a quoted
  // load type after them. The fields before are the same in all three.
  EXPECT_EQ(section(write(network, 34).text, "0 / END OF BUS DATA"),
            std::vector<std::string>{"2, '1', 1, 1, 1, 90.0, 30.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0, 0.0, 0.0, 0"});
  EXPECT_EQ(section(write(network, 35).text, "0 / END OF BUS DATA"),
            std::vector<std::string>{"2, '1', 1, 1, 1, 90.0, 30.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0, 0.0, 0.0, 0, ''"});
}

TEST(PsseWriterLoads, IdentifiersAreallocatedPerBus) {
  BalancedNetwork network = three_buses();
  Load first = load(2, 1.0, 0.0);
  first.extras = extras_of({{"id", "\"1\""}});
  Load second = load(2, 1.0, 0.0);
  // Trailing blanks do not make an identifier distinct: "1 " collides with the "1" already given
  // and is moved to the first free number, 2.
  second.extras = extras_of({{"id", "\"1 \""}});
  // A load without an identifier simply takes the next free number, 3. It asked for nothing, so
  // the note about replaced identifiers leaves it out.
  Load third = load(2, 1.0, 0.0);
  Load other = load(3, 1.0, 0.0);
  // Identifiers are kept apart by bus, so bus 3 starts with an empty set. The quote is replaced
  // with a space and the result is used as the identifier.
  other.extras = extras_of({{"id", "\"A'B\""}});
  Load blank = load(3, 1.0, 0.0);
  blank.extras = extras_of({{"id", "\"  \""}});
  loads_mut(network) = {first, second, third, other, blank};
  // Fixed shunts have their own identifiers: bus 2 already has loads '1' to '3', and its shunts
  // still start again at '1'.
  Shunt fixed;
  fixed.bus = 2;
  fixed.b = 19.0;
  shunts_mut(network) = {fixed, fixed};
  const auto written = write(network, 33);
  const auto loads = section(written.text, "0 / END OF BUS DATA");
  ASSERT_EQ(loads.size(), 5u);
  EXPECT_TRUE(loads[0].starts_with("2, '1', "));
  EXPECT_TRUE(loads[1].starts_with("2, '2', "));
  EXPECT_TRUE(loads[2].starts_with("2, '3', "));
  EXPECT_TRUE(loads[3].starts_with("3, 'A B', "));
  EXPECT_TRUE(loads[4].starts_with("3, '1', "));  // a blank identifier is no identifier
  EXPECT_EQ(section(written.text, "0 / END OF LOAD DATA"),
            (std::vector<std::string>{"2, '1', 1, 0.0, 19.0", "2, '2', 1, 0.0, 19.0"}));
  // The second load asked for an identifier the first holds: the note names it.
  EXPECT_EQ(messages(written.findings, "EMIT.PSSE.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "1 PSS/E identifier(s) already given to another record of the same bus or buses were replaced by the "
                "first free number, since PSS/E keys a record by its buses in either order and its identifier: load "
                "at bus 2 '1 ' as '2'",
                "1 quoted PSS/E field(s) contained a quote or '/' that would corrupt a record; replaced with spaces"}));
}

TEST(PsseWriterLoads, ComponentsAreReconciledWithTypedPowers) {
  BalancedNetwork network = three_buses();
  // Components may be written as they are only when they add up to the typed powers: 60 + 20 + 20
  // is 100 and 20 + 0 + 0 is 20.
  Load matching = load(2, 100.0, 20.0);
  matching.voltage_model = psse_zip(60, 20, 20, 0, 20, 0);
  // Here the typed p moved to 100.5 while the parts still add up to 100. The typed value wins and
  // is written as constant power, with the other parts zeroed.
  Load stale = load(2, 100.5, 20.0);
  stale.voltage_model = psse_zip(60, 20, 20, 0, 20, 0);
  // This load and the next one bracket the tolerance: at a p of 100, a gap of 5e-8 keeps the
  // components and one of 2e-7 discards them.
  Load within = load(2, 100.0, 20.0);
  within.voltage_model = psse_zip(60 + 5e-8, 20, 20, 0, 20, 0);
  Load beyond = load(2, 100.0, 20.0);
  beyond.voltage_model = psse_zip(60 + 2e-7, 20, 20, 0, 20, 0);
  // An exponential model has no columns in the record, so its loss is reported as a dropped field,
  // not as stale components.
  Load exponential = load(2, 5.0, 1.0);
  exponential.voltage_model = ExponentialLoadModel{5.0, 1.0, 1.0, 1.5, 2.0};
  // Extras that were not given count as zero, so the parts add up to 10 against a typed 50 and are
  // treated as stale.
  Load extras_mismatch = load(2, 50.0, 0.0);
  extras_mismatch.extras = extras_of({{"psse_ip", "10"}});
  // Text is not accepted as a number. Even though it spells the right value, the member is passed
  // over without a finding and the typed p is written.
  Load extras_text = load(2, 50.0, 0.0);
  extras_text.extras = extras_of({{"psse_pl", "\"50\""}});
  loads_mut(network) = {matching, stale, within, beyond, exponential, extras_mismatch, extras_text};
  const auto written = write(network, 33);
  const auto loads = section(written.text, "0 / END OF BUS DATA");
  ASSERT_EQ(loads.size(), 7u);
  EXPECT_EQ(loads[0], "2, '1', 1, 1, 1, 60.0, 20.0, 20.0, 0.0, 20.0, 0.0, 1, 1, 0");
  EXPECT_EQ(loads[1], "2, '2', 1, 1, 1, 100.5, 20.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0");
  EXPECT_EQ(loads[2], "2, '3', 1, 1, 1, 60.00000005, 20.0, 20.0, 0.0, 20.0, 0.0, 1, 1, 0");
  EXPECT_EQ(loads[3], "2, '4', 1, 1, 1, 100.0, 20.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0");
  EXPECT_EQ(loads[4], "2, '5', 1, 1, 1, 5.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0");
  EXPECT_EQ(loads[5], "2, '6', 1, 1, 1, 50.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0");
  EXPECT_EQ(loads[6], "2, '7', 1, 1, 1, 50.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0");
  EXPECT_EQ(messages(written.findings, "EMIT.PSSE.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "PSS/E load at bus 2 id 2: stale voltage model components did not match typed p/q; wrote typed p/q as "
                "constant power",
                "PSS/E load at bus 2 id 4: stale voltage model components did not match typed p/q; wrote typed p/q as "
                "constant power",
                "PSS/E load at bus 2 id 6: stale PL/QL/IP/IQ/YP/YQ extras did not match typed p/q; wrote typed p/q as "
                "constant power"}));
  EXPECT_EQ(messages(written.findings, "EMIT.PSSE.FIELD_DROPPED"),
            std::vector<std::string>{"PSS/E load at bus 2 id 5: exponential voltage model has no load record fields; "
                                     "wrote typed p/q as constant power"});
}

TEST(PsseWriterLoads, ConstantAdmittanceReactivePartIsWrittenSignedAsASusceptance) {
  // A constant-impedance part drawing 30 Mvar is the inductive YQ -30, from the voltage model or
  // from the record's fields kept as extras; a capacitive part is a positive YQ.
  BalancedNetwork network = three_buses();
  // The reactive parts add up as 20 + 30 = 50, so the model matches. The 30 changes sign on its
  // way into the YQ column.
  Load inductive = load(2, 60.0, 50.0);
  inductive.voltage_model = psse_zip(60, 20, 0, 0, 0, 30);
  Load capacitive = load(2, 0.0, -40.0);
  capacitive.voltage_model = psse_zip(0, 0, 0, 0, 0, -40);
  Load from_extras = load(2, 60.0, 50.0);
  from_extras.extras = extras_of({{"psse_pl", "60.0"}, {"psse_ql", "20.0"}, {"psse_yq", "-30.0"}});
  // With the sign the wrong way round, YQ 30 counts as -30 Mvar: 20 - 30 is -10, not the typed 50,
  // so the typed powers are written instead.
  Load stale_extras = load(2, 60.0, 50.0);
  stale_extras.extras = extras_of({{"psse_pl", "60.0"}, {"psse_ql", "20.0"}, {"psse_yq", "30.0"}});
  loads_mut(network) = {inductive, capacitive, from_extras, stale_extras};
  const auto written = write(network, 33);
  EXPECT_EQ(section(written.text, "0 / END OF BUS DATA"),
            (std::vector<std::string>{"2, '1', 1, 1, 1, 60.0, 20.0, 0.0, 0.0, 0.0, -30.0, 1, 1, 0",
                                      "2, '2', 1, 1, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 40.0, 1, 1, 0",
                                      "2, '3', 1, 1, 1, 60.0, 20.0, 0.0, 0.0, 0.0, -30.0, 1, 1, 0",
                                      "2, '4', 1, 1, 1, 60.0, 50.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0"}));
  EXPECT_EQ(messages(written.findings, "EMIT.PSSE.VALUE_SUBSTITUTED"),
            std::vector<std::string>{"PSS/E load at bus 2 id 4: stale PL/QL/IP/IQ/YP/YQ extras did not match typed "
                                     "p/q; wrote typed p/q as constant power"});
}

TEST(PsseWriterLoads, ScalingLoadTypeAndAreas) {
  BalancedNetwork network = three_buses();
  // SCAL is an integer code. A scaling within rounding of 1 passes without a finding, while 0.5
  // and NaN are reported and the record falls back to SCAL 1.
  const auto with_scaling = [](double scaling) {
    Load record = load(2, 1.0, 0.0);
    ZipLoadModel model = psse_zip(1, 0, 0, 0, 0, 0);
    model.scaling = scaling;
    record.voltage_model = model;
    return record;
  };
  Load typed = load(2, 1.0, 0.0);
  ZipLoadModel model = psse_zip(1, 0, 0, 0, 0, 0);
  // The load type has a column in revision 35 alone, so revision 34 reports the loss for this load
  // and revision 35 writes '2'.
  model.load_type = 2;
  typed.voltage_model = model;
  Load areas = load(2, 1.0, 0.0);
  // A negative area is not accepted and the 1 is written instead, while the zone 7 is replayed.
  // Each of the two is judged on its own.
  areas.extras = extras_of({{"psse_area", "-1"}, {"psse_zone", "7"}});
  Load floats = load(2, 1.0, 0.0);
  // Area 3.0 is a real, not an integer, and is ignored. SCAL 0 is a valid integer and must
  // survive, so zero cannot be used to mean "not given".
  floats.extras = extras_of({{"psse_area", "3.0"}, {"psse_scal", "0"}});
  // The last load stands at bus 9, which the network does not have. It is still written, with area
  // and zone 1 and an identifier set of its own.
  loads_mut(network) = {with_scaling(1.0000000001), with_scaling(0.5), with_scaling(std::nan("")), typed, areas,
                        floats, load(9, 1.0, 0.0)};
  const auto v34 = write(network, 34);
  const auto loads = section(v34.text, "0 / END OF BUS DATA");
  EXPECT_TRUE(loads[0].ends_with("1, 1, 0, 0.0, 0.0, 0"));
  EXPECT_TRUE(loads[1].ends_with("1, 1, 0, 0.0, 0.0, 0"));
  EXPECT_EQ(loads[4], "2, '5', 1, 1, 7, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0, 0.0, 0.0, 0");
  EXPECT_EQ(loads[5], "2, '6', 1, 1, 1, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 0, 0, 0.0, 0.0, 0");
  EXPECT_EQ(loads[6], "9, '1', 1, 1, 1, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0, 0.0, 0.0, 0");
  EXPECT_EQ(messages(v34.findings, "READ.PSSE.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "PSS/E load at bus 2 id 2: non-integer typed scaling 0.5 has no SCAL value; used source/default SCAL",
                "PSS/E load at bus 2 id 3: non-finite typed scaling has no SCAL value; used source/default SCAL"}));
  EXPECT_EQ(messages(v34.findings, "EMIT.PSSE.RECORD_DROPPED"),
            std::vector<std::string>{"PSS/E load at bus 2 id 4: load type requires revision 35; dropped"});
  const auto v35 = section(write(network, 35).text, "0 / END OF BUS DATA");
  EXPECT_TRUE(v35[3].ends_with("0.0, 0.0, 0, '2'"));
  EXPECT_EQ(lines_of(section(write(network, 33).text, "0 / END OF BUS DATA")[3]).size(), 1u);
}

// ---- Generators ----

Generator psse_generator(std::uint64_t at) {
  Generator record;
  record.bus = at;
  record.pg = 40.0;
  record.qg = 42.4;
  record.qmax = 50.0;
  record.qmin = -40.0;
  record.vg = 1.045;
  record.mbase = 100.0;
  record.pmax = 140.0;
  record.pmin = 0.0;
  return record;
}

// Detailed connectivity holding component metadata properties for generators.
void retain(BalancedNetwork& network, std::vector<std::pair<std::string, PsseProperties>> entries) {
  PsseConnectivity connectivity;
  for (auto& [uid, properties] : entries) {
    PsseMetadataRecord record;
    // The metadata is tied to a generator by its uid, so a test must set Generator::uid to the
    // same text or the properties will not reach the record.
    record.component = PsseComponent{"generator", uid};
    record.properties = std::move(properties);
    connectivity.component_metadata.push_back(std::move(record));
  }
  EXPECT_TRUE(store_psse_connectivity(network, connectivity).ok());
}

TEST(PsseWriterGenerators, RecordsByRevision) {
  BalancedNetwork network = three_buses();
  generators_mut(network) = {psse_generator(2)};
  EXPECT_EQ(section(write(network, 33).text, "0 / END OF FIXED SHUNT DATA"),
            std::vector<std::string>{"2, '1', 40.0, 42.4, 50.0, -40.0, 1.045, 0, 100.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1, "
                                     "100.0, 140.0, 0.0, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, 0, 1.0"});
  // Two columns are new against revision 33: a 0 after the regulated bus, for the regulated node,
  // and a 0 after the minimum power, for BASLOD. Everything behind them shifts.
  EXPECT_EQ(section(write(network, 35).text, "0 / END OF FIXED SHUNT DATA"),
            std::vector<std::string>{"2, '1', 40.0, 42.4, 50.0, -40.0, 1.045, 0, 0, 100.0, 0.0, 1.0, 0.0, 0.0, 1.0, "
                                     "1, 100.0, 140.0, 0.0, 0, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, 0, 1.0"});
}

TEST(PsseWriterGenerators, RetainedPropertiesAreReplayedOrDefaulted) {
  BalancedNetwork network = three_buses();
  Generator a = psse_generator(2);
  a.uid = "a";
  a.regulated_bus = 3;
  Generator b = psse_generator(2);
  b.uid = "b";
  Generator c = psse_generator(3);
  c.uid = "c";
  generators_mut(network) = {a, b, c};
  // Properties are texts parsed while writing. O1 "3.9" is truncated to 3, while GTAP " 1.025" is
  // refused for its leading blank, and the default is written with a note.
  retain(network, {{"a", {{"psse_eqid", "G1"}, {"psse_gtap", "1.025"}, {"psse_o1", "3.9"}, {"psse_baslod", "2"}}},
                   {"b", {{"psse_eqid", "G1"}, {"psse_gtap", " 1.025"}, {"psse_zx", "NaN"}}},
                   {"c", {{"psse_o1", "1e30"}}}});
  const auto v35 = write(network, 35);
  const auto records = section(v35.text, "0 / END OF FIXED SHUNT DATA");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], "2, 'G1', 40.0, 42.4, 50.0, -40.0, 1.045, 3, 0, 100.0, 0.0, 1.0, 0.0, 0.0, 1.025, 1, 100.0, "
                        "140.0, 0.0, 2, 3, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, 0, 1.0");
  // Both machines at bus 2 ask for G1. The first one keeps it, and the second gets the first free
  // number, since '1' is not in use there.
  EXPECT_TRUE(records[1].starts_with("2, '1', "));
  EXPECT_TRUE(records[1].find(", 100.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1,") != std::string::npos);
  // Within one generator the notes follow the columns of the record, ZX before GTAP. The note on
  // identifiers covers the whole network and comes after them.
  EXPECT_EQ(messages(v35.findings, "EMIT.PSSE.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "PSS/E generator at bus 2: retained ZX value NaN is not a finite number; emitted default 1",
                "PSS/E generator at bus 2: retained GTAP value  1.025 is not a finite number; emitted default 1",
                "PSS/E generator at bus 3: retained O1 value 1e30 is not a finite integer code; emitted default 1",
                "1 PSS/E identifier(s) already given to another record of the same bus or buses were replaced by the "
                "first free number, since PSS/E keys a record by its buses in either order and its identifier: "
                "machine at bus 2 'G1' as '1'"}));
  const auto v34 = write(network, 34);
  // Only generator a states a BASLOD. The other two would have printed the default 0, so leaving
  // out the column loses nothing for them and is not reported.
  EXPECT_EQ(messages(v34.findings, "EMIT.PSSE.FIELD_DROPPED"),
            std::vector<std::string>{"PSS/E generator at bus 2 id G1: BASLOD 2 has no field before revision 35; dropped"});
  EXPECT_EQ(lines_of(section(v34.text, "0 / END OF FIXED SHUNT DATA")[0]).size(), 1u);
}

TEST(PsseWriterGenerators, RegulatingTerminals) {
  BalancedNetwork network = three_buses();
  Generator regulated = psse_generator(2);
  // The network has no bus 205. The number is written as stated, without a check against the bus
  // list.
  regulated.regulated_bus = 205;
  Generator mapped = psse_generator(2);
  // The terminal takes precedence and is resolved in steps: the busbar section leads to a terminal
  // record, that to a connectivity node, and the node record gives bus 300 and node 4.
  mapped.regulating_terminal = TerminalReference{core::new_component_id("busbar_section", "1/4").value(), 1};
  Generator unmapped = psse_generator(3);
  unmapped.regulated_bus = 3;
  // No terminal record names this equipment, so the search ends without a result. The regulated
  // bus 3 is written with node 0 and the loss is reported.
  unmapped.regulating_terminal = TerminalReference{core::new_component_id("load", "x").value(), 1};
  generators_mut(network) = {regulated, mapped, unmapped};
  PsseConnectivity connectivity;
  // The two numbers are the node number, 4, and then its bus, 300. The generator record prints
  // them the other way round, as 300, 4.
  connectivity.connectivity_nodes.push_back(
      PsseNodeRecord{{"connectivity_node", "1/4"}, {"voltage_level", "1/138"}, 4, 300});
  PsseTerminalRecord terminal;
  terminal.equipment = {"busbar_section", "1/4"};
  terminal.voltage_level = {"voltage_level", "1/138"};
  terminal.node = PsseComponent{"connectivity_node", "1/4"};
  connectivity.terminals.push_back(terminal);
  EXPECT_TRUE(store_psse_connectivity(network, connectivity).ok());
  const auto v35 = write(network, 35, false);
  const auto records = section(v35.text, "0 / END OF FIXED SHUNT DATA");
  EXPECT_TRUE(records[0].starts_with("2, '1', 40.0, 42.4, 50.0, -40.0, 1.045, 205, 0, 100.0"));
  EXPECT_TRUE(records[1].starts_with("2, '2', 40.0, 42.4, 50.0, -40.0, 1.045, 300, 4, 100.0"));
  EXPECT_TRUE(records[2].starts_with("3, '1', 40.0, 42.4, 50.0, -40.0, 1.045, 3, 0, 100.0"));
  EXPECT_EQ(messages(v35.findings, "EMIT.PSSE.FIELD_DROPPED"),
            std::vector<std::string>{"PSS/E generator at bus 3: the regulating terminal has no PSS/E bus and node "
                                     "mapping; emitted the regulated bus with node 0"});
  const auto v34 = write(network, 34, false);
  // Without the node column, the 100.0 follows the bus directly. The bus found through the
  // terminal is still used, and the lost node 4 is reported.
  EXPECT_TRUE(section(v34.text, "0 / END OF FIXED SHUNT DATA")[1].starts_with("2, '2', 40.0, 42.4, 50.0, -40.0, 1.045, 300, 100.0"));
  EXPECT_EQ(messages(v34.findings, "EMIT.PSSE.FIELD_DROPPED")[0],
            "PSS/E generator at bus 2 id 2: regulating node 4 has no NREG field before revision 35; emitted only IREG");
}

// ---- Branches and switching devices ----

Branch line(std::uint64_t from, std::uint64_t to) {
  Branch record;
  record.from = from;
  record.to = to;
  record.r = 0.01;
  record.x = 0.1;
  return record;
}

TEST(PsseWriterBranches, ChargingCircuitsAndLayouts) {
  BalancedNetwork network = three_buses();
  Branch charged = line(1, 2);
  charged.b = 9.0;
  // Stated charging overrides the total in b, so the 9.0 does not appear. The record gets 0.375 +
  // 0.125 = 0.5, half of it at each end, and the differences from 0.25 as end shunts: 0.125 and
  // -0.125.
  charged.charging = BranchCharging{0.25, 0.375, 0.0, 0.125};
  Branch plain = line(1, 2);
  plain.b = 0.25;
  plain.name = "LINE A";
  Branch reversed = line(2, 1);
  Branch quoted = line(2, 3);
  // Owner 1 is replayed even though it is negative, with its fraction 0.25. The second owner, 3.0,
  // is a real and not an integer, so it falls back to 0.
  quoted.extras = extras_of({{"id", "\"A'B\""}, {"psse_met", "2"}, {"psse_o2", "3.0"}, {"psse_o1", "-5"},
                             {"psse_f1", "0.25"}});
  branches_mut(network) = {charged, plain, reversed, quoted};
  const auto v33 = write(network, 33);
  EXPECT_EQ(section(v33.text, "0 / END OF GENERATOR DATA"),
            (std::vector<std::string>{
                "1, 2, '1', 0.01, 0.1, 0.5, 0.0, 0.0, 0.0, 0.25, 0.125, 0.0, -0.125, 1, 1, 0.0, 1, 1.0, 0, 1.0, 0, 1.0, "
                "0, 1.0",
                "1, 2, '2', 0.01, 0.1, 0.25, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0.0, 1, 1.0, 0, 1.0, 0, 1.0, 0, "
                "1.0",
                // 2-1 is the pair of 1-2: '1' and '2' are taken there.
                "2, 1, '3', 0.01, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0.0, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0",
                "2, 3, 'A B', 0.01, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 2, 0.0, -5, 0.25, 0, 1.0, 0, 1.0, 0, "
                "1.0"}));
  // Only the branch that has a name is counted. In revision 34 the same name is written, padded to
  // twelve, after the charging.
  EXPECT_EQ(messages(v33.findings, "EMIT.PSSE.FIELD_DROPPED"),
            std::vector<std::string>{
                "1 non-transformer branch name(s) dropped: PSS/E revision 33 branch records have no name field"});
  EXPECT_EQ(messages(v33.findings, "EMIT.PSSE.VALUE_SUBSTITUTED").size(), 1u);
  const auto v34 = section(write(network, 34).text, "0 / END OF GENERATOR DATA");
  // Between the name and the status stand twelve ratings and four end-shunt values, sixteen zeros
  // in all, where revision 33 has three ratings and the same four.
  EXPECT_EQ(v34[1], "1, 2, '2', 0.01, 0.1, 0.25, 'LINE A      ', 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
                    "0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0.0, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0");
}

TEST(PsseWriterBranches, RatingSetsFillNumberedSlots) {
  BalancedNetwork network = three_buses();
  Branch named = line(1, 2);
  // Slots 4 to 12 are open to named sets. "Rating 07" and "RATE+9" are placed by their number, at
  // 7 and 9, while "rate4" finds slot 4 taken and goes to the first free one, 5, and "XYZ" to 6.
  named.rating_sets = {{"RATE4", 100.0}, {"rate4", 110.0}, {"XYZ", 250.0}, {"Rating 07", 70.0}, {"RATE+9", 90.0}};
  Branch crowded = line(2, 3);
  // Ten sets compete for nine slots, so the last, S9 with 10 + 9 = 19 MVA, is left without one and
  // is reported.
  for (int i = 0; i < 10; ++i) crowded.rating_sets.push_back({"S" + std::to_string(i), 10.0 + i});
  branches_mut(network) = {named, crowded};
  const auto v34 = write(network, 34);
  const auto records = section(v34.text, "0 / END OF GENERATOR DATA");
  EXPECT_TRUE(records[0].starts_with("1, 2, '1', 0.01, 0.1, 0.0, '            ', 0.0, 0.0, 0.0, 100.0, 110.0, 250.0, "
                                     "70.0, 0.0, 90.0, 0.0, 0.0, 0.0, 0.0"));
  EXPECT_EQ(messages(v34.findings, "EMIT.PSSE.RATING_SET_REMAPPED")[0],
            "branch 1 (1 to 2) rating set rate4=110 MVA emitted as RATE5 in PSS/E v34/v35; rating set names outside "
            "RATE4-RATE12 are not preserved");
  EXPECT_EQ(messages(v34.findings, "EMIT.PSSE.RATING_SET_REMAPPED")[1],
            "branch 1 (1 to 2) rating set XYZ=250 MVA emitted as RATE6 in PSS/E v34/v35; rating set names outside "
            "RATE4-RATE12 are not preserved");
  EXPECT_EQ(messages(v34.findings, "EMIT.PSSE.RATING_SET_DROPPED"),
            std::vector<std::string>{"branch 2 (2 to 3) rating set S9=19 MVA dropped: PSS/E v34/v35 has no field for "
                                     "branch rating sets beyond rate_a, rate_b, and rate_c"});
  const auto v33 = write(network, 33);
  const auto dropped = messages(v33.findings, "EMIT.PSSE.RATING_SET_DROPPED");
  // Revision 33 has no numbered slots, so each set makes a finding of its own: five from the first
  // branch and ten from the second.
  ASSERT_EQ(dropped.size(), 15u);
  EXPECT_EQ(dropped[2], "branch 1 (1 to 2) rating set XYZ=250 MVA dropped: PSS/E v33 has no field for branch rating "
                        "sets beyond rate_a, rate_b, and rate_c");
}

TEST(PsseWriterBranches, SwitchingDevicesByRevisionAndCaller) {
  BalancedNetwork network = three_buses();
  Switch device;
  device.from = 1;
  device.to = 2;
  device.thermal_rating = 50.0;
  // The copy carries over the 50 MVA rating, so it is cleared below; otherwise the record would
  // show it next to the rating replayed from the extras.
  Switch open = device;
  open.closed = false;
  open.thermal_rating.reset();
  // The extras fill the columns the type has no member for: rating 7 lands in the third rating
  // slot. The name is cleaned of its slash but not padded, unlike a branch name.
  open.extras = extras_of({{"psse_ckt", "\"BK\""}, {"psse_rate3", "7"}, {"psse_name", "\"S/1\""}});
  switches_mut(network) = {device, open};
  const auto v35 = write(network, 35);
  EXPECT_EQ(section(v35.text, "0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA"),
            (std::vector<std::string>{
                "1, 2, '1', 0.0, 50.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 1, 1, ''",
                "1, 2, 'BK', 0.0, 0.0, 0.0, 7.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 1, 1, 1, 'S 1'"}));
  // Revision 34 holds the same section, between the branches and the transformers; revision 33
  // has none.
  const auto v34 = write(network, 34);
  EXPECT_EQ(section(v34.text, "0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA"),
            section(v35.text, "0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA"));
  EXPECT_TRUE(messages(v34.findings, "EMIT.PSSE.RECORD_DROPPED").empty());
  const auto v33 = write(network, 33);
  EXPECT_EQ(messages(v33.findings, "EMIT.PSSE.RECORD_DROPPED"),
            std::vector<std::string>{
                "2 system switching device record(s) dropped: PSS/E revision 33 has no system switching device "
                "section"});
  const auto embedded = write(network, 35, false);
  // An embedding caller gets an empty section and no finding about it. The findings alone will not
  // show that the switches were left out of the text.
  EXPECT_TRUE(section(embedded.text, "0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA").empty());
  EXPECT_TRUE(messages(embedded.findings, "EMIT.PSSE.RECORD_DROPPED").empty());
}

TEST(PsseWriterBranches, CircuitsAreKeyedByTheUnorderedPair) {
  // PSS/E and its peers key a branch by its two buses and circuit in either direction: 6141-7528 '1'
  // and 7528-6141 '1' would be one record. Lines, transformers and switching devices keep their
  // own sets.
  BalancedNetwork network = network_named("case");
  buses_mut(network) = {psse_bus(6141, BusKind::ref), psse_bus(7528)};
  // The identifier is put between JSON quotes without escaping, so it suits plain letters and
  // digits only.
  const auto with_id = [](Branch record, std::string_view id) {
    record.extras = extras_of({{"id", core::str_cat("\"", id, "\"")}});
    return record;
  };
  Branch transformer = line(6141, 7528);
  // A nonzero tap sends the branch to the transformer section. Without it, this branch would count
  // among the lines and take part in their identifiers.
  transformer.tap = 1.05;
  Branch reversed_transformer = line(7528, 6141);
  reversed_transformer.tap = 1.05;
  branches_mut(network) = {with_id(line(6141, 7528), "1"), with_id(line(7528, 6141), "1"), line(7528, 6141),
                           with_id(line(7528, 6141), "A"), with_id(transformer, "1"),
                           with_id(reversed_transformer, "1")};
  Switch device;
  device.from = 6141;
  device.to = 7528;
  device.extras = extras_of({{"psse_ckt", "\"1\""}});
  Switch reversed_device = device;
  reversed_device.from = 7528;
  reversed_device.to = 6141;
  switches_mut(network) = {device, reversed_device};
  const auto written = write(network, 35);
  // Each record is cut before its first ", 0.", which is where the impedance begins: "6141, 7528,
  // '1', 0.01" leaves the two buses and the circuit.
  const auto circuits = [](const std::vector<std::string>& records, std::size_t every) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < records.size(); i += every) out.push_back(records[i].substr(0, records[i].find(", 0.")));
    return out;
  };
  // The third line has no identifier and gets 3, since 1 and 2 are taken in this pair by then. 'A'
  // is free and stays.
  EXPECT_EQ(circuits(section(written.text, "0 / END OF GENERATOR DATA"), 1),
            (std::vector<std::string>{"6141, 7528, '1'", "7528, 6141, '2'", "7528, 6141, '3'", "7528, 6141, 'A'"}));
  EXPECT_EQ(circuits(section(written.text, "0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA"), 1),
            (std::vector<std::string>{"6141, 7528, '1'", "7528, 6141, '2'"}));
  const auto transformers = section(written.text, "0 / END OF SYSTEM SWITCHING DEVICE DATA");
  // A two-winding transformer takes four records, so two of them make eight and the second starts
  // at index 4.
  ASSERT_EQ(transformers.size(), 8u);
  EXPECT_TRUE(transformers[0].starts_with("6141, 7528, 0, '1', "));
  EXPECT_TRUE(transformers[4].starts_with("7528, 6141, 0, '2', "));
  EXPECT_EQ(messages(written.findings, "EMIT.PSSE.VALUE_SUBSTITUTED"),
            std::vector<std::string>{
                "3 PSS/E identifier(s) already given to another record of the same bus or buses were replaced by the "
                "first free number, since PSS/E keys a record by its buses in either order and its identifier: branch "
                "7528-6141 '1' as '2', switching device 7528-6141 '1' as '2', transformer 7528-6141 '1' as '2'"});

  // Read back, every branch keeps a key of its own.
  const auto again = psse_testing::read_raw(written.text);
  ASSERT_TRUE(again.network) << again.error_text();
  // Buses are sorted into smaller and larger, so a branch and its reverse share a key, as they
  // would for a reader. The tap test keeps lines and transformers apart.
  std::set<std::tuple<bool, std::uint64_t, std::uint64_t, std::string>> keys;
  for (const Branch& branch : (*again.network)->branches) {
    const auto id = branch.extras.find("id");
    // A branch read back without an identifier is taken as '1', so that it would still collide
    // with one that states '1'.
    keys.emplace(branch.tap != 0.0, std::min(branch.from, branch.to), std::max(branch.from, branch.to),
                 id && id->is_string() ? std::string{id->as_string()} : std::string{"1"});
  }
  // Four lines and two transformers were written. Any key shared by two of them would make the set
  // smaller than six. Switches are not in this list.
  EXPECT_EQ(keys.size(), 6u);
}

// ---- Transformers ----

TEST(PsseWriterTransformers, TwoWindingRecords) {
  BalancedNetwork network = three_buses();
  Branch shifter = line(1, 2);
  // The tap stays unset here: a phase shift alone makes the branch a transformer, and its winding
  // ratio is then written as 1.0.
  shifter.shift = 30.0;
  Branch controlled = line(2, 3);
  controlled.tap = 1.05;
  controlled.charging = BranchCharging{0.001, -0.02, 0.001, 0.0};
  TransformerControl control;
  control.mode = TransformerControlMode::voltage;
  // A disabled control is kept as the negative of its code: voltage control is 1, so -1 is written
  // and the mode is not lost.
  control.enabled = false;
  control.controlled_bus = 205;
  // The side is carried by the sign of the controlled bus, which makes 205 print as -205.
  control.controlled_bus_on_winding_side = true;
  control.tap_min = 0.9;
  control.tap_max = 1.1;
  control.band_min = 0.98;
  control.band_max = 1.02;
  control.ntp = 17;
  // The base written beside the impedance is taken from here. The transformer with a base of 0
  // prints 100.0 instead, as does the one without any control.
  control.mva_base = 50.0;
  controlled.control = control;
  // The vector group is written in every revision here, but ZCOD has a column only in revision 35,
  // where it follows the vector group. Revision 33 reports its loss.
  controlled.extras = extras_of({{"psse_zcod", "1"}, {"psse_vecgrp", "\"YNd1\""}, {"psse_tab", "3"}});
  Branch unsided = line(1, 3);
  unsided.tap = 0.98;
  TransformerControl no_bus = control;
  // The winding-side flag is still set, but a sign cannot be put on a missing bus, as zero has no
  // negative. Bus 0 is written and the loss of the side is reported.
  no_bus.controlled_bus.reset();
  no_bus.mva_base = 0.0;
  unsided.control = no_bus;
  branches_mut(network) = {shifter, controlled, unsided};
  const auto v33 = write(network, 33);
  const auto records = section(v33.text, "0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA");
  // Three transformers of four records each: identity, impedance, first winding, second winding.
  ASSERT_EQ(records.size(), 12u);
  EXPECT_EQ(records[0], "1, 2, 0, '1', 1, 1, 1, 0.0, 0.0, 2, '            ', 1, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, "
                        "'            '");
  EXPECT_EQ(records[1], "0.01, 0.1, 100.0");
  EXPECT_EQ(records[2], "1.0, 0, 30.0, 0.0, 0.0, 0.0, 0, 0, 1.1, 0.9, 1.1, 0.9, 33, 0, 0.0, 0.0, 0.0");
  EXPECT_EQ(records[3], "1.0, 0");
  // MAG1/MAG2 stand at the winding 1 bus, in front of the 1.05 tap: the from-side charging over 1.05².
  EXPECT_EQ(records[4], "2, 3, 0, '1', 1, 1, 1, 0.0009070294784580498, -0.018140589569160998, 2, '            ', 1, "
                        "1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, 'YNd1        '");
  EXPECT_EQ(records[5], "0.01, 0.1, 50.0");
  EXPECT_EQ(records[6], "1.05, 0, 0.0, 0.0, 0.0, 0.0, -1, -205, 1.1, 0.9, 1.02, 0.98, 17, 3, 0.0, 0.0, 0.0");
  EXPECT_EQ(records[9], "0.01, 0.1, 100.0");
  EXPECT_EQ(records[10], "0.98, 0, 0.0, 0.0, 0.0, 0.0, -1, 0, 1.1, 0.9, 1.02, 0.98, 17, 0, 0.0, 0.0, 0.0");
  EXPECT_EQ(messages(v33.findings, "EMIT.PSSE.FIELD_DROPPED"),
            (std::vector<std::string>{"PSS/E transformer 2-3 ZCOD 1 dropped: the field requires revision 35",
                                      "PSS/E transformer 1-3: a negative CONT requires a nonzero controlled bus; "
                                      "emitted CONT=0"}));
  // The to-side conductance stands at bus 3 as a fixed shunt (0.001 pu on 100 MVA), in service with
  // the transformer; nothing is collapsed.
  EXPECT_EQ(section(v33.text, "0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA"),
            std::vector<std::string>{"3, '1', 1, 0.1, 0.0"});
  EXPECT_TRUE(messages(v33.findings, "EMIT.PSSE.VALUE_COLLAPSED").empty());
  EXPECT_EQ(messages(v33.findings, "EMIT.PSSE.VALUE_SUBSTITUTED"),
            std::vector<std::string>{"1 transformer(s) have an admittance at their to side, which a PSS/E transformer "
                                     "record cannot state (its MAG1 and MAG2 stand at the winding-1 bus): each was "
                                     "written as a fixed shunt at its to bus, in service with the transformer, so the "
                                     "admittance is kept (first: the transformer from bus 2 to bus 3)"});
  const auto v35 = section(write(network, 35).text, "0 / END OF SYSTEM SWITCHING DEVICE DATA");
  EXPECT_TRUE(v35[4].ends_with("'YNd1        ', 1"));
  // Twelve ratings replace the three of revision 33, and a node 0 stands after the controlled bus.
  EXPECT_EQ(v35[6], "1.05, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1, -205, 0, 1.1, 0.9, "
                    "1.02, 0.98, 17, 3, 0.0, 0.0, 0.0");
}

Transformer3W psse_writer_three_winding() {
  Transformer3W transformer;
  for (std::uint64_t k = 0; k < 3; ++k) {
    transformer.windings[k].bus = k + 1;
    transformer.windings[k].tap = 1.0;
  }
  // Each impedance has its own power base. The 0.0 in the middle is written as it is, unlike the
  // zero base of a two-winding control, which becomes 100.0.
  transformer.z = {Impedance{0.001, 0.1, 100.0}, Impedance{0.002, 0.2, 0.0}, Impedance{0.003, 0.3, 300.0}};
  return transformer;
}

TEST(PsseWriterTransformers, ThreeWindingRecords) {
  BalancedNetwork network = three_buses();
  Transformer3W first = psse_writer_three_winding();
  // A ratio of zero cannot stand in the record, so 1.0 is written and counted in a finding.
  first.windings[1].tap = 0.0;
  TransformerControl dc_control;
  // This mode is valid for two-winding transformers only. The code becomes 0, fixed control, and
  // the finding names the bus of the winding, 3.
  dc_control.mode = TransformerControlMode::dc_line_quantity;
  dc_control.enabled = true;
  first.windings[2].control = dc_control;
  // Status 3 is replayed from the extras in place of plain 1. The impedance table 4 belongs to the
  // second winding alone and appears in its record only.
  first.extras = extras_of({{"psse_stat", "3"}, {"psse_zcod", "2"}, {"psse_tab2", "4"}});
  // The first transformer has no identifier and is given '1', so the '1' asked for here is already
  // taken, although no input stated it twice.
  Transformer3W second = psse_writer_three_winding();
  second.extras = extras_of({{"id", "\"1\""}});
  transformers_3w_mut(network) = {first, second};
  const auto v34 = write(network, 34);
  const auto records = section(v34.text, "0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA");
  // Five records for each transformer: identity, the three impedances on one line, and one for
  // each winding. The second therefore begins at index 5.
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records[0], "1, 2, 3, '1', 1, 1, 1, 0.0, 0.0, 2, '            ', 3, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, "
                        "'            '");
  EXPECT_EQ(records[1], "0.001, 0.1, 100.0, 0.002, 0.2, 0.0, 0.003, 0.3, 300.0, 1.0, 0.0");
  // Revision 34 states the winding's NOD last, after CNXA; revision 35 states NODE after CONT.
  EXPECT_EQ(records[3], "1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 1.1, 0.9, "
                        "1.1, 0.9, 33, 4, 0.0, 0.0, 0.0, 0");
  EXPECT_EQ(records[4], "1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 1.1, 0.9, "
                        "1.1, 0.9, 33, 0, 0.0, 0.0, 0.0, 0");
  const auto v35_records =
      section(write(network, 35).text, "0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA");
  ASSERT_EQ(v35_records.size(), 10u);
  // With the node moved behind the controlled bus, there are three zeros in a row here, and the
  // record ends without the trailing 0 of revision 34.
  EXPECT_EQ(v35_records[3], "1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 0, 1.1, "
                            "0.9, 1.1, 0.9, 33, 4, 0.0, 0.0, 0.0");
  // Two transformers of one bus triple: the second asks for the identifier the first was given.
  EXPECT_TRUE(records[5].starts_with("1, 2, 3, '2', "));
  EXPECT_EQ(messages(v34.findings, "EMIT.PSSE.FIELD_DROPPED"),
            (std::vector<std::string>{"PSS/E three winding transformer 1-2-3 ZCOD 2 dropped: the field requires "
                                      "revision 35",
                                      "PSS/E three winding transformer winding at bus 3: COD 4 DC line quantity "
                                      "control is valid only for two winding transformers; emitted fixed control"}));
  EXPECT_EQ(messages(v34.findings, "EMIT.PSSE.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{"1 three winding transformer winding ratio(s) of 0 written as WINDV 1.0: a zero "
                                      "turns ratio is not a valid PSS/E winding",
                                      "1 PSS/E identifier(s) already given to another record of the same bus or "
                                      "buses were replaced by the first free number, since PSS/E keys a record by "
                                      "its buses in either order and its identifier: three winding transformer "
                                      "1-2-3 '1' as '2'"}));
  const auto v33 = section(write(network, 33).text, "0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA");
  // The first winding in revision 33 has three ratings and no node, so it is much shorter than the
  // later layouts.
  EXPECT_EQ(v33[2], "1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 1.1, 0.9, 1.1, 0.9, 33, 0, 0.0, 0.0, 0.0");
}

// ---- Areas, DC lines, switched shunts ----

TEST(PsseWriterSections, Areas) {
  BalancedNetwork network = three_buses();
  Area area;
  area.number = 1;
  area.net_interchange = 100.0;
  area.tolerance = 10.0;
  area.name = "NORTH";
  areas_mut(network) = {area};
  // The area states no slack bus, so the second field is 0. The name is padded to twelve
  // characters like that of a bus.
  EXPECT_EQ(section(write(network, 33).text, "0 / END OF TRANSFORMER DATA"),
            std::vector<std::string>{"1, 0, 100.0, 10.0, 'NORTH       '"});
}

Hvdc dc_line(double pf, double pt) {
  Hvdc hvdc;
  hvdc.from = 1;
  hvdc.to = 2;
  hvdc.pf = pf;
  hvdc.pt = pt;
  // The limit is the larger of the two magnitudes, whatever the signs. A line built this way adds
  // no finding, which the test of a simple network depends on.
  hvdc.pmax = std::max(std::fabs(pf), std::fabs(pt));
  return hvdc;
}

TEST(PsseWriterSections, TwoTerminalDcLines) {
  BalancedNetwork network = three_buses();
  hvdc_mut(network) = {dc_line(100.0, 100.0)};
  // Both converters get the same defaults behind their own bus number. The tail for revision 35
  // has one more 0, the bridge count, in front of the '1'.
  const std::string tail33 = "1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, '1', 0.0";
  const std::string tail35 = "1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, 0, '1', 0.0";
  EXPECT_EQ(section(write(network, 33).text, "0 / END OF AREA DATA"),
            (std::vector<std::string>{"'DC1', 1, 0.0, 100.0, 0.0, 0.0, 0.0, 0.0, 'I', 0.0, 20, 1.0", "1, " + tail33,
                                      "2, " + tail33}));
  EXPECT_EQ(section(write(network, 35).text, "0 / END OF AREA DATA")[1], "1, " + tail35);
  // Being out of service is stated as control code 0. The power setpoint stays in the record.
  hvdc_mut(network)[0].in_service = false;
  EXPECT_EQ(section(write(network, 33).text, "0 / END OF AREA DATA")[0],
            "'DC1', 0, 0.0, 100.0, 0.0, 0.0, 0.0, 0.0, 'I', 0.0, 20, 1.0");

  // Each call replaces the only line of the network and returns the first of its three records, so
  // the cases below do not affect one another.
  const auto setvl = [&](const Hvdc& hvdc) {
    hvdc_mut(network) = {hvdc};
    const auto first = section(write(network, 33).text, "0 / END OF AREA DATA")[0];
    return first;
  };
  Hvdc current = dc_line(100.0, 99.96);
  // Code 2 asks for a current: 100 MW at 500 kV is 0.2 kA, written as 200.0 amperes.
  current.extras = extras_of({{"psse_dc_mdc", "2"}, {"psse_dc_vschd", "500"}});
  EXPECT_TRUE(setvl(current).starts_with("'DC1', 2, 0.0, 200.0, 500.0,"));
  // Without a scheduled voltage no current can be worked out, so the 100.0 of the power is written
  // unchanged.
  current.extras = extras_of({{"psse_dc_mdc", "2"}});
  EXPECT_TRUE(setvl(current).starts_with("'DC1', 2, 0.0, 100.0, 0.0,"));
  Hvdc inverter = dc_line(98.5, -98.0);
  // The setpoint is measured at the inverter here, so it is taken from pt. Its sign is dropped:
  // -98.0 is written as 98.0. Without the flag, pf supplies 98.5.
  inverter.extras = extras_of({{"psse_dc_mdc", "1"}, {"psse_dc_setvl_at_inverter", "true"}});
  EXPECT_TRUE(setvl(inverter).starts_with("'DC1', 1, 0.0, 98.0, 0.0,"));
  inverter.extras = extras_of({{"psse_dc_mdc", "1.0"}});
  EXPECT_TRUE(setvl(inverter).starts_with("'DC1', 1, 0.0, 98.5,"));
  inverter.extras = extras_of({{"psse_dc_mdc", "3"}, {"psse_dc_name", "\"A/B\""}});
  EXPECT_TRUE(setvl(inverter).starts_with("'A B', 3, "));
  // Control tails of text and of numbers only.
  Hvdc tails = dc_line(10.0, 10.0);
  tails.extras = extras_of({{"psse_dc_control_tail", "[1, 2]"}});
  EXPECT_EQ(setvl(tails), "'DC1', 1, 0.0, 10.0, 0.0, ");
  // Entries are stored as texts, and how each looks decides its form: "0.5" reads as a number and
  // stays bare, while "I" and "A B" are quoted.
  tails.extras = extras_of({{"psse_dc_control_tail", "[\"0.5\", \"I\", \"A B\"]"}});
  EXPECT_EQ(setvl(tails), "'DC1', 1, 0.0, 10.0, 0.0, 0.5, 'I', 'A B'");
}

TEST(PsseWriterSections, TwoTerminalDcConverterTails) {
  BalancedNetwork network = three_buses();
  std::string seventeen = "[";
  std::string sixteen = "[";
  // The thirteenth entry of the longer tail is the number of bridges, 2. The other entries carry
  // their position in their name, so the expected lines show what was moved or left out.
  for (int i = 1; i <= 17; ++i) {
    seventeen += (i > 1 ? ",\"" : "\"") + (i == 13 ? std::string{"2"} : "a" + std::to_string(i)) + "\"";
    if (i <= 16) sixteen += (i > 1 ? ",\"" : "\"") + ("a" + std::to_string(i)) + "\"";
  }
  seventeen += "]";
  sixteen += "]";
  Hvdc hvdc = dc_line(10.0, 10.0);
  hvdc.uid = "link";
  // A tail of seventeen entries includes the bridge count and one of sixteen does not, so the
  // length decides whether the thirteenth entry is that count or ordinary data.
  hvdc.extras = extras_of({{"psse_dc_rectifier_tail", seventeen}, {"psse_dc_inverter_tail", sixteen}});
  hvdc_mut(network) = {hvdc};
  const auto v33 = write(network, 33);
  const auto lines = section(v33.text, "0 / END OF AREA DATA");
  EXPECT_EQ(lines[1], "1, 'a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9', 'a10', 'a11', 'a12', 'a14', 'a15', "
                      "'a16', 'a17'");
  // The inverter states no count, so nothing of it is lost. Only the rectifier is reported, under
  // the uid of the line.
  EXPECT_EQ(messages(v33.findings, "EMIT.PSSE.FIELD_DROPPED"),
            std::vector<std::string>{"DC line `link` rectifier states 2 bridge(s) in series; a PSS/E revision 33 "
                                     "two-terminal DC record has no NDR/NDI column"});
  const auto v35 = section(write(network, 35).text, "0 / END OF AREA DATA");
  // The sixteen entries have no count, so a 0 is put in thirteenth place and a13 moves one place
  // back, keeping the later columns aligned.
  EXPECT_EQ(v35[2], "2, 'a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9', 'a10', 'a11', 'a12', 0, 'a13', 'a14', "
                    "'a15', 'a16'");
  // Revision 34 states NDR/NDI last, after XCAP.
  const auto v34 = section(write(network, 34).text, "0 / END OF AREA DATA");
  EXPECT_EQ(v34[1], "1, 'a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9', 'a10', 'a11', 'a12', 'a14', 'a15', "
                    "'a16', 'a17', 2");
  EXPECT_EQ(v34[2], "2, 'a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9', 'a10', 'a11', 'a12', 'a13', 'a14', "
                    "'a15', 'a16', 0");
  // Without stored tails the defaults follow the same rule: revision 34 puts the 0 at the very
  // end, revision 35 before the '1'.
  hvdc_mut(network) = {dc_line(10.0, 10.0)};
  EXPECT_EQ(section(write(network, 34).text, "0 / END OF AREA DATA")[1],
            "1, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, '1', 0.0, 0");
}

TEST(PsseWriterSections, TwoTerminalDcRolesAndResistance) {
  BalancedNetwork network = three_buses();
  Hvdc reversed = dc_line(-90.0, 100.0);  // the `to` end is the rectifier
  reversed.converters_mode = HvdcConvertersMode::side1_inverter_side2_rectifier;
  // The typed resistance goes to the third field of the first record without the help of any
  // extras.
  reversed.resistance_ohm = 5.0;
  hvdc_mut(network) = {reversed};
  const auto lines = section(write(network, 33).text, "0 / END OF AREA DATA");
  // The setpoint is the 100.0 at the rectifier, not the 90 of the from end, and the converter
  // records swap as well: bus 2 comes first because it rectifies.
  EXPECT_TRUE(lines[0].starts_with("'DC1', 1, 5.0, 100.0, 0.0,"));
  EXPECT_TRUE(lines[1].starts_with("2, "));
  EXPECT_TRUE(lines[2].starts_with("1, "));
}

TEST(PsseWriterSections, SwitchedShunts) {
  BalancedNetwork network = three_buses();
  const auto shunt_with = [](SwitchedShuntMode mode, Extras extras) {
    Shunt shunt;
    shunt.bus = 2;
    shunt.b = 50.0;
    SwitchedShuntControl control;
    control.mode = mode;
    control.vhigh = 1.05;
    control.vlow = 0.95;
    control.rmpct = 100.0;
    // Each block is a number of steps, a conductance and a susceptance for each step. The records
    // print the count and the susceptance: 2, 10.0, 1, 25.5.
    control.blocks = {{2, 0.0, 10.0}, {1, 0.0, 25.5}};
    shunt.control = control;
    shunt.extras = std::move(extras);
    return shunt;
  };
  // A stored mode code is used only where it agrees with the typed mode. Code 4 is kept for the
  // discrete shunt but gives way to 1 for this continuous one. ADJM given as text is ignored and
  // becomes 0.
  Shunt remote = shunt_with(SwitchedShuntMode::continuous, extras_of({{"psse_modsw", "4"}, {"psse_adjm", "\"1\""}}));
  remote.control->control_bus = 205;
  // Nothing in this network maps the terminal to a bus and node, so revision 35 writes the control
  // bus 205 with node 0 and reports it.
  remote.control->regulating_terminal = TerminalReference{core::new_component_id("load", "x").value(), 1};
  Shunt fixed;
  fixed.bus = 2;
  shunts_mut(network) = {shunt_with(SwitchedShuntMode::discrete, extras_of({{"psse_modsw", "4"}, {"psse_adjm", "-1"},
                                                                            {"psse_rmidnt", "\"R'M\""}})),
                         remote, fixed};
  // Revision 33 has no switched shunt identifier: the second shunt of bus 2 joins the first one's
  // record, whose control holds for both.
  const auto v33 = write(network, 33);
  // The starting values add up, 50 + 50 = 100, and the second shunt's blocks follow the first
  // one's. Mode, limits and remote name come from the first shunt.
  EXPECT_EQ(section(v33.text, "0 / END OF FACTS DEVICE DATA"),
            (std::vector<std::string>{"2, 4, -1, 1, 1.05, 0.95, 0, 100.0, 'R M', 100.0, 2, 10.0, 1, 25.5, 2, 10.0, 1, "
                                      "25.5"}));
  // The joined shunt's own control is not written, so its unmapped terminal makes no finding in
  // this revision.
  EXPECT_TRUE(messages(v33.findings, "EMIT.PSSE.FIELD_DROPPED").empty());
  EXPECT_EQ(messages(v33.findings, "EMIT.PSSE.VALUE_COLLAPSED"),
            std::vector<std::string>{"1 switched shunt(s) joined into the record of another at their bus (blocks after "
                                     "its blocks, BINIT summed, its control kept): PSS/E revision 33 switched shunt "
                                     "records have no identifier: bus 2"});
  EXPECT_EQ(messages(write(network, 35).findings, "EMIT.PSSE.FIELD_DROPPED"),
            std::vector<std::string>{"PSS/E switched shunt at bus 2: the regulating terminal has no PSS/E bus and node "
                                     "mapping; emitted the regulated bus with node 0"});
  // Each shunt has its own record here, with an identifier after the bus and a status of 1 in
  // front of each block. The node 0 follows the regulated bus.
  EXPECT_EQ(section(write(network, 35).text, "0 / END OF FACTS DEVICE DATA"),
            (std::vector<std::string>{"2, '1', 4, -1, 1, 1.05, 0.95, 0, 0, 100.0, 'R M', 50.0, 1, 2, 10.0, 1, 1, 25.5",
                                      "2, '2', 1, 0, 1, 1.05, 0.95, 205, 0, 100.0, '', 50.0, 1, 2, 10.0, 1, 1, 25.5"}));
  // The fixed shunt at the same bus keeps its own identifier map.
  EXPECT_EQ(section(write(network, 35).text, "0 / END OF LOAD DATA"),
            std::vector<std::string>{"2, '1', 1, 0.0, 0.0"});
}

// Shunts of one bus in revision 33: the first one in service leads, shunts in the other state
// cannot share its record, and a record holds eight blocks.
TEST(PsseWriterSections, SwitchedShuntsOfOneBusInOneRecord) {
  const auto shunt_of = [](bool in_service, double b, std::size_t blocks) {
    Shunt shunt;
    shunt.bus = 3;
    shunt.b = b;
    shunt.in_service = in_service;
    SwitchedShuntControl control;
    control.mode = SwitchedShuntMode::discrete;
    // Block k has susceptance k, so the expected records show which shunt a block came from and in
    // what order the blocks were joined.
    for (std::size_t k = 1; k <= blocks; ++k) control.blocks.push_back({1, 0.0, static_cast<double>(k)});
    shunt.control = control;
    return shunt;
  };
  struct Case {
    std::vector<Shunt> shunts;
    std::string record;
    std::vector<std::string> dropped;  // EMIT.PSSE.RECORD_DROPPED
    std::vector<std::string> cut;      // EMIT.PSSE.FIELD_DROPPED
  };
  // Six and seven blocks make thirteen. A record holds eight, so five are cut, all of them from
  // the end of the second shunt.
  const std::string cut_five = "5 switched shunt block(s) beyond the eighth of a record dropped: a PSS/E switched shunt "
                               "record holds eight blocks: bus 3";
  const std::vector<Case> cases = {
      // The out-of-service shunt comes first; the one in service leads and the other is left out.
      {{shunt_of(false, 7.0, 1), shunt_of(true, 20.0, 2)},
       "3, 2, 0, 1, 0.0, 0.0, 0, 0.0, '', 20.0, 1, 1.0, 1, 2.0",
       {"1 switched shunt(s) dropped: another at their bus, in the other service state, holds the bus's one PSS/E "
        "revision 33 switched shunt record: bus 3"},
       {}},
      // Both out of service: one record, out of service, BINIT summed.
      {{shunt_of(false, 7.0, 1), shunt_of(false, 5.0, 1)}, "3, 2, 0, 0, 0.0, 0.0, 0, 0.0, '', 12.0, 1, 1.0, 1, 1.0",
       {}, {}},
      // Six and seven blocks joined: thirteen, of which the eight first are written.
      {{shunt_of(true, 1.0, 6), shunt_of(true, 2.0, 7)},
       "3, 2, 0, 1, 0.0, 0.0, 0, 0.0, '', 3.0, 1, 1.0, 1, 2.0, 1, 3.0, 1, 4.0, 1, 5.0, 1, 6.0, 1, 1.0, 1, 2.0",
       {}, {cut_five}},
  };
  // Both finding lists are compared in every case, so a case with empty lists also proves that
  // joining shunts does not report a loss that did not happen.
  for (const Case& item : cases) {
    BalancedNetwork network = three_buses();
    shunts_mut(network) = item.shunts;
    const auto written = write(network, 33);
    SCOPED_TRACE(item.record);
    EXPECT_EQ(section(written.text, "0 / END OF FACTS DEVICE DATA"), std::vector<std::string>{item.record});
    EXPECT_EQ(messages(written.findings, "EMIT.PSSE.RECORD_DROPPED"), item.dropped);
    EXPECT_EQ(messages(written.findings, "EMIT.PSSE.FIELD_DROPPED"), item.cut);
  }
}

// ---- Closing notes ----

TEST(PsseWriterNotes, NothingToReportForASimpleNetwork) {
  BalancedNetwork network = three_buses();
  branches_mut(network) = {line(1, 2)};
  hvdc_mut(network) = {dc_line(100.0, 100.0)};
  // This is the baseline for the tests of losses: defaults filled in for a plain line and a plain
  // DC line must not count as information lost, in any of the three revisions.
  for (std::uint32_t revision : {33u, 34u, 35u}) EXPECT_TRUE(write(network, revision).findings.empty()) << revision;
}

TEST(PsseWriterNotes, WhatTheLayoutCannotCarry) {
  BalancedNetwork network = three_buses();
  storage_mut(network) = {Storage{}, Storage{}, Storage{}};
  static_var_compensators_mut(network) = {StaticVarCompensator{}};
  Generator hydro = psse_generator(2);
  hydro.energy_source = EnergySource::hydro;
  hydro.cost = GenCost{};
  // This one capability value is enough to bring the closing note on ramp and capability columns,
  // which is made once although two generators carry it.
  hydro.caps.apf = 1.0;
  Generator solar = psse_generator(2);
  solar.energy_source = EnergySource::solar;
  generators_mut(network) = {hydro, hydro, solar};
  Hvdc lossy = dc_line(100.0, 100.0);
  lossy.pmax = 120.0;
  lossy.cost = GenCost{};
  // The loss of this line agrees with its resistance: 100 MW at 500 kV is 0.2 kA, and 0.2 squared
  // times 1 ohm gives 0.04 MW, exactly 100 - 99.96.
  Hvdc dropped_lossless = dc_line(100.0, 99.96);
  dropped_lossless.extras = extras_of({{"psse_dc_rdc", "1"}, {"psse_dc_vschd", "500"}});
  hvdc_mut(network) = {dropped_lossless, lossy};
  Branch limited = line(1, 2);
  limited.angmin = -30.0;
  limited.current_ratings = BranchCurrentRatings{};
  // Even an empty solution or current rating record counts as present and is reported.
  limited.solution = BranchSolution{};
  Bus with_keys = psse_bus(3);
  // The eight k keys mean nothing to the writer, while id and psse_owner are known to it and must
  // not be reported as dropped.
  with_keys.extras = extras_of({{"k1", "1"}, {"k2", "1"}, {"k3", "1"}, {"k4", "1"}, {"k5", "1"}, {"k6", "1"},
                                {"k7", "1"}, {"k8", "1"}, {"id", "\"x\""}, {"psse_owner", "2"}});
  buses_mut(network)[2] = with_keys;
  Load replayed = load(2, 1.0, 0.0);
  // Keys are matched exactly: "ID" is not id, and "psse" without the underscore is not one of the
  // known names. With k1 to k8 that makes ten unknown keys.
  replayed.extras = extras_of({{"id", "\"1\""}, {"psse_scal", "1"}, {"psse", "1"}, {"ID", "1"}});
  loads_mut(network) = {replayed};
  branches_mut(network) = {limited};
  const auto written = write(network, 35);
  // The order of the codes is part of what is tested. The first finding is checked by its code
  // only; its message is not compared.
  EXPECT_EQ(psse_testing::codes(written.findings),
            (std::vector<std::string>{"EMIT.PSSE.VALUE_DEFAULTED", "EMIT.PSSE.RECORD_DROPPED", "EMIT.PSSE.RECORD_DROPPED",
                                      "EMIT.PSSE.FIELD_DROPPED", "EMIT.PSSE.FIELD_DROPPED", "EMIT.PSSE.FIELD_DROPPED",
                                      "EMIT.PSSE.FIELD_DROPPED", "EMIT.PSSE.FIELD_DROPPED", "EMIT.PSSE.EXTRAS_DROPPED",
                                      "EMIT.PSSE.FIELD_DROPPED", "EMIT.PSSE.FIELD_DROPPED"}));
  const auto& f = written.findings;
  EXPECT_EQ(f[1].message, "3 storage unit(s) dropped: PSS/E has no storage record");
  EXPECT_EQ(f[2].message,
            "1 static var compensator(s) dropped: the PSS/E .raw writer has no FACTS or static var compensator record");
  EXPECT_EQ(f[3].message, "generator cost curves dropped: PSS/E .raw has no cost data");
  EXPECT_EQ(f[4].message, "3 generator energy source value(s) dropped (hydro=2, solar=1): PSS/E RAW and RAWX generator "
                          "records have no energy source field");
  EXPECT_EQ(f[5].message, "DC line cost curves dropped: PSS/E .raw has no cost data");
  EXPECT_EQ(f[6].message, "branch angle limits (angmin/angmax) dropped: PSS/E branch records carry none");
  EXPECT_EQ(f[7].message, "1 branch current rating record(s) dropped: PSS/E branch ratings are MVA ratings");
  // Six keys are named and the rest counted. Capitals sort first, so `ID` leads, and the 4 more
  // are k6, k7, k8 and psse.
  EXPECT_EQ(f[8].message, "2 element(s) state field(s) `ID`, `k1`, `k2`, `k3`, `k4`, `k5` and 4 more that no PSS/E "
                          ".raw record holds; dropped");
  EXPECT_EQ(f[9].message, "1 branch solution value set(s) dropped: PSS/E RAW power flow result fields are not written");
  EXPECT_EQ(f[10].message, "generator ramp/capability columns dropped: PSS/E .raw has no equivalent fields");
}

TEST(PsseWriterNotes, SwitchContentByRevisionAndCaller) {
  BalancedNetwork network = three_buses();
  Switch rated;
  rated.from = 1;
  rated.to = 2;
  rated.current_rating = 100.0;
  Switch solved = rated;
  // The copy took over the current rating. Clearing it keeps that count at 1 and leaves this
  // switch with two losses of its own: the power flow result and the rating set name.
  solved.current_rating.reset();
  solved.pf = 1.0;
  solved.extras = extras_of({{"psse_rsetnam", "\"A\""}});
  switches_mut(network) = {rated, solved};
  EXPECT_EQ(messages(write(network, 35).findings, "EMIT.PSSE.FIELD_DROPPED"),
            (std::vector<std::string>{
                "1 switch current rating(s) dropped: PSS/E system switching device records carry MVA ratings, not "
                "current ratings",
                "1 switch power flow result set(s) dropped: PSS/E system switching device records carry no power flow "
                "result fields",
                "1 system switching device rating set name(s) dropped: PSS/E RAW revision 35 writes explicit "
                "RATE1-RATE12 fields"}));
  // With the embedding caller, one of the three findings is not made for the same switches.
  EXPECT_EQ(messages(write(network, 35, false).findings, "EMIT.PSSE.FIELD_DROPPED").size(), 2u);
  EXPECT_TRUE(messages(write(network, 34).findings, "EMIT.PSSE.FIELD_DROPPED").empty());
}

}  // namespace
}  // namespace kelvane::tx::psse_writer_tests
