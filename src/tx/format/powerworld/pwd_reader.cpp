/*
 * Finds substation positions by matching two searches over the raw bytes: one for a table of
 * numbered names, one for drawing frames that repeat the stamp taken from the header. Frames are
 * grouped by their leading code, and a group is accepted only if it has one frame per table row
 * and frame i links to row i. Header checks come first, since the stamp is the key to the frame
 * search. A display without a table returns early with no substations, while no linking group or
 * several refuse the file.
 */
#include "tx/format/powerworld/pwd_reader.h"

#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/validation/text.h"
#include "tx/format/powerworld/pwb_records.h"

namespace kelvane::tx {
namespace {

constexpr std::uint64_t k_row_step_limit = 128'000'000;
constexpr std::uint64_t k_row_limit = 1'000'000;
constexpr std::uint64_t k_name_byte_limit = 67'108'864;
constexpr std::uint64_t k_pwd_record_size = 38;
constexpr std::uint32_t k_titled_mark = 10105;

CaseError refusal(std::string message) {
  return CaseError{CaseError::FormatRead{k_powerworld_pwd_label, std::move(message)}};
}

bool is_four_ff(const PwbBytes& bytes, std::uint64_t at) {
  return bytes.has(at, 4) && bytes.u32(at) == 0xFFFFFFFFu;
}

// With a title of 6 bytes the text is at 14, eight zero bytes at 20, the stamp at 28 and the mark
// at 32. Any failed test falls back to the stamp at 22, where a title length of 0 leads as well.
// The fixed reads at 10, 12 and 22 rely on the caller having checked for 64 bytes.
std::uint32_t save_stamp(const PwbBytes& bytes) {
  const std::uint64_t length = bytes.u16(10);
  const bool titled = length <= 256 && bytes.u16(12) == 0 && bytes.has(14, length) && bytes.printable(14, length) &&
                      bytes.has(14 + length, 8) && bytes.u64(14 + length) == 0 && bytes.has(22 + length, 4) &&
                      bytes.u32(22 + length) != 0 && bytes.has(26 + length, 4) &&
                      bytes.u32(26 + length) == k_titled_mark;
  return titled ? bytes.u32(22 + length) : bytes.u32(22);
}

struct IdentityRow {
  std::uint32_t number = 0;
  std::string_view name;
};

// Totals over all candidates of one file; the rows of a candidate that is later dropped stay
// counted.
struct IdentitySearch {
  std::uint64_t steps = 0;
  std::uint64_t rows = 0;
  std::uint64_t name_bytes = 0;
};

// One candidate table from `at`: its rows when it ends with at least one, nothing when it is
// dropped or empty, or a budget refusal.
CaseResult<std::optional<std::vector<IdentityRow>>> walk_identity_table(const PwbBytes& bytes, std::uint64_t at,
                                                                        IdentitySearch& search) {
  std::vector<IdentityRow> rows;
  std::unordered_set<std::uint32_t> seen;
  using Outcome = std::optional<std::vector<IdentityRow>>;
  while (true) {
    if (++search.steps > k_row_step_limit) {
      return refusal("substation identity search exceeded its probe budget; the file is not a decodable "
                     "DisplaySubstation layout");
    }
    // Tested before the 12-byte row check because the mark may be the last four bytes of the file.
    // An end without rows yields nothing, so an empty table never competes with a filled one.
    if (is_four_ff(bytes, at)) return rows.empty() ? Outcome{} : Outcome{std::move(rows)};
    if (!bytes.has(at, 12)) return Outcome{};
    const std::uint32_t number = bytes.u32(at);
    const std::uint64_t length = bytes.u32(at + 8);
    if (number < 1 || number > 99'999'999 || bytes.u32(at + 4) != number || length < 1 || length > 63 ||
        !bytes.has(at + 12, length + 1) || !bytes.printable(at + 12, length) || bytes.u8(at + 12 + length) != 2) {
      return Outcome{};
    }
    if (!seen.insert(number).second) return Outcome{};
    ++search.rows;
    search.name_bytes += length;
    if (search.rows > k_row_limit || search.name_bytes > k_name_byte_limit) {
      return refusal("substation identity search exceeded its retention budget; the file packs more identity rows "
                     "than any decodable DisplaySubstation layout states");
    }
    rows.push_back({number, bytes.text(at + 12, length)});
    // A row is 12 bytes of numbers and length, the name and a closing byte of value 2: a 7-byte
    // name makes 13 + 7 = 20.
    at += 13 + length;
  }
}

struct DrawingRecord {
  std::uint64_t offset = 0;
  double x = 0;
  double y = 0;
};

bool links(const PwbBytes& bytes, std::uint64_t record, std::uint32_t number) {
  // Tries 100 byte positions, so the number's place need not be fixed; the last one reads through
  // record + 143. A position past the end stops the search, as later ones would be past it too.
  for (std::uint64_t p = record + 40; p <= record + 139; ++p) {
    if (!bytes.has(p, 5)) return false;
    const std::uint8_t tag = bytes.u8(p);
    if ((tag == 3 || tag == 7) && bytes.u32(p + 1) == number) return true;
  }
  return false;
}

}  // namespace

CaseResult<PwdDisplay> read_powerworld_pwd(std::string_view data) {
  const PwbBytes bytes(data);
  const std::uint32_t word = bytes.has(0, 4) ? bytes.u32(0) : 0;
  if (bytes.size() < 64 || word != 50) {
    return refusal(core::str_cat("not a recognized PowerWorld display file (header word ", word,
                                 "; the probed saves all carry 50)"));
  }
  PwdDisplay display;
  display.canvas_width = bytes.u16(4);
  display.canvas_height = bytes.u16(6);
  if (display.canvas_width == 0 || display.canvas_height == 0) {
    return refusal("display header canvas dimensions are zero");
  }
  display.stamp = save_stamp(bytes);
  // A zero stamp would match any zero word at +18 in the record search below.
  if (display.stamp == 0) {
    return refusal("display header stamp is zero; every validated save carries a nonzero stamp the drawing records "
                   "repeat");
  }

  IdentitySearch search;
  std::vector<std::vector<IdentityRow>> tables;
  for (std::uint64_t k = 0; k + 6 <= bytes.size(); ++k) {
    if (bytes.u32(k) != 0xFFFFFFFFu || bytes.u16(k + 4) != 3901) continue;
    auto table = walk_identity_table(bytes, k + 6, search);
    if (!table.ok()) return std::move(table).error();
    if (table.value()) tables.push_back(std::move(*table.value()));
  }
  if (tables.empty()) return display;
  if (tables.size() > 1) {
    return refusal(core::str_cat(tables.size(),
                                 " byte ranges walk as a substation identity table; refusing to guess between them"));
  }
  display.identity_table_found = true;
  const std::vector<IdentityRow>& rows = tables.front();

  std::map<std::uint16_t, std::vector<DrawingRecord>> groups;
  for (std::uint64_t j = 0; j + k_pwd_record_size < bytes.size(); ++j) {
    if (bytes.u32(j + 18) != display.stamp) continue;
    const double x = bytes.f64(j + 22);
    const double y = bytes.f64(j + 30);
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    if (bytes.u32(j + 2) != std::bit_cast<std::uint32_t>(static_cast<float>(x)) ||
        bytes.u32(j + 6) != std::bit_cast<std::uint32_t>(static_cast<float>(y))) {
      continue;
    }
    const double largest = std::max(std::fabs(x), std::fabs(y));
    // Records with both coordinates near zero are left out here, unlike in the scan of
    // decode_pwd_positions, which accepts (0, 0).
    if (!(largest >= 1.0 && largest < 10'000'000.0)) continue;
    // Scanning upward keeps each group in file order, which the pairing by index below depends on.
    groups[bytes.u16(j)].push_back({j, x, y});
  }
  std::vector<const std::vector<DrawingRecord>*> linking;
  for (const auto& [code, records] : groups) {
    // Counts must match exactly: with 3 rows, a group of 4 records is skipped even if its first
    // three link. This also makes index i valid in both lists.
    if (records.size() != rows.size()) continue;
    bool all = true;
    for (std::size_t i = 0; i < rows.size() && all; ++i) all = links(bytes, records[i].offset, rows[i].number);
    if (all) linking.push_back(&records);
  }
  if (linking.empty()) {
    return refusal(core::str_cat("no drawing record group links the ", rows.size(),
                                 " substation identity rows; the DisplaySubstation layout of this save is not the "
                                 "validated one"));
  }
  if (linking.size() > 1) {
    return refusal(core::str_cat(linking.size(),
                                 " drawing record groups link the substation identity rows; refusing to guess between "
                                 "them"));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DrawingRecord& record = (*linking.front())[i];
    display.substations.push_back({rows[i].number, std::string{rows[i].name}, record.x, record.y});
  }
  return display;
}

}  // namespace kelvane::tx
