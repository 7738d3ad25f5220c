// Solutions between runtime values and stored records: the placement of values on network rows,
// the round trip of the balanced kinds, and the refusals of the conversion.
#include "facade/stored/convert/solution_convert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/stored/convert/envelope_convert.h"
#include "support/test_support.h"
#include "dist/support/networks.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::facade {
namespace {

namespace fx = tx::fixtures;

// Quiet NaN with a clear sign and no payload bits: the filler for rows without a value. It is
// compared as bits because a NaN is unequal even to itself, and isnan would also accept a NaN with
// another payload.
constexpr std::uint64_t k_canonical_nan = 0x7FF8000000000000ULL;
const double nan = std::numeric_limits<double>::quiet_NaN();

bool is_canonical_nan(double value) { return std::bit_cast<std::uint64_t>(value) == k_canonical_nan; }

// Bus 1 REF with two generators, buses 2 and 3 PQ, branches 1-2 and 2-3.
tx::BalancedNetwork solution_convert_three_buses() {
  // The row counts fix the list lengths in ac_opf_solution and dc_opf_record: three values per
  // bus, two per branch and two per generator. Adding a row here means extending those lists.
  tx::BalancedNetwork network = fx::network_of({1, 2, 3}, {{1, 2}, {2, 3}});
  tx::buses_mut(network)[0].kind = tx::BusKind::ref;
  tx::generators_mut(network) = {fx::generator(1), fx::generator(1)};
  tx::loads_mut(network) = {fx::load(3, 10.0, 1.0)};
  return network;
}

// ---- Placement ----

TEST(SolutionPlacement, BusesByNumber) {
  const tx::BalancedNetwork network = fx::network_of({7, 2, 9});
  // The index maps a bus number to a position in the value list, and the result follows the order
  // of the network's table. Bus 2 is row 1 and takes position 0, 20.0; bus 9 is row 2 and takes
  // -0.0; bus 7 has no entry, so row 0 is filled with NaN.
  const BusIndex partial{{2, 0}, {9, 1}};
  ASSERT_OK_AND_ASSIGN(std::vector<double> placed, place_by_bus(network, &partial, {20.0, -0.0}));
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_TRUE(is_canonical_nan(placed[0]));
  EXPECT_EQ(placed[1], 20.0);
  EXPECT_TRUE(std::signbit(placed[2]));  // copied bit for bit

  // An absent index: one NaN per bus; no buses: nothing.
  ASSERT_OK_AND_ASSIGN(std::vector<double> absent, place_by_bus(network, nullptr, {}));
  ASSERT_EQ(absent.size(), 3u);
  for (double value : absent) EXPECT_TRUE(is_canonical_nan(value));
  ASSERT_OK_AND_ASSIGN(std::vector<double> none, place_by_bus(fx::network_of({}), nullptr, {}));
  EXPECT_TRUE(none.empty());

  // A NaN or infinity held by the solution stays as it is.
  const BusIndex all{{7, 2}, {2, 1}, {9, 0}};
  // Differs from the filler only in its lowest bit, so a placement that normalized NaNs would be
  // caught. The index runs against table order: bus 7 in row 0 reads position 2, and bus 9 in row
  // 2 reads position 0, this NaN.
  const double payload_nan = std::bit_cast<double>(0x7FF8000000000001ULL);
  ASSERT_OK_AND_ASSIGN(std::vector<double> values,
                       place_by_bus(network, &all, {payload_nan, std::numeric_limits<double>::infinity(), 1.5}));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(values[0]), std::bit_cast<std::uint64_t>(1.5));
  EXPECT_EQ(values[1], std::numeric_limits<double>::infinity());
  EXPECT_EQ(std::bit_cast<std::uint64_t>(values[2]), 0x7FF8000000000001ULL);
}

TEST(SolutionPlacement, UnmatchedIdentitiesAreRefused) {
  const tx::BalancedNetwork network = fx::network_of({7, 2, 9}, {{7, 2}});
  // Bus 2 matches but bus 5 does not, and a single unmatched entry refuses the whole placement
  // instead of being dropped.
  const BusIndex stray{{2, 0}, {5, 1}};
  ASSERT_ERROR("READ.MODULE.INVALID",
               "the solution holds a bus value for `5`, which names no bus of its network",
               place_by_bus(network, &stray, {1.0, 2.0}));
  const IdentityIndex branches{{"branches:0", 0}, {"line-9", 1}};
  ASSERT_ERROR("READ.MODULE.INVALID",
               "the solution holds a branch value for `line-9`, which names no branch of its network",
               place_by_branch(network, &branches, {1.0, 2.0}));
  // Here the identity is good and the position is not: position 3 lies outside a list of one
  // value, which must be refused before it is read.
  const IdentityIndex past{{"branches:0", 3}};
  ASSERT_ERROR("READ.MODULE.INVALID",
               "the solution places its branch value for `branches:0` at position 3 of 1 values",
               place_by_branch(network, &past, {1.0}));
}

