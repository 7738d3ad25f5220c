// Attribute numbers: every text, well formed or not, reads bit for bit as the standard library's
// conversions read it (std::from_chars for what is accepted, strtod for the value); integers as
// std::from_chars reads them.
#include "tx/format/xiidm/attributes.h"
#include "tx/format/xiidm/walk_readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvane::tx {
namespace {

// The text without the XML white space around it, which XML Schema's numbers collapse.
std::string_view collapsed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

// The text without the white space around it and its one allowed leading "+" (before a digit or
// point), or none when signs repeat.
std::optional<std::string_view> unsigned_text(std::string_view text) {
  text = collapsed(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  return text;
}

// What an attribute number reads as, by std::from_chars over the whole text: one leading "+" is
// allowed before a digit or point; overflow reads as an infinity of its sign, underflow as a zero.
std::optional<double> library_value(std::string_view whole_text) {
  const std::optional<std::string_view> number = unsigned_text(whole_text);
  if (!number) return std::nullopt;
  const std::string_view text = *number;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    const bool negative = text.front() == '-';
    const auto mark = text.find_first_of("eE");
    const bool tiny = mark != std::string_view::npos && mark + 1 < text.size() && text[mark + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (error != std::errc{}) return std::nullopt;
  return value;
}

// The value strtod gives for a text it reads whole without range error; none otherwise.
std::optional<double> strtod_value(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

std::string digits(std::mt19937_64& random, int count) {
  std::string text;
  for (int k = 0; k < count; ++k) text += static_cast<char>('0' + random() % 10);
  return text;
}

// A decimal text built from parts: sign, leading zeros, whole digits, point, fraction digits and
// exponent, weighted toward 15 to 20 digits in all (where the exact road ends); some texts then
// get one byte replaced, inserted or cut off.
std::string generated_text(std::mt19937_64& random) {
  static constexpr std::string_view k_signs[] = {"", "", "", "-", "-", "+", "++", "+-", "-+"};
  std::string text(k_signs[random() % std::size(k_signs)]);
  text.append(random() % 4 == 0 ? random() % 4 : 0, '0');
  const int total = random() % 3 == 0 ? static_cast<int>(random() % 10) : 15 + static_cast<int>(random() % 6);
  const int whole = static_cast<int>(random() % (total + 1));
  text += digits(random, whole);
  if (whole < total || random() % 4 == 0) {
    text += '.';
    text += digits(random, total - whole);
  }
  if (random() % 3 == 0) {
    text += random() % 2 == 0 ? 'e' : 'E';
    const int sign = static_cast<int>(random() % 3);
    if (sign == 1) text += '-';
    if (sign == 2) text += '+';
    text.append(random() % 5 == 0 ? random() % 3 : 0, '0');
    text += digits(random, static_cast<int>(random() % 4));
  }
  if (random() % 4 == 0) {
    static constexpr std::string_view k_junk = " \t.,_+-eExX0\xff\x80z";
    const char junk = random() % 3 == 0 ? static_cast<char>(random() % 256) : k_junk[random() % k_junk.size()];
    const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 3) {
      case 0:
        if (at < text.size()) text[at] = junk;
        break;
      case 1:
        text.insert(at, 1, junk);
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

void expect_library_value(const std::string& text) {
  const std::optional<double> read = parse_decimal(text);
  const std::optional<double> expected = library_value(text);
  ASSERT_EQ(read.has_value(), expected.has_value()) << '"' << text << '"';
  if (!read) return;
  ASSERT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(*expected)) << '"' << text << '"';
  // A second, separately written conversion agrees wherever it reads the text whole and in range.
  if (text.front() != '+' && std::isfinite(*read) && *read != 0) {
    if (const std::optional<double> other = strtod_value(text)) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(*other)) << '"' << text << '"';
    }
  }
}

TEST(XiidmAttributeNumbers, GeneratedTextsReadAsTheLibraryReadsThem) {
  std::mt19937_64 random(20261228);
  int accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string text = generated_text(random);
    expect_library_value(text);
    if (parse_decimal(text)) ++accepted;
  }
  // The generator reaches both sides: most texts are numbers, many are not.
  EXPECT_GT(accepted, 100000);
  EXPECT_LT(accepted, 190000);
}

// Numbers at the edges of the exact road: significands about 2^53, powers of ten about 10^22,
// nineteen and twenty digits, and digit-like bytes on either side of '0' and '9'.
TEST(XiidmAttributeNumbers, EdgeTextsReadAsTheLibraryReadsThem) {
  for (const char* text :
       {"9007199254740991", "9007199254740992", "9007199254740993", "-9007199254740993", "900719925474099.1",
        "90071992547409.95", "0.9007199254740993", "9007199254740993e-22", "9007199254740991e-22",
        "9007199254740991e22", "1e22", "1e-22", "1.0e22", "10e21", "0.1e23", "1234567890123456789", "12345678901234567890",
        "1234567890123456789.5", "0.1234567890123456789", "0000000000000000000001", "000000000000000000001.5",
        "1.00000000000000000000", "4.9406564584124654e-324", "2.4703282292062328e-324", "1e-320", "1.7976931348623159e308",
        "1/", "1:", "/1", ":1", "1./", "1.:", "1e/", "1e:", "1e1/", "1e1:", "12345678/", "1234567:", "1234.567/",
        "1\xb1", "1.\xb9", "1e\xb1", "0.0000000000000000000000000000000000001", "-0", "-0.0e0", "+0e-0"}) {
    expect_library_value(text);
  }
}

// Texts about the edges of the road for short plain decimals (fifteen bytes of a sign, digits and a
// point): fifteen and sixteen bytes, fifteen and sixteen digits, a point first, last or twice, a
// sign alone or doubled, bytes after the digits; each alone and as the head of a longer text whose
// next bytes are digits, which must not change what it reads.
TEST(XiidmAttributeNumbers, ShortPlainDecimalsReadAsTheLibraryReadsThem) {
  for (const char* text :
       {"123456789012345", "1234567890123456", "-12345678901234", "-123456789012345", "99999999999999.9",
        "9999999999999.99", "0.0000000000001", "0.00000000000001", "-0.000000000001", "1234567.8901234",
        "000000000000001", "-00000000000000", "-0", "0", "-", ".", "-.", "1.", ".1", "-.1", "1.2.3", "1..2", "--1", "-+1",
        "+1", "+1.5", "1-", "1.-", "1.5e", "1.5e1", "15e-1", "1 ", " 1", "1.5/", "1.5:", "/1", ":1", "1.\xb9",
        // Fractions of zeros, and of zeros but for one digit.
        "400.0", "-7.0", "0.0", "-0.0", "-0.000", "225.00000", "1234567890123.0", "123456789012.00", "12345678901234.0",
        "400.01", "400.10", "-0.0001", "99999999999999.0", "9.00000000000001"}) {
    expect_library_value(text);
    const std::string longer = std::string(text) + "1234567890";
    const std::optional<double> head = parse_decimal(std::string_view(longer).substr(0, std::strlen(text)));
    const std::optional<double> alone = parse_decimal(text);
    ASSERT_EQ(head.has_value(), alone.has_value()) << '"' << text << '"';
    if (head) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*head), std::bit_cast<std::uint64_t>(*alone)) << '"' << text << '"';
    }
  }
  // A sign and a point placed anywhere among up to eighteen digits, on both sides of fifteen bytes.
  std::mt19937_64 random(20270102);
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (random() % 2 == 0) text.push_back('-');
    const std::size_t digits = 1 + random() % 18;
    for (std::size_t k = 0; k < digits; ++k) text.push_back(static_cast<char>('0' + random() % 10));
    if (random() % 4 != 0) text.insert(text.size() - random() % (digits + 1), 1, '.');
    expect_library_value(text);
  }
}

