// Tests of Redirect, Compile and BusCoords files read through the case source.
#include "dist/dss/raw.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/source/source.h"
#include "support/test_support.h"

namespace kelvane::dist {
namespace {

using kelvane::testing::TempDir;

// Expected on refusals whose boundary is the case directory. The include-root test further down
// expects a different wording, so this text depends on the containment kind in the state.
const std::string k_case_action = "place included files inside the case directory, or merge them into the case";

// Keeps the include state next to the script because several tests check what the parse leaves
// behind in it: the admissions used and the depth of the include stack.
struct Parsed {
  RawScript script;
  IncludeState state;
};

// Parses the primary buffer of a source the way the front door does.
Parsed parse_source(const core::Source& source) {
  Parsed parsed;
  auto primary = core::acquire_primary_buffer(source);
  EXPECT_TRUE(primary.ok());
  // Must be set before the parse, since Redirect, Compile and BusCoords load their targets through
  // this source.
  parsed.state.include_source = source;
  // The primary text is labelled "/input" whatever path it was loaded from, which is why expected
  // messages start with "/input:<line>" and not with the file name.
  parse_dss_raw(parsed.script, parsed.state, core::strip_utf8_bom(**primary), "/input");
  return parsed;
}

Parsed parse_file(const std::string& path) {
  auto source = core::source_from_path(path);
  EXPECT_TRUE(source.ok()) << path;
  return parse_source(*source);
}

// Gives "class.name" in creation order, so comparing the result checks both which files were read
// and in what sequence. Class names come out in lower case while object names keep the case of the
// script, as in "line.L1".
std::vector<std::string> names_of(const RawScript& script) {
  std::vector<std::string> names;
  for (const auto& object : script.objects) names.push_back(std::string{object.class_name} + "." + std::string{object.name});
  return names;
}

// The rewriting works on the text alone. A ".." removes the segment before it, and stays when
// there is none to remove: in "a/../../b" the first ".." cancels "a", the second has nothing left,
// and the result is "../b". Keeping it, even after a leading slash, leaves an escaping path
// recognisable to the containment check.
TEST(RawIncludeTest, NormalizesLexically) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"a/./b", "a/b"},       {"a/../b", "b"},       {"../a", "../a"},     {"a/../../b", "../b"},
      {"/../a", "/../a"},     {"/x/y/../z", "/x/z"}, {"a//b/", "a/b"},     {".", ""},
      {"sub/../x.dss", "x.dss"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(normalize_include_path(path), expected) << path;
}

TEST(RawIncludeTest, FixtureCaseFollowsItsFiles) {
  const Parsed parsed = parse_file(std::string{KELVANE_TEST_DATA_DIR} + "/dss/includes/main.dss");
  const RawScript& script = parsed.script;
  EXPECT_EQ(names_of(script), (std::vector<std::string>{"vsource.source", "line.L1", "line.L2", "load.LD1",
                                                        "capacitor.C1", "load.LD2"}));
  // Variables defined in included files stay defined after them.
  EXPECT_EQ(script.objects[1].properties[2].value, "0.5");
  EXPECT_EQ(script.objects[3].properties[1].value, "10");
  EXPECT_EQ(script.objects[5].properties[1].value, "10");
  // The malformed row reported below costs only itself; the good rows of the coordinate files are
  // still kept.
  EXPECT_EQ(script.bus_coords, (std::vector<RawBusCoord>{{"a", 0, 0}, {"b", 1, 0}, {"c", 2, 1.5}}));
  EXPECT_EQ(script.commands, (std::vector<RawCommand>{{"solve", ""}}));
  // The message carries two positions: the line of the including script that asked for the file,
  // then the line inside the coordinate file.
  EXPECT_EQ(script.messages, (std::vector<std::string>{
                                 "PARSE.DSS.SOURCE_MALFORMED: /input:8: buscoords other/coords.csv:5: unparseable "
                                 "coordinates"}));
  EXPECT_EQ(parsed.state.includes_followed, 5u);
  // One entry is the starting state, so every directory pushed for an include has been popped
  // again.
  EXPECT_EQ(parsed.state.include_stack.size(), 1u);
}

TEST(RawIncludeTest, FeederFixtureReadsEveryFile) {
  const Parsed parsed = parse_file(std::string{KELVANE_TEST_DATA_DIR} + "/dss/feeder/feeder.dss");
  const RawScript& script = parsed.script;
  EXPECT_EQ(script.messages, std::vector<std::string>{});
  EXPECT_EQ(script.circuit, "Brookfield");
  std::map<std::string, std::size_t> classes;
  for (const auto& object : script.objects) ++classes[std::string{object.class_name}];
  // These counts add up to 36, the same number the voltagebases option records below, so that
  // option was read after the last object was made.
  EXPECT_EQ(classes, (std::map<std::string, std::size_t>{
                         {"capacitor", 2}, {"invcontrol", 1}, {"line", 9},    {"linecode", 3}, {"linegeometry", 1},
                         {"load", 5},      {"loadshape", 1},  {"monitor", 1}, {"pvsystem", 1}, {"regcontrol", 3},
                         {"swtcontrol", 1}, {"transformer", 4}, {"vsource", 1}, {"wiredata", 1}, {"xycurve", 2}}));
  // Each option with the objects made before it: the circuit, then the whole feeder.
  EXPECT_EQ(script.options, (std::vector<RawOption>{{"defaultbasefrequency", "60", false, 0, 1},
                                                    {"voltagebases", "24.9, 12.47", true, 0, 36}}));
  EXPECT_EQ(script.commands, (std::vector<RawCommand>{{"calcvoltagebases", ""}, {"solve", ""}}));
  EXPECT_EQ(script.bus_coords.size(), 12u);
  EXPECT_EQ(parsed.state.includes_followed, 5u);
  // "like" copies the regulator's properties, then the new buses follow them.
  const RawObject& reg2 = script.objects.at(script.object_index.find("transformer", "reg2").value_or(script.objects.size()));
  // If the lookup above finds no reg2, its index falls back to objects.size(), which at() rejects
  // by throwing. The test then fails cleanly instead of reading past the end.
  EXPECT_EQ(reg2.properties.back(), (RawProperty{"buses", "hub.2 hubr.2", true}));
  EXPECT_EQ(reg2.statement_ends, (std::vector<std::uint64_t>{5, 9, 10}));
}

TEST(RawIncludeTest, ResolvesAndConfinesNames) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  // Resolves any symlinks in the temporary path, because one case below builds an absolute include
  // from it that has to fall under the case directory.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  dir.write("x.dss", "New Line.X\n");
  dir.write("sub/a.dss", "New Line.A\n");
  // Two files share the name b.dss but create different objects, so the object name shows which
  // directory a bare "b.dss" was resolved against.
  dir.write("sub/b.dss", "New Line.SubB\n");
  dir.write("b.dss", "New Line.RootB\n");
  // The nested name has no directory part, so load.M appears only if it is looked up beside
  // loads.dss and not beside main.dss.
  dir.write("sub/loads.dss", "New Load.L\nRedirect more.dss\n");
  dir.write("sub/more.dss", "New Load.M\n");

