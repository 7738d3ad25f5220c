// The release identity is a plain three-part version, as packaging and the Python module expect.
#include "core/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace kelvane::core {
namespace {

// Whether `text` is three non-empty runs of ASCII digits joined by single dots.
bool is_three_dotted_numbers(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!digits) return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 3;
    text.remove_prefix(dot + 1);
  }
}

TEST(ReleaseVersion, ThreeDottedNumbersCheck) {
  for (std::string_view good : {"0.11.4", "10.0.123"}) EXPECT_TRUE(is_three_dotted_numbers(good)) << good;
  for (std::string_view bad : {"", "1.2", "1.2.3.4", "1..3", ".1.2", "1.2.", "1.2.x", "v1.2.3", "1.2.3 "}) {
    EXPECT_FALSE(is_three_dotted_numbers(bad)) << bad;
  }
}

TEST(ReleaseVersion, IsThreeDottedNumbers) {
  const std::string version{k_release_version};
  EXPECT_TRUE(is_three_dotted_numbers(version)) << version;
  EXPECT_EQ(version, "0.11.4");
}

}  // namespace
}  // namespace kelvane::core
