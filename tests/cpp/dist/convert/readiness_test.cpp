// The conversion readiness report: every check, its order and the identifier convention.
#include "dist/convert/readiness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/reader.h"
#include "support/test_support.h"

namespace kelvane::dist {
namespace {

DistBus bus(std::string id, StringList terminals) {
  DistBus out;
  out.id = std::move(id);
  out.terminals = std::move(terminals);
  return out;
}

// All six matrices are n by n and zero, which passes the shape and finiteness checks. A test can
// then spoil one matrix and expect one finding from it.
DistLineCode line_code(std::string name, std::uint64_t n) {
  DistLineCode code;
  code.name = std::move(name);
  code.n_conductors = n;
  const FloatMatrix square(n, FloatList(n, 0.0));
  code.r_series = code.x_series = code.g_from = code.b_from = code.g_to = code.b_to = square;
  return code;
}

// Both ends get the same terminal map, so a test that needs different maps must set them after the
// call.
DistLine line(std::string name, std::string from, std::string to, StringList map, std::string code, double length) {
  DistLine out;
  out.name = std::move(name);
  out.bus_from = std::move(from);
  out.bus_to = std::move(to);
  out.terminal_map_from = map;
  out.terminal_map_to = map;
  out.linecode = std::move(code);
  out.length = length;
  return out;
}

// One line per issue, in report order, with a mark on those that do not block. Comparing this text
// therefore checks order, wording and the blocking flag together.
std::string describe(const ReadinessReport& report) {
  std::string out;
  for (const ReadinessIssue& issue : report) {
    out += std::string(issue.code) + " " + issue.element + ": " + issue.message + (issue.blocking ? "" : " (advisory)");
    out += "\n";
  }
  return out;
}

TEST(Readiness, ReadyNetworkHasAnEmptyReport) {
  MulticonductorNetworkTables network;
  // Both buses declare the terminals that the line maps, and the map has as many entries as the
  // line code has conductors; dropping any of these would add a finding.
  network.buses = {bus("a", {"1", "2"}), bus("b", {"1", "2"})};
  network.linecodes = {line_code("lc", 2)};
  network.lines = {line("l", "a", "b", {"1", "2"}, "lc", 0.5)};
  EXPECT_EQ(describe(check_conversion_readiness(network)), "");
  EXPECT_OK(require_conversion_readiness(network));
}

TEST(Readiness, EveryCheckInOrder) {
  MulticonductorNetworkTables network;
  // Negative zero is finite but not greater than zero, and it keeps its sign in the message.
  network.base_frequency = -0.0;
  // The class and the property name are matched without case, so LINE with Spacing counts as line
  // geometry. The property without a name comes first to show that it is passed over.
  network.untyped = {UntypedObject{"LINE", "u1", {UntypedProperty{std::nullopt, "x"}, UntypedProperty{"Spacing", "s"}}}};
  network.defaulted_properties["line.l1"] = {"length", "units"};
  // The two ids differ just in case. Under exact names they are separate buses, and the second has
  // no terminals for a line to use.
  network.buses = {bus("A", {"1"}), bus("a", {})};
  DistLineCode bad = line_code("lc", 2);
  // Removing one cell leaves x_series with rows of two and one, so it is no longer 2x2 while the
  // other five matrices still pass.
  bad.x_series[1].pop_back();
  DistLineCode nonfinite = line_code("lc2", 1);
  nonfinite.b_to[0][0] = NAN;
  network.linecodes = {line_code("z", 0), bad, nonfinite, line_code("LC", 1)};
  // This line breaks several rules at once to fix the order of its findings. Neither terminal is
  // declared on bus a. The to-bus does not exist, so no terminals are checked at that end, and the
  // unknown line code leaves no conductor count to compare with.
  DistLine geometry = line("l1", "a", "missing", {"1", "9"}, "nope", 0.0);
  // The finding lists geometry before wires although the text has them the other way round.
  geometry.extras = Extras(core::json::parse_value_tree(R"({"wires":1,"geometry":"g"})", core::json::ObjectOrder::sorted).value());
  // The from end is sound, as bus A declares terminal 1; just the to end on bus a fails. Its line
  // code lc has two conductors against one mapped terminal, which gives the 1/1 mismatch.
  network.lines = {geometry, line("L1", "A", "a", {"1"}, "lc", 1.0)};

  // Exact names outside OpenDSS: "A" and "a" are two buses, "lc" and "LC" two line codes.
  EXPECT_EQ(describe(check_conversion_readiness(network)),
            "READINESS.FREQUENCY.INVALID network: base frequency must be finite and greater than zero; got -0\n"
            "READINESS.DSS.GEOMETRY_DEFERRED u1: source line geometry has no calculated conductor impedances or "
            "resolved terminal map\n"
            "READINESS.SOURCE.DEFAULTED line.l1: source defaults supplied length, units (advisory)\n"
            "READINESS.BUS.TERMINALS_EMPTY a: bus has no terminals\n"
            "READINESS.LINECODE.CONDUCTOR_COUNT_ZERO z: linecode has zero conductors\n"
            "READINESS.MATRIX.SHAPE_MISMATCH lc: x_series must be a 2x2 matrix\n"
            "READINESS.MATRIX.NONFINITE lc2: b_to contains a non-finite value\n"
            "READINESS.LINE.TERMINAL_UNRESOLVED l1: bus a does not declare terminal 1\n"
            "READINESS.LINE.TERMINAL_UNRESOLVED l1: bus a does not declare terminal 9\n"
            "READINESS.LINE.LENGTH_INVALID l1: line length must be finite and greater than zero; got 0\n"
            "READINESS.LINE.BUS_TO_UNRESOLVED l1: to-bus \"missing\" does not exist\n"
            "READINESS.DSS.GEOMETRY_DEFERRED l1: OpenDSS geometry-family properties [\"geometry\", \"wires\"] are "
            "deferred; no geometry-derived impedance may be assumed\n"
            "READINESS.LINE.LINECODE_UNRESOLVED l1: linecode \"nope\" does not exist\n"
            "READINESS.LINE.TERMINAL_UNRESOLVED L1: bus a does not declare terminal 1\n"
            "READINESS.LINE.TERMINAL_COUNT_MISMATCH L1: terminal maps have lengths 1/1 but linecode requires 2 "
            "conductors\n");

  // Read from OpenDSS, names fold: the later bus and line code stand for their keys.
  network.source_format = DistFormat::dss;
  // Folding makes A and a one key, and likewise lc and LC, and l1 and L1. Just the duplicate
  // findings are searched for, because folding also changes which bus and line code the other
  // checks see.
  const std::string folded = describe(check_conversion_readiness(network));
  EXPECT_NE(folded.find("READINESS.BUS.DUPLICATE a: bus identifier is duplicated under the source identifier "
                        "convention\n"),
            std::string::npos);
  EXPECT_NE(folded.find("READINESS.LINECODE.DUPLICATE LC: linecode name is duplicated"), std::string::npos);
  EXPECT_NE(folded.find("READINESS.LINE.DUPLICATE L1: line identifier is duplicated\n"), std::string::npos);

  // The same network is refused with an error that carries the frequency finding, the first in the
  // report.
  ASSERT_ERROR("BUILD.DIST.ELECTRICAL_INCOMPLETE",
               "READINESS.FREQUENCY.INVALID network: base frequency must be finite and greater than zero; got -0",
               require_conversion_readiness(network));
}

TEST(Readiness, AdvisoryIssuesNeverFail) {
  MulticonductorNetworkTables network;
  // The report is not empty here, yet the network passes: only blocking issues cause a refusal, so
  // callers that want to show advisories must read the report themselves.
  network.defaulted_properties["vsource.source"] = {"basekv"};
  EXPECT_EQ(check_conversion_readiness(network).size(), 1u);
  EXPECT_OK(require_conversion_readiness(network));
}

}  // namespace
}  // namespace kelvane::dist
