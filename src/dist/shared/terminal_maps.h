// Small tests over terminal maps (lists of terminal labels) shared by distribution readers,
// writers and transforms.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::dist {

// The two phases (1 to 3, different) of a map of exactly two labels, each an unsigned decimal
// of at most 255 with an optional leading "+"; nothing for any other map.
std::optional<std::pair<unsigned, unsigned>> line_to_line_phase_pair(std::span<const std::string> terminal_map);

// The labels other than the ground label "0", in order.
std::vector<std::string> non_ground_terminals(std::span<const std::string> terminal_map);

}  // namespace kelvane::dist
