// The .raw reader frame: identification records, titles, sections, unmodelled sections, revision
// 32 short records, multi-line records and spans.
#include <gtest/gtest.h>

#include "core/validation/text.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/psse_test_support.h"

namespace kelvane::tx {
namespace {

using psse_testing::case_text;
using psse_testing::raw_case_text;
using psse_testing::read_raw;

// Ends in a line feed, so a test can append a terminator or another record directly. Its four
// fields give bus number 1 and type code 3, and everything after them is left to the defaults.
constexpr std::string_view k_one_bus = "1, 'ONE', 138.0, 3\n";

// These texts go straight to read_raw, without case_text, because the first line itself is under
// test and case_text would write a valid one. The row order follows the fields: no record at all,
// then SBASE, then REV, then BASFRQ.
TEST(PsseReaderFrame, IdentificationRecordFailures) {
  // The first row shows that blank lines and an `@!` line do not count as content. A lone `100` is
  // the first field, not SBASE, so it reports a missing value, as does the blank second field in
  // `0, , 33`. A word is "not a number", while -100, 0 and inf do parse and fail the range check
  // instead.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"\n  \n@! heading\n", "PSS/E .raw read error: empty file"},
      {"100\nT\n\n", "PSS/E .raw read error: missing SBASE in header"},
      {"0, , 33\nT\n\n", "PSS/E .raw read error: missing SBASE in header"},
      {"0, abc\nT\n\n", "PSS/E .raw read error: header SBASE is not a number"},
      {"0, -100\nT\n\n", "PSS/E .raw read error: header SBASE must be positive and finite, got -100"},
      {"0, 0\nT\n\n", "PSS/E .raw read error: header SBASE must be positive and finite, got 0"},
      {"0, inf\nT\n\n", "PSS/E .raw read error: header SBASE must be positive and finite, got inf"},
      {"0, 100, 36\nT\n\n",
       "PSS/E .raw read error: header REV \"36\" is not a supported revision; expected integral 32, 33, 34, or 35"},
      {"0, 100, 30\nT\n\n",
       "PSS/E .raw read error: header REV \"30\" is not a supported revision; expected integral 32, 33, 34, or 35"},
      {"0, 100, 33, 0, 0, x\nT\n\n", "PSS/E .raw read error: header BASFRQ \"x\" is not a number"},
      {"0, 100, 33, 0, 0, -50\nT\n\n",
       "PSS/E .raw read error: header BASFRQ must be positive and finite when present, got -50"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.text);
    const auto read = read_raw(item.text);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error_text(), item.error);
  }
}

// Covers omitted and blank header fields together: a field that is absent or empty takes its
// default, so `0, 100, , , , 50` still puts 50 in the sixth field. `34.0` is accepted as a
// revision because its value is integral, and the comment runs from the first slash, whatever
// slashes follow.
TEST(PsseReaderFrame, HeaderDefaultsAndFormsAgree) {
  const struct {
    std::string header;
    std::uint32_t revision;
    double frequency;
  } cases[] = {
      {"0, 100", 33, 60.0},
      {"0, 100, 34.0", 34, 60.0},
      {"0, 100, , , , 50", 33, 50.0},
      {"0,100,35,0,1,50.0", 35, 50.0},
      {"0, 100, 35, 0, 1, 50.0 / comment, with / slashes", 35, 50.0},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.header);
    // Revision 34 reads a ten-field branch record with blanks as the revision 33 layout either way;
    // the bus record is the same in every revision from 33.
    const auto read = read_raw(item.header + "\nTITLE\n\n" + std::string{k_one_bus} + "0 / END OF BUS DATA\nQ\n");
    ASSERT_TRUE(read.network) << read.error_text();
    EXPECT_EQ((*read.network)->base_frequency, item.frequency);
    // The rows spell SBASE alike, so one literal serves the whole table.
    EXPECT_EQ((*read.network)->base_mva, 100.0);
    EXPECT_EQ((*read.network)->source_format, SourceFormat::psse);
  }
}

