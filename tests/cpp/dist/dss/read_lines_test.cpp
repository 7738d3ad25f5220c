// Tests of the typed OpenDSS reader: lines, their codes, buses and terminals, switches and geometry.
#include "dist/dss/read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/reader.h"
#include "core/source/source.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "read_support.h"

namespace kelvane::dist {
namespace {
using test::dss_read_json;
using test::extras_of;
using test::k_pi;
using test::messages;
using test::read;
}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

TEST(DssReadLinesTest, PhaseCountsUnitsAndCodes) {
  const std::string codes =
      "New Linecode.LC3 nphases=3 r1=0.3 units=km\nNew Linecode.Plain nphases=2\n";
  struct Case {
    std::string_view line;
    std::string linecode;
    std::size_t phases;
    double length;
  };
  const std::vector<Case> cases{
      {"New Line.L1 bus1=a bus2=b phases=1 linecode=lc3 length=2", "lc3", 3, 2000.0},
      // A phase count after the code makes the line's matrices anew of the code's sequence values:
      // the line has a code of its own.
      {"New Line.L1 bus1=a bus2=b linecode=LC3 phases=1 length=2", "_line_L1", 1, 2000.0},
      {"New Line.L1 bus1=a bus2=b linecode=lc3 length=2 units=kft", "lc3", 3, 609.6},
      {"New Line.L1 bus1=a bus2=b linecode=plain length=2 units=kft", "plain", 2, 2.0},
      {"New Line.L1 bus1=a bus2=b linecode=nowhere length=2 units=kft", "nowhere", 3, 2.0},
      {"New Line.L1 bus1=a bus2=b linecode=lc3", "lc3", 3, 1000.0},
      // Of repeated assignments the last of each counts, and the later of the two decides.
      {"New Line.L1 bus1=a bus2=b linecode=lc3 phases=1 linecode=lc3", "lc3", 3, 1000.0},
      {"New Line.L1 bus1=a bus2=b phases=1 linecode=lc3 phases=2", "_line_L1", 2, 1000.0},
      {"New Line.L1 bus1=a bus2=b phases=2 linecode=plain phases=1 linecode=lc3", "lc3", 3, 1000.0},
      {"New Line.L1 bus1=a bus2=b linecode=lc3 phases=1\nEdit Line.L1 linecode=plain", "plain", 2, 1.0},
      {"New Line.L1 bus1=a bus2=b linecode=lc3\nEdit Line.L1 phases=1", "_line_L1", 1, 1000.0},
      // A phase count that does not read gives way to the code's; an unknown code has none.
      {"New Line.L1 bus1=a bus2=b phases=x linecode=plain", "plain", 2, 1.0},
      {"New Line.L1 bus1=a bus2=b phases=2 linecode=nowhere", "nowhere", 2, 1.0},
      {"New Line.L1 bus1=a bus2=b linecode=nowhere phases=2", "nowhere", 2, 1.0},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(codes + std::string{c.line});
    const auto& network = result.network.tables();
    ASSERT_EQ(network.lines.size(), 1u) << c.line;
    const DistLine& line = network.lines[0];
    EXPECT_EQ(line.linecode, c.linecode) << c.line;
    EXPECT_EQ(line.terminal_map_from.size(), c.phases) << c.line;
    EXPECT_NEAR(line.length, c.length, 1e-9) << c.line;
    EXPECT_FALSE(line.i_max) << c.line;
  }
  const DssReadResult unknown = read(codes + "New Line.L1 bus1=a bus2=b linecode=nowhere");
  EXPECT_EQ(messages(unknown).back(), "READ.DSS.LINECODE_UNKNOWN: line L1 references unknown linecode `nowhere`");
}

// Each line naming an undeclared code is reported, in line order, however often and in whatever
// order the names repeat; names are compared ASCII case ignored, and a line's own code counts as
// declared.
TEST(DssReadLinesTest, EveryLineOfAnUnknownCodeIsReported) {
  std::string script = "New Linecode.a nphases=1\nNew Linecode.b nphases=1\nNew Linecode.c nphases=1\n";
  const std::vector<std::pair<std::string_view, std::string_view>> lines{
      {"L1", "a"}, {"L2", "x1"}, {"L3", "B"},  {"L4", "c"},        {"L5", "x2"}, {"L6", "A"},
      {"L7", "x1"}, {"L8", ""},  {"L9", "_LINE_L8"}, {"L10", "x2"}, {"L11", "b"}, {"L12", "X1"}};
  for (const auto& [name, code] : lines) {
    script += core::str_cat("New Line.", name, " bus1=s bus2=t");
    if (!code.empty()) script += core::str_cat(" linecode=", code);
    script += "\n";
  }
  std::vector<std::string> unknown;
  for (const std::string& message : messages(read(script))) {
    if (message.starts_with("READ.DSS.LINECODE_UNKNOWN: ")) unknown.push_back(message.substr(27));
  }
  EXPECT_EQ(unknown, (std::vector<std::string>{"line L2 references unknown linecode `x1`",
                                               "line L5 references unknown linecode `x2`",
                                               "line L7 references unknown linecode `x1`",
                                               "line L10 references unknown linecode `x2`",
                                               "line L12 references unknown linecode `X1`"}));
}

// Lines out of service leave the network's lines: each line naming an unknown code is reported by
// its own name, those taken out first.
TEST(DssReadLinesTest, LinesOutOfServiceOfAnUnknownCodeAreReportedByName) {
  const DssReadResult result = read(
      "New Linecode.a nphases=1\nNew Line.L1 bus1=s bus2=t linecode=x1\nNew Line.L2 bus1=s bus2=t linecode=a\n"
      "New Line.L3 bus1=s bus2=t linecode=x2\nNew Line.L4 bus1=s bus2=t linecode=x3\n"
      "New Line.L5 bus1=s bus2=t linecode=a\n"
      "Disable Line.L1\nOpen Line.L4 2\nDisable Line.L2\n");
  std::vector<std::string> unknown;
  for (const std::string& message : messages(result)) {
    if (message.starts_with("READ.DSS.LINECODE_UNKNOWN: ")) unknown.push_back(message.substr(27));
  }
  EXPECT_EQ(unknown, (std::vector<std::string>{"line L1 references unknown linecode `x1`",
                                               "line L4 references unknown linecode `x3`",
                                               "line L3 references unknown linecode `x2`"}));
  std::vector<std::string> lines;
  for (const DistLine& line : result.network.tables().lines) lines.push_back(line.name);
  EXPECT_EQ(lines, (std::vector<std::string>{"L3", "L5"}));
}

// Node 0 of every connection becomes its bus's ground terminal, for connections of a few maps
// met in turns on buses of different ground labels (a bus with a node above 3 is grounded past
// it): each load's map is its nodes with 0 written as the ground label of its own bus.
TEST(DssReadLinesTest, GroundNodesTakeTheLabelOfTheirBus) {
  std::string script;
  std::vector<std::vector<std::string>> written;
  std::uint64_t state = 99;
  for (std::size_t i = 0; i < 240; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::size_t bus = (state >> 33) % 9;
    const std::size_t phase = 1 + (state >> 40) % 3;
    const bool two = (state >> 45) % 4 == 0;
    std::vector<std::string> nodes{std::to_string(phase)};
    if (two) nodes.push_back(std::to_string(phase % 3 + 1));
    nodes.push_back("0");
    std::string text = core::str_cat("b", bus);
    for (const std::string& node : nodes) text += "." + node;
    script += core::str_cat("New Load.l", i, " bus1=", text, " phases=", two ? 2 : 1, " kv=2.4 kw=1\n");
    written.push_back(nodes);
  }
  // Buses 6 to 8 carry a node above 3, so that their ground label is past it.
  for (std::size_t bus = 6; bus < 9; ++bus) script += core::str_cat("New Line.x", bus, " bus1=b", bus, ".", bus - 1, " bus2=far", bus, ".1 phases=1\n");
  const DssReadResult result = read(script);
  const auto& tables = result.network.tables();
  ASSERT_EQ(tables.loads.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    const DistLoad& load = tables.loads[i];
    const auto bus = std::find_if(tables.buses.begin(), tables.buses.end(), [&](const DistBus& held) { return held.id == load.bus; });
    ASSERT_NE(bus, tables.buses.end()) << load.bus;
    ASSERT_EQ(bus->grounded.size(), 1u) << load.bus;
    std::vector<std::string> expected = written[i];
    expected.back() = bus->grounded.front();
    EXPECT_EQ(load.terminal_map, expected) << load.name;
  }
  EXPECT_EQ(std::find_if(tables.buses.begin(), tables.buses.end(), [](const DistBus& held) { return held.id == "b7"; })
                ->grounded.front(),
            "7");
}

// Lines that write one line code name alike hold its text once; a name written otherwise (letter
// case included) is kept as written, in a text of its own, and an inline code's name is the line's.
TEST(DssReadLinesTest, LineCodeNamesWrittenAlikeAreShared) {
  const DssReadResult result = read(
      "New Linecode.mtx601 nphases=3 r1=0.3\nNew Linecode.seq3 nphases=3 r1=0.2\n"
      "New Line.A bus1=x bus2=y linecode=mtx601\n"
      "New Line.B bus1=y bus2=z linecode=seq3\n"
      "New Line.C bus1=z bus2=w linecode=mtx601\n"
      "New Line.D bus1=w bus2=v linecode=MTX601\n"
      "New Line.E bus1=v bus2=u r1=0.1\n"
      "New Line.F bus1=u bus2=t linecode=seq3\n");
  const auto& lines = result.network.tables().lines;
  ASSERT_EQ(lines.size(), 6u);
  const std::vector<std::string> expected{"mtx601", "seq3", "mtx601", "MTX601", "_line_E", "seq3"};
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].linecode.str(), expected[i]) << i;
  EXPECT_TRUE(lines[0].linecode.shares_with(lines[2].linecode));
  EXPECT_TRUE(lines[1].linecode.shares_with(lines[5].linecode));
  EXPECT_FALSE(lines[0].linecode.shares_with(lines[1].linecode));
  EXPECT_FALSE(lines[0].linecode.shares_with(lines[3].linecode));
  EXPECT_EQ(result.network.tables().linecodes.back().name, "_line_E");
}

