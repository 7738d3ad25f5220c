// IIDM namespace vocabulary.
#include "tx/format/xiidm/namespaces.h"

#include <algorithm>
#include <array>
#include <string>

namespace kelvane::tx {
namespace {

// Recognises and builds namespace URIs by cutting each one into a base, a schema path and a
// version segment such as `1_12`. `split_prefix` does the cutting; `iidm_namespace_version` then
// accepts supported versions alone, while `is_iidm_namespace` judges the shape, so a caller can
// tell an unsupported version from a foreign namespace. Extension elements go through the same
// split with paths of their own. The functions share no state and need no order of calls.
constexpr std::string_view k_schema_iidm = "/schema/iidm/";
constexpr std::string_view k_schema_equipment = "/schema/iidm/equipment/";
constexpr std::string_view k_slack_terminal_path = "/schema/iidm/ext/slack_terminal/";
constexpr std::string_view k_active_power_control_path = "/schema/iidm/ext/active_power_control/";

// `uri` starts with `base` + `path`; the rest goes to `rest`.
bool split_prefix(std::string_view uri, std::string_view base, std::string_view path, std::string_view& rest) {
  if (!uri.starts_with(base)) return false;
  const std::string_view after = uri.substr(base.size());
  if (!after.starts_with(path)) return false;
  // Written on success alone: after a failed call `rest` keeps its former value, so it may be read
  // only behind a true result.
  rest = after.substr(path.size());
  return true;
}

// Empty text fails, so a version segment that ends at its underscore is rejected too.
bool all_digits(std::string_view text) noexcept {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// `1_12` and `1_+12` both give 12 and `1_007` gives 7, while `1_-3` and `1_18` give none.
std::optional<std::uint32_t> parse_iidm_version(std::string_view segment) noexcept {
  if (!segment.starts_with("1_")) return std::nullopt;
  std::string_view rest = segment.substr(2);
  if (rest.empty() || rest == "+" || rest == "-") return std::nullopt;
  if (rest.front() == '+') rest.remove_prefix(1);
  if (!all_digits(rest)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value is at most 0xFFFFFFFF before the next multiplication
    // and cannot overflow 64 bits however many digits follow.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value >= 18) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<IidmNamespaceVersion> iidm_namespace_version(std::string_view uri) noexcept {
  std::string_view rest;
  // The equipment path begins with the general IIDM path, so it has to be tried first; otherwise
  // `rest` would be `equipment/1_9` and a valid URI would be rejected.
  if (split_prefix(uri, k_iidm_schema_base, k_schema_equipment, rest)) {
    const auto minor = parse_iidm_version(rest);
    if (!minor || *minor < 7) return std::nullopt;
    return IidmNamespaceVersion{IidmNamespaceFamily::equipment, *minor};
  }
  // The legacy base goes with minor 0 alone and the current base with the other minors, so a
  // version has one accepted base.
  if (split_prefix(uri, k_iidm_legacy_schema_base, k_schema_iidm, rest)) {
    const auto minor = parse_iidm_version(rest);
    if (!minor || *minor != 0) return std::nullopt;
    return IidmNamespaceVersion{IidmNamespaceFamily::base, 0};
  }
  if (split_prefix(uri, k_iidm_schema_base, k_schema_iidm, rest)) {
    const auto minor = parse_iidm_version(rest);
    if (!minor || *minor == 0) return std::nullopt;
    return IidmNamespaceVersion{IidmNamespaceFamily::base, *minor};
  }
  return std::nullopt;
}

bool is_iidm_namespace(std::string_view uri) noexcept {
  std::string_view rest;
  const bool equipment = split_prefix(uri, k_iidm_schema_base, k_schema_equipment, rest) && !rest.empty();
  if (!equipment && !split_prefix(uri, k_iidm_schema_base, k_schema_iidm, rest) &&
      !split_prefix(uri, k_iidm_legacy_schema_base, k_schema_iidm, rest)) {
    return false;
  }
  // Digits are needed on both sides of the first underscore: `1_99` and `2_0` pass here although
  // `iidm_namespace_version` rejects them.
  const std::size_t underscore = rest.find('_');
  if (underscore == std::string_view::npos) return false;
  return all_digits(rest.substr(0, underscore)) && all_digits(rest.substr(underscore + 1));
}

bool is_supported_extension_element(std::string_view local_name, std::optional<std::string_view> uri) noexcept {
  if (!uri) return false;
  if (local_name == "slackTerminal") {
    std::string_view rest;
    return split_prefix(*uri, k_iidm_schema_base, k_slack_terminal_path, rest) && rest.starts_with("1_") &&
           all_digits(rest.substr(2));
  }
  if (local_name == "activePowerControl") return active_power_control_version(uri).has_value();
  return false;
}

std::optional<int> active_power_control_version(std::optional<std::string_view> uri) noexcept {
  if (!uri) return std::nullopt;
  std::string_view rest;
  // Base and version are matched as a pair: `1_0` under the current base or `1_1` under the legacy
  // one gives none.
  if (split_prefix(*uri, k_iidm_legacy_schema_base, k_active_power_control_path, rest) && rest == "1_0") return 0;
  if (split_prefix(*uri, k_iidm_schema_base, k_active_power_control_path, rest)) {
    if (rest == "1_1") return 1;
    if (rest == "1_2") return 2;
  }
  return std::nullopt;
}

// `minor` is not checked here. `iidm_namespace_version` reads the result back for 0 to 17 without
// `equipment`, and for 7 to 17 with it.
std::string iidm_network_namespace(std::uint32_t minor, bool equipment) {
  std::string uri(minor == 0 ? k_iidm_legacy_schema_base : k_iidm_schema_base);
  uri += equipment ? k_schema_equipment : k_schema_iidm;
  uri += "1_";
  uri += std::to_string(minor);
  return uri;
}

bool looks_like_xiidm(std::string_view bytes) noexcept {
  const std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 16'384));
  const auto contains = [&](std::string_view part) { return head.find(part) != std::string_view::npos; };
  // A network namespace is a schema base followed by "/schema/iidm/": its places are found by their
  // '/', rare in a document, rather than by the 'h' the bases begin with.
  const auto namespace_at = [&](std::size_t at) {
    const auto base_before = [&](std::string_view base) {
      // The size test comes first because `at - base.size()` would wrap round for a match near the
      // start of the text.
      return at >= base.size() && head.substr(at - base.size(), base.size()) == base;
    };
    return base_before(k_iidm_schema_base) || base_before(k_iidm_legacy_schema_base);
  };
  bool network_namespace = false;
  for (std::size_t at = head.find(k_schema_iidm); at != std::string_view::npos && !network_namespace;
       at = head.find(k_schema_iidm, at + 1)) {
    network_namespace = namespace_at(at);
  }
  return network_namespace && (contains(":network") || contains("<network"));
}

}  // namespace kelvane::tx