// The third line of a file is a second title. The network has one name and takes it from the line
// before, so the text is reported as dropped instead of vanishing silently.
TEST(PsseReaderFrame, ASecondTitleLineIsReportedAsNotRetained) {
  const std::string text = "0, 100\nNAME\n  08/19/93 UW ARCHIVE  \n1\nQ\n";
  const auto read = read_raw(text);
  ASSERT_TRUE(read.network) << read.error_text();
  // The final Q matters for this count: a text that stops inside the bus data without it would add
  // a truncation finding.
  ASSERT_EQ(read.context.findings.size(), 1u);
  const auto& finding = read.context.findings[0];
  EXPECT_EQ(finding.code(), "READ.PSSE.FIELD_DROPPED");
  EXPECT_EQ(finding.message,
            "PSS/E second title line is not retained in the balanced network; retained only in the same format source");
  ASSERT_EQ(finding.spans.size(), 1u);
  EXPECT_EQ(text.substr(finding.spans[0].byte_start(), finding.spans[0].byte_end() - finding.spans[0].byte_start()),
            "08/19/93 UW ARCHIVE");
}

// Lines two and three are titles whatever they contain, so neither comment skipping nor record
// parsing may touch them. If blank or `@` lines were skipped here, the titles would slide and a
// bus record could be taken for one.
TEST(PsseReaderFrame, TitleLinesAreTakenByPosition) {
  auto read = read_raw("0, 100\n@ not a comment here\n\n1\n");
  ASSERT_TRUE(read.network) << read.error_text();
  // Later in the file a line starting with `@` is skipped; in the title position it is the case
  // name.
  EXPECT_EQ((*read.network)->name, "@ not a comment here");
  ASSERT_EQ((*read.network)->buses.size(), 1u);

  // The line `1, 'A'` looks like a bus but stands third, so it is the second title. Bus 2 is
  // therefore the sole bus, and the blank first title makes the name fall back to the one read_raw
  // passes in.
  read = read_raw("0, 100\n   \n1, 'A'\n2\n");
  ASSERT_TRUE(read.network) << read.error_text();
  EXPECT_EQ((*read.network)->name, "fixture");  // the source's name
  ASSERT_EQ((*read.network)->buses.size(), 1u);
  EXPECT_EQ((*read.network)->buses[0].id, 2u);

  FindingCollector context;
  // With a blank title and no source name either, the last fallback is the literal "case". The
  // text also holds no bus record, which does not fail the read.
  auto unnamed = read_psse_raw("0, 100\n\n", std::nullopt, context);
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ(unnamed.value()->name, "case");
}

// Sections are identified by counting terminators, never by their comments. Were the comments
// followed, a mislabelled terminator would send records to the wrong section reader.
TEST(PsseReaderFrame, TerminatorsEndTheSectionInTheRevisionsOrder) {
  // Whatever the comment says, or without one, the terminator after the buses begins the loads.
  for (std::string_view terminator :
       {"0 / END OF BUS DATA, BEGIN LOAD DATA", "0 / END OF BUS DATA", "0 / begin LOAD   data", "0", "0 /",
        "0 / end bus section"}) {
    SCOPED_TRACE(std::string{terminator});
    // raw_case_text is needed here because case_text rewrites terminators that name a section, and
    // the exact terminator is what varies. The `0` after the load closes the load section and Q
    // ends the file.
    const auto read =
        read_raw(raw_case_text(33, std::string{k_one_bus} + std::string{terminator} + "\n1, '1', 1, 1, 1, 5.0, 2.0\n0\nQ\n"));
    ASSERT_TRUE(read.network) << read.error_text();
    ASSERT_EQ((*read.network)->loads.size(), 1u);
    EXPECT_EQ((*read.network)->loads[0].p, 5.0);
    // None of these spellings contradicts the order, so a missing, vague or oddly spaced comment
    // raises no warning.
    EXPECT_TRUE(read.context.findings.empty());
  }
  // A comment naming other sections is not followed: one warning names the terminators.
  const auto misnamed = read_raw(raw_case_text(
      33, std::string{k_one_bus} +
              "0 / END OF BUS DATA, BEGIN GENERATOR DATA\n1, '1', 1, 1, 1, 5.0, 2.0\n0 / END OF GENERATOR DATA\n"
              "0 / END OF BRANCH DATA\nQ\n"));
  ASSERT_TRUE(misnamed.network) << misnamed.error_text();
  // The record stood under a comment announcing generators, but it follows the first terminator
  // after the buses, so it becomes a load.
  EXPECT_EQ((*misnamed.network)->loads.size(), 1u);
  EXPECT_TRUE((*misnamed.network)->generators.empty());
  EXPECT_EQ(misnamed.messages("READ.PSSE.SOURCE_MALFORMED"),
            std::vector<std::string>{
                "PSS/E section terminator(s) whose comment names another section than the order of revision 33 "
                "gives (3); the sections were read in that order, as the format defines it: line 5 `0 / END OF BUS "
                "DATA, BEGIN GENERATOR DATA` ends BUS DATA and begins LOAD DATA there, line 7 `0 / END OF GENERATOR "
                "DATA` ends LOAD DATA and begins FIXED SHUNT DATA there, line 8 `0 / END OF BRANCH DATA` ends FIXED "
                "SHUNT DATA and begins GENERATOR DATA there"});
  // Three terminators share one finding, and it carries a single span, not one for each
  // terminator.
  ASSERT_EQ(misnamed.context.findings[0].spans.size(), 1u);
  // A record past the order's last section is counted under the name its terminator gives.
  const auto past = read_raw(case_text(33, std::string{k_one_bus} + "0 / BEGIN INDUCTION MACHINE DATA\n0\nanything, at all\n"));
  ASSERT_TRUE(past.network) << past.error_text();
  // The bare `0` that ends the induction machines names nothing, so the line after it is counted
  // under UNNAMED. Its content is not parsed, which is why free text does no harm.
  EXPECT_EQ(past.messages("READ.PSSE.SECTION_UNSUPPORTED"),
            std::vector<std::string>{"PSS/E UNNAMED section (1 record line(s)) is not modeled: preserved only in a "
                                     "same-format .raw echo, dropped on any other write"});
}

