// Texts the description-language writers cannot carry: substituted once per kind, and the written
// text reads back as the set but for the substituted characters.
#include "tx/contingency/writable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tx/contingency/mod.h"
#include "tx/contingency/mon.h"
#include "tx/contingency/sub.h"

namespace kelvane::tx {
namespace {

using WritableAction = ContingencyAction;
using WritableStatement = MonitorStatement;

// The set a text reads into.
template <class Set>
Set writable_read_back(CaseResult<DescriptionRead<Set>> read) {
  // A failed read is reported here and gives an empty set, so callers assert the size before they
  // index into it.
  EXPECT_TRUE(read.ok());
  if (!read.ok()) return {};
  return std::move(read).value().set;
}

// Keeps the order of the substitutions, so the expectations below fix the order of the kinds as
// well as their counts.
std::vector<std::pair<std::string, std::size_t>> kinds(const std::vector<TextSubstitution>& substituted) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const TextSubstitution& kind : substituted) out.emplace_back(std::string(kind.what), kind.count);
  return out;
}

// A block needs a DISPATCH opening line and an END, in either case, as its last line. Blank lines
// inside are fine. An earlier END, a carriage return or a line feed after the END rules it out.
TEST(WritableDescriptionSets, DispatchBlocksAreTheOnlyStatementsWithLineFeeds) {
  EXPECT_TRUE(is_dispatch_block("UNIT DISPATCH\nsome detail\nEND"));
  EXPECT_TRUE(is_dispatch_block("DEFAULT DISPATCH X\n\nend"));
  EXPECT_FALSE(is_dispatch_block("UNIT DISPATCH"));
  EXPECT_FALSE(is_dispatch_block("UNIT DISPATCH\nEND\nEND"));
  EXPECT_FALSE(is_dispatch_block("MOVE 10 MW\nEND"));
  EXPECT_FALSE(is_dispatch_block("UNIT DISPATCH\nx"));
  EXPECT_FALSE(is_dispatch_block("UNIT DISPATCH\r\nEND"));
  EXPECT_FALSE(is_dispatch_block("UNIT DISPATCH\nEND\n"));
}

TEST(WritableDescriptionSets, ContingencySet) {
  ContingencySet set;
  // Only text that cannot be written should change. "it's" and "\"q\"" each hold one kind of quote
  // and can be enclosed in the other, and the UNIT DISPATCH block may keep its line feed.
  set.cases = {{"A\nB", {WritableAction::OpenBranch{1, 2, "1\rx"}, WritableAction::RemoveMachine{3, "a'b\"c"},
                         WritableAction::RemoveShunt{4, std::nullopt}, WritableAction::RemoveLoad{5, "x\ny"},
                         WritableAction::Unrecognized{"MOVE 1 MW\nTO BUS 2"}, WritableAction::Unrecognized{"UNIT DISPATCH\nEND"},
                         WritableAction::AddMachine{6, "it's"}}},
               {"plain", {WritableAction::OpenThreeWinding{{1, 2, 3}, "\"q\""}}}};
  set.automatic = {{ContingencyOrder::single, ContingencyTarget::branch, "S\"'", false}};
  set.skips = {{1, 2, "c\nd"}};
  // Retained text is neither altered nor counted, although it holds a line feed.
  set.retained = {{1, "KEPT\nLINES", false}};
  // make_writable changes its argument in place, so a copy is passed and the original stays as the
  // base for the expected set.
  ContingencySet writable = set;
  // The two circuits are "1\rx" and the "c\nd" of the skip. The two identifiers are the machine's
  // "a'b\"c" and the load's "x\ny".
  EXPECT_EQ(kinds(make_writable(writable)),
            (std::vector<std::pair<std::string, std::size_t>>{
                {"case name", 1}, {"subsystem name", 1}, {"circuit", 2}, {"identifier", 2},
                {"unrecognized statement", 1}}));

  ContingencySet expected = set;
  // A line break becomes a blank. Where both quote characters occur, the double quote turns into
  // an apostrophe: a'b"c becomes a'b'c.
  expected.cases[0] = {"A B", {WritableAction::OpenBranch{1, 2, "1 x"}, WritableAction::RemoveMachine{3, "a'b'c"},
                               WritableAction::RemoveShunt{4, std::nullopt}, WritableAction::RemoveLoad{5, "x y"},
                               WritableAction::Unrecognized{"MOVE 1 MW TO BUS 2"}, WritableAction::Unrecognized{"UNIT DISPATCH\nEND"},
                               WritableAction::AddMachine{6, "it's"}}};
  expected.automatic[0].subsystem = "S''";
  expected.skips[0].circuit = "c d";
  EXPECT_EQ(writable, expected);

  // The written text reads back as the substituted set (circuits and names as the reader trims them).
  const ContingencySet read = writable_read_back(read_contingencies(write_contingencies(writable)));
  ASSERT_EQ(read.cases.size(), 2u);
  EXPECT_EQ(read.cases[0].name, "A B");
  EXPECT_EQ(read.cases[0].actions, (std::vector<WritableAction>{
                                            WritableAction::OpenBranch{1, 2, "1 x"}, WritableAction::RemoveMachine{3, "a'b'c"},
                                            WritableAction::RemoveShunt{4, std::nullopt}, WritableAction::RemoveLoad{5, "x y"},
                                            WritableAction::Unrecognized{"MOVE 1 MW TO BUS 2"},
                                            WritableAction::Unrecognized{"UNIT DISPATCH\nEND"}, WritableAction::AddMachine{6, "it's"}}));
  // The circuit "\"q\"" was never substituted, so its double quotes must survive both writing and
  // reading.
  EXPECT_EQ(read.cases[1].actions, writable.cases[1].actions);
  EXPECT_EQ(read.automatic, writable.automatic);
  EXPECT_EQ(read.skips, writable.skips);

  ContingencySet clean;
  clean.cases = {{"C", {WritableAction::Unrecognized{"UNIT DISPATCH\nx\nEND"}}}};
  // An empty result means nothing was replaced, even with a dispatch block of several lines in the
  // set.
  EXPECT_TRUE(make_writable(clean).empty());
}

