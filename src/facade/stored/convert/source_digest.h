// SHA-256 digests of source content, in the form a source descriptor carries them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "facade/lib/module.h"

namespace kelvane::facade {

// The SHA-256 digest of the bytes: algorithm sha256, value 64 lower-case hexadecimal characters.
// Nothing when the crypto library refuses the work (it can only run out of memory).
std::optional<Digest> sha256_digest(std::span<const std::byte> bytes);
std::optional<Digest> sha256_digest(std::string_view bytes);

// Whether the text is a SHA-256 digest value: exactly 64 characters from 0-9 and a-f.
bool is_sha256_digest_value(std::string_view value) noexcept;

}  // namespace kelvane::facade
