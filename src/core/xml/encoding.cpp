// WHATWG encodings from the generated tables.
#include "core/xml/encoding.h"

#include <algorithm>
#include <array>

#include "core/validation/text.h"
namespace kelvane::core::xml {
namespace {

struct EncodingRecord {
  std::string_view name;
  EncodingFamily family;
  // Row number in k_single_byte_tables, read only when the family is single_byte.
  int table;
};

struct LabelRecord {
  std::string_view label;
  int encoding;
};

#include "core/xml/whatwg_tables.inc"

// Linear and case-sensitive, so the name must be spelt as in the generated table. It is constexpr
// so that the constants below are worked out at compile time; a name without a match gives -1.
constexpr int index_of(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(k_encodings); ++i) {
    if (k_encodings[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

constexpr int k_utf8 = index_of("UTF-8");
constexpr int k_utf16le = index_of("UTF-16LE");
constexpr int k_utf16be = index_of("UTF-16BE");
constexpr int k_windows_1252 = index_of("windows-1252");

bool is_label_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view Encoding::name() const noexcept { return k_encodings[index_].name; }
EncodingFamily Encoding::family() const noexcept { return k_encodings[index_].family; }

char32_t Encoding::code_point(unsigned char byte) const noexcept {
  if (byte < 0x80) return byte;
  const EncodingRecord& record = k_encodings[index_];
  // Byte 0x80 gives U+F780 and byte 0xFF gives U+F7FF.
  if (record.family == EncodingFamily::user_defined) return 0xF780 + (byte - 0x80);
  if (record.family != EncodingFamily::single_byte) return 0;
  // Each table holds just the upper 128 bytes, so byte 0x80 is entry 0.
  return k_single_byte_tables[record.table][byte - 0x80];
}

Encoding Encoding::utf8() noexcept { return Encoding(k_utf8); }
Encoding Encoding::utf16le() noexcept { return Encoding(k_utf16le); }
Encoding Encoding::utf16be() noexcept { return Encoding(k_utf16be); }
Encoding Encoding::windows_1252() noexcept { return Encoding(k_windows_1252); }

std::optional<Encoding> Encoding::for_label(std::string_view label) noexcept {
  while (!label.empty() && is_label_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_label_space(label.back())) label.remove_suffix(1);
  std::array<char, 32> folded{};
  // A label longer than the buffer is turned away before folding. This keeps the copy in bounds
  // and the lookup free of allocation, after trimming has taken off the outer white space.
  if (label.empty() || label.size() > folded.size()) return std::nullopt;
  for (std::size_t i = 0; i < label.size(); ++i) folded[i] = ascii_lower(label[i]);
  const std::string_view key(folded.data(), label.size());
  // The binary search needs k_labels sorted by byte order with labels in lower case, since the key
  // has been folded to lower case.
  const auto found = std::lower_bound(std::begin(k_labels), std::end(k_labels), key,
                                      [](const LabelRecord& record, std::string_view k) { return record.label < k; });
  // The search stops at the first label not less than the key, which may be a different label, so
  // equality is tested as well.
  if (found == std::end(k_labels) || found->label != key) return std::nullopt;
  return Encoding(found->encoding);
}

DetectedEncoding detect_encoding(std::string_view bytes) noexcept {
  const auto starts = [&](std::initializer_list<unsigned char> prefix) {
    if (bytes.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (unsigned char b : prefix) {
      if (static_cast<unsigned char>(bytes[i++]) != b) return false;
    }
    return true;
  };
  if (starts({0xEF, 0xBB, 0xBF})) return {Encoding::utf8(), 3};
  if (starts({0xFF, 0xFE})) return {Encoding::utf16le(), 2};
  if (starts({0xFE, 0xFF})) return {Encoding::utf16be(), 2};
  // These bytes are "<?" in UTF-16 without a mark. They belong to the document, so the mark length
  // stays 0 and nothing is cut off.
  if (starts({0x3C, 0x00, 0x3F, 0x00})) return {Encoding::utf16le(), 0};
  if (starts({0x00, 0x3C, 0x00, 0x3F})) return {Encoding::utf16be(), 0};
  return {Encoding::utf8(), 0};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC takes this branch and becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string decode_single_byte(std::string_view bytes, Encoding encoding) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const char32_t point = encoding.code_point(static_cast<unsigned char>(c));
    // A code point of 0 stands for an unmapped byte, except for byte 0 itself, which must stay
    // U+0000.
    append_utf8(out, point == 0 && c != 0 ? char32_t{0xFFFD} : point);
  }
  return out;
}

std::string decode_windows_1252(std::string_view bytes) { return decode_single_byte(bytes, Encoding::windows_1252()); }

}  // namespace kelvane::core::xml
