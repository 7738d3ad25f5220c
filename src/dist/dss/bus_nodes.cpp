// Bus names with their node numbers ("650.1.2.3") and the phase-terminal classifier.
#include "dist/dss/bus_nodes.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "dist/dss/lex.h"

namespace kelvane::dist {
namespace {

// Whether trimming white space could change the text: not when it begins and ends with a printable
// ASCII byte (every other white space character is a control byte or begins with a byte above 0x7f).
bool may_need_bus_trim(std::string_view text) noexcept {
  const auto printable = [](char c) { return c > ' ' && c < 0x7f; };
  return text.empty() || !printable(text.front()) || !printable(text.back());
}

std::int32_t node_of(std::string_view piece) noexcept {
  if (may_need_bus_trim(piece)) piece = trim_dss_space(piece);
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    if (!piece.empty() && piece.front() == '-') return -1;
  }
  std::int32_t value = 0;
  const auto result = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (result.ec != std::errc{} || result.ptr != piece.data() + piece.size()) return -1;
  return value;
}

bool role_lists(const core::json::Value& roles, std::string_view member, std::string_view terminal) {
  const auto list = roles.find(member);
  if (!list || !list->is_array()) return false;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto element = list->element(i);
    if (element.is_string() && element.as_string() == terminal) return true;
  }
  return false;
}

}  // namespace

bool read_short_bus_spec(std::string_view text, ShortBusSpec& spec) noexcept {
  if (may_need_bus_trim(text)) return false;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin;
  while (at != end && *at != '.') ++at;
  spec.name = std::string_view{begin, static_cast<std::size_t>(at - begin)};
  spec.count = 0;
  if (at == end) return true;
  if (may_need_bus_trim(spec.name)) return false;
  // Each piece: one to nine digits, then a "." or the end.
  while (at != end) {
    const char* const piece = ++at;
    std::int32_t value = 0;
    while (at != end && at - piece < 9 && *at >= '0' && *at <= '9') value = value * 10 + (*at++ - '0');
    if (at == piece || (at != end && *at != '.') || spec.count == ShortBusSpec::k_max_nodes) return false;
    spec.nodes[spec.count++] = value;
  }
  return true;
}

BusSpec parse_bus_spec(std::string_view text) {
  BusSpec spec;
  parse_bus_spec_into(text, spec);
  return spec;
}

void parse_bus_spec_into(std::string_view text, BusSpec& spec) {
  if (ShortBusSpec short_spec; read_short_bus_spec(text, short_spec)) {
    spec.name.assign(short_spec.name);
    spec.nodes.assign(short_spec.nodes.begin(), short_spec.nodes.begin() + short_spec.count);
    return;
  }
  if (may_need_bus_trim(text)) text = trim_dss_space(text);
  spec.nodes.clear();
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    spec.name.assign(text);
    return;
  }
  const std::string_view name = text.substr(0, dot);
  spec.name.assign(may_need_bus_trim(name) ? trim_dss_space(name) : name);
  // One node per "."-separated piece. A piece of a few plain digits (every node of a usual
  // script) is read as it is scanned; any other goes through the full node rule.
  const char* const end = text.data() + text.size();
  const char* piece = text.data() + dot + 1;
  // Room for every node at once, rather than growing a new node list node by node (a reused one
  // keeps its room).
  if (spec.nodes.capacity() == 0) spec.nodes.reserve(static_cast<std::size_t>(std::count(piece, end, '.')) + 1);
  while (true) {
    const char* at = piece;
    std::int32_t value = 0;
    while (at != end && at - piece < 9 && *at >= '0' && *at <= '9') value = value * 10 + (*at++ - '0');
    if (at != piece && (at == end || *at == '.')) {
      spec.nodes.push_back(value);
    } else {
      at = std::find(at, end, '.');
      spec.nodes.push_back(node_of(std::string_view{piece, static_cast<std::size_t>(at - piece)}));
    }
    if (at == end) return;
    piece = at + 1;
  }
}

bool bus_spec_grounds_all(std::string_view bus, const BusSpec& spec, std::size_t conductors) {
  if (!dss_equal_folded(spec.name, bus) || spec.nodes.empty()) return false;
  for (std::size_t i = 0; i < conductors; ++i) {
    if (i >= spec.nodes.size()) return false;  // a position with no node written defaults to i + 1
    if (spec.nodes[i] >= 1) return false;
  }
  return true;
}

std::optional<std::size_t> next_phase_terminal(std::span<const std::string> terminals, std::size_t& position,
                                               const std::optional<core::json::Value>& roles,
                                               bool four_is_neutral) {
  while (position < terminals.size()) {
    const std::size_t at = position++;
    const std::string& terminal = terminals[at];
    bool excluded = false;
    if (!roles) {
      excluded = terminal == "n" || terminal == "N" || (four_is_neutral && terminal == "4");
    } else if (roles->is_object()) {
      excluded = role_lists(*roles, "neutral", terminal) || role_lists(*roles, "earth", terminal);
    }
    if (!excluded) return at;
  }
  return std::nullopt;
}

}  // namespace kelvane::dist
