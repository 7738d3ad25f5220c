// Float text: the stored layout and the message, plain and repr variants, checked against fixed examples and strtod.
#include "core/json/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fast_float/fast_float.h>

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

// Whole values below 2^53 in every variant: the integer's digits as printf writes them, with
// ".0" where the variant gives whole values a fraction.
TEST(FloatText, WholeValuesBelowTwoToThe53) {
  std::mt19937_64 random(20261228);
  std::vector<double> values = {1, 2, 9, 10, 100, 220, 1000, 123456789, 1e15, 4503599627370496.0,
                                9007199254740991.0, 9007199254740990.0, 1234567890123456.0, 999999999999999.0};
  for (int i = 0; i < 20000; ++i) {
    const int bits = 1 + static_cast<int>(random() % 53);
    values.push_back(static_cast<double>(random() >> (64 - bits)));
    std::uint64_t tens = 1 + random() % 1000;
    for (int zeros = static_cast<int>(random() % 13); zeros > 0; --zeros) tens *= 10;
    values.push_back(static_cast<double>(tens));
  }
  for (const double magnitude : values) {
    if (magnitude == 0) continue;
    for (const double value : {magnitude, -magnitude}) {
      char whole[64];
      std::snprintf(whole, sizeof whole, "%.0f", value);
      const std::string with_fraction = std::string(whole) + ".0";
      ASSERT_EQ(float_text(value, FloatStyle::plain), whole);
      ASSERT_EQ(float_text(value, FloatStyle::stored), with_fraction);
      ASSERT_EQ(float_text(value, FloatStyle::message), with_fraction);
      ASSERT_EQ(float_text(value, FloatStyle::repr), with_fraction);
      ASSERT_EQ(float_text(value, FloatStyle::geojson), with_fraction);
    }
  }
  // Just above 2^53, where doubles are two apart, the digits are the shortest that round-trip.
  EXPECT_EQ(float_text(9007199254740994.0, FloatStyle::plain), "9007199254740994");
  EXPECT_EQ(float_text(18014398509481984.0, FloatStyle::plain), "18014398509481984");
  EXPECT_EQ(float_text(1e17, FloatStyle::plain), "100000000000000000");
}

// The stored text of a JSON number taken from its digits: fixed examples, and the texts the
// digits cannot tell left to the conversion.
TEST(FloatText, StoredTextOfDecimalExamples) {
  const struct {
    const char* number;
    const char* text;  // nullptr: not told from the digits
  } cases[] = {
      {"0.1", "0.1"},
      {"1.0", "1.0"},
      {"1.50", "1.5"},
      {"-0.0", "-0.0"},
      {"0.000", "0.0"},
      {"0e5", "0.0"},
      {"-0E-400", "-0.0"},
      {"1E5", "100000.0"},
      {"1.5e+3", "1500.0"},
      {"1.0e2", "100.0"},
      {"1.234E-5", "0.00001234"},
      {"1.234E-6", "1.234e-6"},
      {"0.0000100", "0.00001"},
      {"0.000001", "1e-6"},
      {"1e16", "1e+16"},
      {"1000000000000000.0", "1000000000000000.0"},
      {"10000000000000000.0", "1e+16"},
      {"100000000000000000000000.0", "1e+23"},
      {"12345678901234.50", "12345678901234.5"},
      {"0.000012345678901234", "0.000012345678901234"},
      {"-123.456", "-123.456"},
      {"1e-307", "1e-307"},
      {"9.99999999999999e307", "9.99999999999999e+307"},
      {"123456789012345e-19", "0.0000123456789012345"},
      {"123456789012345e-20", "1.23456789012345e-6"},
      {"123456789012345e-21", "1.23456789012345e-7"},
      {"123456789012345.6", nullptr},
      {"9007199254740993.0", nullptr},
      {"0.30000000000000004", nullptr},
      {"1e-308", nullptr},
      {"2.2250738585072014e-308", nullptr},
      {"4.9e-324", nullptr},
      {"1e308", nullptr},
      {"1.7976931348623157e308", nullptr},
      {"1e400", nullptr},
      {"1e00001", nullptr},
      {"400", nullptr},
      {"-7", nullptr},
      {"", nullptr},
      {"-", nullptr},
      {"1.", nullptr},
      {".5", nullptr},
      {"01.5", nullptr},
      {"1.5e", nullptr},
      {"1.5e+", nullptr},
      {"1.5x", nullptr},
      {"+1.5", nullptr},
  };
  for (const auto& c : cases) {
    std::string out = "[";
    const bool told = append_stored_text_of_decimal(out, c.number);
    if (c.text == nullptr) {
      EXPECT_FALSE(told) << c.number;
      EXPECT_EQ(out, "[") << c.number;
    } else {
      EXPECT_TRUE(told) << c.number;
      EXPECT_EQ(out, std::string("[") + c.text) << c.number;
    }
  }
}

