// The OpenDSS solution modes that start a study from a solved power flow, as a script sets them.
#pragma once

#include <string_view>

namespace kelvane::dist {

// Whether an option, by its name as written and its value, sets a mode that starts from a solved
// power flow: harmonics (`h...`) or dynamics (`dy...`), the mode named as OpenDSS names it (any
// letter case, the option name shortened to any start of "mode").
bool dss_option_starts_study(std::string_view name, std::string_view value);

// Whether the arguments of a `Solve` command (which takes the options `Set` takes) set such a mode.
bool dss_solve_starts_study(std::string_view arguments);

// The same for the dynamics mode (`dy...`) alone.
bool dss_option_starts_dynamics(std::string_view name, std::string_view value);
bool dss_solve_starts_dynamics(std::string_view arguments);

// Whether an option, or the arguments of a `Solve` command, set a mode other than a snapshot (one
// whose solves each move to another time or step: daily, yearly, duty cycle...).
bool dss_option_sets_stepping_mode(std::string_view name, std::string_view value);
bool dss_solve_sets_stepping_mode(std::string_view arguments);

}  // namespace kelvane::dist