// A bus has one terminal per node it was connected at, in node order, node 0 as a ground terminal
// labelled one past the highest other node and at least 4; buses of alike and of other nodes
// (past 63 among them) follow each other.
TEST(DssReadLinesTest, BusTerminalsFollowTheirNodes) {
  const std::vector<std::vector<int>> node_sets{
      {1, 2, 3}, {1, 2, 3, 0}, {3, 0}, {3}, {1, 2, 3}, {2, 0}, {70, 1}, {1, 70, 0}, {63, 0}, {64, 0},
      {5, 1, 0}, {1, 2, 3, 0}, {2, 0}, {1, 2, 3}, {3, 0}, {70, 1}, {2, 1}, {7}, {7, 0}, {1}};
  std::string script;
  for (std::size_t i = 0; i < node_sets.size(); ++i) {
    std::string nodes;
    for (const int node : node_sets[i]) nodes += core::str_cat(".", node);
    script += core::str_cat("New Line.l", i, " bus1=a", i, nodes, " bus2=z", i, nodes, " phases=", node_sets[i].size(),
                            "\n");
  }
  const DssReadResult result = read(script);
  EXPECT_TRUE(result.findings.empty()) << messages(result).front();
  const auto& buses = result.network.tables().buses;
  ASSERT_EQ(buses.size(), 2 * node_sets.size());
  for (std::size_t i = 0; i < node_sets.size(); ++i) {
    std::vector<int> others;
    bool ground = false;
    for (const int node : node_sets[i]) {
      if (node == 0) ground = true;
      else others.push_back(node);
    }
    std::sort(others.begin(), others.end());
    std::vector<std::string> terminals;
    for (const int node : others) terminals.push_back(std::to_string(node));
    std::vector<std::string> grounded;
    if (ground) grounded.push_back(std::to_string(std::max(others.empty() ? 0 : others.back(), 3) + 1));
    terminals.insert(terminals.end(), grounded.begin(), grounded.end());
    for (const std::string& id : {core::str_cat("a", i), core::str_cat("z", i)}) {
      const auto bus = std::find_if(buses.begin(), buses.end(), [&id](const DistBus& held) { return held.id == id; });
      ASSERT_NE(bus, buses.end()) << id;
      EXPECT_EQ(bus->terminals, terminals) << id;
      EXPECT_EQ(bus->grounded, grounded) << id;
    }
  }
}