// Generated number texts: wherever the digits tell the text, it is the stored text of the double
// fast_float reads from the number, bit for bit.
TEST(FloatText, StoredTextOfDecimalMatchesConversion) {
  std::mt19937_64 random(20261228);
  const auto digits = [&](int count, bool leading_nonzero) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      const char low = (i == 0 && leading_nonzero) ? '1' : '0';
      text += static_cast<char>(low + static_cast<int>(random() % static_cast<uint64_t>('9' - low + 1)));
    }
    return text;
  };
  int told = 0;
  constexpr int k_texts = 40000;
  for (int i = 0; i < k_texts; ++i) {
    std::string number;
    if (random() % 2 == 0) number += '-';
    const int whole = static_cast<int>(random() % 18);
    number += whole == 0 ? "0" : digits(whole, true);
    const int shape = static_cast<int>(random() % 3);  // fraction, exponent, both
    if (shape != 1) {
      number += '.';
      std::string fraction = digits(1 + static_cast<int>(random() % 18), false);
      // Runs of zeros, leading and trailing, as writers leave them.
      if (random() % 4 == 0) fraction.insert(0, std::string(random() % 6, '0'));
      if (random() % 4 == 0) fraction += std::string(random() % 4, '0');
      number += fraction;
    }
    if (shape != 0) {
      number += random() % 2 == 0 ? 'e' : 'E';
      const int sign = static_cast<int>(random() % 3);
      if (sign == 1) number += '+';
      if (sign == 2) number += '-';
      // Exponents across the normal range and past both of its ends.
      number += std::to_string(random() % 4 == 0 ? 290 + random() % 40 : random() % 30);
    }
    std::string out;
    if (!append_stored_text_of_decimal(out, number)) {
      EXPECT_TRUE(out.empty()) << number;
      continue;
    }
    ++told;
    double value = 0;
    const auto parsed = fast_float::from_chars(number.data(), number.data() + number.size(), value);
    ASSERT_EQ(parsed.ptr, number.data() + number.size()) << number;
    ASSERT_EQ(out, float_text(value, FloatStyle::stored)) << number;
    ASSERT_EQ(std::bit_cast<uint64_t>(std::strtod(out.c_str(), nullptr)), std::bit_cast<uint64_t>(value)) << number;
    // Asked to tell a text that is its own stored text, it appends nothing for it.
    std::string flagged;
    bool as_written = false;
    ASSERT_TRUE(append_stored_text_of_decimal(flagged, number, &as_written)) << number;
    if (as_written) {
      ASSERT_TRUE(flagged.empty()) << number;
      ASSERT_EQ(number, out) << number;
    } else {
      ASSERT_EQ(flagged, out) << number;
    }
  }
  // Most of the sweep is told from its digits; the rest needs the conversion.
  EXPECT_GT(told, k_texts / 3);
  EXPECT_LT(told, k_texts);
}

}  // namespace
}  // namespace kelvane::core::json
