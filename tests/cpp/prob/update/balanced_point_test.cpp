/*
 * Checks updates applied to one row of a balanced operating point, whose table stores time-varying
 * quantities beside a network of default values. An update to a quantity with no column yet
 * creates that column from the network for all rows and then changes the point's own row. The
 * table may be shared between copies of a point, so the tests also check that earlier copies and
 * refused batches leave it untouched. The last test covers the related building of a column from a
 * base row and sparse changes per point.
 */
#include "prob/update/balanced_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "prob/update/frames.h"
#include "support/test_support.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

namespace fx = tx::fixtures;
using BalancedPointOp = OperatingPointUpdate;

// Dereferences the result at once, so the type and local name must form a valid identity.
ComponentId balanced_point_id(const char* type, const char* local) { return *core::new_component_id(type, local); }

// Buses 1..3; loads A (q 2) and B (q 3); branches B7 (uid) and an unidentified line at position 1;
// a phase shifter T1 with tap 0; switch S1 1-2 closed, parallel to branch B7.
tx::BalancedNetwork network() {
  tx::BalancedNetwork network = fx::network_of({1, 2, 3});
  tx::loads_mut(network) = {fx::load(2, 1.0, 2.0), fx::load(3, 1.0, 3.0)};
  tx::loads_mut(network)[0].uid = "A";
  tx::loads_mut(network)[1].uid = "B";
  // The branches take rows 0 to 2. The middle one keeps no uid and appears in columns as
  // branches:1.
  tx::branches_mut(network) = {fx::branch(1, 2), fx::branch(2, 3), fx::branch(2, 3)};
  tx::branches_mut(network)[0].uid = "B7";
  tx::branches_mut(network)[2].uid = "T1";
  tx::branches_mut(network)[2].shift = 3.0;
  tx::Switch element;
  element.from = 1;
  element.to = 2;
  element.uid = "S1";
  tx::switches_mut(network) = {element};
  tx::Generator generator = fx::generator(1);
  generator.uid = "G1";
  tx::generators_mut(network) = {generator};
  return network;
}

// The table has rows but no columns, so a first update to any quantity must create its column. By
// default the point is the middle of three rows, which lets a test see that the rows before and
// after stay unchanged.
BalancedOperatingPoint point(std::size_t rows = 3, std::size_t row = 1) {
  auto table = std::make_shared<QuantityTable>();
  table->rows = rows;
  return BalancedOperatingPoint{network(), table, row};
}

TEST(BalancedPointUpdates, CreatesTheQuantityFromTheNetwork) {
  BalancedOperatingPoint target = point();
  // The copy holds the same table pointer, so a change made in place would show up in it.
  const BalancedOperatingPoint before = target;
  const std::vector<BalancedPointOp> batch{BalancedPointOp{BalancedPointOp::LoadReactivePower{balanced_point_id("load", "B"), {}, {7.0}}},
                              BalancedPointOp{BalancedPointOp::LoadReactivePower{balanced_point_id("load", "A"), {}, {2.0}}}};
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_operating_point_updates_to_balanced_point(target, batch));
  // The batch has two updates, but A already has reactive power 2 in the network, so just the
  // change of B to 7 is reported.
  ASSERT_EQ(report.changes.size(), 1u);
  const QuantityColumn* column = target.table->column("load_reactive_power");
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->layout.identities, (std::vector<std::string>{"A", "B"}));
  // Values are stored row by row in the order A, B. All three rows start as 2, 3 from the network,
  // and row 1 becomes 2, 7.
  EXPECT_EQ(column->values, (std::vector<double>{2.0, 3.0, 2.0, 7.0, 2.0, 3.0}));
  // The new column went into a new table for the target, while the network body is still shared
  // with the earlier copy.
  EXPECT_EQ(before.table->column("load_reactive_power"), nullptr);
  EXPECT_TRUE(target.network.shares_body_with(before.network));
  EXPECT_EQ(target.row, 1u);

  const std::vector<BalancedPointOp> tap{BalancedPointOp{BalancedPointOp::TransformerTapRatio{balanced_point_id("transformer", "T1"), 1.1}}};
  ASSERT_OK(apply_operating_point_updates_to_balanced_point(target, tap));
  // A transformer is addressed by its own type, but its tap is stored in a column over all
  // branches. T1 is branch 2, so in row 1 the new tap lands at offset 1 * 3 + 2 = 5. The other
  // entries are 1, also for T1, whose stored tap is 0.
  const QuantityColumn* taps = target.table->column("branch_tap_ratio");
  EXPECT_EQ(taps->layout.identities, (std::vector<std::string>{"B7", "branches:1", "T1"}));
  EXPECT_EQ(taps->values, (std::vector<double>{1.0, 1.0, 1.0, 1.0, 1.0, 1.1, 1.0, 1.0, 1.0}));
}

