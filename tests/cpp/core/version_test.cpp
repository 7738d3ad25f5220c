// The release identity is a plain three-part version, as packaging and the Python module expect.
#include "core/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace kelvane::core {
namespace {

TEST(ReleaseVersion, IsThreeDottedNumbers) {
  const std::string version{k_release_version};
  EXPECT_TRUE(std::regex_match(version, std::regex{R"([0-9]+\.[0-9]+\.[0-9]+)"})) << version;
  EXPECT_EQ(version, "0.11.4");
}

}  // namespace
}  // namespace kelvane::core
