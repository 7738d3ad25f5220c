// OpenDSS bus names with their node numbers ("650.1.2.3") and the phase terminals of a multiconductor bus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace kelvane::dist {

// A bus name and its node numbers in written order; 0 is ground, -1 a node that is not an integer.
struct BusSpec {
  std::string name;
  std::vector<std::int32_t> nodes;
  friend bool operator==(const BusSpec&, const BusSpec&) = default;
};

// A bus text of the usual form read in place: a name and at most `k_max_nodes` nodes, each of one
// to nine digits ("650.1.2.3", "sourcebus"), with no white space at the ends of the text or of
// the name. Such a text reads as `parse_bus_spec` reads it, and names no unreadable node.
struct ShortBusSpec {
  static constexpr std::size_t k_max_nodes = 16;
  std::string_view name;  // a view of the text read
  std::array<std::int32_t, k_max_nodes> nodes;
  std::size_t count = 0;
};

// False (`spec` then unspecified) for a text of any other form, which `parse_bus_spec` reads.
bool read_short_bus_spec(std::string_view text, ShortBusSpec& spec) noexcept;

// Never fails: unreadable nodes become -1.
BusSpec parse_bus_spec(std::string_view text);
// `parse_bus_spec` into `spec`, reusing its storage.
void parse_bus_spec_into(std::string_view text, BusSpec& spec);

// Whether the written bus names `bus` (ASCII case ignored) and grounds each of `conductors`
// conductors: its nodes laid over 1..n, nodes below 1 written as 0, leave no positive entry.
bool bus_spec_grounds_all(std::string_view bus, const BusSpec& spec, std::size_t conductors);

// The next position (from `position` on, advanced past it) whose terminal is a phase terminal.
// Without roles "n"/"N" is excluded, and "4" while `four_is_neutral`; with roles that are an
// object, the string elements of its "neutral" and "earth" arrays; other roles exclude nothing.
std::optional<std::size_t> next_phase_terminal(std::span<const std::string> terminals, std::size_t& position,
                                               const std::optional<core::json::Value>& roles,
                                               bool four_is_neutral);

}  // namespace kelvane::dist
