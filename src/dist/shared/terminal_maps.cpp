// Terminal-map tests.
#include "dist/shared/terminal_maps.h"

namespace kelvane::dist {
namespace {

// Classifies terminal labels in two independent ways. The phase pair test goes by number, so "+2"
// and "02" both read as 2, while the ground test compares text, so "00" counts as a non-ground
// label.
std::optional<unsigned> small_label_number(std::string_view label) {
  if (label.starts_with('+')) label.remove_prefix(1);
  if (label.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : label) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so a long label cannot overflow `value`.
    if (value > 255) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::pair<unsigned, unsigned>> line_to_line_phase_pair(std::span<const std::string> terminal_map) {
  if (terminal_map.size() != 2) return std::nullopt;
  const auto a = small_label_number(terminal_map[0]);
  const auto b = small_label_number(terminal_map[1]);
  if (!a || !b || *a < 1 || *a > 3 || *b < 1 || *b > 3 || *a == *b) return std::nullopt;
  return std::pair{*a, *b};
}

std::size_t non_ground_terminals(std::span<const std::string> terminal_map, std::span<std::string_view> first) {
  std::size_t count = 0;
  for (const std::string& label : terminal_map) {
    if (label == "0") continue;
    // Counting goes on once `first` is full, so the result can exceed its size.
    if (count < first.size()) first[count] = label;
    ++count;
  }
  return count;
}

}  // namespace kelvane::dist
