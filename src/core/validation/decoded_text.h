// The one point where the bytes of a line-based case file become UTF-8 text, for the text formats
// that older tools wrote a byte per character (PSS/E RAW, OpenDSS, PSLF, PowerWorld .aux, IEEE CDF,
// MATPOWER, UCTE-DEF).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/validation/diagnostic.h"
#include "core/validation/text.h"

namespace kelvane::core {

// The text of a file's bytes. Valid UTF-8 is the text as it is, viewed. Other bytes are a file
// written a byte per character (ISO 8859-1 or windows-1252 in practice, as tools on Windows write
// names): each byte is read as one character of windows-1252 (the web's meaning of "ISO-8859-1",
// in which every byte maps), into a UTF-8 copy the value shares; offsets in that copy map back to
// offsets in the bytes.
class DecodedText {
 public:
  // The text of `bytes`, which must outlive the value when they are valid UTF-8.
  static DecodedText of(std::string_view bytes);

  std::string_view text() const noexcept { return text_; }
  bool is_decoded() const noexcept { return decoded_ != nullptr; }
  // The decoded copy, for a reader that keeps views of its text beyond the value; null when the
  // bytes are valid UTF-8.
  const std::shared_ptr<const std::string>& decoded() const noexcept { return decoded_; }
  // The first ill-formed UTF-8 sequence of the bytes, and where it starts in them; none for
  // valid UTF-8.
  const std::optional<Utf8Fault>& fault() const noexcept { return fault_; }
  TextPosition fault_position() const noexcept { return fault_position_; }

  // The offset in the bytes of an offset in `text()` that lies on a character boundary (the
  // offsets readers report lie at field and line boundaries).
  std::uint64_t byte_offset(std::uint64_t text_offset) const noexcept;

  // What is wrong, where in the bytes: "invalid utf-8 sequence of {n} bytes from index {i}" or
  // "incomplete utf-8 byte sequence from index {i}"; empty for valid UTF-8.
  std::string fault_text() const;

  // The findings' spans on `source` moved from offsets in the text to offsets in the bytes; both
  // count from `base_offset` (where the bytes start in the source's buffer).
  void move_spans_to_bytes(std::span<Diagnostic> findings, std::string_view source,
                           std::uint64_t base_offset) const;

 private:
  std::string_view text_;
  std::shared_ptr<const std::string> decoded_;
  std::optional<Utf8Fault> fault_;
  TextPosition fault_position_;
  // (end in the text, end in the bytes) after each character that took more than one byte.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> checkpoints_;
};

// The one warning of a text read as windows-1252, naming the first bad byte by its offset, line
// and column in the bytes (after a byte-order mark, as text positions count): "text is not valid
// UTF-8 ({fault_text}, at line {L} column {C}); read as windows-1252".
std::string windows_1252_reading_note(const DecodedText& text);

}  // namespace kelvane::core
