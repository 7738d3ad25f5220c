// Case text read from bytes that may not be UTF-8: the windows-1252 reading, offsets back onto the
// bytes, the fault's description and the spans of findings moved.
#include "core/validation/decoded_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::core {
namespace {

TEST(DecodedText, Utf8IsTheBytesThemselves) {
  const std::string bytes = "1,'M-\xC3\xA9'\n2,'\xE2\x82\xAC'\n";
  const DecodedText text = DecodedText::of(bytes);
  EXPECT_FALSE(text.is_decoded());
  EXPECT_EQ(text.text().data(), bytes.data());
  EXPECT_EQ(text.decoded(), nullptr);
  EXPECT_FALSE(text.fault());
  EXPECT_EQ(text.fault_text(), "");
  EXPECT_EQ(text.byte_offset(9), 9u);
}

TEST(DecodedText, OtherBytesReadAsWindows1252) {
  // 0xE9 "é" takes two bytes of UTF-8, 0x80 "€" three, 0x81 (mapped to U+0081 by the index) two;
  // the ASCII bytes around them stay.
  const std::string bytes = "ab\xE9" "cd\n\x80x\x81y";
  const DecodedText text = DecodedText::of(bytes);
  ASSERT_TRUE(text.is_decoded());
  EXPECT_EQ(text.text(), "ab\xC3\xA9" "cd\n\xE2\x82\xACx\xC2\x81y");
  ASSERT_NE(text.decoded(), nullptr);
  EXPECT_EQ(*text.decoded(), text.text());
  ASSERT_TRUE(text.fault());
  EXPECT_EQ(text.fault()->index, 2u);
  EXPECT_EQ(text.fault_text(), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(text.fault_position().line, 1u);
  EXPECT_EQ(text.fault_position().column, 3u);
  // Offsets at character boundaries of the text, and the bytes they come from.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> offsets = {
      {0, 0}, {2, 2}, {4, 3}, {6, 5}, {7, 6}, {10, 7}, {11, 8}, {13, 9}, {14, 10}};
  for (const auto& [in_text, in_bytes] : offsets) EXPECT_EQ(text.byte_offset(in_text), in_bytes) << in_text;
  // The text stays where it is when the value moves.
  const std::string_view before = text.text();
  const DecodedText moved = std::move(text);
  EXPECT_EQ(moved.text().data(), before.data());
}

TEST(DecodedText, AFaultThatEndsTheTextIsIncomplete) {
  const DecodedText text = DecodedText::of("name \xC3");
  ASSERT_TRUE(text.is_decoded());
  EXPECT_EQ(text.text(), "name \xC3\x83");
  EXPECT_EQ(text.fault_text(), "incomplete utf-8 byte sequence from index 5");
}

TEST(DecodedText, TheNoteNamesTheFirstBadByteInTheBytes) {
  const DecodedText text = DecodedText::of("one\ntw\xF6 \xE9\n");
  EXPECT_EQ(windows_1252_reading_note(text),
            "text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 6, at line 2 column 3); read as "
            "windows-1252");
  EXPECT_EQ(windows_1252_reading_note(DecodedText::of("\xE9")),
            "text is not valid UTF-8 (incomplete utf-8 byte sequence from index 0, at line 1 column 1); read as "
            "windows-1252");
}

TEST(DecodedText, SpansOfFindingsMoveOntoTheBytes) {
  // The bytes start 3 bytes into the buffer; "\xE9" at byte 1 is two bytes of text.
  const DecodedText text = DecodedText::of("a\xE9" "bc\nde");
  const auto span = [](std::string_view source, std::uint64_t start, std::uint64_t end) {
    return new_source_span(new_source_id(std::string{source}).value(), start, end).value();
  };
  const DiagnosticInfo entry{"READ.TEST.VALUE_SUBSTITUTED", Severity::Warning, std::nullopt, "a test finding",
                             CodeStatus::active()};
  std::vector<Diagnostic> findings{new_diagnostic(entry, "one"), new_diagnostic(entry, "two")};
  findings[0].spans = {span("/input", 3 + 4, 3 + 7), span("other.raw", 5, 6)};
  findings[1].spans = {span("/input", 0, 3), span("/input", 3 + 5, 3 + 8)};
  text.move_spans_to_bytes(findings, "/input", 3);
  EXPECT_EQ(findings[0].spans[0], span("/input", 3 + 3, 3 + 6));
  EXPECT_EQ(findings[0].spans[1], span("other.raw", 5, 6));  // another buffer's span stays
  EXPECT_EQ(findings[1].spans[0], span("/input", 0, 3));     // before the bytes, as it was
  EXPECT_EQ(findings[1].spans[1], span("/input", 3 + 4, 3 + 7));
}

}  // namespace
}  // namespace kelvane::core