// The same body is read under three revisions. Revision 34 puts a switching device section between
// branches and transformers, so the meaning of the record after the fifth terminator depends on
// the header alone.
TEST(PsseReaderFrame, SwitchingDevicesFollowTheBranchesFromRevision34) {
  // The four bare terminators end buses, loads, fixed shunts and generators, and the commented one
  // ends branches. No system-wide section precedes the buses, which the revision 34 and 35 reads
  // accept.
  const std::string body = std::string{k_one_bus} + "2\n0\n0\n0\n0\n0 / END OF BRANCH DATA\n" +
                           "1, 2, '1', 0.0, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0.0, 0.0, 0.0, 0.0, 1\n";
  // Revision 33: the record is a switching device line read as a transformer first line, whose
  // further lines are missing.
  const auto v33 = read_raw(raw_case_text(33, body));
  ASSERT_TRUE(v33.error);
  EXPECT_EQ(v33.error_text(), "PSS/E .raw read error: PSS/E transformer record ended before transformer impedance line");
  for (int revision : {34, 35}) {
    const auto read = read_raw(raw_case_text(revision, body));
    ASSERT_TRUE(read.network) << read.error_text();
    ASSERT_EQ((*read.network)->switches.size(), 1u);
    // The uid joins the from bus, the to bus and the circuit id with hyphens.
    EXPECT_EQ((*read.network)->switches[0].uid, "1-2-1");
  }
}

// Sections without a typed form are reduced to a count of their record lines, so a reader of the
// findings knows how much would be lost on a write to another format.
TEST(PsseReaderFrame, UnmodelledSectionsAreCountedAndReported) {
  // case_text expands the first terminator: going from BUS to ZONE it writes eleven bare `0` lines
  // and then `0 / BEGIN ZONE DATA`. The FACTS section is left empty on purpose, to show that an
  // empty section raises no finding.
  const std::string body = std::string{k_one_bus} +
                           "0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA\n1, 'Z1'\n2, 'Z2'\n"
                           "0 / END OF ZONE DATA, BEGIN OWNER DATA\n1, 'O'\n"
                           "0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA\n"
                           "0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA\nQ\n";
  const auto v33 = read_raw(case_text(33, body));
  ASSERT_TRUE(v33.network) << v33.error_text();
  // OWNER comes before ZONE although the file holds ZONE first, so the findings are not in file
  // order here.
  EXPECT_EQ(v33.messages("READ.PSSE.SECTION_UNSUPPORTED"),
            (std::vector<std::string>{"PSS/E OWNER section (1 record line(s)) is not modeled: preserved only in a "
                                      "same-format .raw echo, dropped on any other write",
                                      "PSS/E ZONE section (2 record line(s)) is not modeled: preserved only in a "
                                      "same-format .raw echo, dropped on any other write"}));
  // The count stands for a whole section, so there is no single record for a span to point at.
  for (const auto& finding : v33.context.findings) EXPECT_TRUE(finding.spans.empty());
  // The body is unchanged; only the header's revision differs. The wording must differ too,
  // because fresh output is not written as revision 32.
  const auto v32 = read_raw(case_text(32, body));
  ASSERT_TRUE(v32.network) << v32.error_text();
  const auto notes = v32.messages("READ.PSSE.SECTION_UNSUPPORTED");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(notes[0].ends_with(
      "retained only in the module source; fresh output uses revision 33 or later and drops it"));
}

