// The numbered name and real pair of binary records, and the legacy IIDM version texts.
#include "tx/format/ucte/record_tail.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace kelvane::tx {
namespace {

// Emits the least significant byte first by shifting, so the host's byte order plays no part: 7
// becomes 07 00 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_f64(std::string& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// `length` is written as given and not compared with `name`, so a case can claim more bytes than
// it supplies.
std::string group(std::uint32_t number, std::uint32_t length, std::string_view name, double a = 1.02, double b = -3.5) {
  std::string out = "\x07\x07";  // bytes before the cursor's start
  put_u32(out, number);
  put_u32(out, length);
  out += name;
  put_f64(out, a);
  put_f64(out, b);
  return out;
}

// Position 2 skips the two bytes group() puts in front. An empty result means the record was
// accepted.
std::string refusal(const std::string& bytes) {
  RecordCursor cursor{bytes, 2};
  std::pair<double, double> reals;
  return std::string{read_numbered_name_reals(cursor, reals)};
}

TEST(NumberedNameReals, ShapeChecks) {
  struct Case {
    std::string bytes;
    std::string refusal;
  };
  const std::string ok = group(7, 4, "Bus1");
  // Number and length are tried at their limit and one above. 0xFFFFFFFF gets the length refusal
  // and not the truncation one, so the limit is tested before the bytes left. A length of 40 is
  // allowed, but only 21 bytes follow: 5 of name and 16 of reals.
  const Case cases[] = {
      {group(100'000'000, 0, ""), ""},
      {group(100'000'001, 0, ""), "implausible area/zone/BA number"},
      {group(1, 64, std::string(64, 'a')), ""},
      {group(1, 65, std::string(65, 'a')), "string length exceeds the field maximum"},
      {group(1, 3, "a\tb"), "string has non printable bytes"},
      {group(1, 3, "a\x7F" "b"), "string has non printable bytes"},
      {group(1, 3, "   "), ""},
      {ok.substr(0, ok.size() - 1), "truncated record"},
      {ok.substr(0, 4), "truncated record"},
      {group(1, 0xFFFFFFFF, ""), "string length exceeds the field maximum"},
      {group(1, 40, "short"), "truncated record"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.refusal) << c.bytes.size();
}

TEST(NumberedNameReals, RealsAsStoredAndCursorPastThem) {
  // Neither real is finite, yet both must come back unchanged and without a refusal.
  const std::string bytes = group(3, 4, "Bus1", std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::infinity());
  RecordCursor cursor{bytes, 2};
  std::pair<double, double> reals;
  EXPECT_EQ(read_numbered_name_reals(cursor, reals), "");
  EXPECT_TRUE(std::isnan(reals.first));
  EXPECT_EQ(reals.second, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(cursor.position, bytes.size());
  // Adding 4 to this position wraps round to 1, so a bounds test done by addition would let it
  // through.
  RecordCursor past{bytes, UINT64_MAX - 2};
  EXPECT_EQ(read_numbered_name_reals(past, reals), "truncated record");
}

TEST(LegacyIidmVersions, Texts) {
  EXPECT_EQ(legacy_iidm_version_text(0), "1.0");
  EXPECT_EQ(legacy_iidm_version_text(10), "1.10");
  EXPECT_EQ(legacy_iidm_version_text(13), "1.13");
  // The index is the whole minor number, so 10 gives 1.10 and not 1.1.
  for (std::size_t i = 0; i <= 13; ++i) EXPECT_EQ(legacy_iidm_version_text(i), "1." + std::to_string(i));
}

}  // namespace
}  // namespace kelvane::tx
