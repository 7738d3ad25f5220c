// Small shared routines of the distribution side.
#include "dist/convert/shared_routines.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.h"
#include "dist/convert/distribution_case.h"
#include "dist/graph/network_graph.h"

namespace kelvane::dist {
namespace {

Extras shared_routines_extras_of(std::string_view text) {
  return Extras(core::json::parse_value_tree(text, core::json::ObjectOrder::sorted).value());
}

TEST(SharedRoutines, ExtraIsFiniteNumber) {
  const Extras extras = shared_routines_extras_of(R"({"a":5,"b":"2.5","c":"x","d":"Infinity","e":-1.5e3,"f":null,"g":"1e400"})");
  // Numbers written as strings are read too. Infinity is refused, as is 1e400, which is beyond the
  // range of a double; null, plain text and a missing key give no value either.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"a", 5.0}, {"b", 2.5}, {"c", std::nullopt}, {"d", std::nullopt},
      {"e", -1500.0}, {"f", std::nullopt}, {"g", std::nullopt}, {"missing", std::nullopt},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(extra_is_finite_number(extras, key), expected) << key;
}

TEST(SharedRoutines, SourcePhaseCount) {
  MulticonductorNetworkTables network;
  DistBus bus;
  bus.id = "SourceBus";
  // Terminal 4 is grounded on the bus, not on the source, so the count depends on finding the bus,
  // and that lookup must fold SourceBus and sourcebus together.
  bus.grounded = {"4"};
  network.buses.push_back(bus);
  struct Case {
    const char* what;
    std::string extras;
    StringList terminals;
    FloatList magnitudes;
    std::uint64_t expected;
  };
  // Stated phases win over the terminals, and a stated zero is raised to one. With four terminals
  // but two magnitudes, the terminals decide: four less the grounded one is 3, not 2. When every
  // terminal is grounded the count is still 1, so the result can serve as a divisor.
  const Case cases[] = {
      {"stated phases", R"({"phases":2})", {"1", "2", "3"}, {}, 2},
      {"stated zero", R"({"phases":0})", {"1", "2", "3"}, {}, 1},
      {"trailing zero magnitude", "{}", {"1", "2", "3", "4"}, {1.0, 1.0, 1.0, 0.0}, 3},
      {"ungrounded terminals", "{}", {"1", "2", "3", "4"}, {1.0, 1.0}, 3},
      {"all grounded", "{}", {"4"}, {}, 1},
  };
  for (const Case& c : cases) {
    VoltageSource source;
    source.bus = "sourcebus";
    source.terminal_map = c.terminals;
    source.v_magnitude = c.magnitudes;
    source.extras = shared_routines_extras_of(c.extras);
    EXPECT_EQ(source_phase_count(network, source), c.expected) << c.what;
  }
}

TEST(SharedRoutines, BoundDiagnosticTarget) {
  core::Diagnostic finding = core::new_diagnostic(k_build_dist_electrical_incomplete, "m");
  bound_diagnostic_target(finding, "/buses/0");
  EXPECT_EQ(finding.target, "/buses/0");
  core::Diagnostic long_target = core::new_diagnostic(k_build_dist_electrical_incomplete, "m");
  // A target of 8193 characters is over the limit. It is not cut short, which could point at
  // another element; the target stays unset and one detail is added to the finding.
  bound_diagnostic_target(long_target, std::string(8193, 'x'));
  EXPECT_FALSE(long_target.target.has_value());
  EXPECT_EQ(long_target.details.size(), 1u);
  core::Diagnostic empty_target = core::new_diagnostic(k_build_dist_electrical_incomplete, "m");
  // An empty text counts as no target, so readers need not tell an empty target from an absent
  // one.
  bound_diagnostic_target(empty_target, "");
  EXPECT_FALSE(empty_target.target.has_value());
}

TEST(SharedRoutines, PairTerminalMapsStopsAtTheShorterMap) {
  // Terminals pair by position, and "3" has no partner, so it is dropped without an error. Callers
  // that need equal lengths must check them first.
  EXPECT_EQ(pair_terminal_maps({"1", "2", "3"}, {"a", "b"}), (std::vector<StringPair>{{"1", "a"}, {"2", "b"}}));
  EXPECT_TRUE(pair_terminal_maps({}, {"a"}).empty());
}

}  // namespace
}  // namespace kelvane::dist