// A number out of range followed by other bytes is no number: it is refused, not read as the
// infinity or the zero its leading part would give.
TEST(XiidmAttributeNumbers, OutOfRangeTextsWithTrailingBytesAreNoNumbers) {
  for (const char* text : {"9E6878.4", "1e999x", "-1e999 x", "1e-999x", "-2e3342482991.48462707e14", "+1e400e1"}) {
    EXPECT_FALSE(parse_decimal(text).has_value()) << text;
  }
  for (const char* text : {"1e999", "-1e999", "1e-999", "-1e-999", "+1e400", "-1e999 "}) {
    EXPECT_TRUE(parse_decimal(text).has_value()) << text;
    expect_library_value(text);
  }
}

// What an attribute integer reads as, by std::from_chars over the whole text without the white
// space around it, one leading "+" allowed before the digits.
std::optional<std::int32_t> library_int(std::string_view text) {
  text = collapsed(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Integers on either side of the texts read in line (up to nine digits after an optional minus)
// and of the 32-bit range, with signs, zeros and digit-like bytes.
TEST(XiidmAttributeNumbers, IntegerTextsReadAsTheLibraryReadsThem) {
  for (const char* text :
       {"0", "7", "-7", "+7", "-0", "+0", "007", "-007", "123456789", "-123456789", "999999999", "-999999999",
        "1000000000", "-1000000000", "0123456789", "2147483647", "-2147483648", "2147483648", "-2147483649",
        "99999999999", "000000000000000000042", "", "-", "+", "--1", "+-1", "-+1", "++1", " 1", "1 ", "1/", "1:",
        "/1", ":1", "12345678:", "-12345678/", "1.0", "1e3", "±", "1±", "0x10"}) {
    const std::optional<std::int32_t> read = parse_int32(text);
    const std::optional<std::int32_t> expected = library_int(text);
    ASSERT_EQ(read.has_value(), expected.has_value()) << '"' << text << '"';
    if (read) {
      EXPECT_EQ(*read, *expected) << '"' << text << '"';
    }
  }
  std::mt19937_64 random(20270102);
  for (int i = 0; i < 100000; ++i) {
    static constexpr std::string_view k_signs[] = {"", "", "-", "+", "--", "+-"};
    std::string text(k_signs[random() % std::size(k_signs)]);
    text += digits(random, static_cast<int>(random() % 12));
    if (random() % 5 == 0 && !text.empty()) text[random() % text.size()] = static_cast<char>(random() % 256);
    const std::optional<std::int32_t> read = parse_int32(text);
    const std::optional<std::int32_t> expected = library_int(text);
    ASSERT_EQ(read.has_value(), expected.has_value()) << '"' << text << '"';
    if (read) {
      ASSERT_EQ(*read, *expected) << '"' << text << '"';
    }
  }
}

// The walk's reading of plain digit texts in line gives the number the integer reader gives, and
// leaves every other text (signs, zeros past nine digits, digit-like bytes, none) to that reader.
TEST(XiidmAttributeNumbers, PlainDigitTextsReadAsTheIntegerReaderReadsThem) {
  const auto same_as_reader = [](const std::optional<std::string_view>& text) {
    std::int32_t value = -12345;
    const bool plain = xiidm_walk::plain_digits(text, value);
    if (!text) {
      EXPECT_FALSE(plain);
      return;
    }
    const std::optional<std::int32_t> read = parse_int32(*text);
    const bool digits_only = !text->empty() && text->size() <= 9 &&
                             std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
    ASSERT_EQ(plain, digits_only) << '"' << *text << '"';
    if (plain) {
      ASSERT_TRUE(read.has_value()) << '"' << *text << '"';
      EXPECT_EQ(value, *read) << '"' << *text << '"';
    } else {
      EXPECT_EQ(value, -12345) << '"' << *text << '"';
    }
  };
  same_as_reader(std::nullopt);
  for (const char* text : {"0", "7", "-7", "+7", "-0", "007", "000000000", "123456789", "999999999", "1000000000",
                           "0123456789", "2147483647", "", "-", "+", " 1", "1 ", "1/", "1:", "/1", ":1", "12345678:",
                           "1.0", "1e3", "0x10"}) {
    same_as_reader(std::string_view(text));
  }
  std::mt19937_64 random(20270102);
  for (int i = 0; i < 20000; ++i) {
    std::string text = digits(random, static_cast<int>(random() % 12));
    if (random() % 4 == 0 && !text.empty()) text[random() % text.size()] = static_cast<char>(random() % 256);
    same_as_reader(std::string_view(text));
  }
}

}  // namespace
}  // namespace kelvane::tx
