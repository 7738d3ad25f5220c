// Release and schema identity of this build.
#pragma once

#include <string_view>

namespace kelvane::core {

inline constexpr std::string_view k_release_version = "0.11.4";

}  // namespace kelvane::core
