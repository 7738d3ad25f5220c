// The grades of the LinDist3Flow preparation: how far it rewrites what the formulation does not
// model. The grades are cumulative in declaration order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvane::dist {

enum class PreparationPolicy : std::uint8_t { reject, lower, approximate, permissive };

// "reject", "lower", "approximate", "permissive".
inline constexpr std::array<std::string_view, 4> k_preparation_policy_tokens{"reject", "lower", "approximate",
                                                                             "permissive"};
constexpr std::string_view preparation_policy_text(PreparationPolicy policy) noexcept {
  return k_preparation_policy_tokens[static_cast<std::size_t>(policy)];
}

}  // namespace kelvane::dist