// One body serves two revisions: 35 turns the substation blocks into detailed connectivity, while
// 33 has no such section and can only count the lines.
TEST(PsseReaderFrame, SubstationSectionsAreReportedOnlyBeforeRevision34) {
  const std::string body = std::string{k_one_bus} +
                           "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n"
                           "1, 'S1', 0.0, 0.0, 0.1\n"
                           "1, 'N1', 1, 1, 1.0, 0.0\n"
                           "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n"
                           "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL DATA\n"
                           "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n0 / END OF SUBSTATION DATA\nQ\n";
  const auto v35 = read_raw(case_text(35, body));
  ASSERT_TRUE(v35.network) << v35.error_text();
  EXPECT_TRUE(v35.messages("READ.PSSE.SECTION_UNSUPPORTED").empty());
  EXPECT_TRUE((*v35.network)->detailed_connectivity.has_value());
  // In the revision 33 order SUBSTATION is not found, so case_text places it one past the last
  // section and copies the block's own terminators unchanged.
  const auto v33 = read_raw(case_text(33, body));
  ASSERT_TRUE(v33.network) << v33.error_text();
  EXPECT_EQ(v33.messages("READ.PSSE.SECTION_UNSUPPORTED").size(), 1u);  // SUBSTATION (2 lines)
  EXPECT_FALSE((*v33.network)->detailed_connectivity.has_value());
}

// Records shorter than the layout are still read, but each one that lacks fields is named with its
// field count, since a default could otherwise pass for a stated value.
TEST(PsseReaderFrame, Revision32ShortRecordsTakeDefaultsWithAFinding) {
  const std::string body = std::string{k_one_bus} + "0 / END OF BUS DATA, BEGIN LOAD DATA\n" +
                           "1, '1', 1, 1, 1, 5.0, 2.0, 0.0, 0.0, 0.0, 0.0, 1\n"      // 12 fields
                           "1, '2', 1, 1, 1, 5.0, 2.0, 0.0, 0.0, 0.0, 0.0, 1, 1\n";  // 13 fields
  const auto read = read_raw(case_text(32, body));
  ASSERT_TRUE(read.network) << read.error_text();
  const auto notes = read.messages("READ.PSSE.VALUE_DEFAULTED");
  // The second load has exactly 13 fields, the number the layout reads through SCALE, and so adds
  // no fourth note.
  ASSERT_EQ(notes.size(), 3u);  // the revision, the bus record of 4 fields and the first load
  EXPECT_TRUE(notes[0].starts_with("PSS/E revision 32 file read with the revision 33 layout, which its records fit"));
  EXPECT_EQ(notes[1],
            "PSS/E revision 32 BUS DATA record beginning \"1\" has 4 field(s); the revision 32 layout reads 9 fields "
            "through VA, so the missing fields took their defaults");
  EXPECT_EQ(notes[2],
            "PSS/E revision 32 LOAD DATA record beginning \"1\" has 12 field(s); the revision 32 layout reads 13 "
            "fields through SCALE, so the missing fields took their defaults");
  EXPECT_EQ(read.context.findings[2].spans.size(), 1u);
}

