// Case text read from bytes that may not be UTF-8.
#include "core/validation/decoded_text.h"

#include <algorithm>
#include <iterator>

#include "core/xml/encoding.h"

namespace kelvane::core {

// Valid input returns early with a view of the caller's bytes and no checkpoints. Otherwise the
// decoded copy and the bytes are walked in step: bytes 61 E9 62 become text 61 C3 A9 62, with the
// single checkpoint (3, 2).
DecodedText DecodedText::of(std::string_view bytes) {
  DecodedText out;
  out.text_ = bytes;
  out.fault_ = find_utf8_fault(bytes);
  if (!out.fault_) return out;
  out.fault_position_ = text_position_of(bytes, out.fault_->index);
  auto decoded = std::make_shared<std::string>(xml::decode_windows_1252(bytes));
  std::uint64_t text_at = 0;
  for (std::uint64_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++text_at;
      continue;
    }
    // windows-1252 maps every byte from 0x80 to a character of two UTF-8 bytes, or three (U+20AC ...).
    text_at += static_cast<unsigned char>((*decoded)[text_at]) >= 0xE0 ? 3 : 2;
    // Both ends grow with every entry, which keeps the list sorted for the binary search in
    // `byte_offset`.
    out.checkpoints_.emplace_back(text_at, i + 1);
  }
  // The string sits on the heap under shared ownership, so the view taken from it next stays valid
  // in copies of this value.
  out.decoded_ = std::move(decoded);
  out.text_ = *out.decoded_;
  return out;
}

// With the checkpoint (3, 2), text offset 4 gives 2 + (4 - 3) = 3, while offset 1 precedes it and
// is returned unchanged.
std::uint64_t DecodedText::byte_offset(std::uint64_t text_offset) const noexcept {
  // The last character that took several bytes and ends at or before the offset: every byte after
  // it took one.
  auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), text_offset,
                                [](std::uint64_t at, const auto& checkpoint) { return at < checkpoint.first; });
  if (after == checkpoints_.begin()) return text_offset;
  const auto& [text_end, byte_end] = *std::prev(after);
  return byte_end + (text_offset - text_end);
}

std::string DecodedText::fault_text() const {
  if (!fault_) return {};
  const std::uint64_t index = fault_->index;
  // A fault without a length is a sequence cut short by the end of the bytes.
  if (!fault_->length) return str_cat("incomplete utf-8 byte sequence from index ", index);
  return str_cat("invalid utf-8 sequence of ", *fault_->length, " bytes from index ", index);
}

void DecodedText::move_spans_to_bytes(std::span<Diagnostic> findings, std::string_view source,
                                      std::uint64_t base_offset) const {
  if (checkpoints_.empty()) return;
  const auto moved = [&](std::uint64_t offset) {
    // Offsets before the base lie outside the decoded bytes and stay; the others are mapped
    // relative to the base and shifted back.
    return offset < base_offset ? offset : byte_offset(offset - base_offset) + base_offset;
  };
  for (Diagnostic& finding : findings) {
    for (SourceSpan& span : finding.spans) {
      if (span.source().text() != source) continue;
      auto in_bytes = new_source_span(span.source(), moved(span.byte_start()), moved(span.byte_end()));
      // A span that cannot be rebuilt keeps its old offsets.
      if (in_bytes.ok()) span = std::move(in_bytes).value();
    }
  }
}

std::string windows_1252_reading_note(const DecodedText& text) {
  const TextPosition at = text.fault_position();
  return str_cat("text is not valid UTF-8 (", text.fault_text(), ", at line ", at.line, " column ", at.column,
                 "); read as windows-1252");
}

}  // namespace kelvane::core
