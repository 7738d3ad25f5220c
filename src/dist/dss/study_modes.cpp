// The OpenDSS solution modes that start a study from a solved power flow.
#include "dist/dss/study_modes.h"

#include <string>

#include "dist/dss/lex.h"

namespace kelvane::dist {

bool dss_option_starts_study(std::string_view name, std::string_view value) {
  // OpenDSS takes the first option, in its own order, that a shortened name begins: every start
  // of "mode" names it, "m" included (no option listed before it begins with "m").
  const std::string option = dss_fold(name);
  if (option.empty() || !std::string_view("mode").starts_with(option)) return false;
  const std::string mode = dss_fold(value);
  return mode.starts_with('h') || mode.starts_with("dy");
}

bool dss_solve_starts_study(std::string_view arguments) {
  DssLexer lexer{arguments};
  while (std::optional<DssParameter> parameter = next_dss_parameter(lexer)) {
    if (!parameter->name && parameter->value.empty()) break;
    if (parameter->name && dss_option_starts_study(*parameter->name, parameter->value)) return true;
  }
  return false;
}

bool dss_option_starts_dynamics(std::string_view name, std::string_view value) {
  return dss_option_starts_study(name, value) && dss_fold(value).starts_with("dy");
}

bool dss_solve_starts_dynamics(std::string_view arguments) {
  DssLexer lexer{arguments};
  while (std::optional<DssParameter> parameter = next_dss_parameter(lexer)) {
    if (!parameter->name && parameter->value.empty()) break;
    if (parameter->name && dss_option_starts_study(*parameter->name, parameter->value)) {
      return dss_fold(parameter->value).starts_with("dy");
    }
  }
  return false;
}

bool dss_option_sets_stepping_mode(std::string_view name, std::string_view value) {
  const std::string option = dss_fold(name);
  if (option.empty() || !std::string_view("mode").starts_with(option)) return false;
  const std::string mode = dss_fold(value);
  return !mode.empty() && !mode.starts_with('s');
}

bool dss_solve_sets_stepping_mode(std::string_view arguments) {
  DssLexer lexer{arguments};
  while (std::optional<DssParameter> parameter = next_dss_parameter(lexer)) {
    if (!parameter->name && parameter->value.empty()) break;
    if (parameter->name && dss_option_sets_stepping_mode(*parameter->name, parameter->value)) return true;
  }
  return false;
}

}  // namespace kelvane::dist