  // One main script with the exact objects and messages it must produce; an empty message list
  // means the includes were followed without complaint.
  struct Case {
    std::string main;
    std::vector<std::string> objects;
    std::vector<std::string> messages;
  };
  // The Compile and Redirect pair shows how they differ. After "Compile sub/a.dss" the current
  // directory stays at sub, so b.dss gives line.SubB; after "Redirect sub/a.dss" it is restored,
  // so b.dss gives line.RootB. Backslashes count as separators, and an absolute path is accepted
  // when it normalizes to a place inside the case directory.
  const std::vector<Case> cases{
      {"Redirect sub\\loads.dss\n", {"load.L", "load.M"}, {}},
      {"Redirect sub/../x.dss\n", {"line.X"}, {}},
      {"Redirect ../other/x.dss\n", {},
       {"READ.DSS.INCLUDE_REFUSED: /input:1: redirect ../other/x.dss: refused; include escapes the case directory"}},
      {"Compile /elsewhere/x.dss\n", {},
       {"READ.DSS.INCLUDE_REFUSED: /input:1: compile /elsewhere/x.dss: refused; include escapes the case directory"}},
      {"Redirect " + root + "/sub/../x.dss\n", {"line.X"}, {}},
      {"Compile sub/a.dss\nRedirect b.dss\n", {"line.A", "line.SubB"}, {}},
      {"Redirect sub/a.dss\nRedirect b.dss\n", {"line.A", "line.RootB"}, {}},
      {"Redirect missing.dss\n", {},
       {"READ.DSS.INCLUDE_LOAD_FAILED: /input:1: redirect missing.dss: cannot open referenced file `missing.dss`: "
        "No such file or directory"}},
  };
  for (const auto& c : cases) {
    dir.write("main.dss", c.main);
    const Parsed parsed = parse_file(dir / "main.dss");
    EXPECT_EQ(names_of(parsed.script), c.objects) << c.main;
    EXPECT_EQ(parsed.script.messages, c.messages) << c.main;
    for (const auto& finding : parsed.script.findings) {
      // The missing-file case also produces a finding, but it is a load failure and not a refusal,
      // so the containment advice is not expected of it.
      if (finding.code() == "READ.DSS.INCLUDE_REFUSED") {
        EXPECT_EQ(finding.suggested_action, k_case_action);
      }
    }
  }
}