// A record spanning several lines must not swallow a terminator as data. The error names the line
// that was expected and, if there was one, the terminator found in its place.
TEST(PsseReaderFrame, MultiLineRecordsCutShortFail) {
  // The third bus number is 3, so the record needs five lines: the first, the impedances and three
  // windings. This text stops after winding 2, and each row's tail stands where winding 3 belongs.
  const std::string transformer = "0 / BEGIN TRANSFORMER DATA\n1, 2, 3, '1', 1, 1, 1, 0, 0, 2, '', 1\n"
                                  "0.0, 0.1, 100.0, 0.0, 0.1, 100.0, 0.0, 0.1, 100.0, 1.0, 0.0\n"
                                  "1.0, 0.0, 0.0\n1.0, 0.0, 0.0\n";
  const std::string buses = "1\n2\n3\n";
  const struct {
    std::string tail;
    std::string error;
  } cases[] = {
      {"", "PSS/E .raw read error: PSS/E transformer record ended before winding data line 3"},
      {"0 / END OF TRANSFORMER DATA, BEGIN AREA DATA\n",
       "PSS/E .raw read error: PSS/E transformer record ended before winding data line 3: found section terminator "
       "`0 / END OF TRANSFORMER DATA, BEGIN AREA DATA`"},
      {"q\n", "PSS/E .raw read error: PSS/E transformer record ended before winding data line 3: found section "
              "terminator `q`"},
      {"0\n", "PSS/E .raw read error: PSS/E transformer record ended before winding data line 3: found section "
              "terminator `0`"},
  };
  // The lower-case `q` row fails as a terminator here, while the same letter at the start of the
  // bus data is taken as a record.
  for (const auto& item : cases) {
    SCOPED_TRACE(item.tail);
    const auto read = read_raw(case_text(33, buses + transformer + item.tail));
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error_text(), item.error);
  }
  // Blank and '@' lines inside the record are skipped; a third bus of 0 makes a four-line record.
  const auto two = read_raw(case_text(33, buses + "0 / BEGIN TRANSFORMER DATA\n1, 2, 0, '1'\n\n@! line 2\n0.0, 0.1\n"
                                                  "1.0\n1.0\n0 / END OF TRANSFORMER DATA\n"));
  ASSERT_TRUE(two.network) << two.error_text();
  // Four lines suffice here because K is 0: the record, the impedances and two windings. It
  // becomes an ordinary branch.
  EXPECT_EQ((*two.network)->branches.size(), 1u);
  // The line `1` is the rectifier, so Q arrives where the inverter line is due and cuts the record
  // short.
  const auto dc = read_raw(case_text(33, buses + "0 / BEGIN TWO-TERMINAL DC DATA\n'DC1', 1, 0.0, 10.0, 0.0\n1\nQ\n"));
  ASSERT_TRUE(dc.error);
  EXPECT_EQ(dc.error_text(),
            "PSS/E .raw read error: PSS/E two-terminal DC record ended before inverter line: found section terminator "
            "`Q`");
}

TEST(PsseReaderFrame, QEndsTheDataAndLowerCaseQIsARecord) {
  // The text after Q would fail as a bus record because it has no numeric id, so a successful read
  // proves that reading stopped there.
  auto read = read_raw(case_text(33, std::string{k_one_bus} + "Q\nnot read\n"));
  ASSERT_TRUE(read.network) << read.error_text();
  // Lower case does not end the data between records: `q` goes to the bus reader, which finds no
  // number in it.
  read = read_raw(case_text(33, std::string{k_one_bus} + "q\n"));
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error_text(), "PSS/E .raw read error: bus record missing numeric id (field I)");
}

