// Shared routines of the PowerModelsDistribution and BMOPF sides.
#include "dist/convert/json_format_routines.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace kelvane::dist {
namespace {

TEST(JsonFormatRoutines, BusReferences) {
  std::vector<std::string> problems;
  const std::set<std::string, std::less<>> ids = {"bus1"};
  // An empty reference has its own message, which names the field. An undefined bus is reported by
  // its value instead, in the spelling of the input.
  check_bus_reference(problems, ids, "line L1", "bus_to", "");
  // BUS1 adds no problem because the lookup folds case before it searches the ids.
  check_bus_reference(problems, ids, "line L1", "bus_from", "BUS1");
  check_bus_reference(problems, ids, "load ld", "bus", "Nowhere");
  EXPECT_EQ(problems, (std::vector<std::string>{"line L1: `bus_to` reference is empty or missing",
                                                "load ld: references undefined bus `Nowhere`"}));
}

TEST(JsonFormatRoutines, TapChangerDefaults) {
  DistTransformer transformer;
  transformer.windings.resize(2);
  transformer.windings[0].tap = 1.0;
  transformer.windings[1].tap = 1.025;
  // The first argument gives the rows, one per winding, and the second the columns, one per phase.
  EXPECT_EQ(default_tm_lb(2, 3), (std::vector<std::vector<double>>{{0.9, 0.9, 0.9}, {0.9, 0.9, 0.9}}));
  // Each winding's own tap is repeated over its phases, so the rows differ while the values within
  // a row do not.
  EXPECT_EQ(default_tm_set(transformer, 2), (std::vector<std::vector<double>>{{1.0, 1.0}, {1.025, 1.025}}));
  EXPECT_EQ(default_tm_fix(1, 2), (std::vector<std::vector<bool>>{{true, true}}));
  // The step is 1/32, which a double holds exactly, so plain equality is enough.
  EXPECT_EQ(default_tm_step(1, 1)[0][0], 0.03125);
  EXPECT_EQ(default_tm_ub(1, 1)[0][0], 1.1);
}

TEST(JsonFormatRoutines, AdmittanceStamp) {
  FloatMatrix matrix(2, FloatList(2, 0.0));
  // The value is added to both diagonal cells and subtracted from the two cells that join the
  // nodes, which keeps each row's sum at zero.
  stamp_series_admittance(matrix, 0, 1, 2.0);
  EXPECT_EQ(matrix, (FloatMatrix{{2.0, -2.0}, {-2.0, 2.0}}));
  stamp_series_admittance(matrix, 0, 5, 1.0);  // outside: unchanged
  // One index outside the matrix cancels the whole stamp. Had the valid node 0 still been stamped,
  // its diagonal would now read 3.0.
  EXPECT_EQ(matrix, (FloatMatrix{{2.0, -2.0}, {-2.0, 2.0}}));
}

TEST(JsonFormatRoutines, WindingPhasePieces) {
  // Three phase terminals and a shared last terminal: each piece is a wye winding from its own
  // phase terminal to terminal 4, whatever the connection of the whole.
  DistWinding winding;
  winding.bus = "b";
  winding.terminal_map = {"1", "2", "3", "4"};
  winding.conn = WindingConnection::delta;
  winding.v_ref = 12470.0;
  winding.s_rating = 300.0;
  winding.r_neutral = 1.0;
  // The caller supplies the voltage divisor, and the piece's reference voltage is the winding's
  // value divided by it.
  const double d = std::sqrt(3.0);
  const std::optional<DistWinding> first = winding_phase_piece(winding, 0, d);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->terminal_map, (StringList{"1", "4"}));
  EXPECT_EQ(first->conn, WindingConnection::wye);
  EXPECT_EQ(first->v_ref, 12470.0 / d);
  // The rating is shared among the three phases: 300 / 3 = 100.
  EXPECT_EQ(first->s_rating, 100.0);
  EXPECT_EQ(first->r_neutral, 1.0);
  // The neutral resistance stays with the first piece. Repeating it on the later ones would put
  // the same resistance into the network more than once.
  EXPECT_FALSE(winding_phase_piece(winding, 2, d)->r_neutral.has_value());
  // A phase index past the terminals gives no piece, so callers must test the result before they
  // use it.
  EXPECT_FALSE(winding_phase_piece(winding, 4, d).has_value());
}

