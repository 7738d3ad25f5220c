/*
 * Takes subsystem descriptions from text to a SubsystemSet and back. One test drives the selector
 * parser on single lines, the next ones read whole texts, and the last ones write sets and read
 * them again. Statements that cannot be interpreted are expected to survive as retained text with
 * a line number and a note, while a block left open fails the whole read. Texts that must read go
 * through sub_read_ok, which reports a failure and hands back an empty result.
 */
#include "tx/contingency/sub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/contingency/contingency_test_support.h"

namespace kelvane::tx {
namespace {

using Kind = SubsystemSelector::Kind;
using testing::contingency_fixture;
using testing::note_lines;
using testing::without_lines;

// Returns a value, so it cannot use ASSERT, which needs a void function. After a failed read the
// caller goes on with an empty set and should check sizes before indexing.
DescriptionRead<SubsystemSet> sub_read_ok(const std::string& text) {
  auto read = read_subsystems(text);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : display_case_error(read.error()));
  if (!read.ok()) return {};
  return std::move(read).value();
}

// A selector with one number is stored as a range with equal ends, so AREA 1 is range(area, 1, 1).
SubsystemSelector range(Kind kind, std::uint64_t lo, std::uint64_t hi) { return SubsystemSelector::range(kind, lo, hi); }

TEST(SubsystemSelectors, ParseRuns) {
  struct Case {
    std::string line;
    SelectorRun::Outcome outcome;
    std::vector<SubsystemSelector> selectors;
    // True when an END on the same line closed the run, as in "SUBSYSTEM 'NORTH' AREA 1 END".
    bool ended;
  };
  using Outcome = SelectorRun::Outcome;
  // A singular keyword takes one number and a plural takes two. AREAS 5 2 keeps its reversed ends,
  // but KVRANGE 230 100 is malformed. A line whose first word starts no selector is unrecognized.
  // One that starts well and then breaks, such as AREA 1 FOO, is malformed and yields no
  // selectors, not even AREA 1.
  const Case cases[] = {
      {"AREA 1 ZONE 3 KVRANGE 100 230", Outcome::read,
       {range(Kind::area, 1, 1), range(Kind::zone, 3, 3), SubsystemSelector::kv(100, 230)}, false},
      {"areas 5 2 owners 1 +9 END", Outcome::read, {range(Kind::area, 5, 2), range(Kind::owner, 1, 9)}, true},
      {"BUS 7 BUSES 10 20 OWNER 4", Outcome::read,
       {range(Kind::bus, 7, 7), range(Kind::bus, 10, 20), range(Kind::owner, 4, 4)}, false},
      {"ZONES 1 2", Outcome::read, {range(Kind::zone, 1, 2)}, false},
      {"KVRANGE 100 100", Outcome::read, {SubsystemSelector::kv(100, 100)}, false},
      {"AREA", Outcome::malformed, {}, false},
      {"AREA X", Outcome::malformed, {}, false},
      {"BUSES 10", Outcome::malformed, {}, false},
      {"BUSES 10 -20", Outcome::malformed, {}, false},
      {"KVRANGE 230 100", Outcome::malformed, {}, false},
      {"KVRANGE 100 inf", Outcome::malformed, {}, false},
      {"AREA 1 FOO", Outcome::malformed, {}, false},
      {"AREA 1 END X", Outcome::malformed, {}, false},
      {"FOO 1", Outcome::unrecognized, {}, false},
      {"END X", Outcome::unrecognized, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto lines = lex_statement_lines(c.line);
    const auto upper = uppercase_tokens(lines[0].tokens);
    // The original and upper-case tokens are passed side by side, and the run starts at token 0.
    const SelectorRun run = parse_selectors(lines[0].tokens, upper, 0);
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(run.selectors, c.selectors);
    EXPECT_EQ(run.ended, c.ended);
  }
}

TEST(SubsystemReader, SubsystemsAndJoinGroups) {
  const auto read = sub_read_ok(
      "SUBSYSTEM 'NORTH' AREA 1 END\n"
      "system 'x'\n"
      "   JOIN AREA 2\n   END\n"
      "   JOIN 'EAST'\n      ZONE 5 BUSES 10 20\n   END\n"
      "   JOIN END\n"
      "END\n"
      "SUBSYSTEM 'EMPTY'\nEND\n"
      "SUBSYSTEM\nAREA 3\nJOIN ZONE 4 END\nEND\n");
  ASSERT_EQ(read.set.subsystems.size(), 4u);
  // Selectors outside a JOIN go into a group whose join is nullopt. That differs from JoinName{},
  // which stands for a JOIN without a name.
  EXPECT_EQ(read.set.subsystems[0], (Subsystem{"NORTH", {SelectorGroup{std::nullopt, {range(Kind::area, 1, 1)}, {}}}, {}}));
  // JOIN END still leaves a group, though an empty one, so the third group here must not vanish.
  EXPECT_EQ(read.set.subsystems[1],
            (Subsystem{"x",
                       {SelectorGroup{JoinName{}, {range(Kind::area, 2, 2)}, {}},
                        SelectorGroup{JoinName{"EAST"}, {range(Kind::zone, 5, 5), range(Kind::bus, 10, 20)}, {}},
                        SelectorGroup{JoinName{}, {}, {}}},
                       {}}));
  // With no selectors and no JOIN there is no group at all, not one empty group.
  EXPECT_EQ(read.set.subsystems[2], (Subsystem{"EMPTY", {}, {}}));
  // A subsystem without a name is named after its line, which a stored set accepts.
  EXPECT_EQ(read.set.subsystems[3], (Subsystem{"UNNAMED_12",
                                               {SelectorGroup{std::nullopt, {range(Kind::area, 3, 3)}, {}},
                                                SelectorGroup{JoinName{}, {range(Kind::zone, 4, 4)}, {}}},
                                               {}}));
  ASSERT_EQ(read.notes.size(), 1u);
  EXPECT_EQ(read.notes[0].message, "line 12: SUBSYSTEM states no name; the subsystem is named UNNAMED_12");
}

TEST(SubsystemReader, KeepsWhatItCannotReadAsText) {
  const auto read = sub_read_ok(
      "SUBSYSTEM 'A' AREA X\n"
      "   AREA\n"
      "   FOO 1\n"
      "   JOIN 'J'\n      AREA 1 FOO\n      JOIN AREA 2\n   END\n"
      "   KVRANGE 230 100\n"
      "END\n"
      "SUBSYSTEM \"a'\"b\"\n"
      "ORPHAN\n"
      "END\n"
      "END\n"
      "LATE 1\nLATE 2\n");
  ASSERT_EQ(read.set.subsystems.size(), 1u);
  const Subsystem& a = read.set.subsystems[0];
  EXPECT_EQ(a.retained, (std::vector<RetainedStatement>{
                            {1, "AREA X", false}, {2, "AREA", false}, {3, "FOO 1", false}, {8, "KVRANGE 230 100", false}}));
  ASSERT_EQ(a.groups.size(), 1u);
  EXPECT_EQ(a.groups[0].retained,
            (std::vector<RetainedStatement>{{5, "AREA 1 FOO", false}, {6, "JOIN AREA 2", false}}));
  EXPECT_EQ(read.set.retained, (std::vector<RetainedStatement>{{10, "SUBSYSTEM \"a'\"b\"", false},
                                                               {11, "ORPHAN", false},
                                                               {14, "LATE 1", true},
                                                               {15, "LATE 2", true}}));
  // Both LATE lines are retained, but text after the END is noted once, at its first line.
  EXPECT_EQ(note_lines(read.notes),
            (std::vector<std::string>{
                "READ.SUB.SOURCE_MALFORMED: line 1: a selector states no number and was kept as text: AREA X",
                "READ.SUB.SOURCE_MALFORMED: line 2: a selector states no number and was kept as text: AREA",
                "READ.SUB.STATEMENT_UNRECOGNIZED: line 3: statement kept as text: FOO 1",
                "READ.SUB.SOURCE_MALFORMED: line 5: a selector states no number and was kept as text: AREA 1 FOO",
                "READ.SUB.STATEMENT_UNRECOGNIZED: line 6: statement kept as text: JOIN AREA 2",
                "READ.SUB.SOURCE_MALFORMED: line 8: a selector states no number and was kept as text: KVRANGE 230 100",
                "READ.SUB.SOURCE_MALFORMED: line 10: a value holding both quote characters has no written form, and "
                "the statement was kept as text: SUBSYSTEM \"a'\"b\"",
                "READ.SUB.STATEMENT_UNRECOGNIZED: line 11: statement kept as text: ORPHAN",
                "READ.SUB.TEXT_AFTER_END: line 14: text follows the file END"}));
}

TEST(SubsystemReader, OpenBlocksFailTheRead) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"SUBSYSTEM 'A'\n JOIN\n AREA 1\n", "line 2: JOIN has no END"},
      {"\nSUBSYSTEM 'A'\n AREA 1\n", "line 2: SUBSYSTEM 'A' has no END"},
      {"SUBSYSTEM 'A'\nSYSTEM 'B'\nEND\n", "line 2: SUBSYSTEM starts before subsystem 'A' reached END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_subsystems(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(display_case_error(read.error()), "psse subsystem read error: " + c.message);
  }
}