TEST(WritableDescriptionSets, SubsystemAndMonitoredSets) {
  SubsystemSet subsystems;
  const SubsystemSelector area = SubsystemSelector::range(SubsystemSelector::Kind::area, 1, 1);
  subsystems.subsystems = {
      {"North\nEast", {SelectorGroup{JoinName{"J\"'"}, {area}, {}}, SelectorGroup{JoinName{}, {area}, {}}}, {}},
      {"West", {SelectorGroup{std::nullopt, {area}, {}}}, {}}};
  // The unnamed JOIN and the group outside a JOIN have no name to substitute, so only "J\"'"
  // counts as a join name.
  EXPECT_EQ(kinds(make_writable(subsystems)),
            (std::vector<std::pair<std::string, std::size_t>>{{"subsystem name", 1}, {"join name", 1}}));
  const SubsystemSet subsystems_read = writable_read_back(read_subsystems(write_subsystems(subsystems)));
  ASSERT_EQ(subsystems_read.subsystems.size(), 2u);
  EXPECT_EQ(subsystems_read.subsystems[0].name, "North East");
  EXPECT_EQ(subsystems_read.subsystems[0].groups[0].join, JoinName{"J''"});

  MonitoredSet monitored;
  monitored.statements = {
      WritableStatement::Interface{"I\n1", std::nullopt, {{1, 2, "\"'"}}, {{4, "KEPT\nAS TEXT", false}}},
      WritableStatement::TiesFromSubsystem{"S\rT"},
      WritableStatement::VoltageRange{MonitorScope{MonitorScope::Kind::subsystem, "a\"'", 0, 0}, 0.9, 1.1},
      WritableStatement::Branches{{{3, 4, "1"}}, {}}};
  // The copy is substituted while the original stays as it was, so the last statement can be
  // compared with its untouched form.
  MonitoredSet writable = monitored;
  // The two subsystem names come from different statement kinds, the ties statement and the scope
  // of the voltage range, and add up under one entry. The retained text of the interface is not
  // counted.
  EXPECT_EQ(kinds(make_writable(writable)),
            (std::vector<std::pair<std::string, std::size_t>>{
                {"subsystem name", 2}, {"interface name", 1}, {"circuit", 1}}));
  const MonitoredSet monitored_read = writable_read_back(read_monitored_elements(write_monitored_elements(writable)));
  ASSERT_EQ(monitored_read.statements.size(), 4u);
  // get_if gives a null pointer when the statement read back as another kind, so it is asserted
  // before use.
  const auto* interface = monitored_read.statements[0].get_if<WritableStatement::Interface>();
  ASSERT_NE(interface, nullptr);
  EXPECT_EQ(interface->name, "I 1");
  EXPECT_EQ(interface->branches, (std::vector<BranchRef>{{1, 2, "''"}}));
  const WritableStatement ties = WritableStatement::TiesFromSubsystem{"S T"};
  EXPECT_EQ(monitored_read.statements[1], ties);
  const WritableStatement range = WritableStatement::VoltageRange{MonitorScope{MonitorScope::Kind::subsystem, "a''", 0, 0}, 0.9, 1.1};
  EXPECT_EQ(monitored_read.statements[2], range);
  EXPECT_EQ(monitored_read.statements[3], monitored.statements[3]);
}

}  // namespace
}  // namespace kelvane::tx
