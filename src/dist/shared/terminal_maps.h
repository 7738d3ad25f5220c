// Small tests over terminal maps (lists of terminal labels) shared by distribution readers,
// writers and transforms.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::dist {

// The two phases (1 to 3, different) of a map of exactly two labels, each an unsigned decimal
// of at most 255 with an optional leading "+"; nothing for any other map.
std::optional<std::pair<unsigned, unsigned>> line_to_line_phase_pair(std::span<const std::string> terminal_map);

// The count of the labels other than the ground label "0"; the first of them, in order, are put
// in `first` (as many as it holds), which views the map's labels.
std::size_t non_ground_terminals(std::span<const std::string> terminal_map, std::span<std::string_view> first);

}  // namespace kelvane::dist