// Lines naming many codes, each in turns and in more than one letter case, each take the phase
// count and length unit of the code they name and keep the name as they wrote it.
TEST(DssReadLinesTest, ManyCodesNamedInTurns) {
  constexpr std::size_t k_codes = 12;
  const std::vector<std::string_view> units{"km", "ft", "mi", "m"};
  const std::vector<double> metres{1000.0, 0.3048, 1609.344, 1.0};
  std::string script;
  for (std::size_t c = 0; c < k_codes; ++c) {
    script += core::str_cat("New Linecode.Code", c, " nphases=", c % 3 + 1, " units=", units[c % 4], "\n");
  }
  struct Expected {
    std::string linecode;
    std::size_t phases;
    double length;
  };
  std::vector<Expected> expected;
  for (std::size_t i = 0; i < 60; ++i) {
    // Codes taken in a walk that comes back to each after the others, or soon.
    const std::size_t c = (i * 7 + i / 13) % k_codes;
    const std::string written = core::str_cat(i % 5 == 0 ? "CODE" : "code", c);
    script += core::str_cat("New Line.L", i, " bus1=a bus2=b linecode=", written, " length=2\n");
    expected.push_back({written, c % 3 + 1, 2.0 * metres[c % 4]});
  }
  const DssReadResult result = read(script);
  const auto& lines = result.network.tables().lines;
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].linecode.str(), expected[i].linecode) << i;
    EXPECT_EQ(lines[i].terminal_map_from.size(), expected[i].phases) << i;
    EXPECT_NEAR(lines[i].length, expected[i].length, 1e-9) << i;
  }
  for (const std::string& message : messages(result)) EXPECT_FALSE(message.starts_with("READ.DSS.LINECODE_UNKNOWN")) << message;
}

