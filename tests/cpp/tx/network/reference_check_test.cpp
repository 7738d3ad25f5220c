/*
 * Exercises check_network_references by planting one fault at a time in a small network and
 * comparing the complete error text, so wording, element index and bus number are all pinned. The
 * main test is a table whose rows change a fresh network of buses 1 and 2 and name the expected
 * result, "ok" standing for no finding. The later tests cover networks without buses, bus numbers
 * that are dense or far apart, and the numbers that 3-winding transformers need above the largest
 * bus. message_of turns every result into a string, which lets success and failure share one
 * comparison.
 */
#include "tx/network/reference_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx::reference_check_tests {
namespace {

using fixtures::bus;

// Flattens the result so one EXPECT_EQ covers both outcomes. The label ends up at the front of the
// error text, as in "MATPOWER read error: ...", so a test that passes another label must expect
// another prefix.
std::string message_of(const BalancedNetwork& network, std::string_view label = "MATPOWER") {
  const auto result = check_network_references(network, label);
  if (result.ok()) return "ok";
  return display_case_error(result.error());
}

// The controlled bus is optional on purpose: nullopt (no bus named) and 0 (a bus numbered zero)
// are separate inputs, and the cases below rely on the difference.
TransformerControl control_at(std::optional<std::uint64_t> controlled, bool winding_side) {
  TransformerControl control;
  control.controlled_bus = controlled;
  control.controlled_bus_on_winding_side = winding_side;
  return control;
}

// The check stops at one finding, so a row with several faults also fixes which of them is
// reported first.
TEST(CheckNetworkReferences, ReportsTheFirstViolation) {
  struct Case {
    const char* name;
    std::function<void(BalancedNetwork&)> build;
    std::string expected;
  };
  // This is 2^63, one more than the largest int64 value, and therefore the smallest id that must
  // be refused.
  const std::uint64_t too_large = 9'223'372'036'854'775'808u;
  const Case cases[] = {
      {"clean", [](BalancedNetwork& n) { branches_mut(n).push_back(fixtures::branch(1, 2)); }, "ok"},
      {"duplicate bus before branches",
       [](BalancedNetwork& n) {
         // Two faults are planted: the repeated bus 7 and a branch between unknown buses. The
         // expected text names only the bus, which shows that bus ids are checked before the
         // branches that refer to them.
         buses_mut(n).push_back(bus(7));
         buses_mut(n).push_back(bus(7));
         branches_mut(n).push_back(fixtures::branch(99, 98));
       },
       "MATPOWER read error: duplicate bus id 7"},
      {"int64 space", [&](BalancedNetwork& n) { buses_mut(n).push_back(bus(too_large)); },
       "MATPOWER read error: bus id 9223372036854775808 is outside the int64 id space"},
      {"third branch",
       [](BalancedNetwork& n) {
         // Branch positions count from 0, so the third branch is reported as "branch 2". The first
         // two are valid, and the second runs against the first, which must not count as a fault.
         auto& b = branches_mut(n);
         b.push_back(fixtures::branch(1, 2));
         b.push_back(fixtures::branch(2, 1));
         b.push_back(fixtures::branch(2, 99));
       },
       "MATPOWER read error: branch 2 references unknown bus 99"},
      {"from before to", [](BalancedNetwork& n) { branches_mut(n).push_back(fixtures::branch(97, 98)); },
       "MATPOWER read error: branch 0 references unknown bus 97"},
      {"winding side without bus",
       [](BalancedNetwork& n) {
         // Bus 0 is added so that the controlled bus does exist. The winding-side mark is then the
         // only fault left: it needs a nonzero controlled bus, and 0 does not satisfy it even when
         // a bus 0 is present.
         buses_mut(n).push_back(bus(0));
         Branch b = fixtures::branch(1, 2);
         b.control = control_at(0, true);
         branches_mut(n).push_back(b);
       },
       "MATPOWER read error: transformer control on branch 0 marks its controlled bus as lying on the winding side "
       "but has no nonzero controlled bus"},
      {"controlled bus zero without bus 0",
       [](BalancedNetwork& n) {
         // Without the winding-side mark, 0 is looked up like any other number. The network holds
         // only buses 1 and 2, so the lookup fails.
         Branch b = fixtures::branch(1, 2);
         b.control = control_at(0, false);
         branches_mut(n).push_back(b);
       },
       "MATPOWER read error: transformer control references unknown bus 0"},
      {"controlled bus zero with bus 0",
       [](BalancedNetwork& n) {
         // The same control as in the previous row passes once bus 0 exists, so zero is not
         // rejected for its value alone.
         buses_mut(n).push_back(bus(0));
         Branch b = fixtures::branch(1, 2);
         b.control = control_at(0, false);
         branches_mut(n).push_back(b);
       },
       "ok"},
      {"switch",
       [](BalancedNetwork& n) {
         // The from end is valid, so the finding can only come from the to end.
         Switch s;
         s.from = 1;
         s.to = 5;
         switches_mut(n).push_back(s);
       },
       "MATPOWER read error: switch 0 references unknown bus 5"},
      {"load", [](BalancedNetwork& n) { loads_mut(n).push_back(fixtures::load(4)); },
       "MATPOWER read error: load references unknown bus 4"},
      {"switched shunt without control bus",
       [](BalancedNetwork& n) {
         // A control block that names no control bus is not a reference and must not be looked up.
         Shunt s = fixtures::shunt(1);
         s.control = SwitchedShuntControl{};
         shunts_mut(n).push_back(s);
       },
       "ok"},
      {"switched shunt control",
       [](BalancedNetwork& n) {
         // The shunt's own bus 1 is known; only the bus its control names is missing, and the text
         // says "switched-shunt control" rather than "shunt".
         Shunt s = fixtures::shunt(1);
         s.control = SwitchedShuntControl{};
         s.control->control_bus = 6;
         shunts_mut(n).push_back(s);
       },
       "MATPOWER read error: switched-shunt control references unknown bus 6"},
      {"svc",
       [](BalancedNetwork& n) {
         StaticVarCompensator s;
         s.bus = 8;
         static_var_compensators_mut(n).push_back(s);
       },
       "MATPOWER read error: static VAR compensator references unknown bus 8"},
      {"generator control",
       [](BalancedNetwork& n) {
         // The generator sits at known bus 1, so the finding must come from the regulated bus.
         Generator g = fixtures::generator(1);
         g.regulated_bus = 9;
         generators_mut(n).push_back(g);
       },
       "MATPOWER read error: generator voltage control references unknown bus 9"},
      {"dcline",
       [](BalancedNetwork& n) {
         // Only the to end is unknown. Unlike branches and switches, the message carries no
         // element index.
         Hvdc h;
         h.from = 1;
         h.to = 3;
         hvdc_mut(n).push_back(h);
       },
       "MATPOWER read error: dcline references unknown bus 3"},
      {"storage",
       [](BalancedNetwork& n) {
         Storage s;
         s.bus = 11;
         storage_mut(n).push_back(s);
       },
       "MATPOWER read error: storage references unknown bus 11"},
      {"area swing",
       [](BalancedNetwork& n) {
         Area a;
         a.slack_bus = 12;
         areas_mut(n).push_back(a);
       },
       "MATPOWER read error: area swing references unknown bus 12"},
      {"3-winding bus", [](BalancedNetwork& n) { transformers_3w_mut(n).push_back(fixtures::transformer(1, 2, 13)); },
       "MATPOWER read error: 3-winding transformer references unknown bus 13"},
      {"3-winding control",
       [](BalancedNetwork& n) {
         // The mark is set with no controlled bus at all, the other way of having no nonzero one.
         // The message locates the control by the bus of its winding: windings[1] is the second
         // winding, at bus 2.
         Transformer3W t = fixtures::transformer(1, 2, 1);
         t.windings[1].control = control_at(std::nullopt, true);
         transformers_3w_mut(n).push_back(t);
       },
       "MATPOWER read error: 3-winding transformer control at bus 2 marks its controlled bus as lying on the "
       "winding side but has no nonzero controlled bus"},
      {"3-winding control bus",
       [](BalancedNetwork& n) {
         // All three winding buses are known, so bus 14 can only have been found by following the
         // third winding's control.
         Transformer3W t = fixtures::transformer(1, 2, 1);
         t.windings[2].control = control_at(14, false);
         transformers_3w_mut(n).push_back(t);
       },
       "MATPOWER read error: 3-winding transformer control references unknown bus 14"},
  };
  for (const Case& c : cases) {
    // Each row gets its own network, otherwise the faults of earlier rows would mask later ones.
    BalancedNetwork network = fixtures::network_of({1, 2});
    c.build(network);
    EXPECT_EQ(message_of(network), c.expected) << c.name;
  }
}

TEST(CheckNetworkReferences, WithoutBuses) {
  // With no buses at all, every reference is unknown; an empty bus list must not switch the check
  // off.
  BalancedNetwork network = new_balanced_network("empty");
  loads_mut(network).push_back(fixtures::load(3));
  EXPECT_EQ(message_of(network, "network"), "network read error: load references unknown bus 3");
  BalancedNetwork with_branch = new_balanced_network("empty");
  branches_mut(with_branch).push_back(fixtures::branch(4, 5));
  const auto result = check_network_references(with_branch, "PSS/E .raw");
  ASSERT_FALSE(result.ok());
  // The label and the finding are also kept apart in the error itself: format holds the label as
  // passed, and message holds the text without the "read error" prefix.
  EXPECT_EQ(result.error().kind(), CaseErrorKind::FormatRead);
  EXPECT_EQ(result.error().get_if<CaseError::FormatRead>()->format, "PSS/E .raw");
  EXPECT_EQ(result.error().get_if<CaseError::FormatRead>()->message, "branch 0 references unknown bus 4");
}

// Bus numbers that run densely and numbers spread far apart are looked up alike: the same
// network, shifted by a large offset, gives the same findings.
TEST(CheckNetworkReferences, DenseAndSpreadNumbersAgree) {
  // The offset 10^15 moves the bus numbers far from zero while keeping the gaps between them, so
  // each network below is tried at both ends.
  for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1'000'000'000'000'000}}) {
    const auto at = [offset](std::uint64_t number) { return number + offset; };
    const auto label = [&](std::uint64_t number) { return std::to_string(at(number)); };

    // The numbers fall on both sides of 64 and include the lowest and highest of the network, all
    // of which must be found.
    BalancedNetwork clean = fixtures::network_of({at(0), at(1), at(64), at(65)});
    branches_mut(clean).push_back(fixtures::branch(at(0), at(65)));
    loads_mut(clean).push_back(fixtures::load(at(64)));
    EXPECT_EQ(message_of(clean), "ok") << offset;

    // Number 3 is one past the largest bus, so a lookup that is off by one at the upper end would
    // show here.
    BalancedNetwork past_the_last = fixtures::network_of({at(1), at(2)});
    loads_mut(past_the_last).push_back(fixtures::load(at(3)));
    EXPECT_EQ(message_of(past_the_last), "MATPOWER read error: load references unknown bus " + label(3)) << offset;

    // Number 199 lies between the smallest and largest bus but belongs to neither, so being within
    // the range is not enough to be known.
    BalancedNetwork between = fixtures::network_of({at(1), at(200)});
    branches_mut(between).push_back(fixtures::branch(at(1), at(199)));
    EXPECT_EQ(message_of(between), "MATPOWER read error: branch 0 references unknown bus " + label(199)) << offset;

    // The two equal ids are not neighbours in the list, so comparing each bus with the one before
    // it would miss them.
    BalancedNetwork repeated = fixtures::network_of({at(5), at(64), at(5)});
    EXPECT_EQ(message_of(repeated), "MATPOWER read error: duplicate bus id " + label(5)) << offset;
  }
  // Below every bus number of a spread network, and beyond the numbers of a dense one.
  BalancedNetwork spread = fixtures::network_of({1'000'000, 9'000'000'000});
  loads_mut(spread).push_back(fixtures::load(0));
  EXPECT_EQ(message_of(spread), "MATPOWER read error: load references unknown bus 0");
  BalancedNetwork dense = fixtures::network_of({1, 2});
  loads_mut(dense).push_back(fixtures::load(1'000'000'000));
  EXPECT_EQ(message_of(dense), "MATPOWER read error: load references unknown bus 1000000000");
}

TEST(CheckNetworkReferences, RoomForStarBuses) {
  // 2^63 - 1 is the largest id the int64 space holds. It is acceptable by itself and becomes a
  // problem only when star buses must be numbered above it.
  const std::uint64_t largest = 9'223'372'036'854'775'807u;
  BalancedNetwork no_transformer = fixtures::network_of({largest});
  EXPECT_EQ(message_of(no_transformer), "ok");

  BalancedNetwork full = fixtures::network_of({1, largest});
  transformers_3w_mut(full).push_back(fixtures::transformer(1, 1, 1, false));  // out of service counts as 1
  EXPECT_EQ(message_of(full),
            "MATPOWER read error: bus id 9223372036854775807 leaves no room to allocate synthetic star bus ids "
            "for 3-winding transformers");

  // Largest - 2 leaves exactly two free ids, largest - 1 and largest. Two transformers fit and the
  // third does not.
  BalancedNetwork two = fixtures::network_of({1, largest - 2});
  transformers_3w_mut(two).push_back(fixtures::transformer(1, 1, 1));
  transformers_3w_mut(two).push_back(fixtures::transformer(1, 1, 1));
  EXPECT_EQ(message_of(two), "ok");
  transformers_3w_mut(two).push_back(fixtures::transformer(1, 1, 1));
  EXPECT_NE(message_of(two), "ok");
}

}  // namespace
}  // namespace kelvane::tx::reference_check_tests
