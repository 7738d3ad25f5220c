/*
 * Checks that name-based UUIDs match the values Python computes, and that UUID text parses back to
 * the same bytes while malformed text yields no value.
 */
#include "core/identity/uuid.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::core {
namespace {

struct NamedCase {
  Uuid name_space;
  std::string name;
  std::string expected;  // as Python's uuid.uuid5 gives it
};

// Differs from the URL namespace in the fourth byte alone: 0x10 here, 0x11 there.
constexpr Uuid k_dns_namespace{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                               0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

TEST(NameBasedUuid, AgreesWithPythonUuid5) {
  const NamedCase cases[] = {
      {k_uuid_namespace_url, "https://kelvane.org/cgmes", "d2e0eda5-6afd-55a8-bca7-c4583cc8cd0e"},
      {k_uuid_namespace_url, "", "1b4db7eb-4057-5ddf-91e0-36dec72071f5"},
      {k_uuid_namespace_url, "https://kelvane.org/cgmes/bus/\xC3\x9C", "5de56a5a-a58f-5add-b546-19bdb540444c"},
      {k_dns_namespace, "www.example.com", "2ed6657d-e927-568b-95e1-2665a8aea6a2"},
  };
  for (const NamedCase& c : cases) {
    const Uuid uuid = name_based_uuid(c.name_space, c.name);
    EXPECT_EQ(uuid_text(uuid), c.expected) << c.name;
    // The high half of byte 6 is the first digit of the third group: 0x55 in the first case gives
    // 5.
    EXPECT_EQ(uuid[6] >> 4, 5) << "version";
    // The variant takes just the top two bits, so byte 8 may be 0x80 to 0xbf: 0xbc >> 6 is 2.
    EXPECT_EQ(uuid[8] >> 6, 2) << "variant";
  }
}

TEST(NameBasedUuid, TextRoundTripsAndRefusesMalformedTexts) {
  const Uuid uuid = name_based_uuid(k_uuid_namespace_url, "x");
  EXPECT_EQ(parse_uuid_text(uuid_text(uuid)), uuid);
  // Upper-case hex digits parse as well.
  EXPECT_EQ(parse_uuid_text("6BA7B811-9DAD-11D1-80B4-00C04FD430C8"), k_uuid_namespace_url);
  for (const char* text : {"", "6ba7b811-9dad-11d1-80b4-00c04fd430c", "6ba7b811x9dad-11d1-80b4-00c04fd430c8",
                           "6ba7b811-9dad-11d1-80b4-00c04fd430cg", "6ba7b8119dad11d180b400c04fd430c8"}) {
    EXPECT_FALSE(parse_uuid_text(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace kelvane::core
