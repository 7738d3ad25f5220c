// Character encodings of XML input: the WHATWG labels and single-byte indexes (tables generated at
// build time from the WHATWG index data), byte-order-mark detection and single-byte decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::core::xml {

enum class EncodingFamily : std::uint8_t {
  utf8,
  single_byte,   // one of the WHATWG single-byte encodings (bytes 0x80 to 0xFF through an index)
  user_defined,  // x-user-defined: bytes 0x80 to 0xFF become U+F780 to U+F7FF
  other,         // multi-byte, UTF-16 and replacement: not read by the XML reader
};

// One WHATWG encoding: its canonical name ("UTF-8", "windows-1252", "UTF-16LE" ...).
class Encoding {
 public:
  std::string_view name() const noexcept;
  EncodingFamily family() const noexcept;
  // The code point of a byte (an ASCII byte stands for itself); 0 when the index leaves it
  // unmapped. Meaningful for single-byte and user-defined encodings only.
  char32_t code_point(unsigned char byte) const noexcept;
  // Single-byte, user-defined or UTF-8: the encodings the XML reader accepts.
  bool readable() const noexcept { return family() != EncodingFamily::other; }

  friend bool operator==(Encoding a, Encoding b) noexcept { return a.index_ == b.index_; }

  static Encoding utf8() noexcept;
  static Encoding utf16le() noexcept;
  static Encoding utf16be() noexcept;
  static Encoding windows_1252() noexcept;
  // The encoding a WHATWG label names: ASCII white space around the label is ignored and letters
  // match regardless of case ("ISO-8859-1", " latin1 " and "us-ascii" all name windows-1252).
  static std::optional<Encoding> for_label(std::string_view label) noexcept;

 private:
  explicit Encoding(int index) noexcept : index_(index) {}
  int index_;
};

// The encoding named by the first bytes: a byte-order mark (EF BB BF, FF FE, FE FF) or the first
// characters of a UTF-16 declaration (3C 00 3F 00, 00 3C 00 3F); UTF-8 otherwise. `mark_length`
// is the length of the byte-order mark (0 without one).
struct DetectedEncoding {
  Encoding encoding;
  std::size_t mark_length = 0;
};
DetectedEncoding detect_encoding(std::string_view bytes) noexcept;

// Appends a Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Decodes bytes of a single-byte or user-defined encoding into UTF-8; an unmapped byte becomes
// U+FFFD.
std::string decode_single_byte(std::string_view bytes, Encoding encoding);
// The bytes read as windows-1252 (what "ISO-8859-1" and "latin1" mean on the web), as UTF-8.
std::string decode_windows_1252(std::string_view bytes);

}  // namespace kelvane::core::xml
