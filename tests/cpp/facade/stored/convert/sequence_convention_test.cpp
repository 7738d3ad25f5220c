// The one sequence transform convention and the assumption text that names it.
#include "facade/stored/convert/sequence_convention.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::facade {
namespace {

TEST(SequenceTransformConvention, OneValueOneText) {
  constexpr auto convention = SequenceTransformConvention::fortescue_power_invariant;
  EXPECT_EQ(sequence_transform_convention_text(convention), "FortescuePowerInvariant");
  EXPECT_EQ(k_sequence_transform_assumption,
            "sequence transform convention: " + std::string(sequence_transform_convention_text(convention)));
}

}  // namespace
}  // namespace kelvane::facade
