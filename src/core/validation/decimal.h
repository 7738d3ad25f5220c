// Whole decimal numbers written as plain text: digits only, one optional sign, no blanks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::core {

// An optional '+' or '-' then one or more ASCII digits, within the signed 64-bit range
// (-9223372036854775808 included); anything else gives nothing.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept;

// An optional '+' then one or more ASCII digits, within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) noexcept;

}  // namespace kelvane::core