TEST(SolutionPlacement, BranchAndGeneratorIdentities) {
  // Five parallel branches share the same end buses, so the ends cannot tell them apart and only
  // the uid or the row key can.
  tx::BalancedNetwork network = fx::network_of({1, 2}, {{1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}});
  tx::branches_mut(network)[1].uid = fx::uid("main");
  tx::generators_mut(network) = {fx::generator(1), fx::generator(2)};
  tx::generators_mut(network)[0].uid = fx::uid("g-a");
  // Row 4 has no uid: its key is "branches:4"; row 1 is found under its uid only.
  const IdentityIndex branches{{"branches:4", 0}, {"main", 1}};
  ASSERT_OK_AND_ASSIGN(std::vector<double> placed, place_by_branch(network, &branches, {4.0, 1.0}));
  ASSERT_EQ(placed.size(), 5u);
  EXPECT_EQ(placed[1], 1.0);
  EXPECT_EQ(placed[4], 4.0);
  for (std::size_t row : {0u, 2u, 3u}) EXPECT_TRUE(is_canonical_nan(placed[row])) << row;
  // Row 1 has the uid "main", which replaces its row key. Accepting "branches:1" as well would
  // give one row two names.
  const IdentityIndex by_row_text{{"branches:1", 0}};
  ASSERT_ERROR_CODE("READ.MODULE.INVALID", place_by_branch(network, &by_row_text, {1.0}));

  // Generators follow the same rule: "g-a" names row 0 and reads position 1, while "generators:1"
  // names row 1 and reads position 0, so the values come out swapped.
  const IdentityIndex generators{{"generators:1", 0}, {"g-a", 1}};
  ASSERT_OK_AND_ASSIGN(std::vector<double> dispatch, place_by_generator(network, &generators, {2.0, 1.0}));
  EXPECT_EQ(dispatch, (std::vector<double>{1.0, 2.0}));
}

// Terminals: every bus's terminals in table order; the member is left out when not one terminal
// has a value, and one value makes it a full list with NaN elsewhere.
TEST(SolutionPlacement, Terminals) {
  dist::MulticonductorNetworkTables tables = dist::testing::four_wire_pair();
  // Cutting the second bus to two terminals makes the lists uneven, so a slot has to be found by
  // adding up the terminals before it and not by a fixed width per bus.
  tables.buses[1].terminals = {"1", "2"};
  const dist::MulticonductorNetwork network = dist::testing::share(std::move(tables));

  ASSERT_OK_AND_ASSIGN(std::optional<std::vector<double>> absent, place_by_terminal(network, nullptr, {}));
  EXPECT_FALSE(absent.has_value());
  // An index that is present but empty counts the same as an absent one: no list, rather than a
  // list full of NaN.
  const prob::TerminalIdentityIndex empty;
  ASSERT_OK_AND_ASSIGN(std::optional<std::vector<double>> none, place_by_terminal(network, &empty, {}));
  EXPECT_FALSE(none.has_value());

  // Terminal 2 of b comes after the four of a and the first of b, so its value lands in slot 4 + 1
  // = 5.
  const prob::TerminalIdentityIndex one{{{"b", "2"}, 0}};
  ASSERT_OK_AND_ASSIGN(std::optional<std::vector<double>> single, place_by_terminal(network, &one, {-0.0}));
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ(single->size(), 6u);  // four terminals of `a`, two of `b`
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(is_canonical_nan((*single)[i])) << i;
  EXPECT_TRUE(std::signbit((*single)[5]));

  // Terminal 4 is missing on b because its list was cut above; a terminal is looked up within its
  // own bus.
  const prob::TerminalIdentityIndex stray{{{"a", "1"}, 0}, {{"b", "4"}, 1}};
  ASSERT_ERROR("READ.MODULE.INVALID",
               "the solution holds a terminal value for `b/4`, which names no terminal of its network",
               place_by_terminal(network, &stray, {1.0, 2.0}));
}

TEST(SolutionPlacement, TheValueBound) {
  tx::BalancedNetwork network = fx::network_of({});
  std::vector<tx::Bus>& buses = tx::buses_mut(network);
  // Exactly at the bound, which must still pass. The ids are set to the row numbers so that each
  // bus number is unique, and the bus added below continues the series. Even the filler NaNs count
  // toward the bound, since no index is given.
  buses.resize(4'194'304);
  for (std::size_t i = 0; i < buses.size(); ++i) buses[i].id = i;
  ASSERT_OK_AND_ASSIGN(std::vector<double> placed, place_by_bus(network, nullptr, {}));
  EXPECT_EQ(placed.size(), 4'194'304u);
  tx::buses_mut(network).push_back(fx::bus(4'194'304));
  ASSERT_ERROR("EMIT.MODULE.RECORD_CAP",
               "a stored record would carry 4194305 operating point values; Kelvane IR reads at most 4194304",
               place_by_bus(network, nullptr, {}));
}

