/*
 * Tests reading contingency text into a ContingencySet and writing it back. Reader tests pass
 * short texts to read_contingencies and compare both the stored records and the notes, whose line
 * numbers refer to the input. Statements outside the grammar are expected to survive as text with
 * a note, while an unclosed block fails the whole read. Writer tests compare exact output, and
 * then read it back where the round trip matters.
 */
#include "tx/contingency/mod.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tx/contingency/contingency_test_support.h"

namespace kelvane::tx {
namespace {

using Action = ContingencyAction;
using testing::contingency_fixture;
using testing::note_lines;
using testing::without_lines;

// A failed read is recorded as a test failure and an empty result is returned, so the caller
// carries on with empty lists. EXPECT is used because the fatal ASSERT macros need a function that
// returns void.
DescriptionRead<ContingencySet> contingency_mod_read_ok(const std::string& text) {
  auto read = read_contingencies(text);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : display_case_error(read.error()));
  if (!read.ok()) return {};
  return std::move(read).value();
}

// The one action of "CONTINGENCY C\n{statement}\nEND\n".
std::optional<Action> single_action(const std::string& statement, std::vector<core::Diagnostic>* notes = nullptr) {
  auto read = contingency_mod_read_ok("CONTINGENCY C\n" + statement + "\nEND\n");
  // A statement that yields no action, or several, gives no value, and in that case the caller's
  // notes are left untouched.
  if (read.set.cases.size() != 1 || read.set.cases[0].actions.size() != 1) return std::nullopt;
  if (notes != nullptr) *notes = read.notes;
  return read.set.cases[0].actions[0];
}

// Builds the action expected for a statement kept as text, so a table row can show input and kept
// text side by side.
Action unrecognized(const std::string& text) { return Action{Action::Unrecognized{text}}; }

TEST(ContingencyReader, EveryActionRowInAndOutOfGrammar) {
  struct Case {
    std::string statement;
    Action expected;
  };
  const Change set_50_percent{ChangeOp::set, 50.0, ChangeUnit::percent};
  // BUS may be left out after FROM, TO and AT, but DISCONNECT BUS needs it. An empty circuit
  // becomes "1" and ' 3 ' is trimmed to "3", whereas an empty machine, shunt or load id stays
  // empty, and a missing shunt or load id stays distinct from it as no value. SET takes TO, the
  // other changes take BY. The percent sign may touch the number or stand apart, and a negative
  // amount keeps its sign: DECREASE BY -3 stays a decrease of -3.
  const Case cases[] = {
      {"open line from bus 1 to bus 2", Action::OpenBranch{1, 2, "1"}},
      {"OPEN LINE FROM 1 TO 2 CKT A", Action::OpenBranch{1, 2, "A"}},
      {"TRIP BRANCH FROM BUS 1 TO BUS 2 CIRCUIT ''", Action::OpenBranch{1, 2, "1"}},
      {"DISCONNECT LINE FROM BUS 1 TO 2 CIRCUITS ' 3 '", Action::OpenBranch{1, 2, "3"}},
      {"OPEN LINE FROM BUS 1 TO BUS 2 CIRCUT X", Action::OpenBranch{1, 2, "X"}},
      {"OPEN LINE FROM BUS 1 TO BUS 2 'CKT' Y", Action::OpenBranch{1, 2, "Y"}},
      {"OPEN LINE FROM BUS 1 TO BUS 2 CKT A B", unrecognized("OPEN LINE FROM BUS 1 TO BUS 2 CKT A B")},
      {"OPEN LINE FROM BUS 1 TO BUS 2 CKT", unrecognized("OPEN LINE FROM BUS 1 TO BUS 2 CKT")},
      {"OPEN LINE FROM BUS 1 TO BUS 2 X", unrecognized("OPEN LINE FROM BUS 1 TO BUS 2 X")},
      {"OPEN LINE 1 TO 2", unrecognized("OPEN LINE 1 TO 2")},
      {"OPEN LINE FROM BUS 1 TO BUS 2 TO BUS 3 CIRCUIT 1", Action::OpenThreeWinding{{1, 2, 3}, "1"}},
      {"OPEN THREEWINDING AT BUS 3 TO BUS 1 TO BUS 2", Action::OpenThreeWinding{{3, 1, 2}, "1"}},
      {"TRIP THREEWINDING AT 1 TO 2 TO 3 CKT 'T 1'", Action::OpenThreeWinding{{1, 2, 3}, "T 1"}},
      {"OPEN THREEWINDING AT BUS 1 TO BUS 2", unrecognized("OPEN THREEWINDING AT BUS 1 TO BUS 2")},
      {"REMOVE UNIT 1 FROM BUS 7", Action::RemoveMachine{7, "1"}},
      {"TRIP MACHINE 'G 2' FROM 7", Action::RemoveMachine{7, "G 2"}},
      {"REMOVE UNIT FROM BUS 7", unrecognized("REMOVE UNIT FROM BUS 7")},
      {"ADD MACHINE 3 TO BUS 9", Action::AddMachine{9, "3"}},
      {"ADD UNIT '' TO 9", Action::AddMachine{9, ""}},
      {"ADD MACHINE 3 FROM BUS 9", unrecognized("ADD MACHINE 3 FROM BUS 9")},
      {"REMOVE SHUNT FROM BUS 7", Action::RemoveShunt{7, std::nullopt}},
      {"REMOVE SHUNT 1 FROM BUS 7", Action::RemoveShunt{7, "1"}},
      {"TRIP SHUNT '' FROM 7", Action::RemoveShunt{7, ""}},
      {"REMOVE SWSHUNT FROM BUS 7", Action::RemoveSwitchedShunt{7}},
      {"REMOVE SWSHUNT 1 FROM BUS 7", unrecognized("REMOVE SWSHUNT 1 FROM BUS 7")},
      {"REMOVE LOAD FROM 4", Action::RemoveLoad{4, std::nullopt}},
      {"TRIP LOAD 'L 1' FROM BUS 4", Action::RemoveLoad{4, "L 1"}},
      {"REMOVE LOAD 1 FROM BUS 4 5", unrecognized("REMOVE LOAD 1 FROM BUS 4 5")},
      {"DISCONNECT BUS 101", Action::DisconnectBus{101}},
      {"DISCONNECT 101", unrecognized("DISCONNECT 101")},
      {"DISCONNECT BUS 101 X", unrecognized("DISCONNECT BUS 101 X")},
      {"DISCONNECT BUS -1", unrecognized("DISCONNECT BUS -1")},
      {"SET BUS 10 GENERATION TO 50 PERCENT", Action::ChangeGeneration{10, set_50_percent}},
      {"INCREASE 10 LOAD BY 5%", Action::ChangeLoad{10, Change{ChangeOp::increase, 5.0, ChangeUnit::percent}}},
      {"DECREASE BUS 10 LOAD BY -3 MW", Action::ChangeLoad{10, Change{ChangeOp::decrease, -3.0, ChangeUnit::mw}}},
      {"raise bus 10 generation by 0 %", Action::ChangeGeneration{10, Change{ChangeOp::increase, 0.0, ChangeUnit::percent}}},
      {"SET BUS 10 LOAD BY 5 MW", unrecognized("SET BUS 10 LOAD BY 5 MW")},
      {"INCREASE BUS 10 LOAD TO 5 MW", unrecognized("INCREASE BUS 10 LOAD TO 5 MW")},
      {"INCREASE BUS 10 LOAD BY inf MW", unrecognized("INCREASE BUS 10 LOAD BY inf MW")},
      {"INCREASE BUS 10 LOAD BY 10", unrecognized("INCREASE BUS 10 LOAD BY 10")},
      {"INCREASE BUS 10 LOAD BY 5% MW", unrecognized("INCREASE BUS 10 LOAD BY 5% MW")},
      {"INCREASE BUS 10 LOAD BY 5 KW", unrecognized("INCREASE BUS 10 LOAD BY 5 KW")},
      {"MOVE 10 MW FROM BUS 1 TO BUS 2", unrecognized("MOVE 10 MW FROM BUS 1 TO BUS 2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    std::vector<core::Diagnostic> notes;
    // The added blanks show that kept text is trimmed at both ends, since the expected text has
    // none.
    const auto action = single_action("  " + c.statement + "  ", &notes);
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(*action, c.expected);
    // A kept statement must produce exactly one note quoting it, and a recognized one must produce
    // none, so a row also fails when a good statement draws a warning.
    if (c.expected.get_if<Action::Unrecognized>()) {
      EXPECT_EQ(note_lines(notes),
                (std::vector<std::string>{"READ.CON.STATEMENT_UNRECOGNIZED: line 2: statement kept as text: " +
                                          c.statement}));
    } else {
      EXPECT_TRUE(notes.empty());
    }
  }
}

TEST(ContingencyReader, RefusesValuesHoldingBothQuotes) {
  // The double quote after it's is followed by x, so it does not close the token, and the id
  // becomes it's"x. The statement otherwise fits the grammar; it is refused because the writer has
  // no quotes left to wrap such an id in.
  const std::string statement = "REMOVE MACHINE \"it's\"x\" FROM BUS 1";
  std::vector<core::Diagnostic> notes;
  const auto action = single_action(statement, &notes);
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(*action, unrecognized(statement));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code(), "READ.CON.SOURCE_MALFORMED");
  EXPECT_EQ(notes[0].message,
            "line 2: a value holding both quote characters has no written form, and the statement was kept as "
            "text: " + statement);

  // A case name of that kind opens no case: its END is then the file END.
  const auto read = contingency_mod_read_ok("CONTINGENCY \"a'\"b\"\nDISCONNECT BUS 1\nEND\nDISCONNECT BUS 2\n");
  EXPECT_TRUE(read.set.cases.empty());
  ASSERT_EQ(read.set.retained.size(), 3u);
  EXPECT_EQ(read.set.retained[0], (RetainedStatement{1, "CONTINGENCY \"a'\"b\"", false}));
  EXPECT_EQ(read.set.retained[2], (RetainedStatement{4, "DISCONNECT BUS 2", true}));
  EXPECT_EQ(read.notes[0].code(), "READ.CON.SOURCE_MALFORMED");
}

TEST(ContingencyReader, HeaderCasesAndTextAfterEnd) {
  const auto only_comments = contingency_mod_read_ok("/ one\n\n  # two\nCOM three\n");
  // Header comments keep their leading blanks, and the blank line between them is dropped.
  EXPECT_EQ(only_comments.set.header, (std::vector<std::string>{"/ one", "  # two", "COM three"}));
  EXPECT_EQ(without_lines(only_comments.set), (ContingencySet{only_comments.set.header, {}, {}, {}, {}}));

  const auto read = contingency_mod_read_ok("/ h\nCONTINGENCY\nEND\n/ dropped\nCONTINGENCY 'LINE 1-2' X 'Y'\nEND\nEND\nA\nEND\nB\n");
  EXPECT_EQ(read.set.header, (std::vector<std::string>{"/ h"}));
  ASSERT_EQ(read.set.cases.size(), 2u);
  // An unlabelled case is named after its line, which a stored set needs; the note says so.
  EXPECT_EQ(read.set.cases[0].name, "UNNAMED_2");
  EXPECT_EQ(read.set.cases[1].name, "LINE 1-2");
  EXPECT_EQ(read.set.retained,
            (std::vector<RetainedStatement>{{8, "A", true}, {9, "END", true}, {10, "B", true}}));
  EXPECT_EQ(note_lines(read.notes),
            (std::vector<std::string>{
                "READ.CON.SOURCE_MALFORMED: line 2: CONTINGENCY states no case name; the case is named UNNAMED_2",
                "READ.CON.SOURCE_MALFORMED: line 5: CONTINGENCY states more than a case name, and the tokens after "
                "it are not kept: X Y",
                "READ.CON.TEXT_AFTER_END: line 8: text follows the file END"}));
}

TEST(ContingencyReader, DispatchBlocksAreKeptAsText) {
  const auto read = contingency_mod_read_ok(
      "CONTINGENCY A\nDISPATCH\n  detail one\n/ comment kept\nEND\nDISCONNECT BUS 1\nEND\nDEFAULT DISPATCH x\n  y\n"
      "END\n");
  ASSERT_EQ(read.set.cases.size(), 1u);
  // A block becomes one text: its lines are trimmed, joined with line feeds, and kept with their
  // comments and the closing END. Inside a case it takes its place among the actions, so their
  // order is preserved.
  EXPECT_EQ(read.set.cases[0].actions,
            (std::vector<Action>{unrecognized("DISPATCH\ndetail one\n/ comment kept\nEND"),
                                 Action{Action::DisconnectBus{1}}}));
  // Outside a case the block becomes one retained statement, numbered by its first line. The note
  // likewise quotes only that line.
  EXPECT_EQ(read.set.retained, (std::vector<RetainedStatement>{{8, "DEFAULT DISPATCH x\ny\nEND", false}}));
  EXPECT_EQ(note_lines(read.notes),
            (std::vector<std::string>{"READ.CON.STATEMENT_UNRECOGNIZED: line 2: dispatch block kept as text: DISPATCH",
                                      "READ.CON.STATEMENT_UNRECOGNIZED: line 8: dispatch block kept as text: DEFAULT "
                                      "DISPATCH x"}));
}

TEST(ContingencyReader, AutomaticEntriesAndSkipBlocks) {
  const auto read = contingency_mod_read_ok(
      "SINGLE BRANCH IN SUBSYSTEM 'AREA 1' 3WLOWVOLTAGE\ndouble unit from subsystem South\nSINGLE TIE FROM "
      "SUBSYSTEM X\nSINGLE MACHINE IN SUBSYSTEM Y\nSINGLE BRANCH IN SUBSYSTEM X EXTRA\nDOUBLE LINE IN AREA X\n"
      "SKIP\n 1 TO 2\n FROM BUS 3 TO BUS 4 CKT 2\n 5 6 7\nEND\n");
  // IN and FROM are interchangeable here, and MACHINE is read as a unit. Keywords match in either
  // case, but the subsystem name keeps its spelling, as South shows.
  EXPECT_EQ(read.set.automatic,
            (std::vector<AutomaticSpec>{{ContingencyOrder::single, ContingencyTarget::branch, "AREA 1", true},
                                        {ContingencyOrder::double_, ContingencyTarget::unit, "South", false},
                                        {ContingencyOrder::single, ContingencyTarget::tie, "X", false},
                                        {ContingencyOrder::single, ContingencyTarget::unit, "Y", false}}));
  // A SKIP row without a circuit means circuit "1", the same default as for an opened branch.
  EXPECT_EQ(read.set.skips, (std::vector<SkipRule>{{1, 2, "1"}, {3, 4, "2"}}));
  EXPECT_EQ(read.set.retained, (std::vector<RetainedStatement>{{5, "SINGLE BRANCH IN SUBSYSTEM X EXTRA", false},
                                                               {6, "DOUBLE LINE IN AREA X", false},
                                                               {10, "5 6 7", false}}));
  EXPECT_EQ(note_lines(read.notes),
            (std::vector<std::string>{
                "READ.CON.STATEMENT_UNRECOGNIZED: line 5: statement kept as text: SINGLE BRANCH IN SUBSYSTEM X EXTRA",
                "READ.CON.STATEMENT_UNRECOGNIZED: line 6: statement kept as text: DOUBLE LINE IN AREA X",
                "READ.CON.SOURCE_MALFORMED: line 10: a SKIP line states no branch and was kept as text: 5 6 7"}));
}

TEST(ContingencyReader, OpenBlocksFailTheRead) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The reported line is where the open block starts, not where the text runs out. With a dispatch
  // block open inside a case, the inner block is the one named. A CONTINGENCY inside an open case
  // fails at its own line, even though an END follows.
  const Case cases[] = {
      {"\n\nCONTINGENCY A\nDISCONNECT BUS 1\n", "line 3: CONTINGENCY 'A' has no END"},
      {"CONTINGENCY A\nGEN 1 DISPATCH\n", "line 2: a dispatch block has no END"},
      {"DISPATCH\n", "line 1: a dispatch block has no END"},
      {"SKIP\n1 TO 2\n", "line 1: SKIP has no END"},
      {"CONTINGENCY A\nCONTINGENCY B\nEND\n", "line 2: CONTINGENCY starts before case 'A' reached END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_contingencies(c.text);
    // The read has to have failed before error() is asked for, so this check stops the test.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), CaseErrorKind::FormatRead);
    EXPECT_EQ(display_case_error(read.error()), "psse contingency read error: " + c.message);
    EXPECT_EQ(case_error_entry(read.error().kind()).code, "PARSE.SOURCE.MALFORMED");
  }
  // A text without a file END is accepted.
  EXPECT_TRUE(read_contingencies("CONTINGENCY A\nEND\n").ok());
}

TEST(ContingencyReader, NotesStopAtTheirBudget) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "NONSENSE\n";
  const auto read = contingency_mod_read_ok(text);
  // The budget limits notes, not data: the 20 statements are retained although just 16 of them are
  // reported, with the suppression note as number 17.
  EXPECT_EQ(read.set.retained.size(), 20u);
  ASSERT_EQ(read.notes.size(), 17u);
  EXPECT_EQ(read.notes[16].code(), "READ.CON.NOTES_TRUNCATED");
}

TEST(ContingencyWriter, ActionTemplates) {
  struct Case {
    Action action;
    std::string text;
  };
  // Bus numbers are right-aligned in six columns, so 101 gets three extra blanks and 1234567
  // simply runs wider. The SET, INCREASE and DECREASE forms write the bus without padding. Amounts
  // use a short form: 50 has no decimal point and 0.0001 no exponent. An empty machine id is
  // written as '' so that the statement keeps its id token.
  const Case cases[] = {
      {Action::OpenBranch{101, 102, "1"}, "OPEN LINE FROM BUS    101 TO BUS    102 CIRCUIT 1"},
      {Action::OpenBranch{1234567, 7, "A 1"}, "OPEN LINE FROM BUS 1234567 TO BUS      7 CIRCUIT 'A 1'"},
      {Action::OpenThreeWinding{{1, 22, 333}, "T"}, "OPEN THREEWINDING AT BUS      1 TO BUS     22 TO BUS    333 CIRCUIT T"},
      {Action::RemoveMachine{5, ""}, "REMOVE MACHINE '' FROM BUS      5"},
      {Action::AddMachine{5, "it's"}, "ADD MACHINE \"it's\" TO BUS      5"},
      {Action::RemoveShunt{5, "1"}, "REMOVE SHUNT 1 FROM BUS      5"},
      {Action::RemoveShunt{5, std::nullopt}, "REMOVE SHUNT FROM BUS      5"},
      {Action::RemoveSwitchedShunt{5}, "REMOVE SWSHUNT FROM BUS      5"},
      {Action::RemoveLoad{5, "/x"}, "REMOVE LOAD '/x' FROM BUS      5"},
      {Action::RemoveLoad{5, std::nullopt}, "REMOVE LOAD FROM BUS      5"},
      {Action::DisconnectBus{999999}, "DISCONNECT BUS 999999"},
      {Action::ChangeGeneration{7, Change{ChangeOp::set, 50, ChangeUnit::percent}}, "SET BUS 7 GENERATION TO 50 PERCENT"},
      {Action::ChangeLoad{7, Change{ChangeOp::decrease, 0.5, ChangeUnit::mw}}, "DECREASE BUS 7 LOAD BY 0.5 MW"},
      {Action::ChangeLoad{7, Change{ChangeOp::increase, 10, ChangeUnit::mw}}, "INCREASE BUS 7 LOAD BY 10 MW"},
      {Action::ChangeLoad{7, Change{ChangeOp::increase, 2.5, ChangeUnit::percent}}, "INCREASE BUS 7 LOAD BY 2.5 PERCENT"},
      {Action::ChangeGeneration{7, Change{ChangeOp::decrease, -3, ChangeUnit::mw}}, "DECREASE BUS 7 GENERATION BY -3 MW"},
      {Action::ChangeLoad{7, Change{ChangeOp::set, 0.0001, ChangeUnit::mw}}, "SET BUS 7 LOAD TO 0.0001 MW"},
      {Action::Unrecognized{"DISPATCH\nx\nEND"}, "DISPATCH\nx\nEND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_contingency_action(c.action), c.text);
    // Each statement reads back as the action it was written from.
    if (!c.action.get_if<Action::Unrecognized>()) {
      // Comparing the optional directly is enough: if the text did not give one action, it holds
      // no value and the check fails without reading it.
      EXPECT_EQ(single_action(c.text), c.action);
    }
  }
}

TEST(ContingencyWriter, SetLayout) {
  // An empty set still gets its file END, but no empty SKIP block.
  EXPECT_EQ(write_contingencies(ContingencySet{}), "END\n");
  ContingencySet set;
  set.header = {"/ h"};
  set.automatic = {{ContingencyOrder::single, ContingencyTarget::branch, "AREA 1", false},
                   {ContingencyOrder::double_, ContingencyTarget::tie, "A", true},
                   {ContingencyOrder::single, ContingencyTarget::unit, "it's", false}};
  set.skips = {{1, 2, "1"}, {30, 40, "B 2"}};
  set.cases = {{"it's", {Action{Action::DisconnectBus{1}}}}, {"", {}}};
  // The AFTER entry comes first in the list and yet must be written last: the flag decides the
  // side of the file END, and list order decides only within a side.
  set.retained = {{9, "AFTER", true}, {3, "BEFORE", false}, {4, "TWO\nLINES", false}};
  // The order is header, automatic entries, skips, cases, retained text, END, and then the text
  // after END. Subsystem names are quoted even when they need not be, as in 'A', while circuit 1
  // stays bare. TIE is written with FROM, BRANCH and UNIT with IN.
  EXPECT_EQ(write_contingencies(set),
            "/ h\n"
            "SINGLE BRANCH IN SUBSYSTEM 'AREA 1'\n"
            "DOUBLE TIE FROM SUBSYSTEM 'A' 3WLOWVOLTAGE\n"
            "SINGLE UNIT IN SUBSYSTEM \"it's\"\n"
            "SKIP\n"
            "     1 TO      2 CIRCUIT 1\n"
            "    30 TO     40 CIRCUIT 'B 2'\n"
            "END\n"
            "CONTINGENCY \"it's\"\n"
            "DISCONNECT BUS      1\n"
            "END\n"
            "CONTINGENCY ''\n"
            "END\n"
            "BEFORE\n"
            "TWO\n"
            "LINES\n"
            "END\n"
            "AFTER\n");
}

TEST(ContingencyWriter, ReadWriteReadKeepsTheSet) {
  const auto first = contingency_mod_read_ok(contingency_fixture("sample.con"));
  // The counts prove that the sample was really understood; otherwise two nearly empty sets could
  // match and the round trip would show little.
  ASSERT_EQ(first.set.cases.size(), 2u);
  EXPECT_EQ(first.set.cases[0].actions.size(), 13u);
  EXPECT_EQ(first.set.cases[1].actions.size(), 2u);
  EXPECT_EQ(first.set.automatic.size(), 3u);
  const std::string written = write_contingencies(first.set);
  const auto second = contingency_mod_read_ok(written);
  // Line numbers are left out of the comparison because the writer's layout moves statements to
  // other lines.
  EXPECT_EQ(without_lines(second.set), without_lines(first.set)) << written;
  // Writing the second set must give the same text again, so the written form is stable after one
  // pass.
  EXPECT_EQ(write_contingencies(second.set), written);
}

}  // namespace
}  // namespace kelvane::tx
