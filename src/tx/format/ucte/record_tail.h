// Small readers other formats call: the numbered name and real pair that ends some binary
// PowerWorld records, and the version texts of legacy IIDM documents.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace kelvane::tx {

// A read position in the bytes of a record area.
struct RecordCursor {
  std::string_view bytes;
  std::uint64_t position = 0;
};

// Reads, little-endian from the cursor, an unsigned 32-bit number (at most 100,000,000), a 32-bit
// name length (at most 64), that many printable bytes (0x20 to 0x7E) and two doubles, returned as
// stored (NaN and infinities included). Returns the empty text on success, the cursor then past the
// second real; otherwise one of "truncated record", "implausible area/zone/BA number", "string
// length exceeds the field maximum", "string has non printable bytes", the cursor where the last
// completed step left it. Lengths never wrap.
std::string_view read_numbered_name_reals(RecordCursor& cursor, std::pair<double, double>& reals);

// "1.0" to "1.13" for the IIDM version indices 0 to 13 (index i is "1." and i in decimal).
// Precondition: index <= 13.
std::string_view legacy_iidm_version_text(std::size_t index) noexcept;

}  // namespace kelvane::tx
