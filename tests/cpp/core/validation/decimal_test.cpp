// Whole decimal numbers as plain text: signs, digits only, and the 64-bit edges.
#include "core/validation/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kelvane::core {
namespace {

// Runs two tables of texts through the signed and unsigned 64-bit decimal parsers and compares
// optional results, so a refusal is an ordinary expected value. The rows sit in pairs around each
// limit: 9223372036854775807 parses, and one more gives nullopt instead of wrapping.
TEST(DecimalText, SignedValuesAndTheirEdges) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"0", 0}, {"-0", 0}, {"+7", 7}, {"007", 7}, {"-42", -42},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"+-1", std::nullopt},
      {" 1", std::nullopt}, {"1.0", std::nullopt}, {"1e3", std::nullopt}, {"0x10", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_decimal_i64(text), expected) << text;
}

TEST(DecimalText, UnsignedValuesAndTheirEdges) {
  // A leading plus is accepted here but a minus is not, so "-1" gives nullopt rather than wrapping
  // to the maximum. The space in "1 " shows that trailing text is refused, not skipped.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"0", 0u}, {"+12", 12u}, {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"1 ", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_decimal_u64(text), expected) << text;
}

}  // namespace
}  // namespace kelvane::core