// Lines and switches of random ends (bus names in two letter cases, nodes written or not, ground
// nodes, nodes that are no node numbers, ends written as an end before them), checked against
// their terminal maps, buses and findings worked out here from the texts alone: each end lays its
// nodes over 1..n, a node below 1 (or unreadable) being ground; a bus is registered at its first
// end with the name written there, and carries the nodes of all its ends, its ground terminal
// after them; each end of an unreadable node is reported, in line order.
TEST(DssReadLinesTest, RandomEndsAgreeWithTheirTexts) {
  const std::vector<std::string_view> names{"a", "A", "b", "n1", "N1", "bus_2"};
  const std::vector<std::string_view> nodes{"",   ".1",   ".2",     ".3",     ".1.2",     ".2.3",  ".1.2.3",
                                            ".3.2.1", ".0", ".1.0", ".x", ".1.2.3.0", ".4", ".2.x"};
  std::mt19937 random{5};
  struct End {
    std::string written;
    std::size_t phases;
  };
  struct Line {
    std::string name;
    bool is_switch;
    End from;
    End to;
  };
  std::vector<Line> lines;
  std::string script;
  std::string last_to = "a";
  for (std::size_t i = 0; i < 400; ++i) {
    const auto any_end = [&] { return core::str_cat(names[random() % names.size()], nodes[random() % nodes.size()]); };
    const std::size_t phases = random() % 3 + 1;
    Line line{core::str_cat("L", i), random() % 8 == 0, {random() % 2 == 0 ? last_to : any_end(), phases},
              {random() % 16 == 0 ? std::string{} : any_end(), phases}};
    script += core::str_cat("New Line.", line.name, " phases=", phases, " bus1=", line.from.written);
    if (!line.to.written.empty()) script += core::str_cat(" bus2=", line.to.written);
    if (line.is_switch) script += " switch=yes";
    script += "\n";
    last_to = line.to.written.empty() ? last_to : line.to.written;
    lines.push_back(std::move(line));
  }
  // What each end gives, worked out from its text.
  const auto name_of = [](const std::string& written) { return written.substr(0, written.find('.')); };
  const auto positions_of = [](const End& end) {
    std::vector<std::int64_t> given;
    for (std::size_t dot = end.written.find('.'); dot != std::string::npos; dot = end.written.find('.', dot + 1)) {
      const std::string piece = end.written.substr(dot + 1, end.written.find('.', dot + 1) - dot - 1);
      given.push_back(piece == "x" ? 0 : std::stoll(piece));
    }
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < end.phases; ++i) {
      positions.push_back(i < given.size() ? std::max<std::int64_t>(given[i], 0) : static_cast<std::int64_t>(i + 1));
    }
    return positions;
  };
  std::vector<std::string> bus_order;
  std::map<std::string, std::string> display;
  std::map<std::string, std::set<std::int64_t>> bus_nodes;
  std::vector<std::string> unreadable;
  for (const Line& line : lines) {
    for (const End* end : {&line.from, &line.to}) {
      const std::string key = core::ascii_lower(name_of(end->written));
      if (display.emplace(key, name_of(end->written)).second) bus_order.push_back(key);
      for (const std::int64_t node : positions_of(*end)) bus_nodes[key].insert(node);
      if (end->written.find(".x") != std::string::npos) {
        unreadable.push_back(core::str_cat("line ", line.name, ": bus `", end->written, "`"));
      }
    }
  }
  const auto ground_of = [&](const std::string& key) {
    return std::max<std::int64_t>(*bus_nodes.at(key).rbegin(), 3) + 1;
  };
  const auto map_of = [&](const End& end) {
    const std::string key = core::ascii_lower(name_of(end.written));
    std::vector<std::string> labels;
    for (const std::int64_t node : positions_of(end)) labels.push_back(core::str_cat(node == 0 ? ground_of(key) : node));
    return labels;
  };

  const DssReadResult result = read(script);
  const auto& network = result.network.tables();
  std::size_t line_at = 0;
  std::size_t switch_at = 0;
  for (const Line& line : lines) {
    const auto check = [&](const std::string& bus_from, const std::string& bus_to, const TerminalList& map_from,
                           const TerminalList& map_to) {
      EXPECT_EQ(bus_from, name_of(line.from.written)) << line.name;
      EXPECT_EQ(bus_to, name_of(line.to.written)) << line.name;
      EXPECT_EQ(map_from, map_of(line.from)) << line.name << " " << line.from.written;
      EXPECT_EQ(map_to, map_of(line.to)) << line.name << " " << line.to.written;
    };
    if (line.is_switch) {
      ASSERT_LT(switch_at, network.switches.size());
      const DistSwitch& made = network.switches[switch_at++];
      EXPECT_EQ(made.name, line.name);
      check(made.bus_from, made.bus_to, made.terminal_map_from, made.terminal_map_to);
    } else {
      ASSERT_LT(line_at, network.lines.size());
      const DistLine& made = network.lines[line_at++];
      EXPECT_EQ(made.name, line.name);
      check(made.bus_from, made.bus_to, made.terminal_map_from, made.terminal_map_to);
    }
  }
  EXPECT_EQ(line_at, network.lines.size());
  EXPECT_EQ(switch_at, network.switches.size());
  ASSERT_EQ(network.buses.size(), bus_order.size());
  for (std::size_t i = 0; i < bus_order.size(); ++i) {
    const std::string& key = bus_order[i];
    EXPECT_EQ(network.buses[i].id, display.at(key)) << key;
    std::vector<std::string> terminals;
    for (const std::int64_t node : bus_nodes.at(key)) {
      if (node != 0) terminals.push_back(core::str_cat(node));
    }
    std::vector<std::string> grounded;
    if (bus_nodes.at(key).contains(0)) {
      terminals.push_back(core::str_cat(ground_of(key)));
      grounded.push_back(core::str_cat(ground_of(key)));
    }
    EXPECT_EQ(network.buses[i].terminals, terminals) << key;
    EXPECT_EQ(network.buses[i].grounded, grounded) << key;
  }
  std::vector<std::string> reported;
  for (const auto& finding : result.findings) {
    const std::string_view message = finding.message;
    const std::size_t cut = message.find(" names a node that is not a node number");
    if (cut != std::string_view::npos) reported.emplace_back(message.substr(0, cut));
  }
  EXPECT_EQ(reported, unreadable);
}