TEST(BalancedPointUpdates, RefusalsInTheirOrder) {
  struct Row {
    const char* name;
    std::vector<BalancedPointOp> batch;
    const char* code;
    const char* message;
  };
  // The first case is wrong twice, with an unknown load and a NaN value, and the unknown load must
  // be reported. In the last case both values are valid alone; assigning one field twice in a
  // batch is the error, whatever the values are.
  const Row rows[] = {
      {"resolution before the value", {BalancedPointOp{BalancedPointOp::LoadActivePower{balanced_point_id("load", "nope"), {}, {std::nan("")}}}},
       "VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the target contains no component `load/nope`"},
      {"terminal first", {BalancedPointOp{BalancedPointOp::LoadActivePower{balanced_point_id("load", "A"), "1", {1.0}}}}, "VALIDATE.UPDATE.FIELD_UNSUPPORTED",
       "a balanced load active power update does not name a terminal"},
      {"value", {BalancedPointOp{BalancedPointOp::GeneratorVoltageMagnitude{balanced_point_id("generator", "G1"), -1.0}}}, "VALIDATE.UPDATE.VALUE_INVALID",
       "generator voltage magnitude must be greater than zero"},
      {"twice", {BalancedPointOp{BalancedPointOp::GeneratorVoltageMagnitude{balanced_point_id("generator", "G1"), 1.0}},
                 BalancedPointOp{BalancedPointOp::GeneratorVoltageMagnitude{balanced_point_id("generator", "G1"), 1.1}}},
       "VALIDATE.UPDATE.DUPLICATE_FIELD", "the batch assigns generator/G1 GeneratorVoltageMagnitude more than once"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BalancedOperatingPoint target = point();
    const auto table = target.table;
    ASSERT_ERROR(row.code, row.message, apply_operating_point_updates_to_balanced_point(target, row.batch));
    // A refused batch must leave the same table object in place and add no columns to it.
    EXPECT_EQ(target.table, table);
    EXPECT_TRUE(table->columns.empty());
  }
  // A stored column keeps its own identities.
  BalancedOperatingPoint stored = point(1, 0);
  QuantityColumn column;
  // The stored column calls its first branch branches:0, while the network knows it as B7. The
  // update finds B7 in the network and then fails on the column, which is not relabelled or
  // rebuilt.
  ASSERT_OK(push_layout_identity(column.layout, "branch_in_service", "branches:0"));
  ASSERT_OK(push_layout_identity(column.layout, "branch_in_service", "branches:1"));
  column.values = {1.0, 1.0};
  stored.table->columns.emplace("branch_in_service", column);
  const std::vector<BalancedPointOp> branch{BalancedPointOp{BalancedPointOp::BranchInService{balanced_point_id("branch", "B7"), false}}};
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "branch_in_service: unknown component identity `B7`",
               apply_operating_point_updates_to_balanced_point(stored, branch));
  // A uid equal to a generated identity repeats an identity of the default column, whichever load
  // the update names.
  BalancedOperatingPoint clash = point();
  // Load 0 loses its uid and is therefore labelled loads:0, the same as the uid given to the third
  // load. The update names X, which is unambiguous, yet it fails because the new column needs an
  // entry for all loads.
  tx::loads_mut(clash.network)[0].uid.reset();
  tx::loads_mut(clash.network)[1].uid = "X";
  tx::Load third = fx::load(3);
  third.uid = "loads:0";
  tx::loads_mut(clash.network).push_back(third);
  const std::vector<BalancedPointOp> any{BalancedPointOp{BalancedPointOp::LoadActivePower{balanced_point_id("load", "X"), {}, {1.0}}}};
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "load_active_power: duplicate element identity `loads:0`",
               apply_operating_point_updates_to_balanced_point(clash, any));
}

