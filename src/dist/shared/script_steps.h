// What an OpenDSS read keeps beside the network that a document write cannot carry: the options
// the script sets (a load multiplier, a solution mode) and the commands it runs after its circuit
// (a study's solves and switching, exports, plots). Solved without them, the document gives another
// answer than the script, so a document writer names each one it leaves out.
#pragma once

#include <string>
#include <vector>

#include "dist/model/records.h"

namespace kelvane::dist {

// One option or command left out: "option `name=value`" or "command `name arguments`".
struct ScriptStep {
  bool option = false;
  std::string text;
};

// The options and commands of the network in their order, less what every document carries: the
// base frequency (the network's own), the voltage bases (the buses' base voltages) and the
// snapshot mode among the options, and a plain `Solve` or `CalcVoltageBases` among the commands (a
// document is solved as one power flow over those bases).
std::vector<ScriptStep> script_steps_left_out(const MulticonductorNetworkTables& network);

}  // namespace kelvane::dist
