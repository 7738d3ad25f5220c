// Hand-built ZIP archives for tests: every header field can be set, so that archives a ZIP writer
// would never make (wrong CRCs, understated sizes, odd names, links, encrypted flags) can be read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::testing {

inline std::uint32_t zip_crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// A deflate stream holding the bytes as one stored block (at most 65,535 bytes).
inline std::string deflate_stored_block(std::string_view content) {
  std::string out;
  const auto length = static_cast<std::uint16_t>(content.size());
  out.push_back('\x01');
  out.push_back(static_cast<char>(length & 0xFF));
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(~length & 0xFF));
  out.push_back(static_cast<char>((~length >> 8) & 0xFF));
  out.append(content);
  return out;
}

struct ZipTestEntry {
  std::string name;
  // The content the entry stands for (its CRC is computed from it unless `crc` is set).
  std::string content;
  // The bytes written as the entry's data; the content itself when absent (stored).
  std::optional<std::string> data;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t external_attributes = 0;
  std::optional<std::uint32_t> crc;
  std::optional<std::uint32_t> declared_compressed;
  std::optional<std::uint32_t> declared_uncompressed;
  // What the local header states instead of the directory's CRC, compressed and uncompressed
  // sizes, and name; a data descriptor (CRC and sizes) written after the data.
  std::optional<std::array<std::uint32_t, 3>> local_stated;
  std::optional<std::string> local_name;
  bool descriptor = false;
  // The version the local header asks for to extract, and its extra block (the directory's
  // header asks for 2.0 and holds no extra block).
  std::uint16_t local_version = 20;
  std::string local_extra;
  // The modification time and date the local header states (the directory's are zero).
  std::uint32_t local_modified = 0;
};

inline ZipTestEntry stored_entry(std::string name, std::string content) {
  ZipTestEntry entry;
  entry.name = std::move(name);
  entry.content = std::move(content);
  return entry;
}

inline ZipTestEntry deflated_entry(std::string name, std::string content) {
  ZipTestEntry entry;
  entry.name = std::move(name);
  entry.data = deflate_stored_block(content);
  entry.content = std::move(content);
  entry.method = 8;
  return entry;
}

inline void put_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline std::string build_zip(const std::vector<ZipTestEntry>& entries) {
  std::string out;
  std::string central;
  for (const ZipTestEntry& entry : entries) {
    const std::string& data = entry.data ? *entry.data : entry.content;
    const std::uint32_t crc = entry.crc.value_or(zip_crc32(entry.content));
    const std::uint32_t compressed = entry.declared_compressed.value_or(static_cast<std::uint32_t>(data.size()));
    const std::uint32_t uncompressed =
        entry.declared_uncompressed.value_or(static_cast<std::uint32_t>(entry.content.size()));
    const auto offset = static_cast<std::uint32_t>(out.size());
    out.append("PK\x03\x04", 4);
    put_le(out, entry.local_version, 2);
    put_le(out, entry.flags, 2);
    put_le(out, entry.method, 2);
    put_le(out, entry.local_modified, 4);  // time and date
    const std::array<std::uint32_t, 3> local = entry.local_stated.value_or(std::array{crc, compressed, uncompressed});
    const std::string& local_name = entry.local_name ? *entry.local_name : entry.name;
    for (const std::uint32_t value : local) put_le(out, value, 4);
    put_le(out, local_name.size(), 2);
    put_le(out, entry.local_extra.size(), 2);
    out.append(local_name);
    out.append(entry.local_extra);
    out.append(data);
    if (entry.descriptor) {
      out.append("PK\x07\x08", 4);
      for (const std::uint32_t value : {crc, compressed, uncompressed}) put_le(out, value, 4);
    }
    central.append("PK\x01\x02", 4);
    put_le(central, (3 << 8) | 20, 2);  // made by Unix
    put_le(central, 20, 2);
    put_le(central, entry.flags, 2);
    put_le(central, entry.method, 2);
    put_le(central, 0, 4);
    put_le(central, crc, 4);
    put_le(central, compressed, 4);
    put_le(central, uncompressed, 4);
    put_le(central, entry.name.size(), 2);
    put_le(central, 0, 2);  // extra
    put_le(central, 0, 2);  // comment
    put_le(central, 0, 2);  // disk
    put_le(central, 0, 2);  // internal attributes
    put_le(central, entry.external_attributes, 4);
    put_le(central, offset, 4);
    central.append(entry.name);
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out.append(central);
  out.append("PK\x05\x06", 4);
  put_le(out, 0, 2);
  put_le(out, 0, 2);
  put_le(out, entries.size(), 2);
  put_le(out, entries.size(), 2);
  put_le(out, central.size(), 4);
  put_le(out, central_offset, 4);
  put_le(out, 0, 2);
  return out;
}

}  // namespace kelvane::testing
