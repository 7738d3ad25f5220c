// The scanner's wide searches against a byte-at-a-time reading of the same buffers: every length
// and every position of a stop byte across the eight- and sixteen-byte loads, never a byte read
// past the end.
#include "core/xml/scanner_internal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kelvane::core::xml {
namespace {

// Bytes that matter to one search or another, and plain ones.
const std::string k_wide_scan_bytes = std::string("<&]>\"'\r\n\t\x01\x1F\x7F\x80\xC3\xFF :._-aZ09/=", 27) + '\0';

// The first byte from `from` the search must stop at, read one byte at a time.
template <typename Stop>
std::size_t wide_scan_reference(const std::string& bytes, std::size_t from, std::size_t end, Stop stop) {
  std::size_t at = from;
  while (at < end && !stop(static_cast<unsigned char>(bytes[at]))) ++at;
  return at;
}

// Buffers of every length up to 70 with one to three stop-worthy bytes at random places, and the
// bytes just past the end made of stops, so a read past the end would show.
std::vector<std::string> wide_scan_buffers() {
  std::mt19937 random(71);
  std::vector<std::string> buffers;
  for (std::size_t length = 0; length <= 70; ++length) {
    for (int round = 0; round < 40; ++round) {
      std::string bytes(length, 'a');
      for (std::size_t i = 0; i < length; ++i) bytes[i] = "abcXYZ019"[random() % 9];
      const std::size_t marks = length == 0 ? 0 : 1 + random() % 3;
      for (std::size_t m = 0; m < marks; ++m) bytes[random() % length] = k_wide_scan_bytes[random() % k_wide_scan_bytes.size()];
      buffers.push_back(bytes + "<&\"'\x01]");
    }
  }
  return buffers;
}

TEST(XmlWideScan, TextStopsWhereAByteAtATimeReadingStops) {
  for (const std::string& buffer : wide_scan_buffers()) {
    const std::size_t end = buffer.size() - 6;
    for (std::size_t from = 0; from <= std::min<std::size_t>(end, 17); ++from) {
      SCOPED_TRACE(::testing::Message() << "length " << end << " from " << from);
      const std::size_t exact = wide_scan_reference(buffer, from, end, is_text_stop);
      const char* base = buffer.data();
      std::vector<const char*> found = {find_text_stop_words(base + from, base + end),
                                        find_text_stop(base + from, base + end)};
#if defined(KELVANE_XML_SCAN_SSE2)
      found.push_back(find_text_stop_sse2(base + from, base + end));
#endif
      for (const char* stop : found) {
        const std::size_t at = static_cast<std::size_t>(stop - base);
        // Earlier only at a tab or a line feed, where the scanner steps on.
        EXPECT_LE(at, exact);
        if (at < exact) {
          EXPECT_TRUE(buffer[at] == '\t' || buffer[at] == '\n') << at << " " << exact;
        }
      }
    }
  }
}

TEST(XmlWideScan, ValuesStopAtTheirOwnQuote) {
  for (const std::string& buffer : wide_scan_buffers()) {
    const std::size_t end = buffer.size() - 6;
    for (std::size_t from = 0; from <= std::min<std::size_t>(end, 17); ++from) {
      SCOPED_TRACE(::testing::Message() << "length " << end << " from " << from);
      const char* base = buffer.data();
      const std::size_t double_quoted = wide_scan_reference(buffer, from, end, is_value_stop<'"'>);
      const std::size_t single_quoted = wide_scan_reference(buffer, from, end, is_value_stop<'\''>);
      EXPECT_EQ(static_cast<std::size_t>(find_value_stop_words<'"'>(base + from, base + end) - base), double_quoted);
      EXPECT_EQ(static_cast<std::size_t>(find_value_stop_words<'\''>(base + from, base + end) - base), single_quoted);
      EXPECT_EQ(static_cast<std::size_t>(find_value_stop<'"'>(base + from, base + end) - base), double_quoted);
      EXPECT_EQ(static_cast<std::size_t>(find_value_stop<'\''>(base + from, base + end) - base), single_quoted);
    }
  }
}

TEST(XmlWideScan, NamesEndAtTheFirstOtherByteAndKeepTheirLastColon) {
  // Names of every length to 40 with colons across the sixteen-byte boundaries, then one byte
  // that ends them (or the end of the buffer).
  for (std::size_t length = 1; length <= 40; ++length) {
    for (const std::vector<std::size_t>& colons : std::vector<std::vector<std::size_t>>{
             {}, {0}, {7}, {8}, {15}, {16}, {17}, {31}, {32}, {7, 15}, {15, 16}, {16, 33}, {length - 1}}) {
      for (const char after : {'>', ' ', '/', '=', '\xC3', '\0', '\n', '<'}) {
        std::string name(length, 'n');
        for (std::size_t i = 0; i < length; ++i) name[i] = "aZ09._-q"[i % 8];
        for (const std::size_t c : colons) {
          if (c < length) name[c] = ':';
        }
        const std::string buffer = name + after + "::abc";
        const char* base = buffer.data();
        std::size_t last = std::string::npos;
        for (std::size_t i = 0; i < length; ++i) {
          if (name[i] == ':') last = i;
        }
        SCOPED_TRACE(buffer);
        for (const bool bounded : {false, true}) {
          // Bounded: the buffer ends right after the name.
          const char* end = bounded ? base + length : base + buffer.size();
          const char* colon = nullptr;
          const char* stop = find_name_end(base, end, colon);
          EXPECT_EQ(static_cast<std::size_t>(stop - base), length);
          EXPECT_EQ(colon == nullptr ? std::string::npos : static_cast<std::size_t>(colon - base), last);
          const char* byte_colon = nullptr;
          EXPECT_EQ(find_name_end_bytes(base, end, byte_colon), stop);
          EXPECT_EQ(byte_colon, colon);
        }
      }
    }
  }
}

TEST(XmlWideScan, EveryByteValueEndsANameOrGoesOnInIt) {
  // Each of the 256 byte values at every place of a name run across two sixteen-byte loads: the
  // name goes on over exactly the letters, the digits, '.', '-', '_' and ':'.
  const std::string name_bytes = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_:";
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const bool goes_on = name_bytes.find(byte) != std::string::npos;
    for (std::size_t place = 0; place < 34; ++place) {
      std::string buffer(40, 'n');
      buffer[place] = byte;
      buffer[38] = '=';
      const char* base = buffer.data();
      const char* colon = nullptr;
      const char* stop = find_name_end(base, base + buffer.size(), colon);
      SCOPED_TRACE(::testing::Message() << "byte " << value << " at " << place);
      EXPECT_EQ(static_cast<std::size_t>(stop - base), goes_on ? 38u : place);
      EXPECT_EQ(colon, byte == ':' ? base + place : nullptr);
    }
  }
}

