// Name-based identities: version 5 UUIDs (SHA-1 over a namespace UUID and a name), as RFC 4122
// section 4.3 describes them, and their lower-case hyphenated text form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::core {

using Uuid = std::array<std::uint8_t, 16>;

// The namespace for names that are URLs: 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
inline constexpr Uuid k_uuid_namespace_url{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                           0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// The version 5 UUID of a name (its bytes as given) in a namespace: the first 16 bytes of the
// SHA-1 digest of the namespace's 16 bytes followed by the name, with the version nibble set to 5
// and the variant bits to 10.
Uuid name_based_uuid(const Uuid& name_space, std::string_view name);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal digits.
std::string uuid_text(const Uuid& uuid);

// The UUID of a hyphenated text of 36 characters (hexadecimal digits in either case); none for any
// other text.
std::optional<Uuid> parse_uuid_text(std::string_view text) noexcept;

}  // namespace kelvane::core
