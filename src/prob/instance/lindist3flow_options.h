// Build options of the LinDist3Flow power-flow and OPF instances.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "dist/lindist3flow/policy.h"

namespace kelvane::prob {

// How the reference (source) voltage is chosen.
enum class ReferencePolicy : std::uint8_t { auto_select, explicit_reference, source_propagated };
// What the build does with components LinDist3Flow does not model: the preparation's grades.
using UnsupportedPolicy = dist::PreparationPolicy;

struct LinDist3FlowBuildOptions {
  ReferencePolicy reference_policy = ReferencePolicy::auto_select;
  UnsupportedPolicy unsupported = UnsupportedPolicy::reject;
  bool require_neutral_provenance = false;
};

// "auto", "explicit", "source_propagated".
constexpr std::string_view reference_policy_text(ReferencePolicy policy) noexcept {
  constexpr std::array<std::string_view, 3> texts{"auto", "explicit", "source_propagated"};
  return texts[static_cast<std::size_t>(policy)];
}
// "reject", "lower", "approximate", "permissive".
constexpr std::string_view unsupported_policy_text(UnsupportedPolicy policy) noexcept {
  return dist::preparation_policy_text(policy);
}

}  // namespace kelvane::prob
