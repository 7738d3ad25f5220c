// The reference check that ends a distribution JSON read.
#include "dist/bmopf/finish_read.h"

#include <gtest/gtest.h>

namespace kelvane::dist {
namespace {

// Networks are built by hand and passed to `finish_json_dist_read`, which adds a finding for each
// bus or linecode reference that does not resolve. `bmopf_messages` checks the code shared by
// these findings and returns their texts in order, so the tests compare plain string lists.
DistBus bmopf_bus(std::string id) {
  DistBus out;
  out.id = std::move(id);
  return out;
}

DistWinding finish_read_winding(std::string bus_id) {
  DistWinding out;
  out.bus = std::move(bus_id);
  return out;
}

std::vector<std::string> bmopf_messages(const MulticonductorNetworkTables& network) {
  std::vector<core::Diagnostic> findings;
  finish_json_dist_read(network, SpanContext{}, findings);
  std::vector<std::string> out;
  for (const core::Diagnostic& finding : findings) {
    EXPECT_EQ(finding.code(), "VALIDATE.MULTICONDUCTOR.REFERENCE_UNDEFINED");
    out.push_back(finding.message);
  }
  return out;
}

// Bus references of all tables are reported before any linecode reference, so L1 appears at both
// ends of the list. An empty reference has its own wording, apart from an undefined one.
TEST(FinishJsonDistRead, ReportsBusesBeforeLinecodes) {
  MulticonductorNetworkTables network;
  network.buses.push_back(bmopf_bus("Bus1"));
  // Case is ignored for ASCII letters alone: `BUS1` finds `Bus1`, but `ärger` does not find
  // `Ärger`.
  network.buses.push_back(bmopf_bus("Ärger"));
  network.linecodes.emplace_back();
  network.linecodes.back().name = "LC";
  DistLine line;
  line.name = "L1";
  line.bus_from = "BUS1";
  line.bus_to = "";
  line.linecode = "";
  network.lines.push_back(line);
  // `push_back` stored a copy, so reusing `line` leaves L1 unchanged.
  line.name = "L2";
  line.bus_from = "ärger";
  line.bus_to = "bus1";
  line.linecode = "lc";
  network.lines.push_back(line);
  DistTransformer transformer;
  transformer.name = "T";
  transformer.windings = {finish_read_winding("bus1"), finish_read_winding("nowhere"), finish_read_winding("BUS1")};
  network.transformers.push_back(transformer);
  network.sources.emplace_back();
  network.sources.back().name = "S";
  network.sources.back().bus = "x";
  EXPECT_EQ(bmopf_messages(network), (std::vector<std::string>{
                                   "line L1: `bus_to` reference is empty or missing",
                                   "line L2: references undefined bus `ärger`",
                                   "transformer T: references undefined bus `nowhere`",
                                   "voltage_source S: references undefined bus `x`",
                                   "line L1: `linecode` reference is empty or missing",
                               }));
}

// The same load is undefined while there are no buses and resolves once `B` exists, since `b`
// matches it without regard to case.
TEST(FinishJsonDistRead, ResolvedNetworkAndNoBuses) {
  MulticonductorNetworkTables network;
  EXPECT_TRUE(bmopf_messages(network).empty());
  network.loads.emplace_back();
  network.loads.back().name = "ld";
  network.loads.back().bus = "b";
  EXPECT_EQ(bmopf_messages(network), (std::vector<std::string>{"load ld: references undefined bus `b`"}));
  network.buses.push_back(bmopf_bus("B"));
  EXPECT_TRUE(bmopf_messages(network).empty());
}

}  // namespace
}  // namespace kelvane::dist
