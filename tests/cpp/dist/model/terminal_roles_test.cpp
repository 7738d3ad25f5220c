// Phase, neutral and earth terminals of multiconductor buses.
#include "dist/model/terminal_roles.h"

#include <gtest/gtest.h>

#include "core/json/reader.h"

namespace kelvane::dist {
namespace {

TEST(TerminalRoles, PhasePositions) {
  struct Case {
    StringList terminals;
    const char* roles;  // JSON text, or nullptr for none
    std::vector<std::size_t> expected;
  };
  // Without roles, "4" is left out of the four labels "1" to "4" but counts as a phase in lists of
  // three or five. Given roles decide alone: with "4" as earth, "n" at position 4 remains a phase.
  // Roles of another shape, such as a bare string or the number 1, mark nothing.
  const Case cases[] = {
      {{"1", "2", "3", "4"}, nullptr, {0, 1, 2}},
      {{"1", "2", "4"}, nullptr, {0, 1, 2}},
      {{"1", "2", "3", "4", "5"}, nullptr, {0, 1, 2, 3, 4}},
      {{"a", "b", "c", "N"}, nullptr, {0, 1, 2}},
      {{"a", "b", "nn"}, nullptr, {0, 1, 2}},
      {{"1", "2", "n", "g"}, R"({"neutral":["n"],"earth":["g"]})", {0, 1}},
      {{"1", "2", "3", "4", "n"}, R"({"earth":["4"]})", {0, 1, 2, 4}},
      {{"1", "n"}, R"({"neutral":"n","earth":[1]})", {0, 1}},
      {{"1", "n"}, "[]", {0, 1}},
      {{}, nullptr, {}},
  };
  for (const Case& c : cases) {
    DistBus bus;
    bus.terminals = c.terminals;
    // Declared outside the branch so that the tree is still alive when the call reads the value
    // taken from its root.
    std::optional<core::json::ValueTree> roles;
    if (c.roles != nullptr) roles = core::json::parse_value_tree(c.roles).value();
    std::optional<core::json::Value> role_value;
    if (roles) role_value = roles->root();
    EXPECT_EQ(phase_terminal_positions(bus.terminals, role_value), c.expected) << (c.roles ? c.roles : "no roles");
  }
}

TEST(TerminalRoles, NonPhaseTerminalsBusByBus) {
  DistBus a;
  a.terminals = {"1", "2", "3", "4"};
  DistBus b;
  b.terminals = {"n", "1", "N"};
  // Order follows the buses, then each bus's own terminals; "n" and "N" stay two names.
  EXPECT_EQ(non_phase_terminals({a, b}), (std::vector<std::string>{"4", "n", "N"}));
}

}  // namespace
}  // namespace kelvane::dist
