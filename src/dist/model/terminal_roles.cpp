// Terminal roles of multiconductor buses.
#include "dist/model/terminal_roles.h"

#include <algorithm>

namespace kelvane::dist {
namespace {

// The length test comes first, so four names that are all found make the list a permutation of the
// four: "4", "1", "2", "3" passes, while "1", "2", "3", "n" does not.
bool is_four_wire(std::span<const std::string> terminals) {
  if (terminals.size() != 4) return false;
  for (const char* name : {"1", "2", "3", "4"}) {
    if (std::find(terminals.begin(), terminals.end(), name) == terminals.end()) return false;
  }
  return true;
}

// A missing member, or one that is not an array, lists nothing. Entries that are not strings are
// skipped, so the number 4 in the array does not match terminal "4".
bool role_listed(core::json::Value roles, std::string_view member, const std::string& name) {
  const std::optional<core::json::Value> list = roles.find(member);
  if (!list || !list->is_array()) return false;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const core::json::Value element = list->element(i);
    if (element.is_string() && element.as_string() == name) return true;
  }
  return false;
}

}  // namespace

// The names are viewed, not copied, so they must outlive the walk. The four-wire test needs the
// whole list and is settled once here.
PhaseTerminalWalk::PhaseTerminalWalk(std::span<const std::string> terminals, std::optional<core::json::Value> roles)
    : terminals_(terminals), roles_(roles), four_wire_(is_four_wire(terminals)) {}

bool PhaseTerminalWalk::is_phase(const std::string& name) const {
  // On a bus of "1", "2", "4" the last one stays a phase, as the list is not four-wire.
  if (!roles_) return !((name == "n" || name == "N") || (name == "4" && four_wire_));
  if (!roles_->is_object()) return true;
  return !role_listed(*roles_, "neutral", name) && !role_listed(*roles_, "earth", name);
}

std::optional<std::size_t> PhaseTerminalWalk::next_phase_terminal() {
  while (next_ < terminals_.size()) {
    // The cursor moves on before the test, so the next call resumes behind the position returned:
    // "1", "n", "2" yields 0, then 2, then nothing.
    const std::size_t position = next_++;
    if (is_phase(terminals_[position])) return position;
  }
  return std::nullopt;
}

std::vector<std::size_t> phase_terminal_positions(std::span<const std::string> terminals,
                                                  std::optional<core::json::Value> roles) {
  PhaseTerminalWalk walk(terminals, roles);
  std::vector<std::size_t> positions;
  while (std::optional<std::size_t> position = walk.next_phase_terminal()) positions.push_back(*position);
  return positions;
}

bool between_phase_conductors(const DistBus& bus, std::span<const std::string> terminal_map,
                              std::optional<core::json::Value> roles) {
  if (terminal_map.size() != 2) return false;
  const std::vector<std::size_t> phases = phase_terminal_positions(bus.terminals, roles);
  for (const std::string& terminal : terminal_map) {
    if (std::find(bus.grounded.begin(), bus.grounded.end(), terminal) != bus.grounded.end()) return false;
    const auto at = std::find(bus.terminals.begin(), bus.terminals.end(), terminal);
    if (at == bus.terminals.end()) return false;
    // The positions were gathered in ascending order, which the binary search relies on.
    if (!std::binary_search(phases.begin(), phases.end(), static_cast<std::size_t>(at - bus.terminals.begin()))) {
      return false;
    }
  }
  return true;
}

// Names are not merged across buses: two buses that each have an "n" give it twice.
std::vector<std::string> non_phase_terminals(const std::vector<DistBus>& buses) {
  std::vector<std::string> out;
  for (const DistBus& bus : buses) {
    const std::vector<std::size_t> phases = phase_terminal_positions(bus.terminals);
    std::size_t next_phase = 0;
    for (std::size_t i = 0; i < bus.terminals.size(); ++i) {
      // Both sequences ascend, so one cursor is enough. For "1", "2", "3", "n" the phases are 0,
      // 1, 2, and position 3 falls through to the output.
      if (next_phase < phases.size() && phases[next_phase] == i) {
        ++next_phase;
        continue;
      }
      out.push_back(bus.terminals[i]);
    }
  }
  return out;
}

}  // namespace kelvane::dist