TEST(SubsystemWriter, NumbersSelectorsAndLayout) {
  struct Number {
    double value;
    const char* text;
  };
  // Whole values keep a ".0", and small ones are written out in full, without an exponent.
  const Number numbers[] = {{138, "138.0"}, {0.5, "0.5"}, {-12, "-12.0"}, {1e-7, "0.0000001"}, {230.25, "230.25"}};
  for (const Number& n : numbers) EXPECT_EQ(format_kv_number(n.value), n.text);
  EXPECT_EQ(format_selector(range(Kind::area, 1, 1)), "AREA 1");
  // The ends are written as stored, even reversed. Only equal ends give the singular keyword, as
  // in AREA 1 above.
  EXPECT_EQ(format_selector(range(Kind::zone, 5, 2)), "ZONES 5 2");
  EXPECT_EQ(format_selector(range(Kind::owner, 3, 3)), "OWNER 3");
  EXPECT_EQ(format_selector(range(Kind::bus, 10, 20)), "BUSES 10 20");
  EXPECT_EQ(format_selector(SubsystemSelector::kv(100, 230)), "KVRANGE 100.0 230.0");

  // Even an empty set needs the END that closes the file.
  EXPECT_EQ(write_subsystems(SubsystemSet{}), "END\n");
  SubsystemSet set;
  set.header = {"/ h"};
  set.subsystems = {Subsystem{"A' B",
                              {SelectorGroup{std::nullopt, {range(Kind::area, 1, 1)}, {}},
                               SelectorGroup{JoinName{}, {range(Kind::zone, 2, 2)}, {RetainedStatement{7, "FOO", false}}},
                               SelectorGroup{JoinName{"E"}, {}, {}}},
                              {RetainedStatement{9, "BAR", false}}}};
  // Listed in the opposite order from the output on purpose: the flag, not the position, puts
  // ORPHAN before the final END and LATE after it.
  set.retained = {{20, "LATE", true}, {12, "ORPHAN", false}};
  const std::string written = write_subsystems(set);
  // The apostrophe in the name forces double quotes. Retained text goes back without indentation,
  // inside the block that held it.
  EXPECT_EQ(written,
            "/ h\n"
            "SUBSYSTEM \"A' B\"\n"
            "   AREA 1\n"
            "   JOIN\n"
            "   ZONE 2\n"
            "FOO\n"
            "   END\n"
            "   JOIN 'E'\n"
            "   END\n"
            "BAR\n"
            "END\n"
            "ORPHAN\n"
            "END\n"
            "LATE\n");
  // The name with an apostrophe and a blank reads back whole.
  EXPECT_EQ(sub_read_ok(written).set.subsystems[0].name, "A' B");
}

TEST(SubsystemWriter, ReadWriteReadKeepsTheSet) {
  const auto first = sub_read_ok(contingency_fixture("sample.sub"));
  ASSERT_EQ(first.set.subsystems.size(), 3u);
  const std::string written = write_subsystems(first.set);
  const auto second = sub_read_ok(written);
  // Line numbers are left out because the writer lays the text out afresh, so statements may move
  // to other lines.
  EXPECT_EQ(without_lines(second.set), without_lines(first.set)) << written;
  // Writing the second set must repeat the text exactly: one pass reaches a form that no longer
  // changes.
  EXPECT_EQ(write_subsystems(second.set), written);
}

}  // namespace
}  // namespace kelvane::tx