TEST(JsonFormatRoutines, RetainedTables) {
  MulticonductorNetworkTables network;
  // The two spellings of capacitor show that class names are compared exactly here, unlike bus
  // references: just the lower-case one is retained. The reactor class is not retained at all.
  for (const char* name : {"dc_bus", "capacitor", "Capacitor", "reactor"}) network.untyped.push_back(UntypedObject{name, "x", {}});
  EXPECT_EQ(retained_bmopf_table_classes(network, false), (std::vector<std::string>{"dc_bus", "capacitor"}));
  // The flag takes dc_bus out of the result and leaves capacitor in.
  EXPECT_EQ(retained_bmopf_table_classes(network, true), (std::vector<std::string>{"capacitor"}));
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

TEST(JsonFormatRoutines, MemberFilters) {
  const core::json::ValueTree object =
      core::json::parse_value_tree(R"({"z":1,"name":"x","bus":"b","a":[true],"i_max":2})").value();
  constexpr std::string_view consumed[] = {"bus"};
  // The name member is left out although the consumed list does not mention it. The rest come back
  // in name order, though the text starts with z, and values such as the array under a are kept
  // whatever their type.
  const auto rest = unconsumed_pmd_members(object.root(), consumed);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0].first, "a");
  EXPECT_EQ(rest[1].first, "i_max");
  EXPECT_EQ(rest[2].first, "z");
  constexpr std::string_view listed[] = {"i_max", "tap_ratio_min", "tap_ratio_max"};
  // Listed names that the object lacks are skipped, so the result can be shorter than the list and
  // must not be indexed by list position.
  const auto present = present_listed_members(object.root(), listed);
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0].first, "i_max");
  EXPECT_EQ(present[0].second.root().as_number().u64, 2u);
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// Comparing compact text checks the number format and the nesting of a tree in one step.
std::string compact(const core::json::ValueTree& tree) { return core::json::to_json_text(tree.root(), core::json::Layout::compact); }

TEST(JsonFormatRoutines, LoadNominalVoltage) {
  struct Case {
    const char* extras;
    FloatList volts;
    const char* expected;  // nullptr: no member
  };
  // The stated kv wins when it agrees with the voltages: 7.2 kV against 7200 V stays a single
  // number, even when it was written as a string. A stated 7.3 disagrees, so the voltages replace
  // it, divided by 1000, one per entry. An array with a text in it, or a text with no voltages to
  // compare, passes through unchanged. With no kv, one voltage of 240 V gives 0.24, and no
  // voltages give no member.
  const Case cases[] = {
      {R"({"kv":7.2})", {7200.0, 7200.0}, "7.2"},
      {R"({"kv":7.3})", {7200.0, 7200.0}, "[7.2,7.2]"},
      {R"({"kv":"7.2"})", {7200.0, 7200.0}, "7.2"},
      {R"({"kv":[7.2,"x",7.2]})", {7200.0, 7200.0}, "[7.2,\"x\",7.2]"},
      {R"({"kv":"text"})", {}, "\"text\""},
      {"{}", {}, nullptr},
      {"{}", {240.0}, "0.24"},
  };
  for (const Case& c : cases) {
    DistLoad load;
    load.extras = Extras(core::json::parse_value_tree(c.extras, core::json::ObjectOrder::sorted).value());
    const std::optional<core::json::ValueTree> vm_nom = pmd_load_vm_nom(load, c.volts);
    // A missing member and a member with a null value are different results, so the absent case is
    // checked on the optional itself and not on its text.
    if (c.expected == nullptr) {
      EXPECT_FALSE(vm_nom.has_value()) << c.extras;
    } else {
      ASSERT_TRUE(vm_nom.has_value()) << c.extras;
      EXPECT_EQ(compact(*vm_nom), c.expected) << c.extras;
    }
  }
}

TEST(JsonFormatRoutines, TapChangerMembers) {
  DistTransformer transformer;
  transformer.windings.resize(2);
  // JSON has no NaN, so this tap has to appear as null in the tm_set text. The first winding keeps
  // its default tap, which prints as 1.0.
  transformer.windings[1].tap = NAN;
  EXPECT_EQ(compact(pmd_tap_changer_member(transformer, "tm_lb", 3)), "[[0.9,0.9,0.9],[0.9,0.9,0.9]]");
  EXPECT_EQ(compact(pmd_tap_changer_member(transformer, "tm_set", 1)), "[[1.0],[null]]");
  EXPECT_EQ(compact(pmd_tap_changer_member(transformer, "tm_fix", 1)), "[[true],[true]]");
  // An extra named pmd_ plus the member name takes the place of the default. It is returned as
  // stored, without fitting it to the two windings and three phases asked for.
  transformer.extras = Extras(core::json::parse_value_tree(R"({"pmd_tm_lb":[[1]]})", core::json::ObjectOrder::sorted).value());
  EXPECT_EQ(compact(pmd_tap_changer_member(transformer, "tm_lb", 3)), "[[1]]");
}

}  // namespace
}  // namespace kelvane::dist