TEST(RawIncludeTest, SourceRefusalsAndBadText) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  dir.write("real.dss", "New Line.Real\n");
  dir.write("latin1.dss", "New Line.Caf\xE9\n");
  // The link points to a file in the same directory and its name passes the lexical test, so its
  // refusal comes from opening it through the source.
  ASSERT_EQ(::symlink((dir / "real.dss").c_str(), (dir / "link.dss").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder.dss").c_str(), 0700), 0);

  dir.write("main.dss", "Redirect link.dss\nRedirect folder.dss\nRedirect latin1.dss\nBusCoords link.dss\n");
  const Parsed parsed = parse_file(dir / "main.dss");
  // A file that is not UTF-8 is read as windows-1252, with one warning naming it and the line.
  EXPECT_EQ(names_of(parsed.script), std::vector<std::string>{"line.Caf\xC3\xA9"});
  // One finding for each line of main.dss, in the same order; findings and messages run in
  // parallel, so an index in one fits the other.
  ASSERT_EQ(parsed.script.findings.size(), 4u);
  const std::vector<std::string> codes{"READ.DSS.INCLUDE_REFUSED", "READ.DSS.INCLUDE_REFUSED",
                                       "READ.DSS.VALUE_SUBSTITUTED", "READ.DSS.INCLUDE_REFUSED"};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(parsed.script.findings[i].code(), codes[i]) << parsed.script.messages[i];
  }
  EXPECT_EQ(parsed.script.findings[0].suggested_action, k_case_action);
  // "New Line.Caf" fills bytes 0 to 11, so the lone 0xE9 sits at index 12, which is column 13 when
  // counted from one.
  EXPECT_EQ(parsed.script.findings[2].message,
            "latin1.dss:1: text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 12, at line 1 "
            "column 13); read as windows-1252");
  EXPECT_FALSE(parsed.script.findings[2].suggested_action);
  // Every attempt that passed the lexical test used one admission.
  EXPECT_EQ(parsed.state.includes_followed, 4u);
}

// The "~" line continues the active object, which stays active across includes. Each reading of
// self.dss therefore adds one r1 to line.L1, and the property count equals the number of nested
// readings before the limit stops them.
TEST(RawIncludeTest, SelfRedirectStopsAtTheDepthLimit) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  dir.write("main.dss", "New Line.L1\nRedirect self.dss\n");
  dir.write("self.dss", "~ r1=1\nRedirect self.dss\n");
  const Parsed parsed = parse_file(dir / "main.dss");
  EXPECT_EQ(parsed.script.messages,
            (std::vector<std::string>{"READ.DSS.INCLUDE_DEPTH_LIMIT: self.dss:2: redirect depth limit at self.dss"}));
  EXPECT_EQ(parsed.state.includes_followed, k_max_include_depth);
  EXPECT_EQ(parsed.script.objects.size(), 1u);
  EXPECT_EQ(parsed.script.objects[0].properties.size(), k_max_include_depth);
}

