// The PSS/E view of the detailed connectivity records, and the writer over records that break the
// consistency rules (a network built in memory is not checked before it is written).
#include "tx/format/psse/connectivity.h"

#include <gtest/gtest.h>

#include <functional>

#include "tx/format/psse/psse_test_support.h"

namespace kelvane::tx {
namespace {

using psse_testing::psse_fixture;
using psse_testing::read_raw;

// An ASSERT macro cannot be used in a function that returns a value, so a failed read is recorded
// with EXPECT and an empty network is returned in its place.
BalancedNetwork node_breaker_network() {
  auto read = read_raw(psse_fixture("node_breaker_rev35.raw"));
  EXPECT_TRUE(read.network.has_value()) << read.error_text();
  return read.network ? *read.network : BalancedNetwork{};
}

TEST(PsseConnectivityView, BuildsBackTheRecordsItViews) {
  const BalancedNetwork network = node_breaker_network();
  ASSERT_TRUE(network->detailed_connectivity.has_value());
  const DetailedConnectivity& held = network->detailed_connectivity->get();
  // Without this check, two empty records would compare equal and the round trip would prove
  // nothing.
  ASSERT_FALSE(held.terminals.empty());
  const PsseConnectivity view = parse_psse_connectivity(held);
  EXPECT_EQ(view.counts, detailed_connectivity_sizes(held));
  core::Result<DetailedConnectivity> built = build_psse_connectivity(view);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(*built, held);
}

// The substation has an empty local identifier. Storing must report the failure and leave the
// network without any connectivity, not with part of it.
TEST(PsseConnectivityView, AnIdentityThatCannotBeOneIsRefused) {
  PsseConnectivity view;
  view.substations.push_back(PsseSubstationRecord{PsseComponent{"substation", ""}, {}, {}, {}});
  BalancedNetwork network = new_balanced_network("x");
  const core::Result<void> stored = store_psse_connectivity(network, view);
  ASSERT_FALSE(stored.ok());
  EXPECT_FALSE(network->detailed_connectivity.has_value());
}

TEST(PsseConnectivityWriter, DanglingReferencesNeverStopTheWriter) {
  const auto id = [](std::string type, std::string local) {
    return core::new_component_id(std::move(type), std::move(local)).value();
  };
  // Each entry breaks one rule in place. The indexes need a fixture with at least one terminal,
  // switch and busbar section and two connectivity nodes.
  const std::function<void(DetailedConnectivity&)> breakages[] = {
      [&](DetailedConnectivity& d) { d.terminals[0].node = id("connectivity_node", "missing"); },
      [&](DetailedConnectivity& d) { d.terminals[0].voltage_level = id("voltage_level", "missing"); },
      [&](DetailedConnectivity& d) { d.switches[0].endpoint1.component = id("connectivity_node", "missing"); },
      [&](DetailedConnectivity& d) { d.busbar_sections[0].node = id("connectivity_node", "missing"); },
      [&](DetailedConnectivity& d) { d.connectivity_nodes[0].voltage_level = id("voltage_level", "missing"); },
      [&](DetailedConnectivity& d) { d.connectivity_nodes[1] = d.connectivity_nodes[0]; },
      [&](DetailedConnectivity& d) { d.voltage_levels.clear(); },
      [&](DetailedConnectivity& d) { d.connectivity_nodes.clear(); },
  };
  for (const auto& breakage : breakages) {
    // The network is read afresh for each breakage, because the edits are destructive and would
    // otherwise pile up.
    BalancedNetwork network = node_breaker_network();
    DetailedConnectivity* detail = detailed_connectivity_mut(network);
    ASSERT_NE(detail, nullptr);
    breakage(*detail);
    for (std::uint32_t revision : {33u, 34u, 35u}) {
      const PsseRawText written = write_psse_raw(network, revision, true);
      // The closing Q comes last in the text, so finding it shows that the writer ran to the end
      // for this revision; the records before it are not compared.
      EXPECT_TRUE(written.text.ends_with("Q\n") || written.text.ends_with("Q")) << revision;
    }
  }
}

}  // namespace
}  // namespace kelvane::tx