// A line reads within a feeder as it reads alone, whatever the lines before it wrote: runs of
// lines writing their phases, units, codes and lengths alike (as a feeder writes them), among
// them values that do not read, that are clamped or that name no unit, each reported on every
// line that writes it.
TEST(DssReadLinesTest, ALineReadsAsItDoesAlone) {
  const std::string codes =
      "New Linecode.c3 nphases=3 r1=0.1 x1=0.2 units=kft\nNew Linecode.c1 nphases=1 r1=0.3 x1=0.4\n";
  const std::vector<std::string> phase_counts{"",         "phases=3",       "phases=1", "phases=x",
                                              "phases=99", "phases=(1 2 +)", "phases=\"3\"", "phases=2"};
  const std::vector<std::string> units{"", "units=ft", "units=FT", "units=zz", "units=none", "units=kft", "units=\"ft\""};
  const std::vector<std::string> named_codes{"", "linecode=c3", "linecode=C1", "linecode=nowhere"};
  const std::vector<std::string> lengths{"length=1", "length=2.5", "length=abc", "", "length=(1 0 /)"};
  const std::vector<std::string> others{"", "", "", "emergamps=300", "normamps=5", "foo=bar", "emergamps=lots"};
  std::vector<std::string> lines;
  std::uint64_t state = 777;
  std::array<std::size_t, 5> last{};
  const auto pick = [&](std::size_t slot, const std::vector<std::string>& choices) -> const std::string& {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    if ((state >> 33) % 4 == 0) last[slot] = (state >> 40) % choices.size();
    return choices[last[slot]];
  };
  for (std::size_t i = 0; i < 400; ++i) {
    // Each between buses of its own, so that no other line changes their terminals.
    lines.push_back(core::str_cat("New Line.l", i, " bus1=a", i, ".1.2.3 bus2=b", i, " ", pick(0, phase_counts), " ",
                                  pick(1, units), " ", pick(2, named_codes), " ", pick(3, lengths), " ",
                                  pick(4, others), "\n"));
  }
  std::string script = codes;
  for (const std::string& line : lines) script += line;
  // Lines naming an undeclared code are reported once the lines are read: those findings are
  // compared apart. The raw parse's findings name places in the script, and are left out.
  const auto split = [](const DssReadResult& result, std::vector<std::string>& unknown, std::vector<std::string>& rest) {
    for (std::string& finding : messages(result)) {
      if (finding.find("/input:") != std::string::npos) continue;
      (finding.starts_with("READ.DSS.LINECODE_UNKNOWN") ? unknown : rest).push_back(std::move(finding));
    }
  };
  const DssReadResult together = read(script);
  const std::vector<DistLine>& read_together = together.network.tables().lines;
  ASSERT_EQ(read_together.size(), lines.size());
  std::vector<std::string> alone_unknown;
  std::vector<std::string> alone_rest;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const DssReadResult alone = read(codes + lines[i]);
    const std::vector<DistLine>& read_alone = alone.network.tables().lines;
    ASSERT_EQ(read_alone.size(), 1u) << lines[i];
    const DistLine& expected = read_alone[0];
    const DistLine& actual = read_together[i];
    EXPECT_EQ(actual.extras, expected.extras) << lines[i];
    EXPECT_EQ(actual.length, expected.length) << lines[i];
    EXPECT_EQ(actual.linecode, expected.linecode) << lines[i];
    EXPECT_EQ(actual.i_max, expected.i_max) << lines[i];
    EXPECT_EQ(actual.terminal_map_from, expected.terminal_map_from) << lines[i];
    EXPECT_EQ(actual.terminal_map_to, expected.terminal_map_to) << lines[i];
    split(alone, alone_unknown, alone_rest);
  }
  std::vector<std::string> together_unknown;
  std::vector<std::string> together_rest;
  split(together, together_unknown, together_rest);
  EXPECT_EQ(together_rest, alone_rest);
  EXPECT_EQ(together_unknown, alone_unknown);
  // The runs hold every kind of value: findings of each are among those compared.
  for (const std::string_view reported : {"unknown units `zz`", "`phases` value `x`", "count property 99",
                                          "`length` value `abc`", "`emergamps` value `lots`"}) {
    EXPECT_TRUE(std::any_of(together_rest.begin(), together_rest.end(),
                            [&](const std::string& finding) { return finding.find(reported) != std::string::npos; }))
        << reported;
  }
}

