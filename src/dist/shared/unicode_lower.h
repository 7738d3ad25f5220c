// Full Unicode lower-casing of UTF-8 text, as names are keyed in the PowerModelsDistribution
// documents: every character by its lower-case mapping (some to more than one character), and a
// capital sigma that ends a word as the final sigma.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::dist {

// The text in lower case; bytes that are not well-formed UTF-8 are copied unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace kelvane::dist
