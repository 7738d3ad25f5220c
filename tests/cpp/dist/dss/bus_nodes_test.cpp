// Tests of bus specifications and the phase-terminal classifier.
#include "dist/dss/bus_nodes.h"
#include "dist/model/terminal_roles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json/reader.h"

namespace kelvane::dist {
namespace {

TEST(BusSpecTest, NamesAndNodes) {
  // The text before the first dot is the name and each later piece is one node, with white space
  // trimmed from both. A piece that is empty, has other characters or does not fit 32 bits becomes
  // -1 and keeps its place, so node positions still match conductors. The result does not tell it
  // from a written -1. The largest 32-bit value, 2147483647, is still read.
  const std::vector<std::pair<std::string_view, BusSpec>> cases{
      {"650.1.2.3", {"650", {1, 2, 3}}},
      {"650", {"650", {}}},
      {" sourcebus ", {"sourcebus", {}}},
      {"", {"", {}}},
      {"634.0.0.0", {"634", {0, 0, 0}}},
      {"bus.1.x", {"bus", {1, -1}}},
      {"bus.", {"bus", {-1}}},
      {"bus.1..2", {"bus", {1, -1, 2}}},
      {"bus.+2.-1", {"bus", {2, -1}}},
      {"bus.99999999999", {"bus", {-1}}},
      {"bus.2147483647", {"bus", {2147483647}}},
      {"bus.+-1.1.5", {"bus", {-1, 1, 5}}},
      {"Bus A.1", {"Bus A", {1}}},
      {"b . 1 . 2 ", {"b", {1, 2}}},
      {"\xC2\xA0x.1\xC2\xA0", {"x", {1}}},
      {"b.0001.007", {"b", {1, 7}}},
      {"b.123456789.1234567890", {"b", {123456789, 1234567890}}},
      {"b.3000000000.2", {"b", {-1, 2}}},
      {"b.12a.1e2.2 .-3", {"b", {-1, -1, 2, -3}}},
      {"b...", {"b", {-1, -1, -1}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_bus_spec(text), expected) << "spec: " << text;
}

// One specification parsed into again and again ends as a fresh parse of the last text, whatever
// it held before; white space other than ASCII or at the ends of pieces is trimmed as before.
TEST(BusSpecTest, ReusedSpecificationsAndWhiteSpace) {
  // The byte 0x1c is not trimmed, while the no-break space and the wider Unicode spaces are. Some
  // literals are split in two because a hex escape runs on through every hex digit: without the
  // split, the b or 3 after it would become part of the escape.
  const std::vector<std::pair<std::string_view, BusSpec>> cases{
      {"650.1.2.3", {"650", {1, 2, 3}}},
      {"650", {"650", {}}},
      {"\tbus.1\t", {"bus", {1}}},
      {"bus.1\r", {"bus", {1}}},
      {"\x1c" "bus.1", {"\x1c" "bus", {1}}},
      {"\xE3\x80\x80" "b.2\xE2\x80\x83", {"b", {2}}},
      {"b\xC2\xA0.\xC2\xA0" "3", {"b", {3}}},
      {"b.1.2.3.4.5.6.7.8", {"b", {1, 2, 3, 4, 5, 6, 7, 8}}},
      {"", {"", {}}},
      {"x.0", {"x", {0}}},
  };
  // Running the list both ways puts a longer specification before a shorter one and the reverse,
  // so nodes left from the earlier text would show up.
  for (const bool backwards : {false, true}) {
    // Ten nodes are more than any case has, so even the first parse must shrink the list and
    // replace the name.
    BusSpec reused{"stale", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const auto& [text, expected] = cases[backwards ? cases.size() - 1 - k : k];
      EXPECT_EQ(parse_bus_spec(text), expected) << "spec: " << text;
      parse_bus_spec_into(text, reused);
      EXPECT_EQ(reused, expected) << "spec: " << text;
    }
  }
}

// The in-place reading takes the usual texts only, and reads each as the full rule does; every
// text it declines is one the full rule trims, or reads a node of in another way.
TEST(BusSpecTest, ShortFormReadsAsTheFullRule) {
  // The short form takes unsigned nodes of up to nine digits, which always fit 32 bits, and up to
  // sixteen of them. Ten digits, a seventeenth node, signs, empty pieces and outer white space are
  // declined. A blank inside the name is fine, as in "Bus A.1", since the full rule does not trim
  // it either.
  const std::vector<std::pair<std::string_view, bool>> cases{
      {"650.1.2.3", true},         {"650", true},           {"Bus_A.3.2.1", true},     {"b.0.0.0", true},
      {"b.123456789", true},       {"b.0001.007", true},    {"b.1.2.3.4.5.6.7.8", true}, {"\x1c", false},
      {"", false},                 {" b.1", false},         {"b.1 ", false},           {"b .1", false},
      {".1.2", false},             {"b.", false},           {"b..1", false},           {"b.1.", false},
      {"b.x", false},              {"b.+1", false},         {"b.-1", false},           {"b.1234567890", false},
      {"b.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16", true},
      {"b.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17", false},
      {"Bus A.1", true},           {"b\xC2\xA0.1", false},  {"b\t", false},
  };
  for (const auto& [text, accepted] : cases) {
    ShortBusSpec short_spec;
    ASSERT_EQ(read_short_bus_spec(text, short_spec), accepted) << text;
    // After a refusal the contents of the short specification are not looked at; callers should go
    // to the full rule instead.
    if (!accepted) continue;
    const BusSpec full = parse_bus_spec(text);
    // Just the first count entries of the node array belong to this text, so the comparison stops
    // there.
    EXPECT_EQ(short_spec.name, full.name) << text;
    EXPECT_EQ(std::vector<std::int32_t>(short_spec.nodes.begin(), short_spec.nodes.begin() + short_spec.count),
              full.nodes)
        << text;
  }
  // Texts made of the bytes that matter to either rule: what the in-place reading accepts, the
  // full rule reads alike and finds readable, and a reused specification reads as a fresh one.
  const std::string_view alphabet{"0123456789..bB x+-\t"};
  // A fixed seed makes every run draw the same texts, so a failure can be repeated.
  std::mt19937 random{11};
  // It lives outside the loop on purpose: each parse meets what the previous random text left in
  // it.
  BusSpec reused;
  for (std::size_t i = 0; i < 20000; ++i) {
    std::string text;
    // Sizes run from 0 to 13, so the empty text is drawn too.
    const std::size_t size = random() % 14;
    for (std::size_t k = 0; k < size; ++k) text.push_back(alphabet[random() % alphabet.size()]);
    const BusSpec full = parse_bus_spec(text);
    parse_bus_spec_into(text, reused);
    EXPECT_EQ(reused, full) << text;
    ShortBusSpec short_spec;
    if (!read_short_bus_spec(text, short_spec)) continue;
    EXPECT_EQ(short_spec.name, full.name) << text;
    EXPECT_EQ(std::vector<std::int32_t>(short_spec.nodes.begin(), short_spec.nodes.begin() + short_spec.count),
              full.nodes)
        << text;
    // The full rule marks a node it cannot read with -1. A negative node here would mean that the
    // short form had accepted a text it must decline.
    for (const std::int32_t node : full.nodes) EXPECT_GE(node, 0) << text;
  }
}

TEST(BusSpecTest, GroundsAll) {
  struct Case {
    std::string_view bus;
    std::string_view spec;
    std::size_t conductors;
    bool expected;
  };
  // The name must match without case, and the first nodes, as many as there are conductors, must
  // all be present and zero or less. So b1.0.0 is too short for three and b1 alone fails, while a
  // fourth node is ignored. Unreadable nodes count as ground too, since they are stored as -1.
  const std::vector<Case> cases{
      {"B1", "b1.0.0.0", 3, true},  {"B1", "b1.0.0", 3, false},    {"B1", "b1.0.0.0.1", 3, true},
      {"B1", "b2.0.0.0", 3, false}, {"B1", "b1", 3, false},        {"B1", "b1.x.x.x", 3, true},
      {"B1", "b1.0", 1, true},      {"B1", "b1.1.0.0", 3, false},  {"B1", "b1.-5.0.0", 3, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bus_spec_grounds_all(c.bus, parse_bus_spec(c.spec), c.conductors), c.expected) << c.spec;
  }
}

std::optional<core::json::Value> roles_value(const core::json::ValueTree& tree) { return tree.root(); }

TEST(BusSpecTest, PhaseTerminalPositions) {
  using Terminals = std::vector<std::string>;
  using Positions = std::vector<std::size_t>;
  // Without roles the names decide. A terminal n in either case is left out, but nn is not. In
  // these cases 4 is left out of the four-terminal lists, wherever it stands, and kept among three
  // or five. The result holds positions in the list, not terminal numbers.
  const std::vector<std::pair<Terminals, Positions>> cases{
      {{"1", "2", "3", "n"}, {0, 1, 2}},     {{"1", "2", "3", "4"}, {0, 1, 2}}, {{"4", "3", "2", "1"}, {1, 2, 3}},
      {{"1", "2", "4"}, {0, 1, 2}},          {{"1", "2", "3", "4", "5"}, {0, 1, 2, 3, 4}},
      {{"a", "b", "c", "N"}, {0, 1, 2}},     {{"nn"}, {0}},                      {{}, {}},
  };
  for (const auto& [terminals, expected] : cases) {
    EXPECT_EQ(phase_terminal_positions(terminals, std::nullopt), expected);
  }

  const auto roles = [](std::string_view json) {
    auto tree = core::json::parse_value_tree(json);
    EXPECT_TRUE(tree.ok());
    return std::move(tree).value();
  };
  const Terminals terminals{"1", "2", "3", "4", "g", "n"};
  // Stated roles replace the rule by name: 4 and g are left out because they are listed, and n at
  // position 5 stays because it is not.
  const auto with_roles = roles(R"({"neutral": ["4"], "earth": ["g"]})");
  EXPECT_EQ(phase_terminal_positions(terminals, roles_value(with_roles)), (Positions{0, 1, 2, 5}));
  // An empty object is still a statement of roles, one that names nothing, so even 4 and n count
  // as phases.
  const auto empty_object = roles("{}");
  EXPECT_EQ(phase_terminal_positions(terminals, roles_value(empty_object)), (Positions{0, 1, 2, 3, 4, 5}));
  // A role that is not an array is ignored by itself: 4 stays in, while the valid earth list still
  // removes g.
  const auto not_array = roles(R"({"neutral": "4", "earth": ["g"]})");
  EXPECT_EQ(phase_terminal_positions(terminals, roles_value(not_array)), (Positions{0, 1, 2, 3, 5}));
  // A roles value of the wrong type does not bring the rule by name back; every terminal is kept.
  const auto not_object = roles("[\"4\"]");
  EXPECT_EQ(phase_terminal_positions(terminals, roles_value(not_object)), (Positions{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace kelvane::dist
