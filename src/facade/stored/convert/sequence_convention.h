// The sequence transform convention under which a multiconductor network is lowered to a balanced
// one: one fixed value, named in the lowering's record of what it assumed.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvane::facade {

enum class SequenceTransformConvention : std::uint8_t { fortescue_power_invariant };

// The text of the convention, in every message and note that names it.
constexpr std::string_view sequence_transform_convention_text(SequenceTransformConvention convention) noexcept {
  switch (convention) {
    case SequenceTransformConvention::fortescue_power_invariant:
      return "FortescuePowerInvariant";
  }
  return "FortescuePowerInvariant";
}

// The assumption a lowering records first: "sequence transform convention: {text}".
inline constexpr std::string_view k_sequence_transform_assumption =
    "sequence transform convention: FortescuePowerInvariant";

}  // namespace kelvane::facade
