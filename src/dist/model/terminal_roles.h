// Terminal roles: which of a bus's terminals carry a phase and which are neutral or earth.
//
// Without a role object a one-character "n"/"N" is neutral, and so is "4" on a four-wire bus
// (exactly the terminals 1, 2, 3, 4 in some order); every other terminal is a phase. A role object
// (a JSON object whose "neutral" and "earth" arrays name terminals exactly) replaces those rules;
// any other role value makes every terminal a phase.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// The walk over a terminal list that yields the positions of its phase terminals in order.
class PhaseTerminalWalk {
 public:
  PhaseTerminalWalk(std::span<const std::string> terminals, std::optional<core::json::Value> roles);
  // The position of the next phase terminal, or nothing once the list is exhausted.
  std::optional<std::size_t> next_phase_terminal();

 private:
  bool is_phase(const std::string& name) const;

  std::span<const std::string> terminals_;
  std::optional<core::json::Value> roles_;
  bool four_wire_ = false;
  std::size_t next_ = 0;
};

// The positions of the phase terminals of a bus with these terminals, ascending.
std::vector<std::size_t> phase_terminal_positions(std::span<const std::string> terminals,
                                                  std::optional<core::json::Value> roles = std::nullopt);

// Whether the terminal map is two terminals of the bus that are both phases and neither grounded
// there: a one-phase element on them stands between two phase conductors (line to line).
bool between_phase_conductors(const DistBus& bus, std::span<const std::string> terminal_map,
                              std::optional<core::json::Value> roles = std::nullopt);

// Bus by bus in network order, the terminal names that are not phases (without a role object).
std::vector<std::string> non_phase_terminals(const std::vector<DistBus>& buses);

}  // namespace kelvane::dist
