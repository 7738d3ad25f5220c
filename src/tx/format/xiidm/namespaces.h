// IIDM namespaces: the schema bases, network versions 1.0 to 1.17, and the two extensions read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::tx {

// Scheme and host of the current IIDM schemas and of the former project's schemas.
inline constexpr std::string_view k_iidm_schema_base = "http://www.powsybl.org";
inline constexpr std::string_view k_iidm_legacy_schema_base = "http://www.itesla_project.eu";

enum class IidmNamespaceFamily : std::uint8_t { base, equipment };

struct IidmNamespaceVersion {
  IidmNamespaceFamily family = IidmNamespaceFamily::base;
  std::uint32_t minor = 0;
  friend bool operator==(const IidmNamespaceVersion&, const IidmNamespaceVersion&) = default;
};

// "1_" and a decimal minor below 18 (one leading "+" tolerated); none otherwise.
std::optional<std::uint32_t> parse_iidm_version(std::string_view segment) noexcept;
// The family and minor of a network namespace; none for an unsupported one.
std::optional<IidmNamespaceVersion> iidm_namespace_version(std::string_view uri) noexcept;
// Whether the URI has the form of an IIDM network namespace (any version digits).
bool is_iidm_namespace(std::string_view uri) noexcept;
// `slackTerminal` in a slackTerminal 1.x namespace, `activePowerControl` in one of its three.
bool is_supported_extension_element(std::string_view local_name, std::optional<std::string_view> uri) noexcept;
// 0, 1 or 2 for activePowerControl 1.0, 1.1, 1.2; none otherwise.
std::optional<int> active_power_control_version(std::optional<std::string_view> uri) noexcept;
// The namespace URI of a network of minor version m (the legacy base for 1.0).
std::string iidm_network_namespace(std::uint32_t minor, bool equipment);
// The content test of the format probe over the first 16,384 bytes (a UTF-8 byte-order mark
// already removed): an IIDM schema prefix and ":network" or "<network".
bool looks_like_xiidm(std::string_view bytes) noexcept;

}  // namespace kelvane::tx