TEST(BalancedPointUpdates, SwitchesChangeConnectivityThroughThePoint) {
  BalancedOperatingPoint target = point();
  // With B7 out of service, S1 is the last closed link between buses 1 and 2, so opening it cuts
  // bus 1 off.
  tx::branches_mut(target.network)[0].in_service = false;
  const std::vector<BalancedPointOp> open{BalancedPointOp{BalancedPointOp::SwitchClosed{balanced_point_id("switch", "S1"), false}}};
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_operating_point_updates_to_balanced_point(target, open));
  EXPECT_TRUE(report.connectivity_changed);
  // The network still says closed; the open state lives in row 1 of the table.
  EXPECT_TRUE(target.network->switches[0].closed);
  EXPECT_EQ(target.table->column("switch_closed")->values, (std::vector<double>{1.0, 0.0, 1.0}));
  const std::vector<BalancedPointOp> again{BalancedPointOp{BalancedPointOp::SwitchClosed{balanced_point_id("switch", "S1"), false}}};
  // The current state is read from the table. Compared with the network, where S1 is still closed,
  // the same update would wrongly count as a change.
  ASSERT_OK_AND_ASSIGN(UpdateReport unchanged, apply_operating_point_updates_to_balanced_point(target, again));
  EXPECT_TRUE(unchanged.changes.empty());
  EXPECT_FALSE(unchanged.connectivity_changed);
}

TEST(SparseQuantityValues, ChecksInOrderAndFirstValueWins) {
  const auto layout = [] {
    IdentityLayout made;
    for (const char* identity : {"a", "b", "c"}) EXPECT_OK(push_layout_identity(made, "q", identity));
    return made;
  };
  // Each point starts again from the base row and not from the point before. The first becomes 10,
  // 2, 30, with the earlier of the two values for a kept, and the second, with no changes, is 1,
  // 2, 3.
  ASSERT_OK_AND_ASSIGN(QuantityColumn column,
                       build_sparse_quantity_values("q", layout(), 2, {1.0, 2.0, 3.0},
                                                    {{{"c", 30.0}, {"a", 10.0}, {"a", 11.0}}, {}}));
  EXPECT_EQ(column.values, (std::vector<double>{10.0, 2.0, 30.0, 1.0, 2.0, 3.0}));
  // One change set for 3 points is wrong as well, but the base row's length is checked first.
  ASSERT_ERROR("BUILD.OPERATING_POINT.SHAPE_MISMATCH", "q: base row has 2 values; the layout has 3 elements",
               build_sparse_quantity_values("q", layout(), 3, {1.0, 2.0}, {{}}));
  ASSERT_ERROR("BUILD.OPERATING_POINT.SHAPE_MISMATCH", "q: 2 change sets supplied for 3 points",
               build_sparse_quantity_values("q", layout(), 3, {1.0, 2.0, 3.0}, {{}, {}}));
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "q: unknown element identity `d`",
               build_sparse_quantity_values("q", layout(), 1, {1.0, 2.0, 3.0}, {{{"d", 1.0}}}));
  // An empty layout fits an empty base row, so the shape passes, and the change to a then has no
  // element to refer to.
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "q: unknown element identity `a`",
               build_sparse_quantity_values("q", IdentityLayout{}, 1, {}, {{{"a", 1.0}}}));
}

}  // namespace
}  // namespace kelvane::prob