TEST(PsseReaderFrame, TextEndingInsideASectionIsReported) {
  const std::string one_bus{k_one_bus};
  // Builds the complete expected list for one cut text, so a row can state just the line number
  // and section. A quiet row gives an empty list instead.
  const auto ended = [](std::string_view line, std::string_view inside) {
    return std::vector<std::string>{core::str_cat("PSS/E text ends at line ", line, " inside ", inside,
                                                  ", with neither the section's terminator nor the final Q record "
                                                  "after it; the case may have been cut short")};
  };
  const struct {
    int revision;
    std::string body;
    std::vector<std::string> messages;
    std::size_t buses;
  } cases[] = {
      // Cut inside the bus data: what is there is read, and the cut is reported.
      {33, one_bus + "2, 'TWO', 138.0, 1\n", ended("5", "BUS DATA"), 2},
      {33, one_bus + "\n   \n", ended("4", "BUS DATA"), 1},
      {33, "", ended("2", "BUS DATA"), 0},
      {35, "GENERAL, THRSHZ=0.1\n", ended("4", "SYSTEM-WIDE DATA"), 0},
      // A section begun and never ended, modelled or not, and a text that ends where sections the
      // reader models are still to come.
      {33, one_bus + "0 / END OF BUS DATA, BEGIN LOAD DATA\n", ended("5", "LOAD DATA"), 1},
      {33, one_bus + "0\n", ended("5", "LOAD DATA"), 1},
      {33, one_bus + "0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA\n1, 'Z'\n", ended("17", "ZONE DATA"), 1},
      // Complete sections without the final Q, and a Q after an unterminated section, stay quiet.
      {33, one_bus + "0 / END OF BUS DATA, BEGIN GNE DEVICE DATA\n0 / END OF GNE DEVICE DATA\n", {}, 1},
      {33, one_bus + "0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA\n", {}, 1},
      {35, one_bus + "0 / END OF BUS DATA, BEGIN SUBSTATION DATA\n0 / END OF SUBSTATION DATA\n", {}, 1},
      {33, one_bus + "Q\n", {}, 1},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.body);
    const auto read = read_raw(case_text(item.revision, item.body));
    // Truncation does not fail the read; the caller gets a network with what was present, and must
    // look at the findings to learn that it is partial.
    ASSERT_TRUE(read.network) << read.error_text();
    EXPECT_EQ(read.messages("READ.PSSE.SOURCE_TRUNCATED"), item.messages);
    EXPECT_TRUE(read.messages("READ.PSSE.SOURCE_MALFORMED").empty());
    // Input is lost: the finding is an error.
    for (const auto& finding : read.context.findings) {
      if (finding.code() == "READ.PSSE.SOURCE_TRUNCATED") {
        EXPECT_EQ(finding.severity, core::Severity::Error);
      }
    }
    // The count shows that the last record before the cut is kept, not discarded with the missing
    // rest.
    EXPECT_EQ((*read.network)->buses.size(), item.buses);
  }
}

TEST(PsseReaderFrame, AQuoteLeftOpenIsReportedWithItsLine) {
  // The swing bus's name never closes: the field runs to the end of the line, so the record reads
  // as a PQ bus at 1.0 pu, as the splitter reads it, and the finding says where.
  const std::string swing = "1, 'Bus 1  , 138.0, 3, 1, 1, 1, 1.06, 0.0";
  const std::string text =
      raw_case_text(33, swing + "\n2, 'B2', 138.0, 2\n0\n0\n0\n0\n0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA\n"
                                "1, 2, 0, '1'\n0.0, 0.1, 100.0, 'x\n1.0\n1.0\n0\n0\n0\n0\n0\n0\n"
                                "0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA\n1, 'open zone name\n"
                                "0 / END OF ZONE DATA\nQ\n");
  const auto read = read_raw(text);
  ASSERT_TRUE(read.network) << read.error_text();
  const Bus& bus = (*read.network)->buses[0];
  // Type 3 and the voltage 1.06 are now part of the name, so both fields are absent and take their
  // defaults.
  EXPECT_EQ(bus.kind, BusKind::pq);
  EXPECT_EQ(bus.vm, 1.0);
  EXPECT_EQ(bus.name, "Bus 1  , 138.0, 3, 1, 1, 1, 1.06, 0.0");
  // The transformer's quote opens after the resistance, reactance and base, so the fields it needs
  // are intact and the branch is still made.
  EXPECT_EQ((*read.network)->branches.size(), 1u);
  // The records of the zone section are not read, so their quotes are not reported.
  EXPECT_EQ(read.messages("READ.PSSE.SOURCE_MALFORMED"),
            (std::vector<std::string>{
                "PSS/E BUS DATA record at line 4 opens a quoted field that is never closed; the field runs to the end "
                "of the line",
                "PSS/E TRANSFORMER DATA record at line 12 opens a quoted field that is never closed; the field runs "
                "to the end of the line"}));
  const auto& spans = read.context.findings[0].spans;
  ASSERT_EQ(spans.size(), 1u);
  // The span covers the whole record line, not just the part after the open quote.
  EXPECT_EQ(text.substr(spans[0].byte_start(), spans[0].byte_end() - spans[0].byte_start()), swing);
}

