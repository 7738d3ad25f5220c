// Tests of the objects OpenDSS properties name and of the order of the kept objects in a script.
#include "dist/dss/write/references.h"

#include <gtest/gtest.h>

#include "dist/dss/write/write_support.h"
#include "dist/support/networks.h"

namespace kelvane::dist::write_references_tests {
namespace {

using testing::finding_lines;

// The tests build kept objects, which are untyped class, name and property records, and check
// which objects their properties name and where each lands in the script. `order_kept_objects`
// sorts them into three groups: before the circuit, after the sources and after the elements.
// Within a group an object follows the ones it names where that is possible.
// `report_typed_references` then checks the properties of typed elements against the same state,
// so the ordering call comes first in each test that uses both.
UntypedObject kept(std::string class_name, std::string name, std::vector<UntypedProperty> props = {}) {
  return UntypedObject{std::move(class_name), std::move(name), std::move(props)};
}

// Gives "class.name" in the order received, so a comparison checks the sequence as well as the
// members. The pointers refer to objects of the network, which must outlive the order.
std::vector<std::string> names_of(const std::vector<const UntypedObject*>& objects) {
  std::vector<std::string> out;
  for (const UntypedObject* object : objects) out.push_back(object->class_name + "." + object->name);
  return out;
}

TEST(DssReferences, NamedObjectsByClassAndProperty) {
  using Named = std::vector<DssNamedObject>;
  // Class and property match without regard to case. The resulting class is in lower case, while
  // the object's name keeps its spelling, as `CT15` shows below.
  EXPECT_EQ(dss_named_objects("Load", "Yearly", "ls1"), (Named{{"loadshape", "ls1"}}));
  EXPECT_EQ(dss_named_objects("pvsystem", "tdaily", "t1"), (Named{{"tshape", "t1"}}));
  EXPECT_EQ(dss_named_objects("transformer", "xfmrcode", "CT15"), (Named{{"xfmrcode", "CT15"}}));
  // A list may mix commas and blanks as separators; each item becomes its own reference, in list
  // order.
  EXPECT_EQ(dss_named_objects("line", "wires", "[w1, w2 w3]"),
            (Named{{"wiredata", "w1"}, {"wiredata", "w2"}, {"wiredata", "w3"}}));
  // `element` takes the class from the value itself, so "Line.L1" splits at the dot, whereas
  // `capacitor` implies the class and takes a bare name.
  EXPECT_EQ(dss_named_objects("capcontrol", "element", "Line.L1"), (Named{{"line", "L1"}}));
  EXPECT_EQ(dss_named_objects("capcontrol", "capacitor", "c1"), (Named{{"capacitor", "c1"}}));
  // A class prefix inside the list is honoured, and an item without one falls back to `pvsystem`.
  EXPECT_EQ(dss_named_objects("invcontrol", "derlist", "[PVSystem.a, b]"),
            (Named{{"pvsystem", "a"}, {"pvsystem", "b"}}));
  // `like` refers to another object of the same class, whatever that class is.
  EXPECT_EQ(dss_named_objects("spectrum", "like", "s0"), (Named{{"spectrum", "s0"}}));
  EXPECT_EQ(dss_named_objects("storage", "spectrum", "\"h1\""), (Named{{"spectrum", "h1"}}));
  // A name that ends in a bracket of its own keeps it; a bracket around it is taken off.
  EXPECT_EQ(dss_named_objects("monitor", "element", "Line.l(r:a-b)"), (Named{{"line", "l(r:a-b)"}}));
  EXPECT_EQ(dss_named_objects("monitor", "element", "(Line.l(r:a-b))"), (Named{{"line", "l(r:a-b)"}}));
  // The outer bracket delimits the list, and quotes around an item protect the bracket that
  // belongs to its name.
  EXPECT_EQ(dss_named_objects("gendispatcher", "genlist", "(\"g(1)\", \"g2\")"),
            (Named{{"generator", "g(1)"}, {"generator", "g2"}}));
  // An element named without its class, a property that names nothing, a shape of a class that
  // takes none.
  EXPECT_TRUE(dss_named_objects("monitor", "element", "l1").empty());
  EXPECT_TRUE(dss_named_objects("load", "kw", "10").empty());
  EXPECT_TRUE(dss_named_objects("line", "yearly", "ls1").empty());
}

TEST(DssReferences, KeptObjectsFollowWhatTheyName) {
  MulticonductorNetworkTables network;
  network.sources = {testing::source("source", "a", {"1", "2", "3"})};
  network.lines = {testing::line("l1", "a", "b", {"1", "2", "3"}, "lc")};
  // The list is deliberately out of order: the monitor precedes the storage it watches, and `ls`
  // precedes the `base` it copies by `like`.
  network.untyped = {
      kept("monitor", "m", {{"element", "storage.st"}}),
      kept("storage", "st", {{"effcurve", "eff"}, {"yearly", "ls"}}),
      kept("loadshape", "ls", {{"like", "base"}}),
      kept("xycurve", "eff"),
      kept("loadshape", "base"),
      kept("wiredata", "w"),
      kept("linegeometry", "g", {{"wire", "w"}}),
      kept("linespacing", "sp"),
      kept("capcontrol", "cc", {{"element", "line.l1"}, {"capacitor", "c9"}}),
  };
  DssWriterState state = testing::prepared_state(network);
  const DssKeptOrder order = order_kept_objects(state, network);
  // `base` moves ahead of `ls`; objects without such a link keep their relative order.
  EXPECT_EQ(names_of(order.before_circuit),
            (std::vector<std::string>{"loadshape.base", "loadshape.ls", "xycurve.eff", "wiredata.w", "linespacing.sp"}));
  // The geometry goes in the middle group, so the `wiredata` it names is already defined in the
  // group before the circuit.
  EXPECT_EQ(names_of(order.after_sources), (std::vector<std::string>{"linegeometry.g"}));
  // The storage precedes its monitor here, and its own `eff` and `ls` come from the first group.
  // The capacitor control finds `line.l1` among the network's typed lines.
  EXPECT_EQ(names_of(order.after_elements),
            (std::vector<std::string>{"storage.st", "monitor.m", "capcontrol.cc"}));
  // `c9` exists neither as a typed nor as a kept object. The reference is reported, yet the
  // control still appears in the order.
  EXPECT_EQ(finding_lines(state), (std::vector<std::string>{
                                      "EMIT.DSS.FIELD_DROPPED: capcontrol cc: `capacitor` names capacitor `c9`, which "
                                      "the script does not define"}));
}

TEST(DssReferences, ReferencesTheOrderCannotSatisfyAreNamed) {
  MulticonductorNetworkTables network;
  // `a` and `b` name each other, so no order satisfies both. `b` comes out first, which satisfies
  // `a`, and the reference from `b` is the one reported.
  network.untyped = {
      kept("loadshape", "a", {{"like", "b"}}),
      kept("loadshape", "b", {{"like", "a"}}),
      kept("spectrum", "s", {{"like", "defaultload"}}),
      kept("xycurve", "x", {{"like", "Line.l1"}}),
  };
  network.loads = {testing::load("ld", "a", {"1", "0"})};
  DssWriterState state = testing::prepared_state(network);
  const DssKeptOrder order = order_kept_objects(state, network);
  EXPECT_EQ(names_of(order.before_circuit),
            (std::vector<std::string>{"loadshape.b", "loadshape.a", "spectrum.s", "xycurve.x"}));
  // `a` is a kept shape placed before the circuit, so a load may name it without a finding.
  report_typed_references(state, "load", "ld", "yearly", "a");
  report_typed_references(state, "load", "ld", "daily", "missing");
  // `defaultload` and, below, `default` are accepted although the network defines neither, because
  // OpenDSS itself provides them.
  report_typed_references(state, "load", "ld", "spectrum", "defaultload");
  report_typed_references(state, "load", "ld", "duty", "default");
  // Repeating the same missing reference adds no second finding.
  report_typed_references(state, "load", "ld", "daily", "missing");
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{
                "EMIT.DSS.FIELD_DROPPED: xycurve x: `like` names xycurve `Line.l1`, which the script does not define",
                "EMIT.DSS.FIELD_DROPPED: loadshape b: `like` names loadshape `a`, which the script defines only after "
                "it; OpenDSS does not find it there",
                "EMIT.DSS.FIELD_DROPPED: load ld: `daily` names loadshape `missing`, which the script does not define"}));
}

TEST(DssReferences, TypedElementsMayNameKeptDataButNotKeptElements) {
  MulticonductorNetworkTables network;
  network.untyped = {kept("storage", "st"), kept("xfmrcode", "xc")};
  DssWriterState state = testing::prepared_state(network);
  // The returned order is discarded, so what matters here is what the call leaves in `state` for
  // the two checks below.
  order_kept_objects(state, network);
  // Names compare without regard to case, so "XC" finds the kept `xc`, which is defined early
  // enough for a transformer to use.
  report_typed_references(state, "transformer", "t1", "xfmrcode", "XC");
  // A kept storage is written after the typed elements, so a typed control that lists it would
  // come too soon.
  report_typed_references(state, "invcontrol", "i1", "derlist", "[storage.st]");
  EXPECT_EQ(finding_lines(state), (std::vector<std::string>{
                                      "EMIT.DSS.FIELD_DROPPED: invcontrol i1: `derlist` names storage `st`, which "
                                      "the script defines only after it; OpenDSS does not find it there"}));
}

}  // namespace
}  // namespace kelvane::dist::write_references_tests
