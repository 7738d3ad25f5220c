/*
 * Decodes two small pieces of other formats: the name-and-reals tail of a binary record, read
 * field by field through the caller's cursor with a bounds check before each field, and the IIDM
 * version texts, looked up in a fixed table.
 */
#include "tx/format/ucte/record_tail.h"

#include <array>

#include "tx/format/powerworld/pwb_records.h"

namespace kelvane::tx {

std::string_view read_numbered_name_reals(RecordCursor& cursor, std::pair<double, double>& reals) {
  constexpr std::string_view k_truncated = "truncated record";
  const PwbBytes bytes{cursor.bytes};
  if (!bytes.has(cursor.position, 4)) return k_truncated;
  const std::uint32_t number = bytes.u32(cursor.position);
  cursor.position += 4;
  if (number > 100'000'000) return "implausible area/zone/BA number";
  if (!bytes.has(cursor.position, 4)) return k_truncated;
  const std::uint32_t length = bytes.u32(cursor.position);
  cursor.position += 4;
  if (length > 64) return "string length exceeds the field maximum";
  if (!bytes.has(cursor.position, length)) return k_truncated;
  // The start is kept because the cursor moves past the name before its bytes are checked: a name
  // with a non printable byte fails with the cursor already after it.
  const std::uint64_t name = cursor.position;
  cursor.position += length;
  if (!bytes.printable(name, length)) return "string has non printable bytes";
  if (!bytes.has(cursor.position, 8)) return k_truncated;
  const double first = bytes.f64(cursor.position);
  cursor.position += 8;
  if (!bytes.has(cursor.position, 8)) return k_truncated;
  reals = {first, bytes.f64(cursor.position)};
  cursor.position += 8;
  return {};
}

std::string_view legacy_iidm_version_text(std::size_t index) noexcept {
  static constexpr std::array<std::string_view, 14> k_versions = {
      "1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8", "1.9", "1.10", "1.11", "1.12", "1.13"};
  return k_versions[index];
}

}  // namespace kelvane::tx