// ---- Balanced kinds ----

// The stored value written as text and read back: the body a document reader would see.
stored::StoredValue solution_convert_written_and_read(const stored::StoredValue& value) {
  core::json::TextWriter writer(core::json::Layout::compact);
  stored::write_stored_value(writer, value);
  core::json::Reader reader(writer.text());
  // The reader works on the writer's text, so the writer has to outlive it; both stay in scope
  // until the value is read.
  auto read = stored::read_stored_value_text(reader);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message());
  return std::move(read).value();
}

std::string solution_convert_compact(const stored::StoredValue& value) {
  core::json::TextWriter writer(core::json::Layout::compact);
  stored::write_stored_value(writer, value);
  return writer.take();
}

prob::AcOpfSolution ac_opf_solution() {
  auto instance = prob::build_ac_opf_instance(solution_convert_three_buses());
  EXPECT_TRUE(instance.ok());
  auto shared = std::make_shared<const prob::AcOpfInstance>(std::move(instance).value());
  // The second branch carries the awkward values: -0.0 in the active flow at the from end, NaN in
  // the active flow at the to end and infinity in the last flow list. They show that special
  // numbers survive being written as text.
  auto built = prob::build_ac_opf_solution(shared, prob::Termination::iteration_limit, {1.0, 0.99, 1.01},
                                           {0.0, -0.1, -0.2}, {1.0, 0.0, -1.0}, {0.5, 0.0, -0.5}, {1.0, -0.0},
                                           {0.1, 0.2}, {-1.0, nan}, {-0.1, std::numeric_limits<double>::infinity()},
                                           {0.6, 0.4}, {0.1, 0.2}, 42.5, {});
  EXPECT_TRUE(built.ok());
  prob::AcOpfSolution solution = std::move(built).value();
  solution.residuals = prob::Residuals{1e-6, std::nullopt};
  solution.producer = "solver 1.0";
  solution.bus_reactive_power_marginal = prob::Column{nan, 1.0, 2.0};
  // Both limit multipliers are set because one without the other is refused, as DcOpfRefusals
  // shows. The active power marginal stays unset, so the round trip also covers an absent column.
  solution.branch_from_limit_multiplier = prob::Column{0.0, -0.0};
  solution.branch_to_limit_multiplier = prob::Column{1.0, 0.0};
  return solution;
}

TEST(SolutionConvert, AcOpfRoundTrip) {
  const prob::AcOpfSolution solution = ac_opf_solution();
  ASSERT_OK_AND_ASSIGN(stored::StoredValue value, runtime_to_stored_value(ModuleValue(solution)));
  const std::string text = solution_convert_compact(value);
  stored::StoredValue read = solution_convert_written_and_read(value);
  ASSERT_OK_AND_ASSIGN(ModuleValue back, stored_to_runtime_value(std::move(read)));
  ASSERT_EQ(back.kind(), ModuleValueKind::ac_opf_solution);
  const auto& runtime = *back.get_if<prob::AcOpfSolution>();
  EXPECT_EQ(runtime.termination, prob::Termination::iteration_limit);
  EXPECT_EQ(runtime.residuals, solution.residuals);
  EXPECT_EQ(runtime.producer, solution.producer);
  EXPECT_EQ(runtime.objective, 42.5);
  EXPECT_EQ(runtime.bus_voltage_magnitude, solution.bus_voltage_magnitude);
  EXPECT_TRUE(std::signbit(runtime.branch_from_active_flow[1]));
  EXPECT_TRUE(std::isnan(runtime.branch_to_active_flow[1]));
  EXPECT_FALSE(runtime.bus_active_power_marginal.has_value());
  EXPECT_EQ(runtime.branch_to_limit_multiplier, solution.branch_to_limit_multiplier);
  // Written again, the same bytes.
  ASSERT_OK_AND_ASSIGN(stored::StoredValue again, runtime_to_stored_value(back));
  // Comparing text covers the members not checked one by one above, including the reactive
  // marginal, whose NaN would make a comparison by value fail.
  EXPECT_EQ(solution_convert_compact(again), text);
  // Copies share the instance.
  const ModuleValue copy = back;
  // The instance is held by shared pointer, so copying a module value must not duplicate the
  // network behind it.
  EXPECT_EQ(copy.get_if<prob::AcOpfSolution>()->instance.get(), runtime.instance.get());
}

