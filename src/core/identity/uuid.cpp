// Version 5 UUIDs through the crypto library's SHA-1 digest.
#include "core/identity/uuid.h"

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <stdexcept>

namespace kelvane::core {
namespace {

// Derives version 5 UUIDs from a namespace and a name, and converts UUIDs to and from hyphenated
// text. Writer and parser share one test for the hyphen positions, so they agree on the layout of
// 8-4-4-4-12 digits. Hashing uses an algorithm fetched once for the process and a context kept per
// thread; each derivation initialises that context again, so nothing of an earlier name carries
// over.
constexpr std::size_t k_uuid_text_length = 36;

bool is_hyphen_position(std::size_t position) noexcept {
  return position == 8 || position == 13 || position == 18 || position == 23;
}

int hex_digit_value(char character) noexcept {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

// The SHA-1 implementation, fetched once (an implicit fetch per digest takes the library's locks),
// and a digest context per thread, reused from one identity to the next.
const EVP_MD* sha1() {
  // A function-local static is initialised once even with concurrent callers; a failed fetch is
  // remembered too, and each call then falls back to EVP_sha1.
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return fetched != nullptr ? fetched : EVP_sha1();
}

EVP_MD_CTX* digest_context() {
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(),
                                                                                      &EVP_MD_CTX_free};
  return context.get();
}

}  // namespace

Uuid name_based_uuid(const Uuid& name_space, std::string_view name) {
  EVP_MD_CTX* const context = digest_context();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // The chain stops at the first failing step, a null context included; the length of 20 ensures
  // the 16 bytes copied below were written.
  const bool digested = context != nullptr && EVP_DigestInit_ex(context, sha1(), nullptr) == 1 &&
                        EVP_DigestUpdate(context, name_space.data(), name_space.size()) == 1 &&
                        EVP_DigestUpdate(context, name.data(), name.size()) == 1 &&
                        EVP_DigestFinal_ex(context, digest.data(), &length) == 1 && length == 20;
  // SHA-1 is always available in the crypto library; a failing digest is an internal fault.
  if (!digested) throw std::runtime_error("the SHA-1 digest of a name-based identity failed");
  Uuid uuid{};
  for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = digest[i];
  // The low nibble survives and the high one becomes the version: 0xAB turns into 0x5B. In byte 8
  // the low six bits survive, so 0xFF turns into 0xBF.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x50);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::string uuid_text(const Uuid& uuid) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text(k_uuid_text_length, '-');
  std::size_t position = 0;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // The initial fill already put the hyphens in place, so they are only stepped over: after four
    // bytes the position is 8 and writing resumes at 9.
    if (is_hyphen_position(position)) ++position;
    text[position++] = digits[uuid[i] >> 4];
    text[position++] = digits[uuid[i] & 0x0F];
  }
  return text;
}

std::optional<Uuid> parse_uuid_text(std::string_view text) noexcept {
  if (text.size() != k_uuid_text_length) return std::nullopt;
  Uuid uuid{};
  std::size_t byte = 0;
  for (std::size_t position = 0; position < text.size();) {
    if (is_hyphen_position(position)) {
      if (text[position] != '-') return std::nullopt;
      ++position;
      continue;
    }
    const int high = hex_digit_value(text[position]);
    // Reading one past the position stays in range because each group has an even number of
    // digits; the last pair is at 34 and 35.
    const int low = hex_digit_value(text[position + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    position += 2;
  }
  return uuid;
}

}  // namespace kelvane::core
