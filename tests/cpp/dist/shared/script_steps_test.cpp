// Tests of the options and commands a document write leaves out.
#include "dist/shared/script_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::dist {
namespace {

// Checks which script options and commands are reported as left out of a written document. Names
// match without regard to case, and the value can decide: `Snap` mode goes unreported while
// `yearly` is named.
TEST(ScriptStepsTest, WhatEveryDocumentCarriesIsLeftUnnamed) {
  MulticonductorNetworkTables network;
  network.options = {{"DefaultBaseFreq", "50"}, {"voltagebases", "[12.47]"}, {"Mode", "Snap"},
                     {"loadmult", "0.5"}, {"mode", "yearly"}};
  network.commands = {{"calcv", ""}, {"Solve", ""}, {"solve", "mode=duty number=3"}, {"open", "Line.l2"},
                      {"plot", ""}};
  std::vector<std::string> texts;
  std::vector<bool> options;
  for (const ScriptStep& step : script_steps_left_out(network)) {
    texts.push_back(step.text);
    options.push_back(step.option);
  }
  // Options come before commands, each group in table order and with its own spelling. A `solve`
  // that carries arguments is reported with them.
  EXPECT_EQ(texts, (std::vector<std::string>{"option `loadmult=0.5`", "option `mode=yearly`",
                                             "command `solve mode=duty number=3`", "command `open Line.l2`",
                                             "command `plot`"}));
  EXPECT_EQ(options, (std::vector<bool>{true, true, false, false, false}));
  EXPECT_TRUE(script_steps_left_out(MulticonductorNetworkTables{}).empty());
}

}  // namespace
}  // namespace kelvane::dist