// Large files can raise the same message for many records. Equal findings are merged into one that
// carries the count, and a message raised once gets no count.
TEST(PsseReaderFrame, IdenticalFindingsAreFoldedWithTheirCount) {
  std::string body;
  // The twelve records differ in number and text, but their message does not mention either, so
  // they fold into one.
  for (int set = 1; set <= 12; ++set) body += core::str_cat("RATING ", set, " 'RATE", set, "' 'RATING SET ", set, "'\n");
  body += "GAUSS, ITMX=100\n0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n1\n0 / END OF BUS DATA\nQ\n";
  const std::string text = case_text(35, body);
  const auto read = read_raw(text);
  ASSERT_TRUE(read.network) << read.error_text();
  EXPECT_EQ(read.messages("READ.PSSE.FIELD_DROPPED"),
            (std::vector<std::string>{
                "PSS/E system wide RATING record has no typed representation; retained only in the same format "
                "source (12 records)",
                "PSS/E system wide GAUSS record has no typed representation; retained only in the same format "
                "source"}));
  // The folded finding points at the first record that raised it.
  const auto& spans = read.context.findings[0].spans;
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(text.substr(spans[0].byte_start(), spans[0].byte_end() - spans[0].byte_start()),
            "RATING 1 'RATE1' 'RATING SET 1'");
  // Findings the context held before the read are left as they are.
  FindingCollector context;
  // These two are equal to each other and share a code with the findings of the read. If folding
  // ran over the whole list instead of the read's own part, they would collapse into one.
  record_finding(context, k_read_psse_field_dropped, "earlier");
  record_finding(context, k_read_psse_field_dropped, "earlier");
  ASSERT_TRUE(read_psse_raw(text, std::nullopt, context).ok());
  EXPECT_EQ(context.findings[0].message, "earlier");
  EXPECT_EQ(context.findings[1].message, "earlier");
  // Two earlier findings plus the folded RATING and the single GAUSS make four.
  EXPECT_EQ(context.findings.size(), 4u);
}

// On failure no finding carries the position, so the caller takes it from the cursor, which still
// holds the span of the record being read.
TEST(PsseReaderFrame, AFailureLeavesTheSpanOfItsRecord) {
  const std::string text = case_text(33, "1\n  2, 'B', abc  \n");
  const auto read = read_raw(text);
  ASSERT_TRUE(read.error);
  // Fields are counted from zero in this message: `2` is field 0, `'B'` is field 1 and `abc` is
  // field 2.
  EXPECT_EQ(read.error_text(), "PSS/E .raw read error: field 2 \"abc\" is not a finite number");
  const auto& span = read.context.source_cursor->current_span;
  ASSERT_TRUE(span);
  // The span is a pair of byte offsets, start and end, without the blanks on either side of the
  // record.
  EXPECT_EQ(text.substr(span->first, span->second - span->first), "2, 'B', abc");
}

TEST(PsseReaderFrame, MultiLineSpansCoverEveryLine) {
  // A transformer whose CW is unsupported: the finding's span runs from line 1 to line 4.
  const std::string record = "1, 2, 0, '1', 7\n0.0, 0.1\n1.0\n1.0";
  // The record string has no final line feed so that it can be compared with the span exactly; the
  // line feed is added here.
  const std::string text = case_text(33, "1\n2\n0 / BEGIN TRANSFORMER DATA\n" + record + "\n");
  const auto read = read_raw(text);
  ASSERT_TRUE(read.network) << read.error_text();
  const auto& findings = read.context.findings;
  ASSERT_FALSE(findings.empty());
  // One span covers the four lines as a continuous range, rather than one span per line.
  ASSERT_EQ(findings[0].spans.size(), 1u);
  const auto& span = findings[0].spans[0];
  EXPECT_EQ(text.substr(span.byte_start(), span.byte_end() - span.byte_start()), record);
}