// Two redirects per file make the includes branch like a binary tree, so the depth limit alone
// would still allow exponentially many readings. The total budget is what ends the parse, and the
// time bound catches a return to exponential work.
TEST(RawIncludeTest, DoubleSelfRedirectStopsAtTheBudget) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  dir.write("self.dss", "Redirect self.dss\nRedirect self.dss\n");
  const auto start = std::chrono::steady_clock::now();
  const Parsed parsed = parse_file(dir / "self.dss");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_EQ(parsed.state.includes_followed, k_max_includes_followed);
  std::size_t budget = 0;
  for (const auto& finding : parsed.script.findings) {
    if (finding.code() == "READ.DSS.INCLUDE_BUDGET") {
      ++budget;
      EXPECT_EQ(finding.suggested_action,
                "check the case for an include cycle; a file that redirects to itself expands without bound");
      // Only the ending is compared, because the position in front depends on where in the
      // recursion the budget ran out.
      EXPECT_TRUE(finding.message.ends_with(
          "redirect self.dss: refused; the case exceeded the include budget of 4096 files and 64 MiB, so the rest "
          "of the includes were not followed"))
          << finding.message;
    } else {
      EXPECT_EQ(finding.code(), "READ.DSS.INCLUDE_DEPTH_LIMIT");
    }
  }
  // The budget is reported once; later includes are refused silently, so the findings don't grow
  // with the rest of the tree.
  EXPECT_EQ(budget, 1u);
}

