// Routines the OpenDSS reader and writer share.
#include "dist/convert/dss_routines.h"

#include <gtest/gtest.h>

namespace kelvane::dist {
namespace {

// A row list counts as a full matrix or as a lower triangle, and the length of its rows decides
// which. A list that fits neither form for the given size yields no matrix.
TEST(DssRoutines, LineCodeMatrices) {
  // The short first row marks a triangle, so the 2.0 below the diagonal is mirrored to the place
  // above it.
  EXPECT_EQ(linecode_matrix_from_rows({{1.0}, {2.0, 3.0}}, 2), (FloatMatrix{{1.0, 2.0}, {2.0, 3.0}}));
  // Full rows are taken as written: 2.0 and 3.0 stay different, with no symmetry forced on them.
  EXPECT_EQ(linecode_matrix_from_rows({{1.0, 2.0}, {3.0, 4.0}}, 2), (FloatMatrix{{1.0, 2.0}, {3.0, 4.0}}));
  EXPECT_FALSE(linecode_matrix_from_rows({{1.0, 2.0, 3.0}}, 2).has_value());
  // Each diagonal cell is (2 * 0.1 + 0.4) / 3 = 0.2 and each other cell is (0.4 - 0.1) / 3 = 0.1.
  // The division may round, hence the tolerance.
  const FloatMatrix sequence = matrix_from_sequence_values(3, 0.1, 0.4);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(sequence[i][j], i == j ? 0.2 : 0.1, 1e-15);
  }
  // A single conductor takes the first value unchanged; the diagonal formula would have given 0.2.
  EXPECT_EQ(matrix_from_sequence_values(1, 0.1, 0.4), (FloatMatrix{{0.1}}));
  EXPECT_TRUE(matrix_from_sequence_values(0, 0.1, 0.4).empty());
}

TEST(DssRoutines, ReactancePairs) {
  EXPECT_EQ(parse_winding_pair_property("x12"), (WindingPair{0, 1}));
  // The digits count from one and the pair from zero, smaller index first, so x12 and x21 name the
  // same pair.
  EXPECT_EQ(parse_winding_pair_property("x21"), (WindingPair{0, 1}));
  EXPECT_EQ(parse_winding_pair_property("x23"), (WindingPair{1, 2}));
  // Refused in turn: a zero digit, a winding paired with itself, a letter for a digit, another
  // prefix and a third digit.
  for (const char* name : {"x10", "x11", "xa2", "y12", "x123"}) EXPECT_FALSE(parse_winding_pair_property(name)) << name;
  using Pairs = std::vector<WindingPair>;
  EXPECT_EQ(leakage_winding_pairs(3, 1), (Pairs{{0, 1}}));
  EXPECT_EQ(leakage_winding_pairs(3, 2), (Pairs{{0, 1}, {1, 2}}));
  EXPECT_EQ(leakage_winding_pairs(3, 3), (Pairs{{0, 1}, {1, 2}, {2, 0}}));
  // The second argument cannot ask for more pairs than exist: two windings form one pair even when
  // five are asked for. Zero still gives the first pair.
  EXPECT_EQ(leakage_winding_pairs(2, 5), (Pairs{{0, 1}}));
  EXPECT_EQ(leakage_winding_pairs(4, 0), (Pairs{{0, 1}}));
  EXPECT_TRUE(leakage_winding_pairs(1, 3).empty());
  // A pair that holds the winding twice counts once, so {1, 2} and {2, 2} make two, not three.
  EXPECT_EQ(count_pairs_containing({{0, 1}, {1, 2}, {2, 2}}, 2), 2u);
}

TEST(DssRoutines, BusNodesAndGroundReferences) {
  // The bus name is read like every other piece between dots, and since it is no number the list
  // starts with -1. Callers that want nodes must skip that first entry.
  EXPECT_EQ(bus_node_numbers("bus1.1.2.0"), (std::vector<std::int32_t>{-1, 1, 2, 0}));
  EXPECT_EQ(bus_node_numbers("b.1."), (std::vector<std::int32_t>{-1, 1, -1}));
  // Blanks and a plus sign are accepted, while 99999999999 does not fit 32 bits and becomes -1.
  EXPECT_EQ(bus_node_numbers("b. 2 .+3.99999999999"), (std::vector<std::int32_t>{-1, 2, 3, -1}));
  StringList terminals = {"1", "0"};
  // The bus is looked up without regard to case, and just the terminal "0" is replaced.
  substitute_ground_terminal({{"node7", "4"}}, "Node7", terminals);
  EXPECT_EQ(terminals, (StringList{"1", "4"}));
  StringList unmapped = {"0"};
  substitute_ground_terminal({{"node7", "4"}}, "other", unmapped);
  EXPECT_EQ(unmapped, (StringList{"0"}));
}

TEST(DssRoutines, EveryUnknownLineCodeIsReported) {
  DistLine known;
  known.name = "l1";
  known.linecode = "LC1";
  DistLine unknown = known;
  unknown.name = "l2";
  unknown.linecode = "nope";
  DistLine empty = known;
  empty.name = "l3";
  empty.linecode = "";
  // Names compare without case, so LC1 matches lc1. An empty reference is reported too, not passed
  // over, and the messages follow the order of the lines.
  EXPECT_EQ(find_unknown_linecodes({known, unknown, empty}, {"lc1"}),
            (std::vector<std::string>{"line l2 references unknown linecode `nope`",
                                      "line l3 references unknown linecode ``"}));
  EXPECT_EQ(locate_dss_message("case.dss", 12, "bad"), "case.dss:12: bad");
}

}  // namespace
}  // namespace kelvane::dist
