// Tests of the raw script executor and record store.
#include "dist/dss/raw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/validation/text.h"
#include "support/threads_at_once.h"

namespace kelvane::dist {
namespace {

RawScript run(std::string_view text) { return parse_dss_case(text, "/input", std::nullopt); }

std::vector<std::string> raw_messages(const RawScript& script) { return script.messages; }

const RawObject& object(const RawScript& script, std::string_view class_name, std::string_view name) {
  const std::optional<std::size_t> found = script.object_index.find(class_name, name);
  EXPECT_TRUE(found.has_value()) << class_name << "." << name;
  return script.objects.at(found.value_or(script.objects.size()));
}

RawProperty prop(std::string_view name, std::string_view value, bool quoted = false) {
  return RawProperty{name, value, quoted};
}

TEST(RawScriptTest, EmptyAndCommentScriptsLeaveNothing) {
  for (std::string_view text : {"", "\n\n", "! only a note\n// another\n  \t\n", "/* a\nblock */\n"}) {
    const RawScript script = run(text);
    EXPECT_TRUE(script.objects.empty() && script.commands.empty() && script.findings.empty()) << text;
  }
}

TEST(RawScriptTest, BlockComments) {
  const RawScript script = run("/* note */ New Line.L1\n/*/\nNew Line.L2\n/* open\nNew Line.L3\n*/ New Line.L4\n"
                               "New Line.L5\n");
  std::vector<std::string> names;
  for (const auto& o : script.objects) names.emplace_back(o.name);
  EXPECT_EQ(names, (std::vector<std::string>{"L2", "L5"}));
  EXPECT_TRUE(script.findings.empty());

  // A comment still open at the end is reported once, with the line that opened it.
  const RawScript open = run("New Line.L1\n/* first\nNew Line.L2\r\n/* nested\n");
  EXPECT_EQ(open.objects.size(), 1u);
  EXPECT_EQ(raw_messages(open), (std::vector<std::string>{
                                "PARSE.DSS.SOURCE_MALFORMED: /input:2: block comment opened here has no closing "
                                "`*/`; the rest of the script was skipped"}));
}

TEST(RawScriptTest, CommandsArePreservedOrDispatched) {
  struct Case {
    std::string_view line;
    std::vector<RawCommand> commands;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases{
      {"solve", {{"solve", ""}}, {}},
      {"Solve mode=daily ! note", {{"solve", "mode=daily ! note"}}, {}},
      {"  frobnicate x=1", {{"frobnicate", "x=1"}},
       {"PARSE.DSS.SOURCE_MALFORMED: /input:1: unknown command `frobnicate`; line preserved verbatim"}},
      {"cd dir", {{"cd", "dir"}}, {}},
      {"vari x", {{"variable", "x"}}, {}},
      {"doscmd rm -rf /", {{"doscmd", "rm -rf /"}}, {}},
      {"export voltages  ", {{"export", "voltages"}}, {}},
      {"/ anything", {}, {}},
      {"s", {}, {}},
      {"se x=1", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: expected Class.Name, got `x=`"}},
      {"New Line", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: malformed object spec `Line`"}},
      {"New .L1", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: malformed object spec `.L1`"}},
      {"New Line.", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: malformed object spec `Line.`"}},
      {"New .", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: malformed object spec `.`"}},
      {"~ r1=1", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: `~` with no active object"}},
      {"more r1=1", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: `~` with no active object"}},
      {"length=2", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: `length=` with no active object"}},
      {"Edit Circuit.Feeder", {}, {"READ.DSS.REFERENCE_DROPPED: /input:1: `Edit Circuit.Feeder` on an unknown object"}},
      {"Select Line.X", {}, {"READ.DSS.REFERENCE_DROPPED: /input:1: `Select Line.X` on an unknown object"}},
      {"Redirect", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: redirect with no file"}},
      {"Compile", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: redirect with no file"}},
      {"BusCoords", {}, {"PARSE.DSS.SOURCE_MALFORMED: /input:1: buscoords with no file"}},
  };
  for (const auto& c : cases) {
    const RawScript script = run(c.line);
    EXPECT_EQ(script.commands, c.commands) << c.line;
    EXPECT_EQ(raw_messages(script), c.messages) << c.line;
  }
}

TEST(RawScriptTest, CircuitsAndDuplicates) {
  const RawScript script = run("New Circuit.Feeder basekv=12.47\nNew Circuit.Other pu=1.05\nNew Line.L1\nNew line.l1 len=2\n");
  EXPECT_EQ(script.circuit, "Other");
  ASSERT_EQ(script.objects.size(), 3u);
  EXPECT_EQ(script.objects[0].class_name, "vsource");
  EXPECT_EQ(script.objects[0].name, "source");
  EXPECT_EQ(script.objects[0].properties, (std::vector<RawProperty>{prop("basekv", "12.47")}));
  EXPECT_EQ(script.object_index.find("vsource", "source"), std::optional<std::size_t>{1u});
  EXPECT_EQ(object(script, "line", "l1").properties, (std::vector<RawProperty>{prop("length", "2")}));
  EXPECT_EQ(raw_messages(script), (std::vector<std::string>{
                                  "PARSE.DSS.SOURCE_MALFORMED: /input:4: duplicate `New line.l1`; editing the "
                                  "existing object"}));
}

TEST(RawScriptTest, PropertyReferences) {
  const RawScript script = run("New Line.L1\nNew Load.X\nlength=2\nL2.length=2\nLine.L1.length=3 units=ft\n"
                               "Load.X.kw=5\nL1.phases=1\n");
  const RawObject& line = object(script, "line", "l1");
  EXPECT_EQ(line.properties, (std::vector<RawProperty>{prop("length", "3"), prop("units", "ft")}));
  const RawObject& load = object(script, "load", "x");
  EXPECT_EQ(load.properties, (std::vector<RawProperty>{prop("length", "2"), prop("kw", "5")}));
  EXPECT_EQ(raw_messages(script), (std::vector<std::string>{
                                  "READ.DSS.PROPERTY_UNKNOWN: /input:3: unknown property `length` on load; kept as written",
                                  "READ.DSS.REFERENCE_DROPPED: /input:4: property reference to unknown object `load.L2`",
                                  "READ.DSS.REFERENCE_DROPPED: /input:7: property reference to unknown object `load.L1`"}));
  EXPECT_EQ(script.active, script.object_index.find("load", "x"));
  EXPECT_TRUE(script.active.has_value());
}

// An object's class and name are held as views: of the class list's own text for a listed class,
// of the script text itself where that text is kept as written, and of a copy in the script's
// store where folding or "@" substitution made the text (the substitution's own scratch text is
// gone once its line has run).
TEST(RawScriptTest, ObjectNamesAreHeldTexts) {
  enum class Held { ClassList, Script, Store };
  struct Case {
    std::string_view text;
    std::string_view class_name;
    std::string_view name;
    Held class_held;
    Held name_held;
  };
  const std::vector<Case> cases{
      {"New Line.L1 bus1=a", "line", "L1", Held::ClassList, Held::Script},
      {"New LINE.Feeder_2 bus1=a", "line", "Feeder_2", Held::ClassList, Held::Script},
      {"New monitor.m2 element=Line.L1", "monitor", "m2", Held::Script, Held::Script},
      {"New Monitor.M1 element=Line.L1", "monitor", "M1", Held::Store, Held::Script},
      {"var @obj=Load.Remote\nNew @obj kw=1", "load", "Remote", Held::ClassList, Held::Store},
      {"var @m=EnergyMeter.Main\nNew @m element=Line.L1", "energymeter", "Main", Held::Store, Held::Store},
      {"var @m=energymeter.Main\nNew @m element=Line.L1", "energymeter", "Main", Held::Store, Held::Store},
  };
  for (const Case& c : cases) {
    const auto text = std::make_shared<const std::string>(c.text);
    RawScript script;
    IncludeState state;
    parse_dss_raw(script, state, *text, "/input", text);
    // Lines run after the substitution reuse the memory its scratch text had.
    for (int i = 0; i < 4; ++i) {
      parse_dss_raw(script, state, "New Line.Later_one_with_a_long_name bus1=zzzzzzzzzzzzzzzzzzzzzzzz", "/input");
    }
    ASSERT_FALSE(script.objects.empty()) << c.text;
    const RawObject& object = script.objects.front();
    EXPECT_EQ(object.class_name, c.class_name) << c.text;
    EXPECT_EQ(object.name, c.name) << c.text;
    const auto held = [&](std::string_view view) {
      const std::less<const char*> before;
      const ClassKeywordList* list = find_class_keyword_list(view);
      if (list != nullptr && view.data() == list->class_name.data()) return Held::ClassList;
      const bool in_script =
          !before(view.data(), text->data()) && !before(text->data() + text->size(), view.data() + view.size());
      return in_script ? Held::Script : Held::Store;
    };
    EXPECT_EQ(held(object.class_name), c.class_held) << c.text;
    EXPECT_EQ(held(object.name), c.name_held) << c.text;
    EXPECT_EQ(script.object_index.find(c.class_name, c.name), std::optional<std::size_t>{0}) << c.text;
  }
}

TEST(RawScriptTest, PositionalPlacementAndAbbreviations) {
  struct Case {
    std::string_view line;
    std::string_view class_name;
    std::vector<RawProperty> properties;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases{
      {"New Line.L1 a b", "line", {prop("bus1", "a"), prop("bus2", "b")}, {}},
      {"New Line.L1 bus2=x y", "line", {prop("bus2", "x"), prop("linecode", "y")}, {}},
      {"New Line.L1 frob=1 y", "line", {prop("frob", "1"), prop("bus1", "y")},
       {"READ.DSS.PROPERTY_UNKNOWN: /input:1: unknown property `frob` on line; kept as written"}},
      {"New Line.L1 len=2 B=3", "line", {prop("length", "2"), prop("bus1", "3")}, {}},
      {"New Line.L1 bus1=a ,, length=2", "line", {prop("bus1", "a")}, {}},
      {"New Line.L1 rmatrix=(1 2|3 4)", "line", {prop("rmatrix", "1 2|3 4", true)}, {}},
      {"New Monitor.m1 element=Line.L1 2", "monitor",
       {prop("element", "Line.L1"), RawProperty{std::nullopt, "2", false}}, {}},
      {"New XYcurve.c1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", "xycurve",
       {prop("npts", "1"), prop("points", "2"), prop("yarray", "3"), prop("xarray", "4"), prop("csvfile", "5"),
        prop("sngfile", "6"), prop("dblfile", "7"), prop("x", "8"), prop("y", "9"), prop("xshift", "10"),
        prop("yshift", "11"), prop("xscale", "12"), prop("yscale", "13"), RawProperty{std::nullopt, "15", false}},
       {"PARSE.DSS.SOURCE_MALFORMED: /input:1: positional value `15` beyond the last xycurve property",
        "READ.DSS.REFERENCE_DROPPED: /input:1: like=14 names an unknown xycurve"}},
  };
  for (const auto& c : cases) {
    const RawScript script = run(c.line);
    ASSERT_EQ(script.objects.size(), 1u) << c.line;
    EXPECT_EQ(script.objects[0].class_name, c.class_name);
    EXPECT_EQ(script.objects[0].properties, c.properties) << c.line;
    EXPECT_EQ(raw_messages(script), c.messages) << c.line;
  }
}

// Every property the execution placed in its class's keyword list carries that place: the
// position of its name in the list, found here by a plain search of the list. A name the list
// does not hold, and any name of a class without a list, carries none.
TEST(RawScriptTest, PropertiesCarryThePlaceOfTheirNameInTheClassList) {
  struct Case {
    std::string_view script;
    std::string_view class_name;
    std::string_view name;
    std::vector<bool> placed;  // per property of the object, in order
  };
  const std::vector<Case> cases{
      {"New Line.L1 a b len=2 B=3", "line", "l1", {true, true, true, true}},
      {"New Line.L1 frob=1 y", "line", "l1", {false, true}},
      {"New Line.L1 bus1=a\n~ LENGTH=2 units=ft\nLine.L1.Bus2=b c", "line", "l1", {true, true, true, true, true}},
      {"New Line.L1 bus1=a\nEdit Line.L1 phases=3\nbus2=x", "line", "l1", {true, true, true}},
      {"New Line.L1 bus1=a length=2\nNew Line.L2 like=l1 switch=y", "line", "l2", {true, true, true}},
      {"New Transformer.T1 phases=3 windings=2 wdg=1 bus=a kv=12.47 wdg=2 bus=b %r=1", "transformer", "t1",
       {true, true, true, true, true, true, true, true}},
      {"New Circuit.C1 basekv=115 bus1=src", "vsource", "source", {true, true}},
      {"New Monitor.m1 element=Line.L1 2", "monitor", "m1", {false, false}},
      {"New XYcurve.c1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", "xycurve", "c1",
       {true, true, true, true, true, true, true, true, true, true, true, true, true, false}},
  };
  for (const auto& c : cases) {
    const RawScript script = run(c.script);
    const RawObject& held = object(script, c.class_name, c.name);
    ASSERT_EQ(held.properties.size(), c.placed.size()) << c.script;
    const ClassKeywordList* list = find_class_keyword_list(c.class_name);
    for (std::size_t i = 0; i < held.properties.size(); ++i) {
      const RawProperty& property = held.properties[i];
      if (!c.placed[i]) {
        EXPECT_EQ(property.keyword, RawProperty::k_no_keyword) << c.script << " #" << i;
        continue;
      }
      ASSERT_NE(list, nullptr) << c.script;
      ASSERT_TRUE(property.name.has_value()) << c.script << " #" << i;
      const auto at = std::find(list->keywords.begin(), list->keywords.end(), *property.name);
      ASSERT_NE(at, list->keywords.end()) << c.script << " #" << i;
      EXPECT_EQ(property.keyword, static_cast<std::size_t>(at - list->keywords.begin())) << c.script << " #" << i;
    }
  }
  // The place follows from the name: it takes no part in comparing two properties.
  RawProperty placed = prop("kv", "12.47");
  placed.keyword = 2;
  EXPECT_EQ(placed, prop("kv", "12.47"));
  EXPECT_NE(placed, prop("kv", "12.48"));
}

TEST(RawScriptTest, LikeCopiesPropertiesAndStatements) {
  const RawScript script = run("New Line.L1 bus1=a\n~ length=2\nNew Line.L2 like=l1 length=5\nNew Line.L3 like=L9\n"
                               "Edit Line.L1\nNew Line.L4\nEdit Line.L4 like=L4\n");
  const RawObject& l1 = object(script, "line", "l1");
  EXPECT_EQ(l1.statement_ends, (std::vector<std::uint64_t>{1, 2, 2}));
  const RawObject& l2 = object(script, "line", "l2");
  EXPECT_EQ(l2.properties, (std::vector<RawProperty>{prop("bus1", "a"), prop("length", "2"), prop("length", "5")}));
  EXPECT_EQ(l2.statement_ends, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(object(script, "line", "l3").properties.empty());
  // A copy of the object itself changes nothing, as in OpenDSS: the statement ends with no more.
  EXPECT_EQ(object(script, "line", "l4").statement_ends, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(raw_messages(script), (std::vector<std::string>{
                                  "READ.DSS.REFERENCE_DROPPED: /input:4: like=L9 names an unknown line"}));
  EXPECT_EQ(script.property_count, 5u);
}

// A copy of the object itself adds nothing, however often it is made and whatever the object holds.
TEST(RawScriptTest, LikeOfItselfChangesNothing) {
  const RawScript script = run("New Line.L bus1=a r1=1 length=2\nEdit Line.L like=L\nEdit Line.L like=l r1=3\n");
  const RawObject& line = object(script, "line", "l");
  EXPECT_EQ(line.properties,
            (std::vector<RawProperty>{prop("bus1", "a"), prop("r1", "1"), prop("length", "2"), prop("r1", "3")}));
  EXPECT_EQ(line.statement_ends, (std::vector<std::uint64_t>{3, 3, 4}));
  EXPECT_TRUE(script.like_ranges.empty());
  EXPECT_TRUE(raw_messages(script).empty());
}

// A copy of a line code sets all the code held but its length unit: what the code stated before
// is let go, its own last unit kept, so a code copied onto again and again holds one copy.
TEST(RawScriptTest, LikeOntoACodeLetsGoOfWhatItHeld) {
  const RawScript script = run(
      "New Linecode.A nphases=3 r1=0.1 units=km\nNew Linecode.B units=mi r1=0.5\nEdit Linecode.B x1=2 like=A r1=0.2\n"
      "Edit Linecode.B like=A r1=0.3\n");
  EXPECT_EQ(object(script, "linecode", "b").properties,
            (std::vector<RawProperty>{prop("units", "mi"), prop("nphases", "3"), prop("r1", "0.1"), prop("r1", "0.3")}));
}

// A copy of a load sets all the load held but its bus, its energy and a few values of its own: the
// rest is let go, the load's own bus stated again after the copied range, and a power factor
// stated before the copy in its statement kept to mark the statement. A load copied onto again and
// again so holds one copy. A load a state command named is kept whole.
TEST(RawScriptTest, LikeOntoALoadLetsGoOfWhatTheCopySets) {
  const RawScript script = run(
      "New Load.D bus1=a kw=1\nNew Load.E bus1=b kw=2 kvar=1 kwh=50 vminpu=0.9\nEdit Load.E like=D kw=3\n"
      "Edit Load.E pf=0.8 like=D kw=4\nNew Load.F bus1=c\nDisable Load.F\nEdit Load.F like=D\n");
  const RawObject& e = object(script, "load", "e");
  EXPECT_EQ(e.properties, (std::vector<RawProperty>{prop("kwh", "50"), prop("bus1", "b"), prop("pf", "0.8"),
                                                    prop("bus1", "a"), prop("kw", "1"), prop("bus1", "b"),
                                                    prop("kw", "4")}));
  EXPECT_EQ(e.statement_ends, (std::vector<std::uint64_t>{2, 5, 7}));
  EXPECT_EQ(object(script, "load", "f").properties,
            (std::vector<RawProperty>{prop("bus1", "c"), prop("bus1", "a"), prop("kw", "1")}));
}

// A copy onto a generator or capacitor lets go of what the copy sets: the generator keeps its own
// bus and voltage-follow factor, and what the statement states before the copy; the capacitor its
// terminals, so that copies made again and again hold one copy.
TEST(RawScriptTest, LikeOntoAnInjectionLetsGoOfWhatTheCopySets) {
  const RawScript script = run(
      "New Generator.G bus1=a kw=1\nNew Generator.H bus1=b kw=2 kvar=1 pvfactor=0.2 model=3\n"
      "Edit Generator.H like=G kw=3\nEdit Generator.H kvar=4 like=G pf=0.9\n"
      "New Capacitor.C bus1=a kvar=600\nNew Capacitor.K bus1=b bus2=c kvar=100\nEdit Capacitor.K like=C\n"
      "Edit Capacitor.K like=C\n");
  const RawObject& h = object(script, "generator", "h");
  EXPECT_EQ(h.properties, (std::vector<RawProperty>{prop("bus1", "b"), prop("pvfactor", "0.2"), prop("kvar", "4"),
                                                    prop("bus1", "a"), prop("kw", "1"), prop("pf", "0.9")}));
  EXPECT_EQ(h.statement_ends, (std::vector<std::uint64_t>{2, 5, 6}));
  EXPECT_EQ(object(script, "capacitor", "k").properties,
            (std::vector<RawProperty>{prop("bus1", "b"), prop("bus2", "c"), prop("bus1", "a"), prop("kvar", "600")}));
}

// `Clear` keeps the default base frequency set before it, for the circuit to come.
TEST(RawScriptTest, ClearKeepsTheDefaultBaseFrequency) {
  const RawScript script = run("Set DefaultBaseFrequency=50 voltagebases=[12.47]\nClear\nNew Circuit.C\n");
  ASSERT_EQ(script.options.size(), 1U);
  EXPECT_EQ(script.options[0].name, "defaultbasefrequency");
  EXPECT_EQ(script.options[0].value, "50");
  EXPECT_EQ(script.options[0].commands, 0U);
}

// A transformer's `xfmrcode=` notes the code with the length of its list then; a copy of the
// transformer takes the note along with the assignment, and `Clear` forgets the notes. The note
// holds the code's winding count then (two here).
TEST(RawScriptTest, CodeReferencesNoteTheCodeAsItStood) {
  const RawScript script = run(
      "New XfmrCode.c phases=1 kvs=[7.2 0.24]\nNew Transformer.t1 buses=[a b] XfmrCode=C\n"
      "Edit XfmrCode.c kvas=[50 50]\nNew Transformer.t2 like=t1 xfmrcode=c\nNew Transformer.t3 xfmrcode=none\n");
  const auto references = [&script](std::string_view name) {
    const auto& objects = script.objects;
    const auto found = std::find_if(objects.begin(), objects.end(), [&](const RawObject& o) { return o.name == name; });
    const auto held = script.code_references.find(static_cast<std::size_t>(found - objects.begin()));
    return held == script.code_references.end() ? std::vector<RawCodeReference>{} : held->second;
  };
  EXPECT_EQ(references("t1"), (std::vector<RawCodeReference>{{1, 2, 0, 2}}));
  EXPECT_EQ(references("t2"), (std::vector<RawCodeReference>{{1, 2, 0, 2}, {2, 3, 0, 2}}));
  EXPECT_EQ(references("t3"), std::vector<RawCodeReference>{});
  EXPECT_EQ(raw_messages(script),
            (std::vector<std::string>{"READ.DSS.REFERENCE_DROPPED: /input:5: xfmrcode=none names an unknown xfmrcode; "
                                      "the transformer keeps its own values"}));
  EXPECT_TRUE(run("New XfmrCode.c phases=1\nNew Transformer.t xfmrcode=c\nClear\n").code_references.empty());
}

// BatchEdit stores its statement on every object of the class whose name the pattern is found in,
// letter case ignored, and on no object made later.
TEST(RawScriptTest, BatchEditStoresOnEveryMatchingObject) {
  const RawScript script = run("New Load.a kw=1\nNew Load.Ab kw=2\nNew Line.a r1=1\nNew Load.b kw=3\n"
                               "BatchEdit Load.^A kw=9 frob=1\nNew Load.ac kw=4\nBatchEdit Load.zz kw=7\n"
                               "BatchEdit Load.( kw=5\n");
  EXPECT_EQ(object(script, "load", "a").properties, (std::vector<RawProperty>{prop("kw", "1"), prop("kw", "9"),
                                                                              prop("frob", "1")}));
  EXPECT_EQ(object(script, "load", "ab").statement_ends, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(object(script, "load", "b").properties.size(), 1u);
  EXPECT_EQ(object(script, "line", "a").properties.size(), 1u);
  EXPECT_EQ(object(script, "load", "ac").properties.size(), 1u);
  EXPECT_TRUE(script.commands.empty());
  const std::vector<std::string> messages = raw_messages(script);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "READ.DSS.PROPERTY_UNKNOWN: /input:5: unknown property `frob` on load; kept as written");
  EXPECT_TRUE(messages[1].starts_with("PARSE.DSS.SOURCE_MALFORMED: /input:8: batchedit Load.(: the pattern is not a "
                                      "regular expression ("));
  // The object edited last is the active one.
  EXPECT_EQ(run("New Load.a\nNew Load.b\nNew Line.c\nBatchEdit Load..* kw=1\n").active, std::optional<std::size_t>{1});
}

// Every statement on an object once a Solve is kept is noted with the commands before it (New, Edit,
// a `~` continuation, each object BatchEdit matches, one note per statement); none before the
// first Solve, and Clear forgets them.
TEST(RawScriptTest, StatementsAfterASolveAreNotedInOrderAmongTheCommands) {
  using Statement = RawScript::SolvedStatement;
  const RawScript script = run("New Load.a kw=1\nSolve\nEdit Load.a kw=2 kvar=1\n~ pf=0.9\nNew Load.b kw=1\n"
                               "Set mode=harmonics\nSolve\nBatchEdit Load..* kw=3\nSolve\n");
  EXPECT_EQ(script.statements_after_solve,
            (std::vector<Statement>{{0, 1}, {1, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(run("New Load.a kw=1\nEdit Load.a kw=2\nSolve\n").statements_after_solve, std::vector<Statement>{});
  const RawScript cleared = run("New Circuit.c\nSolve\nClear\nNew Circuit.d\nNew Load.a kw=1\n");
  EXPECT_TRUE(cleared.statements_after_solve.empty());
  EXPECT_FALSE(cleared.solved);
}

// A search whose steps pass the ceiling of one name's search edits nothing, and the searches that
// the matcher rules out or finishes below it edit what they match; a pattern that compiles past
// the matcher's size is refused as too large, and the circuit model each Set records is kept.
TEST(RawScriptTest, BatchEditSearchesUnderTheirStepCeiling) {
  const RawScript script = run("New Load.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0\nNew Load.xa7\n"
                               "BatchEdit Load.^(a+)+$ kw=1\nBatchEdit Load.(a+)+b kw=2\nBatchEdit Load.a7$ kw=3\n"
                               "BatchEdit Load.((a{99}){99}){99} kw=4\nSet cktmodel=positive\nNew Line.l\n"
                               "Set ckt=multi\n");
  EXPECT_EQ(object(script, "load", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0").properties.size(), 0u);
  EXPECT_EQ(object(script, "load", "xa7").properties, (std::vector<RawProperty>{prop("kw", "3")}));
  const std::vector<std::string> messages = raw_messages(script);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "READ.DSS.VALUE_CLAMPED: /input:3: batchedit Load.^(a+)+$: the search of the name "
            "`aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0` would exceed the supported maximum of 1048576 steps (match limit "
            "exceeded); no object edited");
  EXPECT_TRUE(messages[1].starts_with("READ.DSS.VALUE_CLAMPED: /input:6: batchedit Load.((a{99}){99}){99}: the "
                                      "pattern exceeds the supported maximum of 1024 bytes or the size the matcher "
                                      "compiles ("));
  EXPECT_EQ(script.circuit_models,
            (std::vector<RawScript::CircuitModel>{{2, true}, {3, false}}));
}

// The copied properties are told apart from the copy's own, copies of copies included: a copy's
// reader follows what "like=" copies (no connection, no state) and not the original's whole list.
TEST(RawScriptTest, LikeMarksTheRangesItCopied) {
  using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const RawScript script = run("New Line.L1 bus1=a length=2\nNew Line.L2 bus2=b like=l1 units=km\n"
                               "New Line.L3 like=L2 length=7\nNew Line.L4 r1=1\nNew Line.L5 like=L4 like=L1\n");
  const auto ranges = [&script](std::string_view name) {
    const auto& objects = script.objects;
    const auto found = std::find_if(objects.begin(), objects.end(), [&](const RawObject& o) { return o.name == name; });
    const auto held = script.like_ranges.find(static_cast<std::size_t>(found - objects.begin()));
    return held == script.like_ranges.end() ? Ranges{} : held->second;
  };
  EXPECT_EQ(ranges("L1"), Ranges{});
  EXPECT_EQ(ranges("L2"), (Ranges{{1, 3}}));
  EXPECT_EQ(ranges("L3"), (Ranges{{0, 4}, {1, 3}}));
  EXPECT_EQ(ranges("L5"), (Ranges{{0, 1}, {1, 3}}));
  const RawScript cleared = run("New Line.L1 bus1=a\nNew Line.L2 like=L1\nClear\nNew Line.L2 bus1=b\n");
  EXPECT_TRUE(cleared.like_ranges.empty());
}

// A copy takes what its original holds now: an assignment read by its last value alone is not
// copied where a later one of its name follows (the first place of a copied range excepted, so
// the range keeps a place); those read in order are copied whole. Ends and ranges follow the
// places kept, an end that closes nothing kept and a range held twice dropped.
TEST(RawScriptTest, LikeCopiesWhatTheOriginalHoldsNow) {
  using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const RawScript script = run("New Line.L1 bus1=a length=2 units=km\nEdit Line.L1 length=3\n"
                               "New Line.L2 like=L1 bus1=b\nNew Line.L3 like=L2 bus1=c bus2=d\nNew Line.L4 like=L3\n"
                               "New Load.D1 kw=1 kv=4\nEdit Load.D1 pf=0.9\nEdit Load.D1 kw=2 kv=5\n"
                               "Edit Load.D1 kw=3\nNew Load.D2 like=D1\n");
  const auto ranges = [&script](std::string_view class_name, std::string_view name) {
    const RawObject& found = object(script, class_name, name);
    const auto held = script.like_ranges.find(static_cast<std::size_t>(&found - script.objects.data()));
    Ranges sorted = held == script.like_ranges.end() ? Ranges{} : held->second;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  };
  const RawObject& l2 = object(script, "line", "l2");
  EXPECT_EQ(l2.properties, (std::vector<RawProperty>{prop("bus1", "a"), prop("units", "km"), prop("length", "3"),
                                                     prop("bus1", "b")}));
  EXPECT_EQ(l2.statement_ends, (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_EQ(ranges("line", "l2"), (Ranges{{0, 3}}));
  // L2's first bus stays as the first place of its copied range; L3's own bus follows it in L4.
  const RawObject& l4 = object(script, "line", "l4");
  EXPECT_EQ(l4.properties, (std::vector<RawProperty>{prop("bus1", "a"), prop("units", "km"), prop("length", "3"),
                                                     prop("bus1", "c"), prop("bus2", "d")}));
  EXPECT_EQ(l4.statement_ends, (std::vector<std::uint64_t>{2, 3, 5, 5}));
  EXPECT_EQ(ranges("line", "l4"), (Ranges{{0, 3}, {0, 5}}));
  // A load's powers are replayed statement by statement: a kw stays where a pf follows it, and
  // is superseded by the next kw where nothing of the powers comes between.
  EXPECT_EQ(object(script, "load", "d2").properties,
            (std::vector<RawProperty>{prop("kw", "1"), prop("pf", "0.9"), prop("kv", "5"), prop("kw", "3")}));
  EXPECT_EQ(object(script, "load", "d2").statement_ends, (std::vector<std::uint64_t>{1, 2, 3, 4, 4}));

  // However long a chain, each link holds what its text gives it.
  std::string chain = "New Line.L0 bus1=b0 bus2=b1 linecode=c length=1 units=km\n";
  for (int i = 1; i < 10'000; ++i) {
    chain += "New Line.L" + std::to_string(i) + " like=L" + std::to_string(i - 1) + " bus1=b" + std::to_string(i) +
             " bus2=b" + std::to_string(i + 1) + "\n";
  }
  const RawScript long_chain = run(chain);
  EXPECT_TRUE(long_chain.findings.empty());
  const RawObject& last = long_chain.objects.back();
  EXPECT_EQ(last.properties.size(), 8u);
  EXPECT_LE(last.statement_ends.size(), 4u);
  EXPECT_LE(long_chain.property_count, 8u * 10'000);
  // A chain of loads, each link stating its own power after the copy.
  std::string loads = "New Load.D0 bus1=b0 kw=10 pf=0.9\n";
  for (int i = 1; i < 10'000; ++i) {
    loads += "New Load.D" + std::to_string(i) + " like=D" + std::to_string(i - 1) + " bus1=b" + std::to_string(i) +
             " kw=" + std::to_string(i) + "\n";
  }
  const RawScript load_chain = run(loads);
  EXPECT_TRUE(load_chain.findings.empty());
  EXPECT_LE(load_chain.objects.back().properties.size(), 8u);
  // A chain of transformer codes, each link restating a reactance and a winding's rating under
  // its code keywords, abbreviated or not: a code is judged as the transformer it makes.
  std::string codes = "New XfmrCode.X0 phases=3 windings=2 kvs=[12.47 0.48] kvas=[500 500] xhl=5\n";
  for (int i = 1; i < 10'000; ++i) {
    codes += "New XfmrCode.X" + std::to_string(i) + " like=X" + std::to_string(i - 1) + (i % 2 == 0 ? " xh=" : " xhl=") +
             std::to_string(i) + " wdg=2 kva=" + std::to_string(i % 9 + 1) + "00\n";
  }
  const RawScript code_chain = run(codes);
  EXPECT_TRUE(code_chain.findings.empty());
  EXPECT_LE(code_chain.objects.back().properties.size(), 12u);
  // A positional value is placed after the property before it, which a copy might leave out: a
  // code holding one is copied whole.
  const RawScript positional = run("New XfmrCode.A phases=3 xhl=5 7\nNew XfmrCode.B like=A xhl=6\n"
                                   "New XfmrCode.C like=B xhl=8\n");
  EXPECT_EQ(object(positional, "xfmrcode", "c").properties.size(), 5u);
}

// A state command notes the element it names as it stood when the command ran: its position and
// the properties assigned to it so far. Other commands, elements made later and unknown names note
// nothing; a Clear forgets the elements.
TEST(RawScriptTest, StateCommandsNoteTheElementAsItStoodWhenTheyRan) {
  const RawScript script = run(
      "Disable Line.A\nNew Line.A bus1=a bus2=b\nOpen Line.a 2\n~ r1=1 x1=2\nclose object=line.A term=2\n"
      "Var @n=Line.A\nDisable @n\nNew Load.L kw=1\nEnable LOAD.l\nSolve\nDisable Load.Z\nDisable Load\n");
  EXPECT_EQ(script.commands,
            (std::vector<RawCommand>{{"disable", "Line.A", std::nullopt, 0},
                                     {"open", "Line.a 2", 0, 2},
                                     {"close", "object=line.A term=2", 0, 4},
                                     {"disable", "@n", 0, 4},
                                     {"enable", "LOAD.l", 1, 1},
                                     {"solve", "", std::nullopt, 0},
                                     {"disable", "Load.Z", std::nullopt, 0},
                                     {"disable", "Load", std::nullopt, 0}}));
  const RawScript cleared = run("New Line.A r1=1\nClear\nDisable Line.A\n");
  EXPECT_EQ(cleared.commands, (std::vector<RawCommand>{{"disable", "Line.A", std::nullopt, 0}}));
}

// Each statement on a switch control is noted in script order with the commands kept before it:
// the control sets its switch at the statement that states its state. A continuation after a copy
// edits the original, as OpenDSS makes the original active.
TEST(RawScriptTest, SwitchControlStatementsAreNotedBesideTheCommands) {
  const RawScript script = run(
      "New Line.S switch=yes\nNew SwtControl.C switchedobj=line.S state=open\nClose Line.S 1\n"
      "Edit SwtControl.C delay=2 state=close\nsolve\nNew SwtControl.D like=C\n~ action=open\nEdit Line.S r1=1\n");
  EXPECT_EQ(script.control_statements, (std::vector<RawControlStatement>{{1, 2, 0}, {1, 4, 1}, {2, 4, 2}, {1, 5, 2}}));
  EXPECT_TRUE(run("New SwtControl.C state=open\nClear\n").control_statements.empty());
}

TEST(RawScriptTest, SetAndSetBusXY) {
  const RawScript script = run("Set a=1,,b=2\nset DefaultBaseFreq=50 mode=snap\n"
                               "SetBusXY bus=B1 x=1 y=2\nSetBusXY B2 3 (2 2 *)\nSetBusXY bus=B3 10 20\n");
  EXPECT_EQ(script.options, (std::vector<RawOption>{{"a", "1", false},
                                                    {"defaultbasefreq", "50", false},
                                                    {"mode", "snap", false}}));
  EXPECT_EQ(script.bus_coords, (std::vector<RawBusCoord>{{"B1", 1.0, 2.0}, {"B2", 3.0, 4.0}}));
  EXPECT_EQ(raw_messages(script), (std::vector<std::string>{
                                  "PARSE.DSS.SOURCE_MALFORMED: /input:5: setbusxy needs a bus and numeric x and y"}));
  EXPECT_EQ(script.record_count, 5u);
}

TEST(RawScriptTest, VariablesAndClear) {
  const RawScript script = run("Var @a=5 @b=@a\nVar @b=@a a=1 @A=2\nNew Line.L1 length=@a units=@zz\n"
                               "length=@b\nClear\nNew Line.L1 length=@a\n");
  ASSERT_EQ(script.objects.size(), 1u);
  EXPECT_EQ(script.objects[0].properties, (std::vector<RawProperty>{prop("length", "@a")}));
  EXPECT_TRUE(script.variables.empty());
  EXPECT_EQ(script.generation, 1u);
  EXPECT_EQ(script.property_count, 1u);

  const RawScript kept = run("Var @a=5 @b=@a\nVar @b=@a a=1\nNew Line.L1 length=@a units=@zz\n");
  EXPECT_EQ(kept.variables, (DssVariables{{"@a", "{5}"}, {"@b", "{5}"}, {"a", "{1}"}}));
  EXPECT_EQ(kept.objects[0].properties, (std::vector<RawProperty>{prop("length", "5", true), prop("units", "@zz")}));
  // On its own line, @b=@a still sees no @a.
  const RawScript same_line = run("Var @a=5 @b=@a\n");
  EXPECT_EQ(same_line.variables.at("@b"), "@a");
}

// Clear at the start, between objects and twice in a row: objects made after the last one are found
// by name, those before it are gone, and a name used again before a Clear is a duplicate.
TEST(RawScriptTest, ObjectsAreFoundByNameAcrossClears) {
  std::string text = "Clear\nClear\n";
  for (int i = 0; i < 40; ++i) text += "New Line.A" + std::to_string(i) + "\n";
  text += "Clear\nNew Line.a3 r1=1\nNew Line.B\nNew line.A3 r1=2\nEdit Line.A0 r1=3\n";
  const RawScript script = run(text);
  ASSERT_EQ(script.objects.size(), 2u);
  EXPECT_EQ(script.object_index.size(), 2u);
  EXPECT_EQ(script.object_index.find("LINE", "A3"), std::optional<std::size_t>{0});
  EXPECT_EQ(script.object_index.find("line", "b"), std::optional<std::size_t>{1});
  EXPECT_EQ(script.object_index.find("line", "A0"), std::nullopt);
  EXPECT_EQ(script.objects[0].properties, (std::vector<RawProperty>{prop("r1", "1"), prop("r1", "2")}));
  ASSERT_EQ(script.findings.size(), 2u);
  EXPECT_NE(script.findings[0].message.find("duplicate `New line.A3`"), std::string::npos) << script.findings[0].message;
  EXPECT_NE(script.findings[1].message.find("`Edit Line.A0` on an unknown object"), std::string::npos)
      << script.findings[1].message;
}

TEST(RawScriptTest, ClearKeepsFindings) {
  const RawScript script = run("frob\nNew Line.L1 r1=1\nClear\nNew Line.L1 r1=2\nfrob\n");
  EXPECT_EQ(script.findings.size(), 2u);
  EXPECT_EQ(script.finding_count, 2u);
  EXPECT_EQ(script.property_count, 1u);
  EXPECT_EQ(script.commands, (std::vector<RawCommand>{{"frob", ""}}));
}

TEST(RawScriptTest, PropertyCeilingOfOneObject) {
  std::string line = "New Line.L1";
  for (std::size_t i = 0; i < k_max_object_properties + 2; ++i) line += " r1=1";
  const RawScript script = run(line);
  EXPECT_EQ(script.objects[0].properties.size(), k_max_object_properties);
  // One finding for the object, counting every assignment dropped, in later statements too.
  ASSERT_EQ(script.findings.size(), 1u);
  EXPECT_EQ(script.messages[0], "READ.DSS.VALUE_CLAMPED: /input:1: line L1: property count exceeds the supported "
                                "maximum of 65536; 2 assignments dropped");
  const RawScript edited = run(line + "\nNew Line.L3 r1=1\n~ r1=2 r1=3\nEdit Line.L1 x1=1 x1=2 x1=3\n");
  ASSERT_EQ(edited.findings.size(), 1u);
  EXPECT_EQ(edited.findings[0].message, "/input:1: line L1: property count exceeds the supported maximum of 65536; "
                                        "5 assignments dropped");
  EXPECT_EQ(edited.messages[0], "READ.DSS.VALUE_CLAMPED: " + edited.findings[0].message);
  EXPECT_EQ(object(edited, "line", "l3").properties.size(), 3u);
  // Clear forgets the object that reached the ceiling: the object made after it in the same place
  // has a finding of its own, counted from one.
  const RawScript cleared = run(line + "\nClear\n" + line.substr(0, line.size() - 5) + "\n");
  ASSERT_EQ(cleared.findings.size(), 2u);
  EXPECT_EQ(cleared.findings[1].message, "/input:3: line L1: property count exceeds the supported maximum of 65536; "
                                         "1 assignment dropped");
  EXPECT_EQ(cleared.findings[0].message, "/input:1: line L1: property count exceeds the supported maximum of 65536; "
                                         "2 assignments dropped");
  // A copy takes the last of the restated values alone; one whose every assignment counts (each
  // units assignment converts the values before it) is refused past the ceiling.
  const RawScript restated = run(line + "\nNew Line.L2 r1=1 like=L1\n");
  EXPECT_EQ(restated.findings.size(), 1u);
  EXPECT_EQ(object(restated, "line", "l2").properties.size(), 2u);
  std::string units = "New Line.L1";
  for (std::size_t i = 0; i < k_max_object_properties; ++i) units += " units=km";
  const RawScript spliced = run(units + "\nNew Line.L2 r1=1 like=L1\n");
  EXPECT_EQ(spliced.messages.back(), "READ.DSS.VALUE_CLAMPED: /input:2: like=L1: line property count would exceed the "
                                     "supported maximum of 65536; splice refused");
  EXPECT_EQ(object(spliced, "line", "l2").properties.size(), 1u);
}

TEST(RawScriptTest, FindingsCeilingStopsTheParse) {
  std::string text;
  for (std::uint64_t i = 0; i < k_max_retained_findings + 1; ++i) text += "length=1\n";
  text += "New Line.After\n";
  const RawScript script = run(text);
  EXPECT_TRUE(script.stopped);
  EXPECT_EQ(script.finding_count, k_max_retained_findings);
  ASSERT_EQ(script.findings.size(), k_max_retained_findings + 1);
  EXPECT_EQ(script.findings.back().code(), "READ.DSS.INCLUDE_BUDGET");
  EXPECT_EQ(script.findings.back().message,
            "the script's retained findings reached the whole parse ceiling of 196608; execution stopped");
  EXPECT_TRUE(script.objects.empty());
}

TEST(RawScriptTest, PreservedRecordCeilingStopsTheParse) {
  std::string text = "Set";
  for (std::uint64_t i = 0; i < k_max_preserved_records + 3; ++i) text += " a=1";
  text += "\nNew Line.After\n";
  const RawScript script = run(text);
  EXPECT_TRUE(script.stopped);
  EXPECT_EQ(script.options.size(), k_max_preserved_records);
  EXPECT_EQ(script.messages, (std::vector<std::string>{
                                 "READ.DSS.INCLUDE_BUDGET: the script's preserved records reached the whole parse "
                                 "ceiling of 1048576; execution stopped"}));
  EXPECT_TRUE(script.objects.empty());
}

TEST(RawScriptTest, VariableBudget) {
  std::string text;
  for (std::uint64_t i = 0; i <= k_max_variable_definitions; ++i) text += "Var @v" + std::to_string(i) + "=1\n";
  text += "Clear\nVar @late=2\n";
  const RawScript script = run(text);
  EXPECT_EQ(script.messages, (std::vector<std::string>{
                                 "READ.DSS.VALUE_CLAMPED: /input:4097: var @v4096: refused; the case exceeded the "
                                 "variable budget of 4096 entries and 1024 KiB, so further variables were not stored"}));
  EXPECT_TRUE(script.variables.empty());

  // The byte budget: one huge definition is refused too.
  const RawScript large = run("Var @big=" + std::string(k_max_variable_bytes, 'x') + "\n");
  EXPECT_TRUE(large.variables.empty());
  EXPECT_EQ(large.findings.size(), 1u);
}

TEST(RawScriptTest, LinesAndLocations) {
  const RawScript script = run("\xEF\xBB\xBFNew Line.L1\r\n\r\nfrob\r\nlength=1 x=2\rfrob");
  EXPECT_EQ(script.objects.size(), 1u);
  // A lone carriage return is no line break, and one at the very end of the text stays in the line.
  EXPECT_EQ(raw_messages(script), (std::vector<std::string>{
                                  "PARSE.DSS.SOURCE_MALFORMED: /input:3: unknown command `frob`; line preserved verbatim"}));
  EXPECT_EQ(script.objects[0].properties.back(), prop("x1", "2\rfrob"));
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// Scripts assembled from pieces of the language in random order never stop the parse and keep
// the model's counters consistent.
TEST(RawScriptTest, ArbitraryPieceSequencesKeepTheModelConsistent) {
  const std::vector<std::string_view> pieces{
      "New",  "new",   "Line.L1", "Load.X", "Circuit.C", "~",     "more", "Edit",   "Select", "Set",
      "Var",  "@a=1",  "@a",      "like=L1", "bus1=",    "=",     ",",    ",,",     "(1 2",   "\"q",
      "/*",   "*/",    "!",       "//",      "Clear",    "a.b.c=", "x=@a", "|",     "SetBusXY", "1",
      "\t",   "\xC3\xA9", "Redirect", "BusCoords", "length=2", "object=Line.L1", "frob", "B1 1 2"};
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const std::size_t lines = 1 + next() % 30;
    for (std::size_t l = 0; l < lines; ++l) {
      const std::size_t words = next() % 8;
      for (std::size_t w = 0; w < words; ++w) {
        text += pieces[next() % pieces.size()];
        if (next() % 3 != 0) text += ' ';
      }
      text += next() % 5 == 0 ? "\r\n" : "\n";
    }
    const RawScript script = run(text);
    EXPECT_FALSE(script.stopped) << text;
    std::uint64_t properties = 0;
    for (const auto& o : script.objects) {
      properties += o.properties.size();
      for (std::size_t i = 1; i < o.statement_ends.size(); ++i) {
        EXPECT_LE(o.statement_ends[i - 1], o.statement_ends[i]) << text;
      }
      if (!o.statement_ends.empty()) {
        EXPECT_EQ(o.statement_ends.back(), o.properties.size()) << text;
      }
    }
    EXPECT_EQ(properties, script.property_count) << text;
    EXPECT_EQ(script.findings.size(), script.messages.size());
    EXPECT_EQ(script.record_count, script.options.size() + script.commands.size() + script.bus_coords.size());
    if (script.active) {
      EXPECT_LT(*script.active, script.objects.size());
    }
  }
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// The index against a plain list of (folded class, folded name, position) searched one by one.
// The properties are views: they stay readable after the text they were read from is gone (the
// store holds a copy, or keeps the text's owner), and made texts (substituted values, folded
// names of classes without a keyword list) live in the store too.
TEST(RawScriptTest, PropertiesOutliveTheTextTheyWereReadFrom) {
  RawScript script;
  IncludeState state;
  {
    std::string text = "var @v=(1 2 3)\nNew Line.L1 Bus1=A length=@v\nNew Monitor.M1 Element=Line.L1 MODE=1\n";
    parse_dss_raw(script, state, text, "/input");
    std::fill(text.begin(), text.end(), 'x');
  }
  ASSERT_EQ(script.objects.size(), 2u);
  EXPECT_EQ(script.objects[0].properties,
            (std::vector<RawProperty>{prop("bus1", "A"), prop("length", "1 2 3", true)}));
  EXPECT_EQ(script.objects[1].properties, (std::vector<RawProperty>{prop("element", "Line.L1"), prop("mode", "1")}));

  std::weak_ptr<const std::string> watched;
  {
    auto owned = std::make_shared<const std::string>("New Load.D1 kw=5 Conn=Delta\n");
    watched = owned;
    parse_dss_raw(script, state, *owned, "/second", owned);
  }
  EXPECT_FALSE(watched.expired());
  ASSERT_EQ(script.objects.size(), 3u);
  EXPECT_EQ(script.objects[2].properties, (std::vector<RawProperty>{prop("kw", "5"), prop("conn", "Delta")}));
  script = RawScript{};
  EXPECT_TRUE(watched.expired());
}

// Held texts keep their bytes whatever is held after them: small texts across many blocks and
// large texts in blocks of their own.
TEST(RawScriptTest, TheTextStoreKeepsEveryHeldText) {
  RawTextStore store;
  std::vector<std::pair<std::string_view, std::string>> held;
  for (std::size_t i = 0; i < 3'000; ++i) {
    const std::string text(i % 97 == 0 ? 20'000 + i : 1 + i % 61, static_cast<char>('a' + i % 26));
    held.emplace_back(store.hold(text), text);
  }
  for (const auto& [view, text] : held) EXPECT_EQ(view, text);
  EXPECT_TRUE(store.hold("").empty());
}

TEST(RawObjectIndexTest, AgreesWithASearchOfEveryKeyThroughGrowthAndClear) {
  struct Key {
    std::string class_name;
    std::string name;
  };
  std::vector<Key> keys;
  for (int i = 0; i < 1'500; ++i) keys.push_back({i % 3 == 0 ? "line" : (i % 3 == 1 ? "load" : "Line"), "N" + std::to_string(i / 3)});
  // Texts that meet at the separator byte, long names beyond any held-in-place room, empty names.
  keys.push_back({std::string{"a\0b", 3}, "c"});
  keys.push_back({"a", std::string{"b\0c", 3}});
  keys.push_back({"capacitor", std::string(300, 'Q')});
  keys.push_back({"capacitor", std::string(299, 'q')});
  keys.push_back({"x", ""});
  const auto fold = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  RawObjectIndex index;
  std::vector<std::pair<std::string, std::size_t>> expected;  // folded "class|name" to first position
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string folded = fold(keys[i].class_name) + '|' + std::to_string(keys[i].class_name.size()) + '|' +
                               fold(keys[i].name);
    const auto known = std::find_if(expected.begin(), expected.end(), [&](const auto& e) { return e.first == folded; });
    const auto [held, created] = index.try_emplace(keys[i].class_name, keys[i].name, i);
    EXPECT_EQ(created, known == expected.end()) << i;
    EXPECT_EQ(held, known == expected.end() ? i : known->second) << i;
    if (known == expected.end()) expected.emplace_back(folded, i);
  }
  EXPECT_EQ(index.size(), expected.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string upper = keys[i].name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    EXPECT_EQ(index.find(keys[i].class_name, upper), index.find(fold(keys[i].class_name), keys[i].name)) << i;
    EXPECT_TRUE(index.find(keys[i].class_name, keys[i].name).has_value()) << i;
  }
  EXPECT_EQ(index.find("line", "n0"), std::optional<std::size_t>{0u});
  EXPECT_EQ(index.find("load", "n0"), std::optional<std::size_t>{1u});
  EXPECT_EQ(index.find(std::string{"a\0b", 3}, "c"), std::optional<std::size_t>{1'500u});
  EXPECT_EQ(index.find("a", std::string{"b\0c", 3}), std::optional<std::size_t>{1'501u});
  EXPECT_EQ(index.find("capacitor", std::string(300, 'q')), std::optional<std::size_t>{1'502u});
  EXPECT_EQ(index.find("capacitor", std::string(299, 'Q')), std::optional<std::size_t>{1'503u});
  EXPECT_EQ(index.find("line", "n500"), std::nullopt);
  EXPECT_EQ(index.find("lin", "n0"), std::nullopt);
  EXPECT_EQ(index.find("x", ""), std::optional<std::size_t>{1'504u});

  index.insert_or_assign("LINE", "n0", 77);
  EXPECT_EQ(index.find("line", "N0"), std::optional<std::size_t>{77u});
  EXPECT_EQ(index.size(), expected.size());
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find("line", "n0"), std::nullopt);
  EXPECT_EQ(index.try_emplace("line", "n0", 3), (std::pair<std::size_t, bool>{3u, true}));
}

// A statement-end list holds what was pushed, in order, whether it is held in place or in a list
// of its own; copies are equal, a moved-from list and a list assigned nothing are empty.
TEST(RawStatementEndsTest, HoldsWhatWasPushedAtEverySize) {
  for (std::size_t count = 0; count <= 40; ++count) {
    RawStatementEnds ends;
    std::vector<std::uint64_t> expected;
    for (std::size_t i = 0; i < count; ++i) {
      ends.push_back(10 * i + 3);
      expected.push_back(10 * i + 3);
    }
    EXPECT_EQ(ends, expected) << count;
    EXPECT_EQ(ends.size(), count);
    EXPECT_EQ(ends.empty(), count == 0);
    if (count > 0) {
      EXPECT_EQ(ends.back(), expected.back());
    }
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(ends[i], expected[i]) << count << " " << i;
    RawStatementEnds copy = ends;
    EXPECT_EQ(copy, ends) << count;
    copy.push_back(99);
    EXPECT_EQ(ends, expected) << count;
    RawStatementEnds moved = std::move(copy);
    expected.push_back(99);
    EXPECT_EQ(moved, expected) << count;
    EXPECT_TRUE(copy.empty()) << count;  // NOLINT(bugprone-use-after-move)
    copy = std::move(moved);
    EXPECT_EQ(copy, expected) << count;
    EXPECT_TRUE(moved.empty()) << count;  // NOLINT(bugprone-use-after-move)
    copy = {};
    EXPECT_TRUE(copy.empty()) << count;
    EXPECT_EQ(copy, std::vector<std::uint64_t>{}) << count;
  }
  EXPECT_EQ((RawStatementEnds{1, 2, 3}), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_FALSE((RawStatementEnds{1, 2, 3}) == (std::vector<std::uint64_t>{1, 2}));
}

// A property name reads as an optional text: absent, present and empty, or a text; it compares
// equal only to the same state and text, whatever form the other side is given in.
TEST(RawPropertyNameTest, ReadsAsAnOptionalText) {
  const std::string_view no_data;  // a present name may be a view without data
  struct Case {
    RawPropertyName name;
    std::optional<std::string_view> expected;
  };
  const std::vector<Case> cases{{RawPropertyName{}, std::nullopt},
                                {std::nullopt, std::nullopt},
                                {RawPropertyName{no_data}, std::string_view{}},
                                {"", std::string_view{}},
                                {"bus1", std::string_view{"bus1"}},
                                {std::string_view{"kv"}, std::string_view{"kv"}}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RawPropertyName& name = cases[i].name;
    const std::optional<std::string_view>& expected = cases[i].expected;
    EXPECT_EQ(name.has_value(), expected.has_value()) << i;
    EXPECT_EQ(static_cast<bool>(name), expected.has_value()) << i;
    EXPECT_EQ(name.as_optional(), expected) << i;
    EXPECT_EQ(name == std::nullopt, !expected.has_value()) << i;
    if (expected) {
      EXPECT_EQ(*name, *expected) << i;
      EXPECT_EQ(name.value(), *expected) << i;
      EXPECT_TRUE(name == *expected) << i;
      const std::string longer = std::string{*expected} + "x";
      EXPECT_FALSE(name == std::string_view{longer}) << i;
    } else {
      EXPECT_TRUE((*name).empty()) << i;
      EXPECT_FALSE(name == std::string_view{}) << i;
    }
    for (std::size_t j = 0; j < cases.size(); ++j) {
      EXPECT_EQ(name == cases[j].name, expected == cases[j].expected) << i << " " << j;
    }
  }
  EXPECT_TRUE(RawPropertyName{"like"} == "like");
  EXPECT_FALSE(RawPropertyName{"like"} == "lik");
  const std::string long_name(100'000, 'q');
  EXPECT_EQ(*RawPropertyName{std::string_view{long_name}}, long_name);
  // A property keeps its three parts apart, the flag beside the name included.
  const RawProperty property{"kv", "12.47", true};
  EXPECT_EQ(property.name, "kv");
  EXPECT_EQ(property.value, "12.47");
  EXPECT_TRUE(property.quoted);
  EXPECT_NE(property, (RawProperty{"kv", "12.47", false}));
  EXPECT_NE(property, (RawProperty{std::nullopt, "12.47", true}));
  EXPECT_EQ(property, (RawProperty{std::string_view{"kv"}, "12.47", true}));
}

// Every keyword of every class, written in another case and abbreviated to each of its lengths,
// is matched as the plain abbreviation rule over the class's list matches it.
// A class list is found by its name with ASCII case ignored, and only by its whole name, checked
// against a plain fold of every list name.
TEST(RawObjectIndexTest, ClassListsAreFoundByTheirWholeNameInAnyCase) {
  const auto folded = [](std::string_view text) {
    std::string out{text};
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  const auto expected = [&](std::string_view word) -> const ClassKeywordList* {
    for (const ClassKeywordList& list : dss_class_keyword_lists()) {
      if (std::string{list.class_name} == folded(word)) return &list;
    }
    return nullptr;
  };
  std::vector<std::string> words{"", "l", "lin", "lines", "linecodes", "loa", "xycurves", "vsourc", "Circuit",
                                 "monitor", "EnergyMeter", "l\x80ne", "LINE\t", " line", "Iine", "line\0"};
  words.back() = std::string{"line\0", 5};
  for (const ClassKeywordList& list : dss_class_keyword_lists()) {
    std::string upper{list.class_name};
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string mixed{list.class_name};
    mixed.front() = upper.front();
    std::string last_upper{list.class_name};
    last_upper.back() = upper.back();
    for (const std::string& word : {std::string{list.class_name}, upper, mixed, last_upper}) {
      words.push_back(word);
    }
    words.push_back(std::string{list.class_name}.substr(1));
    words.push_back(std::string{list.class_name} + "s");
  }
  std::size_t found = 0;
  for (const std::string& word : words) {
    const ClassKeywordList* list = find_class_keyword_list(word);
    EXPECT_EQ(list, expected(word)) << word;
    found += list != nullptr ? 1 : 0;
  }
  EXPECT_EQ(found, 4 * dss_class_keyword_lists().size());
}

// A class name as a raw object holds it finds the same list whether it is the list's own text, a
// copy of it, or a part of another list's text: the address finds a list only with the size.
TEST(RawObjectIndexTest, HeldClassNamesFindTheListTheirTextNames) {
  for (const ClassKeywordList& list : dss_class_keyword_lists()) {
    const std::string copy{list.class_name};
    const std::string_view own = list.class_name;
    EXPECT_EQ(find_held_class_keyword_list(own), &list) << own;
    EXPECT_EQ(find_held_class_keyword_list(copy), &list) << own;
    for (std::size_t size = 0; size < own.size(); ++size) {
      const std::string_view part = own.substr(0, size);
      EXPECT_EQ(find_held_class_keyword_list(part), find_class_keyword_list(std::string{part})) << part;
    }
  }
  EXPECT_EQ(find_held_class_keyword_list("monitor"), nullptr);
  EXPECT_EQ(find_held_class_keyword_list(""), nullptr);
}

TEST(RawObjectIndexTest, ClassKeywordsMatchAsTheAbbreviationRule) {
  for (const ClassKeywordList& list : dss_class_keyword_lists()) {
    for (const std::string_view keyword : list.keywords) {
      for (std::size_t length = 0; length <= keyword.size(); ++length) {
        std::string word{keyword.substr(0, length)};
        for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        EXPECT_EQ(match_class_keyword(list, word), match_keyword_abbrev(list.keywords, word))
            << list.class_name << " " << word;
      }
      EXPECT_EQ(match_class_keyword(list, std::string{keyword} + "zz"), std::nullopt) << keyword;
    }
    EXPECT_EQ(match_class_keyword(list, "qqq"), match_keyword_abbrev(list.keywords, "qqq")) << list.class_name;
  }
}

// Words asked again (as the lines of a script ask them) match as they did the first time, whatever
// was asked in between: every spelling of every abbreviation of every keyword, asked in rounds.
TEST(RawObjectIndexTest, ClassKeywordsMatchTheSameWhenAskedAgain) {
  for (int round = 0; round < 3; ++round) {
    for (const ClassKeywordList& list : dss_class_keyword_lists()) {
      for (const std::string_view keyword : list.keywords) {
        for (std::size_t length = 1; length <= keyword.size(); ++length) {
          const std::string lower{keyword.substr(0, length)};
          std::string upper = lower;
          for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
          std::string mixed = lower;
          mixed[0] = upper[0];
          for (const std::string& word : {lower, upper, mixed, lower + "q", upper + std::string(20, 'Z')}) {
            EXPECT_EQ(match_class_keyword(list, word), match_keyword_abbrev(list.keywords, word))
                << list.class_name << " " << word << " round " << round;
          }
        }
      }
    }
  }
}

// A thread that has asked no word yet matches each class's words from the first one on, the
// classes met one at a time in any order, and again once every class has been met.
TEST(RawObjectIndexTest, ClassKeywordsMatchInAFreshThreadClassByClass) {
  std::vector<std::string> mismatches;
  std::thread fresh([&mismatches] {
    const std::span<const ClassKeywordList> lists = dss_class_keyword_lists();
    for (int round = 0; round < 2; ++round) {
      for (std::size_t at = lists.size(); at-- > 0;) {
        const ClassKeywordList& list = lists[at];
        for (const std::string_view keyword : list.keywords) {
          for (const std::string& word : {std::string{keyword}, std::string{keyword.substr(0, 2)},
                                          std::string{keyword} + "q"}) {
            if (match_class_keyword(list, word) != match_keyword_abbrev(list.keywords, word)) {
              mismatches.push_back(std::string{list.class_name} + " " + word);
            }
          }
        }
      }
    }
  });
  fresh.join();
  EXPECT_EQ(mismatches, std::vector<std::string>{});
}


// Threads that have asked no word yet, asking at once, each meeting the classes in an order of its
// own, match every class's words as the plain abbreviation rule does.
TEST(RawObjectIndexTest, ClassKeywordsMatchFromFreshThreadsAtOnce) {
  const std::span<const ClassKeywordList> lists = dss_class_keyword_lists();
  constexpr std::size_t k_threads = 4;
  std::vector<std::vector<std::string>> mismatches(k_threads);
  kelvane::testing::run_on_threads_at_once(k_threads, [&](std::size_t t) {
    for (std::size_t step = 0; step < lists.size(); ++step) {
      const ClassKeywordList& list = lists[(step * (t + 1) + t) % lists.size()];
      for (const std::string_view keyword : list.keywords) {
        for (const std::string& word : {std::string{keyword}, std::string{keyword.substr(0, 1)},
                                        std::string{keyword} + "q"}) {
          if (match_class_keyword(list, word) != match_keyword_abbrev(list.keywords, word)) {
            mismatches[t].push_back(std::string{list.class_name} + " " + word);
          }
        }
      }
    }
  });
  for (std::size_t t = 0; t < k_threads; ++t) EXPECT_EQ(mismatches[t], std::vector<std::string>{}) << "thread " << t;
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// The properties of one `New` line as the general parameter reader and the keyword matcher give
// them, placed by the rule of the class list: named ones at their keyword, positional ones after
// the last placed one.
std::vector<RawProperty> properties_by_general_reading(std::string_view line, const ClassKeywordList& list) {
  DssLexer lexer{line, skip_dss_blanks(line)};
  next_dss_parameter(lexer);  // "New"
  next_dss_parameter(lexer);  // the object spec
  std::vector<RawProperty> properties;
  std::size_t cursor = 0;
  bool placed = false;
  while (auto parameter = next_dss_parameter(lexer)) {
    // A value left empty ends the statement, whether or not it has a name; so does a value that
    // is the next property's name (`phases=  model=2`).
    if (parameter->value.empty()) break;
    if (parameter->name && !parameter->quoted && lexer.last_separator == DssSeparator::Separator &&
        lexer.separator_char == '=') {
      const std::size_t equals = line.rfind('=', lexer.cursor - 1);
      if (line[equals - 1] != ' ' && line[equals - 1] != '\t') break;
    }
    // The texts the expected properties point into, kept for the whole test.
    static std::vector<std::unique_ptr<std::string>> values;
    values.push_back(std::make_unique<std::string>(parameter->value));
    RawProperty property{std::nullopt, *values.back(), parameter->quoted};
    if (!parameter->name) {
      cursor = placed ? cursor + 1 : 0;
      placed = true;
      if (cursor < list.keywords.size()) {
        property.name = list.keywords[cursor];
        property.keyword = static_cast<std::uint8_t>(cursor);
      }
    } else if (const auto position = match_class_keyword(list, *parameter->name)) {
      property.name = list.keywords[*position];
      property.keyword = static_cast<std::uint8_t>(*position);
      cursor = *position;
      placed = true;
    } else {
      values.push_back(std::make_unique<std::string>(dss_fold(*parameter->name)));
      property.name = std::string_view{*values.back()};
      placed = false;
    }
    properties.push_back(property);
  }
  return properties;
}

// Lines of `name=value` properties in every shape the lexer tells apart, with names and values
// of every length around the sixteen bytes the property loop looks at together, read many
// times over (so that their names are remembered), store what the general reading gives.
TEST(RawScriptTest, PropertiesOfGeneratedLinesAreTheGeneralReading) {
  const ClassKeywordList* list = find_class_keyword_list("line");
  ASSERT_NE(list, nullptr);
  const std::vector<std::string_view> names{
      "bus1", "Bus2", "LINECODE", "length", "Length", "le", "l", "phases", "r1", "X1", "rmatrix", "units",
      "normamps", "EmergAmps", "faultrate", "frob", "averyveryverylongname", "basefreq", "like", "sw", "b",
      "@v", "(q", "", "ratings", "earthmodel", "Linetype", "c0"};
  const std::vector<std::string_view> fillers{"a", "7", ".", "x/y", "b|c", "@", "(", "\"", "-", "Z"};
  const std::vector<std::string_view> gaps{" ", " ", " ", "  ", "\t", " ,", ",", " = ", " ! note", " // c", ""};
  std::uint64_t state = 20261229;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  for (int round = 0; round < 300; ++round) {
    std::string text = "Clear\n";
    std::vector<std::string> lines;
    for (int l = 0; l < 30; ++l) {
      std::string line = next() % 4 == 0 ? "  New Line.L" : "New Line.L";
      line += std::to_string(l);
      // A first property, so that no "=" written next joins the object spec.
      line += " phases=3 ";
      const std::size_t count = next() % 9;
      for (std::size_t p = 0; p < count; ++p) {
        if (next() % 6 != 0) {
          line += names[next() % names.size()];
          line += '=';
        }
        const std::size_t length = next() % 24;
        for (std::size_t i = 0; i < length; ++i) {
          line += next() % 5 == 0 ? fillers[next() % fillers.size()] : std::string_view{"k"};
        }
        if (p + 1 < count) line += gaps[next() % gaps.size()];
      }
      if (next() % 5 == 0) line += ' ';
      lines.push_back(line);
      text += line;
      text += '\n';
    }
    const RawScript script = run(text);
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const std::optional<std::size_t> found = script.object_index.find("line", "l" + std::to_string(l));
      ASSERT_TRUE(found.has_value()) << lines[l];
      const RawObject& held = script.objects[*found];
      const std::vector<RawProperty> expected = properties_by_general_reading(lines[l], *list);
      // A "like" names no object here: its statement keeps the other properties in order.
      std::vector<RawProperty> kept;
      for (const RawProperty& property : expected) {
        if (property.name != "like") kept.push_back(property);
      }
      ASSERT_EQ(held.properties.size(), kept.size()) << lines[l];
      for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(held.properties[i], kept[i]) << lines[l] << " #" << i;
        EXPECT_EQ(held.properties[i].keyword, kept[i].keyword) << lines[l] << " #" << i;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// Every class list is found by its name in any case and by nothing else: not by a name one byte
// short or long, one byte changed, or a byte outside the ASCII letters that folds to nothing.
TEST(RawScriptTest, ClassListsAreFoundByTheirNamesInAnyCase) {
  for (const ClassKeywordList& list : dss_class_keyword_lists()) {
    const std::string name{list.class_name};
    std::string upper = name;
    for (char& c : upper) c = core::ascii_upper(c);
    std::string mixed = name;
    for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = core::ascii_upper(mixed[i]);
    for (const std::string& written : {name, upper, mixed}) EXPECT_EQ(find_class_keyword_list(written), &list) << written;
    EXPECT_EQ(find_class_keyword_list(name.substr(0, name.size() - 1)), nullptr) << name;
    EXPECT_EQ(find_class_keyword_list(name + "s"), nullptr) << name;
    for (std::size_t i = 0; i < name.size(); ++i) {
      for (const char replaced : {'#', '\xC1', static_cast<char>(name[i] ^ 0x20 ^ 0x01)}) {
        std::string changed = name;
        changed[i] = replaced;
        EXPECT_EQ(find_class_keyword_list(changed), nullptr) << changed;
      }
    }
  }
  EXPECT_EQ(find_class_keyword_list(""), nullptr);
  EXPECT_EQ(find_class_keyword_list("transformerstransformers"), nullptr);
  EXPECT_EQ(find_class_keyword_list("monitor"), nullptr);
}

}  // namespace
}  // namespace kelvane::dist
