/*
 * Checks the two ways of getting a reference voltage for every conductor node, and the helper that
 * insists on each node having been reached. Source propagation copies the phasor of the source
 * terminal to the nodes fed by it, while the other way reads magnitudes and angles from an initial
 * point. Both need the node list of a conductor topology and return voltages in its order. The
 * failure tests expect one shared code and tell the causes apart by message.
 */
#include "prob/lindist/reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "prob/lindist/feeder.h"
#include "prob/lindist/reach.h"
#include "support/test_support.h"

namespace kelvane::prob {
namespace {

using kelvane::testing::first_code;
using kelvane::testing::first_message;

// Meant for networks whose topology is known to build. If the result held an error, std::get would
// throw std::bad_variant_access and the test would fail there.
ConductorTopology topology_of(const dist::MulticonductorNetwork& network) {
  auto result = build_conductor_topology(network);
  return std::get<ConductorTopology>(result);
}

// Values are matched to identities by position, so the caller passes two lists of equal length.
QuantityColumn column(const std::vector<std::string>& identities, std::vector<double> values) {
  QuantityColumn out;
  for (const std::string& identity : identities) EXPECT_TRUE(push_layout_identity(out.layout, "q", identity).ok());
  out.values = std::move(values);
  return out;
}

// An initial point over the radial feeder with the given columns.
McAcOpfInstance with_point(std::optional<QuantityColumn> magnitudes, std::optional<QuantityColumn> angles) {
  McAcOpfInstance base = testing::base_of(testing::radial_feeder());
  auto table = std::make_shared<QuantityTable>();
  table->rows = 1;
  // An absent argument leaves the column out of the table altogether, which is a different case
  // from a column that lacks some node.
  if (magnitudes) table->columns.emplace("terminal_voltage_magnitude", std::move(*magnitudes));
  if (angles) table->columns.emplace("terminal_voltage_angle", std::move(*angles));
  // The point is tied to the very network of the base it is attached to.
  base.initial_point = MulticonductorOperatingPoint{base.network, std::move(table), 0};
  return base;
}

// Listed in the node order of the radial feeder, bus by bus and terminal by terminal. The tests
// below compare and edit by index, so this order must follow the buses of radial_feeder.
const std::vector<std::string> k_identities = {"s/1",  "s/2",  "s/3",  "b1/1", "b1/2",
                                               "b1/3", "b2/1", "b2/2", "b2/3"};

TEST(SourcePropagation, EveryNodeHoldsItsIslandRootPhasor) {
  const dist::MulticonductorNetwork network = testing::share(testing::radial_feeder());
  auto reference = propagate_source_reference(network, topology_of(network));
  ASSERT_OK(reference);
  EXPECT_EQ(reference->reference_provenance, ReferenceProvenance::source_propagated);
  ASSERT_EQ(reference->reference_voltages.size(), 9u);
  // Node n sits on phase n % 3. Node 4 is b1/2, so terminal 2 and -120 degrees are expected. Exact
  // equality is right because the phasor is copied along the feeder with no voltage drop applied.
  for (std::size_t n = 0; n < 9; ++n) {
    const ReferenceVoltage& voltage = reference->reference_voltages[n];
    const double expected_angle[] = {0.0, -120.0, 120.0};
    EXPECT_EQ(voltage.node.terminal, std::to_string(n % 3 + 1));
    EXPECT_EQ(voltage.magnitude, 1.02);
    EXPECT_EQ(voltage.angle, expected_angle[n % 3]);
  }
}

struct SourceFailure {
  // Doubles as the suffix of the generated test name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  std::function<void(dist::MulticonductorNetworkTables&)> edit;
  const char* message;
};

class SourcePropagationFailure : public ::testing::TestWithParam<SourceFailure> {};

TEST_P(SourcePropagationFailure, NamesTheSource) {
  // The topology comes from the unedited feeder, so the edits reach propagation only.
  const dist::MulticonductorNetwork original = testing::share(testing::radial_feeder());
  dist::MulticonductorNetworkTables tables = testing::radial_feeder();
  // Propagation gets the edited network, with the topology still naming the nodes of the unedited
  // one.
  GetParam().edit(tables);
  auto reference = propagate_source_reference(testing::share(std::move(tables)), topology_of(original));
  ASSERT_FALSE(reference.ok());
  EXPECT_EQ(first_code(reference.error()), "BUILD.LINDIST3FLOW.REFERENCE_INVALID");
  EXPECT_EQ(first_message(reference.error()), GetParam().message);
}

// The rows follow the source through its checks. Terminal map positions are zero-based, so set(2,
// "9") changes the third entry. The map {"1", "2", "2"} still has three entries and known
// terminals, but it gives s/2 two phasors and leaves s/3 with none.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourcePropagationFailure,
    ::testing::Values(
        SourceFailure{"misaligned_angles",
                      [](auto& t) {
                        // Two angles against three terminals. The zero magnitude is a second
                        // fault, and the expected message shows that the length check comes before
                        // any value is looked at.
                        t.sources[0].v_angle = {0.0, -120.0};
                        t.sources[0].v_magnitude[0] = 0.0;  // never examined
                      },
                      "voltage source `src` values do not align with its terminal map"},
        SourceFailure{"unknown_terminal", [](auto& t) { t.sources[0].terminal_map.set(2, "9"); },
                      "voltage source `src` names unknown terminal `s/9`"},
        SourceFailure{"zero_magnitude", [](auto& t) { t.sources[0].v_magnitude[1] = 0.0; },
                      "voltage source `src` terminal `2` is zero or non-finite"},
        SourceFailure{"infinite_angle", [](auto& t) { t.sources[0].v_angle[2] = INFINITY; },
                      "voltage source `src` terminal `3` is zero or non-finite"},
        SourceFailure{"root_without_phasor", [](auto& t) { t.sources[0].terminal_map = {"1", "2", "2"}; },
                      "source root `s/3` has no phasor"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InitialPointReference, TakesTheVoltagesOfEveryNode) {
  std::vector<double> magnitudes(9), angles(9);
  for (std::size_t i = 0; i < 9; ++i) {
    // Every node gets its own pair of numbers, so a value read from the wrong position is noticed.
    // Node 4, b1/2, has magnitude 0.96 and angle -6.
    magnitudes[i] = 1.0 - 0.01 * static_cast<double>(i);
    angles[i] = -1.5 * static_cast<double>(i);
  }
  const McAcOpfInstance base = with_point(column(k_identities, magnitudes), column(k_identities, angles));
  auto reference = reference_from_initial_point(base, topology_of(base.network).nodes);
  ASSERT_OK(reference);
  EXPECT_EQ(reference->reference_provenance, ReferenceProvenance::initial_point);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(reference->reference_voltages[i].magnitude, magnitudes[i]);
    EXPECT_EQ(reference->reference_voltages[i].angle, angles[i]);
  }
}

TEST(InitialPointReference, Refusals) {
  const std::vector<double> ones(9, 1.0);
  std::vector<std::string> missing_b1_2 = k_identities;
  // Index 4 is b1/2. The reduced list is paired with eight values, so the column stays aligned and
  // simply lacks that node.
  missing_b1_2.erase(missing_b1_2.begin() + 4);
  std::vector<double> zero_at_b2_1 = ones;
  // Index 6 is b2/1. A zero magnitude has no usable phasor, so it is refused like a non-finite
  // one.
  zero_at_b2_1[6] = 0.0;
  struct Case {
    McAcOpfInstance base;
    const char* message;
  };
  McAcOpfInstance no_point = testing::base_of(testing::radial_feeder());
  const Case cases[] = {
      {no_point, "the explicit reference policy requires a voltage initial point"},
      {with_point(column(k_identities, ones), std::nullopt),
       "the initial point must contain both terminal voltage magnitude and angle columns"},
      {with_point(std::nullopt, std::nullopt),
       "the initial point must contain both terminal voltage magnitude and angle columns"},
      {with_point(column(missing_b1_2, std::vector<double>(8, 1.0)), column(k_identities, ones)),
       "the initial point has no voltage magnitude for `b1/2`"},
      {with_point(column(k_identities, ones), column(missing_b1_2, std::vector<double>(8, 1.0))),
       "the initial point has no voltage angle for `b1/2`"},
      {with_point(column(k_identities, zero_at_b2_1), column(k_identities, ones)),
       "the initial point voltage for `b2/1` is zero or non-finite"},
  };
  for (const Case& c : cases) {
    auto reference = reference_from_initial_point(c.base, topology_of(c.base.network).nodes);
    ASSERT_FALSE(reference.ok()) << c.message;
    EXPECT_EQ(first_code(reference.error()), "BUILD.LINDIST3FLOW.REFERENCE_INVALID");
    EXPECT_EQ(first_message(reference.error()), c.message);
    // The walk ends at the first node that fails, leaving one diagnostic instead of one per node.
    EXPECT_EQ(reference.error().diagnostics().size(), 1u);
  }
}

TEST(RequireReachedNodes, StopsAtTheFirstUnreachedNode) {
  const std::vector<ConductorNode> nodes = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  // No nodes at all is a success with an empty result, not an error.
  auto empty = require_reached_nodes<int>({}, {});
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());

  // Both b and c are unreached, yet only b is named because it comes first.
  const std::vector<std::optional<int>> reach = {1, std::nullopt, std::nullopt};
  auto refused = require_reached_nodes<int>(nodes, reach);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(first_code(refused.error()), "BUILD.LINDIST3FLOW.REFERENCE_INVALID");
  EXPECT_EQ(first_message(refused.error()), "node `b/2` was not reached from a source");

  // Three nodes against two entries: the result has two elements, and node c is passed over
  // without an error.
  const std::vector<std::optional<int>> all = {7, 8};  // the shorter list ends the walk
  auto reached = require_reached_nodes<int>(nodes, all);
  ASSERT_OK(reached);
  ASSERT_EQ(reached->size(), 2u);
  EXPECT_EQ((*reached)[1].bus, "b");
  EXPECT_EQ((*reached)[1].reach, 8);
}

}  // namespace
}  // namespace kelvane::prob
