// SHA-256 digests of source content through the crypto library's one-shot digest.
#include "facade/stored/convert/source_digest.h"

#include <openssl/evp.h>

#include <array>
#include <string>

namespace kelvane::facade {

// Hashes content with SHA-256 and writes the result as lower-case hexadecimal, the same form that
// is_sha256_digest_value accepts, so a digest made here passes that test. The text overload only
// views its characters as bytes and hands them to the byte overload.
std::optional<Digest> sha256_digest(std::span<const std::byte> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // The buffer has room for the largest digest OpenSSL defines, so the reported length is tested
  // as well: 32 bytes become the 64 characters.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    return std::nullopt;
  }
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string value;
  value.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first: 0xAF gives 'a', then 'f'.
    value.push_back(k_hex[digest[i] >> 4]);
    value.push_back(k_hex[digest[i] & 0x0F]);
  }
  return Digest{DigestAlgorithm::sha256, std::move(value)};
}

std::optional<Digest> sha256_digest(std::string_view bytes) {
  return sha256_digest(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

bool is_sha256_digest_value(std::string_view value) noexcept {
  if (value.size() != 64) return false;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace kelvane::facade
