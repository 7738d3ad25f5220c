#include "dist/shared/script_steps.h"

#include <string_view>

#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Whether a folded option is one OpenDSS takes for `DefaultBaseFrequency` or `VoltageBases` (it
// accepts any unambiguous abbreviation; the carried ones are told apart by their first words), or
// the snapshot mode a document is solved in.
bool carried_option(std::string_view folded, std::string_view value) {
  if (folded == "mode") return core::ascii_lower(value).starts_with("snap");
  return folded.starts_with("defaultbasefreq") || folded.starts_with("voltagebase");
}

bool carried_command(std::string_view folded, std::string_view arguments) {
  if (arguments.find_first_not_of(" \t") != std::string_view::npos) return false;
  return folded == "solve" || folded == "calcvoltagebases" || folded == "calcv";
}

}  // namespace

std::vector<ScriptStep> script_steps_left_out(const MulticonductorNetworkTables& network) {
  std::vector<ScriptStep> out;
  for (const auto& [name, value] : network.options) {
    if (carried_option(core::ascii_lower(name), value)) continue;
    out.push_back(ScriptStep{true, "option `" + name + "=" + value + "`"});
  }
  for (const auto& [name, arguments] : network.commands) {
    if (carried_command(core::ascii_lower(name), arguments)) continue;
    out.push_back(ScriptStep{false, arguments.empty() ? "command `" + name + "`"
                                                      : "command `" + name + " " + arguments + "`"});
  }
  return out;
}

}  // namespace kelvane::dist