// A stored DC OPF solution of the three-bus network, its lists from a text patch.
stored::StoredValue dc_opf_record(std::string_view members) {
  auto instance = prob::build_dc_opf_instance(solution_convert_three_buses());
  EXPECT_TRUE(instance.ok());
  auto shared = std::make_shared<const prob::DcOpfInstance>(std::move(instance).value());
  auto built = prob::build_dc_opf_solution(shared, prob::Termination::converged, {0, 0, 0}, {0, 0, 0}, {0, 0},
                                           {0, 0}, {0, 0}, 1.0, {});
  EXPECT_TRUE(built.ok());
  auto value = runtime_to_stored_value(ModuleValue(std::move(built).value()));
  EXPECT_TRUE(value.ok());
  std::string text = solution_convert_compact(*value);
  // The text ends in two braces, one for the data object and one for the envelope. Inserting
  // before both puts the new members at the end of data, which is why a nonempty patch has to
  // start with a comma.
  text.insert(text.size() - 2, members);
  core::json::Reader reader(text);
  auto read = stored::read_stored_value_text(reader);
  // The patched text must parse in every case, so that a refusal seen by the caller comes from the
  // conversion and not from the reader.
  EXPECT_TRUE(read.ok()) << text;
  return std::move(read).value();
}

TEST(SolutionConvert, DcOpfRefusals) {
  struct Case {
    std::string_view members;
    std::string_view message;  // empty: converts
  };
  // The first row shows that the unpatched record converts, so each refusal is due to its patch.
  // Negative zero passes as a multiplier because it is not below zero. Marginals may be negative,
  // NaN or infinite, but an empty list counts as present and fails on its length, 0 against 3.
  const Case cases[] = {
      {"", ""},
      {R"(,"branch_from_limit_multiplier":[0,0])",
       "READ.MODULE.INVALID: branch from and to thermal limit multipliers must appear together"},
      {R"(,"branch_to_limit_multiplier":[0,0])",
       "READ.MODULE.INVALID: branch from and to thermal limit multipliers must appear together"},
      {R"(,"branch_from_limit_multiplier":[0,-1],"branch_to_limit_multiplier":[0,0])",
       "READ.MODULE.INVALID: BUILD.SOLUTION.MULTIPLIER_INVALID: branch from-side thermal limit multipliers row 1 is "
       "-1; multipliers must be finite and nonnegative"},
      {R"(,"branch_from_limit_multiplier":[0,0],"branch_to_limit_multiplier":[-0.0,"Infinity"])",
       "READ.MODULE.INVALID: BUILD.SOLUTION.MULTIPLIER_INVALID: branch to-side thermal limit multipliers row 1 is "
       "inf; multipliers must be finite and nonnegative"},
      {R"(,"branch_from_limit_multiplier":[0,-0.0],"branch_to_limit_multiplier":[0,0])", ""},
      {R"(,"bus_active_power_marginal":["NaN",-1,"-Infinity"])", ""},
      {R"(,"bus_active_power_marginal":[])",
       "READ.MODULE.INVALID: BUILD.SOLUTION.SHAPE_MISMATCH: bus active power marginals carries 0 values; the "
       "instance's table has 3 rows"},
  };
  for (const Case& test : cases) {
    auto converted = stored_to_runtime_value(dc_opf_record(test.members));
    if (test.message.empty()) {
      EXPECT_TRUE(converted.ok()) << test.members << ": " << converted.error().text();
    } else {
      ASSERT_FALSE(converted.ok()) << test.members;
      EXPECT_EQ(converted.error().text(), test.message) << test.members;
    }
  }
}

TEST(SolutionConvert, BoundsOnWrite) {
  prob::AcOpfSolution solution = ac_opf_solution();
  // Set after the solution was built, so the builder's length checks do not apply. The column is
  // one value over the bound and also far too long for three buses; the bound is the error that
  // must be reported.
  solution.bus_active_power_marginal = prob::Column(4'194'305, 0.0);
  ASSERT_ERROR("EMIT.MODULE.RECORD_CAP",
               "a stored record would carry 4194305 operating point values; Kelvane IR reads at most 4194304",
               runtime_to_stored_value(ModuleValue(solution)));
  // Without this reset the oversized column could be reported again and hide the second bound.
  solution.bus_active_power_marginal.reset();
  // One entry over the separate, lower bound for this list, 65536.
  solution.three_winding_transformer_terminal_powers.resize(65'537);
  ASSERT_ERROR("EMIT.MODULE.RECORD_CAP",
               "a stored record would carry 65537 three winding transformer terminal powers; Kelvane IR reads at most "
               "65536",
               runtime_to_stored_value(ModuleValue(solution)));
}

}  // namespace
}  // namespace kelvane::facade