// A word holds the text's first byte in its lowest bits whatever the machine's byte order.
TEST(XmlScanWords, AWordHoldsTheFirstByteLowest) {
  EXPECT_EQ(scan_words::load_word("\x01\x02\x03\x04\x05\x06\x07\x08"), 0x0807060504030201ULL);
  EXPECT_EQ(scan_words::reversed_bytes(0x0807060504030201ULL), 0x0102030405060708ULL);
  EXPECT_EQ(scan_words::reversed_bytes(0x00000000000000FFULL), 0xFF00000000000000ULL);
}

// The first flag of a word is the first byte a one-byte test stops at: each byte value at each of
// the eight places among bytes one apart from a stop (which a borrow would flag wrongly if it ran
// towards the text's start).
TEST(XmlScanWords, TheFirstFlagIsTheFirstStop) {
  const auto stops_in = [](std::uint64_t word) {
    using namespace scan_words;
    return bytes_control_or_high(word) | bytes_equal(word, '"') | bytes_equal(word, '&') | bytes_equal(word, '<') |
           bytes_equal(word, '\\');
  };
  const auto is_stop = [](unsigned char c) {
    return c < 0x20 || c >= 0x80 || c == '"' || c == '&' || c == '<' || c == '\\';
  };
  // Bytes that are no stop but one apart from one: '=' and '<', '#' and '"', '\'' and '&', ']' and
  // '\\', blank and the control characters, DEL and 0x80.
  for (int value = 0; value < 256; ++value) {
    for (std::size_t place = 0; place < 8; ++place) {
      for (const char neighbour : {'=', '#', '\'', ']', ' ', '!', '\x7F', 'a'}) {
        std::string buffer(8, neighbour);
        buffer[place] = static_cast<char>(value);
        const std::size_t exact = wide_scan_reference(buffer, 0, 8, is_stop);
        const std::uint64_t flags = stops_in(scan_words::load_word(buffer.data()));
        SCOPED_TRACE(::testing::Message() << "byte " << value << " at " << place << " beside " << int(neighbour));
        EXPECT_EQ(flags == 0, exact == 8);
        if (flags != 0) {
          EXPECT_EQ(scan_words::first_flag(flags), exact);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::core::xml
