/*
 * Tests reading monitored-element text into a MonitoredSet and writing it back. Single statements,
 * branch blocks and interface blocks each have reader tests that compare the stored records and
 * the notes. Lines that do not fit are expected to be kept as text, either in the set or in the
 * block holding them, while a block without END fails the read. Writer tests fix the exact layout
 * and then feed it to the reader again.
 */
#include "tx/contingency/mon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tx/contingency/contingency_test_support.h"

namespace kelvane::tx {
namespace {

using Statement = MonitorStatement;
using ScopeKind = MonitorScope::Kind;
using testing::contingency_fixture;
using testing::note_lines;
using testing::without_lines;

DescriptionRead<MonitoredSet> mon_read_ok(const std::string& text) {
  auto read = read_monitored_elements(text);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : display_case_error(read.error()));
  // The failure is already recorded above; returning an empty result keeps value() from being
  // called on a failed read.
  if (!read.ok()) return {};
  return std::move(read).value();
}

// The number comes before the name here, unlike in MonitorScope itself, because most scopes in the
// tables have no name. Parts that a scope does not use stay zero or empty.
MonitorScope scope(ScopeKind kind, std::uint64_t number = 0, double kv = 0.0, std::string name = {}) {
  return MonitorScope{kind, std::move(name), number, kv};
}

TEST(MonitoredReader, EveryStatementRowInAndOutOfGrammar) {
  struct Case {
    std::string statement;
    std::optional<Statement> expected;  // none: kept as text
  };
  // A voltage range needs its low limit no higher than its high one: 1 1 passes and 1.05 0.95 does
  // not. A deviation takes one limit or two. 3WLOWVOLTAGE is accepted for branches but not for
  // ties. An INTERFACE line with a wrong rating opens no block; if it did, these one-line texts
  // would fail for want of an END.
  const Case cases[] = {
      {"MONITOR BRANCHES IN SUBSYSTEM 'A'", Statement::BranchesInSubsystem{"A", false}},
      {"MONITOR LINES FROM SUBSYSTEM 'A' 3WLOWVOLTAGE", Statement::BranchesInSubsystem{"A", true}},
      {"monitor ties in subsystem 'B'", Statement::TiesFromSubsystem{"B"}},
      {"monitor ties in subsystem 'A' 3WLOWVOLTAGE", std::nullopt},
      {"MONITOR BRANCHES IN AREA 1", std::nullopt},
      {"MONITOR BRANCHES IN SUBSYSTEM A B", std::nullopt},
      {"MONITOR VOLTAGE RANGE AREA 1 0.95 1.05", Statement::VoltageRange{scope(ScopeKind::area, 1), 0.95, 1.05}},
      {"MONITOR VOLTAGE RANGE AREA 1 1.05 0.95", std::nullopt},
      {"MONITOR VOLTAGE RANGE AREA 1 0.95", std::nullopt},
      {"MONITOR VOLTAGE RANGE KV 138 0.9 1.1", Statement::VoltageRange{scope(ScopeKind::kv, 0, 138), 0.9, 1.1}},
      {"MONITOR VOLTAGE RANGE ALL BUSES 1 1", Statement::VoltageRange{scope(ScopeKind::all_buses), 1, 1}},
      {"MONITOR VOLTAGE RANGE BUS 7 0.9 1.1", Statement::VoltageRange{scope(ScopeKind::bus, 7), 0.9, 1.1}},
      {"MONITOR VOLTAGE RANGE ZONE +3 0.9 1.1", Statement::VoltageRange{scope(ScopeKind::zone, 3), 0.9, 1.1}},
      {"MONITOR VOLTAGE RANGE OWNER 2 0.9 1.1", Statement::VoltageRange{scope(ScopeKind::owner, 2), 0.9, 1.1}},
      {"MONITOR VOLTAGE RANGE ZONE -3 0.9 1.1", std::nullopt},
      {"MONITOR VOLTAGE RANGE REGION 3 0.9 1.1", std::nullopt},
      {"MONITOR VOLTAGE RANGE BUS 7 0.9 nan", std::nullopt},
      {"MONITOR VOLTAGE DEVIATION ALL BUSES 0.03", Statement::VoltageDeviation{scope(ScopeKind::all_buses), 0.03, {}}},
      {"MONITOR VOLTAGE DEVIATION SUBSYSTEM 'C' 0.05 0.1",
       Statement::VoltageDeviation{scope(ScopeKind::subsystem, 0, 0, "C"), 0.05, 0.1}},
      {"MONITOR VOLTAGE DEVIATION AREA 1", std::nullopt},
      {"MONITOR VOLTAGE DEVIATION AREA 1 1 2 3", std::nullopt},
      {"MONITOR INTERFACE 'TIE-1' RATING 500 MVA", std::nullopt},
      {"MONITOR INTERFACE 'TIE-1' 500", std::nullopt},
      {"MONITOR", std::nullopt},
      {"WATCH BRANCHES", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const auto read = mon_read_ok(c.statement + "\n");
    if (c.expected) {
      EXPECT_EQ(read.set.statements, std::vector<Statement>{*c.expected});
      EXPECT_TRUE(read.notes.empty());
    } else {
      EXPECT_TRUE(read.set.statements.empty());
      EXPECT_EQ(read.set.retained, (std::vector<RetainedStatement>{{1, c.statement, false}}));
      EXPECT_EQ(note_lines(read.notes), (std::vector<std::string>{"READ.MON.STATEMENT_UNRECOGNIZED: line 1: statement "
                                                                  "kept as text: " + c.statement}));
    }
  }
}

TEST(MonitoredReader, BranchAndInterfaceBlocks) {
  const auto read = mon_read_ok(
      "/ h\nMONITOR BRANCHES\n   101 102\n   101 103 '2'\n/ ignored\n\n   101 X\n   1 2 3 4\n   5 6 ''\nEND\n"
      "MONITOR INTERFACE 'TIE-1' RATING 500 MW\n 201 202 1\nEND\nMONITOR INTERFACE X\nEND\n"
      "MONITOR LINES\n 1 2 \"a'\"b\"\nEND\n");
  EXPECT_EQ(read.set.header, (std::vector<std::string>{"/ h"}));
  ASSERT_EQ(read.set.statements.size(), 4u);
  // Unreadable rows stay with their block, so they can be written back inside it. A missing or
  // empty circuit becomes "1", and an interface without RATING has no value instead of zero. A
  // block may also end up with no branch, as the last one does.
  const std::vector<Statement> expected{
      Statement::Branches{{{101, 102, "1"}, {101, 103, "2"}, {5, 6, "1"}}, {{7, "101 X", false}, {8, "1 2 3 4", false}}},
      Statement::Interface{"TIE-1", 500.0, {{201, 202, "1"}}, {}},
      Statement::Interface{"X", std::nullopt, {}, {}},
      Statement::Branches{{}, {{17, "1 2 \"a'\"b\"", false}}},
  };
  EXPECT_EQ(read.set.statements, expected);
  EXPECT_EQ(note_lines(read.notes),
            (std::vector<std::string>{
                "READ.MON.SOURCE_MALFORMED: line 7: a monitored block line states no branch and was kept as text: "
                "101 X",
                "READ.MON.SOURCE_MALFORMED: line 8: a monitored block line states no branch and was kept as text: "
                "1 2 3 4",
                "READ.MON.SOURCE_MALFORMED: line 17: a value holding both quote characters has no written form, "
                "and the statement was kept as text: 1 2 \"a'\"b\""}));
}

TEST(MonitoredReader, NamesHoldingBothQuotesAndTextAfterEnd) {
  const auto read = mon_read_ok("MONITOR TIES FROM SUBSYSTEM \"a'\"b\"\nEND\nEND\nX\nY\n");
  EXPECT_TRUE(read.set.statements.empty());
  EXPECT_EQ(read.set.retained, (std::vector<RetainedStatement>{{1, "MONITOR TIES FROM SUBSYSTEM \"a'\"b\"", false},
                                                               {4, "X", true},
                                                               {5, "Y", true}}));
  EXPECT_EQ(read.notes.size(), 2u);
  EXPECT_EQ(read.notes[0].code(), "READ.MON.SOURCE_MALFORMED");
  EXPECT_EQ(read.notes[1].message, "line 4: text follows the file END");
}

TEST(MonitoredReader, OpenBlocksFailTheRead) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The message names the block's opening line, and a block opened with LINES is reported as
  // MONITOR BRANCHES.
  const Case cases[] = {
      {"\n\n\nMONITOR INTERFACE 'X'\n 1 2\n", "line 4: MONITOR INTERFACE 'X' has no END"},
      {"MONITOR LINES\n", "line 1: MONITOR BRANCHES has no END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_monitored_elements(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(display_case_error(read.error()), "psse monitored elements read error: " + c.message);
  }
}

TEST(MonitoredWriter, TemplatesAndLayout) {
  EXPECT_EQ(write_monitored_elements(MonitoredSet{}), "END\n");
  // Reals are written here with at least one decimal, so 138 becomes 138.0.
  EXPECT_EQ(format_monitor_scope(scope(ScopeKind::kv, 0, 138)), "KV 138.0");
  EXPECT_EQ(format_monitor_scope(scope(ScopeKind::subsystem, 0, 0, "it's")), "SUBSYSTEM \"it's\"");
  // Branch rows have six-column bus numbers and no TO between them; 1234567 runs wider. Rows kept
  // as text follow the branches and come before END, so they stay in the block when read again.
  EXPECT_EQ(write_monitored_block("HEAD", {{1, 1234567, "a b"}}, {{3, "KEPT", false}}),
            "HEAD\n     1 1234567 'a b'\nKEPT\nEND\n");
  MonitoredSet set;
  set.header = {"/ h"};
  // Statements are written in list order and not grouped by kind. A deviation with no second limit
  // writes one number, which keeps it distinct from one whose second limit is given.
  set.statements = {Statement::BranchesInSubsystem{"A' B", true},
                    Statement::TiesFromSubsystem{"T"},
                    Statement::Branches{{}, {}},
                    Statement::Interface{"TIE-1", 500.0, {{201, 202, "1"}}, {}},
                    Statement::VoltageRange{scope(ScopeKind::zone, 3), 0.95, 1.05},
                    Statement::VoltageDeviation{scope(ScopeKind::all_buses), 0.03, {}},
                    Statement::VoltageDeviation{scope(ScopeKind::owner, 2), 0.03, 1}};
  set.retained = {{9, "AFTER", true}, {8, "BEFORE", false}};
  const std::string written = write_monitored_elements(set);
  // Subsystem and interface names are quoted even when plain, as in 'T', but the circuit 1 is not.
  EXPECT_EQ(written,
            "/ h\n"
            "MONITOR BRANCHES IN SUBSYSTEM \"A' B\" 3WLOWVOLTAGE\n"
            "MONITOR TIES FROM SUBSYSTEM 'T'\n"
            "MONITOR BRANCHES\n"
            "END\n"
            "MONITOR INTERFACE 'TIE-1' RATING 500.0 MW\n"
            "   201    202 1\n"
            "END\n"
            "MONITOR VOLTAGE RANGE ZONE 3 0.95 1.05\n"
            "MONITOR VOLTAGE DEVIATION ALL BUSES 0.03\n"
            "MONITOR VOLTAGE DEVIATION OWNER 2 0.03 1.0\n"
            "BEFORE\n"
            "END\n"
            "AFTER\n");
  // Read back, only the order of the retained statements and their lines differ.
  std::swap(set.retained[0], set.retained[1]);
  EXPECT_EQ(without_lines(mon_read_ok(written).set), without_lines(set));
}

TEST(MonitoredWriter, ReadWriteReadKeepsTheSet) {
  const auto first = mon_read_ok(contingency_fixture("sample.mon"));
  // Checking the count first stops the test if the sample was not read as intended, before the
  // round trip is judged.
  ASSERT_EQ(first.set.statements.size(), 8u);
  const std::string written = write_monitored_elements(first.set);
  const auto second = mon_read_ok(written);
  EXPECT_EQ(without_lines(second.set), without_lines(first.set)) << written;
  // A second write must reproduce the first text, which shows that the layout itself does not
  // change what is read.
  EXPECT_EQ(write_monitored_elements(second.set), written);
}

}  // namespace
}  // namespace kelvane::tx
