// Float text: the stored layout and the message, plain and repr variants, checked against fixed examples and strtod.
#include "core/json/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace kelvane::core::json {
namespace {

TEST(FloatText, StoredExamples) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {60.0, "60.0"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e21, "1e+21"},
      {0.00001, "0.00001"},
      {0.0000125, "0.0000125"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456.789, "123456.789"},
      {9007199254740993.0, "9007199254740992.0"},
      {1.2345e-5, "0.000012345"},
      {-1.2345678901234567e-100, "-1.2345678901234567e-100"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value, FloatStyle::stored), c.text) << c.text;
}

TEST(FloatText, MessageExamples) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {5.0, "5.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {1e16, "10000000000000000.0"},
      {1e-7, "0.0000001"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value, FloatStyle::message), c.text) << c.text;
  EXPECT_EQ(float_text(std::numeric_limits<double>::max(), FloatStyle::message).size(), 311u);
}

// The plain style of library messages: positional, no fraction on a whole value.
TEST(FloatText, PlainExamples) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {100.0, "100"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-5.0, "-5"},
      {2.5, "2.5"},
      {1.5707963267948966, "1.5707963267948966"},
      {1e-7, "0.0000001"},
      {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value, FloatStyle::plain), c.text) << c.text;
  const std::string tiny = float_text(std::numeric_limits<double>::denorm_min(), FloatStyle::plain);
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
  EXPECT_EQ(float_text(-std::numeric_limits<double>::max(), FloatStyle::plain),
            "-17976931348623157" + std::string(292, '0'));
}

// The repr style of Python value objects: exponent form outside [1e-4, 1e16).
TEST(FloatText, ReprExamples) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.0001, "0.0001"},
      {0.00009, "9e-5"},
      {2.5e-5, "2.5e-5"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {-1.25e300, "-1.25e300"},
      {123.456, "123.456"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value, FloatStyle::repr), c.text) << c.text;
}

// The GeoJSON style: positional for magnitudes in [1e-5, 1e16) and zero, exponents without "+".
TEST(FloatText, GeojsonExamples) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},        {-0.0, "-0.0"},          {0.00001, "0.00001"}, {0.0000012, "1.2e-6"},
      {1e16, "1e16"},      {1e15, "1000000000000000.0"}, {-1.25e300, "-1.25e300"}, {5e-324, "5e-324"},
      {1.5, "1.5"},        {123456789.125, "123456789.125"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value, FloatStyle::geojson), c.text) << c.text;
}

// Every finite double's stored text reads back bit for bit through strtod, holds no more than 24
// characters and never more significant digits than needed (17 at most).
TEST(FloatText, StoredTextRoundTripsThroughStrtod) {
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 200000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = float_text(value, FloatStyle::stored);
    ASSERT_LE(text.size(), 24u) << text;
    const double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(value)) << text;
    ASSERT_EQ(text.find_first_of("E "), std::string::npos) << text;
    if (const size_t plus = text.find('+'); plus != std::string::npos) {
      ASSERT_EQ(text[plus - 1], 'e') << text;
    }
    if (i % 10 == 0) {
      // Shortest: no fewer significant digits round-trip (found independently with printf).
      int shortest = 1;
      char buffer[64];
      for (; shortest <= 17; ++shortest) {
        std::snprintf(buffer, sizeof buffer, "%.*e", shortest - 1, value);
        if (std::strtod(buffer, nullptr) == value) break;
      }
      std::string mantissa = text.substr(0, text.find('e'));
      std::string digits;
      for (char c : mantissa) {
        if (c >= '0' && c <= '9') digits += c;
      }
      digits.erase(0, digits.find_first_not_of('0'));
      while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
      ASSERT_EQ(static_cast<int>(digits.size()), shortest) << text;
    }
    for (FloatStyle style : {FloatStyle::message, FloatStyle::plain, FloatStyle::repr}) {
      const std::string text_of_style = float_text(value, style);
      ASSERT_EQ(std::bit_cast<uint64_t>(std::strtod(text_of_style.c_str(), nullptr)), std::bit_cast<uint64_t>(value))
          << text_of_style;
    }
  }
}

}  // namespace
}  // namespace kelvane::core::json