TEST(RawIncludeTest, InMemoryCaseUsesItsNamedBuffers) {
  auto source = core::source_from_memory_with_buffers(
      "case.dss", "Redirect sub/a.dss\nRedirect /sub/a.dss\nRedirect b.dss\nBusCoords sub/xy.csv\n",
      {{"sub/a.dss", "New Line.A\nRedirect c.dss\n"}, {"sub/c.dss", "New Line.C\n"}, {"sub/xy.csv", "A 1 2\n"}});
  ASSERT_TRUE(source.ok());
  const Parsed parsed = parse_source(*source);
  // line.C shows that names inside a buffer resolve against that buffer's own directory: c.dss
  // asked for from sub/a.dss finds sub/c.dss.
  EXPECT_EQ(names_of(parsed.script), (std::vector<std::string>{"line.A", "line.C"}));
  EXPECT_EQ(parsed.script.bus_coords, (std::vector<RawBusCoord>{{"A", 1, 2}}));
  ASSERT_EQ(parsed.script.findings.size(), 2u);
  // The leading slash makes the name absolute, so it is refused even though a buffer called
  // sub/a.dss exists.
  EXPECT_EQ(parsed.script.messages[0],
            "READ.DSS.INCLUDE_REFUSED: /input:2: redirect /sub/a.dss: refused; include escapes the case directory");
  EXPECT_EQ(parsed.script.findings[1].code(), "READ.DSS.INCLUDE_LOAD_FAILED");

  // A case confined to an include root below the source's base names it in its refusals.
  Parsed rooted;
  rooted.state.include_source = *source;
  rooted.state.containment_root = "sub";
  rooted.state.containment_kind = ContainmentKind::IncludeRoot;
  // The current directory must be set along with the root, so that the bare a.dss resolves to
  // sub/a.dss. From there "..\b.dss" becomes b.dss, which is inside the source's base but outside
  // the root, and is refused.
  rooted.state.include_stack.back().directory = "sub";
  parse_dss_raw(rooted.script, rooted.state, "Redirect a.dss\nRedirect ..\\b.dss\nRedirect C:\\x.dss\n", "sub/main.dss");
  EXPECT_EQ(names_of(rooted.script), (std::vector<std::string>{"line.A", "line.C"}));
  ASSERT_EQ(rooted.script.findings.size(), 2u);
  EXPECT_EQ(rooted.script.messages[0], "READ.DSS.INCLUDE_REFUSED: sub/main.dss:2: redirect ..\\b.dss: refused; include "
                                       "escapes the include root");
  EXPECT_EQ(rooted.script.findings[1].suggested_action,
            "place included files inside the include root, or merge them into the case");

  // Without a source nothing is read at all.
  const RawScript alone = parse_dss_case("Redirect a.dss\n", "/input", std::nullopt);
  ASSERT_EQ(alone.findings.size(), 1u);
  EXPECT_EQ(alone.findings[0].code(), "READ.DSS.INCLUDE_LOAD_FAILED");
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// The whole-parse counters start where a large case would have brought them.
TEST(RawCeilingTest, CountersNearTheirCeilings) {
  auto source = core::source_from_memory_with_buffers(
      "case.dss", "", {{"a.dss", "frob\nfrob\nNew Line.Late\n"}, {"b.dss", "New Line.B\n"}});
  ASSERT_TRUE(source.ok());

  {  // Retained properties: the next one is dropped with a finding, and "like" refuses to splice.
    Parsed parsed;
    // One slot is left: r1=1 takes it and x1=2 is dropped. Copying L1's single property into L2
    // would then pass the maximum, so the splice is refused as a whole.
    parsed.script.property_count = k_max_retained_properties - 1;
    parse_dss_raw(parsed.script, parsed.state, "New Line.L1 r1=1 x1=2\nNew Line.L2 like=L1\n", "/input");
    EXPECT_EQ(parsed.script.objects[0].properties.size(), 1u);
    EXPECT_EQ(parsed.script.messages,
              (std::vector<std::string>{
                  "READ.DSS.VALUE_CLAMPED: /input:1: line L1: the script's retained property count exceeds the "
                  "supported maximum of 4194304; 1 assignment dropped",
                  "READ.DSS.VALUE_CLAMPED: /input:2: like=L1: the script's retained property count would exceed the "
                  "supported maximum of 4194304; splice refused"}));
  }
  {  // Include text: the file that crosses the limit is read, the next include is refused once.
    Parsed parsed;
    parsed.state.include_source = *source;
    // The total is still one byte below the limit when the first include is admitted, so b.dss is
    // read in full and its 11 bytes carry the total over. The second Redirect gets the finding,
    // and BusCoords draws on the same budget but is refused without another.
    parsed.state.include_bytes = k_max_include_bytes - 1;
    parse_dss_raw(parsed.script, parsed.state, "Redirect b.dss\nRedirect b.dss\nBusCoords b.dss\n", "/input");
    EXPECT_EQ(parsed.script.objects.size(), 1u);
    EXPECT_EQ(parsed.script.messages,
              (std::vector<std::string>{
                  "READ.DSS.INCLUDE_BUDGET: /input:2: redirect b.dss: refused; the case exceeded the include budget "
                  "of 4096 files and 64 MiB, so the rest of the includes were not followed"}));
  }
  {  // A stop inside an included file ends the including script too.
    Parsed parsed;
    parsed.state.include_source = *source;
    // Only the counter is preset and the findings list starts empty. The first unknown command in
    // a.dss uses the last slot and the second triggers the stop, which adds one closing finding,
    // hence a size of two.
    parsed.script.finding_count = k_max_retained_findings - 1;
    parse_dss_raw(parsed.script, parsed.state, "Redirect a.dss\nNew Line.After\n", "/input");
    EXPECT_TRUE(parsed.script.stopped);
    // Neither Late, further down in a.dss, nor After, in the including script, was created, so the
    // stop reaches through both levels.
    EXPECT_TRUE(parsed.script.objects.empty());
    ASSERT_EQ(parsed.script.findings.size(), 2u);
    EXPECT_EQ(parsed.script.findings[1].code(), "READ.DSS.INCLUDE_BUDGET");
    // The closing finding concerns the parse as a whole, so it points to no place in the text.
    EXPECT_TRUE(parsed.script.findings[1].spans.empty());
  }
}

}  // namespace
}  // namespace kelvane::dist