// Keys with a typed field are set, values that cannot be read are reported and left unset, and
// anything else is reported as retained in the source. The comment line inside the section raises
// nothing.
TEST(PsseReaderFrame, SystemWideRecordsFillTheSolverParameters) {
  const std::string body =
      "GENERAL, THRSHZ=0.0001\nNEWTON, TOLN=1e-4, ITMXN=20.5, ITMXN=20\nSOLVER, FNSL, ACTAPS=1, AREAIN=off, "
      "SWSHNT=maybe, PHSHFT=YES, FOO=1\nGAUSS, ITMX=100\n/ a comment line\n"
      "0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n1\n";
  const auto read = read_raw(case_text(35, body));
  ASSERT_TRUE(read.network) << read.error_text();
  const auto& solver = (*read.network)->solver;
  ASSERT_TRUE(solver);
  EXPECT_EQ(solver->zero_impedance_threshold, 0.0001);
  EXPECT_EQ(solver->newton_tolerance, 0.0001);
  // ITMXN appears twice: 20.5 is refused with a finding and leaves the field unset, then 20 sets
  // it.
  EXPECT_EQ(solver->max_iterations, 20u);
  EXPECT_EQ(solver->adjust_taps, true);
  EXPECT_EQ(solver->adjust_area_interchange, false);
  EXPECT_EQ(solver->adjust_phase_shift, true);
  // The refused value `maybe` leaves this field empty rather than false, the same state as
  // adjust_dc_taps, which the text never mentions.
  EXPECT_FALSE(solver->adjust_switched_shunt);
  EXPECT_FALSE(solver->adjust_dc_taps);
  EXPECT_EQ(read.messages("READ.PSSE.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "PSS/E system wide NEWTON.ITMXN value \"20.5\" is not a nonnegative integer in the u32 range; left the "
                "typed solver field unset",
                "PSS/E system wide SOLVER.SWSHNT value \"maybe\" is not a finite number or ENABLED/DISABLED, ON/OFF, or "
                "YES/NO; left the typed solver field unset"}));
  EXPECT_EQ(read.messages("READ.PSSE.FIELD_DROPPED"),
            (std::vector<std::string>{
                "PSS/E system wide SOLVER token \"FNSL\" is not a KEY=VALUE field; retained only in the same format "
                "source",
                "PSS/E system wide SOLVER.FOO has no typed representation; retained only in the same format source",
                "PSS/E system wide GAUSS record has no typed representation; retained only in the same format "
                "source"}));
  // The bus after the terminator shows that refused values and unknown records do not disturb the
  // sections that follow.
  ASSERT_EQ((*read.network)->buses.size(), 1u);
  // Without any value set there is no solver record.
  const auto none = read_raw(case_text(35, "GAUSS, ITMX=1\n0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n1\n"));
  ASSERT_TRUE(none.network);
  // A GAUSS record sets no typed field, so the network reports no solver settings instead of an
  // empty set of them.
  EXPECT_FALSE((*none.network)->solver);
}

// Both sections fill one list, so an index into it depends on fixed shunts being read first. The
// records tests rely on this when they address a switched shunt by its place after a fixed one.
TEST(PsseReaderFrame, ShuntsKeepFileOrderAcrossBothSections) {
  const std::string body = std::string{k_one_bus} +
                           "0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA\n1, '1', 1, 0.0, 10.0\n1, '2', 1, 0.0, 20.0\n"
                           "0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA\n"
                           "1, 1, 0, 1, 1.05, 0.95, 0, 100.0, '', 50.0, 2, 25.0\n";
  const auto read = read_raw(case_text(33, body));
  ASSERT_TRUE(read.network) << read.error_text();
  const auto& shunts = (*read.network)->shunts;
  ASSERT_EQ(shunts.size(), 3u);
  EXPECT_EQ(shunts[0].b, 10.0);
  EXPECT_EQ(shunts[1].b, 20.0);
  // The presence of a control is what tells a switched shunt from a fixed one in the shared list.
  EXPECT_TRUE(shunts[2].control);
}

// A load cannot exist without its bus, so the whole read fails. A pointer such as a regulated bus
// is treated more mildly: it is dropped with a finding.
TEST(PsseReaderFrame, ReferencesToUndeclaredBusesFailTheRead) {
  const auto read = read_raw(case_text(33, std::string{k_one_bus} + "0 / BEGIN LOAD DATA\n7, '1', 1, 1, 1, 1.0\n"));
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error_text(), "PSS/E .raw read error: load references unknown bus 7");
}

}  // namespace
}  // namespace kelvane::tx
