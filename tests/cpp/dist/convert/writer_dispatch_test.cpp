// The writer dispatch with a stub writer: side tables handed over, and the dispatch's own findings.
#include "dist/convert/writer_dispatch.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::dist {
namespace {

// A writer that records what it was given and drops the fields it is told to.
struct StubWriter {
  std::map<std::string, std::vector<std::string>> dropped;
  // The call operator is const, so the two counters must be mutable for it to record what it saw.
  mutable std::size_t numbered_terminals = 0;
  mutable std::size_t bus_tables = 0;

  core::Result<DistWriterOutput> operator()(const DistWriterInput& input) const {
    numbered_terminals = input.terminal_number_map.size();
    bus_tables = input.terminals_by_bus.size();
    DistWriterOutput out;
    out.text = "text";
    // This finding marks the writer's place in the final list, so the tests can tell what the
    // dispatch adds before it and after it.
    out.findings.push_back(core::new_diagnostic(k_emit_pmd_field_dropped, "the writer's own"));
    out.dropped_fields = dropped;
    return out;
  }
};

// Two of the three lines have a route and one of the two sources has a cost rate, so a finding
// that counted every element would show a wrong number.
MulticonductorNetworkTables network_with_route_and_cost() {
  MulticonductorNetworkTables network;
  DistBus bus;
  bus.id = "B";
  bus.terminals = {"a", "1"};
  network.buses.push_back(bus);
  DistLine routed;
  // The route is present but holds no points; its presence alone makes the line count as routed.
  routed.route.emplace();
  network.lines = {routed, DistLine{}, routed};
  VoltageSource source;
  source.name = "s1";
  source.energy_cost_rate = FloatList{0.1};
  network.sources = {source, VoltageSource{}};
  return network;
}

std::vector<std::string> writer_dispatch_messages(const DistWriterOutput& output) {
  std::vector<std::string> out;
  for (const core::Diagnostic& finding : output.findings) out.push_back(finding.message);
  return out;
}

TEST(WriterDispatch, FindingsAroundThePmdWriter) {
  StubWriter writer;
  // The writer goes in by std::cref, so the counters are set on this object. A copy inside the
  // dispatch would leave them at zero here.
  core::Result<DistWriterOutput> output =
      emit_distribution(network_with_route_and_cost(), DistFormat::pmd_json, {}, std::cref(writer));
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(writer.numbered_terminals, 1u);  // "a"; "1" is numeric
  // The cost rate is reported per source before the writer's findings. Routes come after them as
  // one total: 2, since the middle line has none.
  EXPECT_EQ(writer_dispatch_messages(*output), (std::vector<std::string>{"voltage source s1: energy_cost_rate has no target field",
                                                         "the writer's own",
                                                         "2 line route(s) dropped: pmd-json has no polyline field"}));
}

TEST(WriterDispatch, BmopfDroppedFieldsInFieldOrder) {
  StubWriter writer;
  // The field zeta is added before alpha, yet alpha is reported first, because the map is walked
  // in key order.
  writer.dropped["zeta"] = {"l1"};
  std::vector<std::string> many;
  // With 101 elements the list in the details is cut short, while the count still gives the full
  // number.
  for (int i = 0; i < 101; ++i) many.push_back("e" + std::to_string(i));
  writer.dropped["alpha"] = many;
  core::Result<DistWriterOutput> output = emit_distribution(MulticonductorNetworkTables{}, DistFormat::bmopf_json, {},
                                                            std::cref(writer));
  ASSERT_TRUE(output.ok());
  // One finding from the writer comes first, then one for each dropped field. The network is
  // empty, so no route or cost finding joins them.
  ASSERT_EQ(output->findings.size(), 3u);
  const core::Diagnostic& alpha = output->findings[1];
  EXPECT_EQ(alpha.message, "`alpha` has no place in the BMOPF schema; dropped from 101 elements");
  EXPECT_EQ(alpha.details.at("count").json_text(), "101");
  EXPECT_EQ(alpha.details.at("elements_truncated").json_text(), "true");
  // A field dropped from many elements has no single target, so the target stays unset.
  EXPECT_FALSE(alpha.target.has_value());
  // With one element, the message opens with its name and the target points at it.
  const core::Diagnostic& zeta = output->findings[2];
  EXPECT_EQ(zeta.message, "l1: `zeta` has no place in the BMOPF schema; dropped from the output");
  EXPECT_EQ(zeta.target, "l1");
  EXPECT_EQ(zeta.details.at("elements").json_text(), "[\"l1\"]");
  // The truncation mark is left out when the list is complete, not set to false, so readers must
  // test for the key.
  EXPECT_EQ(zeta.details.count("elements_truncated"), 0u);
}

TEST(WriterDispatch, OpenDssGetsTheBusTablesAndAWriterRefusalPassesThrough) {
  StubWriter writer;
  core::Result<DistWriterOutput> output =
      emit_distribution(network_with_route_and_cost(), DistFormat::dss, {}, std::cref(writer));
  ASSERT_TRUE(output.ok());
  // The network has one bus, so one entry shows that the table was filled for this format.
  EXPECT_EQ(writer.bus_tables, 1u);
  EXPECT_EQ(output->findings.back().message, "2 line route(s) dropped: dss has no polyline field");

  // A writer that returns an error ends the dispatch with a failed result, so no output is built
  // around it.
  const DistWriter refusing = [](const DistWriterInput&) -> core::Result<DistWriterOutput> {
    return core::new_error(k_emit_pmd_field_dropped, "no writer");
  };
  EXPECT_FALSE(emit_distribution(MulticonductorNetworkTables{}, DistFormat::dss, {}, refusing).ok());
}

}  // namespace
}  // namespace kelvane::dist
