// Text cells of the case readers: the number rule of numeric cells.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/validation/text.h"

namespace kelvane::tx {

// White-space trimming and ASCII case comparison are the core text primitives.
using core::ascii_case_equal;
using core::trim_white_space;
using core::white_space_length_at;

// A numeric cell as a 64-bit float: an optional sign, then decimal digits with an optional
// fraction and exponent (at least one digit before the exponent: "1.", ".5" and "1e-3" pass,
// "." and "e5" do not), or "inf", "infinity" or "nan" in any letter case. Anything else,
// surrounding white space included, gives nothing. Decimal values are correctly rounded; a value
// beyond the float range reads as an infinity of its sign.
std::optional<double> parse_number_cell(std::string_view text) noexcept;

}  // namespace kelvane::tx