// Equal terminal lists of one read are held once; a map whose node 0 becomes its bus's ground
// terminal gets a list of its own, and the others keep theirs.
TEST(DssReadLinesTest, EqualTerminalListsAreShared) {
  const DssReadResult result = read(
      "New Line.A bus1=x.1.2.3 bus2=y.1.2.3 phases=3\n"
      "New Line.B bus1=y.1.2.3 bus2=z.1.2.3 phases=3\n"
      "New Line.C bus1=z.1.0 bus2=w.1.2 phases=2\n");
  const auto& network = result.network.tables();
  ASSERT_EQ(network.lines.size(), 3u);
  const DistLine& a = network.lines[0];
  const DistLine& b = network.lines[1];
  const DistLine& c = network.lines[2];
  const std::vector<std::string> three{"1", "2", "3"};
  EXPECT_EQ(a.terminal_map_from, three);
  EXPECT_TRUE(a.terminal_map_from.shares_with(a.terminal_map_to));
  EXPECT_TRUE(a.terminal_map_from.shares_with(b.terminal_map_from));
  EXPECT_TRUE(a.terminal_map_from.shares_with(b.terminal_map_to));
  EXPECT_EQ(c.terminal_map_from, (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(c.terminal_map_to, (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(network.buses.size(), 4u);
  for (const DistBus& bus : network.buses) {
    if (bus.id == "z") {
      EXPECT_EQ(bus.terminals, (std::vector<std::string>{"1", "2", "3", "4"}));
      EXPECT_EQ(bus.grounded, (std::vector<std::string>{"4"}));
    } else if (bus.id == "w") {
      EXPECT_TRUE(bus.terminals.shares_with(c.terminal_map_to)) << bus.id;
      EXPECT_TRUE(bus.grounded.empty()) << bus.id;
    } else {
      EXPECT_TRUE(bus.terminals.shares_with(a.terminal_map_from)) << bus.id;
      EXPECT_TRUE(bus.grounded.empty()) << bus.id;
    }
  }
}

TEST(DssReadLinesTest, InlineImpedancesMakeTheirOwnCode) {
  const DssReadResult result = read(
      "New Linecode.First nphases=1\n"
      "New Line.L1 bus1=a.1.2 bus2=b.1.2 phases=2 r1=0.1 x1=0.2 r0=0.3 x0=0.6 c1=3 c0=1 length=3 units=ft "
      "emergamps=400 normamps=300\n");
  const auto& network = result.network.tables();
  ASSERT_EQ(network.linecodes.size(), 2u);
  const DistLineCode& code = network.linecodes[1];
  EXPECT_EQ(code.name, "_line_L1");
  EXPECT_EQ(network.lines[0].linecode, "_line_L1");
  const double ft = 0.3048;
  EXPECT_NEAR(code.r_series[0][0], (2 * 0.1 + 0.3) / 3 / ft, 1e-12);
  EXPECT_NEAR(code.x_series[0][1], (0.6 - 0.2) / 3 / ft, 1e-12);
  EXPECT_NEAR(code.b_to[1][1], (2 * 3 + 1) / 3.0 * 2 * k_pi * 60 * 1e-9 / ft * 0.5, 1e-18);
  EXPECT_EQ(code.i_max, (FloatList{400, 400}));
  EXPECT_NEAR(network.lines[0].length, 3 * ft, 1e-12);
  EXPECT_FALSE(network.lines[0].i_max);
  EXPECT_EQ(network.lines[0].extras, extras_of(R"({"normamps": "300", "units": "ft"})"));

  // No impedance at all: the sequence defaults, recorded as r1 and x1; a missing length and rating too.
  const DssReadResult bare = read("New Line.L2 bus1=a");
  EXPECT_EQ(bare.network.tables().defaulted_properties.at("line.L2"),
            (std::vector<std::string>{"length", "r1", "x1", "emergamps"}));
  EXPECT_EQ(bare.network.tables().lines[0].bus_to, "");
  EXPECT_EQ(bare.network.tables().lines[0].terminal_map_to, (StringList{"1", "2", "3"}));
}

TEST(DssReadLinesTest, SwitchesAndGeometry) {
  for (std::string_view yes : {"Yes", "true", "1", "y"}) {
    const DssReadResult result = read("New Line.S1 bus1=a bus2=b switch=" + std::string{yes});
    EXPECT_EQ(result.network.tables().switches.size(), 1u) << yes;
    EXPECT_TRUE(result.network.tables().lines.empty()) << yes;
  }
  for (std::string_view no : {"no", "0", "false"}) {
    const DssReadResult result = read("New Line.S1 bus1=a bus2=b switch=" + std::string{no});
    ASSERT_EQ(result.network.tables().lines.size(), 1u) << no;
    EXPECT_FALSE(result.network.tables().lines[0].extras.find("switch")) << no;
  }
  const DssReadResult result = read("New Line.S1 bus1=a bus2=b.1.2.0 switch=y linecode=lc r1=0.1 normamps=5");
  const DistSwitch& line_switch = result.network.tables().switches.at(0);
  EXPECT_FALSE(line_switch.open);
  EXPECT_EQ(line_switch.i_max, (FloatList{600, 600, 600}));
  EXPECT_EQ(line_switch.terminal_map_to, (StringList{"1", "2", "4"}));
  // The kept texts assigned after switch=yes are named in the order assigned, for a writer to state
  // them after its own.
  EXPECT_EQ(line_switch.extras, extras_of(R"({"after_switch": "linecode r1 normamps", "linecode": "lc", )"
                                          R"("normamps": "5", "r1": "0.1"})"));
  // Both follow switch=yes, where OpenDSS applies them.
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.RETAINED_SOURCE_ONLY: line S1: `linecode` follows switch=yes, so OpenDSS "
                                  "applies it; the switch has no field for it; kept in extras",
                                  "READ.DSS.RETAINED_SOURCE_ONLY: line S1: `r1` follows switch=yes, so OpenDSS "
                                  "applies it; the switch has no field for it; kept in extras"}));
  const DssReadResult before = read("New Line.S1 bus1=a bus2=b r1=0.1 switch=y");
  EXPECT_EQ(before.network.tables().switches.at(0).extras, extras_of(R"({"r1": "0.1"})"));
  EXPECT_EQ(messages(before), (std::vector<std::string>{"READ.DSS.RETAINED_SOURCE_ONLY: line S1: `r1` is ignored by "
                                                        "OpenDSS on switch=yes; kept in extras"}));
  EXPECT_TRUE(result.network.tables().linecodes.empty());

  const DssReadResult geometry = read("New Line.G1 bus1=a bus2=b geometry=pole length=2");
  EXPECT_TRUE(geometry.network.tables().lines.empty());
  EXPECT_TRUE(geometry.network.tables().buses.empty());
  ASSERT_EQ(geometry.network.tables().untyped.size(), 1u);
  EXPECT_EQ(geometry.network.tables().untyped[0].class_name, "line");
  ASSERT_EQ(geometry.findings.size(), 1u);
  EXPECT_EQ(geometry.findings[0].severity, core::Severity::Error);
  EXPECT_EQ(geometry.findings[0].message,
            "line G1: geometry-derived conductor impedances are unresolved; the complete source object is retained "
            "without a synthetic linecode or terminal map");

  // Any one property of the geometry family keeps the line whole; names that share a length or a
  // first letter with one of them do not, nor does one given no value (OpenDSS does not apply it).
  const std::vector<std::pair<std::string_view, bool>> cases{
      {"New Line.G bus1=a bus2=b geometry=pole", true},
      {"New Line.G bus1=a bus2=b Spacing=s1 length=2", true},
      {"New Line.G bus1=a bus2=b wires=[w1 w2 w3]", true},
      {"New Line.G bus1=a bus2=b linecode=lc CNCables=[c1 c2 c3]", true},
      {"New Line.G bus1=a bus2=b tscables=[t1]", true},
      {"New Line.G bus1=a bus2=b spacing=", false},
      {"New Line.G bus1=a bus2=b linecode=lc length=2", false},
      {"New Line.G bus1=a bus2=b switch=no c1=1 c0=1 cmatrix=(1 | 0 1 | 0 0 1) seasons=1 units=ft", false},
      {"New Line.G bus1=a bus2=b rmatrix=(1 | 0 1 | 0 0 1) xmatrix=(1 | 0 1 | 0 0 1) r0=1 x0=1 geometryx=1", false},
  };
  for (const auto& [text, whole] : cases) {
    const DssReadResult line = read(text);
    EXPECT_EQ(line.network.tables().untyped.size(), whole ? 1u : 0u) << text;
    EXPECT_EQ(line.network.tables().lines.size(), whole ? 0u : 1u) << text;
    std::size_t unresolved = 0;
    for (const auto& finding : line.findings) unresolved += finding.code() == "READ.DSS.GEOMETRY_UNRESOLVED";
    EXPECT_EQ(unresolved, whole ? 1u : 0u) << text;
  }
}

}  // namespace
}  // namespace kelvane::dist
